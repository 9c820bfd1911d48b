#include "store/Housekeeping.h"

#include "common/SystemTools.h"
#include "firebird/FbError.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"

#include <algorithm>

namespace {

constexpr const char* SC_MODULE = "housekeeping";
constexpr std::int64_t IC_MILLISECONDSPERDAY = 24LL * 60 * 60 * 1000;
constexpr std::size_t IC_OWNERLENGTH = 100; // SMSSERVER_HOUSEKEEPING.OWNER

// One kind of row the housekeeping deletes: the rows of Table (as "t") that Condition names,
// each of its CutOffs "?" being the time before which a row is old.
struct THousekeepingRule {
  THousekeepingTable Kind;
  int THousekeepingSettings::*KeepDays;
  const char* Table;
  const char* Condition;
  int CutOffs;
  const char* What; // for the log line
};

// The states of an ended message are those of the outgoing queue (queue/SMSQueueTypes.h) but
// queued and sending.
const THousekeepingRule SC_RULES[] = {
    {htReceived, &THousekeepingSettings::KeepReceivedDays, "smsserver_in",
     "t.RECEIVE_DATE < ? and not exists (select 1 from smsserver_unread u where u.ID = t.ID)", 1,
     "received SMS"},
    {htSent, &THousekeepingSettings::KeepSentDays, "smsserver_out",
     "t.CREATE_DATE < ? and not exists (select 1 from SMSSERVER_QUEUE q where q.OUTID = t.ID "
     "and q.STATE in ('queued', 'sending'))",
     1, "sent SMS"},
    {htQueue, &THousekeepingSettings::KeepQueueDays, "SMSSERVER_QUEUE",
     "t.CREATED < ? and t.STATE in ('sent', 'delivered', 'failed', 'expired', 'cancelled', "
     "'uncertain')",
     1, "ended messages of the outgoing queue"},
    {htEvents, &THousekeepingSettings::KeepEventsDays, "API_EVENTS",
     "((t.STATE = 'D' and t.DELIVERED < ?) or (t.STATE = 'X' and t.RETRYFROM < ?))", 2,
     "webhook events delivered or on the dead-letter list"},
    // A message whose client asked for an SMPP receipt and that never ended (sent without a
    // report), and receipts that no client of their account took.
    {htSMPPWishes, &THousekeepingSettings::KeepQueueDays, "SMPP_MESSAGES", "t.SUBMITTED < ?", 1,
     "receipt wishes of SMPP messages that never ended"},
    {htSMPPReceipts, &THousekeepingSettings::KeepEventsDays, "SMPP_RECEIPTS", "t.DONE < ?", 1,
     "SMPP receipts no client took"},
};

// What one batch deleted.
struct TBatch {
  std::uint64_t Rows = 0;
  std::uint64_t Parts = 0; // of the queue's messages
  bool Full = false;       // as many rows as a batch takes were found: there may be more
};

void rollbackQuietly(TFbTransaction& aTransaction) {
  try {
    if (aTransaction.inTransaction()) {
      aTransaction.rollback();
    }
  } catch (const std::exception&) {
    // A lost connection rolls back what was open; the caller reports the error.
  }
}

// Deletes up to aRows rows of aRule older than aCutOff in a no-wait transaction of its own:
// their keys are read, then the rows of those keys are deleted (the condition asked again),
// and for messages of the queue their parts with them. Raises EFbError.
TBatch deleteBatch(TFbDatabase& aDatabase, const THousekeepingRule& aRule, TDateTime aCutOff,
                   int aRows) {
  const TSQLParams cutOffs(static_cast<std::size_t>(aRule.CutOffs), TSQLValue(aCutOff));
  TFbTransaction transaction(&aDatabase);
  transaction.setLockTimeout(IC_FBNOWAIT);
  try {
    transaction.startTransaction();
    const auto keys = fbRows(aDatabase, transaction,
                             "select first " + std::to_string(aRows) + " t.ID from " + aRule.Table +
                                 " t where " + aRule.Condition,
                             cutOffs);
    TBatch batch;
    if (!keys.empty()) {
      // Keys of our own tables: numbers, written into the statement.
      std::string list;
      for (const auto& key : keys) {
        list += (list.empty() ? "" : ", ") + std::to_string(key[0].asInt64());
      }
      batch.Full = keys.size() >= static_cast<std::size_t>(aRows);
      batch.Rows = static_cast<std::uint64_t>(fbExec(aDatabase, transaction,
                                                     std::string("delete from ") + aRule.Table +
                                                         " t where t.ID in (" + list + ") and " +
                                                         aRule.Condition,
                                                     cutOffs));
      if (aRule.Kind == htQueue) {
        batch.Parts = static_cast<std::uint64_t>(fbExec(
            aDatabase, transaction,
            "delete from SMSSERVER_QUEUEPARTS p where p.MESSAGEID in (" + list +
                ") and not exists (select 1 from SMSSERVER_QUEUE q where q.ID = p.MESSAGEID)",
            {}));
      }
    }
    transaction.commit();
    return batch;
  } catch (...) {
    rollbackQuietly(transaction);
    throw;
  }
}

// "deleted 12 received SMS (smsserver_in) older than 30 days", with the parts of the queue's
// messages.
std::string deletedLine(const THousekeepingRule& aRule, int aDays, const TBatch& aDeleted) {
  std::string line = "deleted " + std::to_string(aDeleted.Rows) + " " + aRule.What + " (" +
                     aRule.Table + ") older than " + std::to_string(aDays) + " days";
  if (aRule.Kind == htQueue) {
    line += ", with their " + std::to_string(aDeleted.Parts) + " parts (SMSSERVER_QUEUEPARTS)";
  }
  return line;
}

// Holds the housekeeping's row for this process in aHold (a no-wait transaction that stays
// open): false when another process holds it (or made it at the same moment).
bool takeTurn(TFbDatabase& aDatabase, TFbTransaction& aHold, const std::string& aOwner,
              TDateTime aNow) {
  aHold.setLockTimeout(IC_FBNOWAIT);
  aHold.startTransaction();
  try {
    fbExec(aDatabase, aHold,
           "update or insert into SMSSERVER_HOUSEKEEPING (ID, OWNER, STARTED, FINISHED) values "
           "(1, ?, ?, null) matching (ID)",
           {aOwner.substr(0, IC_OWNERLENGTH), aNow});
    return true;
  } catch (const EFbError& e) {
    rollbackQuietly(aHold);
    if (e.isLockConflict() || e.isUniqueViolation()) {
      return false;
    }
    throw;
  }
}

} // namespace

const char* housekeepingTableName(THousekeepingTable aTable) {
  switch (aTable) {
  case htReceived:
    return "smsserver_in";
  case htSent:
    return "smsserver_out";
  case htQueue:
    return "smsserver_queue";
  case htQueueParts:
    return "smsserver_queueparts";
  case htEvents:
    return "api_events";
  case htSMPPWishes:
    return "smpp_messages";
  case htSMPPReceipts:
    return "smpp_receipts";
  }
  return "";
}

TDatabaseHousekeeper::TDatabaseHousekeeper(TClock aClock)
    : fClock(aClock ? std::move(aClock) : TClock(&NowUTC)) {}

TDatabaseHousekeeper::~TDatabaseHousekeeper() {
  stop();
}

void TDatabaseHousekeeper::configure(const TFbConnectionSettings& aConnection,
                                     const std::string& aOwner,
                                     const THousekeepingSettings& aSettings) {
  TScopedLock lock(fCSRun);
  fConnection = aConnection;
  fOwner = aOwner;
  fSettings = aSettings;
  fSettings.BatchRows = std::clamp(fSettings.BatchRows, 1, IC_HOUSEKEEPINGMAXBATCH);
}

THousekeepingCounts TDatabaseHousekeeper::deletedTotals() const {
  THousekeepingCounts totals{};
  for (std::size_t i = 0; i < totals.size(); ++i) {
    totals[i] = fTotals[i].load();
  }
  return totals;
}

THousekeepingRun TDatabaseHousekeeper::runOnce(const TStopRequest& aStopRequested) {
  const auto stopRequested = [&] { return aStopRequested && aStopRequested(); };
  TScopedLock lock(fCSRun);
  THousekeepingRun run;
  TFbDatabase database;
  try {
    database.setDatabaseName(fbConnectionName(fConnection));
    database.params() = fbConnectionParams(fConnection);
    database.open();
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, std::string("the database cannot be reached, nothing old is deleted "
                                         "until the next run: ") +
                                 e.what());
    return run;
  }
  TFbTransaction hold(&database);
  try {
    if (!takeTurn(database, hold, fOwner, fClock())) {
      Logger().debug(SC_MODULE, "another gateway process deletes the old rows now");
      run.Outcome = hoBusy;
      return run;
    }
    run.Outcome = hoDone;
    for (const THousekeepingRule& rule : SC_RULES) {
      const int days = fSettings.*rule.KeepDays;
      if (days <= 0) {
        continue; // kept for ever
      }
      const TDateTime cutOff = fClock().addMilliseconds(-days * IC_MILLISECONDSPERDAY);
      TBatch deleted;
      try {
        for (bool more = true; more;) {
          if (stopRequested()) {
            run.Outcome = hoStopped;
            break;
          }
          const TBatch batch = deleteBatch(database, rule, cutOff, fSettings.BatchRows);
          deleted.Rows += batch.Rows;
          deleted.Parts += batch.Parts;
          fTotals[rule.Kind] += batch.Rows;
          fTotals[htQueueParts] += batch.Parts;
          more = batch.Full && batch.Rows > 0;
        }
      } catch (const EFbError& e) {
        if (e.isConnectionLost()) {
          throw;
        }
        if (e.isLockConflict()) {
          Logger().info(SC_MODULE, std::string("old rows of ") + rule.Table +
                                       " are held by another transaction; the next run goes on");
        } else {
          Logger().error(SC_MODULE, std::string("the old rows of ") + rule.Table +
                                        " could not be deleted: " + e.what());
        }
      }
      run.Deleted[rule.Kind] += deleted.Rows;
      run.Deleted[htQueueParts] += deleted.Parts;
      if (deleted.Rows > 0) {
        Logger().info(SC_MODULE, deletedLine(rule, days, deleted));
      }
      if (run.Outcome == hoStopped) {
        break;
      }
    }
    if (run.Outcome == hoDone) {
      fbExec(database, hold, "update SMSSERVER_HOUSEKEEPING set FINISHED = ? where ID = 1",
             {fClock()});
      hold.commit();
    }
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, std::string("the deletion of old rows stopped, the next run goes "
                                         "on: ") +
                                 e.what());
    run.Outcome = hoUnavailable;
  }
  rollbackQuietly(hold);
  return run;
}

void TDatabaseHousekeeper::start() {
  std::chrono::milliseconds interval{};
  {
    TScopedLock lock(fCSRun);
    interval = fSettings.Interval;
  }
  fThread.start([this, interval](TStoppableThread& aThread) {
    while (!aThread.stopRequested()) {
      try {
        (void)runOnce([&aThread] { return aThread.stopRequested(); });
      } catch (...) {
        // a run logs its own failures; the next one runs as usual
      }
      (void)aThread.waitFor(interval);
    }
  });
}
