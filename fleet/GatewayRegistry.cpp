/*
 * Keeps this process's heartbeat row in the shared store. start runs beat on a stoppable thread at
 * a fixed interval, stop ends that thread and deletes the row, and gateways reads back every
 * process's row with this one flagged by name.
 */
#include "fleet/GatewayRegistry.h"

#include "logging/CoreLog.h"
#include "logging/KvLogger.h"

void TGatewayRegistry::start(std::chrono::seconds aInterval) {
  fIntervalSeconds = static_cast<int>(aInterval.count());
  fThread.start([this, aInterval](TStoppableThread& aThread) {
    // failing holds the last beat's outcome, so the warning is logged once when writes start
    // failing, not on every failed beat.
    bool failing = false;
    while (!aThread.stopRequested()) {
      const bool written = beat();
      if (!written && !failing) {
        Logger().warn(SC_LOGMODULE_SERVERCONTROLLER,
                      "the heartbeat of gateway " + fIdentity.Name +
                          " cannot be written: the other gateway processes see it as silent");
      }
      failing = !written;
      (void)aThread.waitFor(aInterval);
    }
  });
}

void TGatewayRegistry::stop() {
  // joinable is read before stop, so the row is removed only when a heartbeat thread had been
  // started.
  const bool started = fThread.joinable();
  fThread.stop();
  if (started) {
    try {
      (void)fStore.removeGateway(fIdentity.Name);
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SERVERCONTROLLER,
                     "the row of gateway " + fIdentity.Name + " cannot be removed: " + e.what());
    }
  }
}

bool TGatewayRegistry::beat() {
  try {
    const std::string modems =
        modemSummariesJSON(fModems ? fModems() : std::vector<TModemSummary>());
    // The forget age is passed in seconds, 24 hours being 86400; fBeats counts only the writes the
    // store accepted.
    if (fStore.saveGatewayHeartbeat(
            fIdentity, fIntervalSeconds, modems,
            std::chrono::duration_cast<std::chrono::seconds>(IC_FORGETSILENTGATEWAY))) {
      ++fBeats;
      return true;
    }
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SERVERCONTROLLER,
                   "the heartbeat of gateway " + fIdentity.Name + ": " + e.what());
  }
  return false;
}

bool TGatewayRegistry::gateways(std::vector<TGatewayProcess>& aGateways) {
  if (!fStore.retrieveGateways(aGateways)) {
    return false;
  }
  for (TGatewayProcess& gateway : aGateways) {
    gateway.Self = gateway.Name == fIdentity.Name;
  }
  return true;
}
