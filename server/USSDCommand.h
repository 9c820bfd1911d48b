#pragma once

#include "server/GatewayStatus.h"
#include "server/LogonThrottle.h"
#include "webframework/WebRequest.h"

#include <functional>
#include <string>

// "/ussd" on the HTTP port: an administration account (smsusr, smspwd as the digest unless
// smspwdcoded is false) sends a USSD code (code, "*100#") through the modem and gets the
// network's answer as text. Answers, as "<status>:<text>" bodies in UTF-8 (text/plain):
//   200 "200:<answer>"; 400 "400:..." for a missing or malformed code; 403 "401" for
//   credentials that are not those of an active administration account, "500:db not
//   connected"; 404 "404:modem not ready"; 502 "502:..." when the modem or the network
//   refused the code; 504 "504:..." when no answer came in time; 405 for a method other than
//   GET and POST.
// Wrong credentials are slowed by the logon throttle the process shares, as for the commands;
// the right password of an account that is no administration account is refused at once.
// Threads: any number of HTTP workers; a request blocks while the network answers (up to the
// driver's USSD wait), and the driver lets one request through at a time. The accounts source
// and the throttle are not owned and outlive the command; the throttle's lock is a leaf.
class TUSSDCommand {
public:
  // Sends a code and gives the answer; results as the serial modem driver's sendUSSD.
  using TSendUSSD = std::function<int(const std::string& aCode, std::string& aAnswer)>;

  TUSSDCommand(IGatewayStatusSource& aAccounts, TSendUSSD aSend, TLogonThrottle& aThrottle)
      : fAccounts(aAccounts), fSend(std::move(aSend)), fThrottle(aThrottle) {}

  // Answers the request when its path is "/ussd" (any case); false for any other path.
  bool dispatch(const TWebRequest& aRequest, TWebResponse& aResponse);

private:
  // The administration account of the request, slowed when wrong; false with the answer set.
  bool checkAdministrator(const TWebRequest& aRequest, TWebResponse& aResponse);

  IGatewayStatusSource& fAccounts;
  TSendUSSD fSend;
  TLogonThrottle& fThrottle;
};
