/*
 * Keeps the SMPP port's rows: which messages want a receipt, the receipts waiting for a client,
 * and one lease row per account naming the session that delivers. makeReceipt turns a message's
 * end into at most one stored receipt. It checks cheaply first, then locks and deletes the wish
 * row before inserting the receipt. holdDelivery and makeReceipt treat a unique violation or
 * transaction conflict as another process having done the work, and return false instead of
 * throwing.
 */
#include "smpp/SMPPStore.h"

#include "firebird/FbDatabase.h"
#include "firebird/FbError.h"

namespace {

// srwFailureOnly with "UNDELIV" gives true, with "DELIVRD" false; srwNone matches neither branch
// and always gives false.
bool receiptWanted(int aWish, const std::string& aStat) {
  return aWish == srwEveryOutcome || (aWish == srwFailureOnly && aStat != "DELIVRD");
}

TSMPPStoredReceipt receiptOf(const std::vector<TSQLValue>& aRow) {
  // ID, ACCOUNTID, MESSAGEID, STAT, ERRORCODE, SUBMITTED, DONE, TEXTHEAD
  TSMPPStoredReceipt receipt;
  receipt.Id = aRow[0].asInt64();
  receipt.AccountId = aRow[1].asInteger();
  receipt.MessageId = aRow[2].asInt64();
  receipt.Stat = aRow[3].asString();
  // Cuts trailing spaces, so a padded column value such as "DELIVRD  " reads as DELIVRD.
  while (!receipt.Stat.empty() && receipt.Stat.back() == ' ') {
    receipt.Stat.pop_back();
  }
  receipt.Error = aRow[4].asInteger();
  receipt.Submitted = aRow[5].asDateTime();
  receipt.Done = aRow[6].asDateTime();
  // A null TEXTHEAD becomes an empty string.
  receipt.TextHead = aRow[7].isNull() ? std::string() : aRow[7].asString();
  return receipt;
}

// Another process's transaction met this one at the same row: it did the work.
bool metAnother(const EFbError& aError) {
  return aError.isUniqueViolation() || isTransactionConflict(aError);
}

} // namespace

void TSMPPStore::rememberReceiptWish(std::int64_t aMessageId, int aAccountId,
                                     TSMPPReceiptWish aWish, TDateTime aSubmitted,
                                     const std::string& aTextHead) {
  run("rememberReceiptWish", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // The insert matches on ID, so remembering the same message twice overwrites its row instead
    // of failing as a duplicate.
    exec(t,
         "update or insert into SMPP_MESSAGES (ID, ACCOUNTID, RECEIPTS, SUBMITTED, TEXTHEAD) "
         "values (:0, :1, :2, :3, :4) matching (ID)",
         {aMessageId, static_cast<std::int64_t>(aAccountId), static_cast<std::int64_t>(aWish),
          aSubmitted, aTextHead});
  });
}

bool TSMPPStore::makeReceipt(std::int64_t aMessageId, const std::string& aStat, int aError,
                             TDateTime aDone) {
  bool wished = false;
  // Most messages that end are not an SMPP client's: a read-only look costs no write.
  read("makeReceipt", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    wished = !query(t, "select 1 from SMPP_MESSAGES where ID = :0", {aMessageId}).empty();
  });
  if (!wished) {
    return false;
  }
  bool made = false;
  try {
    run("makeReceipt", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      // Set false at the lambda's start, so it is true only when this run of the lambda reached
      // the insert.
      made = false;
      // The row lock makes a second process's makeReceipt for the same message conflict here; that
      // conflict is caught below and returns false, so only one receipt is stored.
      const auto rows = query(t,
                              "select ACCOUNTID, RECEIPTS, SUBMITTED, TEXTHEAD from SMPP_MESSAGES "
                              "where ID = :0 with lock",
                              {aMessageId});
      if (rows.empty()) {
        return;
      }
      const TRow& wish = rows.front();
      // The wish is deleted even when no receipt is wanted. For example, a failure-only wish and a
      // DELIVRD end leave no row and return false.
      exec(t, "delete from SMPP_MESSAGES where ID = :0", {aMessageId});
      if (!receiptWanted(wish[1].asInteger(), aStat)) {
        return;
      }
      // wish[3] is passed as read, so a null TEXTHEAD stays null in the receipt.
      exec(t,
           "insert into SMPP_RECEIPTS (ID, ACCOUNTID, MESSAGEID, STAT, ERRORCODE, SUBMITTED, "
           "DONE, TEXTHEAD) values (:0, :1, :2, :3, :4, :5, :6, :7)",
           {nextKey(t, "SMPP_RECEIPTS_GEN"), static_cast<std::int64_t>(wish[0].asInteger()),
            aMessageId, aStat, static_cast<std::int64_t>(aError), wish[2].asDateTime(), aDone,
            wish[3]});
      made = true;
    });
  } catch (const EFbError& e) {
    if (!metAnother(e)) {
      throw;
    }
    return false;
  }
  return made;
}

std::vector<TSMPPStoredReceipt> TSMPPStore::receipts(int aAccountId, std::int64_t aAfter,
                                                     int aLimit) {
  std::vector<TSMPPStoredReceipt> receipts;
  read("receipts", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    receipts.clear();
    // aLimit is clamped to at least 1 before it is put into the SQL text. Paging works by passing
    // the last Id seen as aAfter.
    const auto rows = query(t,
                            "select first " + std::to_string(std::max(1, aLimit)) +
                                " ID, ACCOUNTID, MESSAGEID, STAT, ERRORCODE, SUBMITTED, DONE, "
                                "TEXTHEAD from SMPP_RECEIPTS where ACCOUNTID = :0 and ID > :1 "
                                "order by ID",
                            {static_cast<std::int64_t>(aAccountId), aAfter});
    for (const TRow& row : rows) {
      receipts.push_back(receiptOf(row));
    }
  });
  return receipts;
}

void TSMPPStore::removeReceipt(std::int64_t aReceiptId) {
  run("removeReceipt", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t, "delete from SMPP_RECEIPTS where ID = :0", {aReceiptId});
  });
}

bool TSMPPStore::removeUnread(int aAccountId, std::int64_t aKey) {
  bool removed = false;
  run("removeUnread", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // True only when a row was actually deleted; a key already removed by another session gives
    // false.
    removed = exec(t, "delete from smsserver_unread where ACCOUNTID = :0 and ID = :1",
                   {static_cast<std::int64_t>(aAccountId), aKey}) > 0;
  });
  return removed;
}

bool TSMPPStore::holdDelivery(int aAccountId, const std::string& aOwner, TDateTime aUntil) {
  const std::int64_t account = aAccountId;
  bool held = false;
  try {
    run(
        "holdDelivery",
        [&](TFbTransaction& t) REQUIRES(fCSStore) {
          // Renews the lease when aOwner holds it already, or takes it when another's LEASEEND
          // lies before now(). The lease is untouched while another's lease still runs.
          held = exec(t,
                      "update SMPP_RECEIVERS set OWNER = :0, LEASEEND = :1 where ACCOUNTID = :2 "
                      "and (OWNER = :3 or LEASEEND < :4)",
                      {aOwner, aUntil, account, aOwner, now()}) > 0;
          // Inserts a lease row only when the account has none yet. Two processes inserting at
          // once make one of them hit a unique violation, which returns false.
          if (!held &&
              query(t, "select 1 from SMPP_RECEIVERS where ACCOUNTID = :0", {account}).empty()) {
            exec(t, "insert into SMPP_RECEIVERS (ACCOUNTID, OWNER, LEASEEND) values (:0, :1, :2)",
                 {account, aOwner, aUntil});
            held = true;
          }
        },
        IC_FBNOWAIT); // a lease another transaction changes now is another's
  } catch (const EFbError& e) {
    if (!metAnother(e)) {
      throw;
    }
    return false;
  }
  return held;
}

void TSMPPStore::releaseDelivery(int aAccountId, const std::string& aOwner) {
  run("releaseDelivery", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // Matching on OWNER too means a session that lost the lease cannot delete the new holder's
    // row.
    exec(t, "delete from SMPP_RECEIVERS where ACCOUNTID = :0 and OWNER = :1",
         {static_cast<std::int64_t>(aAccountId), aOwner});
  });
}
