/*
 * Unread-queue counts for the administration pages and an explicit restart of the main
 * transaction. Both go through commitAndRestart, which commits and reopens IBBizTransaction only
 * when it is active, so that later reads see rows other connections committed.
 */
#include "store/AdminOperations.h"

#include "store/DatabaseLock.h"

#include <algorithm>

namespace {

void commitAndRestart(TFbTransaction& aTransaction) {
  if (aTransaction.inTransaction()) {
    aTransaction.commit();
    aTransaction.startTransaction();
  }
}

} // namespace

bool retrieveUnreadCounts(TBizDatabase& aDatabase, std::vector<TUnreadCount>& aCounts) {
  aCounts.clear();
  return aDatabase.guarded("retrieveUnreadCounts", false, false, [&]() NO_THREAD_SAFETY_ANALYSIS {
    aCounts.clear(); // a run again after a lost connection starts afresh
    TFbTransaction& transaction = aDatabase.getIBBizTransaction();
    commitAndRestart(transaction);
    // commitAndRestart leaves an inactive transaction as it is, so one is started here before the
    // query.
    if (!transaction.inTransaction()) {
      transaction.startTransaction();
    }
    TFbStatement query(&aDatabase.getIBBizDatabase(), &transaction);
    // The left join keeps queued rows whose account was deleted; their name stays empty and they
    // sort first.
    query.setSQL("select u.ACCOUNTID, a.ACCOUNTNAME, count(*) as QUEUED from smsserver_unread u "
                 "left join ACCOUNTS a on a.ACCOUNTID = u.ACCOUNTID "
                 "group by u.ACCOUNTID, a.ACCOUNTNAME");
    query.execQuery();
    while (!query.eof()) {
      TUnreadCount count;
      count.AccountID = query.fieldByName("ACCOUNTID").asInt64();
      if (!query.fieldByName("ACCOUNTNAME").isNull()) {
        count.AccountName = query.fieldByName("ACCOUNTNAME").asString();
      }
      count.Count = query.fieldByName("QUEUED").asInt64();
      aCounts.push_back(std::move(count));
      query.next();
    }
    // Sorted by name, then ID, so accounts sharing a name, or having none, keep a fixed order.
    std::sort(aCounts.begin(), aCounts.end(), [](const TUnreadCount& a, const TUnreadCount& b) {
      return a.AccountName != b.AccountName ? a.AccountName < b.AccountName
                                            : a.AccountID < b.AccountID;
    });
    return true;
  });
}

void restartMainTransaction(TBizDatabase& aDatabase) {
  TDatabaseLock lock(aDatabase.getCSDatabase()); // its line is written after the lock goes
  try {
    commitAndRestart(aDatabase.getIBBizTransaction());
  } catch (const std::exception& e) {
    logDatabase(KVLL_ERROR, "sql", std::string("on restartMainTransaction: ") + e.what());
  }
}
