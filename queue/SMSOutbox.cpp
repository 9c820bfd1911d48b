#include "queue/SMSOutbox.h"

#include "common/SystemTools.h"
#include "inbox/SMSInbox.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"

namespace {

std::string joinedPDUs(const TQueuedSMS& aMessage) {
  std::string pdus;
  for (const TQueuedSMSPart& part : aMessage.Parts) {
    if (part.PDU.empty()) {
      continue;
    }
    if (!pdus.empty()) {
      pdus += SC_SMSPARTSEPARATOR;
    }
    pdus += part.PDU;
  }
  return pdus;
}

// The log lines of a sent SMS.
void logSent(const std::string& aRecipient, const std::string& aText, const std::string& aData) {
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SMSMODEM,
                 "SMS sent: " + aRecipient + ", \"" + aText + "\", [" + aData + "]");
  }
}

void logStored(const std::string& aRecipient, const std::string& aText) {
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SMSMODEM,
                 "wrote outgoing SMS to DB : " + aRecipient + " \"" + aText + "\"");
  }
}

} // namespace

const char* TSMSOutbox::statusOf(TQueuedSMSState aState, int aAttempts) {
  switch (aState) {
  case qsQueued:
  case qsSending:
    return aAttempts > 0 ? "R" : "Q";
  case qsSent:
    return "S";
  case qsDelivered:
    return "D";
  case qsFailed:
    return "F";
  case qsExpired:
    return "E";
  case qsCancelled:
    return "C";
  case qsUncertain:
    return "U";
  }
  return "Q";
}

std::optional<TOutboxRow> TSMSOutbox::rowOf(const TQueuedSMS& aMessage, TDateTime aNow) {
  const bool tried = aMessage.Attempts > 0 || aMessage.OutId > 0;
  if (!tried && (isOpenState(aMessage.State) || aMessage.State == qsCancelled)) {
    return std::nullopt;
  }
  TOutboxRow row;
  row.Type = messageTypeOf(aMessage.Kind);
  row.Recipient = aMessage.Receiver;
  row.Text = aMessage.Text;
  row.PDUs = joinedPDUs(aMessage);
  row.CreateDate = aMessage.SentAt.value_or(aNow);
  row.Status = std::string(statusOf(aMessage.State, aMessage.Attempts));
  row.Errors = aMessage.ErrorText.empty() ? 0 : aMessage.ErrorCode;
  return row;
}

TVTSMSManagerMessage sentRecordOf(const TQueuedSMS& aMessage) {
  TVTSMSManagerMessage sms;
  sms.setRecipient(aMessage.Receiver);
  sms.setTheMessage(aMessage.Text);
  sms.setMessageDataPDU(joinedPDUs(aMessage));
  sms.setMessageType(messageTypeOf(aMessage.Kind));
  sms.setMessageTimestamp(aMessage.SentAt.value_or(NowUTC()));
  return sms;
}

void TSMSOutbox::messageSent(const TQueuedSMS& aMessage) {
  const TVTSMSManagerMessage sms = sentRecordOf(aMessage);
  logSent(sms.getRecipient(), sms.getTheMessage(), "");
  writeSMSFile(fSentFolder, sms);
  logStored(sms.getRecipient(), sms.getTheMessage());
}
