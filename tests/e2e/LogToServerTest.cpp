// parlino with logging to a server: its warnings and errors reach parlino-logserver over
// loopback while its own daily file goes on, and entries logged while the log server is down
// arrive once it is back.
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// A gateway without a database or a modem, logging its warnings to a log server that needs
// a logon. Its database is asked for over the network at a port where no server listens, so
// that the connect fails without the embedded engine starting its threads in the process.
class LogToServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fLogServer.start()) << fLogServer.errors();
    fGateway.setOption("Database", fGateway.file("missing.fdb"));
    fGateway.setOption("LogServerPort", std::to_string(fLogServer.port()));
    ASSERT_TRUE(fGateway.start());
  }

  void TearDown() override { EXPECT_EQ(fGateway.stop(), 0); }

  void stopLogServer() { EXPECT_EQ(fLogServer.stop(), 0); }
  // On the same port again.
  void startLogServer() { ASSERT_TRUE(fLogServer.start()) << fLogServer.errors(); }

  std::string ownLog() const { return fGateway.log(); }
  std::string remoteLog() const { return fLogServer.log(); }
  bool remoteLogHas(const std::string& aText) const {
    return waitFor([&] { return remoteLog().find(aText) != std::string::npos; },
                   std::chrono::seconds(20));
  }

  // An unknown command: the gateway answers 501 and logs a warning naming the path.
  void requestUnknown(const std::string& aPath) {
    const auto answer = fGateway.get(aPath);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 501);
  }

  parlinotest::TLogServer fLogServer{{"--user", "logger", "--password", "secret"}};
  parlinotest::TGatewayFixture fGateway{{.Engine = std::nullopt,
                                         .Modems = {},
                                         .Options = {{"LogPath", "log/"},
                                                     {"LogLevel", "info"},
                                                     {"DatabaseHost", "127.0.0.1/1"},
                                                     {"LogToServer", "1"},
                                                     {"LogServerHost", "127.0.0.1"},
                                                     {"LogServerUser", "logger"},
                                                     {"LogServerPasswd", "secret"},
                                                     {"LogServerLevel", "warn"},
                                                     {"LogServerMachineIdent", "gateway1"}}}};
};

TEST_F(LogToServerTest, WarningsAndErrorsReachTheLogServerAndTheOwnFile) {
  requestUnknown("/nosuchcommand");
  EXPECT_TRUE(remoteLogHas("UNKNOWN request \"/nosuchcommand\", sc=501"));
  EXPECT_TRUE(remoteLogHas("config file NOT loaded"));
  EXPECT_TRUE(remoteLogHas("|error.servercontroller|on connect: "));
  // Lines in the file format with the sender's machine ident; info stays in the own file.
  EXPECT_NE(remoteLog().find("|gateway1|"), std::string::npos);
  EXPECT_EQ(remoteLog().find("starting..."), std::string::npos);

  const std::string own = ownLog();
  EXPECT_NE(own.find("log to server activated: app=Parlino; host=127.0.0.1; port=" +
                     std::to_string(fLogServer.port()) + "; user=logger"),
            std::string::npos);
  EXPECT_NE(own.find("UNKNOWN request \"/nosuchcommand\", sc=501"), std::string::npos);
  EXPECT_NE(own.find("starting..."), std::string::npos);
}

TEST_F(LogToServerTest, EntriesLoggedWhileTheLogServerIsDownArriveAfterItsReturn) {
  requestUnknown("/before");
  ASSERT_TRUE(remoteLogHas("\"/before\""));
  stopLogServer();
  requestUnknown("/while-down-1");
  requestUnknown("/while-down-2");
  startLogServer();
  EXPECT_TRUE(remoteLogHas("\"/while-down-2\""));
  const std::string remote = remoteLog();
  const auto first = remote.find("\"/while-down-1\"");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, remote.find("\"/while-down-2\""));
  EXPECT_EQ(remote.find("\"/before\""), remote.rfind("\"/before\"")) << "delivered once";
}

} // namespace
