#pragma once

#include <array>

// How the modem is doing, as the serial modem driver sees it.
enum TVTModemState {
  msInactive,      // the manager is not active
  msActivating,    // the port is opened and the start-up dialogue runs
  msReady,         // the start-up dialogue went through and the modem answers
  msPortLost,      // the port is gone or cannot be opened: tried again every DelayAutoConnect
  msNotResponding, // the port is open, the modem does not answer "AT" even after recovery
  msPinError,      // the SIM asks for its PIN and the gateway may not give it: none is set, it
                   // is not 4 to 8 digits, the SIM refused it before, or one attempt is left
  msPukRequired    // the SIM is locked and asks for its PUK: nothing is sent to it
};

inline constexpr std::array<TVTModemState, 7> IC_MODEMSTATES{
    msInactive, msActivating, msReady, msPortLost, msNotResponding, msPinError, msPukRequired};

// "inactive", "activating", "ready", "port-lost", "not-responding", "pin-error",
// "puk-required": the names "/status" and "/metrics" show.
constexpr const char* modemStateName(TVTModemState aState) {
  switch (aState) {
  case msInactive:
    return "inactive";
  case msActivating:
    return "activating";
  case msReady:
    return "ready";
  case msPortLost:
    return "port-lost";
  case msNotResponding:
    return "not-responding";
  case msPinError:
    return "pin-error";
  case msPukRequired:
    return "puk-required";
  }
  return "inactive";
}
