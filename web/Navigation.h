#pragma once

#include "server/LogonThrottle.h"
#include "webframework/WebApplication.h"

#include <any>
#include <chrono>
#include <memory>
#include <string>

class TIWServerController;

// The navigation rule of every page that leads to another: the session's live page of
// aClass, else a new one, is initialised with aParam and shown, and aAppForm (the page left)
// is released. False, with nothing changed, when the class is unknown.
bool showIWForm(TWebPage& aAppForm, const std::string& aClass, const std::any& aParam = {});

// The main page of the session's client type: "TMainForm", or "TMainForm32" for browsers of
// the reduced markup. The close buttons of the other pages lead there.
std::string mainFormClassFor(const TWebSession& aSession);

// The administration pages as the framework runs them: the page classes, the new-session
// hook (session data and the logon page for the browser's client type), the back-button rule,
// the access rule (only the logon pages until an administrator has logged on), and the core's
// exception hook. The sessions' logons share the process's logon throttle (not owned; it
// outlives every session, as this object does: destroy the framework's sessions first).
class TAdministrationPages {
public:
  explicit TAdministrationPages(TLogonThrottle& aThrottle) : fThrottle(aThrottle) {}
  void registerWith(TWebApplication& aApplication, TIWServerController& aController);

  // The hooks, for the framework and for tests.
  void IWServerControllerBaseNewSession(TWebSession& aSession);
  void IWServerControllerBaseBackButton(TWebSession& aSession, const std::string& aPageName,
                                        bool& aHandled, bool& aExecute);
  TWebPage* checkPage(TWebSession& aSession, TWebPage* aPage);
  // The browser went back or forward to a page of the session: shown by the navigation rule
  // (initialised again, the page left released) when the administrator may see it; the logon
  // page of a logged-on session, and every page but the logon page of a logged-off one, are
  // refused with a notice.
  bool revisitPage(TWebSession& aSession, const std::string& aPageName, std::string& aNotice);

  TLogonThrottle& throttle() { return fThrottle; }

private:
  TLogonThrottle& fThrottle;
};

// Registers the page classes of the administration with a class list.
void registerAdministrationPageClasses(TWebPageClasses& aClasses);
