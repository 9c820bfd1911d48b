#pragma once

#include "store/AccountAdministration.h"
#include "web/AccountApiPanel.h"
#include "web/AdminForm.h"

#include <memory>
#include <string>
#include <vector>

// What an entry of the account list carries: the account's ID as text and its name.
struct TStringsIDItem {
  std::string InstanceID;
  std::string InstanceTagString;
};

// The entry of an account in the list: its name, type and state
// ("anna – senden und empfangen, aktiv").
std::string accountListText(const TAccountSummary& aAccount);

// The accounts page ("Nutzerkonten"): the list of accounts with their type and state, narrowed
// by a case-sensitive filter on the name; an edit area for the selected account; adding,
// changing and deleting accounts through the core's account operations; and the number
// patterns of the loaded account (to which numbers it may send, whose SMS it receives). The
// page checks the input (names without blanks around them and without control characters,
// patterns that are number prefixes), hashes passwords (getasmd5) and reports every outcome
// in one output line, white for success and red for errors. Account names stay unique.
// Deleting asks first; the logged-on account and the last active administration account can
// be neither deleted nor changed so that no administrator could log on any more.
// Threads: the requests of its session, one at a time; every core call takes the core's
// database lock itself.
class TAccountsForm : public TAdminForm {
public:
  explicit TAccountsForm(TWebSession& aSession);
  ~TAccountsForm() override; // IWAppFormDestroy

  void doInitialize(const std::any& aParam) override;
  void onRender() override;
  void updateAccountsView();
  void clearAccountsView();
  static bool matchPattern(const std::string& aText, const std::string& aPattern);
  void doOutput(const std::string& aText);
  void doErrorOutput(const std::string& aText);
  static std::string getasmd5(const std::string& aText);

  void lbAccountsClick();
  void btnFilterClick();
  void btnAddAccountClick();
  void btnCommitAccountClick();
  void btnDeleteAccountClick();
  void btnCloseClick();

  TWebImageButton* btnClose;
  TWebListBox* lbAccounts;
  TWebLabel* lblAccountID;
  TWebEdit* edtAccountName;
  TWebPasswordEdit* edtAccountPassword;
  TWebComboBox* cbbAccountType;
  TWebCheckBox* cbAccountActive;
  TWebCheckBox* cbAccountUsesExpiring;
  TWebCalendar* cldAccountExpirationDate;
  TWebEdit* edtAccountExtraID;
  TWebImageButton* btnAddAccount;
  TWebImageButton* btnDeleteAccount;
  TWebImageButton* btnCommitAccount;
  TWebLabel* lblOutput;
  TWebEdit* edtTextfilter;
  TWebImageButton* btnFilter;
  TWebRegion* rgnPatterns;
  TWebLabel* lblPatternsAccount;
  TWebQuestionBox* qstConfirm;
  std::unique_ptr<TAccountApiPanel> ApiPanel; // the JSON API's settings of the loaded account

  // The patterns of one kind of the loaded account: their list, the box to type one, and the
  // patterns the list shows.
  struct TPatternEditor {
    TPatternKind Kind = pkSend;
    TWebListBox* List = nullptr;
    TWebEdit* Edit = nullptr;
    std::vector<TAccountPattern> Patterns;
  };
  TPatternEditor SendPatterns;
  TPatternEditor ReceivePatterns;

  void patternClick(TPatternEditor& aEditor);
  void addPatternClick(TPatternEditor& aEditor);
  void changePatternClick(TPatternEditor& aEditor);
  void removePatternClick(TPatternEditor& aEditor);

private:
  // The selected entry, or null.
  const TStringsIDItem* selectedItem() const;
  // The input checks adding and committing share, after the name and password checks: the
  // type entry and the extra number. False after the error text is out.
  bool checkTypeAndExtraNumber(int& aType, int& aExtraID);
  // The name box as stored; false after the error text is out.
  bool checkName(std::string& aName);
  TDateTime chosenExpiration() const;
  // Why an account may not be deleted now ("" when it may).
  std::string deletionRefusal(int aAccountID, const std::string& aName);
  void deleteAccountConfirmed(int aAccountID, const std::string& aName);
  // Whether no active administration account would be left if aAccountID were no longer one.
  bool isLastActiveAdministrator(int aAccountID);
  // The page's columns: the account list with its filter, the account's data with its
  // buttons, the account's number patterns.
  void addAccountList(TWebRegion& aColumns);
  void addUserDataFrame(TWebRegion& aColumns);
  void addAccountButtons(TWebRegion& aFrame);
  void addPatternsPanel(TWebRegion& aColumns);
  void addPatternEditor(TWebRegion& aParent, TPatternEditor& aEditor, const std::string& aSuffix,
                        const std::string& aTitle);
  void loadPatterns();
  void showPatternsOf(int aAccountID, const std::string& aName);
  const TAccountPattern* selectedPattern(const TPatternEditor& aEditor) const;
  // The typed pattern as stored; false after the error text is out.
  bool checkPattern(const TPatternEditor& aEditor, std::string& aPattern);

  std::string fPasswordOld;
  int fLoadedAccountID = -1; // the account whose patterns are shown; -1: none
  std::vector<std::unique_ptr<TStringsIDItem>> fItems; // by list entry, owned
};
