#pragma once

#include "fleet/SMSModem.h"
#include "platform/Locks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Whether a modem with these send patterns sends to aReceiver: it has none, or one of them
// matches as an account's send pattern does (matchPattern).
bool modemSendsTo(const std::vector<std::string>& aPatterns, const std::string& aReceiver);
// The beginnings of the receivers such a modem sends to, as modemSendsTo decides: none
// (nullopt) when it sends to every receiver; "+4930" and " 4930" give "4930", a "+" alone
// gives nothing.
std::optional<std::vector<std::string>>
modemReceiverPrefixes(const std::vector<std::string>& aPatterns);

// The modems of one process as the core sees them: which of them is ready and not held (a
// modem held after failing sends in a row takes no messages), which receivers each sends to,
// the messages one of their senders is trying now (reserve/release: no two senders of the
// process try one message), and whether the process's claims of its earlier life are settled
// (senders wait for that). The commands see the modems as one: active while one of them is;
// clearing the memory clears every modem's.
// Threads: any; the modems serialise their own dialogues. The modems are not owned and
// outlive the router; add them before it is used. fCSReservations is a leaf.
class TModemRouter : public ISMSModem {
public:
  struct TRoute {
    std::string Name;
    std::vector<std::string> SendPatterns;
    ISMSModem* Modem = nullptr;  // not owned
    std::function<bool()> Ready; // the modem answers and takes messages now
    std::atomic<int> Load{0};    // sends under way through its sender
    std::atomic<bool> Held{false};
  };

  void addModem(const std::string& aName, const std::vector<std::string>& aSendPatterns,
                ISMSModem& aModem, std::function<bool()> aReady);
  // Forgets every modem (before the modems go; not while the router is in use).
  void clear() { fRoutes.clear(); }
  std::size_t size() const { return fRoutes.size(); }
  // The sends under way through the modem of that index.
  int load(std::size_t aIndex) const { return fRoutes.at(aIndex)->Load; }

  bool isActive() override;
  int clearMemory() override;
  // Through the first active modem (each sender uses its own modem).
  TSMSSubmitResult submitPDU(const std::string& aPDU,
                             const TSMSHandOverCheck& aBeforeHandOver) override;

  // The modem of that name; null when there is none.
  TRoute* find(const std::string& aName);
  bool has(const std::string& aName) { return find(aName) != nullptr; }
  // Whether a modem of the process sends to aReceiver at all (the named one, when aModem is
  // given), ready or not.
  bool anyModemSendsTo(const std::string& aReceiver, const std::string& aModem = {});
  // Whether a ready modem that is not held can take a message to aReceiver now (the named
  // one, when aModem is given).
  bool canSendNow(const std::string& aReceiver, const std::string& aModem = {});
  void setHeld(const std::string& aName, bool aHeld);
  // Whether the modem of that name is active and ready (held or not).
  bool ready(const std::string& aName);

  // Reserves message aId for the caller's sender; false when another sender of the process
  // has it. Released after the attempt; one released untried (aTried false) wakes the others
  // through OnReleasedUntried, since they passed it by.
  bool reserve(std::int64_t aId) EXCLUDES(fCSReservations);
  void release(std::int64_t aId, bool aTried) EXCLUDES(fCSReservations);
  // Whether another sender has message aId now.
  bool reserved(std::int64_t aId) EXCLUDES(fCSReservations);

  // Counts a send under way through aRoute (none when null) in its Load while it lives.
  class TLoadCount {
  public:
    explicit TLoadCount(TRoute* aRoute) : fRoute(aRoute) {
      if (fRoute != nullptr) {
        ++fRoute->Load;
      }
    }
    ~TLoadCount() {
      if (fRoute != nullptr) {
        --fRoute->Load;
      }
    }
    TLoadCount(const TLoadCount&) = delete;
    TLoadCount& operator=(const TLoadCount&) = delete;

  private:
    TRoute* fRoute;
  };

  // A sender's attempt of the message aId it reserved through the modem aModem of aRouter
  // (nothing when aRouter is null): counted in the modem's Load while it lives, and the
  // reservation released at its end, as tried when Tried was set (so also when the attempt
  // raised).
  class TAttempt {
  public:
    TAttempt(TModemRouter* aRouter, const std::string& aModem, std::int64_t aId)
        : fRouter(aRouter), fId(aId), fLoad(aRouter != nullptr ? aRouter->find(aModem) : nullptr) {}
    ~TAttempt() {
      if (fRouter != nullptr) {
        fRouter->release(fId, Tried);
      }
    }
    TAttempt(const TAttempt&) = delete;
    TAttempt& operator=(const TAttempt&) = delete;
    bool Tried = false;

  private:
    TModemRouter* fRouter;
    std::int64_t fId;
    TLoadCount fLoad;
  };
  std::function<void()> OnReleasedUntried; // set before the senders start

  void setRecovered() { fRecovered = true; }
  bool recovered() const { return fRecovered; }

private:
  std::vector<std::unique_ptr<TRoute>> fRoutes;
  TCriticalSection fCSReservations; // leaf
  std::set<std::int64_t> fReserved GUARDED_BY(fCSReservations);
  std::atomic<bool> fRecovered{false};
};
