#pragma once

#include "rules/NumberListsStore.h"
#include "web/AdminForm.h"
#include "webframework/WebControls.h"
#include "webframework/WebDataControls.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the two list pages share: a search by number, the list (the newest entries first), a
// line to add an entry with its account (or every account, the whole gateway), its note and
// what the page adds, and "Austragen" for the chosen entry after a yes/no question. Each entry
// added or removed is logged at info with the administrator's name. The lists are read on every
// visit, by "Suchen" and after each change; a database out of reach is said in the output line.
// Threads: the requests of its session, one at a time.
class TNumberListsForm : public TAdminForm {
public:
  TNumberListsForm(TWebSession& aSession, const std::string& aName, const std::string& aTitle,
                   const std::vector<std::string>& aColumns);

  void doInitialize(const std::any& aParam) override;

  TWebEdit* edtSearch;
  TWebButton* btnSearch;
  TWebDataGrid* grdEntries;
  TWebButton* btnRemove;
  TWebEdit* edtNumber;
  TWebComboBox* cbAccount;
  TWebEdit* edtNote;
  TWebButton* btnAdd;
  TWebQuestionBox* qstConfirm;
  TWebLabel* lblOutput;

protected:
  // The region of the add line where a page puts what it adds to it (before the button).
  TWebRegion& addLine() { return *fAddLine; }
  // A row of the add line: the label aCaption and the control aControl ("rgn" and "lbl" with
  // aRow name the row and the label).
  template <typename TControl>
  TControl& addField(const std::string& aRow, const std::string& aCaption,
                     const std::string& aControl) {
    auto& row = add<TWebRegion>("rgn" + aRow, fAddLine);
    row.CssClass = "formrow";
    auto& label = add<TWebLabel>("lbl" + aRow, &row);
    label.Caption = aCaption;
    label.ForControl = aControl;
    return add<TControl>(aControl, &row);
  }
  // The entries matching aFilter as rows of the grid, with their keys.
  virtual void readEntries(TNumberListsStore& aLists, const TNumberListFilter& aFilter,
                           std::vector<std::vector<std::string>>& aRows,
                           std::vector<std::int64_t>& aKeys) = 0;
  // Adds the typed entry for aAccount; the text of the outcome, good or not.
  virtual bool addEntry(TNumberListsStore& aLists, std::optional<int> aAccount,
                        const std::string& aBy, std::string& aOutcome) = 0;
  // Removes the entry of key aKey; the number and the list as the log names them, none when it
  // was gone.
  virtual std::optional<std::string> removeEntry(TNumberListsStore& aLists, std::int64_t aKey) = 0;
  // The list of aAccount as the page names it ("alle Konten", "ganzes Gateway" or the name).
  std::string listName(std::optional<int> aAccount) const;
  // The name the log gives aAccount's list.
  std::string logListName(std::optional<int> aAccount) const;
  virtual std::string everyAccountText() const = 0;
  void report(const std::string& aText, bool aGood);

private:
  void loadAccounts();
  void loadEntries();
  void addTyped();
  void askRemove();

  TWebRegion* fAddLine;
  TWebMemoryDataSet fEntries;
  std::vector<std::int64_t> fKeys;                    // the rows of fEntries
  std::vector<std::pair<int, std::string>> fAccounts; // the combo's entries after the first
};

// "Abmeldungen": the numbers that asked not to get SMS, of one account or of every account,
// with when and how each got on the list (a keyword, the page, the API) and by whom.
class TOptOutsForm : public TNumberListsForm {
public:
  explicit TOptOutsForm(TWebSession& aSession);

protected:
  void readEntries(TNumberListsStore& aLists, const TNumberListFilter& aFilter,
                   std::vector<std::vector<std::string>>& aRows,
                   std::vector<std::int64_t>& aKeys) override;
  bool addEntry(TNumberListsStore& aLists, std::optional<int> aAccount, const std::string& aBy,
                std::string& aOutcome) override;
  std::optional<std::string> removeEntry(TNumberListsStore& aLists, std::int64_t aKey) override;
  std::string everyAccountText() const override { return "alle Konten"; }
};

// "Sperrlisten": numbers and prefixes ("49170*") that get no SMS, whose SMS are dropped on
// arrival, or both; gateway-wide or one account's.
class TBlocksForm : public TNumberListsForm {
public:
  explicit TBlocksForm(TWebSession& aSession);

  TWebComboBox* cbDirection;

protected:
  void readEntries(TNumberListsStore& aLists, const TNumberListFilter& aFilter,
                   std::vector<std::vector<std::string>>& aRows,
                   std::vector<std::int64_t>& aKeys) override;
  bool addEntry(TNumberListsStore& aLists, std::optional<int> aAccount, const std::string& aBy,
                std::string& aOutcome) override;
  std::optional<std::string> removeEntry(TNumberListsStore& aLists, std::int64_t aKey) override;
  std::string everyAccountText() const override { return "ganzes Gateway"; }
};

// "Senden", "Empfangen", "Senden und Empfangen".
std::string blockDirectionsText(int aDirections);
