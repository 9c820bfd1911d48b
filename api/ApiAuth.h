#pragma once

#include "api/ApiRequest.h"
#include "api/ApiStore.h"
#include "server/LogonThrottle.h"
#include "webframework/WebRequest.h"

#include <string>

// Who called the API.
struct TApiCaller {
  int AccountId = 0;
  std::string Name;
  int Type = 0;
};

// What an endpoint asks of its caller beyond a valid logon of an active account that has
// not expired.
enum class TApiNeed { Logon, Send, Receive, SendOrReceive, Administrator };

// The authentication of the JSON API: HTTP basic authentication with the account's name and
// password, checked against the stored MD5 digest as the commands check it, or a bearer token
// of the account. Wrong passwords and unknown tokens are slowed as the commands slow them,
// through the commands' throttle (the same keys: an account name and a client address), so a
// guess costs the same on either interface; the answer to a failure is held back
// (TWebResponse::HoldUntil) rather than a worker waiting.
// Threads: any number of HTTP workers. The store and the throttle are not owned.
class TApiAuthenticator {
public:
  TApiAuthenticator(TApiStore& aStore, TLogonThrottle& aThrottle)
      : fStore(aStore), fThrottle(aThrottle) {}

  // True with the caller filled in; otherwise aFault is 401 ("unauthorized": no or wrong
  // credentials), 403 ("forbidden": the account is inactive, expired, or lacks the right)
  // or 503 ("unavailable": the accounts cannot be read), and aResponse may be held back.
  bool authenticate(const TWebRequest& aRequest, TApiNeed aNeed, TApiCaller& aCaller,
                    TApiFault& aFault, TWebResponse& aResponse);

private:
  // The one place that asks the throttle: the account found for the credentials (none when
  // they are wrong), checked under the throttle's slowing of wrong ones.
  std::optional<TApiAccount> checkThrottled(const TApiCredentials& aCredentials,
                                            const std::string& aClientAddress,
                                            TWebResponse& aResponse);

  TApiStore& fStore;
  TLogonThrottle& fThrottle;
};
