// The serial devices a modem is looked for among, and the tty lock files that keep two
// programs off one device.
#include "platform/Files.h"
#include "platform/SerialDeviceScan.h"
#include "platform/TtyLock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

using testsupport::readFile;
using testsupport::TTempDir;
using testsupport::writeFile;

TEST(TtyLockTest, TheLockFileIsNamedAfterTheDeviceBelowDev) {
  const std::pair<const char*, const char*> cases[] = {{"/dev/ttyUSB0", "LCK..ttyUSB0"},
                                                       {"/dev/ttyACM12", "LCK..ttyACM12"},
                                                       {"/dev/pts/3", "LCK..pts_3"},
                                                       {"/tmp/x/COM1", "LCK..COM1"},
                                                       {"ttyS0", "LCK..ttyS0"}};
  for (const auto& [device, name] : cases) {
    EXPECT_EQ(platform::ttyLockFileName(device), name) << device;
  }
}

// A process id that is surely gone: a child that has ended and been reaped.
long endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(TtyLockTest, OneHolderAtATimeAndStaleLocksAreTakenOver) {
  TTempDir dir;
  const auto locks = platform::createTtyLockFiles(dir.path());
  const std::string file = dir.file("LCK..ttyUSB0");
  char own[16];
  std::snprintf(own, sizeof own, "%10ld\n", static_cast<long>(::getpid()));

  ASSERT_TRUE(locks->lock("/dev/ttyUSB0"));
  EXPECT_EQ(readFile(file), own);
  const platform::TSystemResult again = locks->lock("/dev/ttyUSB0");
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error, EBUSY);
  EXPECT_NE(again.message().find("locked by process " + std::to_string(::getpid())),
            std::string::npos)
      << again.message();
  locks->unlock("/dev/ttyUSB0");
  EXPECT_FALSE(platform::fileExists(file));

  struct Case {
    const char* what;
    std::string content;
    bool taken;
  };
  char ended[16];
  std::snprintf(ended, sizeof ended, "%10ld\n", endedProcessId());
  const Case cases[] = {{"a process that ended", ended, true},
                        {"no process id", "garbage\n", true},
                        {"an empty file", "", true},
                        {"a running process (init)", "         1\n", false}};
  for (const Case& c : cases) {
    writeFile(file, c.content);
    EXPECT_EQ(static_cast<bool>(locks->lock("/dev/ttyUSB0")), c.taken) << c.what;
    locks->unlock("/dev/ttyUSB0");
    // Only this process's own lock is given back.
    EXPECT_EQ(platform::fileExists(file), !c.taken) << c.what;
    ::unlink(file.c_str());
  }
  const auto nowhere = platform::createTtyLockFiles(dir.file("missing"));
  EXPECT_EQ(nowhere->lock("/dev/ttyUSB0").error, ENOENT);
}

TEST(SerialDeviceScanTest, PathsComePatternByPatternSortedOnceEach) {
  TTempDir dir;
  ASSERT_EQ(::mkdir(dir.file("by-id").c_str(), 0755), 0);
  for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "other"}) {
    writeFile(dir.file(name), "");
  }
  ASSERT_EQ(::symlink(dir.file("ttyUSB1").c_str(), dir.file("by-id/usb-modem").c_str()), 0);
  const auto scan = platform::createSerialDeviceScan();
  EXPECT_EQ(
      scan->list({dir.file("by-id/*"), dir.file("ttyUSB*"), dir.file("tty*"), dir.file("none*")}),
      (std::vector<std::string>{dir.file("by-id/usb-modem"), dir.file("ttyUSB0"),
                                dir.file("ttyUSB1"), dir.file("ttyACM0")}));
  char real[4096];
  ASSERT_NE(::realpath(dir.file("ttyUSB1").c_str(), real), nullptr);
  EXPECT_EQ(scan->resolve(dir.file("by-id/usb-modem")), real);
  EXPECT_EQ(scan->resolve(dir.file("gone")), dir.file("gone"));
}

} // namespace
