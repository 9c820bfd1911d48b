// The SMPP port against an SMPP client nobody here wrote, the npm package smpp: parlino with
// the modem simulator on a database on the local Firebird server, and
// tests/e2e/smpp/smpp-client.test.js run by node's test runner with the port, the gateway's
// address and the simulator's control socket in its environment. The script notes what it
// submitted; the queue must hold each of those texts under the ID the client was given.
#include "tests/e2e/SMPPGatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using namespace testsupport;
using parlinotest::hexToBytesText;
using parlinotest::programOnPath;
using parlinotest::shellQuoted;

// Short enough that the gateway asks a quiet session with enquire_link (after half of it)
// while the script waits.
constexpr int IC_IDLESECONDS = 10;

class SMPPNodeClientTest : public testing::Test {
protected:
  void SetUp() override {
    dbtest::requireEngine(dbtest::TDbEngine::server);
    if (IsSkipped()) {
      return;
    }
    ASSERT_TRUE(programOnPath("node")) << "node missing: scripts/install-deps";
    ASSERT_EQ(access(sourcePath("tests/e2e/smpp/node_modules/smpp").c_str(), F_OK), 0)
        << "smpp missing: run scripts/install-deps (npm ci in tests/e2e/smpp)";
    fGateway = std::make_unique<parlinotest::TSMPPGateway>(
        parlinotest::TOptionValues{{"SMPPIdleSeconds", std::to_string(IC_IDLESECONDS)}});
  }

  void TearDown() override {
    if (HasFailure() && fGateway) {
      std::cout << "--- the gateway's log\n" << fGateway->log();
    }
  }

  // Runs aScript with node's test runner; its exit status, node's output in aOutput.
  int runScript(const std::string& aScript, std::string& aOutput) {
    const std::string output = fGateway->file("node.out");
    const std::string command =
        "cd " + shellQuoted(sourcePath("tests/e2e/smpp")) +
        " && PARLINO_SMPP_PORT=" + std::to_string(fGateway->smppPort()) +
        " PARLINO_SMPP_IDLE_SECONDS=" + std::to_string(IC_IDLESECONDS) + " PARLINO_URL=http://" +
        fGateway->address() +
        " PARLINO_SIM_CONTROL=" + shellQuoted(fGateway->simulator().controlPath()) +
        " PARLINO_SUBMITTED=" + shellQuoted(submittedFile()) +
        " node --test --test-concurrency=1 " + aScript + " > " + shellQuoted(output) + " 2>&1";
    const int status = std::system(command.c_str());
    aOutput = readFile(output);
    return status;
  }

  // Where the script notes each message it submitted: "<message_id> <UTF-8 text as hex>".
  std::string submittedFile() const { return fGateway->file("submitted.txt"); }

  std::unique_ptr<parlinotest::TSMPPGateway> fGateway;
};

TEST_F(SMPPNodeClientTest, TheNpmClientBindsSendsAndReceives) {
  if (IsSkipped()) {
    return;
  }
  std::string output;
  EXPECT_EQ(runScript("smpp-client.test.js", output), 0) << output;

  std::istringstream submitted(readFile(submittedFile()));
  std::string id;
  std::string hex;
  int checked = 0;
  while (submitted >> id >> hex) {
    EXPECT_EQ(fGateway->database()
                  .scalar("select SMSTEXT from SMSSERVER_QUEUE where ID = :0",
                          {static_cast<std::int64_t>(std::stoll(id))})
                  .asString(),
              hexToBytesText(hex))
        << "message " << id;
    ++checked;
  }
  EXPECT_EQ(checked, 3) << "the script notes its GSM 7-bit, UCS2 and long texts\n" << output;
}

} // namespace
