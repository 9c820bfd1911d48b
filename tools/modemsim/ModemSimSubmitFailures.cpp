/*
 * Parses refusal rules from "number:count:answer" text and keeps them in a list that answerFor
 * checks for each submitted PDU. A rule is found by the destination's digits, with a leading "+"
 * dropped on both sides. A counted rule is erased once it gives its last refusal, so later submits
 * to that number go through.
 */
#include "tools/modemsim/ModemSimSubmitFailures.h"

#include "tools/modemsim/ModemSimGsm.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace modemsim {

bool parseNumberFailure(std::string_view aText, TNumberFailure& aRule) {
  const auto first = aText.find(':');
  // Both colons must be there. The answer after the second colon may hold further colons, as in
  // "+CMS ERROR: 42".
  const auto second = first == std::string_view::npos ? first : aText.find(':', first + 1);
  if (second == std::string_view::npos) {
    return false;
  }
  TNumberFailure rule;
  rule.Number = std::string(aText.substr(0, first));
  const std::string_view count = aText.substr(first + 1, second - first - 1);
  // The whole count field must be digits: for "2x", end stops short of the field and the rule is
  // refused. "-1" parses but fails the Count < 0 test.
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), rule.Count);
  rule.Answer = std::string(aText.substr(second + 1));
  if (!rule.Number.empty() && rule.Number.front() == '+') {
    rule.Number.erase(0, 1);
  }
  if (rule.Number.empty() || error != std::errc() || end != count.data() + count.size() ||
      rule.Count < 0 || rule.Answer.empty()) {
    return false;
  }
  aRule = rule;
  return true;
}

void TSubmitFailures::set(const TNumberFailure& aRule) {
  remove(aRule.Number);
  fRules.push_back(aRule);
}

void TSubmitFailures::remove(const std::string& aNumber) {
  std::erase_if(fRules, [&](const TNumberFailure& aRule) { return aRule.Number == aNumber; });
}

std::string TSubmitFailures::answerFor(std::string_view aPdu) {
  if (fRules.empty()) {
    return {};
  }
  std::string number = submitDestination(aPdu);
  if (number.starts_with('+')) {
    number.erase(0, 1); // the rules name the digits
  }
  for (auto rule = fRules.begin(); rule != fRules.end(); ++rule) {
    if (rule->Number != number) {
      continue;
    }
    std::string answer = rule->Answer;
    // A Count of 0 is never decremented, so that rule refuses every submit. A Count of 2 refuses
    // two submits and is then erased. The answer is copied first because erase invalidates the
    // rule.
    if (rule->Count > 0 && --rule->Count == 0) {
      fRules.erase(rule); // used up: the next submit goes through
    }
    return answer;
  }
  return {};
}

} // namespace modemsim
