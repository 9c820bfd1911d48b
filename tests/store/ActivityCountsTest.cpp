/*
 * Tests the hourly activity statistics. activityFirstHour gives the start of a 24-hour window
 * whose last hour is the hour containing now. retrieveActivityCounts fills one bucket per hour
 * with sent, delivered, failed and received SMS, taken from the outgoing and incoming tables. The
 * fixture connects the core in SetUp unless the engine is skipped, and each database test returns
 * early when skipped. Rows are written through fDb and then counted through the connected core.
 */
#include "store/ActivityCounts.h"

#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TDbEngine;

// Now is 14:35 on 11 December: the 24 hours run from 15:00 the day before to 14:59 today.
const TDateTime IC_NOW = TDateTime::encode(2026, 12, 11, 14, 35, 0, 0);

// The window starts 23 hours before the hour of now. 14:35 gives 15:00 the previous day, and
// midnight on 1 January gives 01:00 on 31 December of the year before.
TEST(ActivityCountsTest, TheHoursEndWithTheHourOfNow) {
  EXPECT_EQ(activityFirstHour(IC_NOW), TDateTime::encode(2026, 12, 10, 15, 0, 0, 0));
  EXPECT_EQ(activityFirstHour(TDateTime::encode(2026, 1, 1, 0, 0, 0, 0)),
            TDateTime::encode(2025, 12, 31, 1, 0, 0, 0));
}

class ActivityCountsDbTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (!IsSkipped()) {
      fDatabase.connect(fDb->settings());
    }
  }
  void TearDown() override {
    if (fDatabase.isConnected()) {
      fDatabase.disconnect();
    }
  }
  // Writes an outgoing row with a one-letter status. The database casts the time text to a
  // timestamp.
  void sent(int aId, const char* aWhen, const char* aStatus) {
    fDb->exec("insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, STATUS) "
              "values (:0, 'O', '4930', 'x', cast(:1 as timestamp), :2)",
              {aId, std::string(aWhen), std::string(aStatus)});
  }
  void received(int aId, const char* aWhen) {
    fDb->exec("insert into smsserver_in (ID, ORIGINATOR, SMSTYPE, RECEIVE_DATE, SMSTEXT) "
              "values (:0, '4917', 'I', cast(:1 as timestamp), 'x')",
              {aId, std::string(aWhen)});
  }

  TBizDatabase fDatabase;
};

// Hour 0 is 15:00, so 23:10 falls in hour 8 and 00:05 the next day in hour 9. A D row counts as
// both sent and delivered, so hour 0's one S and one D give Sent 2 and Delivered 1. F, E and U
// count as failed only. 14:59:59 the day before and 15:00 today lie outside the window.
TEST_P(ActivityCountsDbTest, SMSAreCountedInTheHourTheyWereSentOrReceived) {
  if (IsSkipped()) {
    return;
  }
  sent(1, "2026-12-10 14:59:59", "S"); // before the first hour
  sent(2, "2026-12-10 15:00:00", "S"); // first hour
  sent(3, "2026-12-10 15:30:00", "D");
  sent(4, "2026-12-10 23:10:00", "F"); // hour 8
  sent(5, "2026-12-11 00:05:00", "E"); // hour 9, across midnight
  sent(6, "2026-12-11 00:06:00", "U");
  sent(7, "2026-12-11 14:34:00", "S"); // the hour of now
  sent(8, "2026-12-11 14:20:00", "Q"); // not yet sent: counted nowhere
  sent(9, "2026-12-11 15:00:00", "S"); // after now's hour
  received(1, "2026-12-10 15:59:59");
  received(2, "2026-12-11 14:00:00");
  received(3, "2026-12-11 14:01:00");
  received(4, "2026-12-09 14:01:00");

  TActivityCounts counts;
  ASSERT_TRUE(retrieveActivityCounts(fDatabase, IC_NOW, counts));
  EXPECT_EQ(counts.FirstHour, TDateTime::encode(2026, 12, 10, 15, 0, 0, 0));
  struct TExpected {
    int Hour;
    std::int64_t Sent, Delivered, Failed, Received;
  };
  const TExpected expected[] = {
      {0, 2, 1, 0, 1}, {8, 0, 0, 1, 0}, {9, 0, 0, 2, 0}, {23, 1, 0, 0, 2}};
  std::int64_t total = 0;
  // Every count must appear in one of the listed hours. The sum over all buckets must therefore
  // equal the sum of the expected rows.
  for (const TActivityHour& hour : counts.Hours) {
    total += hour.Sent + hour.Delivered + hour.Failed + hour.Received;
  }
  std::int64_t expectedTotal = 0;
  for (const TExpected& e : expected) {
    const TActivityHour& hour = counts.Hours[e.Hour];
    EXPECT_EQ(hour.Sent, e.Sent) << "hour " << e.Hour;
    EXPECT_EQ(hour.Delivered, e.Delivered) << "hour " << e.Hour;
    EXPECT_EQ(hour.Failed, e.Failed) << "hour " << e.Hour;
    EXPECT_EQ(hour.Received, e.Received) << "hour " << e.Hour;
    expectedTotal += e.Sent + e.Delivered + e.Failed + e.Received;
  }
  EXPECT_EQ(total, expectedTotal) << "counts in other hours";
}

// Without a connection retrieveActivityCounts returns false.
TEST_P(ActivityCountsDbTest, NotConnectedGivesNoCounts) {
  if (IsSkipped()) {
    return;
  }
  fDatabase.disconnect();
  TActivityCounts counts;
  EXPECT_FALSE(retrieveActivityCounts(fDatabase, IC_NOW, counts));
}

INSTANTIATE_TEST_SUITE_P(Engines, ActivityCountsDbTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
