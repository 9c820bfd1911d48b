#pragma once

#include <charconv>
#include <string>
#include <string_view>

// Small text helpers shared by every subsystem. Pure: text in, text out.

// Every occurrence of aFrom replaced by aTo, left to right; what a replacement wrote is not
// searched again (replacing "a" by "aa" in "ab" gives "aab"). An empty aFrom changes nothing.
std::string replaceAll(std::string aText, std::string_view aFrom, std::string_view aTo);

// Whether a and b are the same text when ASCII letters are compared without regard to case
// ("Content-Length" and "content-LENGTH"); other bytes must be equal.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Whether two texts are equal, in a time that depends only on their lengths: for passwords,
// their digests and tokens, so that the time of a refusal does not tell how much was right.
bool equalsInConstantTime(std::string_view aLeft, std::string_view aRight);

// Reads the whole of aText as a decimal integer of type TInt: an optional "-" and digits,
// nothing before or after (no blanks, no "+"). False for anything else or a value out of
// range; aValue is then unspecified.
template <typename TInt>
bool tryParseInteger(std::string_view aText, TInt& aValue) {
  const char* end = aText.data() + aText.size();
  const auto [stop, ec] = std::from_chars(aText.data(), end, aValue);
  return ec == std::errc() && stop == end;
}

// As tryParseInteger, but the number may also carry a "+" in front, as people type numbers
// and devices send them: "+5" is 5; "+", "+-5" and "++5" are no number.
template <typename TInt>
bool tryParseIntegerAllowingPlus(std::string_view aText, TInt& aValue) {
  if (!aText.empty() && aText.front() == '+') {
    aText.remove_prefix(1);
    if (!aText.empty() && aText.front() == '-') {
      return false;
    }
  }
  return tryParseInteger(aText, aValue);
}

// A yes-or-no as people and stored options write it: "true"/"false" in any case, or a
// decimal number where 0 is false; aDefault for anything else ("yes", "").
bool readBooleanText(const std::string& aValue, bool aDefault);

// The value of one hexadecimal digit: '0'..'9' are 0..9, 'a'..'f' and 'A'..'F' are 10..15;
// -1 for every other byte.
constexpr int hexDigitValue(char aDigit) {
  if (aDigit >= '0' && aDigit <= '9') {
    return aDigit - '0';
  }
  if (aDigit >= 'a' && aDigit <= 'f') {
    return aDigit - 'a' + 10;
  }
  if (aDigit >= 'A' && aDigit <= 'F') {
    return aDigit - 'A' + 10;
  }
  return -1;
}
