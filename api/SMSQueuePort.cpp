/*
 * Adapts the server core's SMS queue to the API's queue port. Requests become TSMSSendRequest;
 * submit results and stored messages become TQueuedMessage; and the core's state callback is
 * forwarded. The constructor installs a callback on the core queue that captures this, and the
 * destructor clears it. Constructing a second port on the same queue therefore replaces the first
 * port's callback, and the destructor writes to the queue, so the queue must outlive the port.
 * "scheduled" is not a state the core keeps: it is derived from a queued state, SendAt and the
 * queue's own clock.
 */
#include "api/SMSQueuePort.h"

#include "api/Segments.h"
#include "common/UniCodeTools.h"

namespace {

// Every kind other than binary and push maps to qkText.
TQueuedSMSKind queueKindOf(TApiMessageRequest::TKind aKind) {
  switch (aKind) {
  case TApiMessageRequest::TKind::Binary:
    return qkBinary;
  case TApiMessageRequest::TKind::Push:
    return qkPush;
  case TApiMessageRequest::TKind::Text:
    break;
  }
  return qkText;
}

// Each byte becomes two uppercase hex digits, high nibble first: bytes 0x1F, 0xA0 give "1FA0".
// This is how binary and push data reach the core queue, in its Text field.
std::string upperHex(const std::vector<std::uint8_t>& aData) {
  static constexpr char SC_HEXDIGITS[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(aData.size() * 2);
  for (const std::uint8_t byte : aData) {
    hex += SC_HEXDIGITS[byte >> 4];
    hex += SC_HEXDIGITS[byte & 0x0F];
  }
  return hex;
}

} // namespace

TQueuedMessage apiMessageOf(const TQueuedSMS& aMessage, TDateTime aNow) {
  TQueuedMessage message;
  message.Id = aMessage.Id;
  message.AccountId = aMessage.AccountId;
  // A message is "scheduled" only while it is queued and SendAt is strictly after aNow. With
  // SendAt 10:00, it is scheduled at 09:59 and "queued" at 10:00.
  message.State = aMessage.State == qsQueued && aMessage.SendAt && aNow < *aMessage.SendAt
                      ? "scheduled"
                      : queuedSMSStateName(aMessage.State);
  message.Receiver = aMessage.Receiver;
  message.ClientRef = aMessage.ClientRef;
  // Parts are counted from the stored parts rather than measured again, while a text's encoding is
  // derived again from its text.
  message.Parts = static_cast<int>(aMessage.Parts.size());
  message.Encoding = aMessage.Kind == qkText ? segmentsOfText(aMessage.Text).Encoding : "8bit";
  message.Attempts = aMessage.Attempts;
  message.Error = aMessage.ErrorText;
  message.ErrorCode = aMessage.ErrorCode;
  message.Modem = aMessage.TakenBy;
  message.Created = aMessage.Created;
  message.SendAt = aMessage.SendAt;
  message.Sent = aMessage.SentAt;
  message.Delivered = aMessage.DeliveredAt;
  for (const TQueuedSMSPart& part : aMessage.Parts) {
    message.PartStates.emplace_back(queuedSMSPartStateName(part.State));
    // Discharged is the latest report time among delivered or failed parts only, and parts in
    // other states are ignored. With part 1 delivered at 10:01 and part 2 failed at 10:03,
    // Discharged is 10:03.
    const bool reported = part.State == qpDelivered || part.State == qpFailed;
    if (reported && part.Reported &&
        (!message.Discharged || *part.Reported > *message.Discharged)) {
      message.Discharged = part.Reported;
    }
  }
  return message;
}

TSMSSendRequest queueRequestOf(const TQueueMessageRequest& aRequest) {
  const TApiMessageRequest& message = aRequest.Message;
  TSMSSendRequest request;
  request.AccountId = aRequest.AccountId;
  request.ClientRef = message.ClientRef;
  request.Kind = queueKindOf(message.Kind);
  request.Receiver = message.To;
  request.Text =
      message.Kind == TApiMessageRequest::TKind::Text ? message.Text : upperHex(message.Data);
  request.Waiting = false;
  request.ValidityMinutes = message.ValidityMinutes;
  request.SendAt = message.SendAt;
  request.Modem = message.Modem;
  request.Priority = message.HighPriority ? IC_HIGHPRIORITY : 0;
  request.Flash = message.Flash;
  request.Transactional = message.Transactional;
  return request;
}

TSMSQueuePort::TSMSQueuePort(TSMSQueue& aQueue, TModemNames aModemNames)
    : fQueue(aQueue), fModemNames(std::move(aModemNames)) {
  // Each change is converted with the queue's clock at the moment it is forwarded, so the state
  // shown follows the same scheduled rule as in find.
  fQueue.OnStateChanged = [this](const TQueuedSMS& aMessage) {
    if (OnStateChanged) {
      OnStateChanged(apiMessageOf(aMessage, fQueue.now()));
    }
  };
}

TSMSQueuePort::~TSMSQueuePort() {
  fQueue.OnStateChanged = nullptr;
}

TApiEnqueueResult TSMSQueuePort::enqueue(const TQueueMessageRequest& aRequest) {
  using TOutcome = TApiEnqueueResult::TOutcome;
  TApiEnqueueResult result;
  const TSubmitResult submitted = fQueue.submit(queueRequestOf(aRequest));
  // Only accepted and repeated submissions carry a message. Every other status returns early with
  // a default, empty Message. Both kinds of full queue map to QueueFull, and too many parts or a
  // coding error map to Unencodable.
  switch (submitted.Status) {
  case ssAccepted:
    result.Outcome = TOutcome::Queued;
    break;
  case ssRepeated:
    result.Outcome = TOutcome::Repeated;
    break;
  case ssConflict:
    result.Outcome = TOutcome::ClientRefTaken;
    return result;
  case ssFull:
  case ssShareFull:
    result.Outcome = TOutcome::QueueFull;
    return result;
  case ssTooManyParts:
  case ssCodingError:
    result.Outcome = TOutcome::Unencodable;
    return result;
  case ssNotStored:
    result.Outcome = TOutcome::Unavailable;
    return result;
  case ssOptedOut:
    result.Outcome = TOutcome::OptedOut;
    return result;
  case ssBlocked:
    result.Outcome = TOutcome::Blocked;
    return result;
  }
  result.Message = apiMessageOf(submitted.Message, fQueue.now());
  return result;
}

std::optional<TQueuedMessage> TSMSQueuePort::find(std::int64_t aId) {
  TQueuedSMS message;
  if (!fQueue.find(aId, message)) {
    return std::nullopt;
  }
  return apiMessageOf(message, fQueue.now());
}

TCancelOutcome TSMSQueuePort::cancel(std::int64_t aId) {
  TQueuedSMS message;
  // A message the core cannot find is NotFound without any attempt to cancel it. ccNotConnected,
  // like any unnamed result, maps to Unavailable.
  if (!fQueue.find(aId, message)) {
    return TCancelOutcome::NotFound;
  }
  switch (fQueue.cancel(message)) {
  case ccCancelled:
    return TCancelOutcome::Cancelled;
  case ccTooLate:
    return TCancelOutcome::TooLate;
  case ccNotFound:
    return TCancelOutcome::NotFound;
  case ccNotConnected:
    break;
  }
  return TCancelOutcome::Unavailable;
}

std::vector<TQueuedMessage> TSMSQueuePort::list(const TMessageQuery& aQuery) {
  TAccountMessageFilter filter;
  filter.AccountId = aQuery.AccountId;
  // One clock reading serves both the filter and the conversion below, so a message's shown state
  // agrees with the state it was filtered by.
  filter.Now = fQueue.now();
  filter.Since = aQuery.Since;
  filter.Until = aQuery.Until;
  filter.Before = aQuery.Before;
  filter.Limit = aQuery.Limit;
  if (aQuery.State == "scheduled" || aQuery.State == "queued") {
    // Both are queued in the queue; a scheduled one has its sendAt ahead.
    filter.State = qsQueued;
    filter.Scheduled = aQuery.State == "scheduled";
  } else if (!aQuery.State.empty()) {
    TQueuedSMSState named = qsQueued;
    if (!tryQueuedSMSStateFromName(aQuery.State, named)) {
      return {}; // no message is in a state that does not exist
    }
    filter.State = named;
  }
  std::vector<TQueuedMessage> messages;
  for (const TQueuedSMS& message : fQueue.accountMessages(filter)) {
    messages.push_back(apiMessageOf(message, filter.Now));
  }
  return messages;
}

std::vector<std::string> TSMSQueuePort::modemNames() {
  // The name function, when set, is called on every call; without it the only modem name offered
  // is SC_QUEUEMODEMNAME.
  return fModemNames ? fModemNames() : std::vector<std::string>{SC_QUEUEMODEMNAME};
}
