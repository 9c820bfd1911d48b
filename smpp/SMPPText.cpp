/*
 * Decodes and encodes SMPP short_message content and formats the related SMPP text fields, all
 * without side effects. smppTextOf routes each text data_coding to a decoder that turns GSM
 * septets, IA5, Latin-1 or big-endian UCS2 into UTF-8, or yields none. smppEncodeText goes the
 * other way, trying GSM 7-bit first and falling back to UCS2. smppSplitUserData walks a user data
 * header's elements to find a concatenation element. parseSMPPTime reads the 16-character SMPP
 * time into relative or absolute UTC through shared two-digit field helpers. smppReceiptText
 * builds the delivery receipt line.
 */
#include "smpp/SMPPText.h"

#include "common/GsmAlphabet.h"
#include "common/TextEncoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>

namespace {

std::optional<std::string> gsmText(std::string_view aSeptets) {
  std::string text;
  text.reserve(aSeptets.size());
  for (std::size_t i = 0; i < aSeptets.size(); ++i) {
    const auto code = static_cast<unsigned char>(aSeptets[i]);
    std::optional<char32_t> character;
    // An escape as the last octet leaves character empty, so a trailing escape makes the whole
    // text invalid.
    if (code == IC_GSMESCAPE) {
      if (++i < aSeptets.size()) {
        character = gsmExtensionCharacter(static_cast<unsigned char>(aSeptets[i]));
      }
    } else {
      character = gsmCharacter(code);
    }
    if (!character) {
      return std::nullopt;
    }
    appendUtf8(text, *character);
  }
  return text;
}

// Octets above 0x7F are refused, and the remaining octets are already UTF-8, so they are returned
// unchanged.
std::optional<std::string> ia5Text(std::string_view aOctets) {
  if (std::any_of(aOctets.begin(), aOctets.end(),
                  [](char aOctet) { return static_cast<unsigned char>(aOctet) > 0x7F; })) {
    return std::nullopt;
  }
  return std::string(aOctets);
}

bool isHighSurrogate(char32_t aUnit) {
  return aUnit >= 0xD800 && aUnit <= 0xDBFF;
}
bool isLowSurrogate(char32_t aUnit) {
  return aUnit >= 0xDC00 && aUnit <= 0xDFFF;
}

// Reads big-endian 16-bit units. An odd octet count is refused before unitAt could read past the
// end.
std::optional<std::string> ucs2Text(std::string_view aOctets) {
  if (aOctets.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto unitAt = [&](std::size_t aIndex) {
    return static_cast<char32_t>((static_cast<unsigned char>(aOctets[aIndex]) << 8) |
                                 static_cast<unsigned char>(aOctets[aIndex + 1]));
  };
  std::string text;
  text.reserve(aOctets.size());
  for (std::size_t i = 0; i < aOctets.size(); i += 2) {
    const char32_t unit = unitAt(i);
    // A high surrogate combines only with a low surrogate directly after it. Example: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips the consumed low unit.
    if (isHighSurrogate(unit) && i + 2 < aOctets.size() && isLowSurrogate(unitAt(i + 2))) {
      appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00));
      i += 2;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      return std::nullopt;
    } else {
      appendUtf8(text, unit);
    }
  }
  return text;
}

// Two decimal digits at aAt of aText; -1 when either is no digit.
int twoDigits(std::string_view aText, std::size_t aAt) {
  // The -100 sentinel keeps the sum negative whichever digit is bad: a bad first digit gives at
  // most -991, and a bad second digit gives at most 90 - 100 = -10.
  const auto digit = [&](std::size_t aIndex) {
    const char c = aText[aIndex];
    return c >= '0' && c <= '9' ? c - '0' : -100;
  };
  const int value = digit(aAt) * 10 + digit(aAt + 1);
  return value >= 0 ? value : -1;
}

// "YYMMDDhhmmss" at the head of a time field.
struct TTimeFields {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// Fills all six fields from offsets 0, 2, ... 10, stopping at the first non-digit. The ranges are
// not checked here: a month of 13 is refused later, by tryEncode.
bool readTimeFields(std::string_view aText, TTimeFields& aFields) {
  const std::array<int*, 6> fields = {&aFields.Year, &aFields.Month,  &aFields.Day,
                                      &aFields.Hour, &aFields.Minute, &aFields.Second};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    *fields[i] = twoDigits(aText, i * 2);
    if (*fields[i] < 0) {
      return false;
    }
  }
  return true;
}

constexpr std::int64_t IC_MILLISPERSECOND = 1000;
constexpr std::int64_t IC_MILLISPERQUARTERHOUR = IC_MILLISPERSECOND * 60 * 15;
constexpr int IC_MAXQUARTERHOURS = 48;

// The relative form counts from aNowUTC: years and months by the calendar (a day beyond the
// end of the month reached becomes its last day), then days, hours, minutes and seconds.
TSMPPTime relativeTime(const TTimeFields& aFields, TDateTime aNowUTC) {
  const TDateTimeParts now = aNowUTC.decode();
  // Months are counted from January of now's year. Example: now on 31 March with one relative
  // month gives 2 + 1 = 3, which is April of the same year, and the day is cut to 30.
  const int months = now.Month - 1 + aFields.Year * 12 + aFields.Month;
  const int year = now.Year + months / 12;
  const int month = months % 12 + 1;
  TDateTime shifted;
  if (!TDateTime::tryEncode(year, month, std::min(now.Day, daysInMonth(year, month)), now.Hour,
                            now.Minute, now.Second, now.Millisecond, shifted)) {
    return {false, std::nullopt};
  }
  // Two-digit fields give at most 99 days, so the seconds fit easily in int64. Days and smaller
  // fields are added as a plain duration after the calendar shift.
  const std::int64_t seconds =
      ((static_cast<std::int64_t>(aFields.Day) * 24 + aFields.Hour) * 60 + aFields.Minute) * 60 +
      aFields.Second;
  return {true, shifted.addMilliseconds(seconds * IC_MILLISPERSECOND)};
}

TSMPPTime absoluteTime(const TTimeFields& aFields, int aQuarterHours, char aSign) {
  TDateTime local;
  // The offset may be up to 48 quarter hours either way. The year is taken as 20YY, and the tenths
  // digit at position 12 is checked by the caller but otherwise ignored.
  if (aQuarterHours > IC_MAXQUARTERHOURS ||
      !TDateTime::tryEncode(2000 + aFields.Year, aFields.Month, aFields.Day, aFields.Hour,
                            aFields.Minute, aFields.Second, 0, local)) {
    return {false, std::nullopt};
  }
  // '+': the local time is ahead of UTC, so UTC is that much earlier.
  const std::int64_t offset = aQuarterHours * IC_MILLISPERQUARTERHOUR;
  // Example: 12:00 local with "04+" is one hour ahead of UTC, so the result is 11:00 UTC.
  return {true, local.addMilliseconds(aSign == '+' ? -offset : offset)};
}

std::string threeDigits(int aValue) {
  std::array<char, 8> text{};
  // Clamping to 0..999 keeps the output at three digits. Example: 7 gives "007".
  std::snprintf(text.data(), text.size(), "%03d", std::clamp(aValue, 0, 999));
  return text.data();
}

std::string receiptDate(TDateTime aTime) {
  const TDateTimeParts parts = aTime.decode();
  std::array<char, 16> text{};
  // The two-digit year comes from Year % 100, so the field is always ten characters for in-range
  // dates.
  std::snprintf(text.data(), text.size(), "%02d%02d%02d%02d%02d", parts.Year % 100, parts.Month,
                parts.Day, parts.Hour, parts.Minute);
  return text.data();
}

// The first aCharacters characters of a UTF-8 text: a character is a lead octet with the
// continuation octets after it, so a multi-octet character is never cut.
std::string_view utf8Head(std::string_view aText, std::size_t aCharacters) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    // Continuation octets (10xxxxxx) are skipped. The post-increment means the cut falls before
    // lead number aCharacters + 1. Example: "héllo" with 2 gives "hé".
    if ((static_cast<unsigned char>(aText[i]) & 0xC0) != 0x80 && characters++ == aCharacters) {
      return aText.substr(0, i);
    }
  }
  return aText;
}

constexpr std::size_t IC_RECEIPTTEXTCHARACTERS = 20;

} // namespace

bool isSMPPBinaryCoding(std::uint8_t aDataCoding) {
  return aDataCoding == smppCodingBinary2 || aDataCoding == smppCodingBinary;
}

std::optional<std::string> smppTextOf(std::uint8_t aDataCoding, std::string_view aOctets) {
  switch (aDataCoding) {
  case smppCodingDefault:
    return gsmText(aOctets);
  case smppCodingIA5:
    return ia5Text(aOctets);
  case smppCodingLatin1:
    return latin1ToUtf8(aOctets);
  case smppCodingUCS2:
    return ucs2Text(aOctets);
  default:
    return std::nullopt;
  }
}

TSMPPEncodedText smppEncodeText(std::string_view aUtf8) {
  const std::u32string characters = utf8ToCodePoints(aUtf8);
  std::string septets;
  septets.reserve(characters.size());
  // all_of stops at the first character the GSM tables cannot carry. Any septets already appended
  // are then thrown away along with the string.
  if (std::all_of(characters.begin(), characters.end(),
                  [&](char32_t aCharacter) { return appendGsmSeptets(aCharacter, septets); })) {
    return {smppCodingDefault, septets};
  }
  std::string octets;
  octets.reserve(characters.size() * 2);
  // Characters beyond the BMP become surrogate pairs, so they take four octets each, and the
  // reserve is only a hint.
  for (const char16_t unit : utf8ToUtf16(aUtf8)) {
    octets += static_cast<char>(unit >> 8);
    octets += static_cast<char>(unit & 0xFF);
  }
  return {smppCodingUCS2, octets};
}

std::optional<TSMPPUserData> smppSplitUserData(std::string_view aShortMessage) {
  if (aShortMessage.empty()) {
    return std::nullopt;
  }
  // The first octet is the header length, so the header spans octets 1..headerEnd-1. Example: 05
  // 00 03 2A 02 01 gives headerEnd 6, reference 0x2A, total 2, part 1, and the body from octet 6
  // on.
  const std::size_t headerEnd = 1 + static_cast<unsigned char>(aShortMessage[0]);
  if (headerEnd > aShortMessage.size()) {
    return std::nullopt;
  }
  const auto octetAt = [&](std::size_t aIndex) {
    return static_cast<int>(static_cast<unsigned char>(aShortMessage[aIndex]));
  };
  TSMPPUserData userData;
  for (std::size_t at = 1; at < headerEnd;) {
    // Both the element's length octet and its data must lie within the header before either is
    // read.
    if (at + 2 > headerEnd || at + 2 + octetAt(at + 1) > headerEnd) {
      return std::nullopt; // an element that runs past the header
    }
    const int element = octetAt(at);
    const int length = octetAt(at + 1);
    const std::size_t data = at + 2;
    // Only 00 with three data octets or 08 with four is taken as concatenation. Other elements are
    // skipped over by their length.
    if ((element == 0x00 && length == 3) || (element == 0x08 && length == 4)) {
      const bool wide = element == 0x08;
      TSMPPConcat concat;
      // The 16-bit reference is big-endian.
      concat.Reference = wide ? octetAt(data) * 256 + octetAt(data + 1) : octetAt(data);
      concat.Total = octetAt(data + (wide ? 2 : 1));
      concat.Number = octetAt(data + (wide ? 3 : 2));
      if (concat.Total == 0 || concat.Number == 0 || concat.Number > concat.Total) {
        return std::nullopt;
      }
      userData.Concat = concat; // a repeated element: the last one counts
    } else if (element == 0x00 || element == 0x08) {
      return std::nullopt; // a concatenation element of the wrong length
    }
    at = data + length;
  }
  // A header with a zero length still splits: Concat stays empty and the body starts after the
  // length octet.
  userData.Body = aShortMessage.substr(headerEnd);
  return userData;
}

TSMPPTime parseSMPPTime(std::string_view aText, TDateTime aNowUTC) {
  if (aText.empty()) {
    return {true, std::nullopt};
  }
  TTimeFields fields;
  // The 16-character form leaves positions 12 (a digit), 13-14 (quarter hours) and 15 (the kind).
  if (aText.size() != 16 || !readTimeFields(aText, fields) || aText[12] < '0' || aText[12] > '9') {
    return {false, std::nullopt};
  }
  const int quarterHours = twoDigits(aText, 13);
  const char kind = aText[15];
  // The relative form must end exactly in "000R". A non-digit quarter-hour field gives -1, which
  // neither branch accepts.
  if (kind == 'R' && quarterHours == 0 && aText[12] == '0') {
    return relativeTime(fields, aNowUTC);
  }
  if ((kind == '+' || kind == '-') && quarterHours >= 0) {
    return absoluteTime(fields, quarterHours, kind);
  }
  return {false, std::nullopt};
}

std::string smppReceiptText(const TSMPPReceipt& aReceipt) {
  // sub is always 001, and dlvrd is 001 only for DELIVRD.
  return "id:" + aReceipt.MessageId +
         " sub:001 dlvrd:" + (aReceipt.Stat == "DELIVRD" ? "001" : "000") +
         " submit date:" + receiptDate(aReceipt.Submitted) +
         " done date:" + receiptDate(aReceipt.Done) + " stat:" + aReceipt.Stat +
         " err:" + threeDigits(aReceipt.Error) +
         " text:" + std::string(utf8Head(aReceipt.TextHead, IC_RECEIPTTEXTCHARACTERS));
}
