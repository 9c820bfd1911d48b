#pragma once

#include <string>

// Whether a message may go to its receiver at all: the receiver's opt-out and the block lists.
// The queue asks before it takes a message (TSMSQueue::submit), so that every way in (the
// commands, the send page, the JSON API, the SMPP port, the rules' replies) is held to the same
// lists; the lists live above the queue and implement it.
enum class TSendPermission {
  Allowed,
  OptedOut, // the receiver asked not to get SMS from this account (or from any)
  Blocked,  // the receiver is on a block list, gateway-wide or the account's
};

// Threads: any number at once; a call may block for a short database transaction.
class ISendPermission {
public:
  virtual ~ISendPermission() = default;
  // aAccountId -1: no account (the send page). aTransactional: the message is marked
  // transactional by an account allowed to; the opt-out does not hold it back, a block does.
  virtual TSendPermission mayReach(int aAccountId, const std::string& aReceiver,
                                   bool aTransactional) = 0;
};
