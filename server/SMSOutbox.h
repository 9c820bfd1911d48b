#pragma once

#include "common/DateTime.h"
#include "modem/VTSMSManagerMessage.h"
#include "server/SMSQueueStore.h"
#include "server/SMSQueueTypes.h"
#include "server/SMSStore.h"

#include <optional>
#include <string>

// What the gateway keeps of an SMS it sent, the twin of the inbox: a message file in the
// sent folder and a row in smsserver_out, the sent list.
//
// A send of the direct path (the driver's sent event) is stored as it always was: its file,
// and its row with STATUS "S" through the SMS store. A message of the queue keeps one row
// from its first attempt on (or from its end, when it ends untried), which the queue store
// writes together with the message's state (rowOf gives its values): STATUS is the state's
// letter (statusOf) and ERRORS the message's error code; a sent message gets its file.
// Failures are logged (module "smsmodem") and never raised.
// Threads: any; the outbox keeps no state. The store is not owned and outlives it.
class TSMSOutbox {
public:
  TSMSOutbox(ISMSStore& aStore, std::string aSentFolder)
      : fStore(aStore), fSentFolder(std::move(aSentFolder)) {}

  // A sent SMS as the driver reports it: the record's PDU, aSender as its recipient.
  void handleSent(const std::string& aSender, const std::string& aMessageText,
                  const std::string& aMessageData, const TVTSMSManagerMessage& aSMSInfo);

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
  ISMSStore& fStore;
  std::string fSentFolder;
};

// The record of a queued message as its message file holds it.
TVTSMSManagerMessage sentRecordOf(const TQueuedSMS& aMessage);
