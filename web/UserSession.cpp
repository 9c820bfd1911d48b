/*
 * Keeps one browser session's logon. login asks the process's throttle for a ticket, checks the
 * account through checkAdministrator, and resolves the ticket as passed, failed or undecided.
 * checkAdministrator first asks the database for the password and account type, then the core's
 * check for the remaining conditions. It reports an unreachable database as undecided rather than
 * as a failure. UserSession fetches this data from the session of the current request.
 */
#include "web/UserSession.h"

#include "logging/KvLogger.h"
#include "server/ServerController.h"
#include "store/Accounts.h"

#include <cassert>

namespace {
constexpr const char* SC_MODULE = "web";
} // namespace

TIWUserSession::TIWUserSession(TWebSession& aSession, TLogonThrottle& aThrottle)
    : fSession(aSession), fThrottle(aThrottle) {}

bool TIWUserSession::checkAdministrator(const std::string& aUserName, const std::string& aPassword,
                                        bool& aUndecided) const {
  // aUndecided is reset first, so every false return that does not set it counts as a plain
  // failure.
  aUndecided = false;
  if (!hasIWServerController()) {
    aUndecided = true;
    return false;
  }
  TIWServerController& controller = IWServerController();
  int accountType = -1;
  if (!controller.database().login(aUserName, aPassword, accountType)) {
    // A wrong password with a connected database is a failure; with the connection gone it is
    // undecided.
    aUndecided = !controller.database().isConnected();
    return false;
  }
  if (accountType != IC_ACCOUNTTYPE_ADMIN) {
    return false;
  }
  // The core's logon check looks at neither the active flag nor the expiry.
  switch (controller.checkAdministrator(aUserName, aPassword, false)) {
  case IGatewayStatusSource::TAccess::Administrator:
    return true;
  case IGatewayStatusSource::TAccess::Unavailable:
    aUndecided = true;
    return false;
  case IGatewayStatusSource::TAccess::NotAdministrator:
  // Both fall through to the warning below, which names inactivity or expiry as the reason.
  case IGatewayStatusSource::TAccess::Refused:
    break;
  }
  Logger().warn(SC_MODULE, "logon of \"" + aUserName +
                               "\" refused: the account is inactive or expired (session #" +
                               std::to_string(fSession.getSerial()) + ")");
  return false;
}

bool TIWUserSession::login(const std::string& aUserName, const std::string& aPassword,
                           const std::string& aClientAddress) {
  const std::string session = "session #" + std::to_string(fSession.getSerial());
  const TLogonThrottle::TTicket ticket = fThrottle.admit(aUserName, aClientAddress);
  if (ticket.Refused) {
    Logger().warn(SC_MODULE, "logon of \"" + aUserName + "\" from " + aClientAddress +
                                 " refused unchecked, too many failed logons (" + session + ")");
    // A refused ticket is answered late, at its CheckAt, without the password being looked at.
    fSession.holdAnswerUntil(ticket.CheckAt);
    return false;
  }
  bool undecided = false;
  bool ok = false;
  try {
    ok = checkAdministrator(aUserName, aPassword, undecided);
  } catch (...) {
    fThrottle.undecided(ticket); // the database could not tell; the error goes on
    throw;
  }
  if (ok) {
    fThrottle.passed(ticket);
    fLoggedUser = aUserName;
    fLoggedOn = true;
    fSession.setLoggedOn(true);
    Logger().info(SC_MODULE, "administrator \"" + aUserName + "\" logged on (" + session + ")");
    return true;
  }
  // Undecided outcomes do not add to the failures; a failure's delay holds back this answer.
  if (undecided) {
    fThrottle.undecided(ticket);
  } else {
    fSession.holdAnswerUntil(fThrottle.failed(ticket));
  }
  Logger().warn(SC_MODULE, "logon of \"" + aUserName + "\" failed (" + session + ")");
  return false;
}

void TIWUserSession::logout() {
  if (fLoggedOn) {
    Logger().info(SC_MODULE, "administrator \"" + fLoggedUser + "\" logged out (session #" +
                                 std::to_string(fSession.getSerial()) + ")");
  }
  // The name stays in fLoggedUser; only the state is cleared, also when nobody was logged on.
  fLoggedOn = false;
  fSession.setLoggedOn(false);
}

TIWUserSession& UserSession() {
  TWebSession* session = currentWebSession();
  assert(session != nullptr && "page handlers run inside a request of a session");
  auto* data = dynamic_cast<TIWUserSession*>(session->getData());
  assert(data != nullptr && "the new-session hook attaches the session data");
  return *data;
}
