/*
 * Routes the core's modem calls over a list of named modems, each with its receiver patterns, a
 * hold flag, an optional readiness check and a load counter. The ISMSModem overrides treat the
 * modems as one, while anyModemSendsTo, canSendNow and ready work per modem. reserve and release
 * keep a set of message ids under a lock, so each message is tried by one sender at a time.
 */
#include "fleet/ModemRouter.h"

#include "modem/VTSMSManagerMessage.h"
#include "store/SMSPatterns.h"

bool modemSendsTo(const std::vector<std::string>& aPatterns, const std::string& aReceiver) {
  // No patterns means the modem takes every receiver.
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
    // An empty pattern, like an empty list, yields nullopt; a pattern with no prefix, such as "+",
    // adds nothing, so ["+"] gives an empty vector rather than nullopt.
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

void TModemRouter::addModem(const std::string& aName, const std::vector<std::string>& aSendPatterns,
                            ISMSModem& aModem, std::function<bool()> aReady) {
  auto route = std::make_unique<TRoute>();
  route->Name = aName;
  route->SendPatterns = aSendPatterns;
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

int TModemRouter::clearMemory() {
  int result = ICSMSRESULT_OK;
  for (const auto& route : fRoutes) {
    const int cleared = route->Modem->clearMemory();
    // Every modem is cleared even after one fails, and the first non-OK result is kept: results
    // OK, 5, 7 return 5.
    if (result == ICSMSRESULT_OK) {
      result = cleared;
    }
  }
  return result;
}

TSMSSubmitResult TModemRouter::submitPDU(const std::string& aPDU,
                                         const TSMSHandOverCheck& aBeforeHandOver) {
  for (const auto& route : fRoutes) {
    // Held flags and Ready checks are ignored here; only isActive picks the modem, and with none
    // active the result is ICSMSRESULT_NOTACTIVE.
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
    // A named modem matches by its name alone, and its patterns are ignored.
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
    // An empty Ready function counts as ready; ready() below makes the same checks but ignores
    // Held.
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
  // insert().second is false when the id is already in the set, so of two senders only the first
  // wins.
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
  // The callback runs after the lock is left, so it may call reserve or reserved without blocking
  // on fCSReservations.
  if (!aTried && OnReleasedUntried) {
    OnReleasedUntried();
  }
}
