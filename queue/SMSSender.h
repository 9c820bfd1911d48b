#pragma once

#include "common/DateTime.h"
#include "common/SystemTools.h"
#include "fleet/ModemRouter.h"
#include "fleet/SMSModem.h"
#include "modem/SMSCodec.h"
#include "platform/Locks.h"
#include "platform/StoppableThread.h"
#include "queue/SMSOutbox.h"
#include "queue/SMSQueue.h"
#include "queue/SMSQueueStore.h"
#include "queue/SMSReportMatcher.h"
#include "queue/SendFailures.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TSMSSenderSettings {
  // Names the sender's claims: the host and the HTTP port, one gateway process each.
  std::string Owner = "parlino";
  std::vector<std::chrono::milliseconds> RetryPauses = defaultRetryPauses();
  std::chrono::milliseconds Lease{std::chrono::minutes(5)}; // a claim's life, renewed per part
  // How often a modem that is not active is asked again while messages wait for it.
  std::chrono::milliseconds InactivePoll{1000};
  // The longest pause with nothing due (the queue is also woken by every insert).
  std::chrono::milliseconds IdleWait{std::chrono::minutes(1)};
  // The pause before writing an outcome again while the database cannot be reached.
  std::chrono::milliseconds RecordRetry{1000};

  // Several modems. The process's modems and what their senders share (not owned; null: this
  // sender's modem is the process's only one).
  TModemRouter* Router = nullptr;
  // The modem's name: it takes messages that name no modem or this one; "" any message.
  std::string ModemName;
  // The receivers' prefixes the modem sends to (messages naming it go whatever their
  // receiver); empty: every number.
  std::vector<std::string> SendPatterns;
  // This sender settles, at its start, the claims a process of its owner's name left, and
  // takes over the claims of other processes whose lease ended. One sender per process does:
  // the others start sending once it settled the claims (Router->recovered()).
  bool RecoverAtStart = true;
  // After this many failed sends in a row one of several modems is held: it takes no
  // messages until it was not ready and is ready again, or HoldPause passed (then one failure
  // holds it again). A modem alone is never held.
  int FailuresToHold = 5;
  std::chrono::milliseconds HoldPause{std::chrono::minutes(1)};
};

// The sender of one modem: takes the messages of the queue in the order they are due and
// sends their parts, one message at a time.
//
// The message is claimed (state sending, this process as owner) in the commit that finds it, so
// it is the process's own before any of its PDUs goes to the modem; right before the Ctrl-Z
// that sends a part, the part is recorded uncertain with its PDU and the attempt, the claim's
// lease renewed, in one commit. (A store that does not claim as it finds has the part recorded
// sending, and the message claimed, after the prompt instead.) Once the modem answers, its
// result:
// - taken ("+CMGS: <mr>"): the part is sent, with its message reference, and the next part
//   follows; the last one is written with the message's outcome, sent (its row in
//   smsserver_out, and its message file), in one commit, and the message takes what reports
//   arrived meanwhile;
// - no answer after the PDU: the part stays uncertain, never sent again, and the parts after
//   it follow, so that the phone gets every part that can be given to it; the message ends
//   uncertain once they are sent;
// - a failure (classifySendFailure): a permanent one, or any one of a message whose client
//   waits (it is tried once, the client stays in charge), ends it as failed; a temporary one
//   of a message the gateway owns queues it again after the next pause of RetryPauses, from
//   its first part not sent (with the same concatenation reference, so the phone still joins
//   it), as long as its validity lasts. A message still queued when its validity ends is
//   expired. Every attempt is recorded in the message's row of smsserver_out.
// While the modem is not ready (not active, its port lost, not registered) only messages whose
// client waits are taken (they fail); the others wait for it, and a temporary failure of one
// while the modem was not ready is the modem's: the message keeps its attempts and its place,
// without a retry pause. A message that ended for its client is reported to the queue
// (messageDone), which answers its waiting clients.
//
// At start (recover), claims left by a process that ended are settled: a part still sending
// never had its Ctrl-Z and goes again; an uncertain one stays so; a message with parts left
// to send goes back to the queue in its place, one with none is sent, or uncertain when a
// part is. Queued messages of clients that waited without a clientref
// fail: nobody can receive their answer or ask for them again. While it runs, the recovering
// sender takes over the claims of other processes whose lease ended (takeOverClaim, so that
// one process settles each) and settles them the same way; it wakes when the first such lease
// ends.
//
// With several modems (Router), each modem has a sender: it takes the due messages that name
// its modem, or name none and go to a number its send patterns match; a message one sender
// of the process tries is reserved for it. A sender takes messages only while its modem is
// free, so the least busy modem takes the next one. A modem that is not active takes only
// waiting messages no ready modem can send (they fail at once, as with one modem); a modem
// held after FailuresToHold failed sends in a row takes none.
//
// Threads: its own (start/stop on the owner's thread); sendDue and recover may be driven by
// a test instead. The store, modem, queue, outbox and matcher are not owned and outlive it.
// Locks: fCSRunning, a leaf, guards whether its thread runs; it takes the matcher's and the
// store's locks in that order, and the hand-over check (the store's lock) runs under the
// modem's lock.
class TSMSSender {
public:
  using TClock = std::function<TDateTime()>;

  TSMSSender(ISMSQueueStore& aStore, ISMSModem& aModem, TSMSQueue& aQueue, TSMSOutbox& aOutbox,
             TSMSReportMatcher& aMatcher, TSMSSenderSettings aSettings = {},
             TClock aClock = &NowUTC);
  ~TSMSSender(); // stop()
  TSMSSender(const TSMSSender&) = delete;
  TSMSSender& operator=(const TSMSSender&) = delete;

  // Before start.
  void setSettings(TSMSSenderSettings aSettings) { fSettings = std::move(aSettings); }
  // Sends on its own thread until stop; first (and whenever the store was away at the
  // start) recovers the claims of a process that ended.
  void start();
  // Asks the thread to end after the part it is sending and waits up to aGrace for that;
  // true when it has ended. stop() then joins it.
  bool finish(std::chrono::milliseconds aGrace) EXCLUDES(fCSRunning);
  void stop();
  // Something was queued: the sender looks at once.
  void wake() { fThread.wake(); }

  // One pass on the caller's thread: expires what has outlived its validity and sends every
  // message that is due, one after another. Returns how long to wait for the next; none when
  // nothing is queued.
  std::optional<std::chrono::milliseconds> sendDue();
  // Settles the claims of a process that ended and the messages nobody waits for any more
  // (see the class comment); messages created from aStartedAt on are left alone.
  void recover(TDateTime aStartedAt);

  // Asks the thread to end after the part it is sending, without waiting (finish waits).
  void requestFinish() { fThread.requestStop(); }

  // The modem takes no messages after failing several sends in a row.
  bool held() const { return fHeld; }

  // Since the start: attempts after a message's first, messages sent, messages failed
  // (failed, expired, uncertain).
  std::uint64_t getRetries() const { return fRetries; }
  std::uint64_t getSentCount() const { return fSentCount; }
  std::uint64_t getFailedCount() const { return fFailedCount; }
  // The last failed attempt since the start (a failure, a retry, an expiry): its error code,
  // its text as the queue keeps it, and when; none before the first.
  struct TFailureNote {
    int Code = 0;
    std::string Text;
    TDateTime When;
  };
  std::optional<TFailureNote> getLastFailure() const EXCLUDES(fCSLastFailure);

  // Runs on the sender's thread after each message that reached the network whole (set
  // before start).
  std::function<void(const TQueuedSMS& aMessage)> OnMessageSent;

private:
  void run(TStoppableThread& aThread, TDateTime aStartedAt);
  void expire(TDateTime aNow);
  // Takes over and settles the claims of other processes whose lease ended.
  void takeOverExpired(TDateTime aNow);
  // How long a busy sender waits between two looks for such claims, in ms.
  std::int64_t takeOverEvery() const;
  // A claim whose sender is gone: uncertain, sent or queued again (see the class comment).
  void settleAbandoned(TQueuedSMS& aMessage, TDateTime aNow);
  // How long to wait after a pass at aNow: until the next message is due (aModemWaits: also
  // one already due that waits for this modem, then at least InactivePoll) or the next lease
  // of another process ends; none when nothing is queued.
  std::optional<std::chrono::milliseconds> waitForNext(TDateTime aNow, bool aModemWaits);
  // Which due messages this sender takes now (its modem active or not).
  TDueFilter dueFilter(bool aActive);
  // dueFilter claiming the message found for this process, the accounts' turn after the last.
  TDueFilter claimingFilter(bool aActive);
  // The modem takes messages now: active and not held. Ends a hold that is over.
  bool modemTakes();
  // The sender's modem is ready to send now (held or not).
  bool modemReady();
  // Counts a failed send, or a sent message (aFailed false), towards the hold.
  void countForHold(bool aFailed);
  // One attempt of a due message; false when it cannot be tried now (the modem is not
  // active), which ends the pass.
  bool sendMessage(TQueuedSMS& aMessage);
  // The modem is not active: a message whose client waits fails (true); any other waits for
  // it (false).
  bool failWhileInactive(TQueuedSMS& aMessage);
  // The PDUs of the message's parts, valid for what is left of its validity at aNow; false
  // when they cannot be made (the message then failed from state aFrom).
  bool encodeParts(TQueuedSMS& aMessage, TDateTime aNow, TQueuedSMSState aFrom,
                   std::vector<std::string>& aPDUs);
  // Hands one part to the modem, claiming it in the store after the prompt; a part whose row
  // the process's own lease renewal holds is offered again. The claim's result (none when
  // the modem failed before its prompt) and the modem's answer in aResult.
  // aRecorded false: the part's Ctrl-Z was kept back as its hand-over could not be recorded.
  // aClaimed: the message was claimed when it was found; its part needs no claim at the prompt.
  std::optional<TClaimResult> submitPart(const TQueuedSMS& aMessage, const TQueuedSMSPart& aPart,
                                         const std::string& aPDU, bool aClaimed,
                                         TSMSSubmitResult& aResult, bool& aRecorded);
  // Right before the part's Ctrl-Z: recorded uncertain, the claim's lease renewed; a row held
  // by another transaction is tried again a few times; what could not be written is logged.
  // With aPDU (a message claimed when it was found) the part's PDU and the attempt go with it.
  THandOverRecord recordHandingOver(const TQueuedSMS& aMessage, int aPart, const std::string* aPDU);
  // The part was taken by the network now: its state, reference and time, as written.
  TPartUpdate markPartSent(TQueuedSMSPart& aPart, const TSMSSubmitResult& aResult);
  // The modem refused the part: the message is failed or queued again, and the hold counts
  // the failure unless the claim or the hand-over (aRecorded false) could not be recorded.
  void failPart(TQueuedSMS& aMessage, TQueuedSMSPart& aPart, const TSMSSubmitResult& aResult,
                std::optional<TClaimResult> aClaim, bool aRecorded);
  // The part was handed over without an answer: it is uncertain, and the parts after it go on.
  void leavePartUncertain(TQueuedSMS& aMessage, TQueuedSMSPart& aPart,
                          const TSendFailure& aFailure);
  static bool hasUncertainPart(const TQueuedSMS& aMessage);
  // The message's one part is the one aParts records sent: no report of it can be pending
  // outside that commit.
  static bool sentWhole(const TQueuedSMS& aMessage, const std::vector<TPartUpdate>& aParts);
  // Every part of the message was handed over: it ends sent, or uncertain when one of its parts
  // is, from state aFrom together with aParts.
  void concludeHandedOver(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                          const std::vector<TPartUpdate>& aParts);
  // The message ends for its client in aState (sent, failed, uncertain, expired), written
  // from state aFrom together with the part states of aParts.
  void conclude(TQueuedSMS& aMessage, TQueuedSMSState aState, const TSendFailure& aFailure,
                TQueuedSMSState aFrom, const std::vector<TPartUpdate>& aParts);
  // A temporary failure of a message the gateway owns: queued again after the next pause.
  void requeue(TQueuedSMS& aMessage, const TSendFailure& aFailure, TQueuedSMSState aFrom,
               const std::vector<TPartUpdate>& aParts);
  // A temporary failure while the modem was not ready: the message is queued again as it was
  // before the attempt (its count, its place), without a retry pause; it waits for the modem.
  void waitForModem(TQueuedSMS& aMessage, const TSendFailure& aFailure, TQueuedSMSState aFrom,
                    const std::vector<TPartUpdate>& aParts);
  // What the outcome of the message the sender is sending asks the store to claim in its
  // commit: the next due message, as the pass would look for it next; none when the modem does
  // not take messages now or the sender stops.
  std::optional<TNextClaim> nextClaimRequest();
  // The next due message for the pass: the one the last outcome's commit looked for, or else
  // looked for now.
  TDueResult nextDue(TDateTime aNow, bool aActive, TQueuedSMS& aMessage);
  // A message claimed with an outcome that the sender will not send (it stops) goes back to
  // the queue.
  void releaseClaimedAhead();
  // Runs aWrite until it succeeds; while the store cannot be reached it is tried again after
  // RecordRetry. False when it found the message changed, or when the sender stops first.
  bool record(const char* aWhat, std::int64_t aId, const std::function<bool()>& aWrite);
  void logAttempt(const TQueuedSMS& aMessage, bool aSent) const;
  TDateTime leaseEnd() const;

  ISMSQueueStore& fStore;
  ISMSModem& fModem;
  TSMSQueue& fQueue;
  TSMSOutbox& fOutbox;
  TSMSReportMatcher& fMatcher;
  TSMSSenderSettings fSettings;
  void noteFailure(const TSendFailure& aFailure, TDateTime aWhen) EXCLUDES(fCSLastFailure);

  TClock fClock;
  const TSMSCODEC fCodec;
  std::atomic<std::uint64_t> fRetries{0};
  std::atomic<std::uint64_t> fSentCount{0};
  std::atomic<std::uint64_t> fFailedCount{0};
  std::int64_t fOpenCountedAt = 0;     // the sender's thread only
  std::int64_t fTakeOverCheckedAt = 0; // the sender's thread only
  // The account whose message this sender took last: the next turn is the account after it
  // (TDueFilter::LastAccount). The sender's thread only.
  std::optional<int> fLastAccount;
  // Whether an outcome written now may claim the next message (while the pass sends one), and
  // what the last such commit found for the pass. The sender's thread only.
  bool fClaimAhead = false;
  std::optional<TNextClaim> fClaimedAhead;
  // The hold: the sender's thread only, but fHeld, read by the status.
  int fFailuresInRow = 0;
  bool fDownWhileHeld = false;
  std::chrono::steady_clock::time_point fHeldUntil;
  std::atomic<bool> fHeld{false};
  TCriticalSection fCSRunning;             // leaf
  mutable TCriticalSection fCSLastFailure; // leaf
  std::optional<TFailureNote> fLastFailure GUARDED_BY(fCSLastFailure);
  TConditionVariable fEnded;
  bool fRunning GUARDED_BY(fCSRunning) = false;
  TStoppableThread fThread; // last: its body uses the fields above
};
