/*
 * Builds the accounts administration page and handles its events: a filtered account list, an edit
 * frame for one account, send and receive number-pattern editors, and an embedded
 * TAccountApiPanel. Selecting a list entry loads the account from the database and fills the
 * frame, then showPatternsOf fills the pattern editors and the API panel. fItems runs parallel to
 * the list items and maps each entry to its ID and name. Add, commit and delete check the frame,
 * protect the last active administrator and the logged-on account, and report through lblOutput in
 * white or red. Deletions and pattern removals wait for qstConfirm, whose callback runs in a later
 * request.
 */
#include "web/AccountsForm.h"

#include "common/SystemTools.h"
#include "common/TextTools.h"
#include "server/ServerController.h"
#include "store/Accounts.h"
#include "store/SMSPatterns.h"
#include "web/Navigation.h"
#include "web/UserSession.h"
#include "webframework/WebSession.h"

#include <stdexcept>

namespace {

// The account types of the type entries, in list order.
const int IC_ACCOUNTTYPES[] = {0, 1, 2, 3, IC_ACCOUNTTYPE_ADMIN};
// This must equal the number of entries in IC_ACCOUNTTYPES and in cbbAccountType->Items, because a
// combo index picks the type by position.
constexpr int IC_ACCOUNTTYPECOUNT = 5;

// Every database call on this page goes through the server controller's database.
TBizDatabase& database() {
  return IWServerController().database();
}

// A name in the described texts of the accounts page, which quote with straight quotes.
std::string quoted(const std::string& aText) {
  return "\"" + aText + "\"";
}

// A name or pattern in the page's other texts, quoted as German is written: „anna“.
std::string germanQuoted(const std::string& aText) {
  return "„" + aText + "“";
}

// A 32-bit signed integer in decimal, with blanks around it allowed.
bool parseInt32(const std::string& aText, int& aValue) {
  // Only spaces are trimmed, not tabs. An empty or all-space text is refused before any parsing.
  const std::size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) {
    return false;
  }
  const std::size_t last = aText.find_last_not_of(' ');
  return tryParseIntegerAllowingPlus(std::string_view(aText).substr(first, last - first + 1),
                                     aValue);
}

// Throws rather than returning a default, so no account is looked up with an invented ID.
// btnDeleteAccountClick catches the exception; the other callers let it pass on.
int accountIDOf(const TStringsIDItem& aItem) {
  int id = 0;
  if (!parseInt32(aItem.InstanceID, id)) {
    throw std::invalid_argument("account ID \"" + aItem.InstanceID + "\" is no number");
  }
  return id;
}

// A row of the edit area: its label, which names aControl for the browser.
TWebRegion& addRow(TAdminForm& aPage, const std::string& aName, TWebRegion& aParent,
                   const std::string& aLabelName, const std::string& aCaption,
                   const std::string& aControl = {}) {
  // A row without a label name gets no label. The check-box rows use this, since their boxes carry
  // their own captions.
  auto& row = aPage.add<TWebRegion>(aName, &aParent);
  row.CssClass = "formrow";
  if (!aLabelName.empty()) {
    auto& label = aPage.add<TWebLabel>(aLabelName, &row);
    label.Caption = aCaption;
    label.ForControl = aControl;
  }
  return row;
}

std::string typeText(int aType) {
  switch (aType) {
  case 0:
    return "keine SMS-Rechte";
  case 1:
    return "senden";
  case 2:
    return "empfangen";
  case 3:
    return "senden und empfangen";
  case IC_ACCOUNTTYPE_ADMIN:
    return "Administration";
  default:
    // Unknown types are still shown, for example as "Typ 7".
    return "Typ " + std::to_string(aType);
  }
}

std::string patternKindText(TPatternKind aKind) {
  return aKind == pkSend ? "Sende-Muster" : "Empfangs-Muster";
}

// A pattern as the list and the box show it: "*" for the one that matches every number.
std::string shownPattern(const std::string& aPattern) {
  return aPattern.empty() ? "*" : aPattern;
}

} // namespace

std::string accountListText(const TAccountSummary& aAccount) {
  // Inactive is tested before expired, so an inactive, expired account shows "inaktiv". Example:
  // "anna – senden, aktiv".
  const std::string state = !aAccount.Active       ? "inaktiv"
                            : !aAccount.isUsable() ? "abgelaufen"
                                                   : "aktiv";
  return aAccount.Name + " \u2013 " + typeText(aAccount.Type) + ", " + state;
}

// The API panel is created before qstConfirm. Its callbacks dereference qstConfirm only when a
// button runs, and by then the constructor has set it.
TAccountsForm::TAccountsForm(TWebSession& aSession) : TAdminForm(aSession, "AccountsForm") {
  Title = "Nutzerkonten";
  btnClose = &addTopBarWithClose([this] { btnCloseClick(); });

  auto& main = add<TWebRegion>("rgnMain");
  addHeading(main, "Nutzerkonten verwalten");
  auto& columns = add<TWebRegion>("rgnColumns", &main);
  columns.CssClass = "columns";

  addAccountList(columns);
  addUserDataFrame(columns);
  addPatternsPanel(columns);
  ApiPanel = std::make_unique<TAccountApiPanel>(
      *this, columns,
      [this](const std::string& aText, bool aGood) {
        // aGood chooses white output or red error output.
        aGood ? doOutput(aText) : doErrorOutput(aText);
      },
      [this](const std::string& aQuestion, std::function<void()> aOnYes) {
        qstConfirm->ask(aQuestion, std::move(aOnYes));
      });

  lblOutput = &add<TWebLabel>("lblOutput", &main);
  lblOutput->CssClass = "outputline";
  lblOutput->Caption = "-------";
  lblOutput->Font.Color = "white";
  lblOutput->Font.Bold = true;
  qstConfirm = &add<TWebQuestionBox>("qstConfirm", &main);

  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);
}

void TAccountsForm::addAccountList(TWebRegion& aColumns) {
  auto& listArea = add<TWebRegion>("rgnAccountList", &aColumns);
  listArea.CssClass = "panel accountlist";
  lbAccounts = &add<TWebListBox>("lbAccounts", &listArea);
  lbAccounts->VisibleRows = 16;
  lbAccounts->AccessibleName = "Nutzerkonten";
  // Changing the selection loads the chosen account at once.
  lbAccounts->OnChange = [this] { lbAccountsClick(); };
  auto& filterRow =
      addRow(*this, "rgnFilter", listArea, "lblTextfilter", "Textfilter:", "edtTextfilter");
  filterRow.CssClass = "filterrow";
  edtTextfilter = &add<TWebEdit>("edtTextfilter", &filterRow);
  // Pressing Enter in the filter box rebuilds the list, just as the button does.
  edtTextfilter->OnSubmit = [this] { btnFilterClick(); };
  btnFilter = &add<TWebImageButton>("btnFilter", &filterRow);
  btnFilter->ImageFile = "search.png";
  btnFilter->Hint = "Die Liste nach dem Textfilter neu aufbauen";
  btnFilter->AltText = "Filtern";
  btnFilter->OnClick = [this] { btnFilterClick(); };
}

void TAccountsForm::addUserDataFrame(TWebRegion& aColumns) {
  auto& frame = add<TWebRegion>("rgnUserData", &aColumns);
  frame.CssClass = "panel frame";
  auto& frameTitle = add<TWebLabel>("lblUserData", &frame);
  frameTitle.Caption = "Nutzerdaten";
  frameTitle.CssClass = "frametitle";
  auto& idRow = addRow(*this, "rgnAccountID", frame, "lblAccountIDCaption", "Konto-ID:");
  lblAccountID = &add<TWebLabel>("lblAccountID", &idRow);
  lblAccountID->Caption = "-";
  auto& nameRow =
      addRow(*this, "rgnAccountName", frame, "lblAccountName", "Nutzername:", "edtAccountName");
  edtAccountName = &add<TWebEdit>("edtAccountName", &nameRow);
  edtAccountName->MaxLength = static_cast<int>(IC_MAXACCOUNTNAMELENGTH);
  auto& passwordRow = addRow(*this, "rgnAccountPassword", frame, "lblAccountPassword",
                             "Passwort:", "edtAccountPassword");
  edtAccountPassword = &add<TWebPasswordEdit>("edtAccountPassword", &passwordRow);
  auto& typeRow =
      addRow(*this, "rgnAccountType", frame, "lblAccountType", "Kontotyp:", "cbbAccountType");
  cbbAccountType = &add<TWebComboBox>("cbbAccountType", &typeRow);
  // The order matches IC_ACCOUNTTYPES, so entry 4 is IC_ACCOUNTTYPE_ADMIN.
  cbbAccountType->Items = {"keine SMS Rechte", "SMS senden erlaubt", "SMS empfangen erlaubt",
                           "SMS senden und empfangen erlaubt", "für Administration"};
  cbbAccountType->NoSelectionText = "(bitte wählen)";
  auto& extraRow = addRow(*this, "rgnAccountExtraID", frame, "lblAccountExtraID",
                          "Zusätzliche Nummer:", "edtAccountExtraID");
  edtAccountExtraID = &add<TWebEdit>("edtAccountExtraID", &extraRow);
  edtAccountExtraID->InputMode = "numeric";
  auto& activeRow = addRow(*this, "rgnAccountActive", frame, {}, {});
  cbAccountActive = &add<TWebCheckBox>("cbAccountActive", &activeRow);
  cbAccountActive->Caption = "Konto ist aktiv";
  // A new account defaults to active.
  cbAccountActive->Checked = true;
  auto& expiringRow = addRow(*this, "rgnAccountExpiring", frame, {}, {});
  cbAccountUsesExpiring = &add<TWebCheckBox>("cbAccountUsesExpiring", &expiringRow);
  cbAccountUsesExpiring->Caption = "Konto hat Ablaufdatum";
  cldAccountExpirationDate = &add<TWebCalendar>("cldAccountExpirationDate", &frame);
  // The calendar opens on the current local date until an account with an expiration is loaded.
  cldAccountExpirationDate->StartDate = NowLocal();
  addAccountButtons(frame);
}

void TAccountsForm::addAccountButtons(TWebRegion& aFrame) {
  auto& buttons = add<TWebRegion>("rgnAccountButtons", &aFrame);
  buttons.CssClass = "buttonrow";
  const auto addButton = [&](const std::string& aName, const std::string& aImage,
                             const std::string& aHint, const std::string& aCaption) {
    auto& button = add<TWebImageButton>(aName, &buttons);
    button.ImageFile = aImage;
    button.Hint = aHint;
    button.AltText = aCaption;
    // Each button's caption label is named after the button without its "btn" prefix:
    // "btnAddAccount" gets "lblAddAccount".
    add<TWebLabel>("lbl" + aName.substr(3), &buttons).Caption = aCaption;
    return &button;
  };
  btnAddAccount = addButton("btnAddAccount", "add.png", "Ein neues Konto hinzufügen", "Neu");
  btnAddAccount->OnClick = [this] { btnAddAccountClick(); };
  btnDeleteAccount =
      addButton("btnDeleteAccount", "delete.png", "Das ausgewählte Konto löschen", "Löschen");
  btnDeleteAccount->OnClick = [this] { btnDeleteAccountClick(); };
  btnCommitAccount = addButton("btnCommitAccount", "commit.png",
                               "Änderungen am aktuellen Konto übernehmen", "Übernehmen");
  btnCommitAccount->OnClick = [this] { btnCommitAccountClick(); };
}

void TAccountsForm::addPatternsPanel(TWebRegion& aColumns) {
  rgnPatterns = &add<TWebRegion>("rgnPatterns", &aColumns);
  rgnPatterns->CssClass = "panel patterns";
  // The panel stays hidden until an account is loaded by showPatternsOf.
  rgnPatterns->Visible = false;
  auto& patternsTitle = add<TWebLabel>("lblPatterns", rgnPatterns);
  patternsTitle.Caption = "Nummernmuster";
  patternsTitle.CssClass = "frametitle";
  lblPatternsAccount = &add<TWebLabel>("lblPatternsAccount", rgnPatterns);
  lblPatternsAccount->CssClass = "patternsaccount";
  SendPatterns.Kind = pkSend;
  addPatternEditor(*rgnPatterns, SendPatterns, "Send", "Darf SMS senden an:");
  ReceivePatterns.Kind = pkReceive;
  addPatternEditor(*rgnPatterns, ReceivePatterns, "Receive", "Empfängt die SMS von:");
  add<TWebLabel>("lblPatternHint", rgnPatterns).Caption =
      "Ein Muster ist der Anfang einer Nummer, zum Beispiel +49171; * steht für alle Nummern. "
      "Ohne Sende-Muster darf ein Konto an niemanden senden, ohne Empfangs-Muster empfängt es "
      "keine SMS.";
}

void TAccountsForm::addPatternEditor(TWebRegion& aParent, TPatternEditor& aEditor,
                                     const std::string& aSuffix, const std::string& aTitle) {
  auto& section = add<TWebRegion>("rgn" + aSuffix + "Patterns", &aParent);
  section.CssClass = "patternsection";
  auto& title = add<TWebLabel>("lbl" + aSuffix + "Patterns", &section);
  title.Caption = aTitle;
  title.ForControl = "lb" + aSuffix + "Patterns";
  title.CssClass = "patterntitle";
  aEditor.List = &add<TWebListBox>("lb" + aSuffix + "Patterns", &section);
  aEditor.List->VisibleRows = 4;
  // The handlers capture the editor by reference, so the editor must outlive these controls.
  aEditor.List->OnChange = [this, &aEditor] { patternClick(aEditor); };
  auto& row = add<TWebRegion>("rgn" + aSuffix + "PatternEdit", &section);
  row.CssClass = "patternrow";
  aEditor.Edit = &add<TWebEdit>("edt" + aSuffix + "Pattern", &row);
  aEditor.Edit->AccessibleName = aSuffix == "Send" ? "Sende-Muster" : "Empfangs-Muster";
  aEditor.Edit->Placeholder = "+49171";
  aEditor.Edit->InputMode = "tel";
  aEditor.Edit->MaxLength = 40;
  aEditor.Edit->OnSubmit = [this, &aEditor] { addPatternClick(aEditor); };
  const auto addButton = [&](const std::string& aName, const std::string& aCaption,
                             const std::string& aHint, std::function<void()> aOnClick) {
    auto& button = add<TWebButton>(aName, &row);
    button.Caption = aCaption;
    button.Hint = aHint;
    button.OnClick = std::move(aOnClick);
  };
  addButton("btnAdd" + aSuffix + "Pattern", "Hinzufügen", "Das Muster im Feld hinzufügen",
            [this, &aEditor] { addPatternClick(aEditor); });
  addButton("btnChange" + aSuffix + "Pattern", "Ändern",
            "Das ausgewählte Muster in das Muster im Feld ändern",
            [this, &aEditor] { changePatternClick(aEditor); });
  addButton("btnRemove" + aSuffix + "Pattern", "Entfernen", "Das ausgewählte Muster entfernen",
            [this, &aEditor] { removePatternClick(aEditor); });
}

TAccountsForm::~TAccountsForm() {
  clearAccountsView();
}

void TAccountsForm::doInitialize(const std::any&) {
  // Cleared so that no password value from an earlier visit counts as the unchanged password at
  // commit.
  fPasswordOld.clear();
  updateAccountsView();
}

void TAccountsForm::clearAccountsView() {
  lbAccounts->Items.clear();
  lbAccounts->ItemIndex = -1;
  fItems.clear();
}

bool TAccountsForm::matchPattern(const std::string& aText, const std::string& aPattern) {
  // A plain, case-sensitive substring test. An empty filter keeps every account.
  return aPattern.empty() || aText.find(aPattern) != std::string::npos;
}

void TAccountsForm::updateAccountsView() {
  clearAccountsView();
  std::vector<TAccountSummary> accounts;
  retrieveAccountSummaries(database(), accounts);
  for (const TAccountSummary& account : accounts) {
    if (matchPattern(account.Name, edtTextfilter->Text)) {
      lbAccounts->Items.push_back(accountListText(account));
      // fItems grows in step with the list items, so a list index is also an fItems index. The ID
      // is kept as text and parsed back by accountIDOf.
      fItems.push_back(std::make_unique<TStringsIDItem>(
          TStringsIDItem{std::to_string(account.AccountID), account.Name}));
    }
  }
}

void TAccountsForm::onRender() {
  // Lets the API panel drop a shown-once secret or token after one rendering.
  ApiPanel->beforeRender();
}

void TAccountsForm::doOutput(const std::string& aText) {
  lblOutput->Caption = aText;
  lblOutput->Font.Color = "white";
}

void TAccountsForm::doErrorOutput(const std::string& aText) {
  lblOutput->Caption = aText;
  lblOutput->Font.Color = "red";
}

std::string TAccountsForm::getasmd5(const std::string& aText) {
  return encodeMD5(aText);
}

const TStringsIDItem* TAccountsForm::selectedItem() const {
  const int index = lbAccounts->ItemIndex;
  // The list index is used only when it falls inside fItems; otherwise there is no selection.
  if (index < 0 || index >= static_cast<int>(fItems.size())) {
    return nullptr;
  }
  return fItems[index].get();
}

void TAccountsForm::lbAccountsClick() {
  const TStringsIDItem* item = selectedItem();
  if (item == nullptr) {
    return;
  }
  std::string name;
  std::string password;
  bool active = false;
  int type = 0;
  TDateTime created;
  TDateTime expiration;
  std::int64_t extraData = 0;
  // If the account cannot be read, the frame stays as it was and the patterns are not switched.
  if (!database().getAccount(accountIDOf(*item), name, password, active, type, created, expiration,
                             extraData)) {
    return;
  }
  edtAccountName->Text = name;
  lblAccountID->Caption = item->InstanceID;
  edtAccountPassword->Text = password;
  // The loaded password value is kept so that commit can tell whether the box was edited.
  fPasswordOld = password;
  cbAccountActive->Checked = active;
  // The combo entry is chosen by the type's position in IC_ACCOUNTTYPES.
  for (int i = 0; i < IC_ACCOUNTTYPECOUNT; ++i) {
    if (IC_ACCOUNTTYPES[i] == type) {
      cbbAccountType->ItemIndex = i;
    }
  }
  // An expiration value of 0 or less counts as none: the calendar then starts today with nothing
  // selected.
  if (expiration.value() > 0) {
    cldAccountExpirationDate->StartDate = expiration;
    cldAccountExpirationDate->SelectedDate = expiration;
    cbAccountUsesExpiring->Checked = true;
  } else {
    cldAccountExpirationDate->StartDate = NowLocal();
    cldAccountExpirationDate->SelectedDate.reset();
    cbAccountUsesExpiring->Checked = false;
  }
  edtAccountExtraID->Text = std::to_string(extraData);
  // Loads the patterns and the API panel for the same account.
  showPatternsOf(accountIDOf(*item), name);
}

void TAccountsForm::btnFilterClick() {
  updateAccountsView();
}

bool TAccountsForm::checkName(std::string& aName) {
  // On success the normalized name replaces the typed one in the box, so the user sees the name
  // that will be used.
  switch (normalizeAccountName(edtAccountName->Text, aName)) {
  case anfNone:
    edtAccountName->Text = aName;
    return true;
  case anfEmpty:
    doErrorOutput("Bitte geben Sie einen Namen für das Konto an.");
    return false;
  case anfControlCharacter:
    doErrorOutput("Der Name enthält Steuerzeichen oder unsichtbare Zeichen; bitte geben Sie ihn "
                  "ohne diese an.");
    return false;
  case anfTooLong:
    doErrorOutput("Der Name ist zu lang: er darf höchstens " +
                  std::to_string(IC_MAXACCOUNTNAMELENGTH) + " Zeichen haben.");
    return false;
  }
  // Reached only for a result the switch does not name, which counts as invalid.
  return false;
}

bool TAccountsForm::checkTypeAndExtraNumber(int& aType, int& aExtraID) {
  const int entry = cbbAccountType->ItemIndex;
  if (entry < 0 || entry >= IC_ACCOUNTTYPECOUNT) {
    doErrorOutput("Bitte wählen Sie einen gültigen Typ für das Konto aus.");
    return false;
  }
  aType = IC_ACCOUNTTYPES[entry];
  aExtraID = 0;
  // An empty box means 0. A box holding only spaces is not empty, so it fails parseInt32 and is
  // refused.
  if (!edtAccountExtraID->Text.empty() && !parseInt32(edtAccountExtraID->Text, aExtraID)) {
    doErrorOutput("Die zusätzliche Nummer muss eine Zahl sein. Der Wert " +
                  quoted(edtAccountExtraID->Text) + " ist keine Zahl.");
    return false;
  }
  return true;
}

TDateTime TAccountsForm::chosenExpiration() const {
  // Both the check box and a picked date are needed. Otherwise a default TDateTime is passed on as
  // the expiration.
  if (cbAccountUsesExpiring->Checked && cldAccountExpirationDate->SelectedDate) {
    return *cldAccountExpirationDate->SelectedDate;
  }
  return TDateTime();
}

void TAccountsForm::btnAddAccountClick() {
  std::string name;
  if (!checkName(name)) {
    return;
  }
  if (edtAccountPassword->Text.empty()) {
    doErrorOutput("Bitte geben Sie eine Passwort für das Konto an.");
    return;
  }
  int type = 0;
  int extraID = 0;
  if (!checkTypeAndExtraNumber(type, extraID)) {
    return;
  }
  // The database is asked only after all frame checks have passed.
  if (database().existsAccountByName(name)) {
    doErrorOutput("Ein Konto mit dem Namen " + quoted(name) +
                  " existiert bereits, ein weiteres kann nicht angelegt werden.");
    return;
  }
  // The typed password is stored as the text that getasmd5 returns.
  const std::string hash = getasmd5(edtAccountPassword->Text);
  if (database().addAccount(name, hash, cbAccountActive->Checked, type, chosenExpiration(),
                            extraID)) {
    doOutput("Es wurde ein neues Konto " + quoted(name) + " angelegt.");
  } else {
    doErrorOutput("Das Konto " + quoted(name) + " konnte nicht angelegt werden.");
  }
  // The list is rebuilt whether or not adding worked.
  updateAccountsView();
}

bool TAccountsForm::isLastActiveAdministrator(int aAccountID) {
  std::vector<TAccountSummary> accounts;
  // If the summaries cannot be read, this returns false, so neither commit nor delete is refused
  // on this ground.
  if (!retrieveAccountSummaries(database(), accounts)) {
    return false;
  }
  bool isOne = false;
  bool othersExist = false;
  for (const TAccountSummary& account : accounts) {
    // Sets isOne for aAccountID and othersExist for any other active administrator. The result is
    // true only when the account is the sole active administrator.
    if (account.isActiveAdministrator()) {
      (account.AccountID == aAccountID ? isOne : othersExist) = true;
    }
  }
  return isOne && !othersExist;
}

void TAccountsForm::btnCommitAccountClick() {
  const TStringsIDItem* item = selectedItem();
  if (item == nullptr) {
    doErrorOutput("Bitte wählen Sie ein Konto in der Liste aus.");
    return;
  }
  std::string name;
  if (!checkName(name)) {
    return;
  }
  if (edtAccountPassword->Text.empty()) {
    doErrorOutput("Bitte geben Sie eine Passwort für das Konto an.");
    return;
  }
  // The box still holding the loaded hash means the password stays as it is.
  const std::string hash = edtAccountPassword->Text == fPasswordOld
                               ? edtAccountPassword->Text
                               : getasmd5(edtAccountPassword->Text);
  int type = 0;
  int extraID = 0;
  if (!checkTypeAndExtraNumber(type, extraID)) {
    return;
  }
  if (!database().existsAccountByName(name)) {
    doErrorOutput("Ein Konto mit dem Namen " + quoted(name) +
                  " existiert NICHT, es kann also nicht aktualisiert werden.");
    return;
  }
  // Names stay unique: the name may only be the selected account's own.
  std::vector<TAccountSummary> accounts;
  retrieveAccountSummaries(database(), accounts);
  for (const TAccountSummary& account : accounts) {
    // IDs are compared as text, in the std::to_string form that InstanceID was built from.
    if (account.Name == name && std::to_string(account.AccountID) != item->InstanceID) {
      doErrorOutput("Der Name " + germanQuoted(name) +
                    " gehört bereits zu einem anderen Konto; Kontonamen müssen eindeutig "
                    "sein. Das Konto wurde nicht geändert.");
      return;
    }
  }
  const int id = accountIDOf(*item);
  const TDateTime expiration = chosenExpiration();
  // The summary carries the new values, so isActiveAdministrator judges the account as it would be
  // after saving. Expiration stays empty unless a date was chosen.
  TAccountSummary changed{id, name, type, cbAccountActive->Checked, std::nullopt};
  if (expiration.value() > 0) {
    changed.Expiration = expiration;
  }
  // Example: if the only active administrator is switched to type "senden" or unchecked as active,
  // the change is refused. A second active administrator lifts the block.
  if (!changed.isActiveAdministrator() && isLastActiveAdministrator(id)) {
    doErrorOutput("Das Konto " + germanQuoted(name) +
                  " ist das letzte aktive Administrationskonto: es muss aktiv bleiben und den "
                  "Typ „für Administration“ behalten. Das Konto wurde nicht geändert.");
    return;
  }
  // hash is either the unchanged loaded value or the MD5 text of a newly typed password.
  if (database().updateAccount(id, name, hash, cbAccountActive->Checked, type, expiration,
                               extraID)) {
    doOutput("Das Konto " + quoted(name) + " wurde geändert.");
  } else {
    doErrorOutput("Das Konto " + quoted(name) + " konnte nicht geändert werden.");
  }
}

std::string TAccountsForm::deletionRefusal(int aAccountID, const std::string& aName) {
  const TWebSession& session = getSession();
  const auto* user = dynamic_cast<const TIWUserSession*>(session.getData());
  // The session's logged-on user may not delete their own account. The check compares names, not
  // IDs.
  if (user != nullptr && user->isLoggedOn() && user->LoggedUser() == aName) {
    return "Das Konto " + germanQuoted(aName) +
           " ist das angemeldete Konto und kann nicht gelöscht werden.";
  }
  if (isLastActiveAdministrator(aAccountID)) {
    return "Das Konto " + germanQuoted(aName) +
           " ist das letzte aktive Administrationskonto und kann nicht gelöscht werden.";
  }
  return {};
}

void TAccountsForm::btnDeleteAccountClick() {
  const TStringsIDItem* item = selectedItem();
  if (item == nullptr) {
    doErrorOutput("Bitte wählen Sie ein Konto in der Liste aus.");
    // The list is rebuilt so that a stale selection disappears.
    updateAccountsView();
    return;
  }
  try {
    const int id = accountIDOf(*item);
    // InstanceTagString holds the account name that updateAccountsView stored.
    const std::string name = item->InstanceTagString;
    if (const std::string refusal = deletionRefusal(id, name); !refusal.empty()) {
      doErrorOutput(refusal);
      return;
    }
    // id and name are captured by value, so the callback deletes this account even if the list
    // changes before the answer.
    qstConfirm->ask("Wollen Sie das Konto " + germanQuoted(name) + " wirklich löschen?",
                    [this, id, name] { deleteAccountConfirmed(id, name); });
  } catch (const std::exception& e) {
    doErrorOutput(std::string("Fehler beim Löschen: \"") + e.what() + "\"");
  }
}

void TAccountsForm::deleteAccountConfirmed(int aAccountID, const std::string& aName) {
  try {
    // Checked again: another administrator may have changed the accounts since the question.
    if (const std::string refusal = deletionRefusal(aAccountID, aName); !refusal.empty()) {
      doErrorOutput(refusal);
    } else if (database().deleteAccount(aAccountID)) {
      doOutput("Das Konto \"" + aName + " (" + std::to_string(aAccountID) + ")\" wurde gelöscht.");
      // If the deleted account is the one shown, its pattern panel and API panel are hidden.
      if (fLoadedAccountID == aAccountID) {
        fLoadedAccountID = -1;
        rgnPatterns->Visible = false;
        ApiPanel->showAccount(-1, {});
      }
    } else {
      doErrorOutput("Das Konto " + germanQuoted(aName + " (" + std::to_string(aAccountID) + ")") +
                    " konnte nicht gelöscht werden: es ist nicht mehr vorhanden.");
    }
  } catch (const std::exception& e) {
    doErrorOutput(std::string("Fehler beim Löschen: \"") + e.what() + "\"");
  }
  // The list is rebuilt after every outcome, including errors.
  updateAccountsView();
}

// --- number patterns --------------------------------------------------------------------

void TAccountsForm::showPatternsOf(int aAccountID, const std::string& aName) {
  // The pattern editors act on fLoadedAccountID, not on the current list selection.
  fLoadedAccountID = aAccountID;
  lblPatternsAccount->Caption = "des Kontos " + germanQuoted(aName);
  rgnPatterns->Visible = true;
  ApiPanel->showAccount(aAccountID, aName);
  SendPatterns.Edit->Text.clear();
  ReceivePatterns.Edit->Text.clear();
  loadPatterns();
}

void TAccountsForm::loadPatterns() {
  for (TPatternEditor* editor : {&SendPatterns, &ReceivePatterns}) {
    editor->Patterns.clear();
    editor->List->Items.clear();
    editor->List->ItemIndex = -1;
    // Without a loaded account, both lists stay empty.
    if (fLoadedAccountID < 0) {
      continue;
    }
    retrieveAccountPatterns(database(), fLoadedAccountID, editor->Kind, editor->Patterns);
    for (const TAccountPattern& pattern : editor->Patterns) {
      // The empty pattern, which matches every number, is shown as "* (alle Nummern)". Patterns
      // keeps the same order as the items, so a list index is also a Patterns index.
      editor->List->Items.push_back(pattern.Pattern.empty() ? "* (alle Nummern)" : pattern.Pattern);
    }
  }
}

const TAccountPattern* TAccountsForm::selectedPattern(const TPatternEditor& aEditor) const {
  const int index = aEditor.List->ItemIndex;
  if (index < 0 || index >= static_cast<int>(aEditor.Patterns.size())) {
    return nullptr;
  }
  return &aEditor.Patterns[index];
}

void TAccountsForm::patternClick(TPatternEditor& aEditor) {
  if (const TAccountPattern* pattern = selectedPattern(aEditor)) {
    // Copies the chosen pattern into the box for editing, using "*" for the empty pattern.
    aEditor.Edit->Text = shownPattern(pattern->Pattern);
  }
}

bool TAccountsForm::checkPattern(const TPatternEditor& aEditor, std::string& aPattern) {
  if (fLoadedAccountID < 0) {
    doErrorOutput("Bitte wählen Sie ein Konto in der Liste aus.");
    return false;
  }
  const std::string typed = aEditor.Edit->Text;
  // typed is kept so that the error texts quote what the user wrote rather than the normalized
  // pattern.
  switch (normalizeNumberPattern(typed, aPattern)) {
  case pfNone:
    break;
  case pfEmpty:
    doErrorOutput("Bitte geben Sie ein Muster an: den Anfang einer Nummer, zum Beispiel +49171, "
                  "oder * für alle Nummern.");
    return false;
  case pfNoNumber:
    doErrorOutput("Das Muster " + germanQuoted(typed) +
                  " ist kein Nummernanfang. Erlaubt sind Ziffern, am Anfang auf Wunsch ein +, "
                  "oder * für alle Nummern.");
    return false;
  case pfDoubleZero:
    doErrorOutput("Das Muster " + germanQuoted(typed) +
                  " beginnt mit 00 und kann auf keine Nummer passen, denn die Nummern werden "
                  "ohne 00 verglichen. Bitte schreiben Sie + statt 00, zum Beispiel +49171.");
    return false;
  }
  // Duplicates are checked only against the list loaded for this account and this kind.
  for (const TAccountPattern& existing : aEditor.Patterns) {
    if (existing.Pattern == aPattern) {
      doErrorOutput("Das " + patternKindText(aEditor.Kind) + " " +
                    germanQuoted(shownPattern(aPattern)) + " gibt es für dieses Konto bereits.");
      return false;
    }
  }
  return true;
}

void TAccountsForm::addPatternClick(TPatternEditor& aEditor) {
  std::string pattern;
  if (!checkPattern(aEditor, pattern)) {
    return;
  }
  // The pattern is saved to fLoadedAccountID. The box is cleared only on success, so a pattern
  // that failed can be retried.
  if (addAccountPattern(database(), fLoadedAccountID, aEditor.Kind, pattern)) {
    doOutput("Das " + patternKindText(aEditor.Kind) + " " + germanQuoted(shownPattern(pattern)) +
             " wurde hinzugefügt.");
    aEditor.Edit->Text.clear();
  } else {
    doErrorOutput("Das " + patternKindText(aEditor.Kind) + " " +
                  germanQuoted(shownPattern(pattern)) + " konnte nicht gespeichert werden.");
  }
  // Reloaded after either outcome, so both lists show what the database now holds.
  loadPatterns();
}

void TAccountsForm::changePatternClick(TPatternEditor& aEditor) {
  const TAccountPattern* selected = selectedPattern(aEditor);
  if (selected == nullptr) {
    doErrorOutput("Bitte wählen Sie ein Muster in der Liste aus.");
    return;
  }
  // Copied so that the message text does not depend on the Patterns entry the pointer refers to.
  const TAccountPattern old = *selected;
  std::string pattern;
  if (!checkPattern(aEditor, pattern)) {
    return;
  }
  // The change goes by the pattern's ID, so the stored row is updated in place.
  if (changeAccountPattern(database(), fLoadedAccountID, aEditor.Kind, old.ID, pattern)) {
    doOutput("Das " + patternKindText(aEditor.Kind) + " " +
             germanQuoted(shownPattern(old.Pattern)) + " wurde in " +
             germanQuoted(shownPattern(pattern)) + " geändert.");
    aEditor.Edit->Text.clear();
  } else {
    doErrorOutput("Das " + patternKindText(aEditor.Kind) + " " +
                  germanQuoted(shownPattern(old.Pattern)) + " konnte nicht geändert werden.");
  }
  loadPatterns();
}

void TAccountsForm::removePatternClick(TPatternEditor& aEditor) {
  const TAccountPattern* selected = selectedPattern(aEditor);
  if (selected == nullptr) {
    doErrorOutput("Bitte wählen Sie ein Muster in der Liste aus.");
    return;
  }
  // The pattern and the account are copied into the callback, so the removal hits the pattern
  // asked about even if another account is loaded before the answer.
  const TAccountPattern old = *selected;
  const int account = fLoadedAccountID;
  qstConfirm->ask("Wollen Sie das " + patternKindText(aEditor.Kind) + " " +
                      germanQuoted(shownPattern(old.Pattern)) + " wirklich entfernen?",
                  [this, &aEditor, old, account] {
                    // aEditor is used by reference here, so the editor must still exist when the
                    // answer arrives.
                    if (deleteAccountPattern(database(), account, aEditor.Kind, old.ID)) {
                      doOutput("Das " + patternKindText(aEditor.Kind) + " " +
                               germanQuoted(shownPattern(old.Pattern)) + " wurde entfernt.");
                    } else {
                      doErrorOutput("Das " + patternKindText(aEditor.Kind) + " " +
                                    germanQuoted(shownPattern(old.Pattern)) +
                                    " konnte nicht entfernt werden.");
                    }
                    loadPatterns();
                  });
}

void TAccountsForm::btnCloseClick() {
  // Returns to the main form chosen for this session.
  showIWForm(*this, mainFormClassFor(getSession()));
}
