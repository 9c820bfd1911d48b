// What the gateway keeps of a sent SMS: the twin of the inbox.
#include "queue/SMSOutbox.h"

#include "modem/VTSMSManagerMessage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using testsupport::listDirectory;
using testsupport::readFile;

// Parses a message file written by the outbox. A file that fails to parse counts as a test
// failure, but the partly filled message is still returned, so the checks that follow report their
// own mismatches as well.
TVTSMSManagerMessage loadFile(const std::string& aPath) {
  TVTSMSManagerMessage sms;
  std::istringstream stream(readFile(aPath));
  EXPECT_TRUE(sms.loadFromStream(&stream));
  return sms;
}

// Each case pairs a state and an attempt count with whether rowOf yields a row. Per the table, a
// queued or cancelled message with no attempts has no row. Any attempt, or a final state such as
// failed or expired even at zero attempts, gives a row with a one-letter status.
TEST(SMSOutboxTest, AQueuedMessagesRowShowsItsStateAndError) {
  struct TCase {
    TQueuedSMSState State;
    int Attempts;
    bool Row;
    const char* Status;
  };
  const TCase cases[] = {
      {qsQueued, 0, false, ""},    {qsQueued, 2, true, "R"},    {qsSending, 1, true, "R"},
      {qsSent, 1, true, "S"},      {qsDelivered, 1, true, "D"}, {qsFailed, 1, true, "F"},
      {qsFailed, 0, true, "F"},    {qsExpired, 0, true, "E"},   {qsUncertain, 1, true, "U"},
      {qsCancelled, 0, false, ""}, {qsCancelled, 3, true, "C"},
  };
  for (const TCase& c : cases) {
    TQueuedSMS message;
    message.State = c.State;
    message.Attempts = c.Attempts;
    message.Receiver = "4930";
    message.Text = "Hallo";
    message.ErrorCode = 42;
    // A sent message carries no error text, so its row is expected to show 0 errors rather than
    // the code 42.
    message.ErrorText = c.State == qsSent ? "" : "+CMS ERROR: 42";
    // Only part 1 has a PDU. Part 2 is still queued and empty, so the row's PDUs are just "00AA".
    message.Parts = {{1, qpSent, 3, "00AA", {}, -1, {}}, {2, qpQueued, -1, "", {}, -1, {}}};
    const auto row = TSMSOutbox::rowOf(message, TDateTime::encode(2026, 1, 2, 3, 4, 5));
    const std::string name = std::string(queuedSMSStateName(c.State)) + " after " +
                             std::to_string(c.Attempts) + " attempt(s)";
    ASSERT_EQ(row.has_value(), c.Row) << name;
    if (row) {
      EXPECT_EQ(row->Status, c.Status) << name;
      EXPECT_EQ(row->Errors, c.State == qsSent ? 0 : 42) << name;
      EXPECT_EQ(row->PDUs, "00AA") << name << ": the PDUs offered so far";
      EXPECT_EQ(row->Recipient, "4930") << name;
    }
  }
}

// A binary message is expected to become a data-type message file holding its text, its single
// part's PDU and its sent time.
TEST(SMSOutboxTest, ASentQueuedMessageGetsItsMessageFile) {
  testsupport::TTempDir sent;
  TSMSOutbox outbox(sent.path());
  TQueuedSMS message;
  message.Kind = qkBinary;
  message.Receiver = "491711234567";
  message.Text = "0102";
  message.SentAt = TDateTime::encode(2026, 5, 6, 7, 8, 9);
  message.Parts = {{1, qpSent, 0, "0001000C919471113254760004020102", message.SentAt, -1, {}}};
  outbox.messageSent(message);
  const auto files = listDirectory(sent.path());
  ASSERT_EQ(files.size(), 1u);
  const TVTSMSManagerMessage file = loadFile(sent.file(files[0]));
  EXPECT_EQ(file.getMessageType(), VTSMSMMT_DATA);
  EXPECT_EQ(file.getTheMessage(), "0102");
  EXPECT_EQ(file.getMessageDataPDU(), "0001000C919471113254760004020102");
  EXPECT_EQ(file.getMessageTimestamp(), *message.SentAt);
}

} // namespace
