#pragma once

#include "web/AdminForm.h"
#include "web/SMSListSearch.h"
#include "webframework/WebDataControls.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

class TFbDatabase;
class TFbTransaction;
class TFbTableDataSet;

// Seconds an edit on a list page waits for a row that another open list page holds, before
// it is refused with a message: long enough for a commit under way, short enough that an
// administrator is told at once that the row is held.
inline constexpr int IC_LISTPAGE_LOCKTIMEOUT = 2;

// The texts the lists show for stored codes: the direction of an SMS ("I" is "Eingang", "O"
// "Ausgang") and the state of a sent SMS (its STATUS: "S" or "sent" is "gesendet", "F" or
// "failed" "fehlgeschlagen", ...); another code is shown as it is stored.
std::string smsDirectionText(const std::string& aStored);
std::string sentStateText(const std::string& aStored);
// The error of a sent SMS (its ERRORS): "" for none (0 or NULL), else the code as stored.
std::string sentErrorText(const std::string& aStored);

// Where a list page finds its rows and how it searches them.
struct TSMSListLayout {
  std::string Name;      // page name
  std::string Title;     // page title and heading
  std::string TableName; // the SMS table
  std::string Caption;   // the grid's caption
  std::vector<TWebGridColumn> Columns;
  std::string NumberColumn; // the other party's number, searched by its beginning
  std::string DateColumn;   // the day range of the search
  // The date column keeps UTC: shown, typed and searched in the gateway's zone.
  bool DateInUTC = false;
};

// A page that shows one SMS table of the database as a grid with a record navigator, newest
// first (or oldest first, as the administrator chooses) and narrowed by a search for a
// number, a text and a range of days that the database answers. It holds at most the first
// IC_FBTABLEMAXRECORDS rows of a search and says so when there are more.
//
// From creation to destruction the page owns an attachment of its own, opened with the
// core's database name and connection parameters (never the core's connection or lock), and
// one snapshot transaction on it: the grid shows the table as it stood when the page was
// created, and the navigator's insertions, changes and deletions stay in that transaction
// until the page is destroyed (IWAppFormDestroy) - by the navigation rule or at the end of
// the session - and then are committed; a failed commit is logged and rolled back.
// When the database cannot be reached, at creation or later when the rows are read, the page
// shows a short notice instead of the grid and the error goes to the core's exception hook.
// Threads: the requests of its session, one at a time; destruction may run on the thread
// that ends the session.
class TSMSListForm : public TAdminForm {
public:
  ~TSMSListForm() override;

  void IWAppFormCreate();
  void IWAppFormDestroy();
  void btnCloseClick();
  void onRender() override;

  // Whether the table is open (false after a failed opening).
  bool isOpen() const;
  TFbTableDataSet* dataSet() const { return fTable.get(); }
  // The page's own connection, null when the table is not open (for tests).
  TFbDatabase* database() const { return fDatabase.get(); }

  // Shows the rows the search boxes ask for, in the order chosen; a search that cannot be
  // made shows its message and keeps the rows shown.
  void btnSearchClick();
  // Every row again.
  void btnSearchResetClick();

  TWebImageButton* btnClose;
  TWebLabel* lblTopFormInfo;
  TWebLabel* lblDatabaseNotice;
  TWebRegion* rgnSearch;
  TWebEdit* edtSearchNumber;
  TWebEdit* edtSearchText;
  TWebEdit* edtSearchFrom;
  TWebEdit* edtSearchTo;
  TWebComboBox* cbbOrder;
  TWebButton* btnSearch;
  TWebButton* btnSearchReset;
  TWebLabel* lblMoreNotice; // more rows than the list holds
  TWebDataGrid* grdMessages;
  TWebDataNavigator* dbnavMessages;

protected:
  explicit TSMSListForm(TWebSession& aSession, TSMSListLayout aLayout);

private:
  void addSearch(TWebRegion& aParent);
  void showDatabaseNotice();
  // To the core's exception hook, which logs it.
  void reportFailure(const std::exception& aError);

  TSMSListLayout fLayout;
  std::string fTableName;
  std::unique_ptr<TFbDatabase> fDatabase;
  std::unique_ptr<TFbTransaction> fTransaction;
  std::unique_ptr<TFbTableDataSet> fTable;
};

// The received SMS (table SMSSERVER_IN), title "Empfangene SMS", searched by sender.
class TSMSReceivedForm : public TSMSListForm {
public:
  explicit TSMSReceivedForm(TWebSession& aSession);
};

// The sent SMS (table SMSSERVER_OUT), title "Gesendete SMS", with the state and error of
// each send; searched by recipient. Its dates, kept in UTC, are shown in the gateway's zone,
// which the column head names ("Datum (CET/CEST)").
class TSMSSentForm : public TSMSListForm {
public:
  explicit TSMSSentForm(TWebSession& aSession);
};
