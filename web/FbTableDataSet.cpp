/*
 * Implements a table data set that keeps only the ordered keys of the rows in memory and reads the
 * rows' texts by windows of keys. open reads the chosen columns from the system tables, then
 * readKeys builds the key query from the filter and the order. row and fetchWindow fill the cached
 * window through a prepared "key in (...)" statement, which readWindow reuses while its marker
 * count stays the same. Edits collect texts in fBuffer, with fOriginal holding the texts they
 * started from; post turns them into insert or update statements run by execWrite, then drops the
 * window and places the key in fKeys so the record stays current. The window is addressed by
 * position in fKeys, so every change to the keys calls forgetWindow.
 */
#include "web/FbTableDataSet.h"

#include "common/TextEncoding.h"
#include "logging/KvLogger.h"

#include <ibase.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace {

// Appended to each German error the edits raise, since a rejected text or a refused statement
// leaves the table as it was.
const char* const SC_NOTHINGWRITTEN = " Es wurde nichts gespeichert.";

// Only ASCII letters are raised and other bytes pass unchanged; used to compare given names with
// the names the system tables keep in upper case.
std::string upperAscii(std::string aText) {
  for (char& c : aText) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return aText;
}

// Names go into the statements as they are, so only plain SQL names are taken.
void requirePlainName(const std::string& aName) {
  // A plain name has 1 to 63 ASCII letters, digits, _ and $, and does not start with a digit or $;
  // e.g. "ORDERS_2" passes, while "2ND", "$X" and "A-B" throw.
  bool plain = !aName.empty() && aName.size() <= 63 &&
               !(aName.front() >= '0' && aName.front() <= '9') && aName.front() != '$';
  for (const char c : aName) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '$');
  }
  if (!plain) {
    throw std::invalid_argument("\"" + aName + "\" is no plain SQL name");
  }
}

// The library's message in one line.
std::string oneLine(const std::string& aMessage) {
  // Each line break becomes one blank, never doubled after a blank, and trailing blanks go:
  // "a\r\nb\n" gives "a b".
  std::string result;
  for (const char c : aMessage) {
    if (c == '\n' || c == '\r') {
      if (!result.empty() && result.back() != ' ') {
        result += ' ';
      }
    } else {
      result += c;
    }
  }
  while (!result.empty() && result.back() == ' ') {
    result.pop_back();
  }
  return result;
}

// Lines of a text with LF line ends (CR LF and a lone CR become LF).
std::string withLFLineEnds(const std::string& aText) {
  std::string result;
  result.reserve(aText.size());
  // A CR followed by LF yields a single LF because the LF is skipped: "a\r\nb\rc" gives "a\nb\nc".
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '\r') {
      result += '\n';
      if (i + 1 < aText.size() && aText[i + 1] == '\n') {
        ++i;
      }
    } else {
      result += aText[i];
    }
  }
  return result;
}

// Whether two texts differ in more than the form of their line ends.
bool sameText(const std::string& aText, const std::string& aOther) {
  // True when the texts are equal as they stand or after both are brought to LF line ends, so
  // "x\r\ny" and "x\ny" count as the same; the plain comparison first spares the two copies.
  return aText == aOther || withLFLineEnds(aText) == withLFLineEnds(aOther);
}

// aEdited with the line ends aStored uses: a browser sends every line end of a text box as
// CR LF, a stored text may have LF.
std::string withLineEndsOf(const std::string& aEdited, const std::string& aStored) {
  // A stored text without LF, or with CR LF anywhere, keeps the edit as sent; only a stored text
  // with LF but no CR LF gets the edit turned to LF, e.g. stored "a\nb" and edited "a\r\nc" give
  // "a\nc".
  if (aStored.find('\n') == std::string::npos || aStored.find("\r\n") != std::string::npos) {
    return aEdited;
  }
  return withLFLineEnds(aEdited);
}

// Whether the database refused a write because another transaction holds the row.
bool isLockConflict(const EFbError& aError) {
  // These four status codes mean the row is held or changed by another transaction; any other
  // refusal is passed on with the database's own message.
  const long code = aError.getGDSCode();
  return code == isc_deadlock || code == isc_lock_conflict || code == isc_update_conflict ||
         code == isc_lock_timeout;
}

} // namespace

std::vector<TFbColumnInfo> readTableColumns(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                            const std::string& aTable) {
  TFbStatement query(&aDatabase, &aTransaction);
  // Joins each column to its domain in RDB$FIELDS: the column's own null flag wins over the
  // domain's, and a missing scale, length or flag counts as 0. trim drops the blanks that pad
  // system-table names, so they compare with upper-cased field names, and the order by position
  // keeps the table's column order.
  query.setSQL("select trim(rf.RDB$FIELD_NAME) as FIELD_NAME, f.RDB$FIELD_TYPE as FIELD_TYPE, "
               "coalesce(f.RDB$FIELD_SCALE, 0) as FIELD_SCALE, "
               "coalesce(f.RDB$CHARACTER_LENGTH, 0) as CHARACTERS, "
               "coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) as NOT_NULL "
               "from RDB$RELATION_FIELDS rf "
               "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
               "where rf.RDB$RELATION_NAME = :varTable order by rf.RDB$FIELD_POSITION");
  query.setParamByName("varTable", aTable);
  query.execQuery();
  std::vector<TFbColumnInfo> columns;
  while (!query.eof()) {
    columns.push_back(describeFbColumn(query.field(0).asString(), query.field(1).asInteger(),
                                       query.field(2).asInteger(), query.field(3).asInteger(),
                                       query.field(4).asInteger() != 0));
    query.next();
  }
  return columns;
}

// The table name is upper-cased for the system-table lookup, labels start as the field names, and
// no field starts with a display function or as stored in UTC. The key is found among the fields
// while ignoring ASCII case; fKeyField keeps its given spelling and is used only in messages.
TFbTableDataSet::TFbTableDataSet(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                 std::string aTableName, std::string aKeyField,
                                 std::vector<std::string> aFieldNames)
    : fDatabase(aDatabase), fTransaction(aTransaction),
      fTableName(upperAscii(std::move(aTableName))), fKeyField(std::move(aKeyField)),
      fFieldNames(std::move(aFieldNames)), fLabels(fFieldNames), fDisplay(fFieldNames.size()),
      fStoredInUTC(fFieldNames.size(), false) {
  requirePlainName(fTableName);
  for (std::size_t i = 0; i < fFieldNames.size(); ++i) {
    requirePlainName(fFieldNames[i]);
    if (upperAscii(fFieldNames[i]) == upperAscii(fKeyField)) {
      fKeyIndex = static_cast<int>(i);
    }
  }
  if (fKeyIndex < 0) {
    throw std::invalid_argument("the key field \"" + fKeyField + "\" is none of the fields");
  }
}

TFbTableDataSet::~TFbTableDataSet() {
  // close also releases the window statement the data set owns.
  close();
}

void TFbTableDataSet::setDisplayLabel(int aField, std::string aLabel) {
  // at throws std::out_of_range for a field index outside the fields, as in the two setters below.
  fLabels.at(aField) = std::move(aLabel);
}

void TFbTableDataSet::setDisplayText(int aField, TDisplayText aDisplay) {
  fDisplay.at(aField) = std::move(aDisplay);
}

void TFbTableDataSet::setStoredInUTC(int aField) {
  fStoredInUTC.at(aField) = true;
}

void TFbTableDataSet::setFilter(TFbTableFilter aFilter) {
  fFilter = std::move(aFilter);
  applyFilterAndOrder();
}

void TFbTableDataSet::setNewestFirst(bool aNewestFirst) {
  fNewestFirst = aNewestFirst;
  applyFilterAndOrder();
}

void TFbTableDataSet::applyFilterAndOrder() {
  if (fState != dsBrowse) {
    return; // closed: open applies them; editing: the next refresh does
  }
  // Starts again from the first row, or from none when the filter lets no row through.
  readKeys();
  fRecNo = fKeys.empty() ? -1 : 0;
}

bool TFbTableDataSet::before(std::int64_t aKey, std::int64_t aOther) const {
  // Compares keys in the order shown; placeKey and refresh binary-search fKeys with it, which
  // relies on readKeys leaving fKeys in this order.
  return fNewestFirst ? aKey > aOther : aKey < aOther;
}

std::string TFbTableDataSet::label(int aField) const {
  return fLabels.at(aField);
}

void TFbTableDataSet::open() {
  // Closing first lets a reopen drop the old window statement, keys and edit state.
  close();
  const std::vector<TFbColumnInfo> columns = readTableColumns(fDatabase, fTransaction, fTableName);
  // No columns means the name matched no table in the system tables.
  if (columns.empty()) {
    throw std::runtime_error("the database has no table \"" + fTableName + "\"");
  }
  std::vector<TFbColumnInfo> chosen;
  // The chosen columns follow fFieldNames, so fColumns[i] describes field i; StoredInUTC comes
  // from setStoredInUTC, not from the database.
  for (const std::string& field : fFieldNames) {
    const auto found = std::find_if(columns.begin(), columns.end(), [&](const TFbColumnInfo& c) {
      return c.Name == upperAscii(field);
    });
    if (found == columns.end()) {
      throw std::runtime_error("the table \"" + fTableName + "\" has no column \"" + field + "\"");
    }
    chosen.push_back(*found);
    chosen.back().StoredInUTC = fStoredInUTC[chosen.size() - 1];
  }
  // Only an integer key can be kept in fKeys and ordered by value.
  if (chosen[fKeyIndex].Kind != TFbColumnKind::ckInteger) {
    throw std::runtime_error("the key column \"" + fKeyField + "\" is no integer column");
  }
  // fColumns is set before readKeys, which takes the key's column name from it. The state turns to
  // browse only after the keys are read, so a failing read leaves the data set closed.
  fColumns = std::move(chosen);
  readKeys();
  fState = dsBrowse;
  fRecNo = fKeys.empty() ? -1 : 0;
}

void TFbTableDataSet::close() {
  // The window statement goes with the window; the transaction and any changes made in it are left
  // alone.
  fWindowQuery.reset();
  fWindowQuerySize = 0;
  forgetWindow();
  fKeys.clear();
  fMoreRecords = false;
  fBuffer.clear();
  fOriginal.clear();
  fState = dsInactive;
  fRecNo = -1;
}

void TFbTableDataSet::readKeys() {
  // Builds "select [first N+1] KEY from TABLE [join] [where condition] [order by KEY [desc]]" with
  // N = MaxRecords; the one extra key tells whether rows were left out. E.g. MaxRecords 10000 with
  // NewestFirst gives "select first 10001 ID from T ... order by ID desc".
  const std::string& key = fColumns[fKeyIndex].Name;
  TFbStatement query(&fDatabase, &fTransaction);
  std::string sql = "select ";
  if (MaxRecords > 0) {
    // The first rows in the order shown, found by walking the key's index in that order.
    sql += "first " + std::to_string(MaxRecords + 1) + " ";
  }
  sql += key + " from " + fTableName;
  if (!fFilter.Join.empty()) {
    sql += " " + fFilter.Join;
  }
  if (!fFilter.Condition.empty()) {
    sql += " where " + fFilter.Condition;
  }
  if (MaxRecords > 0) {
    sql += " order by " + key + (fNewestFirst ? " desc" : "");
  }
  // Without a limit the keys are sorted here: an order by the key would make the database
  // walk the key's index through the whole table even when the filter's index finds a few.
  query.setSQL(sql);
  query.prepare();
  // Markers are numbered across the whole statement, and the join's values come first because the
  // join text stands before the where clause.
  int param = 0;
  for (const auto* values : {&fFilter.JoinValues, &fFilter.Values}) {
    for (const TSQLValue& value : *values) {
      query.setParam(param++, value);
    }
  }
  query.execQuery();
  std::vector<std::int64_t> keys;
  while (!query.eof()) {
    keys.push_back(query.field(0).asInt64());
    query.next();
  }
  // E.g. 10001 keys with MaxRecords 10000 set fMoreRecords, and the last key, beyond the limit, is
  // dropped.
  fMoreRecords = MaxRecords > 0 && static_cast<int>(keys.size()) > MaxRecords;
  if (fMoreRecords) {
    keys.resize(static_cast<std::size_t>(MaxRecords));
  }
  if (MaxRecords <= 0) {
    if (fNewestFirst) {
      std::sort(keys.begin(), keys.end(), std::greater<>());
    } else {
      std::sort(keys.begin(), keys.end());
    }
  }
  fKeys = std::move(keys);
  // The window's positions refer to the old keys, so it is dropped.
  forgetWindow();
}

void TFbTableDataSet::forgetWindow() const {
  fWindowFirst = 0;
  fWindowRows.clear();
}

void TFbTableDataSet::fetchWindow(int aFirst, int aCount) {
  // Clamps the range to the records: aFirst 95 and aCount 20 with 100 records give 95..99. An
  // empty range, or one the window already holds, reads nothing; otherwise a window of WindowSize
  // rows from aFirst (up to the last record) is read, widened to aCount when that is larger.
  const int count = recordCount();
  aFirst = std::clamp(aFirst, 0, count);
  const int end = std::clamp(aFirst + std::max(aCount, 0), aFirst, count);
  if (aFirst >= end) {
    return;
  }
  if (aFirst >= fWindowFirst && end <= fWindowFirst + static_cast<int>(fWindowRows.size())) {
    return;
  }
  readWindow(aFirst, std::max(end, std::min(count, aFirst + WindowSize)));
}

void TFbTableDataSet::readWindow(int aFirst, int aEnd) const {
  forgetWindow();
  // The statement has one marker per key of a chunk, with the count clamped to
  // 1..IC_FBTABLEMAXWINDOW, and it is prepared again only when WindowSize gives another count.
  // Select column i is field i, so the key is read at fKeyIndex.
  const int size = std::clamp(WindowSize, 1, IC_FBTABLEMAXWINDOW);
  if (!fWindowQuery || fWindowQuerySize != size) {
    std::string select = "select ";
    for (std::size_t i = 0; i < fColumns.size(); ++i) {
      select += (i == 0 ? "" : ", ") + fColumns[i].Name;
    }
    select += " from " + fTableName + " where " + fColumns[fKeyIndex].Name + " in (?";
    for (int i = 1; i < size; ++i) {
      select += ", ?";
    }
    fWindowQuery = std::make_unique<TFbStatement>(&fDatabase, &fTransaction);
    fWindowQuery->setSQL(select + ")");
    fWindowQuery->prepare();
    fWindowQuerySize = size;
  }
  // rows is indexed by position from aFirst, and positions maps each key to its row, because an
  // "in" list returns its rows in no set order.
  std::vector<std::vector<std::string>> rows(aEnd - aFirst);
  std::unordered_map<std::int64_t, std::size_t> positions;
  for (int i = aFirst; i < aEnd; ++i) {
    positions.emplace(fKeys[i], i - aFirst);
  }
  // E.g. rows 0..249 with size 100 run three chunks; the last names keys 200..249 and repeats key
  // 200 in its 50 spare markers, which matches no further row.
  for (int chunk = aFirst; chunk < aEnd; chunk += size) {
    // Markers past the chunk's keys repeat its first key.
    for (int i = 0; i < size; ++i) {
      fWindowQuery->setParam(i, TSQLValue(fKeys[chunk + i < aEnd ? chunk + i : chunk]));
    }
    fWindowQuery->execQuery();
    while (!fWindowQuery->eof()) {
      const auto found = positions.find(fWindowQuery->field(fKeyIndex).asInt64());
      // A row already filled is skipped; a key whose row the database did not return leaves that
      // row without texts.
      if (found != positions.end() && rows[found->second].empty()) {
        std::vector<std::string>& row = rows[found->second];
        for (std::size_t i = 0; i < fColumns.size(); ++i) {
          row.push_back(formatColumnValue(fColumns[i], fWindowQuery->field(static_cast<int>(i))));
        }
      }
      fWindowQuery->next();
    }
    // The cursor is closed before the next chunk runs the statement again.
    fWindowQuery->close();
  }
  // Set only after every chunk is read, so an exception leaves the window forgotten.
  fWindowFirst = aFirst;
  fWindowRows = std::move(rows);
}

const std::vector<std::string>& TFbTableDataSet::row(int aRecord) const {
  if (aRecord < 0 || aRecord >= recordCount()) {
    throw std::out_of_range("record " + std::to_string(aRecord) + " out of range");
  }
  // On a miss the aligned window holding aRecord is read: record 250 with WindowSize 100 reads
  // 200..299.
  if (aRecord < fWindowFirst || aRecord >= fWindowFirst + static_cast<int>(fWindowRows.size())) {
    const int first = aRecord / WindowSize * WindowSize;
    readWindow(first, std::min(recordCount(), first + WindowSize));
  }
  return fWindowRows[aRecord - fWindowFirst];
}

std::string TFbTableDataSet::fieldText(int aRecord, int aField) const {
  const std::vector<std::string>& texts = row(aRecord);
  // A field past the row's texts, as in a row the database did not return, is the empty text and
  // still goes through the display function.
  const std::string stored =
      aField >= 0 && aField < static_cast<int>(texts.size()) ? texts[aField] : std::string();
  return aField >= 0 && aField < static_cast<int>(fDisplay.size()) && fDisplay[aField]
             ? fDisplay[aField](stored)
             : stored;
}

void TFbTableDataSet::moveTo(int aRecord) {
  if (fState != dsBrowse || fKeys.empty()) {
    return;
  }
  // Out-of-range records are clamped to the first or last one; while inserting or editing, the
  // current record stays.
  fRecNo = std::clamp(aRecord, 0, recordCount() - 1);
}

void TFbTableDataSet::insert() {
  if (fState != dsBrowse) {
    return;
  }
  // Every field starts empty; fRecNo is left as it was until postInsert places the new key.
  fBuffer.assign(fFieldNames.size(), std::string());
  fOriginal = fBuffer;
  fState = dsInsert;
}

void TFbTableDataSet::edit() {
  if (fState != dsBrowse || fRecNo < 0) {
    return;
  }
  // The buffer starts from the stored texts, not from the display texts, padded with empty texts
  // when the row's texts are missing.
  fBuffer = row(fRecNo);
  fBuffer.resize(fFieldNames.size());
  fOriginal = fBuffer;
  fState = dsEdit;
}

std::string TFbTableDataSet::editText(int aField) const {
  // Outside edit or insert every field reads as empty.
  return fState == dsEdit || fState == dsInsert ? fBuffer.at(aField) : std::string();
}

void TFbTableDataSet::setEditText(int aField, const std::string& aText) {
  if (fState != dsEdit && fState != dsInsert) {
    throw std::logic_error("the data set is not in edit mode");
  }
  fBuffer.at(aField) = aText;
}

std::vector<TSQLValue> TFbTableDataSet::bufferValues(const std::vector<int>& aFields,
                                                     bool aInserting) const {
  // Values come in the order of aFields. On insert, a key of blanks and tabs only takes OnNewKey's
  // value when that is set; every other text is parsed against its column, and the first one that
  // does not fit raises its message before any statement runs.
  std::vector<TSQLValue> values;
  for (const int field : aFields) {
    TSQLValue value;
    std::string error;
    if (aInserting && field == fKeyIndex && OnNewKey &&
        fBuffer[field].find_first_not_of(" \t") == std::string::npos) {
      value = OnNewKey();
    } else if (!parseColumnText(fColumns[field], label(field), fBuffer[field], value, error)) {
      throw EWebDataSetError(error + SC_NOTHINGWRITTEN);
    }
    values.push_back(std::move(value));
  }
  return values;
}

std::int64_t TFbTableDataSet::execWrite(const std::string& aSQL,
                                        const std::vector<TSQLValue>& aValues,
                                        const std::string& aFailure) {
  // Returns the number of rows the statement changed, which postEdit uses to notice a row that is
  // gone.
  TFbStatement statement(&fDatabase, &fTransaction);
  statement.setSQL(aSQL);
  try {
    statement.prepare();
    for (std::size_t i = 0; i < aValues.size(); ++i) {
      statement.setParam(static_cast<int>(i), aValues[i]);
    }
    statement.execQuery();
    return statement.rowsAffected();
  } catch (const EFbError& e) {
    // Without a connection or a running transaction, the EFbError is passed on unchanged.
    if (!fDatabase.connected() || !fTransaction.inTransaction()) {
      throw;
    }
    // The database undid the statement; the transaction goes on.
    if (isLockConflict(e)) {
      // The conflict is logged in one line, and the user is told to reopen the list.
      Logger().info("web", fTableName + ": a row held or changed by another transaction: " +
                               oneLine(e.what()));
      throw EWebDataSetError(aFailure +
                             ": eine andere Sitzung bearbeitet ihn gerade oder hat ihn geändert, "
                             "seit diese Liste geöffnet wurde. Bitte schließen Sie die Liste, "
                             "öffnen Sie sie neu und versuchen Sie es dann noch einmal." +
                             SC_NOTHINGWRITTEN);
    }
    throw EWebDataSetError(aFailure + ": " + oneLine(e.what()) + SC_NOTHINGWRITTEN);
  }
}

void TFbTableDataSet::placeKey(std::int64_t aKey) {
  // Binary search in the order shown: a key not present is inserted where it belongs, and one
  // already there is only made current. E.g. keys 1, 4, 9 ascending and key 5 give 1, 4, 5, 9 with
  // record 2 current.
  const auto position = std::lower_bound(
      fKeys.begin(), fKeys.end(), aKey,
      [this](std::int64_t aOne, std::int64_t aOther) { return before(aOne, aOther); });
  if (position == fKeys.end() || *position != aKey) {
    fRecNo = static_cast<int>(fKeys.insert(position, aKey) - fKeys.begin());
  } else {
    fRecNo = static_cast<int>(position - fKeys.begin());
  }
}

void TFbTableDataSet::postInsert() {
  // Every field is written, and the markers follow the field order that the values have.
  std::vector<int> fields(fFieldNames.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i] = static_cast<int>(i);
  }
  const std::vector<TSQLValue> values = bufferValues(fields, true);
  // A key still NULL after parsing (empty, with no OnNewKey) is refused before the statement runs.
  if (values[fKeyIndex].isNull()) {
    throw EWebDataSetError("Die Spalte „" + label(fKeyIndex) + "“ darf nicht leer sein." +
                           SC_NOTHINGWRITTEN);
  }
  std::string names;
  std::string markers;
  for (std::size_t i = 0; i < fColumns.size(); ++i) {
    names += (i == 0 ? "" : ", ") + fColumns[i].Name;
    markers += i == 0 ? "?" : ", ?";
  }
  execWrite("insert into " + fTableName + " (" + names + ") values (" + markers + ")", values,
            "Der Datensatz konnte nicht gespeichert werden");
  // The window does not hold the new row, so it is dropped, and the key is placed so the new
  // record becomes current.
  forgetWindow();
  placeKey(values[fKeyIndex].asInt64());
}

void TFbTableDataSet::postEdit() {
  // Only fields whose text differs beyond its line ends are written, each given the line ends of
  // its stored text first; with no change no statement runs, and post still returns to browse.
  std::vector<int> changed;
  for (std::size_t i = 0; i < fBuffer.size(); ++i) {
    if (!sameText(fBuffer[i], fOriginal[i])) {
      fBuffer[i] = withLineEndsOf(fBuffer[i], fOriginal[i]);
      changed.push_back(static_cast<int>(i));
    }
  }
  if (changed.empty()) {
    return;
  }
  std::vector<TSQLValue> values = bufferValues(changed, false);
  std::string assignments;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    assignments += (i == 0 ? "" : ", ") + fColumns[changed[i]].Name + " = ?";
  }
  // The row is found by its old key, whose value is appended for the last marker, after the values
  // of the assignments.
  const std::int64_t oldKey = fKeys.at(fRecNo);
  std::int64_t newKey = oldKey;
  const auto keyChange = std::find(changed.begin(), changed.end(), fKeyIndex);
  if (keyChange != changed.end()) {
    const TSQLValue& key = values[keyChange - changed.begin()];
    if (key.isNull()) {
      throw EWebDataSetError("Die Spalte „" + label(fKeyIndex) + "“ darf nicht leer sein." +
                             SC_NOTHINGWRITTEN);
    }
    newKey = key.asInt64();
  }
  values.emplace_back(oldKey);
  const std::int64_t rows = execWrite("update " + fTableName + " set " + assignments + " where " +
                                          fColumns[fKeyIndex].Name + " = ?",
                                      values, "Der Datensatz konnte nicht gespeichert werden");
  // No row changed means no row with the old key was found in the transaction; the exception
  // leaves the data set in edit.
  if (rows == 0) {
    throw EWebDataSetError("Der Datensatz ist nicht mehr vorhanden." +
                           std::string(SC_NOTHINGWRITTEN));
  }
  forgetWindow();
  // A new key moves the record: it is taken out of fKeys and placed in order again, so the record
  // stays current.
  if (newKey != oldKey) {
    fKeys.erase(fKeys.begin() + fRecNo);
    placeKey(newKey);
  }
}

void TFbTableDataSet::post() {
  // Browse is reached only after a successful write; an exception from postInsert or postEdit
  // keeps the state, the buffer and the original, so the texts can be corrected and posted again.
  if (fState == dsInsert) {
    postInsert();
  } else if (fState == dsEdit) {
    postEdit();
  } else {
    return;
  }
  fState = dsBrowse;
  fBuffer.clear();
  fOriginal.clear();
}

void TFbTableDataSet::cancel() {
  // Nothing was written while editing, so dropping the buffer is enough, and the current record
  // stays.
  if (fState == dsEdit || fState == dsInsert) {
    fState = dsBrowse;
  }
  fBuffer.clear();
  fOriginal.clear();
}

void TFbTableDataSet::deleteRecord() {
  if (fState != dsBrowse || fRecNo < 0) {
    return;
  }
  // The record that followed becomes current, or the new last one; when no record is left, fRecNo
  // becomes -1.
  execWrite("delete from " + fTableName + " where " + fColumns[fKeyIndex].Name + " = ?",
            {TSQLValue(fKeys.at(fRecNo))}, "Der Datensatz konnte nicht gelöscht werden");
  fKeys.erase(fKeys.begin() + fRecNo);
  forgetWindow();
  fRecNo = std::min(fRecNo, recordCount() - 1);
}

void TFbTableDataSet::refresh() {
  if (fState != dsBrowse) {
    return;
  }
  // The current record is kept by key: after the keys are read again, the binary search lands on
  // the same key or, when it is gone, on the next one in order, clamped to the last. E.g. keys 1,
  // 4, 9 with 4 current and 4 gone give keys 1, 9 with record 1 (key 9) current; without a current
  // record before, the first one becomes current.
  const bool hadRecord = fRecNo >= 0;
  const std::int64_t current = hadRecord ? fKeys.at(fRecNo) : 0;
  readKeys();
  if (fKeys.empty()) {
    fRecNo = -1;
    return;
  }
  const auto position = std::lower_bound(
      fKeys.begin(), fKeys.end(), current,
      [this](std::int64_t aOne, std::int64_t aOther) { return before(aOne, aOther); });
  fRecNo = hadRecord ? std::min(static_cast<int>(position - fKeys.begin()), recordCount() - 1) : 0;
}
