/*
 * Tests the pure functions of a receive rule without a database. They cover the folding of a
 * text's first word, whether one rule matches a received SMS, which of several rules wins, and the
 * filling of reply placeholders. They also cover the checks that refuse a rule and the reading of
 * keyword lists. keywordRule builds a valid keyword rule of account 1 with a reply and a Position
 * equal to its Id, and patternRule turns that into a pattern rule.
 */
#include "rules/ReceiveRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rule is valid as built: RefusesRulesThatCannotWork starts from it and expects rpNone.
TReceiveRule keywordRule(std::int64_t aId, const std::string& aKeyword) {
  TReceiveRule rule;
  rule.Id = aId;
  rule.Position = static_cast<int>(aId);
  rule.Name = "rule " + std::to_string(aId);
  rule.Keyword = aKeyword;
  rule.AccountId = 1;
  rule.ReplyText = "answer";
  return rule;
}

// The keyword is cleared because a rule with both a keyword and a pattern is refused.
TReceiveRule patternRule(std::int64_t aId, const std::string& aPattern) {
  TReceiveRule rule = keywordRule(aId, "");
  rule.Pattern = aPattern;
  return rule;
}

// The word starts after leading blanks and ends at a blank or punctuation such as ! or ?. Latin
// letters are lower-cased and lose their accents, and ß, Æ, Ø and Ł are spelled out in plain
// letters. Letters of other scripts are not lower-cased. A text with no letters gives an empty
// word.
TEST(ReceiveRuleTest, FoldsWordsAsPeopleTypeThem) {
  const struct {
    const char* Text;
    const char* FirstWord;
  } cases[] = {
      {"info", "info"},
      {"Info", "info"},
      {"INFO bitte", "info"},
      {"ÍNFO", "info"},
      {"  \tInfo!\nmehr", "info"},
      {"Info?", "info"},
      {"Straße 5", "strasse"},
      {"ÆRØ", "aero"},
      {"Łódź", "lodz"},
      {"Stop.", "stop"},
      {"", ""},
      {"   ", ""},
      {"!!!", ""},
      {"Привет", "Привет"}, // letters of other scripts stay as they are
      {"\xff\xfe", "yth"},  // broken UTF-8 read as Latin-1, then folded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(firstWordOf(c.Text), c.FirstWord);
  }
}

// A keyword matches only the whole first word, with both sides folded, so accent and case never
// matter but a longer word or a later place does. A pattern is searched anywhere in the text
// regardless of case, and one that cannot compile matches nothing. Modem and sender prefix narrow
// a rule further; a 00 sender counts as its + form, and a sender name never fits a prefix.
TEST(ReceiveRuleTest, MatchesByKeywordPatternModemAndSender) {
  TReceiveRule onlyModem = keywordRule(1, "Info");
  onlyModem.Modem = "sim2";
  TReceiveRule onlyPrefix = keywordRule(1, "Info");
  onlyPrefix.SenderPrefix = "+49171";
  const struct {
    const char* What;
    TReceiveRule Rule;
    // The facts are given as sender, text and modem, in that order.
    TReceivedFacts SMS;
    bool Matches;
  } cases[] = {
      {"keyword, same case", keywordRule(1, "info"), {"+4930", "info", "sim1"}, true},
      {"keyword, upper case", keywordRule(1, "info"), {"+4930", "INFO", "sim1"}, true},
      {"keyword with accent", keywordRule(1, "info"), {"+4930", "Ínfo bitte", "sim1"}, true},
      {"keyword typed with accent", keywordRule(1, "Ínfo"), {"+4930", "info", "sim1"}, true},
      {"keyword not first", keywordRule(1, "info"), {"+4930", "bitte info", "sim1"}, false},
      {"keyword as a part", keywordRule(1, "info"), {"+4930", "informieren", "sim1"}, false},
      {"empty text", keywordRule(1, "info"), {"+4930", "", "sim1"}, false},
      {"pattern found",
       patternRule(1, "drucker.*kaputt"),
       {"+4930", "Der DRUCKER ist kaputt", "m"},
       true},
      {"pattern not found", patternRule(1, "^service"), {"+4930", "kein service", "m"}, false},
      {"pattern unusable", patternRule(1, "(a"), {"+4930", "(a", "m"}, false},
      {"the modem named", onlyModem, {"+4930", "info", "sim2"}, true},
      {"another modem", onlyModem, {"+4930", "info", "sim1"}, false},
      {"sender with the prefix", onlyPrefix, {"+491711234567", "info", "m"}, true},
      {"sender 00 with the prefix", onlyPrefix, {"00491711234567", "info", "m"}, true},
      {"sender without the prefix", onlyPrefix, {"+491521234567", "info", "m"}, false},
      {"alphanumeric sender", onlyPrefix, {"Info-Dienst", "info", "m"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ruleMatches(c.Rule, c.SMS), c.Matches);
  }
}

// Rules are tried by ascending Position and inactive ones are skipped. The result is a pointer to
// the first match, or null when none matches. At equal positions the lower Id wins, whatever the
// order in the vector.
TEST(ReceiveRuleTest, TheFirstActiveMatchingRuleInTheirOrderWins) {
  TReceiveRule general = patternRule(1, "."); // matches every text
  general.Position = 20;
  TReceiveRule info = keywordRule(2, "info");
  info.Position = 10;
  TReceiveRule inactive = keywordRule(3, "info");
  inactive.Position = 5;
  inactive.Active = false;
  const std::vector<TReceiveRule> rules{general, info, inactive};

  const TReceiveRule* matched = firstMatchingRule(rules, {"+4930", "Info", "m"});
  ASSERT_NE(matched, nullptr);
  EXPECT_EQ(matched->Id, 2) << "position 10 before 20; the inactive one is passed over";
  matched = firstMatchingRule(rules, {"+4930", "Hallo", "m"});
  ASSERT_NE(matched, nullptr);
  EXPECT_EQ(matched->Id, 1);
  EXPECT_EQ(firstMatchingRule({inactive}, {"+4930", "info", "m"}), nullptr);

  TReceiveRule samePlace = keywordRule(7, "info");
  samePlace.Position = 10;
  const std::vector<TReceiveRule> samePosition{samePlace, info};
  matched = firstMatchingRule(samePosition, {"+4930", "info", "m"});
  ASSERT_NE(matched, nullptr);
  EXPECT_EQ(matched->Id, 2) << "the older key first at the same position";
}

TEST(ReceiveRuleTest, RegularExpressionsStayQuickOnLongTexts) {
  // Patterns that backtrack without end elsewhere, on the longest text of a joined SMS.
  const std::string text(40000, 'a');
  EXPECT_FALSE(ruleMatches(patternRule(1, "(a*)*b"), {"+4930", text, "m"}));
  // This pattern must still match, so the quick answer on long texts may not come at the cost of a
  // correct one.
  EXPECT_TRUE(ruleMatches(patternRule(1, "^(a|aa)+$"), {"+4930", std::string(500, 'a'), "m"}));
}

// Only {sender} and {text} are replaced, and unknown or unclosed braces stay as written.
// Replacement happens once, so braces inside the received text are not expanded.
TEST(ReceiveRuleTest, FillsInTheReplysPlaceholders) {
  const TReceivedFacts sms{"+491711234567", "Info bitte", "m"};
  EXPECT_EQ(ruleReplyText("Danke, {sender}: \"{text}\"", sms),
            "Danke, +491711234567: \"Info bitte\"");
  EXPECT_EQ(ruleReplyText("{unknown} {sender", sms), "{unknown} {sender");
  EXPECT_EQ(ruleReplyText("", sms), "");
  EXPECT_EQ(ruleReplyText("{text}", {"+4930", "{sender}", "m"}), "{sender}")
      << "what the sender wrote is not filled in again";
}

// with applies one change to a valid keyword rule and returns ruleProblem, so each line ties one
// change to one problem. A 101-character name and a 1001-character reply are too long. A keyword
// must be a single word that folds to something. A pattern is refused when it does not compile,
// refers back to a group, or nests counted repetition this deep. A prefix allows only digits after
// an optional +. A rule needs a reply or a post, and an account other than 0.
TEST(ReceiveRuleTest, RefusesRulesThatCannotWork) {
  const auto with = [](auto aChange) {
    TReceiveRule rule = keywordRule(1, "info");
    aChange(rule);
    return ruleProblem(rule);
  };
  EXPECT_EQ(with([](TReceiveRule&) {}), rpNone);
  EXPECT_EQ(with([](TReceiveRule& r) { r.Name.clear(); }), rpNoName);
  EXPECT_EQ(with([](TReceiveRule& r) { r.Name.assign(101, 'n'); }), rpNameTooLong);
  EXPECT_EQ(with([](TReceiveRule& r) { r.Keyword.clear(); }), rpNoCondition);
  EXPECT_EQ(with([](TReceiveRule& r) { r.Pattern = "x"; }), rpBothConditions);
  EXPECT_EQ(with([](TReceiveRule& r) { r.Keyword = "zwei Worte"; }), rpKeywordNotAWord);
  EXPECT_EQ(with([](TReceiveRule& r) { r.Keyword = "?!"; }), rpKeywordNotAWord);
  const char* const unusablePatterns[] = {"(a", "[z-a]", "(a)\\1", "((a{100}){100}){100}"};
  for (const char* pattern : unusablePatterns) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(with([&](TReceiveRule& r) {
                r.Keyword.clear();
                r.Pattern = pattern;
              }),
              rpBadPattern);
  }
  EXPECT_EQ(with([](TReceiveRule& r) { r.SenderPrefix = "49-171"; }), rpBadPrefix);
  EXPECT_EQ(with([](TReceiveRule& r) { r.SenderPrefix = "+49171"; }), rpNone);
  EXPECT_EQ(with([](TReceiveRule& r) { r.ReplyText.assign(1001, 'x'); }), rpFieldTooLong);
  EXPECT_EQ(with([](TReceiveRule& r) { r.ReplyText.clear(); }), rpNoAction);
  EXPECT_EQ(with([](TReceiveRule& r) {
              r.ReplyText.clear();
              r.Post = true;
            }),
            rpNone);
  EXPECT_EQ(with([](TReceiveRule& r) { r.AccountId = 0; }), rpNoAccount);
}

// Items are split at commas, with surrounding blanks and empty items dropped, and each is folded
// like a first word.
TEST(ReceiveRuleTest, ReadsKeywordListsOfTheOptions) {
  EXPECT_EQ(foldedKeywords("STOP, Stopp,,ÉNDE "),
            (std::vector<std::string>{"stop", "stopp", "ende"}));
  EXPECT_TRUE(foldedKeywords("").empty());
}

} // namespace
