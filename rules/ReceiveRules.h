#pragma once

#include "inbox/ReceivedSMSRules.h"
#include "queue/SMSQueue.h"
#include "queue/SendLimitCheck.h"
#include "rules/NumberLists.h"
#include "rules/ReceiveRule.h"
#include "rules/RuleStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the gateway answers what arrives, as the options set it.
struct TReceiveRulesSettings {
  // At most one automatic reply per sender and rule (and per opt-out keyword set) within it.
  std::chrono::minutes ReplyPause{10};
  // First words (folded, foldedKeywords) that put the sender on the opt-out list, and that
  // take it off again.
  std::vector<std::string> OptOutKeywords{"stop", "stopp", "abmelden", "ende"};
  std::vector<std::string> OptInKeywords{"start"};
  // Opted out of every account, not only of the one that sent to the number last.
  bool OptOutAllAccounts = false;
  // The confirmations sent back ("" none).
  std::string OptOutConfirmation;
  std::string OptInConfirmation;
};

// What "/metrics" shows of the rules' work in this process since it started.
struct TReceiveRulesFigures {
  std::int64_t Replies = 0;         // automatic replies queued (rules and confirmations)
  std::int64_t RepliesHeldBack = 0; // held back by the pause between replies
  std::int64_t OptOuts = 0;
  std::int64_t OptIns = 0;
  std::int64_t Dropped = 0; // SMS from blocked senders, delivered to no account
};

// The rules for received SMS as the inbox asks them (IReceivedSMSRules), in this order:
// a sender on the gateway-wide block list gets its SMS stored as blocked, for no account; an
// opt-out or opt-in keyword as first word puts the sender on the opt-out list of the account
// that queued the latest message to it (none found, or OptOutAllAccounts: of every account),
// or takes it off, with the confirmation sent as that account; else the first matching rule
// (RuleStore.h; a rule of an account that is inactive or expired is passed over) adds its account
// to the receivers or takes their place, and once the SMS is stored its match is counted, its post
// raised (OnPost) and its reply queued as its account through the queue (TSMSQueue::submit, not
// waiting), so that limits, the lists and the reports apply. Accounts whose own block list holds
// the sender get no copy. An automatic reply goes to a sender of digits only, at most once per rule
// and sender within the pause (TRuleStore::claimReply, shared by the gateway processes), so that
// two gateways or an auto-responder answering each other stop after one reply. Rules that cannot be
// read leave the SMS to the number patterns (warned); lists that cannot be asked leave it
// unblocked. Every decision is logged at info (module "rules"). Threads: decide and the work after
// the commit on the modems' threads, several at once; the figures from any thread.
class TReceiveRules : public IReceivedSMSRules {
public:
  using TSubmit = std::function<TSubmitResult(const TSMSSendRequest&)>;
  using TPatternAccounts = std::function<std::vector<int>(const std::string& aSender)>;

  // aSubmit queues a reply (the queue's submit); aPatternAccounts gives the accounts whose
  // receive patterns match a sender. aLists may be null (no lists: nothing is blocked, the
  // keywords change nothing but are confirmed). None is owned; all outlive the rules.
  TReceiveRules(TRuleStore& aStore, TSubmit aSubmit, TPatternAccounts aPatternAccounts,
                INumberLists* aLists = nullptr);

  void setSettings(TReceiveRulesSettings aSettings) { fSettings = std::move(aSettings); }
  void setNumberLists(INumberLists* aLists) { fLists = aLists; }
  // The accounts' send limits a reply is held to, as the account's own sends are; none: no
  // limits. May be set and cleared while SMS arrive.
  void setSendLimits(ISendLimitCheck* aLimits) { fSendLimits = aLimits; }

  TReceivedDecision decide(const TVTSMSManagerMessage& aSMS) override;

  TReceiveRulesFigures figures() const;

  // Raised after the commit of an SMS that a rule with a post matched: the account's webhook
  // gets it as message.received with the rule's name. On the storing thread; must not throw.
  // Set before the rules are used.
  std::function<void(std::int64_t aKey, int aAccountId, const std::string& aRuleName)> OnPost;

private:
  enum TKeyword { kwNone, kwOptOut, kwOptIn };
  TKeyword keywordOf(const TReceivedFacts& aSMS) const;
  // The first matching rule; none when none matches or the rules cannot be read (warned).
  std::optional<TReceiveRule> matchingRule(const TReceivedFacts& aSMS);
  bool blockedForAll(const std::string& aSender);
  // The accounts that would get the SMS whose own block list holds the sender.
  std::vector<int> accountsBlocking(const std::string& aSender, const TReceivedCopies& aCopies);

  void applyRule(const TReceiveRule& aRule, const TReceivedFacts& aSMS, std::int64_t aKey);
  void applyKeyword(TKeyword aKeyword, const TReceivedFacts& aSMS, std::int64_t aKey);
  // Queues aText to the sender as aAccountId unless the pause of aGuard holds it back. aWhat
  // names the reply in the log ("rule \"Info\"").
  void sendReply(std::int64_t aGuard, int aAccountId, const TReceivedFacts& aSMS,
                 const std::string& aText, const std::string& aWhat);

  TRuleStore& fStore;
  TSubmit fSubmit;
  TPatternAccounts fPatternAccounts;
  INumberLists* fLists;
  std::atomic<ISendLimitCheck*> fSendLimits{nullptr};
  TReceiveRulesSettings fSettings;
  std::atomic<std::int64_t> fReplies{0};
  std::atomic<std::int64_t> fRepliesHeldBack{0};
  std::atomic<std::int64_t> fOptOuts{0};
  std::atomic<std::int64_t> fOptIns{0};
  std::atomic<std::int64_t> fDropped{0};
};

// The guard keys (TRuleStore::claimReply) of the confirmations of the opt-out and opt-in
// keywords, apart from every rule's key.
inline constexpr std::int64_t IC_OPTOUTREPLYGUARD = -1;
inline constexpr std::int64_t IC_OPTINREPLYGUARD = -2;
