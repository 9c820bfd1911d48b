#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A rule for received SMS: what it matches (the first word as people type it, or a regular
// expression; optionally only SMS of one modem or from one sender prefix) and what it does
// (a reply, a delivery to its account, a post to its account's webhook). Rules have an order
// (Position); the first active rule that matches an SMS is the one applied. Pure: the rules'
// store, their order and the actions are elsewhere (RuleStore.h, ReceiveRules.h).

// What a rule does with the account's queue of received SMS.
enum TRuleDelivery {
  rdNone,         // the number patterns alone decide who gets the SMS
  rdAdditionally, // the rule's account gets it too
  rdInstead,      // the rule's account gets it, the number patterns do not apply
};

struct TReceiveRule {
  std::int64_t Id = 0;
  int Position = 0; // the order: the smallest first
  std::string Name;
  bool Active = true;
  // Exactly one of the two: the first word (compared as foldedWord makes it), or a regular
  // expression (ECMAScript, case ignored) searched in the text.
  std::string Keyword;
  std::string Pattern;
  std::string Modem;        // only SMS received by the modem of this name; "" any
  std::string SenderPrefix; // only SMS whose sender begins so ("+49" and "0049" as "49"); "" any
  int AccountId = 0;        // the account whose name the actions carry (reply, delivery, post)
  std::string ReplyText;    // "" no reply; {sender} and {text} are filled in
  TRuleDelivery Delivery = rdNone;
  bool Post = false; // the account's webhook gets the SMS as message.received with the name
  std::int64_t Matches = 0;
  std::optional<TDateTime> LastMatch; // UTC
};

// What a rule looks at of a received SMS.
struct TReceivedFacts {
  std::string Sender; // as the network gave it ("+491711234567")
  std::string Text;
  std::string Modem; // the name of the modem that received it
};

// The limits of what a rule holds.
inline constexpr std::size_t IC_RULENAMEMAX = 100;
inline constexpr std::size_t IC_RULEKEYWORDMAX = 100;
inline constexpr std::size_t IC_RULEPATTERNMAX = 200;
inline constexpr std::size_t IC_RULEMODEMMAX = 64;
inline constexpr std::size_t IC_RULEPREFIXMAX = 32;
inline constexpr std::size_t IC_RULEREPLYMAX = 1000;
// A regular expression is searched in the first this many bytes of a text: an SMS of many
// parts stays quick to test, and a keyword rule looks at the first word anyway.
inline constexpr std::size_t IC_RULEPATTERNTEXTMAX = 2000;

// Why a rule cannot be stored as it is.
enum TRuleProblem {
  rpNone,
  rpNoName,
  rpNameTooLong,
  rpNoCondition,     // neither a keyword nor a pattern
  rpBothConditions,  // a keyword and a pattern
  rpKeywordNotAWord, // a keyword of more than one word (or too long)
  rpBadPattern,      // a regular expression that cannot be read, or too long or too costly
  rpFieldTooLong,    // modem, sender prefix or reply text
  rpBadPrefix,       // a sender prefix of other characters than digits (and a leading "+")
  rpNoAction,        // neither a reply nor a delivery nor a post
  rpNoAccount,
};
TRuleProblem ruleProblem(const TReceiveRule& aRule);
// The problem as the JSON API says it (English) and as the page says it (German).
std::string ruleProblemText(TRuleProblem aProblem);
std::string ruleProblemTextGerman(TRuleProblem aProblem);

// A word as rules compare it: lower case, the accents of Latin letters taken off, "ß" as
// "ss" ("ÍNFO" and "Info" are both "info", "Straße" is "strasse"). Other characters stay.
std::string foldedWord(std::string_view aWord);
// The first word of a text, folded: what comes before the first blank (space, tab, line
// break), leading blanks skipped, without the punctuation people put after it ("Info!" is
// "info", "  STOP." is "stop"). "" for a text without a word.
std::string firstWordOf(std::string_view aText);
// A sender or prefix as rules compare them: "+49..." and "0049..." as "49...".
std::string comparableNumber(std::string_view aNumber);

// Whether aRule (active or not) matches the SMS.
bool ruleMatches(const TReceiveRule& aRule, const TReceivedFacts& aSMS);
// The first active rule of aRules, in their order (Position, then Id), that matches; null
// when none does. aRules need not be sorted.
const TReceiveRule* firstMatchingRule(const std::vector<TReceiveRule>& aRules,
                                      const TReceivedFacts& aSMS);

// A reply's text with its placeholders filled in: {sender} the sender, {text} the received
// text; other braces stay as written ("Danke, {sender}!" to "+4930" gives "Danke, +4930!").
std::string ruleReplyText(std::string_view aTemplate, const TReceivedFacts& aSMS);

// Keywords as an option lists them ("STOP, Stopp,ENDE"), each folded; empty entries left out.
std::vector<std::string> foldedKeywords(std::string_view aList);
