/*
 * Matches routing patterns as number prefixes and turns a typed number into the stored pattern
 * form; normalizeNumberPattern builds on compactPhoneNumber, and matchPattern on patternPrefix.
 */
#include "store/SMSPatterns.h"

#include <utility>

bool matchPattern(const std::string& aRecipient, const std::string& aPattern) {
  if (aPattern.empty()) {
    return true;
  }
  const std::string_view prefix = patternPrefix(aPattern);
  // substr clips to the recipient's length, so a shorter recipient compares unequal. Pattern "+49"
  // gives prefix "49": "49171" matches, "+49171" does not.
  return !prefix.empty() && std::string_view(aRecipient).substr(0, prefix.size()) == prefix;
}

std::string_view patternPrefix(std::string_view aPattern) {
  const bool marked = !aPattern.empty() && (aPattern[0] == '+' || aPattern[0] == ' ');
  return aPattern.substr(marked ? 1 : 0);
}

bool matchPattern(const TVTSMSManagerMessage* aSMS, const std::string& aPattern) {
  if (aPattern.empty()) {
    return true;
  }
  return aSMS != nullptr && matchPattern(aSMS->getRecipient(), aPattern);
}

namespace {

bool isNumberSeparator(char aCharacter) {
  return aCharacter == ' ' || aCharacter == '-' || aCharacter == '/' || aCharacter == '.' ||
         aCharacter == '(' || aCharacter == ')' || aCharacter == '\t';
}

} // namespace

bool compactPhoneNumber(const std::string& aTyped, std::string& aNumber) {
  std::string number;
  std::size_t digits = 0;
  for (const char c : aTyped) {
    // A "+" is kept only as the first kept character; a later "+" is no separator, so it ends in
    // false.
    if (c == '+' && number.empty()) {
      number += c;
    } else if (c >= '0' && c <= '9') {
      number += c;
      ++digits;
    } else if (!isNumberSeparator(c)) {
      return false;
    }
  }
  // A "+" alone has no digit and fails here.
  if (digits == 0 || digits > IC_MAXNUMBERDIGITS) {
    return false;
  }
  aNumber = std::move(number);
  return true;
}

TPatternFault normalizeNumberPattern(const std::string& aTyped, std::string& aPattern) {
  const std::size_t first = aTyped.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return pfEmpty;
  }
  const std::size_t last = aTyped.find_last_not_of(" \t");
  // The text without its outer blanks and tabs is compared, so "  * " also stands for every
  // number.
  if (aTyped.compare(first, last - first + 1, "*") == 0) {
    aPattern.clear();
    return pfNone;
  }
  std::string pattern;
  if (!compactPhoneNumber(aTyped, pattern)) {
    return pfNoNumber;
  }
  // "+0049" compares "00" from position 1 and is refused; "0" alone compares unequal to "00" and
  // passes.
  if (pattern.compare(pattern[0] == '+' ? 1 : 0, 2, "00") == 0) {
    return pfDoubleZero;
  }
  aPattern = std::move(pattern);
  return pfNone;
}
