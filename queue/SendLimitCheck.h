#pragma once

#include "common/DateTime.h"

#include <optional>

// The per-account send limits as the commands and the rules' replies see them: whether an
// account may send one more message now, counting it when it may, and taking the count back
// when the queue did not accept the send after all, so that only accepted messages count. The
// JSON API implements it (with its limits table); without one, every send is allowed.
// Threads: any number at once; a call may block for a short database transaction.
struct TSendLimitDecision {
  bool Allowed = true;
  int RetryAfterSeconds = 0;        // when refused: how long until a send would be allowed
  std::optional<TDateTime> Counted; // when allowed: when it was counted; none when it was not
};

class ISendLimitCheck {
public:
  virtual ~ISendLimitCheck() = default;
  virtual TSendLimitDecision checkAndCountSend(int aAccountId) = 0;
  // Takes back the count of an allowed send (aDecision as checkAndCountSend gave it).
  virtual void uncountSend(int aAccountId, const TSendLimitDecision& aDecision) = 0;
};
