#include "queue/SMSQueue.h"

#include "queue/SMSOutbox.h"

#include <chrono>

namespace {

// Whether a repeat carries the SMS its clientref's message carries.
bool sameSMS(const TQueuedSMS& aStored, const TQueuedSMS& aRepeat) {
  return aStored.Receiver == aRepeat.Receiver && aStored.Kind == aRepeat.Kind &&
         aStored.Text == aRepeat.Text;
}

TDateTime plusMinutes(TDateTime aTime, int aMinutes) {
  return TDateTime::fromMilliseconds(aTime.totalMilliseconds() +
                                     static_cast<std::int64_t>(aMinutes) * 60'000);
}

} // namespace

TSMSQueue::TSMSQueue(ISMSQueueStore& aStore, TSMSQueueSettings aSettings, TClock aClock)
    : fStore(aStore), fClock(std::move(aClock)), fSettings(aSettings),
      // A fresh start does not begin with the references of the last one.
      fNextReference(static_cast<unsigned>(fClock().totalMilliseconds())) {}

void TSMSQueue::setSettings(const TSMSQueueSettings& aSettings) {
  TScopedLock lock(fCSSettings);
  fSettings = aSettings;
}

TSMSQueueSettings TSMSQueue::getSettings() const {
  TScopedLock lock(fCSSettings);
  return fSettings;
}

TDateTime TSMSQueue::clientRefSince(TDateTime aNow) const {
  return plusMinutes(aNow, -getSettings().ClientRefHours * 60);
}

TSubmitResult TSMSQueue::submit(const TSMSSendRequest& aRequest) {
  const TSMSQueueSettings settings = getSettings();
  const TDateTime now = fClock();
  TSubmitResult result;
  TQueuedSMS& message = result.Message;
  message.AccountId = aRequest.AccountId;
  message.ClientRef = aRequest.ClientRef;
  message.Kind = aRequest.Kind;
  message.Receiver = aRequest.Receiver;
  message.Modem = aRequest.Modem;
  message.Text = aRequest.Text;
  message.Waiting = aRequest.Waiting;
  message.WaitingAt = aRequest.Waiting ? settings.Owner : std::string();
  message.StatusReport = settings.StatusReports;
  message.ConcatReference = static_cast<int>(fNextReference++ & 0xFF);
  message.Created = now;
  const TDateTime due = aRequest.SendAt && now < *aRequest.SendAt ? *aRequest.SendAt : now;
  message.NextAttempt = due;
  message.Expires = plusMinutes(due, aRequest.ValidityMinutes);

  std::vector<std::string> pdus;
  try {
    pdus = encodeQueuedSMS(fCodec, message, aRequest.ValidityMinutes, settings.MaxParts);
  } catch (const ESMSTooManyParts& e) {
    result.Status = ssTooManyParts;
    result.PartsNeeded = e.partsNeeded();
    return result;
  } catch (const ESMSCodecError& e) {
    result.Status = ssCodingError;
    result.Error = e.what();
    return result;
  }
  for (std::size_t i = 0; i < pdus.size(); ++i) {
    TQueuedSMSPart part;
    part.Number = static_cast<int>(i + 1);
    message.Parts.push_back(part);
  }

  // A repeat is answered as the first request was, also when the queue is full now.
  if (!message.ClientRef.empty()) {
    TQueuedSMS stored;
    if (fStore.findByClientRef(message.AccountId, message.ClientRef, clientRefSince(now), stored)) {
      result.Status = sameSMS(stored, message) ? ssRepeated : ssConflict;
      result.Message = std::move(stored);
      return result;
    }
  }
  if (fOpen < 0) {
    refreshOpenCount();
  }
  if (fOpen >= settings.MaxQueued) {
    result.Status = ssFull;
    return result;
  }
  TEnqueueResult stored = fStore.enqueue(message, clientRefSince(now));
  result.Message = std::move(stored.Message);
  switch (stored.Status) {
  case esAccepted:
    result.Status = ssAccepted;
    if (fOpen >= 0) {
      ++fOpen;
    }
    if (OnEnqueued) {
      OnEnqueued();
    }
    break;
  case esRepeated:
    result.Status = ssRepeated;
    break;
  case esConflict:
    result.Status = ssConflict;
    break;
  case esNotConnected:
    result.Status = ssNotStored;
    break;
  }
  return result;
}

void TSMSQueue::whenDone(std::int64_t aId, TDoneHandler aDone) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto once = [fired, done = std::move(aDone)](const TQueuedSMS& aMessage) {
    if (!fired->exchange(true)) {
      done(aMessage);
    }
  };
  std::multimap<std::int64_t, TDoneHandler>::iterator registered;
  {
    TScopedLock lock(fCSWaiters);
    registered = fWaiters.emplace(aId, once);
  }
  TQueuedSMS message;
  bool readable = false;
  try {
    readable = fStore.load(aId, message);
  } catch (const std::exception&) {
    readable = false;
  }
  if (readable && !isAnsweredState(message.State)) {
    return; // messageDone answers it
  }
  {
    TScopedLock lock(fCSWaiters);
    // Still there unless messageDone took it meanwhile (and ran it).
    for (auto [first, last] = fWaiters.equal_range(aId); first != last; ++first) {
      if (first == registered) {
        fWaiters.erase(first);
        break;
      }
    }
  }
  if (!readable) {
    message = TQueuedSMS();
    message.Id = aId;
    message.State = qsFailed;
    message.ErrorText = "the message cannot be read";
  }
  once(message);
}

void TSMSQueue::messageDone(const TQueuedSMS& aMessage, bool aClosed) {
  if (aClosed) {
    std::int64_t open = fOpen;
    while (open > 0 && !fOpen.compare_exchange_weak(open, open - 1)) {
    }
  }
  std::vector<TDoneHandler> handlers;
  {
    TScopedLock lock(fCSWaiters);
    const auto [first, last] = fWaiters.equal_range(aMessage.Id);
    for (auto it = first; it != last; ++it) {
      handlers.push_back(std::move(it->second));
    }
    fWaiters.erase(first, last);
  }
  for (const TDoneHandler& handler : handlers) {
    handler(aMessage);
  }
  stateChanged(aMessage);
}

void TSMSQueue::stateChanged(const TQueuedSMS& aMessage) {
  if (OnStateChanged) {
    OnStateChanged(aMessage);
  }
}

std::vector<TQueuedSMS> TSMSQueue::accountMessages(int aAccountId,
                                                   std::optional<TQueuedSMSState> aState,
                                                   std::optional<TDateTime> aSince, int aLimit) {
  return fStore.accountMessages(aAccountId, aState, aSince, aLimit);
}

bool TSMSQueue::find(std::int64_t aId, TQueuedSMS& aMessage) {
  return fStore.load(aId, aMessage);
}

bool TSMSQueue::findByClientRef(int aAccountId, const std::string& aClientRef,
                                TQueuedSMS& aMessage) {
  return fStore.findByClientRef(aAccountId, aClientRef, clientRefSince(fClock()), aMessage);
}

TCancelStatus TSMSQueue::cancel(TQueuedSMS& aMessage) {
  if (aMessage.State != qsQueued) {
    return ccTooLate;
  }
  TQueuedSMS cancelled = aMessage;
  cancelled.State = qsCancelled;
  cancelled.ErrorText = aMessage.ErrorText;
  if (fStore.saveMessage(cancelled, qsQueued, TSMSOutbox::rowOf(cancelled, fClock()), {})) {
    aMessage = cancelled;
    messageDone(cancelled);
    return ccCancelled;
  }
  // A sender took it meanwhile, or the store went away.
  if (!fStore.load(aMessage.Id, aMessage)) {
    return ccNotConnected;
  }
  return aMessage.State == qsCancelled ? ccCancelled : ccTooLate;
}

TResendStatus TSMSQueue::resend(TQueuedSMS& aMessage) {
  const TQueuedSMSState from = aMessage.State;
  if (from != qsFailed && from != qsExpired && from != qsUncertain) {
    return rsNotPossible;
  }
  const TDateTime now = fClock();
  TQueuedSMS again = aMessage;
  again.State = qsQueued;
  again.Waiting = false;
  again.WaitingAt.clear();
  again.NextAttempt = now;
  again.Expires = std::max(
      aMessage.Expires, now.addMilliseconds(std::int64_t(IC_DEFAULTVALIDITYMINUTES) * 60 * 1000));
  std::vector<TPartUpdate> parts;
  for (TQueuedSMSPart& part : again.Parts) {
    if (part.State != qpSent && part.State != qpDelivered) {
      part.State = qpQueued;
      parts.push_back({part.Number, qpQueued});
    }
  }
  if (fStore.saveMessage(again, from, TSMSOutbox::rowOf(again, now), parts)) {
    aMessage = again;
    refreshOpenCount();
    if (OnEnqueued) {
      OnEnqueued();
    }
    return rsQueued;
  }
  if (!fStore.load(aMessage.Id, aMessage)) {
    return rsNotConnected;
  }
  return rsNotPossible;
}

void TSMSQueue::refreshOpenCount() {
  const std::int64_t open = fStore.countOpen();
  if (open >= 0) {
    fOpen = open;
  }
}
