/*
 * Tests for parseServerConfiguration, which reads XML text into a list of TSerialModemEntry values
 * plus an Error string. The helper document wraps entry markup in the root and SMSConfigurations
 * elements. The tests cover reading attributes and falling back to defaults, errors on a single
 * entry that leave that modem inactive, and errors in the whole document that leave the list
 * empty. The last test passes the parsed entries to drivenModems and checks which modems are
 * driven, under which name, and how many warnings it adds. Each test builds its own document, so
 * no state is shared.
 */
#include "fleet/ServerConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// aEntries is pasted in verbatim, so a caller can pass several elements, an XML comment or an
// empty string, which gives an SMSConfigurations element with no children.
std::string document(const std::string& aEntries) {
  return "<KvSmsSenderConfiguration><SMSConfigurations>" + aEntries +
         "</SMSConfigurations></KvSmsSenderConfiguration>";
}

// The comport value "5" becomes the int 5, while the baudrate is kept as the name "BR115200"
// rather than being turned into a number.
TEST(ServerConfigurationTest, ReadsASerialModemEntry) {
  const auto configuration = parseServerConfiguration(document(
      R"(<channel type="SerialModem" active="TRUE"><Modemconfig comport="5" baudrate="BR115200" pin="1234"/></channel>)"));
  ASSERT_TRUE(configuration.Error.empty()) << configuration.Error;
  ASSERT_EQ(configuration.SerialModems.size(), 1u);
  const TSerialModemEntry& modem = configuration.SerialModems[0];
  EXPECT_TRUE(modem.Active);
  EXPECT_EQ(modem.CommPort, 5);
  EXPECT_EQ(modem.BaudRateName, "BR115200");
  EXPECT_EQ(modem.Pin, "1234");
}

// Traced case by case: a missing active, "0", "yes" and "false" all give false, and only "1" gives
// true. A comport of "x" falls back to 1 and, unlike the out-of-range numbers in the next test,
// does not make the entry inactive. A child written as lowercase modemconfig is not read, so its
// comport 7 gives way to the default 1. The element name m and the lowercase type value
// serialmodem are still accepted.
TEST(ServerConfigurationTest, MissingOrBadAttributesGiveTheDefaults) {
  struct TCase {
    const char* entry;
    bool active;
    int port;
  };
  const TCase cases[] = {
      {R"(<m type="serialmodem"/>)", false, 1},
      {R"(<m type="serialmodem" active="1"><Modemconfig comport="x"/></m>)", true, 1},
      {R"(<m type="serialmodem" active="0"><Modemconfig comport="0"/></m>)", false, 1},
      {R"(<m type="serialmodem" active="yes"><modemconfig comport="7"/></m>)", false, 1},
      {R"(<m type="serialmodem" active="false"><Modemconfig comport="12"/></m>)", false, 12},
  };
  for (const TCase& c : cases) {
    const auto configuration = parseServerConfiguration(document(c.entry));
    ASSERT_EQ(configuration.SerialModems.size(), 1u) << c.entry;
    EXPECT_EQ(configuration.SerialModems[0].Active, c.active) << c.entry;
    EXPECT_EQ(configuration.SerialModems[0].CommPort, c.port) << c.entry;
  }
}

// These values cover zero, one past the top of the range, a negative number and a number too large
// for a 32-bit int. Each one sets the quoted Error text, turns active="true" into inactive, and
// resets CommPort to the default 1.
TEST(ServerConfigurationTest, APortNumberOutsideOneTo255IsAnErrorAndLeavesTheModemInactive) {
  for (const char* port : {"0", "256", "-3", "99999999999"}) {
    const auto configuration = parseServerConfiguration(
        document(std::string(R"(<m type="serialmodem" active="true"><Modemconfig comport=")") +
                 port + R"("/></m>)"));
    ASSERT_EQ(configuration.SerialModems.size(), 1u) << port;
    const TSerialModemEntry& entry = configuration.SerialModems[0];
    EXPECT_FALSE(entry.Active) << port;
    EXPECT_EQ(entry.CommPort, 1) << port;
    EXPECT_EQ(entry.Error,
              std::string("comport \"") + port + "\" is not a port number from 1 to 255");
  }
  // 255 is the inclusive upper bound: it is accepted with an empty Error and the entry stays
  // active.
  const auto fine = parseServerConfiguration(
      document(R"(<m type="serialmodem" active="true"><Modemconfig comport="255"/></m>)"));
  EXPECT_EQ(fine.SerialModems[0].Error, "");
  EXPECT_TRUE(fine.SerialModems[0].Active);
}

// The element names of the entries do not matter; only the type attribute does. It is compared
// without regard to case ("serialmodem" and "SERIALMODEM" both match), the isdn entry and the
// comment are skipped, and index 1 holding port 3 shows that document order is kept.
TEST(ServerConfigurationTest, SkipsOtherChannelsAndKeepsDocumentOrder) {
  const auto configuration = parseServerConfiguration(document(
      R"(<a type="serialmodem"><Modemconfig comport="2"/></a><b type="isdn"/>)"
      R"(<!-- note --><c type="SERIALMODEM" active="true"><Modemconfig comport="3"/></c>)"));
  ASSERT_EQ(configuration.SerialModems.size(), 2u);
  EXPECT_EQ(configuration.SerialModems[1].CommPort, 3);
  // A self-closed root written in lowercase, with no SMSConfigurations child, gives an empty list.
  EXPECT_TRUE(parseServerConfiguration("<kvsmssenderconfiguration/>").SerialModems.empty());
}

// The check looks at the very first node. An XML declaration counts as a node named "xml", and a
// comment counts as a node with an empty name. In each case the Error quotes the name that was
// found and no modems are returned.
TEST(ServerConfigurationTest, TheFirstNodeMustBeTheConfigurationElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\"?>" + document(""),
       "wrong type, should be \"kvsmssenderconfiguration\", but is \"xml\"."},
      {"<!-- c -->" + document(""),
       "wrong type, should be \"kvsmssenderconfiguration\", but is \"\"."},
      {"<config/>", "wrong type, should be \"kvsmssenderconfiguration\", but is \"config\"."},
  };
  for (const auto& [text, error] : cases) {
    const auto configuration = parseServerConfiguration(text);
    EXPECT_EQ(configuration.Error, error);
    EXPECT_TRUE(configuration.SerialModems.empty());
  }
}

// The inputs are empty text, an unclosed root, control bytes and mismatched tags; each fills Error
// and yields no entries at all.
TEST(ServerConfigurationTest, ABrokenDocumentIsAnErrorWithNothingApplied) {
  for (const char* text : {"", "<kvsmssenderconfiguration>", "\x01\x02\x03", "<a><b></a>"}) {
    const auto configuration = parseServerConfiguration(text);
    EXPECT_FALSE(configuration.Error.empty()) << text;
    EXPECT_TRUE(configuration.SerialModems.empty());
  }
}

// Without a name attribute, Name is "COM" followed by the port ("COM4", or "COM1" for the default
// port). A name has its surrounding spaces trimmed. sendpatterns is split at commas, each item is
// trimmed, empty items are dropped and "+" is kept. An imei must be 14 to 17 digits: 15 characters
// ending in X fail, as does "1234", yet the bad value is still stored in Imei. An empty name gets
// no COM fallback.
TEST(ServerConfigurationTest, ReadsNameIdentityAndSendPatterns) {
  struct TCase {
    const char* entry;
    const char* name;
    const char* imei;
    std::vector<std::string> patterns;
    const char* error;
  };
  const TCase cases[] = {
      {R"(<m type="serialmodem" active="1"><Modemconfig comport="4"/></m>)", "COM4", "", {}, ""},
      {R"(<m type="serialmodem" active="1" name=" vodafone "><Modemconfig imei="356938035643809" sendpatterns="49172, 49173 ,,+4915"/></m>)",
       "vodafone",
       "356938035643809",
       {"49172", "49173", "+4915"},
       ""},
      {R"(<m type="serialmodem" active="1"><Modemconfig imei="35693803564380X"/></m>)",
       "COM1",
       "35693803564380X",
       {},
       "imei \"35693803564380X\" is not 14 to 17 digits"},
      {R"(<m type="serialmodem" active="1"><Modemconfig imei="1234"/></m>)",
       "COM1",
       "1234",
       {},
       "imei \"1234\" is not 14 to 17 digits"},
      {R"(<m type="serialmodem" active="1" name=""/>)", "", "", {}, "the modem name is empty"},
      {R"(<m type="serialmodem" active="1" name="a&#9;b"/>)",
       "a\tb",
       "",
       {},
       "the modem name holds control characters"},
  };
  for (const TCase& c : cases) {
    const auto configuration = parseServerConfiguration(document(c.entry));
    ASSERT_EQ(configuration.SerialModems.size(), 1u) << c.entry;
    const TSerialModemEntry& entry = configuration.SerialModems[0];
    EXPECT_EQ(entry.Name, c.name) << c.entry;
    EXPECT_EQ(entry.Imei, c.imei) << c.entry;
    EXPECT_EQ(entry.SendPatterns, c.patterns) << c.entry;
    EXPECT_EQ(entry.Error, c.error) << c.entry;
    // Every case says active="1", so Active is false exactly when the entry carries an Error.
    EXPECT_EQ(entry.Active, std::string(c.error).empty()) << c.entry;
  }
  // A name of 65 characters makes the entry inactive.
  const auto tooLong = parseServerConfiguration(
      document(R"(<m type="serialmodem" active="1" name=")" + std::string(65, 'n') + R"("/>)"));
  EXPECT_FALSE(tooLong.SerialModems[0].Active);
}

// Entries are encoded as name:port:active. When no entry is active, only the last entry is
// returned, still inactive. When some entries are active, only those are returned. If the same
// port appears twice, the later entry wins (the one without the pin) and one warning is added. If
// the same name appears twice, x keeps its first position but takes the later port 5, y follows,
// and one warning is added.
TEST(ServerConfigurationTest, EveryActiveEntryIsDrivenUnderItsOwnName) {
  struct TCase {
    const char* what;
    std::string entries;
    std::vector<std::string> driven; // name:port:active
    std::size_t warnings;
  };
  const TCase cases[] = {
      {"none", "", {}, 0},
      {"one inactive entry is still the one modem", R"(<a type="serialmodem"/>)", {"COM1:1:0"}, 0},
      {"the last entry when none is active",
       R"(<a type="serialmodem"><Modemconfig comport="2"/></a><b type="serialmodem"><Modemconfig comport="3"/></b>)",
       {"COM3:3:0"},
       0},
      {"two active entries on two ports",
       R"(<a type="serialmodem" active="1"><Modemconfig comport="2"/></a><b type="serialmodem" active="1"><Modemconfig comport="3"/></b>)",
       {"COM2:2:1", "COM3:3:1"},
       0},
      {"an inactive entry beside an active one is not driven",
       R"(<a type="serialmodem" active="1"><Modemconfig comport="2"/></a><b type="serialmodem"><Modemconfig comport="3"/></b>)",
       {"COM2:2:1"},
       0},
      {"the same port twice: the later entry wins",
       R"(<a type="serialmodem" active="1"><Modemconfig comport="2" pin="1111"/></a><b type="serialmodem" active="1"><Modemconfig comport="2"/></b>)",
       {"COM2:2:1"},
       1},
      {"one name twice keeps the first place",
       R"(<a type="serialmodem" active="1" name="x"><Modemconfig comport="2"/></a><b type="serialmodem" active="1" name="y"/><c type="serialmodem" active="1" name="x"><Modemconfig comport="5"/></c>)",
       {"x:5:1", "y:1:1"},
       1},
  };
  // Each case parses a fresh document into a fresh warnings vector, so the warning counts never
  // add up across cases.
  for (const TCase& c : cases) {
    std::vector<std::string> warnings;
    const auto modems =
        drivenModems(parseServerConfiguration(document(c.entries)).SerialModems, warnings);
    std::vector<std::string> driven;
    driven.reserve(modems.size());
    for (const auto& modem : modems) {
      driven.push_back(modem.Name + ":" + std::to_string(modem.CommPort) + ":" +
                       (modem.Active ? "1" : "0"));
    }
    EXPECT_EQ(driven, c.driven) << c.what;
    EXPECT_EQ(warnings.size(), c.warnings) << c.what;
  }
}

} // namespace
