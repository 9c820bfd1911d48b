#pragma once

#include "platform/Locks.h"
#include "webframework/WebSession.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct TWebSessionStoreSettings {
  std::chrono::milliseconds Timeout{std::chrono::minutes(15)}; // idle time until a session ends
  std::size_t MaxSessions = 1000;
  // Sessions not logged on that one client address may open; its next one ends the longest
  // idle of them.
  std::size_t MaxGuestSessionsPerAddress = 20;
};

// The live sessions by token. A session ends after Timeout without a request. Sessions not
// logged on (guests) are bounded per client address that opened them; a new session of an
// address at its bound ends that address's guest session idle the longest, and when the store
// is full a new session ends the guest session idle the longest. A logged-on session is never
// pushed out (it ends by its time-out; logged off it is a guest again); a store full of
// logged-on and claimed sessions refuses new ones. Sessions a request holds (claimed) are
// never ended or pushed out.
// A session that logs on gets a new token (renewToken): the old one is retired, and a
// request with it is told so (isRetiredToken) for as long as the session could have lived.
// Threads: any worker; fCSSessions is a leaf, held only to look up, count and move entries;
// sessions are destroyed (pages, data) outside it, by the last holder of the session.
class TWebSessionStore {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // A new secret token; empty when none can be made.
  using TTokenSource = std::function<std::string()>;

  // A session held for one request; ends the hold (the session's idle time starts) when it
  // goes, or when the answer goes out if that is later (idleFrom).
  class TClaim {
  public:
    TClaim() = default;
    TClaim(TWebSessionStore* aStore, std::shared_ptr<TWebSession> aSession, bool aTouch = true)
        : fStore(aStore), fSession(std::move(aSession)), fTouch(aTouch) {}
    ~TClaim() { release(); }
    TClaim(TClaim&& aOther) noexcept
        : fStore(std::exchange(aOther.fStore, nullptr)), fSession(std::move(aOther.fSession)),
          fIdleFrom(aOther.fIdleFrom), fTouch(aOther.fTouch) {}
    TClaim& operator=(TClaim&& aOther) noexcept;
    TClaim(const TClaim&) = delete;
    TClaim& operator=(const TClaim&) = delete;

    explicit operator bool() const { return fSession != nullptr; }
    TWebSession* operator->() const { return fSession.get(); }
    TWebSession& operator*() const { return *fSession; }
    TWebSession* get() const { return fSession.get(); }
    // The answer to the request is held back until aTime: the session is not idle before.
    void idleFrom(std::chrono::steady_clock::time_point aTime) { fIdleFrom = aTime; }
    void release();

  private:
    TWebSessionStore* fStore = nullptr;
    std::shared_ptr<TWebSession> fSession;
    std::chrono::steady_clock::time_point fIdleFrom{};
    bool fTouch = true; // false: the hold leaves the session's idle time as it was
  };

  explicit TWebSessionStore(TWebSessionStoreSettings aSettings = {}, TClock aClock = {},
                            TTokenSource aTokenSource = {});
  ~TWebSessionStore();
  TWebSessionStore(const TWebSessionStore&) = delete;
  TWebSessionStore& operator=(const TWebSessionStore&) = delete;

  // 128 bits from the system's cryptographic source as 32 hexadecimal digits.
  static std::string newToken();

  // A new session of the client at aClientAddress with a fresh token, claimed. Empty when
  // there is no room (the store or the address's share of it is full of sessions that may
  // not be pushed out) or no token could be made.
  TClaim create(const std::string& aClientAddress = {}) EXCLUDES(fCSSessions);
  // Gives the claimed session a new token and retires the old one; false (the token stays)
  // when no token could be made.
  bool renewToken(const TClaim& aClaim) EXCLUDES(fCSSessions);
  // Whether aToken named a session that has a new token since (within the time-out).
  bool isRetiredToken(const std::string& aToken) const EXCLUDES(fCSSessions);
  // The live session of aToken, claimed; empty when there is none (never was, pushed out, or
  // timed out: aTimedOut tells the last, and that session ends now).
  // A quiet claim (aTouch false) is no activity of the user: the session's idle time runs on
  // from its last request, so that a page that refreshes itself never keeps it alive.
  TClaim claim(const std::string& aToken, bool* aTimedOut = nullptr, bool aTouch = true)
      EXCLUDES(fCSSessions);
  // Ends every session idle for Timeout or longer; returns how many ended.
  std::size_t sweep() EXCLUDES(fCSSessions);
  // Ends every session (the server stops).
  void clear() EXCLUDES(fCSSessions);

  std::size_t count() const EXCLUDES(fCSSessions);
  const TWebSessionStoreSettings& getSettings() const { return fSettings; }

private:
  using TTimePoint = std::chrono::steady_clock::time_point;
  struct TEntry {
    std::shared_ptr<TWebSession> Session;
    TTimePoint LastAccess;
    int Claims = 0;
    std::string ClientAddress; // of the request that opened it
  };
  using TEntries = std::map<std::string, TEntry>;
  using TEnded = std::vector<std::shared_ptr<TWebSession>>;

  void unclaim(const TWebSession& aSession, TTimePoint aIdleFrom, bool aTouch)
      EXCLUDES(fCSSessions);
  bool expired(const TEntry& aEntry, TTimePoint aNow) const;
  // Moves the ended sessions out, for destruction after the lock is let go.
  void collectExpired(TTimePoint aNow, TEnded& aEnded) REQUIRES(fCSSessions);
  // Ends the guest session idle the longest, of aClientAddress only when given; false when
  // there is none that may go.
  bool pushOutGuest(const std::string* aClientAddress, TEnded& aEnded) REQUIRES(fCSSessions);
  std::size_t guestCount(const std::string& aClientAddress) const REQUIRES(fCSSessions);

  TWebSessionStoreSettings fSettings;
  TClock fClock;
  TTokenSource fTokenSource;
  mutable TCriticalSection fCSSessions;
  TEntries fEntries GUARDED_BY(fCSSessions);
  std::map<std::string, TTimePoint> fRetired GUARDED_BY(fCSSessions); // token -> retired at
  std::uint64_t fNextSerial GUARDED_BY(fCSSessions) = 1;
};
