#pragma once

#include <string>

// What a text takes as SMS, as the codec sends it: the encoding it chooses ("gsm7" when the
// GSM 7-bit alphabet with its extension table carries the text exactly, else "ucs2"), the
// number of parts, and how many units are left in the last part (septets in gsm7, where an
// extension character such as "[" takes two; UTF-16 units in ucs2). A text of up to 160
// septets or 70 units is one SMS; a longer one goes in parts of 153 septets or 67 units.
// For example "Hallo" gives gsm7, 1 part, 155 left; 161 "a" give gsm7, 2 parts, 145 left;
// "Привет" gives ucs2, 1 part, 64 left.
struct TSegmentInfo {
  std::string Encoding; // "gsm7" or "ucs2"
  int Parts = 0;
  int Left = 0; // units left in the last part
};

// An empty text gives gsm7, 1 part, 160 left. Texts beyond IC_MAXSEGMENTTEXT
// characters are not measured (the caller refuses them).
TSegmentInfo segmentsOfText(const std::string& aText);

inline constexpr int IC_MAXSEGMENTTEXT = 5000;
