/*
 * Tests runProgram, which starts a program from a request of program, arguments, extra environment
 * entries and file mode mask. It returns a TProgramRun with the exit code and everything the
 * program wrote. A run converts to false when the program could not be started, and its error
 * member then holds the errno. Cases run real programs through /bin/sh.
 */
#include "platform/ProgramRun.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

using platform::runProgram;
using platform::TProgramRun;

TEST(ProgramRunTest, ReportsTheExitCodeAndWhatTheProgramSaidOnBothOutputs) {
  // The second case shows that stdout and stderr are captured into one Output in the order they
  // were written. The last case shows that a program killed by a signal reports ExitCode -1, and
  // that output written before the kill is still kept.
  const struct {
    const char* Script;
    int ExitCode;
    const char* Output;
  } cases[] = {
      {"exit 0", 0, ""},
      {"echo out; echo err >&2; echo out again; exit 3", 3, "out\nerr\nout again\n"},
      {"printf 'no line end'; exit 255", 255, "no line end"},
      {"echo before; kill -KILL $$", -1, "before\n"},
  };
  for (const auto& c : cases) {
    const TProgramRun run = runProgram({"/bin/sh", {"-c", c.Script}});
    ASSERT_TRUE(run) << c.Script << ": " << run.message();
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Script;
    EXPECT_EQ(run.Output, c.Output) << c.Script;
  }
}

// The entries given are added to the environment or replace one of the same name; the
// program's arguments never carry them.
TEST(ProgramRunTest, HandsTheProgramTheEnvironmentItIsGiven) {
  // A bare program name works here. $0 printed as "sh" and $# printed as 0 show that the name is
  // passed as argument zero and that no environment entry shows up among the arguments.
  const TProgramRun run =
      runProgram({"sh",
                  {"-c", "printf '%s|%s|%s|%s' \"$PARLINO_SECRET\" \"$HOME\" \"$#\" \"$0\""},
                  {"PARLINO_SECRET=s3cret", "HOME=/elsewhere"}});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run.Output, "s3cret|/elsewhere|0|sh");
}

TEST(ProgramRunTest, GivesTheProgramItsFileModeMask) {
  testsupport::TTempDir dir;
  const std::string file = dir.file("private");
  // The arguments after the script become $0 and $1. With mask 077, the file created by ": >" gets
  // 0666 & ~077 = 0600.
  const TProgramRun run = runProgram({"/bin/sh", {"-c", "umask; : > \"$1\"", "sh", file}, {}, 077});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run.Output, "0077\n");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(ProgramRunTest, AProgramThatCannotBeStartedIsAFailureWithItsErrno) {
  testsupport::TTempDir dir;
  testsupport::writeFile(dir.file("not-executable"), "#!/bin/sh\n");
  // A bare name that no directory holds and a missing path both give ENOENT, while a file that
  // exists but lacks the execute bit gives EACCES.
  const std::pair<std::string, int> cases[] = {
      {"parlino-no-such-program", ENOENT},
      {dir.file("missing"), ENOENT},
      {dir.file("not-executable"), EACCES},
  };
  for (const auto& [program, error] : cases) {
    const TProgramRun run = runProgram({program});
    EXPECT_FALSE(run) << program;
    EXPECT_EQ(run.error, error) << program;
  }
}

} // namespace
