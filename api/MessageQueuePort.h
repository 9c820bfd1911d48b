#pragma once

#include "api/ApiRequest.h"
#include "common/DateTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the message endpoints of the JSON API need of the gateway's outgoing queue. The queue
// itself lives in the server core; an adapter there implements this port. Tests and the
// gateway without a queue use TMemoryMessageQueue.
//
// Message states as the queue keeps them: "queued", "sending", "sent", "delivered", "failed",
// "expired", "cancelled", "uncertain"; and "scheduled": queued with a sendAt still ahead.

// A message to queue, checked already (account, patterns, limits, size).
struct TQueueMessageRequest {
  int AccountId = 0;
  TApiMessageRequest Message;
};

// A message as the queue knows it.
struct TQueuedMessage {
  std::int64_t Id = 0;
  int AccountId = 0;
  std::string State;
  std::string Receiver;
  std::string ClientRef; // empty: none
  int Parts = 0;
  std::string Encoding; // "gsm7", "ucs2" or "8bit"
  int Attempts = 0;
  std::string Error;               // the modem's error of a failed message; empty otherwise
  int ErrorCode = 0;               // its number ("+CMS ERROR", a report's TP-ST); 0 none
  std::string Modem;               // the modem that took it; empty before one did
  TDateTime Created;               // UTC
  std::optional<TDateTime> SendAt; // when its client asked it to be sent; none: at once
  std::optional<TDateTime> Sent;
  std::optional<TDateTime> Delivered; // when the gateway learned it, never before Sent
  // The latest discharge time the status reports of its parts gave (the network's clock);
  // none before a report.
  std::optional<TDateTime> Discharged;
  std::vector<std::string> PartStates; // one state per part, in part order
};

struct TApiEnqueueResult {
  enum class TOutcome {
    Queued,         // a new message (Message holds it)
    Repeated,       // the same clientRef and content within the repeat window: the first one
    ClientRefTaken, // the clientRef belongs to another message of the account
    QueueFull,      // nothing taken
    Unencodable,    // the message cannot be made into SMS (too long, data too long)
    Unavailable,    // the queue cannot take messages now (no database)
    OptedOut,       // the receiver is on the opt-out list of the account or of every account
    Blocked,        // the receiver is on a block list for sending
  };
  TOutcome Outcome = TOutcome::Unavailable;
  TQueuedMessage Message;
};

enum class TCancelOutcome { Cancelled, TooLate, NotFound, Unavailable };

// A filter of an account's messages: its state ("" any), created at or after Since and before
// Until, with a key below Before (the page after the one ending there), newest first, at most
// Limit.
struct TMessageQuery {
  int AccountId = 0;
  std::string State;
  std::optional<TDateTime> Since;
  int Limit = 50;
  std::optional<TDateTime> Until;
  std::optional<std::int64_t> Before;
};

// Threads: any number of HTTP workers at once; an implementation serialises its own work.
// OnStateChanged runs on whichever thread changed the state (a sender of the queue), without
// the queue's locks; it gets a copy it may keep.
class IMessageQueuePort {
public:
  virtual ~IMessageQueuePort() = default;
  virtual TApiEnqueueResult enqueue(const TQueueMessageRequest& aRequest) = 0;
  // The message with its part states; none when there is no such message.
  virtual std::optional<TQueuedMessage> find(std::int64_t aId) = 0;
  // Cancels a message that is still queued.
  virtual TCancelOutcome cancel(std::int64_t aId) = 0;
  virtual std::vector<TQueuedMessage> list(const TMessageQuery& aQuery) = 0;
  // The names of the modems a message may ask for.
  virtual std::vector<std::string> modemNames() = 0;

  std::function<void(const TQueuedMessage&)> OnStateChanged;
};
