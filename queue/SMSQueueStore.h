#pragma once

#include "common/DateTime.h"
#include "modem/VTSMSManagerMessage.h"
#include "queue/SMSQueueTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A message's row in smsserver_out, the sent list: written once a message was tried (or
// ended without being tried) and kept up to date with its state.
struct TOutboxRow {
  TVTSMSManagerMessageType Type = VTSMSMMT_TEXT;
  std::string Recipient;
  std::string Text;
  std::string PDUs;     // the parts' PDUs as offered, separated by blanks
  TDateTime CreateDate; // when it was sent, or when the attempt ended (UTC)
  std::string Status;   // STATUS: "S" sent, "D" delivered, "F" failed, ... (TSMSOutbox)
  int Errors = 0;       // ERRORS: the error code of the message, 0 none
};

enum TEnqueueStatus {
  esAccepted,     // stored as a new message
  esRepeated,     // the account's clientref names a message with the same receiver and text
  esConflict,     // the account's clientref names another message
  esNotConnected, // nothing stored
};

struct TEnqueueResult {
  TEnqueueStatus Status = esNotConnected;
  TQueuedSMS Message; // the stored message (accepted, with its key) or the one named (repeated,
                      // conflict)
};

enum TDueResult {
  drFound,       // aMessage holds the message due first
  drNone,        // nothing is due
  drUnavailable, // the store cannot be reached
};

enum TClaimResult {
  clClaimed, // the message is the caller's, the part recorded as being handed over
  clTaken,   // the message is neither queued nor the caller's (cancelled, another process has it)
  clFailed,  // it could not be recorded
};

// What recording a part's hand-over right before its Ctrl-Z found.
enum THandOverRecord {
  hoRecorded, // the part is uncertain, the claim's lease renewed
  hoHeld,     // another transaction holds the message's row now: nothing written
  hoLost,     // the claim is no longer the caller's (taken over), or the part is not sending
};

// A page of an account's messages (accountMessages), newest first.
struct TAccountMessageFilter {
  int AccountId = 0;
  std::optional<TQueuedSMSState> State; // only those in it; none: any
  // With State queued: only those whose sendAt is after Now (scheduled), or only the others.
  std::optional<bool> Scheduled;
  TDateTime Now;
  std::optional<TDateTime> Since;     // created at or after
  std::optional<TDateTime> Until;     // created before
  std::optional<std::int64_t> Before; // keys below this one: the page after the one ending there
  int Limit = 50;                     // 1..1000
};

// The claim of a part handed to the modem (claimPart).
struct TPartClaim {
  std::string Owner;  // the process handing it over
  TDateTime LeaseEnd; // the claim holds until then unless renewed
  int Attempts = 0;   // the message's attempts, this one counted
  std::string Modem;  // the modem it is handed to
};

// A part's state written together with its message's (saveMessage).
struct TPartUpdate {
  int Number = 1;
  TQueuedSMSPartState State = qpQueued;
  int MessageReference = -1;       // written when the state is sent
  std::optional<TDateTime> Sent{}; // written when the state is sent
};

// Counts of the queue for the status.
struct TQueueCounts {
  std::map<TQueuedSMSState, std::int64_t> States; // messages per state (states with none absent)
  std::optional<TDateTime> OldestQueued;          // creation of the oldest queued message
};

// Which due messages a sender takes: those that name no modem or its modem (every message when
// Modem is empty), and of those the first that Accepts (any when it is empty). Accepts sees a
// message without its parts. With ReceiverPrefixes, a message that names no modem is looked at
// only when its receiver begins with one of them, so that the messages of another modem, however
// many are due, never hide this modem's own from it.
// LastAccount: the account whose message the sender took last; the accounts with due messages
// then take turns after it in account order (the send page's messages, without an account, as
// -1), so that one account's many messages do not hold back another's. Within an account its
// high priority messages go first, then in the order they are due.
// ReserveUntil: the message found, unless a client waits for it, is reserved for the sender's
// process until then, in the same transaction, so that the senders of other processes pass it
// by instead of going for it at their modems too (only one of them could claim it; the others
// would abandon their PDU entry). Its claim at the hand-over takes the reservation's place; it
// ends early with releaseReservation, or when another state is written.
// Claim (with ReserveUntil): the message found is claimed at once instead, in the same
// transaction: state sending, the sender's process as owner, lease until ReserveUntil, and it
// comes back in state sending. Its parts stay as they were until their hand-over
// (handOverPart), which then needs no claim at the prompt. A store that does not claim there
// gives the message back queued, and the sender claims it at its first prompt (claimPart).
struct TDueFilter {
  std::optional<int> LastAccount;
  std::string Modem;
  std::optional<std::vector<std::string>> ReceiverPrefixes;
  std::function<bool(const TQueuedSMS& aMessage)> Accepts;
  std::optional<TDateTime> ReserveUntil;
  bool Claim = false;
};

// A sender's next message, claimed in the commit of the outcome it writes (saveMessage,
// saveMessageWithReport) as nextDueMessage(Now, false, Owner, Filter) would claim it: one commit
// fewer per message sent. Looked tells whether the store did look; a store that does not (or
// whose look failed, which never costs the outcome) leaves it false, and the sender looks on its
// own. A claim made in a commit that failed is forgotten with it.
struct TNextClaim {
  TDateTime Now;
  std::string Owner;
  TDueFilter Filter;
  bool Looked = false;
  TDueResult Result = drNone;
  TQueuedSMS Message;
};

// A status report as it is recorded on the part it names (applyReport).
struct TPartReport {
  TQueuedSMSPartState State = qpSent; // delivered, failed, or still sent (a pending report)
  int Status = 0;                     // the report's TP-ST
  TDateTime When;
};

// The part a report is applied to: by its key (Id above 0), or else the most recently sent
// part with that message reference whose message goes to Recipient, still waiting for its
// final report (as findReportedPart).
struct TReportTarget {
  std::int64_t Id = 0;
  int Part = 0;
  int Reference = -1;
  std::string Recipient;
};

// What a message becomes from its parts' reports: written from state From, with its row of
// smsserver_out.
struct TReportConclusion {
  TQueuedSMSState From = qsSent;
  std::optional<TOutboxRow> Row;
};
// Decides on the message as the report left it (its parts included) and changes it in place;
// none: the message keeps its state.
using TConcludeReport = std::function<std::optional<TReportConclusion>(TQueuedSMS& aMessage)>;

// What applyReport did: the part it recorded the report on, its message as read after that
// (as written when Concluded).
struct TAppliedReport {
  std::int64_t Id = 0;
  int Part = 0;
  bool Concluded = false;
  TQueuedSMS Message;
};

// The outgoing queue's storage: messages with their parts, claimed by one sender at a time
// (several gateway processes may share the store: a claim is an owner and a lease end), and
// the row each message keeps in smsserver_out. Every operation is one transaction: what it
// writes is there for good when it returns true, or not at all.
// Implemented on the Firebird database (TSMSQueueDatabase); tests use an in-memory store.
// Threads: any; an implementation serialises its own work. Errors: a store that cannot be
// reached gives the failure result; statement errors are raised. handOverPart, applyReport,
// saveMessageWithReport and nextWake have a default made of the other operations, one
// transaction each, for a store that keeps no durable state (the in-memory one).
class ISMSQueueStore {
public:
  virtual ~ISMSQueueStore() = default;

  // Stores aMessage with a new key and its parts (state queued), unless its account holds a
  // message with the same non-empty clientref created at aClientRefSince or later: then
  // esRepeated (same receiver, kind and text) or esConflict with that message, and nothing
  // is stored. An older message's clientref is released for the new one.
  virtual TEnqueueResult enqueue(const TQueuedSMS& aMessage, TDateTime aClientRefSince) = 0;
  // The message with its parts; false when there is none (or the store is unreachable).
  virtual bool load(std::int64_t aId, TQueuedSMS& aMessage) = 0;
  // The account's message of that clientref created at aSince or later.
  virtual bool findByClientRef(int aAccountId, const std::string& aClientRef, TDateTime aSince,
                               TQueuedSMS& aMessage) = 0;

  // The message due first (queued, due at aNow: of the account whose turn it is, by priority,
  // due time, then key; see TDueFilter) that aFilter lets through, only a waiting one when
  // aWaitingOnly; a waiting message only for aOwner, the process whose client waits; none that
  // another process reserved until after aNow. It stays queued: a sender claims it when its
  // first PDU goes out.
  virtual TDueResult nextDueMessage(TDateTime aNow, bool aWaitingOnly, const std::string& aOwner,
                                    const TDueFilter& aFilter, TQueuedSMS& aMessage) = 0;
  // Ends aOwner's reservation of a message that is still queued (its sender did not try it).
  virtual void releaseReservation(std::int64_t aId, const std::string& aOwner) = 0;
  // Right before a part's PDU goes to the modem, in one transaction: the message claimed as
  // aClaim says (state sending, lease until its end; a message its owner holds has its lease
  // renewed) with its attempts (so that a message left by a process that ended tells the
  // attempt whose PDU reached the modem) and the modem it is handed to, and the part in state
  // sending with its PDU. Only clClaimed lets the PDU go.
  virtual TClaimResult claimPart(std::int64_t aId, int aPart, const std::string& aPDU,
                                 const TPartClaim& aClaim) = 0;
  // Right before the Ctrl-Z that sends a claimed part, in one transaction: the part becomes
  // uncertain until its answer is recorded, and aClaim's lease is renewed (see
  // THandOverRecord). A part still sending after an end of its process never had its Ctrl-Z,
  // so it certainly did not go out; an uncertain one may have.
  virtual THandOverRecord recordPartHandingOver(std::int64_t aId, int aPart,
                                                const TPartClaim& aClaim) = 0;
  // Right before the Ctrl-Z of a part of a message claimed when it was found (TDueFilter::
  // Claim), in one transaction: the claim, still aClaim.Owner's, takes the attempts, the modem
  // and the new lease end, and the part (queued or sending) becomes uncertain with its PDU (see
  // THandOverRecord). The part was never recorded sending: one still queued after an end of its
  // process never had its Ctrl-Z either.
  virtual THandOverRecord handOverPart(std::int64_t aId, int aPart, const std::string& aPDU,
                                       const TPartClaim& aClaim);
  // The network took the part: state sent, its message reference and time.
  virtual bool recordPartSent(std::int64_t aId, int aPart, int aReference, TDateTime aWhen) = 0;
  // A status report on a part: its state, the report's TP-ST and time.
  virtual bool recordPartReport(std::int64_t aId, int aPart, TQueuedSMSPartState aState,
                                int aStatus, TDateTime aWhen) = 0;
  // Writes the message's own fields (state, due time, validity, whether a client waits,
  // attempts, error, times) as aMessage holds them, when it is in state aFrom (else
  // false and nothing is written), the part states of aParts, and its smsserver_out row:
  // aRow written under a new key of smsserver_out when aMessage has none (aMessage.OutId then
  // holds it), or over its row; no row when aRow is empty. The claim ends unless the new
  // state is sending. With aNext, the sender's next message is claimed in the same commit
  // (see TNextClaim).
  virtual bool saveMessage(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                           const std::optional<TOutboxRow>& aRow,
                           const std::vector<TPartUpdate>& aParts, TNextClaim* aNext = nullptr) = 0;
  // Whether the store can be reached now: a write that returned false while it can found the
  // message in another state.
  virtual bool connected() = 0;

  // Queued messages whose validity ended at aNow (for the sender to expire). A message's
  // next attempt is never later than its validity's end.
  virtual std::vector<TQueuedSMS> expiredMessages(TDateTime aNow) = 0;
  // When the next queued message is due after aAfter; none when nothing is queued.
  virtual std::optional<TDateTime> nextDue(TDateTime aAfter) = 0;
  // Messages in state sending whose claim ended before aNow, or which aOwner holds (left by
  // a process of that name that ended): their sender is gone.
  virtual std::vector<TQueuedSMS> abandonedClaims(const std::string& aOwner, TDateTime aNow) = 0;
  // Claims of other processes than aOwner whose lease ended before aNow: their process is
  // gone (or stuck), another takes them over (takeOverClaim).
  virtual std::vector<TQueuedSMS> expiredClaims(const std::string& aOwner, TDateTime aNow) = 0;
  // Takes a message in state sending whose lease ended before aNow (or which aOwner holds
  // already: left by its earlier life) for aOwner, lease until aLeaseEnd, in a no-wait
  // transaction: clTaken when its owner renewed the lease, another process took it first or
  // holds its row now.
  virtual TClaimResult takeOverClaim(std::int64_t aId, const std::string& aOwner, TDateTime aNow,
                                     TDateTime aLeaseEnd) = 0;
  // Renews aOwner's claims whose lease ends before aBefore until aLeaseEnd; how many, -1 when
  // it could not be written (a row another transaction holds: tried again next time).
  virtual int renewClaims(const std::string& aOwner, TDateTime aBefore, TDateTime aLeaseEnd) = 0;
  // When the first lease of another process than aOwner ends, or the first of its
  // reservations that end after aNow; none without such claims.
  virtual std::optional<TDateTime> nextLeaseEnd(const std::string& aOwner, TDateTime aNow) = 0;
  // nextDue(aAfter) and nextLeaseEnd(aOwner, aNow) read together, in one transaction: what a
  // sender with nothing left to send waits for.
  struct TNextWake {
    std::optional<TDateTime> Due;
    std::optional<TDateTime> LeaseEnd;
  };
  virtual TNextWake nextWake(TDateTime aAfter, const std::string& aOwner, TDateTime aNow);
  // Queued messages created before aBefore whose client waited at aOwner, without a clientref:
  // left by aOwner's earlier life, their client can neither get an answer nor ask again for
  // them.
  virtual std::vector<TQueuedSMS> orphanedWaitingMessages(const std::string& aOwner,
                                                          TDateTime aBefore) = 0;

  // The most recently sent part with that message reference whose message goes to
  // aRecipient, still waiting for its final report (state sent).
  virtual bool findReportedPart(int aReference, const std::string& aRecipient, std::int64_t& aId,
                                int& aPart) = 0;
  // A status report on the part aTarget names, in one transaction: the part's state, the
  // report's TP-ST and time written, its message read again and concluded as aConclude says.
  // False when no part matches (or the store cannot be reached: see connected()).
  virtual bool applyReport(const TReportTarget& aTarget, const TPartReport& aReport,
                           const TConcludeReport& aConclude, TAppliedReport& aApplied);
  // saveMessage and, in the same transaction, applyReport on the part aTarget names: a message
  // that ends sent together with a report that overtook its part's answer. aApplied.Id is 0
  // when no part took the report. aNext as with saveMessage.
  virtual bool saveMessageWithReport(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                     const std::optional<TOutboxRow>& aRow,
                                     const std::vector<TPartUpdate>& aParts,
                                     const TReportTarget& aTarget, const TPartReport& aReport,
                                     const TConcludeReport& aConclude, TAppliedReport& aApplied,
                                     TNextClaim* aNext = nullptr);
  // The one uncertain part of the uncertain messages to aRecipient whose validity lasts at
  // aNow; false when there is none, or more than one (a report cannot say which).
  virtual bool findUncertainPart(const std::string& aRecipient, TDateTime aNow, std::int64_t& aId,
                                 int& aPart) = 0;

  // The account's messages that aFilter selects, newest first; empty when the store cannot be
  // reached.
  virtual std::vector<TQueuedSMS> accountMessages(const TAccountMessageFilter& aFilter) = 0;

  // Messages queued or sending; -1 when the store cannot be reached.
  virtual std::int64_t countOpen() = 0;
  // The account's messages queued or sending; -1 when the store cannot be reached.
  virtual std::int64_t countOpenOf(int aAccountId) = 0;
  virtual bool counts(TQueueCounts& aCounts) = 0;
};
