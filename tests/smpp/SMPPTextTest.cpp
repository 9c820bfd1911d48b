/*
 * Tests the text and time helpers of the SMPP port. smppTextOf turns short-message octets of a
 * data coding into UTF-8 text, or none. smppEncodeText picks GSM default when it carries a text
 * exactly and UCS2 otherwise. smppSplitUserData separates a user data header and its concatenation
 * element from the body, parseSMPPTime reads absolute and relative SMPP times as UTC, and
 * smppReceiptText formats delivery receipt texts. Encoding is checked by reading its output back
 * with smppTextOf, so the two must agree.
 */
#include "smpp/SMPPText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// Formats a time down to milliseconds so a failed comparison shows readable times. An absent time
// prints as "none", which lets an empty result and a set one be compared the same way.
std::string timeText(std::optional<TDateTime> aTime) {
  if (!aTime) {
    return "none";
  }
  const TDateTimeParts parts = aTime->decode();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.Year, parts.Month,
                parts.Day, parts.Hour, parts.Minute, parts.Second, parts.Millisecond);
  return text;
}

TEST(SMPPTextTest, ShortMessagesReadInTheirCoding) {
  struct TCase {
    std::uint8_t Coding;
    std::string Octets;
    std::optional<std::string> Text;
  };
  // Each case pairs octets with the text expected. It expects none where the octets are not valid
  // in that coding or the coding carries no text.
  const TCase cases[] = {
      {smppCodingDefault, "Hello \x00 \x01\x10\x11"s, "Hello @ £Δ_"},
      {smppCodingDefault,
       "\x1B\x65 \x1B\x3C\x1B\x3E\x1B\x3D\x1B\x14\x1B\x28\x1B\x29\x1B\x2F\x1B\x40", "€ []~^{}\\|"},
      {smppCodingDefault, "a\x1B\x0A"s + "b", "a\fb"},
      {smppCodingDefault, "\x7F\x5B\x7D\x1E", "àÄñß"},
      {smppCodingDefault, "", ""},
      {smppCodingDefault, "\x80", std::nullopt},     // no septet
      {smppCodingDefault, "ab\x1B", std::nullopt},   // escape at the end
      {smppCodingDefault, "\x1B\x41", std::nullopt}, // no extension character
      {smppCodingIA5, "Hi\r\n{}", "Hi\r\n{}"},
      {smppCodingIA5, "caf\xE9", std::nullopt},
      {smppCodingLatin1, "caf\xE9 \xA4", "café ¤"},
      {smppCodingUCS2, "\x00\x41\x20\xAC\x04\x1F"s, "A€П"},
      {smppCodingUCS2, "\xD8\x3D\xDE\x00\x00!"s, "😀!"},
      {smppCodingUCS2, "\xD8\x3D\x00\x41"s, std::nullopt}, // a high surrogate alone
      {smppCodingUCS2, "\xDE\x00\xD8\x3D"s, std::nullopt}, // the pair the wrong way round
      {smppCodingUCS2, "\x00\x41\xDC\x00"s, std::nullopt}, // a low surrogate alone
      {smppCodingUCS2, "\x00\x41\x00"s, std::nullopt},     // an odd length
      {smppCodingBinary, "abc", std::nullopt},
      {smppCodingBinary2, "abc", std::nullopt},
      {0xF0, "abc", std::nullopt},
  };
  for (const TCase& c : cases) {
    // An expected none must be none, not an empty text: the empty default-coding case expects "".
    EXPECT_EQ(smppTextOf(c.Coding, c.Octets), c.Text)
        << "coding " << int{c.Coding} << ": " << c.Text.value_or("(none)");
  }
  // Of the listed codings, only 2 and 4 count as binary.
  for (const std::uint8_t coding : {0, 1, 2, 3, 4, 8, 0xF4}) {
    EXPECT_EQ(isSMPPBinaryCoding(coding), coding == 2 || coding == 4) << int{coding};
  }
}

TEST(SMPPTextTest, TextsAreWrittenInGSMWhenItCarriesThemExactlyElseInUCS2) {
  struct TCase {
    std::string Text;
    std::uint8_t Coding;
    std::string Octets;
  };
  // Any text GSM holds, escape pairs included, stays in default coding; a single character outside
  // it sends the whole text in UCS2.
  const TCase cases[] = {
      {"Hi [x]~", smppCodingDefault, "Hi \x1B\x3Cx\x1B\x3E\x1B\x3D"},
      {"5€ @ £ ΔΣ", smppCodingDefault, "5\x1B\x65 \x00 \x01 \x10\x18"s},
      {"é\n", smppCodingDefault, "\x05\n"},
      {"", smppCodingDefault, ""},
      {"ç", smppCodingUCS2, "\x00\xE7"s}, // GSM has only the capital
      {"a`b", smppCodingUCS2, "\x00\x61\x00\x60\x00\x62"s},
      {"Привет", smppCodingUCS2, "\x04\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42"s},
      {"€😀", smppCodingUCS2, "\x20\xAC\xD8\x3D\xDE\x00"s},
      {"@\x1B", smppCodingUCS2, "\x00\x40\x00\x1B"s}, // the escape code is no character
  };
  for (const TCase& c : cases) {
    const TSMPPEncodedText encoded = smppEncodeText(c.Text);
    EXPECT_EQ(int{encoded.DataCoding}, int{c.Coding}) << c.Text;
    EXPECT_EQ(encoded.Octets, c.Octets) << c.Text;
    // Decoding the octets again must give the input back, so encoder and decoder cannot drift
    // apart.
    EXPECT_EQ(smppTextOf(encoded.DataCoding, encoded.Octets), c.Text) << c.Text;
  }
}

TEST(SMPPTextTest, UserDataHeadersGiveTheirConcatenationElement) {
  struct TCase {
    const char* Name;
    std::string ShortMessage;
    std::optional<TSMPPConcat> Concat; // Reference, Total, Number
    std::string Body;
  };
  // Elements before or after the concatenation element are skipped, and the body is whatever
  // follows the header.
  const TCase cases[] = {
      {"8-bit reference", "\x05\x00\x03\x2A\x02\x01Hi"s, TSMPPConcat{42, 2, 1}, "Hi"},
      {"16-bit reference", "\x06\x08\x04\x12\x34\x03\x03Yo"s, TSMPPConcat{0x1234, 3, 3}, "Yo"},
      {"another element first", "\x08\x0A\x01\x05\x00\x03\xFF\x01\x01!"s, TSMPPConcat{255, 1, 1},
       "!"},
      {"the last of two elements", "\x0A\x00\x03\x01\x02\x01\x00\x03\x07\x04\x02"s,
       TSMPPConcat{7, 4, 2}, ""},
      {"no concatenation element", "\x03\x0A\x01\x05Hi"s, std::nullopt, "Hi"},
      {"an empty header", "\x00Hi"s, std::nullopt, "Hi"},
  };
  for (const TCase& c : cases) {
    // Every valid case must split, even without concatenation; a header with no concatenation
    // element gives only a body.
    const std::optional<TSMPPUserData> userData = smppSplitUserData(c.ShortMessage);
    ASSERT_TRUE(userData.has_value()) << c.Name;
    EXPECT_EQ(userData->Body, c.Body) << c.Name;
    ASSERT_EQ(userData->Concat.has_value(), c.Concat.has_value()) << c.Name;
    if (c.Concat) {
      EXPECT_EQ(userData->Concat->Reference, c.Concat->Reference) << c.Name;
      EXPECT_EQ(userData->Concat->Total, c.Concat->Total) << c.Name;
      EXPECT_EQ(userData->Concat->Number, c.Concat->Number) << c.Name;
    }
  }
  // Each of these must yield none. The reasons are lengths that run past the data, a part number
  // of 0 or above the total, a total of 0, or an 8-bit element of the wrong size.
  const std::pair<const char*, std::string> broken[] = {
      {"empty", ""},
      {"header past the octets", "\x05\x00\x03\x2A\x02"s},
      {"element past the header", "\x02\x00\x03\x2A\x02\x01Hi"s},
      {"element length past the header", "\x01\x00"s},
      {"part 0", "\x05\x00\x03\x2A\x02\x00Hi"s},
      {"part above the total", "\x06\x08\x04\x00\x01\x02\x03Hi"s},
      {"total 0", "\x05\x00\x03\x2A\x00\x00Hi"s},
      {"8-bit element of 4 octets", "\x06\x00\x04\x2A\x02\x01\x00Hi"s},
  };
  for (const auto& [name, shortMessage] : broken) {
    EXPECT_FALSE(smppSplitUserData(shortMessage).has_value()) << name;
  }
}

TEST(SMPPTextTest, TimesAreReadAsUTC) {
  const TDateTime now = TDateTime::encode(2024, 2, 29, 12, 0, 0);
  // Absolute times give local time and an offset in quarter hours, which is taken off to reach
  // UTC. "408+" means tenth 4 and 8 quarter hours ahead, so 10:15:30 local is 08:15:30 UTC. R
  // times are added to now, so "000001020304000R" is one day, 2 h, 3 min and 4 s later, at
  // 14:03:04.
  const std::pair<const char*, TDateTime> valid[] = {
      {"240315101530000+", TDateTime::encode(2024, 3, 15, 10, 15, 30)},
      {"240315101530408+", TDateTime::encode(2024, 3, 15, 8, 15, 30)}, // tenths ignored
      {"240315101530012-", TDateTime::encode(2024, 3, 15, 13, 15, 30)},
      {"000101003000004+", TDateTime::encode(1999, 12, 31, 23, 30, 0)},
      {"991231235959048-", TDateTime::encode(2100, 1, 1, 11, 59, 59)},
      {"000001020304000R", TDateTime::encode(2024, 3, 1, 14, 3, 4)},
      {"010100000000000R", TDateTime::encode(2025, 3, 29, 12, 0, 0)},
      {"010000000000000R", TDateTime::encode(2025, 2, 28, 12, 0, 0)}, // no 29 February
      {"000000000000000R", now},
  };
  for (const auto& [text, utc] : valid) {
    const TSMPPTime time = parseSMPPTime(text, now);
    EXPECT_TRUE(time.Valid) << text;
    EXPECT_EQ(timeText(time.UTC), timeText(utc)) << text;
  }
  // An empty text is valid and means no time.
  const TSMPPTime empty = parseSMPPTime("", now);
  EXPECT_TRUE(empty.Valid);
  EXPECT_FALSE(empty.UTC.has_value());
  // Each must be refused, whether the length, a field's range, the final character or a digit is
  // wrong.
  for (const char* invalid : {
           "24031510153000+",   // one digit short
           "2403151015300000+", // one digit long
           "241315101530000+",  // month 13
           "240230101530000+",  // 30 February
           "240315241530000+",  // hour 24
           "240315101560000+",  // second 60
           "240315101530049+",  // 49 quarter hours
           "240315101530000X",  // neither an offset nor relative
           "2403151015a0000+",  // a letter
           "24031510153000 +",  // a blank
           "000001020304100R",  // relative with tenths
       }) {
    EXPECT_FALSE(parseSMPPTime(invalid, now).Valid) << invalid;
  }
}

TEST(SMPPTextTest, ReceiptTextsAsClientsParseThem) {
  // The text field is cut to 20 characters, counted as characters rather than octets, so each
  // umlaut counts once.
  const TSMPPReceipt delivered{"abc123",
                               TDateTime::encode(2024, 3, 5, 9, 7, 45),
                               TDateTime::encode(2024, 3, 5, 9, 8, 30),
                               "DELIVRD",
                               0,
                               "Hällo wörld, this is more than twenty"};
  // sub is 001 in both cases, while dlvrd is 001 for DELIVRD and 000 for UNDELIV. Dates are
  // written year to minute with two digits each, and err is padded to three digits.
  EXPECT_EQ(smppReceiptText(delivered),
            "id:abc123 sub:001 dlvrd:001 submit date:2403050907 done date:2403050908 "
            "stat:DELIVRD err:000 text:Hällo wörld, this is");
  const TSMPPReceipt undelivered{"7",
                                 TDateTime::encode(2009, 12, 31, 23, 59, 0),
                                 TDateTime::encode(2010, 1, 1, 0, 1, 0),
                                 "UNDELIV",
                                 42,
                                 "€"};
  EXPECT_EQ(smppReceiptText(undelivered),
            "id:7 sub:001 dlvrd:000 submit date:0912312359 done date:1001010001 stat:UNDELIV "
            "err:042 text:€");
}

} // namespace
