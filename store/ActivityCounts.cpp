/*
 * Builds the 24-hour activity chart: activityFirstHour fixes the window, then two grouped queries
 * run in one read-only transaction. countByHour maps each (day, hour) row to a slot of Hours and
 * hands it to a lambda that adds its count by status; rows outside the window are dropped.
 */
#include "store/ActivityCounts.h"

#include "firebird/FbStatement.h"

namespace {

constexpr std::int64_t IC_HOURMS = std::int64_t{3600} * 1000;

// The hour of a row, from its date and the hour of its time, as an index into the 24 hours;
// -1 outside them.
int hourIndex(const TActivityCounts& aCounts, TDateTime aDate, int aHour) {
  // start is the row's hour in milliseconds: its date at midnight plus H hours. Example: FirstHour
  // 09:00 yesterday and a row of today, hour 8, lie 23 hours apart, giving index 23, the last
  // slot.
  const std::int64_t start = aDate.dateOnly().totalMilliseconds() + aHour * IC_HOURMS;
  const std::int64_t index = (start - aCounts.FirstHour.totalMilliseconds()) / IC_HOURMS;
  // A row before FirstHour gives a negative index, which the upper check alone would let through;
  // the start test rejects it.
  return start >= aCounts.FirstHour.totalMilliseconds() && index < IC_ACTIVITYHOURS
             ? static_cast<int>(index)
             : -1;
}

// Runs a query whose rows are (day D, hour H, a STATUS or null, count N) over the hours from
// :varSINCE to :varUNTIL and hands each row to aAdd.
template <typename F>
void countByHour(TFbDatabase& aDatabase, TFbTransaction& aTransaction, const std::string& aSQL,
                 TActivityCounts& aCounts, F&& aAdd) {
  TFbStatement query(&aDatabase, &aTransaction);
  query.setSQL(aSQL);
  query.setParamByName("varSINCE", aCounts.FirstHour);
  // The window is half-open, from FirstHour to 24 hours later, matching the queries' >= and <
  // bounds.
  query.setParamByName("varUNTIL", aCounts.FirstHour.addMilliseconds(IC_ACTIVITYHOURS * IC_HOURMS));
  query.execQuery();
  while (!query.eof()) {
    const int index =
        hourIndex(aCounts, query.fieldByName("D").asDateTime(), query.fieldByName("H").asInteger());
    if (index >= 0) {
      const TSQLValue& status = query.fieldByName("STATUS");
      aAdd(aCounts.Hours[index], status.isNull() ? std::string() : status.asString(),
           query.fieldByName("N").asInt64());
    }
    query.next();
  }
}

} // namespace

TDateTime activityFirstHour(TDateTime aNow) {
  const std::int64_t now = aNow.totalMilliseconds();
  // Truncates aNow to its hour and steps back 23 hours, so the last slot holds the current hour;
  // 14:37 gives 15:00 of the day before.
  return TDateTime::fromMilliseconds(now - now % IC_HOURMS - (IC_ACTIVITYHOURS - 1) * IC_HOURMS);
}

bool retrieveActivityCounts(TBizDatabase& aDatabase, TDateTime aNow, TActivityCounts& aCounts) {
  aCounts = TActivityCounts();
  aCounts.FirstHour = activityFirstHour(aNow);
  return aDatabase.guarded("retrieveActivityCounts", false, false, [&]() NO_THREAD_SAFETY_ANALYSIS {
    aCounts.Hours = {}; // a run again after a lost connection starts afresh
    TFbDatabase& database = aDatabase.getIBBizDatabase();
    TFbTransaction transaction(&database);
    transaction.setReadOnly(true);
    transaction.startTransaction();
    countByHour(database, transaction,
                "select cast(CREATE_DATE as date) as D, extract(hour from CREATE_DATE) as H, "
                "STATUS, count(*) as N from smsserver_out "
                "where CREATE_DATE >= :varSINCE and CREATE_DATE < :varUNTIL group by 1, 2, 3",
                aCounts, [](TActivityHour& aHour, const std::string& aStatus, std::int64_t aN) {
                  // A delivered SMS (D) counts as sent too, so Delivered is part of Sent; statuses
                  // other than S, D, F, E and U add to no column.
                  if (aStatus == "S" || aStatus == "D") {
                    aHour.Sent += aN;
                  }
                  if (aStatus == "D") {
                    aHour.Delivered += aN;
                  }
                  if (aStatus == "F" || aStatus == "E" || aStatus == "U") {
                    aHour.Failed += aN;
                  }
                });
    // The received query yields a null STATUS so that countByHour reads the same four columns;
    // this lambda ignores it.
    countByHour(database, transaction,
                "select cast(RECEIVE_DATE as date) as D, extract(hour from RECEIVE_DATE) as H, "
                "cast(null as varchar(1)) as STATUS, count(*) as N from smsserver_in "
                "where RECEIVE_DATE >= :varSINCE and RECEIVE_DATE < :varUNTIL group by 1, 2",
                aCounts, [](TActivityHour& aHour, const std::string&, std::int64_t aN) {
                  aHour.Received += aN;
                });
    transaction.commit();
    return true;
  });
}
