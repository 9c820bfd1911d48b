#include "common/TextTools.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TextToolsTest, ReplaceAllDoesNotSearchWhatItWrote) {
  struct TCase {
    const char* Text;
    const char* From;
    const char* To;
    const char* Expected;
  };
  const TCase cases[] = {
      {"a|b|c", "|", "-", "a-b-c"},           {"ab", "a", "aa", "aab"}, {"aaa", "aa", "a", "aa"},
      {"x\r\ny", "\n", "~#10~", "x\r~#10~y"}, {"abc", "", "-", "abc"},  {"", "a", "b", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(replaceAll(c.Text, c.From, c.To), c.Expected) << c.Text << " " << c.From;
  }
}

TEST(TextToolsTest, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equalsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equalsIgnoreCase("", ""));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
  EXPECT_FALSE(equalsIgnoreCase("\xC4", "\xE4")); // not an ASCII letter
  EXPECT_FALSE(equalsIgnoreCase("[", "{"));
}

TEST(TextToolsTest, TryParseIntegerTakesTheWholeTextOnly) {
  struct TCase {
    const char* Text;
    bool Ok;
    std::int64_t Value;
  };
  const TCase cases[] = {
      {"0", true, 0},   {"-17", true, -17}, {"9223372036854775807", true, INT64_MAX},
      {"", false, 0},   {" 1", false, 0},   {"1 ", false, 0},
      {"+1", false, 0}, {"1x", false, 0},   {"9223372036854775808", false, 0},
      {"--1", false, 0}};
  for (const TCase& c : cases) {
    std::int64_t value = 0;
    EXPECT_EQ(tryParseInteger(c.Text, value), c.Ok) << "\"" << c.Text << "\"";
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
  int small = 0;
  EXPECT_FALSE(tryParseInteger("4294967296", small)); // out of the type's range
}

TEST(TextToolsTest, TryParseIntegerAllowingPlusTakesOnePlusInFront) {
  struct TCase {
    const char* Text;
    bool Ok;
    int Value;
  };
  const TCase cases[] = {
      {"+5", true, 5},
      {"5", true, 5},
      {"-5", true, -5},
      {"+0", true, 0},
      {"+", false, 0},
      {"+-5", false, 0},
      {"++5", false, 0},
      {"-+5", false, 0},
      {" +5", false, 0},
      {"+5 ", false, 0},
      {"", false, 0},
      {"+2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"+2147483648", false, 0},
  };
  for (const TCase& c : cases) {
    int value = 0;
    EXPECT_EQ(tryParseIntegerAllowingPlus(c.Text, value), c.Ok) << "\"" << c.Text << "\"";
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

TEST(TextToolsTest, ReadBooleanTextKnowsWordsAndNumbers) {
  EXPECT_TRUE(readBooleanText("TRUE", false));
  EXPECT_FALSE(readBooleanText("False", true));
  EXPECT_FALSE(readBooleanText("0", true));
  EXPECT_TRUE(readBooleanText("-1", false));
  EXPECT_TRUE(readBooleanText("", true));
  EXPECT_TRUE(readBooleanText("yes", true));
}

TEST(TextToolsTest, HexDigitValueKnowsBothCasesAndNothingBeside) {
  struct TCase {
    char Digit;
    int Value;
  };
  // Each digit range with its ends, and the bytes that border them.
  const TCase cases[] = {
      {'0', 0},     {'7', 7},     {'9', 9},     {'a', 10},    {'f', 15}, {'A', 10},
      {'F', 15},    {'c', 12},    {'D', 13},    {'/', -1},    {':', -1}, {'`', -1},
      {'g', -1},    {'@', -1},    {'G', -1},    {' ', -1},    {'x', -1}, {'\0', -1},
      {'\x80', -1}, {'\xB0', -1}, {'\xE1', -1}, {'\xFF', -1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(hexDigitValue(c.Digit), c.Value)
        << "byte " << int(static_cast<unsigned char>(c.Digit));
  }
  int digits = 0;
  for (int byte = 0; byte < 256; ++byte) {
    digits += hexDigitValue(static_cast<char>(byte)) >= 0 ? 1 : 0;
  }
  EXPECT_EQ(digits, 22) << "0-9, a-f and A-F only";
}

} // namespace
