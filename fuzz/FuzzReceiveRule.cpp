// What a rule for received SMS reads of texts it does not choose: the first word of any SMS,
// a reply's placeholders, a regular expression typed on the page or sent to the API. None may
// fail hard or hang; a pattern the rule check takes is searched without raising, and the
// first word of a text is the first word of the text with more words after it.
#include "rules/ReceiveRule.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string input(reinterpret_cast<const char*>(aData), aSize);
  const std::size_t split = input.find('\n');
  const std::string pattern = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);

  const std::string word = firstWordOf(text);
  if (firstWordOf(text + " weiter") != firstWordOf(text + "\tweiter") ||
      (!word.empty() && firstWordOf(text + " weiter") != word)) {
    __builtin_trap();
  }
  (void)foldedKeywords(input);
  (void)ruleReplyText(pattern, {"+4930", text, "m"});

  TReceiveRule rule;
  rule.Name = "fuzz";
  rule.Pattern = pattern;
  rule.AccountId = 1;
  rule.Post = true;
  if (ruleProblem(rule) == rpNone) {
    (void)ruleMatches(rule, {"+4930", text, "m"});
  }
  rule.Pattern.clear();
  rule.Keyword = pattern;
  (void)ruleMatches(rule, {"+4930", text, "m"});
  return 0;
}
