/*
 * Builds two sets of format settings, German and an SQL-like variant that differ only in
 * separators and the long date format, and converts TDateTime values to and from text under such
 * settings. Formatting walks a pattern run by run; the length of a run of one letter picks a plain
 * number, a padded number or a name from the settings. Parsing uses a small cursor over the text
 * and reads optional blanks, then a date whose order follows ShortDateFormat, then optionally a
 * time. TDateTime::tryEncode then judges the values.
 */
#include "common/LanguageTools.h"

#include <cctype>
#include <cstdio>

namespace {

const std::array<std::string, 12> SC_SHORTMONTHS = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                                    "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const std::array<std::string, 12> SC_LONGMONTHS = {
    "Januar", "Februar", "M\xC3\xA4rz", "April",   "Mai",      "Juni",
    "Juli",   "August",  "September",   "Oktober", "November", "Dezember"};
// Sunday first: formatDateTime indexes these arrays by DayOfWeek, so 0 picks "So".
const std::array<std::string, 7> SC_SHORTDAYS = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
const std::array<std::string, 7> SC_LONGDAYS = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                                "Donnerstag", "Freitag", "Samstag"};

// Fields both variants share. The callers then set the separators and LongDateFormat, which
// differ.
void initCommon(TFormatSettings& s) {
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  s.CurrencyDecimals = 2;
  s.DateSeparator = '.';
  s.TimeSeparator = ':';
  s.ListSeparator = ';';
  s.CurrencyString = "\xE2\x82\xAC"; // the euro sign
  s.ShortDateFormat = "dd.MM.yyyy";
  s.TimeAMString.clear();
  s.TimePMString.clear();
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  s.ShortMonthNames = SC_SHORTMONTHS;
  s.LongMonthNames = SC_LONGMONTHS;
  s.ShortDayNames = SC_SHORTDAYS;
  s.LongDayNames = SC_LONGDAYS;
  s.TwoDigitYearCenturyWindow = 0;
}

// Zero-padded to at least aWidth digits and never cut: padded(5, 2) is "05", while padded(2026, 2)
// stays "2026".
std::string padded(int aValue, int aWidth) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", aWidth, aValue);
  return buffer;
}

std::size_t runLength(const std::string& aText, std::size_t aPos) {
  std::size_t end = aPos;
  while (end < aText.size() && aText[end] == aText[aPos]) {
    ++end;
  }
  return end - aPos;
}

// A cursor over text it references but does not copy, so the text must outlive the scanner.
// scanChar moves only on a match; scanNumber consumes the digits it reads even when it then fails.
class TDateScanner {
public:
  TDateScanner(const std::string& aText) : fText(aText) {}

  void skipBlanks() {
    while (fPos < fText.size() && fText[fPos] == ' ') {
      ++fPos;
    }
  }
  bool atEnd() const { return fPos >= fText.size(); }
  bool scanChar(char aChar) {
    if (fPos < fText.size() && fText[fPos] == aChar) {
      ++fPos;
      return true;
    }
    return false;
  }
  bool scanNumber(int& aValue, int& aDigits) {
    aValue = 0;
    aDigits = 0;
    while (fPos < fText.size() && std::isdigit(static_cast<unsigned char>(fText[fPos]))) {
      // At most nine digits, so the value stays below 10^9 and cannot overflow an int. A tenth
      // digit fails the scan.
      if (aDigits >= 9) {
        return false;
      }
      aValue = aValue * 10 + (fText[fPos] - '0');
      ++aDigits;
      ++fPos;
    }
    return aDigits > 0;
  }
  bool scanNumber(int& aValue) {
    int digits = 0;
    return scanNumber(aValue, digits);
  }

private:
  const std::string& fText;
  std::size_t fPos = 0;
};

enum class TDateOrder { YMD, DMY, MDY };

// The first of y, m or d, in either case, decides: "dd.MM.yyyy" is DMY and "yyyy-MM-dd" is YMD. A
// format with none of these letters gives DMY.
TDateOrder dateOrderOf(const std::string& aFormat) {
  for (char c : aFormat) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'y':
      return TDateOrder::YMD;
    case 'm':
      return TDateOrder::MDY;
    case 'd':
      return TDateOrder::DMY;
    default:
      break;
    }
  }
  return TDateOrder::DMY;
}

// Three numbers joined by DateSeparator with no blanks between them, assigned by the format's
// order. Ranges are left to tryEncode.
bool scanDate(TDateScanner& aScanner, const TFormatSettings& aSettings, int& aYear, int& aMonth,
              int& aDay) {
  int n[3];
  int yearDigits = 0;
  int digits[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !aScanner.scanChar(aSettings.DateSeparator)) {
      return false;
    }
    if (!aScanner.scanNumber(n[i], digits[i])) {
      return false;
    }
  }
  switch (dateOrderOf(aSettings.ShortDateFormat)) {
  case TDateOrder::YMD:
    aYear = n[0], aMonth = n[1], aDay = n[2], yearDigits = digits[0];
    break;
  case TDateOrder::MDY:
    aMonth = n[0], aDay = n[1], aYear = n[2], yearDigits = digits[2];
    break;
  case TDateOrder::DMY:
    aDay = n[0], aMonth = n[1], aYear = n[2], yearDigits = digits[2];
    break;
  }
  // A year written with one or two digits lands in 2000..2099: "1.2.26" is 2026, while "1.2.0026"
  // keeps year 26 because it has four digits.
  if (yearDigits <= 2 && aYear < 100) {
    aYear += 2000;
  }
  return true;
}

// Hour and minute are required. Seconds and a fraction are optional and come only in that order:
// with German settings, "12:30:15,5" reads 12, 30, 15 and 500 ms.
bool scanTime(TDateScanner& aScanner, const TFormatSettings& aSettings, int& aHour, int& aMinute,
              int& aSecond, int& aMillisecond) {
  if (!aScanner.scanNumber(aHour) || !aScanner.scanChar(aSettings.TimeSeparator) ||
      !aScanner.scanNumber(aMinute)) {
    return false;
  }
  if (aScanner.scanChar(aSettings.TimeSeparator)) {
    if (!aScanner.scanNumber(aSecond)) {
      return false;
    }
    if (aScanner.scanChar(aSettings.DecimalSeparator)) {
      int digits = 0;
      if (!aScanner.scanNumber(aMillisecond, digits) || digits > 3) {
        return false;
      }
      // Scales the fraction to milliseconds: ",5" becomes 500, ",05" becomes 50 and ",123" stays
      // 123.
      for (; digits < 3; ++digits) {
        aMillisecond *= 10;
      }
    }
  }
  return true;
}

} // namespace

void initGermanFormatSettings(TFormatSettings& aSettings) {
  initCommon(aSettings);
  aSettings.ThousandSeparator = '.';
  aSettings.DecimalSeparator = ',';
  aSettings.LongDateFormat = "dddd, d. MMMM yyyy";
}

void initSQLFormatSettings(TFormatSettings& aSettings) {
  initCommon(aSettings);
  aSettings.ThousandSeparator = ' ';
  aSettings.DecimalSeparator = '.';
  aSettings.LongDateFormat = "dddd, MMMM d. yyyy";
}

// Letters repeat to choose width or name form. Quoted text is copied literally, and any other
// character is copied once per repetition.
std::string formatDateTime(const std::string& aFormat, TDateTime aValue,
                           const TFormatSettings& aSettings) {
  const TDateTimeParts p = aValue.decode();
  std::string out;
  bool afterHour = false;
  std::size_t i = 0;
  while (i < aFormat.size()) {
    const char c = aFormat[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = aFormat.find(c, i + 1);
      const std::size_t stop = end == std::string::npos ? aFormat.size() : end;
      out.append(aFormat, i + 1, stop - i - 1);
      i = stop == aFormat.size() ? stop : stop + 1;
      continue;
    }
    const std::size_t n = runLength(aFormat, i);
    switch (c) {
    case 'y':
      // One or two y give the last two digits (2026 as "26"); three or more give four digits.
      out += n <= 2 ? padded(p.Year % 100, 2) : padded(p.Year, 4);
      break;
    case 'M':
      // MMMM and longer give the long name and MMM the short one. M and MM give the month number
      // padded to the run length.
      if (n >= 4) {
        out += aSettings.LongMonthNames[p.Month - 1];
      } else if (n == 3) {
        out += aSettings.ShortMonthNames[p.Month - 1];
      } else {
        out += padded(p.Month, static_cast<int>(n));
      }
      break;
    case 'd':
      if (n >= 4) {
        out += aSettings.LongDayNames[p.DayOfWeek];
      } else if (n == 3) {
        out += aSettings.ShortDayNames[p.DayOfWeek];
      } else {
        out += padded(p.Day, static_cast<int>(n));
      }
      break;
    case 'h':
      out += padded(p.Hour, n >= 2 ? 2 : 1);
      // From the first h on, every later m means minutes for the rest of the format: "dd.mm hh:mm"
      // gives the month, then minutes. n always means minutes.
      afterHour = true;
      break;
    case 'm':
    case 'n':
      out += c == 'm' && !afterHour ? padded(p.Month, n >= 2 ? 2 : 1)
                                    : padded(p.Minute, n >= 2 ? 2 : 1);
      break;
    case 's':
      out += padded(p.Second, n >= 2 ? 2 : 1);
      break;
    case 'z':
      // zzz pads to three digits (7 ms as "007"); a shorter run writes the number unpadded.
      out += n >= 3 ? padded(p.Millisecond, 3) : std::to_string(p.Millisecond);
      break;
    case '/':
      // Separators in the pattern stand for the settings' separators, so "dd/MM" under German
      // settings writes a dot between day and month.
      out.append(n, aSettings.DateSeparator);
      break;
    case ':':
      out.append(n, aSettings.TimeSeparator);
      break;
    default:
      out.append(n, c);
      break;
    }
    i += n;
  }
  return out;
}

// Blanks are allowed around the date and the time. A time is read only when text remains after the
// date, and anything left after the time fails. Missing time parts stay 0.
bool tryStrToDateTime(const std::string& aText, TDateTime& aResult,
                      const TFormatSettings& aSettings) {
  TDateScanner scanner(aText);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  scanner.skipBlanks();
  if (!scanDate(scanner, aSettings, year, month, day)) {
    return false;
  }
  scanner.skipBlanks();
  if (!scanner.atEnd()) {
    if (!scanTime(scanner, aSettings, hour, minute, second, millisecond)) {
      return false;
    }
    scanner.skipBlanks();
  }
  if (!scanner.atEnd()) {
    return false;
  }
  return TDateTime::tryEncode(year, month, day, hour, minute, second, millisecond, aResult);
}

bool tryStrToDate(const std::string& aText, TDateTime& aResult, const TFormatSettings& aSettings) {
  TDateScanner scanner(aText);
  int year = 0, month = 0, day = 0;
  scanner.skipBlanks();
  if (!scanDate(scanner, aSettings, year, month, day)) {
    return false;
  }
  scanner.skipBlanks();
  // Unlike tryStrToDateTime, any text after the date, a time included, fails.
  return scanner.atEnd() && TDateTime::tryEncode(year, month, day, 0, 0, 0, 0, aResult);
}
