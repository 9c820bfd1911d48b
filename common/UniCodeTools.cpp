/*
 * Encodes byte strings as Base64 or upper-case hex and decodes them back. Base64 encoding moves
 * input through a bit accumulator, taking out six bits at a time. Every Base64 decoder goes
 * through decodeBase64Stream, which takes out eight bits at a time and stops at the first
 * character outside the alphabet, so padding or trailing text ends the output. encodeBase64 and
 * decodeBase64 wrap the byte functions with the Latin-1/UTF-8 conversions of TextEncoding. Hex
 * decoding throws EConvertError on input of odd length or with a bad digit.
 */
#include "common/UniCodeTools.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"

#include <cstring>

namespace {

constexpr char SC_BASE64ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a Base64 character, or -1 for anything else, including '=' and
// whitespace.
int alphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// Calls aEmit for each decoded byte until it returns false or the input leaves the alphabet.
template <typename Emit>
void decodeBase64Stream(std::string_view aText, Emit aEmit) {
  unsigned accumulator = 0;
  int pending = 0;
  for (char c : aText) {
    const int index = alphabetIndex(c);
    if (index < 0) {
      return;
    }
    // Worked example for "TWE=": T (19) and W (22) give 12 bits, so 'M' (77) comes out and 4 bits
    // stay; E (4) makes 10 bits, so 'a' (97) comes out; '=' then stops the loop.
    accumulator = (accumulator << 6) | static_cast<unsigned>(index);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      const auto byte = static_cast<std::uint8_t>(accumulator >> pending);
      // Keeps only the bits not yet emitted, so the accumulator never holds more than 13 bits.
      accumulator &= (1u << pending) - 1;
      if (!aEmit(byte)) {
        return;
      }
    }
  }
}

} // namespace

std::string encodeBase64Bytes(std::string_view aBytes) {
  std::string out;
  // Four characters for every group of three bytes that has begun.
  out.reserve((aBytes.size() + 2) / 3 * 4);
  unsigned accumulator = 0;
  int pending = 0;
  for (char c : aBytes) {
    accumulator = (accumulator << 8) | static_cast<unsigned char>(c);
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      // Worked example for "Ma": 'M' emits 'T' and leaves 2 bits; 'a' emits 'W' and leaves 4; the
      // tail below adds 'E', and the size mod 3 of 2 adds one '='.
      out += SC_BASE64ALPHABET[accumulator >> pending];
      accumulator &= (1u << pending) - 1;
    }
  }
  if (pending > 0) {
    // Pads the leftover 2 or 4 bits with zeros on the right to make one full character.
    out += SC_BASE64ALPHABET[accumulator << (6 - pending)];
  }
  if (aBytes.size() % 3 == 1) {
    out += "==";
  } else if (aBytes.size() % 3 == 2) {
    out += '=';
  }
  return out;
}

std::string decodeBase64Bytes(std::string_view aText) {
  std::string out;
  // An upper bound; padding and trailing text only make the result shorter.
  out.reserve(aText.size() * 3 / 4);
  decodeBase64Stream(aText, [&](std::uint8_t b) {
    out += static_cast<char>(b);
    return true;
  });
  return out;
}

std::string encodeBase64(const std::string& aText) {
  return encodeBase64Bytes(utf8ToLatin1(aText));
}

std::string decodeBase64(const std::string& aText) {
  return latin1ToUtf8(decodeBase64Bytes(aText));
}

int decodeBase64Buf(const std::string& aString, std::uint8_t* aBuffer, int aBufferSize) {
  if (aBuffer == nullptr || aBufferSize <= 0) {
    return 0;
  }
  // Bytes after the last decoded one read as zero.
  std::memset(aBuffer, 0, static_cast<std::size_t>(aBufferSize));
  int stored = 0;
  decodeBase64Stream(aString, [&](std::uint8_t b) {
    aBuffer[stored++] = b;
    // Stops once the buffer is full, so any extra input is dropped instead of written past
    // aBufferSize.
    return stored < aBufferSize;
  });
  return stored;
}

int DecodeHexStringToBA(const std::string& aString, std::vector<std::uint8_t>& aToByteArray) {
  if (aString.size() % 2 != 0) {
    throw EConvertError(aString + " is not a coded-pure-string (Byte)");
  }
  // A negative hexDigitValue marks a non-hex character; the error names the offset of the pair's
  // first character, even when the second is the bad one.
  aToByteArray.assign(aString.size() / 2, 0);
  for (std::size_t i = 0; i < aToByteArray.size(); ++i) {
    const int high = hexDigitValue(aString[2 * i]);
    const int low = hexDigitValue(aString[2 * i + 1]);
    if (high < 0 || low < 0) {
      throw EConvertError(aString + " is not a coded-pure-string (Byte), invalid on <" +
                          std::to_string(2 * i) + "> pos");
    }
    aToByteArray[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return static_cast<int>(aToByteArray.size());
}

// Two digits per byte, high nibble first, e.g. byte 0x3C gives "3C".
std::string encodeHexBytes(std::string_view aBytes) {
  static constexpr char SC_HEXDIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aBytes.size() * 2);
  for (char c : aBytes) {
    const auto b = static_cast<unsigned char>(c);
    out += SC_HEXDIGITS[b >> 4];
    out += SC_HEXDIGITS[b & 0x0F];
  }
  return out;
}
