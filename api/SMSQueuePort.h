#pragma once

#include "api/MessageQueuePort.h"
#include "common/SystemTools.h"
#include "queue/SMSQueue.h"

#include <functional>
#include <string>
#include <vector>

// The JSON API's view of the gateway's outgoing queue: a message of the API is a message of
// the queue that the gateway owns (it is retried until its validity ends), and every state
// the queue reports reaches the API's OnStateChanged (its webhooks). The modems are those
// aModemNames lists (SC_QUEUEMODEMNAME alone without a list). A message of high priority goes
// before its account's other due messages. Threads: any; the queue serialises its own work.
// The queue is not owned and outlives the port; the port sets the queue's OnStateChanged and clears
// it when it goes.
class TSMSQueuePort : public IMessageQueuePort {
public:
  static constexpr const char* SC_QUEUEMODEMNAME = "modem1";

  using TModemNames = std::function<std::vector<std::string>()>;
  explicit TSMSQueuePort(TSMSQueue& aQueue, TModemNames aModemNames = {});
  ~TSMSQueuePort() override;
  TSMSQueuePort(const TSMSQueuePort&) = delete;
  TSMSQueuePort& operator=(const TSMSQueuePort&) = delete;

  TApiEnqueueResult enqueue(const TQueueMessageRequest& aRequest) override;
  std::optional<TQueuedMessage> find(std::int64_t aId) override;
  TCancelOutcome cancel(std::int64_t aId) override;
  std::vector<TQueuedMessage> list(const TMessageQuery& aQuery) override;
  std::vector<std::string> modemNames() override;

private:
  TSMSQueue& fQueue;
  TModemNames fModemNames;
};

// A message of the queue as the API shows it at aNow: "scheduled" while it is queued with a
// sendAt after aNow; its modem the one that took it, none before one did.
TQueuedMessage apiMessageOf(const TQueuedSMS& aMessage, TDateTime aNow = NowUTC());
// The queue's request for a message of the API: owned by the gateway (not waiting).
TSMSSendRequest queueRequestOf(const TQueueMessageRequest& aRequest);
