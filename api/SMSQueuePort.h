#pragma once

#include "api/MessageQueuePort.h"
#include "queue/SMSQueue.h"

#include <functional>
#include <string>
#include <vector>

// The JSON API's view of the gateway's outgoing queue: a message of the API is a message of
// the queue that the gateway owns (it is retried until its validity ends), and every state
// the queue reports reaches the API's OnStateChanged (its webhooks). The modems are those
// aModemNames lists (SC_QUEUEMODEMNAME alone without a list). Priorities are taken and not yet
// acted on: messages go in the order they are due. Threads: any; the queue serialises its own work.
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

// A message of the queue as the API shows it: its modem the one it names, else, once it was
// tried, the gateway's modem when aModemNames holds only one (the queue does not record which
// of several sent it).
TQueuedMessage apiMessageOf(const TQueuedSMS& aMessage,
                            const std::vector<std::string>& aModemNames = {
                                TSMSQueuePort::SC_QUEUEMODEMNAME});
// The queue's request for a message of the API: owned by the gateway (not waiting).
TSMSSendRequest queueRequestOf(const TQueueMessageRequest& aRequest);
