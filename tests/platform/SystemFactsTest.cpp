/*
 * Tests small probes of the running system: 64-bit detection from uname machine names, a TCP
 * connect probe, the mapping of systemd unit states, a dlopen library probe, and file helpers.
 * Each probe is exercised against the real machine or a temporary directory, so the cases use only
 * facts every test machine shares.
 */
#include "platform/Files.h"
#include "platform/LibraryProbe.h"
#include "platform/PortProbe.h"
#include "platform/ServiceState.h"
#include "platform/SystemInfo.h"
#include "platform/TcpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(SystemFactsTest, MachineNamesOf64BitSystems) {
  for (const char* machine : {"x86_64", "aarch64", "ppc64le", "s390x", "riscv64", "mips64"}) {
    EXPECT_TRUE(platform::isMachine64Bit(machine)) << machine;
  }
  // Machine names of 32-bit systems and the empty name are all reported as not 64-bit.
  for (const char* machine : {"i686", "i386", "armv7l", "mips", "ppc", ""}) {
    EXPECT_FALSE(platform::isMachine64Bit(machine)) << machine;
  }
  // On a real machine, uname always gives a machine name the probe can judge, so the optional
  // holds a value.
  EXPECT_TRUE(platform::createUnameSystemInfo()->is64BitOperatingSystem().has_value());
}

TEST(SystemFactsTest, APortAcceptsConnectionsWhileAServerListensThere) {
  platform::TTcpServer server;
  // Port 0 lets the system pick a free port, which port() then reports.
  ASSERT_TRUE(server.listen("127.0.0.1", 0));
  const int port = server.port();
  const auto probe = platform::createTcpPortProbe();
  EXPECT_TRUE(probe->accepts("127.0.0.1", port, 2000));
  EXPECT_TRUE(probe->accepts("localhost", port, 2000)) << "a name is resolved";
  server.close();
  // Once the server is closed, the same port no longer accepts connections.
  EXPECT_FALSE(probe->accepts("127.0.0.1", port, 2000));
  // Port 0 and an empty host are refused without a connection.
  EXPECT_FALSE(probe->accepts("127.0.0.1", 0, 2000));
  EXPECT_FALSE(probe->accepts("", port, 2000));
}

TEST(SystemFactsTest, ServiceStateOfSystemdUnits) {
  const struct {
    const char* load;
    const char* active;
    const char* sub;
    platform::TServiceState state;
  } cases[] = {
      {"loaded", "active", "running", platform::svsRunning},
      {"loaded", "active", "exited", platform::svsStopped},
      {"loaded", "inactive", "dead", platform::svsStopped},
      {"loaded", "failed", "failed", platform::svsStopped},
      {"loaded", "activating", "start-pre", platform::svsStartPending},
      {"loaded", "reloading", "reload", platform::svsStartPending},
      {"loaded", "deactivating", "stop-sigterm", platform::svsStopPending},
      {"not-found", "inactive", "dead", platform::svsUnknown},
      {"masked", "inactive", "dead", platform::svsUnknown},
  };
  for (const auto& c : cases) {
    // Only loaded, active and running counts as running; active but exited is stopped. Activating
    // and reloading are start pending, and deactivating is stop pending. Any load state other than
    // loaded gives unknown, whatever the other two fields say.
    EXPECT_EQ(platform::serviceStateOfUnit(c.load, c.active, c.sub), c.state)
        << c.load << " " << c.active << " " << c.sub;
  }
  // With or without systemd on this machine: a unit nobody has is unknown.
  EXPECT_EQ(platform::createSystemdServiceStates()->serviceState("parlino-no-such-unit.service"),
            platform::svsUnknown);
}

TEST(SystemFactsTest, LibraryProbeLoadsByName) {
  const auto probe = platform::createDlopenLibraryProbe();
  // libm.so.6 is part of glibc and so is loadable on any glibc system; a made-up name is not.
  EXPECT_TRUE(probe->canLoad("libm.so.6"));
  EXPECT_FALSE(probe->canLoad("libparlino-no-such-library.so.1"));
}

TEST(SystemFactsTest, RemoveMakeExecutableAndUniqueDirectories) {
  testsupport::TTempDir temp;
  const std::string file = temp.file("installer");
  testsupport::writeFile(file, "#!/bin/sh\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(platform::makeExecutable(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // 0640 becomes 0750: owner and group gain execute, and others stay without any access.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_FALSE(platform::makeExecutable(temp.file("missing")));
  EXPECT_TRUE(platform::removeFile(file));
  EXPECT_FALSE(platform::fileExists(file));
  EXPECT_TRUE(platform::removeFile(file)); // gone already counts as removed

  std::string first;
  std::string second;
  // Each call fills the output string with a new directory whose name starts with the given
  // prefix, so two calls with one prefix give two distinct directories.
  ASSERT_TRUE(platform::createUniqueDirectory(temp.file("product-"), first));
  ASSERT_TRUE(platform::createUniqueDirectory(temp.file("product-"), second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(temp.file("product-"), 0), 0u);
  EXPECT_TRUE(platform::directoryExists(first));
  // Creation fails when the prefix's parent directory does not exist.
  EXPECT_FALSE(platform::createUniqueDirectory(temp.file("missing/product-"), first));
}

} // namespace
