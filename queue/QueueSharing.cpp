#include "queue/QueueSharing.h"

#include "common/SystemTools.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "queue/SMSQueueDatabase.h"

#include <cstdint>
#include <exception>
#include <vector>

void TSMSQueueSharing::start(const TFbConnectionSettings& aDatabase, const std::string& aOwner,
                             std::chrono::milliseconds aLease) {
  fEvents = std::make_unique<TFbEventListener>(
      aDatabase, std::vector<std::string>{TSMSQueueDatabase::SC_QUEUEEVENT});
  fEvents->OnEvent = [this](const std::string&, std::uint32_t) {
    if (OnInserted) {
      OnInserted();
    }
  };
  fEvents->OnListening = OnInserted;
  fEvents->MayAttach = MayAttach;
  fEvents->start();
  fRenewal.start([this, aOwner, aLease](TStoppableThread& aThread) {
    // Renewed a few times per lease, so that a renewal that finds a row held by a sender of
    // this process (which renews it itself with each part) is tried again in time.
    while (!aThread.waitFor(aLease / 4)) {
      renewClaims(aOwner, aLease);
    }
  });
}

void TSMSQueueSharing::renewClaims(const std::string& aOwner, std::chrono::milliseconds aLease) {
  try {
    const std::int64_t now = NowUTC().totalMilliseconds();
    (void)fStore.renewClaims(aOwner, TDateTime::fromMilliseconds(now + aLease.count() / 2),
                             TDateTime::fromMilliseconds(now + aLease.count()));
  } catch (const std::exception& e) {
    Logger().log(KVLL_ERROR, SC_LOGMODULE_SERVERCONTROLLER,
                 std::string("renewing the queue's claims: ") + e.what(), KVLCAT_NONE, nullptr);
  }
}

void TSMSQueueSharing::stop() {
  fRenewal.stop();
  if (fEvents) {
    fEvents->stop();
  }
}
