// Received SMS and status reports handed over on the line and acknowledged once stored, end to
// end: parlino with a phase 2+ modem simulator (message service 1, "+CMT" and "+CDS"), its
// database on the shared Firebird server reached through a TCP forwarder that the test cuts
// to hold a commit back while it kills the gateway.
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TcpForwarder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using dbtest::TDbEngine;

const char* const SC_NOTSTORED = "handed over on the line not stored";

// One installation on a phase 2+ simulator with aSimulatorOptions besides, its database behind
// a forwarder.
class TDirectGateway : public parlinotest::TGatewayFixture {
public:
  explicit TDirectGateway(const std::vector<std::string>& aSimulatorOptions)
      : TGatewayFixture(installation(aSimulatorOptions)),
        fForwarder(std::make_unique<TTcpForwarder>(dbtest::serverLogin().Host, 3050)) {
    setOption("DatabaseHost", "127.0.0.1/" + std::to_string(fForwarder->port()));
    start();
  }

  std::int64_t count(const std::string& aSQL) { return database().scalar(aSQL).asInt64(); }
  std::string receiveMode() {
    const auto result = get("/status?smsusr=admin&smspwd=" + encodeMD5("admin"));
    if (!result || result->status != 200) {
      return {};
    }
    const auto modem = nlohmann::json::parse(result->body)["modem"];
    return modem["capabilities"].is_object()
               ? modem["capabilities"].value("receiveMode", std::string())
               : std::string();
  }
  int linesOf(const std::string& aText) {
    const std::string text = log();
    int found = 0;
    for (std::size_t at = text.find(aText); at != std::string::npos;
         at = text.find(aText, at + 1)) {
      ++found;
    }
    return found;
  }

  std::unique_ptr<TTcpForwarder> fForwarder;

private:
  static parlinotest::TGatewaySetup installation(const std::vector<std::string>& aOptions) {
    parlinotest::TModemSpec modem;
    modem.SimulatorOptions = {"--phase2-plus"};
    modem.SimulatorOptions.insert(modem.SimulatorOptions.end(), aOptions.begin(), aOptions.end());
    return {.Accounts = {{1, "admin", "admin", IC_ACCOUNTTYPE_ADMIN, {""}, {"none"}},
                         {2, "anna", "geheim", 3, {"+4917"}, {"4917"}}},
            .Modems = {modem},
            .Options = {{"DatabaseEncoding", "UTF8"}, {"LogLevel", "info"}}};
  }
};

// 100 SMS at 9600 baud, the gateway killed (SIGKILL) five times while a handed-over SMS could
// not be committed: each SMS is stored exactly once, none is lost, and the network's retries
// of the unacknowledged ones were needed for it.
TEST(DirectReceiveTest, EverySMSIsStoredOnceThoughTheGatewayIsKilledBeforeItsCommit) {
  dbtest::requireEngine(TDbEngine::server);
  if (::testing::Test::IsSkipped()) {
    return;
  }
  TDirectGateway g({"--baud", "9600", "--ack-timeout", "2000", "--ack-retries", "3"});
  ASSERT_TRUE(waitFor([&] { return g.receiveMode() == "direct"; })) << g.log();
  const auto rows = [&] {
    return g.count("select count(*) from smsserver_in where SMSTEXT starting with 'Nachricht '");
  };
  int delivered = 0;
  const auto deliverNext = [&] {
    ASSERT_EQ(g.simulator()
                  .control("deliver +49171333" + std::to_string(1000 + delivered) + " Nachricht " +
                           std::to_string(delivered))
                  .substr(0, 2),
              "OK");
    ++delivered;
  };
  for (int round = 0; round < 5; ++round) {
    // Held back: the database is away while the SMS is handed over, and the gateway dies.
    const int notStored = g.linesOf(SC_NOTSTORED);
    g.fForwarder->cut();
    deliverNext();
    ASSERT_TRUE(
        waitFor([&] { return g.linesOf(SC_NOTSTORED) > notStored; }, std::chrono::seconds(60)))
        << g.log();
    g.kill();
    g.fForwarder->restore();
    ASSERT_TRUE(g.start()) << g.log();
    for (int i = 0; i < 19; ++i) {
      deliverNext();
    }
    ASSERT_TRUE(waitFor([&] { return rows() == delivered; }, std::chrono::seconds(120)))
        << "round " << round << ": " << rows() << " of " << delivered << "\n"
        << g.log();
  }
  EXPECT_EQ(rows(), 100);
  EXPECT_EQ(g.count("select count(distinct SMSTEXT) from smsserver_in where SMSTEXT starting "
                    "with 'Nachricht '"),
            100)
      << "each once";
  EXPECT_GE(g.simulator().count("NOT-ACKNOWLEDGED"), 1) << "the network delivered again";
  // Each acknowledged once stored (a copy handed over again while the gateway was down, stored
  // already, too), unless the network's retries ended in the modem's store, where it was read.
  EXPECT_TRUE(waitFor([&] {
    return g.simulator().count("ACKNOWLEDGED") + g.simulator().count("NOT-ACKNOWLEDGED stored") >=
           100;
  })) << g.simulator().log();
  EXPECT_EQ(g.receiveMode(), "direct") << "no acknowledgement was refused";
}

// A status report handed over with "+CDS" is matched with its message in the queue and
// acknowledged.
TEST(DirectReceiveTest, AStatusReportHandedOverIsMatchedAndAcknowledged) {
  dbtest::requireEngine(TDbEngine::server);
  if (::testing::Test::IsSkipped()) {
    return;
  }
  TDirectGateway g({"--report-all"});
  ASSERT_TRUE(waitFor([&] { return g.receiveMode() == "direct"; })) << g.log();
  const auto sent = g.get("/sendsms?smsusr=anna&smspwd=" + encodeMD5("geheim") +
                          "&receiver=491711234567&message=Bericht");
  ASSERT_TRUE(sent);
  ASSERT_TRUE(waitFor([&] {
    return g.count("select count(*) from smsserver_out where SMSTEXT = 'Bericht' and "
                   "STATUS = 'D'") == 1;
  })) << g.log();
  EXPECT_TRUE(waitFor([&] { return g.simulator().count("ACKNOWLEDGED") == 1; }))
      << g.simulator().log();
}

} // namespace
