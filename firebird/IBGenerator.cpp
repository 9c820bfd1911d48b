/*
 * Keeps a process-wide map of client-side key counters, keyed by database name and generator name;
 * each counter is read once from its database generator when created and then handed out from
 * memory. getIBGenerator finds or creates an entry under the list lock, also holding the value
 * lock while a new one loads. freeIBGenerator and clearIBGenerators write the counter back with
 * SET GENERATOR before removing entries; the map owns them, so removal destroys them. getNewValue
 * only increments under the value lock, and CheckAndRepair lifts the counter to a table's largest
 * key and saves it. raiseGeneratorToLargestKey works on the database generator alone, with no
 * counter object.
 */
#include "firebird/IBGenerator.h"

#include "platform/Locks.h"

#include <map>

namespace {

// The open generators of the process with their two locks (list before value).
struct TGeneratorList {
  // Every path that takes both locks takes CSList first; getNewValue takes only CSValue.
  TCriticalSection CSList ACQUIRED_BEFORE(CSValue);
  TCriticalSection CSValue;
  std::map<std::string, std::unique_ptr<TIBGenerator>> Open GUARDED_BY(CSList);
};

// A function-local static is built on first use, and the language makes that first initialisation
// thread-safe.
TGeneratorList& generatorList() {
  static TGeneratorList list;
  return list;
}

// For example, database name "emp.fdb" and generator "GEN_X" give "emp.fdb:GEN_X", so the same
// generator name on another database gets its own entry.
std::string keyOf(const TFbDatabase* aDatabase, const std::string& aGeneratorName) {
  return aDatabase->getDatabaseName() + ":" + aGeneratorName;
}

} // namespace

TIBGenerator::TIBGenerator(TFbDatabase* aIBDatabase, TFbTransaction* aIBTransaction,
                           const std::string& aGeneratorName)
    : fDatabase(aIBDatabase), fTransaction(aIBTransaction), fGeneratorName(aGeneratorName) {
  // GEN_ID with a step of 0 reads the generator without changing it.
  const std::string readSQL = "SELECT GEN_ID(" + fGeneratorName + ",0) FROM RDB$DATABASE;";
  try {
    // The transaction is started here when inactive, so the statements below and loadCurrentValue
    // run in an active transaction.
    if (!fTransaction->inTransaction()) {
      fTransaction->startTransaction();
    }
    fIBSQL = std::make_unique<TFbStatement>(fDatabase, fTransaction);
    fIBSQL->setSQL(readSQL);
    fIBSQL->prepare();
  } catch (const std::exception& e) {
    rethrowWithStatement(e, readSQL);
  }
  // "%0:d" is a placeholder that saveValueToDB replaces with the value; this statement is not
  // prepared here because each save sets a new text.
  fSaveToDB_sql = "SET GENERATOR " + fGeneratorName + " TO %0:d;";
  fSaveToDB_IBSQL = std::make_unique<TFbStatement>(fDatabase, fTransaction);
  fGetNewValueFromDB_sql = "SELECT GEN_ID(" + fGeneratorName + ", 1) FROM RDB$DATABASE";
  try {
    fGetNewValueFromDB_IBSQL = std::make_unique<TFbStatement>(fDatabase, fTransaction);
    fGetNewValueFromDB_IBSQL->setSQL(fGetNewValueFromDB_sql);
    fGetNewValueFromDB_IBSQL->prepare();
  } catch (const std::exception& e) {
    rethrowWithStatement(e, fGetNewValueFromDB_sql);
  }
  loadCurrentValue();
  fUsedGetNewValue = false;
}

TIBGenerator::~TIBGenerator() = default;

void TIBGenerator::loadCurrentValue() {
  try {
    fIBSQL->execQuery();
    // A result with no row gives 0.
    fCurrentValue = fIBSQL->eof() ? 0 : fIBSQL->field(0).asInt64();
    fIBSQL->close();
  } catch (const std::exception& e) {
    rethrowWithStatement(e, fIBSQL->getSQL());
  }
}

// When the error is an EFbError its SQL and GDS codes are kept; any other exception is turned into
// an EFbError with the message only.
void TIBGenerator::rethrowWithStatement(const std::exception& aError,
                                        const std::string& aStatement) const {
  const std::string message =
      std::string(aError.what()) + " Problem beim Generator \"" + aStatement + "\"";
  if (const auto* fbError = dynamic_cast<const EFbError*>(&aError)) {
    throw EFbError(message, fbError->getSQLCode(), fbError->getGDSCode());
  }
  throw EFbError(message);
}

TIBGenerator* TIBGenerator::getIBGenerator(TFbDatabase* aIBDatabase, TFbTransaction* aIBTransaction,
                                           const std::string& aGeneratorName) {
  TGeneratorList& list = generatorList();
  TScopedLock listLock(list.CSList);
  const std::string key = keyOf(aIBDatabase, aGeneratorName);
  // An existing generator is returned as it is, still bound to the transaction it was created
  // with, whatever aIBTransaction is passed now.
  if (const auto found = list.Open.find(key); found != list.Open.end()) {
    return found->second.get();
  }
  TScopedLock valueLock(list.CSValue);
  std::unique_ptr<TIBGenerator> generator(
      new TIBGenerator(aIBDatabase, aIBTransaction, aGeneratorName));
  const auto [position, inserted] = list.Open.emplace(key, std::move(generator));
  if (!inserted) {
    throw EFbError("Ein Generator mit dem Namen " + aGeneratorName + " ist bereits geöffnet");
  }
  return position->second.get();
}

void TIBGenerator::freeIBGenerator(TIBGenerator*& aGenerator) {
  if (aGenerator == nullptr) {
    return;
  }
  TGeneratorList& list = generatorList();
  TScopedLock listLock(list.CSList);
  TScopedLock valueLock(list.CSValue);
  // The failure is held back so the generator is still removed from the list before the error is
  // raised again.
  std::exception_ptr failure;
  try {
    aGenerator->saveValueToDB(aGenerator->fCurrentValue);
  } catch (...) {
    failure = std::current_exception();
  }
  // The generator does not store its key, so the entry is found by comparing pointers.
  for (auto it = list.Open.begin(); it != list.Open.end(); ++it) {
    if (it->second.get() == aGenerator) {
      // Erasing releases the unique_ptr and destroys the generator; aGenerator would dangle, hence
      // it is set to nullptr below.
      list.Open.erase(it);
      break;
    }
  }
  aGenerator = nullptr;
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void TIBGenerator::clearIBGenerators() {
  TGeneratorList& list = generatorList();
  TScopedLock listLock(list.CSList);
  TScopedLock valueLock(list.CSValue);
  for (auto& [key, generator] : list.Open) {
    try {
      generator->saveValueToDB(generator->fCurrentValue);
    } catch (const std::exception&) {
      // At program end there is nobody to tell; the next connect repairs the generator.
    }
  }
  list.Open.clear();
}

int TIBGenerator::openGeneratorCount() {
  TGeneratorList& list = generatorList();
  TScopedLock listLock(list.CSList);
  return static_cast<int>(list.Open.size());
}

// Only memory changes: a counter of 41 returns 42, and the database learns of it only through
// CheckAndRepair or disposal.
std::int64_t TIBGenerator::getNewValue() {
  TScopedLock valueLock(generatorList().CSValue);
  fUsedGetNewValue = true;
  return ++fCurrentValue;
}

void TIBGenerator::CheckAndRepair(const std::string& aTable, const std::string& aField) {
  // Only keys above the counter are considered. MAX over no matching rows is NULL, which asInt64
  // reads as 0. For example, counter 100 and largest key 150 set the counter to 150, which is then
  // saved.
  const std::string sql = "select max(" + aField + ") from " + aTable + " where " + aField + " > " +
                          std::to_string(fCurrentValue) + " ";
  try {
    TFbStatement query(fDatabase, fTransaction);
    query.setSQL(sql);
    query.execQuery();
    const std::int64_t largest = query.eof() ? 0 : query.field(0).asInt64();
    query.close();
    if (largest > fCurrentValue) {
      fCurrentValue = largest;
    }
  } catch (const std::exception& e) {
    rethrowWithStatement(e, sql);
  }
  // The write-back runs even when the counter did not change.
  saveValueToDB(fCurrentValue);
}

void TIBGenerator::saveValueToDB(std::int64_t aValue) {
  std::string sql = fSaveToDB_sql;
  // The four-character placeholder is replaced, so a value of 150 gives "SET GENERATOR name TO
  // 150;".
  sql.replace(sql.find("%0:d"), 4, std::to_string(aValue));
  try {
    // Any cursor left open is closed before setSQL frees the prepared statement.
    fSaveToDB_IBSQL->close();
    fSaveToDB_IBSQL->setSQL(sql);
    fSaveToDB_IBSQL->execQuery();
    fSaveToDB_IBSQL->close();
  } catch (const std::exception& e) {
    rethrowWithStatement(e, sql);
  }
  fUsedGetNewValue = false;
  fLastSavedValue = aValue;
}

bool raiseGeneratorToLargestKey(TFbDatabase* aDatabase, TFbTransaction* aTransaction,
                                const std::string& aGeneratorName, const std::string& aTable,
                                const std::string& aField) {
  // Returns 0 for no row or a NULL value. On error it appends the statement text while keeping the
  // codes and the connection-lost flag.
  const auto scalar = [&](const std::string& aSQL) {
    try {
      TFbStatement query(aDatabase, aTransaction);
      query.setSQL(aSQL);
      query.execQuery();
      return query.eof() || query.field(0).isNull() ? std::int64_t{0} : query.field(0).asInt64();
    } catch (const EFbError& e) {
      throw EFbError(std::string(e.what()) + " Problem beim Generator \"" + aSQL + "\"",
                     e.getSQLCode(), e.getGDSCode(), e.isConnectionLost());
    }
  };
  const std::int64_t current = scalar("select gen_id(" + aGeneratorName + ", 0) from rdb$database");
  const std::int64_t largest = scalar("select max(" + aField + ") from " + aTable);
  // For example, generator 100 and largest key 150 run GEN_ID(name, 50): a concurrent increment to
  // 105 then ends at 155 rather than being set back to 150.
  if (largest <= current) {
    return false;
  }
  (void)scalar("select gen_id(" + aGeneratorName + ", " + std::to_string(largest - current) +
               ") from rdb$database");
  return true;
}
