#pragma once

#include <string>
#include <string_view>

// Digests of bytes as lower-case hexadecimal digits (OpenSSL's libcrypto); empty when the
// library fails.
//   md5Hex("abc")    == "900150983cd24fb0d6963f7d28e17f72"
//   sha256Hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
std::string md5Hex(std::string_view aBytes);
std::string sha256Hex(std::string_view aBytes);
