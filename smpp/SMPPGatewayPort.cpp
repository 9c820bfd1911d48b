/*
 * Adapts the gateway's account store, outgoing queue, send-pattern checks and logon throttle to
 * what SMPP sessions ask for. Logons pass the throttle, then the password digest, then the bind
 * rights. Submits are checked and counted, then queued, and the send count is given back when the
 * queue does not take the message. Queries and cancels reach only the account's own messages.
 * Receipts are made by noteStateChange when a message ends, and together with received SMS they
 * are handed out by deliveries and removed by delivered once the client has taken them.
 */
#include "smpp/SMPPGatewayPort.h"

#include "api/Segments.h"
#include "common/GsmAlphabet.h"
#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "common/UniCodeTools.h"
#include "logging/KvLogger.h"
#include "rules/NumberListsStore.h"
#include "smpp/SMPPSubmit.h"
#include "smpp/SMPPText.h"
#include "store/Accounts.h"

#include <cstdio>

namespace {

constexpr const char* SC_MODULE = "smpp";
constexpr std::size_t IC_MAXSHORTMESSAGE = 254;
constexpr std::size_t IC_RECEIPTTEXTHEAD = 20;

// Only these four states end a message; "uncertain" and the in-flight states do not, so query
// gives them no final date and noteStateChange makes no receipt for them.
bool finalState(const std::string& aState) {
  return aState == "delivered" || aState == "failed" || aState == "expired" ||
         aState == "cancelled";
}

// The receipt's stat of an ended message.
std::string receiptStat(const std::string& aState) {
  if (aState == "delivered") {
    return "DELIVRD";
  }
  if (aState == "expired") {
    return "EXPIRED";
  }
  if (aState == "cancelled") {
    return "DELETED";
  }
  // "failed", and any state not named above, is reported as undeliverable.
  return "UNDELIV";
}

std::uint8_t messageStateOf(const std::string& aState) {
  if (aState == "delivered") {
    return smppStateDelivered;
  }
  if (aState == "failed") {
    return smppStateUndeliverable;
  }
  if (aState == "expired") {
    return smppStateExpired;
  }
  if (aState == "cancelled") {
    return smppStateDeleted;
  }
  if (aState == "uncertain") {
    return smppStateUnknown;
  }
  // Any state not matched above, including one added later to the queue, is reported as en route.
  return smppStateEnroute; // queued, scheduled, sending, sent
}

// Reads back the stat that receiptStat wrote, so a stored receipt's message_state TLV agrees with
// its text; any other stat counts as undeliverable.
std::uint8_t messageStateOfStat(const std::string& aStat) {
  if (aStat == "DELIVRD") {
    return smppStateDelivered;
  }
  if (aStat == "EXPIRED") {
    return smppStateExpired;
  }
  if (aStat == "DELETED") {
    return smppStateDeleted;
  }
  return smppStateUndeliverable;
}

std::optional<std::int64_t> messageKey(const std::string& aMessageId) {
  const std::optional<std::int64_t> key = parseApiNumber(aMessageId);
  // Zero, negative and non-numeric ids give no key, so ownMessage answers "no such message"
  // without touching the queue.
  if (!key || *key <= 0) {
    return std::nullopt;
  }
  return key;
}

// The first characters of a text, as a receipt shows them.
std::string textHead(const TSMPPMessage& aMessage) {
  if (aMessage.Request.Kind != TApiMessageRequest::TKind::Text) {
    return {};
  }
  // Cuts by code points, not octets: the head is the first 20 characters, and a multi-byte
  // character is never split.
  const std::u32string text = utf8ToCodePoints(aMessage.Request.Text);
  return codePointsToUtf8(text.substr(0, IC_RECEIPTTEXTHEAD));
}

// The address of a sender as the network gave it: an international number (digits) or an
// alphanumeric name.
TSMPPAddress senderAddress(const std::string& aFrom) {
  std::string digits = aFrom;
  // A leading "+" is dropped before the digit test, so "+4912345" goes out as the digits
  // "4912345".
  if (digits.starts_with("+")) {
    digits.erase(0, 1);
  }
  const bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    return {1, 1, digits}; // international, ISDN
  }
  // An alphanumeric sender is cut to 20 octets, which the address field of 21 (with its NUL)
  // holds.
  return {5, 0, aFrom.substr(0, 20)}; // alphanumeric
}

// aText with each character the GSM default alphabet lacks as "?".
std::string inDefaultAlphabet(const std::string& aText) {
  std::string kept;
  std::string septets; // only asked whether the alphabet has the character
  for (const char32_t character : utf8ToCodePoints(aText)) {
    // The septets themselves are thrown away. Only the bool matters: a character the default
    // alphabet cannot encode is kept as "?".
    appendUtf8(kept, appendGsmSeptets(character, septets) ? character : U'?');
  }
  return kept;
}

void setContent(TSMPPPdu& aPdu, std::string aOctets) {
  // short_message holds at most 254 octets. For example, 300 octets of UCS2 go into the
  // message_payload TLV instead, and short_message stays empty.
  if (aOctets.size() > IC_MAXSHORTMESSAGE) {
    aPdu.addTlv(smppTagMessagePayload, std::move(aOctets));
  } else {
    aPdu.ShortMessage = std::move(aOctets);
  }
}

} // namespace

const char* smppBindName(TSMPPBindKind aKind) {
  switch (aKind) {
  case TSMPPBindKind::Transmitter:
    return "transmitter";
  case TSMPPBindKind::Receiver:
    return "receiver";
  case TSMPPBindKind::Transceiver:
    return "transceiver";
  }
  // Reached only for a value outside the enum's three kinds.
  return "transceiver";
}

std::string smppTimeText(TDateTime aUTC) {
  const TDateTimeParts parts = aUTC.decode();
  char text[20];
  // Year % 100 keeps two digits. The 16 characters of the time plus the NUL fit the 20-character
  // buffer.
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d000+", parts.Year % 100, parts.Month,
                parts.Day, parts.Hour, parts.Minute, parts.Second);
  return text;
}

TSMPPPdu smppReceiptPdu(const TSMPPStoredReceipt& aReceipt) {
  TSMPPPdu pdu;
  pdu.CommandId = smppDeliverSm;
  pdu.EsmClass = IC_SMPPESMRECEIPT;
  const std::string id = std::to_string(aReceipt.MessageId);
  // In the default alphabet (data_coding 0), as clients read receipts: the characters of the
  // text's head that it lacks become "?".
  const TSMPPReceipt receipt{id,
                             localTimeOf(aReceipt.Submitted).Time,
                             localTimeOf(aReceipt.Done).Time,
                             aReceipt.Stat,
                             aReceipt.Error,
                             inDefaultAlphabet(aReceipt.TextHead)};
  // The receipt text is encoded with the same text coder as other messages. After
  // inDefaultAlphabet, the head holds only characters the default alphabet has.
  pdu.ShortMessage = smppEncodeText(smppReceiptText(receipt)).Octets;
  pdu.addTlv(smppTagReceiptedMessageId, id + std::string(1, '\0')); // a C-octet string
  // The state comes from the stored stat and not from the queue, so the TLV stays consistent with
  // the receipt text even after the message is gone.
  pdu.addTlvNumber(smppTagMessageState, messageStateOfStat(aReceipt.Stat), 1);
  return pdu;
}

TSMPPPdu smppReceivedPdu(const TInboxEntry& aEntry) {
  TSMPPPdu pdu;
  pdu.CommandId = smppDeliverSm;
  pdu.Source = senderAddress(aEntry.From);
  // Binary SMS are stored as hex text; they are decoded back to octets and sent as 8-bit data.
  if (aEntry.Binary) {
    std::vector<std::uint8_t> data;
    try {
      DecodeHexStringToBA(aEntry.Text, data);
    } catch (const std::exception&) {
      data.clear(); // a stored text that is no hex: delivered empty rather than never
    }
    pdu.DataCoding = smppCodingBinary;
    setContent(pdu, std::string(data.begin(), data.end()));
    return pdu;
  }
  TSMPPEncodedText encoded = smppEncodeText(aEntry.Text);
  pdu.DataCoding = encoded.DataCoding;
  setContent(pdu, std::move(encoded.Octets));
  return pdu;
}

// Keeps references only; the store, queue, patterns and throttle must outlive the port.
TSMPPGatewayPort::TSMPPGatewayPort(TSMPPStore& aStore, IMessageQueuePort& aQueue,
                                   ISMSStore& aPatterns, TLogonThrottle& aThrottle)
    : fStore(aStore), fQueue(aQueue), fPatterns(aPatterns), fThrottle(aThrottle) {}

void TSMPPGatewayPort::setLimits(const TSMPPMessageLimits& aLimits) {
  // The limits are atomics, so a later setLimits is seen by sessions already checking messages on
  // other threads.
  fMaxSMSParts = aLimits.MaxSMSParts;
  fMaxScheduleDays = aLimits.MaxScheduleDays;
}

std::uint32_t TSMPPGatewayPort::bindRefusal(const TApiAccount& aAccount, TSMPPBindKind aKind) {
  // An inactive or expired account is answered like an unknown system_id, before any right is
  // looked at.
  if (!aAccount.Active || !notExpired(aAccount.Expiration)) {
    return ESME_RINVSYSID;
  }
  const bool maySend = accountAllows(aAccount.Type, ACT_SENDSMS);
  const bool mayReceive = accountAllows(aAccount.Type, ACT_RECEIVESMS);
  // A transmitter needs the send right, a receiver the receive right, and a transceiver both.
  const bool rights = aKind == TSMPPBindKind::Transmitter ? maySend
                      : aKind == TSMPPBindKind::Receiver  ? mayReceive
                                                          : maySend && mayReceive;
  // smppAllowed reads the store and may throw; logOn and mayStayBound catch it.
  if (!rights || !fStore.smppAllowed(aAccount.Id)) {
    return ESME_RBINDFAIL;
  }
  return ESME_ROK;
}

TSMPPLogon TSMPPGatewayPort::logOn(const std::string& aSystemId, const std::string& aPassword,
                                   const std::string& aClientAddress, TSMPPBindKind aKind) {
  TSMPPLogon logon;
  // The ticket has to be settled exactly once: through failed, passed or undecided on every path
  // below that follows admit.
  const TLogonThrottle::TTicket ticket =
      fThrottle.admit(aSystemId, aClientAddress, !aSystemId.empty());
  if (ticket.Refused) {
    Logger().warn(SC_MODULE, "account \"" + aSystemId + "\" from " + aClientAddress +
                                 " refused unchecked, too many failed logons -> fail");
    logon.Status = ESME_RINVPASWD;
    // A refused logon is not checked at all; its answer is held back until CheckAt.
    logon.AnswerAt = ticket.CheckAt;
    return logon;
  }
  std::optional<TApiAccount> account;
  try {
    account = fStore.accountByName(aSystemId);
  } catch (const std::exception& e) {
    // A store fault counts neither as a failed nor as a passed logon, so the client is not
    // throttled for the gateway's own trouble.
    fThrottle.undecided(ticket);
    Logger().warn(SC_MODULE, "the account \"" + aSystemId + "\" cannot be read: " + e.what());
    logon.Status = ESME_RSYSERR;
    return logon;
  }
  if (!account) {
    logon.AnswerAt = fThrottle.failed(ticket);
    Logger().warn(SC_MODULE, "account \"" + aSystemId + "\" from " + aClientAddress +
                                 ": no such account -> fail");
    logon.Status = ESME_RINVSYSID;
    return logon;
  }
  // Compares the MD5 digest of the given password with the stored digest, in constant time.
  if (!equalsInConstantTime(account->PasswordDigest, encodeMD5(aPassword))) {
    logon.AnswerAt = fThrottle.failed(ticket);
    Logger().warn(SC_MODULE, "account \"" + aSystemId + "\" from " + aClientAddress +
                                 ": password wrong -> fail");
    logon.Status = ESME_RINVPASWD;
    return logon;
  }
  // The throttle is settled as passed before the rights are checked, so a correct password without
  // SMPP rights does not add to the failed logons.
  fThrottle.passed(ticket);
  try {
    logon.Status = bindRefusal(*account, aKind);
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE,
                  "the SMPP switch of \"" + aSystemId + "\" cannot be read: " + e.what());
    logon.Status = ESME_RSYSERR;
  }
  if (logon.Status != ESME_ROK) {
    Logger().warn(SC_MODULE, "account \"" + aSystemId + "\" from " + aClientAddress +
                                 " may not bind as " + smppBindName(aKind) + " -> fail");
    return logon;
  }
  // The digest is kept with the session's account so that mayStayBound can notice a changed
  // password.
  logon.Account = {account->Id, account->Name, account->PasswordDigest};
  return logon;
}

std::uint32_t TSMPPGatewayPort::checkMessage(const TSMPPAccount& aAccount,
                                             const TSMPPMessage& aMessage,
                                             TSendLimitVerdict& aCounted) {
  const TApiMessageRequest& request = aMessage.Request;
  // The limit is worked out in 64 bits: 365 days give 365·24·60·60·1000 = 31,536,000,000 ms,
  // beyond a 32-bit int.
  const std::int64_t scheduleMs = std::int64_t{fMaxScheduleDays} * 24 * 60 * 60 * 1000;
  if (request.SendAt && *request.SendAt > fStore.now().addMilliseconds(scheduleMs)) {
    return ESME_RINVSCHED;
  }
  if (request.Kind == TApiMessageRequest::TKind::Text) {
    // Both limits apply: at most IC_MAXSEGMENTTEXT characters, and no more SMS parts than
    // fMaxSMSParts.
    if (utf8ToCodePoints(request.Text).size() > static_cast<std::size_t>(IC_MAXSEGMENTTEXT) ||
        segmentsOfText(request.Text).Parts > fMaxSMSParts) {
      return ESME_RINVMSGLEN;
    }
  } else if (request.Data.size() > IC_SMPPMAXBINARYOCTETS) {
    return ESME_RINVMSGLEN;
  }
  if (!fPatterns.checkSMSForSend(request.To, aAccount.Id)) {
    return ESME_RINVDSTADR;
  }
  // Runs last, so a message refused by an earlier check is never counted against the send limit;
  // aCounted tells submit what to give back.
  aCounted = fStore.checkAndCountSend(aAccount.Id);
  return aCounted.Allowed ? ESME_ROK : ESME_RTHROTTLED;
}

TSMPPSubmitAnswer TSMPPGatewayPort::submit(const TSMPPAccount& aAccount,
                                           const TSMPPMessage& aMessage) {
  TSMPPSubmitAnswer answer;
  TSendLimitVerdict counted;
  try {
    answer.Status = checkMessage(aAccount, aMessage, counted);
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE,
                  "a message of \"" + aAccount.Name + "\" cannot be checked: " + e.what());
    answer.Status = ESME_RSYSERR;
  }
  if (answer.Status != ESME_ROK) {
    return answer;
  }
  TApiEnqueueResult result;
  try {
    result = fQueue.enqueue({aAccount.Id, aMessage.Request});
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE,
                   "a message of \"" + aAccount.Name + "\" cannot be queued: " + e.what());
  }
  using TOutcome = TApiEnqueueResult::TOutcome;
  // Every outcome but Queued gives the count back. A Repeated message is answered with the
  // existing message's id without costing a second send.
  if (result.Outcome != TOutcome::Queued) {
    fStore.uncountSendIfCounted(aAccount.Id, counted.Counted);
  }
  switch (result.Outcome) {
  case TOutcome::Queued:
  case TOutcome::Repeated:
    break;
  case TOutcome::QueueFull:
    answer.Status = ESME_RMSGQFUL;
    return answer;
  case TOutcome::Unencodable:
    answer.Status = ESME_RINVMSGLEN;
    return answer;
  case TOutcome::OptedOut:
  case TOutcome::Blocked:
    logSendRefusal("SMPP", aAccount.Name, aMessage.Request.To,
                   result.Outcome == TOutcome::Blocked ? TSendPermission::Blocked
                                                       : TSendPermission::OptedOut);
    answer.Status = ESME_RINVDSTADR;
    return answer;
  case TOutcome::ClientRefTaken:
  case TOutcome::Unavailable:
    answer.Status = ESME_RSYSERR;
    return answer;
  }
  answer.MessageId = std::to_string(result.Message.Id);
  // The wish is written only after queuing, because the receipt is keyed by the queue's message
  // id.
  if (aMessage.Wish != srwNone) {
    try {
      fStore.rememberReceiptWish(result.Message.Id, aAccount.Id, aMessage.Wish,
                                 result.Message.Created, textHead(aMessage));
      // A message that ended before its wish was written (cancelled, failed at once) gets its
      // receipt now; one made already is not made twice.
      if (const std::optional<TQueuedMessage> now = fQueue.find(result.Message.Id)) {
        // If the message already ended, its receipt is made here. A later state change of the
        // queue finds the receipt made and does not make it twice.
        noteStateChange(*now);
      }
    } catch (const std::exception& e) {
      Logger().error(SC_MODULE,
                     "message " + answer.MessageId +
                         " was queued, but its receipt cannot be asked for: " + e.what());
    }
  }
  return answer;
}

std::optional<TQueuedMessage> TSMPPGatewayPort::ownMessage(const TSMPPAccount& aAccount,
                                                           const std::string& aMessageId) {
  const std::optional<std::int64_t> key = messageKey(aMessageId);
  if (!key) {
    return std::nullopt;
  }
  std::optional<TQueuedMessage> message = fQueue.find(*key);
  // A message of another account is treated as missing, so one account cannot see that another's
  // message id exists.
  if (!message || message->AccountId != aAccount.Id) {
    return std::nullopt;
  }
  return message;
}

TSMPPQueryAnswer TSMPPGatewayPort::query(const TSMPPAccount& aAccount,
                                         const std::string& aMessageId) {
  TSMPPQueryAnswer answer;
  std::optional<TQueuedMessage> message;
  try {
    message = ownMessage(aAccount, aMessageId);
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, "message " + aMessageId + " cannot be read: " + e.what());
    answer.Status = ESME_RSYSERR;
    return answer;
  }
  if (!message) {
    answer.Status = ESME_RQUERYFAIL;
    return answer;
  }
  answer.State = messageStateOf(message->State);
  if (finalState(message->State)) {
    answer.FinalDate =
        smppTimeText(message->Delivered.value_or(message->Sent.value_or(fStore.now())));
    // error_code is a single octet, so the queue's code is clamped to 0–255.
    answer.Error = static_cast<std::uint8_t>(std::clamp(message->ErrorCode, 0, 255));
  }
  return answer;
}

std::uint32_t TSMPPGatewayPort::cancel(const TSMPPAccount& aAccount,
                                       const std::string& aMessageId) {
  try {
    const std::optional<TQueuedMessage> message = ownMessage(aAccount, aMessageId);
    if (!message) {
      // An id that is malformed, unknown or another account's is answered as an invalid message
      // id.
      return ESME_RINVMSGID;
    }
    switch (fQueue.cancel(message->Id)) {
    case TCancelOutcome::Cancelled:
      return ESME_ROK;
    case TCancelOutcome::TooLate:
    case TCancelOutcome::NotFound:
      return ESME_RCANCELFAIL;
    case TCancelOutcome::Unavailable:
      // Falls through to the system-error answer below.
      break;
    }
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, "message " + aMessageId + " cannot be cancelled: " + e.what());
  }
  return ESME_RSYSERR;
}

bool TSMPPGatewayPort::mayStayBound(const TSMPPAccount& aAccount, TSMPPBindKind aKind) {
  try {
    const std::optional<TApiAccount> account = fStore.accountById(aAccount.Id);
    // A changed password or a lost right ends the session at its next check.
    return account && account->PasswordDigest == aAccount.PasswordDigest &&
           bindRefusal(*account, aKind) == ESME_ROK;
  } catch (const std::exception&) {
    return true; // the database cannot tell now; asked again at the next check
  }
}

bool TSMPPGatewayPort::holdDelivery(int aAccountId, const std::string& aOwner) {
  try {
    // The hold lasts IC_DELIVERYLEASE (30 s) from the store's clock; the session has to renew it
    // before then, or another session may take over.
    const TDateTime until = fStore.now().addMilliseconds(
        std::chrono::duration_cast<std::chrono::milliseconds>(IC_DELIVERYLEASE).count());
    return fStore.holdDelivery(aAccountId, aOwner, until);
  } catch (const std::exception& e) {
    Logger().warn(SC_MODULE, "the deliveries of accountid=" + std::to_string(aAccountId) +
                                 " cannot be held: " + e.what());
    return false;
  }
}

void TSMPPGatewayPort::releaseDelivery(int aAccountId, const std::string& aOwner) {
  try {
    fStore.releaseDelivery(aAccountId, aOwner);
  } catch (const std::exception& e) {
    // the lease runs out by itself
    Logger().warn(SC_MODULE, "the deliveries of accountid=" + std::to_string(aAccountId) +
                                 " cannot be let go: " + e.what());
  }
}

std::vector<TSMPPDelivery> TSMPPGatewayPort::deliveries(int aAccountId, int aLimit) {
  std::vector<TSMPPDelivery> found;
  try {
    // Receipts come first. Received SMS only fill the room that is left: with aLimit 10 and 7
    // receipts waiting, at most 3 inbox entries are read.
    for (const TSMPPStoredReceipt& receipt : fStore.receipts(aAccountId, 0, aLimit)) {
      found.push_back({TSMPPDelivery::TKind::Receipt, receipt.Id, smppReceiptPdu(receipt)});
    }
    const int left = aLimit - static_cast<int>(found.size());
    if (left > 0) {
      for (const TInboxEntry& entry : fStore.inbox(aAccountId, 0, left)) {
        found.push_back({TSMPPDelivery::TKind::Received, entry.Cursor, smppReceivedPdu(entry)});
      }
    }
  } catch (const std::exception& e) {
    // What was gathered before the fault is still returned and handed out.
    Logger().warn(SC_MODULE, "what waits for accountid=" + std::to_string(aAccountId) +
                                 " cannot be read: " + e.what());
  }
  return found;
}

void TSMPPGatewayPort::delivered(int aAccountId, const TSMPPDelivery& aDelivery) {
  try {
    // Key is the receipt's id for a receipt and the inbox cursor for a received SMS, as deliveries
    // set them.
    if (aDelivery.Kind == TSMPPDelivery::TKind::Receipt) {
      fStore.removeReceipt(aDelivery.Key);
    } else {
      fStore.removeUnread(aAccountId, aDelivery.Key);
    }
  } catch (const std::exception& e) {
    // it stays and comes again: the client sees it twice rather than never
    Logger().warn(
        SC_MODULE,
        "a delivered " +
            std::string(aDelivery.Kind == TSMPPDelivery::TKind::Receipt ? "receipt" : "SMS") +
            " cannot be removed: " + e.what());
  }
}

bool TSMPPGatewayPort::noteStateChange(const TQueuedMessage& aMessage) {
  if (!finalState(aMessage.State)) {
    return false;
  }
  try {
    const std::string stat = receiptStat(aMessage.State);
    // A delivered message always reports error 0; any other error is clamped to 0–999, three
    // digits at most.
    const int error = stat == "DELIVRD" ? 0 : std::clamp(aMessage.ErrorCode, 0, 999);
    // makeReceipt's result, passed on, tells the module whether to wake the bound receivers.
    return fStore.makeReceipt(aMessage.Id, stat, error, aMessage.Delivered.value_or(fStore.now()));
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "the receipt of message " + std::to_string(aMessage.Id) +
                                  " cannot be stored: " + e.what());
    return false;
  }
}
