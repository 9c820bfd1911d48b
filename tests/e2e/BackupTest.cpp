// parlino-backup end to end: gbak through the Firebird server backs up the database of a
// gateway that sends and receives meanwhile; the backup restored into a new database carries
// a second gateway, and holds every row committed before the backup began.
#include "common/AttributedDocument.h"
#include "firebird/FbConnection.h"
#include "firebird/PIBSql.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tools/backup/BackupNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using dbtest::TDbEngine;

const std::string SC_ANNA = "smsusr=anna&smspwd=" + encodeMD5("geheim");

// The tables the gateway writes, with their keys.
const std::pair<const char*, const char*> SC_TABLES[] = {{"ACCOUNTS", "ACCOUNTID"},
                                                         {"SMSSERVER_IN", "ID"},
                                                         {"SMSSERVER_OUT", "ID"},
                                                         {"SMSSERVER_QUEUE", "ID"}};

// The keys of each of those tables, by table.
using TKeys = std::map<std::string, std::set<std::int64_t>>;

TKeys keysOf(const TFbConnectionSettings& aDatabase) {
  TFbDatabase database;
  database.setDatabaseName(fbConnectionName(aDatabase));
  database.params() = fbConnectionParams(aDatabase);
  database.open();
  TFbTransaction transaction(&database);
  transaction.startTransaction();
  TKeys keys;
  for (const auto& [table, key] : SC_TABLES) {
    for (const auto& row :
         fbRows(database, transaction, std::string("select ") + key + " from " + table, {})) {
      keys[table].insert(row[0].asInt64());
    }
  }
  transaction.commit();
  database.close();
  return keys;
}

// "SMSSERVER_IN: 3 rows", one line per table.
std::string counted(const TKeys& aKeys) {
  std::string text;
  for (const auto& [table, keys] : aKeys) {
    text += table + ": " + std::to_string(keys.size()) + " rows\n";
  }
  return text;
}

// The keys of aPart missing in aWhole, table by table ("" when none is).
std::string missing(const TKeys& aPart, const TKeys& aWhole) {
  std::string text;
  for (const auto& [table, keys] : aPart) {
    const auto whole = aWhole.find(table);
    for (const std::int64_t key : keys) {
      if (whole == aWhole.end() || whole->second.count(key) == 0) {
        text += table + " " + std::to_string(key) + "\n";
      }
    }
  }
  return text;
}

struct TToolRun {
  int ExitCode = -1;
  std::string Output; // standard output and error
};

// parlino-backup with aArguments; its output goes to a file of aFolder named after the run.
TToolRun runBackupTool(const std::string& aFolder, const std::vector<std::string>& aArguments) {
  static int runs = 0;
  const std::string output = aFolder + "/backup" + std::to_string(++runs) + ".out";
  TToolRun run;
  {
    TChildProcess tool(buildPath("tools/backup/parlino-backup"), aArguments, aFolder, output);
    run.ExitCode = tool.wait(120s);
  }
  run.Output = readFile(output);
  return run;
}

// The backups of the tool's naming in aFolder.
std::set<std::string> backupsIn(const std::string& aFolder) {
  std::set<std::string> names;
  for (const std::string& name : listDirectory(aFolder)) {
    if (parseBackupName(name)) {
      names.insert(name);
    }
  }
  return names;
}

// A folder the database server, which may run as a user of its own, can create a file in.
class TServerFolder : public TTempDir {
public:
  TServerFolder() { ::chmod(path().c_str(), 0777); }
};

// A gateway on the Firebird server with anna, who sends to 49... and receives from 4917...
parlinotest::TGatewaySetup annasGateway() {
  return {.Accounts = {{1, "admin", "admin", 255, {""}, {}},
                       {2, "anna", "geheim", 3, {"49"}, {"4917"}}}};
}

// What a gateway does all day, on a thread of its own until stopped: sends (answered at once,
// the queue sends them) and SMS that arrive.
class TTraffic {
public:
  explicit TTraffic(parlinotest::TGatewayFixture& aGateway)
      : fGateway(aGateway), fThread([this] { run(); }) {}
  ~TTraffic() { stop(); }
  TTraffic(const TTraffic&) = delete;
  TTraffic& operator=(const TTraffic&) = delete;

  void stop() {
    fStop = true;
    if (fThread.joinable()) {
      fThread.join();
    }
  }
  int rounds() const { return fRounds; }

private:
  void run() {
    while (!fStop) {
      const int round = ++fRounds;
      fGateway.get("/sendsms?" + SC_ANNA + "&receiver=491701234567&wait=0&message=Laufend%20" +
                   std::to_string(round));
      fGateway.deliver("+491712345678", "Eingang " + std::to_string(round));
    }
  }

  parlinotest::TGatewayFixture& fGateway;
  std::atomic<bool> fStop{false};
  std::atomic<int> fRounds{0};
  std::thread fThread;
};

TEST(BackupTest, ARestoredOnlineBackupHoldsEveryRowCommittedBeforeItBegan) {
  dbtest::requireEngine(TDbEngine::server);
  if (testing::Test::IsSkipped()) {
    return;
  }
  parlinotest::TGatewayFixture gateway(annasGateway());
  ASSERT_TRUE(gateway.start());
  for (int i = 1; i <= 3; ++i) {
    const auto sent = gateway.get("/sendsms?" + SC_ANNA +
                                  "&receiver=491701234567&message=Vorher%20" + std::to_string(i));
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    gateway.deliver("+491712345678", "Vorher " + std::to_string(i));
  }
  ASSERT_TRUE(waitFor(
      [&] { return gateway.database().scalar("select count(*) from smsserver_in").asInt64() == 3; },
      20s));

  const TTempDir backups;
  const TFbConnectionSettings original = gateway.database().settings();
  TKeys before;
  TToolRun backup;
  {
    TTraffic traffic(gateway);
    ASSERT_TRUE(waitFor([&] { return traffic.rounds() >= 2; }, 20s));
    before = keysOf(original);
    backup = runBackupTool(backups.path(),
                           {"--options", gateway.file("parlino.reg"), "--to", backups.path()});
    const int roundsDuringBackup = traffic.rounds();
    ASSERT_TRUE(waitFor([&] { return traffic.rounds() >= roundsDuringBackup + 2; }, 20s));
  }
  ASSERT_EQ(backup.ExitCode, 0) << backup.Output;
  const std::set<std::string> backedUp = backupsIn(backups.path());
  ASSERT_EQ(backedUp.size(), 1u) << backup.Output;
  const std::string made = backups.file(*backedUp.begin());
  EXPECT_NE(backup.Output.find("parlino-backup: backing up localhost:" + original.Name + " into " +
                               backups.path()),
            std::string::npos)
      << backup.Output;
  EXPECT_NE(backup.Output.find("parlino-backup: wrote " + made + ", "), std::string::npos)
      << backup.Output;

  // The restore as the documentation gives it: into a new database, with the gateway's login.
  const TServerFolder copyFolder;
  TFbConnectionSettings copy = original;
  copy.Name = copyFolder.file("restored.fdb");
  const TToolRun restore =
      runBackupTool(backups.path(), {"--restore", made, fbConnectionName(copy), "--options",
                                     gateway.file("parlino.reg")});
  ASSERT_EQ(restore.ExitCode, 0) << restore.Output;
  const TToolRun again = runBackupTool(backups.path(), {"--restore", made, fbConnectionName(copy),
                                                        "--options", gateway.file("parlino.reg")});
  EXPECT_EQ(again.ExitCode, 1) << "a restore never overwrites a database";
  EXPECT_NE(again.Output.find("exists already"), std::string::npos) << again.Output;

  const TKeys restored = keysOf(copy);
  const TKeys after = keysOf(original);
  EXPECT_EQ(missing(before, restored), "")
      << "rows committed before the backup began are missing from the copy; before:\n"
      << counted(before) << "copy:\n"
      << counted(restored);
  EXPECT_EQ(missing(restored, after), "") << "the copy holds rows the original never had";
  EXPECT_GE(before.at("SMSSERVER_IN").size(), 3u);
  EXPECT_GE(before.at("SMSSERVER_OUT").size(), 3u);

  // A second gateway runs on the copy: it hands out what arrived before and sends.
  parlinotest::TGatewaySetup onCopy{.Engine = std::nullopt};
  onCopy.Options = {{"Database", copy.Name},
                    {"DatabaseHost", copy.Host},
                    {"DatabaseUser", copy.Username},
                    {"DatabasePassword", copy.Password}};
  parlinotest::TGatewayFixture second(onCopy);
  ASSERT_TRUE(second.start());
  const auto fetched = second.get("/getnewsms?" + SC_ANNA);
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->status, 201) << fetched->body;
  TAttributedDocument document;
  document.setContent(fetched->body.substr(4));
  std::set<std::string> texts;
  for (int i = 0; i < document.getAttributeCount(); ++i) {
    texts.insert(document.getAttributes(i)
                     .getValueAsRecord()
                     .getAttributesByID("message")
                     ->getValueAsString());
  }
  for (const char* text : {"Vorher 1", "Vorher 2", "Vorher 3"}) {
    EXPECT_EQ(texts.count(text), 1u) << text;
  }
  const auto sent = second.get("/sendsms?" + SC_ANNA +
                               "&receiver=491701234567&message=Nach%20der%20Wiederherstellung");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
}

TEST(BackupTest, KeepLeavesTheNewestBackupsAndAFailedBackupDeletesNone) {
  dbtest::requireEngine(TDbEngine::server);
  if (testing::Test::IsSkipped()) {
    return;
  }
  dbtest::TTestDatabase database(TDbEngine::server);
  const TFbConnectionSettings& login = database.settings();
  const TTempDir backups;
  writeFile(backups.file("notes.txt"), "not a backup");
  const std::vector<std::string> tool = {"--database", database.connectionName(),
                                         "--user",     login.Username,
                                         "--password", login.Password,
                                         "--to",       backups.path()};
  std::vector<std::string> made;
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::string> arguments = tool;
    if (i == 3) {
      arguments.insert(arguments.end(), {"--keep", "2"});
    }
    const TToolRun run = runBackupTool(backups.path(), arguments);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    for (const std::string& name : backupsIn(backups.path())) {
      if (std::find(made.begin(), made.end(), name) == made.end()) {
        made.push_back(name);
      }
    }
  }
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(backupsIn(backups.path()), (std::set<std::string>{made[1], made[2]}));
  EXPECT_EQ(readFile(backups.file("notes.txt")), "not a backup");

  std::vector<std::string> wrongLogin = tool;
  wrongLogin[5] = "not-the-password";
  wrongLogin.insert(wrongLogin.end(), {"--keep", "1"});
  const TToolRun refused = runBackupTool(backups.path(), wrongLogin);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Output.find("parlino-backup: the backup of " + database.connectionName() +
                                " failed: "),
            std::string::npos)
      << refused.Output;
  EXPECT_EQ(backupsIn(backups.path()), (std::set<std::string>{made[1], made[2]}));
  const std::vector<std::string> files = listDirectory(backups.path());
  EXPECT_TRUE(std::none_of(files.begin(), files.end(), [](const std::string& aName) {
    return aName.ends_with(".part");
  })) << "a failed backup leaves no temporary file";
}

// The embedded engine holds its database for its own process: a backup of a bare path while a
// gateway runs on it is refused, with what to do instead.
TEST(BackupTest, ADatabaseAnotherProcessHoldsWithTheEmbeddedEngineIsRefusedWithAdvice) {
  dbtest::TTestDatabase database(TDbEngine::embedded);
  TFbDatabase held;
  held.setDatabaseName(database.connectionName());
  held.params() = fbConnectionParams(database.settings());
  held.open();
  const TTempDir backups;
  const TToolRun run = runBackupTool(
      backups.path(), {"--database", database.connectionName(), "--to", backups.path()});
  held.close();
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Output.find("a gateway holds it with the embedded engine: back it up through the "
                            "Firebird server"),
            std::string::npos)
      << run.Output;
  EXPECT_TRUE(listDirectory(backups.path()).size() == 1u) << "only the tool's output file";
}

} // namespace
