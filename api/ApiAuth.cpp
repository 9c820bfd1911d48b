/*
 * Decides whether a web request may call an API endpoint. The Authorization header is parsed into
 * basic or bearer credentials, checkThrottled looks the account up under the logon throttle, and
 * authenticate then checks that the account is active, not expired and holds the right the
 * endpoint needs. Each failure fills a TApiFault with its status and message; a success fills the
 * caller with the account's id, name and type. The throttle ticket taken in checkThrottled is
 * settled there as passed, failed or undecided before it returns or rethrows.
 */
#include "api/ApiAuth.h"

#include "common/TextTools.h"
#include "logging/KvLogger.h"
#include "store/Accounts.h"

namespace {

constexpr const char* SC_MODULE = "api.auth";

// Maps an endpoint's need onto the rights of the account type; a plain logon needs no right, and a
// value outside the listed cases falls through to false.
bool mayDo(const TApiAccount& aAccount, TApiNeed aNeed) {
  switch (aNeed) {
  case TApiNeed::Logon:
    return true;
  case TApiNeed::Send:
    return accountAllows(aAccount.Type, ACT_SENDSMS);
  case TApiNeed::Receive:
    return accountAllows(aAccount.Type, ACT_RECEIVESMS);
  case TApiNeed::SendOrReceive:
    return accountAllows(aAccount.Type, ACT_SENDSMS) ||
           accountAllows(aAccount.Type, ACT_RECEIVESMS);
  case TApiNeed::Administrator:
    return aAccount.Type == IC_ACCOUNTTYPE_ADMIN;
  }
  return false;
}

} // namespace

bool TApiAuthenticator::authenticate(const TWebRequest& aRequest, TApiNeed aNeed,
                                     TApiCaller& aCaller, TApiFault& aFault,
                                     TWebResponse& aResponse) {
  const TApiCredentials credentials = parseAuthorization(aRequest.getHeader("Authorization"));
  // A missing or unreadable header is refused before the throttle is asked, so it neither counts
  // as a failed guess nor is held back.
  if (credentials.Kind == TApiCredentials::TKind::None ||
      credentials.Kind == TApiCredentials::TKind::Malformed) {
    aFault = {401, "unauthorized",
              "log on with HTTP basic authentication (account and password) or a bearer token"};
    return false;
  }
  std::optional<TApiAccount> account;
  try {
    account = checkThrottled(credentials, aRequest.RemoteAddr, aResponse);
  } catch (const EApiUnavailable& e) {
    aFault = {503, "unavailable", "the accounts cannot be read now, try again later"};
    return false;
  }
  if (!account) {
    aFault = {401, "unauthorized", "the account name, password or token is wrong"};
    return false;
  }
  // Checked only after the credentials proved right, so a caller learns that an account is
  // inactive or expired only with its correct password or token.
  if (!account->Active || !notExpired(account->Expiration)) {
    Logger().warn(SC_MODULE, "account \"" + account->Name + "\" is inactive or expired -> fail");
    aFault = {403, "forbidden", "the account is inactive or expired"};
    return false;
  }
  if (!mayDo(*account, aNeed)) {
    aFault = {403, "forbidden", "the account may not do this"};
    return false;
  }
  aCaller = {account->Id, account->Name, account->Type};
  return true;
}

std::optional<TApiAccount> TApiAuthenticator::checkThrottled(const TApiCredentials& aCredentials,
                                                             const std::string& aClientAddress,
                                                             TWebResponse& aResponse) {
  const bool basic = aCredentials.Kind == TApiCredentials::TKind::Basic;
  // A bearer token names no account: only the client's address counts its failures.
  const TLogonThrottle::TTicket ticket =
      fThrottle.admit(basic ? aCredentials.User : std::string(), aClientAddress,
                      basic && !aCredentials.User.empty());
  // A refused ticket is answered without reading the store at all, and the response is held until
  // the time the throttle names.
  if (ticket.Refused) {
    aResponse.HoldUntil = ticket.CheckAt;
    Logger().warn(SC_MODULE, "account \"" + aCredentials.User + "\" from " + aClientAddress +
                                 " refused unchecked, too many failed logons -> fail");
    return std::nullopt;
  }
  std::optional<TApiAccount> account;
  try {
    if (basic) {
      account = fStore.accountByName(aCredentials.User);
      // The stored MD5 digest is compared in constant time; a mismatch clears the account, so a
      // wrong password is counted below exactly like an unknown name.
      if (account &&
          !equalsInConstantTime(account->PasswordDigest, encodeMD5(aCredentials.Password))) {
        account.reset();
      }
    } else if (const std::optional<int> owner = fStore.accountOfToken(aCredentials.Token)) {
      account = fStore.accountById(*owner);
    }
  } catch (...) {
    fThrottle.undecided(ticket); // the database could not tell
    throw;
  }
  if (account) {
    fThrottle.passed(ticket);
    return account;
  }
  // failed returns the moment until which the answer to this failure is held back.
  aResponse.HoldUntil = fThrottle.failed(ticket);
  Logger().warn(SC_MODULE, basic ? "account \"" + aCredentials.User + "\" from " + aClientAddress +
                                       ": name or password wrong -> fail"
                                 : "an unknown bearer token from " + aClientAddress + " -> fail");
  return std::nullopt;
}
