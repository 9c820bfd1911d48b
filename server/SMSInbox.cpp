/*
 * Takes in SMS reported by the modem driver and turns them into a message file plus a database row
 * with unread copies. A single SMS is filed once per PDU: a PDU is remembered in fFiled until its
 * row is stored, so rereadings after a database failure write no second file. A part of a long SMS
 * is saved to the store's parts table under its concatMessageKey and joined with its siblings when
 * whole; deliverJoined then stores and files it as one SMS. deliverDueParts, run by the parts
 * watch, retries whole messages and releases incomplete ones after the time-out. fCSParts
 * serialises all work on kept parts; fCSFiled guards only the filed-PDU set and order.
 */
#include "server/SMSInbox.h"

#include "common/LanguageTools.h"
#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"
#include "server/CoreLog.h"
#include "server/MessageFiles.h"

#include <algorithm>

namespace {

// The width of the key column of the parts table, in characters.
constexpr std::size_t IC_MAXMESSAGEKEY = 100;

// The service-centre time stamp of a decoded SMS ("yyyy.MM.dd hh:mm:ss"); 0 when unreadable.
TDateTime timestampOf(const TSMSDecoded& aDecoded) {
  TFormatSettings settings;
  initGermanFormatSettings(settings);
  // The short date format is overridden so that the date half of the time stamp is read with dots.
  settings.ShortDateFormat = "yyyy.MM.dd";
  TDateTime timestamp;
  return tryStrToDateTime(aDecoded.TimeStamp, timestamp, settings) ? timestamp : TDateTime();
}

// The record of a message joined from parts: the other party and time stamp of its first
// part, the joined text, the parts' PDUs in part order; not from one storage slot.
TVTSMSManagerMessage recordOf(const TSMSConcatMessage& aMessage) {
  // Needs at least one part: deliverDueParts drops empty joins before calling, and keepPart
  // delivers only complete messages.
  const TSMSDecoded& first = aMessage.Parts.front().Decoded;
  std::string pdus;
  for (const TSMSConcatPart& part : aMessage.Parts) {
    // The separator goes only between PDUs, so one part gives its PDU alone and three give PDU1,
    // separator, PDU2, separator, PDU3.
    pdus += (pdus.empty() ? "" : SC_SMSPARTSEPARATOR) + part.PDU;
  }
  TVTSMSManagerMessage sms;
  sms.setRecipient(first.Address);
  sms.setTheMessage(aMessage.Text);
  sms.setMessageDataPDU(pdus);
  sms.setMessageType(static_cast<TVTSMSManagerMessageType>(first.Alphabet));
  sms.setMessageTimestamp(timestampOf(first));
  return sms;
}

// The numbers of the parts that did arrive, e.g. parts 1 and 3 of 4 give "1, 3" for the
// incomplete-message warning.
std::string partNumbers(const TSMSConcatMessage& aMessage) {
  std::string numbers;
  for (const TSMSConcatPart& part : aMessage.Parts) {
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(part.Decoded.Concat.Number);
  }
  return numbers;
}

} // namespace

// The total is part of the key, so two messages from one sender that reuse a reference with
// different part counts are kept apart. The "16"/"8" field keeps 8-bit and 16-bit references of
// equal value apart as well.
std::string concatMessageKey(const TSMSDecoded& aPart) {
  const TSMSConcatInfo& concat = aPart.Concat;
  return aPart.Address + "/" + (concat.WideReference ? "16" : "8") + "/" +
         std::to_string(concat.Reference) + "/" + std::to_string(concat.Total);
}

bool writeSMSFile(const std::string& aFolder, const TVTSMSManagerMessage& aMessage) {
  std::string path, error;
  if (!writeMessageFile(aFolder, messageFileBaseName(NowLocal(), aMessage.getRecipient()),
                        aMessage.toStreamText(), path, error)) {
    Logger().error(SC_LOGMODULE_SMSMODEM, "writing SMS-File \"" + path + "\": " + error);
    return false;
  }
  return true;
}

// Reception times default to NowUTC, while message files are named after the local time
// (writeSMSFile).
TSMSInbox::TSMSInbox(ISMSStore& aStore, std::string aReceivedFolder)
    : fStore(aStore), fReceivedFolder(std::move(aReceivedFolder)), fClock(&NowUTC) {}

bool TSMSInbox::handleReceived(const std::string& aSender, const std::string& aMessageText,
                               const std::string& aMessageData,
                               const TVTSMSManagerMessage& aSMSInfo) {
  // The driver's record is copied, and its recipient, text and PDU are replaced by what the driver
  // reported for this reading.
  TVTSMSManagerMessage sms = aSMSInfo;
  sms.setRecipient(aSender);
  sms.setTheMessage(aMessageText);
  sms.setMessageDataPDU(aMessageData);
  const TDateTime received = fClock();
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_RECEIVESMSSERIAL,
                 "new sms received from \"" + aSender + "\" text=\"" + aMessageText + "\" data=\"" +
                     aMessageData + "\" timestamp=\"" +
                     coreDateTimeText(sms.getMessageTimestamp()) + "\"");
  }
  TSMSDecoded part;
  // A part skips fileOnce: its file is written only when its whole message is delivered, by
  // deliverJoined.
  if (decodePart(aMessageData, part)) {
    return keepPart(part, aMessageData, received);
  }
  // The file is written before the database attempt, so the text lands in the received folder even
  // while the store is down.
  fileOnce(sms);
  const std::int64_t key = storeReceived(sms, received);
  // The PDU is forgotten only once its row exists. After a failed store it stays in fFiled, so the
  // next reading of the same SMS writes no second file.
  if (key > 0) {
    forgetFiled(aMessageData);
  }
  traceStored(sms);
  return key > 0;
}

// The lock is dropped while the file is written, so file I/O never holds fCSFiled. An empty PDU is
// never remembered, so such an SMS is filed at every reading. A failed write is not remembered
// either, so it is retried.
void TSMSInbox::fileOnce(const TVTSMSManagerMessage& aSMS) {
  const std::string& pdu = aSMS.getMessageDataPDU();
  {
    TScopedLock lock(fCSFiled);
    if (!pdu.empty() && fFiled.count(pdu) != 0) {
      return;
    }
  }
  if (!writeSMSFile(fReceivedFolder, aSMS) || pdu.empty()) {
    return; // tried again at the next reading
  }
  // At most 1000 PDUs are remembered: the 1001st insert drops the oldest from both fFiled and
  // fFiledOrder, keeping the two in step.
  constexpr std::size_t kMaxFiled = 1000;
  TScopedLock lock(fCSFiled);
  if (fFiled.insert(pdu).second) {
    fFiledOrder.push_back(pdu);
  }
  while (fFiledOrder.size() > kMaxFiled) {
    fFiled.erase(fFiledOrder.front());
    fFiledOrder.pop_front();
  }
}

// The deque is searched only when the set held the PDU; the erase from the deque is linear in the
// number of remembered PDUs.
void TSMSInbox::forgetFiled(const std::string& aPdu) {
  TScopedLock lock(fCSFiled);
  if (fFiled.erase(aPdu) != 0) {
    std::erase(fFiledOrder, aPdu);
  }
}

void TSMSInbox::traceStored(const TVTSMSManagerMessage& aSMS) const {
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    // The PDU is printed only for non-text messages, where the text alone does not show the
    // content.
    const std::string data = aSMS.getMessageType() != VTSMSMMT_TEXT ? aSMS.getMessageDataPDU() : "";
    logger.trace(SC_LOGMODULE_SMSMODEM,
                 "SMS received: <" + coreDateTimeText(aSMS.getMessageTimestamp()) + "> " +
                     aSMS.getRecipient() + ", \"" + aSMS.getTheMessage() + "\", [" + data + "]");
  }
}

// An exception while saving gives 0; a store answer of 0 or below gives -1. OnStored fires only
// for a positive key, so a caller tells success by key > 0.
std::int64_t TSMSInbox::storeReceived(const TVTSMSManagerMessage& aSMS, TDateTime aReceived) {
  std::int64_t key = 0;
  try {
    key = fStore.saveReceivedSMS(aSMS, aReceived);
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSMODEM, std::string("writing incomming SMS to DB : ") + e.what());
    return 0;
  }
  if (key > 0 && OnStored) {
    OnStored(key);
  }
  return key > 0 ? key : -1;
}

// ---------------------------------------------------------------------------------------
// Parts of long SMS

bool TSMSInbox::decodePart(const std::string& aPDU, TSMSDecoded& aPart) const {
  // An undecodable PDU is not a part: handleReceived then files and stores it as the driver
  // reported it.
  try {
    aPart = fCodec.DecodeSMSFull(aPDU);
  } catch (const std::exception&) {
    return false; // handled as the driver reported it
  }
  // A sender too long for the key column (no real address is) is handled as a single SMS.
  return aPart.Concat.isPart() &&
         utf8ToCodePoints(concatMessageKey(aPart)).size() <= IC_MAXMESSAGEKEY;
}

bool TSMSInbox::keepPart(const TSMSDecoded& aPart, const std::string& aPDU, TDateTime aReceived) {
  const std::string key = concatMessageKey(aPart);
  const std::string which = "part " + std::to_string(aPart.Concat.Number) + " of " +
                            std::to_string(aPart.Concat.Total) + " of the SMS from \"" +
                            aPart.Address + "\"";
  TKvLogger& logger = Logger();
  // fCSParts is held from the save through the join, so deliverDueParts cannot join or delete the
  // same message's parts at the same time.
  TScopedLock lock(fCSParts);
  TSMSPartSaveResult saved = psNotConnected;
  try {
    saved = fStore.saveSMSPart({key, aPart.Concat.Number, aPDU, aReceived});
  } catch (const std::exception& e) {
    logger.error(SC_LOGMODULE_SMSMODEM, "writing " + which + " to DB : " + e.what());
    return false;
  }
  // Not connected: false leaves the SMS in the modem to be read again. A duplicate counts as kept,
  // so the modem may delete the copy.
  if (saved == psNotConnected) {
    return false;
  }
  if (saved == psDuplicate) {
    if (logger.isDebug()) {
      logger.debug(SC_LOGMODULE_SMSMODEM, which + " was kept before");
    }
    return true;
  }
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SMSMODEM, which + " kept (message " + key + ")");
  }
  // The part is kept: whatever happens now, the parts watch tries the message again.
  try {
    std::vector<TSMSStoredPart> parts;
    if (fStore.retrieveSMSParts(key, parts)) {
      const TSMSConcatMessage message = joinKept(parts);
      if (message.Complete) {
        deliverJoined(key, message, aReceived);
      }
    }
  } catch (const std::exception& e) {
    logger.error(SC_LOGMODULE_SMSMODEM, "joining the parts of message " + key + ": " + e.what());
  }
  return true;
}

// Each kept PDU is decoded again; joinSMSParts decides Complete from what remains.
TSMSConcatMessage TSMSInbox::joinKept(const std::vector<TSMSStoredPart>& aParts) const {
  std::vector<TSMSConcatPart> parts;
  for (const TSMSStoredPart& kept : aParts) {
    try {
      parts.push_back({fCodec.DecodeSMSFull(kept.PDU), kept.PDU, kept.Received});
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SMSMODEM,
                     "kept part \"" + kept.PDU + "\" cannot be read: " + e.what());
    }
  }
  return joinSMSParts(std::move(parts));
}

// Only -1 (not connected) keeps the parts. A 0, an exception while storing, still leads to the
// file and the deletion of the parts, so a message whose storing throws is not retried from the
// parts table.
bool TSMSInbox::deliverJoined(const std::string& aMessageKey, const TSMSConcatMessage& aMessage,
                              TDateTime aReceived) {
  const TVTSMSManagerMessage sms = recordOf(aMessage);
  const std::int64_t key = storeReceived(sms, aReceived);
  if (key < 0) {
    return false; // not connected: the parts stay for a later try
  }
  // The row and its copies are stored, or cannot be (logged): the parts go, the file keeps
  // the text in any case.
  writeSMSFile(fReceivedFolder, sms);
  fStore.deleteSMSParts(aMessageKey);
  if (!aMessage.Complete) {
    Logger().warn(SC_LOGMODULE_SMSMODEM,
                  "incomplete SMS from \"" + sms.getRecipient() + "\" stored as it is: parts " +
                      partNumbers(aMessage) + " of " +
                      std::to_string(aMessage.Parts.front().Decoded.Concat.Total) +
                      " arrived before the time-out");
  }
  traceStored(sms);
  return true;
}

// The parts are grouped by runs of equal MessageKey, so the store must return the parts of one
// message next to each other. The time-out runs from the earliest part's reception, while the
// stored reception time is the latest part's. Example: with the default 60-minute time-out, a
// first part received 61 minutes before aNow releases the message even if incomplete.
int TSMSInbox::deliverDueParts(TDateTime aNow) {
  int delivered = 0;
  try {
    TScopedLock lock(fCSParts);
    std::vector<TSMSStoredPart> kept;
    if (!fStore.retrieveSMSParts("", kept)) {
      return 0;
    }
    for (auto first = kept.begin(); first != kept.end();) {
      const auto last = std::find_if(first, kept.end(), [&](const TSMSStoredPart& aPart) {
        return aPart.MessageKey != first->MessageKey;
      });
      const std::vector<TSMSStoredPart> parts(first, last);
      const std::string key = first->MessageKey;
      first = last;
      TDateTime firstReceived = parts.front().Received;
      TDateTime lastReceived = parts.front().Received;
      for (const TSMSStoredPart& part : parts) {
        firstReceived = std::min(firstReceived, part.Received);
        lastReceived = std::max(lastReceived, part.Received);
      }
      // Each message has its own try, so one failing message does not stop the others; the outer
      // try covers only reading the parts.
      try {
        const TSMSConcatMessage message = joinKept(parts);
        // Every kept part failed to decode (each logged in joinKept), so its rows are deleted
        // rather than retried forever.
        if (message.Parts.empty()) {
          fStore.deleteSMSParts(key); // nothing readable is left of it (logged)
          continue;
        }
        const bool expired = firstReceived.addMilliseconds(fConcatTimeoutMS) < aNow;
        if ((message.Complete || expired) && deliverJoined(key, message, lastReceived)) {
          ++delivered;
        }
      } catch (const std::exception& e) {
        Logger().error(SC_LOGMODULE_SMSMODEM,
                       "delivering the kept parts of message " + key + ": " + e.what());
      }
    }
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSMODEM, std::string("reading the kept SMS parts: ") + e.what());
  }
  return delivered;
}
