#pragma once

#include "platform/StoppableThread.h"
#include "store/GatewayProcesses.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The process's place among the gateway processes sharing the database: its row is written
// at start and then every interval (the heartbeat) with its modems as they are, and removed
// when it stops; a process that dies leaves its row silent, which the others show as not
// alive. The rows are what "/status", "/metrics" and the main page list.
// Threads: start and stop on the owner's thread; the heartbeat on a thread of its own;
// gateways and beat from any. The store is not owned and outlives the registry; aModems runs
// on the heartbeat's thread.
class TGatewayRegistry {
public:
  // Rows silent longer than this are removed by the heartbeats of the others.
  static constexpr std::chrono::hours IC_FORGETSILENTGATEWAY{24};

  TGatewayRegistry(IGatewayRegistryStore& aStore,
                   std::function<std::vector<TModemSummary>()> aModems)
      : fStore(aStore), fModems(std::move(aModems)) {}
  ~TGatewayRegistry() { fThread.stop(); }
  TGatewayRegistry(const TGatewayRegistry&) = delete;
  TGatewayRegistry& operator=(const TGatewayRegistry&) = delete;

  // Before start.
  void setIdentity(TGatewayIdentity aIdentity) { fIdentity = std::move(aIdentity); }
  const TGatewayIdentity& identity() const { return fIdentity; }

  // A heartbeat now and every aInterval on a thread of its own.
  void start(std::chrono::seconds aInterval);
  // Ends the heartbeats and removes the process's row.
  void stop();
  // One heartbeat on the caller's thread; false when the store could not be written.
  bool beat();
  std::uint64_t beats() const { return fBeats; }
  // The rows of every process, this one marked; false when the store cannot be read.
  bool gateways(std::vector<TGatewayProcess>& aGateways);

private:
  IGatewayRegistryStore& fStore;
  std::function<std::vector<TModemSummary>()> fModems;
  TGatewayIdentity fIdentity;
  std::atomic<int> fIntervalSeconds{10};
  std::atomic<std::uint64_t> fBeats{0};
  TStoppableThread fThread; // last: its body uses the fields above
};
