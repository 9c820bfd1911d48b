/*
 * Converts between database column values and the German-formatted text of a web form, driven by a
 * column description built from system-table type codes. describeFbColumn turns a field type,
 * scale and character length into a kind, with a range for integers and a length limit for text.
 * formatColumnValue renders a stored value for display, and parseColumnText checks typed text and
 * converts it back, writing a German message into aError when it refuses. Timestamps marked
 * StoredInUTC are shown in local time and converted back to UTC when parsed.
 */
#include "web/FbColumnValue.h"

#include "common/LanguageTools.h"
#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// System-table type codes of the column types.
constexpr int IC_FIELDTYPE_SMALLINT = 7;
constexpr int IC_FIELDTYPE_INTEGER = 8;
constexpr int IC_FIELDTYPE_FLOAT = 10;
constexpr int IC_FIELDTYPE_DATE = 12;
constexpr int IC_FIELDTYPE_CHAR = 14;
constexpr int IC_FIELDTYPE_BIGINT = 16;
constexpr int IC_FIELDTYPE_BOOLEAN = 23;
constexpr int IC_FIELDTYPE_DOUBLE = 27;
constexpr int IC_FIELDTYPE_TIMESTAMP = 35;
constexpr int IC_FIELDTYPE_VARCHAR = 37;

// How much of a typed value a message repeats.
constexpr std::size_t IC_QUOTEDCHARACTERS = 40;

// Built once, on the first call, and shared by every date formatting and parsing call below.
const TFormatSettings& germanFormat() {
  static const TFormatSettings SC_SETTINGS = [] {
    TFormatSettings result;
    initGermanFormatSettings(result);
    return result;
  }();
  return SC_SETTINGS;
}

// Strips spaces and tabs from both ends. Blank text gives "", which parseColumnText then treats as
// an empty entry.
std::string trimmed(const std::string& aText) {
  const std::size_t first = aText.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  const std::size_t last = aText.find_last_not_of(" \t");
  return aText.substr(first, last - first + 1);
}

// Counts code points, not bytes, so a cut never splits a multibyte character. For example, 45
// characters are repeated as the first 40 followed by an ellipsis.
std::string quotedValue(const std::string& aText) {
  std::u32string characters = utf8ToCodePoints(aText);
  if (characters.size() <= IC_QUOTEDCHARACTERS) {
    return "„" + aText + "“";
  }
  characters.resize(IC_QUOTEDCHARACTERS);
  return "„" + codePointsToUtf8(characters) + "\u2026“";
}

// Always returns false, so callers can return its result directly.
bool refuse(const std::string& aLabel, const std::string& aText, const std::string& aExpected,
            std::string& aError) {
  aError = "Der Wert " + quotedValue(aText) + " passt nicht in die Spalte „" + aLabel +
           "“: erwartet wird " + aExpected + ".";
  return false;
}

// Accepts a comma or a point as the decimal mark and one leading plus, which from_chars would
// reject. Fixed notation only: "1e5" stops before "e" and fails the stop == end check. A lone "+"
// fails because nothing is left after it. Infinities are refused. For example, "12,5" gives 12.5.
bool parseFloat(std::string aText, double& aValue) {
  for (char& c : aText) {
    if (c == ',') {
      c = '.';
    }
  }
  const char* begin = aText.data();
  const char* end = begin + aText.size();
  if (begin != end && *begin == '+') {
    ++begin;
  }
  const auto [stop, ec] = std::from_chars(begin, end, aValue, std::chars_format::fixed);
  return begin != end && ec == std::errc() && stop == end && std::isfinite(aValue);
}

// Writes the shortest fixed form and turns its point into a comma, so 12.5 gives "12,5". It falls
// back to std::to_string when the 64-byte buffer is too small for the digits.
std::string formatFloat(double aValue) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(aValue);
  for (char& c : text) {
    if (c == '.') {
      c = ',';
    }
  }
  return text;
}

} // namespace

TFbColumnInfo describeFbColumn(std::string aName, int aFieldType, int aScale, int aCharLength,
                               bool aNotNull) {
  TFbColumnInfo column;
  column.Name = std::move(aName);
  column.NotNull = aNotNull;
  // A nonzero scale on an integer type marks a scaled numeric column, so it is handled as a float.
  // For example, INTEGER with scale -2 becomes ckFloat.
  const bool exact = aScale == 0;
  switch (aFieldType) {
  case IC_FIELDTYPE_SMALLINT:
  case IC_FIELDTYPE_INTEGER:
  case IC_FIELDTYPE_BIGINT:
    if (!exact) {
      column.Kind = TFbColumnKind::ckFloat;
      break;
    }
    column.Kind = TFbColumnKind::ckInteger;
    if (aFieldType == IC_FIELDTYPE_SMALLINT) {
      column.MinValue = std::numeric_limits<std::int16_t>::min();
      column.MaxValue = std::numeric_limits<std::int16_t>::max();
    } else if (aFieldType == IC_FIELDTYPE_INTEGER) {
      column.MinValue = std::numeric_limits<std::int32_t>::min();
      column.MaxValue = std::numeric_limits<std::int32_t>::max();
    } else {
      column.MinValue = std::numeric_limits<std::int64_t>::min();
      column.MaxValue = std::numeric_limits<std::int64_t>::max();
    }
    break;
  case IC_FIELDTYPE_FLOAT:
  case IC_FIELDTYPE_DOUBLE:
    column.Kind = TFbColumnKind::ckFloat;
    break;
  case IC_FIELDTYPE_CHAR:
  case IC_FIELDTYPE_VARCHAR:
    column.Kind = TFbColumnKind::ckText;
    // A length of zero or below is stored as 0, which parseColumnText treats as no limit.
    column.CharLength = aCharLength > 0 ? aCharLength : 0;
    break;
  case IC_FIELDTYPE_TIMESTAMP:
    column.Kind = TFbColumnKind::ckTimestamp;
    break;
  case IC_FIELDTYPE_DATE:
    column.Kind = TFbColumnKind::ckDate;
    break;
  case IC_FIELDTYPE_BOOLEAN:
    column.Kind = TFbColumnKind::ckBoolean;
    break;
  default:
    column.Kind = TFbColumnKind::ckOther; // blobs and the like: passed on as text
    break;
  }
  return column;
}

std::string formatColumnValue(const TFbColumnInfo& aColumn, const TSQLValue& aValue) {
  // NULL becomes "", the counterpart of parseColumnText turning empty text into NULL.
  if (aValue.isNull()) {
    return {};
  }
  switch (aColumn.Kind) {
  case TFbColumnKind::ckInteger:
    return std::to_string(aValue.asInt64());
  case TFbColumnKind::ckFloat:
    // A value that arrives as text, such as a scaled numeric, is passed on unchanged.
    return aValue.kind() == TSQLValue::svkText ? aValue.asString() : formatFloat(aValue.asDouble());
  case TFbColumnKind::ckTimestamp:
    return formatDateTime("dd.MM.yyyy hh:mm:ss",
                          aColumn.StoredInUTC ? localTimeOf(aValue.asDateTime()).Time
                                              : aValue.asDateTime(),
                          germanFormat());
  case TFbColumnKind::ckDate:
    return formatDateTime("dd.MM.yyyy", aValue.asDateTime(), germanFormat());
  case TFbColumnKind::ckBoolean:
    return aValue.asBoolean() ? "true" : "false";
  case TFbColumnKind::ckText:
  case TFbColumnKind::ckOther:
    break;
  }
  return aValue.asString();
}

bool parseColumnText(const TFbColumnInfo& aColumn, const std::string& aLabel,
                     const std::string& aText, TSQLValue& aValue, std::string& aError) {
  const bool isText =
      aColumn.Kind == TFbColumnKind::ckText || aColumn.Kind == TFbColumnKind::ckOther;
  // Text columns keep their spaces; other kinds are trimmed first, so " 42 " parses as 42.
  const std::string text = isText ? aText : trimmed(aText);
  // Empty means NULL, unless the column is NOT NULL.
  if (text.empty()) {
    if (aColumn.NotNull) {
      aError = "Die Spalte „" + aLabel + "“ darf nicht leer sein.";
      return false;
    }
    aValue = TSQLValue::null();
    return true;
  }
  switch (aColumn.Kind) {
  case TFbColumnKind::ckInteger: {
    std::int64_t value = 0;
    const bool isNumber = tryParseIntegerAllowingPlus(text, value);
    // Separates text that is not a number from a number out of range. "12a" is told to be a whole
    // number. A digit string past the int64 range is given the column's range instead, as is
    // "40000" for a SMALLINT (-32768 to 32767).
    if (!isNumber && text.find_first_not_of("+-0123456789") != std::string::npos) {
      return refuse(aLabel, aText, "eine ganze Zahl", aError);
    }
    if (!isNumber || value < aColumn.MinValue || value > aColumn.MaxValue) {
      return refuse(aLabel, aText,
                    "eine ganze Zahl von " + std::to_string(aColumn.MinValue) + " bis " +
                        std::to_string(aColumn.MaxValue),
                    aError);
    }
    aValue = value;
    return true;
  }
  case TFbColumnKind::ckFloat: {
    double value = 0;
    if (!parseFloat(text, value)) {
      return refuse(aLabel, aText, "eine Zahl wie 12,5", aError);
    }
    aValue = value;
    return true;
  }
  case TFbColumnKind::ckTimestamp: {
    TDateTime value;
    if (!tryStrToDateTime(text, value, germanFormat())) {
      return refuse(aLabel, aText, "ein Datum mit Uhrzeit wie 24.12.2026 18:30:00", aError);
    }
    // The year is checked after the UTC conversion, because only the stored value must fall within
    // 1 to 9999.
    const TDateTime stored = aColumn.StoredInUTC ? utcOfLocalTime(value) : value;
    const int year = stored.decode().Year;
    if (year < 1 || year > 9999) { // a local time of the year 1 may be of the year 0 in UTC
      return refuse(aLabel, aText, "ein Datum mit Uhrzeit wie 24.12.2026 18:30:00", aError);
    }
    aValue = stored;
    return true;
  }
  case TFbColumnKind::ckDate: {
    TDateTime value;
    if (!tryStrToDate(text, value, germanFormat())) {
      return refuse(aLabel, aText, "ein Datum wie 24.12.2026", aError);
    }
    aValue = value;
    return true;
  }
  case TFbColumnKind::ckBoolean: {
    // Compared case-insensitively, so "TRUE" and "1" both give true.
    const std::string lower = lowerAscii(text);
    if (lower == "true" || lower == "1") {
      aValue = true;
    } else if (lower == "false" || lower == "0") {
      aValue = false;
    } else {
      return refuse(aLabel, aText, "true oder false", aError);
    }
    return true;
  }
  case TFbColumnKind::ckText:
  case TFbColumnKind::ckOther:
    break;
  }
  // Length is counted in code points: "Größe" counts as 5 characters though it takes 7 bytes. The
  // text is stored untrimmed.
  const std::size_t characters = utf8ToCodePoints(text).size();
  if (aColumn.CharLength > 0 && characters > static_cast<std::size_t>(aColumn.CharLength)) {
    aError = "Der Text für die Spalte „" + aLabel + "“ ist " + std::to_string(characters) +
             " Zeichen lang; die Spalte fasst höchstens " + std::to_string(aColumn.CharLength) +
             " Zeichen.";
    return false;
  }
  aValue = text;
  return true;
}
