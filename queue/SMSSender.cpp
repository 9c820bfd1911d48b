#include "queue/SMSSender.h"

#include "common/TextEncoding.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// How often the open messages are counted again from the store.
constexpr std::int64_t IC_OPENCOUNTMS = 60'000;
// How often a part of a message the sender holds is offered again when its row is held by
// another transaction of the process, and the pause between.
constexpr int IC_OWNCLAIMTRIES = 3;
constexpr milliseconds IC_OWNCLAIMPAUSE{100};
// How often, at most, a sender busy with one message after another looks for claims of other
// processes whose lease ended (never less often than four times per lease).
constexpr std::int64_t IC_TAKEOVERCHECKMS = 1000;

TDateTime later(TDateTime aTime, milliseconds aPause) {
  return TDateTime::fromMilliseconds(aTime.totalMilliseconds() + aPause.count());
}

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

void TSMSSender::run(TStoppableThread& aThread, TDateTime aStartedAt) {
  bool recovered = false;
  while (!aThread.stopRequested()) {
    milliseconds pause = fSettings.InactivePoll;
    try {
      // Claims left by an ended process are settled before anything new is sent; a store that
      // is away at the start is waited for.
      if (!recovered && fStore.connected()) {
        if (fSettings.RecoverAtStart) {
          recover(aStartedAt);
          recovered = true;
          if (fSettings.Router != nullptr) {
            fSettings.Router->setRecovered();
          }
        } else {
          recovered = fSettings.Router == nullptr || fSettings.Router->recovered();
        }
      }
      if (recovered) {
        pause = std::min(sendDue().value_or(fSettings.IdleWait), fSettings.IdleWait);
      }
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SMSQUEUE, std::string("sending the queue: ") + e.what());
    }
    aThread.waitFor(pause);
  }
  releaseClaimedAhead();
}

TDateTime TSMSSender::leaseEnd() const {
  return later(fClock(), fSettings.Lease);
}

std::optional<milliseconds> TSMSSender::sendDue() {
  TDateTime now = fClock();
  if (now.totalMilliseconds() - fOpenCountedAt >= IC_OPENCOUNTMS) {
    fQueue.refreshOpenCount();
    fOpenCountedAt = now.totalMilliseconds();
  }
  fMatcher.dropStale();
  if (fSettings.RecoverAtStart) {
    takeOverExpired(now);
  }
  expire(now);
  bool active = modemTakes();
  bool modemWaits = !active; // the pass ended with due messages left for this modem
  for (;;) {
    TQueuedSMS message;
    const TDueResult due = nextDue(now, active, message);
    if (due == drUnavailable) {
      return fSettings.InactivePoll;
    }
    if (due == drNone) {
      break;
    }
    // Reserved only now, outside the store's transaction: a reading run again after a lost
    // connection, or one that failed after the filter, leaves no reservation behind.
    if (fSettings.Router != nullptr && !fSettings.Router->reserve(message.Id)) {
      continue; // another sender of this process took it meanwhile
    }
    fLastAccount = message.AccountId;
    bool tried = false;
    {
      TModemRouter::TAttempt attempt(fSettings.Router, fSettings.ModemName, message.Id);
      fClaimAhead = true;
      struct TClaimAheadEnd {
        bool& ClaimAhead;
        ~TClaimAheadEnd() { ClaimAhead = false; }
      } claimAheadEnd{fClaimAhead};
      tried = attempt.Tried = sendMessage(message);
      if (!tried) {
        // Released while the router still holds it for this sender: another modem may take it.
        fStore.releaseReservation(message.Id, fSettings.Owner);
      }
    }
    if (!tried) {
      modemWaits = true;
      break;
    }
    if (fThread.stopRequested()) {
      releaseClaimedAhead();
      return std::nullopt;
    }
    now = fClock();
    active = modemTakes();
    modemWaits = !active;
    if (fSettings.RecoverAtStart &&
        now.totalMilliseconds() >= fTakeOverCheckedAt + takeOverEvery()) {
      // A claim of an ended process whose lease ran out while this sender was busy goes on
      // now, not once the whole queue is sent.
      takeOverExpired(now);
    }
  }
  return waitForNext(now, modemWaits);
}

TDueResult TSMSSender::nextDue(TDateTime aNow, bool aActive, TQueuedSMS& aMessage) {
  if (fClaimedAhead) {
    const TDueResult due = fClaimedAhead->Result;
    aMessage = std::move(fClaimedAhead->Message);
    fClaimedAhead.reset();
    return due;
  }
  return fStore.nextDueMessage(aNow, !aActive, fSettings.Owner, claimingFilter(aActive), aMessage);
}

TDueFilter TSMSSender::claimingFilter(bool aActive) {
  TDueFilter filter = dueFilter(aActive);
  filter.LastAccount = fLastAccount;
  filter.ReserveUntil = leaseEnd();
  filter.Claim = true;
  return filter;
}

std::optional<TNextClaim> TSMSSender::nextClaimRequest() {
  if (!fClaimAhead || fClaimedAhead || fThread.stopRequested() || !modemTakes()) {
    return std::nullopt;
  }
  TNextClaim next;
  next.Now = fClock();
  next.Owner = fSettings.Owner;
  next.Filter = claimingFilter(true);
  return next;
}

void TSMSSender::releaseClaimedAhead() {
  if (fClaimedAhead && fClaimedAhead->Result == drFound) {
    fStore.releaseReservation(fClaimedAhead->Message.Id, fSettings.Owner);
  }
  fClaimedAhead.reset();
}

std::optional<milliseconds> TSMSSender::waitForNext(TDateTime aNow, bool aModemWaits) {
  // Messages due by now that this sender passed by are another modem's, unless this modem
  // takes nothing now: then they may be its own, and they wait for it.
  const ISMSQueueStore::TNextWake wake =
      fStore.nextWake(aModemWaits ? TDateTime() : aNow, fSettings.Owner, aNow);
  std::optional<TDateTime> next = wake.Due;
  // A claim of another process is taken over when its lease ends (by the sender that
  // recovers), and a message it reserved is free again when its reservation ends.
  const std::optional<TDateTime>& leaseEnd = wake.LeaseEnd;
  if (leaseEnd && (!next || *leaseEnd < *next)) {
    next = later(*leaseEnd, milliseconds(1));
  }
  if (!next) {
    return std::nullopt;
  }
  const milliseconds wait = between(fClock(), *next);
  // Due messages wait for the modem: it is asked again now and then, not in a busy loop.
  return aModemWaits ? std::max(wait, fSettings.InactivePoll) : wait;
}

TDueFilter TSMSSender::dueFilter(bool aActive) {
  TDueFilter filter;
  TModemRouter* router = fSettings.Router;
  if (router == nullptr) {
    return filter; // the only modem takes every message
  }
  filter.Modem = fSettings.ModemName;
  filter.ReceiverPrefixes = modemReceiverPrefixes(fSettings.SendPatterns);
  filter.Accepts = [this, router, aActive](const TQueuedSMS& aMessage) {
    const bool named = !aMessage.Modem.empty();
    if (!named && !modemSendsTo(fSettings.SendPatterns, aMessage.Receiver)) {
      return false;
    }
    // A modem that takes nothing fails only the waiting messages no other modem can send.
    if (!aActive && router->canSendNow(aMessage.Receiver, aMessage.Modem)) {
      return false;
    }
    return !router->reserved(aMessage.Id);
  };
  return filter;
}

bool TSMSSender::modemTakes() {
  // A modem that is active but not ready (its port lost, not registered) takes nothing: of
  // several, the others send; alone, the messages wait for it (only waiting clients' are
  // tried, which fail).
  const bool active = modemReady();
  if (!fHeld) {
    return active;
  }
  fDownWhileHeld = fDownWhileHeld || !active;
  const bool readyAgain = fDownWhileHeld && active;
  if (!readyAgain && std::chrono::steady_clock::now() < fHeldUntil) {
    return false;
  }
  fHeld = false;
  fDownWhileHeld = false;
  // Ready again after a pause without a restart: one more failure holds it again.
  fFailuresInRow = readyAgain ? 0 : fSettings.FailuresToHold - 1;
  if (fSettings.Router != nullptr) {
    fSettings.Router->setHeld(fSettings.ModemName, false);
  }
  Logger().info(SC_LOGMODULE_SMSQUEUE, "modem " + fSettings.ModemName + " takes messages again");
  return active;
}

bool TSMSSender::modemReady() {
  return fSettings.Router != nullptr ? fSettings.Router->ready(fSettings.ModemName)
                                     : fModem.isActive();
}

void TSMSSender::countForHold(bool aFailed) {
  // A modem alone is never held: it has no other to hand its messages to.
  if (fSettings.Router == nullptr || fSettings.Router->size() < 2) {
    return;
  }
  if (!aFailed) {
    fFailuresInRow = 0;
    return;
  }
  if (fSettings.FailuresToHold <= 0 || ++fFailuresInRow < fSettings.FailuresToHold || fHeld) {
    return;
  }
  fHeld = true;
  fDownWhileHeld = false;
  fHeldUntil = std::chrono::steady_clock::now() + fSettings.HoldPause;
  if (fSettings.Router != nullptr) {
    fSettings.Router->setHeld(fSettings.ModemName, true);
  }
  Logger().warn(SC_LOGMODULE_SMSQUEUE, "modem " + fSettings.ModemName +
                                           " takes no messages after " +
                                           std::to_string(fFailuresInRow) +
                                           " failed sends in a row, until it is ready again");
}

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
  if (!fModem.isActive()) {
    return failWhileInactive(aMessage);
  }
  // Sending when the store claimed it as it found it: its parts then need no claim at their
  // prompts, only the record of their hand-over.
  const TQueuedSMSState from = aMessage.State;
  const bool claimed = from == qsSending;
  ++aMessage.Attempts;
  std::vector<std::string> pdus;
  if (!encodeParts(aMessage, now, from, pdus)) {
    return true;
  }
  if (aMessage.Attempts > 1) {
    ++fRetries;
  }
  for (std::size_t i = aMessage.firstUnsentPart(); i < aMessage.Parts.size(); ++i) {
    TQueuedSMSPart& part = aMessage.Parts[i];
    if (part.State != qpQueued && part.State != qpSending) {
      continue; // sent, or handed over without an answer: never again
    }
    TSMSSubmitResult result;
    bool recorded = true;
    const std::optional<TClaimResult> claim =
        submitPart(aMessage, part, pdus[i], claimed, result, recorded);
    if (claim == clTaken) {
      return true; // cancelled, or another process has it: nothing went out, nothing to record
    }
    if (claim == clClaimed) {
      aMessage.State = qsSending;
      part.PDU = pdus[i];
      part.State = qpSending;
    }
    if (result.Result != ICSMSRESULT_OK) {
      const TSendFailure failure = classifySendFailure(result);
      if (failure.Class == sfUncertain && claim == clClaimed && recorded) {
        leavePartUncertain(aMessage, part, failure);
        if (i + 1 == aMessage.Parts.size()) {
          concludeHandedOver(aMessage, qsSending, {});
          return true;
        }
        continue;
      }
      failPart(aMessage, part, result, claim, recorded);
      return true;
    }
    const TPartUpdate sent = markPartSent(part, result);
    if (i + 1 == aMessage.Parts.size()) {
      countForHold(false);
      // The last part and the message's outcome in one transaction.
      concludeHandedOver(aMessage, qsSending, {sent});
      return true;
    }
    record("the sent part", aMessage.Id, [&] {
      return fMatcher.recordSent(aMessage.Id, part.Number, sent.MessageReference, aMessage.Receiver,
                                 [&] {
                                   return fStore.recordPartSent(aMessage.Id, part.Number,
                                                                sent.MessageReference, *sent.Sent);
                                 });
    });
  }
  // Nothing left to send (a recovered message whose parts all went).
  concludeHandedOver(aMessage, aMessage.State, {});
  return true;
}

void TSMSSender::leavePartUncertain(TQueuedSMS& aMessage, TQueuedSMSPart& aPart,
                                    const TSendFailure& aFailure) {
  countForHold(true);        // the modem's failure, not the number's
  aPart.State = qpUncertain; // recorded so before its Ctrl-Z
  aMessage.ErrorCode = aFailure.Code;
  aMessage.ErrorText = aFailure.Text;
  Logger().warn(SC_LOGMODULE_SMSQUEUE,
                "sms id=" + std::to_string(aMessage.Id) + " to " + aMessage.Receiver + ": part " +
                    std::to_string(aPart.Number) + " of " + std::to_string(aMessage.Parts.size()) +
                    " uncertain (" + aFailure.Text + ")");
}

bool TSMSSender::sentWhole(const TQueuedSMS& aMessage, const std::vector<TPartUpdate>& aParts) {
  return aMessage.Parts.size() == 1 && aParts.size() == 1 && aParts.front().State == qpSent;
}

bool TSMSSender::hasUncertainPart(const TQueuedSMS& aMessage) {
  return std::any_of(aMessage.Parts.begin(), aMessage.Parts.end(),
                     [](const TQueuedSMSPart& aPart) { return aPart.State == qpUncertain; });
}

void TSMSSender::concludeHandedOver(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                    const std::vector<TPartUpdate>& aParts) {
  // The error of a message with an uncertain part is that part's (see requeue).
  if (!hasUncertainPart(aMessage)) {
    conclude(aMessage, qsSent, TSendFailure(), aFrom, aParts);
    return;
  }
  const std::string text = aMessage.ErrorText.empty()
                               ? std::string("a part was handed over without an answer")
                               : aMessage.ErrorText;
  conclude(aMessage, qsUncertain,
           failureOf(sfUncertain,
                     aMessage.ErrorCode == 0 ? ICSMSRESULT_UNKNOWNERROR : aMessage.ErrorCode, text),
           aFrom, aParts);
}

bool TSMSSender::failWhileInactive(TQueuedSMS& aMessage) {
  if (!aMessage.Waiting) {
    return false; // it waits for the modem; this pass is over
  }
  ++aMessage.Attempts;
  conclude(aMessage, qsFailed, failureOf(sfTemporary, ICSMSRESULT_NOTACTIVE, "modem not active"),
           aMessage.State, {});
  return true;
}

bool TSMSSender::encodeParts(TQueuedSMS& aMessage, TDateTime aNow, TQueuedSMSState aFrom,
                             std::vector<std::string>& aPDUs) {
  const auto minutesLeft =
      static_cast<int>((between(aNow, aMessage.Expires).count() + 59'999) / 60'000);
  try {
    aPDUs = encodeQueuedSMS(fCodec, aMessage, std::max(1, minutesLeft),
                            std::max<int>(1, static_cast<int>(aMessage.Parts.size())));
  } catch (const std::exception& e) {
    conclude(aMessage, qsFailed, failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR, e.what()), aFrom,
             {});
    return false;
  }
  if (aPDUs.size() != aMessage.Parts.size()) {
    conclude(aMessage, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR, "the parts do not match the text"),
             aFrom, {});
    return false;
  }
  return true;
}

std::optional<TClaimResult> TSMSSender::submitPart(const TQueuedSMS& aMessage,
                                                   const TQueuedSMSPart& aPart,
                                                   const std::string& aPDU, bool aClaimed,
                                                   TSMSSubmitResult& aResult, bool& aRecorded) {
  std::optional<TClaimResult> claim;
  for (int tries = 1;; ++tries) {
    claim.reset();
    aRecorded = true;
    bool lost = false;
    aResult = fModem.submitPDU(aPDU, [&](TSMSHandOverStep aStep) {
      if (aStep == hsCtrlZ) {
        const THandOverRecord record =
            recordHandingOver(aMessage, aPart.Number, aClaimed ? &aPDU : nullptr);
        lost = record == hoLost;
        aRecorded = record == hoRecorded;
        if (lost) {
          claim = clTaken; // another process has it now: nothing went out, nothing to record
        }
        return aRecorded;
      }
      if (aClaimed) {
        claim = clClaimed; // the process's own since it was found: checked again before Ctrl-Z
        return true;
      }
      claim = clFailed;
      try {
        claim =
            fStore.claimPart(aMessage.Id, aPart.Number, aPDU,
                             {fSettings.Owner, leaseEnd(), aMessage.Attempts, fSettings.ModemName});
      } catch (const std::exception& e) {
        Logger().error(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(aMessage.Id) +
                                                  ": the send cannot be recorded: " + e.what());
      }
      return claim == clClaimed;
    });
    // A message this sender holds already finds its row held a moment by the renewal of the
    // process's leases: the part is offered again. Nothing went out meanwhile.
    if (lost || claim != clTaken || aMessage.State != qsSending || tries >= IC_OWNCLAIMTRIES ||
        fThread.waitFor(IC_OWNCLAIMPAUSE)) {
      return claim;
    }
  }
}

THandOverRecord TSMSSender::recordHandingOver(const TQueuedSMS& aMessage, int aPart,
                                              const std::string* aPDU) {
  const std::string id = std::to_string(aMessage.Id);
  for (int tries = 1;; ++tries) {
    THandOverRecord record = hoHeld;
    try {
      const TPartClaim claim{fSettings.Owner, leaseEnd(), aMessage.Attempts, fSettings.ModemName};
      record = aPDU != nullptr ? fStore.handOverPart(aMessage.Id, aPart, *aPDU, claim)
                               : fStore.recordPartHandingOver(aMessage.Id, aPart, claim);
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SMSQUEUE,
                     "sms id=" + id + ": the hand-over cannot be recorded: " + e.what());
      return hoHeld;
    }
    if (record == hoLost) {
      Logger().warn(SC_LOGMODULE_SMSQUEUE,
                    "sms id=" + id + ": not handed over, another process took it over");
    }
    // A row held a moment by the renewal of the process's leases is tried again; the PDU
    // waits at the modem for its Ctrl-Z meanwhile.
    if (record != hoHeld || tries >= IC_OWNCLAIMTRIES || fThread.waitFor(IC_OWNCLAIMPAUSE)) {
      return record;
    }
  }
}

TPartUpdate TSMSSender::markPartSent(TQueuedSMSPart& aPart, const TSMSSubmitResult& aResult) {
  const TDateTime when = fClock();
  aPart.State = qpSent;
  aPart.MessageReference = aResult.MessageReference;
  aPart.Sent = when;
  return TPartUpdate{aPart.Number, qpSent, aResult.MessageReference, when};
}

void TSMSSender::failPart(TQueuedSMS& aMessage, TQueuedSMSPart& aPart,
                          const TSMSSubmitResult& aResult, std::optional<TClaimResult> aClaim,
                          bool aRecorded) {
  const TQueuedSMSState current = aMessage.State; // sending once a part was claimed
  TSendFailure failure = classifySendFailure(aResult);
  const bool recorded = aClaim != clFailed && aRecorded;
  if (!recorded) {
    failure = failureOf(sfTemporary, aResult.Result, "the send could not be recorded");
  } else {
    countForHold(failure.Class != sfPermanent); // the modem's failure, not the number's
  }
  std::vector<TPartUpdate> parts;
  if (aClaim == clClaimed) {
    aPart.State = qpQueued; // the network refused it: it did not go
    parts.push_back({aPart.Number, qpQueued});
  }
  if (aMessage.Waiting || failure.Class == sfPermanent) {
    conclude(aMessage, qsFailed, failure, current, parts);
  } else if (recorded && (aResult.Result == ICSMSRESULT_NOTACTIVE || !modemReady())) {
    waitForModem(aMessage, failure, current, parts);
  } else {
    requeue(aMessage, failure, current, parts);
  }
}

void TSMSSender::waitForModem(TQueuedSMS& aMessage, const TSendFailure& aFailure,
                              TQueuedSMSState aFrom, const std::vector<TPartUpdate>& aParts) {
  const TDateTime now = fClock();
  noteFailure(aFailure, now);
  // The attempt was the modem's, not the message's: it keeps its count and its place.
  if (aMessage.Attempts > 1) {
    --fRetries;
  }
  --aMessage.Attempts;
  aMessage.State = qsQueued;
  aMessage.NextAttempt = std::min(aMessage.NextAttempt, now);
  const std::optional<TOutboxRow> row = TSMSOutbox::rowOf(aMessage, now);
  if (!record("the message left", aMessage.Id,
              [&] { return fStore.saveMessage(aMessage, aFrom, row, aParts); })) {
    return;
  }
  Logger().info(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(aMessage.Id) + " to " +
                                           aMessage.Receiver +
                                           " not sent, the modem is not ready (" + aFailure.Text +
                                           "): it waits for a ready modem");
}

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
  // A message sent: the pass's next message is claimed in the same commit.
  std::optional<TNextClaim> next = aState == qsSent ? nextClaimRequest() : std::nullopt;
  TNextClaim* const claimNext = next ? &*next : nullptr;
  bool saved = false;
  if (aParts.size() == 1 && aParts.front().State == qpSent) {
    // Reports that overtook this part's recording are applied with it (a delivered one in the
    // same commit: the message then ends delivered, and is told so once).
    const int reference = aParts.front().MessageReference;
    saved = record("the outcome", aMessage.Id, [&] {
      return fMatcher.recordOutcome(aMessage, aFrom, row, aParts, reference, claimNext);
    });
  } else {
    saved = record("the outcome", aMessage.Id,
                   [&] { return fStore.saveMessage(aMessage, aFrom, row, aParts, claimNext); });
  }
  if (next && next->Looked) {
    fClaimedAhead = std::move(next);
  }
  if (!saved) {
    return;
  }
  if (aState == qsSent) {
    ++fSentCount;
    fOutbox.messageSent(aMessage);
    if (!sentWhole(aMessage, aParts)) {
      // Reports on parts sent before this commit may have made it delivered or failed; one on
      // the part recorded in it was applied with it (recordSent).
      fMatcher.settle(aMessage.Id);
    }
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
  if (aMessage.Attempts > 0 && aState != qsExpired) {
    logAttempt(aMessage, aState == qsSent);
  }
  fQueue.messageDone(aMessage);
}

void TSMSSender::requeue(TQueuedSMS& aMessage, const TSendFailure& aFailure, TQueuedSMSState aFrom,
                         const std::vector<TPartUpdate>& aParts) {
  const TDateTime now = fClock();
  aMessage.State = qsQueued;
  if (!hasUncertainPart(aMessage)) {
    // A message with an uncertain part keeps that part's error: it ends uncertain for it.
    aMessage.ErrorCode = aFailure.Code;
    aMessage.ErrorText = aFailure.Text;
  }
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

void TSMSSender::recover(TDateTime aStartedAt) {
  const TDateTime now = fClock();
  for (TQueuedSMS& message : fStore.abandonedClaims(fSettings.Owner, now)) {
    // Taken over first, so that one process settles another's claim.
    if (fStore.takeOverClaim(message.Id, fSettings.Owner, now, leaseEnd()) == clClaimed) {
      settleAbandoned(message, now);
    }
  }
  for (TQueuedSMS& message : fStore.orphanedWaitingMessages(fSettings.Owner, aStartedAt)) {
    conclude(message, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR,
                       "not sent: the gateway stopped while its client waited"),
             qsQueued, {});
  }
}

std::int64_t TSMSSender::takeOverEvery() const {
  return std::min<std::int64_t>(IC_TAKEOVERCHECKMS, fSettings.Lease.count() / 4);
}

void TSMSSender::takeOverExpired(TDateTime aNow) {
  fTakeOverCheckedAt = aNow.totalMilliseconds();
  for (TQueuedSMS& message : fStore.expiredClaims(fSettings.Owner, aNow)) {
    if (fStore.takeOverClaim(message.Id, fSettings.Owner, aNow, leaseEnd()) == clClaimed) {
      settleAbandoned(message, aNow);
    }
  }
}

void TSMSSender::settleAbandoned(TQueuedSMS& aMessage, TDateTime aNow) {
  // A part still sending never had its Ctrl-Z (an uncertain one is recorded so before it): it
  // certainly did not go out, and goes again.
  std::vector<TPartUpdate> notSent;
  bool partsLeft = false;
  for (TQueuedSMSPart& part : aMessage.Parts) {
    if (part.State == qpSending) {
      part.State = qpQueued;
      notSent.push_back({part.Number, qpQueued});
    }
    if (part.State == qpUncertain) {
      aMessage.ErrorCode = ICSMSRESULT_UNKNOWNERROR;
      aMessage.ErrorText = "the gateway stopped while the modem had the PDU";
    }
    partsLeft = partsLeft || part.State == qpQueued;
  }
  const bool nothingWent =
      std::all_of(aMessage.Parts.begin(), aMessage.Parts.end(),
                  [](const TQueuedSMSPart& aPart) { return aPart.State == qpQueued; });
  if (!partsLeft) {
    concludeHandedOver(aMessage, qsSending, notSent);
  } else if (aMessage.Waiting && aMessage.ClientRef.empty() && nothingWent) {
    // Its client waited at the ended process: nobody can receive the answer or ask for it again,
    // and a client that sent it once more must not have it twice.
    conclude(aMessage, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR,
                       "not sent: the gateway stopped while its client waited"),
             qsSending, notSent);
  } else {
    // Its remaining parts go as if no attempt had begun, in the place it had in the queue, under
    // the same reference: the phone holds its first parts and waits for the rest, which must
    // not queue up behind every message that came after it.
    aMessage.State = qsQueued;
    aMessage.NextAttempt = std::min(aMessage.NextAttempt, aNow);
    record("the message left", aMessage.Id, [&] {
      return fStore.saveMessage(aMessage, qsSending, TSMSOutbox::rowOf(aMessage, aNow), notSent);
    });
  }
  Logger().warn(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(aMessage.Id) +
                                           " was being sent when its gateway ended: now " +
                                           queuedSMSStateName(aMessage.State));
}
