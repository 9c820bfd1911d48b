/*
 * Tests the account administration functions against a test database, once on each engine the
 * suite is instantiated for. The fixture seeds rows through fDb with plain SQL, then connects the
 * TBizDatabase under test with the same settings, so each check covers what the functions read
 * from and write to the database. It covers account summaries with their type and state, and
 * pattern editing per account and per send or receive kind, with its effect on routing. It also
 * covers the upgrade an older schema gets on connecting: search indexes, and pattern-key
 * generators that pass over keys given by hand.
 */
#include "store/AccountAdministration.h"

#include "firebird/FbSQLText.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

class AccountAdministrationTest : public dbtest::TDatabaseTest {
protected:
  // Disconnects any test that left fDatabase connected, since several tests end without doing so.
  void TearDown() override {
    if (fDatabase.isConnected()) {
      fDatabase.disconnect();
    }
  }
  // The active flag is passed as text, and the expiration stays empty unless one is given.
  void addAccount(int aId, const std::string& aName, int aType, const char* aActive,
                  const TSQLValue& aExpiration = {}) {
    fDb->exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
              "accounttype, expirationtime) values (:0, :1, 'x', :2, :3, :4)",
              {aId, aName, aActive, aType, aExpiration});
  }
  // Returns the pattern texts of one account and kind in the order the function gives them. A
  // failed read fails the test but still returns whatever was collected.
  std::vector<std::string> patterns(int aAccount, TPatternKind aKind) {
    std::vector<TAccountPattern> rows;
    EXPECT_TRUE(retrieveAccountPatterns(fDatabase, aAccount, aKind, rows));
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const TAccountPattern& row : rows) {
      texts.push_back(row.Pattern);
    }
    return texts;
  }

  TBizDatabase fDatabase;
};

TEST_P(AccountAdministrationTest, AccountsComeWithTheirTypeAndState) {
  addAccount(1, "admin", IC_ACCOUNTTYPE_ADMIN, "true");
  addAccount(2, "alt", IC_ACCOUNTTYPE_ADMIN, "true", TDateTime::encode(2001, 1, 1, 0, 0, 0, 0));
  addAccount(3, "anna", 3, "false");
  // "True" with a capital still counts as active, and an expiration ahead keeps the account
  // usable.
  addAccount(4, "bert", 1, "True", TDateTime::encode(2099, 1, 1, 0, 0, 0, 0));
  fDatabase.connect(fDb->settings());
  std::vector<TAccountSummary> accounts;
  ASSERT_TRUE(retrieveAccountSummaries(fDatabase, accounts));
  ASSERT_EQ(accounts.size(), 4u);
  struct TExpected {
    const char* Name;
    int Type;
    bool Usable;
    bool Administrator;
  } expected[] = {{"admin", 255, true, true},
                  {"alt", 255, false, false}, // expired
                  {"anna", 3, false, false},  // inactive
                  {"bert", 1, true, false}};
  // Summaries come back in account id order, so index i holds id i + 1. The administrator flag
  // needs both the administrator type, 255 here, and a usable account.
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(accounts[i].AccountID, static_cast<int>(i + 1));
    EXPECT_EQ(accounts[i].Name, expected[i].Name);
    EXPECT_EQ(accounts[i].Type, expected[i].Type) << expected[i].Name;
    EXPECT_EQ(accounts[i].isUsable(), expected[i].Usable) << expected[i].Name;
    EXPECT_EQ(accounts[i].isActiveAdministrator(), expected[i].Administrator) << expected[i].Name;
  }
  fDatabase.disconnect();
  // Once disconnected, reading fails instead of returning rows.
  EXPECT_FALSE(retrieveAccountSummaries(fDatabase, accounts));
}

TEST_P(AccountAdministrationTest, PatternsAreEditedPerAccountAndRouteAtOnce) {
  addAccount(1, "anna", 3, "true");
  addAccount(2, "bert", 3, "true");
  // A pattern given a key by hand, as an SQL tool would, before the gateway connects.
  fDb->exec("insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) values (7, 2, '4930')");
  fDatabase.connect(fDb->settings());

  // Before any pattern exists, the account may send to no number.
  EXPECT_FALSE(fDatabase.checkSMSForSend("4917612345", 1));
  ASSERT_TRUE(addAccountPattern(fDatabase, 1, pkSend, "+4917"));
  ASSERT_TRUE(addAccountPattern(fDatabase, 1, pkSend, "4930"));
  // An empty receive pattern matches any receiver, as the check of "4988" below shows.
  ASSERT_TRUE(addAccountPattern(fDatabase, 1, pkReceive, ""));
  EXPECT_EQ(patterns(1, pkSend), (std::vector<std::string>{"+4917", "4930"}));
  EXPECT_EQ(patterns(1, pkReceive), (std::vector<std::string>{""}));
  EXPECT_EQ(patterns(2, pkSend), (std::vector<std::string>{"4930"}));
  // The keys follow the one given by hand.
  EXPECT_EQ(fDb->scalar("select min(ID) from SMSSERVER_OUTPATTERNS where ACCOUNTID = 1").asInt64(),
            8);
  // Committed: the routing sees them at once.
  EXPECT_TRUE(fDatabase.checkSMSForSend("4917612345", 1));
  TVTSMSManagerMessage sms;
  sms.setRecipient("4988");
  EXPECT_TRUE(fDatabase.checkSMSForUnread(&sms, 1));

  std::vector<TAccountPattern> rows;
  ASSERT_TRUE(retrieveAccountPatterns(fDatabase, 1, pkSend, rows));
  // rows[0] is "+4917" and rows[1] is "4930", in the order the listing above showed. Changing the
  // first to "+4916" removes the match for the 4917 number.
  ASSERT_TRUE(changeAccountPattern(fDatabase, 1, pkSend, rows[0].ID, "+4916"));
  EXPECT_FALSE(fDatabase.checkSMSForSend("4917612345", 1));
  // Another account's pattern is neither changed nor removed through this one.
  EXPECT_FALSE(changeAccountPattern(fDatabase, 1, pkSend, 7, "49"));
  EXPECT_FALSE(deleteAccountPattern(fDatabase, 1, pkSend, 7));
  EXPECT_FALSE(deleteAccountPattern(fDatabase, 1, pkReceive, rows[0].ID)) << "another table";
  ASSERT_TRUE(deleteAccountPattern(fDatabase, 1, pkSend, rows[1].ID));
  EXPECT_EQ(patterns(1, pkSend), (std::vector<std::string>{"+4916"}));
  EXPECT_EQ(patterns(2, pkSend), (std::vector<std::string>{"4930"}));
}

TEST_P(AccountAdministrationTest, AnOlderDatabaseGetsTheSearchIndexesAndPatternKeys) {
  // The schema as it was: no indexes for the lists and their searches, no generators of
  // pattern keys.
  TTestDatabase old(GetParam(), false);
  // Runs every statement of the current schema script except those that name the new indexes or
  // the pattern generators, which gives the older schema.
  std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  for (const std::string& statement : splitSQLScript(schema)) {
    if (statement.find("IX_SMSIN_") == std::string::npos &&
        statement.find("IX_SMSOUT_") == std::string::npos &&
        statement.find("PATTERNS_GEN") == std::string::npos) {
      old.exec(statement);
    }
  }
  // A key given by hand before the upgrade; the generator created on connect must start above it.
  old.exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (41, 1, '49')");
  const std::string indexes = "select count(*) from RDB$INDICES where RDB$INDEX_NAME in "
                              "('IX_SMSIN_MESSAGE_DATE', 'IX_SMSIN_ORIGINATOR', "
                              "'IX_SMSOUT_CREATE_DATE', 'IX_SMSOUT_RECIPIENT', 'IX_SMSIN_ID_DESC', "
                              "'IX_SMSOUT_ID_DESC')";
  // None of the six indexes may exist before connecting, so the count of 6 afterwards shows that
  // connect added them.
  ASSERT_EQ(old.scalar(indexes).asInt64(), 0);

  // Captures the log so the schema messages of the connect can be checked.
  TCapturedLog log;
  fDatabase.connect(old.settings());
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the index IX_SMSIN_MESSAGE_DATE for the search of received SMS "
                           "by date"))
      << log.dump();
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the generator SMSSERVER_INPATTERNS_GEN for the keys of the "
                           "patterns the accounts page adds"));
  EXPECT_EQ(old.scalar(indexes).asInt64(), 6);
  ASSERT_TRUE(addAccountPattern(fDatabase, 1, pkReceive, "4930"));
  // 41 was the highest key, so the first generated key is 42.
  EXPECT_EQ(old.scalar("select max(ID) from SMSSERVER_INPATTERNS").asInt64(), 42);
  fDatabase.disconnect();

  // Keys given by hand meanwhile are passed over too; otherwise nothing more to do.
  old.exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (90, 1, '31')");
  // Only the log lines from the second connect on are checked.
  const std::size_t before = log.lines().size();
  fDatabase.connect(old.settings());
  ASSERT_TRUE(addAccountPattern(fDatabase, 1, pkReceive, "33"));
  EXPECT_EQ(old.scalar("select max(ID) from SMSSERVER_INPATTERNS").asInt64(), 91);
  const auto lines = log.lines();
  for (std::size_t i = before; i < lines.size(); ++i) {
    // On this connect, the schema module may log only lines beginning with "raised", so no index
    // or generator is added again.
    EXPECT_TRUE(lines[i].Module != "connect.schema" || lines[i].Message.find("raised") == 0)
        << lines[i].Message;
  }
}

// Runs every test of the suite on the embedded and the server engine, named by dbtest::engineName.
INSTANTIATE_TEST_SUITE_P(Engines, AccountAdministrationTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
