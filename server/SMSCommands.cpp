#include "server/SMSCommands.h"

#include "common/AttributedDocument.h"
#include "common/LanguageTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "common/UniCodeTools.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "webframework/WebParkedAnswer.h"
#include "webframework/WebRequestHead.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace {

constexpr int IC_BASE64BUFFERSIZE = 500;
constexpr const char* SC_JSONBEGIN = "{\"messages\":[";
constexpr const char* SC_JSONEND = "]}";
// SMS of the queue read, and written, at a time by "/getnewsms": an answer of at most one page
// goes out whole, a longer one as it is read.
constexpr std::size_t IC_UNREADPAGE = 100;

std::string bytesAsHex(const std::vector<std::uint8_t>& aBytes) {
  return encodeHexBytes(
      std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()));
}

enum class TSMSKind { Text, Binary, Push };

// "txt", "bin" or "push" in any case; anything else is text.
TSMSKind kindOf(const std::string& aType) {
  const std::string type = lowerAscii(aType);
  if (type == "bin") {
    return TSMSKind::Binary;
  }
  return type == "push" ? TSMSKind::Push : TSMSKind::Text;
}

// What goes to the modem: the text of a text SMS, the bytes of a binary or push SMS, decoded
// from the message as the coding says. Only the form the kind needs is made.
struct TSendRequest {
  TSMSKind Kind = TSMSKind::Text;
  std::string Text;
  std::vector<std::uint8_t> Data;
};

TSendRequest buildSendRequest(TSMSKind aKind, const std::string& aCoding,
                              const std::string& aMessage) {
  TSendRequest request;
  request.Kind = aKind;
  const std::string coding = lowerAscii(aCoding);
  if (aKind == TSMSKind::Text) {
    if (coding == "base64") {
      request.Text = decodeBase64(aMessage);
    } else if (coding == "base16") {
      // Hexadecimal data give no text, but a message that is no hexadecimal text is refused
      // as for the data kinds.
      std::vector<std::uint8_t> unused;
      DecodeHexStringToBA(aMessage, unused);
    } else {
      request.Text = aMessage;
    }
    return request;
  }
  if (coding == "base64") {
    request.Data.resize(IC_BASE64BUFFERSIZE);
    request.Data.resize(static_cast<std::size_t>(
        decodeBase64Buf(aMessage, request.Data.data(), IC_BASE64BUFFERSIZE)));
  } else if (coding == "base16") {
    DecodeHexStringToBA(aMessage, request.Data);
  } else {
    const std::string bytes = utf8ToLatin1(aMessage);
    request.Data.assign(bytes.begin(), bytes.end());
  }
  return request;
}

// What the queue gets of a "/sendsms" that passed its checks: the data of a binary or push
// SMS as hexadecimal text.
TSMSSendRequest queueRequestOf(const TSMSCommandParams& aParams, int aAccountId,
                               const std::string& aReceiver, const TSendRequest& aRequest) {
  TSMSSendRequest send;
  send.AccountId = aAccountId;
  send.ClientRef = aParams.ClientRef;
  send.Receiver = aReceiver;
  send.Kind = aRequest.Kind == TSMSKind::Binary ? qkBinary
              : aRequest.Kind == TSMSKind::Push ? qkPush
                                                : qkText;
  send.Text = aRequest.Kind == TSMSKind::Text ? aRequest.Text : bytesAsHex(aRequest.Data);
  send.Waiting = aParams.Wait != "0";
  send.Modem = aParams.Modem;
  send.Flash = aParams.Flash == "1";
  send.Transactional = aParams.Transactional == "1";
  if (!aParams.Validity.empty()) {
    send.ValidityMinutes = std::stoi(aParams.Validity); // checked by checkQueueParams
  }
  return send;
}

// An account name as a log line shows it: at most 40 characters (the formatter escapes control
// characters).
std::string shownName(const std::string& aName) {
  const std::u32string characters = utf8ToCodePoints(aName);
  if (characters.size() <= 40) {
    return "\"" + aName + "\"";
  }
  return "\"" + codePointsToUtf8(characters.substr(0, 40)) + "...\"";
}

const char* const SC_CHECKMODULE = "db.checkaccount";

} // namespace

std::string parameterMissingText(const std::string& aName) {
  return "400:HTTP-Parameter <" + aName + "> not found, but required.";
}

void setSMSCommandAnswer(TWebResponse& aResponse, const std::string& aBody) {
  aResponse.ContentType = "text/txt";
  aResponse.setHeader("Content-Encoding", "ISO-8859-1");
  aResponse.setHeader("encoding", "ISO-8859-1");
  aResponse.Body = utf8ToLatin1(aBody);
}

namespace {

// Answers a request no command runs for: a method HTTP does not know, or an unknown
// command (501 "404"); a command asked with another method than GET or POST (405). True
// when it answered.
bool refuseRequest(const TWebRequest& aRequest, bool aKnownCommand, TWebResponse& aResponse) {
  TKvLogger& logger = Logger();
  const std::string& path = aRequest.Path;
  if (!isStandardWebMethod(aRequest.Method)) {
    // A method HTTP does not know (PROPFIND, FOO) is answered as an unknown request.
    aResponse.Status = 501;
    setSMSCommandAnswer(aResponse, "404");
    if (logger.isWarn()) {
      logger.warn(SC_LOGMODULE_SERVERCONTROLLER, "UNKNOWN request method \"" +
                                                     aRequest.Method.substr(0, 32) + "\" for \"" +
                                                     path + "\", sc=501");
    }
    return true;
  }
  if (!aKnownCommand) {
    aResponse.Status = 501;
    setSMSCommandAnswer(aResponse, "404");
    if (logger.isWarn()) {
      logger.warn(SC_LOGMODULE_SERVERCONTROLLER, "UNKNOWN request \"" + path + "\", sc=501");
    }
    return true;
  }
  if (aRequest.Method != "GET" && aRequest.Method != "POST") {
    // A HEAD is a GET without the body, but a command is no document: running it would
    // deliver or send for an answer nobody reads.
    aResponse.Status = 405;
    aResponse.setHeader("Allow", "GET, POST");
    setSMSCommandAnswer(aResponse, "405");
    if (logger.isWarn()) {
      logger.warn(SC_LOGMODULE_SERVERCONTROLLER,
                  "request \"" + path + "\" with method " + aRequest.Method + " refused, sc=405");
    }
    return true;
  }
  return false;
}

} // namespace

TSMSCommands::THandler TSMSCommands::handlerOf(const std::string& aCommand) {
  if (aCommand == "/sendsms") {
    return &TSMSCommands::processSendSMSSerialModem;
  }
  if (aCommand == "/getnewsms") {
    return &TSMSCommands::processGetNewSMSSerialModem;
  }
  if (aCommand == "/clearmemoryserialmodem") {
    return &TSMSCommands::processClearMemorySerialModem;
  }
  if (aCommand == "/smsstatus") {
    return &TSMSCommands::processSMSStatus;
  }
  if (aCommand == "/cancelsms") {
    return &TSMSCommands::processCancelSMS;
  }
  return nullptr;
}

void TSMSCommands::dispatch(const TWebRequest& aRequest, TWebResponse& aResponse) {
  TKvLogger& logger = Logger();
  const std::string& path = aRequest.Path;
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SERVERCONTROLLER, "new request \"" + path + "\"...");
  }
  const THandler handler = handlerOf(lowerAscii(path));
  if (refuseRequest(aRequest, handler != nullptr, aResponse)) {
    return;
  }
  try {
    TSMSCommandParams params = readSMSCommandParams(aRequest.QueryFields, aRequest.Body);
    params.ClientAddress = aRequest.RemoteAddr;
    const std::string body = (this->*handler)(params, aResponse);
    if (aResponse.Park) {
      // Answered later; or already, when its message was done before the handler returned.
      if (std::optional<TWebResponse> early = aResponse.Park->takeEarly()) {
        aResponse = std::move(*early);
      }
    } else if (aResponse.ContentType == SC_JSONCONTENTTYPE) {
      aResponse.Body = body; // UTF-8, as it is
    } else {
      setSMSCommandAnswer(aResponse, body);
    }
    if (logger.isTrace()) {
      logger.trace(SC_LOGMODULE_SERVERCONTROLLER, "request \"" + path + "\" processed, sc=200");
    }
  } catch (const std::exception& e) {
    logger.error(SC_LOGMODULE_HTTPCOMMAND, e.what());
    setSMSCommandAnswer(aResponse, std::string("500:") + e.what());
    logger.error(SC_LOGMODULE_SERVERCONTROLLER,
                 "error processing request \"" + path + "\", sc=501: " + e.what(), KVLCAT_RUNNING,
                 &e);
  }
}

std::string TSMSCommands::processSendSMSSerialModem(const TSMSCommandParams& aParams,
                                                    TWebResponse& aResponse) {
  aResponse.Status = 500;
  // A waiting client needs a modem now; without wait the message waits in the queue for one.
  if (aParams.Wait != "0" && !fModem.isActive()) {
    aResponse.Status = 404;
    return {};
  }
  std::string refusal;
  int accountId = 0;
  if (!checkAccount(aParams, ACT_SENDSMS, readBooleanText(aParams.PasswordCoded, true), aResponse,
                    refusal, accountId)) {
    return refusal;
  }
  const std::string receiver = normaliseReceiver(aParams.Receiver);
  if (!validSendParams(aParams, receiver, aResponse, refusal)) {
    return refusal;
  }
  const TSendRequest request =
      buildSendRequest(kindOf(aParams.Type), aParams.Coding, aParams.Message);
  if (checkParamValue(request.Text, IC_MAXMESSAGELENGTH, true) != TParamFaultKind::None) {
    // A decoded text is held to the rules of a plain one.
    return refuseParam("/sendsms", aParams, {"message", TParamFaultKind::ControlCharacters},
                       aResponse);
  }
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SENDSMSSERIAL, "SMS-TYPE is: \"" + aParams.Type + "\"");
  }
  if (aParams.Transactional == "1" && (!MayMarkTransactional || !MayMarkTransactional(accountId))) {
    aResponse.Status = 403;
    return "403:the account may not send transactional messages";
  }
  TSendLimitDecision counted;
  if (!maySendTo(receiver, accountId, aResponse, refusal, counted)) {
    return refusal;
  }
  // Only a message the queue accepts counts against the limits: not a repeat, not a refusal.
  TSubmitStatus status = ssNotStored;
  std::string answer;
  try {
    answer = queueSend(queueRequestOf(aParams, accountId, receiver, request), aParams, aResponse,
                       status);
  } catch (...) {
    uncountSend(accountId, counted);
    throw;
  }
  if (status != ssAccepted) {
    uncountSend(accountId, counted);
  }
  return answer;
}

void TSMSCommands::uncountSend(int aAccountId, const TSendLimitDecision& aCounted) {
  ISendLimitCheck* limits = fSendLimits.load();
  if (limits != nullptr && aCounted.Counted) {
    limits->uncountSend(aAccountId, aCounted);
  }
}

bool TSMSCommands::validSendParams(const TSMSCommandParams& aParams, const std::string& aReceiver,
                                   TWebResponse& aResponse, std::string& aRefusal) {
  if (const TParamFault fault = checkSendSMSParams(aParams)) {
    aRefusal = refuseParam("/sendsms", aParams, fault, aResponse);
    return false;
  }
  if (const TParamFault fault = checkQueueParams(aParams)) {
    aRefusal = refuseParam("/sendsms", aParams, fault, aResponse);
    return false;
  }
  if (aParams.Receiver.empty()) {
    aResponse.Status = 400;
    aRefusal = parameterMissingText("receiver");
    return false;
  }
  if (aParams.Message.empty()) {
    aResponse.Status = 400;
    aRefusal = parameterMissingText("message");
    return false;
  }
  if (!aParams.Modem.empty() && (!IsModemName || !IsModemName(aParams.Modem))) {
    aResponse.Status = 400;
    aRefusal = "400:unknown modem";
    return false;
  }
  // A client that waits is answered by this process, so one of its modems must send there;
  // without wait another process's modem may.
  if (aParams.Wait != "0" && ModemSendsTo && !ModemSendsTo(aReceiver, aParams.Modem)) {
    aResponse.Status = 400;
    aRefusal = "400:no modem sends to this receiver";
    return false;
  }
  return true;
}

bool TSMSCommands::maySendTo(const std::string& aReceiver, int aAccountId, TWebResponse& aResponse,
                             std::string& aRefusal, TSendLimitDecision& aCounted) {
  if (!fStore.checkSMSForSend(aReceiver, aAccountId)) {
    aResponse.Status = 403;
    TKvLogger& logger = Logger();
    if (logger.isTrace()) {
      logger.trace(SC_LOGMODULE_SENDSMSSERIAL, "send forbidden for recipient=" + aReceiver +
                                                   " and accountid=" + std::to_string(aAccountId));
    }
    aRefusal = "403:no rights to send";
    return false;
  }
  if (ISendLimitCheck* limits = fSendLimits.load()) {
    aCounted = limits->checkAndCountSend(aAccountId);
    if (!aCounted.Allowed) {
      aResponse.Status = 429;
      aResponse.setHeader("Retry-After", std::to_string(aCounted.RetryAfterSeconds));
      aRefusal = "429:rate limit";
      return false;
    }
  }
  return true;
}

void TSMSCommands::setMaxSMSParts(int aValue) {
  fMaxSMSParts = aValue;
  TSMSQueueSettings settings = fQueue.getSettings();
  settings.MaxParts = aValue;
  fQueue.setSettings(settings);
}

bool TSMSCommands::checkAccount(const TSMSCommandParams& aParams, TKVSMSSAction aAction,
                                bool aIsMD5, TWebResponse& aResponse, std::string& aRefusal,
                                int& aAccountId) {
  aAccountId = -1;
  const TParamFault fault = checkCredentialParams(aParams);
  const TLogonThrottle::TTicket ticket =
      fThrottle.admit(aParams.User, aParams.ClientAddress, !fault || fault.Name != "smsusr");
  if (ticket.Refused) {
    aResponse.Status = 403;
    aRefusal = std::to_string(SSMS_UNAUTHORIZED);
    aResponse.HoldUntil = ticket.CheckAt;
    Logger().warn(SC_CHECKMODULE, "account " + shownName(aParams.User) + " from " +
                                      aParams.ClientAddress +
                                      " refused unchecked, too many failed logons -> fail");
    return false;
  }
  bool passes = false;
  if (fault) {
    // Such a name or password belongs to no account; it never goes to the database.
    aRefusal = std::to_string(SSMS_UNAUTHORIZED);
    Logger().warn(SC_CHECKMODULE, "account " + shownName(aParams.User) +
                                      " refused: " + paramFaultText(fault) + " -> fail");
  } else {
    try {
      passes = fStore.checkAccount(aParams.User, aParams.Password, aAction, aRefusal, aAccountId,
                                   aIsMD5);
    } catch (...) {
      fThrottle.undecided(ticket); // the database could not tell; the error goes on
      throw;
    }
  }
  if (!passes) {
    aResponse.Status = 403;
  }
  if (passes || aRefusal == std::to_string(SSMS_FORBIDDEN)) {
    fThrottle.passed(ticket); // the password was right, whether or not the account may do this
  } else if (aRefusal == std::to_string(SSMS_UNAUTHORIZED)) {
    aResponse.HoldUntil = fThrottle.failed(ticket);
  } else {
    fThrottle.undecided(ticket); // the database could not tell
  }
  return passes;
}

std::string TSMSCommands::refuseParam(const char* aCommand, const TSMSCommandParams& aParams,
                                      const TParamFault& aFault, TWebResponse& aResponse) {
  aResponse.Status = 400;
  const std::string text = paramFaultText(aFault);
  Logger().warn(SC_LOGMODULE_SERVERCONTROLLER, std::string("request \"") + aCommand + "\" from " +
                                                   aParams.ClientAddress +
                                                   " refused, sc=400: " + text);
  return "400:" + text;
}

bool TSMSCommands::beginDelivery(int aAccountId, TSteadyTime aDeadline) {
  TUniqueLock lock(fCSUnreadAccounts);
  while (fDelivering.count(aAccountId) != 0) {
    if (!fUnreadAccountFreed.waitUntil(lock, aDeadline) && fDelivering.count(aAccountId) != 0) {
      return false;
    }
  }
  fDelivering.insert(aAccountId);
  return true;
}

TUnreadReading TSMSCommands::readQueue(int aAccountId, TSteadyTime aDeadline) {
  constexpr auto IC_HELDRETRY = std::chrono::milliseconds(20);
  for (;;) {
    TUnreadReading reading = fStore.readSMSUnRead(aAccountId);
    const auto now = std::chrono::steady_clock::now();
    if (!reading.HeldElsewhere || now >= aDeadline) {
      return reading;
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(IC_HELDRETRY, aDeadline - now));
  }
}

void TSMSCommands::endDelivery(int aAccountId) {
  {
    TScopedLock lock(fCSUnreadAccounts);
    fDelivering.erase(aAccountId);
  }
  fUnreadAccountFreed.notifyAll();
}

std::string unreadSMSDocumentLine(const TVTSMSManagerMessage& aSMS, std::size_t aIndex) {
  TAttributedDocument record;
  record.addStringAttribute("sender", "Sender", aSMS.getRecipient());
  record.addStringAttribute("message", "Message", aSMS.getTheMessage());
  record.addStringAttribute("data", "Data", aSMS.getMessageDataPDU());
  record.addIntegerAttribute("msgtype", "MsgType", static_cast<int>(aSMS.getMessageType()));
  record.addIntegerAttribute("msgindex", "MsgIndex", -1);
  record.addIntegerAttribute("msgstate", "MsgState", -1);
  record.addIntegerAttribute("msglength", "MsgLength",
                             static_cast<int>(utf8ToCodePoints(aSMS.getTheMessage()).size()));
  record.addDateTimeAttribute("msgtime", "MsgTime", aSMS.getMessageTimestamp());
  // The record attribute's line as the whole document writes it ("id;struct;caption;value;"
  // and CR LF, the caption and the nested text in Base64); the lines of "0", "1", ... one
  // after another are the whole document, built without looking for duplicate names and
  // without the copy through the text form (which gives the same text back).
  const std::string index = std::to_string(aIndex);
  return index + ";struct;" + encodeBase64(index) + ";" + encodeBase64(record.getContent()) +
         ";\r\n";
}

std::string unreadSMSJSONItem(const TVTSMSManagerMessage& aSMS) {
  TFormatSettings settings;
  initGermanFormatSettings(settings);
  const nlohmann::ordered_json item = {
      {"sender", aSMS.getRecipient()},
      {"message", aSMS.getTheMessage()},
      {"data", aSMS.getMessageDataPDU()},
      {"msgtype", static_cast<int>(aSMS.getMessageType())},
      {"msgindex", -1},
      {"msgstate", -1},
      {"msglength", static_cast<int>(utf8ToCodePoints(aSMS.getTheMessage()).size())},
      {"msgtime", formatDateTime("yyyy\"-\"MM\"-\"dd\"T\"hh\":\"mm\":\"ss\".\"zzz",
                                 aSMS.getMessageTimestamp(), settings)},
  };
  // Texts that are no valid UTF-8 (they should not occur) are written with U+FFFD.
  return item.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string unreadSMSAsJSON(const std::vector<const TVTSMSManagerMessage*>& aMessages) {
  std::string text = SC_JSONBEGIN;
  for (std::size_t i = 0; i < aMessages.size(); ++i) {
    text += (i == 0 ? "" : ",") + unreadSMSJSONItem(*aMessages[i]);
  }
  return text + SC_JSONEND;
}

// One answer of "/getnewsms" on its way: the reading of the account's queue, the text of the
// SMS read so far, and after the writing the deletion of what went out. Shared by the
// response's BodyWriter and OnWritten, which run one after the other on the worker thread;
// the account is free again once OnWritten ran or the response is gone.
class TUnreadDelivery {
public:
  TUnreadDelivery(TSMSCommands& aCommands, int aAccountId, bool aJSON)
      : fCommands(aCommands), fAccountId(aAccountId), fJSON(aJSON) {}
  ~TUnreadDelivery() { release(); }
  TUnreadDelivery(const TUnreadDelivery&) = delete;
  TUnreadDelivery& operator=(const TUnreadDelivery&) = delete;

  std::unique_ptr<ISMSUnreadReader> Reader;

  // The next page of the queue; empty at its end (noted, so that the deletion may follow).
  std::vector<TSMSUnreadItem> readPage() {
    std::vector<TSMSUnreadItem> page;
    if (!fReadToEnd && (!Reader || !Reader->read(page, IC_UNREADPAGE))) {
      fReadToEnd = true;
      traceFound();
    }
    return page;
  }

  // The text of a page: the document's lines (or JSON objects) of its SMS, numbered on.
  std::string render(const std::vector<TSMSUnreadItem>& aPage) {
    TKvLogger& logger = Logger();
    std::string text;
    for (const TSMSUnreadItem& item : aPage) {
      const TVTSMSManagerMessage& sms = item.SMS;
      const std::size_t index = fCount++;
      if (fJSON) {
        text += (index == 0 ? "" : ",") + unreadSMSJSONItem(sms);
      } else {
        text += unreadSMSDocumentLine(sms, index);
      }
      if (logger.isTrace()) {
        fTracedKeys.push_back(item.Key); // for the deletion's lines; only while tracing
        logger.trace(SC_LOGMODULE_GETNEWSMS,
                     "unread sms loaded sender=\"" + sms.getRecipient() + "\", time=\"" +
                         coreDateTimeText(sms.getMessageTimestamp()) + "\", msg=\"" +
                         sms.getTheMessage() + "\", index=" + std::to_string(index) +
                         ", type=" + (sms.getMessageType() != VTSMSMMT_TEXT ? "binary" : "text"));
      }
    }
    return text;
  }

  // The rest of a long answer after aStart, page by page as it is read.
  bool writeRest(const TWebResponse::TWebBodySink& aWrite, const std::string& aStart) {
    if (!aWrite(aStart)) {
      return false;
    }
    for (;;) {
      const std::vector<TSMSUnreadItem> page = readPage();
      if (page.empty()) {
        return !fJSON || aWrite(SC_JSONEND);
      }
      if (!aWrite(render(page))) {
        return false;
      }
    }
  }

  // After the writing: what went out whole is deleted, all of it in one transaction.
  void written(bool aComplete) {
    TKvLogger& logger = Logger();
    if (!aComplete || !fReadToEnd) {
      logger.warn(SC_LOGMODULE_GETNEWSMS, "the answer with " + std::to_string(fCount) +
                                              " sms for accountid=" + std::to_string(fAccountId) +
                                              " was not written completely: they stay queued");
      release();
      return;
    }
    try {
      Reader->deleteRead();
      for (std::size_t i = 0; i < fTracedKeys.size(); ++i) {
        logger.trace(SC_LOGMODULE_GETNEWSMS, "sms id=\"" + std::to_string(fTracedKeys[i]) +
                                                 "\", index=\"" + std::to_string(i) + "\" deleted");
      }
    } catch (const std::exception& e) {
      // Delivered, but still queued: the client may get them once more.
      logger.error(SC_LOGMODULE_GETNEWSMS, std::to_string(fCount) +
                                               " sms for accountid=" + std::to_string(fAccountId) +
                                               " delivered, but not deleted: " + e.what());
    }
    release();
  }

  std::size_t count() const { return fCount; }
  bool readToEnd() const { return fReadToEnd; }

private:
  void traceFound() const {
    TKvLogger& logger = Logger();
    if (logger.isTrace()) {
      logger.trace(SC_LOGMODULE_GETNEWSMS, "found \"" + std::to_string(fCount) + "\" unread sms");
    }
  }
  void release() {
    if (!fReleased) {
      fReleased = true;
      Reader.reset(); // its transaction ends before the next reading of the account begins
      fCommands.endDelivery(fAccountId);
    }
  }

  TSMSCommands& fCommands;
  const int fAccountId;
  const bool fJSON;
  std::size_t fCount = 0;
  bool fReadToEnd = false;
  bool fReleased = false;
  std::vector<std::int64_t> fTracedKeys;
};

namespace {

// "/getnewsms" with no SMS to deliver: 200 "200", or the JSON document without messages.
std::string answerNothingNew(bool aJSON, TWebResponse& aResponse) {
  aResponse.Status = 200;
  if (aJSON) {
    aResponse.ContentType = SC_JSONCONTENTTYPE;
    return std::string(SC_JSONBEGIN) + SC_JSONEND;
  }
  return std::string("200");
}

// "/getnewsms" with the SMS the delivery reads: 201 with the whole answer when it fits a
// page, else its first two pages and a writer for the rest; nothing new when the queue is
// empty. The delivery deletes what went out once the answer is written.
std::string answerUnread(const std::shared_ptr<TUnreadDelivery>& aDelivery, bool aJSON,
                         TWebResponse& aResponse) {
  const std::vector<TSMSUnreadItem> first = aDelivery->readPage();
  if (first.empty()) {
    return answerNothingNew(aJSON, aResponse);
  }
  std::string start = aDelivery->render(first);
  std::vector<TSMSUnreadItem> second = aDelivery->readPage();
  aResponse.Status = 201;
  aResponse.OnWritten = [delivery = aDelivery](bool aComplete) { delivery->written(aComplete); };
  if (aJSON) {
    aResponse.ContentType = SC_JSONCONTENTTYPE;
    start = SC_JSONBEGIN + start;
  } else {
    start = "201:" + start;
  }
  if (second.empty()) {
    return aJSON ? start + SC_JSONEND : start; // the whole answer, with its length
  }
  start += aDelivery->render(second);
  // Longer than a page: written as it is read.
  aResponse.BodyWriter = [delivery = aDelivery, start](const TWebResponse::TWebBodySink& aWrite) {
    return delivery->writeRest(aWrite, start);
  };
  return {};
}

} // namespace

std::string TSMSCommands::processGetNewSMSSerialModem(const TSMSCommandParams& aParams,
                                                      TWebResponse& aResponse) {
  aResponse.Status = 500;
  std::string refusal;
  int accountId = 0;
  if (!checkAccount(aParams, ACT_RECEIVESMS, readBooleanText(aParams.PasswordCoded, true),
                    aResponse, refusal, accountId)) {
    return refusal;
  }
  if (const TParamFault fault = checkGetNewSMSParams(aParams)) {
    return refuseParam("/getnewsms", aParams, fault, aResponse);
  }
  const bool json = lowerAscii(aParams.Format) == "json";
  // One answer per account on its way at a time, in this process and in every other one
  // sharing the database: two would deliver the same SMS.
  const TSteadyTime deadline = std::chrono::steady_clock::now() + fUnreadBusyWait;
  if (!beginDelivery(accountId, deadline)) {
    Logger().info(SC_LOGMODULE_GETNEWSMS, "an answer for accountid=" + std::to_string(accountId) +
                                              " is still on its way: this fetch delivers nothing");
    return answerNothingNew(json, aResponse);
  }
  auto delivery = std::make_shared<TUnreadDelivery>(*this, accountId, json);
  fStore.claimCommitTransaction();
  TUnreadReading reading = readQueue(accountId, deadline);
  if (reading.HeldElsewhere) {
    Logger().info(SC_LOGMODULE_GETNEWSMS,
                  "an answer for accountid=" + std::to_string(accountId) +
                      " is on its way from another gateway process: this fetch delivers nothing");
    return answerNothingNew(json, aResponse);
  }
  delivery->Reader = std::move(reading.Reader);
  return answerUnread(delivery, json, aResponse);
}

std::string TSMSCommands::processClearMemorySerialModem(const TSMSCommandParams& aParams,
                                                        TWebResponse& aResponse) {
  aResponse.Status = 500;
  std::string refusal;
  int accountId = 0;
  // The password is always taken as the digest here.
  if (!checkAccount(aParams, ACT_CLEARSMSMEMORY, true, aResponse, refusal, accountId)) {
    return refusal;
  }
  if (fModem.clearMemory() != 0) {
    aResponse.Status = 404;
    return "404";
  }
  aResponse.Status = 200;
  TKvLogger& logger = Logger();
  if (logger.isTrace()) {
    logger.trace(SC_LOGMODULE_SENDSMSSERIAL,
                 "sms memory clear done from accountid=" + std::to_string(accountId));
  }
  return "200";
}

std::string describeWebRequest(const TWebRequest* aRequest) {
  if (aRequest == nullptr) {
    return "Request is \"nil\"!";
  }
  const TWebRequest& r = *aRequest;
  const std::pair<const char*, std::string> items[] = {
      {"Method", r.Method},
      {"ProtocolVersion", r.ProtocolVersion},
      {"URL", r.Path},
      {"Query", r.QueryText},
      {"PathInfo", r.Path},
      {"PathTranslated", r.Path},
      {"Authorization", r.getHeader("Authorization")},
      {"CacheControl", r.getHeader("Cache-Control")},
      {"Cookie", r.getHeader("Cookie")},
      {"From", r.getHeader("From")},
      {"Host", r.getHeader("Host")},
      {"Referer", r.getHeader("Referer")},
      {"UserAgent", r.getHeader("User-Agent")},
      {"ContentEncoding", r.getHeader("Content-Encoding")},
      {"ContentType", r.ContentType},
      {"ContentLength", std::to_string(r.Body.size())},
      {"ContentVersion", r.getHeader("Content-Version")},
      {"Content", r.Body},
      {"Connection", r.getHeader("Connection")},
      {"DerivedFrom", r.getHeader("Derived-From")},
      {"Title", r.getHeader("Title")},
      {"RemoteAddr", r.RemoteAddr},
      {"RemoteHost", r.RemoteAddr},
      {"ScriptName", ""},
      {"ServerPort", std::to_string(r.LocalPort)},
      {"InternalPathInfo", r.Path},
      {"InternalScriptName", ""},
  };
  std::string text;
  for (const auto& [name, value] : items) {
    text += std::string(name) + "=" + value + ";";
  }
  return text;
}
