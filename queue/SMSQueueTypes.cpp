/*
 * Maps the queue's message states, part states and kinds to and from their names through small
 * lookup tables. It also holds helpers on queued messages: which states are open, the first part
 * still to send, and encoding a message into PDUs with the codec.
 */
#include "queue/SMSQueueTypes.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<TQueuedSMSState, const char*>, 8> SC_STATENAMES = {{
    {qsQueued, "queued"},
    {qsSending, "sending"},
    {qsSent, "sent"},
    {qsDelivered, "delivered"},
    {qsFailed, "failed"},
    {qsExpired, "expired"},
    {qsCancelled, "cancelled"},
    {qsUncertain, "uncertain"},
}};

constexpr std::array<std::pair<TQueuedSMSPartState, const char*>, 6> SC_PARTSTATENAMES = {{
    {qpQueued, "queued"},
    {qpSending, "sending"},
    {qpSent, "sent"},
    {qpDelivered, "delivered"},
    {qpFailed, "failed"},
    {qpUncertain, "uncertain"},
}};

constexpr std::array<std::pair<TQueuedSMSKind, const char*>, 3> SC_KINDNAMES = {{
    {qkText, "txt"},
    {qkBinary, "bin"},
    {qkPush, "push"},
}};

// Scans the table linearly; a value with no entry gives an empty name, not null.
template <typename TEnum, std::size_t N>
const char* nameIn(const std::array<std::pair<TEnum, const char*>, N>& aTable, TEnum aValue) {
  for (const auto& [value, name] : aTable) {
    if (value == aValue) {
      return name;
    }
  }
  return "";
}

// Matches the name exactly and case-sensitively; when nothing matches, aValue is left untouched
// and false is returned.
template <typename TEnum, std::size_t N>
bool valueIn(const std::array<std::pair<TEnum, const char*>, N>& aTable, std::string_view aName,
             TEnum& aValue) {
  for (const auto& [value, name] : aTable) {
    if (aName == name) {
      aValue = value;
      return true;
    }
  }
  return false;
}

} // namespace

const char* queuedSMSStateName(TQueuedSMSState aState) {
  return nameIn(SC_STATENAMES, aState);
}

bool tryQueuedSMSStateFromName(std::string_view aName, TQueuedSMSState& aState) {
  return valueIn(SC_STATENAMES, aName, aState);
}

const char* queuedSMSPartStateName(TQueuedSMSPartState aState) {
  return nameIn(SC_PARTSTATENAMES, aState);
}

bool tryQueuedSMSPartStateFromName(std::string_view aName, TQueuedSMSPartState& aState) {
  return valueIn(SC_PARTSTATENAMES, aName, aState);
}

const char* queuedSMSKindName(TQueuedSMSKind aKind) {
  return nameIn(SC_KINDNAMES, aKind);
}

bool tryQueuedSMSKindFromName(std::string_view aName, TQueuedSMSKind& aKind) {
  return valueIn(SC_KINDNAMES, aName, aKind);
}

bool isOpenState(TQueuedSMSState aState) {
  return aState == qsQueued || aState == qsSending;
}

// Skips parts that are sent, delivered, failed or uncertain. With three parts of which the first
// two are sent, it returns 2; when none is left, it returns Parts.size().
std::size_t TQueuedSMS::firstUnsentPart() const {
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    if (Parts[i].State == qpQueued || Parts[i].State == qpSending) {
      return i;
    }
  }
  return Parts.size();
}

std::vector<std::string> encodeQueuedSMS(const TSMSCODEC& aCodec, const TQueuedSMS& aMessage,
                                         int aValidityMinutes, int aMaxParts) {
  TSMSSubmitOptions options;
  options.StatusReport = aMessage.StatusReport;
  options.ValidityMinutes = aValidityMinutes;
  options.Flash = aMessage.Flash;
  // Binary and push messages each encode to one PDU; only text goes through EncodeSMSParts,
  // limited to aMaxParts.
  switch (aMessage.Kind) {
  case qkBinary:
    return {aCodec.EncodeSMSBinary(aMessage.Receiver, aMessage.Text, options)};
  case qkPush:
    return {aCodec.EncodeSMSPush(aMessage.Receiver, aMessage.Text, options)};
  case qkText:
    break;
  }
  // The cast keeps only the low 8 bits of ConcatReference, so 300 becomes 44.
  return aCodec.EncodeSMSParts(aMessage.Receiver, aMessage.Text,
                               static_cast<std::uint8_t>(aMessage.ConcatReference), aMaxParts,
                               options);
}

TVTSMSManagerMessageType messageTypeOf(TQueuedSMSKind aKind) {
  // Binary and push both map to the data type.
  return aKind == qkText ? VTSMSMMT_TEXT : VTSMSMMT_DATA;
}
