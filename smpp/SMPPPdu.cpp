/*
 * Reads and writes SMPP PDUs as octets. A 16-octet header (length, command, status, sequence) is
 * followed by a body whose layout is picked by the command id. A single template, visitBody, walks
 * each layout both ways: TBodyReader fills a PDU and stops at the first fault with an SMPP status
 * to answer with, and TBodyWriter cuts every field to its size so that what it writes can always
 * be read back. Lookup tables turn statuses and command ids into names, and an id missing from the
 * command table is rejected on reading.
 */
#include "smpp/SMPPPdu.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <utility>

namespace {

constexpr std::size_t IC_HEADERLENGTH = 16;
constexpr std::size_t IC_MAXSHORTMESSAGE = 254;
// A TLV's length is two octets, so a value holds at most 65535 octets.
constexpr std::size_t IC_MAXTLVVALUE = 0xFFFF;

// The field sizes of the layouts, C-octet strings with their NUL. system_id and password are
// wider than the protocol's 16 and 9: they carry the gateway's account names (up to 100
// characters, 400 octets in UTF-8) and passwords, which clients send as they are.
constexpr std::size_t IC_SYSTEMIDSIZE = 401;
constexpr std::size_t IC_PASSWORDSIZE = 257;
constexpr std::size_t IC_SYSTEMTYPESIZE = 13;
constexpr std::size_t IC_ADDRESSRANGESIZE = 41;
constexpr std::size_t IC_SERVICETYPESIZE = 6;
constexpr std::size_t IC_ADDRESSSIZE = 21;
constexpr std::size_t IC_DATASMADDRESSSIZE = 65;
constexpr std::size_t IC_TIMESIZE = 17;
constexpr std::size_t IC_MESSAGEIDSIZE = 65;

// "0x0424" for a tag, "0x00000007" for a command or status.
std::string hexText(std::uint32_t aValue, int aDigits = 8) {
  std::array<char, 16> text{};
  // Pads to aDigits hex digits: tag 0x424 with 4 digits gives "0x0424".
  std::snprintf(text.data(), text.size(), "0x%0*X", aDigits, static_cast<unsigned>(aValue));
  return text.data();
}

// Reads 1 to 4 octets as an unsigned big-endian number: octets 00 00 01 02 give 258.
std::uint32_t bigEndian(std::string_view aOctets) {
  std::uint32_t value = 0;
  for (const char octet : aOctets) {
    value = (value << 8) | static_cast<unsigned char>(octet);
  }
  return value;
}

void appendBigEndian(std::string& aOut, std::uint32_t aValue, int aOctets) {
  // Writes only the low aOctets octets, most significant first: 0x0102 with 2 octets gives 01 02.
  for (int shift = (aOctets - 1) * 8; shift >= 0; shift -= 8) {
    aOut += static_cast<char>((aValue >> shift) & 0xFF);
  }
}

bool isResponse(std::uint32_t aCommandId) {
  return (aCommandId & IC_SMPPRESPONSEBIT) != 0;
}

// Reads a body field by field, in the order of the command's layout. The first fault stops it:
// every later field is left as it is and the fault is kept for the answer.
class TBodyReader {
public:
  explicit TBodyReader(std::string_view aBody) : fBody(aBody) {}

  void octet(std::uint8_t& aValue, const char* aField) {
    if (ended(aField)) {
      return;
    }
    aValue = static_cast<std::uint8_t>(fBody[fPosition++]);
  }

  // aSize counts the NUL: a field of 16 holds up to 15 octets.
  void cString(std::string& aValue, const char* aField, std::size_t aSize) {
    if (ended(aField)) {
      return;
    }
    // The view holds at most aSize octets, so the NUL has to lie within the field's size.
    const std::string_view rest = fBody.substr(fPosition, aSize);
    const std::size_t nul = rest.find('\0');
    // No NUL within a full-size view means the string is too long. A shorter view means the body
    // ended first: a 21-octet address field with 21 octets and no NUL is "longer than 20 octets".
    if (nul == std::string_view::npos) {
      fail(ESME_RINVCMDLEN,
           std::string(aField) + (rest.size() == aSize
                                      ? " longer than " + std::to_string(aSize - 1) + " octets"
                                      : " without its NUL"));
      return;
    }
    aValue.assign(rest.substr(0, nul));
    fPosition += nul + 1;
  }

  void address(TSMPPAddress& aAddress, const char* aField, std::size_t aSize) {
    octet(aAddress.Ton, aField);
    octet(aAddress.Npi, aField);
    cString(aAddress.Address, aField, aSize);
  }

  // sm_length, then that many octets.
  void shortMessage(std::string& aValue) {
    std::uint8_t length = 0;
    octet(length, "sm_length");
    if (!ok()) {
      return;
    }
    // sm_length is one octet, so only 255 exceeds the 254 allowed.
    if (length > IC_MAXSHORTMESSAGE) {
      fail(ESME_RINVMSGLEN, "sm_length " + std::to_string(length) + " above 254");
    } else if (length > remaining()) {
      fail(ESME_RINVCMDLEN, "sm_length " + std::to_string(length) + " runs past the body");
    } else {
      aValue.assign(fBody.substr(fPosition, length));
      fPosition += length;
    }
  }

  // The TLVs take the rest of the body.
  void tlvs(std::vector<TSMPPTlv>& aTlvs) {
    while (ok() && remaining() > 0) {
      if (remaining() < 4) {
        fail(ESME_RINVOPTPARSTREAM,
             std::to_string(remaining()) + " octets after the last TLV are no TLV");
        return;
      }
      // Each TLV starts with a two-octet tag and a two-octet length, both big-endian.
      const auto tag = static_cast<std::uint16_t>(bigEndian(fBody.substr(fPosition, 2)));
      const std::size_t length = bigEndian(fBody.substr(fPosition + 2, 2));
      fPosition += 4;
      if (length > remaining()) {
        fail(ESME_RINVOPTPARSTREAM, "TLV " + hexText(tag, 4) + " of " + std::to_string(length) +
                                        " octets runs past the body");
        return;
      }
      aTlvs.push_back({tag, std::string(fBody.substr(fPosition, length))});
      fPosition += length;
    }
  }

  // After the last field of a layout: nothing may be left.
  void end() {
    // Rejects trailing octets, including any body given to a command whose layout has no fields.
    if (ok() && remaining() > 0) {
      fail(ESME_RINVCMDLEN, std::to_string(remaining()) + " octets after the last field");
    }
  }

  bool ok() const { return fStatus == ESME_ROK; }
  TSMPPReadResult result() const { return {ok(), fStatus, fFault}; }

private:
  std::size_t remaining() const { return fBody.size() - fPosition; }

  bool ended(const char* aField) {
    if (!ok()) {
      return true;
    }
    // A missing field is a length fault, and the name of the field is kept for the log.
    if (remaining() == 0) {
      fail(ESME_RINVCMDLEN, std::string("the body ends before ") + aField);
      return true;
    }
    return false;
  }

  void fail(std::uint32_t aStatus, std::string aFault) {
    fStatus = aStatus;
    fFault = std::move(aFault);
  }

  std::string_view fBody;
  std::size_t fPosition = 0;
  std::uint32_t fStatus = ESME_ROK;
  std::string fFault;
};

// Writes a body field by field. What does not fit its field is cut to it: a C-octet string
// ends at its first NUL and after the octets its field holds, a short_message after 254
// octets, a TLV value after 65535, so that every PDU written can be read.
class TBodyWriter {
public:
  void octet(std::uint8_t aValue, const char* /*aField*/) { fBytes += static_cast<char>(aValue); }

  void cString(const std::string& aValue, const char* /*aField*/, std::size_t aSize) {
    const std::string_view value(aValue);
    // find gives npos when there is no NUL, and min then cuts the string to aSize - 1 octets,
    // leaving room for the NUL written below.
    fBytes += value.substr(0, std::min(value.find('\0'), aSize - 1));
    fBytes += '\0';
  }

  void address(const TSMPPAddress& aAddress, const char* aField, std::size_t aSize) {
    octet(aAddress.Ton, aField);
    octet(aAddress.Npi, aField);
    cString(aAddress.Address, aField, aSize);
  }

  void shortMessage(const std::string& aValue) {
    // The cut to 254 keeps the length within its single octet and within what the reader accepts.
    const std::size_t length = std::min(aValue.size(), IC_MAXSHORTMESSAGE);
    fBytes += static_cast<char>(length);
    fBytes.append(aValue, 0, length);
  }

  void tlvs(const std::vector<TSMPPTlv>& aTlvs) {
    for (const TSMPPTlv& tlv : aTlvs) {
      // The cut keeps the length within its two octets.
      const std::size_t length = std::min(tlv.Value.size(), IC_MAXTLVVALUE);
      appendBigEndian(fBytes, tlv.Tag, 2);
      appendBigEndian(fBytes, static_cast<std::uint32_t>(length), 2);
      fBytes.append(tlv.Value, 0, length);
    }
  }

  void end() {}

  // Moves the bytes out; the writer is meant for one body only.
  std::string takeBytes() { return std::move(fBytes); }

private:
  std::string fBytes;
};

// The body layout of every command the gateway knows, one for reading and writing alike:
// aFields is a TBodyReader (aPdu a TSMPPPdu) or a TBodyWriter (aPdu a const TSMPPPdu).
template <class TFields, class TPdu>
void visitBody(TFields& aFields, TPdu& aPdu) {
  switch (aPdu.CommandId) {
  case smppBindReceiver:
  case smppBindTransmitter:
  case smppBindTransceiver:
    aFields.cString(aPdu.SystemId, "system_id", IC_SYSTEMIDSIZE);
    aFields.cString(aPdu.Password, "password", IC_PASSWORDSIZE);
    aFields.cString(aPdu.SystemType, "system_type", IC_SYSTEMTYPESIZE);
    aFields.octet(aPdu.InterfaceVersion, "interface_version");
    aFields.address(aPdu.AddressRange, "address_range", IC_ADDRESSRANGESIZE);
    break;
  case smppBindReceiverResp:
  case smppBindTransmitterResp:
  case smppBindTransceiverResp:
    aFields.cString(aPdu.SystemId, "system_id", IC_SYSTEMIDSIZE);
    aFields.tlvs(aPdu.Tlvs);
    break;
  case smppSubmitSm:
  case smppDeliverSm:
    aFields.cString(aPdu.ServiceType, "service_type", IC_SERVICETYPESIZE);
    aFields.address(aPdu.Source, "source_addr", IC_ADDRESSSIZE);
    aFields.address(aPdu.Destination, "destination_addr", IC_ADDRESSSIZE);
    // The rest of the fixed submit_sm and deliver_sm layout is written and read in this exact
    // order; a change here changes the wire format.
    aFields.octet(aPdu.EsmClass, "esm_class");
    aFields.octet(aPdu.ProtocolId, "protocol_id");
    aFields.octet(aPdu.PriorityFlag, "priority_flag");
    aFields.cString(aPdu.ScheduleDeliveryTime, "schedule_delivery_time", IC_TIMESIZE);
    aFields.cString(aPdu.ValidityPeriod, "validity_period", IC_TIMESIZE);
    aFields.octet(aPdu.RegisteredDelivery, "registered_delivery");
    aFields.octet(aPdu.ReplaceIfPresent, "replace_if_present_flag");
    aFields.octet(aPdu.DataCoding, "data_coding");
    aFields.octet(aPdu.SmDefaultMsgId, "sm_default_msg_id");
    aFields.shortMessage(aPdu.ShortMessage);
    aFields.tlvs(aPdu.Tlvs);
    break;
  case smppSubmitSmResp:
  case smppDeliverSmResp:
    aFields.cString(aPdu.MessageId, "message_id", IC_MESSAGEIDSIZE);
    break;
  // data_sm has no short_message field; its content travels in the TLVs.
  case smppDataSm:
    aFields.cString(aPdu.ServiceType, "service_type", IC_SERVICETYPESIZE);
    aFields.address(aPdu.Source, "source_addr", IC_DATASMADDRESSSIZE);
    aFields.address(aPdu.Destination, "destination_addr", IC_DATASMADDRESSSIZE);
    aFields.octet(aPdu.EsmClass, "esm_class");
    aFields.octet(aPdu.RegisteredDelivery, "registered_delivery");
    aFields.octet(aPdu.DataCoding, "data_coding");
    aFields.tlvs(aPdu.Tlvs);
    break;
  case smppDataSmResp:
    aFields.cString(aPdu.MessageId, "message_id", IC_MESSAGEIDSIZE);
    aFields.tlvs(aPdu.Tlvs);
    break;
  case smppQuerySm:
    aFields.cString(aPdu.MessageId, "message_id", IC_MESSAGEIDSIZE);
    aFields.address(aPdu.Source, "source_addr", IC_ADDRESSSIZE);
    break;
  case smppQuerySmResp:
    aFields.cString(aPdu.MessageId, "message_id", IC_MESSAGEIDSIZE);
    aFields.cString(aPdu.FinalDate, "final_date", IC_TIMESIZE);
    aFields.octet(aPdu.MessageState, "message_state");
    aFields.octet(aPdu.ErrorCode, "error_code");
    break;
  case smppCancelSm:
    aFields.cString(aPdu.ServiceType, "service_type", IC_SERVICETYPESIZE);
    aFields.cString(aPdu.MessageId, "message_id", IC_MESSAGEIDSIZE);
    aFields.address(aPdu.Source, "source_addr", IC_ADDRESSSIZE);
    aFields.address(aPdu.Destination, "destination_addr", IC_ADDRESSSIZE);
    break;
  case smppCancelSmResp:
  case smppUnbind:
  case smppUnbindResp:
  case smppEnquireLink:
  case smppEnquireLinkResp:
  case smppGenericNack:
  // These commands, and any unknown one, have no body fields, so end() rejects any octets they
  // carry.
  default:
    break;
  }
  aFields.end();
}

struct TNamed {
  std::uint32_t Value;
  const char* Name;
};

constexpr std::array<TNamed, 26> SC_STATUSNAMES = {{
    {ESME_ROK, "ESME_ROK"},
    {ESME_RINVMSGLEN, "ESME_RINVMSGLEN"},
    {ESME_RINVCMDLEN, "ESME_RINVCMDLEN"},
    {ESME_RINVCMDID, "ESME_RINVCMDID"},
    {ESME_RINVBNDSTS, "ESME_RINVBNDSTS"},
    {ESME_RALYBND, "ESME_RALYBND"},
    {ESME_RSYSERR, "ESME_RSYSERR"},
    {ESME_RINVSRCADR, "ESME_RINVSRCADR"},
    {ESME_RINVDSTADR, "ESME_RINVDSTADR"},
    {ESME_RINVMSGID, "ESME_RINVMSGID"},
    {ESME_RBINDFAIL, "ESME_RBINDFAIL"},
    {ESME_RINVPASWD, "ESME_RINVPASWD"},
    {ESME_RINVSYSID, "ESME_RINVSYSID"},
    {ESME_RCANCELFAIL, "ESME_RCANCELFAIL"},
    {ESME_RMSGQFUL, "ESME_RMSGQFUL"},
    {ESME_RINVESMCLASS, "ESME_RINVESMCLASS"},
    {ESME_RTHROTTLED, "ESME_RTHROTTLED"},
    {ESME_RINVSCHED, "ESME_RINVSCHED"},
    {ESME_RINVEXPIRY, "ESME_RINVEXPIRY"},
    {ESME_RQUERYFAIL, "ESME_RQUERYFAIL"},
    {ESME_RINVOPTPARSTREAM, "ESME_RINVOPTPARSTREAM"},
    {ESME_RINVPARLEN, "ESME_RINVPARLEN"},
    {ESME_RINVOPTPARAMVAL, "ESME_RINVOPTPARAMVAL"},
    {ESME_RDELIVERYFAILURE, "ESME_RDELIVERYFAILURE"},
    {ESME_RUNKNOWNERR, "ESME_RUNKNOWNERR"},
    {ESME_RINVDCS, "ESME_RINVDCS"},
}};

constexpr std::array<TNamed, 21> SC_COMMANDNAMES = {{
    {smppGenericNack, "generic_nack"},
    {smppBindReceiver, "bind_receiver"},
    {smppBindReceiverResp, "bind_receiver_resp"},
    {smppBindTransmitter, "bind_transmitter"},
    {smppBindTransmitterResp, "bind_transmitter_resp"},
    {smppQuerySm, "query_sm"},
    {smppQuerySmResp, "query_sm_resp"},
    {smppSubmitSm, "submit_sm"},
    {smppSubmitSmResp, "submit_sm_resp"},
    {smppDeliverSm, "deliver_sm"},
    {smppDeliverSmResp, "deliver_sm_resp"},
    {smppUnbind, "unbind"},
    {smppUnbindResp, "unbind_resp"},
    {smppCancelSm, "cancel_sm"},
    {smppCancelSmResp, "cancel_sm_resp"},
    {smppBindTransceiver, "bind_transceiver"},
    {smppBindTransceiverResp, "bind_transceiver_resp"},
    {smppEnquireLink, "enquire_link"},
    {smppEnquireLinkResp, "enquire_link_resp"},
    {smppDataSm, "data_sm"},
    {smppDataSmResp, "data_sm_resp"},
}};

template <std::size_t N>
std::string nameOf(const std::array<TNamed, N>& aNames, std::uint32_t aValue) {
  const auto found = std::find_if(aNames.begin(), aNames.end(),
                                  [&](const TNamed& aNamed) { return aNamed.Value == aValue; });
  // Values not in the table are shown in hex, such as "0x00000007".
  return found != aNames.end() ? found->Name : hexText(aValue);
}

bool isKnownCommand(std::uint32_t aCommandId) {
  // The command table also decides what may be read: an id missing from it is answered as
  // ESME_RINVCMDID.
  return std::any_of(SC_COMMANDNAMES.begin(), SC_COMMANDNAMES.end(),
                     [&](const TNamed& aNamed) { return aNamed.Value == aCommandId; });
}

} // namespace

std::string smppStatusName(std::uint32_t aStatus) {
  return nameOf(SC_STATUSNAMES, aStatus);
}

std::string smppCommandName(std::uint32_t aCommandId) {
  return nameOf(SC_COMMANDNAMES, aCommandId);
}

const std::string* TSMPPPdu::tlv(std::uint16_t aTag) const {
  const auto found = std::find_if(Tlvs.begin(), Tlvs.end(),
                                  [&](const TSMPPTlv& aTlv) { return aTlv.Tag == aTag; });
  // Returns the first TLV with the tag; a repeated tag's later values are not seen. The pointer is
  // valid only while Tlvs is not changed.
  return found != Tlvs.end() ? &found->Value : nullptr;
}

std::optional<std::uint32_t> TSMPPPdu::tlvNumber(std::uint16_t aTag) const {
  const std::string* value = tlv(aTag);
  // A number TLV must be 1, 2 or 4 octets long; any other length gives no value.
  if (value == nullptr || (value->size() != 1 && value->size() != 2 && value->size() != 4)) {
    return std::nullopt;
  }
  return bigEndian(*value);
}

void TSMPPPdu::addTlv(std::uint16_t aTag, std::string aValue) {
  Tlvs.push_back({aTag, std::move(aValue)});
}

void TSMPPPdu::addTlvNumber(std::uint16_t aTag, std::uint32_t aValue, int aOctets) {
  std::string value;
  // The width is clamped to 1–4 octets, the most a 32-bit value fills.
  appendBigEndian(value, aValue, std::clamp(aOctets, 1, 4));
  addTlv(aTag, std::move(value));
}

std::optional<std::uint32_t> smppCommandLength(std::string_view aBuffer) {
  // Reads the length from the first four octets so the caller knows how many octets make the whole
  // PDU; under four octets there is nothing to read yet.
  if (aBuffer.size() < 4) {
    return std::nullopt;
  }
  return bigEndian(aBuffer.substr(0, 4));
}

TSMPPReadResult readSMPPPdu(std::string_view aBytes, TSMPPPdu& aPdu) {
  // The PDU is reset first, so fields from a previous read never leak into this one.
  aPdu = TSMPPPdu{};
  if (aBytes.size() < IC_HEADERLENGTH) {
    return {false, ESME_RINVCMDLEN,
            std::to_string(aBytes.size()) + " octets, fewer than the header's 16"};
  }
  const std::uint32_t length = bigEndian(aBytes.substr(0, 4));
  // The header fields are filled before the length and command checks, so they stay set even when
  // those checks fail.
  aPdu.CommandId = bigEndian(aBytes.substr(4, 4));
  aPdu.Status = bigEndian(aBytes.substr(8, 4));
  aPdu.Sequence = bigEndian(aBytes.substr(12, 4));
  // command_length must match the given octets exactly; the caller passes one whole PDU.
  if (length != aBytes.size()) {
    return {false, ESME_RINVCMDLEN,
            "command_length " + std::to_string(length) + " for " + std::to_string(aBytes.size()) +
                " octets"};
  }
  if (!isKnownCommand(aPdu.CommandId)) {
    return {false, ESME_RINVCMDID, "unknown command_id " + hexText(aPdu.CommandId)};
  }
  const std::string_view body = aBytes.substr(IC_HEADERLENGTH);
  // A response with an empty body is taken as it is, with its body fields left empty.
  if (isResponse(aPdu.CommandId) && body.empty()) {
    // Clients leave out the body of a response with an error status, as the protocol allows,
    // and some also that of a successful deliver_sm_resp or submit_sm_resp.
    return {true, ESME_ROK, {}};
  }
  TBodyReader reader(body);
  visitBody(reader, aPdu);
  return reader.result();
}

std::string writeSMPPPdu(const TSMPPPdu& aPdu) {
  std::string body;
  // A response with an error status is written as the header alone, with no body.
  if (!isResponse(aPdu.CommandId) || aPdu.Status == ESME_ROK) {
    TBodyWriter writer;
    visitBody(writer, aPdu);
    body = writer.takeBytes();
  }
  std::string bytes;
  bytes.reserve(IC_HEADERLENGTH + body.size());
  // command_length counts the header too: a body of 10 octets gives 26.
  appendBigEndian(bytes, static_cast<std::uint32_t>(IC_HEADERLENGTH + body.size()), 4);
  appendBigEndian(bytes, aPdu.CommandId, 4);
  appendBigEndian(bytes, aPdu.Status, 4);
  appendBigEndian(bytes, aPdu.Sequence, 4);
  bytes += body;
  return bytes;
}
