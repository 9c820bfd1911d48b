/*
 * Tests the log line formatters and their text helpers (hex, Base64, control-character escaping,
 * field splitting). The default formatter writes and parses nine "|"-separated fields, with level
 * and module joined as "level.module" in field 2. The TCP formatter writes thirteen fields,
 * keeping level and module apart and adding the exception class, stack trace and machine ident; it
 * can also append an id and hex bytes. Plain variants replace "|" in texts with "-" and escape
 * control characters as ~#code~, while the Base64 variants encode the text fields instead. Each
 * test formats a message with a fixed timestamp, compares exact lines and parses them back.
 */
#include "logging/KvLogFormater.h"

#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace kvlogging;

// A fixed time with 250 milliseconds, so that formatted lines can be compared character for
// character.
const TDateTime IC_WHEN = TDateTime::encode(2011, 3, 5, 16, 4, 9, 250);

// Arguments in order: application id, instance id, user, level, module, text, category, language
// (empty) and thread id. The timestamp is fixed after construction.
TKvLoggerMessage sample(const std::string& aModule = "servercontroller",
                        const std::string& aText = "options loaded") {
  TKvLoggerMessage message("Parlino", "4711", "svcuser", KVLL_INFO, aModule, aText, "options", "",
                           "3120", nullptr);
  message.setLogTimestamp(IC_WHEN);
  return message;
}

// A text literal with the NUL bytes inside it.
template <std::size_t N>
std::string withNul(const char (&aText)[N]) {
  // N - 1 drops only the literal's terminating NUL. Building from the array length keeps embedded
  // NUL bytes that a plain C-string constructor would stop at.
  return std::string(aText, N - 1);
}

// Leaves out the exception pointer, class name and stack trace, which tests check on their own
// where a format carries them.
void expectSameMessage(const TKvLoggerMessage& aActual, const TKvLoggerMessage& aExpected) {
  EXPECT_EQ(aActual.getApplicationId(), aExpected.getApplicationId());
  EXPECT_EQ(aActual.getLogTimestamp(), aExpected.getLogTimestamp());
  EXPECT_EQ(aActual.getLogLevel(), aExpected.getLogLevel());
  EXPECT_EQ(aActual.getLogModule(), aExpected.getLogModule());
  EXPECT_EQ(aActual.getLogMessage(), aExpected.getLogMessage());
  EXPECT_EQ(aActual.getInstanceId(), aExpected.getInstanceId());
  EXPECT_EQ(aActual.getLogUser(), aExpected.getLogUser());
  EXPECT_EQ(aActual.getLogCategory(), aExpected.getLogCategory());
  EXPECT_EQ(aActual.getLanguage(), aExpected.getLanguage());
  EXPECT_EQ(aActual.getThreadId(), aExpected.getThreadId());
}

// Base64 works on the raw UTF-8 bytes, so the two-byte characters encode as four bytes. An empty
// input maps to empty both ways.
TEST(KvLogFormaterTest, Base64WorksOnUtf8Bytes) {
  EXPECT_EQ(encodeBase64("Gr\xC3\xBC\xC3\x9F"
                         "e"),
            "R3LDvMOfZQ==");
  EXPECT_EQ(decodeBase64("R3LDvMOfZQ=="), "Gr\xC3\xBC\xC3\x9F"
                                          "e");
  EXPECT_EQ(encodeBase64(""), "");
  EXPECT_EQ(decodeBase64(""), "");
}

// Bytes are written as uppercase hex, while parsing accepts either case. A pair that is not hex
// does not throw and yields 0x00. Only an odd length raises EKvLoggingConvertError, with the exact
// message checked below.
TEST(KvLogFormaterTest, ConvertsBytesToHexAndBack) {
  EXPECT_EQ(convertBytesToString({0x0A, 0xFF, 0x00}), "0AFF00");
  EXPECT_EQ(convertBytesToString({}), "");
  EXPECT_EQ(convertStringToBytes("0aFf"), (std::vector<std::uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(convertStringToBytes("0AZZ10"), (std::vector<std::uint8_t>{0x0A, 0x00, 0x00}));
  EXPECT_EQ(convertStringToBytes("+1"), (std::vector<std::uint8_t>{0x00}));
  try {
    convertStringToBytes("0a1");
    FAIL() << "odd length accepted";
  } catch (const EKvLoggingConvertError& e) {
    EXPECT_STREQ(e.what(), "the string to convert is of wrong length, should be even.");
  }
}

// Nine fields: application, time, "level.module", text, instance, user, category, language and
// thread. An empty module writes the level alone, and each "|" inside the text becomes "-".
TEST(KvLogFormaterTest, DefaultFormatWritesTheNineFields) {
  TKvLogFormaterDefault formater;
  EXPECT_EQ(formater.formatMessage(sample()),
            "Parlino|2011.03.05 16:04:09.250|info.servercontroller|options loaded|4711|svcuser|"
            "options||3120");
  EXPECT_EQ(formater.formatMessage(sample("", "a|b|c")),
            "Parlino|2011.03.05 16:04:09.250|info|a-b-c|4711|svcuser|options||3120");
}

// Only the level part ends at a dot, so "warn.db.checkaccount" reads back as level warn with
// module "db.checkaccount". An empty module also round-trips.
TEST(KvLogFormaterTest, DefaultFormatKeepsDottedAndEmptyModules) {
  TKvLogFormaterDefault formater;
  TKvLoggerMessage message = sample("db.checkaccount");
  message.setLogLevel(KVLL_WARN);
  const std::string line = formater.formatMessage(message);
  EXPECT_EQ(splitFields(line, '|')[2], "warn.db.checkaccount");
  auto parsed = formater.parseMessage(line);
  ASSERT_TRUE(parsed);
  expectSameMessage(*parsed, message);

  const TKvLoggerMessage noModule = sample("");
  auto parsedNoModule = formater.parseMessage(formater.formatMessage(noModule));
  ASSERT_TRUE(parsedNoModule);
  expectSameMessage(*parsedNoModule, noModule);
}

// Each case must escape to the expected text and unescape back exactly. Escapes are ~#decimal
// code~, covering C0 controls, DEL, the C1 next-line character and U+2028/U+2029, while U+00A0 is
// kept. A "~" that would start something marker-like becomes ~#126~, so "~#10~" is written
// "~#126~#10~" and cannot read back as a newline. A lone "~~" stays as it is.
TEST(KvLogFormaterTest, ControlCharactersAreEscapedAndReadBackExactly) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Escaped;
  };
  const TCase cases[] = {
      {"plain",
       "anna Gr\xC3\xBC\xC3\x9F"
       "e ~ #",
       "anna Gr\xC3\xBC\xC3\x9F"
       "e ~ #"},
      {"CR LF", "a\r\nlog:b", "a~#13~~#10~log:b"},
      {"ESC and NUL", withNul("x\x1B[31my\0z"), "x~#27~[31my~#0~z"},
      {"tab and DEL", "a\tb\x7F", "a~#9~b~#127~"},
      {"C1 next line", "a\xC2\x85z\xC2\xA0", "a~#133~z\xC2\xA0"},
      {"line separators", "a\xE2\x80\xA8z\xE2\x80\xA9", "a~#8232~z~#8233~"},
      {"a marker in the text", "~#10~ and ~#x~ and ~~", "~#126~#10~ and ~#126~#x~ and ~~"},
      {"a cut marker before an escaped character", "~#13\x1C", "~#126~#13~#28~"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.Text), c.Escaped) << c.Name;
    EXPECT_EQ(unescapeControlCharacters(c.Escaped), c.Text) << c.Name;
  }
  // The stack-trace convention of older lines reads the same.
  EXPECT_EQ(unescapeControlCharacters("s1~#13~~#10~s2 ~#65~"), "s1\r\ns2 ~#65~");
}

// Puts a hostile text, with CR LF, a forged line start, ESC and NUL, into every field. Each format
// must still give exactly one line with its fixed field count. Reading back restores the escaped
// characters, but "|" returns as "-" (the piped text), because that replacement is not undone. The
// module "db.check\n" comes back exactly.
TEST(KvLogFormaterTest, EveryPlainLineIsOneLineAndReadsBackTheTexts) {
  const std::string nasty = withNul("evil\r\nParlino|2011.03.05|fatal|forged\x1B[2J\0!");
  TKvLoggerMessage message(nasty, nasty, nasty, KVLL_WARN, "db.check\n", nasty, nasty, nasty, nasty,
                           nullptr);
  message.setLogTimestamp(IC_WHEN);
  message.setLogExceptionClassName(nasty);
  message.setStackTrace(nasty);
  const auto expectOneLine = [](const std::string& aLine, std::size_t aFields) {
    EXPECT_EQ(aLine.find_first_of(withNul("\r\n\x1B\0")), std::string::npos) << aLine;
    EXPECT_EQ(splitFields(aLine, '|').size(), aFields) << aLine;
  };
  const std::string piped = withNul("evil\r\nParlino-2011.03.05-fatal-forged\x1B[2J\0!");

  TKvLogFormaterDefault file;
  const std::string line = file.formatMessage(message);
  expectOneLine(line, 9);
  EXPECT_EQ(splitFields(line, '|')[3],
            "evil~#13~~#10~Parlino-2011.03.05-fatal-forged~#27~[2J~#0~!");
  auto read = file.parseMessage(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->getLogMessage(), piped);
  EXPECT_EQ(read->getLogModule(), "db.check\n");
  EXPECT_EQ(read->getThreadId(), piped);
  expectOneLine(file.formatMessageBase64(message), 9);

  TKvLogFormaterTCP tcp;
  tcp.setMachineIdent(nasty);
  const std::string tcpLine = tcp.formatMessage(message);
  expectOneLine(tcpLine, 13);
  std::string machine;
  auto received = tcp.parseMessageMachine(tcpLine, machine);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->getLogMessage(), piped);
  EXPECT_EQ(received->getLanguage(), piped);
  EXPECT_EQ(received->getStackTrace(), piped);
  EXPECT_EQ(received->getLogExceptionClassName(), piped);
  EXPECT_EQ(machine, piped);
  expectOneLine(tcp.formatMessageBase64(message), 13);
}

// Base64 keeps "|" and line breaks out of the line, so every text field round-trips exactly. Field
// 2 stays "debug." followed by the encoded module.
TEST(KvLogFormaterTest, DefaultBase64RoundTripsEveryTextField) {
  TKvLogFormaterDefault formater;
  TKvLoggerMessage message("App|1", "in|st", "us\xC3\xA9r", KVLL_DEBUG, "db.check|x",
                           "line1\r\nline2 | \xE2\x82\xAC", "cat|egory", "de", "99", nullptr);
  message.setLogTimestamp(IC_WHEN);
  const std::string line = formater.formatMessageBase64(message);
  EXPECT_EQ(splitFields(line, '|').size(), 9u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto parsed = formater.parseMessageBase64(line);
  ASSERT_TRUE(parsed);
  expectSameMessage(*parsed, message);
  EXPECT_EQ(splitFields(line, '|')[2], "debug." + encodeBase64("db.check|x"));
}

// An error that carries an exception is written with level "exception". The default format keeps
// ".module" after it, the TCP format does not. TCP field 7 holds the exception's class name.
// Parsing maps the level back to error and keeps the class name, but can give no exception object,
// so the pointer is null.
TEST(KvLogFormaterTest, ErrorWithExceptionIsWrittenAsExceptionInEveryFormat) {
  const std::runtime_error problem("x");
  TKvLoggerMessage message("app", "1", "u", KVLL_ERROR, "m", "t", "none", "", "5", &problem);
  TKvLogFormaterDefault plain;
  TKvLogFormaterTCP tcp;
  EXPECT_EQ(splitFields(plain.formatMessage(message), '|')[2], "exception.m");
  EXPECT_EQ(splitFields(plain.formatMessageBase64(message), '|')[2],
            "exception." + encodeBase64("m"));
  EXPECT_EQ(splitFields(tcp.formatMessage(message), '|')[2], "exception");
  EXPECT_EQ(splitFields(tcp.formatMessageBase64(message), '|')[2], "exception");
  EXPECT_EQ(splitFields(tcp.formatMessage(message), '|')[7], "std::runtime_error");
  auto parsed = tcp.parseMessage(tcp.formatMessage(message));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->getLogLevel(), KVLL_ERROR);
  EXPECT_EQ(parsed->getLogExceptionClassName(), "std::runtime_error");
  EXPECT_EQ(parsed->getLogException(), nullptr);
}

// A timestamp at exactly midnight is written as the date alone, and that form parses back to the
// same value.
TEST(KvLogFormaterTest, MidnightIsWrittenAsTheDateAloneAndReadBack) {
  TKvLogFormaterDefault formater;
  TKvLoggerMessage message = sample();
  message.setLogTimestamp(TDateTime::encodeDate(2011, 3, 5));
  const std::string line = formater.formatMessage(message);
  EXPECT_EQ(splitFields(line, '|')[1], "2011.03.05");
  auto parsed = formater.parseMessage(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->getLogTimestamp(), TDateTime::encodeDate(2011, 3, 5));
}

// Milliseconds are read as written, so ".5" gives 5 ms, not 500. A non-numeric fraction is
// ignored. Seconds and the whole time part are optional. Invalid months, days or hours, dashes and
// empty text are refused.
TEST(KvLogFormaterTest, ReadsTimestampTexts) {
  const TKvLogFormaterDefault formater;
  const std::vector<std::pair<std::string, TDateTime>> good = {
      {"2011.03.05 16:04:09.250", IC_WHEN},
      {"2011.03.05 16:04:09.5", TDateTime::encode(2011, 3, 5, 16, 4, 9, 5)},
      {"2011.03.05 16:04:09.x", TDateTime::encode(2011, 3, 5, 16, 4, 9)},
      {"2011.03.05 16:04:09", TDateTime::encode(2011, 3, 5, 16, 4, 9)},
      {"2011.03.05 16:04", TDateTime::encode(2011, 3, 5, 16, 4, 0)},
      {"2011.03.05", TDateTime::encodeDate(2011, 3, 5)},
      {"2011.12.31 23:59:59.999", TDateTime::encode(2011, 12, 31, 23, 59, 59, 999)}};
  for (const auto& [text, value] : good) {
    auto parsed = formater.parseMessage("a|" + text + "|info|m");
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->getLogTimestamp(), value) << text;
  }
  for (const std::string text :
       {"not a date", "", "2011.13.05", "2011.02.30 10:00", "2011-03-05", "2011.03.05 25:00"}) {
    EXPECT_FALSE(formater.parseMessage("a|" + text + "|info|m")) << text;
  }
}

// Parsing needs at least four fields, a valid date and a non-empty level. splitFields drops the
// trailing empty field, so "text|" still gives four fields. Missing fields stay empty, except the
// thread id, which becomes the parsing thread's.
TEST(KvLogFormaterTest, DefaultParseRefusesMalformedLines) {
  TKvLogFormaterDefault formater;
  EXPECT_FALSE(formater.parseMessage(""));
  EXPECT_FALSE(formater.parseMessage("a|b|c"));
  EXPECT_FALSE(formater.parseMessage("a|not a date|info|text"));
  EXPECT_FALSE(formater.parseMessage("a|2011.03.05||text"));
  EXPECT_FALSE(formater.parseMessageBase64("a|b|c"));
  // Four fields suffice; the rest stays empty and the thread is the parsing one.
  auto parsed = formater.parseMessage("a|2011.03.05|warn|text|");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->getLogLevel(), KVLL_WARN);
  EXPECT_EQ(parsed->getLogMessage(), "text");
  EXPECT_EQ(parsed->getInstanceId(), "");
  EXPECT_EQ(parsed->getThreadId(), std::to_string(platform::threadId()));
}

// Only one trailing empty field is dropped. "|a||" splits into four pieces and keeps three.
TEST(KvLogFormaterTest, SplitsFieldsWithoutATrailingEmptyField) {
  EXPECT_EQ(splitFields("", '|').size(), 0u);
  EXPECT_EQ(splitFields("a|", '|'), (std::vector<std::string>{"a"}));
  EXPECT_EQ(splitFields("a||b", '|'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitFields("|a||", '|'), (std::vector<std::string>{"", "a", ""}));
}

// The category and the machine ident are piped like every other text field, so that a "|" in
// them cannot shift the fields after them.
TEST(KvLogFormaterTest, TcpFormatWritesThirteenFieldsWithTheMachineIdent) {
  // TCP field order: application, time, level, module, text, category, language, exception class,
  // stack trace, instance, user, thread and machine. Here "|" becomes "-" in every text field, the
  // exception class is empty, and the stack trace's CR LF is escaped.
  TKvLogFormaterTCP formater;
  formater.setMachineIdent("host|1");
  TKvLoggerMessage message = sample("db|x", "t|u");
  message.setLanguage("de|");
  message.setLogCategory("c|d");
  message.setStackTrace("line1\r\nline2|");
  EXPECT_EQ(formater.formatMessage(message),
            "Parlino|2011.03.05 16:04:09.250|info|db-x|t-u|c-d|de-||line1~#13~~#10~line2-|4711|"
            "svcuser|3120|host-1");
}

// The stack trace is escaped in field 8 and restored on parsing. The machine ident comes back
// through the output argument, which is overwritten.
TEST(KvLogFormaterTest, TcpFormatRoundTripsTheStackTraceAndMachine) {
  TKvLogFormaterTCP formater;
  formater.setMachineIdent("host1");
  TKvLoggerMessage message = sample();
  message.setLanguage("de");
  message.setLogExceptionClassName("EDatabaseError");
  message.setStackTrace("line1\r\nline2");
  const std::string line = formater.formatMessage(message);
  EXPECT_EQ(splitFields(line, '|')[8], "line1~#13~~#10~line2");
  std::string machine = "old";
  auto parsed = formater.parseMessageMachine(line, machine);
  ASSERT_TRUE(parsed);
  expectSameMessage(*parsed, message);
  EXPECT_EQ(parsed->getStackTrace(), "line1\r\nline2");
  EXPECT_EQ(parsed->getLogExceptionClassName(), "EDatabaseError");
  EXPECT_EQ(machine, "host1");
}

// Every text field, including the machine ident and the exception class with "|", round-trips
// through Base64. The stack trace, however, reads back with its ~#10~ marker instead of the
// newline.
TEST(KvLogFormaterTest, TcpBase64RoundTripsAndKeepsTheStackMarkers) {
  TKvLogFormaterTCP formater;
  formater.setMachineIdent("h\xC3\xB6st|");
  TKvLoggerMessage message("A|p", "1", "\xC3\xBC", KVLL_FATAL, "m|n", "x\r\ny", "c|", "de", "9",
                           nullptr);
  message.setLogTimestamp(IC_WHEN);
  message.setLogExceptionClassName("E|x");
  message.setStackTrace("s1\ns2");
  const std::string line = formater.formatMessageBase64(message);
  EXPECT_EQ(splitFields(line, '|').size(), 13u);
  std::string machine;
  auto parsed = formater.parseMessageMachineBase64(line, machine);
  ASSERT_TRUE(parsed);
  expectSameMessage(*parsed, message);
  EXPECT_EQ(parsed->getLogExceptionClassName(), "E|x");
  EXPECT_EQ(parsed->getStackTrace(), "s1~#10~s2");
  EXPECT_EQ(machine, "h\xC3\xB6st|");
}

// TCP parsing needs at least nine fields and a valid date. With exactly nine, instance and user
// stay empty, the thread id becomes the parsing thread's and the machine output is set to "".
// "warning" is read as warn.
TEST(KvLogFormaterTest, TcpParseOfNineFieldsLeavesTheRestEmpty) {
  TKvLogFormaterTCP formater;
  EXPECT_FALSE(formater.parseMessage(""));
  EXPECT_FALSE(formater.parseMessage("a|2011.03.05|info|m|t|c|l|e"));
  EXPECT_FALSE(formater.parseMessage("a|2011.99.05|info|m|t|c|l|e|s"));
  std::string machine = "old";
  auto parsed = formater.parseMessageMachine("a|2011.03.05|warning|m|t|c|l|e|s", machine);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->getLogLevel(), KVLL_WARN);
  EXPECT_EQ(parsed->getInstanceId(), "");
  EXPECT_EQ(parsed->getLogUser(), "");
  EXPECT_EQ(parsed->getThreadId(), std::to_string(platform::threadId()));
  EXPECT_EQ(parsed->getLanguage(), "l");
  EXPECT_EQ(parsed->getStackTrace(), "s");
  EXPECT_EQ(machine, "");
}

// The extra data follows the TCP line as "|id|hex", and an empty byte list leaves a trailing "|".
// An id beyond 32 bits reads back as 0. A line without the extra fields leaves id and bytes
// unchanged. Odd-length hex raises EKvLoggingConvertError, the same error the hex conversion
// throws.
TEST(KvLogFormaterTest, ExtraDataFollowsTheTcpLine) {
  TKvLogFormaterTCP formater;
  formater.setMachineIdent("m");
  const TKvLoggerMessage message = sample();
  const std::string line = formater.formatMessageExtra(message, -42, {0x01, 0xAB});
  EXPECT_EQ(line, formater.formatMessage(message) + "|-42|01AB");
  EXPECT_EQ(formater.formatMessageExtraBase64(message, 7, {}),
            formater.formatMessageBase64(message) + "|7|");

  std::string machine;
  std::int32_t id = 0;
  std::vector<std::uint8_t> extra;
  ASSERT_TRUE(formater.parseMessageMachineExtra(line, machine, id, extra));
  EXPECT_EQ(machine, "m");
  EXPECT_EQ(id, -42);
  EXPECT_EQ(extra, (std::vector<std::uint8_t>{0x01, 0xAB}));

  const std::string base64 = formater.formatMessageExtraBase64(message, 99999999999, {0xFF});
  ASSERT_TRUE(formater.parseMessageMachineExtraBase64(base64, machine, id, extra));
  EXPECT_EQ(id, 0) << "a number beyond 32 bits reads as 0";
  EXPECT_EQ(extra, (std::vector<std::uint8_t>{0xFF}));

  // Missing extra fields leave the outputs as they were.
  id = 5;
  extra = {0x07};
  ASSERT_TRUE(
      formater.parseMessageMachineExtra(formater.formatMessage(message), machine, id, extra));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(extra, (std::vector<std::uint8_t>{0x07}));

  EXPECT_THROW(formater.parseMessageMachineExtra(formater.formatMessage(message) + "|1|ABC",
                                                 machine, id, extra),
               EKvLoggingConvertError);
}

} // namespace
