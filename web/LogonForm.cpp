/*
 * Builds two logon pages, a styled one and a plain one with its style sheets cleared, and both
 * hand the typed name and password to runLogon. runLogon asks the user session to log in with the
 * client's address. On failure it shows a message and empties both fields. On success it finds or
 * creates the main page of the given class, shows it and releases the logon page.
 */
#include "web/LogonForm.h"

#include "web/UserSession.h"
#include "webframework/WebSession.h"

namespace {

// Each field pair on the styled page sits in its own region with the "logonrow" class.
TWebRegion& addRow(TAdminForm& aPage, const std::string& aName, TWebRegion& aParent) {
  auto& row = aPage.add<TWebRegion>(aName, &aParent);
  row.CssClass = "logonrow";
  return row;
}

} // namespace

void runLogon(TAdminForm& aLogonPage, TWebEdit& aUserName, TWebEdit& aPassword, TWebLabel& aOutput,
              const std::string& aMainClass) {
  // Both values are copied before the password field is emptied. The field is emptied whether the
  // login succeeds or fails, so the password is never left in the page.
  const std::string password = aPassword.Text;
  const std::string userName = aUserName.Text;
  aPassword.Text.clear();
  if (!UserSession().login(userName, password, aLogonPage.getSession().getClientAddress())) {
    aOutput.Caption = "Anmeldung fehlgeschlagen!";
    aUserName.Text.clear();
    return;
  }
  TWebSession& session = aLogonPage.getSession();
  TWebPage* main = session.findPage(aMainClass);
  // Only a main page created here gets doInitialize. A main page already in the session is shown
  // as it stands.
  if (main == nullptr) {
    main = session.createPage(aMainClass);
    if (auto* form = dynamic_cast<TAdminForm*>(main)) {
      form->doInitialize({});
    }
  }
  // When the class cannot be created, the logon page stays shown with no message, even though the
  // user session has already accepted the login.
  if (main != nullptr) {
    session.showPage(*main);
    // The logon page is released only after the main page has been shown.
    session.releasePage(aLogonPage);
  }
}

TLogonForm::TLogonForm(TWebSession& aSession) : TAdminForm(aSession, "LogonForm") {
  Title = "Anmeldung (Parlino)";
  addTopBar();
  auto& main = add<TWebRegion>("rgnMain");
  auto& box = add<TWebRegion>("rgnLogon", &main);
  box.CssClass = "logonbox";
  lbProductInfo = &add<TWebLabel>("lbProductInfo", &box);
  lbProductInfo->Caption = "Bitte geben Sie Ihren Nutzernamen und das zugehörige Passwort für "
                           "den SMS Server ein.";
  auto& userRow = addRow(*this, "rgnUserName", box);
  auto& userLabel = add<TWebLabel>("lbUserName", &userRow);
  userLabel.Caption = "Nutzername:";
  userLabel.ForControl = "edtUsername";
  edtUsername = &add<TWebEdit>("edtUsername", &userRow);
  auto& passwordRow = addRow(*this, "rgnPassword", box);
  auto& passwordLabel = add<TWebLabel>("lbPassword", &passwordRow);
  passwordLabel.Caption = "Passwort:";
  passwordLabel.ForControl = "edtPassword";
  edtPassword = &add<TWebPasswordEdit>("edtPassword", &passwordRow);
  // Enter in the password field logs on just as the button does. The plain page sets no such
  // handler.
  edtPassword->OnSubmit = [this] { btnLogOnClick(); };
  auto& buttonRow = addRow(*this, "rgnButton", box);
  btnLogOn = &add<TWebButton>("btnLogOn", &buttonRow);
  btnLogOn->Caption = "Anmelden...";
  btnLogOn->OnClick = [this] { btnLogOnClick(); };
  lbOutput = &add<TWebLabel>("lbOutput", &box);
  lbOutput->CssClass = "output";
  lbOutput->Font = {"red", true, 18};

  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lbFooterNotice", &footer).Caption =
      "Parlino SMS-Gateway: Zugang nur für Administratoren.";
  add<TWebLabel>("IWLabel1", &footer).Caption = "Verwendete Icons von: ";
  lnkIcons = &addIconsLink(&footer);
}

void TLogonForm::btnLogOnClick() {
  runLogon(*this, *edtUsername, *edtPassword, *lbOutput, "TMainForm");
}

// The plain variant has no top bar, row regions or footer, and it opens "TMainForm32" instead of
// "TMainForm".
TLogonForm32::TLogonForm32(TWebSession& aSession) : TAdminForm(aSession, "LogonForm32") {
  Title = "Anmeldung kvGateway";
  StyleSheets.clear();
  add<TWebLabel>("lbInfo").Caption = "Bitte melden Sie sich am kvGateway an.";
  auto& userRow = add<TWebRegion>("rgnUserName");
  auto& userLabel = add<TWebLabel>("lbUserName", &userRow);
  userLabel.Caption = "Nutzername:";
  userLabel.ForControl = "edtUsername";
  edtUsername = &add<TWebEdit>("edtUsername", &userRow);
  auto& passwordRow = add<TWebRegion>("rgnPassword");
  auto& passwordLabel = add<TWebLabel>("lbPassword", &passwordRow);
  passwordLabel.Caption = "Passwort:";
  passwordLabel.ForControl = "edtPassword";
  edtPassword = &add<TWebPasswordEdit>("edtPassword", &passwordRow);
  btnLogOn = &add<TWebButton>("btnLogOn");
  btnLogOn->Caption = "Anmelden";
  btnLogOn->OnClick = [this] { btnLogOnClick(); };
  lbOutput = &add<TWebLabel>("lbOutput");
  lbOutput->Font = {"red", true, 0};
}

void TLogonForm32::btnLogOnClick() {
  runLogon(*this, *edtUsername, *edtPassword, *lbOutput, "TMainForm32");
}
