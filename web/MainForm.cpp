/*
 * Builds the two main pages shown after logon, along with the free functions they share for modem
 * actions, USSD queries, state lines and the dashboard. TMainForm lays out a dashboard with one
 * card per modem, a tree of unread SMS, navigation buttons and an administration area for the
 * serial modem and USSD. TMainForm32 offers the same navigation and serial-modem actions as plain
 * links. On each render both pages fill their modem state line and dashboard markup from one
 * status snapshot and the hourly counts read from the database. Logout shows the logon page first,
 * then logs the user out and releases the main page.
 */
#include "web/MainForm.h"

#include "modem/VTSMSManagerSerialModem.h"
#include "server/ServerController.h"
#include "store/ActivityCounts.h"
#include "store/AdminOperations.h"
#include "web/Navigation.h"
#include "web/UserSession.h"
#include "webframework/WebSession.h"

namespace {

// The serial modem of the server controller. The administration area and the state lines use it,
// while each modem card queries its own modem's driver.
TVTSMSManagerSerialModem& modem() {
  return IWServerController().serialModem();
}

// Comma-separated, for example {"GSM", "UCS2"} gives "GSM, UCS2". An empty list gives "".
std::string joined(const std::vector<std::string>& aNames) {
  std::string text;
  for (const auto& name : aNames) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

} // namespace

// An empty Store means nothing is known, and the result is "", which leaves the label blank. For
// example, Store "SM", ListingBySlot false, NewMessageNotices "2,1", another ReceiveMode, no
// StatusReports, Restart false, no character sets, no SIM and PinAttemptsLeft -1 give "Speicher SM
// · Benachrichtigung AT+CNMI=2,1 · Zustellberichte keine".
std::string modemCapabilitiesWords(const TVTModemCapabilities& aCaps) {
  if (aCaps.Store.empty()) {
    return {};
  }
  std::string text = "Speicher " + aCaps.Store;
  text += aCaps.ListingBySlot ? " (einzeln gelesen)" : "";
  text += aCaps.NewMessageNotices.empty()
              ? " · ohne Benachrichtigung (Abfrage)"
              : " · Benachrichtigung AT+CNMI=" + aCaps.NewMessageNotices;
  text += aCaps.ReceiveMode == "direct" ? " · Empfang direkt, quittiert mit AT+CNMA" : "";
  text += " · Zustellberichte " +
          (aCaps.StatusReports.empty() ? std::string("keine") : aCaps.StatusReports);
  text += aCaps.Restart ? " · Neustart möglich" : "";
  if (!aCaps.CharacterSets.empty()) {
    text += " · Zeichensätze " + joined(aCaps.CharacterSets);
  }
  if (!aCaps.SubscriberId.empty()) {
    text += " · SIM " + aCaps.SubscriberId;
  }
  // A negative count is left out. Zero is shown as "PIN-Versuche 0".
  if (aCaps.PinAttemptsLeft >= 0) {
    text += " · PIN-Versuche " + std::to_string(aCaps.PinAttemptsLeft);
  }
  return text;
}

// The logon page is shown before the user is logged out and before the main page is released, so
// the session is never left without a page. If the logon class cannot be created, the logout and
// the release still happen.
void runLogout(TAdminForm& aMainPage, const std::string& aLogonClass) {
  TWebSession& session = aMainPage.getSession();
  TWebPage* logon = session.findPage(aLogonClass);
  if (logon == nullptr) {
    logon = session.createPage(aLogonClass);
  }
  if (logon != nullptr) {
    session.showPage(*logon);
  }
  restartMainTransaction(IWServerController().database());
  UserSession().logout();
  session.releasePage(aMainPage);
}

TMainForm::TMainForm(TWebSession& aSession) : TAdminForm(aSession, "MainForm") {
  Title = "Hauptseite";
  auto& topRight = addTopRight(addTopBar());
  lblLoggedUsername = &add<TWebLabel>("lblLoggedUsername", &topRight);
  imgLogout = &add<TWebImageButton>("imgLogout", &topRight);
  imgLogout->ImageFile = "logout.png";
  imgLogout->Hint = "Abmelden";
  imgLogout->AltText = "Abmelden";
  imgLogout->OnClick = [this] { doLogout(); };

  auto& main = add<TWebRegion>("rgnMain");
  // What the gateway is doing now; its script fetches the page again every 10 s and takes
  // this region (and the modem lines) from it.
  Scripts = {"dashboard.js"};
  addDashboard(main);
  auto& columns = add<TWebRegion>("rgnColumns", &main);
  columns.CssClass = "columns";
  addOverview(columns);
  addNavigationPanel(columns);
  lblStateInfo = &add<TWebLabel>("lblStateInfo", &main);
  lblStateInfo->CssClass = "stateinfo";

  add<TWebHRule>("IWHRule1", &main);
  addAdministration(main);

  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);

  // Fills the tree at construction, so the page has content before its first render.
  updateWelcomeTreeView();
}

void TMainForm::addDashboard(TWebRegion& aMain) {
  auto& dashboard = add<TWebRegion>("rgnDashboard", &aMain);
  dashboard.CssClass = "dashboard";
  auto& cards = add<TWebRegion>("rgnModems", &dashboard);
  cards.CssClass = "modems";
  // Without a server controller no cards are built. Cards are made only here, so the number of
  // cards is fixed when the page is constructed.
  const std::size_t modems = hasIWServerController() ? IWServerController().modems().size() : 0;
  // Card numbers start at 1 for control names and captions, while indexes start at 0. Modem 2 gets
  // "rgnModem2" and index 1.
  for (std::size_t number = 1; number <= modems; ++number) {
    addModemCard(cards, number);
  }
  mkModems = &add<TWebMarkup>("mkModems", &dashboard);
  mkModems->CssClass = "modemlist";
  // The "refresh" data attribute is set on mkModems, on mkActivity and on each card's lines.
  mkModems->DataAttributes = {{"refresh", "1"}};
  auto& chartHeading = add<TWebLabel>("lblActivity", &dashboard);
  chartHeading.Caption = "SMS je Stunde, letzte 24 Stunden (UTC)";
  chartHeading.CssClass = "chartheading";
  mkActivity = &add<TWebMarkup>("mkActivity", &dashboard);
  mkActivity->CssClass = "activity";
  mkActivity->DataAttributes = {{"refresh", "1"}};
}

void TMainForm::addModemCard(TWebRegion& aCards, std::size_t aNumber) {
  const std::string number = std::to_string(aNumber);
  const std::size_t index = aNumber - 1;
  auto& card = add<TWebRegion>("rgnModem" + number, &aCards);
  card.CssClass = "modemcard";
  // The struct is value-initialized, so its pointers are null until they are set below. It is
  // copied into ModemCards at the end of this method.
  TModemCard controls{};
  controls.Lines = &add<TWebMarkup>("mkModem" + number, &card);
  controls.Lines->DataAttributes = {{"refresh", "1"}};
  auto& actions = add<TWebRegion>("rgnModemActions" + number, &card);
  actions.CssClass = "modemactions";
  controls.Start = &add<TWebLink>("lnkStartModem" + number, &actions);
  controls.Start->Caption = "Starten";
  controls.Start->AccessibleName = "Modem " + number + " starten";
  // The index is captured by value, and the start and stop functions treat an index past the
  // current modem list as a failure.
  controls.Start->OnClick = [this, index] { startModemFromPage(getSession(), index); };
  controls.Stop = &add<TWebLink>("lnkStopModem" + number, &actions);
  controls.Stop->Caption = "Stoppen";
  controls.Stop->AccessibleName = "Modem " + number + " stoppen";
  controls.Stop->OnClick = [this, index] { stopModemFromPage(getSession(), index); };
  auto& ussdLabel = add<TWebLabel>("lblUSSDCode" + number, &actions);
  ussdLabel.Caption = "USSD-Code:";
  ussdLabel.ForControl = "edtUSSDCode" + number;
  controls.USSDCode = &add<TWebEdit>("edtUSSDCode" + number, &actions);
  controls.USSDCode->MaxLength = 160;
  controls.USSDCode->Hint = "zum Beispiel *100# für das Guthaben";
  controls.SendUSSD = &add<TWebButton>("btnSendUSSD" + number, &actions);
  controls.SendUSSD->Caption = "Abfragen";
  controls.SendUSSD->AccessibleName = "USSD-Code über Modem " + number + " abfragen";
  controls.USSDAnswer = &add<TWebLabel>("lblUSSDAnswer" + number, &actions);
  controls.USSDAnswer->CssClass = "ussdanswer";
  // The handlers look the card up in ModemCards at click time through the index. They hold no
  // pointer into the vector, which can move as later cards are pushed. Enter in the code field and
  // the button share this handler.
  const auto send = [this, index] {
    const TModemCard& cardControls = ModemCards[index];
    sendUSSDFromPage(IWServerController().modems()[index]->driver(), *cardControls.USSDCode,
                     *cardControls.USSDAnswer);
  };
  controls.USSDCode->OnSubmit = send;
  controls.SendUSSD->OnClick = send;
  ModemCards.push_back(controls);
}

void TMainForm::addOverview(TWebRegion& aColumns) {
  auto& overview = add<TWebRegion>("rgnOverview", &aColumns);
  overview.CssClass = "overview";
  add<TWebLabel>("lblOverviewSMS", &overview).Caption = "Übersicht SMS...";
  btnRefreshOverview = &add<TWebImageButton>("btnRefreshOverview", &overview);
  btnRefreshOverview->ImageFile = "refresh.png";
  btnRefreshOverview->Hint = "Die Übersicht (Baumansicht) aktualisieren";
  btnRefreshOverview->AltText = "Aktualisieren";
  // Reads the unread counts again and rebuilds the tree.
  btnRefreshOverview->OnClick = [this] { updateWelcomeTreeView(); };
  tvWelcome = &add<TWebTreeView>("tvWelcome", &overview);
  tvWelcome->Hint = "Bisher nicht abgeholte SMS";
}

void TMainForm::addNavigationPanel(TWebRegion& aColumns) {
  auto& navigation = add<TWebRegion>("rgnNavigation", &aColumns);
  navigation.CssClass = "navigation";
  // Each entry is an image button plus a label with the same text. A click opens the page whose
  // class name is the last argument.
  addNavigation(navigation, "btnAccounts", "lblAccounts", "accounts.png", "Nutzerkonten verwalten",
                "Nutzerkonten", "TAccountsForm");
  addNavigation(navigation, "btnSendSMS", "lblSendSMS", "sendsms.png", "SMS senden", "SMS senden",
                "TSendSMSForm");
  addNavigation(navigation, "btnReceivedSMS", "lblReceivedSMS", "received.png", "Empfangene SMS",
                "Empfangene SMS", "TSMSReceivedForm");
  addNavigation(navigation, "btnSentSMS", "lblSentSMS", "sent.png", "Gesendete SMS",
                "Gesendete SMS", "TSMSSentForm");
  addNavigation(navigation, "btnQueue", "lblQueue", "queue.png", "Warteschlange", "Warteschlange",
                "TQueueForm");
  addNavigation(navigation, "btnRules", "lblRules", "rules.png",
                "Regeln für empfangene SMS verwalten", "Regeln", "TRulesForm");
  addNavigation(navigation, "btnOptOuts", "lblOptOuts", "optouts.png",
                "Abgemeldete Nummern verwalten", "Abmeldungen", "TOptOutsForm");
  addNavigation(navigation, "btnBlocks", "lblBlocks", "blocks.png", "Gesperrte Nummern verwalten",
                "Sperrlisten", "TBlocksForm");
}

void TMainForm::addAdministration(TWebRegion& aMain) {
  auto& administration = add<TWebRegion>("rgnAdministration", &aMain);
  administration.CssClass = "administration";
  add<TWebLabel>("IWLabel1", &administration).Caption = "Administration:";
  lnkStartSerialModem = &add<TWebLink>("lnkStartSerialModem", &administration);
  lnkStartSerialModem->Caption = "Serielles Modem starten";
  lnkStartSerialModem->OnClick = [this] { startSerialModemFromPage(getSession()); };
  lnkStopSerialModem = &add<TWebLink>("lnkStopSerialModem", &administration);
  lnkStopSerialModem->Caption = "Serielles Modem stoppen";
  lnkStopSerialModem->OnClick = [this] { stopSerialModemFromPage(getSession()); };
  lblModemStateInfo = &add<TWebLabel>("lblModemStateInfo", &administration);
  lblModemStateInfo->CssClass = "modemstate";
  lblModemStateInfo->Caption = "Information";
  lblModemState = &add<TWebLabel>("lblModemState", &administration);
  lblModemState->CssClass = "modemdetail";
  lblModemCapabilities = &add<TWebLabel>("lblModemCapabilities", &administration);
  lblModemCapabilities->CssClass = "modemdetail";
  addUSSDRow(administration);
}

void TMainForm::addUSSDRow(TWebRegion& aAdministration) {
  auto& ussd = add<TWebRegion>("rgnUSSD", &aAdministration);
  ussd.CssClass = "ussdrow";
  auto& ussdLabel = add<TWebLabel>("lblUSSD", &ussd);
  ussdLabel.Caption = "USSD-Code:";
  ussdLabel.ForControl = "edtUSSDCode";
  edtUSSDCode = &add<TWebEdit>("edtUSSDCode", &ussd);
  edtUSSDCode->MaxLength = 160;
  edtUSSDCode->Hint = "zum Beispiel *100# für das Guthaben";
  // The administration row always queries the serial modem from modem(). Enter and the button do
  // the same thing.
  edtUSSDCode->OnSubmit = [this] { sendUSSDFromPage(modem(), *edtUSSDCode, *lblUSSDAnswer); };
  btnSendUSSD = &add<TWebButton>("btnSendUSSD", &ussd);
  btnSendUSSD->Caption = "Abfragen";
  btnSendUSSD->OnClick = [this] { sendUSSDFromPage(modem(), *edtUSSDCode, *lblUSSDAnswer); };
  lblUSSDAnswer = &add<TWebLabel>("lblUSSDAnswer", &ussd);
}

TWebImageButton& TMainForm::addNavigation(TWebRegion& aParent, const std::string& aButton,
                                          const std::string& aLabel, const std::string& aImage,
                                          const std::string& aHint, const std::string& aText,
                                          const std::string& aClass) {
  auto& button = add<TWebImageButton>(aButton, &aParent);
  button.ImageFile = aImage;
  button.Hint = aHint;
  button.AltText = aText;
  // aClass is captured by value because the reference argument does not outlive this call.
  button.OnClick = [this, aClass] { navigate(aClass); };
  add<TWebLabel>(aLabel, &aParent).Caption = aText;
  return button;
}

void TMainForm::navigate(const std::string& aClass) {
  // When showIWForm returns false, the user gets a message instead of a new page.
  if (!showIWForm(*this, aClass)) {
    getSession().showMessage("Diese Ansicht ist in dieser Version nicht verfügbar.");
  }
}

// Only plain spaces are removed, so "*100 #" becomes "*100#". A code that isUSSDCode rejects never
// reaches the modem and gets a hint instead. Of the modem's results, OK shows the answer,
// NOTACTIVE means the modem is not ready, UNKNOWNERROR means the network did not answer, and any
// other result counts as rejected.
void sendUSSDFromPage(TVTSMSManagerSerialModem& aModem, const TWebEdit& aCode, TWebLabel& aAnswer) {
  std::string code = aCode.Text;
  std::erase_if(code, [](char c) { return c == ' '; });
  if (!isUSSDCode(code)) {
    aAnswer.Caption = "Bitte einen USSD-Code eingeben, zum Beispiel *100#.";
    return;
  }
  std::string answer;
  switch (aModem.sendUSSD(code, answer)) {
  case ICSMSRESULT_OK:
    aAnswer.Caption = "Antwort: " + answer;
    break;
  case ICSMSRESULT_NOTACTIVE:
    aAnswer.Caption = "Das Modem ist nicht bereit.";
    break;
  case ICSMSRESULT_UNKNOWNERROR:
    aAnswer.Caption = "Keine Antwort des Netzes.";
    break;
  default:
    aAnswer.Caption = "Der Code wurde abgelehnt.";
    break;
  }
}

// runLogon calls this once, after creating the page, to show the logged-in user.
void TMainForm::doInitialize(const std::any&) {
  setLoggedUsername(UserSession().LoggedUser());
}

void TMainForm::showFirstModem() {
  TVTSMSManagerSerialModem& serial = modem();
  // "Verbunden" is only a modem that answers: an unplugged or silent one is not.
  if (serial.getState() != msReady) {
    lblStateInfo->Caption = "Modem NICHT verbunden.";
  } else {
    lblStateInfo->Caption = "Modem " + serial.getModemVendorInfo() + " " +
                            serial.getModemModelInfo() + " " + serial.getModemSerialNumberInfo() +
                            " an COM" + std::to_string(serial.getCommPort());
  }
  // The state line below passes the port's auto-connect delay along with the state, and the
  // capabilities label is empty when modemCapabilitiesWords returns "".
  showModemState(*lblModemStateInfo);
  lblModemState->Caption =
      "Zustand: " + modemStateWords(serial.getState(), serial.serialPort().getDelayAutoConnect());
  lblModemCapabilities->Caption = modemCapabilitiesWords(serial.getCapabilities());
}

// Both main pages use this line: red when the serial modem is not in msReady, green with its port
// and identity when it is.
void showModemState(TWebLabel& aLabel) {
  TVTSMSManagerSerialModem& serial = modem();
  // The line "Modem aktiv: ..." is for a modem that answers, not for one that is gone.
  if (serial.getState() != msReady) {
    aLabel.Caption = "Das Modem (seriell) ist NICHT aktiv!";
    aLabel.Font.Color = "red";
  } else {
    aLabel.Caption = "Modem aktiv: COM" + std::to_string(serial.getCommPort()) + ", " +
                     serial.getModemVendorInfo() + " - " + serial.getModemModelInfo() + " - " +
                     serial.getModemSerialNumberInfo();
    aLabel.Font.Color = "green";
  }
}

// Every part is taken from one snapshot, so the list, the cards and the plain text agree. Without
// cards, as on the plain page, mkModems gets the modem list. With cards, mkModems gets the gateway
// summary and card i gets modem i + 1. With two modems, that means dashboardGatewayHTML plus cards
// 1 and 2. Markup32 is always filled for the plain page.
void showDashboard(TWebMarkup& aModems, TWebMarkup& aActivity,
                   const std::vector<TWebMarkup*>& aCards) {
  TIWServerController& core = IWServerController();
  const TGatewayStatusSnapshot status = core.statusSnapshot();
  aModems.Markup = aCards.empty() ? dashboardModemsHTML(status) : dashboardGatewayHTML(status);
  for (std::size_t i = 0; i < aCards.size(); ++i) {
    aCards[i]->Markup = dashboardModemCardHTML(status, i + 1);
  }
  aModems.Markup32 = dashboardModemsHTML32(status);
  TActivityCounts counts;
  // The counts are read for the current UTC time, which matches the chart's "letzte 24 Stunden
  // (UTC)" heading.
  if (retrieveActivityCounts(core.database(), NowUTC(), counts)) {
    aActivity.Markup = activityChartSVG(counts);
    aActivity.Markup32 = activityTotalsHTML32(counts);
  } else {
    aActivity.Markup = "<p>Die Zahlen sind ohne Datenbank nicht verfügbar.</p>";
    aActivity.Markup32 = aActivity.Markup;
  }
}

// A failed start or stop is shown only as a session message. A successful one shows nothing until
// the next render.
void startSerialModemFromPage(TWebSession& aSession) {
  if (!IWServerController().activateSerialModem()) {
    aSession.showMessage("Das Modem konnte nicht gestartet werden!");
  }
}

void stopSerialModemFromPage(TWebSession& aSession) {
  if (!IWServerController().deactivateSerialModem()) {
    aSession.showMessage("Das Modem konnte nicht gestoppt werden!");
  }
}

void startModemFromPage(TWebSession& aSession, std::size_t aIndex) {
  const auto& modems = IWServerController().modems();
  // An index past the current modem list counts as a failure, and activate is then not called.
  if (aIndex >= modems.size() || !modems[aIndex]->activate()) {
    aSession.showMessage("Das Modem konnte nicht gestartet werden!");
  }
}

void stopModemFromPage(TWebSession& aSession, std::size_t aIndex) {
  const auto& modems = IWServerController().modems();
  if (aIndex >= modems.size() || !modems[aIndex]->deactivate()) {
    aSession.showMessage("Das Modem konnte nicht gestoppt werden!");
  }
}

// Each render refreshes the serial modem lines, then the dashboard with the lines of every card,
// then the unread tree.
void TMainForm::onRender() {
  showFirstModem();
  std::vector<TWebMarkup*> cards;
  for (const TModemCard& card : ModemCards) {
    cards.push_back(card.Lines);
  }
  showDashboard(*mkModems, *mkActivity, cards);
  updateWelcomeTreeView();
}

void TMainForm::doLogout() {
  runLogout(*this, "TLogonForm");
}

// When there is no controller or the read fails, the tree holds one node saying the database is
// not connected. When there are no counts, it holds one "no SMS" node. Otherwise it holds one root
// with a child per account. For example, (ID 3, "Kasse", 5) and (ID 7, "", 2) give "Kasse: 5 SMS",
// "Konto 7 (gelöscht): 2 SMS" and the root "Nicht abgeholte SMS: 7".
void TMainForm::updateWelcomeTreeView() {
  std::vector<TUnreadCount> counts;
  if (!hasIWServerController() || !retrieveUnreadCounts(IWServerController().database(), counts)) {
    tvWelcome->Items = {{"Datenbank nicht verbunden", {}}};
    return;
  }
  tvWelcome->Items.clear();
  if (counts.empty()) {
    tvWelcome->Items.push_back({"Keine SMS in den Warteschlangen", {}});
    return;
  }
  std::int64_t total = 0;
  TWebTreeNode root;
  for (const TUnreadCount& count : counts) {
    total += count.Count;
    // An empty account name is shown as a deleted account, using its ID.
    const std::string account = count.AccountName.empty()
                                    ? "Konto " + std::to_string(count.AccountID) + " (gelöscht)"
                                    : count.AccountName;
    root.Children.push_back({account + ": " + std::to_string(count.Count) + " SMS", {}});
  }
  root.Caption = "Nicht abgeholte SMS: " + std::to_string(total);
  tvWelcome->Items.push_back(std::move(root));
}

// The plain main page has no dashboard cards, tree or USSD row. It shows only the user, the logout
// button, the page links, the serial-modem links and the markup filled on render.
TMainForm32::TMainForm32(TWebSession& aSession) : TAdminForm(aSession, "MainForm32") {
  Title = "Hauptmenü kvGateway";
  StyleSheets.clear();
  lblLoggedUsername = &add<TWebLabel>("lblLoggedUsername");
  lblLoggedUsername->Caption = "-";
  lblLoggedUsername->Font = {"green", true, 0};
  btnLogout = &add<TWebImageButton>("btnLogout");
  btnLogout->ImageFile = "logout.png";
  btnLogout->Hint = "Den aktuellen Nutzer abmelden";
  btnLogout->AltText = "Logout";
  btnLogout->OnClick = [this] { doLogout(); };

  // What the full main page offers, as text links that work without script.
  add<TWebHRule>("IWHRule0");
  const auto addPageLink = [this](const std::string& aName, const std::string& aCaption,
                                  const std::string& aClass) {
    // The region name is the link name with its first three characters replaced, so "lnkQueue"
    // gives "rgnQueue". Each name passed below starts with "lnk".
    auto& line = add<TWebRegion>("rgn" + aName.substr(3));
    auto& link = add<TWebLink>(aName, &line);
    link.Caption = aCaption;
    link.OnClick = [this, aClass] {
      if (!showIWForm(*this, aClass)) {
        getSession().showMessage("Diese Ansicht ist in dieser Version nicht verfügbar.");
      }
    };
  };
  addPageLink("lnkAccounts", "Nutzerkonten", "TAccountsForm");
  addPageLink("lnkSendSMS", "SMS senden", "TSendSMSForm");
  addPageLink("lnkReceivedSMS", "Empfangene SMS", "TSMSReceivedForm");
  addPageLink("lnkSentSMS", "Gesendete SMS", "TSMSSentForm");
  addPageLink("lnkQueue", "Warteschlange", "TQueueForm");
  addPageLink("lnkRules", "Regeln", "TRulesForm");
  addPageLink("lnkOptOuts", "Abmeldungen", "TOptOutsForm");
  addPageLink("lnkBlocks", "Sperrlisten", "TBlocksForm");
  add<TWebHRule>("IWHRule1");
  add<TWebLabel>("IWLabel1").Caption = "Administration: ";
  lnkStartSerialModem = &add<TWebLink>("lnkStartSerialModem");
  lnkStartSerialModem->Caption = "Serielles Modem starten";
  lnkStartSerialModem->OnClick = [this] { startSerialModemFromPage(getSession()); };
  add<TWebLabel>("lblLinkSeparator").Caption = " | ";
  lnkStopSerialModem = &add<TWebLink>("lnkStopSerialModem");
  lnkStopSerialModem->Caption = "Serielles Modem stoppen";
  lnkStopSerialModem->OnClick = [this] { stopSerialModemFromPage(getSession()); };
  add<TWebHRule>("IWHRule2");
  lblModemStateInfo = &add<TWebLabel>("lblModemStateInfo");
  lblModemStateInfo->Caption = "Information";
  mkModems = &add<TWebMarkup>("mkModems");
  mkActivity = &add<TWebMarkup>("mkActivity");
}

void TMainForm32::doInitialize(const std::any&) {
  setLoggedUsername(UserSession().LoggedUser());
}

// Each render refreshes only the serial modem line and the dashboard. showDashboard is called
// without cards, so mkModems gets the modem list.
void TMainForm32::onRender() {
  showModemState(*lblModemStateInfo);
  showDashboard(*mkModems, *mkActivity);
}

void TMainForm32::doLogout() {
  runLogout(*this, "TLogonForm32");
}
