/*
 * Checks the logger's message filters: the level-set filter, the text filters on module, message,
 * application and machine, their stored bytes and the string encoding beneath them, and the
 * registry that recreates a filter from its stored class name. Each test writes with saveToStream
 * and reads back with loadFromStream, so both sides are checked against each other and against
 * bytes built by hand.
 */
#include "logging/KvLoggerMessageFilter.h"

#include "logging/KvLoggerClasses.h"
#include "logging/KvValueStream.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Fixes every field but module, text, level and application, with category "none" and no
// exception, so each test varies only what it checks.
TKvLoggerMessage message(const std::string& aModule, const std::string& aText,
                         TKvLoggerLevel aLevel = KVLL_INFO, const std::string& aApp = "Parlino") {
  return TKvLoggerMessage(aApp, "1", "u", aLevel, aModule, aText, "none", "", nullptr);
}

std::string bytesOf(const TKvLoggerMessageFilter& aFilter) {
  std::ostringstream stream;
  aFilter.saveToStream(stream);
  return stream.str();
}

// Gives two uppercase hex digits and a space per byte, so 0x06 0x0A shows as "06 0A " and a failed
// comparison of stored bytes prints readable text.
std::string hex(const std::string& aBytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : aBytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
    text += ' ';
  }
  return text;
}

TKvLoggerLevelSet levels(std::initializer_list<TKvLoggerLevel> aLevels) {
  TKvLoggerLevelSet set;
  for (TKvLoggerLevel level : aLevels) {
    set.include(level);
  }
  return set;
}

// setLevelAndAbove replaces the set instead of adding to it, so TRACE and INFO are gone
// afterwards. reset refills the set even after it was emptied.
TEST(KvLoggerMessageFilterTest, LevelSetStartsFullAndSetLevelAndAboveReplacesTheSet) {
  TKvLoggerMessageFilterLevelSet filter;
  EXPECT_EQ(filter.getLevelSet(), TKvLoggerMessageFilterLevelSet::IC_ALLLEVELS);
  filter.setLevelSet(levels({KVLL_TRACE, KVLL_INFO}));
  filter.setLevelAndAbove(KVLL_ERROR);
  EXPECT_EQ(filter.getLevelSet(), levels({KVLL_ERROR, KVLL_FATAL}));
  EXPECT_FALSE(filter.match(message("m", "t", KVLL_WARN)));
  EXPECT_TRUE(filter.match(message("m", "t", KVLL_FATAL)));
  filter.setLevelAndAbove(KVLL_TRACE);
  EXPECT_EQ(filter.getLevelSet(), TKvLoggerMessageFilterLevelSet::IC_ALLLEVELS);
  filter.unsetLevel(KVLL_DEBUG);
  EXPECT_FALSE(filter.isLevelInSet(KVLL_DEBUG));
  filter.setLevel(KVLL_DEBUG);
  EXPECT_TRUE(filter.isLevelInSet(KVLL_DEBUG));
  filter.setLevelSet(TKvLoggerLevelSet());
  filter.reset();
  EXPECT_EQ(filter.getLevelSet(), TKvLoggerMessageFilterLevelSet::IC_ALLLEVELS);
  EXPECT_FALSE(filter.matches(nullptr));
}

// 0x01 opens the list. Each level is a 0x07 tag, a one-byte name length, the name and a boolean
// byte, with 0x09 for included and 0x08 for excluded. 0x00 closes the list. Size: 1 + 6 × 3 +
// (10+10+9+9+10+10) + 1 = 78.
TEST(KvLoggerMessageFilterTest, LevelSetIsStoredAsSeventyEightBytes) {
  TKvLoggerMessageFilterLevelSet filter;
  filter.setLevelSet(levels({KVLL_WARN}));
  std::string expected = "\x01";
  for (const std::string name :
       {"KVLL_TRACE", "KVLL_DEBUG", "KVLL_INFO", "KVLL_WARN", "KVLL_ERROR", "KVLL_FATAL"}) {
    expected += '\x07';
    expected += static_cast<char>(name.size());
    expected += name;
    expected += name == "KVLL_WARN" ? '\x09' : '\x08';
  }
  expected += '\x00';
  const std::string bytes = bytesOf(filter);
  EXPECT_EQ(bytes.size(), 78u);
  EXPECT_EQ(hex(bytes), hex(expected));

  // Every name is present in the bytes, so the boolean bytes alone decide that only WARN comes
  // back.
  TKvLoggerMessageFilterLevelSet loaded;
  std::istringstream stream(bytes);
  loaded.loadFromStream(stream);
  EXPECT_EQ(loaded.getLevelSet(), levels({KVLL_WARN}));
}

// Every damaged input must throw and leave the levels read before the error. Each case starts from
// a full filter, so a smaller leftover shows that loading clears the set first.
TEST(KvLoggerMessageFilterTest, LevelSetReadErrorsKeepWhatWasRead) {
  TKvLoggerMessageFilterLevelSet all;
  const std::string bytes = bytesOf(all);
  struct TCase {
    std::string Bytes;
    TKvLoggerLevelSet Left;
  };
  std::string identAsString = bytes;
  identAsString[1] = '\x06'; // a string where the first identifier belongs
  std::string noListEnd = bytes;
  noListEnd.back() = '\x01';
  std::string boolAsIdent = bytes;
  boolAsIdent[13] = '\x07'; // the boolean after "KVLL_TRACE"
  // Byte 13 is the boolean because TRACE takes bytes 1 to 13. The 40-byte cut keeps three levels
  // because DEBUG ends at byte 26 and INFO at 38, so byte 39 is WARN's tag. A bad list end keeps
  // all six.
  const std::vector<TCase> cases = {
      {"", {}},
      {bytes.substr(1), {}},
      {identAsString, {}},
      {boolAsIdent, {}},
      {bytes.substr(0, 40), levels({KVLL_TRACE, KVLL_DEBUG, KVLL_INFO})},
      {noListEnd, TKvLoggerMessageFilterLevelSet::IC_ALLLEVELS},
  };
  for (const TCase& c : cases) {
    TKvLoggerMessageFilterLevelSet filter;
    std::istringstream stream(c.Bytes);
    EXPECT_THROW(filter.loadFromStream(stream), EKvStreamReadError) << hex(c.Bytes);
    EXPECT_EQ(filter.getLevelSet(), c.Left) << hex(c.Bytes);
  }
}

// A text filter stores the name "FilterText" and then the text, each as tag 0x06, a one-byte
// length and the bytes. No class is stored, so the bytes of a MessageContains filter load into a
// ModuleEquals filter.
TEST(KvLoggerMessageFilterTest, TextFilterIsStoredAsTwoStrings) {
  TKvLoggerMessageFilterMessageContains filter;
  filter.setText("check");
  EXPECT_EQ(bytesOf(filter), std::string("\x06\x0A"
                                         "FilterText\x06\x05"
                                         "check"));
  TKvLoggerMessageFilterModuleEquals loaded;
  std::istringstream stream(bytesOf(filter));
  loaded.loadFromStream(stream);
  EXPECT_EQ(loaded.getText(), "check");
}

TEST(KvLoggerMessageFilterTest, StringItemsTakeTheShortestForm) {
  auto stored = [](const std::string& aText) {
    std::ostringstream stream;
    TKvValueWriter(stream).writeString(aText);
    return stream.str();
  };
  const std::string ascii300(300, 'a');
  // 0x06 has a one-byte length and 0x0C a four-byte little-endian one, so 300 = 0x012C gives 2C 01
  // 00 00. 0x12 counts UTF-16 units and 0x14 counts UTF-8 bytes. "Grüße" takes 7 UTF-8 bytes,
  // fewer than the 10 of five units, so it gets the UTF-8 form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", std::string("\x12\0\0\0\0", 5)},
      {"ab", "\x06\x02"
             "ab"},
      {ascii300, std::string("\x0C\x2C\x01\0\0", 5) + ascii300},
      // "Grüße": 7 UTF-8 bytes for 5 characters
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       std::string("\x14\x07\0\0\0", 5) + "Gr\xC3\xBC\xC3\x9F" + "e"},
      // "ü" alone: 2 bytes are not fewer than 2 × 1 character
      {"\xC3\xBC", std::string("\x12\x01\0\0\0\xFC\0", 7)},
      // one character outside the BMP: two UTF-16 code units
      {"\xF0\x9F\x98\x80", std::string("\x12\x02\0\0\0\x3D\xD8\x00\xDE", 9)},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(hex(stored(text)), hex(bytes)) << text;
    std::istringstream stream(bytes);
    EXPECT_EQ(TKvValueReader(stream).readString(), text);
  }
  // Single-byte forms are read in the ANSI code page.
  std::istringstream ansi(std::string("\x06\x02\xE4\x80", 4));
  // Two stored bytes come back as five UTF-8 bytes, so a read string can be longer than its stored
  // length.
  EXPECT_EQ(TKvValueReader(ansi).readString(), "\xC3\xA4\xE2\x82\xAC");
  std::istringstream ansiLong(std::string("\x0C\x01\0\0\0\xFC", 6));
  EXPECT_EQ(TKvValueReader(ansiLong).readString(), "\xC3\xBC");
  // A UTF-8 form cut inside a character: its stray bytes are read as Latin-1.
  std::istringstream cut(std::string("\x14\x03\0\0\0a\xE9\x91", 8));
  // 0xE9 begins a three-byte sequence that the count of 3 cuts short. Each stray byte becomes its
  // own two-byte character, so 3 bytes come back as 5.
  EXPECT_EQ(TKvValueReader(cut).readString(), "a\xC3\xA9\xC2\x91");
}

// A wrong name gives a parse error with a fixed text. The name is compared without regard to case.
// Short or mistyped data gives EKvStreamReadError instead.
TEST(KvLoggerMessageFilterTest, TextFilterLoadFailures) {
  TKvLoggerMessageFilterModuleEquals filter;
  filter.setText("before");
  std::istringstream wrongName(std::string("\x06\x04"
                                           "Text\x06\x01x"));
  try {
    filter.loadFromStream(wrongName);
    FAIL() << "a wrong first string was accepted";
  } catch (const EKvLoggerFilterParseError& e) {
    EXPECT_STREQ(e.what(), "parse error: \"FilterText\" expected!");
  }
  std::istringstream anyCase(std::string("\x06\x0A"
                                         "FILTERtext\x06\x01x"));
  filter.loadFromStream(anyCase);
  EXPECT_EQ(filter.getText(), "x");
  // No data, a missing text, a name shorter than its length, a UTF-8 length near 2^31 with ten
  // bytes behind it, an identifier tag where a string belongs, and a UTF-16 count of 0xFFFFFFFF.
  const std::vector<std::string> damaged = {"",
                                            std::string("\x06\x0A") + "FilterText",
                                            std::string("\x06\x0A") + "Filter",
                                            std::string("\x14\xFF\xFF\xFF\x7F", 5) + "FilterText",
                                            std::string("\x07\x01x"),
                                            std::string("\x12\xFF\xFF\xFF\xFF", 5)};
  for (const std::string& bytes : damaged) {
    std::istringstream stream(bytes);
    EXPECT_THROW(filter.loadFromStream(stream), EKvStreamReadError) << hex(bytes);
  }
}

// Matching ignores case even for non-ASCII letters such as Ä against ä. Empty text matches an
// empty field in the Equals filters, but Starting and Contains with empty text reject the module
// "db".
TEST(KvLoggerMessageFilterTest, TextFiltersCompareInLowerCase) {
  struct TCase {
    std::unique_ptr<TKvLoggerMessageFilterByText> Filter;
    std::string Text;
    std::string Module;
    std::string Message;
    bool Match;
  };
  // aFilter only carries a type for decltype. A new filter of that type gets the text and is held
  // through the common text-filter base.
  auto make = [](auto aFilter, std::string aText) {
    auto filter = std::make_unique<decltype(aFilter)>();
    filter->setText(std::move(aText));
    return std::unique_ptr<TKvLoggerMessageFilterByText>(std::move(filter));
  };
  std::vector<TCase> cases;
  auto add = [&](auto aFilter, std::string aText, std::string aModule, std::string aMessage,
                 bool aMatch) {
    cases.push_back({make(aFilter, aText), aText, aModule, aMessage, aMatch});
  };
  add(TKvLoggerMessageFilterModuleEquals(), "DB.CheckAccount", "db.checkaccount", "", true);
  add(TKvLoggerMessageFilterModuleEquals(), "db", "db.checkaccount", "", false);
  add(TKvLoggerMessageFilterModuleEquals(), "", "", "text", true);
  add(TKvLoggerMessageFilterModuleEquals(), "", "db", "", false);
  add(TKvLoggerMessageFilterModuleStarting(), "DB.", "db.checkaccount", "", true);
  add(TKvLoggerMessageFilterModuleStarting(), "check", "db.checkaccount", "", false);
  add(TKvLoggerMessageFilterModuleStarting(), "", "db", "", false);
  add(TKvLoggerMessageFilterModuleContains(), "CHECK", "db.checkaccount", "", true);
  add(TKvLoggerMessageFilterModuleContains(), "", "db", "", false);
  // The message filters look at the message text, not at the module.
  add(TKvLoggerMessageFilterMessageContains(), "check", "db.checkaccount", "login", false);
  add(TKvLoggerMessageFilterMessageContains(), "check", "x", "account CHECK failed", true);
  add(TKvLoggerMessageFilterMessageStarting(), "Account", "account", "account check", true);
  add(TKvLoggerMessageFilterMessageStarting(), "check", "checks", "account check", false);
  add(TKvLoggerMessageFilterMessageEquals(), "Options Loaded", "x", "options loaded", true);
  add(TKvLoggerMessageFilterMessageEquals(), "options", "options", "options loaded", false);
  add(TKvLoggerMessageFilterMessageEquals(), "", "x", "", true);
  add(TKvLoggerMessageFilterMessageContains(), "\xC3\x84NDERUNG", "x", "\xC3\xa4nderung", true);
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Filter->match(message(c.Module, c.Message)), c.Match)
        << c.Filter->getClassName() << " \"" << c.Text << "\" module \"" << c.Module
        << "\" message \"" << c.Message << "\"";
    EXPECT_FALSE(c.Filter->matches(nullptr));
  }
}

// The machine filter learns a message's machine only through OnMachineIdentRequired. The handler
// gets the filter and the very message and writes the identity into its last argument, here taken
// from the module.
TEST(KvLoggerMessageFilterTest, ApplicationAndMachineFilters) {
  TKvLoggerMessageFilterApplicationEquals application;
  application.setText("PARLINO");
  EXPECT_TRUE(application.match(message("m", "t")));
  EXPECT_FALSE(application.match(message("m", "t", KVLL_INFO, "Tomvek")));

  TKvLoggerMessageFilterMachineEquals machine;
  machine.setText("Host1");
  EXPECT_FALSE(machine.match(message("m", "t"))) << "no handler, no match";
  const TKvLoggerMessage* seen = nullptr;
  machine.OnMachineIdentRequired = [&](const TKvLoggerMessageFilterMachineEquals&,
                                       const TKvLoggerMessage& aMessage, std::string& aIdent) {
    seen = &aMessage;
    aIdent = aMessage.getLogModule();
  };
  const TKvLoggerMessage fromHost = message("host1", "t");
  // "host1" matches "Host1" without regard to case.
  EXPECT_TRUE(machine.match(fromHost));
  EXPECT_EQ(seen, &fromHost);
  EXPECT_FALSE(machine.match(message("host2", "t")));

  // A copy keeps both the handler and the text.
  TKvLoggerMessageFilterMachineEquals copy;
  copy = machine;
  EXPECT_EQ(copy.getText(), "Host1");
  EXPECT_TRUE(copy.match(fromHost));
  auto clone = machine.clone();
  EXPECT_TRUE(clone->match(fromHost));
  machine.reset();
  EXPECT_EQ(machine.getText(), "");
}

// Filters, formatters and appenders share one registry of 13 names. createMessageFilter returns
// null for non-filters, so only filters get a round trip, which must keep both the class name and
// the body bytes.
TEST(KvLoggerMessageFilterTest, StoredFiltersAreRecreatedByClassName) {
  registerLoggingClasses();
  for (const std::string& name : registeredLoggingClassNames()) {
    auto filter = createMessageFilter(name);
    if (!filter) {
      continue;
    }
    EXPECT_EQ(filter->getClassName(), name);
    // Text filters get a non-ASCII text that differs per class. Any other filter here is taken to
    // be a level-set filter.
    if (auto* byText = dynamic_cast<TKvLoggerMessageFilterByText*>(filter.get())) {
      byText->setText("Gr\xC3\xBC\xC3\x9F"
                      "e " +
                      name);
    } else {
      static_cast<TKvLoggerMessageFilterLevelSet&>(*filter).setLevelAndAbove(KVLL_INFO);
    }
    std::stringstream stream;
    saveMessageFilter(*filter, stream);
    auto loaded = loadMessageFilter(stream);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getClassName(), name);
    EXPECT_EQ(bytesOf(*loaded), bytesOf(*filter));
  }
  EXPECT_EQ(registeredLoggingClassNames().size(), 13u);
  EXPECT_TRUE(createLogFormater("tkvlogformatertcp"));
  EXPECT_TRUE(createLogAppender("TKvLogAppenderFile"));
  EXPECT_FALSE(createMessageFilter("TKvLogFormaterTCP"));
  // Only an unknown class name is stored, so the load fails with a parse error, not a read error.
  std::stringstream unknown(std::string("\x06\x07TNoSuch"));
  EXPECT_THROW(loadMessageFilter(unknown), EKvLoggerFilterParseError);
}

} // namespace
