/*
 * Keeps outgoing messages in an ordered map keyed by an id that only grows, all under the one lock
 * fCSQueue, and answers enqueue, find, cancel and list from that map without sending anything.
 * enqueue checks three things in turn: the unavailable flag, then an earlier message of the same
 * account with the same clientRef, then the capacity. Only after those checks does it assign an id
 * and measure the parts. cancel and setState change a message under the lock and copy it out. They
 * call OnStateChanged only after the lock is released, so the callback sees a snapshot.
 */
#include "api/MemoryMessageQueue.h"

#include "api/Segments.h"
#include "common/SystemTools.h"

// Data and push messages take one "8bit" part whatever their size. Only a text goes through the
// segment codec, and its Parts and Encoding are copied as they stand.
void measureMessage(const TApiMessageRequest& aMessage, int& aParts, std::string& aEncoding) {
  if (aMessage.Kind != TApiMessageRequest::TKind::Text) {
    aParts = 1;
    aEncoding = "8bit";
    return;
  }
  const TSegmentInfo segments = segmentsOfText(aMessage.Text);
  aParts = segments.Parts;
  aEncoding = segments.Encoding;
}

TMemoryMessageQueue::TMemoryMessageQueue(std::vector<std::string> aModemNames,
                                         std::size_t aCapacity)
    : fModemNames(std::move(aModemNames)), fCapacity(aCapacity) {}

namespace {

bool sameContent(const TApiMessageRequest& a, const TApiMessageRequest& b) {
  return a.To == b.To && a.Kind == b.Kind && a.Text == b.Text && a.Data == b.Data;
}

} // namespace

TApiEnqueueResult TMemoryMessageQueue::enqueue(const TQueueMessageRequest& aRequest) {
  TApiEnqueueResult result;
  TScopedLock lock(fCSQueue);
  if (fUnavailable) {
    result.Outcome = TApiEnqueueResult::TOutcome::Unavailable;
    return result;
  }
  const TApiMessageRequest& message = aRequest.Message;
  // The search is linear over every kept entry, whatever its state. It compares the stored
  // request, so a repeat with the same receiver, kind, text and data answers Repeated with the
  // first message, and any difference answers ClientRefTaken. Both leave the queue unchanged, and
  // an empty clientRef skips the search.
  if (!message.ClientRef.empty()) {
    for (const auto& [id, entry] : fEntries) {
      if (entry.Message.AccountId == aRequest.AccountId &&
          entry.Message.ClientRef == message.ClientRef) {
        result.Outcome = sameContent(entry.Request, message)
                             ? TApiEnqueueResult::TOutcome::Repeated
                             : TApiEnqueueResult::TOutcome::ClientRefTaken;
        result.Message = entry.Message;
        return result;
      }
    }
  }
  // Nothing in this class removes entries, so the capacity counts every message ever taken. The
  // clientRef search comes first, so a full queue still answers Repeated for a known clientRef.
  if (fEntries.size() >= fCapacity) {
    result.Outcome = TApiEnqueueResult::TOutcome::QueueFull;
    return result;
  }
  TEntry entry;
  entry.Request = message;
  TQueuedMessage& queued = entry.Message;
  // Ids start at 1 and only grow, so the map's order is the order of creation; list relies on
  // this.
  queued.Id = fNextId++;
  queued.AccountId = aRequest.AccountId;
  queued.State = "queued";
  queued.Receiver = message.To;
  queued.ClientRef = message.ClientRef;
  queued.Modem = message.Modem;
  queued.Created = NowUTC();
  measureMessage(message, queued.Parts, queued.Encoding);
  // One "queued" state per part keeps PartStates the same size as Parts; cancel and setState later
  // reassign over that same size.
  queued.PartStates.assign(static_cast<std::size_t>(queued.Parts), "queued");
  result.Outcome = TApiEnqueueResult::TOutcome::Queued;
  result.Message = queued;
  fEntries.emplace(queued.Id, std::move(entry));
  return result;
}

std::optional<TQueuedMessage> TMemoryMessageQueue::find(std::int64_t aId) {
  TScopedLock lock(fCSQueue);
  const auto found = fEntries.find(aId);
  if (found == fEntries.end()) {
    return std::nullopt;
  }
  return found->second.Message;
}

TCancelOutcome TMemoryMessageQueue::cancel(std::int64_t aId) {
  TQueuedMessage changed;
  {
    TScopedLock lock(fCSQueue);
    if (fUnavailable) {
      return TCancelOutcome::Unavailable;
    }
    const auto found = fEntries.find(aId);
    if (found == fEntries.end()) {
      return TCancelOutcome::NotFound;
    }
    TQueuedMessage& message = found->second.Message;
    // Only a message still "queued" can be cancelled. Any other state, including "cancelled"
    // itself, answers TooLate, so a second cancel of the same message is TooLate.
    if (message.State != "queued") {
      return TCancelOutcome::TooLate;
    }
    message.State = "cancelled";
    message.PartStates.assign(message.PartStates.size(), "cancelled");
    // The copy is taken inside the lock, and the callback runs after the scope closes, so
    // OnStateChanged may call back into this queue without waiting on fCSQueue.
    changed = message;
  }
  if (OnStateChanged) {
    OnStateChanged(changed);
  }
  return TCancelOutcome::Cancelled;
}

std::vector<TQueuedMessage> TMemoryMessageQueue::list(const TMessageQuery& aQuery) {
  std::vector<TQueuedMessage> result;
  TScopedLock lock(fCSQueue);
  // Walking the map backwards gives newest first. Since is inclusive, Until is exclusive, and
  // Before excludes its own id. The limit is checked only after the filters, so skipped messages
  // do not count against it: with ids 5, 4 and 3 matching and Limit 2, the answer is 5 and 4. A
  // Limit of 0 or below gives an empty list.
  for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it) {
    const TQueuedMessage& message = it->second.Message;
    if (message.AccountId != aQuery.AccountId ||
        (!aQuery.State.empty() && message.State != aQuery.State) ||
        (aQuery.Since && message.Created < *aQuery.Since) ||
        (aQuery.Until && !(message.Created < *aQuery.Until)) ||
        (aQuery.Before && message.Id >= *aQuery.Before)) {
      continue;
    }
    if (static_cast<int>(result.size()) >= aQuery.Limit) {
      break;
    }
    result.push_back(message);
  }
  return result;
}

bool TMemoryMessageQueue::setState(std::int64_t aId, const std::string& aState,
                                   const std::string& aError) {
  TQueuedMessage changed;
  {
    TScopedLock lock(fCSQueue);
    const auto found = fEntries.find(aId);
    if (found == fEntries.end()) {
      return false;
    }
    TQueuedMessage& message = found->second.Message;
    // Any state text is taken without a check of the transition, and Error is overwritten each
    // time (empty by default). Each "sending" adds an attempt, and each "sent" or "delivered" sets
    // its time again.
    message.State = aState;
    message.Error = aError;
    message.PartStates.assign(message.PartStates.size(), aState);
    if (aState == "sending") {
      ++message.Attempts;
    } else if (aState == "sent") {
      message.Sent = NowUTC();
    } else if (aState == "delivered") {
      message.Delivered = NowUTC();
    }
    changed = message;
  }
  if (OnStateChanged) {
    OnStateChanged(changed);
  }
  return true;
}

// The flag stops enqueue and cancel only; find, list and setState go on working.
void TMemoryMessageQueue::setUnavailable(bool aUnavailable) {
  TScopedLock lock(fCSQueue);
  fUnavailable = aUnavailable;
}
