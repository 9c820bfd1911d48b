/*
 * Tests retrieveUnreadCounts and restartMainTransaction. retrieveUnreadCounts counts the rows of
 * smsserver_unread per account and adds the account name. Without a connection it warns and fails.
 * Once connected, it also sees rows that fDb commits later. Accounts without unread rows are left
 * out, and an id missing from ACCOUNTS gets an empty name.
 */
#include "store/AdminOperations.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using AdminOperationsTest = dbtest::TDatabaseTest;

TEST_P(AdminOperationsTest, CountsTheQueuedSMSPerAccountAsTheyAreNow) {
  dbtest::TTestDatabase& db = *fDb;
  db.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTTYPE) values (1, 'zoe', 2)");
  db.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTTYPE) values (2, 'anna', 2)");
  db.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTTYPE) values (3, 'idle', 2)");
  TBizDatabase database;
  std::vector<TUnreadCount> counts;
  {
    dbtest::TCapturedLog log;
    EXPECT_FALSE(retrieveUnreadCounts(database, counts));
    EXPECT_TRUE(log.contains(KVLL_WARN, "db",
                             "call of \"retrieveUnreadCounts\" while db is not connected"));
  }
  database.connect(db.settings());
  ASSERT_TRUE(retrieveUnreadCounts(database, counts));
  EXPECT_TRUE(counts.empty());
  // Rows another connection commits later are counted: the query starts a fresh snapshot.
  const char* rows[][2] = {{"10", "1"}, {"11", "1"}, {"10", "2"}, {"12", "9"}};
  for (const auto& row : rows) {
    db.exec(std::string("insert into smsserver_unread (ID, ACCOUNTID) values (") + row[0] + ", " +
            row[1] + ")");
  }
  ASSERT_TRUE(retrieveUnreadCounts(database, counts));
  ASSERT_EQ(counts.size(), 3u);
  // The entries come ordered by name: the empty name, then anna, then zoe, although zoe has the
  // lower id.
  EXPECT_EQ(counts[0].AccountName, ""); // account 9 is gone
  EXPECT_EQ(counts[0].AccountID, 9);
  EXPECT_EQ(counts[1].AccountName, "anna");
  EXPECT_EQ(counts[1].Count, 1);
  EXPECT_EQ(counts[2].AccountName, "zoe");
  EXPECT_EQ(counts[2].Count, 2);
  // Afterwards the core's main transaction is running again.
  restartMainTransaction(database);
  EXPECT_TRUE(database.getIBBizTransaction().inTransaction());
  database.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminOperationsTest,
                         testing::Values(dbtest::TDbEngine::embedded, dbtest::TDbEngine::server),
                         dbtest::engineName);

} // namespace
