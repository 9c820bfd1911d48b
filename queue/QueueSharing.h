#pragma once

#include "firebird/FbEvents.h"
#include "platform/StoppableThread.h"
#include "queue/SMSQueueStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The queue's work shared with the other gateway processes on the same database: their
// inserts are heard through the database's events (SC_QUEUEEVENT of TSMSQueueDatabase), each
// waking this process's senders, and this process's claims are renewed while it lives, so
// that no other process takes them over as abandoned.
// Threads: start and stop on the owner's thread; the listener and the renewal run on threads
// of their own. The store is not owned and outlives the sharing. A failed renewal is logged
// (module "servercontroller") and tried again with the next.
class TSMSQueueSharing {
public:
  explicit TSMSQueueSharing(ISMSQueueStore& aStore) : fStore(aStore) {}
  ~TSMSQueueSharing() { stop(); }
  TSMSQueueSharing(const TSMSQueueSharing&) = delete;
  TSMSQueueSharing& operator=(const TSMSQueueSharing&) = delete;

  // Set before start. OnInserted runs on the listener's thread for every insert another
  // process posted, and once each time the listener (re)attaches: what was queued while
  // nobody listened is looked for then. MayAttach tells whether the database is there.
  std::function<void()> OnInserted;
  std::function<bool()> MayAttach;

  // Listens on aDatabase and renews aOwner's claims a few times per aLease.
  void start(const TFbConnectionSettings& aDatabase, const std::string& aOwner,
             std::chrono::milliseconds aLease);
  void stop();

private:
  // Renews the claims that end within half a lease for another whole lease.
  void renewClaims(const std::string& aOwner, std::chrono::milliseconds aLease);

  ISMSQueueStore& fStore;
  std::unique_ptr<TFbEventListener> fEvents;
  TStoppableThread fRenewal; // last: its body uses the fields above
};
