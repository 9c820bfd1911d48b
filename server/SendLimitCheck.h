#pragma once

// The per-account send limits as the commands see them: whether an account may send one more
// message now, counting it when it may. The JSON API implements it (with its limits table);
// without one, every send is allowed.
// Threads: any number at once; a call may block for a short database transaction.
struct TSendLimitDecision {
  bool Allowed = true;
  int RetryAfterSeconds = 0; // when refused: how long until a send would be allowed
};

class ISendLimitCheck {
public:
  virtual ~ISendLimitCheck() = default;
  virtual TSendLimitDecision checkAndCountSend(int aAccountId) = 0;
};
