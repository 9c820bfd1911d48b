#pragma once

#include "rules/ReceiveRule.h"
#include "store/SMSStore.h"
#include "web/AdminForm.h"
#include "webframework/WebDataControls.h"

#include <cstdint>
#include <string>
#include <vector>

// What a rule does, in the words of the page's list: "Antwort, Zustellung statt der Muster,
// Weiterleitung"; "keine" for none.
std::string ruleActionsText(const TReceiveRule& aRule);
// What a rule looks at: "Stichwort „info“", "Muster „^service“".
std::string ruleConditionText(const TReceiveRule& aRule);

// The page of the rules for received SMS ("Regeln"): the rules in their order with their
// conditions, actions and match counts; "Nach oben" and "Nach unten" move the chosen one,
// "Bearbeiten" loads it into the form below, "Löschen" removes it after a yes/no question;
// the form adds a rule as the last one or saves the one loaded. The list is read when the
// page is shown, after each change and by "Aktualisieren". Threads: the requests of its
// session, one at a time.
class TRulesForm : public TAdminForm {
public:
  explicit TRulesForm(TWebSession& aSession);

  void doInitialize(const std::any& aParam) override;

  TWebDataGrid* grdRules;
  TWebButton* btnUp;
  TWebButton* btnDown;
  TWebButton* btnEdit;
  TWebButton* btnDelete;
  TWebButton* btnRefresh;
  TWebQuestionBox* qstConfirm;
  TWebLabel* lblOutput;
  TWebLabel* lblFormTitle;
  TWebEdit* edtName;
  TWebCheckBox* cbActive;
  TWebEdit* edtKeyword;
  TWebEdit* edtPattern;
  TWebEdit* edtModem;
  TWebEdit* edtSenderPrefix;
  TWebComboBox* cbAccount;
  TWebMemo* mmoReply;
  TWebComboBox* cbDelivery;
  TWebCheckBox* cbPost;
  TWebButton* btnSave;
  TWebButton* btnNew;

private:
  // A labelled row of the form for aControl.
  TWebRegion& addFormRow(TWebRegion& aParent, const std::string& aName, const std::string& aLabel,
                         const std::string& aFor);
  void buildList(TWebRegion& aMain);
  void buildForm(TWebRegion& aMain);
  void loadRules();
  void loadAccounts();
  // The rule of the grid's current row; null (and a hint in the output line) when none.
  const TReceiveRule* selectedRule();
  void move(int aSteps);
  void editSelected();
  void askDelete();
  void save();
  void clearForm();
  TReceiveRule ruleOfForm() const;
  void report(const std::string& aText, bool aGood);

  TWebMemoryDataSet fRules;
  std::vector<TReceiveRule> fShown;     // the rows of fRules
  std::vector<TAccountEntry> fAccounts; // the entries of cbAccount
  std::int64_t fEditing = 0;            // the rule in the form; 0: a new one
};
