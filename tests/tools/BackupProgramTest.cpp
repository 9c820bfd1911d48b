// parlino-backup run as a program, with a stand-in for gbak first on its PATH that does what
// it is told (write the file, fail, be killed) and notes what it was given: the files the
// backup leaves, its lines and exit codes, and where the password travels. The real gbak on a
// real database is the end-to-end test's (tests/e2e/BackupTest.cpp).
#include "tests/support/TestSupport.h"
#include "tools/backup/BackupNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::buildPath;
using testsupport::readFile;
using testsupport::writeFile;

// One run of the tool: its exit code, set from the child's wait and otherwise -1, and its standard
// output and standard error as texts.
struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// The stand-in: "-b -g DB FILE" writes FILE, "-c FILE DB" writes DB; FAKEGBAK_MODE "fail"
// writes part of it and fails as gbak does, "killed" is killed on the way. It notes its
// arguments, its login, its umask and its caller's command line in FAKEGBAK_DIR.
const char* const SC_FAKEGBAK = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKEGBAK_DIR/arguments"
printf '%s %s' "$ISC_USER" "$ISC_PASSWORD" > "$FAKEGBAK_DIR/login"
umask > "$FAKEGBAK_DIR/umask"
tr '\0' ' ' < /proc/$PPID/cmdline > "$FAKEGBAK_DIR/caller"
if [ "$1" = -b ]; then out=$4; else out=$3; fi
case "$FAKEGBAK_MODE" in
fail)
  printf 'part' > "$out"
  echo 'gbak: ERROR:Your user name and password are not defined. Ask your database administrator to set up a Firebird login.'
  echo 'gbak:Exiting before completion due to errors'
  exit 1 ;;
killed)
  printf 'part' > "$out"
  kill -KILL $$ ;;
esac
printf 'copy of %s' "$3" > "$out"
)";

// Each test has its own temporary directory. bin holds the gbak script, notes receives what the
// script records, and backups is the folder the tool writes into, created only where a test makes
// it.
class BackupProgramTest : public testing::Test {
protected:
  void SetUp() override {
    ::mkdir(fDir.file("bin").c_str(), 0755);
    ::mkdir(fDir.file("notes").c_str(), 0755);
    // Written into bin and made executable, so that run() can put bin first on PATH and have the
    // tool find this script as gbak.
    writeFile(fDir.file("bin/gbak"), SC_FAKEGBAK);
    ::chmod(fDir.file("bin/gbak").c_str(), 0755);
  }

  // parlino-backup with aArguments, the stand-in first on its PATH in aMode ("" succeeds).
  TRun run(const std::vector<std::string>& aArguments, const std::string& aMode = "",
           const std::string& aPath = "") {
    // An empty aPath puts bin ahead of the inherited PATH, or ahead of /usr/bin:/bin when PATH is
    // unset. A given aPath replaces PATH whole, which lets a test make gbak impossible to find.
    const char* path = std::getenv("PATH");
    // sh -c runs its script with "sh" as $0 and the remaining elements as "$@". env sets the three
    // variables and runs parlino-backup, and stderr goes to the err file. Because the shell execs
    // env and env execs the tool, gbak's parent is parlino-backup itself, which is the process the
    // script's caller note reads.
    std::vector<std::string> arguments = {
        "-c",
        "exec env \"$@\" 2>'" + fDir.file("err") + "'",
        "sh",
        "PATH=" +
            (aPath.empty() ? fDir.file("bin") + ":" + (path ? path : "/usr/bin:/bin") : aPath),
        "FAKEGBAK_DIR=" + fDir.file("notes"),
        "FAKEGBAK_MODE=" + aMode,
        buildPath("tools/backup/parlino-backup")};
    arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
    TRun result;
    // Emptied before each run so that Out holds this run's lines only; err is truncated by the
    // shell's redirection.
    writeFile(fDir.file("out"), "");
    {
      testsupport::TChildProcess child("/bin/sh", arguments, {}, fDir.file("out"));
      result.ExitCode = child.wait();
    }
    result.Out = readFile(fDir.file("out"));
    result.Err = readFile(fDir.file("err"));
    return result;
  }

  std::string note(const std::string& aName) const { return readFile(fDir.file("notes/" + aName)); }
  std::string folder() const { return fDir.file("backups"); }
  // Tests compare this with sorted lists, so they depend on listDirectory giving names in sorted
  // order.
  std::vector<std::string> backups() const { return testsupport::listDirectory(folder()); }

  testsupport::TTempDir fDir;
};

// Splits at each newline. Text after the last newline is dropped, so "a\nb" gives one line and an
// empty text none.
std::vector<std::string> lines(const std::string& aText) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end = aText.find('\n'); end != std::string::npos;
       start = end + 1, end = aText.find('\n', start)) {
    result.push_back(aText.substr(start, end - start));
  }
  return result;
}

// A REGEDIT4 registry export with CRLF line ends and one "name"="value" line per pair, the form
// --options reads.
std::string optionsFile(const std::vector<std::pair<std::string, std::string>>& aValues) {
  std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n";
  for (const auto& [name, value] : aValues) {
    text += "\"" + name + "\"=\"" + value + "\"\r\n";
  }
  return text;
}

// The database and login come from the options file or the command line; gbak gets the
// password in its environment only, and the tool's own command line no longer shows it.
TEST_F(BackupProgramTest, ABackupIsNamedOnlyOnceGbakHasWrittenItWhole) {
  writeFile(fDir.file("parlino.reg"), optionsFile({{"Database", "/d/parlino.fdb"},
                                                   {"DatabaseHost", "localhost"},
                                                   {"DatabaseUser", "parlino"},
                                                   {"DatabasePassword", "from-options"}}));
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Database;
    std::string Login;
  };
  const TCase cases[] = {
      {{"--options", fDir.file("parlino.reg"), "--to", folder()},
       "localhost:/d/parlino.fdb",
       "parlino from-options"},
      {{"--database", "/d/embedded.fdb", "--user", "SYSDBA", "--password", "s3cret", "--to",
        folder()},
       "/d/embedded.fdb",
       "SYSDBA s3cret"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Database);
    // Both cases write into the same folder, so the new backup is found by comparing with the
    // names present before.
    const std::vector<std::string> before = backups();
    const TRun result = run(c.Arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    const std::vector<std::string> arguments = lines(note("arguments"));
    // The script records one argument per line: -b, -g, the database and the file to write.
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0] + " " + arguments[1] + " " + arguments[2], "-b -g " + c.Database);
    // Written under a temporary name in the folder itself, so that the rename is atomic.
    const std::string& temporary = arguments[3];
    EXPECT_EQ(temporary.rfind(folder() + "/parlino-", 0), 0u) << temporary;
    // The temporary file lies in the backup folder and starts with parlino-, yet it is not a valid
    // backup name, so --keep and listings never take it for one.
    EXPECT_FALSE(parseBackupName(temporary.substr(folder().size() + 1))) << temporary;
    EXPECT_EQ(note("login"), c.Login);
    // umask prints 0077, so files gbak creates are readable by their owner only.
    EXPECT_EQ(note("umask"), "0077\n");
    // The password is what follows the space in Login. It must appear neither in gbak's arguments
    // nor in the command line of gbak's parent process.
    const std::string password = c.Login.substr(c.Login.find(' ') + 1);
    EXPECT_EQ(note("arguments").find(password), std::string::npos);
    EXPECT_EQ(note("caller").find(password), std::string::npos) << note("caller");

    std::vector<std::string> added;
    for (const std::string& name : backups()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        added.push_back(name);
      }
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(parseBackupName(added[0])) << added[0];
    // The script writes "copy of " followed by its third argument, the database, into the file.
    EXPECT_EQ(readFile(folder() + "/" + added[0]), "copy of " + c.Database);
    struct stat status {};
    ASSERT_EQ(::stat((folder() + "/" + added[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the database's content, for its owner only";
    const std::vector<std::string> said = lines(result.Out);
    ASSERT_EQ(said.size(), 2u) << result.Out;
    EXPECT_EQ(said[0].rfind("parlino-backup: backing up " + c.Database + " into " + folder() +
                                " (started ",
                            0),
              0u)
        << said[0];
    // The byte count is that of the finished file: "copy of localhost:/d/parlino.fdb" is 8 + 24 =
    // 32 bytes, so the line reads "..., 32 bytes, in ...".
    EXPECT_EQ(said[1].rfind("parlino-backup: wrote " + folder() + "/" + added[0] + ", " +
                                std::to_string(readFile(folder() + "/" + added[0]).size()) +
                                " bytes, in ",
                            0),
              0u)
        << said[1];
  }
  // The second run may start in the same second as the first; the sequence suffix still gives it
  // its own name, so two files remain.
  EXPECT_EQ(backups().size(), 2u) << "each run adds a backup of its own, also within one second";
}

// A gbak that fails or is killed leaves no file behind, and --keep then deletes nothing.
TEST_F(BackupProgramTest, AFailedBackupLeavesNothingAndDeletesNothing) {
  ::mkdir(folder().c_str(), 0755);
  // Two existing backups that --keep 1 would both remove after a successful run; they must survive
  // each failure.
  const std::vector<std::string> older = {"parlino-2026-12-01T220000Z.fbk",
                                          "parlino-2026-12-02T220000Z.fbk"};
  for (const std::string& name : older) {
    writeFile(folder() + "/" + name, "old");
  }
  // For "fail" the reason is gbak's ERROR line. For "killed" gbak printed nothing, and the tool
  // names the signal.
  const std::pair<const char*, const char*> cases[] = {
      {"fail", "Your user name and password are not defined. Ask your database administrator to "
               "set up a Firebird login."},
      {"killed", "gbak was ended by a signal"},
  };
  for (const auto& [mode, reason] : cases) {
    const TRun result =
        run({"--database", "localhost:/d/p.fdb", "--to", folder(), "--keep", "1"}, mode);
    EXPECT_EQ(result.ExitCode, 1) << mode;
    EXPECT_EQ(result.Err, std::string("parlino-backup: the backup of localhost:/d/p.fdb failed: ") +
                              reason + "\n");
    // The script had already written "part" into its output file, so an unchanged folder shows
    // that the temporary file was removed and that nothing was deleted.
    EXPECT_EQ(backups(), older) << mode;
  }
}

TEST_F(BackupProgramTest, KeepDeletesTheOlderBackupsOfItsOwnNamingOnly) {
  ::mkdir(folder().c_str(), 0755);
  // Three tool backups among a note, a temporary file and a hand-named backup; only the tool's
  // complete names count toward --keep 2.
  const std::vector<std::string> present = {"notes.txt",
                                            "parlino-2026-12-01T220000Z.fbk",
                                            "parlino-2026-12-02T220000Z.fbk",
                                            "parlino-2026-12-03T220000Z.777.part",
                                            "parlino-2026-12-03T220000Z.fbk",
                                            "parlino-manual.fbk"};
  for (const std::string& name : present) {
    writeFile(folder() + "/" + name, "old");
  }
  const TRun result = run({"--database", "localhost:/d/p.fdb", "--to", folder(), "--keep", "2"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  std::vector<std::string> left = backups();
  ASSERT_EQ(left.size(), 5u);
  // The sorted listing puts the new backup fourth, between the newest old backup and
  // parlino-manual.fbk.
  const std::string made = left[3]; // sorts after 2026-12-03, before "parlino-manual"
  EXPECT_TRUE(parseBackupName(made)) << made;
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "parlino-2026-12-03T220000Z.777.part",
                                            "parlino-2026-12-03T220000Z.fbk", made,
                                            "parlino-manual.fbk"}));
  const std::vector<std::string> said = lines(result.Out);
  // Two lines for the backup, then one per deleted file, oldest first.
  ASSERT_EQ(said.size(), 4u) << result.Out;
  EXPECT_EQ(said[2], "parlino-backup: --keep 2: deleted the older backup "
                     "parlino-2026-12-01T220000Z.fbk");
  EXPECT_EQ(said[3], "parlino-backup: --keep 2: deleted the older backup "
                     "parlino-2026-12-02T220000Z.fbk");
}

TEST_F(BackupProgramTest, ARestoreHandsTheBackupToGbakForANewDatabaseOnly) {
  writeFile(fDir.file("b.fbk"), "backup");
  // A plain path as the target. Given -c, the script writes into its third argument, the new
  // database.
  const TRun restored = run({"--restore", fDir.file("b.fbk"), fDir.file("new.fdb")});
  ASSERT_EQ(restored.ExitCode, 0) << restored.Err;
  EXPECT_EQ(lines(note("arguments")),
            (std::vector<std::string>{"-c", fDir.file("b.fbk"), fDir.file("new.fdb")}));
  EXPECT_EQ(readFile(fDir.file("new.fdb")), "copy of " + fDir.file("new.fdb"));
  const std::vector<std::string> said = lines(restored.Out);
  ASSERT_EQ(said.size(), 2u) << restored.Out;
  // "(6 bytes)" is the length of "backup", the content of b.fbk.
  EXPECT_EQ(said[0], "parlino-backup: restoring " + fDir.file("b.fbk") + " (6 bytes) into " +
                         fDir.file("new.fdb"));

  // A failed restore says where it left gbak's incomplete database.
  const TRun failed = run({"--restore", fDir.file("b.fbk"), fDir.file("cut.fdb")}, "fail");
  // In "fail" mode the script leaves "part" in cut.fdb, and the error line names that file.
  EXPECT_EQ(failed.ExitCode, 1);
  EXPECT_NE(failed.Err.find("; the incomplete database file " + fDir.file("cut.fdb") +
                            " is left: delete it before the next try\n"),
            std::string::npos)
      << failed.Err;
}

TEST_F(BackupProgramTest, RefusesWithOneLineAndExitCodeOne) {
  writeFile(fDir.file("b.fbk"), "backup");
  writeFile(fDir.file("existing.fdb"), "the live database");
  writeFile(fDir.file("nodatabase.reg"), optionsFile({{"HTTPPort", "8989"}}));
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Line;
    // Empty keeps run()'s default PATH, with the script first.
    std::string Path = "";
  };
  // Both spellings of existing.fdb, bare and with localhost:, are refused, so the existing-file
  // check sees through the host. The last case sets PATH to /nonexistent, so no gbak can be found.
  const TCase cases[] = {
      {{"--keep", "0"}, "--keep needs a number of at least 1, not \"0\""},
      {{"--frobnicate"}, "unknown argument \"--frobnicate\" (see --help)"},
      {{"--options", fDir.file("missing.reg")},
       "cannot read the options file " + fDir.file("missing.reg")},
      {{"--options", fDir.file("nodatabase.reg")},
       "the options file " + fDir.file("nodatabase.reg") + " names no database (\"Database\")"},
      {{"--restore", fDir.file("missing.fbk"), fDir.file("new.fdb")},
       "no backup file " + fDir.file("missing.fbk")},
      {{"--restore", fDir.file("b.fbk"), fDir.file("existing.fdb")},
       fDir.file("existing.fdb") +
           " exists already: a restore makes a new database and never overwrites one"},
      {{"--restore", fDir.file("b.fbk"), "localhost:" + fDir.file("existing.fdb")},
       "localhost:" + fDir.file("existing.fdb") +
           " exists already: a restore makes a new database and never overwrites one"},
      {{"--database", "/d/p.fdb", "--to", fDir.file("backups")},
       "the backup of /d/p.fdb failed: gbak cannot be run: No such file or directory (Debian's "
       "package firebird3.0-utils installs it)",
       "/nonexistent"},
  };
  for (const TCase& c : cases) {
    const TRun result = run(c.Arguments, "", c.Path);
    EXPECT_EQ(result.ExitCode, 1) << c.Line;
    EXPECT_EQ(result.Err, "parlino-backup: " + c.Line + "\n");
  }
  // After all refusals the existing database is untouched, the script never recorded any
  // arguments, and no backup appeared.
  EXPECT_EQ(readFile(fDir.file("existing.fdb")), "the live database");
  EXPECT_EQ(note("arguments"), "") << "gbak never ran";
  EXPECT_TRUE(backups().empty());

  // Help is no failure: exit code 0 and the usage text on standard output.
  const TRun help = run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Out.rfind("usage: parlino-backup", 0), 0u) << help.Out;
}

} // namespace
