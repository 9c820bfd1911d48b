#pragma once

#include "server/LogonThrottle.h"
#include "webframework/WebSession.h"

#include <cstdint>
#include <string>

// The session data of one browser: who logged on. Created by the new-session hook, owned by
// the framework's session, freed with it.
//
// A successful logon of an active, unexpired administration account (type 255) sets
// LoggedUser and the logged-on state, of this data and of the framework's session (which
// then gets a new token); logout ends the state and keeps the name. The password is not
// kept. Every other outcome is one failure, whatever the reason. Failed logons are slowed by
// the throttle of the process (TLogonThrottle), like the HTTP commands: a failure's answer is
// held back by its delay (TWebSession::holdAnswerUntil, no worker waits), a slowed guesser is
// refused unchecked, and a right password from anyone else is checked and answered at once.
// Threads: the requests of the session, one at a time.
class TIWUserSession : public TWebSessionData {
public:
  // aThrottle is not owned and outlives the session.
  TIWUserSession(TWebSession& aSession, TLogonThrottle& aThrottle);

  bool login(const std::string& aUserName, const std::string& aPassword,
             const std::string& aClientAddress);
  void logout();

  const std::string& LoggedUser() const { return fLoggedUser; }
  bool isLoggedOn() const { return fLoggedOn; }

private:
  // Whether the account may log on: the core's logon check, then type, active flag and
  // expiry. False also when the database is away (aUndecided tells).
  bool checkAdministrator(const std::string& aUserName, const std::string& aPassword,
                          bool& aUndecided) const;

  TWebSession& fSession; // the session that owns this data
  TLogonThrottle& fThrottle;
  std::string fLoggedUser;
  bool fLoggedOn = false;
};

// The session data of the request being handled (a page handler's session).
TIWUserSession& UserSession();
