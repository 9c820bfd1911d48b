/*
 * A worker thread sends the SMS queue through the modem and writes every outcome to the queue
 * store. At start, run calls recover once the store is reachable, to settle claims and waiting
 * messages left by an earlier process. Each pass of sendDue expires old messages and takes due
 * ones one at a time. For each part, sendMessage claims the part in the store from inside the
 * modem's hand-over check, then submits it. Outcomes go through conclude (final states) or requeue
 * (a later attempt); both persist via record, which retries until the store takes the write or the
 * thread is stopped.
 */
#include "server/SMSSender.h"

#include "common/TextEncoding.h"
#include "logging/KvLogger.h"
#include "server/CoreLog.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// How often the open messages are counted again from the store.
constexpr std::int64_t IC_OPENCOUNTMS = 60'000;

// Adds aPause to aTime at millisecond resolution.
TDateTime later(TDateTime aTime, milliseconds aPause) {
  return TDateTime::fromMilliseconds(aTime.totalMilliseconds() + aPause.count());
}

// Never negative: a target already past gives 0, so a due message is waited for 0 ms.
milliseconds between(TDateTime aFrom, TDateTime aTo) {
  return milliseconds(
      std::max<std::int64_t>(0, aTo.totalMilliseconds() - aFrom.totalMilliseconds()));
}

TSendFailure failureOf(TSendFailureClass aClass, int aCode, const std::string& aText) {
  TSendFailure failure;
  failure.Class = aClass;
  failure.Code = aCode;
  failure.Text = aText;
  return failure;
}

} // namespace

TSMSSender::TSMSSender(ISMSQueueStore& aStore, ISMSModem& aModem, TSMSQueue& aQueue,
                       TSMSOutbox& aOutbox, TSMSReportMatcher& aMatcher,
                       TSMSSenderSettings aSettings, TClock aClock)
    : fStore(aStore), fModem(aModem), fQueue(aQueue), fOutbox(aOutbox), fMatcher(aMatcher),
      fSettings(std::move(aSettings)), fClock(std::move(aClock)) {}

TSMSSender::~TSMSSender() {
  stop();
}

// fRunning is set before the thread starts, so a finish called right after start still waits for
// it. The thread clears it and wakes finish waiters as its very last step. The start time is kept
// for recover's search for orphaned waiting messages.
void TSMSSender::start() {
  const TDateTime started = fClock();
  {
    TScopedLock lock(fCSRunning);
    fRunning = true;
  }
  fThread.start([this, started](TStoppableThread& aThread) {
    run(aThread, started);
    TScopedLock lock(fCSRunning);
    fRunning = false;
    fEnded.notifyAll();
  });
}

// Asks the thread to stop and waits at most aGrace for it to end. The loop ends when fRunning is
// cleared or waitUntil gives false. True only when the thread has ended.
bool TSMSSender::finish(milliseconds aGrace) {
  fThread.requestStop();
  const auto deadline = std::chrono::steady_clock::now() + aGrace;
  TUniqueLock lock(fCSRunning);
  while (fRunning && fEnded.waitUntil(lock, deadline)) {
  }
  return !fRunning;
}

void TSMSSender::stop() {
  fThread.stop();
}

// Until recovery has run, each pass waits InactivePoll. Afterwards the pause is sendDue's wait
// capped at IdleWait; no next due time also gives IdleWait. An exception ends only that pass.
void TSMSSender::run(TStoppableThread& aThread, TDateTime aStartedAt) {
  bool recovered = false;
  while (!aThread.stopRequested()) {
    milliseconds pause = fSettings.InactivePoll;
    try {
      // Claims left by an ended process are settled before anything new is sent; a store that
      // is away at the start is waited for.
      if (!recovered && fStore.connected()) {
        recover(aStartedAt);
        recovered = true;
      }
      if (recovered) {
        // Example: if the next message is due in 5 s and IdleWait is 30 s, the thread waits 5 s;
        // with nothing due it waits 30 s.
        pause = std::min(sendDue().value_or(fSettings.IdleWait), fSettings.IdleWait);
      }
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SMSQUEUE, std::string("sending the queue: ") + e.what());
    }
    aThread.waitFor(pause);
  }
}

// The time until which a claim made now is held by this owner.
TDateTime TSMSSender::leaseEnd() const {
  return later(fClock(), fSettings.Lease);
}

std::optional<milliseconds> TSMSSender::sendDue() {
  TDateTime now = fClock();
  // The open-message count is refreshed from the store at most once per IC_OPENCOUNTMS (one
  // minute), whatever the pass frequency.
  if (now.totalMilliseconds() - fOpenCountedAt >= IC_OPENCOUNTMS) {
    fQueue.refreshOpenCount();
    fOpenCountedAt = now.totalMilliseconds();
  }
  fMatcher.dropStale();
  expire(now);
  bool active = fModem.isActive();
  // Messages are taken one by one, with the clock and modem state read again after each. A false
  // from sendMessage ends the pass: a non-waiting message found the modem inactive.
  for (;;) {
    TQueuedSMS message;
    const TDueResult due = fStore.nextDueMessage(now, !active, fSettings.Owner, message);
    if (due == drUnavailable) {
      return fSettings.InactivePoll;
    }
    if (due == drNone || !sendMessage(message)) {
      break;
    }
    if (fThread.stopRequested()) {
      return std::nullopt;
    }
    now = fClock();
    active = fModem.isActive();
  }
  const std::optional<TDateTime> next = fStore.nextDue();
  if (!next) {
    return std::nullopt;
  }
  // Example: the next message is due in 2 s while the modem is inactive and InactivePoll is 10 s,
  // so the wait is 10 s.
  const milliseconds wait = between(fClock(), *next);
  // Due messages wait for the modem: it is asked again now and then, not in a busy loop.
  return active ? wait : std::max(wait, fSettings.InactivePoll);
}

// An expired message never tried gets code 0 and its own text; one tried before keeps its last
// error. All are concluded from the queued state.
void TSMSSender::expire(TDateTime aNow) {
  for (TQueuedSMS& message : fStore.expiredMessages(aNow)) {
    TSendFailure failure = failureOf(sfPermanent, message.ErrorCode, message.ErrorText);
    if (message.Attempts == 0) {
      failure.Code = 0;
      failure.Text = "validity ended before it was sent";
    }
    conclude(message, qsExpired, failure, qsQueued, {});
  }
}

bool TSMSSender::sendMessage(TQueuedSMS& aMessage) {
  const TDateTime now = fClock();
  // With the modem down, a non-waiting message stays queued and ends the pass. A waiting one fails
  // at once as a temporary failure with the attempt counted, because its client is waiting for an
  // answer.
  if (!fModem.isActive()) {
    if (!aMessage.Waiting) {
      return false; // it waits for the modem; this pass is over
    }
    ++aMessage.Attempts;
    conclude(aMessage, qsFailed, failureOf(sfTemporary, ICSMSRESULT_NOTACTIVE, "modem not active"),
             qsQueued, {});
    return true;
  }
  const TQueuedSMSState from = aMessage.State; // queued, or sending after a recovery
  ++aMessage.Attempts;
  // The remaining validity is rounded up to whole minutes, at least 1, e.g. 90,001 ms left gives
  // 2.
  const auto minutesLeft =
      static_cast<int>((between(now, aMessage.Expires).count() + 59'999) / 60'000);
  std::vector<std::string> pdus;
  try {
    pdus = encodeQueuedSMS(fCodec, aMessage, std::max(1, minutesLeft),
                           std::max<int>(1, static_cast<int>(aMessage.Parts.size())));
  } catch (const std::exception& e) {
    conclude(aMessage, qsFailed, failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR, e.what()), from,
             {});
    return true;
  }
  // The encoding must give exactly one PDU per stored part; otherwise the parts could not be
  // matched to their rows.
  if (pdus.size() != aMessage.Parts.size()) {
    conclude(aMessage, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR, "the parts do not match the text"),
             from, {});
    return true;
  }
  if (aMessage.Attempts > 1) {
    ++fRetries;
  }
  // Parts already sent are skipped, so a recovered message continues with its first unsent part.
  for (std::size_t i = aMessage.firstUnsentPart(); i < aMessage.Parts.size(); ++i) {
    TQueuedSMSPart& part = aMessage.Parts[i];
    std::optional<TClaimResult> claim;
    // The claim is made inside the modem's hand-over check, under the modem's lock. claim starts
    // as clFailed, so an exception leaves clFailed. If the modem never ran the check, claim stays
    // empty, and both claimed and the clFailed test are false.
    const TSMSSubmitResult result = fModem.submitPDU(pdus[i], [&] {
      claim = clFailed;
      try {
        claim = fStore.claimPart(aMessage.Id, part.Number, pdus[i], fSettings.Owner, leaseEnd());
      } catch (const std::exception& e) {
        Logger().error(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(aMessage.Id) +
                                                  ": the send cannot be recorded: " + e.what());
      }
      return claim == clClaimed;
    });
    if (claim == clTaken) {
      return true; // cancelled, or another process has it: nothing went out, nothing to record
    }
    const bool claimed = claim == clClaimed;
    if (claimed) {
      aMessage.State = qsSending;
      part.PDU = pdus[i];
      part.State = qpSending;
    }
    if (result.Result == ICSMSRESULT_OK) {
      const TDateTime when = fClock();
      part.State = qpSent;
      part.MessageReference = result.MessageReference;
      part.Sent = when;
      const TPartUpdate sent{part.Number, qpSent, result.MessageReference, when};
      // The last part is not recorded on its own: it goes with the message's final state in one
      // save, through conclude.
      if (i + 1 == aMessage.Parts.size()) {
        // The last part and the message's outcome in one transaction.
        conclude(aMessage, qsSent, TSendFailure(), qsSending, {sent});
        return true;
      }
      record("the sent part", aMessage.Id, [&] {
        return fMatcher.recordSent(
            aMessage.Id, part.Number, sent.MessageReference, aMessage.Receiver, [&] {
              return fStore.recordPartSent(aMessage.Id, part.Number, sent.MessageReference, when);
            });
      });
      continue;
    }
    const TQueuedSMSState current = aMessage.State; // sending once a part was claimed
    TSendFailure failure = classifySendFailure(result);
    // A send that could not be recorded is treated as temporary, whatever the modem answered.
    if (claim == clFailed) {
      failure = failureOf(sfTemporary, result.Result, "the send could not be recorded");
    }
    if (failure.Class == sfUncertain) {
      part.State = qpUncertain;
      conclude(aMessage, qsUncertain, failure, current, {{part.Number, qpUncertain}});
      return true;
    }
    std::vector<TPartUpdate> parts;
    if (claimed) {
      part.State = qpQueued; // the network refused it: it did not go
      parts.push_back({part.Number, qpQueued});
    }
    // A waiting client gets an answer now, so it is never retried; a permanent failure is never
    // retried either. Anything else is queued for another attempt.
    if (aMessage.Waiting || failure.Class == sfPermanent) {
      conclude(aMessage, qsFailed, failure, current, parts);
    } else {
      requeue(aMessage, failure, current, parts);
    }
    return true;
  }
  // Nothing left to send (a recovered message whose parts all went).
  conclude(aMessage, qsSent, TSendFailure(), aMessage.State, {});
  return true;
}

// Sets the final state. A sent message's SentAt is its latest part's send time (now if none), and
// its error is cleared. Any other state stores the failure and notes it. If the save is not
// recorded, nothing else happens: no counters, outbox file, callbacks or queue notice. Each
// follow-up runs only after a successful save.
void TSMSSender::conclude(TQueuedSMS& aMessage, TQueuedSMSState aState,
                          const TSendFailure& aFailure, TQueuedSMSState aFrom,
                          const std::vector<TPartUpdate>& aParts) {
  const TDateTime now = fClock();
  aMessage.State = aState;
  if (aState == qsSent) {
    std::optional<TDateTime> last; // when the last part went
    for (const TQueuedSMSPart& part : aMessage.Parts) {
      if (part.Sent && (!last || *part.Sent > *last)) {
        last = part.Sent;
      }
    }
    aMessage.SentAt = last.value_or(now);
    aMessage.ErrorCode = 0;
    aMessage.ErrorText.clear();
  } else {
    aMessage.ErrorCode = aFailure.Code;
    aMessage.ErrorText = aFailure.Text;
    noteFailure(aFailure, now);
  }
  const std::optional<TOutboxRow> row = TSMSOutbox::rowOf(aMessage, now);
  const auto save = [&] { return fStore.saveMessage(aMessage, aFrom, row, aParts); };
  bool saved = false;
  // Exactly one part update in state sent is saved through the matcher, so delivery reports that
  // arrived before the part's send was recorded are applied with it.
  if (aParts.size() == 1 && aParts.front().State == qpSent) {
    // Reports that overtook this part's recording are applied with it.
    const TPartUpdate& sent = aParts.front();
    saved = record("the outcome", aMessage.Id, [&] {
      return fMatcher.recordSent(aMessage.Id, sent.Number, sent.MessageReference, aMessage.Receiver,
                                 save);
    });
  } else {
    saved = record("the outcome", aMessage.Id, save);
  }
  if (!saved) {
    return;
  }
  if (aState == qsSent) {
    ++fSentCount;
    fOutbox.messageSent(aMessage);
    fMatcher.settle(aMessage.Id);
    if (OnMessageSent) {
      OnMessageSent(aMessage);
    }
  } else {
    ++fFailedCount;
    Logger().warn(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(aMessage.Id) + " to " +
                                             aMessage.Receiver + " " + queuedSMSStateName(aState) +
                                             " after " + std::to_string(aMessage.Attempts) +
                                             " attempt(s): " + aMessage.ErrorText);
  }
  // Messages never tried, and expired ones, log no send attempt.
  if (aMessage.Attempts > 0 && aState != qsExpired) {
    logAttempt(aMessage, aState == qsSent);
  }
  fQueue.messageDone(aMessage);
}

// Puts a failed message back in the queue with its error. The next attempt is at a pause chosen by
// the attempt count, but no later than its expiry. Example: a 5-minute pause with 2 minutes of
// validity left schedules it at the expiry.
void TSMSSender::requeue(TQueuedSMS& aMessage, const TSendFailure& aFailure, TQueuedSMSState aFrom,
                         const std::vector<TPartUpdate>& aParts) {
  const TDateTime now = fClock();
  aMessage.State = qsQueued;
  aMessage.ErrorCode = aFailure.Code;
  aMessage.ErrorText = aFailure.Text;
  noteFailure(aFailure, now);
  const TDateTime next = later(now, retryPause(fSettings.RetryPauses, aMessage.Attempts));
  // The last chance is the end of its validity, where it expires.
  aMessage.NextAttempt = std::min(next, aMessage.Expires);
  const std::optional<TOutboxRow> row = TSMSOutbox::rowOf(aMessage, now);
  if (!record("the next attempt", aMessage.Id,
              [&] { return fStore.saveMessage(aMessage, aFrom, row, aParts); })) {
    return;
  }
  Logger().warn(SC_LOGMODULE_SMSQUEUE,
                "sms id=" + std::to_string(aMessage.Id) + " to " + aMessage.Receiver +
                    ": attempt " + std::to_string(aMessage.Attempts) + " failed (" + aFailure.Text +
                    "), next attempt in " +
                    std::to_string(between(now, aMessage.NextAttempt).count() / 1000) + " s");
  logAttempt(aMessage, false);
}

// A failure without text is not noted, so a sent outcome (empty TSendFailure) never replaces the
// last real failure. The lock pairs with getLastFailure, which may run on another thread.
void TSMSSender::noteFailure(const TSendFailure& aFailure, TDateTime aWhen) {
  if (aFailure.Text.empty()) {
    return;
  }
  TScopedLock lock(fCSLastFailure);
  fLastFailure = TFailureNote{aFailure.Code, aFailure.Text, aWhen};
}

std::optional<TSMSSender::TFailureNote> TSMSSender::getLastFailure() const {
  TScopedLock lock(fCSLastFailure);
  return fLastFailure;
}

// Repeats aWrite until it reports success. A false while the store is connected means the row
// changed meanwhile: it is logged and given up. A false while disconnected, or an exception, waits
// RecordRetry and tries again; the exception is logged only on the first pass. When the thread's
// wait reports true, the loop returns false.
bool TSMSSender::record(const char* aWhat, std::int64_t aId, const std::function<bool()>& aWrite) {
  for (bool logged = false;; logged = true) {
    try {
      if (aWrite()) {
        return true;
      }
      if (fStore.connected()) {
        Logger().warn(SC_LOGMODULE_SMSQUEUE, std::string(aWhat) +
                                                 " of sms id=" + std::to_string(aId) +
                                                 " not recorded: the message changed meanwhile");
        return false;
      }
    } catch (const std::exception& e) {
      if (!logged) {
        Logger().error(SC_LOGMODULE_SMSQUEUE, std::string(aWhat) +
                                                  " of sms id=" + std::to_string(aId) +
                                                  " not recorded: " + e.what());
      }
    }
    // What the modem did must reach the database: the sender waits for it.
    if (fThread.waitFor(fSettings.RecordRetry)) {
      return false;
    }
  }
}

// Trace only. Text messages log their text; push and binary messages log aMessage.Text under their
// kind's name.
void TSMSSender::logAttempt(const TQueuedSMS& aMessage, bool aSent) const {
  TKvLogger& logger = Logger();
  if (!logger.isTrace()) {
    return;
  }
  const std::string& receiver = aMessage.Receiver;
  if (aMessage.Kind == qkText) {
    logger.trace(SC_LOGMODULE_SENDSMSSERIAL,
                 aSent ? "text sms sent to \"" + receiver + "\" text=\"" + aMessage.Text +
                             "\" successfully"
                       : "fail to send text sms to \"" + receiver + "\" text=\"" + aMessage.Text +
                             "\" -> mobile service provider contract?");
    return;
  }
  const std::string kind = aMessage.Kind == qkPush ? "push" : "binary";
  logger.trace(SC_LOGMODULE_SENDSMSSERIAL,
               aSent ? kind + " sms sent to \"" + receiver + "\" data=\"" + aMessage.Text +
                           "\" successfully"
                     : "fail to send " + kind + " sms to \"" + receiver + "\" text=\"" +
                           aMessage.Text + "\" -> mobile service provider contract?");
}

// Runs once per start, before anything new is sent. A claim this owner left open has its parts
// still in sending made uncertain, which makes the message uncertain. Otherwise, with every part
// sent, it is concluded as sent; else, including a message without parts, it is queued again, due
// now. Waiting messages from before aStartedAt fail permanently, since their client's request is
// gone.
void TSMSSender::recover(TDateTime aStartedAt) {
  const TDateTime now = fClock();
  for (TQueuedSMS& message : fStore.abandonedClaims(fSettings.Owner, now)) {
    std::vector<TPartUpdate> uncertain;
    bool allSent = !message.Parts.empty();
    for (TQueuedSMSPart& part : message.Parts) {
      if (part.State == qpSending) {
        part.State = qpUncertain;
        uncertain.push_back({part.Number, qpUncertain});
      }
      allSent = allSent && part.State != qpQueued && part.State != qpUncertain;
    }
    if (!uncertain.empty()) {
      conclude(message, qsUncertain,
               failureOf(sfUncertain, ICSMSRESULT_UNKNOWNERROR,
                         "the gateway stopped while the modem had the PDU"),
               qsSending, uncertain);
    } else if (allSent) {
      conclude(message, qsSent, TSendFailure(), qsSending, {});
    } else {
      // Its remaining parts go as if no attempt had begun.
      message.State = qsQueued;
      message.NextAttempt = now;
      record("the message left", message.Id, [&] {
        return fStore.saveMessage(message, qsSending, TSMSOutbox::rowOf(message, now), {});
      });
    }
    // Logged after the outcome, so the line shows the state the message now has.
    Logger().warn(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(message.Id) +
                                             " was being sent when its gateway ended: now " +
                                             queuedSMSStateName(message.State));
  }
  for (TQueuedSMS& message : fStore.orphanedWaitingMessages(fSettings.Owner, aStartedAt)) {
    conclude(message, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR,
                       "not sent: the gateway stopped while its client waited"),
             qsQueued, {});
  }
}
