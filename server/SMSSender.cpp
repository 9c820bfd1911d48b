#include "server/SMSSender.h"

#include "common/TextEncoding.h"
#include "logging/KvLogger.h"
#include "server/CoreLog.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// How often the open messages are counted again from the store.
constexpr std::int64_t IC_OPENCOUNTMS = 60'000;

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
        recover(aStartedAt);
        recovered = true;
      }
      if (recovered) {
        pause = std::min(sendDue().value_or(fSettings.IdleWait), fSettings.IdleWait);
      }
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SMSQUEUE, std::string("sending the queue: ") + e.what());
    }
    aThread.waitFor(pause);
  }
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
  expire(now);
  bool active = fModem.isActive();
  for (;;) {
    TQueuedSMS message;
    const TClaimResult claim = fStore.claimNext(fSettings.Owner, now, leaseEnd(), !active, message);
    if (claim == crUnavailable) {
      return fSettings.InactivePoll;
    }
    if (claim == crNone) {
      break;
    }
    sendMessage(message);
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
  const milliseconds wait = between(fClock(), *next);
  // Due messages wait for the modem: it is asked again now and then, not in a busy loop.
  return active ? wait : std::max(wait, fSettings.InactivePoll);
}

void TSMSSender::expire(TDateTime aNow) {
  for (TQueuedSMS& message : fStore.expiredMessages(aNow)) {
    TSendFailure failure = failureOf(sfPermanent, message.ErrorCode, message.ErrorText);
    if (message.Attempts == 0) {
      failure.Code = 0;
      failure.Text = "validity ended before it was sent";
    }
    conclude(message, qsExpired, failure, qsQueued);
  }
}

void TSMSSender::sendMessage(TQueuedSMS& aMessage) {
  const TDateTime now = fClock();
  if (!fModem.isActive()) {
    if (aMessage.Waiting) {
      ++aMessage.Attempts;
      conclude(aMessage, qsFailed,
               failureOf(sfTemporary, ICSMSRESULT_NOTACTIVE, "modem not active"));
    } else {
      // Not an attempt: it waits for the modem.
      aMessage.State = qsQueued;
      record("the message put back", aMessage.Id, [&] {
        return fStore.saveMessage(aMessage, qsSending, TSMSOutbox::rowOf(aMessage, now));
      });
    }
    return;
  }
  ++aMessage.Attempts;
  if (aMessage.Attempts > 1) {
    ++fRetries;
  }
  const auto minutesLeft =
      static_cast<int>((between(now, aMessage.Expires).count() + 59'999) / 60'000);
  std::vector<std::string> pdus;
  try {
    pdus = encodeQueuedSMS(fCodec, aMessage, std::max(1, minutesLeft),
                           std::max<int>(1, static_cast<int>(aMessage.Parts.size())));
  } catch (const std::exception& e) {
    conclude(aMessage, qsFailed, failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR, e.what()));
    return;
  }
  if (pdus.size() != aMessage.Parts.size()) {
    conclude(aMessage, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR, "the parts do not match the text"));
    return;
  }
  for (std::size_t i = aMessage.firstUnsentPart(); i < aMessage.Parts.size(); ++i) {
    TQueuedSMSPart& part = aMessage.Parts[i];
    bool asked = false;
    bool marked = false;
    const TSMSSubmitResult result = fModem.submitPDU(pdus[i], [&] {
      asked = true;
      try {
        marked = fStore.markPartSending(aMessage.Id, part.Number, pdus[i], leaseEnd());
      } catch (const std::exception& e) {
        Logger().error(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(aMessage.Id) +
                                                  ": the send cannot be recorded: " + e.what());
      }
      return marked;
    });
    if (marked) {
      part.PDU = pdus[i];
      part.State = qpSending;
    }
    if (result.Result == ICSMSRESULT_OK) {
      const TDateTime when = fClock();
      const int reference = result.MessageReference;
      record("the sent part", aMessage.Id, [&] {
        return fMatcher.recordSent(aMessage.Id, part.Number, reference, aMessage.Receiver, [&] {
          return fStore.recordPartSent(aMessage.Id, part.Number, reference, when);
        });
      });
      part.State = qpSent;
      part.MessageReference = reference;
      part.Sent = when;
      continue;
    }
    TSendFailure failure = classifySendFailure(result);
    if (asked && !marked) {
      failure = failureOf(sfTemporary, result.Result, "the send could not be recorded");
    }
    if (failure.Class == sfUncertain) {
      part.State = qpUncertain;
      record("the uncertain part", aMessage.Id,
             [&] { return fStore.setPartState(aMessage.Id, part.Number, qpUncertain); });
      conclude(aMessage, qsUncertain, failure);
      return;
    }
    if (marked) {
      part.State = qpQueued;
      record("the part refused", aMessage.Id,
             [&] { return fStore.setPartState(aMessage.Id, part.Number, qpQueued); });
    }
    if (aMessage.Waiting || failure.Class == sfPermanent) {
      conclude(aMessage, qsFailed, failure);
    } else {
      requeue(aMessage, failure);
    }
    return;
  }
  conclude(aMessage, qsSent, TSendFailure());
}

void TSMSSender::conclude(TQueuedSMS& aMessage, TQueuedSMSState aState,
                          const TSendFailure& aFailure, TQueuedSMSState aFrom) {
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
  }
  const std::optional<TOutboxRow> row = TSMSOutbox::rowOf(aMessage, now);
  if (!record("the outcome", aMessage.Id,
              [&] { return fStore.saveMessage(aMessage, aFrom, row); })) {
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
  if (aFrom == qsSending) {
    logAttempt(aMessage, aState == qsSent);
  }
  fQueue.messageDone(aMessage);
}

void TSMSSender::requeue(TQueuedSMS& aMessage, const TSendFailure& aFailure) {
  const TDateTime now = fClock();
  aMessage.State = qsQueued;
  aMessage.ErrorCode = aFailure.Code;
  aMessage.ErrorText = aFailure.Text;
  const TDateTime next = later(now, retryPause(fSettings.RetryPauses, aMessage.Attempts));
  // The last chance is the end of its validity, where it expires.
  aMessage.NextAttempt = std::min(next, aMessage.Expires);
  const std::optional<TOutboxRow> row = TSMSOutbox::rowOf(aMessage, now);
  if (!record("the next attempt", aMessage.Id,
              [&] { return fStore.saveMessage(aMessage, qsSending, row); })) {
    return;
  }
  Logger().warn(SC_LOGMODULE_SMSQUEUE,
                "sms id=" + std::to_string(aMessage.Id) + " to " + aMessage.Receiver +
                    ": attempt " + std::to_string(aMessage.Attempts) + " failed (" + aFailure.Text +
                    "), next attempt in " +
                    std::to_string(between(now, aMessage.NextAttempt).count() / 1000) + " s");
  logAttempt(aMessage, false);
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
    bool handedOver = false;
    bool allSent = !message.Parts.empty();
    for (TQueuedSMSPart& part : message.Parts) {
      if (part.State == qpSending) {
        handedOver = true;
        part.State = qpUncertain;
        record("the uncertain part", message.Id,
               [&] { return fStore.setPartState(message.Id, part.Number, qpUncertain); });
      }
      allSent = allSent && part.State != qpQueued && part.State != qpUncertain;
    }
    if (handedOver) {
      conclude(message, qsUncertain,
               failureOf(sfUncertain, ICSMSRESULT_UNKNOWNERROR,
                         "the gateway stopped while the modem had the PDU"));
    } else if (allSent) {
      conclude(message, qsSent, TSendFailure());
    } else {
      // Its remaining parts go as if no attempt had begun.
      message.State = qsQueued;
      message.NextAttempt = now;
      record("the message left", message.Id, [&] {
        return fStore.saveMessage(message, qsSending, TSMSOutbox::rowOf(message, now));
      });
    }
    Logger().warn(SC_LOGMODULE_SMSQUEUE, "sms id=" + std::to_string(message.Id) +
                                             " was being sent when its gateway ended: now " +
                                             queuedSMSStateName(message.State));
  }
  for (TQueuedSMS& message : fStore.orphanedWaitingMessages(aStartedAt)) {
    conclude(message, qsFailed,
             failureOf(sfPermanent, ICSMSRESULT_UNKNOWNERROR,
                       "not sent: the gateway stopped while its client waited"),
             qsQueued);
  }
}
