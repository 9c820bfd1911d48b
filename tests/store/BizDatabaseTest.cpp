/*
 * Tests TBizDatabase's connection life cycle. It covers the local-name check, the warning and
 * failure of each operation without a connection, and connect and disconnect with cached or
 * database-side key generators. It also covers the exception text of failed opens, commit
 * requests, database creation, sharing one connection among threads, logging outside the database
 * lock, and a local database file deleted or replaced while connected. The parameterised tests run
 * once per engine, with fDb as a separate connection for preparing and reading rows. Connect
 * failures arrive as EKVLSUserSessionException, whose message is compared by prefix.
 */
#include "store/BizDatabase.h"

#include "common/SystemTools.h"
#include "logging/KvLogger.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// existsDatabase looks for the file only when the connection name is local: no host or localhost.
// With host db1 the answer is false, although the file exists.
TEST(BizDatabaseNameTest, ExistsDatabaseDropsOnlyALocalhostPrefix) {
  testsupport::TTempDir dir;
  testsupport::writeFile(dir.file("a.fdb"), "x");
  TBizDatabase database;
  TBizDatabaseSettings settings;
  settings.Name = dir.file("a.fdb");
  const auto existsWith = [&](const std::string& aHost) {
    settings.Host = aHost;
    database.getIBBizDatabase().setDatabaseName(fbConnectionName(settings));
    return database.existsDatabase();
  };
  EXPECT_TRUE(existsWith(""));
  EXPECT_TRUE(existsWith("localhost"));
  EXPECT_FALSE(existsWith("db1"));
}

// Each call runs once while the array is initialised, before any check. Each must return false and
// log a warning naming that method.
TEST(BizDatabaseNameTest, OperationsWithoutAConnectionWarnAndFail) {
  TCapturedLog log;
  TBizDatabase database;
  std::string text;
  int number = 0;
  bool flag = false;
  TDateTime time;
  std::int64_t big = 0;
  std::vector<std::string> list;
  const std::pair<const char*, bool> calls[] = {
      {"login", database.login("a", "b", number)},
      {"retrieveAccounts", database.retrieveAccounts(&list)},
      {"existsAccountByName", database.existsAccountByName("a")},
      {"getAccount", database.getAccount(1, text, text, flag, number, time, time, big)},
      {"getAccountByName",
       database.getAccountByName("a", "b", true, number, flag, number, time, time, big)},
      {"getAccountData", database.getAccountData(1, &list)},
      {"deleteAccount", database.deleteAccount(1)},
  };
  for (const auto& [name, result] : calls) {
    EXPECT_FALSE(result) << name;
    EXPECT_TRUE(log.contains(KVLL_WARN, "db",
                             std::string("call of \"") + name + "\" while db is not connected"))
        << name << "\n"
        << log.dump();
  }
  // On failure checkAccount also fills the result text and sets the id to -1.
  int accountID = 0;
  EXPECT_FALSE(database.checkAccount("a", "b", ACT_SENDSMS, text, accountID, true));
  EXPECT_EQ(text, "500:db not connected");
  EXPECT_EQ(accountID, -1);
  EXPECT_TRUE(log.contains(KVLL_WARN, "db.checkaccount",
                           "call of \"checkAccount\" while db is not connected"));
  // Adding and changing: one warning, that of the existence test.
  const auto before = log.lines().size();
  EXPECT_FALSE(database.addAccount("a", "b", true, 1, TDateTime(), 0));
  EXPECT_FALSE(database.updateAccount(1, "a", "b", true, 1, TDateTime(), 0));
  // before + 2 means one line for each of the two calls.
  EXPECT_EQ(log.lines().size(), before + 2);
  // Absent lists fail without a warning.
  EXPECT_FALSE(database.retrieveAccounts(nullptr));
  EXPECT_FALSE(database.getAccountData(1, nullptr));
  EXPECT_EQ(log.lines().size(), before + 2);
}

class BizDatabaseTest : public dbtest::TDatabaseTest {
protected:
  // The message of the exception connect raises, "" when it connects.
  std::string connectError(TBizDatabase& aDatabase, const TBizDatabaseSettings& aSettings) {
    try {
      aDatabase.connect(aSettings);
    } catch (const EKVLSUserSessionException& e) {
      // Only EKVLSUserSessionException is caught; any other exception ends the test.
      return e.what();
    }
    return {};
  }
};

// With cached generators, connect loads every generator and raises it to its table's largest key.
// A row with key 123 makes the next value 124, while the account generator of an empty table stays
// 0. Disconnect writes the cached values back and disposes of every generator.
TEST_P(BizDatabaseTest, CachedGeneratorsAreReadiedAtConnectAndWrittenBackAtDisconnect) {
  fDb->exec("insert into smsserver_out (ID) values (123)");
  TCapturedLog log;
  TBizDatabase database;
  database.setCachedGenerators(true);
  database.connect(fDb->settings());
  EXPECT_TRUE(database.isConnected());
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect", "connect..."));
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect", "DB=" + fDb->connectionName()));
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect", "connect...OK"));
  ASSERT_NE(database.getSMSOutGenerator(), nullptr);
  EXPECT_EQ(database.getSMSOutGenerator()->getNewValue(), 124);
  EXPECT_EQ(database.getAccountGenerator()->getCurrentValue(), 0);

  database.disconnect();
  EXPECT_FALSE(database.isConnected());
  EXPECT_EQ(database.getSMSOutGenerator(), nullptr);
  EXPECT_EQ(TIBGenerator::openGeneratorCount(), 0);
  EXPECT_EQ(fDb->scalar("select gen_id(smsserver_out_GEN, 0) from rdb$database").asInt64(), 124);
}

// connect without settings reuses the last ones. It first disconnects, writing back the two values
// taken, then loads again, so the reloaded current value is 2. Three generators are open
// afterwards.
TEST_P(BizDatabaseTest, SecondConnectDisconnectsFirst) {
  TBizDatabase database;
  database.setCachedGenerators(true);
  database.connect(fDb->settings());
  database.getSMSInGenerator()->getNewValue();
  database.getSMSInGenerator()->getNewValue();
  database.connect(); // written back, disposed of, loaded again
  EXPECT_TRUE(database.isConnected());
  EXPECT_EQ(database.getSMSInGenerator()->getCurrentValue(), 2);
  EXPECT_EQ(TIBGenerator::openGeneratorCount(), 3);
  database.disconnect();
}

// Two gateway processes on one database: each key comes from its database generator when
// the row is written, so neither hands out a key the other took, and nothing waits for a
// disconnect to bring the generators up to date. Connect raises a generator to the largest
// key of its table, never lowers one that is ahead.
TEST_P(BizDatabaseTest, KeysComeFromTheDatabaseGeneratorsAtInsertTime) {
  // smsserver_in holds key 50 and its generator is raised to it on connect. smsserver_out's
  // generator is set ahead to 70 and is not lowered.
  fDb->exec("insert into smsserver_in (ID) values (50)");
  fDb->exec("set generator smsserver_out_GEN to 70");
  TBizDatabase first;
  TBizDatabase second;
  first.connect(fDb->settings());
  second.connect(fDb->settings());
  EXPECT_EQ(first.getSMSInGenerator(), nullptr); // nothing cached
  EXPECT_EQ(fDb->scalar("select gen_id(smsserver_in_GEN, 0) from rdb$database").asInt64(), 50);
  EXPECT_EQ(fDb->scalar("select gen_id(smsserver_out_GEN, 0) from rdb$database").asInt64(), 70);
  std::set<std::int64_t> keys;
  // Ten saves alternate between the two connections. All keys are distinct and above 50, so the
  // generator ends at 50 + 10 = 60.
  for (int i = 0; i < 5; ++i) {
    for (TBizDatabase* database : {&first, &second}) {
      const std::int64_t key =
          database->saveSMSIn(VTSMSMMT_TEXT, "4917", 0, "t", "", TDateTime(), TDateTime(), 1, 0, 1);
      EXPECT_TRUE(keys.insert(key).second) << key;
      EXPECT_GT(key, 50);
    }
  }
  // newKey takes each value from the database generator, so the two connections continue 71 and 72
  // in the order they ask.
  EXPECT_EQ(second.newKey(TBizDatabase::ktSMSOut), 71);
  EXPECT_EQ(first.newKey(TBizDatabase::ktSMSOut), 72);
  first.disconnect();
  second.disconnect();
  EXPECT_EQ(fDb->scalar("select gen_id(smsserver_in_GEN, 0) from rdb$database").asInt64(), 60);
}

// Each failed open throws a message with the fixed prefix of the open step and the engine's error
// type, ending with a quote. The failure is logged under connect.open, and operations fail
// afterwards. A wrong password can only be tried on the server engine.
TEST_P(BizDatabaseTest, OpenFailuresRaiseAndLeaveTheCoreDisconnected) {
  TBizDatabaseSettings wrongPath = fDb->settings();
  wrongPath.Name = fDb->folder() + "/missing/none.fdb";
  std::vector<TBizDatabaseSettings> failing{wrongPath};
  if (GetParam() == TDbEngine::server) {
    TBizDatabaseSettings wrongPassword = fDb->settings();
    wrongPassword.Password += "-wrong";
    failing.push_back(wrongPassword);
  }
  for (const TBizDatabaseSettings& settings : failing) {
    TCapturedLog log;
    TBizDatabase database;
    const std::string message = connectError(database, settings);
    EXPECT_EQ(message.rfind("Fehler bei Connect in UserSession:  (open) EFbError\"", 0), 0)
        << message;
    EXPECT_EQ(message.back(), '"');
    EXPECT_FALSE(database.isConnected());
    bool logged = false;
    for (const auto& line : log.lines()) {
      logged |= line.Level == KVLL_ERROR && line.Module == "connect.open" &&
                line.Message.rfind("t=EFbError e=", 0) == 0;
    }
    EXPECT_TRUE(logged) << log.dump();
    std::vector<std::string> list;
    EXPECT_FALSE(database.retrieveAccounts(&list));
  }
}

// After opening, connect readies the generators in its transaction step. A missing table or
// sequence fails that step with the generator problem in the message.
TEST_P(BizDatabaseTest, MissingTableOrGeneratorFailsTheTransactionStep) {
  const char* breakages[] = {"drop table smsserver_out", "drop sequence smsserver_in_GEN"};
  for (const char* breakage : breakages) {
    // Each breakage gets its own TTestDatabase, so the two drops do not affect each other.
    TTestDatabase broken(GetParam());
    broken.exec(breakage);
    TCapturedLog log;
    TBizDatabase database;
    const std::string message = connectError(database, broken.settings());
    EXPECT_EQ(message.rfind("Fehler bei Connect in UserSession:  (transaction) \"", 0), 0)
        << message;
    EXPECT_NE(message.find("Problem beim Generator"), std::string::npos) << message;
    EXPECT_FALSE(database.isConnected());
    EXPECT_TRUE(database.getIBBizDatabase().connected()); // the connection stays open
    EXPECT_EQ(TIBGenerator::openGeneratorCount(), 0);     // generators only while connected
    bool logged = false;
    for (const auto& line : log.lines()) {
      logged |= line.Level == KVLL_ERROR && line.Module == "connect.transaction" &&
                line.Message.rfind("e=", 0) == 0;
    }
    EXPECT_TRUE(logged) << log.dump();
  }
}

// writeAndRestart logs its own failures under module sql, with the given name in the message. Once
// connected, it leaves a running transaction behind.
TEST_P(BizDatabaseTest, WriteAndRestartLogsItsFailures) {
  TBizDatabase database;
  TCapturedLog log;
  database.writeAndRestart("saveSMSOut"); // never connected: nothing to commit, no start
  EXPECT_TRUE(log.contains(KVLL_ERROR, "sql", "on saveSMSOut.startTransaction: database not open"))
      << log.dump();
  database.connect(fDb->settings());
  database.writeAndRestart("deleteAccount");
  EXPECT_TRUE(database.getIBBizTransaction().inTransaction());
  database.disconnect();
}

// The core keeps one long-lived transaction, so a row fDb commits after connect stays invisible to
// it. claimCommitTransaction only raises a flag. checkAccount acts on the flag: it commits and
// restarts first, then finds the account and clears the flag.
TEST_P(BizDatabaseTest, CommitRequestLetsTheNextOperationSeeRowsCommittedElsewhere) {
  TBizDatabase database;
  database.connect(fDb->settings());
  EXPECT_FALSE(database.existsAccountByName("outside"));
  fDb->exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
            "accounttype) values (50, 'outside', :0, 'true', 3)",
            {encodeMD5("pw")});
  // The long-lived transaction still sees its snapshot.
  std::string result;
  int id = 0;
  EXPECT_FALSE(database.checkAccount("outside", "pw", ACT_SENDSMS, result, id, false));
  EXPECT_EQ(result, "401");
  database.claimCommitTransaction();
  EXPECT_FALSE(database.existsAccountByName("outside")); // does not honour the request
  EXPECT_TRUE(database.getClaimCommitTransaction());
  EXPECT_TRUE(database.checkAccount("outside", "pw", ACT_SENDSMS, result, id, false));
  EXPECT_EQ(id, 50);
  EXPECT_FALSE(database.getClaimCommitTransaction());
  database.disconnect();
}

// createDatabase logs in with the stored settings and creates the named file. The name carries a
// host prefix on the server engine and an apostrophe in the path. The database connection stays
// open while the core does not count as connected, and a second create of the same name throws
// EFbError.
TEST_P(BizDatabaseTest, CreateDatabaseMakesAnEmptyDatabaseAndOpensIt) {
  TBizDatabase database;
  database.setSettings(fDb->settings());
  const std::string name =
      (GetParam() == TDbEngine::server ? fDb->settings().Host + ":" : std::string()) +
      fDb->folder() + "/it's new.fdb";
  database.createDatabase(name);
  EXPECT_TRUE(database.getIBBizDatabase().connected());
  EXPECT_EQ(database.getIBBizDatabase().getDatabaseName(), name);
  // existsDatabase checks for a file only when the name is local, so on the server engine the
  // host-prefixed name may give false.
  EXPECT_TRUE(database.existsDatabase() || GetParam() == TDbEngine::server);
  EXPECT_FALSE(database.isConnected());
  EXPECT_THROW(database.createDatabase(name), EFbError); // the file exists
}

// Eight threads share one TBizDatabase. Each checks a login, adds 25 distinct accounts, and asks
// for a commit in every fifth round. All 200 additions must succeed, giving 201 accounts with the
// shared one, and the account generator must end at the largest id.
TEST_P(BizDatabaseTest, SharedConnectionServesManyThreads) {
  TBizDatabase database;
  database.connect(fDb->settings());
  ASSERT_TRUE(database.addAccount("shared", encodeMD5("pw"), true, 3, TDateTime(), 0));
  constexpr int IC_THREADS = 8;
  constexpr int IC_ROUNDS = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(IC_THREADS);
  for (int t = 0; t < IC_THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < IC_ROUNDS; ++i) {
        std::string result;
        int id = 0;
        if (!database.checkAccount("shared", "pw", ACT_RECEIVESMS, result, id, false)) {
          ++failures;
        }
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (!database.addAccount(name, "x", true, 1, TDateTime(), 0)) {
          ++failures;
        }
        if (i % 5 == 0) {
          database.claimCommitTransaction();
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, 0);
  std::vector<std::string> accounts;
  ASSERT_TRUE(database.retrieveAccounts(&accounts));
  EXPECT_EQ(accounts.size(), 1u + IC_THREADS * IC_ROUNDS);
  database.disconnect();
  // Every key was handed out once and the generator ends at the largest.
  EXPECT_EQ(fDb->scalar("select count(distinct accountid) from accounts").asInt64(),
            1 + IC_THREADS * IC_ROUNDS);
  EXPECT_EQ(fDb->scalar("select gen_id(ACCOUNTS_GEN, 0) from rdb$database").asInt64(),
            fDb->scalar("select max(accountid) from accounts").asInt64());
}

// Lines of the database side are written once the database lock is let go: an appender that
// takes its time (a slow disk) while writing a refused logon's warning holds up nobody who
// needs the database. The appender looks from another thread whether the lock is free.
class TLockProbe : public TKvLogAppender {
public:
  // The probe is registered with the global logger for as long as it exists.
  explicit TLockProbe(TBizDatabase& aDatabase) : fDatabase(aDatabase) {
    Logger().addAppender(this);
  }
  // Removes every registration of this appender. Walking from the end means a removal never shifts
  // an index still to be visited.
  ~TLockProbe() override {
    for (int i = Logger().getAppenderCount() - 1; i >= 0; --i) {
      if (Logger().getAppender(i) == this) {
        Logger().deleteAppender(i);
      }
    }
  }
  // For each db.checkaccount line, a separate thread tries to take the database lock, and the
  // logging thread waits for it. Free counts lines logged while the lock was released, and Held
  // counts lines logged while it was taken.
  void append(const TKvLoggerMessage& aEvent) override {
    if (aEvent.getLogModule() != "db.checkaccount") {
      return;
    }
    std::thread other([this] {
      TRecursiveCriticalSection& lock = fDatabase.getCSDatabase();
      if (lock.try_lock()) {
        lock.unlock();
        ++Free;
      } else {
        ++Held;
      }
    });
    other.join();
  }
  std::atomic<int> Free{0};
  std::atomic<int> Held{0};

private:
  TBizDatabase& fDatabase;
};

// Both refusals, a wrong password and an unknown name, must log their warnings while the lock is
// free: two lines found free and none held.
TEST_P(BizDatabaseTest, TheWarningsOfARefusedLogonAreWrittenOutsideTheDatabaseLock) {
  fDb->exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
            "accounttype) values (1, 'anna', 'digest', 'true', 3)");
  TBizDatabase database;
  database.connect(fDb->settings());
  TCapturedLog log;
  TLockProbe probe(database);
  std::string result;
  int account = 0;
  EXPECT_FALSE(database.checkAccount("anna", "wrong", ACT_SENDSMS, result, account, true));
  EXPECT_FALSE(database.checkAccount("nobody", "x", ACT_SENDSMS, result, account, true));
  EXPECT_TRUE(
      log.contains(KVLL_WARN, "db.checkaccount", "account \"anna\" found, password wrong -> fail"));
  EXPECT_TRUE(log.contains(KVLL_WARN, "db.checkaccount", "account \"nobody\" NOT found -> fail"));
  EXPECT_EQ(probe.Free, 2);
  EXPECT_EQ(probe.Held, 0);
  database.disconnect();
}

// The file of a database on this machine deleted while the gateway uses it (the engine
// would go on writing into it, and every row would be gone at the stop) is a lost database:
// nothing more is accepted that could not be stored, and it stays lost until a database
// file is there again; one replaced by another file is lost the same way and the
// replacement is connected.
TEST_P(BizDatabaseTest, ADatabaseFileDeletedOrReplacedWhileConnectedIsALostDatabase) {
  // The test needs the database file on this machine; a remote host skips it.
  const TBizDatabaseSettings settings = fDb->settings();
  if (!settings.Host.empty() && settings.Host != "localhost") {
    GTEST_SKIP() << "the server's database file is not on this machine";
  }
  TCapturedLog log;
  TBizDatabase database;
  // Short pauses of 20 and 50 ms make the background attempts come quickly.
  database.setReconnectTimings({std::chrono::milliseconds(20), std::chrono::milliseconds(50)});
  database.connect(settings);
  TVTSMSManagerMessage sms;
  sms.setRecipient("4917");
  sms.setTheMessage("text");
  ASSERT_GT(database.saveReceivedSMS(sms, NowUTC()), 0);

  // After the file is removed, the next save finds the loss, returns -1 and leaves the core
  // disconnected. Later saves and checkAccount then fail as not connected.
  ASSERT_EQ(std::remove(settings.Name.c_str()), 0);
  EXPECT_EQ(database.saveReceivedSMS(sms, NowUTC()), -1) << "kept in the modem";
  EXPECT_FALSE(database.isConnected());
  EXPECT_EQ(database.saveSMSOut(VTSMSMMT_TEXT, "4917", 0, "x", "", NowUTC(), "", 0, 0, 0), -1);
  std::string result;
  int account = 0;
  EXPECT_FALSE(database.checkAccount("anna", "x", ACT_SENDSMS, result, account, true));
  EXPECT_EQ(result, "500:db not connected") << "no send is accepted";
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged |= line.Level == KVLL_ERROR && line.Module == "db" &&
              line.Message.find("\" was deleted while the gateway used it") != std::string::npos;
  }
  EXPECT_TRUE(logged) << log.dump();
  // Background attempts keep going but cannot connect while no file exists.
  EXPECT_TRUE(database.isReconnecting());
  EXPECT_FALSE(database.isConnected()) << "no file to connect to";

  // Another database file put in its place is connected by the attempts.
  TTestDatabase other(GetParam());
  // Moving another database file onto the same path lets the attempts connect to it.
  ASSERT_EQ(std::rename(other.settings().Name.c_str(), settings.Name.c_str()), 0);
  ASSERT_TRUE(testsupport::waitFor([&] { return database.isConnected(); }));
  EXPECT_GT(database.saveReceivedSMS(sms, NowUTC()), 0);

  // Replaced while connected.
  TTestDatabase third(GetParam());
  // The next save notices the file replaced under the live connection. It logs the replaced
  // message naming saveSMSIn, and the attempts then connect to the new file.
  ASSERT_EQ(std::rename(third.settings().Name.c_str(), settings.Name.c_str()), 0);
  EXPECT_EQ(database.saveReceivedSMS(sms, NowUTC()), -1);
  EXPECT_TRUE(log.contains(KVLL_ERROR, "db",
                           "the database file \"" + settings.Name +
                               "\" was replaced while the gateway used it "
                               "(found by \"saveSMSIn\"): the database is "
                               "lost; nothing is stored until it can be "
                               "connected again"));
  ASSERT_TRUE(testsupport::waitFor([&] { return database.isConnected(); }));
  database.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Engines, BizDatabaseTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
