/*
 * Keeps the live sessions by token under fCSSessions, each entry with a claim count, a last access
 * time and the client address, and hands them out as TClaim objects that give the claim back when
 * released. A claimed entry never expires and is never pushed out; expiry is checked on create,
 * claim and sweep, not by a timer. Sessions not logged on are ended oldest first to make room, per
 * client address and in total. Tokens replaced by renewToken stay in fRetired for one Timeout, and
 * a new token matching a live or retired one is refused. Sessions taken out under the lock are
 * gathered in local containers and destroyed after it is dropped.
 */
#include "webframework/WebSessionStore.h"

#include "logging/KvLogger.h"
#include "platform/RandomSource.h"

#include <algorithm>

namespace {
constexpr std::size_t IC_TOKENBYTES = 16; // 128 bits
constexpr const char* SC_MODULE = "webframework";
} // namespace

// The current claim is given back first, and fStore is exchanged so the moved-from claim gives
// back nothing.
TWebSessionStore::TClaim& TWebSessionStore::TClaim::operator=(TClaim&& aOther) noexcept {
  if (this != &aOther) {
    release();
    fStore = std::exchange(aOther.fStore, nullptr);
    fSession = std::move(aOther.fSession);
    fIdleFrom = aOther.fIdleFrom;
    fTouch = aOther.fTouch;
  }
  return *this;
}

void TWebSessionStore::TClaim::release() {
  if (fStore != nullptr && fSession) {
    fStore->unclaim(*fSession, fIdleFrom, fTouch);
  }
  fStore = nullptr;
  // The store drops its reference when a session ends, so this may be the last one.
  fSession.reset(); // may destroy a session that ended meanwhile
}

TWebSessionStore::TWebSessionStore(TWebSessionStoreSettings aSettings, TClock aClock,
                                   TTokenSource aTokenSource)
    : fSettings(aSettings), fClock(std::move(aClock)), fTokenSource(std::move(aTokenSource)) {
  // Both the clock and the token source may come from the caller; empty ones get these defaults.
  if (!fClock) {
    fClock = [] { return std::chrono::steady_clock::now(); };
  }
  if (!fTokenSource) {
    fTokenSource = &TWebSessionStore::newToken;
  }
  // MaxSessions 0 would refuse every create, since the size check below would always need a
  // push-out; it becomes 1.
  if (fSettings.MaxSessions == 0) {
    fSettings.MaxSessions = 1;
  }
}

TWebSessionStore::~TWebSessionStore() {
  clear();
}

std::string TWebSessionStore::newToken() {
  return platform::cryptoRandomHex(IC_TOKENBYTES);
}

bool TWebSessionStore::expired(const TEntry& aEntry, TTimePoint aNow) const {
  // A claimed entry never expires however old it is; with Timeout zero every unclaimed entry has.
  return aEntry.Claims == 0 && aNow - aEntry.LastAccess >= fSettings.Timeout;
}

void TWebSessionStore::collectExpired(TTimePoint aNow, TEnded& aEnded) {
  for (auto it = fEntries.begin(); it != fEntries.end();) {
    if (expired(it->second, aNow)) {
      aEnded.push_back(std::move(it->second.Session));
      it = fEntries.erase(it);
    } else {
      ++it;
    }
  }
  // A retired token is forgotten after one Timeout, the same span isRetiredToken applies.
  std::erase_if(fRetired,
                [&](const auto& aItem) { return aNow - aItem.second >= fSettings.Timeout; });
}

std::size_t TWebSessionStore::guestCount(const std::string& aClientAddress) const {
  std::size_t count = 0;
  for (const auto& [token, entry] : fEntries) {
    if (!entry.Session->isLoggedOn() && entry.ClientAddress == aClientAddress) {
      ++count;
    }
  }
  return count;
}

// A null aClientAddress means any address; claimed and logged-on sessions are never chosen, and
// false means none qualified.
bool TWebSessionStore::pushOutGuest(const std::string* aClientAddress, TEnded& aEnded) {
  auto oldest = fEntries.end();
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
    const TEntry& entry = it->second;
    if (entry.Claims != 0 || entry.Session->isLoggedOn() ||
        (aClientAddress != nullptr && entry.ClientAddress != *aClientAddress)) {
      continue;
    }
    if (oldest == fEntries.end() || entry.LastAccess < oldest->second.LastAccess) {
      oldest = it;
    }
  }
  if (oldest == fEntries.end()) {
    return false;
  }
  if (Logger().isDebug()) {
    Logger().debug(SC_MODULE, "session #" + std::to_string(oldest->second.Session->getSerial()) +
                                  " of " + oldest->second.ClientAddress +
                                  ", not logged on, ended for a new one");
  }
  aEnded.push_back(std::move(oldest->second.Session));
  fEntries.erase(oldest);
  return true;
}

TWebSessionStore::TClaim TWebSessionStore::create(const std::string& aClientAddress) {
  // The token is drawn before the lock is taken.
  const std::string token = fTokenSource();
  if (token.empty()) {
    Logger().error(SC_MODULE, "no session token from the random source");
    return {};
  }
  TEnded ended; // destroyed after the lock
  std::shared_ptr<TWebSession> session;
  {
    TScopedLock lock(fCSSessions);
    const auto now = fClock();
    collectExpired(now, ended);
    // With MaxGuestSessionsPerAddress 3 and three guests at the address, the least recently
    // accessed unclaimed one ends; when all three are claimed, no session is created.
    if (guestCount(aClientAddress) >= fSettings.MaxGuestSessionsPerAddress &&
        !pushOutGuest(&aClientAddress, ended)) {
      return {};
    }
    if (fEntries.size() >= fSettings.MaxSessions && !pushOutGuest(nullptr, ended)) {
      return {};
    }
    if (fEntries.count(token) != 0 || fRetired.count(token) != 0) {
      return {}; // 128 random bits do not repeat; a broken source must not join two browsers
    }
    session = std::make_shared<TWebSession>(token, fNextSerial++);
    // The entry starts with one claim, the one returned, so it cannot expire before that claim is
    // released.
    fEntries[token] = TEntry{session, now, 1, aClientAddress};
  }
  return TClaim(this, std::move(session));
}

bool TWebSessionStore::renewToken(const TClaim& aClaim) {
  if (!aClaim) {
    return false;
  }
  const std::string token = fTokenSource();
  if (token.empty()) {
    Logger().error(SC_MODULE, "no session token from the random source");
    return false;
  }
  TScopedLock lock(fCSSessions);
  TWebSession& session = *aClaim;
  const auto found = fEntries.find(session.fToken);
  // Fails when the session's entry is gone, as after clear, or the new token is live or retired.
  if (found == fEntries.end() || fEntries.count(token) != 0 || fRetired.count(token) != 0) {
    return false;
  }
  TEntry entry = std::move(found->second);
  fEntries.erase(found);
  // Keeps fRetired at most MaxSessions long by dropping the token retired longest ago.
  if (fRetired.size() >= fSettings.MaxSessions) {
    fRetired.erase(
        std::min_element(fRetired.begin(), fRetired.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  // The entry moves to the new token with its claim count and access time unchanged.
  fRetired[session.fToken] = fClock();
  session.fToken = token;
  fEntries[token] = std::move(entry);
  return true;
}

bool TWebSessionStore::isRetiredToken(const std::string& aToken) const {
  TScopedLock lock(fCSSessions);
  const auto found = fRetired.find(aToken);
  // A token retired more than Timeout ago counts as not retired even before collectExpired removes
  // it.
  return found != fRetired.end() && fClock() - found->second < fSettings.Timeout;
}

TWebSessionStore::TClaim TWebSessionStore::claim(const std::string& aToken, bool* aTimedOut,
                                                 bool aTouch) {
  if (aTimedOut != nullptr) {
    *aTimedOut = false;
  }
  std::shared_ptr<TWebSession> ended; // destroyed after the lock
  std::shared_ptr<TWebSession> session;
  {
    TScopedLock lock(fCSSessions);
    const auto found = fEntries.find(aToken);
    if (found == fEntries.end()) {
      return {};
    }
    const auto now = fClock();
    // An expired session is ended here at once; *aTimedOut tells this apart from an unknown token.
    if (expired(found->second, now)) {
      ended = std::move(found->second.Session);
      fEntries.erase(found);
      if (aTimedOut != nullptr) {
        *aTimedOut = true;
      }
      return {};
    }
    ++found->second.Claims;
    // With aTouch false the session is claimed without extending its life.
    if (aTouch) {
      found->second.LastAccess = now;
    }
    session = found->second.Session;
  }
  return TClaim(this, std::move(session), aTouch);
}

void TWebSessionStore::unclaim(const TWebSession& aSession, TTimePoint aIdleFrom, bool aTouch) {
  TScopedLock lock(fCSSessions);
  const auto found = fEntries.find(aSession.fToken);
  // No entry is found when the session was removed meanwhile, as by clear; nothing is counted
  // then.
  if (found != fEntries.end()) {
    --found->second.Claims;
    if (aTouch) {
      // A later aIdleFrom than the clock counts as the last access, pushing expiry further out.
      found->second.LastAccess = std::max(fClock(), aIdleFrom);
    }
  }
}

std::size_t TWebSessionStore::sweep() {
  std::vector<std::shared_ptr<TWebSession>> ended;
  {
    TScopedLock lock(fCSSessions);
    collectExpired(fClock(), ended);
  }
  // The ended sessions are destroyed when ended leaves scope, after the lock.
  return ended.size();
}

void TWebSessionStore::clear() {
  TEntries entries;
  {
    TScopedLock lock(fCSSessions);
    // The entries are destroyed with the local map, after the lock is dropped.
    entries.swap(fEntries);
  }
}

std::size_t TWebSessionStore::count() const {
  TScopedLock lock(fCSSessions);
  return fEntries.size();
}
