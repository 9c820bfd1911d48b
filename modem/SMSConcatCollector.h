#pragma once

#include "common/DateTime.h"
#include "modem/SMSCodec.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// One received SMS as the collector keeps it: the decoded unit, the PDU it came in and when
// the gateway received it. The collector reads Decoded.Address (the sender), Decoded.Concat
// and Decoded.Message; everything else is carried unchanged.
struct TSMSConcatPart {
  TSMSDecoded Decoded;
  std::string PDU;
  TDateTime Received;
};

// A whole message, or what arrived of one.
struct TSMSConcatMessage {
  std::vector<TSMSConcatPart> Parts; // in part order, each part number once
  std::string Text;                  // the parts' messages joined in part order
  bool Complete = false;             // every part 1..total is there (a single SMS always is)
};

// Joins the parts of one message: sorted by part number, a repeated number kept once (the
// first given), the texts joined. Complete when the parts are exactly 1..total of the first
// part's total; a single SMS (no concatenation element) is a complete message of one part.
TSMSConcatMessage joinSMSParts(std::vector<TSMSConcatPart> aParts);

// Parts of one message carry service-centre time stamps close to each other: a phone submits
// them one after another, a few seconds apart. Two parts whose numbers differ by k belong to
// one message only when their stamps lie at most k times this far apart.
inline constexpr std::chrono::seconds IC_CONCATPARTSTAMPSTEP{30};

// A part held for a message of one sender, reference kind, reference and part count. Two
// messages under the same values (the reference has only 256 values) are told apart by
// Instance, 1, 2, ...; a part of a message that was stored already stays known (Joined) so
// that the network's retransmission of it is recognised.
struct TSMSHeldPart {
  int Instance = 1;
  int Number = 0;
  std::string PDU;
  TDateTime TimeStamp; // the service-centre time stamp
  bool Joined = false;
};

struct TSMSPartPlace {
  bool Duplicate = false; // the same PDU is held or was joined already: drop it
  int Instance = 0;       // otherwise the message it belongs to
  bool NewInstance = false;
};

// Where a received part (its number, PDU and service-centre time stamp) goes among the parts
// held under its sender, reference and count. A PDU held before is a duplicate. Otherwise
// the part joins a waiting message that lacks its number and whose every part has a stamp
// within IC_CONCATPARTSTAMPSTEP per number between them, the one with the nearest stamp (the
// oldest on a tie); with none it starts a new message, numbered one above every instance
// held. So a part whose number is held with another PDU never replaces it nor joins its
// message, and parts of a later message under the same values are told apart by their
// stamps even when their numbers are free in the earlier one.
TSMSPartPlace placeSMSPart(const std::vector<TSMSHeldPart>& aHeld, int aNumber,
                           const std::string& aPDU, TDateTime aTimeStamp);

enum TSMSConcatState {
  csComplete,  // the part completed its message (or was a single SMS): see Message
  csPending,   // kept; its message waits for more parts
  csDuplicate, // the same PDU was already kept: dropped
};

struct TSMSConcatAdded {
  TSMSConcatState State = csPending;
  TSMSConcatMessage Message; // with csComplete
};

// Collects received parts of concatenated SMS until their message is whole. A message is
// told apart by its sender, its reference (8-bit and 16-bit references never mix) and its part
// count, and two messages under the same values by their parts' time stamps (placeSMSPart),
// so parts of several messages and senders may arrive interleaved and in any order.
// Pure logic: no clock, no storage; the caller passes the times and keeps the parts where
// they survive a restart (adding them again after a restart rebuilds the state). Not
// thread-safe: one owner, or the owner's lock around every call.
class TSMSConcatCollector {
public:
  // A single SMS, or a part numbered outside 1..total (which no decoded unit is), comes back
  // at once as a whole message of its own.
  TSMSConcatAdded add(TSMSConcatPart aPart);

  // Takes out every pending message whose first part arrived more than aTimeout before aNow,
  // as incomplete messages, the longest waiting first.
  std::vector<TSMSConcatMessage> takeExpired(TDateTime aNow, std::chrono::milliseconds aTimeout);

  std::size_t pendingMessages() const { return fPending.size(); }

private:
  // sender, wide reference, reference, total, instance
  using TKey = std::tuple<std::string, bool, int, int, int>;
  struct TPending {
    std::map<int, TSMSConcatPart> Parts; // by part number
    TDateTime FirstReceived;
  };
  std::map<TKey, TPending> fPending;
};
