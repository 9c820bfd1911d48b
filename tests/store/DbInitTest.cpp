/*
 * Runs the parlino-dbinit tool as a child process in a temporary directory and checks what it
 * leaves through TBizDatabase. A new database opens and accepts the administrator named on the
 * command line, and its generator can add a second account. A second run on the existing file
 * exits with 1, and missing arguments exit with 2 and print the usage text. The creation test runs
 * once per engine; the usage test needs no database.
 */
#include "store/BizDatabase.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using dbtest::TDbEngine;

class DbInitTest : public testing::TestWithParam<TDbEngine> {
protected:
  // After requireEngine, the temp directory gets mode 0777, so processes of any user may create
  // files in it, not only the test's own.
  void SetUp() override {
    dbtest::requireEngine(GetParam());
    ::chmod(fDir.path().c_str(), 0777);
  }

  // Starts the tool with the temp directory as its working directory and its output going to
  // output.txt there, and returns its exit code.
  int runDbInit(const std::vector<std::string>& aArguments) {
    testsupport::TChildProcess process(testsupport::buildPath("tools/dbinit/parlino-dbinit"),
                                       aArguments, fDir.path(), fDir.file("output.txt"));
    return process.wait();
  }

  testsupport::TTempDir fDir;
};

TEST_P(DbInitTest, MakesADatabaseTheServerConnectsTo) {
  TBizDatabaseSettings settings;
  settings.Name = fDir.file("new.fdb");
  settings.Encoding = "UTF8";
  std::vector<std::string> arguments{"--admin", "root", "Grüße!"};
  if (GetParam() == TDbEngine::server) {
    const dbtest::TServerLogin login = dbtest::serverLogin();
    settings.Host = login.Host;
    settings.Username = login.User;
    settings.Password = login.Password;
    // On the server engine the tool gets the same login as the test's own connection; the embedded
    // engine needs only the SYSDBA user name.
    arguments.insert(arguments.end(), {"--user", login.User, "--password", login.Password});
  } else {
    settings.Username = "SYSDBA";
  }
  // The connection name built from the settings goes first, ahead of the --admin, --user and
  // --password options.
  arguments.insert(arguments.begin(), fbConnectionName(settings));
  ASSERT_EQ(runDbInit(arguments), 0) << testsupport::readFile(fDir.file("output.txt"));
  // Only the database appeared: no log file of the tool.
  EXPECT_EQ(testsupport::listDirectory(fDir.path()),
            (std::vector<std::string>{"new.fdb", "output.txt"}));

  TBizDatabase database;
  database.connect(settings);
  int type = 0;
  EXPECT_TRUE(database.login("root", "Grüße!", type));
  // The test expects type 255 for the administrator the tool created.
  EXPECT_EQ(type, 255);
  std::string result;
  int id = 0;
  EXPECT_TRUE(database.checkAccount("root", "Grüße!", ACT_CLEARSMSMEMORY, result, id, false));
  // The generator knows the administrator's key.
  EXPECT_TRUE(database.addAccount("second", "x", true, 1, TDateTime(), 0));
  std::vector<std::string> accounts;
  ASSERT_TRUE(database.retrieveAccounts(&accounts));
  EXPECT_EQ(accounts.size(), 2u);
  database.disconnect();

  // A second run refuses to touch the existing database.
  EXPECT_EQ(runDbInit(arguments), 1);
  // The refusal names the step that failed, creating the database, in its output.
  EXPECT_NE(testsupport::readFile(fDir.file("output.txt")).find("creating the database"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, DbInitTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

TEST(DbInitUsageTest, MissingArgumentsShowTheUsage) {
  testsupport::TTempDir dir;
  // Three argument lists that each lack something: nothing at all, only the file, and --admin with
  // a name but no password.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"x.fdb"},
        std::vector<std::string>{"x.fdb", "--admin", "onlyname"}}) {
    testsupport::TChildProcess process(testsupport::buildPath("tools/dbinit/parlino-dbinit"),
                                       arguments, dir.path(), dir.file("output.txt"));
    EXPECT_EQ(process.wait(), 2);
  }
  EXPECT_NE(testsupport::readFile(dir.file("output.txt")).find("usage: parlino-dbinit"),
            std::string::npos);
  // At most output.txt remains, so no run may have created x.fdb.
  EXPECT_FALSE(testsupport::listDirectory(dir.path()).size() > 1);
}

} // namespace
