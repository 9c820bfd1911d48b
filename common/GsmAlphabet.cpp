/*
 * Converts between characters and unpacked GSM 7-bit septets using two read-only tables: the
 * 128-entry default alphabet, indexed by code, and the ten pairs of the extension table, reached
 * through the escape code. appendGsmSeptets goes from a character to one or two codes, trying the
 * extension table before the default alphabet. gsmCharacter and gsmExtensionCharacter go back one
 * code at a time. A decoder that meets the escape code gets none from gsmCharacter and must pass
 * the following code to gsmExtensionCharacter.
 */
#include "common/GsmAlphabet.h"

#include <algorithm>
#include <array>

namespace {

// The GSM 7-bit default alphabet: the character of each code (the escape code has none).
constexpr std::array<char16_t, 128> SC_GSMALPHABET = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', 0,         u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// The extension table: the characters reached through the escape code, by their second code.
struct TGSMExtension {
  int Code;
  char32_t Character;
};
// Searched linearly in both directions. Each code and each character appears once, so either
// search finds at most one pair.
constexpr std::array<TGSMExtension, 10> SC_GSMEXTENSIONS = {{{0x0A, U'\f'},
                                                             {0x14, U'^'},
                                                             {0x28, U'{'},
                                                             {0x29, U'}'},
                                                             {0x2F, U'\\'},
                                                             {0x3C, U'['},
                                                             {0x3D, U'~'},
                                                             {0x3E, U']'},
                                                             {0x40, U'|'},
                                                             {0x65, U'\u20AC'}}};

} // namespace

bool appendGsmSeptets(char32_t aCharacter, std::string& aSeptets) {
  for (const auto& extension : SC_GSMEXTENSIONS) {
    if (extension.Character == aCharacter) {
      // Two septets for an extension character: '{' appends 0x1B, then 0x28.
      aSeptets += static_cast<char>(IC_GSMESCAPE);
      aSeptets += static_cast<char>(extension.Code);
      return true;
    }
  }
  // The char16_t entries are compared with a char32_t, so a character above U+FFFF matches no
  // entry and is refused. The index of the match is the code: 'A' sits at index 65, giving septet
  // 0x41.
  const auto* found = std::find(SC_GSMALPHABET.begin(), SC_GSMALPHABET.end(), aCharacter);
  if (aCharacter == 0 || found == SC_GSMALPHABET.end()) {
    return false; // code 0 is "@", found by its character; the escape code's slot holds 0
  }
  aSeptets += static_cast<char>(found - SC_GSMALPHABET.begin());
  return true;
}

std::optional<char32_t> gsmCharacter(std::uint8_t aCode) {
  // Codes 0x80 and up lie outside the table. The escape code has no character of its own, and its
  // slot holds 0.
  if (aCode >= SC_GSMALPHABET.size() || aCode == IC_GSMESCAPE) {
    return std::nullopt;
  }
  return SC_GSMALPHABET[aCode];
}

// The code that follows the escape code: 0x3C gives '['. Codes the table lacks, including any
// above 0x7F, give none.
std::optional<char32_t> gsmExtensionCharacter(std::uint8_t aCode) {
  for (const auto& extension : SC_GSMEXTENSIONS) {
    if (extension.Code == aCode) {
      return extension.Character;
    }
  }
  return std::nullopt;
}
