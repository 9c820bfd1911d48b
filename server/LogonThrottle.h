#pragma once

#include "platform/Locks.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

struct TLogonThrottleSettings {
  std::chrono::milliseconds FirstDelay{500}; // after the first failure of a key
  std::chrono::milliseconds MaxDelay{30000}; // the delay doubles per failure up to this
  std::chrono::milliseconds ForgetAfter{std::chrono::minutes(15)}; // failures then count no more
  std::size_t MaxKeys = 10000; // keys kept; beyond, the longest quiet one is forgotten
  // An account name that logged on from a client address is known there this long after its
  // last right password: the address's own failures do not stop it.
  std::chrono::milliseconds KnownFor{std::chrono::hours(24)};
};

// Slows down the guessing of passwords, without ever slowing a right password from a client
// that did not guess. Every logon attempt (an HTTP command, "/status", the logon page) names
// its account and its client address; three kinds of keys count its failures:
//   - the pair of account name and client address, and the client address alone: while
//     slowed by a failure, they let one check through per delay; other attempts are refused
//     unchecked (Refused), to be answered no earlier than CheckAt. These keys are the
//     guesser's own: they never stop another address.
//   - the account name alone, across every address: it never stops a check; its failures
//     only hold back the answer of the next wrong password (guessing spread over many
//     addresses waits for its answers, a right password is answered at once).
// The delay of a key is the first delay, doubled per further failure, up to the ceiling.
// An account name that logged on from an address is known there: the address's failures
// (another client sharing it guesses or is misconfigured) do not stop its checks; only the
// pair's own do.
//
// Use: admit() before the check; when Refused, answer failure at CheckAt without checking.
// Otherwise check, then passed() (the password was right, whether or not the account may do
// what it asks), failed() (wrong; it returns when the answer may go out) or undecided()
// (the check could not be made, the database was away).
//
// Threads: any; fCSThrottle is a leaf. The clock is injectable for tests; the throttle never
// sleeps and never holds a caller.
class TLogonThrottle {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  using TTimePoint = std::chrono::steady_clock::time_point;

  struct TTicket {
    std::string PairKey;      // "pair:<address>|<account>"; empty for a name that is no name
    std::string AddressKey;   // "address:<address>"
    std::string AccountKey;   // "account:<account>"; empty with PairKey
    bool AddressStops = true; // the account is not known at the address
    TTimePoint CheckAt{};     // when a refused attempt may be answered
    bool Refused = false;     // slowed: answer failure without a check
  };

  explicit TLogonThrottle(TLogonThrottleSettings aSettings = {}, TClock aClock = {});

  // An attempt of aAccount from aAddress. aNameUsable false: the name breaks the rules of
  // names (it goes to no database); only the address counts its failure.
  TTicket admit(const std::string& aAccount, const std::string& aAddress, bool aNameUsable = true)
      EXCLUDES(fCSThrottle);
  // The password was right: the pair's failures are forgotten and the account is known at
  // the address; the address and the account name keep theirs.
  void passed(const TTicket& aTicket) EXCLUDES(fCSThrottle);
  // Counts the failure on every key of the ticket; returns when its answer may go out.
  TTimePoint failed(const TTicket& aTicket) EXCLUDES(fCSThrottle);
  // The check could not be made: nothing is counted.
  void undecided(const TTicket& aTicket) EXCLUDES(fCSThrottle);

  // The delay the next failure of aKey would bring ("pair:...", "address:...", "account:...").
  std::chrono::milliseconds nextDelay(const std::string& aKey) const EXCLUDES(fCSThrottle);
  std::size_t keyCount() const EXCLUDES(fCSThrottle);
  TTimePoint now() const { return fClock(); }

private:
  struct TRecord {
    int Failures = 0;
    TTimePoint NextCheck{}; // a stopping key lets no check through before this
    TTimePoint LastUse{};   // the last attempt that named the key
    TTimePoint LastFailure{};
    TTimePoint KnownUntil{}; // pairs: the account is known at the address until then
  };
  std::chrono::milliseconds delayFor(int aFailures) const;
  // Failures older than ForgetAfter count no more (a key that is never cleared by a success,
  // such as a client address, starts afresh).
  void forgetOldFailures(TRecord& aRecord, TTimePoint aNow) const;
  void forgetQuietKeys(TTimePoint aNow) REQUIRES(fCSThrottle);
  TRecord& recordOf(const std::string& aKey, TTimePoint aNow) REQUIRES(fCSThrottle);
  // The check ended without a failure: a stopping key lets the next one through as its own
  // failures say (admit had kept it closed while this check ran).
  void reopen(const std::string& aKey) REQUIRES(fCSThrottle);

  TLogonThrottleSettings fSettings;
  TClock fClock;
  mutable TCriticalSection fCSThrottle;
  std::map<std::string, TRecord> fRecords GUARDED_BY(fCSThrottle);
};
