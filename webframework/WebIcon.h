#pragma once

#include <string>
#include <vector>

// One picture of an icon: its edge in pixels (square, 1..256) and its PNG file.
struct TWebIconImage {
  int Size = 0;
  std::string PNG;
};

// The pictures as one Windows icon file (".ico", the form browsers ask for as /favicon.ico):
// a directory of the pictures followed by their PNG files, which every browser since 2007
// reads inside an icon. Pictures with an empty PNG or a size outside 1..256 are left out;
// no picture gives "".
std::string webIconFromPNGs(const std::vector<TWebIconImage>& aImages);
