/*
 * Decides for each received SMS which accounts get a copy and what runs once it is stored, then
 * does that work. decide checks the gateway-wide block list first, then, for text SMS only, an
 * opt-out or opt-in keyword, then the first matching stored rule. It returns the copies at once,
 * along with a callback (AfterStored) that receives the stored key; the callback counts the rule
 * match, raises the post, changes the lists or queues a reply. Every reply goes through sendReply,
 * which keeps this order: a digits-only sender, the shared pause guard in the rule store, the
 * account's send limit, then the queue. figures reads the atomic counters.
 */
#include "rules/ReceiveRules.h"

#include "logging/KvLogger.h"

#include <algorithm>
#include <set>

namespace {

// Copies the three values out of the message, so the callbacks built in decide can hold them by
// value after aSMS is gone.
TReceivedFacts factsOf(const TVTSMSManagerMessage& aSMS) {
  return {aSMS.getRecipient(), aSMS.getTheMessage(), aSMS.getModemName()};
}

// A sender an automatic reply can go to: a number, not a name ("Info-Dienst").
bool isReplyable(const std::string& aSender) {
  // Empty after comparableNumber, or any character outside 0-9 left by it, means the sender gets
  // no reply and no keyword handling.
  const std::string number = comparableNumber(aSender);
  return !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Log wording only: no account (opted out of all) reads as every account, and 7 reads as account
// 7.
std::string accountText(std::optional<int> aAccount) {
  return aAccount ? "account " + std::to_string(*aAccount) : std::string("every account");
}

// Only ASCII a-z change, so stop is logged as STOP; any other byte, including those of multi-byte
// characters, stays as it is.
std::string upperAscii(std::string aText) {
  for (char& c : aText) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return aText;
}

void info(const std::string& aText) {
  Logger().info(SC_LOGMODULE_RULES, aText);
}

void warn(const std::string& aText) {
  Logger().warn(SC_LOGMODULE_RULES, aText);
}

// Accepted and repeated both read as queued, since sendReply counts both as success; any status
// not listed reads as refused.
const char* submitStatusText(TSubmitStatus aStatus) {
  switch (aStatus) {
  case ssAccepted:
  case ssRepeated:
    return "queued";
  case ssConflict:
    return "client reference taken";
  case ssFull:
    return "the queue is full";
  case ssShareFull:
    return "the account's share of the queue is full";
  case ssTooManyParts:
    return "too many parts";
  case ssCodingError:
    return "it cannot be encoded";
  case ssNotStored:
    return "the database cannot be reached";
  default:
    return "refused"; // by the lists or a limit
  }
}

} // namespace

TReceiveRules::TReceiveRules(TRuleStore& aStore, TSubmit aSubmit, TPatternAccounts aPatternAccounts,
                             INumberLists* aLists)
    : fStore(aStore), fSubmit(std::move(aSubmit)), fPatternAccounts(std::move(aPatternAccounts)),
      fLists(aLists) {}

// Each counter is loaded on its own, so while SMS arrive the five figures may come from slightly
// different moments.
TReceiveRulesFigures TReceiveRules::figures() const {
  return {fReplies.load(), fRepliesHeldBack.load(), fOptOuts.load(), fOptIns.load(),
          fDropped.load()};
}

TReceivedDecision TReceiveRules::decide(const TVTSMSManagerMessage& aSMS) {
  TReceivedDecision decision;
  const TReceivedFacts facts = factsOf(aSMS);
  // The gateway-wide check returns before keywords or rules are looked at, so a blocked sender
  // neither opts in or out nor gets a reply; its callback only counts and logs.
  if (blockedForAll(facts.Sender)) {
    decision.Copies.Blocked = true;
    decision.AfterStored = [this, facts](std::int64_t aKey) {
      ++fDropped;
      info("SMS id=" + std::to_string(aKey) + " from blocked sender \"" + facts.Sender +
           "\" stored as blocked, delivered to no account");
    };
    return decision;
  }
  // Non-text SMS keep kwNone and no rule, so they go by the number patterns alone and get only the
  // per-account block check.
  const bool text = aSMS.getMessageType() == VTSMSMMT_TEXT;
  // A keyword wins over the rules: when one is found no rule is read, and the copies stay as the
  // patterns give them.
  if (const TKeyword keyword = text ? keywordOf(facts) : kwNone; keyword != kwNone) {
    decision.AfterStored = [this, keyword, facts](std::int64_t aKey) {
      applyKeyword(keyword, facts, aKey);
    };
  } else if (const std::optional<TReceiveRule> rule =
                 text ? matchingRule(facts) : std::optional<TReceiveRule>();
             rule) {
    // Delivery chooses the copies: rdInstead sends to the rule's account alone with patterns off,
    // rdAdditionally adds it to the pattern accounts, and rdNone adds no account, so the rule only
    // counts, posts or replies.
    decision.Copies.PatternsApply = rule->Delivery != rdInstead;
    if (rule->Delivery != rdNone) {
      decision.Copies.ExtraAccounts.push_back(rule->AccountId);
    }
    // The rule and the facts are captured by value because the callback runs after decide has
    // returned, on the storing thread.
    decision.AfterStored = [this, matched = *rule, facts](std::int64_t aKey) {
      applyRule(matched, facts, aKey);
    };
  }
  // Runs on every path that is not blocked, after the copies are settled, so it asks the final set
  // of receiving accounts.
  decision.Copies.Excluded = accountsBlocking(facts.Sender, decision.Copies);
  return decision;
}

TReceiveRules::TKeyword TReceiveRules::keywordOf(const TReceivedFacts& aSMS) const {
  // The first word must equal a listed entry exactly. Opt-out is checked first, so a word in both
  // lists opts out.
  const std::string word = firstWordOf(aSMS.Text);
  // A sender that is a name cannot be sent to: it has nothing to leave or join.
  if (word.empty() || !isReplyable(aSMS.Sender)) {
    return kwNone;
  }
  const auto listed = [&word](const std::vector<std::string>& aWords) {
    return std::find(aWords.begin(), aWords.end(), word) != aWords.end();
  };
  if (listed(fSettings.OptOutKeywords)) {
    return kwOptOut;
  }
  return listed(fSettings.OptInKeywords) ? kwOptIn : kwNone;
}

std::optional<TReceiveRule> TReceiveRules::matchingRule(const TReceivedFacts& aSMS) {
  try {
    // The rules are read afresh for each SMS, so a change made by any gateway process applies from
    // the next SMS on. Any exception leaves no rule.
    const std::vector<TReceiveRule> rules = fStore.applicableRules();
    if (const TReceiveRule* rule = firstMatchingRule(rules, aSMS); rule != nullptr) {
      return *rule;
    }
  } catch (const std::exception& e) {
    warn("the rules cannot be read (" + std::string(e.what()) + "): the SMS from \"" + aSMS.Sender +
         "\" goes by the number patterns alone");
  }
  return std::nullopt;
}

bool TReceiveRules::blockedForAll(const std::string& aSender) {
  if (fLists == nullptr) {
    return false;
  }
  try {
    // The empty account asks the gateway-wide list; accountsBlocking asks each account's own list.
    return fLists->isBlockedSender(comparableNumber(aSender), std::nullopt);
  } catch (const std::exception& e) {
    warn("the block lists cannot be asked (" + std::string(e.what()) + "): the SMS from \"" +
         aSender + "\" is not held back");
    return false;
  }
}

std::vector<int> TReceiveRules::accountsBlocking(const std::string& aSender,
                                                 const TReceivedCopies& aCopies) {
  if (fLists == nullptr || aCopies.Blocked) {
    return {};
  }
  // The set keeps an account that is both the rule's and a pattern account only once, so it is
  // asked and logged once. Pattern accounts are added only when the rule does not replace them.
  std::set<int> candidates(aCopies.ExtraAccounts.begin(), aCopies.ExtraAccounts.end());
  if (aCopies.PatternsApply && fPatternAccounts) {
    const std::vector<int> patterns = fPatternAccounts(aSender);
    candidates.insert(patterns.begin(), patterns.end());
  }
  std::vector<int> blocking;
  for (const int account : candidates) {
    // A failed question for one account leaves that account receiving, and the loop goes on with
    // the others.
    try {
      if (fLists->isBlockedSender(comparableNumber(aSender), account)) {
        blocking.push_back(account);
        info("SMS from \"" + aSender + "\" not delivered to account " + std::to_string(account) +
             ": the sender is on its block list");
      }
    } catch (const std::exception& e) {
      warn("the block list of account " + std::to_string(account) + " cannot be asked (" +
           e.what() + "): the SMS from \"" + aSender + "\" is not held back");
    }
  }
  return blocking;
}

void TReceiveRules::applyRule(const TReceiveRule& aRule, const TReceivedFacts& aSMS,
                              std::int64_t aKey) {
  const std::string what = "rule \"" + aRule.Name + "\"";
  info(what + " (id " + std::to_string(aRule.Id) + ") matched SMS id=" + std::to_string(aKey) +
       " from \"" + aSMS.Sender + "\"");
  try {
    // A failed count stops neither the post nor the reply that follow.
    fStore.countMatch(aRule.Id);
  } catch (const std::exception& e) {
    warn("the match of " + what + " is not counted: " + e.what());
  }
  if (aRule.Post && OnPost) {
    OnPost(aKey, aRule.AccountId, aRule.Name);
  }
  if (!aRule.ReplyText.empty()) {
    // The rule's own key is the guard, so each rule keeps its own pause per sender; the reply goes
    // as the rule's account.
    sendReply(aRule.Id, aRule.AccountId, aSMS, ruleReplyText(aRule.ReplyText, aSMS), what);
  }
}

void TReceiveRules::applyKeyword(TKeyword aKeyword, const TReceivedFacts& aSMS, std::int64_t aKey) {
  const std::string word = upperAscii(firstWordOf(aSMS.Text));
  const std::string number = comparableNumber(aSMS.Sender);
  std::optional<int> account;
  // account stays empty when OptOutAllAccounts is set, when the lookup fails, or when no account
  // sent to the number. Empty means every account in the lists, and -1 in sendReply, which then
  // asks no send limits.
  if (!fSettings.OptOutAllAccounts) {
    try {
      account = fStore.lastAccountSendingTo(number);
    } catch (const std::exception& e) {
      warn("the account that sent to \"" + aSMS.Sender + "\" cannot be read (" + e.what() +
           "): the keyword " + word + " holds for every account");
    }
  }
  const std::string how = "keyword " + word + " (SMS id=" + std::to_string(aKey) + ")";
  if (aKeyword == kwOptOut) {
    // The confirmation is queued before the number is on the list, which would hold it back.
    if (!fSettings.OptOutConfirmation.empty()) {
      sendReply(IC_OPTOUTREPLYGUARD, account.value_or(-1), aSMS, fSettings.OptOutConfirmation,
                "the opt-out confirmation");
    }
    try {
      // Without lists nothing is added, yet the opt-out is still counted and logged as already
      // listed.
      const bool added = fLists != nullptr && fLists->optOut(number, account, how);
      ++fOptOuts;
      info("number " + number + " opted out of " + accountText(account) + " by " + how +
           (added ? "" : " (it was on the list already)"));
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_RULES,
                     "number " + number + " could not be opted out by " + how + ": " + e.what());
    }
    return;
  }
  // Unlike opt-out, the confirmation comes after the list change and is skipped when the change
  // fails.
  try {
    const bool removed = fLists != nullptr && fLists->optIn(number, account);
    ++fOptIns;
    info("number " + number + " opted in to " + accountText(account) + " by " + how +
         (removed ? "" : " (it was not on the list)"));
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_RULES,
                   "number " + number + " could not be opted in by " + how + ": " + e.what());
    return;
  }
  if (!fSettings.OptInConfirmation.empty()) {
    sendReply(IC_OPTINREPLYGUARD, account.value_or(-1), aSMS, fSettings.OptInConfirmation,
              "the opt-in confirmation");
  }
}

void TReceiveRules::sendReply(std::int64_t aGuard, int aAccountId, const TReceivedFacts& aSMS,
                              const std::string& aText, const std::string& aWhat) {
  // For rule replies this is the first check of the sender; keyword replies already passed it in
  // keywordOf.
  if (!isReplyable(aSMS.Sender)) {
    info("no reply of " + aWhat + " to \"" + aSMS.Sender + "\": the sender is no number");
    return;
  }
  const std::string receiver = comparableNumber(aSMS.Sender);
  try {
    // The guard is claimed before the limit check, so a reply that the send limit later holds back
    // still starts the pause for this guard and sender.
    if (fStore.claimReply(aGuard, receiver, fSettings.ReplyPause) == rcHeldBack) {
      ++fRepliesHeldBack;
      info("reply of " + aWhat + " to " + receiver + " held back: one went to it within the last " +
           std::to_string(fSettings.ReplyPause.count()) + " minutes");
      return;
    }
  } catch (const std::exception& e) {
    // Without the guard a reply could start a loop: none goes.
    warn("reply of " + aWhat + " to " + receiver +
         " not sent: the pause between replies "
         "cannot be checked (" +
         e.what() + ")");
    return;
  }
  // The pointer is read once, so a concurrent setSendLimits cannot change the object between count
  // and uncount.
  ISendLimitCheck* limits = aAccountId >= 0 ? fSendLimits.load() : nullptr;
  const TSendLimitDecision counted =
      limits != nullptr ? limits->checkAndCountSend(aAccountId) : TSendLimitDecision();
  if (!counted.Allowed) {
    ++fRepliesHeldBack;
    info("reply of " + aWhat + " to " + receiver +
         " held back: the account's send limit allows no more now");
    return;
  }
  TSMSSendRequest request;
  request.AccountId = aAccountId;
  request.Receiver = receiver;
  request.Text = aText;
  request.Waiting = false;
  const TSubmitResult result = fSubmit(request);
  if (result.Status == ssAccepted || result.Status == ssRepeated) {
    ++fReplies;
    info("reply of " + aWhat + " to " + receiver + " queued (message " +
         std::to_string(result.Message.Id) + ")");
    return;
  }
  // A reply that was not queued gives back the send it counted, using the decision returned by the
  // count.
  if (limits != nullptr) {
    limits->uncountSend(aAccountId, counted);
  }
  warn("reply of " + aWhat + " to " + receiver + " not queued: " + submitStatusText(result.Status) +
       (result.Error.empty() ? "" : " (" + result.Error + ")"));
}
