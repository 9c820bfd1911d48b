#include "web/SMSListSearch.h"

#include "common/LanguageTools.h"
#include "common/SystemTools.h"
#include "store/SMSPatterns.h"
#include "store/SMSWords.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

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

// The word index's tag of a list's table.
std::string wordListOf(std::string aTable) {
  std::transform(aTable.begin(), aTable.end(), aTable.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const TSMSWordList& list : SC_SMSWORDLISTS) {
    if (aTable == list.Table) {
      return list.List;
    }
  }
  throw std::invalid_argument("no word index for the table " + aTable);
}

// The text's part of the filter: the rarest word joins its rows from the word index, every
// other word is a condition on the row; when every word is common, each is such a condition.
void addTextCondition(const std::vector<std::string>& aWords, const TSMSListColumns& aColumns,
                      const TSMSWordCounter& aCountWords, TFbTableFilter& aFilter) {
  const std::string list = wordListOf(aColumns.Table);
  // The words by how often they occur, the rarest first: it leads, and the others are checked
  // in that order, so that a row without a rare word is passed over soonest.
  // Counting costs a fetch per entry, so a word is counted no further than the fewest so far.
  std::vector<std::pair<int, std::string>> counted;
  int fewest = IC_SMSWORDLEADLIMIT;
  for (const std::string& word : aWords) {
    const int count = aCountWords ? aCountWords(word, fewest) : 0;
    fewest = std::min(fewest, std::max(count, 1));
    counted.emplace_back(count, word);
  }
  std::stable_sort(counted.begin(), counted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const bool leads = counted.front().first < IC_SMSWORDLEADLIMIT;
  if (leads) {
    aFilter.Join = "join (select distinct W.SMSID from SMSSERVER_WORDS W where W.LIST = ? and " +
                   smsWordStartsWith("W.WORD") +
                   ") WORDHITS on WORDHITS.SMSID = " + aColumns.Table + ".ID";
    aFilter.JoinValues = {list, counted.front().second};
  }
  for (std::size_t i = leads ? 1 : 0; i < counted.size(); ++i) {
    addCondition(aFilter, "exists (select 1 from SMSSERVER_WORDS W where W.LIST = ? and "
                          "W.SMSID = " +
                              aColumns.Table + ".ID and " + smsWordStartsWith("W.WORD") + ")");
    aFilter.Values.emplace_back(list);
    aFilter.Values.emplace_back(counted[i].second);
  }
}

// The rows whose number in aColumn begins with the typed number aNumber, with or without
// "+" (a leading "+" or "00" typed is dropped first); false with the error text when it is
// no number.
bool addNumberCondition(const std::string& aNumber, const std::string& aColumn,
                        TFbTableFilter& aFilter, std::string& aError) {
  std::string digits;
  if (!compactPhoneNumber(aNumber, digits)) {
    aError = "Die Nummer „" + aNumber +
             "“ lässt sich nicht suchen: bitte geben Sie Ziffern an, am Anfang auf Wunsch "
             "mit +.";
    return false;
  }
  if (digits[0] == '+') {
    digits.erase(0, 1);
  } else if (digits.rfind("00", 0) == 0) {
    digits.erase(0, 2);
  }
  addCondition(aFilter, "(" + aColumn + " starting with ? or " + aColumn + " starting with ?)");
  aFilter.Values.emplace_back(digits);
  aFilter.Values.emplace_back("+" + digits);
  return true;
}

} // namespace

TSMSWordCounter databaseWordCounter(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                    const std::string& aTable) {
  const std::string list = wordListOf(aTable);
  return [&aDatabase, &aTransaction, list](const std::string& aWord, int aLimit) {
    TFbStatement count(&aDatabase, &aTransaction);
    count.setSQL("select count(*) from (select first " + std::to_string(aLimit) +
                 " W.SMSID from SMSSERVER_WORDS W where W.LIST = ? and " +
                 smsWordStartsWith("W.WORD") + ") HITS");
    count.prepare();
    count.setParam(0, list);
    count.setParam(1, aWord);
    count.execQuery();
    return count.eof() ? 0 : static_cast<int>(count.field(0).asInt64());
  };
}

bool buildSMSListFilter(const TSMSListSearch& aSearch, const TSMSListColumns& aColumns,
                        const TSMSWordCounter& aCountWords, TFbTableFilter& aFilter,
                        std::string& aError) {
  const std::string& dateColumn = aColumns.Date;
  TFbTableFilter filter;
  const std::string number = trimmed(aSearch.Number);
  if (!number.empty() && !addNumberCondition(number, aColumns.Number, filter, aError)) {
    return false;
  }
  const std::string text = trimmed(aSearch.Text);
  const std::vector<std::string> words = splitSMSWords(text);
  if (!text.empty() && words.empty()) {
    aError = "Der Text „" + text +
             "“ enthält kein Wort zum Suchen: bitte geben Sie Buchstaben oder Ziffern an.";
    return false;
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
  const auto stored = [&](TDateTime aDayStart) {
    return aColumns.DateInUTC ? utcOfLocalTime(aDayStart) : aDayStart;
  };
  if (!fromText.empty()) {
    addCondition(filter, dateColumn + " >= ?");
    filter.Values.emplace_back(stored(from));
  }
  if (!toText.empty()) {
    addCondition(filter, dateColumn + " < ?");
    filter.Values.emplace_back(stored(TDateTime(to.value() + 1)));
  }
  if (!words.empty()) {
    addTextCondition(words, aColumns, aCountWords, filter);
  }
  aFilter = std::move(filter);
  return true;
}
