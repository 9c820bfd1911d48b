/*
 * Turns account input into the forms the server checks against: a password becomes a lowercase hex
 * MD5 digest of the bytes utf8ToCp1252 gives, an account type is tested bit by bit for an action,
 * an active flag and an expiration are read, and a typed name is trimmed and screened. The
 * functions share no state and can be called in any order.
 */
#include "server/Accounts.h"

#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "server/HTTPParams.h"

#include <openssl/evp.h>

#include <memory>

std::string encodeMD5(const std::string& aPassword) {
  const std::string bytes = utf8ToCp1252(aPassword);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Any failure, from allocating the context to finishing the digest, gives the empty string
  // rather than a partial digest.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return {}; // matches no stored digest
  }
  static const char* const SC_HEXDIGITS = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{length} * 2);
  // Each digest byte becomes two digits, high nibble first: 0x3A gives "3a", so MD5's 16 bytes
  // give 32 characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += SC_HEXDIGITS[digest[i] >> 4];
    text += SC_HEXDIGITS[digest[i] & 0x0F];
  }
  return text;
}

bool accountAllows(int aType, TKVSMSSAction aAction) {
  // Action value n is bit n of the type: action 3 gives bit 8, so a type of 0b1010 allows actions
  // 1 and 3 only.
  const int bit = 1 << static_cast<int>(aAction);
  return (aType & bit) == bit;
}

bool readAccountActive(const std::string& aActive) {
  return readBooleanParam(aActive, false);
}

bool notExpired(const std::optional<TDateTime>& aExpiration) {
  // No expiration never expires, and the very moment of the expiration still counts as valid.
  return !aExpiration || NowLocal() <= *aExpiration;
}

namespace {

// Blanks are trimmed only at the ends of a name; inside it they stay.
bool isBlank(char32_t aCharacter) {
  return aCharacter == U' ' || aCharacter == 0xA0 || aCharacter == 0x1680 ||
         (aCharacter >= 0x2000 && aCharacter <= 0x200A) || aCharacter == 0x202F ||
         aCharacter == 0x205F || aCharacter == 0x3000;
}

// Any of these anywhere in the trimmed name rejects it, whatever else it holds.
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
  // The limit counts code points after trimming, not UTF-8 bytes: "é" counts as one.
  if (characters.size() > IC_MAXACCOUNTNAMELENGTH) {
    return anfTooLong;
  }
  aName = codePointsToUtf8(characters);
  return anfNone;
}
