/*
 * Wires the administration pages into the web framework: each page class is registered by name
 * with a factory, the session hooks are installed, and every page is gated behind the logon. A new
 * session gets its user-session data, which shares the logon throttle, and the logon page for its
 * client type. checkPage, the back-button hook and revisitPage all read that data's logged-on flag
 * and fall back to the logon page when it is false. showIWForm is the common move between pages:
 * find or create the target by class name, initialise it, show it, then release the page that was
 * left.
 */
#include "web/Navigation.h"

#include "logging/KvLogger.h"
#include "server/ServerController.h"
#include "web/AccountsForm.h"
#include "web/ListsForm.h"
#include "web/LogonForm.h"
#include "web/MainForm.h"
#include "web/QueueForm.h"
#include "web/RulesForm.h"
#include "web/SMSListForms.h"
#include "web/SendSMSForm.h"
#include "web/UserSession.h"

namespace {

constexpr const char* SC_MODULE = "web";

template <class TForm>
void registerForm(TWebPageClasses& aClasses, const std::string& aClassName) {
  // The factory captures nothing, so each call builds a fresh page of TForm bound to the session
  // that asks for it.
  aClasses.registerClass(aClassName, [](TWebSession& aSession) -> std::unique_ptr<TWebPage> {
    return std::make_unique<TForm>(aSession);
  });
}

bool isLoggedOn(TWebSession& aSession) {
  // A session without data, or with data of another type, counts as logged off.
  const auto* data = dynamic_cast<const TIWUserSession*>(aSession.getData());
  return data != nullptr && data->isLoggedOn();
}

bool isLogonPage(const TWebPage* aPage) {
  // A page not derived from TAdminForm never counts as a logon page, so showLogonPage releases it.
  const auto* form = dynamic_cast<const TAdminForm*>(aPage);
  return form != nullptr && form->isLogonPage();
}

std::string logonClassFor(const TWebSession& aSession) {
  const TWebClientType type = aSession.getClientType();
  // Only ctUnknown and ctHTML40 get the full logon page; every other client type gets the "32"
  // page, and mainFormClassFor maps this same choice to the main pages.
  return type == ctUnknown || type == ctHTML40 ? "TLogonForm" : "TLogonForm32";
}

// The session's logon page for its client type, shown; the pages a logged-off session may
// not see are released.
TWebPage* showLogonPage(TWebSession& aSession, TWebPage* aRefused) {
  const std::string logonClass = logonClassFor(aSession);
  // A live logon page is reused; if creation yields null, nothing is shown and null is returned.
  TWebPage* logon = aSession.findPage(logonClass);
  if (logon == nullptr) {
    logon = aSession.createPage(logonClass);
  }
  // A refused page that is itself a logon page is kept, since it may be the page about to be
  // shown.
  if (aRefused != nullptr && !isLogonPage(aRefused)) {
    aSession.releasePage(*aRefused);
  }
  if (logon != nullptr) {
    aSession.showPage(*logon);
  }
  return logon;
}

bool isPageName(const std::string& aName) {
  // Checks a browser-supplied name before it becomes a class name: 1 to 64 ASCII letters or
  // digits, so "QueueForm" passes while "Queue-Form" and "" fail.
  if (aName.empty() || aName.size() > 64) {
    return false;
  }
  for (const char c : aName) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

} // namespace

bool showIWForm(TWebPage& aAppForm, const std::string& aClass, const std::any& aParam) {
  TWebSession& session = aAppForm.getSession();
  TWebPage* page = session.findPage(aClass);
  if (page == nullptr) {
    page = session.createPage(aClass);
  }
  // An unknown class is logged and the current page stays shown and unreleased.
  if (page == nullptr) {
    Logger().warn(SC_MODULE, "page class \"" + aClass + "\" is not available");
    return false;
  }
  // Only TAdminForm pages receive aParam through doInitialize; other pages are shown as they are.
  if (auto* form = dynamic_cast<TAdminForm*>(page)) {
    form->doInitialize(aParam);
  }
  session.showPage(*page);
  // Going to the page already shown must not release it, since it has just become the shown page.
  if (page != &aAppForm) {
    session.releasePage(aAppForm);
  }
  return true;
}

std::string mainFormClassFor(const TWebSession& aSession) {
  return logonClassFor(aSession) == "TLogonForm" ? "TMainForm" : "TMainForm32";
}

void registerAdministrationPageClasses(TWebPageClasses& aClasses) {
  registerForm<TLogonForm>(aClasses, "TLogonForm");
  registerForm<TLogonForm32>(aClasses, "TLogonForm32");
  registerForm<TMainForm>(aClasses, "TMainForm");
  registerForm<TMainForm32>(aClasses, "TMainForm32");
  registerForm<TAccountsForm>(aClasses, "TAccountsForm");
  registerForm<TSendSMSForm>(aClasses, "TSendSMSForm");
  registerForm<TSMSReceivedForm>(aClasses, "TSMSReceivedForm");
  registerForm<TSMSSentForm>(aClasses, "TSMSSentForm");
  registerForm<TQueueForm>(aClasses, "TQueueForm");
  registerForm<TRulesForm>(aClasses, "TRulesForm");
  registerForm<TOptOutsForm>(aClasses, "TOptOutsForm");
  registerForm<TBlocksForm>(aClasses, "TBlocksForm");
}

void TAdministrationPages::registerWith(TWebApplication& aApplication,
                                        TIWServerController& aController) {
  registerAdministrationPageClasses(aApplication.pageClasses());
  // The hooks capture this, and the exception hook captures the controller by reference, so both
  // must outlive the application's sessions.
  aApplication.OnNewSession = [this](TWebSession& aSession) {
    IWServerControllerBaseNewSession(aSession);
  };
  aApplication.OnBackButton = [this](TWebSession& aSession, const std::string& aPageName,
                                     bool& aHandled, bool& aExecute) {
    IWServerControllerBaseBackButton(aSession, aPageName, aHandled, aExecute);
  };
  aApplication.OnCheckPage = [this](TWebSession& aSession, TWebPage* aPage) {
    return checkPage(aSession, aPage);
  };
  aApplication.OnRevisitPage = [this](TWebSession& aSession, const std::string& aPageName,
                                      std::string& aNotice) {
    return revisitPage(aSession, aPageName, aNotice);
  };
  aApplication.OnException = [&aController](const std::exception& aException, bool& aHandled) {
    aController.IWServerControllerBaseException(aException, aHandled);
  };
}

void TAdministrationPages::IWServerControllerBaseNewSession(TWebSession& aSession) {
  // The session data is set before the first page is created, so that page and the later hooks
  // find a TIWUserSession.
  aSession.setData(std::make_unique<TIWUserSession>(aSession, fThrottle));
  TWebPage* start = aSession.createPage(logonClassFor(aSession));
  if (start != nullptr) {
    aSession.showPage(*start);
  }
}

void TAdministrationPages::IWServerControllerBaseBackButton(TWebSession& aSession,
                                                            const std::string& aPageName,
                                                            bool& aHandled, bool& aExecute) {
  // Both flags start true; the cases below clear them when the event is refused or left to the
  // framework.
  aHandled = true;
  aExecute = true;
  // An empty name means the main page; a class name is the page name with "T" in front, so
  // "QueueForm" becomes "TQueueForm".
  const std::string name = aPageName.empty() ? "MainForm" : aPageName;
  const std::string className = "T" + name;
  TWebPage* page = aSession.findPage(className);
  if (!isLoggedOn(aSession) && (page == nullptr || !isLogonPage(page)) &&
      className != "TLogonForm" && className != "TLogonForm32") {
    // Nothing but the logon page before a logon, whatever page the browser names.
    showLogonPage(aSession, nullptr);
    aExecute = false;
    return;
  }
  // Only names passing isPageName are ever created here; a constructor that throws is logged and
  // handled like an unknown class.
  if (page == nullptr && isPageName(name)) {
    try {
      page = aSession.createPage(className);
    } catch (const std::exception& e) {
      Logger().error(SC_MODULE, "creating page \"" + className + "\": " + e.what());
      page = nullptr;
    }
  }
  if (page == nullptr) {
    // No page found or made: the event goes back to the framework.
    aHandled = false;
    return;
  }
  aSession.setActivePage(*page);
}

bool TAdministrationPages::revisitPage(TWebSession& aSession, const std::string& aPageName,
                                       std::string& aNotice) {
  const std::string className = "T" + aPageName;
  const bool logonPage = className == "TLogonForm" || className == "TLogonForm32";
  // A logged-off session is refused on any page; the logon page gets no notice, because it is
  // already where the user must go.
  if (!isLoggedOn(aSession)) {
    if (!logonPage) {
      aNotice = "Sie sind abgemeldet; bitte melden Sie sich neu an.";
    }
    return false;
  }
  if (logonPage) {
    aNotice = "Sie sind angemeldet. Zum Abmelden dient das Symbol „Abmelden“ der Hauptseite.";
    return false;
  }
  // showIWForm needs a page to leave, so without an active page nothing is shown.
  if (!isPageName(aPageName) || aSession.getActivePage() == nullptr) {
    return false;
  }
  // The revisited page is initialised again and the active page is released, as for any other
  // navigation.
  return showIWForm(*aSession.getActivePage(), className);
}

TWebPage* TAdministrationPages::checkPage(TWebSession& aSession, TWebPage* aPage) {
  // A given page passes when it is a logon page or the session is logged on.
  if (aPage != nullptr && (isLogonPage(aPage) || isLoggedOn(aSession))) {
    return aPage;
  }
  if (aPage == nullptr && isLoggedOn(aSession)) {
    // Every page was released: back to the main page.
    const std::string mainClass = mainFormClassFor(aSession);
    TWebPage* main = aSession.findPage(mainClass);
    // Only a freshly created main page is initialised; a live one keeps its state and is shown
    // again.
    if (main == nullptr && (main = aSession.createPage(mainClass)) != nullptr) {
      if (auto* form = dynamic_cast<TAdminForm*>(main)) {
        form->doInitialize({});
      }
    }
    if (main != nullptr) {
      aSession.showPage(*main);
      return main;
    }
  }
  // Every other case, including a null page of a logged-off session, ends on the logon page, which
  // releases aPage.
  return showLogonPage(aSession, aPage);
}
