/*
 * Reads and changes the account list and the per-account send and receive pattern tables in the
 * business database. Each public call runs its work through TBizDatabase::guarded in a lambda.
 * Reads start the main transaction afresh through freshTransaction, while writes go through
 * writeCommitted, which commits one statement at a time. Both leave the shared main transaction
 * started for whoever uses it next. pkSend selects the outgoing pattern table and its generator,
 * and any other kind selects the incoming ones.
 */
#include "store/AccountAdministration.h"

#include "firebird/PIBSql.h"
#include "store/DatabaseLock.h"

namespace {

// Only pkSend picks the outgoing table, and every other TPatternKind value falls to the incoming
// one.
const char* tableOf(TPatternKind aKind) {
  return aKind == pkSend ? "SMSSERVER_OUTPATTERNS" : "SMSSERVER_INPATTERNS";
}

const char* generatorOf(TPatternKind aKind) {
  return aKind == pkSend ? "SMSSERVER_OUTPATTERNS_GEN" : "SMSSERVER_INPATTERNS_GEN";
}

// The main transaction started afresh, so that what is read is the state of now (the
// transaction may be a snapshot that another administrator's change came after).
TFbTransaction& freshTransaction(TBizDatabase& aDatabase) NO_THREAD_SAFETY_ANALYSIS {
  TFbTransaction& transaction = aDatabase.getIBBizTransaction();
  if (transaction.inTransaction()) {
    transaction.commit();
  }
  transaction.startTransaction();
  return transaction;
}

// Runs one writing statement in the main transaction and commits it; the rows it touched.
std::int64_t writeCommitted(TBizDatabase& aDatabase, const std::string& aSQL,
                            const std::vector<TSQLValue>& aValues) NO_THREAD_SAFETY_ANALYSIS {
  // A transaction left without one started is started here, so the statement always runs inside
  // the main transaction.
  TFbTransaction& transaction = aDatabase.getIBBizTransaction();
  if (!transaction.inTransaction()) {
    transaction.startTransaction();
  }
  const std::int64_t rows = fbExec(aDatabase.getIBBizDatabase(), transaction, aSQL, aValues);
  // Committing right away makes the change visible to others. Restarting keeps the shared main
  // transaction open, as freshTransaction and other users expect.
  transaction.commit();
  transaction.startTransaction();
  return rows;
}

} // namespace

bool TAccountSummary::isUsable() const {
  // An account is usable only when it is both active and not past its expiration.
  return Active && notExpired(Expiration);
}

bool TAccountSummary::isActiveAdministrator() const {
  return Type == IC_ACCOUNTTYPE_ADMIN && isUsable();
}

bool retrieveAccountSummaries(TBizDatabase& aDatabase, std::vector<TAccountSummary>& aAccounts) {
  // Cleared before the guarded call so that a failing call leaves no stale rows.
  aAccounts.clear();
  return aDatabase.guarded("retrieveAccountSummaries", false, false,
                           [&]() NO_THREAD_SAFETY_ANALYSIS {
                             aAccounts.clear(); // a run again after a lost connection
                             TFbTransaction& transaction = freshTransaction(aDatabase);
                             TFbStatement query(&aDatabase.getIBBizDatabase(), &transaction);
                             query.setSQL("select accountid, accountname, accounttype, "
                                          "accountactive, expirationtime from ACCOUNTS "
                                          "order by accountid");
                             query.execQuery();
                             while (!query.eof()) {
                               TAccountSummary account;
                               account.AccountID = query.field(0).asInteger();
                               account.Name = query.field(1).asString();
                               account.Type = query.field(2).asInteger();
                               account.Active = readAccountActive(query.field(3).asString());
                               // A null expiration leaves Expiration at its default, which
                               // notExpired then judges.
                               if (!query.field(4).isNull()) {
                                 account.Expiration = query.field(4).asDateTime();
                               }
                               aAccounts.push_back(std::move(account));
                               query.next();
                             }
                             return true;
                           });
}

bool retrieveAccountPatterns(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                             std::vector<TAccountPattern>& aPatterns) {
  aPatterns.clear();
  return aDatabase.guarded("retrieveAccountPatterns", false, true, [&]() NO_THREAD_SAFETY_ANALYSIS {
    // The lambda may run again, so rows from an earlier run are dropped first.
    aPatterns.clear();
    TFbTransaction& transaction = freshTransaction(aDatabase);
    TFbStatement query(&aDatabase.getIBBizDatabase(), &transaction);
    query.setSQL(std::string("select ID, PATTERN from ") + tableOf(aKind) +
                 " where ACCOUNTID = ? order by ID");
    query.prepare();
    query.setParam(0, TSQLValue(static_cast<std::int64_t>(aAccountID)));
    query.execQuery();
    while (!query.eof()) {
      aPatterns.push_back({query.field(0).asInt64(),
                           query.field(1).isNull() ? std::string() : query.field(1).asString()});
      query.next();
    }
    return true;
  });
}

bool addAccountPattern(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                       const std::string& aPattern) {
  return aDatabase.guarded("addAccountPattern", false, true, [&]() NO_THREAD_SAFETY_ANALYSIS {
    // The generator supplies the new ID inside the insert, and success means exactly one row was
    // inserted.
    return writeCommitted(
               aDatabase,
               std::string("insert into ") + tableOf(aKind) +
                   " (ID, ACCOUNTID, PATTERN) values (gen_id(" + generatorOf(aKind) + ", 1), ?, ?)",
               {TSQLValue(static_cast<std::int64_t>(aAccountID)), TSQLValue(aPattern)}) == 1;
  });
}

bool changeAccountPattern(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                          std::int64_t aPatternID, const std::string& aPattern) {
  return aDatabase.guarded("changeAccountPattern", false, true, [&]() NO_THREAD_SAFETY_ANALYSIS {
    // Matching on ACCOUNTID as well means that a pattern ID belonging to another account touches
    // no row, so the call returns false.
    return writeCommitted(aDatabase,
                          std::string("update ") + tableOf(aKind) +
                              " set PATTERN = ? where ID = ? and ACCOUNTID = ?",
                          {TSQLValue(aPattern), TSQLValue(aPatternID),
                           TSQLValue(static_cast<std::int64_t>(aAccountID))}) == 1;
  });
}

bool deleteAccountPattern(TBizDatabase& aDatabase, int aAccountID, TPatternKind aKind,
                          std::int64_t aPatternID) {
  return aDatabase.guarded("deleteAccountPattern", false, true, [&]() NO_THREAD_SAFETY_ANALYSIS {
    // As with the update, only a pattern of this account is deleted. A missing ID gives zero rows
    // and a false result.
    return writeCommitted(
               aDatabase,
               std::string("delete from ") + tableOf(aKind) + " where ID = ? and ACCOUNTID = ?",
               {TSQLValue(aPatternID), TSQLValue(static_cast<std::int64_t>(aAccountID))}) == 1;
  });
}
