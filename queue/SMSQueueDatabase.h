#pragma once

#include "firebird/FbStatement.h"
#include "queue/SMSQueueStore.h"
#include "store/BizDatabase.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

// The outgoing queue in the Firebird database: the tables SMSSERVER_QUEUE (one row per
// message) and SMSSERVER_QUEUEPARTS (one per part), keys from the generator
// SMSSERVER_QUEUE_GEN taken at insert time (GEN_ID), so that several processes may insert.
// A clientref names a message through the unique column CLIENTKEY ("<account>:<clientref>"),
// so that two inserts of one clientref cannot both pass. Every operation runs in a no-wait
// transaction of its own on the core's connection (TBizDatabase, under its lock), committed
// before it returns: a row another process holds is a conflict, not a wait (the claim fails
// and the sender takes the next message). A message is claimed in the commit that finds it
// (TDueFilter::Claim), each part recorded uncertain with its PDU in the commit before its Ctrl-Z
// (handOverPart), and the outcome written together with the last part's answer and the row of
// smsserver_out; a status report, its part and the state it gives the message are one more
// commit (applyReport): a one-part SMS with its report costs the queue four commits.
// Rows of smsserver_out take their keys from the core's generator of that table, in the
// transaction of the message's state. Threads: any; the database's lock serialises the work.
// Statements are prepared once per connection and kept (used only under that lock). The
// database is not owned and outlives the store. Errors: not connected gives the failure
// result (the periodic operations of the sender without the not-connected warning); statement
// errors are raised (EFbError).
//
// Every insert of a message, and every message queued again, posts the event SC_QUEUEEVENT
// in its transaction: the senders of the other gateway processes sharing the database wait
// for it (TFbEventListener) instead of looking at the table now and then.
class TSMSQueueDatabase : public ISMSQueueStore {
public:
  static constexpr const char* SC_QUEUEEVENT = "SMSSERVER_QUEUED";

  explicit TSMSQueueDatabase(TBizDatabase& aDatabase) : fDatabase(aDatabase) {}
  ~TSMSQueueDatabase() override;
  TSMSQueueDatabase(const TSMSQueueDatabase&) = delete;
  TSMSQueueDatabase& operator=(const TSMSQueueDatabase&) = delete;

  TEnqueueResult enqueue(const TQueuedSMS& aMessage, TDateTime aClientRefSince) override;
  bool load(std::int64_t aId, TQueuedSMS& aMessage) override;
  bool findByClientRef(int aAccountId, const std::string& aClientRef, TDateTime aSince,
                       TQueuedSMS& aMessage) override;
  TDueResult nextDueMessage(TDateTime aNow, bool aWaitingOnly, const std::string& aOwner,
                            const TDueFilter& aFilter, TQueuedSMS& aMessage) override;
  void releaseReservation(std::int64_t aId, const std::string& aOwner) override;
  TClaimResult claimPart(std::int64_t aId, int aPart, const std::string& aPDU,
                         const TPartClaim& aClaim) override;
  THandOverRecord recordPartHandingOver(std::int64_t aId, int aPart,
                                        const TPartClaim& aClaim) override;
  THandOverRecord handOverPart(std::int64_t aId, int aPart, const std::string& aPDU,
                               const TPartClaim& aClaim) override;
  bool recordPartSent(std::int64_t aId, int aPart, int aReference, TDateTime aWhen) override;
  bool recordPartReport(std::int64_t aId, int aPart, TQueuedSMSPartState aState, int aStatus,
                        TDateTime aWhen) override;
  bool saveMessage(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                   const std::optional<TOutboxRow>& aRow, const std::vector<TPartUpdate>& aParts,
                   TNextClaim* aNext = nullptr) override;
  bool connected() override { return fDatabase.isConnected(); }
  std::vector<TQueuedSMS> expiredMessages(TDateTime aNow) override;
  std::optional<TDateTime> nextDue(TDateTime aAfter) override;
  std::vector<TQueuedSMS> abandonedClaims(const std::string& aOwner, TDateTime aNow) override;
  std::vector<TQueuedSMS> expiredClaims(const std::string& aOwner, TDateTime aNow) override;
  TClaimResult takeOverClaim(std::int64_t aId, const std::string& aOwner, TDateTime aNow,
                             TDateTime aLeaseEnd) override;
  int renewClaims(const std::string& aOwner, TDateTime aBefore, TDateTime aLeaseEnd) override;
  std::optional<TDateTime> nextLeaseEnd(const std::string& aOwner, TDateTime aNow) override;
  TNextWake nextWake(TDateTime aAfter, const std::string& aOwner, TDateTime aNow) override;
  std::vector<TQueuedSMS> orphanedWaitingMessages(const std::string& aOwner,
                                                  TDateTime aBefore) override;
  bool findReportedPart(int aReference, const std::string& aRecipient, std::int64_t& aId,
                        int& aPart) override;
  bool findUncertainPart(const std::string& aRecipient, TDateTime aNow, std::int64_t& aId,
                         int& aPart) override;
  bool applyReport(const TReportTarget& aTarget, const TPartReport& aReport,
                   const TConcludeReport& aConclude, TAppliedReport& aApplied) override;
  bool saveMessageWithReport(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                             const std::optional<TOutboxRow>& aRow,
                             const std::vector<TPartUpdate>& aParts, const TReportTarget& aTarget,
                             const TPartReport& aReport, const TConcludeReport& aConclude,
                             TAppliedReport& aApplied, TNextClaim* aNext = nullptr) override;
  std::vector<TQueuedSMS> accountMessages(const TAccountMessageFilter& aFilter) override;
  std::int64_t countOpen() override;
  std::int64_t countOpenOf(int aAccountId) override;
  bool counts(TQueueCounts& aCounts) override;

  // For the administration's queue page: the messages in aStates, newest first, from the
  // aOffset-th on (0 the newest), at most aLimit (1..1000), each with the name of its account
  // ("" when it has none or the account is gone); and how many there are in all. Empty and -1
  // when the database cannot be reached.
  struct TListEntry {
    TQueuedSMS Message;
    std::string AccountName;
  };
  std::vector<TListEntry> listByStates(const std::vector<TQueuedSMSState>& aStates, int aOffset,
                                       int aLimit);
  std::int64_t countByStates(const std::vector<TQueuedSMSState>& aStates);

private:
  // aBody(transaction) in a no-wait transaction of its own, committed after it; rolled back
  // when it raises. aWarn: the not-connected warning when the database is away.
  template <typename R, typename F>
  R inTransaction(const char* aOperation, R aFailure, bool aWarn, F&& aBody);
  // The statement of that text on the core's connection, prepared on first use, to run in
  // aTransaction.
  TFbStatement& statement(TFbTransaction& aTransaction, const std::string& aSQL);
  TEnqueueResult enqueueOnce(const TQueuedSMS& aMessage, TDateTime aClientRefSince);
  bool loadIn(TFbTransaction& aTransaction, std::int64_t aId, TQueuedSMS& aMessage);
  // Reserves aMessage for aOwner until aUntil (see TDueFilter); false when another process
  // holds it. True at once without aUntil or for a waiting message.
  bool reserve(TFbTransaction& aTransaction, const TQueuedSMS& aMessage, const std::string& aOwner,
               TDateTime aNow, std::optional<TDateTime> aUntil);
  // Claims the due aMessage for aOwner until aUntil (TDueFilter::Claim): state sending; false
  // when another process holds it.
  bool claimDue(TFbTransaction& aTransaction, TQueuedSMS& aMessage, const std::string& aOwner,
                TDateTime aNow, TDateTime aUntil);
  std::vector<TQueuedSMS> messagesWhere(TFbTransaction& aTransaction, const std::string& aWhere,
                                        const TSQLParams& aParams);
  void readParts(TFbTransaction& aTransaction, TQueuedSMS& aMessage);
  // The (message key, part number) pairs aSQL selects as MESSAGEID and PARTNUMBER, in its order.
  std::vector<std::pair<std::int64_t, int>>
  partKeys(TFbTransaction& aTransaction, const std::string& aSQL, const TSQLParams& aParams);
  bool updatePart(const char* aOperation, const std::string& aSet, TSQLParams aParams,
                  std::int64_t aId, int aPart);
  void writePart(TFbTransaction& aTransaction, std::int64_t aId, const TPartUpdate& aPart);
  // applyReport's writes in aTransaction; false, with nothing written, when no part matches.
  bool applyReportIn(TFbTransaction& aTransaction, const TReportTarget& aTarget,
                     const TPartReport& aReport, const TConcludeReport& aConclude,
                     TAppliedReport& aApplied);
  // nextDueMessage's look and claim in aTransaction.
  TDueResult nextDueIn(TFbTransaction& aTransaction, TDateTime aNow, bool aWaitingOnly,
                       const std::string& aOwner, const TDueFilter& aFilter, TQueuedSMS& aMessage);
  // aNext's claim in the transaction of an outcome, when there is aNext; an error of the
  // database other than a lost connection leaves it not looked (the outcome still commits).
  void claimNextIn(TFbTransaction& aTransaction, TNextClaim* aNext);
  // saveMessage's writes in aTransaction; false, with nothing written, when the message is no
  // longer in state aFrom. aMessage.OutId takes the key of a new row of smsserver_out.
  bool writeMessage(TFbTransaction& aTransaction, TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                    const std::optional<TOutboxRow>& aRow, const std::vector<TPartUpdate>& aParts);
  // Writes the message's state, attempt and outcome from state aFrom, ending its claim unless
  // it is sending; false when its row is no longer in state aFrom.
  bool updateQueuedRow(TFbTransaction& aTransaction, const TQueuedSMS& aMessage,
                       TQueuedSMSState aFrom);
  // The message's first row of smsserver_out, linked to it; returns its key. Only in a body of
  // inTransaction (it takes a key of nextOutKey).
  std::int64_t insertOutRow(TFbTransaction& aTransaction, const TQueuedSMS& aMessage,
                            const TOutboxRow& aRow);
  // Its row aOutId of smsserver_out takes the outcome of aRow.
  void updateOutRow(TFbTransaction& aTransaction, const TOutboxRow& aRow, std::int64_t aOutId);
  // The key of a new row of smsserver_out; only in a body of inTransaction (under the
  // database's lock, which the analysis does not follow into the bodies).
  std::int64_t nextOutKey();
  std::optional<TDateTime> nextDueIn(TFbTransaction& aTransaction, TDateTime aAfter);
  std::optional<TDateTime> nextLeaseEndIn(TFbTransaction& aTransaction, const std::string& aOwner,
                                          TDateTime aNow);
  // Posts SC_QUEUEEVENT, delivered when aTransaction commits.
  void postQueued(TFbTransaction& aTransaction);

  // The core's long-lived transaction keeps a snapshot that holds every older version of the
  // queue's rows from being collected; it is committed and started again once a second while
  // the queue writes (under the database's lock).
  void refreshSharedSnapshot();

  TBizDatabase& fDatabase;
  std::map<std::string, std::unique_ptr<TFbStatement>, std::less<>> fStatements;
  std::chrono::steady_clock::time_point fSnapshotRefreshed; // under the database's lock
};

// How a message's clientref is kept unique per account: "<account>:<clientref>".
std::string queueClientKey(int aAccountId, const std::string& aClientRef);
