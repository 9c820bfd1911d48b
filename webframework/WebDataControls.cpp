/*
 * Provides an in-memory record set with browse, insert and edit states, a grid that shows a window
 * of its records, and a navigator of image buttons that drives it. The grid shows the records from
 * firstShownRecord onward, at most RowLimit of them. While browsing, its first column links select
 * a record; the row being edited or inserted gets inputs named "<grid>$<field>", and
 * applySubmitted copies their values back through setEditText. Grid events arrive as "row:N",
 * "page:prior" or "page:next". Navigator events arrive as button names or as "yes" and "no", which
 * answer a confirmation held in fPending.
 */
#include "webframework/WebDataControls.h"

#include "common/TextTools.h"
#include "webframework/WebPage.h"
#include "webframework/WebSession.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Index i names the button whose TWebNavigateButton value is i, since fireEvent and renderControl
// cast the index to the button, so these three arrays must keep the same order.
const char* const SC_BUTTONNAMES[] = {"first",  "prior", "next", "last",   "insert",
                                      "delete", "edit",  "post", "cancel", "refresh"};
const char* const SC_DEFAULTIMAGES[] = {
    "nav-first.png",  "nav-prior.png", "nav-next.png", "nav-last.png",   "nav-insert.png",
    "nav-delete.png", "nav-edit.png",  "nav-post.png", "nav-cancel.png", "nav-refresh.png"};
const char* const SC_DEFAULTHINTS[] = {
    "Erster Datensatz",     "Vorheriger Datensatz", "Nächster Datensatz",   "Letzter Datensatz",
    "Datensatz einfügen",   "Datensatz löschen",    "Datensatz bearbeiten", "Änderungen speichern",
    "Änderungen verwerfen", "Daten aktualisieren"};
// The length of the three arrays; fireEvent and renderControl loop up to it.
constexpr int IC_BUTTONCOUNT = 10;

} // namespace

// A linear search for the exact name; -1 when no field has it, and the grid then leaves that
// column's cells empty.
int TWebDataSet::fieldIndex(const std::string& aName) const {
  for (int i = 0; i < fieldCount(); ++i) {
    if (fieldName(i) == aName) {
      return i;
    }
  }
  return -1;
}

// --- memory data set --------------------------------------------------------------------

TWebMemoryDataSet::TWebMemoryDataSet(std::vector<std::string> aFieldNames)
    : fFieldNames(std::move(aFieldNames)) {}

// Each row is cut or padded with empty strings to the field count, so with 3 fields {"a"} becomes
// {"a","",""}. Loading also ends any insert or edit and makes row 0 current, or -1 when there are
// no rows.
void TWebMemoryDataSet::setRows(std::vector<std::vector<std::string>> aRows) {
  fRows = std::move(aRows);
  for (auto& row : fRows) {
    row.resize(fFieldNames.size());
  }
  fState = dsBrowse;
  fRecNo = fRows.empty() ? -1 : 0;
}

// Both indexes go through at(), so an out-of-range record or field throws std::out_of_range
// instead of being clamped.
std::string TWebMemoryDataSet::fieldText(int aRecord, int aField) const {
  return fRows.at(aRecord).at(aField);
}

// Ignored while inserting or editing, so the edited record stays current. Otherwise it clamps:
// with 5 rows, moveTo(7) lands on 4 and moveTo(-1) on 0.
void TWebMemoryDataSet::moveTo(int aRecord) {
  if (fState != dsBrowse || fRows.empty()) {
    return;
  }
  fRecNo = std::clamp(aRecord, 0, static_cast<int>(fRows.size()) - 1);
}

// Starts an empty buffer and leaves fRecNo alone; the row only joins fRows on post.
void TWebMemoryDataSet::insert() {
  fBuffer.assign(fFieldNames.size(), std::string());
  fState = dsInsert;
}

// With no current record, nothing changes and the state stays browse.
void TWebMemoryDataSet::edit() {
  if (fRecNo < 0) {
    return;
  }
  fBuffer = fRows.at(fRecNo);
  fState = dsEdit;
}

// Outside insert and edit there is no buffer to read, so the text is empty.
std::string TWebMemoryDataSet::editText(int aField) const {
  return fState == dsBrowse ? std::string() : fBuffer.at(aField);
}

// Only valid while inserting or editing; a bad field index throws from at().
void TWebMemoryDataSet::setEditText(int aField, const std::string& aText) {
  if (fState == dsBrowse) {
    throw std::logic_error("the data set is not in edit mode");
  }
  fBuffer.at(aField) = aText;
}

// An insert appends the buffer and makes it the current, last row. An edit overwrites the current
// row. In browse state only the state is reset.
void TWebMemoryDataSet::post() {
  if (fState == dsInsert) {
    fRows.push_back(fBuffer);
    fRecNo = static_cast<int>(fRows.size()) - 1;
  } else if (fState == dsEdit) {
    fRows.at(fRecNo) = fBuffer;
  }
  fState = dsBrowse;
}

// Leaves the rows as they were; the buffer's changes are simply not used.
void TWebMemoryDataSet::cancel() {
  fState = dsBrowse;
}

// The position stays on the same index, which now holds the next row, or drops to the new last
// row. Deleting the only row gives min(0, -1) = -1, no current record.
void TWebMemoryDataSet::deleteRecord() {
  if (fState != dsBrowse || fRecNo < 0) {
    return;
  }
  fRows.erase(fRows.begin() + fRecNo);
  fRecNo = std::min(fRecNo, static_cast<int>(fRows.size()) - 1);
}

// --- grid -------------------------------------------------------------------------------

std::string TWebDataGrid::editFieldName(const TWebGridColumn& aColumn) const {
  // The input name of a column's cell, e.g. grid "orders" and field "Name" give "orders$Name";
  // renderEditRow writes it and applySubmitted reads it.
  return getName() + "$" + aColumn.FieldName;
}

// Rounds the current record down to the start of its page: with RowLimit 10 and record 23 this
// gives 20. It is 0 without paging or without a current record.
int TWebDataGrid::firstShownRecord() const {
  if (DataSet == nullptr || RowLimit <= 0 || DataSet->getRecNo() < 0) {
    return 0;
  }
  return DataSet->getRecNo() / RowLimit * RowLimit;
}

// Runs only while inserting or editing. Columns without a matching field or without a submitted
// input keep their buffer text.
void TWebDataGrid::applySubmitted(const TWebFields& aFields) {
  if (DataSet == nullptr || DataSet->getState() == dsBrowse || DataSet->getState() == dsInactive) {
    return;
  }
  for (const TWebGridColumn& column : Columns) {
    const int field = DataSet->fieldIndex(column.FieldName);
    if (const TWebField* value = findWebField(aFields, editFieldName(column));
        value != nullptr && field >= 0) {
      DataSet->setEditText(field, value->Value);
    }
  }
}

// Asks the data set for exactly the rows renderControl will show. With 25 records, RowLimit 10 and
// record 23, first is 20 and the count is min(25, 30) - 20 = 5.
void TWebDataGrid::prepare() {
  if (DataSet == nullptr || DataSet->getState() == dsInactive) {
    return;
  }
  const int count = DataSet->recordCount();
  const int first = firstShownRecord();
  DataSet->fetchWindow(first, (RowLimit > 0 ? std::min(count, first + RowLimit) : count) - first);
}

// Page events always count as handled, even when nothing moves. From first 20 of 25 records,
// "page:next" targets 30, which is out of range, so nothing happens. "page:prior" moves to 10,
// making 10 the first shown record.
bool TWebDataGrid::fireEvent(const std::string& aParam) {
  if (DataSet == nullptr) {
    return false;
  }
  if (aParam == "page:prior" || aParam == "page:next") {
    if (DataSet->getState() == dsBrowse && RowLimit > 0) {
      const int step = aParam == "page:next" ? RowLimit : -RowLimit;
      const int target = firstShownRecord() + step;
      if (target >= 0 && target < DataSet->recordCount()) {
        DataSet->moveTo(target);
      }
    }
    return true;
  }
  int record = -1;
  // rfind with position 0 tests for the "row:" prefix; anything else, or a non-integer after it,
  // is not this grid's event.
  if (aParam.rfind("row:", 0) != 0 || !tryParseInteger(aParam.substr(4), record)) {
    return false;
  }
  // Row clicks out of range, or made while editing, are accepted but ignored.
  if (DataSet->getState() == dsBrowse && record >= 0 && record < DataSet->recordCount()) {
    DataSet->moveTo(record);
  }
  return true;
}

// In the reduced markup this is a submit button, because a link could only fire by GET. Full
// markup writes an anchor carrying the event and parameter in data-event and data-param.
void TWebDataGrid::renderEventLink(TWebRenderContext& aContext, const std::string& aParam,
                                   const std::string& aCaption) const {
  if (aContext.html32()) {
    aContext.eventButton(getName(), aParam, aCaption);
    return;
  }
  aContext.raw("<a");
  aContext.raw(" href=\"#\"").attribute("data-event", getName()).attribute("data-param", aParam);
  aContext.raw(">").text(aCaption).raw("</a>");
}

// Each page link is active only while browsing with the control enabled, and only when there is a
// page in that direction. For first 20, end 25 and 25 records the text reads "Datensätze 21 bis 25
// von 25", with "mehr als " before the total while hasMoreRecords.
void TWebDataGrid::renderPager(TWebRenderContext& aContext, int aFirst, int aEnd,
                               int aCount) const {
  aContext.raw(aContext.html32() ? "<p>" : "<div class=\"wc-grid-pager\">");
  const bool browsing = DataSet->getState() == dsBrowse && Enabled;
  const auto pageLink = [&](bool aUsable, const std::string& aParam, const std::string& aText) {
    if (browsing && aUsable) {
      renderEventLink(aContext, aParam, aText);
    } else {
      aContext.raw("<span class=\"wc-disabled\">").text(aText).raw("</span>");
    }
  };
  pageLink(aFirst > 0, "page:prior", "\u00ab Vorherige Seite");
  aContext.raw(" <span class=\"wc-grid-position\">");
  aContext.text(aCount == 0
                    ? std::string("Keine Datensätze")
                    : "Datensätze " + std::to_string(aFirst + 1) + " bis " + std::to_string(aEnd) +
                          " von " + (DataSet->hasMoreRecords() ? "mehr als " : "") +
                          std::to_string(aCount));
  aContext.raw("</span> ");
  pageLink(aEnd < aCount, "page:next", "Nächste Seite \u00bb");
  aContext.raw(aContext.html32() ? "</p>" : "</div>");
}

namespace {

// The opening of a cell of aColumn; the small screen's layout takes its title from it.
void openGridCell(TWebRenderContext& aContext, const TWebGridColumn& aColumn) {
  // data-title is written in the full markup only.
  aContext.raw("<td");
  if (!aContext.html32()) {
    aContext.attribute("data-title", aColumn.Title);
  }
  aContext.raw(">");
}

} // namespace

// The table is closed even without a data set, so the markup stays balanced. While editing, the
// current row is replaced by inputs. An inserted record is added after the shown rows, since it
// has no index yet.
void TWebDataGrid::renderControl(TWebRenderContext& aContext) const {
  renderHead(aContext);
  if (DataSet == nullptr || DataSet->getState() == dsInactive) {
    aContext.raw("</table>");
    return;
  }
  const TWebDataSetState state = DataSet->getState();
  const int count = DataSet->recordCount();
  const int first = firstShownRecord();
  const int end = RowLimit > 0 ? std::min(count, first + RowLimit) : count;
  const int current = DataSet->getRecNo();
  for (int record = first; record < end; ++record) {
    if (record == current && state == dsEdit) {
      renderEditRow(aContext);
    } else {
      renderRecordRow(aContext, record, record == current, state == dsBrowse);
    }
  }
  if (state == dsInsert) {
    renderEditRow(aContext);
  }
  aContext.raw("</table>");
  // Without a row limit every record is shown, so a pager would have nothing to page.
  if (RowLimit > 0) {
    renderPager(aContext, first, end, count);
  }
}

// Opens the table and writes the caption and column titles; renderControl closes it. The reduced
// markup gets border attributes instead of the style class.
void TWebDataGrid::renderHead(TWebRenderContext& aContext) const {
  aContext.raw("<table");
  renderCommonAttributes(aContext, "wc-grid");
  if (aContext.html32()) {
    aContext.raw(" border=\"1\" cellpadding=\"2\"");
  }
  aContext.raw(">\n");
  if (!Caption.empty()) {
    aContext.raw("<caption>").text(Caption).raw("</caption>\n");
  }
  aContext.raw("<tr>");
  for (const TWebGridColumn& column : Columns) {
    aContext.raw(aContext.html32() ? "<th>" : "<th scope=\"col\">").text(column.Title).raw("</th>");
  }
  aContext.raw("</tr>\n");
}

// Each input is filled from editText, i.e. the buffer. A column without a matching field gets an
// empty input, which applySubmitted then skips.
void TWebDataGrid::renderEditRow(TWebRenderContext& aContext) const {
  aContext.raw("<tr class=\"wc-grid-current\">");
  for (const TWebGridColumn& column : Columns) {
    const int field = DataSet->fieldIndex(column.FieldName);
    const std::string text = field >= 0 ? DataSet->editText(field) : std::string();
    openGridCell(aContext, column);
    if (column.MultiLine) {
      // A line break right after the tag is dropped by browsers; this one keeps a first empty
      // line of the text.
      aContext.raw("<textarea rows=\"4\" cols=\"40\"")
          .attribute("name", editFieldName(column))
          .attribute("aria-label", column.Title)
          .raw(">\n")
          .text(text)
          .raw("</textarea></td>");
    } else {
      aContext.raw("<input type=\"text\"")
          .attribute("name", editFieldName(column))
          .attribute("aria-label", column.Title)
          .attribute("value", text)
          .raw("></td>");
    }
  }
  aContext.raw("</tr>\n");
}

// While browsing with the control enabled, the first cell becomes a "row:N" link. An empty text
// shows "-" so the link still has a caption.
void TWebDataGrid::renderRecordRow(TWebRenderContext& aContext, int aRecord, bool aCurrent,
                                   bool aBrowsing) const {
  aContext.raw(aCurrent ? "<tr class=\"wc-grid-current\">" : "<tr>");
  for (std::size_t c = 0; c < Columns.size(); ++c) {
    const int field = DataSet->fieldIndex(Columns[c].FieldName);
    const std::string text = field >= 0 ? DataSet->fieldText(aRecord, field) : std::string();
    openGridCell(aContext, Columns[c]);
    if (c == 0 && aBrowsing && Enabled) {
      renderEventLink(aContext, "row:" + std::to_string(aRecord),
                      text.empty() ? std::string("-") : text);
    } else {
      aContext.text(text);
    }
    aContext.raw("</td>");
  }
  aContext.raw("</tr>\n");
}

// --- navigator --------------------------------------------------------------------------

TWebDataNavigator::TWebDataNavigator(TWebPage& aPage, std::string aName)
    : TWebControl(aPage, std::move(aName)),
      ImageFiles(std::begin(SC_DEFAULTIMAGES), std::end(SC_DEFAULTIMAGES)),
      ButtonHints(std::begin(SC_DEFAULTHINTS), std::end(SC_DEFAULTHINTS)) {}

// The answers "yes" and "no" are checked before the button names. An image input sends its click
// position as "<name>.x", so either that or the plain name counts as pressed.
bool TWebDataNavigator::submittedBy(const TWebFields& aFields, std::string& aParam) const {
  const auto pressed = [&](const std::string& aAction) {
    const std::string field = getName() + "$" + aAction;
    return findWebField(aFields, field) != nullptr ||
           findWebField(aFields, field + ".x") != nullptr;
  };
  for (const char* action : {"yes", "no"}) {
    if (pressed(action)) {
      aParam = action;
      return true;
    }
  }
  for (const char* action : SC_BUTTONNAMES) {
    if (pressed(action)) {
      aParam = action;
      return true;
    }
  }
  return false;
}

// std::exchange clears the pending button first, so a repeated "yes" does nothing. The button runs
// only if still enabled, since the data set may have changed since the question.
bool TWebDataNavigator::fireEvent(const std::string& aParam) {
  if (aParam == "yes") {
    const int pending = std::exchange(fPending, -1);
    if (pending >= 0 && isButtonEnabled(static_cast<TWebNavigateButton>(pending))) {
      perform(static_cast<TWebNavigateButton>(pending));
    }
    return true;
  }
  if (aParam == "no") {
    fPending = -1;
    return true;
  }
  for (int i = 0; i < IC_BUTTONCOUNT; ++i) {
    if (aParam == SC_BUTTONNAMES[i]) {
      click(static_cast<TWebNavigateButton>(i));
      return true;
    }
  }
  return false;
}

// With 3 records and record 2 current, next and last are off. Post and cancel are on only while
// inserting or editing, because the inactive state already returned false.
bool TWebDataNavigator::isButtonEnabled(TWebNavigateButton aButton) const {
  if (DataSet == nullptr || DataSet->getState() == dsInactive) {
    return false;
  }
  const bool browsing = DataSet->getState() == dsBrowse;
  const int count = DataSet->recordCount();
  const int current = DataSet->getRecNo();
  switch (aButton) {
  case nbFirst:
  case nbPrior:
    return browsing && current > 0;
  case nbNext:
  case nbLast:
    return browsing && current >= 0 && current < count - 1;
  case nbInsert:
  case nbRefresh:
    return browsing;
  case nbDelete:
  case nbEdit:
    return browsing && current >= 0;
  case nbPost:
  case nbCancel:
    return !browsing;
  }
  return false;
}

// The confirmation text for the pending button; empty when none is waiting.
std::string TWebDataNavigator::pendingQuestion() const {
  switch (fPending) {
  case nbDelete:
    return ConfirmDelete;
  case nbPost:
    return ConfirmPost;
  case nbCancel:
    return ConfirmCancel;
  default:
    return {};
  }
}

// Each click drops an earlier unanswered question. Delete, post and cancel wait for "yes" when
// their confirmation text is non-empty; every other enabled button runs at once.
void TWebDataNavigator::click(TWebNavigateButton aButton) {
  fPending = -1;
  if (!isButtonEnabled(aButton)) {
    return;
  }
  const std::string question = aButton == nbDelete   ? ConfirmDelete
                               : aButton == nbPost   ? ConfirmPost
                               : aButton == nbCancel ? ConfirmCancel
                                                     : std::string();
  if (!question.empty()) {
    fPending = aButton;
    return;
  }
  perform(aButton);
}

// EWebDataSetError becomes a session message instead of leaving the event; other exceptions pass
// on.
void TWebDataNavigator::perform(TWebNavigateButton aButton) {
  try {
    switch (aButton) {
    case nbFirst:
      DataSet->moveTo(0);
      break;
    case nbPrior:
      DataSet->moveTo(DataSet->getRecNo() - 1);
      break;
    case nbNext:
      DataSet->moveTo(DataSet->getRecNo() + 1);
      break;
    case nbLast:
      DataSet->moveTo(DataSet->recordCount() - 1);
      break;
    case nbInsert:
      DataSet->insert();
      break;
    case nbDelete:
      DataSet->deleteRecord();
      break;
    case nbEdit:
      DataSet->edit();
      break;
    case nbPost:
      DataSet->post();
      break;
    case nbCancel:
      DataSet->cancel();
      break;
    case nbRefresh:
      DataSet->refresh();
      break;
    }
  } catch (const EWebDataSetError& e) {
    getPage().getSession().showMessage(e.what());
  }
}

// Missing entries in ImageFiles or ButtonHints give empty strings. A button is disabled when the
// control or that button is.
void TWebDataNavigator::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<div");
  renderCommonAttributes(aContext, "wc-navigator");
  aContext.raw(">");
  for (int i = 0; i < IC_BUTTONCOUNT; ++i) {
    const auto button = static_cast<TWebNavigateButton>(i);
    const std::string image = i < static_cast<int>(ImageFiles.size()) ? ImageFiles[i] : "";
    const std::string hint = i < static_cast<int>(ButtonHints.size()) ? ButtonHints[i] : "";
    aContext.raw("<input type=\"image\"")
        .attribute("name", getName() + "$" + SC_BUTTONNAMES[i])
        .attribute("src", aContext.fileAddress(image))
        .attribute("alt", hint)
        .attribute("title", hint);
    if (!Enabled || !isButtonEnabled(button)) {
      aContext.raw(" disabled");
    }
    aContext.raw(">");
  }
  // The Ja/Nein buttons use the "$yes" and "$no" names that submittedBy looks for.
  const std::string question = pendingQuestion();
  if (!question.empty()) {
    aContext.raw(aContext.html32() ? "<p>" : "<div class=\"wc-question\">");
    aContext.text(question).raw(" ");
    aContext.raw("<input type=\"submit\"")
        .attribute("name", getName() + "$yes")
        .attribute("value", "Ja")
        .raw("> <input type=\"submit\"")
        .attribute("name", getName() + "$no")
        .attribute("value", "Nein")
        .raw(">");
    aContext.raw(aContext.html32() ? "</p>" : "</div>");
  }
  aContext.raw("</div>");
}
