// What the administration pages read from typed text: phone numbers, number patterns,
// account names, the searches of the lists, and the characters and SMS of a text to send.
// Each reading is idempotent (what it gives reads back as itself), a pattern matches the
// numbers it was made from, a search binds a value for each of its markers, and the count of
// SMS shown is the count of PDUs the encoder makes.
#include "modem/SMSCodec.h"
#include "store/Accounts.h"
#include "store/SMSPatterns.h"
#include "web/SMSListSearch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool aCondition) {
  if (!aCondition) {
    __builtin_trap();
  }
}

void checkNumber(const std::string& aTyped) {
  std::string number;
  if (!compactPhoneNumber(aTyped, number)) {
    return;
  }
  const std::size_t digits =
      std::count_if(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  require(digits >= 1 && digits <= IC_MAXNUMBERDIGITS);
  require(digits + (number[0] == '+' ? 1 : 0) == number.size());
  std::string again;
  require(compactPhoneNumber(number, again) && again == number);
}

void checkPattern(const std::string& aTyped) {
  std::string pattern;
  if (normalizeNumberPattern(aTyped, pattern) != pfNone) {
    return;
  }
  std::string again;
  require(normalizeNumberPattern(pattern.empty() ? "*" : pattern, again) == pfNone);
  require(again == pattern);
  const std::string digits = pattern.empty() || pattern[0] != '+' ? pattern : pattern.substr(1);
  require(matchPattern(digits + "123", pattern));
}

void checkAccountName(const std::string& aTyped) {
  std::string name;
  if (normalizeAccountName(aTyped, name) != anfNone) {
    return;
  }
  std::string again;
  require(normalizeAccountName(name, again) == anfNone && again == name);
  require(!name.empty() && name.front() != ' ' && name.back() != ' ');
}

void checkSearch(const std::string& aTyped) {
  const std::size_t quarter = aTyped.size() / 4;
  const TSMSListSearch search{aTyped.substr(0, quarter), aTyped.substr(quarter, quarter),
                              aTyped.substr(2 * quarter, quarter), aTyped.substr(3 * quarter)};
  TFbTableFilter filter;
  std::string error;
  // Every other typed word counts as common, so both forms of the word search are built.
  const TSMSWordCounter counter = [](const std::string& aWord, int aLimit) {
    return aWord.size() % 2 == 0 ? aLimit : 1;
  };
  if (!buildSMSListFilter(search, {"SMSSERVER_OUT", "RECIPIENT", "CREATE_DATE"}, counter, filter,
                          error)) {
    require(!error.empty());
    return;
  }
  const auto markers = [](const std::string& aSQL) {
    return static_cast<std::size_t>(std::count(aSQL.begin(), aSQL.end(), '?'));
  };
  require(markers(filter.Condition) == filter.Values.size());
  require(markers(filter.Join) == filter.JoinValues.size());
}

void checkTextSize(const std::string& aText) {
  static const TSMSCODEC SC_CODEC;
  const TSMSTextSize size = measureSMSText(aText);
  try {
    require(static_cast<int>(SC_CODEC.EncodeSMSParts("4917", aText, 7, IC_MAXSMSPARTS).size()) ==
            size.Parts);
  } catch (const ESMSTooManyParts& e) {
    require(e.partsNeeded() == size.Parts && size.Parts > IC_MAXSMSPARTS);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string typed(reinterpret_cast<const char*>(aData), aSize);
  checkNumber(typed);
  checkPattern(typed);
  checkAccountName(typed);
  checkSearch(typed);
  checkTextSize(typed);
  return 0;
}
