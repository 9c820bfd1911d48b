#include "modem/SMSConcatCollector.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

TSMSPartPlace placeSMSPart(const std::vector<TSMSHeldPart>& aHeld, int aNumber,
                           const std::string& aPDU, TDateTime aTimeStamp) {
  TSMSPartPlace place;
  int highest = 0;
  for (const TSMSHeldPart& held : aHeld) {
    if (held.PDU == aPDU) {
      place.Duplicate = true;
      place.Instance = held.Instance;
      return place;
    }
    highest = std::max(highest, held.Instance);
  }
  const std::int64_t step =
      std::chrono::duration_cast<std::chrono::milliseconds>(IC_CONCATPARTSTAMPSTEP).count();
  const std::int64_t stamp = aTimeStamp.totalMilliseconds();
  // Per waiting instance that may take the part: the distance to its nearest part.
  std::map<int, std::int64_t> nearest;
  std::set<int> closed;
  for (const TSMSHeldPart& held : aHeld) {
    const std::int64_t distance = std::abs(held.TimeStamp.totalMilliseconds() - stamp);
    if (held.Joined || held.Number == aNumber ||
        distance > step * std::abs(static_cast<std::int64_t>(held.Number) - aNumber)) {
      closed.insert(held.Instance);
      continue;
    }
    auto [entry, created] = nearest.try_emplace(held.Instance, distance);
    if (!created) {
      entry->second = std::min(entry->second, distance);
    }
  }
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const auto& [instance, distance] : nearest) {
    if (closed.count(instance) == 0 && distance < best) {
      best = distance;
      place.Instance = instance; // the map runs oldest first: a tie keeps the older one
    }
  }
  if (place.Instance == 0) {
    place.Instance = highest + 1;
    place.NewInstance = true;
  }
  return place;
}

TSMSConcatMessage joinSMSParts(std::vector<TSMSConcatPart> aParts) {
  TSMSConcatMessage message;
  if (aParts.empty()) {
    return message;
  }
  const int total = aParts.front().Decoded.Concat.Total;
  std::stable_sort(aParts.begin(), aParts.end(), [](const auto& a, const auto& b) {
    return a.Decoded.Concat.Number < b.Decoded.Concat.Number;
  });
  for (auto& part : aParts) {
    if (!message.Parts.empty() &&
        message.Parts.back().Decoded.Concat.Number == part.Decoded.Concat.Number) {
      continue;
    }
    message.Text += part.Decoded.Message;
    message.Parts.push_back(std::move(part));
  }
  if (total == 0) {
    message.Complete = message.Parts.size() == 1;
  } else {
    message.Complete = message.Parts.size() == static_cast<std::size_t>(total) &&
                       message.Parts.front().Decoded.Concat.Number == 1 &&
                       message.Parts.back().Decoded.Concat.Number == total;
  }
  return message;
}

TSMSConcatAdded TSMSConcatCollector::add(TSMSConcatPart aPart) {
  TSMSConcatAdded added;
  const TSMSConcatInfo concat = aPart.Decoded.Concat;
  if (!concat.isPart() || concat.Number < 1 || concat.Number > concat.Total) {
    added.State = csComplete;
    added.Message.Text = aPart.Decoded.Message;
    added.Message.Parts.push_back(std::move(aPart));
    added.Message.Complete = true;
    return added;
  }
  const TKey first{aPart.Decoded.Address, concat.WideReference, concat.Reference, concat.Total, 0};
  std::vector<TSMSHeldPart> held;
  for (auto entry = fPending.lower_bound(first); entry != fPending.end(); ++entry) {
    const auto& [sender, wide, reference, total, instance] = entry->first;
    if (sender != aPart.Decoded.Address || wide != concat.WideReference ||
        reference != concat.Reference || total != concat.Total) {
      break;
    }
    for (const auto& [number, part] : entry->second.Parts) {
      held.push_back({instance, number, part.PDU, part.Decoded.TimeStamp, false});
    }
  }
  const TSMSPartPlace place = placeSMSPart(held, concat.Number, aPart.PDU, aPart.Decoded.TimeStamp);
  if (place.Duplicate) {
    added.State = csDuplicate;
    return added;
  }
  TKey key = first;
  std::get<4>(key) = place.Instance;
  auto [entry, created] = fPending.try_emplace(key);
  TPending& pending = entry->second;
  if (created || aPart.Received < pending.FirstReceived) {
    pending.FirstReceived = aPart.Received;
  }
  pending.Parts.emplace(concat.Number, std::move(aPart));
  if (pending.Parts.size() < static_cast<std::size_t>(concat.Total)) {
    added.State = csPending;
    return added;
  }
  std::vector<TSMSConcatPart> parts;
  parts.reserve(pending.Parts.size());
  for (auto& [number, part] : pending.Parts) {
    parts.push_back(std::move(part));
  }
  fPending.erase(entry);
  added.State = csComplete;
  added.Message = joinSMSParts(std::move(parts));
  return added;
}

std::vector<TSMSConcatMessage>
TSMSConcatCollector::takeExpired(TDateTime aNow, std::chrono::milliseconds aTimeout) {
  std::vector<std::pair<TDateTime, TKey>> expired;
  for (const auto& [key, pending] : fPending) {
    if (pending.FirstReceived.addMilliseconds(aTimeout.count()) < aNow) {
      expired.emplace_back(pending.FirstReceived, key);
    }
  }
  std::stable_sort(expired.begin(), expired.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TSMSConcatMessage> messages;
  messages.reserve(expired.size());
  for (const auto& [first, key] : expired) {
    const auto entry = fPending.find(key);
    std::vector<TSMSConcatPart> parts;
    for (auto& [number, part] : entry->second.Parts) {
      parts.push_back(std::move(part));
    }
    fPending.erase(entry);
    messages.push_back(joinSMSParts(std::move(parts)));
  }
  return messages;
}
