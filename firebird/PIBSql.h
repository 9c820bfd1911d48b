#pragma once

#include "firebird/FbStatement.h"
#include "platform/Locks.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

// A statement prepared once for a fixed text and executed many times, possibly from several
// threads: fCSPreparedSQL is held while it is prepared, bound and executed. Reading the rows
// of a query afterwards is the caller's business (under its own lock).
class TPIBSql : public TFbStatement {
public:
  // Starts the transaction when it is not active, then prepares aSQL. Raises EFbError.
  TPIBSql(const std::string& aSQL, TFbTransaction* aTransaction, TFbDatabase* aDatabase);

  // Binds aParams (when there is at least one) and executes. The first form refuses a text
  // other than the prepared one with "Das preparierte SQL-Statement stimmt nicht mit dem
  // auszuführenden überein".
  void execPreparedSQL(const std::string& aSQL, const TSQLParams& aParams);
  void execPreparedSQL(const TSQLParams& aParams);

private:
  TCriticalSection fCSPreparedSQL;
};

// Binds the i-th argument to the i-th parameter of the statement (by position in the text,
// not by name). Raises EFbError when the counts differ.
void bindParameter(TFbStatement& aIBSql, const TSQLParams& aSQLParameter);

// Runs aSQLText with aParamArr. When aIBSql is empty a TPIBSql for that text is created on
// the database's default transaction and kept in aIBSql (the caller owns it). Returns the
// statement that ran. Raises EFbError.
TFbStatement* execParamSQL(TFbDatabase& aIBDatabase, std::unique_ptr<TFbStatement>& aIBSql,
                           const std::string& aSQLText, const TSQLParams& aParamArr);

// The rows of aSQL run with aParams in aTransaction, at most aLimit of them; none for a
// statement that returns no rows. Raises EFbError.
std::vector<std::vector<TSQLValue>>
fbRows(TFbDatabase& aDatabase, TFbTransaction& aTransaction, const std::string& aSQL,
       const TSQLParams& aParams, std::size_t aLimit = std::numeric_limits<std::size_t>::max());

// Runs the writing statement aSQL with aParams in aTransaction; the rows it touched. Raises
// EFbError.
std::int64_t fbExec(TFbDatabase& aDatabase, TFbTransaction& aTransaction, const std::string& aSQL,
                    const TSQLParams& aParams);

// The first row of aSQL run with aParams in aTransaction, or none when it finds no row.
// Raises EFbError.
std::vector<TSQLValue> fbFirstRow(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                  const std::string& aSQL, const TSQLParams& aParams);
