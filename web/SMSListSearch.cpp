#include "web/SMSListSearch.h"

#include "common/LanguageTools.h"
#include "server/SMSPatterns.h"

namespace {

std::string trimmed(const std::string& aText) {
  const std::size_t first = aText.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  return aText.substr(first, aText.find_last_not_of(" \t") - first + 1);
}

const TFormatSettings& germanFormat() {
  static const TFormatSettings SC_SETTINGS = [] {
    TFormatSettings result;
    initGermanFormatSettings(result);
    return result;
  }();
  return SC_SETTINGS;
}

// A typed day as the start of that day; false for no date.
bool readDay(const std::string& aText, TDateTime& aDay) {
  TDateTime value;
  if (!tryStrToDate(aText, value, germanFormat())) {
    return false;
  }
  const TDateTimeParts parts = value.decode();
  aDay = TDateTime::encodeDate(parts.Year, parts.Month, parts.Day);
  return true;
}

void addCondition(TFbTableFilter& aFilter, const std::string& aCondition) {
  aFilter.Condition += (aFilter.Condition.empty() ? "" : " and ") + aCondition;
}

} // namespace

bool TSMSListSearch::isEmpty() const {
  return trimmed(Number).empty() && trimmed(Text).empty() && trimmed(From).empty() &&
         trimmed(To).empty();
}

bool buildSMSListFilter(const TSMSListSearch& aSearch, const std::string& aNumberColumn,
                        const std::string& aDateColumn, TFbTableFilter& aFilter,
                        std::string& aError) {
  TFbTableFilter filter;
  const std::string number = trimmed(aSearch.Number);
  if (!number.empty()) {
    std::string digits;
    if (!compactPhoneNumber(number, digits)) {
      aError = "Die Nummer \"" + number +
               "\" lässt sich nicht suchen: bitte geben Sie Ziffern an, am Anfang auf Wunsch "
               "mit +.";
      return false;
    }
    if (digits[0] == '+') {
      digits.erase(0, 1);
    } else if (digits.rfind("00", 0) == 0) {
      digits.erase(0, 2);
    }
    addCondition(filter, "(" + aNumberColumn + " starting with ? or " + aNumberColumn +
                             " starting with ?)");
    filter.Values.emplace_back(digits);
    filter.Values.emplace_back("+" + digits);
  }
  const std::string text = trimmed(aSearch.Text);
  if (!text.empty()) {
    addCondition(filter, "SMSTEXT containing ?");
    filter.Values.emplace_back(text);
  }
  TDateTime from;
  TDateTime to;
  const std::string fromText = trimmed(aSearch.From);
  const std::string toText = trimmed(aSearch.To);
  for (const auto& [typed, day] : {std::pair{&fromText, &from}, std::pair{&toText, &to}}) {
    if (!typed->empty() && !readDay(*typed, *day)) {
      aError = "Das Datum \"" + *typed +
               "\" ist kein gültiger Tag; bitte geben Sie ihn als "
               "TT.MM.JJJJ an, zum Beispiel 24.12.2026.";
      return false;
    }
  }
  if (!fromText.empty() && !toText.empty() && to.value() < from.value()) {
    aError =
        "Der Zeitraum endet vor seinem Beginn: \"" + toText + "\" liegt vor \"" + fromText + "\".";
    return false;
  }
  if (!fromText.empty()) {
    addCondition(filter, aDateColumn + " >= ?");
    filter.Values.emplace_back(from);
  }
  if (!toText.empty()) {
    addCondition(filter, aDateColumn + " < ?");
    filter.Values.emplace_back(TDateTime(to.value() + 1));
  }
  aFilter = std::move(filter);
  return true;
}
