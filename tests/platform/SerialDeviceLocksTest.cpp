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
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::TTempDir;
using testsupport::writeFile;

// The lock name is "LCK.." plus the path below /dev with slashes turned into underscores, so
// /dev/pts/3 becomes pts_3. For a path outside /dev only the last component is used, and a bare
// name is kept as it is.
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
  // _exit ends the child without running the parent's atexit handlers or flushing stdio buffers
  // the child copied from it.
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
  // The lock file holds the process id right-aligned in ten characters and a newline; 16 bytes
  // leave room for those 11 characters and the terminating NUL.
  std::snprintf(own, sizeof own, "%10ld\n", static_cast<long>(::getpid()));

  ASSERT_TRUE(locks->lock("/dev/ttyUSB0"));
  EXPECT_EQ(readFile(file), own);
  // A second lock of the same device by the holding process is refused as well, with EBUSY and a
  // message naming the holder.
  const platform::TSystemResult again = locks->lock("/dev/ttyUSB0");
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error, EBUSY);
  EXPECT_NE(again.message().find("locked by process " + std::to_string(::getpid())),
            std::string::npos)
      << again.message();
  // Unlocking removes the lock file that this process wrote.
  locks->unlock("/dev/ttyUSB0");
  EXPECT_FALSE(platform::fileExists(file));

  struct TCase {
    const char* what;
    std::string content;
    bool taken;
  };
  char ended[16];
  std::snprintf(ended, sizeof ended, "%10ld\n", endedProcessId());
  // A lock whose process id names no running process, or that holds no readable id at all, counts
  // as stale and is taken over. Process 1 always runs, so a lock naming it is kept.
  const TCase cases[] = {{"a process that ended", ended, true},
                         {"no process id", "garbage\n", true},
                         {"an empty file", "", true},
                         {"a running process (init)", "         1\n", false}};
  for (const TCase& c : cases) {
    writeFile(file, c.content);
    EXPECT_EQ(static_cast<bool>(locks->lock("/dev/ttyUSB0")), c.taken) << c.what;
    locks->unlock("/dev/ttyUSB0");
    // Only this process's own lock is given back.
    EXPECT_EQ(platform::fileExists(file), !c.taken) << c.what;
    ::unlink(file.c_str());
  }
  // A lock directory that does not exist makes lock fail with ENOENT instead of appearing to
  // succeed.
  const auto nowhere = platform::createTtyLockFiles(dir.file("missing"));
  EXPECT_EQ(nowhere->lock("/dev/ttyUSB0").error, ENOENT);
}

// Several processes that find one stale lock at the same moment: exactly one of them gets
// the device, whatever the order in which they remove the stale file and make their own.
TEST(TtyLockTest, OfProcessesTakingOverOneStaleLockOnlyOneGetsIt) {
  TTempDir dir;
  // Each of the 20 rounds starts 8 children on one fresh stale lock naming an ended process.
  constexpr int IC_PROCESSES = 8;
  for (int round = 0; round < 20; ++round) {
    char ended[16];
    std::snprintf(ended, sizeof ended, "%10ld\n", endedProcessId());
    writeFile(dir.file("LCK..ttyUSB0"), ended);
    int start[2];
    int results[2];
    int finish[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(finish), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < IC_PROCESSES; ++i) {
      const pid_t child = ::fork();
      // In the child: closing its copies of the write ends of start and finish means the reads
      // below return at end of file once the parent closes its own ends; a child that kept them
      // open would block forever.
      if (child == 0) {
        ::close(start[1]);
        ::close(finish[1]);
        char byte = 0;
        (void)::read(start[0], &byte, 1); // all go at once when the parent closes its end
        const bool taken =
            static_cast<bool>(platform::createTtyLockFiles(dir.path())->lock("/dev/ttyUSB0"));
        const char result = taken ? 'y' : 'n';
        (void)::write(results[1], &result, 1);
        (void)::read(finish[0], &byte, 1); // holds its lock until every one has tried
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(finish[0]);
    ::close(start[1]);
    int taken = 0;
    char result = 0;
    // Each child writes exactly one byte. Because the parent closed its write end of results, the
    // loop also ends early if every child has exited without answering.
    for (int i = 0; i < IC_PROCESSES && ::read(results[0], &result, 1) == 1; ++i) {
      taken += result == 'y';
    }
    ::close(finish[1]);
    // Children are reaped only after finish is closed, because until then they hold their locks.
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
    ::close(results[0]);
    // More than one 'y' would mean two processes each believed they held the device.
    ASSERT_EQ(taken, 1) << "round " << round;
    ::unlink(dir.file("LCK..ttyUSB0").c_str());
  }
}

// list expands the patterns in the order given and sorts each pattern's matches. A path already
// produced by an earlier pattern is skipped, so tty* adds only ttyACM0, and "other" and none* add
// nothing. The symlink is listed under its own name, not its target, and so it does not suppress
// ttyUSB1.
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
  // realpath gives the expected target with every symlink in the temporary directory's own path
  // resolved.
  char real[4096];
  ASSERT_NE(::realpath(dir.file("ttyUSB1").c_str(), real), nullptr);
  EXPECT_EQ(scan->resolve(dir.file("by-id/usb-modem")), real);
  // A path that does not exist comes back from resolve unchanged.
  EXPECT_EQ(scan->resolve(dir.file("gone")), dir.file("gone"));
}

} // namespace
