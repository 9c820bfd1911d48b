/*
 * Checks parseServerConfiguration, which takes XML text and returns an Error text and a
 * SerialModems list of TSerialModemEntry values. Each test builds a document, parses it and
 * compares the entries, their defaults and the error texts with what it expects. A document that
 * does not parse, or whose first node is wrong, must leave the list empty.
 */
#include "server/ServerConfiguration.h"

#include <gtest/gtest.h>

namespace {

// Wraps the given channel elements in the root element and its SMSConfigurations element, so each
// test writes only the entries.
std::string document(const std::string& aEntries) {
  return "<KvSmsSenderConfiguration><SMSConfigurations>" + aEntries +
         "</SMSConfigurations></KvSmsSenderConfiguration>";
}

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

TEST(ServerConfigurationTest, MissingOrBadAttributesGiveTheDefaults) {
  struct TCase {
    const char* entry;
    bool active;
    int port;
  };
  // The entries' element names vary because only the type attribute is matched. Here Active is
  // true only for "1"; "0", "yes" and a missing attribute give false. A comport of "x" or 0 gives
  // port 1. A lowercase modemconfig child is not read, so its port 7 is not taken.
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

TEST(ServerConfigurationTest, APortNumberOutsideOneTo255IsAnErrorAndLeavesTheModemInactive) {
  // Values below 1, above 255, negative or too large for an int all give the same error on the
  // entry and keep port 1. They also clear Active even when active is true, whereas an unparsable
  // "x" above keeps Active.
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
  const auto fine = parseServerConfiguration(
      document(R"(<m type="serialmodem" active="true"><Modemconfig comport="255"/></m>)"));
  EXPECT_EQ(fine.SerialModems[0].Error, "");
  EXPECT_TRUE(fine.SerialModems[0].Active);
}

TEST(ServerConfigurationTest, SkipsOtherChannelsAndKeepsDocumentOrder) {
  // The isdn channel and the XML comment are skipped, and the type matches without regard to case,
  // so the two serial modems stay in document order.
  const auto configuration = parseServerConfiguration(document(
      R"(<a type="serialmodem"><Modemconfig comport="2"/></a><b type="isdn"/>)"
      R"(<!-- note --><c type="SERIALMODEM" active="true"><Modemconfig comport="3"/></c>)"));
  ASSERT_EQ(configuration.SerialModems.size(), 2u);
  EXPECT_EQ(configuration.SerialModems[1].CommPort, 3);
  // The root name also matches without regard to case, and a root with no SMSConfigurations child
  // gives an empty list.
  EXPECT_TRUE(parseServerConfiguration("<kvsmssenderconfiguration/>").SerialModems.empty());
}

TEST(ServerConfigurationTest, TheFirstNodeMustBeTheConfigurationElement) {
  // The first node is taken as the root, so an XML declaration counts as a node named "xml" and a
  // comment counts as a node with an empty name.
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

TEST(ServerConfigurationTest, ABrokenDocumentIsAnErrorWithNothingApplied) {
  for (const char* text : {"", "<kvsmssenderconfiguration>", "\x01\x02\x03", "<a><b></a>"}) {
    const auto configuration = parseServerConfiguration(text);
    EXPECT_FALSE(configuration.Error.empty()) << text;
    EXPECT_TRUE(configuration.SerialModems.empty());
  }
}

} // namespace
