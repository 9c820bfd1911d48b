#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The PDUs of SMPP 3.4 that the gateway's SMPP port reads and writes, as bytes in and bytes
// out: no sockets, clocks or database in here. A PDU is a 16-octet header (command_length,
// command_id, command_status, sequence_number, big-endian) and the body of its command:
// mandatory fields in their order (C-octet strings end with NUL), then optional TLVs.

// command_id values.
enum TSMPPCommand : std::uint32_t {
  smppGenericNack = 0x80000000,
  smppBindReceiver = 0x00000001,
  smppBindReceiverResp = 0x80000001,
  smppBindTransmitter = 0x00000002,
  smppBindTransmitterResp = 0x80000002,
  smppQuerySm = 0x00000003,
  smppQuerySmResp = 0x80000003,
  smppSubmitSm = 0x00000004,
  smppSubmitSmResp = 0x80000004,
  smppDeliverSm = 0x00000005,
  smppDeliverSmResp = 0x80000005,
  smppUnbind = 0x00000006,
  smppUnbindResp = 0x80000006,
  smppCancelSm = 0x00000008,
  smppCancelSmResp = 0x80000008,
  smppBindTransceiver = 0x00000009,
  smppBindTransceiverResp = 0x80000009,
  smppEnquireLink = 0x00000015,
  smppEnquireLinkResp = 0x80000015,
  smppDataSm = 0x00000103,
  smppDataSmResp = 0x80000103,
};
inline constexpr std::uint32_t IC_SMPPRESPONSEBIT = 0x80000000;

// command_status values the gateway answers with.
enum TSMPPStatus : std::uint32_t {
  ESME_ROK = 0x00,
  ESME_RINVMSGLEN = 0x01,
  ESME_RINVCMDLEN = 0x02,
  ESME_RINVCMDID = 0x03,
  ESME_RINVBNDSTS = 0x04,
  ESME_RALYBND = 0x05,
  ESME_RSYSERR = 0x08,
  ESME_RINVSRCADR = 0x0A,
  ESME_RINVDSTADR = 0x0B,
  ESME_RINVMSGID = 0x0C,
  ESME_RBINDFAIL = 0x0D,
  ESME_RINVPASWD = 0x0E,
  ESME_RINVSYSID = 0x0F,
  ESME_RCANCELFAIL = 0x11,
  ESME_RMSGQFUL = 0x14,
  ESME_RINVESMCLASS = 0x43,
  ESME_RTHROTTLED = 0x58,
  ESME_RINVSCHED = 0x61,
  ESME_RINVEXPIRY = 0x62,
  ESME_RQUERYFAIL = 0x67,
  ESME_RINVOPTPARSTREAM = 0xC0,
  ESME_RINVPARLEN = 0xC2,
  ESME_RINVOPTPARAMVAL = 0xC4,
  ESME_RDELIVERYFAILURE = 0xFE,
  ESME_RUNKNOWNERR = 0xFF,
  ESME_RINVDCS = 0x104, // defined by SMPP 5.0; 3.4 clients read it as an unknown error
};

// The name of a status as the protocol writes it ("ESME_RTHROTTLED"), or "0x..." for another.
std::string smppStatusName(std::uint32_t aStatus);
// The name of a command ("submit_sm", "deliver_sm_resp"), or "0x..." for an unknown one.
std::string smppCommandName(std::uint32_t aCommandId);

// Optional parameter tags the gateway reads or writes.
enum TSMPPTag : std::uint16_t {
  smppTagReceiptedMessageId = 0x001E,
  smppTagSarMsgRefNum = 0x020C,
  smppTagSarTotalSegments = 0x020E,
  smppTagSarSegmentSeqnum = 0x020F,
  smppTagScInterfaceVersion = 0x0210,
  smppTagMessagePayload = 0x0424,
  smppTagMessageState = 0x0427,
};

// message_state values (query_sm_resp and the TLV of a receipt).
enum TSMPPMessageState : std::uint8_t {
  smppStateEnroute = 1,
  smppStateDelivered = 2,
  smppStateExpired = 3,
  smppStateDeleted = 4,
  smppStateUndeliverable = 5,
  smppStateAccepted = 6,
  smppStateUnknown = 7,
  smppStateRejected = 8,
};

// esm_class bits.
inline constexpr std::uint8_t IC_SMPPESMUDHI = 0x40;    // short_message begins with a UDH
inline constexpr std::uint8_t IC_SMPPESMRECEIPT = 0x04; // deliver_sm: a delivery receipt
inline constexpr std::uint8_t IC_SMPPESMMESSAGETYPEMASK = 0x3C;

struct TSMPPTlv {
  std::uint16_t Tag = 0;
  std::string Value; // the octets

  bool operator==(const TSMPPTlv&) const = default;
};

struct TSMPPAddress {
  std::uint8_t Ton = 0;
  std::uint8_t Npi = 0;
  std::string Address;

  bool operator==(const TSMPPAddress&) const = default;
};

// One PDU: the header and the fields of every command the gateway knows; a command uses
// those its body has and leaves the others at their defaults. Strings hold octets as sent
// (C-octet strings without their NUL).
struct TSMPPPdu {
  std::uint32_t CommandId = 0;
  std::uint32_t Status = ESME_ROK;
  std::uint32_t Sequence = 0;

  // bind_transmitter, bind_receiver, bind_transceiver
  std::string SystemId; // also the bind_*_resp's
  std::string Password;
  std::string SystemType;
  std::uint8_t InterfaceVersion = 0x34;
  TSMPPAddress AddressRange;

  // submit_sm, deliver_sm, data_sm (data_sm: no protocol_id to sm_length), query_sm and
  // cancel_sm (their source, and cancel_sm's destination)
  std::string ServiceType;
  TSMPPAddress Source;
  TSMPPAddress Destination;
  std::uint8_t EsmClass = 0;
  std::uint8_t ProtocolId = 0;
  std::uint8_t PriorityFlag = 0;
  std::string ScheduleDeliveryTime;
  std::string ValidityPeriod;
  std::uint8_t RegisteredDelivery = 0;
  std::uint8_t ReplaceIfPresent = 0;
  std::uint8_t DataCoding = 0;
  std::uint8_t SmDefaultMsgId = 0;
  std::string ShortMessage; // 0..254 octets

  // query_sm, cancel_sm, and the answers submit_sm_resp, data_sm_resp, query_sm_resp
  std::string MessageId;
  // query_sm_resp
  std::string FinalDate;
  std::uint8_t MessageState = 0;
  std::uint8_t ErrorCode = 0;

  std::vector<TSMPPTlv> Tlvs;

  // The value of the first TLV with aTag; none without one.
  const std::string* tlv(std::uint16_t aTag) const;
  // Its value as a big-endian unsigned number of 1, 2 or 4 octets; none when absent or of
  // another length.
  std::optional<std::uint32_t> tlvNumber(std::uint16_t aTag) const;
  void addTlv(std::uint16_t aTag, std::string aValue);
  // aOctets 1, 2 or 4 (others are taken as the nearest of 1..4).
  void addTlvNumber(std::uint16_t aTag, std::uint32_t aValue, int aOctets);

  bool operator==(const TSMPPPdu&) const = default;
};

// The bounds of command_length the gateway takes: a PDU under 16 octets or over 64 KiB closes
// the connection.
inline constexpr std::uint32_t IC_SMPPMINPDULENGTH = 16;
inline constexpr std::uint32_t IC_SMPPMAXPDULENGTH = 64 * 1024;

// The command_length at the head of aBuffer; none while fewer than four octets are there.
std::optional<std::uint32_t> smppCommandLength(std::string_view aBuffer);

// How the reading of one PDU ended. Read: aPdu holds it. Otherwise aPdu holds what could be
// read of the header (its sequence for the answer) and the fault is answered with
// generic_nack carrying Status: ESME_RINVCMDID for an unknown command, ESME_RINVCMDLEN for a
// command_length other than the octets given, a body shorter or longer than its fields, a
// C-octet string without its NUL or longer than its field allows, ESME_RINVMSGLEN for an
// sm_length above 254, ESME_RINVOPTPARSTREAM for a TLV that runs past the end or trailing
// octets too few for a TLV. A response without a body reads whatever its status (its fields
// stay empty): clients leave it out after an error, and some also after success.
struct TSMPPReadResult {
  bool Read = false;
  std::uint32_t Status = ESME_ROK;
  std::string Fault; // for the log: what was wrong
};

// Reads one whole PDU (aBytes holds exactly command_length octets, checked by the caller
// against the bounds above). Never reads past aBytes and never throws.
TSMPPReadResult readSMPPPdu(std::string_view aBytes, TSMPPPdu& aPdu);

// The octets of aPdu with its command's body (a response with an error status other than
// generic_nack has an empty body, as the protocol allows) and command_length set. The fields
// of another command are not written, nor TLVs where the command's layout has none. What does
// not fit its field is cut to it, so that every PDU written reads back: a C-octet string at its
// first NUL and at its field's size, a short_message after 254 octets, a TLV value after 65535.
// An unknown command gets the header alone.
std::string writeSMPPPdu(const TSMPPPdu& aPdu);
