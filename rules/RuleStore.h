#pragma once

#include "common/DateTime.h"
#include "firebird/FbConnection.h"
#include "firebird/FbDatabase.h"
#include "firebird/SQLValue.h"
#include "platform/Locks.h"
#include "rules/ReceiveRule.h"
#include "store/OwnConnectionStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The module name of the log lines of the rules for received SMS.
inline constexpr const char* SC_LOGMODULE_RULES = "rules";

// The database cannot be reached (now); raised by the store's operations.
using ERuleStoreUnavailable = EStoreUnavailable;

// How a reply a rule wants to send stands with the guard against reply loops.
enum TReplyClaim {
  rcClaimed,  // no reply of this rule to this sender within the pause: this one may go
  rcHeldBack, // one went within the pause (or another process sends it now)
};

// The rules for received SMS (RECEIVE_RULES, in the order of RULEORDER) and the last automatic
// reply of each rule to each sender (RECEIVE_RULE_REPLIES), on a Firebird connection of their
// own, so that every gateway process on one database applies the same rules and keeps to the
// same pause between replies. Every operation runs in a short transaction of its own; a lost
// connection is connected again once at once, and when the database cannot be reached an
// operation raises ERuleStoreUnavailable (trying to connect again no more than once per
// second). Other database errors are raised as EFbError. Times are UTC from the clock given.
// Threads: any; fCSStore (a leaf apart from the logger) serialises the use of the connection.
class TRuleStore : public TOwnConnectionStore {
public:
  using TClock = std::function<TDateTime()>;

  explicit TRuleStore(TFbConnectionSettings aSettings = {}, TClock aClock = {});

  TDateTime now() const { return fClock(); }

  // Every rule in its order (position, then key).
  std::vector<TReceiveRule> rules() EXCLUDES(fCSStore);
  // The rules that may act on received SMS, in their order: active ones whose account exists,
  // is active and has not expired (an account that may not send does not reply either).
  std::vector<TReceiveRule> applicableRules() EXCLUDES(fCSStore);
  std::optional<TReceiveRule> rule(std::int64_t aId) EXCLUDES(fCSStore);
  // Stores aRule (checked by the caller) as the last rule; its key, position and counts are
  // set here. The rule as stored.
  TReceiveRule add(TReceiveRule aRule) EXCLUDES(fCSStore);
  // Changes what aRule.Id matches and does; its position and counts stay. False when there is
  // no such rule.
  bool update(const TReceiveRule& aRule) EXCLUDES(fCSStore);
  bool remove(std::int64_t aId) EXCLUDES(fCSStore);
  // Swaps the rule with the one before it (aSteps -1) or after it (1). False when there is no
  // such rule or it is first or last already.
  bool move(std::int64_t aId, int aSteps) EXCLUDES(fCSStore);
  // Puts the rules in the order of aIds, which must name every rule once. False (nothing
  // changed) when it does not.
  bool reorder(const std::vector<std::int64_t>& aIds) EXCLUDES(fCSStore);

  // Counts a match of the rule (MATCHES, LASTMATCH).
  void countMatch(std::int64_t aId) EXCLUDES(fCSStore);
  // The guard against reply loops: whether the rule aRuleId (the opt-out keywords use keys of
  // their own below 0) may send an automatic reply to aSender now, no reply of it having gone
  // to aSender within aPause; if so, the reply is noted, so that every gateway process holds
  // back the next one. Replies of the rule whose pause is over are forgotten then.
  TReplyClaim claimReply(std::int64_t aRuleId, const std::string& aSender,
                         std::chrono::minutes aPause) EXCLUDES(fCSStore);

  // The account that queued the latest message to aReceiver (normalised), none when none did.
  std::optional<int> lastAccountSendingTo(const std::string& aReceiver) EXCLUDES(fCSStore);

private:
  std::vector<TReceiveRule> rulesIn(TFbTransaction& aTransaction) REQUIRES(fCSStore);
  // Removes the rule's replies of before aBefore, whose pause is over: the table keeps the
  // senders of the last pause only. In a transaction of its own, so that a claim never waits
  // for another's clean-up.
  void forgetRepliesBefore(std::int64_t aRuleId, TDateTime aBefore) EXCLUDES(fCSStore);

  TClock fClock;
};
