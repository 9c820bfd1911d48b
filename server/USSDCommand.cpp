/*
 * Serves "/ussd": the method is checked first, then the administrator's credentials through the
 * shared throttle and accounts source, and only then the code parameter. The injected send
 * function's result is mapped to an HTTP status with a "<status>:<text>" plain-text body. Because
 * credentials come before the code, a request without valid credentials gets 403 even when its
 * code is missing.
 */
#include "server/USSDCommand.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "modem/VTModemCapabilities.h"
#include "modem/VTSMSManagerMessage.h"
#include "server/HTTPParamRules.h"
#include "server/HTTPParams.h"

namespace {

constexpr const char* SC_TEXTTYPE = "text/plain; charset=utf-8";

void answer(TWebResponse& aResponse, int aStatus, const std::string& aBody) {
  aResponse.Status = aStatus;
  aResponse.ContentType = SC_TEXTTYPE;
  // no-store keeps neither the network's answer nor a refusal in a browser or proxy cache.
  aResponse.setHeader("Cache-Control", "no-store");
  aResponse.Body = aBody;
}

} // namespace

bool TUSSDCommand::dispatch(const TWebRequest& aRequest, TWebResponse& aResponse) {
  // The path is lowercased before comparing, so "/USSD" also matches.
  if (lowerAscii(aRequest.Path) != "/ussd") {
    return false;
  }
  if (aRequest.Method != "GET" && aRequest.Method != "POST") {
    aResponse.setHeader("Allow", "GET, POST");
    answer(aResponse, 405, "405");
    return true;
  }
  // When this returns false, the response has already been set.
  if (!checkAdministrator(aRequest, aResponse)) {
    return true;
  }
  const std::string code = getHTTPParam(aRequest.QueryFields, aRequest.Body, "code");
  if (code.empty()) {
    answer(aResponse, 400, "400:HTTP-Parameter <code> not found, but required.");
    return true;
  }
  if (!isUSSDCode(code)) {
    answer(aResponse, 400, "400:not a USSD code: up to 160 of the characters 0-9 * # +");
    return true;
  }
  std::string text;
  // This call blocks the HTTP worker until the driver returns, for as long as the driver waits for
  // the network.
  const int result = fSend(code, text);
  switch (result) {
  case ICSMSRESULT_OK:
    answer(aResponse, 200, "200:" + text);
    break;
  case ICSMSRESULT_NOTACTIVE:
    answer(aResponse, 404, "404:modem not ready");
    break;
  case ICSMSRESULT_UNKNOWNERROR:
    answer(aResponse, 504, "504:no answer from the network");
    break;
  // Every other result, including ones not listed here, answers 502.
  default:
    answer(aResponse, 502, "502:the modem or the network refused the code");
    break;
  }
  return true;
}

bool TUSSDCommand::checkAdministrator(const TWebRequest& aRequest, TWebResponse& aResponse) {
  TSMSCommandParams params = readSMSCommandParams(aRequest.QueryFields, aRequest.Body);
  params.ClientAddress = aRequest.RemoteAddr;
  const TParamFault fault = checkCredentialParams(params);
  // The third argument is false only when the fault concerns the smsusr parameter itself, that is,
  // when the request carries no usable user name.
  const TLogonThrottle::TTicket ticket =
      fThrottle.admit(params.User, params.ClientAddress, !fault || fault.Name != "smsusr");
  if (ticket.Refused) {
    // A refused ticket answers at once, without any account lookup, and holds the answer until the
    // throttle's CheckAt.
    aResponse.HoldUntil = ticket.CheckAt;
    answer(aResponse, 403, "401");
    return false;
  }
  IGatewayStatusSource::TAccess access = IGatewayStatusSource::TAccess::Refused;
  // Faulty credential parameters skip the lookup and fall through as Refused, so they count as a
  // failed attempt.
  if (!fault) {
    try {
      access = fAccounts.checkAdministrator(params.User, params.Password,
                                            readBooleanText(params.PasswordCoded, true));
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SERVERCONTROLLER, std::string("ussd: ") + e.what());
      // An exception from the lookup is treated as a database outage rather than as wrong
      // credentials.
      access = IGatewayStatusSource::TAccess::Unavailable;
    }
  }
  switch (access) {
  case IGatewayStatusSource::TAccess::Administrator:
    fThrottle.passed(ticket);
    return true;
  case IGatewayStatusSource::TAccess::NotAdministrator:
    // The right password of an account that may not send codes: refused, but no guess.
    fThrottle.passed(ticket);
    answer(aResponse, 403, "401");
    Logger().warn(SC_LOGMODULE_SERVERCONTROLLER,
                  "ussd: account refused from " + params.ClientAddress + " -> fail");
    return false;
  case IGatewayStatusSource::TAccess::Unavailable:
    // An outage is neither a pass nor a failure, so the throttle gets undecided and no hold is
    // set.
    fThrottle.undecided(ticket);
    answer(aResponse, 403, "500:db not connected");
    return false;
  case IGatewayStatusSource::TAccess::Refused:
    break;
  }
  // failed gives the time until which this refusal's answer is held.
  aResponse.HoldUntil = fThrottle.failed(ticket);
  answer(aResponse, 403, "401");
  Logger().warn(SC_LOGMODULE_SERVERCONTROLLER,
                "ussd: account refused from " + params.ClientAddress + " -> fail");
  return false;
}
