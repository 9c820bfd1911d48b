/*
 * Runs statements with positional parameters. TPIBSql keeps one prepared text and serialises
 * preparing, binding and executing under its own lock. bindParameter prepares when needed, checks
 * the argument count and binds by position. execParamSQL creates a TPIBSql on first use, or reruns
 * a plain statement with the given text. fbRows, fbExec and fbFirstRow each run a one-off
 * statement in the given transaction and copy out rows or the count of touched rows.
 */
#include "firebird/PIBSql.h"

TPIBSql::TPIBSql(const std::string& aSQL, TFbTransaction* aTransaction, TFbDatabase* aDatabase)
    : TFbStatement(aDatabase, aTransaction) {
  // The lock is held during construction as well, so starting the transaction and preparing are
  // serialised like later executions.
  TScopedLock lock(fCSPreparedSQL);
  // A null transaction is passed through, so the statement uses the database's default one.
  if (aTransaction != nullptr && !aTransaction->inTransaction()) {
    aTransaction->startTransaction();
  }
  setSQL(aSQL);
  prepare();
}

void TPIBSql::execPreparedSQL(const std::string& aSQL, const TSQLParams& aParams) {
  TScopedLock lock(fCSPreparedSQL);
  // The texts are compared exactly; a different text raises instead of being re-prepared.
  if (aSQL != getSQL()) {
    throw EFbError("Das preparierte SQL-Statement stimmt nicht mit dem auszuführenden überein");
  }
  // Any cursor from the previous execution is closed before new values are bound.
  close();
  if (!aParams.empty()) {
    bindParameter(*this, aParams);
  }
  execQuery();
}

void TPIBSql::execPreparedSQL(const TSQLParams& aParams) {
  TScopedLock lock(fCSPreparedSQL);
  close();
  if (!aParams.empty()) {
    bindParameter(*this, aParams);
  }
  execQuery();
}

void bindParameter(TFbStatement& aIBSql, const TSQLParams& aSQLParameter) {
  if (!aIBSql.isPrepared()) {
    aIBSql.prepare();
  }
  // For example, 2 arguments for a statement with 3 parameters raise here before anything is
  // bound.
  if (static_cast<int>(aSQLParameter.size()) != aIBSql.paramCount()) {
    throw EFbError("paramSQL.bindParameter(): " + std::to_string(aSQLParameter.size()) +
                   " arguments for " + std::to_string(aIBSql.paramCount()) + " parameters");
  }
  for (std::size_t i = 0; i < aSQLParameter.size(); ++i) {
    aIBSql.setParam(static_cast<int>(i), aSQLParameter[i]);
  }
}

TFbStatement* execParamSQL(TFbDatabase& aIBDatabase, std::unique_ptr<TFbStatement>& aIBSql,
                           const std::string& aSQLText, const TSQLParams& aParamArr) {
  if (!aIBSql) {
    aIBSql = std::make_unique<TPIBSql>(aSQLText, aIBDatabase.getDefaultTransaction(), &aIBDatabase);
  }
  // Only a TPIBSql goes the prepared path, which refuses a different text; any other statement
  // takes the new text each time.
  if (auto* prepared = dynamic_cast<TPIBSql*>(aIBSql.get())) {
    prepared->execPreparedSQL(aSQLText, aParamArr);
  } else {
    aIBSql->close();
    aIBSql->setSQL(aSQLText); // a plain statement runs the text it is given, never a stale one
    if (!aParamArr.empty()) {
      bindParameter(*aIBSql, aParamArr);
    }
    aIBSql->execQuery();
  }
  return aIBSql.get();
}

std::vector<std::vector<TSQLValue>> fbRows(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                           const std::string& aSQL, const TSQLParams& aParams,
                                           std::size_t aLimit) {
  TFbStatement statement(&aDatabase, &aTransaction);
  statement.setSQL(aSQL);
  bindParameter(statement, aParams);
  statement.execQuery();
  std::vector<std::vector<TSQLValue>> rows;
  // The limit is checked before next, so no row beyond aLimit is fetched; fbFirstRow with a limit
  // of 1 reads only the first row.
  while (!statement.eof() && rows.size() < aLimit) {
    std::vector<TSQLValue>& row = rows.emplace_back();
    row.reserve(static_cast<std::size_t>(statement.fieldCount()));
    for (int i = 0; i < statement.fieldCount(); ++i) {
      // Values are copied because field refers to the current row, which next overwrites.
      row.push_back(statement.field(i));
    }
    if (rows.size() < aLimit) {
      statement.next();
    }
  }
  return rows;
}

std::int64_t fbExec(TFbDatabase& aDatabase, TFbTransaction& aTransaction, const std::string& aSQL,
                    const TSQLParams& aParams) {
  TFbStatement statement(&aDatabase, &aTransaction);
  statement.setSQL(aSQL);
  bindParameter(statement, aParams);
  statement.execQuery();
  return statement.rowsAffected();
}

std::vector<TSQLValue> fbFirstRow(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                  const std::string& aSQL, const TSQLParams& aParams) {
  std::vector<std::vector<TSQLValue>> rows = fbRows(aDatabase, aTransaction, aSQL, aParams, 1);
  return rows.empty() ? std::vector<TSQLValue>() : std::move(rows.front());
}
