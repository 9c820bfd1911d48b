#include "queue/SMSQueue.h"

#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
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

// The message a request asks for, not yet encoded into parts; its concatenation reference
// aReference.
TQueuedSMS newQueuedSMS(const TSMSSendRequest& aRequest, const TSMSQueueSettings& aSettings,
                        TDateTime aNow, int aReference) {
  TQueuedSMS message;
  message.AccountId = aRequest.AccountId;
  message.ClientRef = aRequest.ClientRef;
  message.Kind = aRequest.Kind;
  message.Receiver = aRequest.Receiver;
  message.Modem = aRequest.Modem;
  message.Priority = aRequest.Priority;
  message.Flash = aRequest.Flash && aRequest.Kind == qkText;
  message.SendAt = aRequest.SendAt;
  message.Text = aRequest.Text;
  message.Waiting = aRequest.Waiting;
  message.WaitingAt = aRequest.Waiting ? aSettings.Owner : std::string();
  message.StatusReport = aSettings.StatusReports;
  message.ConcatReference = aReference;
  message.Created = aNow;
  const TDateTime due = aRequest.SendAt && aNow < *aRequest.SendAt ? *aRequest.SendAt : aNow;
  message.NextAttempt = due;
  message.Expires = plusMinutes(due, aRequest.ValidityMinutes);
  return message;
}

// Encodes aResult's message once, to refuse at once what cannot go, and gives it one part
// per PDU; false (with the status) when it cannot be encoded in aMaxParts parts.
bool addParts(const TSMSCODEC& aCodec, int aValidityMinutes, int aMaxParts,
              TSubmitResult& aResult) {
  TQueuedSMS& message = aResult.Message;
  std::vector<std::string> pdus;
  try {
    pdus = encodeQueuedSMS(aCodec, message, aValidityMinutes, aMaxParts);
  } catch (const ESMSTooManyParts& e) {
    aResult.Status = ssTooManyParts;
    aResult.PartsNeeded = e.partsNeeded();
    return false;
  } catch (const ESMSCodecError& e) {
    aResult.Status = ssCodingError;
    aResult.Error = e.what();
    return false;
  }
  for (std::size_t i = 0; i < pdus.size(); ++i) {
    TQueuedSMSPart part;
    part.Number = static_cast<int>(i + 1);
    message.Parts.push_back(part);
  }
  return true;
}

} // namespace

TSMSQueue::TSMSQueue(ISMSQueueStore& aStore, TSMSQueueSettings aSettings, TClock aClock)
    : fStore(aStore), fClock(std::move(aClock)), fSettings(std::move(aSettings)),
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
  result.Message = newQueuedSMS(aRequest, settings, now, static_cast<int>(fNextReference++ & 0xFF));
  if (!addParts(fCodec, aRequest.ValidityMinutes, settings.MaxParts, result)) {
    return result;
  }
  // A repeat is answered as the first request was, also when the queue is full now.
  if (!result.Message.ClientRef.empty() && findRepeat(now, result)) {
    return result;
  }
  if (!permitted(aRequest, result)) {
    return result;
  }
  if (fOpen < 0) {
    refreshOpenCount();
  }
  if (fOpen >= settings.MaxQueued) {
    result.Status = ssFull;
    return result;
  }
  // One account filling the queue (messages for much later among them) would refuse every other.
  if (aRequest.AccountId >= 0 && settings.MaxQueuedPerAccount > 0 &&
      fStore.countOpenOf(aRequest.AccountId) >= settings.MaxQueuedPerAccount) {
    result.Status = ssShareFull;
    return result;
  }
  enqueue(now, result);
  return result;
}

bool TSMSQueue::permitted(const TSMSSendRequest& aRequest, TSubmitResult& aResult) {
  ISendPermission* permission = fPermission;
  if (permission == nullptr) {
    return true;
  }
  TSendPermission answer = TSendPermission::Allowed;
  try {
    answer =
        permission->mayReach(aRequest.AccountId, aResult.Message.Receiver, aRequest.Transactional);
  } catch (const std::exception& e) {
    // Nothing goes out unchecked: a receiver on a list must not get it because the lists
    // could not be read.
    Logger().warn(SC_LOGMODULE_SENDSMSSERIAL,
                  "the lists cannot be asked about " + aResult.Message.Receiver + ": " + e.what());
    aResult.Status = ssNotStored;
    return false;
  }
  switch (answer) {
  case TSendPermission::Allowed:
    return true;
  case TSendPermission::OptedOut:
    aResult.Status = ssOptedOut;
    break;
  case TSendPermission::Blocked:
    aResult.Status = ssBlocked;
    break;
  }
  return false;
}

bool TSMSQueue::findRepeat(TDateTime aNow, TSubmitResult& aResult) {
  const TQueuedSMS& message = aResult.Message;
  TQueuedSMS stored;
  if (!fStore.findByClientRef(message.AccountId, message.ClientRef, clientRefSince(aNow), stored)) {
    return false;
  }
  aResult.Status = sameSMS(stored, message) ? ssRepeated : ssConflict;
  aResult.Message = std::move(stored);
  return true;
}

void TSMSQueue::enqueue(TDateTime aNow, TSubmitResult& aResult) {
  TEnqueueResult stored = fStore.enqueue(aResult.Message, clientRefSince(aNow));
  aResult.Message = std::move(stored.Message);
  switch (stored.Status) {
  case esAccepted:
    aResult.Status = ssAccepted;
    if (fOpen >= 0) {
      ++fOpen;
    }
    if (OnEnqueued) {
      OnEnqueued();
    }
    break;
  case esRepeated:
    aResult.Status = ssRepeated;
    break;
  case esConflict:
    aResult.Status = ssConflict;
    break;
  case esNotConnected:
    aResult.Status = ssNotStored;
    break;
  }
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

std::vector<TQueuedSMS> TSMSQueue::accountMessages(const TAccountMessageFilter& aFilter) {
  return fStore.accountMessages(aFilter);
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
