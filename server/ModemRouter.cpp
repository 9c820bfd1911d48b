/*
 * Routes outgoing SMS among several modems: each route holds a modem, its receiver patterns, an
 * optional readiness test, a hold flag and a load count. Each send snapshots the routes and lets
 * chooseModem pick the least loaded ready modem whose patterns match, rotating among ties by a
 * start counter that advances per send, with a fallback to any active matching modem. A separate
 * set, under its own lock, records the message ids reserved for sending.
 */
#include "server/ModemRouter.h"

#include "logging/KvLogger.h"
#include "modem/VTSMSManagerMessage.h"
#include "server/SMSPatterns.h"

bool modemSendsTo(const std::vector<std::string>& aPatterns, const std::string& aReceiver) {
  // No patterns: the modem sends to every receiver.
  if (aPatterns.empty()) {
    return true;
  }
  for (const std::string& pattern : aPatterns) {
    if (matchPattern(aReceiver, pattern)) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>>
modemReceiverPrefixes(const std::vector<std::string>& aPatterns) {
  std::vector<std::string> prefixes;
  for (const std::string& pattern : aPatterns) {
    // An empty pattern, or an empty list, gives nothing to narrow by (nullopt); patterns whose
    // prefix is empty add no prefix.
    if (pattern.empty()) {
      return std::nullopt;
    }
    if (const std::string_view prefix = patternPrefix(pattern); !prefix.empty()) {
      prefixes.emplace_back(prefix);
    }
  }
  if (aPatterns.empty()) {
    return std::nullopt;
  }
  return prefixes;
}

int chooseModem(const std::vector<TModemChoice>& aModems, const std::string& aReceiver,
                const std::string& aRequested, std::size_t aStart) {
  std::vector<int> least; // the eligible modems of the least load, in list order
  for (std::size_t i = 0; i < aModems.size(); ++i) {
    const TModemChoice& modem = aModems[i];
    if (!modem.Ready || (!aRequested.empty() && modem.Name != aRequested) ||
        !modemSendsTo(modem.SendPatterns, aReceiver)) {
      continue;
    }
    if (!least.empty() && modem.Load < aModems[static_cast<std::size_t>(least.front())].Load) {
      least.clear();
    }
    if (least.empty() || modem.Load == aModems[static_cast<std::size_t>(least.front())].Load) {
      least.push_back(static_cast<int>(i));
    }
  }
  // Example: eligible loads 2, 1, 1 at positions 0, 1, 2 keep {1, 2}; aStart 5 picks 5 % 2 = 1,
  // which is position 2. No eligible modem gives -1.
  return least.empty() ? -1 : least[aStart % least.size()];
}

void TModemRouter::addModem(const std::string& aName, const std::vector<std::string>& aSendPatterns,
                            ISMSModem& aModem, std::function<bool()> aReady) {
  auto route = std::make_unique<TRoute>();
  route->Name = aName;
  route->SendPatterns = aSendPatterns;
  // The route keeps only the modem's address, so the modem must outlive the router; routes sit in
  // unique_ptr so the TRoute pointers routeFor returns stay valid as fRoutes grows.
  route->Modem = &aModem;
  route->Ready = std::move(aReady);
  fRoutes.push_back(std::move(route));
}

bool TModemRouter::isActive() {
  for (const auto& route : fRoutes) {
    if (route->Modem->isActive()) {
      return true;
    }
  }
  return false;
}

TModemRouter::TRoute* TModemRouter::routeFor(const std::string& aReceiver) {
  if (fRoutes.size() == 1) {
    return fRoutes.front().get(); // a single modem is used as it would be alone
  }
  std::vector<TModemChoice> choices;
  choices.reserve(fRoutes.size());
  for (const auto& route : fRoutes) {
    TModemChoice choice;
    choice.Name = route->Name;
    choice.Active = route->Modem->isActive();
    choice.Ready = choice.Active && (!route->Ready || route->Ready());
    choice.SendPatterns = route->SendPatterns;
    choice.Load = route->Load;
    choices.push_back(std::move(choice));
  }
  // fNextStart advances once per routed send, so successive sends among equally loaded modems
  // rotate; both attempts below use the same start.
  const std::size_t start = fNextStart++;
  int chosen = chooseModem(choices, aReceiver, {}, start);
  if (chosen < 0) {
    // No ready modem sends there: an active one that does is tried all the same.
    for (TModemChoice& choice : choices) {
      choice.Ready = choice.Active;
    }
    chosen = chooseModem(choices, aReceiver, {}, start);
  }
  if (chosen < 0) {
    Logger().warn("sendsmsserial", "no active modem sends to \"" + aReceiver + "\"");
    return nullptr;
  }
  return fRoutes[static_cast<std::size_t>(chosen)].get();
}

int TModemRouter::sendThrough(const std::string& aReceiver,
                              const std::function<int(ISMSModem&)>& aSend) {
  TRoute* route = routeFor(aReceiver);
  if (route == nullptr) {
    return ICSMSRESULT_NOTACTIVE;
  }
  // The load guard lives for the whole of aSend.
  const TLoadCount load(route);
  return aSend(*route->Modem);
}

int TModemRouter::sendSMSText(const std::string& aReceiver, const std::string& aText,
                              int aMaxParts) {
  return sendThrough(aReceiver, [&](ISMSModem& aModem) {
    return aModem.sendSMSText(aReceiver, aText, aMaxParts);
  });
}

int TModemRouter::sendSMSBinary(const std::string& aReceiver,
                                const std::vector<std::uint8_t>& aData) {
  return sendThrough(aReceiver,
                     [&](ISMSModem& aModem) { return aModem.sendSMSBinary(aReceiver, aData); });
}

int TModemRouter::sendSMSPush(const std::string& aReceiver,
                              const std::vector<std::uint8_t>& aData) {
  return sendThrough(aReceiver,
                     [&](ISMSModem& aModem) { return aModem.sendSMSPush(aReceiver, aData); });
}

int TModemRouter::clearMemory() {
  // Every modem is cleared even after a failure; the first result other than OK is returned, so
  // OK, 3, 5 give 3.
  int result = ICSMSRESULT_OK;
  for (const auto& route : fRoutes) {
    const int cleared = route->Modem->clearMemory();
    if (result == ICSMSRESULT_OK) {
      result = cleared;
    }
  }
  return result;
}

TSMSSubmitResult TModemRouter::submitPDU(const std::string& aPDU,
                                         const TSMSHandOverCheck& aBeforeHandOver) {
  // Goes to the first active modem in list order, without patterns, readiness or load.
  for (const auto& route : fRoutes) {
    if (route->Modem->isActive()) {
      return route->Modem->submitPDU(aPDU, aBeforeHandOver);
    }
  }
  TSMSSubmitResult result;
  result.Result = ICSMSRESULT_NOTACTIVE;
  return result;
}

TModemRouter::TRoute* TModemRouter::find(const std::string& aName) {
  for (const auto& route : fRoutes) {
    if (route->Name == aName) {
      return route.get();
    }
  }
  return nullptr;
}

bool TModemRouter::anyModemSendsTo(const std::string& aReceiver, const std::string& aModem) {
  for (const auto& route : fRoutes) {
    // With a modem name only the name counts, not the patterns or whether the modem is active.
    if (aModem.empty() ? modemSendsTo(route->SendPatterns, aReceiver) : route->Name == aModem) {
      return true;
    }
  }
  return false;
}

bool TModemRouter::canSendNow(const std::string& aReceiver, const std::string& aModem) {
  for (const auto& route : fRoutes) {
    const bool matches =
        aModem.empty() ? modemSendsTo(route->SendPatterns, aReceiver) : route->Name == aModem;
    // A held route never counts here.
    if (matches && !route->Held && route->Modem->isActive() && (!route->Ready || route->Ready())) {
      return true;
    }
  }
  return false;
}

bool TModemRouter::ready(const std::string& aName) {
  TRoute* route = find(aName);
  return route != nullptr && route->Modem->isActive() && (!route->Ready || route->Ready());
}

void TModemRouter::setHeld(const std::string& aName, bool aHeld) {
  if (TRoute* route = find(aName)) {
    route->Held = aHeld;
  }
}

bool TModemRouter::reserve(std::int64_t aId) {
  TScopedLock lock(fCSReservations);
  // True only for the first reservation of an id; a repeated one returns false and changes
  // nothing.
  return fReserved.insert(aId).second;
}

bool TModemRouter::reserved(std::int64_t aId) {
  TScopedLock lock(fCSReservations);
  return fReserved.count(aId) != 0;
}

void TModemRouter::release(std::int64_t aId, bool aTried) {
  {
    TScopedLock lock(fCSReservations);
    fReserved.erase(aId);
  }
  // The callback runs after the lock is released, so it may call reserve or reserved.
  if (!aTried && OnReleasedUntried) {
    OnReleasedUntried();
  }
}
