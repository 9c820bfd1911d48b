#include "platform/LibraryProbe.h"
#include "platform/TcpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The program itself on this machine, without a display: an attempt to open a window would
// abort it.
class TomvekProgramTest : public testing::Test {
protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

  // Runs tomvek with aArguments; its exit code, and its output in aOutput.
  int run(const std::vector<std::string>& aArguments, std::string* aOutput = nullptr) {
    testsupport::TChildProcess tomvek(testsupport::buildPath("apps/tomvek/tomvek"), aArguments,
                                      fDir.path(), fDir.file("out.txt"));
    const int code = tomvek.wait();
    if (aOutput != nullptr) {
      *aOutput = testsupport::readFile(fDir.file("out.txt"));
    }
    return code;
  }
  static bool clientLoads() {
    return platform::createDlopenLibraryProbe()->canLoad("libfbclient.so.2");
  }

  testsupport::TTempDir fDir;
};

// With the client library installed and "autoclose" it ends at once, before anything
// graphical starts.
TEST_F(TomvekProgramTest, AutoCloseWithTheClientLibraryInstalledEndsAtOnceWithoutAWindow) {
  if (!clientLoads()) {
    GTEST_SKIP() << "the Firebird client library is not installed here";
  }
  EXPECT_EQ(run({"prereqs=FirebirdClient", "autoclose"}), 0);
}

// No systemd knows the server (a container), but it accepts connections on its port.
TEST_F(TomvekProgramTest, AServerThatAnswersOnItsPortCountsAsRunning) {
  if (!clientLoads()) {
    GTEST_SKIP() << "the Firebird client library is not installed here";
  }
  platform::TTcpServer server;
  ASSERT_TRUE(server.listen("127.0.0.1", 0));
  const std::vector<std::string> arguments = {
      "prereqs=firebird", "autoclose", "firebirdserverunits=parlino-test-none.service",
      "firebirdserverhost=127.0.0.1", "firebirdserverport=" + std::to_string(server.port())};
  EXPECT_EQ(run(arguments), 0);
  server.close();
  std::string output;
  EXPECT_EQ(run(arguments, &output), 1) << output;
}

// Without a display nothing is shown: what is missing is printed and the exit code says so.
TEST_F(TomvekProgramTest, WithoutADisplayWhatIsMissingIsPrintedAndTheExitCodeIsOne) {
  for (const char* autoClose : {"autoclose", "app=Parlino"}) {
    std::string output;
    EXPECT_EQ(run({"prereqs=firebird,firebirdclient", autoClose,
                   "firebirdclientlibrary=libparlino-test-missing.so.9",
                   "firebirdserverunits=parlino-test-none.service", "firebirdserverport=0"},
                  &output),
              1)
        << autoClose << ": " << output;
    EXPECT_NE(output.find("tomvek: kein Bildschirm für das Fenster"), std::string::npos) << output;
    EXPECT_NE(output.find("Nicht erfüllt: Firebird Datenbank Server- und Clientkomponenten "
                          "(Installieren)\nNicht erfüllt: Firebird-Client-Bibliothek\n"),
              std::string::npos)
        << output;
  }
}

// Without a display and with nothing missing it says so and ends 0.
TEST_F(TomvekProgramTest, WithoutADisplayNothingMissingIsSaidAndTheExitCodeIsZero) {
  if (!clientLoads()) {
    GTEST_SKIP() << "the Firebird client library is not installed here";
  }
  std::string output;
  EXPECT_EQ(run({"prereqs=firebirdclient", "app=Parlino"}, &output), 0) << output;
  EXPECT_NE(output.find("Alle Voraussetzungen sind erfüllt.\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("Nicht erfüllt"), std::string::npos) << output;
}

} // namespace
