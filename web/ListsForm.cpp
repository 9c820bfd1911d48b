/*
 * Builds the admin pages for two number lists, opt-outs and blocks, on one base form with a search
 * box, a grid of entries, a remove button behind a confirmation, and a line for adding an entry.
 * The base form reads the accounts into fAccounts and the account combo box, and it reads the
 * entries through the subclass's readEntries. That method fills the grid's rows and fKeys in step,
 * so a row's position gives its entry's key. addEntry and removeEntry do the subclass's writing;
 * every action reports in lblOutput and then loads the entries again.
 */
#include "web/ListsForm.h"

#include "logging/KvLogger.h"
#include "server/ServerController.h"
#include "web/Dashboard.h"
#include "web/Navigation.h"
#include "web/UserSession.h"

namespace {

// Rows the grid shows at once, while reading is capped separately at IC_LISTPAGEROWS.
constexpr int IC_LISTGRIDROWS = 15;
constexpr int IC_LISTPAGEROWS = IC_MAXLISTPAGE;
constexpr const char* SC_UNREACHABLE = "Die Datenbank ist nicht erreichbar; nichts wurde geändert.";

// The order of cbDirection's items: item i means SC_DIRECTIONS[i], so the combo box and this table
// must stay in step.
const int SC_DIRECTIONS[] = {bdSend, bdReceive, bdBoth};

} // namespace

std::string blockDirectionsText(int aDirections) {
  // Any value other than bdSend or bdReceive is shown as both directions.
  switch (aDirections) {
  case bdSend:
    return "Senden";
  case bdReceive:
    return "Empfangen";
  default:
    return "Senden und Empfangen";
  }
}

TNumberListsForm::TNumberListsForm(TWebSession& aSession, const std::string& aName,
                                   const std::string& aTitle,
                                   const std::vector<std::string>& aColumns)
    : TAdminForm(aSession, aName), fEntries(aColumns) {
  Title = aTitle;
  addTopBarWithClose([this] { showIWForm(*this, "TMainForm"); });
  auto& main = add<TWebRegion>("rgnMain");
  addHeading(main, aTitle);
  qstConfirm = &add<TWebQuestionBox>("qstConfirm", &main);

  auto& panel = add<TWebRegion>("rgnEntries", &main);
  panel.CssClass = "panel messages";
  auto& search = add<TWebRegion>("rgnSearch", &panel);
  search.CssClass = "buttonrow";
  auto& searchLabel = add<TWebLabel>("lblSearch", &search);
  searchLabel.Caption = "Nummer enthält:";
  searchLabel.ForControl = "edtSearch";
  edtSearch = &add<TWebEdit>("edtSearch", &search);
  edtSearch->InputMode = "tel";
  edtSearch->MaxLength = 30;
  // Enter in the search box and the button both reload the entries with the search.
  edtSearch->OnSubmit = [this] { loadEntries(); };
  btnSearch = &add<TWebButton>("btnSearch", &search);
  btnSearch->Caption = "Suchen";
  btnSearch->OnClick = [this] { loadEntries(); };

  grdEntries = &add<TWebDataGrid>("grdEntries", &panel);
  grdEntries->DataSet = &fEntries;
  grdEntries->RowLimit = IC_LISTGRIDROWS;
  // Each entry of aColumns becomes one grid column, so readEntries must give each row the same
  // number of texts in the same order.
  for (const std::string& column : aColumns) {
    grdEntries->Columns.push_back({column, column, false});
  }
  auto& buttons = add<TWebRegion>("rgnButtons", &panel);
  buttons.CssClass = "buttonrow";
  btnRemove = &add<TWebButton>("btnRemove", &buttons);
  btnRemove->Caption = "Austragen";
  btnRemove->Hint = "Den gewählten Eintrag von der Liste nehmen";
  btnRemove->OnClick = [this] { askRemove(); };

  auto& adding = add<TWebRegion>("rgnAdd", &main);
  adding.CssClass = "panel listform";
  auto& title = add<TWebLabel>("lblAdd", &adding);
  title.Caption = "Neuer Eintrag";
  title.CssClass = "frametitle";
  fAddLine = &add<TWebRegion>("rgnAddLine", &adding);
  edtNumber = &addField<TWebEdit>("Number", "Nummer:", "edtNumber");
  edtNumber->InputMode = "tel";
  edtNumber->MaxLength = 30;
  edtNumber->Placeholder = "+49 171 1234567";
  cbAccount = &addField<TWebComboBox>("Account", "Liste:", "cbAccount");
  edtNote = &addField<TWebEdit>("Note", "Notiz:", "edtNote");
  edtNote->MaxLength = 200;
  btnAdd = &add<TWebButton>("btnAdd", &adding);
  btnAdd->Caption = "Eintragen";
  btnAdd->OnClick = [this] { addTyped(); };

  lblOutput = &add<TWebLabel>("lblOutput", &main);
  lblOutput->CssClass = "outputline";
  lblOutput->Font.Color = "white";
  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);
}

void TNumberListsForm::doInitialize(const std::any&) {
  lblOutput->Caption.clear();
  // Accounts are loaded before the entries, because readEntries names each entry's account through
  // listName, which looks in fAccounts.
  loadAccounts();
  loadEntries();
}

void TNumberListsForm::report(const std::string& aText, bool aGood) {
  lblOutput->Caption = aText;
  lblOutput->Font.Color = aGood ? "white" : "red";
}

std::string TNumberListsForm::listName(std::optional<int> aAccount) const {
  // No account means the list for every account; an ID missing from the accounts read is shown as
  // deleted.
  if (!aAccount) {
    return everyAccountText();
  }
  for (const auto& [id, name] : fAccounts) {
    if (id == *aAccount) {
      return name;
    }
  }
  return "Konto " + std::to_string(*aAccount) + " (gelöscht)";
}

std::string TNumberListsForm::logListName(std::optional<int> aAccount) const {
  // The English form for log lines, where no account reads as "every account".
  return aAccount ? "account \"" + listName(aAccount) + "\"" : std::string("every account");
}

void TNumberListsForm::loadAccounts() {
  std::vector<TAccountEntry> accounts;
  IWServerController().database().retrieveAccounts(accounts);
  fAccounts.clear();
  // Item 0 stands for every account, so item i > 0 is fAccounts[i - 1], which is the offset
  // addTyped relies on.
  cbAccount->Items = {everyAccountText()};
  for (const TAccountEntry& account : accounts) {
    fAccounts.emplace_back(account.AccountID, account.Name);
    cbAccount->Items.push_back(account.Name);
  }
  cbAccount->ItemIndex = 0;
}

void TNumberListsForm::loadEntries() {
  TNumberListFilter filter;
  filter.Limit = IC_LISTPAGEROWS;
  // A search text that normaliseListNumber turns into nothing is refused, and the grid stays as it
  // was.
  if (!edtSearch->Text.empty()) {
    filter.Search = normaliseListNumber(edtSearch->Text);
    if (filter.Search.empty()) {
      report("Bitte nur die Ziffern einer Nummer suchen.", false);
      return;
    }
  }
  std::vector<std::vector<std::string>> rows;
  // rows and fKeys are filled together, so after a failed read both hold the same entries and the
  // caption says the database is not readable.
  fKeys.clear();
  try {
    readEntries(IWServerController().numberLists(), filter, rows, fKeys);
    // At the page limit there may be more entries, so the caption says the newest are shown and a
    // search finds older ones.
    grdEntries->Caption = "Einträge: " + std::to_string(fKeys.size()) +
                          (fKeys.size() >= static_cast<std::size_t>(IC_LISTPAGEROWS)
                               ? " (die neuesten; die Suche findet ältere)"
                               : "");
  } catch (const std::exception&) {
    grdEntries->Caption = "Die Liste ist nicht lesbar: keine Datenbank.";
  }
  fEntries.setRows(std::move(rows));
  // Removing needs at least one entry to choose.
  btnRemove->Enabled = !fKeys.empty();
}

void TNumberListsForm::addTyped() {
  const int choice = cbAccount->ItemIndex;
  std::optional<int> account;
  // Item 0, or an index outside the accounts, leaves the account empty, which stands for the list
  // of every account.
  if (choice > 0 && static_cast<std::size_t>(choice) <= fAccounts.size()) {
    account = fAccounts[static_cast<std::size_t>(choice - 1)].first;
  }
  std::string outcome;
  try {
    // addEntry puts its German outcome in outcome; a database exception replaces it with the
    // unreachable text.
    const bool added =
        addEntry(IWServerController().numberLists(), account, UserSession().LoggedUser(), outcome);
    report(outcome, added);
    // Only a successful entry clears the number and the note, so a refused one can be corrected.
    if (added) {
      edtNumber->Text.clear();
      edtNote->Text.clear();
    }
  } catch (const std::exception&) {
    report(SC_UNREACHABLE, false);
  }
  // Reloaded in every case, so the grid shows the list as it now stands.
  loadEntries();
}

void TNumberListsForm::askRemove() {
  const int row = fEntries.getRecNo();
  if (row < 0 || row >= static_cast<int>(fKeys.size())) {
    report("Bitte zuerst einen Eintrag in der Liste wählen.", false);
    return;
  }
  // The key is taken when the question is asked, so the answer removes the entry chosen then, even
  // if the grid is reloaded in between.
  const std::int64_t key = fKeys[static_cast<std::size_t>(row)];
  qstConfirm->ask("Eintrag Nr. " + std::to_string(key) + " von der Liste nehmen?", [this, key] {
    try {
      const std::optional<std::string> removed =
          removeEntry(IWServerController().numberLists(), key);
      // An empty result means the entry was gone or could not be removed; only a removal is
      // logged.
      if (removed) {
        Logger().info(SC_LOGMODULE_NUMBERLISTS,
                      *removed + " by \"" + UserSession().LoggedUser() + "\" (page)");
        report("Eintrag Nr. " + std::to_string(key) + " wurde ausgetragen.", true);
      } else {
        report("Eintrag Nr. " + std::to_string(key) + " ist nicht mehr auf der Liste.", false);
      }
    } catch (const std::exception&) {
      report(SC_UNREACHABLE, false);
    }
    loadEntries();
  });
}

// ---------------------------------------------------------------------------------------
// Abmeldungen

TOptOutsForm::TOptOutsForm(TWebSession& aSession)
    : TNumberListsForm(aSession, "OptOutsForm", "Abmeldungen",
                       {"Nr", "Nummer", "Konto", "Seit", "Wie", "Von", "Notiz"}) {}

void TOptOutsForm::readEntries(TNumberListsStore& aLists, const TNumberListFilter& aFilter,
                               std::vector<std::vector<std::string>>& aRows,
                               std::vector<std::int64_t>& aKeys) {
  // The texts follow the titles given to the base form, the number is shown with a leading +, and
  // each entry's ID goes to aKeys alongside its row.
  for (const TOptOutEntry& entry : aLists.optOuts(aFilter)) {
    aRows.push_back({std::to_string(entry.Id), "+" + entry.Number, listName(entry.Account),
                     dashboardTime(entry.Created), entry.How, entry.By, entry.Note});
    aKeys.push_back(entry.Id);
  }
}

bool TOptOutsForm::addEntry(TNumberListsStore& aLists, std::optional<int> aAccount,
                            const std::string& aBy, std::string& aOutcome) {
  TOptOutEntry entry;
  // An empty normalised number is refused before the store is asked.
  entry.Number = normaliseListNumber(edtNumber->Text);
  if (entry.Number.empty()) {
    aOutcome = "Bitte eine Telefonnummer eingeben, etwa +49 171 1234567.";
    return false;
  }
  entry.Account = aAccount;
  // "Seite" marks the entries made on this page.
  entry.How = "Seite";
  entry.By = aBy;
  entry.Note = edtNote->Text;
  // A false result is reported as the number already on the list for that account.
  if (!aLists.addOptOut(entry)) {
    aOutcome = "+" + entry.Number + " steht schon auf der Liste für " + listName(aAccount) + ".";
    return false;
  }
  Logger().info(SC_LOGMODULE_NUMBERLISTS, entry.Number + " put on the opt-out list of " +
                                              logListName(aAccount) + " by \"" + aBy + "\" (page)");
  aOutcome = "+" + entry.Number + " ist abgemeldet (" + listName(aAccount) + ").";
  return true;
}

std::optional<std::string> TOptOutsForm::removeEntry(TNumberListsStore& aLists, std::int64_t aKey) {
  // The entry is read before it is removed, so the log line can name its number and list; a
  // missing entry or a failed removal yields nothing.
  const std::optional<TOptOutEntry> entry = aLists.optOutById(aKey);
  if (!entry || !aLists.removeOptOut(aKey)) {
    return std::nullopt;
  }
  return entry->Number + " taken off the opt-out list of " + logListName(entry->Account);
}

// ---------------------------------------------------------------------------------------
// Sperrlisten

TBlocksForm::TBlocksForm(TWebSession& aSession)
    : TNumberListsForm(aSession, "BlocksForm", "Sperrlisten",
                       {"Nr", "Nummer", "Liste", "Gesperrt für", "Seit", "Von", "Notiz"}) {
  edtNumber->Placeholder = "+49 171 1234567 oder 49170*";
  btnAdd->Caption = "Sperren";
  btnRemove->Caption = "Entsperren";
  // The direction box joins the add line after the base form's fields, and its items follow
  // SC_DIRECTIONS, starting at the first.
  cbDirection = &addField<TWebComboBox>("Direction", "Gesperrt für:", "cbDirection");
  for (const int directions : SC_DIRECTIONS) {
    cbDirection->Items.push_back(blockDirectionsText(directions));
  }
  cbDirection->ItemIndex = 0;
  auto& hint = add<TWebLabel>("lblPrefixHint", &addLine());
  hint.Caption = "Eine Nummer mit * am Ende sperrt alle Nummern, die so beginnen.";
  hint.CssClass = "apistate";
}

void TBlocksForm::readEntries(TNumberListsStore& aLists, const TNumberListFilter& aFilter,
                              std::vector<std::vector<std::string>>& aRows,
                              std::vector<std::int64_t>& aKeys) {
  for (const TBlockEntry& entry : aLists.blocks(aFilter)) {
    // A prefix entry is shown with a trailing *, as it is typed.
    aRows.push_back({std::to_string(entry.Id), "+" + entry.Number + (entry.Prefix ? "*" : ""),
                     listName(entry.Account), blockDirectionsText(entry.Directions),
                     dashboardTime(entry.Created), entry.By, entry.Note});
    aKeys.push_back(entry.Id);
  }
}

bool TBlocksForm::addEntry(TNumberListsStore& aLists, std::optional<int> aAccount,
                           const std::string& aBy, std::string& aOutcome) {
  TBlockEntry entry;
  // parseBlockNumber fills the number and whether it is a prefix; a false result refuses the text
  // before the store is asked.
  if (!parseBlockNumber(edtNumber->Text, entry.Number, entry.Prefix)) {
    aOutcome = "Bitte eine Telefonnummer eingeben, oder ihren Anfang mit * am Ende (49170*).";
    return false;
  }
  const int choice = cbDirection->ItemIndex;
  // A choice outside the three items falls back to bdSend.
  entry.Directions =
      choice >= 0 && choice < 3 ? SC_DIRECTIONS[static_cast<std::size_t>(choice)] : bdSend;
  entry.Account = aAccount;
  entry.By = aBy;
  entry.Note = edtNote->Text;
  const std::string shown = "+" + entry.Number + (entry.Prefix ? "*" : "");
  // A false result is reported as the number or prefix already on the block list for that account.
  if (!aLists.addBlock(entry)) {
    aOutcome = shown + " steht schon auf der Sperrliste für " + listName(aAccount) + ".";
    return false;
  }
  // A block without an account is logged as one of the gateway.
  Logger().info(SC_LOGMODULE_NUMBERLISTS,
                entry.Number + (entry.Prefix ? "*" : "") + " put on the block list of " +
                    (aAccount ? logListName(aAccount) : std::string("the gateway")) + " (" +
                    blockDirectionsName(entry.Directions) + ") by \"" + aBy + "\" (page)");
  aOutcome = shown + " ist gesperrt (" + listName(aAccount) + ", " +
             blockDirectionsText(entry.Directions) + ").";
  return true;
}

std::optional<std::string> TBlocksForm::removeEntry(TNumberListsStore& aLists, std::int64_t aKey) {
  // As for opt-outs, the entry is read first so the log can name it, and a prefix keeps its * in
  // the text.
  const std::optional<TBlockEntry> entry = aLists.blockById(aKey);
  if (!entry || !aLists.removeBlock(aKey)) {
    return std::nullopt;
  }
  return entry->Number + (entry->Prefix ? "*" : "") + " taken off the block list of " +
         (entry->Account ? logListName(entry->Account) : std::string("the gateway"));
}
