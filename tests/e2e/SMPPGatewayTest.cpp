// The SMPP port end to end: parlino with the modem simulator on a database on the local
// Firebird server, and SMPP clients nobody here wrote: Perl's Net::SMPP (through
// tests/e2e/smpp/smpp_client.pl, which runs a script of commands and prints every PDU it
// receives) and the npm package smpp (tests/e2e/smpp/*.test.js, run by node's test runner).
#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"
#include "smpp/SMPPPdu.h"
#include "store/Accounts.h"
#include "tests/e2e/SMPPGatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTlsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::string_literals;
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

  // The status counts what went both ways.
  const auto status = fGateway->get("/status?smsusr=admin&smspwd=" + encodeMD5("admin"));
  ASSERT_TRUE(status);
  const nlohmann::json smpp = nlohmann::json::parse(status->body)["smpp"];
  EXPECT_EQ(smpp["port"], fGateway->smppPort());
  EXPECT_EQ(smpp["pdus"]["in"]["submit_sm"], 1) << smpp;
  EXPECT_EQ(smpp["pdus"]["in"]["deliver_sm_resp"], 1) << smpp;
  EXPECT_EQ(smpp["pdus"]["out"]["deliver_sm"], 1) << smpp;
}

// UCS2 and a text longer than one SMS, in both forms a client may send it: the whole text in
// message_payload, and split by the client itself with a concatenation header. Each becomes
// one message of the queue, sent by the gateway as its own parts.
TEST_F(SMPPGatewayTest, SendsUCS2AndLongTextsInBothForms) {
  const std::string longText(400, 'x');
  const std::string ucs2 = "\x00\x4b\x00\xfc\x00\x73\x00\x73\x20\xac"s; // "Küss€"
  std::vector<std::string> commands = {
      "bind transmitter anna geheim", "submit 491700000001 8 " + hexOf(ucs2) + " 0",
      "submit 491700000002 0 - 0 0 message_payload=" + hexOf(longText)};
  for (int part = 1; part <= 3; ++part) {
    const std::string header = "\x05\x00\x03\x2a\x03"s + static_cast<char>(part);
    commands.push_back(
        "submit 491700000003 0 " +
        hexOf(header + longText.substr(static_cast<std::size_t>(part - 1) * 153, 153)) + " 0 40");
  }
  commands.push_back("unbind");
  const std::string output = fGateway->perl(commands);
  std::istringstream lines(output);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("submit_sm_resp")) {
      answers.push_back(line);
    }
  }
  ASSERT_EQ(answers.size(), 5U) << output;
  for (const std::string& answer : answers) {
    EXPECT_EQ(field(answer, "submit_sm_resp", "status"), "0") << answer;
  }
  EXPECT_EQ(field(answers[2], "submit_sm_resp", "message_id"), "") << "a part before the last";
  EXPECT_EQ(field(answers[3], "submit_sm_resp", "message_id"), "");
  EXPECT_NE(field(answers[4], "submit_sm_resp", "message_id"), "");
  // 1 + 3 + 3 SMS on the line: the UCS2 text, and each long text in three parts.
  EXPECT_TRUE(
      waitFor([&] { return fGateway->simulator().count("PDU ") == 7; }, std::chrono::seconds(60)))
      << fGateway->simulator().log();
  const auto rows =
      fGateway->database().query("select RECEIVER, KIND, SMSTEXT from SMSSERVER_QUEUE order by ID");
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0][2].asString(), "Küss€");
  EXPECT_EQ(rows[1][2].asString(), longText);
  EXPECT_EQ(rows[2][2].asString(), longText);
}

TEST_F(SMPPGatewayTest, RefusesWhatCannotBeSent) {
  struct TCase {
    std::string Submit;
    const char* Status;
  };
  const TCase cases[] = {
      {"submit 493000000000 0 " + hexOf("hi") + " 0", "11"},         // not anna's receiver
      {"submit 49-17 0 " + hexOf("hi") + " 0", "11"},                // no number
      {"submit 491700000001 9 " + hexOf("hi") + " 0", "260"},        // an unknown data_coding
      {"submit 491700000001 8 " + hexOf("\xd8\x00"s) + " 0", "260"}, // a lone surrogate
      {"submit 491700000001 0 - 0 0 message_payload=" + hexOf(std::string(1500, 'x')), "1"},
  };
  std::vector<std::string> commands = {"bind transceiver anna geheim"};
  for (const TCase& c : cases) {
    commands.push_back(c.Submit);
  }
  const std::string output = fGateway->perl(commands);
  std::istringstream lines(output);
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("submit_sm_resp") && index < std::size(cases)) {
      EXPECT_EQ(field(line, "submit_sm_resp", "status"), cases[index].Status)
          << cases[index].Submit;
      ++index;
    }
  }
  EXPECT_EQ(index, std::size(cases)) << output;
}

// A received SMS goes to the bound receiver at once; one that arrives while nobody is bound
// waits for the next bind. A client killed before it answered gets the SMS again at its next
// bind, and once it answered, never again.
TEST_F(SMPPGatewayTest, DeliversReceivedSMSUntilTheClientAnswers) {
  fGateway->deliver("+491709999999", "Wartet");
  std::string output = fGateway->perl({"bind receiver anna geheim", "readnoack 20", "kill"});
  EXPECT_EQ(hexToBytesText(field(output, "deliver_sm", "short_message")), "Wartet") << output;
  EXPECT_EQ(field(output, "deliver_sm", "source_addr"), "491709999999") << output;

  output = fGateway->perl({"bind receiver anna geheim", "read 40", "readall 3", "unbind"});
  EXPECT_EQ(hexToBytesText(field(output, "deliver_sm", "short_message")), "Wartet")
      << "again after the kill: " << output;
  output = fGateway->perl({"bind receiver anna geheim", "readall 4", "unbind"});
  EXPECT_EQ(output.find("deliver_sm"), std::string::npos) << "answered, gone: " << output;

  // Bound now: the SMS comes while the session waits, as UCS2 where GSM 7-bit cannot carry it.
  std::thread arrival([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    fGateway->deliver("+491708888888", "Grüße ✓");
  });
  output = fGateway->perl({"bind transceiver anna geheim", "read 30", "unbind"});
  arrival.join();
  EXPECT_EQ(field(output, "deliver_sm", "data_coding"), "8") << output;
  EXPECT_EQ(hexToBytesText(field(output, "deliver_sm", "short_message")),
            "\x00G\x00r\x00\xfc\x00\xdf\x00\x65\x00\x20\x27\x13"s)
      << output;
}

TEST_F(SMPPGatewayTest, AnswersEnquiriesAndMalformedPDUs) {
  // generic_nack for an unknown command (0x00000099) and for a bind whose body ends early.
  const std::string output = fGateway->perl(
      {"bind transceiver anna geheim", "enquire", "raw 000000100000009900000000000000aa", "read 5",
       "raw 00000014000000090000000000000abb616e6e61", "read 5", "enquire",
       "raw 0001000100000015000000000000000c", "read 5"});
  EXPECT_EQ(field(output, "enquire_link_resp", "status"), "0") << output;
  EXPECT_NE(output.find("generic_nack status=3 seq=170"), std::string::npos) << output;
  EXPECT_NE(output.find("generic_nack status=2 seq=2747"), std::string::npos) << output;
  EXPECT_NE(output.find("closed"), std::string::npos) << "a length over 64 KiB: " << output;
  EXPECT_NE(fGateway->log().find("outside 16 to 65536: the connection is closed"),
            std::string::npos);
}

// A message scheduled a day ahead: query_sm sees it on its way, cancel_sm takes it back, and its
// client, which asked for receipts, gets the receipt of a deleted message.
TEST_F(SMPPGatewayTest, QueriesAndCancelsAMessage) {
  const std::string output =
      fGateway->perl({"bind transceiver anna geheim",
                      "submit 491700000001 0 " + hexOf("Morgen") +
                          " 1 0 schedule_delivery_time=" + hexOf("000001000000000R"),
                      "query $id", "cancel $id", "query $id", "readall 2", "cancel $id", "unbind"});
  const std::string id = field(output, "submit_sm_resp", "message_id");
  ASSERT_FALSE(id.empty()) << output;
  std::istringstream lines(output);
  std::vector<std::string> queries;
  std::vector<std::string> cancels;
  for (std::string line; std::getline(lines, line);) {
    (line.starts_with("query_sm_resp") ? queries : cancels).push_back(line);
    if (!line.starts_with("query_sm_resp") && !line.starts_with("cancel_sm_resp")) {
      cancels.pop_back();
    }
  }
  ASSERT_EQ(queries.size(), 2U) << output;
  EXPECT_EQ(field(queries[0], "query_sm_resp", "message_state"), "1") << "en route";
  EXPECT_EQ(field(queries[1], "query_sm_resp", "message_state"), "4") << "deleted";
  EXPECT_NE(field(queries[1], "query_sm_resp", "final_date"), "");
  ASSERT_EQ(cancels.size(), 2U) << output;
  EXPECT_EQ(field(cancels[0], "cancel_sm_resp", "status"), "0");
  EXPECT_EQ(field(cancels[1], "cancel_sm_resp", "status"), "17") << "ESME_RCANCELFAIL";
  const std::string receipt = hexToBytesText(field(output, "deliver_sm", "short_message"));
  EXPECT_NE(receipt.find("id:" + id + " sub:001 dlvrd:000"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("stat:DELETED"), std::string::npos) << receipt;
  EXPECT_EQ(fGateway->simulator().count("PDU "), 0);
}

// Two gateway processes on one database, a receiver of anna bound to each: every received SMS
// goes to one of them, once.
class SMPPTwoGatewaysTest : public parlinotest::TSharedDatabaseTest {
protected:
  SMPPTwoGatewaysTest() : TSharedDatabaseTest(parlinotest::SC_SMPPACCOUNTS) {}
};

TEST_F(SMPPTwoGatewaysTest, EachReceivedSMSGoesToOneSession) {
  if (IsSkipped()) {
    return;
  }
  parlinotest::TSMPPGateway::allowSMPP(*fDatabase);
  parlinotest::TSMPPGateway first(*fDatabase, {{"HeartbeatSeconds", "1"}});
  parlinotest::TSMPPGateway second(*fDatabase, {{"HeartbeatSeconds", "1"}});
  std::string outputs[2];
  std::thread receivers[2];
  parlinotest::TSMPPGateway* gateways[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    receivers[i] = std::thread([&, i] {
      outputs[i] = gateways[i]->perl({"bind receiver anna geheim", "readall 8", "unbind"});
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  constexpr int IC_SMS = 6;
  for (int n = 0; n < IC_SMS; ++n) {
    gateways[n % 2]->deliver("+4917000000" + std::to_string(n), "Nachricht" + std::to_string(n));
  }
  for (std::thread& receiver : receivers) {
    receiver.join();
  }
  std::map<std::string, int> seen;
  for (const std::string& output : outputs) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("deliver_sm")) {
        ++seen[hexToBytesText(field(line, "deliver_sm", "short_message"))];
      }
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(IC_SMS)) << outputs[0] << outputs[1];
  for (const auto& [text, count] : seen) {
    EXPECT_EQ(count, 1) << text;
  }
  EXPECT_TRUE(outputs[0].find("deliver_sm") == std::string::npos ||
              outputs[1].find("deliver_sm") == std::string::npos)
      << "one session delivers: " << outputs[0] << outputs[1];
}

// One PDU over TLS: written with the port's own codec, as any client would send it.
TSMPPPdu exchange(webtest::TTlsTestClient& aClient, const TSMPPPdu& aRequest) {
  TSMPPPdu answer;
  if (!aClient.send(writeSMPPPdu(aRequest))) {
    return answer;
  }
  const std::string head = aClient.readOctets(4);
  const std::optional<std::uint32_t> length = smppCommandLength(head);
  if (!length || *length < 16) {
    return answer;
  }
  const std::string octets = head + aClient.readOctets(*length - 4);
  readSMPPPdu(octets, answer);
  return answer;
}

// The TLS port with the certificate of the options, without an HTTPS port: a client that trusts
// the certificate's root binds and is answered through TLS.
TEST(SMPPTlsGatewayTest, BindsOverTls) {
  dbtest::requireEngine(dbtest::TDbEngine::server);
  if (testing::Test::IsSkipped()) {
    return;
  }
  TTempDir certificates;
  const webtest::TTestPki pki(certificates.path(), "smpp");
  pki.issueServer("gateway");
  const int tlsPort = freeLoopbackPort();
  parlinotest::TSMPPGateway gateway({{"SMPPSPort", std::to_string(tlsPort)},
                                     {"TLSCertificate", pki.certificateFile("gateway")},
                                     {"TLSKey", pki.keyFile("gateway")}});
  EXPECT_NE(gateway.log().find("TLS port " + std::to_string(tlsPort)), std::string::npos)
      << gateway.log();
  webtest::TTlsTestClient client(tlsPort, {.RootFile = pki.rootFile()});
  ASSERT_TRUE(client.handshake()) << client.error();
  TSMPPPdu bind;
  bind.CommandId = smppBindTransceiver;
  bind.Sequence = 7;
  bind.SystemId = "anna";
  bind.Password = "geheim";
  const TSMPPPdu bound = exchange(client, bind);
  EXPECT_EQ(bound.CommandId, smppBindTransceiverResp);
  EXPECT_EQ(bound.Status, ESME_ROK);
  EXPECT_EQ(bound.Sequence, 7U);
  EXPECT_EQ(bound.SystemId, "Parlino");
  TSMPPPdu enquire;
  enquire.CommandId = smppEnquireLink;
  enquire.Sequence = 8;
  EXPECT_EQ(exchange(client, enquire).CommandId, smppEnquireLinkResp);
}
} // namespace
