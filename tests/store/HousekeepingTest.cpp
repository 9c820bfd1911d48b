/*
 * Tests TDatabaseHousekeeper on both engines against a clock fixed at SC_NOW. Rows are inserted
 * with dates a given number of days back, and a housekeeper is configured with the database
 * settings, an owner name and THousekeepingSettings. Each test then calls runOnce and checks the
 * keys that survive, the run's Outcome and Deleted counts, the log lines and the
 * SMSSERVER_HOUSEKEEPING row. The fixture keeps every table for 30 days and deletes in batches of
 * two rows, so a handful of rows already spans several batches.
 */
#include "store/Housekeeping.h"

#include "firebird/FbSQLText.h"
#include "store/BizDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// Fixed "now" for every housekeeper here, so ages in days come out exact whenever the test runs.
const TDateTime SC_NOW = TDateTime::encode(2026, 6, 1, 12, 0, 0);
// Milliseconds per day, 86,400,000. daysAgo(40) subtracts 3,456,000,000 ms, more than a 32-bit int
// holds, so the constant and the product are 64-bit.
constexpr std::int64_t IC_DAY = 24LL * 60 * 60 * 1000;

TDateTime daysAgo(int aDays) {
  return SC_NOW.addMilliseconds(-aDays * IC_DAY);
}

// Rows of every table the housekeeping looks at, made old or young by their dates, and what
// must stay of them whatever their age: unread SMS, messages queued or being sent, pending
// webhook events.
class HousekeepingTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    // The base SetUp may have skipped the test for an engine that is not available; the settings
    // are then left alone.
    if (IsSkipped()) {
      return;
    }
    fSettings.KeepReceivedDays = 30;
    fSettings.KeepSentDays = 30;
    fSettings.KeepQueueDays = 30;
    fSettings.KeepEventsDays = 30;
    // Two rows per batch, so five old received SMS take three batches and a stop can fall between
    // them.
    fSettings.BatchRows = 2;
  }

  // A housekeeper of this database on the test's clock.
  std::unique_ptr<TDatabaseHousekeeper> housekeeper(const std::string& aOwner = "gw1:8989") {
    // The lambda is the housekeeper's clock, so each keeper judges ages against SC_NOW.
    auto keeper = std::make_unique<TDatabaseHousekeeper>([] { return SC_NOW; });
    keeper->configure(fDb->settings(), aOwner, fSettings);
    return keeper;
  }

  // MESSAGE_DATE and RECEIVE_DATE both get the same age, so the row is equally old whichever of
  // the two the housekeeper compares.
  void received(std::int64_t aId, int aAgeDays, const std::string& aText) {
    fDb->exec("insert into smsserver_in (ID, ORIGINATOR, MESSAGE_DATE, RECEIVE_DATE, SMSTEXT) "
              "values (?, '4930123', ?, ?, ?)",
              {aId, daysAgo(aAgeDays), daysAgo(aAgeDays), aText});
  }
  // Copies a received row into smsserver_unread for one account; that copy is what keeps an old
  // received SMS alive below.
  void unreadCopy(std::int64_t aId, int aAccount) {
    fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, ORIGINATOR, MESSAGE_DATE, "
              "RECEIVE_DATE, SMSTEXT) select ID, ?, ORIGINATOR, MESSAGE_DATE, RECEIVE_DATE, "
              "SMSTEXT from smsserver_in where ID = ?",
              {aAccount, aId});
  }
  void sent(std::int64_t aId, int aAgeDays, const std::string& aText) {
    fDb->exec("insert into smsserver_out (ID, RECIPIENT, SMSTEXT, CREATE_DATE, STATUS) values "
              "(?, '4930123', ?, ?, 'S')",
              {aId, aText, daysAgo(aAgeDays)});
  }
  // A message of the queue with two parts, linked to its row of smsserver_out when aOutId > 0.
  void message(std::int64_t aId, const std::string& aState, int aAgeDays, std::int64_t aOutId = 0) {
    // EXPIRES is one day later than CREATED: with age 40 the message expired 39 days ago. OUTID
    // stays NULL unless a row of smsserver_out is given.
    fDb->exec("insert into SMSSERVER_QUEUE (ID, STATE, KIND, RECEIVER, CREATED, EXPIRES, "
              "NEXT_ATTEMPT, OUTID) values (?, ?, 'txt', '4930123', ?, ?, ?, ?)",
              {aId, aState, daysAgo(aAgeDays), daysAgo(aAgeDays - 1), daysAgo(aAgeDays),
               aOutId > 0 ? TSQLValue(aOutId) : TSQLValue::null()});
    // Each message gets two parts, so six deleted messages account for the 12 parts expected
    // below. A part is 'queued' only for a queued message and 'sent' otherwise.
    for (int part = 1; part <= 2; ++part) {
      fDb->exec("insert into SMSSERVER_QUEUEPARTS (MESSAGEID, PARTNUMBER, STATE) values (?, ?, ?)",
                {aId, part, aState == "queued" ? "queued" : "sent"});
    }
  }
  // A webhook event: pending ('P'), delivered ('D', aAgeDays ago) or a dead letter ('X', whose
  // last round of tries began aAgeDays ago).
  void event(std::int64_t aId, const std::string& aState, int aAgeDays) {
    // CREATED lies one day before the age, while RETRYFROM and NEXTTRY lie at the age. SOURCEKEY
    // is -aId, which differs for each event, and DELIVERED is set only for state 'D'.
    fDb->exec("insert into API_EVENTS (ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, RETRYFROM, "
              "NEXTTRY, ATTEMPTS, SOURCEKEY, DELIVERED) values (?, 1, 'message.status', '{}', ?, "
              "?, ?, ?, 0, ?, ?)",
              {aId, aState, daysAgo(aAgeDays + 1), daysAgo(aAgeDays), daysAgo(aAgeDays), -aId,
               aState == "D" ? TSQLValue(daysAgo(aAgeDays)) : TSQLValue::null()});
  }

  // The receipt wish of an SMPP message submitted aAgeDays ago, and a receipt of a message
  // that ended aAgeDays ago.
  void receiptWish(std::int64_t aId, int aAgeDays) {
    fDb->exec("insert into SMPP_MESSAGES (ID, ACCOUNTID, RECEIPTS, SUBMITTED) values (?, 1, 1, ?)",
              {aId, daysAgo(aAgeDays)});
  }
  void receipt(std::int64_t aId, int aAgeDays) {
    // MESSAGEID is aId + 1000, so receipt 51 refers to 1051. SUBMITTED lies a day before DONE.
    fDb->exec("insert into SMPP_RECEIPTS (ID, ACCOUNTID, MESSAGEID, STAT, ERRORCODE, SUBMITTED, "
              "DONE) values (?, 1, ?, 'DELIVRD', 0, ?, ?)",
              {aId, aId + 1000, daysAgo(aAgeDays + 1), daysAgo(aAgeDays)});
  }

  // Gathers the first column of every row into a set, so order and duplicates play no part in the
  // comparisons.
  std::set<std::int64_t> keys(const std::string& aSQL) {
    std::set<std::int64_t> found;
    for (const auto& row : fDb->query(aSQL)) {
      found.insert(row[0].asInt64());
    }
    return found;
  }
  // Ids of the SMS indexed in SMSSERVER_WORDS under one list; the assertions below show 'I'
  // holding received SMS and 'O' holding sent ones.
  std::set<std::int64_t> indexedSMS(const char* aList) {
    return keys(std::string("select distinct SMSID from SMSSERVER_WORDS where LIST = '") + aList +
                "'");
  }

  THousekeepingSettings fSettings;
};

TEST_P(HousekeepingTest, WhatIsOlderGoesWhatIsYoungerOrStillOpenStays) {
  received(1, 40, "alte Nachricht eins");
  received(2, 40, "alte Nachricht zwei, noch ungelesen");
  unreadCopy(2, 7);
  // Just past the 30-day limit at 31 days, and just within it at 29 days.
  received(3, 31, "gerade zu alt");
  received(4, 29, "noch jung");
  sent(11, 40, "alt gesendet");
  // Old, but message 22 still in the queue points to it, so it must stay.
  sent(12, 40, "alt, Nachricht noch in der Warteschlange");
  sent(13, 5, "jung gesendet");
  message(21, "sent", 40, 11);
  message(22, "queued", 40, 12);
  // Of the old queue messages, only 'sending' (23) and 'queued' (22) stay. The six ended ones
  // (sent, delivered, failed, expired, cancelled, uncertain) go.
  message(23, "sending", 40);
  message(24, "delivered", 40);
  message(25, "failed", 40);
  message(26, "expired", 40);
  message(27, "cancelled", 40);
  message(28, "uncertain", 40);
  message(29, "delivered", 10);
  // Pending event 31 stays though old; old events 32 (delivered) and 33 (dead letter) go; young
  // events 34 and 35 stay.
  event(31, "P", 40);
  event(32, "D", 40);
  event(33, "X", 40);
  event(34, "X", 10);
  event(35, "D", 10);
  // Of each pair of SMPP rows, the one 40 days old goes and the one 10 days old stays.
  receiptWish(41, 40);
  receiptWish(42, 10);
  receipt(51, 40);
  receipt(52, 10);
  ASSERT_EQ(indexedSMS("I"), (std::set<std::int64_t>{1, 2, 3, 4})) << "the triggers index them";
  ASSERT_EQ(indexedSMS("O"), (std::set<std::int64_t>{11, 12, 13}));

  TCapturedLog log;
  const THousekeepingRun run = housekeeper()->runOnce();
  EXPECT_EQ(run.Outcome, hoDone);
  // Received 1 and 3 go; 2 stays because of its unread copy, and 4 is young.
  EXPECT_EQ(keys("select ID from smsserver_in"), (std::set<std::int64_t>{2, 4}));
  EXPECT_EQ(keys("select ID from smsserver_unread"), (std::set<std::int64_t>{2}))
      << "the unread queues are never touched";
  EXPECT_EQ(keys("select ID from smsserver_out"), (std::set<std::int64_t>{12, 13}));
  EXPECT_EQ(keys("select ID from SMSSERVER_QUEUE"), (std::set<std::int64_t>{22, 23, 29}));
  EXPECT_EQ(keys("select distinct MESSAGEID from SMSSERVER_QUEUEPARTS"),
            (std::set<std::int64_t>{22, 23, 29}))
      << "the parts go with their message";
  EXPECT_EQ(keys("select ID from API_EVENTS"), (std::set<std::int64_t>{31, 34, 35}));
  EXPECT_EQ(indexedSMS("I"), (std::set<std::int64_t>{2, 4})) << "the word index follows";
  EXPECT_EQ(indexedSMS("O"), (std::set<std::int64_t>{12, 13}));

  EXPECT_EQ(keys("select ID from SMPP_MESSAGES"), (std::set<std::int64_t>{42}));
  EXPECT_EQ(keys("select ID from SMPP_RECEIPTS"), (std::set<std::int64_t>{52}));

  // The counts in the order of the log lines below: 2 received, 1 sent, 6 queue messages, 12 parts
  // (6 × 2), 2 events, 1 receipt wish and 1 receipt.
  const THousekeepingCounts expected{2, 1, 6, 12, 2, 1, 1};
  EXPECT_EQ(run.Deleted, expected);
  for (const char* line :
       {"deleted 2 received SMS (smsserver_in) older than 30 days",
        "deleted 1 sent SMS (smsserver_out) older than 30 days",
        "deleted 6 ended messages of the outgoing queue (SMSSERVER_QUEUE) older than 30 days, "
        "with their 12 parts (SMSSERVER_QUEUEPARTS)",
        "deleted 2 webhook events delivered or on the dead-letter list (API_EVENTS) older than "
        "30 days",
        "deleted 1 receipt wishes of SMPP messages that never ended (SMPP_MESSAGES) older than 30 "
        "days",
        "deleted 1 SMPP receipts no client took (SMPP_RECEIPTS) older than 30 days"}) {
    EXPECT_TRUE(log.contains(KVLL_INFO, "housekeeping", line)) << line << "\n" << log.dump();
  }
  // The run records its owner and a finish time in the single housekeeping row, the one with ID 1.
  EXPECT_EQ(fDb->scalar("select OWNER from SMSSERVER_HOUSEKEEPING where ID = 1").asString(),
            "gw1:8989");
  EXPECT_FALSE(fDb->scalar("select FINISHED from SMSSERVER_HOUSEKEEPING where ID = 1").isNull());

  // Nothing left to delete: the next run logs nothing.
  TCapturedLog again;
  const THousekeepingRun second = housekeeper()->runOnce();
  EXPECT_EQ(second.Outcome, hoDone);
  EXPECT_EQ(second.Deleted, THousekeepingCounts{});
  // Not a single INFO line: a run that deletes nothing stays silent at that level.
  for (const auto& line : again.lines()) {
    EXPECT_NE(line.Level, KVLL_INFO) << line.Message;
  }
}

TEST_P(HousekeepingTest, ReceivedAndSentSMSAreKeptForEverUnlessTheOptionsSayOtherwise) {
  received(1, 4000, "sehr alt");
  sent(11, 4000, "sehr alt");
  message(21, "delivered", 91);
  message(22, "delivered", 89);
  event(31, "X", 91);
  event(32, "X", 89);
  // Back to the default settings. Received and sent SMS of 4000 days stay, while queue messages
  // and events are kept 90 days: age 91 goes and age 89 stays.
  fSettings = THousekeepingSettings();
  fSettings.BatchRows = 2;
  const THousekeepingRun run = housekeeper()->runOnce();
  EXPECT_EQ(run.Outcome, hoDone);
  EXPECT_EQ(keys("select ID from smsserver_in"), (std::set<std::int64_t>{1}));
  EXPECT_EQ(keys("select ID from smsserver_out"), (std::set<std::int64_t>{11}));
  EXPECT_EQ(keys("select ID from SMSSERVER_QUEUE"), (std::set<std::int64_t>{22})) << "90 days";
  EXPECT_EQ(keys("select ID from API_EVENTS"), (std::set<std::int64_t>{32})) << "90 days";
}

// The rows go a batch of BatchRows at a time, each committed; a stop between two batches ends
// the run there, and the next run goes on.
TEST_P(HousekeepingTest, RowsGoInBatchesThatAStopCutsShort) {
  for (std::int64_t id = 1; id <= 5; ++id) {
    received(id, 40, "Nachricht " + std::to_string(id));
  }
  message(21, "failed", 40);
  const auto keeper = housekeeper();
  int asked = 0;
  // The stop callback answers false the first time it is asked and true from the second time on.
  // The result shows that one batch of two rows went before the stop.
  const THousekeepingRun stopped = keeper->runOnce([&] { return ++asked > 1; });
  EXPECT_EQ(stopped.Outcome, hoStopped);
  EXPECT_EQ(stopped.Deleted[htReceived], 2u) << "one batch of two rows";
  EXPECT_EQ(keys("select ID from smsserver_in").size(), 3u) << "that batch is committed";
  EXPECT_EQ(keys("select ID from SMSSERVER_QUEUE"), (std::set<std::int64_t>{21}))
      << "the tables after the stop wait for the next run";

  // The same keeper goes on: the three remaining received rows in two batches, then the failed
  // message and its parts.
  const THousekeepingRun rest = keeper->runOnce();
  EXPECT_EQ(rest.Outcome, hoDone);
  EXPECT_EQ(rest.Deleted[htReceived], 3u);
  EXPECT_TRUE(keys("select ID from smsserver_in").empty());
  EXPECT_TRUE(keys("select ID from SMSSERVER_QUEUE").empty());
  // deletedTotals adds up both runs: 2 + 3 received rows, 1 message and 2 parts.
  const THousekeepingCounts totals = keeper->deletedTotals();
  EXPECT_EQ(totals[htReceived], 5u);
  EXPECT_EQ(totals[htQueue], 1u);
  EXPECT_EQ(totals[htQueueParts], 2u);
}

// Two gateway processes on one database (two housekeepers, each on its own connection): while
// one runs, the other finds the row held and leaves the round to it; afterwards it may run.
TEST_P(HousekeepingTest, OnlyOneProcessAtATimeDeletes) {
  for (std::int64_t id = 1; id <= 4; ++id) {
    received(id, 40, "Nachricht");
  }
  const auto first = housekeeper("gw1:8989");
  const auto second = housekeeper("gw2:8989");
  std::optional<THousekeepingRun> meanwhile;
  // The callback runs while the first keeper holds the turn, so the second keeper tries exactly
  // once and finds it busy. Returning false lets the first run finish.
  const THousekeepingRun run = first->runOnce([&] {
    if (!meanwhile) {
      meanwhile = second->runOnce();
    }
    return false;
  });
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(meanwhile->Outcome, hoBusy);
  EXPECT_EQ(meanwhile->Deleted, THousekeepingCounts{});
  EXPECT_EQ(run.Outcome, hoDone);
  EXPECT_EQ(run.Deleted[htReceived], 4u);

  // A fifth old row, for the second keeper to delete now that the first has released the turn.
  received(5, 40, "später");
  const THousekeepingRun later = second->runOnce();
  EXPECT_EQ(later.Outcome, hoDone) << "the turn was let go at the end of the run";
  EXPECT_EQ(later.Deleted[htReceived], 1u);
  EXPECT_EQ(fDb->scalar("select OWNER from SMSSERVER_HOUSEKEEPING where ID = 1").asString(),
            "gw2:8989");
}

TEST_P(HousekeepingTest, ADatabaseThatCannotBeReachedIsTriedAgainAtTheNextRun) {
  TFbConnectionSettings missing = fDb->settings();
  // A file that does not exist in the test's folder, so the connection fails.
  missing.Name = fDb->folder() + "/missing.fdb";
  TDatabaseHousekeeper keeper([] { return SC_NOW; });
  keeper.configure(missing, "gw1:8989", fSettings);
  TCapturedLog log;
  EXPECT_EQ(keeper.runOnce().Outcome, hoUnavailable);
  bool warned = false;
  for (const auto& line : log.lines()) {
    // Any WARN line from the housekeeping module counts.
    warned = warned || (line.Level == KVLL_WARN && line.Module == "housekeeping");
  }
  EXPECT_TRUE(warned) << log.dump();
}

// Started, it runs at once on a thread of its own; stopping ends it.
TEST_P(HousekeepingTest, StartedItRunsAtOnceAndStops) {
  received(1, 40, "alt");
  // An interval of an hour, so the deletion the test sees can only come from the run made at
  // start.
  fSettings.Interval = std::chrono::hours(1);
  const auto keeper = housekeeper();
  keeper->start();
  // Waits until the thread's first run has counted the one deleted row.
  EXPECT_TRUE(testsupport::waitFor([&] { return keeper->deletedTotals()[htReceived] == 1; }));
  keeper->stop();
  EXPECT_TRUE(keys("select ID from smsserver_in").empty());
}

// A database made before the housekeeping gets its table and the index of the queue's
// creation times when the core connects.
TEST_P(HousekeepingTest, AnOlderDatabaseGetsTheHousekeepingsTableAndIndex) {
  TTestDatabase old(GetParam(), false);
  const std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  // Every statement of schema.sql except those naming SMSSERVER_HOUSEKEEPING or IX_QUEUE_CREATED
  // builds a database as it was before housekeeping existed.
  for (const std::string& statement : splitSQLScript(schema)) {
    if (statement.find("SMSSERVER_HOUSEKEEPING") == std::string::npos &&
        statement.find("IX_QUEUE_CREATED") == std::string::npos) {
      old.exec(statement);
    }
  }
  TCapturedLog log;
  {
    // Connecting the core is what adds the missing table and index; the scope ends it before the
    // checks.
    TBizDatabase core;
    core.connect(old.settings());
    core.disconnect();
  }
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the table SMSSERVER_HOUSEKEEPING: one gateway process at a "
                           "time deletes what is kept no longer"))
      << log.dump();
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the index IX_QUEUE_CREATED for the housekeeping's deletion of "
                           "ended messages"));
  // The index is present in the system table after the upgrade, exactly once.
  EXPECT_EQ(old.scalar("select count(*) from RDB$INDICES where RDB$INDEX_NAME = "
                       "'IX_QUEUE_CREATED'")
                .asInt64(),
            1);
  // Housekeeping then runs through on the upgraded database.
  TDatabaseHousekeeper keeper([] { return SC_NOW; });
  keeper.configure(old.settings(), "gw1:8989", fSettings);
  EXPECT_EQ(keeper.runOnce().Outcome, hoDone);
}

INSTANTIATE_TEST_SUITE_P(Engines, HousekeepingTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
