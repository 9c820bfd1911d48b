/*
 * Checks the two PDUs the SMPP port builds for its clients: a delivery receipt made from a stored
 * receipt, and a received-SMS PDU made from an inbox entry. smppTextOf decodes the written octets
 * back to text, so the checks compare characters rather than raw coded bytes.
 */
#include "smpp/SMPPGatewayPort.h"

#include "smpp/SMPPText.h"

#include <gtest/gtest.h>

namespace {

// A receipt's text goes in the default alphabet (data_coding 0), the characters it lacks as "?";
// a received SMS goes in GSM 7-bit or UCS2, in message_payload beyond short_message's 254 octets.
TEST(SMPPGatewayPortTest, WritesReceiptsAndReceivedSMSInTheirCodings) {
  TSMPPStoredReceipt stored;
  stored.MessageId = 17;
  stored.Stat = "DELIVRD";
  stored.Submitted = TDateTime::encode(2026, 12, 24, 18, 0, 0, 0);
  stored.Done = stored.Submitted;
  stored.TextHead = "Grüße @ 5€ [ok] ✓";
  const TSMPPPdu receipt = smppReceiptPdu(stored);
  EXPECT_EQ(receipt.DataCoding, smppCodingDefault);
  EXPECT_EQ(receipt.EsmClass, IC_SMPPESMRECEIPT);
  const std::optional<std::string> text = smppTextOf(smppCodingDefault, receipt.ShortMessage);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("id:17 sub:001 dlvrd:001 submit date:")) << *text;
  // The check mark has no form in the default alphabet and comes back as "?", while the umlauts,
  // the euro sign, "@" and the brackets survive.
  EXPECT_TRUE(text->ends_with(" stat:DELIVRD err:000 text:Grüße @ 5€ [ok] ?")) << *text;
  // receipted_message_id holds the id as a C string, so its value is "17" followed by a NUL.
  EXPECT_EQ(*receipt.tlv(smppTagReceiptedMessageId), std::string("17\0", 3));
  EXPECT_EQ(receipt.tlvNumber(smppTagMessageState), smppStateDelivered);

  TInboxEntry entry;
  entry.From = "+491701234567";
  entry.Text = "Grüße ✓";
  TSMPPPdu received = smppReceivedPdu(entry);
  EXPECT_EQ(received.DataCoding, smppCodingUCS2);
  // A sender starting with "+" loses the plus and gets ton 1, while a name such as "Bank" gets ton
  // 5.
  EXPECT_EQ(received.Source.Address, "491701234567");
  EXPECT_EQ(received.Source.Ton, 1);
  EXPECT_EQ(smppTextOf(smppCodingUCS2, received.ShortMessage), "Grüße ✓");

  entry.From = "Bank";
  entry.Text = std::string(300, 'a');
  received = smppReceivedPdu(entry);
  EXPECT_EQ(received.Source.Ton, 5) << "alphanumeric";
  // 300 characters do not fit in short_message, so the whole text goes into message_payload and
  // short_message stays empty.
  EXPECT_TRUE(received.ShortMessage.empty());
  EXPECT_EQ(*received.tlv(smppTagMessagePayload), std::string(300, 'a'));

  entry.Binary = true;
  // For a binary entry, Text holds hex digits, and these are turned into octets.
  entry.Text = "0A0B";
  received = smppReceivedPdu(entry);
  EXPECT_EQ(received.DataCoding, smppCodingBinary);
  EXPECT_EQ(received.ShortMessage, "\x0a\x0b");
}

} // namespace
