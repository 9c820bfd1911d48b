#pragma once

#include "modem/VTSMSManagerMessage.h"
#include "store/SMSStore.h"

#include <cstdint>
#include <functional>

// What the rules for received SMS decide of one whole SMS before it is stored: who gets it
// (Copies: a blocked sender, accounts besides or instead of the number patterns, accounts whose
// own block list holds the sender), and what happens once it is stored (AfterStored: the
// replies, the posts, the counts; null when nothing does).
struct TReceivedDecision {
  TReceivedCopies Copies;
  // Runs with the stored row's key after the row and its copies are committed, on the thread
  // that stored them, without the inbox's locks. It must not throw.
  std::function<void(std::int64_t aKey)> AfterStored;
};

// The inbox's port to the rules for received SMS (implemented above the inbox, set by the
// core). Asked once per whole SMS (a long one once it is joined), before it is stored; asked
// again when storing failed and the SMS is offered again.
// Threads: the modems' polling threads and the parts watch, several at once.
class IReceivedSMSRules {
public:
  virtual ~IReceivedSMSRules() = default;
  // aSMS: the sender in its Recipient, the text, the modem's name. Never throws: rules that
  // cannot be read give the default decision (the number patterns alone), with a warning.
  virtual TReceivedDecision decide(const TVTSMSManagerMessage& aSMS) = 0;
};
