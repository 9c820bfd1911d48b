#pragma once

#include "common/DateTime.h"
#include "common/SystemTools.h"
#include "modem/SMSCodec.h"
#include "platform/Locks.h"
#include "queue/SMSQueueStore.h"
#include "queue/SMSQueueTypes.h"
#include "queue/SendPermission.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

inline constexpr int IC_DEFAULTCLIENTREFHOURS = 24;
inline constexpr std::int64_t IC_DEFAULTMAXQUEUED = 100000;
inline constexpr std::int64_t IC_DEFAULTMAXQUEUEDPERACCOUNT = 10000;
inline constexpr int IC_DEFAULTVALIDITYMINUTES = 1440;
inline constexpr int IC_MAXVALIDITYMINUTES = 10080;

struct TSMSQueueSettings {
  int MaxParts = IC_DEFAULTMAXSMSPARTS;          // parts of one text (MaxSMSParts)
  bool StatusReports = true;                     // every PDU asks for a report
  int ClientRefHours = IC_DEFAULTCLIENTREFHOURS; // how long a clientref names its message
  std::int64_t MaxQueued = IC_DEFAULTMAXQUEUED;  // open messages the queue holds at most
  // Open messages of one account at most (its share of the queue); 0: no share of its own.
  std::int64_t MaxQueuedPerAccount = IC_DEFAULTMAXQUEUEDPERACCOUNT;
  std::string Owner = "parlino"; // this process, as its sender names its claims
};

// One SMS to send, as a client hands it over.
struct TSMSSendRequest {
  int AccountId = -1;    // -1: no account (the send page)
  std::string ClientRef; // "" none
  TQueuedSMSKind Kind = qkText;
  std::string Receiver; // normalised
  std::string Text;     // the text; data as upper-case hex digits
  bool Waiting = true;  // the client waits: one attempt, answered when it is done
  int ValidityMinutes = IC_DEFAULTVALIDITYMINUTES; // counted from SendAt where it is later
  std::optional<TDateTime> SendAt;                 // not sent before (UTC); none: at once
  std::string Modem;  // the modem that must send it (a configured name); "" any
  int Priority = 0;   // IC_HIGHPRIORITY: before the account's other due messages
  bool Flash = false; // a text as flash SMS (message class 0)
  // Marked transactional by an account allowed to (the door checks that): the receiver's
  // opt-out does not hold it back, a block does.
  bool Transactional = false;
};

enum TSubmitStatus {
  ssAccepted,     // a new message
  ssRepeated,     // the clientref's message, taken as the answer to this request
  ssConflict,     // the clientref names another message
  ssFull,         // the queue holds MaxQueued open messages; nothing taken
  ssShareFull,    // the account holds MaxQueuedPerAccount open messages; nothing taken
  ssTooManyParts, // the text needs more than MaxParts SMS
  ssCodingError,  // it cannot be encoded (a receiver that is no number, data too long)
  ssNotStored,    // the database cannot be reached
  ssOptedOut,     // the receiver is on the opt-out list of the account or of every account
  ssBlocked,      // the receiver is on a block list for sending
};

struct TSubmitResult {
  TSubmitStatus Status = ssNotStored;
  TQueuedSMS Message;  // accepted or repeated: the message as stored
  int PartsNeeded = 0; // too many parts
  std::string Error;   // coding error
};

enum TCancelStatus { ccCancelled, ccTooLate, ccNotFound, ccNotConnected };

enum TResendStatus {
  rsQueued,       // queued again under its key, due now
  rsNotPossible,  // not failed, expired or uncertain (any more): aMessage holds it as it stands
  rsNotConnected, // the store cannot be reached
};

// The front of the outgoing queue: takes the SMS to send (from "/sendsms", the send page and
// later the API), answers what became of them and cancels them while queued. Each SMS is
// encoded once when it is taken (so that one that cannot go is refused at once), stored with
// a key of the database's generator, and the sender is woken (OnEnqueued). A clientref names
// one message of its account for ClientRefHours: a repeat sends nothing new.
//
// Clients waiting for a message register a handler (whenDone) that runs once when the
// message is answered (isAnsweredState); the sender, an expiry or a cancel reports that
// through messageDone. The queue counts its open messages in memory (one process owns the
// queue now); refreshOpenCount reads them again from the store.
//
// Threads: any. fCSWaiters guards the handlers, a leaf: handlers run after it is let go, on
// the thread that reports the end. The store is not owned and outlives the queue.
class TSMSQueue {
public:
  using TClock = std::function<TDateTime()>;
  using TDoneHandler = std::function<void(const TQueuedSMS& aMessage)>;

  explicit TSMSQueue(ISMSQueueStore& aStore, TSMSQueueSettings aSettings = {},
                     TClock aClock = &NowUTC);

  void setSettings(const TSMSQueueSettings& aSettings) EXCLUDES(fCSSettings);
  TSMSQueueSettings getSettings() const EXCLUDES(fCSSettings);
  TDateTime now() const { return fClock(); }

  // Takes one SMS: encodes it, asks the send permission (when one is set) whether it may go
  // to its receiver, stores it (or finds the clientref's message) and wakes the sender. A
  // permission that cannot be asked refuses it as not stored. Raises the store's statement
  // errors.
  TSubmitResult submit(const TSMSSendRequest& aRequest) EXCLUDES(fCSSettings);
  // The lists every message is held to before it is taken; none (nullptr): every receiver
  // may be reached. Not owned: it outlives the queue or is taken away first.
  void setSendPermission(ISendPermission* aPermission) { fPermission = aPermission; }

  // Runs aDone once when message aId is answered: at once, on this thread, when it is already
  // (or cannot be read); otherwise on the thread that reports it.
  void whenDone(std::int64_t aId, TDoneHandler aDone) EXCLUDES(fCSWaiters);
  // A message has reached an answered state: its handlers run; an open message no longer
  // counts against the limit when aClosed.
  void messageDone(const TQueuedSMS& aMessage, bool aClosed = true) EXCLUDES(fCSWaiters);

  // The message of that key or of the account's clientref, as it stands.
  bool find(std::int64_t aId, TQueuedSMS& aMessage);
  bool findByClientRef(int aAccountId, const std::string& aClientRef, TQueuedSMS& aMessage)
      EXCLUDES(fCSSettings);
  // Cancels a queued message (ccTooLate once a sender took it or it ended; aMessage then
  // holds it as it stands).
  TCancelStatus cancel(TQueuedSMS& aMessage);
  // An administrator sends a failed, expired or uncertain message again: it is queued again
  // under its own key (its client, its smsserver_out row and its events keep naming it),
  // due now, valid for the default validity from now on, and owned by the gateway (no client
  // waits for it: it is retried like any message the gateway owns). Parts the network took
  // are not sent again; the others are. Written only from the state aMessage holds, so that
  // of two administrators only one sends it again. An uncertain message may reach its
  // receiver twice: the page asks before.
  TResendStatus resend(TQueuedSMS& aMessage);
  // The account's messages as ISMSQueueStore::accountMessages gives them.
  std::vector<TQueuedSMS> accountMessages(const TAccountMessageFilter& aFilter);

  // A message changed its state outside messageDone (a status report): OnStateChanged hears it.
  void stateChanged(const TQueuedSMS& aMessage);

  // Messages queued or sending, as counted.
  std::int64_t openCount() const { return fOpen; }
  void refreshOpenCount();

  // Wakes the sender (set by its owner); runs on the submitting thread.
  std::function<void()> OnEnqueued;
  // Every answered state a message reaches (sent, delivered, failed, expired, cancelled,
  // uncertain), after its waiting clients were answered; on the thread that reports it, without
  // the queue's locks. Set before the sender starts.
  std::function<void(const TQueuedSMS&)> OnStateChanged;

private:
  // The first key of the clientref window at aNow.
  TDateTime clientRefSince(TDateTime aNow) const EXCLUDES(fCSSettings);
  // The message of the account's clientref that aResult's message repeats: aResult then
  // answers as that one was (repeated, or a conflict when it carries another SMS).
  bool findRepeat(TDateTime aNow, TSubmitResult& aResult) EXCLUDES(fCSSettings);
  // Stores aResult's message, counts it open and wakes the sender once it is accepted.
  void enqueue(TDateTime aNow, TSubmitResult& aResult) EXCLUDES(fCSSettings);
  // Whether the permission lets aRequest go to its receiver; false with aResult's status.
  bool permitted(const TSMSSendRequest& aRequest, TSubmitResult& aResult);

  ISMSQueueStore& fStore;
  TClock fClock;
  const TSMSCODEC fCodec;
  mutable TCriticalSection fCSSettings; // leaf
  TSMSQueueSettings fSettings GUARDED_BY(fCSSettings);
  std::atomic<std::int64_t> fOpen{-1};                // -1: not counted yet
  std::atomic<ISendPermission*> fPermission{nullptr}; // not owned
  std::atomic<unsigned> fNextReference{0};
  TCriticalSection fCSWaiters; // leaf
  std::multimap<std::int64_t, std::function<void(const TQueuedSMS&)>>
      fWaiters GUARDED_BY(fCSWaiters);
};
