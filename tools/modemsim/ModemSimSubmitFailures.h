#pragma once

#include <string>
#include <string_view>
#include <vector>

// Refusals of submitted SMS by the number they go to, as a network refuses them: the next
// Count submits to Number (every one when Count is 0) are answered with Answer ("+CMS ERROR:
// 42" for a temporary cause, "+CMS ERROR: 1" for a permanent one) instead of "+CMGS". Pure
// logic; the engine owns one set.
namespace modemsim {

struct TNumberFailure {
  std::string Number; // the destination's digits, without "+"
  int Count = 0;      // refusals left; 0: every submit
  std::string Answer;
};

// "491711234567:2:+CMS ERROR: 42" (number, count, answer) as the option --fail-number takes
// it; false when a part is missing or the count is no number.
bool parseNumberFailure(std::string_view aText, TNumberFailure& aRule);

class TSubmitFailures {
public:
  // Replaces the rule of its number.
  void set(const TNumberFailure& aRule);
  void remove(const std::string& aNumber);
  // The answer for a submit of aPdu: the refusal of its number's rule (a counted rule is
  // used up by it), or "" when the SMS goes through.
  std::string answerFor(std::string_view aPdu);

private:
  std::vector<TNumberFailure> fRules;
};

} // namespace modemsim
