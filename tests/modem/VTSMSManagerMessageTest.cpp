/*
 * Checks the text record TVTSMSManagerMessage writes and reads. toStreamText writes nine key=value
 * lines, each ending in CR LF. saveToStream and loadFromStream round-trip the record through a
 * stream, and fromStreamBytes parses raw bytes: it honours UTF-8 and UTF-16LE byte order marks,
 * tolerates odd key case and bad values, and leaves the record untouched when the bytes are not a
 * whole record. fromDecoded builds a received record from a decoded PDU, and the decoded unit it
 * holds is shared by copies.
 */
#include "modem/VTSMSManagerMessage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Sets every field and uses a text with non-ASCII letters, an '=' and a line break, so both the
// escaping and the single-byte conversion are exercised. Callers build a fresh, equal record each
// time they call it.
TVTSMSManagerMessage textMessage() {
  TVTSMSManagerMessage message;
  message.setRecipient("4917112345");
  message.setTheMessage("Gr\xC3\xBC\xC3\x9F"
                        "e a=b\r\nneu"); // "Grüße a=b" CR LF "neu"
  message.setMessageDataPDU("0791");
  message.setMessageIndex(3);
  message.setMessageState(0);
  message.setMessageLength(24);
  message.setMessageTimestamp(TDateTime::encode(2011, 3, 5, 17, 4, 9));
  return message;
}

// In the readable value '=' becomes #61 and CR LF becomes #13#10, so the value cannot break the
// key=value line format, while message= carries the exact bytes. msgtype is 0 because textMessage
// never sets a type. The timestamp is written as year.month.day hours:minutes:seconds.
TEST(VTSMSManagerMessageTest, WritesTheNineLinesInWindows1252) {
  EXPECT_EQ(textMessage().toStreamText(), "recipient=4917112345\r\n"
                                          "message=R3L832UgYT1iDQpuZXU=\r\n"
                                          "messagereadable=Gr\xFC\xDF"
                                          "e a#61b#13#10neu\r\n"
                                          "pdu=0791\r\n"
                                          "index=3\r\n"
                                          "state=0\r\n"
                                          "length=24\r\n"
                                          "msgtype=0\r\n"
                                          "msgtime=2011.03.05 17:04:09\r\n");
  // For a data record the message is kept exactly as set. The readable line is expected to get an
  // F appended, turning the odd-length "01A" into "01AF".
  TVTSMSManagerMessage data;
  data.setTheMessage("01A");
  data.setMessageType(VTSMSMMT_DATA);
  const std::string text = data.toStreamText();
  EXPECT_NE(text.find("message=01A\r\nmessagereadable=01AF\r\n"), std::string::npos);
}

TEST(VTSMSManagerMessageTest, ReadsBackWhatItWrote) {
  // The record is saved to an in-memory stream and read back from it, field by field.
  std::stringstream stream;
  textMessage().saveToStream(&stream);
  TVTSMSManagerMessage read;
  ASSERT_TRUE(read.loadFromStream(&stream));
  EXPECT_EQ(read.getRecipient(), "4917112345");
  EXPECT_EQ(read.getTheMessage(), textMessage().getTheMessage());
  EXPECT_EQ(read.getMessageIndex(), 3);
  EXPECT_EQ(read.getMessageTimestamp(), TDateTime::encode(2011, 3, 5, 17, 4, 9));
  // With a null stream, saving writes nothing and loading reports failure.
  textMessage().saveToStream(nullptr); // nothing to write to: nothing happens
  EXPECT_FALSE(read.loadFromStream(nullptr));
}

TEST(VTSMSManagerMessageTest, HonoursByteOrderMarks) {
  // The same record is written once as UTF-8 (preceded by the UTF-8 mark in the loop below) and
  // once as UTF-16, so both encodings must parse to the same values.
  const std::string plain = "recipient=\xC3\x84mter\r\nmessage=\r\nmessagereadable=\r\npdu=\r\n"
                            "index=-1\r\nstate=-1\r\nlength=-1\r\nmsgtype=2\r\n"
                            "msgtime=2011.03.05 00:00:00\r\n";
  // Builds little-endian UTF-16 by hand: the FF FE mark, then for each code unit its low byte
  // followed by its high byte.
  std::string utf16 = "\xFF\xFE";
  for (char16_t unit : std::u16string(u"recipient=\u00C4mter\r\nmessage=\r\nmessagereadable=\r\n"
                                      u"pdu=\r\nindex=-1\r\nstate=-1\r\nlength=-1\r\nmsgtype=2\r\n"
                                      u"msgtime=2011.03.05 00:00:00\r\n")) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  // Both forms must give the recipient as UTF-8 bytes and message type 2.
  for (const std::string& bytes : {"\xEF\xBB\xBF" + plain, utf16}) {
    TVTSMSManagerMessage message;
    ASSERT_TRUE(message.fromStreamBytes(bytes));
    EXPECT_EQ(message.getRecipient(), "\xC3\x84mter");
    EXPECT_EQ(static_cast<int>(message.getMessageType()), 2);
  }
}

// The text holds characters Windows-1252 lacks, so the file is expected to start with the UTF-8
// mark and keep the readable text whole in UTF-8, with only its trailing '=' escaped. rfind(...,
// 0) == 0 checks that the file starts with this prefix.
TEST(VTSMSManagerMessageTest, KeepsTextsBeyondWindows1252WholeInUTF8) {
  TVTSMSManagerMessage message = textMessage();
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80 5 \xE2\x82\xAC =";
  message.setTheMessage(text);
  const std::string file = message.toStreamText();
  EXPECT_EQ(
      file.rfind("\xEF\xBB\xBFrecipient=4917112345\r\nmessage=0J/RgNC4IPCfmIAgNSDigqwgPQ==\r\n"
                 "messagereadable=" +
                     text.substr(0, text.size() - 1) + "#61\r\n",
                 0),
      0u)
      << file;
  // Reading that file back must restore the exact UTF-8 text.
  TVTSMSManagerMessage read;
  ASSERT_TRUE(read.fromStreamBytes(file));
  EXPECT_EQ(read.getTheMessage(), text);

  // A file with the mark whose message is single-byte Base64 reads as before.
  ASSERT_TRUE(read.fromStreamBytes("\xEF\xBB\xBFrecipient=49\r\nmessage=R3L832U=\r\n"));
  // The test expects the UTF-8 form of the single-byte content, so a marked file whose Base64
  // message is single-byte text is still converted as before.
  EXPECT_EQ(read.getTheMessage(), "Gr\xC3\xBC\xC3\x9F"
                                  "e");
}

// Keys are matched regardless of case. An unreadable index and a missing length both give -1, an
// empty msgtype gives VTSMSMMT_TEXT, and a missing msgtime gives a default TDateTime.
TEST(VTSMSManagerMessageTest, MissingOrUnreadableValuesGiveDefaults) {
  TVTSMSManagerMessage message;
  ASSERT_TRUE(message.fromStreamBytes("Recipient=49\r\nMESSAGE=SGk=\r\nindex=x\r\nmsgtype=\r\n"));
  EXPECT_EQ(message.getRecipient(), "49");
  EXPECT_EQ(message.getTheMessage(), "Hi");
  EXPECT_EQ(message.getMessageIndex(), -1);
  EXPECT_EQ(message.getMessageLength(), -1);
  EXPECT_EQ(message.getMessageType(), VTSMSMMT_TEXT);
  EXPECT_EQ(message.getMessageTimestamp(), TDateTime());
}

TEST(VTSMSManagerMessageTest, RejectsTruncatedOrForeignFilesWithoutChangingTheRecord) {
  const std::string whole = textMessage().toStreamText();
  // The inputs are an empty file, two truncated copies of a valid record, raw binary bytes, text
  // without keys, and a UTF-16 mark followed by a short byte run.
  const std::string broken[] = {
      "",
      whole.substr(0, whole.size() / 2),
      whole.substr(0, whole.size() - 1),
      std::string("\x00\x01\x02\xFF\n", 5),
      "just some text\r\n",
      std::string("\xFF\xFE\x00\xD8\n\x00", 6),
  };
  for (const std::string& bytes : broken) {
    TVTSMSManagerMessage message;
    message.setRecipient("kept");
    // Rejection must leave the prior recipient in place, so fromStreamBytes may change the record
    // only after the whole input is accepted.
    EXPECT_FALSE(message.fromStreamBytes(bytes)) << bytes;
    EXPECT_EQ(message.getRecipient(), "kept");
  }
}

} // namespace

namespace {

// The record of a received SMS is made from the unit the driver decoded, once; 8-bit data
// keep the header's digits in front, as the modem listed them.
TEST(VTSMSManagerMessageTest, AReceivedRecordIsMadeFromItsDecodedUnit) {
  const std::string head = "00440C91947111325476000411305071409080";
  const std::string pdu = head + "080500032A0201CAFE";
  const TSMSCODEC codec;
  // fromDecoded receives both the decoded unit and the raw PDU. The raw PDU is kept as the
  // record's data PDU, as the check below shows.
  const TVTSMSManagerMessage data =
      TVTSMSManagerMessage::fromDecoded(codec.DecodeSMSFull(pdu), pdu);
  EXPECT_EQ(data.getRecipient(), "491711234567");
  EXPECT_EQ(data.getTheMessage(), "0500032A0201CAFE");
  EXPECT_EQ(data.getMessageType(), VTSMSMMT_DATA);
  EXPECT_EQ(data.getMessageTimestamp(), TDateTime::encode(2011, 3, 5, 17, 4, 9));
  EXPECT_EQ(data.getMessageDataPDU(), pdu);
  ASSERT_NE(data.getDecoded(), nullptr);
  // The concatenation details of the decoded unit are reachable through getDecoded.
  EXPECT_EQ(data.getDecoded()->Concat, (TSMSConcatInfo{0x2A, false, 2, 1}));

  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
  const TVTSMSManagerMessage copy = data; // copies share the decoded unit
  // The copy must point at the same decoded unit, not at a copy of it.
  EXPECT_EQ(copy.getDecoded(), data.getDecoded());
  // A default-constructed record holds no decoded unit.
  EXPECT_EQ(TVTSMSManagerMessage().getDecoded(), nullptr);
}

} // namespace
