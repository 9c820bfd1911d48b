/*
 * An in-memory queue store for tests, and a queue wired to it that sends as soon as a message is
 * enqueued. Messages are kept by id, each with its numbered parts. Claims and Reservations are
 * keyed by message id and record an owner and a lease end. A message is enqueued, picked and
 * reserved by nextDueMessage, claimed part by part, marked uncertain at hand-over, then sent and
 * reported, and finally saved with its new state. While Connected is false, nearly every operation
 * reports failure: false, -1, an empty result, drUnavailable, clFailed or hoHeld.
 */
#include "tests/fakes/FakeSMSQueue.h"

#include "queue/SMSReportMatcher.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace fakes {

namespace {

// Only receiver, kind and text count, so a resubmission that differs in any other field is still a
// repeat.
bool sameSMS(const TQueuedSMS& a, const TQueuedSMS& b) {
  return a.Receiver == b.Receiver && a.Kind == b.Kind && a.Text == b.Text;
}

} // namespace

// Parts are numbered from 1, so part 1 is index 0. An unknown id or a number outside 1..size gives
// nullptr. The pointer points into the stored message's vector.
TQueuedSMSPart* TFakeQueueStore::partOf(std::int64_t aId, int aPart) {
  const auto found = Messages.find(aId);
  if (found == Messages.end() || aPart < 1 ||
      aPart > static_cast<int>(found->second.Parts.size())) {
    return nullptr;
  }
  return &found->second.Parts[static_cast<std::size_t>(aPart - 1)];
}

// A stored message of the same account holding the same ClientRef decides the outcome only if it
// was created at or after aClientRefSince. It is then esRepeated when the content matches and
// esConflict when it does not, and in both cases the stored copy is returned. An empty ClientRef
// skips the check entirely.
TEnqueueResult TFakeQueueStore::enqueue(const TQueuedSMS& aMessage, TDateTime aClientRefSince) {
  TEnqueueResult result;
  if (!Connected) {
    return result;
  }
  if (!aMessage.ClientRef.empty()) {
    for (auto& [id, stored] : Messages) {
      if (stored.AccountId == aMessage.AccountId && stored.ClientRef == aMessage.ClientRef) {
        if (stored.Created >= aClientRefSince) {
          result.Status = sameSMS(stored, aMessage) ? esRepeated : esConflict;
          result.Message = stored;
          return result;
        }
        // The loop goes on, so every older holder of the reference loses it, not just the first.
        stored.ClientRef.clear(); // released for the new message
      }
    }
  }
  result.Status = esAccepted;
  result.Message = aMessage;
  // Whatever Id and State the caller passed are replaced: the id comes from NextId, and the state
  // is always qsQueued.
  result.Message.Id = NextId++;
  result.Message.State = qsQueued;
  Messages[result.Message.Id] = result.Message;
  return result;
}

bool TFakeQueueStore::load(std::int64_t aId, TQueuedSMS& aMessage) {
  const auto found = Messages.find(aId);
  if (!Connected || found == Messages.end()) {
    return false;
  }
  aMessage = found->second;
  return true;
}

// Messages are visited in ascending id order, so among several matches the lowest id is returned.
bool TFakeQueueStore::findByClientRef(int aAccountId, const std::string& aClientRef,
                                      TDateTime aSince, TQueuedSMS& aMessage) {
  if (!Connected) {
    return false;
  }
  for (const auto& [id, stored] : Messages) {
    if (stored.AccountId == aAccountId && stored.ClientRef == aClientRef &&
        stored.Created >= aSince) {
      aMessage = stored;
      return true;
    }
  }
  return false;
}

TDueResult TFakeQueueStore::nextDueMessage(TDateTime aNow, bool aWaitingOnly,
                                           const std::string& aOwner, const TDueFilter& aFilter,
                                           TQueuedSMS& aMessage) {
  if (!Connected) {
    return drUnavailable;
  }
  std::vector<const TQueuedSMS*> due;
  for (const auto& [id, stored] : Messages) {
    // A message is skipped when it is not queued or not yet due. It is also skipped when it waits
    // for another owner, or when it is bound to a modem other than the filter's. An empty
    // WaitingAt or Modem matches anyone. Finally, it is skipped while another owner holds a live
    // reservation on it.
    if (stored.State != qsQueued || stored.NextAttempt > aNow ||
        (aWaitingOnly && !stored.Waiting) ||
        (stored.Waiting && !stored.WaitingAt.empty() && stored.WaitingAt != aOwner) ||
        (!aFilter.Modem.empty() && !stored.Modem.empty() && stored.Modem != aFilter.Modem) ||
        reservedByOther(id, aOwner, aNow)) {
      continue;
    }
    due.push_back(&stored);
  }
  // The accounts take turns after the last one; within one, by priority, then as they are due.
  const auto turn = [&](const TQueuedSMS* aDue) {
    return !aFilter.LastAccount || aDue->AccountId > *aFilter.LastAccount ? 0 : 1;
  };
  // Priority is negated so that higher priority sorts first. NextAttempt and then Id break ties,
  // which keeps the order total.
  std::sort(due.begin(), due.end(), [&](const TQueuedSMS* aLeft, const TQueuedSMS* aRight) {
    return std::make_tuple(turn(aLeft), aLeft->AccountId, -aLeft->Priority, aLeft->NextAttempt,
                           aLeft->Id) < std::make_tuple(turn(aRight), aRight->AccountId,
                                                        -aRight->Priority, aRight->NextAttempt,
                                                        aRight->Id);
  });
  for (const TQueuedSMS* message : due) {
    // Accepts is applied after sorting, so the first accepted message in turn order wins.
    if (!aFilter.Accepts || aFilter.Accepts(*message)) {
      // Each nonzero LostAfterFilter makes one matching call fail as unavailable, without copying
      // or reserving anything.
      if (LostAfterFilter > 0) {
        --LostAfterFilter;
        return drUnavailable;
      }
      aMessage = *message;
      // Waiting messages are never reserved. A new reservation replaces any earlier one on the
      // same message.
      if (aFilter.ReserveUntil && !message->Waiting) {
        Reservations[message->Id] = {aOwner, *aFilter.ReserveUntil};
      }
      return drFound;
    }
  }
  // Also returned when messages were due but Accepts rejected all of them.
  return drNone;
}

// A reservation blocks only other owners, and only while its lease ends strictly after aNow.
bool TFakeQueueStore::reservedByOther(std::int64_t aId, const std::string& aOwner,
                                      TDateTime aNow) const {
  const auto reservation = Reservations.find(aId);
  return reservation != Reservations.end() && reservation->second.Owner != aOwner &&
         reservation->second.LeaseEnd > aNow;
}

// Only the owner's own reservation is removed. Anything else, including a disconnected store, is a
// silent no-op.
void TFakeQueueStore::releaseReservation(std::int64_t aId, const std::string& aOwner) {
  if (Connected && Reservations.count(aId) != 0 && Reservations[aId].Owner == aOwner) {
    Reservations.erase(aId);
  }
}

TClaimResult TFakeQueueStore::claimPart(std::int64_t aId, int aPart, const std::string& aPDU,
                                        const TPartClaim& aClaim) {
  TQueuedSMSPart* part = partOf(aId, aPart);
  // Failures that are not about ownership come first: a disconnected store, RefuseClaims, or a
  // missing part.
  if (!Connected || RefuseClaims || part == nullptr) {
    return clFailed;
  }
  TQueuedSMS& message = Messages.at(aId);
  // A message already in qsSending can be claimed again by the same owner, so the later parts of
  // one message can be claimed one by one.
  const bool mine =
      message.State == qsSending && Claims.count(aId) != 0 && Claims[aId].Owner == aClaim.Owner;
  if (message.State != qsQueued && !mine) {
    return clTaken;
  }
  message.State = qsSending;
  message.Attempts = aClaim.Attempts;
  message.TakenBy = aClaim.Modem;
  // The claim takes the place of the reservation, and its lease comes from aClaim.
  Claims[aId] = {aClaim.Owner, aClaim.LeaseEnd};
  Reservations.erase(aId);
  LastOwner = aClaim.Owner;
  part->State = qpSending;
  part->PDU = aPDU;
  return clClaimed;
}

THandOverRecord TFakeQueueStore::recordPartHandingOver(std::int64_t aId, int aPart,
                                                       const TPartClaim& aClaim) {
  TQueuedSMSPart* part = partOf(aId, aPart);
  const auto claim = Claims.find(aId);
  // A store that is unreachable or refusing is reported as hoHeld before any ownership check. The
  // caller therefore cannot tell it apart from a part that was lost.
  if (!Connected || RefuseHandOvers) {
    return hoHeld;
  }
  // hoLost means the part was not in qpSending, or the claim is missing or belongs to another
  // owner.
  if (part == nullptr || part->State != qpSending || claim == Claims.end() ||
      claim->second.Owner != aClaim.Owner) {
    return hoLost;
  }
  // From here until recordPartSent, it is unknown whether the modem sent the part;
  // findUncertainPart looks for exactly this state.
  part->State = qpUncertain;
  claim->second.LeaseEnd = aClaim.LeaseEnd;
  return hoRecorded;
}

// The part is marked sent without any check of its previous state or of the claim.
bool TFakeQueueStore::recordPartSent(std::int64_t aId, int aPart, int aReference, TDateTime aWhen) {
  TQueuedSMSPart* part = partOf(aId, aPart);
  if (!Connected || part == nullptr) {
    return false;
  }
  part->State = qpSent;
  part->MessageReference = aReference;
  part->Sent = aWhen;
  return true;
}

// The caller chooses the part's state; the report status and time are stored as given.
bool TFakeQueueStore::recordPartReport(std::int64_t aId, int aPart, TQueuedSMSPartState aState,
                                       int aStatus, TDateTime aWhen) {
  TQueuedSMSPart* part = partOf(aId, aPart);
  if (!Connected || part == nullptr) {
    return false;
  }
  part->State = aState;
  part->ReportStatus = aStatus;
  part->Reported = aWhen;
  return true;
}

bool TFakeQueueStore::saveMessage(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                  const std::optional<TOutboxRow>& aRow,
                                  const std::vector<TPartUpdate>& aParts, TNextClaim* /*aNext*/) {
  const auto found = Messages.find(aMessage.Id);
  // The save is conditional on the stored state still being aFrom. Otherwise it returns false and
  // changes nothing.
  if (!Connected || found == Messages.end() || found->second.State != aFrom) {
    return false;
  }
  if (aRow) {
    // The new OutId is written back into aMessage, so the caller sees it too.
    if (aMessage.OutId <= 0) {
      aMessage.OutId = NextOutId++;
    }
    OutRows[aMessage.OutId] = *aRow;
  }
  TQueuedSMS& stored = found->second;
  // aMessage.Parts is ignored. Only the listed updates are applied, on top of the stored parts.
  std::vector<TQueuedSMSPart> parts = stored.Parts; // only aParts of them are written
  for (const TPartUpdate& update : aParts) {
    // A part number outside 1..size makes at() throw std::out_of_range.
    TQueuedSMSPart& part = parts.at(static_cast<std::size_t>(update.Number - 1));
    part.State = update.State;
    // Reference and sending time are copied only for qpSent. Other states keep the values the part
    // already had.
    if (update.State == qpSent) {
      part.MessageReference = update.MessageReference;
      part.Sent = update.Sent;
    }
  }
  stored = aMessage;
  stored.Parts = parts;
  // Leaving qsSending drops both the claim and any reservation; staying in qsSending keeps them.
  if (aMessage.State != qsSending) {
    Claims.erase(aMessage.Id);
    Reservations.erase(aMessage.Id);
  }
  return true;
}

std::vector<TQueuedSMS> TFakeQueueStore::expiredMessages(TDateTime aNow) {
  std::vector<TQueuedSMS> expired;
  if (!Connected) {
    return expired;
  }
  for (const auto& [id, stored] : Messages) {
    // Only queued messages can expire here. An Expires equal to aNow counts as expired.
    if (stored.State == qsQueued && stored.Expires <= aNow) {
      expired.push_back(stored);
    }
  }
  return expired;
}

std::optional<TDateTime> TFakeQueueStore::nextDue(TDateTime aAfter) {
  std::optional<TDateTime> next;
  for (const auto& [id, stored] : Messages) {
    // The result is the earliest attempt strictly after aAfter. It is empty when none exists or
    // the store is disconnected.
    if (Connected && stored.State == qsQueued && stored.NextAttempt > aAfter &&
        (!next || stored.NextAttempt < *next)) {
      next = stored.NextAttempt;
    }
  }
  return next;
}

std::vector<TQueuedSMS> TFakeQueueStore::abandonedClaims(const std::string& aOwner,
                                                         TDateTime aNow) {
  std::vector<TQueuedSMS> abandoned;
  for (const auto& [id, claim] : Claims) {
    const TQueuedSMS& stored = Messages.at(id);
    // This includes every claim of aOwner whatever its lease, plus other owners' claims whose
    // lease has lapsed.
    if (Connected && stored.State == qsSending &&
        (claim.Owner == aOwner || claim.LeaseEnd < aNow)) {
      abandoned.push_back(stored);
    }
  }
  return abandoned;
}

std::vector<TQueuedSMS> TFakeQueueStore::expiredClaims(const std::string& aOwner, TDateTime aNow) {
  std::vector<TQueuedSMS> expired;
  for (const auto& [id, claim] : Claims) {
    const TQueuedSMS& stored = Messages.at(id);
    // Unlike abandonedClaims, the caller's own claims are never returned.
    if (Connected && stored.State == qsSending && claim.Owner != aOwner && claim.LeaseEnd < aNow) {
      expired.push_back(stored);
    }
  }
  return expired;
}

TClaimResult TFakeQueueStore::takeOverClaim(std::int64_t aId, const std::string& aOwner,
                                            TDateTime aNow, TDateTime aLeaseEnd) {
  if (!Connected) {
    return clFailed;
  }
  const auto claim = Claims.find(aId);
  // The takeover succeeds only if the lease has lapsed or aOwner already holds the claim. The
  // message's state and parts stay as they are.
  if (claim == Claims.end() || Messages.at(aId).State != qsSending ||
      !(claim->second.LeaseEnd < aNow || claim->second.Owner == aOwner)) {
    return clTaken;
  }
  claim->second = {aOwner, aLeaseEnd};
  return clClaimed;
}

int TFakeQueueStore::renewClaims(const std::string& aOwner, TDateTime aBefore,
                                 TDateTime aLeaseEnd) {
  if (!Connected) {
    return -1;
  }
  int renewed = 0;
  for (auto& [id, claim] : Claims) {
    // For example, with leases ending at 10:00 and 10:05 and aBefore at 10:03, only the first is
    // renewed and 1 is returned.
    if (claim.Owner == aOwner && claim.LeaseEnd < aBefore) {
      claim.LeaseEnd = aLeaseEnd;
      ++renewed;
    }
  }
  return renewed;
}

std::optional<TDateTime> TFakeQueueStore::nextLeaseEnd(const std::string& aOwner, TDateTime aNow) {
  std::optional<TDateTime> first;
  const auto consider = [&](const TClaim& aClaim) {
    // The caller's own claims are ignored. Other owners' claims count even after their lease has
    // lapsed.
    if (Connected && aClaim.Owner != aOwner && (!first || aClaim.LeaseEnd < *first)) {
      first = aClaim.LeaseEnd;
    }
  };
  for (const auto& [id, claim] : Claims) {
    consider(claim);
  }
  for (const auto& [id, reservation] : Reservations) {
    // Reservations count only while still live, unlike claims.
    if (reservation.LeaseEnd > aNow) {
      consider(reservation);
    }
  }
  return first;
}

std::vector<TQueuedSMS> TFakeQueueStore::orphanedWaitingMessages(const std::string& aOwner,
                                                                 TDateTime aBefore) {
  std::vector<TQueuedSMS> orphaned;
  for (const auto& [id, stored] : Messages) {
    // A waiting message with a ClientRef is never considered orphaned. Its WaitingAt must be
    // aOwner or empty.
    if (Connected && stored.State == qsQueued && stored.Waiting && stored.ClientRef.empty() &&
        stored.Created < aBefore && (stored.WaitingAt == aOwner || stored.WaitingAt.empty())) {
      orphaned.push_back(stored);
    }
  }
  return orphaned;
}

bool TFakeQueueStore::findReportedPart(int aReference, const std::string& aRecipient,
                                       std::int64_t& aId, int& aPart) {
  if (!Connected) {
    return false;
  }
  std::optional<std::tuple<TDateTime, std::int64_t, int>> best;
  for (const auto& [id, stored] : Messages) {
    // Receivers are compared through reportNumber, so the stored number is matched in the form a
    // report uses.
    if (reportNumber(stored.Receiver) != aRecipient) {
      continue;
    }
    for (const TQueuedSMSPart& part : stored.Parts) {
      if (part.State == qpSent && part.MessageReference == aReference && part.Sent) {
        const auto candidate = std::make_tuple(*part.Sent, id, part.Number);
        // A reference can recur, so the most recently sent part wins. Ties go to the larger id,
        // then the larger part number.
        if (!best || candidate > *best) {
          best = candidate;
        }
      }
    }
  }
  if (!best) {
    return false;
  }
  aId = std::get<1>(*best);
  aPart = std::get<2>(*best);
  return true;
}

bool TFakeQueueStore::findUncertainPart(const std::string& aRecipient, TDateTime aNow,
                                        std::int64_t& aId, int& aPart) {
  if (!Connected) {
    return false;
  }
  int found = 0;
  for (const auto& [id, stored] : Messages) {
    // Uncertain messages to this recipient whose Expires is before aNow are ignored.
    if (stored.State != qsUncertain || reportNumber(stored.Receiver) != aRecipient ||
        stored.Expires < aNow) {
      continue;
    }
    for (const TQueuedSMSPart& part : stored.Parts) {
      if (part.State == qpUncertain) {
        ++found;
        aId = id;
        aPart = part.Number;
      }
    }
  }
  // An answer is given only when exactly one uncertain part fits. aId and aPart may have been
  // written even when false is returned.
  return found == 1;
}

std::int64_t TFakeQueueStore::countOpen() {
  if (!Connected) {
    return -1;
  }
  std::int64_t open = 0;
  for (const auto& [id, stored] : Messages) {
    open += isOpenState(stored.State) ? 1 : 0;
  }
  return open;
}

std::int64_t TFakeQueueStore::countOpenOf(int aAccountId) {
  if (!Connected) {
    return -1;
  }
  std::int64_t open = 0;
  for (const auto& [id, stored] : Messages) {
    open += stored.AccountId == aAccountId && isOpenState(stored.State) ? 1 : 0;
  }
  return open;
}

std::vector<TQueuedSMS> TFakeQueueStore::accountMessages(const TAccountMessageFilter& aFilter) {
  std::vector<TQueuedSMS> found;
  // Messages are visited by descending id, so results come newest first. Since is inclusive, while
  // Until and Before are exclusive.
  for (auto it = Messages.rbegin(); Connected && it != Messages.rend(); ++it) {
    const TQueuedSMS& stored = it->second;
    // Scheduled means that SendAt is still after aFilter.Now.
    const bool scheduled = stored.SendAt && aFilter.Now < *stored.SendAt;
    if (stored.AccountId == aFilter.AccountId &&
        (!aFilter.State || stored.State == *aFilter.State) &&
        (!aFilter.Scheduled || scheduled == *aFilter.Scheduled) &&
        (!aFilter.Since || !(stored.Created < *aFilter.Since)) &&
        (!aFilter.Until || stored.Created < *aFilter.Until) &&
        (!aFilter.Before || stored.Id < *aFilter.Before) &&
        std::cmp_less(found.size(), aFilter.Limit)) {
      found.push_back(stored);
    }
  }
  return found;
}

bool TFakeQueueStore::counts(TQueueCounts& aCounts) {
  if (!Connected) {
    return false;
  }
  // Every state is tallied. OldestQueued is the earliest creation time among queued messages and
  // stays empty if none are queued.
  aCounts = TQueueCounts();
  for (const auto& [id, stored] : Messages) {
    ++aCounts.States[stored.State];
    if (stored.State == qsQueued &&
        (!aCounts.OldestQueued || stored.Created < *aCounts.OldestQueued)) {
      aCounts.OldestQueued = stored.Created;
    }
  }
  return true;
}

// Store, Clock and SentFolder are handed to the other members during construction, so they must be
// declared before those members.
TInlineQueue::TInlineQueue(ISMSModem& aModem, TSMSQueueSettings aSettings,
                           TSMSSenderSettings aSenderSettings)
    : Queue(Store, std::move(aSettings), Clock.function()), Outbox(SentFolder.path()),
      Matcher(Store, Clock.function()),
      Sender(Store, aModem, Queue, Outbox, Matcher, std::move(aSenderSettings), Clock.function()) {
  // Each enqueue sends due messages at once, so a test sees the modem called before enqueue
  // returns. The result of sendDue is discarded.
  Queue.OnEnqueued = [this] { (void)Sender.sendDue(); };
}

} // namespace fakes
