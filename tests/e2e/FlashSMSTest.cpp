// Flash SMS end to end: asked for through "/sendsms", the JSON API and the SMPP port, each goes
// to the modem with a data coding of message class 0, in its alphabet.
#include "store/Accounts.h"
#include "tests/e2e/SMPPGatewayFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>

namespace {

using namespace std::string_literals;

// The data coding of an SMS-SUBMIT as the simulator logged it ("PDU <length> <hex>"): after the
// service centre (00), the first octet, the reference, the receiver and the protocol identifier.
std::string dataCodingOf(const std::string& aPDU) {
  const std::size_t digits = std::stoul(aPDU.substr(6, 2), nullptr, 16);
  return aPDU.substr(10 + (digits + 1) / 2 * 2 + 2, 2);
}

std::vector<std::string> submittedPDUs(const std::string& aSimulatorLog) {
  std::vector<std::string> pdus;
  std::istringstream lines(aSimulatorLog);
  for (std::string line; std::getline(lines, line);) {
    if (const std::size_t at = line.find("PDU "); at != std::string::npos) {
      pdus.push_back(line.substr(line.find(' ', at + 4) + 1));
    }
  }
  return pdus;
}

TEST(FlashSMSTest, EveryFrontDoorSendsMessageClassZero) {
  dbtest::requireEngine(dbtest::TDbEngine::server);
  if (testing::Test::IsSkipped()) {
    return;
  }
  parlinotest::TSMPPGateway gateway;
  const auto command = gateway.get("/sendsms?smsusr=anna&smspwd=" + encodeMD5("geheim") +
                                   "&receiver=491700000001&message=Alarm&flash=1");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->body, "200");

  httplib::Client api("127.0.0.1", gateway.port());
  api.set_basic_auth("anna", "geheim");
  const auto posted =
      api.Post("/api/v1/messages", R"({"to":"491700000002","text":"Стоп","flash":true})",
               "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 202) << posted->body;

  const std::string smpp =
      gateway.perl({"bind transmitter anna geheim",
                    "submit 491700000003 16 " + parlinotest::hexOf("Feuer") + " 0", "unbind"});
  EXPECT_NE(smpp.find("submit_sm_resp status=0"), std::string::npos) << smpp;

  ASSERT_TRUE(testsupport::waitFor([&] { return gateway.simulator().count("PDU ") == 3; },
                                   std::chrono::seconds(60)))
      << gateway.simulator().log();
  std::vector<std::string> codings;
  for (const std::string& pdu : submittedPDUs(gateway.simulator().log())) {
    codings.push_back(dataCodingOf(pdu));
  }
  std::sort(codings.begin(), codings.end());
  EXPECT_EQ(codings, (std::vector<std::string>{"10", "10", "18"}))
      << "GSM 7-bit twice, UCS2 once: " << gateway.simulator().log();
}

} // namespace
