// The SMPP port end to end: parlino with the modem simulator on a database on the local
// Firebird server, and SMPP clients nobody here wrote: Perl's Net::SMPP (through
// tests/e2e/smpp/smpp_client.pl, which runs a script of commands and prints every PDU it
// receives) and the npm package smpp (tests/e2e/smpp/*.test.js, run by node's test runner).
#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"
#include "tests/e2e/SMPPGatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <thread>

namespace {

using namespace testsupport;
using parlinotest::hexOf;
using parlinotest::hexToBytesText;
using parlinotest::programOnPath;
using parlinotest::shellQuoted;

// The value of aField in the first line of aOutput that begins with aCommand; "" when none.
std::string field(const std::string& aOutput, const std::string& aCommand,
                  const std::string& aField) {
  const std::regex line("(^|\n)" + aCommand + " ([^\n]*)");
  std::smatch found;
  if (!std::regex_search(aOutput, found, line)) {
    return {};
  }
  const std::string fields = " " + found[2].str() + " ";
  const std::string key = " " + aField + "=";
  const std::size_t at = fields.find(key);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t start = at + key.size();
  return fields.substr(start, fields.find(' ', start) - start);
}

class SMPPGatewayTest : public testing::Test {
protected:
  void SetUp() override {
    dbtest::requireEngine(dbtest::TDbEngine::server);
    if (IsSkipped()) {
      return;
    }
    ASSERT_TRUE(programOnPath("perl")) << "perl missing: scripts/install-deps";
    ASSERT_EQ(std::system("perl -MNet::SMPP -e 1 2>/dev/null"), 0)
        << "Net::SMPP missing: scripts/install-deps";
    fGateway = std::make_unique<parlinotest::TSMPPGateway>();
  }

  void TearDown() override {
    if (HasFailure() && fGateway) {
      std::cout << "--- the gateway's log\n" << fGateway->log();
    }
  }

  std::unique_ptr<parlinotest::TSMPPGateway> fGateway;
};

TEST_F(SMPPGatewayTest, BindsOnlyWithTheRightPasswordAndTheRights) {
  struct TCase {
    const char* Bind;
    const char* Status;
  };
  const TCase cases[] = {
      {"bind transceiver anna geheim", "0"},
      {"bind transceiver anna falsch", "14"}, // ESME_RINVPASWD
      {"bind transceiver nobody x", "15"},    // ESME_RINVSYSID
      {"bind transceiver carl carl", "15"},   // inactive
      {"bind transmitter bert bert", "13"},   // no SMPP switch: ESME_RBINDFAIL
      {"bind receiver dora dora", "13"},      // may not receive
      {"bind transmitter dora dora", "0"},
  };
  for (const TCase& c : cases) {
    const std::string output = fGateway->perl({c.Bind, "unbind"});
    const std::string kind = std::string(c.Bind).substr(5, std::string(c.Bind).find(' ', 5) - 5);
    EXPECT_EQ(field(output, "bind_" + kind + "_resp", "status"), c.Status) << c.Bind << "\n"
                                                                           << output;
  }
  const std::string log = fGateway->log();
  EXPECT_NE(log.find("SMPP bind: account \"anna\" as transceiver from 127.0.0.1"),
            std::string::npos);
  EXPECT_NE(log.find("SMPP unbind: account \"anna\" from 127.0.0.1"), std::string::npos);
}

TEST_F(SMPPGatewayTest, SendsATextAndDeliversItsReceipt) {
  const std::string output =
      fGateway->perl({"bind transceiver anna geheim",
                      "submit 491701234567 0 " + hexOf("Hallo Welt") + " 1", "read 20", "unbind"});
  const std::string id = field(output, "submit_sm_resp", "message_id");
  ASSERT_EQ(field(output, "submit_sm_resp", "status"), "0") << output;
  ASSERT_FALSE(id.empty()) << output;
  EXPECT_EQ(field(output, "deliver_sm", "esm_class"), "4") << output;
  const std::string receipt = hexToBytesText(field(output, "deliver_sm", "short_message"));
  EXPECT_NE(receipt.find("id:" + id + " sub:001 dlvrd:001 submit date:"), std::string::npos)
      << receipt;
  EXPECT_NE(receipt.find(" stat:DELIVRD err:000 text:Hallo Welt"), std::string::npos) << receipt;
  EXPECT_EQ(hexToBytesText(field(output, "deliver_sm", "tlv001e")), id + std::string(1, '\0'))
      << output;
  EXPECT_EQ(field(output, "deliver_sm", "tlv0427"), "02") << output;
  EXPECT_EQ(fGateway->simulator().count("PDU "), 1) << fGateway->simulator().log();
}

} // namespace
