/*
 * Turns a submit_sm or data_sm PDU into a gateway message request, or into a refusal status with a
 * fault text, and joins messages that a client split into parts. readSMPPSubmit checks the
 * receiver, esm_class and message octets, then reads the times through readTimes and any
 * concatenation part through readUserData. A whole message gets its text or data at once through
 * withContent, while a part keeps its raw octets in PartContent. TSMPPPartsJoiner keeps such parts
 * under a key of reference, total, receiver and source, and counts their octets in fOctets. Once
 * every part is there, add returns the joined message through withContent, and forget and expire
 * release the parts along with their octet count.
 */
#include "smpp/SMPPSubmit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int IC_MAXVALIDITYMINUTES = 10080; // as the JSON API allows
constexpr std::size_t IC_MAXRECEIVERDIGITS = 20;
constexpr std::uint32_t IC_MAXSMPPPARTS = 255; // as a concatenation header counts them

// A read that carries only a refusal: Message, Part, Coding and PartContent stay at their
// defaults, so callers look at Status before anything else.
TSMPPSubmitRead refused(std::uint32_t aStatus, std::string aFault) {
  TSMPPSubmitRead read;
  read.Status = aStatus;
  read.Fault = std::move(aFault);
  return read;
}

// The receiver's digits without "+" or a leading "00"; none when it is no number.
std::optional<std::string> receiverDigits(const std::string& aAddress) {
  // Example: "+4915112345" and "004915112345" both give "4915112345". A lone "+" leaves an empty
  // string, which the check below refuses.
  std::string digits = aAddress;
  if (digits.starts_with("+")) {
    digits.erase(0, 1);
  } else if (digits.starts_with("00")) {
    digits.erase(0, 2);
  }
  // Counted after the prefix is stripped, so a 21-digit number is refused even when written with
  // "+".
  if (digits.empty() || digits.size() > IC_MAXRECEIVERDIGITS ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return digits;
}

// The message's octets: short_message, or message_payload when short_message is empty.
// None when both carry something.
std::optional<std::string> messageOctets(const TSMPPPdu& aPdu) {
  // The TLV is looked up once. An empty short_message with a present payload yields the payload,
  // even an empty one.
  const std::string* payload = aPdu.tlv(smppTagMessagePayload);
  if (payload != nullptr && !aPdu.ShortMessage.empty()) {
    return std::nullopt;
  }
  return payload != nullptr ? *payload : aPdu.ShortMessage;
}

// The part told by the sar_ TLVs; none without all three or with values that tell no part.
std::optional<TSMPPConcat> sarPart(const TSMPPPdu& aPdu) {
  const auto reference = aPdu.tlvNumber(smppTagSarMsgRefNum);
  const auto total = aPdu.tlvNumber(smppTagSarTotalSegments);
  const auto number = aPdu.tlvNumber(smppTagSarSegmentSeqnum);
  // A total of 0, a number of 0, or a number above the total (3 of 2, say) tells no part, so the
  // PDU is treated as unsplit.
  if (!reference || !total || !number || *total < 1 || *total > IC_MAXSMPPPARTS || *number < 1 ||
      *number > *total) {
    return std::nullopt;
  }
  return TSMPPConcat{static_cast<int>(*reference), static_cast<int>(*total),
                     static_cast<int>(*number)};
}

// Sets SendAt and ValidityMinutes on aRequest and returns ESME_ROK, or returns the refusal status
// with aFault filled in. An empty field leaves its request member untouched.
std::uint32_t readTimes(const TSMPPPdu& aPdu, TDateTime aNowUTC, TApiMessageRequest& aRequest,
                        std::string& aFault) {
  const TSMPPTime schedule = parseSMPPTime(aPdu.ScheduleDeliveryTime, aNowUTC);
  if (!schedule.Valid) {
    aFault = "schedule_delivery_time \"" + aPdu.ScheduleDeliveryTime + "\" is no SMPP time";
    return ESME_RINVSCHED;
  }
  // A schedule at or before aNowUTC leaves SendAt unset, the same as an empty field.
  if (schedule.UTC && *schedule.UTC > aNowUTC) {
    aRequest.SendAt = schedule.UTC;
  }
  const TSMPPTime validity = parseSMPPTime(aPdu.ValidityPeriod, aNowUTC);
  // A validity that is already reached is refused, whereas a past schedule is only ignored.
  if (!validity.Valid || (validity.UTC && *validity.UTC <= aNowUTC)) {
    aFault = "validity_period \"" + aPdu.ValidityPeriod + "\" is no SMPP time ahead";
    return ESME_RINVEXPIRY;
  }
  if (validity.UTC) {
    // Validity counts from the scheduled send time when there is one, so a later schedule shortens
    // the window.
    const TDateTime from = aRequest.SendAt.value_or(aNowUTC);
    // Example: a validity 90 seconds ahead of the start gives 1.5 minutes, which ceil raises to 2.
    // A validity 10 seconds ahead gives 1, and anything past the maximum is cut down to
    // IC_MAXVALIDITYMINUTES.
    const double minutes =
        static_cast<double>(validity.UTC->totalMilliseconds() - from.totalMilliseconds()) / 60000;
    aRequest.ValidityMinutes =
        std::clamp(static_cast<int>(std::ceil(minutes)), 1, IC_MAXVALIDITYMINUTES);
  }
  return ESME_ROK;
}

// The content after a concatenation header, and the part it tells.
std::uint32_t readUserData(const TSMPPPdu& aPdu, std::string& aOctets,
                           std::optional<TSMPPConcat>& aPart, std::string& aFault) {
  // With UDHI set, the header must hold a concatenation element. Without UDHI, the sar_ TLVs are
  // used instead, and missing or invalid ones simply mean no part.
  if ((aPdu.EsmClass & IC_SMPPESMUDHI) != 0) {
    const std::optional<TSMPPUserData> split = smppSplitUserData(aOctets);
    if (!split || !split->Concat) {
      aFault = "the user data header holds no concatenation element the gateway can send";
      return ESME_RINVESMCLASS;
    }
    aPart = split->Concat;
    // From here on, aOctets holds only the body, so the header octets never reach PartContent.
    aOctets = split->Body;
  } else {
    aPart = sarPart(aPdu);
  }
  // Part 1 of 1 goes the whole-message path, so it never waits in the joiner.
  if (aPart && aPart->Total == 1) {
    aPart.reset(); // one part of one: a whole message
  }
  return ESME_ROK;
}

// The text coding of a data_coding that asks for message class 0 (a flash SMS) as the GSM data
// coding scheme writes it: 0x10 (GSM 7-bit), 0x18 (UCS2) and 0xF0 (GSM 7-bit); none for others.
std::optional<std::uint8_t> flashAlphabet(std::uint8_t aDataCoding) {
  switch (aDataCoding) {
  case 0x10:
  case 0xF0:
    return smppCodingDefault;
  case 0x18:
    return smppCodingUCS2;
  default:
    return std::nullopt;
  }
}

} // namespace

// Decodes PartContent according to Kind and Coding. Binary kinds copy the octets into Data
// unchanged, while text coding failures turn the read into an ESME_RINVDCS refusal that keeps its
// other fields.
TSMPPSubmitRead withContent(TSMPPSubmitRead aRead) {
  TApiMessageRequest& request = aRead.Message.Request;
  if (request.Kind == TApiMessageRequest::TKind::Binary) {
    request.Data.assign(aRead.PartContent.begin(), aRead.PartContent.end());
  } else if (std::optional<std::string> text = smppTextOf(aRead.Coding, aRead.PartContent)) {
    request.Text = std::move(*text);
  } else {
    aRead.Status = ESME_RINVDCS;
    aRead.Fault = "the octets are no text in data_coding " + std::to_string(aRead.Coding);
  }
  return aRead;
}

TSMPPSubmitRead readSMPPSubmit(const TSMPPPdu& aPdu, TDateTime aNowUTC) {
  const std::optional<std::string> to = receiverDigits(aPdu.Destination.Address);
  if (!to) {
    return refused(ESME_RINVDSTADR,
                   "the receiver \"" + aPdu.Destination.Address + "\" is no phone number");
  }
  if ((aPdu.EsmClass & IC_SMPPESMMESSAGETYPEMASK) != 0) {
    return refused(ESME_RINVESMCLASS,
                   "esm_class asks for a message type the gateway does not send");
  }
  std::optional<std::string> octets = messageOctets(aPdu);
  if (!octets) {
    return refused(ESME_RINVOPTPARAMVAL, "short_message and message_payload both carry the text");
  }
  TSMPPSubmitRead read;
  read.Message.Request.To = *to;
  // PriorityFlag values 2 and above all count as high priority.
  read.Message.Request.HighPriority = aPdu.PriorityFlag >= 2;
  // Only the two low bits of registered_delivery are read: 1 asks for every outcome, 2 for
  // failures only, and 0 or 3 ask for none.
  const int wish = aPdu.RegisteredDelivery & 0x03;
  read.Message.Wish = wish == 1 ? srwEveryOutcome : wish == 2 ? srwFailureOnly : srwNone;
  // readUserData runs only if the times were accepted, so Fault always holds the first refusal's
  // reason.
  read.Status = readTimes(aPdu, aNowUTC, read.Message.Request, read.Fault);
  if (read.Status == ESME_ROK) {
    read.Status = readUserData(aPdu, *octets, read.Part, read.Fault);
  }
  if (read.Status != ESME_ROK) {
    return read;
  }
  std::uint8_t coding = aPdu.DataCoding;
  // A flash coding sets Flash and is replaced by its alphabet. Example: 0x18 becomes
  // smppCodingUCS2, and Coding stores that alphabet rather than the PDU's value.
  if (const std::optional<std::uint8_t> alphabet = flashAlphabet(coding)) {
    read.Message.Request.Flash = true;
    coding = *alphabet;
  }
  read.Coding = coding;
  read.PartContent = std::move(*octets);
  const bool binary = isSMPPBinaryCoding(coding);
  read.Message.Request.Kind =
      binary ? TApiMessageRequest::TKind::Binary : TApiMessageRequest::TKind::Text;
  // Decoding no octets fails only for a coding smppTextOf does not know, so this checks the coding
  // alone, before any content is decoded.
  if (!binary && !smppTextOf(coding, "")) {
    return refused(ESME_RINVDCS, "data_coding " + std::to_string(aPdu.DataCoding) +
                                     " is not one the gateway reads");
  }
  // Parts keep their raw octets undecoded. Their content is decoded only when the joiner has the
  // whole message.
  return read.Part ? read : withContent(std::move(read));
}

// The key is built from the part's own Part, so it must be set, which is the case for any read
// that reaches the joiner.
TSMPPPartsJoiner::TKey TSMPPPartsJoiner::keyOf(const TSMPPSubmitRead& aPart,
                                               const std::string& aSource) {
  return {aPart.Part->Reference, aPart.Part->Total, aPart.Message.Request.To, aSource};
}

bool TSMPPPartsJoiner::full(const TSMPPSubmitRead& aPart, const std::string& aSource) const {
  // A message already pending is never refused for count, only for octets. The octet test adds the
  // new part's size without subtracting a duplicate's old size, so a resend near the limit can be
  // refused.
  const bool known = fPending.contains(keyOf(aPart, aSource));
  return (!known && fPending.size() >= IC_MAXPENDING) ||
         fOctets + aPart.PartContent.size() > IC_MAXPENDINGOCTETS;
}

std::optional<TSMPPSubmitRead>
TSMPPPartsJoiner::add(const TSMPPSubmitRead& aPart, const std::string& aSource, TDateTime aNowUTC) {
  // On the first part of a key, its options are copied with the content cleared, so later parts
  // contribute only octets and the first part's receiver, coding and kind decide the whole.
  auto [entry, added] = fPending.try_emplace(keyOf(aPart, aSource));
  TPending& pending = entry->second;
  if (added) {
    pending.First = aNowUTC;
    pending.FirstPart = aPart;
    pending.FirstPart.PartContent.clear();
  }
  std::string& piece = pending.Parts[aPart.Part->Number];
  // The old piece's size is subtracted first so that a duplicate replaces rather than adds.
  // Example: with fOctets 100, an old piece of 30 and a new one of 40, fOctets becomes 110. A new
  // number has an empty piece, so only its size is added.
  fOctets = fOctets - piece.size() + aPart.PartContent.size();
  piece = aPart.PartContent;
  // Numbers are validated to lie within 1..Total, so a map size equal to Total means every number
  // is present.
  if (static_cast<int>(pending.Parts.size()) < aPart.Part->Total) {
    return std::nullopt;
  }
  TSMPPSubmitRead whole = pending.FirstPart;
  whole.PartContent.clear();
  // The map is ordered by part number, so the octets are joined in part order whatever order they
  // arrived in.
  for (const auto& [number, part] : pending.Parts) {
    whole.PartContent += part;
  }
  return withContent(std::move(whole));
}

void TSMPPPartsJoiner::forget(const TSMPPSubmitRead& aPart, const std::string& aSource) {
  if (!aPart.Part) {
    return;
  }
  // Every stored piece's size is subtracted before the entry goes, which keeps fOctets equal to
  // the sum of all pending pieces.
  if (const auto found = fPending.find(keyOf(aPart, aSource)); found != fPending.end()) {
    for (const auto& [number, part] : found->second.Parts) {
      fOctets -= part.size();
    }
    fPending.erase(found);
  }
}

int TSMPPPartsJoiner::expire(TDateTime aBefore) {
  // The predicate also lowers fOctets for each entry it removes. An entry whose first part came
  // exactly at aBefore is kept.
  return static_cast<int>(std::erase_if(fPending, [&](const auto& aEntry) {
    if (aEntry.second.First >= aBefore) {
      return false;
    }
    for (const auto& [number, part] : aEntry.second.Parts) {
      fOctets -= part.size();
    }
    return true;
  }));
}
