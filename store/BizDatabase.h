#pragma once

#include "common/DateTime.h"
#include "firebird/DatabaseReconnect.h"
#include "firebird/FbConnection.h"
#include "firebird/FbDatabase.h"
#include "firebird/FbStatement.h"
#include "firebird/IBGenerator.h"
#include "modem/VTSMSManagerMessage.h"
#include "platform/Files.h"
#include "platform/Locks.h"
#include "store/Accounts.h"
#include "store/DatabaseLock.h"
#include "store/GatewayProcesses.h"
#include "store/SMSStore.h"
#include "store/UserSessionException.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What makes a received SMS the same SMS: the SHA-256 digest (hex) of the modem that got it
// (its identity), the sender, the service-centre time stamp and the PDU. smsserver_in holds
// each such key once (RECEIVEKEY); a record without a modem identity or PDU has none (empty).
std::string receivedKeyOf(const TVTSMSManagerMessage& aSMS);

// Where the core's database is and how to log on.
using TBizDatabaseSettings = TFbConnectionSettings;

// The database side of the server core: the one connection IBBizDatabase with its one
// long-lived transaction IBBizTransaction, shared by every thread under fCSDatabase, the
// three key generators, and every account and SMS-store operation.
// Threads: any (HTTP workers, the modem's threads, page requests); each operation runs on
// the caller's thread and blocks while another holds the lock.
// Lock order: the driver's fCSModem (the queue's hand-over check), the report matcher's and
// the inbox's locks, then fCSDatabase (re-entrant: connect calls disconnect under it), then the
// generators' list and value locks. Logging is allowed under all of them. The statements of the
// operations are prepared once per connection and kept (freed at disconnect), so a call costs only
// its execution. Errors: connect and disconnect raise EKVLSUserSessionException; the other
// operations return their failure result when not connected, and pass statement errors on as
// EFbError unless the operation says otherwise. A lost database file: a database on this machine
// whose file was deleted, or replaced by another, while connected is handled as a lost connection
// (nothing more is accepted that could not be stored); the attempts to connect again succeed once
// the file is back. A lost connection: once connect() was called (until disconnect()), an operation
// that finds the connection broken (the server went away, the network failed) drops it, connects
// again at once and runs once more. When that connect fails, and after a connect() that failed,
// attempts follow in the background on fReconnector's thread, 1 s after the failure and
// then twice as long each time up to 30 s, until one succeeds; meanwhile every operation
// answers as when not connected, at once, without waiting for the lock. Lines logged under
// the lock are written once it is let go (TDatabaseLock), so a slow logger never holds it.
class TBizDatabase : public ISMSStore, public IGatewayRegistryStore {
public:
  TBizDatabase();
  ~TBizDatabase() override;
  TBizDatabase(const TBizDatabase&) = delete;
  TBizDatabase& operator=(const TBizDatabase&) = delete;

  // The connection name and parameter lines of a settings record.
  void setSettings(const TBizDatabaseSettings& aSettings) EXCLUDES(fCSDatabase);
  TBizDatabaseSettings getSettings() const EXCLUDES(fCSDatabase);

  // Keys of new rows. By default each is taken from its database generator at insert time
  // (GEN_ID(g, 1)), so that several gateway processes can share the database; connect only
  // raises a generator below the largest key of its table. With cached generators (one
  // process owns the database) keys are handed out from memory: each generator is repaired
  // at connect and written back at disconnect (TIBGenerator). Set before connect.
  void setCachedGenerators(bool aCached) { fCachedGenerators = aCached; }
  bool getCachedGenerators() const { return fCachedGenerators; }
  // The tables whose keys the core hands out.
  enum TKeyTable { ktAccounts, ktSMSIn, ktSMSOut };
  // A new key of the table (the pages' rows inserted without one); -1 when not connected.
  std::int64_t newKey(TKeyTable aTable) EXCLUDES(fCSDatabase);
  // The same inside an operation on the shared connection (guarded): a failure is raised to
  // it, which rolls back and runs again after a lost connection as a whole.
  std::int64_t nextKey(TKeyTable aTable) REQUIRES(fCSDatabase);

  // Opens the connection, starts the transaction and readies the generators (each raised to
  // the largest key of its table). A second call disconnects first.
  void connect() EXCLUDES(fCSDatabase);
  void connect(const TBizDatabaseSettings& aSettings) EXCLUDES(fCSDatabase);
  // Writes the generators back, commits and closes; ends the attempts to connect again.
  void disconnect() EXCLUDES(fCSDatabase);
  bool isConnected() const { return fConnected; }
  // The pauses between the attempts to connect again (tests shorten them).
  void setReconnectTimings(const TReconnectTimings& aTimings) { fReconnector.setTimings(aTimings); }
  // Connections restored after a loss or after a connect that failed, since the start.
  int getReconnectionCount() const { return fReconnections; }
  bool isReconnecting() const { return fReconnector.isRetrying(); }
  // Runs on the reconnecting thread, without the lock, each time the background attempts
  // have brought the connection back.
  std::function<void()> OnReconnected;

  // Asks the next operation that honours the request to start with a fresh transaction, so
  // that it sees rows other connections committed since. Needs no lock.
  void claimCommitTransaction() override { fClaimCommitTransaction = true; }
  bool getClaimCommitTransaction() const { return fClaimCommitTransaction; }

  // Commits the transaction and starts it again; errors are logged (module "sql") as
  // "on <operation>.commit: ..." and "on <operation>.startTransaction: ...", not raised.
  void writeAndRestart(const std::string& aOperation) EXCLUDES(fCSDatabase);

  // Whether the database file exists locally (a "localhost:" prefix is dropped).
  bool existsDatabase() EXCLUDES(fCSDatabase);
  // Creates an empty database file (no tables) and opens the connection on it with the
  // parameters of the settings; the core is not connected afterwards (connect readies it).
  // Raises EFbError.
  void createDatabase(const std::string& aFileName) EXCLUDES(fCSDatabase);

  // Accounts. The password arguments of add and update are stored unchanged: callers pass
  // the digest (encodeMD5). An expiration of 0 or less means none.
  bool checkAccount(const std::string& aUserName, const std::string& aPassword,
                    TKVSMSSAction aAction, std::string& aAccountRequestResult,
                    int& aAccountIDResult, bool isMD5) override;
  bool login(const std::string& aUserName, const std::string& aPassword, int& ResAccountType);
  int getAccountType(int aAccountId) override;
  // Appends every account; false when not connected.
  bool retrieveAccounts(std::vector<TAccountEntry>& aAccounts) override;
  // Appends "id=name" per account (the accounts page's list); false for an absent list or
  // when not connected.
  bool retrieveAccounts(std::vector<std::string>* aToStrings);
  bool existsAccountByName(const std::string& aAccountName);
  bool addAccount(const std::string& aName, const std::string& aPasswd, bool aActive, int aType,
                  TDateTime aExpiration, int aExtraID);
  bool updateAccount(int aAccountID, const std::string& aName, const std::string& aPasswd,
                     bool aActive, int aType, TDateTime aExpiration, int aExtraID);
  bool getAccount(int aAccountID, std::string& rAccountName, std::string& rAccountPassword,
                  bool& rActive, int& rType, TDateTime& rCreationTime, TDateTime& rExpiration,
                  std::int64_t& rExtraData);
  bool getAccountByName(const std::string& aUserName, const std::string& aPassword, bool isMD5,
                        int& rAccountId, bool& rActive, int& rType, TDateTime& rCreationTime,
                        TDateTime& rExpiration, std::int64_t& rExtraData);
  // Appends "datakey=datavalue" per row of the account's data.
  bool getAccountData(int aAccountID, std::vector<std::string>* aToDataList);
  bool deleteAccount(int aAccountID);

  // The SMS store. A key above 0 is stored as given; otherwise the next key of the table's
  // generator is used. The saves return the key, -1 when not connected; statement errors are
  // raised (nothing is committed then). Every write is committed at once.
  std::int64_t saveSMSOut(TVTSMSManagerMessageType aType, const std::string& aRecipient,
                          std::int64_t aID, const std::string& aText, const std::string& aDataPDU,
                          TDateTime aCreateDate, const std::string& aOriginator, int aIndex,
                          int aState, int aLength) override;
  std::int64_t saveSMSIn(TVTSMSManagerMessageType aType, const std::string& aOriginator,
                         std::int64_t aID, const std::string& aText, const std::string& aDataPDU,
                         TDateTime aMessageDate, TDateTime aReceiveDate, int aIndex, int aState,
                         int aLength) override;
  // A copy of a received SMS (key aID of smsserver_in) in the unread queue of an account.
  void saveSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                     const std::string& aOriginator, const std::string& aText,
                     const std::string& aDataPDU, TDateTime aMessageDate, TDateTime aReceiveDate,
                     int aIndex, int aState, int aLength) override;
  // The row of a received SMS (operation "saveSMSIn") and its unread copies in one
  // transaction, as ISMSStore states. The copies go to the accounts that have a receive
  // pattern matching the sender, found with one statement, as aCopies changes them.
  std::int64_t saveReceivedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                               const TReceivedCopies& aCopies = {}) override;
  // The accounts that get a copy of an SMS from aSender (those with a matching receive
  // pattern), each once, ascending; empty when not connected.
  std::vector<int> receivingAccounts(const std::string& aSender);
  // As saveReceivedSMS, marking the message's kept parts joined in the same transaction.
  std::int64_t saveJoinedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                             const std::string& aMessageKey,
                             const TReceivedCopies& aCopies = {}) override;
  // True also when no row matched; false only when not connected.
  bool deleteSMSUnRead(std::int64_t aID, std::int64_t aAccountID) override;
  // Appends the account's unread SMS, oldest message date first: the key as text with a new
  // record (index and state -1, no PDU) that belongs to the list.
  bool retrieveSMSUnRead(TSMSList* aToStrings, std::int64_t aAccountID) override;
  // The queue read in a snapshot transaction of its own on the shared connection, a few rows
  // under the lock at a time (operation "retrieveSMSUnRead"); see ISMSUnreadReader. The reader
  // must not outlive the database object. The account's row of SMSSERVER_FETCHES, written in
  // the reading's transaction, holds the queue against the other gateway processes.
  TUnreadReading readSMSUnRead(std::int64_t aAccountID) override;
  // Whether a receive pattern of the account matches the sender of aSMS.
  bool checkSMSForUnread(const TVTSMSManagerMessage* aSMS, std::int64_t aAccountID) override;
  // Whether a send pattern of the account matches aRecipient.
  bool checkSMSForSend(const std::string& aRecipient, std::int64_t aAccountID) override;

  // The table of gateway processes (IGatewayRegistryStore).
  bool saveGatewayHeartbeat(const TGatewayIdentity& aGateway, int aHeartbeatSeconds,
                            const std::string& aModemsJSON,
                            std::chrono::seconds aForgetAfter) override;
  bool removeGateway(const std::string& aName) override;
  bool retrieveGateways(std::vector<TGatewayProcess>& aGateways) override;

  // Parts of long SMS waiting for the rest of their message; each write is committed at once.
  TSMSPartSaveResult saveSMSPart(const TSMSStoredPart& aPart) override;
  bool retrieveSMSParts(const std::string& aMessageKey,
                        std::vector<TSMSStoredPart>& aParts) override;
  bool deleteSMSParts(const std::string& aMessageKey) override;
  std::int64_t purgeJoinedSMSParts(TDateTime aBefore) override;

  // For the owner and for tests: the lock, the connection and the generators (null while not
  // connected). Use the connection only under the lock.
  TRecursiveCriticalSection& getCSDatabase() RETURN_CAPABILITY(fCSDatabase) { return fCSDatabase; }
  TFbDatabase& getIBBizDatabase() NO_THREAD_SAFETY_ANALYSIS { return IBBizDatabase; }
  TFbTransaction& getIBBizTransaction() NO_THREAD_SAFETY_ANALYSIS { return IBBizTransaction; }
  // The cached generators (null unless getCachedGenerators()).
  TIBGenerator* getAccountGenerator() const EXCLUDES(fCSDatabase);
  TIBGenerator* getSMSInGenerator() const EXCLUDES(fCSDatabase);
  TIBGenerator* getSMSOutGenerator() const EXCLUDES(fCSDatabase);
  // Statements prepared and kept for the operations now (0 while not connected).
  int getPreparedStatementCount() const EXCLUDES(fCSDatabase);

  // The guarded-operation pattern: under the lock; when not connected the warning
  // "call of "<operation>" while db is not connected" (module aModule) and aFailure;
  // otherwise the commit request is honoured when asked for and aBody runs, once more after
  // a lost connection was restored at once (see the class comment). Also for operations on
  // the shared connection outside this class. The body is a lambda marked
  // REQUIRES(fCSDatabase).
  template <typename R, typename F>
  R guarded(const char* aOperation, R aFailure, bool aHonourCommitRequest, F&& aBody,
            const char* aModule = "db") EXCLUDES(fCSDatabase);

private:
  // guarded without the commit request; the not-connected warning only when aWarn.
  template <typename R, typename F>
  R onConnection(const char* aOperation, const char* aModule, bool aWarn, R aFailure, F&& aBody)
      EXCLUDES(fCSDatabase);
  void warnNotConnected(const char* aOperation, const char* aModule) const;
  // Not connected: a reconnection is asked for when one is wanted; the warning when aWarn.
  void notConnected(const char* aOperation, const char* aModule, bool aWarn);
  // A lost connection found by aOperation: dropped and connected again at once; true when
  // that worked. Otherwise the background attempts are asked for.
  bool reconnectAfterLoss(const char* aOperation, const std::exception& aError)
      REQUIRES(fCSDatabase);
  void dropConnection() REQUIRES(fCSDatabase);
  bool reconnectAttempt(int aAttempt, std::chrono::milliseconds aNextPause) EXCLUDES(fCSDatabase);
  // The write-and-restart of a save that found no connection, unless the lock is busy (a
  // connect under way), so that the save answers at once.
  void restartWhenNotConnected(const std::string& aOperation) EXCLUDES(fCSDatabase);
  void insertSMSIn(std::int64_t aKey, TVTSMSManagerMessageType aType,
                   const std::string& aOriginator, const std::string& aText,
                   const std::string& aDataPDU, TDateTime aMessageDate, TDateTime aReceiveDate,
                   int aIndex, int aState, int aLength) REQUIRES(fCSDatabase);
  // The row of a received SMS with the modem that got it and its receivedKeyOf.
  void insertReceivedLocked(std::int64_t aKey, const TVTSMSManagerMessage& aSMS,
                            TDateTime aReceiveDate, const std::string& aReceiveKey)
      REQUIRES(fCSDatabase);
  // The key of the row stored under aReceiveKey; 0 when there is none.
  std::int64_t storedReceivedLocked(const std::string& aReceiveKey) REQUIRES(fCSDatabase);
  void insertSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                       const std::string& aOriginator, const std::string& aText,
                       const std::string& aDataPDU, TDateTime aMessageDate, TDateTime aReceiveDate,
                       int aIndex, int aState, int aLength) REQUIRES(fCSDatabase);
  // The accounts with a receive pattern that matches aSender, each once, ascending.
  std::vector<int> receivingAccountsLocked(const std::string& aSender) REQUIRES(fCSDatabase);
  // The unread copies of the smsserver_in row aKey for aAccounts, made from that row.
  void insertCopiesLocked(std::int64_t aKey, const std::vector<int>& aAccounts)
      REQUIRES(fCSDatabase);
  // The row of a received SMS and its copies (and, with a key, its parts marked joined),
  // committed together or rolled back.
  std::int64_t storeReceivedLocked(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                                   const std::string* aJoinedPartsKey,
                                   const TReceivedCopies& aCopies) REQUIRES(fCSDatabase);
  // The accounts that get a copy of an SMS from aSender: those of the receive patterns and the
  // rules' as aCopies says, each once, ascending.
  std::vector<int> copyingAccountsLocked(const std::string& aSender, const TReceivedCopies& aCopies)
      REQUIRES(fCSDatabase);
  void rollbackAndStart() REQUIRES(fCSDatabase);
  void connectLocked() REQUIRES(fCSDatabase);
  // Notes which file a database on this machine is, so that databaseFileLost can tell.
  void watchDatabaseFile() REQUIRES(fCSDatabase);
  // Right after the connection opened: adds what a database of an older schema lacks (the
  // table of kept SMS parts and its later columns, text blobs for the received SMS' text and
  // PDUs, the sent SMS' PDU column wide enough for long SMS) and warns of a connection
  // character set narrower than the text columns. Logs its failures; never raises.
  void upgradeSchema() REQUIRES(fCSDatabase);
  // The received SMS' text and PDU columns as text blobs, the parts table's later columns.
  void upgradeReceivedSchema() REQUIRES(fCSDatabase);
  // The received SMS' modem columns and their key, the table of gateway processes.
  void upgradeFleetSchema() REQUIRES(fCSDatabase);
  // The word index of the message lists' text search (store/SMSWords.h): its table, indexes,
  // procedure and triggers where missing (another process adding them at the same time is no
  // error), then the words of the rows stored before it, a few thousand rows a transaction with
  // a progress line every 50,000, unless another process is doing that already. Logs its
  // failures; never raises; the next connect goes on where a stopped fill ended.
  void upgradeWordIndex() REQUIRES(fCSDatabase);
  void disconnectLocked() REQUIRES(fCSDatabase);
  void restartTransaction(const std::string& aOperation) REQUIRES(fCSDatabase);
  void honourCommitRequest() REQUIRES(fCSDatabase);
  void ensureTransaction() REQUIRES(fCSDatabase);
  void commitAndStart() REQUIRES(fCSDatabase);
  // The statement of that text on the shared connection and transaction, prepared on first
  // use and kept while connected; any cursor of its last run is closed.
  TFbStatement& preparedStatement(const std::string& aSQL) REQUIRES(fCSDatabase);
  void freePreparedStatements() REQUIRES(fCSDatabase);
  // The account of that name, positioned on its first row (eof when there is none).
  TFbStatement& findAccountByName(const std::string& aName) REQUIRES(fCSDatabase);
  void freeGenerators() REQUIRES(fCSDatabase);
  // The three generators readied at connect: cached ones repaired, or database generators
  // raised to their tables' largest keys.
  void readyGenerators() REQUIRES(fCSDatabase);
  bool anyPatternMatches(const char* aOperation, const std::string& aTable,
                         const std::string& aNumber, std::int64_t aAccountID) EXCLUDES(fCSDatabase);
  bool patternMatchesLocked(const std::string& aTable, const std::string& aNumber,
                            std::int64_t aAccountID) REQUIRES(fCSDatabase);
  void appendAccountsLocked(std::vector<TAccountEntry>& aAccounts) REQUIRES(fCSDatabase);
  // A local database file that was deleted or replaced since the connection opened: the
  // connection is dropped as lost (logged once) and true returned.
  bool databaseFileLost(const char* aOperation) REQUIRES(fCSDatabase);
  friend class TBizUnreadReader;

  mutable TRecursiveCriticalSection fCSDatabase;
  TBizDatabaseSettings fSettings GUARDED_BY(fCSDatabase);
  TFbDatabase IBBizDatabase GUARDED_BY(fCSDatabase);
  TFbTransaction IBBizTransaction GUARDED_BY(fCSDatabase);
  // The file of a database on this machine (no host, or "localhost") as it was when the
  // connection opened; unset when it is not a file this process can see.
  std::optional<platform::TFileIdentity> fDatabaseFile GUARDED_BY(fCSDatabase);
  std::atomic<bool> fConnected{false};
  std::atomic<bool> fCachedGenerators{false};
  std::atomic<bool> fClaimCommitTransaction{false};
  std::atomic<bool> fReconnectWanted{false}; // from connect() to disconnect()
  std::atomic<int> fReconnections{0};
  // In the generators' open list; exist while connected.
  // By TKeyTable.
  std::array<TIBGenerator*, 3> fGenerators GUARDED_BY(fCSDatabase) = {};
  // By statement text; freed before the connection closes.
  std::map<std::string, std::unique_ptr<TFbStatement>, std::less<>>
      fPreparedStatements GUARDED_BY(fCSDatabase);
  TDatabaseReconnector fReconnector;
};

template <typename R, typename F>
R TBizDatabase::guarded(const char* aOperation, R aFailure, bool aHonourCommitRequest, F&& aBody,
                        const char* aModule) {
  return onConnection(aOperation, aModule, true, aFailure, [&]() REQUIRES(fCSDatabase) {
    if (aHonourCommitRequest) {
      honourCommitRequest();
    }
    return aBody();
  });
}

template <typename R, typename F>
R TBizDatabase::onConnection(const char* aOperation, const char* aModule, bool aWarn, R aFailure,
                             F&& aBody) {
  for (int run = 0;; ++run) {
    // Not connected: answered at once, not after a connect under way that holds the lock.
    if (!fConnected) {
      notConnected(aOperation, aModule, aWarn);
      return aFailure;
    }
    TDatabaseLock lock(fCSDatabase);
    if (!fConnected || databaseFileLost(aOperation)) {
      notConnected(aOperation, aModule, aWarn);
      return aFailure;
    }
    try {
      return aBody();
    } catch (const EFbError& e) {
      if (!e.isConnectionLost()) {
        throw;
      }
      if (run > 0 || !reconnectAfterLoss(aOperation, e)) {
        if (run > 0) {
          dropConnection();
        }
        notConnected(aOperation, aModule, aWarn);
        return aFailure;
      }
    }
  }
}
