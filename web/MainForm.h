#pragma once

#include "modem/VTModemCapabilities.h"
#include "modem/VTModemState.h"
#include "web/AdminForm.h"
#include "web/Dashboard.h"

#include <string>

// What the modem offers and the driver chose, one line; empty before the first start-up.
std::string modemCapabilitiesWords(const TVTModemCapabilities& aCaps);

// The main page of full browsers ("Hauptseite"): the logged-on user, the overview of the SMS
// still queued per account, the ways to the other pages, the modem's state with the links to
// start and stop it, what the modem offers, a USSD request, and logout.
class TMainForm : public TAdminForm {
public:
  explicit TMainForm(TWebSession& aSession);

  void doInitialize(const std::any& aParam) override;
  void onRender() override;
  void doLogout();
  void updateWelcomeTreeView();

  std::string getLoggedUsername() const { return lblLoggedUsername->Caption; }
  void setLoggedUsername(const std::string& aName) { lblLoggedUsername->Caption = aName; }

  TWebImageButton* imgLogout;
  TWebLabel* lblLoggedUsername;
  TWebTreeView* tvWelcome;
  TWebImageButton* btnRefreshOverview;
  TWebLabel* lblStateInfo;
  TWebLink* lnkStartSerialModem;
  TWebLink* lnkStopSerialModem;
  TWebLabel* lblModemStateInfo;
  TWebLabel* lblModemState;
  TWebLabel* lblModemCapabilities;
  TWebEdit* edtUSSDCode;
  TWebButton* btnSendUSSD;
  TWebLabel* lblUSSDAnswer;
  TWebMarkup* mkModems;   // the dashboard's modems and the gateway's line
  TWebMarkup* mkActivity; // the chart of the last 24 hours

private:
  // The parts of the page: the dashboard, the overview of unread SMS, the buttons to the other
  // pages, the modem's administration with its USSD row.
  void addDashboard(TWebRegion& aMain);
  void addOverview(TWebRegion& aColumns);
  void addNavigationPanel(TWebRegion& aColumns);
  void addAdministration(TWebRegion& aMain);
  void addUSSDRow(TWebRegion& aAdministration);
  void sendUSSD();
  void navigate(const std::string& aClass);
  TWebImageButton& addNavigation(TWebRegion& aParent, const std::string& aButton,
                                 const std::string& aLabel, const std::string& aImage,
                                 const std::string& aHint, const std::string& aText,
                                 const std::string& aClass);
};

// The main page of simple browsers ("Hauptmenü kvGateway"): the user name, logout, and as
// text links what the full main page offers: the four pages, starting and stopping the
// modem, with the modem's state line.
class TMainForm32 : public TAdminForm {
public:
  explicit TMainForm32(TWebSession& aSession);

  void doInitialize(const std::any& aParam) override;
  void onRender() override;
  void doLogout();

  std::string getLoggedUsername() const { return lblLoggedUsername->Caption; }
  void setLoggedUsername(const std::string& aName) { lblLoggedUsername->Caption = aName; }

  TWebLabel* lblLoggedUsername;
  TWebImageButton* btnLogout;
  TWebLink* lnkStartSerialModem;
  TWebLink* lnkStopSerialModem;
  TWebLabel* lblModemStateInfo;
  TWebMarkup* mkModems;
  TWebMarkup* mkActivity;
};

// The modem line of the main pages, fresh on every render.
void showModemState(TWebLabel& aLabel);
// The dashboard of the main pages, fresh on every render: the modems from the core's status
// snapshot, the chart from the database's counts of the last 24 hours.
void showDashboard(TWebMarkup& aModems, TWebMarkup& aActivity);
// The modem links of the main pages: start and stop, with the message box of a failure.
void startSerialModemFromPage(TWebSession& aSession);
void stopSerialModemFromPage(TWebSession& aSession);

// Logout of either main page: the logon page of aLogonClass is shown (the live one, else a
// new one), the core's main transaction is committed and started again, the logged-on state
// ends and the main page is released.
void runLogout(TAdminForm& aMainPage, const std::string& aLogonClass);
