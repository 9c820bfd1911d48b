/*
 * Keeps one record per throttle key in a map under fCSThrottle, created on demand by recordOf and
 * trimmed when it reaches MaxKeys. admit() only looks records up; when it lets a check through it
 * closes each stopping key that has failures, and passed(), undecided() or failed() must follow to
 * reopen them or count the failure, or they stay closed until their NextCheck passes.
 */
#include "server/LogonThrottle.h"

#include <algorithm>
#include <vector>

TLogonThrottle::TLogonThrottle(TLogonThrottleSettings aSettings, TClock aClock)
    : fSettings(aSettings), fClock(std::move(aClock)) {
  if (!fClock) {
    fClock = [] { return std::chrono::steady_clock::now(); };
  }
  // MaxKeys * 9 / 10 then stays below MaxKeys (1 gives 0), so forgetQuietKeys always trims at
  // least one key.
  if (fSettings.MaxKeys == 0) {
    fSettings.MaxKeys = 1;
  }
}

std::chrono::milliseconds TLogonThrottle::delayFor(int aFailures) const {
  if (aFailures <= 0) {
    return std::chrono::milliseconds(0);
  }
  std::chrono::milliseconds delay = fSettings.FirstDelay;
  // Doubling stops at the ceiling, so a large count cannot overflow. With the defaults, 1 failure
  // gives 500 ms, 3 give 2000, and 7 reach 32000, which returns 30000.
  for (int i = 1; i < aFailures && delay < fSettings.MaxDelay; ++i) {
    delay *= 2;
  }
  return std::min(delay, fSettings.MaxDelay);
}

void TLogonThrottle::forgetOldFailures(TRecord& aRecord, TTimePoint aNow) const {
  if (aRecord.Failures > 0 && aNow - aRecord.LastFailure >= fSettings.ForgetAfter) {
    aRecord.Failures = 0;
  }
}

void TLogonThrottle::forgetQuietKeys(TTimePoint aNow) {
  for (auto it = fRecords.begin(); it != fRecords.end();) {
    const TRecord& record = it->second;
    // A key is dropped only when it holds no check closed, is no known pair and has not been named
    // for ForgetAfter.
    const bool quiet = record.NextCheck <= aNow && record.KnownUntil <= aNow &&
                       aNow - record.LastUse >= fSettings.ForgetAfter;
    it = quiet ? fRecords.erase(it) : std::next(it);
  }
  if (fRecords.size() < fSettings.MaxKeys) {
    return;
  }
  // Still full: the keys used longest ago go, down to nine tenths, so that the next ones do
  // not each search the whole map again.
  std::vector<std::pair<TTimePoint, std::string>> byUse;
  byUse.reserve(fRecords.size());
  for (const auto& [key, record] : fRecords) {
    byUse.emplace_back(record.LastUse, key);
  }
  // Example: MaxKeys 10000 and 10000 records give excess 1000; nth_element puts the 1000 entries
  // of oldest LastUse first (ties by key), and those are erased.
  const std::size_t excess = fRecords.size() - fSettings.MaxKeys * 9 / 10;
  std::nth_element(byUse.begin(), byUse.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                   byUse.end());
  for (std::size_t i = 0; i < excess; ++i) {
    fRecords.erase(byUse[i].second);
  }
}

TLogonThrottle::TRecord& TLogonThrottle::recordOf(const std::string& aKey, TTimePoint aNow) {
  auto found = fRecords.find(aKey);
  if (found == fRecords.end()) {
    if (fRecords.size() >= fSettings.MaxKeys) {
      forgetQuietKeys(aNow);
    }
    found = fRecords.emplace(aKey, TRecord{}).first;
  }
  forgetOldFailures(found->second, aNow);
  found->second.LastUse = aNow;
  return found->second;
}

TLogonThrottle::TTicket TLogonThrottle::admit(const std::string& aAccount,
                                              const std::string& aAddress, bool aNameUsable) {
  TTicket ticket;
  ticket.AddressKey = "address:" + aAddress;
  if (aNameUsable) {
    // A client address holds no "|": the pair key names one pair only.
    ticket.PairKey = "pair:" + aAddress + "|" + aAccount;
    ticket.AccountKey = "account:" + aAccount;
  }
  TScopedLock lock(fCSThrottle);
  const TTimePoint now = fClock();
  ticket.CheckAt = now;
  std::vector<TRecord*> stopping;
  if (!ticket.PairKey.empty()) {
    const auto pair = fRecords.find(ticket.PairKey);
    if (pair != fRecords.end()) {
      // A pair known at the address (KnownUntil still ahead) takes the address out of the stopping
      // keys; without a pair record, or without a usable name, AddressStops keeps its default
      // true.
      ticket.AddressStops = pair->second.KnownUntil <= now;
      stopping.push_back(&pair->second);
    }
  }
  if (ticket.AddressStops) {
    const auto address = fRecords.find(ticket.AddressKey);
    if (address != fRecords.end()) {
      stopping.push_back(&address->second);
    }
  }
  for (TRecord* record : stopping) {
    forgetOldFailures(*record, now);
    if (record->Failures > 0) {
      ticket.CheckAt = std::max(ticket.CheckAt, record->NextCheck);
    }
  }
  if (ticket.CheckAt > now) {
    ticket.Refused = true;
    return ticket;
  }
  for (TRecord* record : stopping) {
    if (record->Failures > 0) {
      // Until this check is done, the key lets no other check through.
      record->NextCheck = now + delayFor(record->Failures + 1);
      record->LastUse = now;
    }
  }
  return ticket;
}

void TLogonThrottle::reopen(const std::string& aKey) {
  const auto found = fRecords.find(aKey);
  if (found == fRecords.end()) {
    return;
  }
  TRecord& record = found->second;
  // A record with nothing to remember is erased; otherwise NextCheck goes back to what its
  // failures alone give, which is open for a record without failures.
  if (record.Failures == 0 && record.KnownUntil <= fClock()) {
    fRecords.erase(found);
    return;
  }
  record.NextCheck =
      record.Failures > 0 ? record.LastFailure + delayFor(record.Failures) : TTimePoint{};
}

void TLogonThrottle::passed(const TTicket& aTicket) {
  TScopedLock lock(fCSThrottle);
  const TTimePoint now = fClock();
  if (!aTicket.PairKey.empty()) {
    TRecord& pair = recordOf(aTicket.PairKey, now);
    pair.Failures = 0;
    pair.NextCheck = {};
    pair.KnownUntil = now + fSettings.KnownFor;
  }
  if (aTicket.AddressStops) {
    reopen(aTicket.AddressKey);
  }
}

void TLogonThrottle::undecided(const TTicket& aTicket) {
  TScopedLock lock(fCSThrottle);
  if (!aTicket.PairKey.empty()) {
    reopen(aTicket.PairKey);
  }
  if (aTicket.AddressStops) {
    reopen(aTicket.AddressKey);
  }
}

TLogonThrottle::TTimePoint TLogonThrottle::failed(const TTicket& aTicket) {
  TScopedLock lock(fCSThrottle);
  const TTimePoint now = fClock();
  std::chrono::milliseconds delay(0);
  // The account key counts here too, and the answer waits for the largest delay: a pair at its
  // first failure and an address at its third give now + 2000 ms.
  for (const std::string* key : {&aTicket.PairKey, &aTicket.AddressKey, &aTicket.AccountKey}) {
    if (key->empty()) {
      continue;
    }
    TRecord& record = recordOf(*key, now);
    ++record.Failures;
    record.LastFailure = now;
    const std::chrono::milliseconds keyDelay = delayFor(record.Failures);
    record.NextCheck = std::max(record.NextCheck, now + keyDelay);
    delay = std::max(delay, keyDelay);
  }
  return now + delay;
}

std::chrono::milliseconds TLogonThrottle::nextDelay(const std::string& aKey) const {
  TScopedLock lock(fCSThrottle);
  const auto found = fRecords.find(aKey);
  if (found == fRecords.end()) {
    return delayFor(1);
  }
  // A copy, so this const query does not reset the stored failure count.
  TRecord record = found->second;
  forgetOldFailures(record, fClock());
  return delayFor(record.Failures + 1);
}

std::size_t TLogonThrottle::keyCount() const {
  TScopedLock lock(fCSThrottle);
  return fRecords.size();
}
