#pragma once

#include "api/MessageQueuePort.h"
#include "platform/Locks.h"

#include <map>

// An outgoing queue in memory, for the tests of the message endpoints and for a gateway whose
// queue is not connected to the API: it keeps messages, answers for them and moves them
// through their states when told (setState), but sends nothing. A repeat of a clientRef with
// the same receiver and content gives the first message; with another one, ClientRefTaken.
// Threads: any; fCSQueue is a leaf, never held while OnStateChanged runs.
class TMemoryMessageQueue : public IMessageQueuePort {
public:
  explicit TMemoryMessageQueue(std::vector<std::string> aModemNames = {"modem1"},
                               std::size_t aCapacity = 100000);

  TApiEnqueueResult enqueue(const TQueueMessageRequest& aRequest) override EXCLUDES(fCSQueue);
  std::optional<TQueuedMessage> find(std::int64_t aId) override EXCLUDES(fCSQueue);
  TCancelOutcome cancel(std::int64_t aId) override EXCLUDES(fCSQueue);
  std::vector<TQueuedMessage> list(const TMessageQuery& aQuery) override EXCLUDES(fCSQueue);
  std::vector<std::string> modemNames() override { return fModemNames; }

  // Moves a message (and each of its parts) to aState and raises OnStateChanged; false when
  // there is no such message.
  bool setState(std::int64_t aId, const std::string& aState, const std::string& aError = {})
      EXCLUDES(fCSQueue);
  // When set, enqueue answers Unavailable (a queue whose database is away).
  void setUnavailable(bool aUnavailable) EXCLUDES(fCSQueue);

private:
  struct TEntry {
    TQueuedMessage Message;
    TApiMessageRequest Request;
  };

  std::vector<std::string> fModemNames;
  std::size_t fCapacity;
  TCriticalSection fCSQueue;
  std::map<std::int64_t, TEntry> fEntries GUARDED_BY(fCSQueue);
  std::int64_t fNextId GUARDED_BY(fCSQueue) = 1;
  bool fUnavailable GUARDED_BY(fCSQueue) = false;
};

// The parts and encoding a message takes: "8bit" and one part for data and push; the codec's
// choice for a text.
void measureMessage(const TApiMessageRequest& aMessage, int& aParts, std::string& aEncoding);
