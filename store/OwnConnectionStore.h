#pragma once

#include "firebird/FbConnection.h"
#include "firebird/FbDatabase.h"
#include "firebird/FbReader.h"
#include "firebird/SQLValue.h"
#include "platform/Locks.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The database cannot be reached (now); raised by the operations of a store on a connection of
// its own.
class EStoreUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The base of a store that keeps a Firebird connection of its own, so that what it does is
// never held up by the core's shared connection, and runs every operation that writes in a
// short transaction of its own; reads share the connection's reader (TFbReader). A lost connection
// is connected again once at once; when the database cannot be reached an operation raises
// EStoreUnavailable (trying to connect again no more than once per second). Other database errors
// are raised as EFbError. Threads: any; fCSStore (a leaf apart from the logger) serialises the use
// of the connection.
class TOwnConnectionStore {
public:
  TOwnConnectionStore(const TOwnConnectionStore&) = delete;
  TOwnConnectionStore& operator=(const TOwnConnectionStore&) = delete;

  // Where the database is; takes effect at the next connect.
  void setSettings(const TFbConnectionSettings& aSettings) EXCLUDES(fCSStore);
  // Opens the connection now; false (logged) when that fails: later operations try again.
  bool connect() EXCLUDES(fCSStore);
  void disconnect() EXCLUDES(fCSStore);

protected:
  // aLogModule names the module of the store's log lines, aWhose its connection in them
  // ("the rules'").
  TOwnConnectionStore(TFbConnectionSettings aSettings, std::string aLogModule, std::string aWhose);
  ~TOwnConnectionStore();

  using TRow = std::vector<TSQLValue>;
  using TWork = std::function<void(TFbTransaction&)>;
  // Runs aWork in a new transaction and commits it; a statement waits at most
  // aLockTimeoutSeconds for a row another transaction holds (IC_FBNOWAIT: not at all). See the
  // class comment for errors.
  void run(const char* aOperation, const TWork& aWork, int aLockTimeoutSeconds = 10)
      EXCLUDES(fCSStore);
  // Runs aWork in the connection's reader; errors as with run.
  void read(const char* aOperation, const TWork& aWork) EXCLUDES(fCSStore);
  std::vector<TRow> query(TFbTransaction& aTransaction, const std::string& aSQL,
                          const TSQLParams& aParams) REQUIRES(fCSStore);
  std::int64_t exec(TFbTransaction& aTransaction, const std::string& aSQL,
                    const TSQLParams& aParams) REQUIRES(fCSStore);

  TCriticalSection fCSStore;

private:
  // aWork in the reader (aLockTimeoutSeconds empty) or in a transaction of its own, on a
  // connection made when there is none; a lost connection is made again once.
  void perform(const char* aOperation, const TWork& aWork, std::optional<int> aLockTimeoutSeconds)
      EXCLUDES(fCSStore);
  void openLocked() REQUIRES(fCSStore);
  void closeLocked() REQUIRES(fCSStore);

  const std::string fLogModule;
  const std::string fWhose;
  TFbConnectionSettings fSettings GUARDED_BY(fCSStore);
  TFbDatabase fDatabase GUARDED_BY(fCSStore);
  TFbReader fReader GUARDED_BY(fCSStore){fDatabase};
  std::chrono::steady_clock::time_point fNextConnectAttempt GUARDED_BY(fCSStore){};
};
