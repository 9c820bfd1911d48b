/*
 * Builds and drives the page where an administrator lists, orders, edits, adds and deletes the
 * rules for received SMS. The constructor lays out a grid backed by fRules and an edit form, and
 * doInitialize loads the accounts, empties the form and reads the rules. fShown holds the rules
 * behind the grid rows by index, and fAccounts holds the entries behind cbAccount by index. The
 * button handlers go through selectedRule, call the server core's rule store, log to the rules
 * module, report in lblOutput and reload the list. fEditing ties the form to a stored rule id, or
 * to 0 for a new rule.
 */
#include "web/RulesForm.h"

#include "logging/KvLogger.h"
#include "rules/RuleStore.h"
#include "server/ServerController.h"
#include "web/Dashboard.h"
#include "web/Navigation.h"
#include "web/UserSession.h"

namespace {

// Row limit of the rules grid, set in buildList.
constexpr int IC_RULESGRIDROWS = 15;

// Serves twice, as the field names of fRules and as the grid's columns, so each row built in
// loadRules must hold exactly these ten values in this order.
const char* const SC_RULECOLUMNS[] = {"Nr",      "Name",           "Aktiv", "Bedingung",
                                      "Modem",   "Absender",       "Konto", "Aktionen",
                                      "Treffer", "Letzter Treffer"};
// The entries of the delivery list, in the order of TRuleDelivery.
const char* const SC_DELIVERYTEXTS[] = {"keine", "zusätzlich zu den Empfangsmustern",
                                        "statt der Empfangsmuster"};

// Shown whenever a rule store call throws; the handlers then return without clearing the form.
const char* const SC_UNREACHABLE = "Die Datenbank ist nicht erreichbar; nichts wurde geändert.";

// The rule's name in German quotes, as the page's messages use it: a rule named Info gives Regel
// „Info“.
std::string ruleName(const TReceiveRule& aRule) {
  return "Regel „" + aRule.Name + "“";
}

// Joins memo lines with newlines: {"a", "b"} gives "a\nb" and no lines give "". The separator is
// skipped while the text is still empty, so leading empty lines vanish: {"", "x"} gives "x".
std::string joinedLines(const std::vector<std::string>& aLines) {
  std::string text;
  for (const std::string& line : aLines) {
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

// Splits at each newline, the reverse of joinedLines: "a\nb" gives {"a", "b"}, "a\n" gives {"a",
// ""} and "" gives one empty line, so the result is never an empty list.
std::vector<std::string> linesOf(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = aText.find('\n'); end != std::string::npos;
       start = end + 1, end = aText.find('\n', start)) {
    lines.push_back(aText.substr(start, end - start));
  }
  // The piece after the last newline, which is the whole text when there is none.
  lines.push_back(aText.substr(start));
  return lines;
}

// The logged-in user of the current session, named in the log line of each change.
std::string administrator() {
  return UserSession().LoggedUser();
}

} // namespace

// Builds the actions column from the reply, the delivery and the forwarding, in that order: a rule
// with a reply text and Post set gives "Antwort, Weiterleitung"; rdNone adds nothing.
std::string ruleActionsText(const TReceiveRule& aRule) {
  std::string text;
  const auto add = [&text](const std::string& aAction) {
    text += (text.empty() ? "" : ", ") + aAction;
  };
  if (!aRule.ReplyText.empty()) {
    add("Antwort");
  }
  if (aRule.Delivery == rdAdditionally) {
    add("Zustellung zusätzlich");
  } else if (aRule.Delivery == rdInstead) {
    add("Zustellung statt der Muster");
  }
  if (aRule.Post) {
    add("Weiterleitung");
  }
  return text.empty() ? "keine" : text;
}

// A keyword takes precedence, so a rule with both a keyword and a pattern is shown by its keyword
// only.
std::string ruleConditionText(const TReceiveRule& aRule) {
  return aRule.Keyword.empty() ? "Muster „" + aRule.Pattern + "“"
                               : "Stichwort „" + aRule.Keyword + "“";
}

// Builds the page from top to bottom: close bar, heading, question box, rule list, output line,
// form and footer. No data is read here; that happens in doInitialize.
TRulesForm::TRulesForm(TWebSession& aSession)
    : TAdminForm(aSession, "RulesForm"),
      fRules(std::vector<std::string>(std::begin(SC_RULECOLUMNS), std::end(SC_RULECOLUMNS))) {
  Title = "Regeln";
  addTopBarWithClose([this] { showIWForm(*this, "TMainForm"); });
  auto& main = add<TWebRegion>("rgnMain");
  addHeading(main, "Regeln für empfangene SMS");
  // The question box that askDelete uses for its yes/no question.
  qstConfirm = &add<TWebQuestionBox>("qstConfirm", &main);
  buildList(main);
  // The output line that report fills; it starts white, the colour report uses for success.
  lblOutput = &add<TWebLabel>("lblOutput", &main);
  lblOutput->CssClass = "outputline";
  lblOutput->Font.Color = "white";
  buildForm(main);
  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);
}

// Builds the grid over fRules and the row of buttons that act on its current row; loadRules later
// enables or disables all of them except Aktualisieren.
void TRulesForm::buildList(TWebRegion& aMain) {
  auto& list = add<TWebRegion>("rgnRules", &aMain);
  list.CssClass = "panel messages";
  grdRules = &add<TWebDataGrid>("grdRules", &list);
  grdRules->DataSet = &fRules;
  grdRules->Caption = "Regeln in ihrer Reihenfolge: die erste, die passt, gilt";
  grdRules->RowLimit = IC_RULESGRIDROWS;
  for (const char* name : SC_RULECOLUMNS) {
    // Field and title are both the column name, matching the field names fRules was created with.
    grdRules->Columns.push_back({name, name, false});
  }
  auto& buttons = add<TWebRegion>("rgnRuleButtons", &list);
  buttons.CssClass = "buttonrow";
  // Adds a button to the button row with its caption, hint and click handler, and returns it for
  // the member pointer.
  const auto button = [&](const char* aName, const char* aCaption, const char* aHint,
                          std::function<void()> aOnClick) {
    TWebButton& b = add<TWebButton>(aName, &buttons);
    b.Caption = aCaption;
    b.Hint = aHint;
    b.OnClick = std::move(aOnClick);
    return &b;
  };
  // Up is one place toward the front (-1) and down one place toward the back (+1); move passes the
  // step to the rule store.
  btnUp = button("btnUp", "Nach oben", "Die gewählte Regel vor die vorige stellen",
                 [this] { move(-1); });
  btnDown = button("btnDown", "Nach unten", "Die gewählte Regel hinter die nächste stellen",
                   [this] { move(1); });
  btnEdit = button("btnEdit", "Bearbeiten", "Die gewählte Regel unten im Formular bearbeiten",
                   [this] { editSelected(); });
  btnDelete = button("btnDelete", "Löschen", "Die gewählte Regel löschen", [this] { askDelete(); });
  btnRefresh = button("btnRefresh", "Aktualisieren", "Die Regeln und ihre Treffer neu lesen",
                      [this] { loadRules(); });
}

// Adds a formrow region named "rgn" plus aName, holding a label "lbl" plus aName whose ForControl
// names aFor; the checkbox rows pass an empty aFor. The caller adds its control into the returned
// row.
TWebRegion& TRulesForm::addFormRow(TWebRegion& aParent, const std::string& aName,
                                   const std::string& aLabel, const std::string& aFor) {
  auto& row = add<TWebRegion>("rgn" + aName, &aParent);
  row.CssClass = "formrow";
  auto& label = add<TWebLabel>("lbl" + aName, &row);
  label.Caption = aLabel;
  label.ForControl = aFor;
  return row;
}

// Builds the edit form. Each control stands for one field of TReceiveRule, which editSelected
// fills in and ruleOfForm reads back; the length limits come from the rule limit constants.
void TRulesForm::buildForm(TWebRegion& aMain) {
  auto& form = add<TWebRegion>("rgnRuleForm", &aMain);
  form.CssClass = "panel ruleform";
  lblFormTitle = &add<TWebLabel>("lblFormTitle", &form);
  lblFormTitle->CssClass = "frametitle";
  edtName = &add<TWebEdit>("edtName", &addFormRow(form, "Name", "Name:", "edtName"));
  edtName->MaxLength = static_cast<int>(IC_RULENAMEMAX);
  auto& activeBox = add<TWebRegion>("rgnActiveBox", &addFormRow(form, "Active", "Aktiv:", ""));
  activeBox.CssClass = "checkline";
  cbActive = &add<TWebCheckBox>("cbActive", &activeBox);
  cbActive->Caption = "Die Regel wird auf empfangene SMS angewendet";
  edtKeyword =
      &add<TWebEdit>("edtKeyword", &addFormRow(form, "Keyword", "Stichwort:", "edtKeyword"));
  edtKeyword->Placeholder = "INFO";
  edtKeyword->MaxLength = static_cast<int>(IC_RULEKEYWORDMAX);
  edtKeyword->Hint = "Das erste Wort der SMS; Groß- und Kleinschreibung und Akzente zählen nicht";
  edtPattern =
      &add<TWebEdit>("edtPattern", &addFormRow(form, "Pattern", "oder Muster:", "edtPattern"));
  edtPattern->Placeholder = "^service\\b";
  edtPattern->MaxLength = static_cast<int>(IC_RULEPATTERNMAX);
  edtPattern->Hint = "Ein regulärer Ausdruck, im Text gesucht (Groß- und Kleinschreibung egal)";
  edtModem = &add<TWebEdit>("edtModem", &addFormRow(form, "Modem", "Nur Modem:", "edtModem"));
  edtModem->MaxLength = static_cast<int>(IC_RULEMODEMMAX);
  edtModem->Hint = "Leer: SMS jedes Modems";
  edtSenderPrefix =
      &add<TWebEdit>("edtSenderPrefix",
                     &addFormRow(form, "SenderPrefix", "Absender beginnt mit:", "edtSenderPrefix"));
  edtSenderPrefix->InputMode = "tel";
  edtSenderPrefix->Placeholder = "+49171";
  edtSenderPrefix->MaxLength = static_cast<int>(IC_RULEPREFIXMAX);
  cbAccount = &add<TWebComboBox>("cbAccount", &addFormRow(form, "Account", "Konto:", "cbAccount"));
  cbAccount->Hint = "Als dieses Konto wird geantwortet; an dieses Konto wird zugestellt";
  auto& replyRow = addFormRow(form, "Reply", "Antwort:", "mmoReply");
  replyRow.CssClass = "formrow toprow";
  auto& replyArea = add<TWebRegion>("rgnReplyArea", &replyRow);
  replyArea.CssClass = "memoarea";
  mmoReply = &add<TWebMemo>("mmoReply", &replyArea);
  mmoReply->Rows = 3;
  mmoReply->Columns = 50;
  add<TWebLabel>("lblReplyHint", &replyArea).Caption =
      "Leer: keine Antwort. {sender} steht für den Absender, {text} für die empfangene SMS.";
  cbDelivery =
      &add<TWebComboBox>("cbDelivery", &addFormRow(form, "Delivery", "Zustellung:", "cbDelivery"));
  // The item indexes equal the TRuleDelivery values, so editSelected can use the enum directly as
  // ItemIndex.
  cbDelivery->Items.assign(std::begin(SC_DELIVERYTEXTS), std::end(SC_DELIVERYTEXTS));
  auto& postBox = add<TWebRegion>("rgnPostBox", &addFormRow(form, "Post", "Weiterleitung:", ""));
  postBox.CssClass = "checkline";
  cbPost = &add<TWebCheckBox>("cbPost", &postBox);
  cbPost->Caption = "An den Webhook des Kontos senden (mit dem Namen der Regel)";
  auto& buttons = add<TWebRegion>("rgnFormButtons", &form);
  buttons.CssClass = "buttonrow";
  btnSave = &add<TWebButton>("btnSave", &buttons);
  btnSave->Caption = "Speichern";
  btnSave->OnClick = [this] { save(); };
  btnNew = &add<TWebButton>("btnNew", &buttons);
  btnNew->Caption = "Neue Regel";
  btnNew->Hint = "Das Formular für eine neue Regel leeren";
  // Resets the form to the new-rule state, so fEditing becomes 0 and the next save adds a rule;
  // any old message is cleared.
  btnNew->OnClick = [this] {
    clearForm();
    lblOutput->Caption.clear();
  };
}

// Accounts are read before the rules because loadRules resolves each rule's account id through
// fAccounts. The form is emptied so that a page shown again does not keep a rule loaded earlier.
void TRulesForm::doInitialize(const std::any&) {
  lblOutput->Caption.clear();
  loadAccounts();
  clearForm();
  loadRules();
}

// Refills fAccounts and cbAccount in the same order, so combo index i is fAccounts[i];
// editSelected and ruleOfForm rely on that pairing.
void TRulesForm::loadAccounts() {
  fAccounts.clear();
  IWServerController().database().retrieveAccounts(fAccounts);
  cbAccount->Items.clear();
  for (const TAccountEntry& account : fAccounts) {
    cbAccount->Items.push_back(account.Name);
  }
}

// Rereads the rules from the rule store and rebuilds the grid rows. Row i of the grid is
// fShown[i], the pairing that selectedRule relies on.
void TRulesForm::loadRules() {
  std::vector<std::vector<std::string>> rows;
  // Cleared before the read, so a throwing store leaves an empty list that disables the rule
  // buttons below, rather than stale rules.
  fShown.clear();
  try {
    fShown = IWServerController().ruleStore().rules();
    grdRules->Caption = "Regeln in ihrer Reihenfolge: die erste, die passt, gilt (" +
                        std::to_string(fShown.size()) + ")";
  } catch (const std::exception&) {
    grdRules->Caption = "Die Regeln sind nicht lesbar: keine Datenbank.";
  }
  for (std::size_t i = 0; i < fShown.size(); ++i) {
    const TReceiveRule& rule = fShown[i];
    // Text for an account id not found in fAccounts, e.g. "Konto 7 (gelöscht)"; when several
    // entries match, the last one wins.
    std::string account = "Konto " + std::to_string(rule.AccountId) + " (gelöscht)";
    for (const TAccountEntry& entry : fAccounts) {
      if (entry.AccountID == rule.AccountId) {
        account = entry.Name;
      }
    }
    // Ten values in SC_RULECOLUMNS order. The number is 1-based, an empty modem or prefix shows
    // "alle", a prefix gets an ellipsis ("+49171…"), and a rule without a last match shows a dash.
    rows.push_back({std::to_string(i + 1), rule.Name, rule.Active ? "ja" : "nein",
                    ruleConditionText(rule), rule.Modem.empty() ? "alle" : rule.Modem,
                    rule.SenderPrefix.empty() ? "alle" : rule.SenderPrefix + "…", account,
                    ruleActionsText(rule), std::to_string(rule.Matches),
                    rule.LastMatch ? dashboardTime(*rule.LastMatch) : "—"});
  }
  fRules.setRows(std::move(rows));
  // Only the buttons that need a chosen rule depend on the list; Aktualisieren stays usable, so an
  // empty or unreadable list can be read again.
  const bool any = !fShown.empty();
  btnUp->Enabled = any;
  btnDown->Enabled = any;
  btnEdit->Enabled = any;
  btnDelete->Enabled = any;
}

// Sets the output line; aGood picks white for success and red for a refusal or failure.
void TRulesForm::report(const std::string& aText, bool aGood) {
  lblOutput->Caption = aText;
  lblOutput->Font.Color = aGood ? "white" : "red";
}

// Maps the grid's current record number onto fShown. The pointer stays valid only until loadRules
// replaces fShown, which is why callers that reload copy the rule first.
const TReceiveRule* TRulesForm::selectedRule() {
  const int row = fRules.getRecNo();
  if (row < 0 || row >= static_cast<int>(fShown.size())) {
    report("Bitte zuerst eine Regel in der Liste wählen.", false);
    return nullptr;
  }
  return &fShown[static_cast<std::size_t>(row)];
}

// Moves the chosen rule aSteps places through the store, logs and reports the move, then reloads
// the list and keeps the rule chosen.
void TRulesForm::move(int aSteps) {
  const TReceiveRule* selected = selectedRule();
  if (selected == nullptr) {
    return;
  }
  // A copy, because loadRules below replaces fShown and with it the element that selected points
  // to.
  const TReceiveRule rule = *selected;
  try {
    // A false result means the rule is already first (aSteps < 0) or last; then nothing is logged
    // or reloaded.
    if (!IWServerController().ruleStore().move(rule.Id, aSteps)) {
      report(ruleName(rule) + " steht schon " + (aSteps < 0 ? "vorn." : "hinten."), false);
      return;
    }
  } catch (const std::exception&) {
    report(SC_UNREACHABLE, false);
    return;
  }
  Logger().info(SC_LOGMODULE_RULES, "rule \"" + rule.Name + "\" (id " + std::to_string(rule.Id) +
                                        ") moved " + (aSteps < 0 ? "up" : "down") + " by " +
                                        administrator() + " (page)");
  report(ruleName(rule) + " wurde " + (aSteps < 0 ? "nach oben" : "nach unten") + " verschoben.",
         true);
  loadRules();
  // The moved rule stays the chosen one.
  for (std::size_t i = 0; i < fShown.size(); ++i) {
    // Looked up by Id because the move changed the rule's row index.
    if (fShown[i].Id == rule.Id) {
      fRules.moveTo(static_cast<int>(i));
    }
  }
}

// Copies the chosen rule into the form and sets fEditing to its id, so the next save updates that
// rule instead of adding a new one.
void TRulesForm::editSelected() {
  const TReceiveRule* selected = selectedRule();
  if (selected == nullptr) {
    return;
  }
  const TReceiveRule& rule = *selected;
  fEditing = rule.Id;
  lblFormTitle->Caption = "Regel bearbeiten: " + rule.Name;
  edtName->Text = rule.Name;
  cbActive->Checked = rule.Active;
  edtKeyword->Text = rule.Keyword;
  edtPattern->Text = rule.Pattern;
  edtModem->Text = rule.Modem;
  edtSenderPrefix->Text = rule.SenderPrefix;
  // Stays at no choice when the rule's account is no longer in fAccounts; ruleOfForm then leaves
  // the account unset.
  cbAccount->ItemIndex = -1;
  for (std::size_t i = 0; i < fAccounts.size(); ++i) {
    if (fAccounts[i].AccountID == rule.AccountId) {
      cbAccount->ItemIndex = static_cast<int>(i);
    }
  }
  // The reply is split into memo lines here, and ruleOfForm joins them back.
  mmoReply->Lines = linesOf(rule.ReplyText);
  cbDelivery->ItemIndex = static_cast<int>(rule.Delivery);
  cbPost->Checked = rule.Post;
  report(ruleName(rule) + " steht im Formular unten.", true);
}

// Puts the form into its new-rule state: fEditing 0, empty texts, active checked, no account,
// delivery "keine" and no forwarding.
void TRulesForm::clearForm() {
  fEditing = 0;
  lblFormTitle->Caption = "Neue Regel";
  for (TWebEdit* edit : {edtName, edtKeyword, edtPattern, edtModem, edtSenderPrefix}) {
    edit->Text.clear();
  }
  cbActive->Checked = true;
  cbAccount->ItemIndex = -1;
  mmoReply->Lines.clear();
  cbDelivery->ItemIndex = 0;
  cbPost->Checked = false;
}

// Reads the form into a rule whose Id is fEditing, so 0 marks a new rule. AccountId is set only
// for a valid combo index; otherwise it keeps the value of a default TReceiveRule.
TReceiveRule TRulesForm::ruleOfForm() const {
  TReceiveRule rule;
  rule.Id = fEditing;
  rule.Name = edtName->Text;
  rule.Active = cbActive->Checked;
  rule.Keyword = edtKeyword->Text;
  rule.Pattern = edtPattern->Text;
  rule.Modem = edtModem->Text;
  rule.SenderPrefix = edtSenderPrefix->Text;
  if (cbAccount->ItemIndex >= 0 && cbAccount->ItemIndex < static_cast<int>(fAccounts.size())) {
    rule.AccountId = fAccounts[static_cast<std::size_t>(cbAccount->ItemIndex)].AccountID;
  }
  std::string reply = joinedLines(mmoReply->Lines);
  // Drops trailing newlines and spaces: memo lines "Hallo " and "" join to "Hallo \n", which
  // becomes "Hallo".
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == ' ')) {
    reply.pop_back();
  }
  rule.ReplyText = reply;
  // Any index other than those of rdAdditionally and rdInstead, including -1 for no choice, maps
  // to rdNone.
  rule.Delivery = cbDelivery->ItemIndex == rdAdditionally ? rdAdditionally
                  : cbDelivery->ItemIndex == rdInstead    ? rdInstead
                                                          : rdNone;
  rule.Post = cbPost->Checked;
  return rule;
}

// Validates the form's rule, then adds it as the last rule when fEditing is 0 or updates the
// stored rule, and logs and reports the outcome. Unless the store throws, it then empties the form
// and reloads the list.
void TRulesForm::save() {
  const TReceiveRule rule = ruleOfForm();
  // A rule with a problem is refused with its German text before any store call, and the form
  // keeps the input for correction.
  if (const TRuleProblem problem = ruleProblem(rule); problem != rpNone) {
    report(ruleProblemTextGerman(problem), false);
    return;
  }
  TRuleStore& store = IWServerController().ruleStore();
  const std::string by = " by " + administrator() + " (page)";
  try {
    if (fEditing == 0) {
      const TReceiveRule added = store.add(rule);
      Logger().info(SC_LOGMODULE_RULES,
                    "rule \"" + added.Name + "\" (id " + std::to_string(added.Id) + ") added" + by);
      report(ruleName(added) + " wurde als letzte Regel angelegt.", true);
    } else if (store.update(rule)) {
      Logger().info(SC_LOGMODULE_RULES,
                    "rule \"" + rule.Name + "\" (id " + std::to_string(rule.Id) + ") changed" + by);
      report(ruleName(rule) + " wurde gespeichert.", true);
    } else {
      report(ruleName(rule) + " gibt es nicht mehr; sie wurde nicht gespeichert.", false);
    }
  } catch (const std::exception&) {
    report(SC_UNREACHABLE, false);
    return;
  }
  clearForm();
  loadRules();
}

// Asks before deleting the chosen rule; the removal, its log line and the reload run only in the
// answer's callback.
void TRulesForm::askDelete() {
  const TReceiveRule* selected = selectedRule();
  if (selected == nullptr) {
    return;
  }
  const TReceiveRule rule = *selected;
  // The rule is captured by value because the callback runs on a later request, when fShown may
  // already have been reloaded.
  qstConfirm->ask(ruleName(rule) + " löschen? Ihre Treffer gehen mit ihr.", [this, rule] {
    try {
      if (IWServerController().ruleStore().remove(rule.Id)) {
        Logger().info(SC_LOGMODULE_RULES, "rule \"" + rule.Name + "\" (id " +
                                              std::to_string(rule.Id) + ") removed by " +
                                              administrator() + " (page)");
        report(ruleName(rule) + " wurde gelöscht.", true);
      } else {
        report(ruleName(rule) + " war schon gelöscht.", false);
      }
    } catch (const std::exception&) {
      report(SC_UNREACHABLE, false);
    }
    // When the deleted rule is the one in the form, the form goes back to a new rule, so the next
    // save does not try to update the removed id.
    if (fEditing == rule.Id) {
      clearForm();
    }
    // Reloaded in every outcome, including a failed store call.
    loadRules();
  });
}
