// A received SMS stored as the rules for received SMS decide: accounts besides or instead of
// the receive patterns, accounts left out, a blocked sender's SMS marked and copied to none;
// and the columns and tables of the rules added to a database of an older schema.
#include "common/SystemTools.h"
#include "store/BizDatabase.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TDbEngine;

// Three active accounts, with account 1 reached through a receive pattern; every case stores the
// same SMS and compares which accounts got an unread copy.
class ReceivedCopiesTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    for (int account = 1; account <= 3; ++account) {
      fDb->exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
                "accounttype) values (?, ?, 'x', 'true', 2)",
                {account, "account" + std::to_string(account)});
    }
    // The pattern 4917 belongs to account 1, and the recipient used below, 491711234567, reaches
    // account 1 through it.
    fDb->exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (1, 1, '4917')");
  }

  // Accounts holding an unread copy of one stored SMS, in ascending order so they compare directly
  // with the expected lists.
  std::vector<int> copiesOf(std::int64_t aKey) {
    std::vector<int> accounts;
    for (const auto& row : fDb->query(
             "select ACCOUNTID from smsserver_unread where ID = ? order by ACCOUNTID", {aKey})) {
      accounts.push_back(row[0].asInteger());
    }
    return accounts;
  }
};

TEST_P(ReceivedCopiesTest, StoresTheCopiesTheRulesAskFor) {
  TBizDatabase database;
  database.connect(fDb->settings());
  TVTSMSManagerMessage sms;
  sms.setRecipient("491711234567");
  sms.setTheMessage("SERVICE Drucker kaputt");
  struct TCase {
    const char* What;
    TReceivedCopies Copies;
    std::vector<int> Accounts;
  };
  // Braces fill TReceivedCopies in order. Judged by the expectations, the second value keeps the
  // patterns' accounts, the third adds accounts and the fourth leaves accounts out: {false, true,
  // {2}, {1}} gives 1 plus 2 minus 1, so {2}. An account that does not exist, 99, adds nothing.
  const TCase cases[] = {
      {"the patterns alone", {}, {1}},
      {"an account besides them", {false, true, {2}, {}}, {1, 2}},
      {"an account instead of them", {false, false, {2}, {}}, {2}},
      {"an account left out", {false, true, {2}, {1}}, {2}},
      {"an account that does not exist", {false, true, {99}, {}}, {1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case stores the SMS anew under a fresh key, so its copies are counted apart from those
    // of earlier cases.
    const std::int64_t key = database.saveReceivedSMS(sms, NowUTC(), c.Copies);
    ASSERT_GT(key, 0);
    EXPECT_EQ(copiesOf(key), c.Accounts);
    // Without blocking, BLOCKED stays NULL rather than 0.
    EXPECT_TRUE(fDb->scalar("select BLOCKED from smsserver_in where ID = ?", {key}).isNull());
  }

  TReceivedCopies blocked;
  blocked.Blocked = true;
  // Account 2 is asked for, but blocking wins: no copy is made at all, yet the SMS itself is
  // stored with BLOCKED set to 1.
  blocked.ExtraAccounts = {2};
  const std::int64_t key = database.saveReceivedSMS(sms, NowUTC(), blocked);
  ASSERT_GT(key, 0);
  EXPECT_TRUE(copiesOf(key).empty());
  EXPECT_EQ(fDb->scalar("select BLOCKED from smsserver_in where ID = ?", {key}).asInt64(), 1);
  EXPECT_EQ(fDb->scalar("select ORIGINATOR from smsserver_in where ID = ?", {key}).asString(),
            "491711234567")
      << "stored all the same";
}

TEST_P(ReceivedCopiesTest, AnOlderDatabaseGetsTheRulesTablesAtConnect) {
  // The database loses the rules' tables, their sequence and the BLOCKED column, as an older
  // schema lacks them; connecting must add them back empty.
  fDb->exec("drop table RECEIVE_RULE_REPLIES");
  fDb->exec("drop table RECEIVE_RULES");
  fDb->exec("drop sequence RECEIVE_RULES_GEN");
  fDb->exec("alter table smsserver_in drop BLOCKED");
  TBizDatabase database;
  database.connect(fDb->settings());
  EXPECT_EQ(fDb->scalar("select count(*) from RECEIVE_RULES").asInt64(), 0);
  EXPECT_EQ(fDb->scalar("select count(*) from RECEIVE_RULE_REPLIES").asInt64(), 0);
  // gen_id steps the re-created sequence by one and returns 1, so it starts from zero.
  EXPECT_EQ(fDb->scalar("select gen_id(RECEIVE_RULES_GEN, 1) from RDB$DATABASE").asInt64(), 1);
  // count(BLOCKED) counts only values that are not NULL: the column exists again and is NULL in
  // every row.
  EXPECT_EQ(fDb->scalar("select count(BLOCKED) from smsserver_in").asInt64(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReceivedCopiesTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
