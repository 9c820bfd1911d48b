/*
 * Tests the SMPP PDU writer and reader. writeSMPPPdu turns a TSMPPPdu into octets with its header,
 * and readSMPPPdu parses octets back, reporting Read, a status and a fault text. The helpers build
 * octets from hex and render every field as text, so a failed comparison shows which field
 * differs. The tests round-trip one PDU of each command and compare hand-written octets byte for
 * byte. They also check the status of each read fault, empty-bodied responses, the cutting of
 * overlong fields, and TLV numbers.
 */
#include "smpp/SMPPPdu.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Octets from hex digits, which may be grouped by field ("0000001F" "00000002").
std::string fromHex(std::string_view aHex) {
  std::string octets;
  // The loop stops before a lone last digit, so an odd count drops that digit. stoi with base 16
  // throws on a pair that is not hex.
  for (std::size_t i = 0; i + 1 < aHex.size(); i += 2) {
    octets += static_cast<char>(std::stoi(std::string(aHex.substr(i, 2)), nullptr, 16));
  }
  return octets;
}

std::string toHex(std::string_view aOctets) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char octet : aOctets) {
    // The high nibble comes first, so octet 0x0A becomes "0A", the same order fromHex reads.
    hex += digits[static_cast<unsigned char>(octet) >> 4];
    hex += digits[static_cast<unsigned char>(octet) & 0xF];
  }
  return hex;
}

// A PDU of aCommand with sequence 9 and the body given in hex, its command_length filled in.
std::string withHeader(std::uint32_t aCommand, std::string_view aBodyHex,
                       std::uint32_t aStatus = ESME_ROK) {
  // command_length counts the 16-octet header plus the body, so an empty body gives 0x00000010.
  const std::string body = fromHex(aBodyHex);
  std::string header;
  for (const std::uint32_t field :
       {static_cast<std::uint32_t>(16 + body.size()), aCommand, aStatus, 9U}) {
    // The shifts 24, 16, 8 and 0 emit each field big-endian, most significant octet first.
    for (int shift = 24; shift >= 0; shift -= 8) {
      header += static_cast<char>((field >> shift) & 0xFF);
    }
  }
  return header + body;
}

// Every field of a PDU, for failure messages that say which one differs.
std::string fieldsOf(const TSMPPPdu& aPdu) {
  const auto address = [](const TSMPPAddress& aAddress) {
    return std::to_string(aAddress.Ton) + "/" + std::to_string(aAddress.Npi) + "/" +
           aAddress.Address;
  };
  // short_message and TLV values go through toHex because they may hold NUL or high octets that
  // would not show in a failure message.
  std::string text =
      smppCommandName(aPdu.CommandId) + " status " + smppStatusName(aPdu.Status) + " sequence " +
      std::to_string(aPdu.Sequence) + "\nsystem " + aPdu.SystemId + " " + aPdu.Password + " " +
      aPdu.SystemType + " " + std::to_string(aPdu.InterfaceVersion) + " " +
      address(aPdu.AddressRange) + "\nmessage " + aPdu.ServiceType + " " + address(aPdu.Source) +
      " " + address(aPdu.Destination) + " " + std::to_string(aPdu.EsmClass) + " " +
      std::to_string(aPdu.ProtocolId) + " " + std::to_string(aPdu.PriorityFlag) + " " +
      aPdu.ScheduleDeliveryTime + " " + aPdu.ValidityPeriod + " " +
      std::to_string(aPdu.RegisteredDelivery) + " " + std::to_string(aPdu.ReplaceIfPresent) + " " +
      std::to_string(aPdu.DataCoding) + " " + std::to_string(aPdu.SmDefaultMsgId) + " " +
      toHex(aPdu.ShortMessage) + "\nanswer " + aPdu.MessageId + " " + aPdu.FinalDate + " " +
      std::to_string(aPdu.MessageState) + " " + std::to_string(aPdu.ErrorCode);
  // TLVs are listed in their stored order, so a reordering counts as a difference.
  for (const TSMPPTlv& tlv : aPdu.Tlvs) {
    text += "\nTLV " + std::to_string(tlv.Tag) + " " + toHex(tlv.Value);
  }
  return text;
}

// Every other field keeps its default, and the expected values of the later tests rely on those
// defaults.
TSMPPPdu header(std::uint32_t aCommand, std::uint32_t aSequence) {
  TSMPPPdu pdu;
  pdu.CommandId = aCommand;
  pdu.Sequence = aSequence;
  return pdu;
}

// One PDU of every command with every field of its layout set to something other than the
// default, so a field the writer or the reader skips shows in the comparison.
std::vector<TSMPPPdu> everyCommand() {
  std::vector<TSMPPPdu> pdus;
  // Each bind sets every bind field. Its response is the same command with the response bit set,
  // carrying a system_id and an sc_interface_version TLV.
  for (const std::uint32_t command : {smppBindReceiver, smppBindTransmitter, smppBindTransceiver}) {
    TSMPPPdu bind = header(command, 1);
    bind.SystemId = "client-0123456";
    bind.Password = "secret12";
    bind.SystemType = "VMA";
    bind.InterfaceVersion = 0x33;
    bind.AddressRange = {1, 1, "^49.*"};
    pdus.push_back(bind);
    TSMPPPdu response = header(command | IC_SMPPRESPONSEBIT, 1);
    response.SystemId = "Parlino";
    response.addTlvNumber(smppTagScInterfaceVersion, 0x34, 1);
    pdus.push_back(response);
  }
  for (const std::uint32_t command : {smppSubmitSm, smppDeliverSm}) {
    // The sequence 0x7FFFFFFF checks that the full field is kept. short_message is a 6-octet UDH
    // plus 248 NULs, 254 octets in all, the most the truncation test below lets short_message
    // keep.
    TSMPPPdu message = header(command, 0x7FFFFFFF);
    message.ServiceType = "CMT";
    message.Source = {5, 0, "Parlino"};
    message.Destination = {1, 1, "491701234567"};
    message.EsmClass = IC_SMPPESMUDHI;
    message.ProtocolId = 0x7F;
    message.PriorityFlag = 1;
    message.ScheduleDeliveryTime = "240315101530408+";
    message.ValidityPeriod = "000001000000000R";
    message.RegisteredDelivery = 1;
    message.ReplaceIfPresent = 1;
    message.DataCoding = 8;
    message.SmDefaultMsgId = 3;
    message.ShortMessage = std::string("\x05\x00\x03\x2A\x02\x01", 6) + std::string(248, '\0');
    message.addTlvNumber(smppTagSarMsgRefNum, 0x0102, 2);
    // An empty value checks that a zero-length TLV survives the round trip.
    message.addTlv(smppTagReceiptedMessageId, "");
    pdus.push_back(message);
    TSMPPPdu response = header(command | IC_SMPPRESPONSEBIT, 0x7FFFFFFF);
    // Only submit_sm_resp gets a 64-character message_id; deliver_sm_resp's stays empty.
    response.MessageId = command == smppSubmitSm ? std::string(64, '7') : "";
    pdus.push_back(response);
  }
  TSMPPPdu data = header(smppDataSm, 3);
  data.ServiceType = "WAP";
  // data_sm keeps 64-character addresses, whereas submit_sm's destination is cut to 20 in the
  // truncation test below.
  data.Source = {1, 1, std::string(64, '1')};
  data.Destination = {2, 8, std::string(64, '2')};
  data.EsmClass = 2;
  data.RegisteredDelivery = 17;
  data.DataCoding = 4;
  // A 1000-octet payload of 0xFF is carried only in a TLV, since data_sm has no short_message
  // field.
  data.addTlv(smppTagMessagePayload, std::string(1000, '\xFF'));
  pdus.push_back(data);
  TSMPPPdu dataResponse = header(smppDataSmResp, 3);
  dataResponse.MessageId = "42";
  // A tag with no name here checks that unknown TLVs are kept as raw values.
  dataResponse.addTlv(0x1403, "vendor");
  pdus.push_back(dataResponse);
  TSMPPPdu query = header(smppQuerySm, 4);
  query.MessageId = "42";
  query.Source = {1, 1, "491701234567"};
  pdus.push_back(query);
  TSMPPPdu queryResponse = header(smppQuerySmResp, 4);
  queryResponse.MessageId = "42";
  queryResponse.FinalDate = "240315101530000+";
  queryResponse.MessageState = smppStateDelivered;
  queryResponse.ErrorCode = 0x55;
  pdus.push_back(queryResponse);
  TSMPPPdu cancel = header(smppCancelSm, 5);
  cancel.ServiceType = "CMT";
  cancel.MessageId = "42";
  cancel.Source = {5, 0, "Parlino"};
  cancel.Destination = {1, 1, "491701234567"};
  pdus.push_back(cancel);
  // These commands carry only the header.
  for (const std::uint32_t command : {smppCancelSmResp, smppUnbind, smppUnbindResp, smppEnquireLink,
                                      smppEnquireLinkResp, smppGenericNack}) {
    pdus.push_back(header(command, 6));
  }
  return pdus;
}

TEST(SMPPPduTest, EveryCommandReadsBackAsWritten) {
  const std::vector<TSMPPPdu> pdus = everyCommand();
  // 3 binds and 3 bind responses, 2 messages and 2 message responses, then data_sm, query_sm and
  // their responses, cancel_sm, and 6 header-only commands: 6 + 4 + 4 + 1 + 6 = 21.
  ASSERT_EQ(pdus.size(), 21U) << "one PDU of each command";
  for (const TSMPPPdu& pdu : pdus) {
    const std::string name = smppCommandName(pdu.CommandId);
    const std::string written = writeSMPPPdu(pdu);
    // smppCommandLength reads the length from the written header, and that length must match the
    // octets actually written.
    EXPECT_EQ(smppCommandLength(written), written.size()) << name;
    TSMPPPdu read;
    const TSMPPReadResult result = readSMPPPdu(written, read);
    EXPECT_TRUE(result.Read) << name << ": " << result.Fault;
    // The text comparison comes first so a failure names the differing field. operator== then
    // catches anything fieldsOf leaves out.
    EXPECT_EQ(fieldsOf(read), fieldsOf(pdu)) << toHex(written);
    EXPECT_TRUE(read == pdu) << name;
  }
}

TEST(SMPPPduTest, HandWrittenPdusReadAndWriteByteForByte) {
  TSMPPPdu bind = header(smppBindTransmitter, 1);
  bind.SystemId = "abc";
  bind.Password = "pw";
  bind.SystemType = "VMA";
  // InterfaceVersion is not set, yet the expected octets hold 0x34, so the default must be 0x34
  // for the comparison to pass.
  bind.AddressRange = {1, 1, ""};

  TSMPPPdu bindResponse = header(smppBindTransceiverResp, 2);
  bindResponse.SystemId = "Parlino";
  // In the expected octets this TLV appears as tag 0x0210, length 0x0001 and value 0x34.
  bindResponse.addTlvNumber(smppTagScInterfaceVersion, 0x34, 1);

  TSMPPPdu submit = header(smppSubmitSm, 7);
  submit.Source = {5, 0, "Parlino"};
  submit.Destination = {1, 1, "491701234567"};
  submit.EsmClass = IC_SMPPESMUDHI;
  submit.ValidityPeriod = "000001000000000R";
  submit.RegisteredDelivery = 1;
  submit.DataCoding = 8;
  // In UCS2 each character takes two octets, high octet first.
  submit.ShortMessage = std::string("\0H\0i", 4);
  submit.addTlvNumber(smppTagSarMsgRefNum, 0x0102, 2);
  submit.addTlvNumber(smppTagSarTotalSegments, 2, 1);

  // The command lengths add up as follows: bind is 16 + 15 = 31 (0x1F), its response is 16 + 8 + 5
  // = 29 (0x1D), and submit_sm is 16 + 67 = 83 (0x53).
  const std::pair<TSMPPPdu, std::string> cases[] = {
      {bind, fromHex("0000001F"
                     "00000002"
                     "00000000"
                     "00000001" // header: 31 octets, bind_transmitter, ESME_ROK, sequence 1
                     "61626300" // system_id "abc"
                     "707700"   // password "pw"
                     "564D4100" // system_type "VMA"
                     "34"       // interface_version 3.4
                     "0101"     // addr_ton, addr_npi
                     "00")},    // address_range ""
      {bindResponse, fromHex("0000001D"
                             "80000009"
                             "00000000"
                             "00000002"
                             "5061726C696E6F00" // system_id "Parlino"
                             "0210000134")},    // sc_interface_version 3.4
      {submit, fromHex("00000053"
                       "00000004"
                       "00000000"
                       "00000007"
                       "00"                                 // service_type ""
                       "05005061726C696E6F00"               // source 5/0 "Parlino"
                       "010134393137303132333435363700"     // destination 1/1 "491701234567"
                       "40"                                 // esm_class: UDHI
                       "0000"                               // protocol_id, priority_flag
                       "00"                                 // schedule_delivery_time ""
                       "3030303030313030303030303030305200" // validity_period 1 day
                       "01000800"                           // registered_delivery .. default
                       "04"                                 // sm_length
                       "00480069"                           // short_message "Hi" in UCS2
                       "020C00020102"                       // sar_msg_ref_num 0x0102
                       "020E000102")},                      // sar_total_segments 2
  };
  // Both directions are checked: writing must give exactly these octets, and reading them must
  // give the same fields.
  for (const auto& [pdu, octets] : cases) {
    const std::string name = smppCommandName(pdu.CommandId);
    EXPECT_EQ(toHex(writeSMPPPdu(pdu)), toHex(octets)) << name;
    TSMPPPdu read;
    EXPECT_TRUE(readSMPPPdu(octets, read).Read) << name;
    EXPECT_EQ(fieldsOf(read), fieldsOf(pdu));
  }
}

TEST(SMPPPduTest, FaultsOfReadingAreAnsweredWithTheirStatus) {
  // service_type to sm_default_msg_id of a submit_sm with every field empty or 0.
  const std::string submitHead = "00"
                                 "000000"
                                 "000000"
                                 "000000"
                                 "0000"
                                 "00000000";
  // A valid empty enquire_link gets its command_length octet set to 17, one more than the 16
  // octets present.
  std::string longerLength = withHeader(smppEnquireLink, "");
  longerLength[3] = 17;
  struct TCase {
    const char* Name;
    std::string Octets;
    std::uint32_t Status;
  };
  // Length faults give ESME_RINVCMDLEN and unknown commands ESME_RINVCMDID. sm_length 255 gives
  // ESME_RINVMSGLEN, and a TLV stream that is too short or runs past the body gives
  // ESME_RINVOPTPARSTREAM. Three leftover octets are fewer than a TLV's tag and length.
  const TCase cases[] = {
      {"command_length other than the octets", longerLength, ESME_RINVCMDLEN},
      {"unknown command_id", withHeader(0x00000007, ""), ESME_RINVCMDID},
      {"unknown response", withHeader(0x80000104, "00"), ESME_RINVCMDID},
      {"system_id without its NUL", withHeader(smppBindTransmitter, "616263"), ESME_RINVCMDLEN},
      {"system_id of 401 octets", withHeader(smppBindTransmitter, std::string(802, '4') + "00"),
       ESME_RINVCMDLEN},
      {"body ends before interface_version",
       withHeader(smppBindTransmitter, "610000"
                                       "00"),
       ESME_RINVCMDLEN},
      {"message_id of 65 octets", withHeader(smppSubmitSmResp, std::string(130, '7') + "00"),
       ESME_RINVCMDLEN},
      {"an octet after enquire_link", withHeader(smppEnquireLink, "00"), ESME_RINVCMDLEN},
      {"an octet after generic_nack", withHeader(smppGenericNack, "00"), ESME_RINVCMDLEN},
      {"octets after query_sm's fields",
       withHeader(smppQuerySm, "3400"
                               "0101"
                               "00"
                               "00"),
       ESME_RINVCMDLEN},
      {"sm_length past the body",
       withHeader(smppSubmitSm, submitHead + "05"
                                             "4142"),
       ESME_RINVCMDLEN},
      {"sm_length 255", withHeader(smppSubmitSm, submitHead + "FF" + std::string(510, 'A')),
       ESME_RINVMSGLEN},
      {"three octets after the mandatory fields",
       withHeader(smppSubmitSm, submitHead + "00"
                                             "020C00"),
       ESME_RINVOPTPARSTREAM},
      {"a TLV running past the body",
       withHeader(smppDeliverSm, submitHead + "00"
                                              "042400054142"),
       ESME_RINVOPTPARSTREAM},
      {"a TLV after a whole one running past the body",
       withHeader(smppDataSmResp, "00"
                                  "0210000134"
                                  "001E0001"),
       ESME_RINVOPTPARSTREAM},
  };
  for (const TCase& c : cases) {
    TSMPPPdu pdu;
    const TSMPPReadResult result = readSMPPPdu(c.Octets, pdu);
    EXPECT_FALSE(result.Read) << c.Name;
    EXPECT_EQ(smppStatusName(result.Status), smppStatusName(c.Status)) << c.Name;
    EXPECT_FALSE(result.Fault.empty()) << c.Name;
    // Even when reading fails, the sequence is filled in, so the answer can be a generic_nack
    // carrying the same sequence.
    EXPECT_EQ(pdu.Sequence, 9U) << c.Name << ": the sequence for the generic_nack";
  }
  TSMPPPdu pdu;
  // Ten octets are fewer than the 16 of a header, and this too is reported as a command-length
  // fault.
  EXPECT_EQ(readSMPPPdu(fromHex("00000010"
                                "00000015"
                                "0000"),
                        pdu)
                .Status,
            ESME_RINVCMDLEN)
      << "fewer octets than a header";
}

TEST(SMPPPduTest, ResponsesWithoutBodyReadAndErrorResponsesAreWrittenWithout) {
  const std::pair<std::uint32_t, std::uint32_t> responses[] = {
      {smppDeliverSmResp, ESME_ROK},       {smppSubmitSmResp, ESME_ROK},
      {smppSubmitSmResp, ESME_RTHROTTLED}, {smppBindTransceiverResp, ESME_RBINDFAIL},
      {smppQuerySmResp, ESME_RQUERYFAIL},  {smppDataSmResp, ESME_RINVDSTADR},
  };
  for (const auto& [command, status] : responses) {
    const std::string name = smppCommandName(command) + " " + smppStatusName(status);
    TSMPPPdu expected = header(command, 9);
    expected.Status = status;
    TSMPPPdu read;
    // For each of these responses, a header with its status and no body reads without fault.
    const TSMPPReadResult result = readSMPPPdu(withHeader(command, "", status), read);
    EXPECT_TRUE(result.Read) << name << ": " << result.Fault;
    EXPECT_EQ(fieldsOf(read), fieldsOf(expected));

    // The answer gets a system_id, a message_id and a TLV, yet any error status writes only the
    // 16-octet header. On success the size is 16 + 2 + 1 for the NUL = 19.
    TSMPPPdu answer = expected;
    answer.SystemId = "Parlino";
    answer.MessageId = "42";
    answer.addTlvNumber(smppTagScInterfaceVersion, 0x34, 1);
    // a successful deliver_sm_resp or submit_sm_resp: the header and message_id "42"
    EXPECT_EQ(writeSMPPPdu(answer).size(), status == ESME_ROK ? 19U : 16U) << name;
  }
  // generic_nack is written as its header alone, whatever fields and TLVs are set.
  TSMPPPdu nack = header(smppGenericNack, 9);
  nack.Status = ESME_RINVCMDID;
  nack.MessageId = "42";
  nack.addTlv(smppTagMessagePayload, "x");
  EXPECT_EQ(toHex(writeSMPPPdu(nack)), "00000010"
                                       "80000000"
                                       "00000003"
                                       "00000009");
}

TEST(SMPPPduTest, WhatExceedsItsFieldIsCutSoThatItReadsBack) {
  TSMPPPdu submit = header(smppSubmitSm, 1);
  submit.ServiceType = "CMT-LONG";
  // The embedded NUL ends the C string, so only "4917" reads back.
  submit.Source.Address = std::string("4917\0"
                                      "99",
                                      7);
  submit.Destination.Address = std::string(30, '1');
  submit.ShortMessage = std::string(300, 'x');
  submit.addTlv(smppTagMessagePayload, std::string(70000, 'y'));
  TSMPPPdu response = header(smppSubmitSmResp, 1);
  response.MessageId = "42";
  response.addTlv(smppTagReceiptedMessageId, "42"); // submit_sm_resp has no TLVs

  TSMPPPdu read;
  ASSERT_TRUE(readSMPPPdu(writeSMPPPdu(submit), read).Read);
  // The writer cuts service_type to 5 characters, the destination to 20, short_message to 254
  // octets and the payload TLV to 0xFFFF octets, the most its 16-bit length holds.
  EXPECT_EQ(read.ServiceType, "CMT-L");
  EXPECT_EQ(read.Source.Address, "4917");
  EXPECT_EQ(read.Destination.Address, std::string(20, '1'));
  EXPECT_EQ(read.ShortMessage, std::string(254, 'x'));
  ASSERT_NE(read.tlv(smppTagMessagePayload), nullptr);
  EXPECT_EQ(read.tlv(smppTagMessagePayload)->size(), 0xFFFFU);
  // The TLV set on submit_sm_resp is dropped on writing, while message_id is kept.
  ASSERT_TRUE(readSMPPPdu(writeSMPPPdu(response), read).Read);
  EXPECT_EQ(read.MessageId, "42");
  EXPECT_TRUE(read.Tlvs.empty());
}

TEST(SMPPPduTest, TlvNumbersAndNames) {
  // tlvNumber reads a 1-, 2- or 4-octet value big-endian. A 3-octet or empty value gives no
  // number.
  const std::pair<std::string, std::optional<std::uint32_t>> numbers[] = {
      {"\x07", 7},
      {std::string("\x01\x00", 2), 256},
      {std::string("\x80\x00\x00\x01", 4), 0x80000001},
      {std::string("\x01\x00\x00", 3), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, number] : numbers) {
    TSMPPPdu pdu;
    pdu.addTlv(smppTagMessageState, value);
    pdu.addTlv(smppTagMessageState, "\x09"); // only the first counts
    EXPECT_EQ(pdu.tlvNumber(smppTagMessageState), number) << toHex(value);
    // A tag that is absent gives nullopt.
    EXPECT_EQ(pdu.tlvNumber(smppTagSarMsgRefNum), std::nullopt);
  }
  TSMPPPdu pdu;
  // addTlvNumber writes the number big-endian in the given width, 4 and 2 octets here.
  pdu.addTlvNumber(smppTagSarMsgRefNum, 0x12345678, 4);
  pdu.addTlvNumber(smppTagSarTotalSegments, 0x1234, 2);
  EXPECT_EQ(toHex(*pdu.tlv(smppTagSarMsgRefNum)), "12345678");
  EXPECT_EQ(toHex(*pdu.tlv(smppTagSarTotalSegments)), "1234");

  // Known statuses and commands get their names. Unknown ones fall back to "0x" followed by eight
  // hex digits.
  const std::pair<std::string, std::string> names[] = {
      {smppStatusName(ESME_ROK), "ESME_ROK"},
      {smppStatusName(ESME_RTHROTTLED), "ESME_RTHROTTLED"},
      {smppStatusName(ESME_RINVDCS), "ESME_RINVDCS"},
      {smppStatusName(0x400), "0x00000400"},
      {smppCommandName(smppDeliverSmResp), "deliver_sm_resp"},
      {smppCommandName(smppGenericNack), "generic_nack"},
      {smppCommandName(0x00000007), "0x00000007"},
  };
  for (const auto& [name, expected] : names) {
    EXPECT_EQ(name, expected);
  }
}

} // namespace
