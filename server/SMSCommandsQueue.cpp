// The commands of the outgoing queue: "/sendsms" hands its SMS over, "/smsstatus" and
// "/cancelsms" look at them.
#include "common/AttributedDocument.h"
#include "common/LanguageTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "rules/NumberListsStore.h"
#include "server/SMSCommands.h"
#include "store/Accounts.h"
#include "webframework/WebParkedAnswer.h"

#include <nlohmann/json.hpp>

namespace {

// How long a parked "/sendsms" waits for its message at most (a queue of hours ahead of it);
// it is then told that the message is still under way.
constexpr std::chrono::hours IC_SENDWAITLIMIT{1};

// The message id as decimal text, as used in bodies and in the X-Message-Id header.
std::string idText(std::int64_t aId) {
  return std::to_string(aId);
}

// The separators are quoted so they are written literally. No time-zone conversion happens here:
// the "Z" is appended to the time as given.
std::string utcText(TDateTime aTime) {
  TFormatSettings settings;
  initGermanFormatSettings(settings);
  return formatDateTime("yyyy\"-\"MM\"-\"dd\"T\"hh\":\"mm\":\"ss\".\"zzz", aTime, settings) + "Z";
}

// An absent time becomes JSON null, so "sent" and "delivered" appear in every JSON status, unlike
// the attributed document, which leaves them out.
nlohmann::ordered_json timeOrNull(const std::optional<TDateTime>& aTime) {
  return aTime ? nlohmann::ordered_json(utcText(*aTime)) : nlohmann::ordered_json(nullptr);
}

// Delivered also counts as sent, so a waiting send that has already been confirmed is still
// answered 200.
bool sentState(TQueuedSMSState aState) {
  return aState == qsSent || aState == qsDelivered;
}

} // namespace

// The final answer of a parked waiting send. Sent or delivered gives status 200 and answer text
// "200". Any other state (failed, expired, uncertain, cancelled) gives 500 with empty answer text.
// The id header is set in both cases.
TWebResponse sendAnswerOf(const TQueuedSMS& aMessage) {
  TWebResponse answer;
  const bool sent = sentState(aMessage.State);
  answer.Status = sent ? 200 : 500;
  setSMSCommandAnswer(answer, sent ? "200" : "");
  answer.setHeader("X-Message-Id", idText(aMessage.Id));
  return answer;
}

// Hands aSend to the queue and turns each TSubmitStatus into an HTTP status and a "code:text"
// body; aStatus passes the raw outcome to the caller. An accepted or repeated message gets its id
// in X-Message-Id. A message that does not wait is answered 202 at once. A waiting one gets an
// empty body and a parked answer, which the queue's whenDone callback or the one-hour limit
// completes.
std::string TSMSCommands::queueSend(const TSMSSendRequest& aSend, const TSMSCommandParams& aParams,
                                    TWebResponse& aResponse, TSubmitStatus& aStatus) {
  const TSubmitResult result = fQueue.submit(aSend);
  aStatus = result.Status;
  TKvLogger& logger = Logger();
  // Each refusal sets its own status. ssNotStored and a waiting ssCodingError leave
  // aResponse.Status as the caller had it. Example: PartsNeeded 5 with MaxParts 3 gives
  // "400:message too long: the text needs 5 SMS, at most 3 are allowed".
  switch (result.Status) {
  case ssTooManyParts:
    aResponse.Status = 400;
    return "400:message too long: the text needs " + std::to_string(result.PartsNeeded) +
           " SMS, at most " + std::to_string(fQueue.getSettings().MaxParts) + " are allowed";
  case ssCodingError:
    logger.error(SC_LOGMODULE_SMSMODEM, "coding error: " + aSend.Receiver + ", \"" + aSend.Text +
                                            "\", [" + result.Error + "]");
    if (aSend.Waiting) {
      return {}; // the failed send of the description: 500, nothing more
    }
    aResponse.Status = 400;
    return "400:message cannot be sent: " + result.Error;
  case ssConflict:
    aResponse.Status = 409;
    return "409:clientref belongs to another message";
  // Both "full" outcomes give the client the same "503:queue full"; only the log line tells the
  // whole queue from the account's share.
  case ssFull:
    aResponse.Status = 503;
    logger.warn(SC_LOGMODULE_SENDSMSSERIAL, "queue full: sms from " + aParams.ClientAddress +
                                                " to " + aSend.Receiver + " refused, sc=503");
    return "503:queue full";
  case ssShareFull:
    aResponse.Status = 503;
    logger.warn(SC_LOGMODULE_SENDSMSSERIAL, "the account's share of the queue is full: sms from " +
                                                aParams.ClientAddress + " to " + aSend.Receiver +
                                                " refused, sc=503");
    return "503:queue full";
  case ssNotStored:
    return aSend.Waiting ? std::string() : std::string("500:db not connected");
  case ssOptedOut:
    aResponse.Status = 403;
    logSendRefusal("/sendsms", aParams.User, aSend.Receiver, TSendPermission::OptedOut);
    return "403:opted out";
  case ssBlocked:
    aResponse.Status = 403;
    logSendRefusal("/sendsms", aParams.User, aSend.Receiver, TSendPermission::Blocked);
    return "403:blocked";
  // A repeated clientref carries the earlier message, so a resubmission is answered with that
  // message's id and state path instead of a new message.
  case ssAccepted:
  case ssRepeated:
    break;
  }
  const TQueuedSMS& message = result.Message;
  aResponse.setHeader("X-Message-Id", idText(message.Id));
  // The debug line is built only when debug logging is on, since it concatenates several strings.
  if (result.Status == ssRepeated && logger.isDebug()) {
    logger.debug(SC_LOGMODULE_SENDSMSSERIAL, "clientref \"" + message.ClientRef +
                                                 "\" repeated: sms id=" + idText(message.Id) +
                                                 ", " + queuedSMSStateName(message.State));
  }
  if (!message.Waiting) {
    aResponse.Status = 202;
    return "202:" + idText(message.Id);
  }
  // The timeout answer is prepared in full before the park is handed out. A client still waiting
  // after IC_SENDWAITLIMIT then gets the same 202 and id as a non-waiting send. The lambda holds a
  // shared_ptr to the park, keeping it alive until the queue reports the message done.
  auto park = std::make_shared<TWebParkedAnswer>(IC_SENDWAITLIMIT);
  park->TimeoutAnswer.Status = 202;
  setSMSCommandAnswer(park->TimeoutAnswer, "202:" + idText(message.Id));
  park->TimeoutAnswer.setHeader("X-Message-Id", idText(message.Id));
  aResponse.Park = park;
  fQueue.whenDone(message.Id,
                  [park](const TQueuedSMS& aDone) { park->answer(sendAnswerOf(aDone)); });
  return {};
}

// The shared lookup of "/smsstatus" and "/cancelsms". It checks the account (send right required;
// PasswordCoded defaults to true) and then the queue parameters. It finds the message by Id, or
// else by ClientRef within the caller's account. Status starts at 500, so a refusal that sets no
// status of its own stays 500.
bool TSMSCommands::visibleMessage(const char* aCommand, const TSMSCommandParams& aParams,
                                  TWebResponse& aResponse, TQueuedSMS& aMessage,
                                  std::string& aRefusal) {
  aResponse.Status = 500;
  int accountId = 0;
  if (!checkAccount(aParams, ACT_SENDSMS, readBooleanText(aParams.PasswordCoded, true), aResponse,
                    aRefusal, accountId)) {
    return false;
  }
  if (const TParamFault fault = checkQueueParams(aParams)) {
    aRefusal = refuseParam(aCommand, aParams, fault, aResponse);
    return false;
  }
  bool found = false;
  if (!aParams.Id.empty()) {
    found = fQueue.find(std::stoll(aParams.Id), aMessage); // checked by checkQueueParams
  } else if (!aParams.ClientRef.empty()) {
    found = fQueue.findByClientRef(accountId, aParams.ClientRef, aMessage);
  } else {
    aResponse.Status = 400;
    aRefusal = parameterMissingText("id");
    return false;
  }
  // Another account's message is answered as one that does not exist.
  if (!found || (aMessage.AccountId != accountId &&
                 fStore.getAccountType(accountId) != IC_ACCOUNTTYPE_ADMIN)) {
    aResponse.Status = 404;
    aRefusal = "404";
    return false;
  }
  return true;
}

std::string TSMSCommands::processSMSStatus(const TSMSCommandParams& aParams,
                                           TWebResponse& aResponse) {
  TQueuedSMS message;
  std::string refusal;
  if (!visibleMessage("/smsstatus", aParams, aResponse, message, refusal)) {
    return refusal;
  }
  aResponse.Status = 200;
  // The format is compared case-insensitively, so "JSON" also selects the JSON body. Any other
  // value gives the attributed document after "200:".
  if (lowerAscii(aParams.Format) == "json") {
    aResponse.ContentType = SC_JSONCONTENTTYPE;
    return queuedSMSStatusJSON(message);
  }
  return "200:" + queuedSMSStatusDocument(message);
}

std::string TSMSCommands::processCancelSMS(const TSMSCommandParams& aParams,
                                           TWebResponse& aResponse) {
  TQueuedSMS message;
  std::string refusal;
  if (!visibleMessage("/cancelsms", aParams, aResponse, message, refusal)) {
    return refusal;
  }
  // After a successful lookup the status is still the 500 set by visibleMessage. ccNotConnected
  // falls out of the switch and keeps it, answering "500:db not connected".
  switch (fQueue.cancel(message)) {
  case ccCancelled:
    aResponse.Status = 200;
    Logger().info(SC_LOGMODULE_SENDSMSSERIAL, "sms id=" + idText(message.Id) + " to " +
                                                  message.Receiver + " cancelled by " +
                                                  aParams.ClientAddress);
    return "200";
  case ccTooLate:
    aResponse.Status = 409;
    // The state named is the one held in message when cancel returns, e.g. a message already sent
    // is refused with 409 and that state's name.
    return std::string("409:too late, the message is ") + queuedSMSStateName(message.State);
  case ccNotFound:
    aResponse.Status = 404;
    return "404";
  case ccNotConnected:
    break;
  }
  return "500:db not connected";
}

// ordered_json keeps the keys in the order written. "parts" is the part count, and "partStates"
// lists each part's state name in part order. Compact output (indent -1) with error_handler
// replace substitutes invalid UTF-8 in the receiver or error text instead of throwing.
std::string queuedSMSStatusJSON(const TQueuedSMS& aMessage) {
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const TQueuedSMSPart& part : aMessage.Parts) {
    parts.push_back(queuedSMSPartStateName(part.State));
  }
  const nlohmann::ordered_json document = {
      {"id", aMessage.Id},
      {"state", queuedSMSStateName(aMessage.State)},
      {"receiver", aMessage.Receiver},
      {"parts", aMessage.Parts.size()},
      {"attempts", aMessage.Attempts},
      {"error", aMessage.ErrorText},
      {"created", utcText(aMessage.Created)},
      {"sent", timeOrNull(aMessage.SentAt)},
      {"delivered", timeOrNull(aMessage.DeliveredAt)},
      {"partStates", parts},
  };
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The text form of the same status. Sent and delivered times appear only when set. Part states are
// joined with commas, e.g. three parts give their three state names as "a,b,c".
std::string queuedSMSStatusDocument(const TQueuedSMS& aMessage) {
  TAttributedDocument document;
  document.addInt64Attribute("id", "Id", aMessage.Id);
  document.addStringAttribute("state", "State", queuedSMSStateName(aMessage.State));
  document.addStringAttribute("receiver", "Receiver", aMessage.Receiver);
  document.addIntegerAttribute("parts", "Parts", static_cast<int>(aMessage.Parts.size()));
  document.addIntegerAttribute("attempts", "Attempts", aMessage.Attempts);
  document.addStringAttribute("error", "Error", aMessage.ErrorText);
  document.addDateTimeAttribute("created", "Created", aMessage.Created);
  if (aMessage.SentAt) {
    document.addDateTimeAttribute("sent", "Sent", *aMessage.SentAt);
  }
  if (aMessage.DeliveredAt) {
    document.addDateTimeAttribute("delivered", "Delivered", *aMessage.DeliveredAt);
  }
  std::string states;
  for (const TQueuedSMSPart& part : aMessage.Parts) {
    states += (states.empty() ? "" : ",") + std::string(queuedSMSPartStateName(part.State));
  }
  document.addStringAttribute("partstates", "PartStates", states);
  return document.getContent();
}
