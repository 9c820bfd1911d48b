/*
 * Checks how readSMPPSubmit turns a submit_sm PDU, read against a given current time, into a
 * message request or a refusal status, and how TSMPPPartsJoiner gathers the parts of a split text.
 * readSMPPSubmit yields a status with a fault text, the message and, for a part, its reference
 * data. Each accepted part is then handed to the joiner with the same time. The joiner returns the
 * whole message only when the last missing part of one reference and receiver arrives, keeps the
 * parts until forget() is called, and drops unfinished groups through expire().
 */
#include "smpp/SMPPSubmit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// A fixed current time makes relative validity and schedule times resolve the same way on every
// run.
const TDateTime SC_NOW = TDateTime::encode(2026, 12, 14, 10, 0, 0, 0);

TSMPPPdu submit(const std::string& aTo, std::uint8_t aCoding, const std::string& aOctets) {
  TSMPPPdu pdu;
  pdu.CommandId = smppSubmitSm;
  pdu.Destination.Address = aTo;
  pdu.DataCoding = aCoding;
  pdu.ShortMessage = aOctets;
  return pdu;
}

TEST(SMPPSubmitTest, ReadsReceiversCodingsAndOptions) {
  // The Latin-1 octets must come out as the UTF-8 text "Küß" checked below.
  TSMPPPdu pdu = submit("+491701234567", smppCodingLatin1, "K\xfc\xdf");
  pdu.RegisteredDelivery = 0x11; // an SME acknowledgement bit besides: only the low bits count
  pdu.PriorityFlag = 2;
  pdu.ValidityPeriod = "000000013000000R";       // 90 minutes
  pdu.ScheduleDeliveryTime = "261214120000004+"; // 12:00 at UTC+1: 11:00 UTC
  const TSMPPSubmitRead read = readSMPPSubmit(pdu, SC_NOW);
  ASSERT_EQ(read.Status, ESME_ROK) << read.Fault;
  EXPECT_FALSE(read.Part);
  const TApiMessageRequest& request = read.Message.Request;
  // The leading plus is dropped from the receiver.
  EXPECT_EQ(request.To, "491701234567");
  EXPECT_EQ(request.Kind, TApiMessageRequest::TKind::Text);
  EXPECT_EQ(request.Text, "Küß");
  EXPECT_TRUE(request.HighPriority);
  EXPECT_EQ(read.Message.Wish, srwEveryOutcome);
  ASSERT_TRUE(request.SendAt);
  EXPECT_EQ(*request.SendAt, TDateTime::encode(2026, 12, 14, 11, 0, 0, 0));
  EXPECT_EQ(request.ValidityMinutes, 30) << "90 minutes from now, 30 after the send time";

  // Each coding comes with octets it can read, and all three must set Flash.
  for (const auto& [coding, octets] : {std::pair<std::uint8_t, std::string>{0x10, "Alarm"},
                                       {0x18, "\x00\x41\x00l"s},
                                       {0xF0, "Alarm"}}) {
    const TSMPPSubmitRead flash = readSMPPSubmit(submit("4917", coding, octets), SC_NOW);
    ASSERT_EQ(flash.Status, ESME_ROK) << int{coding};
    EXPECT_TRUE(flash.Message.Request.Flash) << int{coding};
    EXPECT_FALSE(read.Message.Request.Flash);
  }

  const TSMPPSubmitRead binary =
      readSMPPSubmit(submit("0049170", smppCodingBinary, "\x01\x02"s), SC_NOW);
  ASSERT_EQ(binary.Status, ESME_ROK);
  // Leading zeros are dropped as well: "0049170" becomes "49170".
  EXPECT_EQ(binary.Message.Request.To, "49170");
  EXPECT_EQ(binary.Message.Request.Kind, TApiMessageRequest::TKind::Binary);
  EXPECT_EQ(binary.Message.Request.Data, (std::vector<std::uint8_t>{1, 2}));
}

TEST(SMPPSubmitTest, RefusesWhatItCannotRead) {
  struct TCase {
    const char* Name;
    TSMPPPdu Pdu;
    std::uint32_t Status;
  };
  // Text both in short_message and in a message_payload TLV cannot be read as one text and is
  // refused.
  TSMPPPdu both = submit("4917", 0, "a");
  both.addTlv(smppTagMessagePayload, "b");
  TSMPPPdu receipt = submit("4917", 0, "a");
  receipt.EsmClass = IC_SMPPESMRECEIPT;
  TSMPPPdu noConcat = submit("4917", 0, "\x02\x70\x00x"s); // a header without concatenation
  noConcat.EsmClass = IC_SMPPESMUDHI;
  TSMPPPdu badValidity = submit("4917", 0, "a");
  badValidity.ValidityPeriod = "261214090000000+"; // an hour ago
  TSMPPPdu badSchedule = submit("4917", 0, "a");
  badSchedule.ScheduleDeliveryTime = "2612";
  // Each case has exactly one thing wrong, so the status shows which check caught it.
  const TCase cases[] = {
      {"no receiver", submit("", 0, "a"), ESME_RINVDSTADR},
      {"letters", submit("49ab", 0, "a"), ESME_RINVDSTADR},
      {"21 digits", submit(std::string(21, '1'), 0, "a"), ESME_RINVDSTADR},
      {"an unknown coding", submit("4917", 0x0E, "a"), ESME_RINVDCS},
      {"odd UCS2", submit("4917", smppCodingUCS2, "\x00\x41\x00"s), ESME_RINVDCS},
      {"text in both places", both, ESME_RINVOPTPARAMVAL},
      {"a receipt", receipt, ESME_RINVESMCLASS},
      {"UDH without concatenation", noConcat, ESME_RINVESMCLASS},
      {"validity past", badValidity, ESME_RINVEXPIRY},
      {"schedule no time", badSchedule, ESME_RINVSCHED},
  };
  // Only the status is compared; the fault text is not checked here.
  for (const TCase& c : cases) {
    EXPECT_EQ(readSMPPSubmit(c.Pdu, SC_NOW).Status, c.Status) << c.Name;
  }
}

// The parts of a text the client split, by header and by the sar_ TLVs: joined in part order
// whatever order they come in, a part sent twice counted once, and each message by its own
// reference and receiver.
TEST(SMPPSubmitTest, JoinsThePartsAClientSplit) {
  // Builds a part whose user data header carries the given reference and part number before the
  // text, with the esm_class marking the header as present.
  auto udhPart = [](int aReference, int aNumber, const std::string& aTo, const std::string& aText) {
    TSMPPPdu pdu = submit(aTo, 0,
                          "\x05\x00\x03"s + static_cast<char>(aReference) + "\x03"s +
                              static_cast<char>(aNumber) + aText);
    pdu.EsmClass = IC_SMPPESMUDHI;
    return readSMPPSubmit(pdu, SC_NOW);
  };
  TSMPPPartsJoiner joiner;
  // Part 3 comes first, so nothing is whole yet.
  EXPECT_FALSE(joiner.add(udhPart(7, 3, "4917", "ei"), "", SC_NOW));
  EXPECT_FALSE(joiner.add(udhPart(7, 1, "4917", "eins "), "", SC_NOW));
  // The other reference, the other receiver and the repeat of part 1 each return nothing. The
  // first two open groups of their own, which stay until expiry.
  EXPECT_FALSE(joiner.add(udhPart(8, 1, "4917", "other "), "", SC_NOW)) << "another reference";
  EXPECT_FALSE(joiner.add(udhPart(7, 1, "4930", "else "), "", SC_NOW)) << "another receiver";
  EXPECT_FALSE(joiner.add(udhPart(7, 1, "4917", "eins "), "", SC_NOW)) << "a repeat";
  const TSMPPSubmitRead last = udhPart(7, 2, "4917", "zwei dr");
  // Part 2 completes the group: the parts joined in number order give "eins " + "zwei dr" + "ei".
  const auto whole = joiner.add(last, "", SC_NOW);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Message.Request.Text, "eins zwei drei");
  EXPECT_EQ(whole->Message.Request.To, "4917");
  // The gateway refused the whole (throttled): the client sends the last part again.
  const auto again = joiner.add(last, "", SC_NOW);
  ASSERT_TRUE(again) << "the parts stay until the message is taken";
  EXPECT_EQ(again->Message.Request.Text, "eins zwei drei");
  // forget() drops the group once the message is taken; without it the group would still be there
  // at the expiry checks below.
  joiner.forget(last, "");

  TSMPPPdu sar = submit("4917", 0, "second");
  // The sar_ reference takes two octets, and the total and the part number one each.
  sar.addTlvNumber(smppTagSarMsgRefNum, 0x1234, 2);
  sar.addTlvNumber(smppTagSarTotalSegments, 2, 1);
  sar.addTlvNumber(smppTagSarSegmentSeqnum, 2, 1);
  const TSMPPSubmitRead second = readSMPPSubmit(sar, SC_NOW);
  ASSERT_TRUE(second.Part);
  EXPECT_EQ(second.Part->Reference, 0x1234);
  // This part is added a minute after SC_NOW, which the expiry checks below rely on.
  EXPECT_FALSE(joiner.add(second, "", SC_NOW.addMilliseconds(60000)));

  // As used here, expire() takes a cutoff and drops groups last added before it. At SC_NOW plus 1
  // ms the two groups added at SC_NOW go. The sar_ group added a minute later stays until the
  // cutoff passes it at two minutes.
  EXPECT_EQ(joiner.expire(SC_NOW.addMilliseconds(1)), 2) << "reference 8 and the other receiver";
  EXPECT_FALSE(joiner.empty()) << "the sar_ message came later";
  EXPECT_EQ(joiner.expire(SC_NOW.addMilliseconds(120000)), 1);
  EXPECT_TRUE(joiner.empty());

  // A character cut between two parts (a UCS2 surrogate pair, a GSM escape) is read whole once
  // the parts are joined; octets that make no text refuse the message at its last part.
  struct TCut {
    std::uint8_t Coding;
    std::string First, Second, Text;
    std::uint32_t Status;
  };
  const TCut cuts[] = {
      {smppCodingUCS2, "\x00\x41\xD8\x3D"s, "\xDE\x00"s, "A\U0001F600", ESME_ROK},
      {smppCodingDefault, "5\x1B"s, "\x65"s, "5€", ESME_ROK},
      {smppCodingUCS2, "\x00\x41\xD8\x3D"s, "\x00\x42"s, "", ESME_RINVDCS},
  };
  int reference = 40;
  // Each cut gets a fresh reference from 41 on, so its parts never meet those of another cut or of
  // the groups above.
  for (const TCut& cut : cuts) {
    ++reference;
    for (const auto& [number, octets] : {std::pair{1, cut.First}, std::pair{2, cut.Second}}) {
      TSMPPPdu pdu = submit("4917", cut.Coding,
                            "\x05\x00\x03"s + static_cast<char>(reference) + "\x02"s +
                                static_cast<char>(number) + octets);
      pdu.EsmClass = IC_SMPPESMUDHI;
      const TSMPPSubmitRead part = readSMPPSubmit(pdu, SC_NOW);
      // Each part alone reads with ESME_ROK even when it ends inside a character; the text is
      // judged only at the join.
      ASSERT_EQ(part.Status, ESME_ROK) << cut.Text;
      const auto joined = joiner.add(part, "", SC_NOW);
      // The header declares two parts, so only part 2 yields a result.
      ASSERT_EQ(joined.has_value(), number == 2);
      if (joined) {
        EXPECT_EQ(joined->Status, cut.Status) << cut.Text;
        EXPECT_EQ(joined->Message.Request.Text, cut.Text);
      }
    }
  }
}

} // namespace
