/*
 * Matches received SMS against rules: it checks a rule before storing it, folds words for
 * comparison, tests a rule's modem, sender prefix, keyword or regular expression, picks the first
 * matching rule and fills in reply templates. Keyword comparison runs text through firstWordOf,
 * which trims blanks and trailing punctuation and folds each code point with appendFolded against
 * the two base-letter tables. Patterns pass patternReadable both when a rule is checked
 * (ruleProblem) and again before every search (patternFound), so a stored pattern that fails the
 * length, cost or compile test never matches. No state is shared; every function works only on its
 * arguments.
 */
#include "rules/ReceiveRule.h"

#include "common/TextEncoding.h"

#include <algorithm>
#include <regex>

namespace {

// The base letters of U+00C0..U+00FF and U+0100..U+017F, one byte each; a few stand for two
// letters ('&' "ae", '^' "th", '$' "ss", '#' "ij", '%' "oe") and '-' for a character that is
// no letter (U+00D7, U+00F7) and stays.
constexpr std::string_view SC_LATIN1BASE =
    "aaaaaa&ceeeeiiiidnooooo-ouuuuy^$aaaaaa&ceeeeiiiidnooooo-ouuuuy^y";
// Indexed by the code point minus 0x100 in appendFolded, as the first table is by the code point
// minus 0xC0.
constexpr std::string_view SC_LATINABASE = "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii##jjk"
                                           "kkllllllllllnnnnnnnnnoooooo%%rrrrrrssssssssttttttuuuuuu"
                                           "uuuuuuwwyyyzzzzzzs";

// ASCII is only lower-cased. Code points from U+00C0 to U+017F take their base letter from the
// tables by offset. Any other code point keeps base '-' and is appended unchanged as UTF-8, as are
// table entries that are '-'.
void appendFolded(std::string& aOut, char32_t aCode) {
  if (aCode < 0x80) {
    aOut += static_cast<char>(aCode >= 'A' && aCode <= 'Z' ? aCode - 'A' + 'a' : aCode);
    return;
  }
  char base = '-';
  if (aCode >= 0xC0 && aCode <= 0xFF) {
    base = SC_LATIN1BASE[aCode - 0xC0];
  } else if (aCode >= 0x100 && aCode <= 0x17F) {
    base = SC_LATINABASE[aCode - 0x100];
  }
  // The marker bytes expand to two letters; any other table byte is the base letter itself.
  switch (base) {
  case '-':
    appendUtf8(aOut, aCode);
    break;
  case '&':
    aOut += "ae";
    break;
  case '^':
    aOut += "th";
    break;
  case '$':
    aOut += "ss";
    break;
  case '#':
    aOut += "ij";
    break;
  case '%':
    aOut += "oe";
    break;
  default:
    aOut += base;
  }
}

// Only these four bytes count as blanks; any other byte stays part of a word.
bool isBlank(char aChar) {
  return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n';
}

bool isTrailingPunctuation(char aChar) {
  return std::string_view(".,;:!?\"')").find(aChar) != std::string_view::npos;
}

// The product of the counts of the pattern's counted repetitions ("a{3}", "b{2,5}" count 3
// and 5): a regular expression grows by it when it is compiled.
std::size_t repetitionCost(std::string_view aPattern) {
  std::size_t cost = 1;
  // Worked example for "a{3}b{2,5}": the first brace gives 3 and cost 3; in the second the ','
  // resets the number, so 2 and then 5 are seen, largest is 5 and cost becomes 15.
  for (std::size_t open = aPattern.find('{'); open != std::string_view::npos;
       open = aPattern.find('{', open + 1)) {
    std::size_t largest = 0;
    std::size_t number = 0;
    // Scans up to the closing '}' or to the pattern's end. Each number is capped at 1000000 and
    // the product at 1000000000, so long digit runs cannot overflow.
    for (std::size_t i = open + 1; i < aPattern.size() && aPattern[i] != '}'; ++i) {
      if (aPattern[i] >= '0' && aPattern[i] <= '9') {
        number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(aPattern[i] - '0'),
                                       1000000);
      } else {
        number = 0;
      }
      largest = std::max(largest, number);
    }
    // A brace with no digits, such as "{}", counts as 1 and leaves the cost unchanged.
    cost = std::min<std::size_t>(cost * std::max<std::size_t>(largest, 1), 1000000000);
  }
  return cost;
}

// How big a pattern may grow: the counted repetitions together at most this many times.
constexpr std::size_t IC_RULEPATTERNCOSTMAX = 10000;

std::regex::flag_type patternFlags() {
  std::regex::flag_type flags =
      std::regex::ECMAScript | std::regex::icase | std::regex::nosubs | std::regex::optimize;
#ifdef __GLIBCXX__
  // Searched in time proportional to text and pattern, never by backtracking: a pattern
  // like "(a*)*b" stays quick on any text (back-references are refused then).
  flags |= std::regex_constants::__polynomial;
#endif
  return flags;
}

bool patternReadable(const std::string& aPattern) {
  // Length and cost are tested before compiling, so a costly pattern is refused without being
  // built.
  if (aPattern.size() > IC_RULEPATTERNMAX || repetitionCost(aPattern) > IC_RULEPATTERNCOSTMAX) {
    return false;
  }
  try {
    // Compiled only to see whether it throws; the compiled expression is discarded.
    const std::regex compiled(aPattern, patternFlags());
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

bool patternFound(const std::string& aPattern, std::string_view aText) {
  if (!patternReadable(aPattern)) {
    return false; // stored by other means than the API and the page
  }
  // Compiled afresh on each search; nothing is kept between calls.
  const std::regex compiled(aPattern, patternFlags());
  // substr stops at the text's end, so a shorter text is searched whole.
  const std::string_view searched = aText.substr(0, IC_RULEPATTERNTEXTMAX);
  return std::regex_search(searched.begin(), searched.end(), compiled);
}

// One optional leading '+' followed by at least one ASCII digit; "" and "+" alone are false.
bool isPrefixText(std::string_view aPrefix) {
  if (!aPrefix.empty() && aPrefix.front() == '+') {
    aPrefix.remove_prefix(1);
  }
  return !aPrefix.empty() &&
         std::all_of(aPrefix.begin(), aPrefix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string foldedWord(std::string_view aWord) {
  std::string folded;
  folded.reserve(aWord.size());
  for (const char32_t code : utf8ToCodePoints(aWord)) {
    appendFolded(folded, code);
  }
  return folded;
}

std::string firstWordOf(std::string_view aText) {
  std::size_t begin = 0;
  while (begin < aText.size() && isBlank(aText[begin])) {
    ++begin;
  }
  std::size_t end = begin;
  while (end < aText.size() && !isBlank(aText[end])) {
    ++end;
  }
  // Only trailing punctuation goes, so a leading quote stays; a word made only of punctuation,
  // such as "...", ends up "".
  while (end > begin && isTrailingPunctuation(aText[end - 1])) {
    --end;
  }
  return foldedWord(aText.substr(begin, end - begin));
}

// Only one prefix is taken off: "+0049" becomes "0049". Blanks and dashes are not removed.
std::string comparableNumber(std::string_view aNumber) {
  if (!aNumber.empty() && aNumber.front() == '+') {
    aNumber.remove_prefix(1);
  } else if (aNumber.starts_with("00")) {
    aNumber.remove_prefix(2);
  }
  return std::string(aNumber);
}

// The checks run in this order and the first failure is returned, so a rule with an empty name and
// no condition reports only rpNoName.
TRuleProblem ruleProblem(const TReceiveRule& aRule) {
  if (aRule.Name.empty()) {
    return rpNoName;
  }
  if (aRule.Name.size() > IC_RULENAMEMAX) {
    return rpNameTooLong;
  }
  if (aRule.Keyword.empty() && aRule.Pattern.empty()) {
    return rpNoCondition;
  }
  if (!aRule.Keyword.empty() && !aRule.Pattern.empty()) {
    return rpBothConditions;
  }
  // A keyword of only punctuation, such as "!!", folds to "" in firstWordOf and is refused here.
  if (!aRule.Keyword.empty() &&
      (aRule.Keyword.size() > IC_RULEKEYWORDMAX || firstWordOf(aRule.Keyword).empty() ||
       std::any_of(aRule.Keyword.begin(), aRule.Keyword.end(), isBlank))) {
    return rpKeywordNotAWord;
  }
  if (!aRule.Pattern.empty() && !patternReadable(aRule.Pattern)) {
    return rpBadPattern;
  }
  if (aRule.Modem.size() > IC_RULEMODEMMAX || aRule.SenderPrefix.size() > IC_RULEPREFIXMAX ||
      aRule.ReplyText.size() > IC_RULEREPLYMAX) {
    return rpFieldTooLong;
  }
  if (!aRule.SenderPrefix.empty() && !isPrefixText(aRule.SenderPrefix)) {
    return rpBadPrefix;
  }
  // A rule with no reply text, delivery rdNone and no post would do nothing when it matched.
  if (aRule.ReplyText.empty() && aRule.Delivery == rdNone && !aRule.Post) {
    return rpNoAction;
  }
  if (aRule.AccountId <= 0) {
    return rpNoAccount;
  }
  return rpNone;
}

std::string ruleProblemText(TRuleProblem aProblem) {
  switch (aProblem) {
  case rpNone:
    return "";
  case rpNoName:
    return "the rule needs a name";
  case rpNameTooLong:
    return "the name is longer than " + std::to_string(IC_RULENAMEMAX) + " bytes";
  case rpNoCondition:
    return "the rule needs a keyword or a pattern";
  case rpBothConditions:
    return "a rule has a keyword or a pattern, not both";
  case rpKeywordNotAWord:
    return "the keyword must be one word";
  case rpBadPattern:
    return "the pattern is no regular expression the gateway can use (at most " +
           std::to_string(IC_RULEPATTERNMAX) + " bytes, no back-references, few repetitions)";
  case rpFieldTooLong:
    return "the modem, the sender prefix or the reply text is too long";
  case rpBadPrefix:
    return "the sender prefix holds other characters than digits";
  case rpNoAction:
    return "the rule needs an action: a reply, a delivery or a post";
  case rpNoAccount:
    return "the rule needs an account";
  }
  // Reached only for a value outside the enumeration, such as one made by a cast.
  return "the rule is invalid";
}

std::string ruleProblemTextGerman(TRuleProblem aProblem) {
  switch (aProblem) {
  case rpNone:
    return "";
  case rpNoName:
    return "Die Regel braucht einen Namen.";
  case rpNameTooLong:
    return "Der Name ist zu lang.";
  case rpNoCondition:
    return "Die Regel braucht ein Stichwort oder ein Muster.";
  case rpBothConditions:
    return "Eine Regel hat ein Stichwort oder ein Muster, nicht beides.";
  case rpKeywordNotAWord:
    return "Das Stichwort muss ein einzelnes Wort sein.";
  case rpBadPattern:
    return "Das Muster ist kein verwendbarer regulärer Ausdruck.";
  case rpFieldTooLong:
    return "Modem, Absender-Präfix oder Antworttext sind zu lang.";
  case rpBadPrefix:
    return "Das Absender-Präfix darf nur Ziffern enthalten.";
  case rpNoAction:
    return "Die Regel braucht eine Aktion: Antwort, Zustellung oder Weiterleitung.";
  case rpNoAccount:
    return "Die Regel braucht ein Konto.";
  }
  return "Die Regel ist ungültig.";
}

// Modem and sender prefix narrow the match first; the modem is compared exactly. Then the keyword
// decides alone, and the pattern is searched only when there is no keyword. Example: prefix "+49"
// and sender "0049171..." both compare as "49", so the prefix holds.
bool ruleMatches(const TReceiveRule& aRule, const TReceivedFacts& aSMS) {
  if (!aRule.Modem.empty() && aRule.Modem != aSMS.Modem) {
    return false;
  }
  if (!aRule.SenderPrefix.empty() &&
      !comparableNumber(aSMS.Sender).starts_with(comparableNumber(aRule.SenderPrefix))) {
    return false;
  }
  if (!aRule.Keyword.empty()) {
    const std::string word = firstWordOf(aSMS.Text);
    // The rule's keyword is folded on every call, so it is stored as typed; an SMS without a first
    // word never matches.
    return !word.empty() && word == firstWordOf(aRule.Keyword);
  }
  return !aRule.Pattern.empty() && patternFound(aRule.Pattern, aSMS.Text);
}

const TReceiveRule* firstMatchingRule(const std::vector<TReceiveRule>& aRules,
                                      const TReceivedFacts& aSMS) {
  // Pointers are sorted instead of copies, so the returned pointer points into aRules and is valid
  // only while that vector is unchanged.
  std::vector<const TReceiveRule*> ordered;
  ordered.reserve(aRules.size());
  for (const TReceiveRule& rule : aRules) {
    ordered.push_back(&rule);
  }
  // Breaking ties on Id makes the choice the same whatever the order of aRules.
  std::sort(ordered.begin(), ordered.end(), [](const TReceiveRule* a, const TReceiveRule* b) {
    return a->Position != b->Position ? a->Position < b->Position : a->Id < b->Id;
  });
  for (const TReceiveRule* rule : ordered) {
    if (rule->Active && ruleMatches(*rule, aSMS)) {
      return rule;
    }
  }
  return nullptr;
}

// One left-to-right pass; the inserted sender and text are not scanned again, so a received text
// containing "{sender}" is copied as it is.
std::string ruleReplyText(std::string_view aTemplate, const TReceivedFacts& aSMS) {
  std::string text;
  for (std::size_t i = 0; i < aTemplate.size();) {
    if (aTemplate.substr(i).starts_with("{sender}")) {
      text += aSMS.Sender;
      // 8 and 6 are the lengths of "{sender}" and "{text}".
      i += 8;
    } else if (aTemplate.substr(i).starts_with("{text}")) {
      text += aSMS.Text;
      i += 6;
    } else {
      text += aTemplate[i++];
    }
  }
  return text;
}

// Each comma-separated piece gives only its first word: "STOP now,,Ende" yields "stop" and "ende".
std::vector<std::string> foldedKeywords(std::string_view aList) {
  std::vector<std::string> keywords;
  while (!aList.empty()) {
    const std::size_t comma = aList.find(',');
    const std::string word = firstWordOf(aList.substr(0, comma));
    if (!word.empty()) {
      keywords.push_back(word);
    }
    // With no comma left the rest is consumed and the loop ends; a trailing comma leaves an empty
    // view, which ends it too.
    aList.remove_prefix(comma == std::string_view::npos ? aList.size() : comma + 1);
  }
  return keywords;
}
