/*
 * Gives the base store its connection handling. Every public entry takes fCSStore, and run and
 * read both go through perform. perform opens the connection when there is none, then runs the
 * work either in the shared reader or in a fresh transaction with the given lock timeout. After a
 * lost connection it goes round once more. A failed open sets fNextConnectAttempt, so a call
 * within the next second gets EStoreUnavailable without trying again. query and exec are for use
 * inside a work callback, where the lock is already held.
 */
#include "store/OwnConnectionStore.h"

#include "firebird/FbError.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"

TOwnConnectionStore::TOwnConnectionStore(TFbConnectionSettings aSettings, std::string aLogModule,
                                         std::string aWhose)
    : fLogModule(std::move(aLogModule)), fWhose(std::move(aWhose)),
      fSettings(std::move(aSettings)) {}

// closeLocked swallows std::exception, so closing a connection that is gone already does not throw
// from the destructor.
TOwnConnectionStore::~TOwnConnectionStore() {
  disconnect();
}

void TOwnConnectionStore::setSettings(const TFbConnectionSettings& aSettings) {
  TScopedLock lock(fCSStore);
  fSettings = aSettings;
}

// Tries to open whatever fNextConnectAttempt says, and leaves it unchanged on failure.
bool TOwnConnectionStore::connect() {
  TScopedLock lock(fCSStore);
  try {
    openLocked();
    return true;
  } catch (const std::exception& e) {
    Logger().error(fLogModule, fWhose + " database connection failed: " + e.what());
    return false;
  }
}

void TOwnConnectionStore::disconnect() {
  TScopedLock lock(fCSStore);
  closeLocked();
}

// An open connection is kept as it is, so settings given by setSettings apply only after a close.
void TOwnConnectionStore::openLocked() {
  if (fDatabase.connected()) {
    return;
  }
  fDatabase.setDatabaseName(fbConnectionName(fSettings));
  fDatabase.params() = fbConnectionParams(fSettings);
  fDatabase.open();
}

void TOwnConnectionStore::closeLocked() {
  try {
    fDatabase.close();
  } catch (const std::exception&) {
    // a connection that is gone already; nothing is pending on it
  }
}

void TOwnConnectionStore::run(const char* aOperation, const TWork& aWork, int aLockTimeoutSeconds) {
  perform(aOperation, aWork, aLockTimeoutSeconds);
}

void TOwnConnectionStore::read(const char* aOperation, const TWork& aWork) {
  perform(aOperation, aWork, std::nullopt);
}

void TOwnConnectionStore::perform(const char* aOperation, const TWork& aWork,
                                  std::optional<int> aLockTimeoutSeconds) {
  TScopedLock lock(fCSStore);
  // Round 0 is the first try; a lost connection closes and loops once, and a second loss in round
  // 1 raises EStoreUnavailable, so the work runs at most twice.
  for (int round = 0;; ++round) {
    if (!fDatabase.connected()) {
      const auto now = std::chrono::steady_clock::now();
      // If an open failed at time T, every call before T plus one second throws here at once, with
      // no attempt and no log line.
      if (now < fNextConnectAttempt) {
        throw EStoreUnavailable("the database is not reachable");
      }
      try {
        openLocked();
      } catch (const std::exception& e) {
        fNextConnectAttempt = now + std::chrono::seconds(1);
        Logger().warn(fLogModule, std::string("call of \"") + aOperation +
                                      "\" while the database is not reachable: " + e.what());
        throw EStoreUnavailable(std::string("the database is not reachable: ") + e.what());
      }
    }
    if (!aLockTimeoutSeconds) {
      // A false result from the reader is handled like a lost connection: close, then one more
      // round.
      if (fReader.read(aWork)) {
        return;
      }
      closeLocked();
      if (round > 0) {
        throw EStoreUnavailable("the database connection was lost");
      }
      continue;
    }
    TFbTransaction transaction(&fDatabase);
    // Set before startTransaction so that it holds for the statements aWork runs.
    transaction.setLockTimeout(*aLockTimeoutSeconds);
    try {
      transaction.startTransaction();
      aWork(transaction);
      transaction.commit();
      return;
    } catch (const EFbError& e) {
      if (transaction.inTransaction()) {
        try {
          transaction.rollback();
        } catch (const std::exception&) {
          // the connection may be gone; the transaction ends with it
        }
      }
      // Statement errors are rolled back and reach the caller without a retry; only a lost
      // connection is retried.
      if (!e.isConnectionLost()) {
        throw;
      }
      closeLocked();
      if (round > 0) {
        throw EStoreUnavailable(std::string("the database connection was lost: ") + e.what());
      }
    } catch (...) {
      if (transaction.inTransaction()) {
        try {
          transaction.rollback();
        } catch (const std::exception&) {
          // as above
        }
      }
      throw;
    }
  }
}

// Uses fDatabase, so it is only to be called from inside aWork while perform holds fCSStore.
std::vector<TOwnConnectionStore::TRow> TOwnConnectionStore::query(TFbTransaction& aTransaction,
                                                                  const std::string& aSQL,
                                                                  const TSQLParams& aParams) {
  return fbRows(fDatabase, aTransaction, aSQL, aParams);
}

std::int64_t TOwnConnectionStore::exec(TFbTransaction& aTransaction, const std::string& aSQL,
                                       const TSQLParams& aParams) {
  return fbExec(fDatabase, aTransaction, aSQL, aParams);
}
