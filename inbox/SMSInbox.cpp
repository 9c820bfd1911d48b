#include "inbox/SMSInbox.h"

#include "common/LanguageTools.h"
#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "platform/Files.h"

#include <algorithm>

namespace {

// The widths of the key and PDU columns of the parts table, in characters; room is left in
// the key for the number of a further message under the same values ("#255").
constexpr std::size_t IC_MAXMESSAGEKEY = 100 - 4;
constexpr std::size_t IC_MAXPARTPDU = 512;

// The record of a message joined from parts: the other party and time stamp of its first
// part, the joined text, the parts' PDUs in part order; not from one storage slot.
TVTSMSManagerMessage recordOf(const TSMSConcatMessage& aMessage) {
  const TSMSDecoded& first = aMessage.Parts.front().Decoded;
  std::string pdus;
  for (const TSMSConcatPart& part : aMessage.Parts) {
    pdus += (pdus.empty() ? "" : SC_SMSPARTSEPARATOR) + part.PDU;
  }
  TVTSMSManagerMessage sms;
  sms.setRecipient(first.Address);
  sms.setTheMessage(aMessage.Text);
  sms.setMessageDataPDU(pdus);
  sms.setMessageType(static_cast<TVTSMSManagerMessageType>(first.Alphabet));
  sms.setMessageTimestamp(first.TimeStamp);
  return sms;
}

// The modem that received the parts of a message: that of its first part that names one.
const TSMSStoredPart* modemPartOf(const std::vector<TSMSStoredPart>& aKept) {
  for (const TSMSStoredPart& part : aKept) {
    if (!part.Modem.empty()) {
      return &part;
    }
  }
  return nullptr;
}

// The part to keep under aMessageKey: its PDU, its decoded text and the modem that received
// it.
TSMSStoredPart storedPartOf(const TSMSDecoded& aPart, const std::string& aMessageKey,
                            const std::string& aPDU, TDateTime aReceived,
                            const TVTSMSManagerMessage& aModem) {
  TSMSStoredPart part;
  part.MessageKey = aMessageKey;
  part.Number = aPart.Concat.Number;
  part.PDU = aPDU;
  part.Received = aReceived;
  part.Decoded = true;
  part.Text = aPart.Message;
  part.Alphabet = aPart.Alphabet;
  part.TimeStamp = aPart.TimeStamp;
  part.Modem = aModem.getModemName();
  part.ModemIdentity = aModem.getModemIdentity();
  return part;
}

std::string partNumbers(const TSMSConcatMessage& aMessage) {
  std::string numbers;
  for (const TSMSConcatPart& part : aMessage.Parts) {
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(part.Decoded.Concat.Number);
  }
  return numbers;
}

} // namespace

std::string concatMessageKey(const TSMSDecoded& aPart) {
  const TSMSConcatInfo& concat = aPart.Concat;
  return aPart.Address + "/" + (concat.WideReference ? "16" : "8") + "/" +
         std::to_string(concat.Reference) + "/" + std::to_string(concat.Total);
}

bool parseConcatMessageKey(std::string aKey, TConcatMessageKey& aParts) {
  aParts = TConcatMessageKey();
  const std::size_t lastSlash = aKey.rfind('/');
  const std::size_t hash = aKey.rfind('#');
  if (hash != std::string::npos && lastSlash != std::string::npos && hash > lastSlash) {
    if (!tryParseInteger(aKey.substr(hash + 1), aParts.Instance) || aParts.Instance < 1) {
      return false;
    }
    aKey.resize(hash);
  }
  std::string fields[3];
  for (int i = 2; i >= 0; --i) {
    const std::size_t slash = aKey.rfind('/');
    if (slash == std::string::npos) {
      return false;
    }
    fields[i] = aKey.substr(slash + 1);
    aKey.resize(slash);
  }
  aParts.Sender = aKey;
  aParts.Concat.WideReference = fields[0] == "16";
  return (fields[0] == "8" || fields[0] == "16") &&
         tryParseInteger(fields[1], aParts.Concat.Reference) &&
         tryParseInteger(fields[2], aParts.Concat.Total);
}

std::string concatMessageInstanceKey(const std::string& aMessageKey, int aInstance) {
  return aInstance <= 1 ? aMessageKey : aMessageKey + "#" + std::to_string(aInstance);
}

bool writeSMSFile(const std::string& aFolder, const TVTSMSManagerMessage& aMessage,
                  const TMessageFileNaming& aOnNaming) {
  std::string path, error;
  if (!writeMessageFile(aFolder, messageFileBaseName(NowLocal(), aMessage.getRecipient()),
                        aMessage.toStreamText(), path, error, aOnNaming)) {
    Logger().error(SC_LOGMODULE_SMSMODEM, "writing SMS-File \"" + path + "\": " + error);
    return false;
  }
  return true;
}

TSMSInbox::TSMSInbox(ISMSStore& aStore, std::string aReceivedFolder)
    : fStore(aStore), fReceivedFolder(std::move(aReceivedFolder)), fClock(&NowUTC) {}

bool TSMSInbox::handleReceived(const std::string& aSender, const std::string& aMessageText,
                               const std::string& aMessageData,
                               const TVTSMSManagerMessage& aSMSInfo) {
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
  if (const TSMSDecoded* decoded = aSMSInfo.getDecoded();
      decoded != nullptr && isKeptPart(*decoded, aMessageData)) {
    return keepPart(*decoded, aMessageData, received, aSMSInfo);
  }
  fileOnce(sms);
  const std::int64_t key = storeReceived(sms, received);
  if (key > 0 && !aMessageData.empty()) {
    fFiled.forget(messageFileIdentity(aMessageData));
  }
  traceStored(sms);
  return key > 0;
}

void TSMSInbox::fileOnce(const TVTSMSManagerMessage& aSMS) {
  const std::string& pdus = aSMS.getMessageDataPDU();
  if (pdus.empty()) {
    writeSMSFile(fReceivedFolder, aSMS); // nothing to know it by at the next reading
    return;
  }
  const std::string identity = messageFileIdentity(pdus);
  const std::string filed = fFiled.pathOf(identity);
  if (!filed.empty() && platform::fileExists(filed)) {
    return;
  }
  // The path is noted before the file is written: a stop in between finds no file under it
  // and writes one at the next reading; a stop after finds the file.
  writeSMSFile(fReceivedFolder, aSMS,
               [&](const std::string& aPath) { fFiled.note(identity, aPath); });
}

void TSMSInbox::traceStored(const TVTSMSManagerMessage& aSMS) const {
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    const std::string data = aSMS.getMessageType() != VTSMSMMT_TEXT ? aSMS.getMessageDataPDU() : "";
    logger.trace(SC_LOGMODULE_SMSMODEM,
                 "SMS received: <" + coreDateTimeText(aSMS.getMessageTimestamp()) + "> " +
                     aSMS.getRecipient() + ", \"" + aSMS.getTheMessage() + "\", [" + data + "]");
  }
}

TReceivedDecision TSMSInbox::decide(const TVTSMSManagerMessage& aSMS) {
  return fRules != nullptr ? fRules->decide(aSMS) : TReceivedDecision();
}

void TSMSInbox::announceStored(std::int64_t aKey, const TReceivedDecision& aDecision) {
  // The rules' posts first: the event with the rule's name is the account's event of the SMS.
  if (aDecision.AfterStored) {
    aDecision.AfterStored(aKey);
  }
  if (OnStored) {
    OnStored(aKey);
  }
}

std::int64_t TSMSInbox::storeReceived(const TVTSMSManagerMessage& aSMS, TDateTime aReceived) {
  const TReceivedDecision decision = decide(aSMS);
  std::int64_t key = 0;
  try {
    key = fStore.saveReceivedSMS(aSMS, aReceived, decision.Copies);
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSMODEM, std::string("writing incomming SMS to DB : ") + e.what());
    return 0;
  }
  if (key > 0) {
    announceStored(key, decision);
  }
  return key > 0 ? key : -1;
}

// ---------------------------------------------------------------------------------------
// Parts of long SMS

bool TSMSInbox::isKeptPart(const TSMSDecoded& aDecoded, const std::string& aPDU) {
  // A sender too long for the key column, or a PDU too long for its column (no real unit
  // is), is handled as a single SMS.
  return aDecoded.Concat.isPart() &&
         utf8ToCodePoints(concatMessageKey(aDecoded)).size() <= IC_MAXMESSAGEKEY &&
         aPDU.size() <= IC_MAXPARTPDU;
}

bool TSMSInbox::keepPart(const TSMSDecoded& aPart, const std::string& aPDU, TDateTime aReceived,
                         const TVTSMSManagerMessage& aModem) {
  const bool kept = storePart(aPart, aPDU, aReceived, aModem);
  announceJoined();
  return kept;
}

void TSMSInbox::announceJoined() {
  std::vector<std::pair<std::int64_t, TReceivedDecision>> joined;
  {
    TScopedLock lock(fCSParts);
    joined.swap(fJoinedToAnnounce);
  }
  for (const auto& [key, decision] : joined) {
    announceStored(key, decision);
  }
}

bool TSMSInbox::storePart(const TSMSDecoded& aPart, const std::string& aPDU, TDateTime aReceived,
                          const TVTSMSManagerMessage& aModem) {
  const std::string base = concatMessageKey(aPart);
  const std::string which = "part " + std::to_string(aPart.Concat.Number) + " of " +
                            std::to_string(aPart.Concat.Total) + " of the SMS from \"" +
                            aPart.Address + "\"";
  TKvLogger& logger = Logger();
  TScopedLock lock(fCSParts);
  std::string key;
  std::vector<TSMSStoredPart> kept;
  TSMSPartSaveResult saved = psNotConnected;
  try {
    if (!fStore.retrieveSMSParts(base, kept)) {
      return false; // not connected: the modem keeps the part
    }
    const TSMSPartPlace place =
        placeSMSPart(heldPartsOf(kept), aPart.Concat.Number, aPDU, aPart.TimeStamp);
    if (place.Duplicate) {
      if (logger.isDebug()) {
        logger.debug(SC_LOGMODULE_SMSMODEM, which + " was received before: dropped");
      }
      return true;
    }
    key = concatMessageInstanceKey(base, place.Instance);
    TSMSStoredPart part = storedPartOf(aPart, key, aPDU, aReceived, aModem);
    saved = fStore.saveSMSPart(part);
    kept.push_back(std::move(part));
  } catch (const std::exception& e) {
    logger.error(SC_LOGMODULE_SMSMODEM, "writing " + which + " to DB : " + e.what());
    return false;
  }
  if (saved == psNotConnected) {
    return false;
  }
  if (saved == psDuplicate) {
    return true; // kept already under that number (a race that this lock rules out)
  }
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SMSMODEM, which + " kept (message " + key + ")");
  }
  // The part is kept: whatever happens now, the parts watch tries the message again.
  joinIfComplete(key, std::move(kept), aPart.Concat.Total, aReceived);
  return true;
}

std::vector<TSMSHeldPart> TSMSInbox::heldPartsOf(const std::vector<TSMSStoredPart>& aKept) const {
  std::vector<TSMSHeldPart> held;
  for (const TSMSStoredPart& part : aKept) {
    TConcatMessageKey named;
    held.push_back({parseConcatMessageKey(part.MessageKey, named) ? named.Instance : 1, part.Number,
                    part.PDU, stampOfKept(part), part.JoinedID != 0});
  }
  return held;
}

void TSMSInbox::joinIfComplete(const std::string& aMessageKey, std::vector<TSMSStoredPart> aKept,
                               int aTotal, TDateTime aReceived) {
  std::erase_if(aKept, [&](const TSMSStoredPart& aPart) {
    return aPart.MessageKey != aMessageKey || aPart.JoinedID != 0;
  });
  if (aKept.size() != static_cast<std::size_t>(aTotal)) {
    return;
  }
  try {
    const TSMSConcatMessage message = joinKept(aKept);
    if (message.Complete) {
      deliverJoined(aMessageKey, message, aReceived, modemPartOf(aKept));
    }
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSMODEM,
                   "joining the parts of message " + aMessageKey + ": " + e.what());
  }
}

TDateTime TSMSInbox::stampOfKept(const TSMSStoredPart& aPart) const {
  if (aPart.Decoded) {
    return aPart.TimeStamp;
  }
  try {
    return fCodec.DecodeSMSFull(aPart.PDU).TimeStamp;
  } catch (const std::exception&) {
    return {}; // left out when its message is joined (logged then)
  }
}

TSMSConcatMessage TSMSInbox::joinKept(const std::vector<TSMSStoredPart>& aParts) const {
  std::vector<TSMSConcatPart> parts;
  for (const TSMSStoredPart& kept : aParts) {
    TConcatMessageKey named;
    if (kept.Decoded && parseConcatMessageKey(kept.MessageKey, named)) {
      TSMSConcatPart part;
      part.Decoded.Address = named.Sender;
      part.Decoded.Message = kept.Text;
      part.Decoded.Alphabet = kept.Alphabet;
      part.Decoded.TimeStamp = kept.TimeStamp;
      part.Decoded.Concat = named.Concat;
      part.Decoded.Concat.Number = kept.Number;
      part.PDU = kept.PDU;
      part.Received = kept.Received;
      parts.push_back(std::move(part));
      continue;
    }
    try {
      parts.push_back({fCodec.DecodeSMSFull(kept.PDU), kept.PDU, kept.Received});
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SMSMODEM,
                     "kept part \"" + kept.PDU + "\" cannot be read: " + e.what());
    }
  }
  return joinSMSParts(std::move(parts));
}

bool TSMSInbox::deliverJoined(const std::string& aMessageKey, const TSMSConcatMessage& aMessage,
                              TDateTime aReceived, const TSMSStoredPart* aModemPart) {
  TVTSMSManagerMessage sms = recordOf(aMessage);
  if (aModemPart != nullptr) {
    sms.setModem(aModemPart->Modem, aModemPart->ModemIdentity);
  }
  // The file first, as for a single SMS: it is there even when storing fails, and not
  // written twice when the message is stored at a later try.
  fileOnce(sms);
  const TReceivedDecision decision = decide(sms);
  std::int64_t key = -1;
  try {
    key = fStore.saveJoinedSMS(sms, aReceived, aMessageKey, decision.Copies);
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSMODEM, std::string("writing incomming SMS to DB : ") + e.what());
    return false; // nothing stored, no part let go: tried again by the parts watch
  }
  if (key <= 0) {
    return false; // not connected: the parts stay for a later try
  }
  fFiled.forget(messageFileIdentity(sms.getMessageDataPDU()));
  if (!aMessage.Complete) {
    Logger().warn(SC_LOGMODULE_SMSMODEM,
                  "incomplete SMS from \"" + sms.getRecipient() + "\" stored as it is: parts " +
                      partNumbers(aMessage) + " of " +
                      std::to_string(aMessage.Parts.front().Decoded.Concat.Total) +
                      " arrived before the time-out");
  }
  traceStored(sms);
  // Announced once the parts' lock is let go (announceJoined).
  fJoinedToAnnounce.emplace_back(key, decision);
  return true;
}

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
      try {
        const TSMSConcatMessage message = joinKept(parts);
        if (message.Parts.empty()) {
          fStore.deleteSMSParts(key); // nothing readable is left of it (logged)
          continue;
        }
        const bool expired = firstReceived.addMilliseconds(fConcatTimeoutMS) < aNow;
        if ((message.Complete || expired) &&
            deliverJoined(key, message, lastReceived, modemPartOf(parts))) {
          ++delivered;
        }
      } catch (const std::exception& e) {
        Logger().error(SC_LOGMODULE_SMSMODEM,
                       "delivering the kept parts of message " + key + ": " + e.what());
      }
    }
    const std::int64_t retention =
        std::chrono::duration_cast<std::chrono::milliseconds>(IC_JOINEDPARTSRETENTION).count();
    fStore.purgeJoinedSMSParts(aNow.addMilliseconds(-retention));
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSMODEM, std::string("reading the kept SMS parts: ") + e.what());
  }
  announceJoined();
  return delivered;
}
