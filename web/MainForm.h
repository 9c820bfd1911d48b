#pragma once

#include "modem/VTModemCapabilities.h"
#include "modem/VTModemState.h"
#include "web/AdminForm.h"
#include "web/Dashboard.h"

#include <cstddef>
#include <string>
#include <vector>

class TVTSMSManagerSerialModem;

// What the modem offers and the driver chose, one line; empty before the first start-up.
std::string modemCapabilitiesWords(const TVTModemCapabilities& aCaps);

// The main page of full browsers ("Hauptseite"): the logged-on user, the overview of the SMS
// still queued per account, the ways to the other pages, a card for every modem with its
// lines, start, stop and a USSD request, the first modem's state with the links to start and
// stop the modems, what it offers, its USSD request, and logout. Every line is drawn from the
// state at the time of the request.
class TMainForm : public TAdminForm {
public:
  // The card of one modem of the process (the modems' order of the core, from 1).
  struct TModemCard {
    TWebMarkup* Lines;
    TWebLink* Start;
    TWebLink* Stop;
    TWebEdit* USSDCode;
    TWebButton* SendUSSD;
    TWebLabel* USSDAnswer;
  };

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
  std::vector<TModemCard> ModemCards;
  TWebMarkup* mkModems;   // the dashboard's gateway line, after the cards
  TWebMarkup* mkActivity; // the chart of the last 24 hours

private:
  // The parts of the page: the dashboard, the overview of unread SMS, the buttons to the other
  // pages, the modem's administration with its USSD row.
  void addDashboard(TWebRegion& aMain);
  void addOverview(TWebRegion& aColumns);
  void addNavigationPanel(TWebRegion& aColumns);
  void addAdministration(TWebRegion& aMain);
  void addUSSDRow(TWebRegion& aAdministration);
  void addModemCard(TWebRegion& aCards, std::size_t aNumber);
  // The lines that tell the first modem's state, from the state at the time of the request.
  void showFirstModem();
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
// snapshot, the chart from the database's counts of the last 24 hours. With aCards, they get
// the lines of each modem's card and aModems what follows the cards; without, aModems holds
// the cards too.
void showDashboard(TWebMarkup& aModems, TWebMarkup& aActivity,
                   const std::vector<TWebMarkup*>& aCards = {});
// The modem links of the main pages: start and stop, with the message box of a failure.
void startSerialModemFromPage(TWebSession& aSession);
void stopSerialModemFromPage(TWebSession& aSession);
// The buttons of one modem's card (aIndex from 0 in the core's order of the modems).
void startModemFromPage(TWebSession& aSession, std::size_t aIndex);
void stopModemFromPage(TWebSession& aSession, std::size_t aIndex);
// A USSD request of a page through aModem: the code of aCode, the answer in aAnswer.
void sendUSSDFromPage(TVTSMSManagerSerialModem& aModem, const TWebEdit& aCode, TWebLabel& aAnswer);

// Logout of either main page: the logon page of aLogonClass is shown (the live one, else a
// new one), the core's main transaction is committed and started again, the logged-on state
// ends and the main page is released.
void runLogout(TAdminForm& aMainPage, const std::string& aLogonClass);
