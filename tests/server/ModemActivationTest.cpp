// The core's activation of the modem against the simulator: one activation at a time, a stop
// during an activation, and a PIN that is no PIN.
#include "modem/VTSMSManagerSerialModem.h"
#include "platform/ProcessInfo.h"
#include "server/ServerController.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

using namespace testsupport;

// Each test runs in its own temporary program home. It has a dev directory in which the simulator
// creates its COM4 link, and the simulator's SIM waits 1500 ms before accepting PIN 1234. That
// delay is what lets these tests act while an activation is still under way.
class ModemActivationTest : public ::testing::Test {
protected:
  // The simulator's SIM takes its PIN slowly, so an activation takes a while.
  void SetUp() override {
    // The configuration written by configure lands in this temporary home, which is where
    // loadConfiguration reads it. TearDown restores fHome, taken when the fixture was constructed,
    // before this call changed it.
    platform::setProgramHome(fDir.path());
    const std::string dev = fDir.file("dev");
    ASSERT_EQ(::mkdir(dev.c_str(), 0755), 0);
    fSimulator = std::make_unique<TChildProcess>(
        buildPath("tools/modemsim/parlino-modemsim"),
        std::vector<std::string>{"--link", dev + "/COM4", "--log", fDir.file("sim.log"), "--pin",
                                 "1234", "--pin-delay", "1500"},
        fDir.path(), fDir.file("sim.out"));
    // The simulator creates the link asynchronously. Waiting for it keeps a test from configuring
    // a port that does not exist yet.
    ASSERT_TRUE(waitFor([&] { return ::access((dev + "/COM4").c_str(), F_OK) == 0; }));
  }
  void TearDown() override { platform::setProgramHome(fHome); }

  // Writes a configuration with one active serial modem on comport 4 and the given PIN, then loads
  // it. The modem's device directory is pointed at the temporary dev directory, where the
  // simulator's COM4 link lives.
  void configure(const std::string& aPin) {
    writeFile(fDir.file("Parlino.kvcfg"),
              "<kvsmssenderconfiguration><SMSConfigurations><m type=\"serialmodem\" "
              "active=\"true\"><Modemconfig comport=\"4\" pin=\"" +
                  aPin + "\"/></m></SMSConfigurations></kvsmssenderconfiguration>");
    ASSERT_TRUE(fController.loadConfiguration());
    fController.serialModem().setSerialDeviceDir(fDir.file("dev"));
  }
  // Reads the whole simulator log on every call, so waitFor can poll it. Each search restarts one
  // character after the last hit. A prefix such as "CMD AT+CPIN=" therefore counts every PIN
  // command, whatever the PIN.
  std::size_t simulatorLines(const std::string& aEntry) {
    const std::string log = readFile(fDir.file("sim.log"));
    std::size_t count = 0;
    for (auto at = log.find(aEntry); at != std::string::npos; at = log.find(aEntry, at + 1)) {
      ++count;
    }
    return count;
  }

  std::string fHome = platform::programHome();
  TTempDir fDir;
  std::unique_ptr<TChildProcess> fSimulator;
  dbtest::TCapturedLog fLog;
  TIWServerController fController;
};

TEST_F(ModemActivationTest, TwoStartsAtOnceActivateTheModemOnce) {
  configure("1234");
  ASSERT_TRUE(fController.activateSerialModem());
  // The second start comes while the first is still waiting on the SIM's PIN delay. It also
  // returns true, but it only logs that an activation is already under way.
  ASSERT_TRUE(fController.activateSerialModem()); // the start link twice
  ASSERT_TRUE(waitFor([&] {
    return fLog.contains(KVLL_INFO, "servercontroller", "serial modem activated (COM4)");
  }));
  EXPECT_TRUE(fLog.contains(KVLL_INFO, "servercontroller",
                            "serial modem activation already under way (COM4): not started twice"))
      << fLog.dump();
  // Exactly one PIN command reached the simulator, even though activation was started twice.
  EXPECT_EQ(simulatorLines("CMD AT+CPIN=1234"), 1u);
  EXPECT_EQ(fController.serialModem().getState(), msReady);
  // A start while the modem runs does nothing.
  ASSERT_TRUE(fController.activateSerialModem());
  EXPECT_TRUE(fController.deactivateSerialModem());
  EXPECT_EQ(simulatorLines("CMD AT+CPIN=1234"), 1u);
  EXPECT_EQ(fController.serialModem().getState(), msInactive);
}

TEST_F(ModemActivationTest, AStopDuringAnActivationCutsItShort) {
  configure("1234");
  ASSERT_TRUE(fController.activateSerialModem());
  // Waiting until the PIN has been sent makes sure the stop falls inside the SIM's 1500 ms delay,
  // not before or after it.
  ASSERT_TRUE(waitFor([&] { return simulatorLines("CMD AT+CPIN=1234") == 1; }));
  EXPECT_TRUE(fController.deactivateSerialModem()); // while the SIM checks its PIN
  EXPECT_FALSE(fController.serialModem().getActive());
  EXPECT_EQ(fController.serialModem().getState(), msInactive);
  EXPECT_FALSE(fController.serialModem().serialPort().PortIsOpen());
}

TEST_F(ModemActivationTest, APinThatIsNoPinIsAConfigurationErrorAndNeverSent) {
  // The space makes "12 4" no 4-to-8-digit PIN. The error is logged as soon as the configuration
  // loads. Activation still completes, ending in msPinError, and no AT+CPIN command of any kind is
  // sent.
  configure("12 4");
  EXPECT_TRUE(fLog.contains(
      KVLL_ERROR, "servercontroller",
      "configuration error: the PIN is not 4 to 8 digits; it is never sent to the SIM"));
  ASSERT_TRUE(fController.activateSerialModem());
  ASSERT_TRUE(waitFor([&] {
    return fLog.contains(KVLL_INFO, "servercontroller", "serial modem activated (COM4)");
  }));
  EXPECT_EQ(fController.serialModem().getState(), msPinError);
  EXPECT_EQ(simulatorLines("CMD AT+CPIN="), 0u);
  EXPECT_TRUE(fController.deactivateSerialModem());
}

} // namespace
