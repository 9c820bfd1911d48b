#pragma once

#include "common/DateTime.h"
#include "modem/VTSMSManagerMessage.h"
#include "queue/SMSQueueStore.h"
#include "queue/SMSQueueTypes.h"

#include <optional>
#include <string>

// What the gateway keeps of an SMS it sent, the twin of the inbox: a message file in the
// sent folder and a row in smsserver_out, the sent list.
//
// A message of the queue keeps one row from its first attempt on (or from its end, when it ends
// untried), which the queue store writes together with the message's state (rowOf gives its
// values): STATUS is the state's letter (statusOf) and ERRORS the message's error code; a sent
// message gets its file. Failures are logged (module "smsmodem") and never raised. Threads: any;
// the outbox keeps no state.
class TSMSOutbox {
public:
  explicit TSMSOutbox(std::string aSentFolder) : fSentFolder(std::move(aSentFolder)) {}

  // The row the message keeps now, at aNow: none while it has not been tried and has not
  // ended (queued, or cancelled before its first attempt).
  static std::optional<TOutboxRow> rowOf(const TQueuedSMS& aMessage, TDateTime aNow);
  // STATUS of a message's row: "S" sent, "D" delivered, "F" failed, "E" expired, "U"
  // uncertain, "C" cancelled; "R" queued for another attempt after a failed one; "Q" queued
  // or sending before any.
  static const char* statusOf(TQueuedSMSState aState, int aAttempts);

  // A queued message reached the network whole: its message file (its text, its parts'
  // PDUs, sent at SentAt) and the log lines of a sent SMS.
  void messageSent(const TQueuedSMS& aMessage);

private:
  std::string fSentFolder;
};

// The record of a queued message as its message file holds it.
TVTSMSManagerMessage sentRecordOf(const TQueuedSMS& aMessage);
