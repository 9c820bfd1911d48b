#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The GSM 7-bit default alphabet and its extension table, one septet per code (unpacked), as
// the simulator writes SMS and SMPP clients send texts in data_coding 0.

// The code before an extension table's character ("€" is the escape code, then 0x65).
inline constexpr std::uint8_t IC_GSMESCAPE = 0x1B;

// Appends the septets of aCharacter to aSeptets: one code, or the escape code and one. False
// (nothing appended) for a character the alphabet lacks.
bool appendGsmSeptets(char32_t aCharacter, std::string& aSeptets);

// The character of a code of the default alphabet; none for the escape code and above 0x7F.
std::optional<char32_t> gsmCharacter(std::uint8_t aCode);
// The character the escape code and aCode stand for; none where the extension table has none.
std::optional<char32_t> gsmExtensionCharacter(std::uint8_t aCode);
