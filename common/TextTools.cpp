/*
 * String helpers: replacement, two equality tests, and reading a boolean through lowerAscii and
 * tryParseInteger.
 */
#include "common/TextTools.h"

#include "common/TextEncoding.h"

#include <algorithm>

std::string replaceAll(std::string aText, std::string_view aFrom, std::string_view aTo) {
  if (aFrom.empty()) {
    return aText;
  }
  for (std::size_t pos = aText.find(aFrom); pos != std::string::npos;
       pos = aText.find(aFrom, pos + aTo.size())) {
    aText.replace(pos, aFrom.size(), aTo);
  }
  return aText;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool equalsInConstantTime(std::string_view aLeft, std::string_view aRight) {
  if (aLeft.size() != aRight.size()) {
    return false;
  }
  unsigned char difference = 0;
  // No early exit: every byte pair is examined, and the differences are ORed together.
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    difference |= static_cast<unsigned char>(aLeft[i] ^ aRight[i]);
  }
  return difference == 0;
}

bool readBooleanText(const std::string& aValue, bool aDefault) {
  const std::string text = lowerAscii(aValue);
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  long long number = 0;
  // Any integer counts: "0" is false, while "1" and "-3" are true. " 1" falls back to aDefault.
  if (!tryParseInteger(text, number)) {
    return aDefault;
  }
  return number != 0;
}
