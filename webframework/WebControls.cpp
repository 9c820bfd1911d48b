/*
 * Renders a page's controls as HTML and reads their submitted values back. TWebRenderContext
 * appends raw markup, escaped text and attributes to one output string, and builds event submit
 * buttons. Each control's render skips hidden controls, and its renderControl writes either HTML 4
 * markup with classes, ARIA and data attributes for script, or an HTML 3.2 fallback chosen by
 * html32(): font tags, and submit buttons in place of script links. applySubmitted copies field
 * values into control state, and submittedBy tells whether a submission came from the control and
 * with which parameter. fireEvent runs the control's handler and returns whether the event was
 * taken.
 */
#include "webframework/WebControls.h"

#include "common/TextTools.h"
#include "webframework/WebHTML.h"
#include "webframework/WebPage.h"

#include <algorithm>
#include <utility>

namespace {

// What a password box shows for a text it holds: the text itself never goes to the browser,
// and this value coming back means "unchanged".
const std::string SC_PASSWORDUNCHANGED = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Indexed by month minus one.
const char* const SC_MONTHNAMES[] = {"Januar",    "Februar", "März",     "April",
                                     "Mai",       "Juni",    "Juli",     "August",
                                     "September", "Oktober", "November", "Dezember"};
// Monday first, matching the column shift in renderDays.
const char* const SC_DAYNAMES[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// Splits a submitted text into lines at CR LF, LF or CR; a final line end adds no line.
std::vector<std::string> splitLines(const std::string& aText) {
  // "a\r\nb\n" gives {"a","b"} and "a\n\nb" gives {"a","","b"}. "a\n\n" gives {"a",""}, because
  // only the final line end adds nothing.
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // A CR LF pair ends only one line.
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') {
        ++i;
      }
    } else {
      line += c;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

// twoDigits(7) gives "07"; values from 10 up are unchanged.
std::string twoDigits(int aValue) {
  return aValue < 10 ? "0" + std::to_string(aValue) : std::to_string(aValue);
}

// The palette: each name with its shade on white (4.5:1 or more there and on the pages' light
// grey); the style sheet has the shades for dark backgrounds.
struct TPaletteEntry {
  const char* Name;
  const char* OnLight;
};
// Names are matched exactly and case-sensitively by webPaletteColor.
const TPaletteEntry SC_PALETTE[] = {{"red", "#c00000"}, {"green", "#006b00"}, {"white", "#ffffff"}};

} // namespace

// An empty result means the name is not a palette colour; callers then treat it as a free CSS
// colour.
std::string webPaletteColor(const std::string& aName) {
  for (const TPaletteEntry& entry : SC_PALETTE) {
    if (aName == entry.Name) {
      return entry.OnLight;
    }
  }
  return {};
}

// --- render context ---------------------------------------------------------------------

std::string TWebRenderContext::fileAddress(const std::string& aFileName) const {
  // The file name is URL-encoded so characters such as spaces or "/" stay inside one path segment.
  return fFilesAddress + "/" + webUrlEncode(aFileName);
}

TWebRenderContext& TWebRenderContext::eventButton(const std::string& aControl,
                                                  const std::string& aParam,
                                                  const std::string& aCaption,
                                                  const std::string& aId) {
  // The field name joins the event-button prefix, the control name and, when a parameter is given,
  // "$" and the parameter; for example "cal1" and "d:20260115" give the prefix plus
  // "cal1$d:20260115".
  const std::string name =
      SC_WEBFIELD_EVENTBUTTON + aControl + (aParam.empty() ? "" : "$" + aParam);
  return raw("<input type=\"submit\"")
      .attribute("id", aId, true)
      .attribute("name", name)
      .attribute("value", aCaption)
      .raw(">");
}

TWebRenderContext& TWebRenderContext::raw(const std::string& aMarkup) {
  fOut += aMarkup;
  return *this;
}

TWebRenderContext& TWebRenderContext::text(const std::string& aText) {
  fOut += htmlEscape(aText);
  return *this;
}

TWebRenderContext& TWebRenderContext::attribute(const char* aName, const std::string& aValue,
                                                bool aOmitEmpty) {
  // With aOmitEmpty set, an empty value leaves out the whole attribute. Otherwise it is written as
  // name="".
  if (aOmitEmpty && aValue.empty()) {
    return *this;
  }
  fOut += ' ';
  fOut += aName;
  fOut += "=\"";
  fOut += htmlAttribute(aValue);
  fOut += '"';
  return *this;
}

// --- control base -----------------------------------------------------------------------

TWebControl::TWebControl(TWebPage& aPage, std::string aName)
    : fPage(aPage), fName(std::move(aName)) {}

// A hidden control writes nothing, so a hidden region hides all its children too.
void TWebControl::render(TWebRenderContext& aContext) const {
  if (Visible) {
    renderControl(aContext);
  }
}

void TWebControl::renderCommonAttributes(TWebRenderContext& aContext,
                                         const std::string& aBaseClass) const {
  // The id is written even for HTML 3.2. Class, title, ARIA, data and style attributes are HTML 4
  // only.
  aContext.attribute("id", fName);
  if (aContext.html32()) {
    return;
  }
  std::string classes = CssClass.empty() ? aBaseClass : aBaseClass + " " + CssClass;
  // A palette colour becomes a class so the style sheet can choose the shade for dark backgrounds,
  // while any other colour goes into the inline style. For example, CssClass "big" and Color "red"
  // on "wc-label" give class "wc-label big wc-color-red" and no color in the style.
  const bool paletteColor = !webPaletteColor(Font.Color).empty();
  if (paletteColor) {
    classes += " wc-color-" + Font.Color;
  }
  aContext.attribute("class", classes);
  aContext.attribute("title", Hint, true);
  aContext.attribute("aria-label", AccessibleName, true);
  for (const auto& [name, value] : DataAttributes) {
    aContext.attribute(("data-" + name).c_str(), value);
  }
  std::string style;
  if (!Font.Color.empty() && !paletteColor) {
    style += "color:" + Font.Color + ";";
  }
  if (Font.Bold) {
    style += "font-weight:bold;";
  }
  if (Font.Size > 0) {
    style += "font-size:" + std::to_string(Font.Size) + "px;";
  }
  aContext.attribute("style", style, true);
}

void TWebControl::renderFontText32(TWebRenderContext& aContext, const std::string& aText) const {
  // HTML 3.2 has no classes, so a palette name is written as its light shade. An unknown name is
  // passed through as it is.
  const std::string shade = webPaletteColor(Font.Color);
  if (!Font.Color.empty()) {
    aContext.raw("<font").attribute("color", shade.empty() ? Font.Color : shade).raw(">");
  }
  if (Font.Bold) {
    aContext.raw("<b>");
  }
  aContext.text(aText);
  if (Font.Bold) {
    aContext.raw("</b>");
  }
  if (!Font.Color.empty()) {
    aContext.raw("</font>");
  }
}

const TWebField* TWebControl::ownField(const TWebFields& aFields) const {
  return findWebField(aFields, fName);
}

// --- simple controls --------------------------------------------------------------------

void TWebRegion::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<div");
  renderCommonAttributes(aContext, "wc-region");
  aContext.raw(">\n");
  // Each child applies its own Visible check, and a line break separates the children.
  for (const TWebControl* child : fChildren) {
    child->render(aContext);
    aContext.raw("\n");
  }
  aContext.raw("</div>");
}

void TWebLabel::renderControl(TWebRenderContext& aContext) const {
  // A label tag is used only when the caption names a control; otherwise a span.
  const char* tag = ForControl.empty() ? "span" : "label";
  aContext.raw("<").raw(tag);
  if (aContext.html32()) {
    aContext.attribute("id", getName()).attribute("for", ForControl, true).raw(">");
    renderFontText32(aContext, Caption);
  } else {
    renderCommonAttributes(aContext, "wc-label");
    aContext.attribute("for", ForControl, true).raw(">").text(Caption);
  }
  aContext.raw("</").raw(tag).raw(">");
}

void TWebEdit::applySubmitted(const TWebFields& aFields) {
  const TWebField* field = ownField(aFields);
  if (field == nullptr) {
    return;
  }
  // The browser sends the placeholder bullets back when a stored password was left alone, so Text
  // is kept. When Text is empty, the bullets are taken as typed. A missing field leaves Text
  // unchanged.
  if (!(Password && !Text.empty() && field->Value == SC_PASSWORDUNCHANGED)) {
    Text = field->Value;
  }
}

bool TWebEdit::fireEvent(const std::string&) {
  if (!OnSubmit) {
    return false;
  }
  OnSubmit();
  return true;
}

void TWebEdit::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<input").attribute("type", Password ? "password" : "text");
  renderCommonAttributes(aContext, "wc-edit");
  aContext.attribute("name", getName());
  // A stored password is never sent to the browser; only the placeholder is.
  aContext.attribute("value", Password && !Text.empty() ? SC_PASSWORDUNCHANGED : Text);
  if (MaxLength > 0) {
    aContext.attribute("maxlength", std::to_string(MaxLength));
  }
  if (!aContext.html32()) {
    aContext.attribute("placeholder", Placeholder, true);
    aContext.attribute("inputmode", InputMode, true);
  }
  if (Password) {
    aContext.raw(" autocomplete=\"off\"");
  }
  if (!Enabled) {
    aContext.raw(" disabled");
  }
  // data-submit is for the page script, which HTML 3.2 pages do not have.
  if (OnSubmit && !aContext.html32()) {
    aContext.raw(" data-submit=\"1\"");
  }
  aContext.raw(">");
}

void TWebMemo::applySubmitted(const TWebFields& aFields) {
  // A missing field keeps the current lines.
  if (const TWebField* field = ownField(aFields)) {
    Lines = splitLines(field->Value);
  }
}

void TWebMemo::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<textarea");
  renderCommonAttributes(aContext, VerticalScrollBar ? "wc-memo wc-scroll" : "wc-memo");
  aContext.attribute("name", getName());
  aContext.attribute("rows", std::to_string(Rows));
  aContext.attribute("cols", std::to_string(Columns));
  if (!Enabled) {
    aContext.raw(" disabled");
  }
  // A line break right after the tag is dropped by browsers; this one keeps a first empty
  // line of the text.
  aContext.raw(">\n");
  // The lines are joined by LF, with none after the last one.
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    aContext.text(Lines[i]);
    if (i + 1 < Lines.size()) {
      aContext.raw("\n");
    }
  }
  aContext.raw("</textarea>");
}

// Only the presence of the button's own field counts; no parameter is set.
bool TWebButton::submittedBy(const TWebFields& aFields, std::string&) const {
  return ownField(aFields) != nullptr;
}

bool TWebButton::fireEvent(const std::string&) {
  if (!OnClick) {
    return false;
  }
  OnClick();
  return true;
}

void TWebButton::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<input type=\"submit\"");
  renderCommonAttributes(aContext, "wc-button");
  aContext.attribute("name", getName()).attribute("value", Caption);
  if (!Enabled) {
    aContext.raw(" disabled");
  }
  aContext.raw(">");
}

bool TWebImageButton::submittedBy(const TWebFields& aFields, std::string&) const {
  // An image submit sends the click coordinates as name.x and name.y. A plain name field is
  // accepted as well.
  return findWebField(aFields, getName() + ".x") != nullptr || ownField(aFields) != nullptr;
}

bool TWebImageButton::fireEvent(const std::string&) {
  if (!OnClick) {
    return false;
  }
  OnClick();
  return true;
}

void TWebImageButton::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<input type=\"image\"");
  renderCommonAttributes(aContext, "wc-imagebutton");
  aContext.attribute("name", getName());
  aContext.attribute("src", aContext.fileAddress(ImageFile));
  aContext.attribute("alt", AltText);
  if (aContext.html32()) {
    aContext.attribute("title", Hint, true).raw(" border=\"0\"");
  }
  if (!Enabled) {
    aContext.raw(" disabled");
  }
  aContext.raw(">");
}

bool TWebLink::fireEvent(const std::string&) {
  // A link with a URL is navigation and raises no event, even when OnClick is set.
  if (!OnClick || !URL.empty()) {
    return false;
  }
  OnClick();
  return true;
}

void TWebLink::renderControl(TWebRenderContext& aContext) const {
  // A disabled link, or one with neither a URL nor a handler, becomes a span with no link.
  if (!Enabled || (URL.empty() && !OnClick)) {
    aContext.raw("<span");
    renderCommonAttributes(aContext, "wc-link wc-disabled");
    aContext.raw(">").text(Caption).raw("</span>");
    return;
  }
  // Without script, an event link becomes a submit button whose id is the control name.
  if (URL.empty() && aContext.html32()) {
    aContext.eventButton(getName(), {}, Caption, getName());
    return;
  }
  aContext.raw("<a");
  renderCommonAttributes(aContext, "wc-link");
  if (!URL.empty()) {
    aContext.attribute("href", URL);
    if (NewWindow) {
      // noopener keeps the new window from reaching this page through window.opener.
      aContext.raw(" target=\"_blank\" rel=\"noopener noreferrer\"");
    }
  } else {
    aContext.raw(" href=\"#\"").attribute("data-event", getName());
  }
  aContext.raw(">").text(Caption).raw("</a>");
}

void TWebCheckBox::applySubmitted(const TWebFields& aFields) {
  // Browsers leave unchecked boxes out of a submission, so a missing field means unchecked.
  Checked = ownField(aFields) != nullptr;
}

bool TWebCheckBox::fireEvent(const std::string&) {
  if (!OnClick) {
    return false;
  }
  OnClick();
  return true;
}

void TWebCheckBox::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<input type=\"checkbox\"");
  renderCommonAttributes(aContext, "wc-checkbox");
  aContext.attribute("name", getName()).raw(" value=\"1\"");
  if (Checked) {
    aContext.raw(" checked");
  }
  if (!Enabled) {
    aContext.raw(" disabled");
  }
  if (OnClick && !aContext.html32()) {
    aContext.raw(" data-change=\"1\"");
  }
  aContext.raw("><label").attribute("for", getName()).raw(">").text(Caption).raw("</label>");
}

void TWebListControl::applySubmitted(const TWebFields& aFields) {
  const TWebField* field = ownField(aFields);
  // Anything not a valid index becomes -1; with three items, "5", "-2" or "x" all give -1.
  int index = -1;
  if (field == nullptr || !tryParseInteger(field->Value, index) || index < 0 ||
      index >= static_cast<int>(Items.size())) {
    index = -1;
  }
  ItemIndex = index;
}

bool TWebListControl::submittedBy(const TWebFields& aFields, std::string&) const {
  // The change counts only when a handler exists and the "$select" button of the no-script form
  // was pressed.
  return OnChange && findWebField(aFields, getName() + "$select") != nullptr;
}

bool TWebListControl::fireEvent(const std::string&) {
  if (!OnChange) {
    return false;
  }
  OnChange();
  return true;
}

void TWebListControl::renderList(TWebRenderContext& aContext, int aSize,
                                 const std::string& aNoSelectionText) const {
  aContext.raw("<select");
  renderCommonAttributes(aContext, aSize > 1 ? "wc-listbox" : "wc-combobox");
  aContext.attribute("name", getName()).attribute("size", std::to_string(aSize));
  if (!Enabled) {
    aContext.raw(" disabled");
  }
  if (OnChange && !aContext.html32()) {
    aContext.raw(" data-change=\"1\"");
  }
  aContext.raw(">\n");
  // A single-line list with no valid selection gets a selected "-1" option, so the browser does
  // not show the first item as chosen. Submitting it gives -1 through applySubmitted's range
  // check.
  if (aSize == 1 && (ItemIndex < 0 || ItemIndex >= static_cast<int>(Items.size()))) {
    aContext.raw("<option value=\"-1\" selected>").text(aNoSelectionText).raw("</option>\n");
  }
  for (std::size_t i = 0; i < Items.size(); ++i) {
    aContext.raw("<option").attribute("value", std::to_string(i));
    if (static_cast<int>(i) == ItemIndex) {
      aContext.raw(" selected");
    }
    aContext.raw(">").text(Items[i]).raw("</option>\n");
  }
  aContext.raw("</select>");
  // The select button lets a change be sent without script. For HTML 4 it sits in noscript; for
  // HTML 3.2 it is always shown.
  if (OnChange && Enabled) {
    aContext.raw(aContext.html32() ? " " : "<noscript><div>");
    aContext.raw("<input type=\"submit\"")
        .attribute("name", getName() + "$select")
        .raw(" value=\"Auswählen\">");
    aContext.raw(aContext.html32() ? "" : "</div></noscript>");
  }
}

void TWebComboBox::renderControl(TWebRenderContext& aContext) const {
  renderList(aContext, 1, NoSelectionText);
}

void TWebListBox::renderControl(TWebRenderContext& aContext) const {
  // At least two rows, because a size of 1 would render a drop-down instead of a list.
  renderList(aContext, VisibleRows > 1 ? VisibleRows : 2, {});
}

// --- calendar ---------------------------------------------------------------------------

bool TWebCalendar::fireEvent(const std::string& aParam) {
  int value = 0;
  // A day parameter is "d:" plus eight digits. For example, "d:20260115" gives 20260115, which
  // splits into year 2026, month 1, day 15. tryEncode rejects dates that do not exist, such as
  // 20260231.
  if (aParam.size() == 10 && aParam.rfind("d:", 0) == 0 &&
      tryParseInteger(aParam.substr(2), value)) {
    TDateTime day;
    if (!TDateTime::tryEncode(value / 10000, value / 100 % 100, value % 100, 0, 0, 0, 0, day)) {
      return false;
    }
    SelectedDate = day;
    // StartDate follows the chosen day so the shown month is the one containing it.
    StartDate = day;
  } else if (aParam.size() == 8 && aParam.rfind("m:", 0) == 0 &&
             tryParseInteger(aParam.substr(2), value)) {
    TDateTime month;
    // A month parameter is "m:" plus six digits; "m:202612" gives December 2026, day 1.
    if (!TDateTime::tryEncode(value / 100, value % 100, 1, 0, 0, 0, 0, month)) {
      return false;
    }
    StartDate = month;
    return true; // paging through the months is no change of the date
  } else {
    return false;
  }
  if (OnDateChange) {
    OnDateChange();
  }
  return true;
}

namespace {

// The event parameter of a month ("m:202612"); a month 0 or 13 is one of the years beside.
std::string calendarMonthParam(int aYear, int aMonth) {
  // Only one step beyond either end is wrapped, which is all renderMonthHead asks for. (2026, 0)
  // gives "m:202512" and (2026, 13) gives "m:202701".
  if (aMonth < 1) {
    --aYear;
    aMonth = 12;
  } else if (aMonth > 12) {
    ++aYear;
    aMonth = 1;
  }
  return "m:" + std::to_string(aYear) + twoDigits(aMonth);
}

} // namespace

void TWebCalendar::renderControl(TWebRenderContext& aContext) const {
  const TDateTimeParts shown = StartDate.decode();
  renderMonthHead(aContext, shown.Year, shown.Month);
  renderDays(aContext, shown.Year, shown.Month);
  // Closes the table that renderMonthHead opened.
  aContext.raw("</table>");
}

void TWebCalendar::renderLink(TWebRenderContext& aContext, const std::string& aParam,
                              const std::string& aCaption, const char* aClass) const {
  // A disabled calendar shows its captions as plain text without links.
  if (!Enabled) {
    aContext.text(aCaption);
    return;
  }
  // Without script, each link becomes an event submit button carrying the parameter.
  if (aContext.html32()) {
    aContext.eventButton(getName(), aParam, aCaption);
    return;
  }
  aContext.raw("<a").attribute("class", aClass);
  aContext.raw(" href=\"#\"").attribute("data-event", getName()).attribute("data-param", aParam);
  aContext.raw(">").text(aCaption).raw("</a>");
}

void TWebCalendar::renderMonthHead(TWebRenderContext& aContext, int aYear, int aMonth) const {
  aContext.raw("<table");
  renderCommonAttributes(aContext, "wc-calendar");
  if (aContext.html32()) {
    aContext.raw(" border=\"1\"");
  }
  aContext.raw(">\n<tr><th>");
  renderLink(aContext, calendarMonthParam(aYear, aMonth - 1), "<", "wc-calendar-nav");
  aContext.raw("</th><th colspan=\"5\">")
      .text(std::string(SC_MONTHNAMES[aMonth - 1]) + " " + std::to_string(aYear))
      .raw("</th><th>");
  renderLink(aContext, calendarMonthParam(aYear, aMonth + 1), ">", "wc-calendar-nav");
  aContext.raw("</th></tr>\n<tr>");
  for (const char* day : SC_DAYNAMES) {
    aContext.raw("<th>").text(day).raw("</th>");
  }
  aContext.raw("</tr>\n");
}

void TWebCalendar::renderDays(TWebRenderContext& aContext, int aYear, int aMonth) const {
  std::optional<TDateTimeParts> selected;
  if (SelectedDate) {
    selected = SelectedDate->decode();
  }
  // Monday first: DayOfWeek counts from Sunday.
  const int firstWeekday = (TDateTime::encodeDate(aYear, aMonth, 1).decode().DayOfWeek + 6) % 7;
  aContext.raw("<tr>");
  int column = 0;
  for (; column < firstWeekday; ++column) {
    aContext.raw("<td></td>");
  }
  for (int day = 1; day <= daysInMonth(aYear, aMonth); ++day) {
    // A new row starts after every seven cells.
    if (column == 7) {
      aContext.raw("</tr>\n<tr>");
      column = 0;
    }
    const bool isSelected =
        selected && selected->Year == aYear && selected->Month == aMonth && selected->Day == day;
    aContext.raw(isSelected ? "<td class=\"wc-calendar-selected\">" : "<td>");
    const std::string text = std::to_string(day);
    if (isSelected && aContext.html32()) {
      aContext.raw("<b>");
    }
    renderLink(aContext, "d:" + std::to_string(aYear) + twoDigits(aMonth) + twoDigits(day), text,
               "wc-calendar-day");
    if (isSelected && aContext.html32()) {
      aContext.raw("</b>");
    }
    aContext.raw("</td>");
    ++column;
  }
  // Empty cells pad the last week to seven columns.
  for (; column < 7; ++column) {
    aContext.raw("<td></td>");
  }
  aContext.raw("</tr>\n");
}

// --- tree, rule, image ------------------------------------------------------------------

namespace {

void renderTreeNodes(TWebRenderContext& aContext, const std::vector<TWebTreeNode>& aNodes) {
  aContext.raw("<ul>");
  for (const TWebTreeNode& node : aNodes) {
    aContext.raw("<li>").text(node.Caption);
    // Nodes with no children get no nested list.
    if (!node.Children.empty()) {
      renderTreeNodes(aContext, node.Children);
    }
    aContext.raw("</li>");
  }
  aContext.raw("</ul>");
}

} // namespace

void TWebTreeView::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<div");
  renderCommonAttributes(aContext, "wc-tree");
  aContext.raw(">");
  if (!Items.empty()) {
    renderTreeNodes(aContext, Items);
  }
  aContext.raw("</div>");
}

void TWebHRule::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<hr");
  renderCommonAttributes(aContext, "wc-hrule");
  aContext.raw(">");
}

void TWebMarkup::renderControl(TWebRenderContext& aContext) const {
  // HTML 3.2 gets Markup32 as it stands, with no wrapper and no common attributes, not even the
  // id.
  if (aContext.html32()) {
    aContext.raw(Markup32);
    return;
  }
  aContext.raw("<div");
  renderCommonAttributes(aContext, "wc-markup");
  aContext.raw(">").raw(Markup).raw("</div>");
}

// A new question replaces any open one together with its callback.
void TWebQuestionBox::ask(const std::string& aQuestion, std::function<void()> aOnYes) {
  fQuestion = aQuestion;
  fOnYes = std::move(aOnYes);
}

bool TWebQuestionBox::submittedBy(const TWebFields& aFields, std::string& aParam) const {
  // "yes" is checked first, so a submission carrying both fields counts as yes.
  for (const char* answer : {"yes", "no"}) {
    if (findWebField(aFields, getName() + "$" + answer) != nullptr) {
      aParam = answer;
      return true;
    }
  }
  return false;
}

bool TWebQuestionBox::fireEvent(const std::string& aParam) {
  if (aParam != "yes" && aParam != "no") {
    return false;
  }
  // A stale answer still counts as taken, so it is not reported as an unknown event.
  if (!isAsking()) {
    return true; // an answer to a question no longer open (a second click)
  }
  fQuestion.clear();
  // The question and callback are cleared before the callback runs, so onYes may call ask for a
  // new question without that question being wiped.
  std::function<void()> onYes = std::exchange(fOnYes, {});
  if (aParam == "yes" && onYes) {
    onYes();
  }
  return true;
}

void TWebQuestionBox::renderControl(TWebRenderContext& aContext) const {
  // A closed box renders nothing, not even its id.
  if (!isAsking()) {
    return;
  }
  const auto answer = [&](const char* aAnswer, const char* aCaption) {
    aContext.raw("<input type=\"submit\"")
        .attribute("id", getName() + "_" + aAnswer)
        .attribute("name", getName() + "$" + aAnswer)
        .attribute("value", aCaption)
        .raw(">");
  };
  if (aContext.html32()) {
    aContext.raw("<table border=\"1\" cellpadding=\"6\"").attribute("id", getName());
    aContext.raw("><tr><td><b>").text(fQuestion).raw("</b><br>");
    answer("yes", "Ja");
    aContext.raw(" ");
    answer("no", "Nein");
    aContext.raw("</td></tr></table>");
    return;
  }
  aContext.raw("<div");
  renderCommonAttributes(aContext, "wc-messagebox wc-questionbox");
  // aria-labelledby points at the paragraph that holds the question text.
  aContext.raw(" role=\"alertdialog\" aria-modal=\"true\"")
      .attribute("aria-labelledby", getName() + "_text")
      .raw("><div class=\"wc-messagebox-window\"><p")
      .attribute("id", getName() + "_text")
      .raw(">")
      .text(fQuestion)
      .raw("</p>");
  answer("yes", "Ja");
  aContext.raw(" ");
  answer("no", "Nein");
  aContext.raw("</div></div>");
}

void TWebImage::renderControl(TWebRenderContext& aContext) const {
  aContext.raw("<img");
  renderCommonAttributes(aContext, "wc-image");
  aContext.attribute("src", aContext.fileAddress(ImageFile)).attribute("alt", AltText);
  // HTML 3.2 skips the common attributes, so the hint is added here as a title.
  if (aContext.html32()) {
    aContext.attribute("title", Hint, true);
  }
  aContext.raw(">");
}
