/*
 * Account rules shared by the store: the password digest, the type bits that grant actions, the
 * stored active flag, the expiration test and the cleaning of typed names. normalizeAccountName
 * trims blanks by code point, then refuses control or invisible characters, then overlong names,
 * in that order.
 */
#include "store/Accounts.h"

#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "store/Digests.h"

std::string encodeMD5(const std::string& aPassword) {
  return md5Hex(utf8ToCp1252(aPassword)); // empty when the library fails: matches no digest
}

bool accountAllows(int aType, TKVSMSSAction aAction) {
  // Each action is one bit: ACT_CLEARSMSMEMORY (2) needs bit 4, so type 3 may send and receive but
  // not clear, while 255 allows all three.
  const int bit = 1 << static_cast<int>(aAction);
  return (aType & bit) == bit;
}

bool readAccountActive(const std::string& aActive) {
  return readBooleanText(aActive, false);
}

bool notExpired(const std::optional<TDateTime>& aExpiration) {
  // The bound is inclusive: at the exact expiration instant the account still counts as not
  // expired.
  return !aExpiration || NowLocal() <= *aExpiration;
}

namespace {

bool isBlank(char32_t aCharacter) {
  return aCharacter == U' ' || aCharacter == 0xA0 || aCharacter == 0x1680 ||
         (aCharacter >= 0x2000 && aCharacter <= 0x200A) || aCharacter == 0x202F ||
         aCharacter == 0x205F || aCharacter == 0x3000;
}

bool isControlOrInvisible(char32_t aCharacter) {
  return aCharacter < 0x20 || (aCharacter >= 0x7F && aCharacter <= 0x9F) || aCharacter == 0xAD ||
         (aCharacter >= 0x200B && aCharacter <= 0x200F) ||
         (aCharacter >= 0x2028 && aCharacter <= 0x202E) ||
         (aCharacter >= 0x2060 && aCharacter <= 0x206F) || aCharacter == 0xFEFF ||
         (aCharacter >= 0xFFF9 && aCharacter <= 0xFFFB);
}

} // namespace

TAccountNameFault normalizeAccountName(const std::string& aTyped, std::string& aName) {
  std::u32string characters = utf8ToCodePoints(aTyped);
  std::size_t first = 0;
  while (first < characters.size() && isBlank(characters[first])) {
    ++first;
  }
  std::size_t end = characters.size();
  while (end > first && isBlank(characters[end - 1])) {
    --end;
  }
  if (first == end) {
    return anfEmpty;
  }
  characters = characters.substr(first, end - first);
  for (const char32_t character : characters) {
    if (isControlOrInvisible(character)) {
      return anfControlCharacter;
    }
  }
  // Counted in code points after trimming, so blanks around a 100-character name do not make it
  // too long.
  if (characters.size() > IC_MAXACCOUNTNAMELENGTH) {
    return anfTooLong;
  }
  aName = codePointsToUtf8(characters);
  return anfNone;
}
