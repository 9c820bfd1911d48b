/*
 * Implements the SMS list pages: a shared base builds a heading, a search panel, a record
 * navigator and a grid from a TSMSListLayout, and two pages only supply their layouts. The
 * constructor ends with IWAppFormCreate, which opens a connection and a transaction of the page's
 * own plus a table data set over the grid's columns, with display texts for stored codes. The
 * destructor, and a render that fails, run IWAppFormDestroy, which commits and closes them. The
 * search controls turn the boxes into a database filter through buildSMSListFilter. Any database
 * failure switches the page to a notice in place of the grid.
 */
#include "web/SMSListForms.h"

#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "firebird/FbDatabase.h"
#include "logging/KvLogger.h"
#include "server/ServerController.h"
#include "web/FbTableDataSet.h"
#include "web/Navigation.h"
#include "webframework/WebSession.h"

namespace {

// Log module of this file's error and warning lines.
constexpr const char* SC_MODULE = "web";
// Row limit of the messages grid.
constexpr int IC_GRIDROWS = 20;

// The field names of the grid's columns in column order, so data set field i is grid column i;
// IWAppFormCreate relies on that index match.
std::vector<std::string> fieldNamesOf(const std::vector<TWebGridColumn>& aColumns) {
  std::vector<std::string> names;
  names.reserve(aColumns.size());
  for (const TWebGridColumn& column : aColumns) {
    names.push_back(column.FieldName);
  }
  return names;
}

// The key of a row inserted without one: the next key of the core's generator of that
// table, so that the row never takes a key the core hands out later.
std::int64_t newKeyOf(const std::string& aTableName) {
  // Starts below zero, so a missing server core counts as failure in the same way as a negative
  // key from the core.
  std::int64_t key = -1;
  if (hasIWServerController()) {
    // Only SMSSERVER_IN uses the incoming generator; every other table name uses the outgoing one.
    key = IWServerController().database().newKey(
        aTableName == "SMSSERVER_IN" ? TBizDatabase::ktSMSIn : TBizDatabase::ktSMSOut);
  }
  if (key < 0) {
    // Without a key the insertion fails with this message, which asks for an ID.
    throw EWebDataSetError("Der Server ist nicht mit der Datenbank verbunden und kann keine neue "
                           "ID vergeben; bitte geben Sie eine ID an. Es wurde nichts gespeichert.");
  }
  return key;
}

// The states a sent SMS is stored with: the one-letter codes of the STATUS column and the
// words of the gateway's queue.
struct TStateText {
  const char* Code;
  const char* Word;
  const char* Text;
};
// Either the code or the word of an entry maps to its text: "D" and "delivered" both give
// "zugestellt".
const TStateText SC_SENTSTATES[] = {
    {"Q", "queued", "wartet"},         {"P", "sending", "wird gesendet"},
    {"S", "sent", "gesendet"},         {"D", "delivered", "zugestellt"},
    {"F", "failed", "fehlgeschlagen"}, {"E", "expired", "abgelaufen"},
    {"C", "cancelled", "abgebrochen"}, {"U", "uncertain", "ungewiss"},
};

// Strips leading and trailing spaces only: "  S " gives "S", and a text of only spaces gives "",
// which matches no code.
std::string trimmedCode(const std::string& aText) {
  const std::size_t first = aText.find_first_not_of(' ');
  return first == std::string::npos ? std::string()
                                    : aText.substr(first, aText.find_last_not_of(' ') - first + 1);
}

} // namespace

// "I" and "O" map to their texts after trimming; any other value comes back as stored, untrimmed.
std::string smsDirectionText(const std::string& aStored) {
  const std::string code = trimmedCode(aStored);
  if (code == "I") {
    return "Eingang";
  }
  return code == "O" ? "Ausgang" : aStored;
}

// Looks the trimmed value up by code or word in SC_SENTSTATES and takes the first match; an
// unknown value is returned as stored.
std::string sentStateText(const std::string& aStored) {
  const std::string code = trimmedCode(aStored);
  for (const TStateText& state : SC_SENTSTATES) {
    if (code == state.Code || code == state.Word) {
      return state.Text;
    }
  }
  return aStored;
}

// An error code of "0" after trimming means none and shows blank; any other code is shown trimmed,
// e.g. " 42 " gives "42".
std::string sentErrorText(const std::string& aStored) {
  const std::string code = trimmedCode(aStored);
  return code == "0" ? std::string() : code;
}

// Builds the whole page from the layout and opens the data last, since IWAppFormCreate needs the
// grid's columns and the controls that showDatabaseNotice may hide.
TSMSListForm::TSMSListForm(TWebSession& aSession, TSMSListLayout aLayout)
    : TAdminForm(aSession, aLayout.Name), fLayout(std::move(aLayout)),
      fTableName(fLayout.TableName) {
  Title = fLayout.Title;
  // Close returns to the main page chosen for the session.
  btnClose = &addTopBarWithClose([this] { btnCloseClick(); });

  auto& main = add<TWebRegion>("rgnMain");
  lblTopFormInfo = &addHeading(main, fLayout.Title);
  lblDatabaseNotice = &add<TWebLabel>("lblDatabaseNotice", &main);
  lblDatabaseNotice->CssClass = "notice";
  // Hidden until showDatabaseNotice makes it visible.
  lblDatabaseNotice->Visible = false;
  addSearch(main);
  auto& list = add<TWebRegion>("rgnMessages", &main);
  list.CssClass = "panel messages";
  lblMoreNotice = &add<TWebLabel>("lblMoreNotice", &list);
  lblMoreNotice->CssClass = "notice";
  // Made visible by onRender only when the table has more records than it holds.
  lblMoreNotice->Visible = false;
  dbnavMessages = &add<TWebDataNavigator>("dbnavMessages", &list);
  grdMessages = &add<TWebDataGrid>("grdMessages", &list);
  grdMessages->Caption = fLayout.Caption;
  grdMessages->Columns = fLayout.Columns;
  grdMessages->RowLimit = IC_GRIDROWS;

  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);

  // The last step, so every control that IWAppFormCreate or showDatabaseNotice touches already
  // exists.
  IWAppFormCreate();
}

// Unbinds the controls, commits the page's transaction and releases its connection.
TSMSListForm::~TSMSListForm() {
  IWAppFormDestroy();
}

// Builds the search panel: four edits and the order choice, each of which runs a search on submit
// or change, plus the search and reset buttons.
void TSMSListForm::addSearch(TWebRegion& aParent) {
  rgnSearch = &add<TWebRegion>("rgnSearch", &aParent);
  rgnSearch->CssClass = "panel searchpanel";
  const auto addField = [this](const std::string& aName, const std::string& aCaption,
                               TWebRegion& aRow) {
    // aName without its three-letter prefix names the region and the label: "edtSearchNumber"
    // gives "rgnSearchNumber" and "lblSearchNumber".
    auto& field = add<TWebRegion>("rgn" + aName.substr(3), &aRow);
    field.CssClass = "searchfield";
    auto& label = add<TWebLabel>("lbl" + aName.substr(3), &field);
    label.Caption = aCaption;
    label.ForControl = aName;
    auto& edit = add<TWebEdit>(aName, &field);
    // Submitting any search box runs the search.
    edit.OnSubmit = [this] { btnSearchClick(); };
    edit.MaxLength = 200;
    return &edit;
  };
  auto& row = add<TWebRegion>("rgnSearchFields", rgnSearch);
  row.CssClass = "searchrow";
  edtSearchNumber = addField("edtSearchNumber", "Nummer:", row);
  edtSearchNumber->InputMode = "tel";
  edtSearchNumber->Placeholder = "+49171";
  edtSearchText = addField("edtSearchText", "Text:", row);
  edtSearchFrom = addField("edtSearchFrom", "Datum von:", row);
  edtSearchFrom->Placeholder = "TT.MM.JJJJ";
  edtSearchTo = addField("edtSearchTo", "bis:", row);
  edtSearchTo->Placeholder = "TT.MM.JJJJ";
  auto& orderField = add<TWebRegion>("rgnOrder", &row);
  orderField.CssClass = "searchfield";
  auto& orderLabel = add<TWebLabel>("lblOrder", &orderField);
  orderLabel.Caption = "Reihenfolge:";
  orderLabel.ForControl = "cbbOrder";
  cbbOrder = &add<TWebComboBox>("cbbOrder", &orderField);
  cbbOrder->Items = {"Neueste zuerst", "Älteste zuerst"};
  // Newest first is the default, matching the order IWAppFormCreate opens with.
  cbbOrder->ItemIndex = 0;
  cbbOrder->OnChange = [this] { btnSearchClick(); };
  auto& buttons = add<TWebRegion>("rgnSearchButtons", rgnSearch);
  buttons.CssClass = "searchbuttons";
  btnSearch = &add<TWebButton>("btnSearch", &buttons);
  btnSearch->Caption = "Suchen";
  btnSearch->OnClick = [this] { btnSearchClick(); };
  btnSearchReset = &add<TWebButton>("btnSearchReset", &buttons);
  btnSearchReset->Caption = "Alle zeigen";
  btnSearchReset->OnClick = [this] { btnSearchResetClick(); };
}

// Runs only while the table is open and browsing, not during an edit or an insertion.
void TSMSListForm::btnSearchClick() {
  if (!isOpen() || fTable->getState() != dsBrowse) {
    return;
  }
  TFbTableFilter filter;
  std::string error;
  const TSMSListSearch search{edtSearchNumber->Text, edtSearchText->Text, edtSearchFrom->Text,
                              edtSearchTo->Text};
  const TSMSListColumns columns{fTableName, fLayout.NumberColumn, fLayout.DateColumn,
                                fLayout.DateInUTC};
  // Builds the filter from the four boxes and the layout's number and date columns, with a word
  // counter over the page's own connection. When no filter can be made, the message is shown and
  // the current rows stay.
  if (!buildSMSListFilter(search, columns,
                          databaseWordCounter(*fDatabase, *fTransaction, fTableName), filter,
                          error)) {
    getSession().showMessage(error);
    return;
  }
  // Only the second item means oldest first; index 0 or no choice gives newest first.
  fTable->setNewestFirst(cbbOrder->ItemIndex != 1);
  fTable->setFilter(std::move(filter));
}

// Clears the four search boxes, keeps the chosen order, and searches again.
void TSMSListForm::btnSearchResetClick() {
  for (TWebEdit* edit : {edtSearchNumber, edtSearchText, edtSearchFrom, edtSearchTo}) {
    edit->Text.clear();
  }
  btnSearchClick();
}

// Opens the page's own attachment with the core's settings, starts its transaction and opens the
// table data set over the grid's columns. Any failure undoes all of it and shows the notice.
void TSMSListForm::IWAppFormCreate() {
  try {
    // Thrown so that the catch below handles a missing core like a failed connection.
    if (!hasIWServerController()) {
      throw std::runtime_error("no server core to take the database from");
    }
    const TBizDatabaseSettings& settings = IWServerController().database().getSettings();
    fDatabase = std::make_unique<TFbDatabase>();
    // The transaction is bound to the database and made its default before the database opens; the
    // lock timeout is set before the transaction starts.
    fTransaction = std::make_unique<TFbTransaction>(fDatabase.get());
    fDatabase->setDefaultTransaction(fTransaction.get());
    fDatabase->setDatabaseName(fbConnectionName(settings));
    fDatabase->params() = fbConnectionParams(settings);
    fDatabase->open();
    fTransaction->setLockTimeout(IC_LISTPAGE_LOCKTIMEOUT);
    fTransaction->startTransaction();
    // Key column ID; the data set's fields follow the grid's columns, so field index i below is
    // column i.
    fTable = std::make_unique<TFbTableDataSet>(*fDatabase, *fTransaction, fTableName, "ID",
                                               fieldNamesOf(grdMessages->Columns));
    for (std::size_t i = 0; i < grdMessages->Columns.size(); ++i) {
      const TWebGridColumn& column = grdMessages->Columns[i];
      const int field = static_cast<int>(i);
      fTable->setDisplayLabel(field, column.Title);
      // Compared in lower case, so "SMSTYPE" and "SMSType" both get the direction texts.
      const std::string name = lowerAscii(column.FieldName);
      if (name == "smstype") {
        fTable->setDisplayText(field, smsDirectionText);
      } else if (name == "status") {
        fTable->setDisplayText(field, sentStateText);
      } else if (name == "errors") {
        fTable->setDisplayText(field, sentErrorText);
      } else if (fLayout.DateInUTC && name == lowerAscii(fLayout.DateColumn)) {
        fTable->setStoredInUTC(field);
      }
    }
    // Captures the table name rather than the page, so each new key comes from newKeyOf for that
    // table.
    fTable->OnNewKey = [table = fTableName] { return newKeyOf(table); };
    // Newest first, the combo box's default item.
    fTable->setNewestFirst(true);
    fTable->open();
    // The grid and the navigator see the table only after it opened; after a failure they keep no
    // data set.
    grdMessages->DataSet = fTable.get();
    dbnavMessages->DataSet = fTable.get();
  } catch (const std::exception& e) {
    // Released in reverse order of creation, table first, since the table was built over the
    // transaction and the database.
    fTable.reset();
    fTransaction.reset();
    fDatabase.reset(); // closes what was opened
    showDatabaseNotice();
    reportFailure(e);
  }
}

// Replaces the search, the grid and the navigator with the notice and unbinds the data set, so the
// controls no longer read the table.
void TSMSListForm::showDatabaseNotice() {
  lblDatabaseNotice->Caption = "Die Datenbank ist nicht erreichbar. Die Nachrichten können zur "
                               "Zeit nicht angezeigt werden.";
  lblDatabaseNotice->Visible = true;
  rgnSearch->Visible = false;
  grdMessages->Visible = false;
  dbnavMessages->Visible = false;
  grdMessages->DataSet = nullptr;
  dbnavMessages->DataSet = nullptr;
}

// Unbinds the controls, closes the table, commits the transaction and closes the connection. Each
// step checks its pointer and all three are reset at the end, so a second call does nothing, e.g.
// from the destructor after a failed render.
void TSMSListForm::IWAppFormDestroy() {
  // Unbound first, so no control reads the table while it closes.
  grdMessages->DataSet = nullptr;
  dbnavMessages->DataSet = nullptr;
  if (fTable) {
    fTable->close();
  }
  if (fTransaction && fTransaction->inTransaction()) {
    try {
      // Commits the navigator's insertions, changes and deletions made since the page was created.
      fTransaction->commit();
    } catch (const std::exception& e) {
      // The failure is logged at error level with the table name, and the transaction is then
      // rolled back.
      Logger().error(SC_MODULE, getName() + ": the changes made in the list of " + fTableName +
                                    " could not be committed: " + e.what());
      try {
        fTransaction->rollback();
      } catch (const std::exception&) {
        // The transaction is gone with its handle.
      }
    }
  }
  if (fDatabase) {
    try {
      // A close failure is only a warning; the pointers are reset below either way.
      fDatabase->close();
    } catch (const std::exception& e) {
      Logger().warn(SC_MODULE, getName() + ": closing the database connection: " + e.what());
    }
  }
  // Reset in reverse order of creation: table, then transaction, then database.
  fTable.reset();
  fTransaction.reset();
  fDatabase.reset();
}

// False when IWAppFormCreate failed or IWAppFormDestroy has run.
bool TSMSListForm::isOpen() const {
  return fTable != nullptr && fTable->isOpen();
}

// Before each render, sets the notice about further rows and prepares the grid; a closed table
// skips both.
void TSMSListForm::onRender() {
  if (!isOpen()) {
    return;
  }
  lblMoreNotice->Visible = fTable->hasMoreRecords();
  // The caption is rebuilt on each render but visible only when hasMoreRecords is true; it names
  // the number of records the table holds.
  lblMoreNotice->Caption =
      "Gezeigt werden die ersten " + std::to_string(fTable->recordCount()) +
      " Treffer in dieser Reihenfolge. Die übrigen finden Sie mit einer engeren Suche (Nummer, "
      "Text, Zeitraum) oder in der anderen Reihenfolge.";
  try {
    grdMessages->prepare();
  } catch (const std::exception& e) {
    // The rows cannot be read (the connection is gone): the page shows the notice, so that
    // it can still be closed.
    reportFailure(e);
    // Releasing the table, transaction and connection here leaves isOpen false, so later renders
    // return at once; showDatabaseNotice then hides the grid.
    IWAppFormDestroy();
    showDatabaseNotice();
  }
}

// With a server core the error goes to the core's exception hook, and its handled flag is not read
// afterwards. Without a core it is logged here under SC_MODULE with the page name.
void TSMSListForm::reportFailure(const std::exception& aError) {
  bool handled = false;
  if (hasIWServerController()) {
    IWServerController().IWServerControllerBaseException(aError, handled);
  } else {
    Logger().error(SC_MODULE, getName() + ": " + aError.what());
  }
}

void TSMSListForm::btnCloseClick() {
  showIWForm(*this, mainFormClassFor(getSession()));
}

// Received list: number search on ORIGINATOR, day range on MESSAGE_DATE, which is not marked as
// UTC.
TSMSReceivedForm::TSMSReceivedForm(TWebSession& aSession)
    : TSMSListForm(aSession, {"SMSReceivedForm",
                              "Empfangene SMS",
                              "SMSSERVER_IN",
                              "Empfangene Nachrichten (SMS)",
                              {{"ID", "ID"},
                               {"Originator", "Sender"},
                               {"SMSTYPE", "Typ"},
                               {"message_date", "Datum"},
                               {"SMSText", "Text", true}},
                              "ORIGINATOR",
                              "MESSAGE_DATE"}) {}

// Sent list: number search on RECIPIENT, day range on CREATE_DATE, which is stored in UTC. The
// date column's title names the local zone as computed when the page is created.
TSMSSentForm::TSMSSentForm(TWebSession& aSession)
    : TSMSListForm(aSession, {"SMSSentForm",
                              "Gesendete SMS",
                              "SMSSERVER_OUT",
                              "Gesendete SMS",
                              {{"ID", "ID"},
                               {"Recipient", "Empfänger"},
                               {"SMSType", "Typ"},
                               {"CREATE_DATE", "Datum (" + localZoneNames(NowUTC()) + ")"},
                               {"STATUS", "Status"},
                               {"ERRORS", "Fehler"},
                               {"SMSText", "Text", true}},
                              "RECIPIENT",
                              "CREATE_DATE",
                              true}) {}
