#pragma once

#include "firebird/FbDatabase.h"
#include "firebird/FbStatement.h"
#include "web/FbColumnValue.h"
#include "webframework/WebDataControls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The most keys a window query names (Firebird takes up to 1500 in a list).
inline constexpr int IC_FBTABLEMAXWINDOW = 1000;
// The most records a table data set shows by default.
inline constexpr int IC_FBTABLEMAXRECORDS = 10000;

// The columns of a table in their order, read from the system tables; empty when the
// database has no such table. aTable as the database keeps it (upper case).
std::vector<TFbColumnInfo> readTableColumns(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                            const std::string& aTable);

// A condition on the rows of a table: SQL with "?" markers and their values, made by the
// owner from fixed column names (never from typed text, which goes into the values). Join, when
// given, follows the table's name in the query of the keys ("join (select ...) X on X.K =
// TABLE.KEY"): it may narrow the rows, each row of the table must come from it at most once, and
// it must not name a column of the key's name. Its values come before the condition's.
struct TFbTableFilter {
  std::string Condition; // "" for every row
  std::vector<TSQLValue> Values;
  std::string Join = {};
  std::vector<TSQLValue> JoinValues = {};
};

// A database table as a data set for a grid and a navigator: the rows that the filter lets
// through (every row without one), in the order of an integer key column, ascending or, with
// NewestFirst, descending, with the fields named at construction.
//
// Rows are read by window: open reads the keys of the rows in one query, in the order shown and
// at most MaxRecords of them (eight bytes a key in memory; the filter's columns and the key in
// that order want an index), and the rows of a window are then read by their keys ("where
// key in (...)", served by the key's index), WindowSize rows at a time. So a table of any size
// opens, pages and jumps to its end without reading more than MaxRecords rows: the database
// reads every row it hands over, which costs microseconds a row. Rows beyond MaxRecords are
// not shown (hasMoreRecords); a narrower filter or the other order reaches them.
// Everything runs in the transaction given at construction: with a snapshot transaction the
// data set shows the table as it stood when the transaction started, with its own changes;
// refresh reads the keys again within it and so shows no rows committed since.
//
// Edits are statements in that transaction, which the owner commits or rolls back: an insert
// writes the data set's fields (an empty key takes OnNewKey's value), a change writes only
// the fields whose text changed (a text whose lines end otherwise, CR LF for LF as a browser
// sends them, is no change, and a changed text keeps the line ends its stored text had), a
// deletion deletes by key. A text that does not fit its column, or a statement the database
// refuses (a key in use, a row another transaction holds or changed), raises EWebDataSetError
// with a German text and writes nothing; the data set keeps its state. Connection failures
// raise EFbError.
// Not thread-safe: used by one request at a time (its page's), like its database.
class TFbTableDataSet : public TWebDataSet {
public:
  // aDatabase and aTransaction are not owned and outlive the data set. aKeyField is one of
  // aFieldNames, an integer column unique in the table. Names are plain SQL names.
  TFbTableDataSet(TFbDatabase& aDatabase, TFbTransaction& aTransaction, std::string aTableName,
                  std::string aKeyField, std::vector<std::string> aFieldNames);
  ~TFbTableDataSet() override;

  // The name messages give a field (the grid's column title); the field's name by default.
  void setDisplayLabel(int aField, std::string aLabel);
  // How the grid shows a field's stored text ("I" as "Eingang"); edits see the stored text.
  using TDisplayText = std::function<std::string(const std::string& aStored)>;
  void setDisplayText(int aField, TDisplayText aDisplay);
  // A time stamp field kept in UTC: shown, edited and typed in the gateway's zone
  // (TFbColumnInfo::StoredInUTC); takes effect at open.
  void setStoredInUTC(int aField);
  // The rows shown and their order; takes effect at open, or at once (from the first row) on
  // an open data set that is browsing.
  void setFilter(TFbTableFilter aFilter);
  void setNewestFirst(bool aNewestFirst);
  bool isNewestFirst() const { return fNewestFirst; }
  // The key of an inserted record whose key was left empty; unset, the key must be typed.
  std::function<std::int64_t()> OnNewKey;
  // Rows read at once (1..IC_FBTABLEMAXWINDOW).
  int WindowSize = 100;
  // The most records shown; 0: every one.
  int MaxRecords = IC_FBTABLEMAXRECORDS;

  // Reads the columns and the keys (transaction active). Raises EFbError, or
  // std::runtime_error when the table or a field does not exist.
  void open();
  // Frees the statements; changes stay in the transaction.
  void close();
  bool isOpen() const { return fState != dsInactive; }
  const TFbColumnInfo& column(int aField) const { return fColumns.at(aField); }

  TWebDataSetState getState() const override { return fState; }
  int fieldCount() const override { return static_cast<int>(fFieldNames.size()); }
  std::string fieldName(int aField) const override { return fFieldNames.at(aField); }
  int recordCount() const override { return static_cast<int>(fKeys.size()); }
  bool hasMoreRecords() const override { return fMoreRecords; }
  std::string fieldText(int aRecord, int aField) const override;
  int getRecNo() const override { return fRecNo; }
  void moveTo(int aRecord) override;
  void insert() override;
  void edit() override;
  std::string editText(int aField) const override;
  void setEditText(int aField, const std::string& aText) override;
  void post() override;
  void cancel() override;
  void deleteRecord() override;
  void refresh() override;
  void fetchWindow(int aFirst, int aCount) override;

private:
  void readKeys();
  // The key of the record aRecord would have to be placed before in the order shown.
  bool before(std::int64_t aKey, std::int64_t aOther) const;
  void applyFilterAndOrder();
  // Makes the rows aFirst..aEnd-1 the cached window.
  void readWindow(int aFirst, int aEnd) const;
  const std::vector<std::string>& row(int aRecord) const;
  void forgetWindow() const;
  // The values of the edit buffer's fields aFields, checked against their columns.
  std::vector<TSQLValue> bufferValues(const std::vector<int>& aFields, bool aInserting) const;
  void postInsert();
  void postEdit();
  // Runs a writing statement; a refusal of the database becomes EWebDataSetError.
  std::int64_t execWrite(const std::string& aSQL, const std::vector<TSQLValue>& aValues,
                         const std::string& aFailure);
  void placeKey(std::int64_t aKey);
  std::string label(int aField) const;

  TFbDatabase& fDatabase;       // not owned
  TFbTransaction& fTransaction; // not owned
  std::string fTableName;       // upper case
  std::string fKeyField;        // as given
  std::vector<std::string> fFieldNames;
  std::vector<std::string> fLabels;
  std::vector<TDisplayText> fDisplay; // by field; empty: the stored text
  std::vector<bool> fStoredInUTC;     // by field
  TFbTableFilter fFilter;
  bool fNewestFirst = false;
  std::vector<TFbColumnInfo> fColumns; // by field
  int fKeyIndex = -1;
  std::vector<std::int64_t> fKeys; // the records in the order shown
  bool fMoreRecords = false;       // rows beyond MaxRecords were left out
  TWebDataSetState fState = dsInactive;
  int fRecNo = -1;
  std::vector<std::string> fBuffer;
  std::vector<std::string> fOriginal; // the edited record's texts, to see what changed

  // The window of rows last read; rows of keys the database did not return are empty.
  mutable std::unique_ptr<TFbStatement> fWindowQuery; // for fWindowQuerySize keys
  mutable int fWindowQuerySize = 0;
  mutable int fWindowFirst = 0;
  mutable std::vector<std::vector<std::string>> fWindowRows;
};
