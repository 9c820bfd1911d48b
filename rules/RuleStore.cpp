/*
 * Keeps the rules for received SMS and the reply guard in Firebird tables. Each public operation
 * runs in its own transaction through the base store's read or run, with the connection lock held
 * inside the callbacks. Rows are turned into rules by ruleOf, in the column order of
 * SC_RULECOLUMNS, and written from definitionOf, whose order the insert and update placeholders
 * follow. move and reorder rewrite RULEORDER as positions 1..n. claimReply and forgetRepliesBefore
 * form the loop guard: a locked read and an upsert of the last reply per rule and sender, then a
 * separate clean-up; conflicts with other transactions count as held back.
 */
#include "rules/RuleStore.h"

#include "common/SystemTools.h"
#include "common/TextTools.h"
#include "firebird/FbError.h"
#include "firebird/FbStatement.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "store/Accounts.h"

#include <algorithm>
#include <set>

namespace {

// Fourteen columns, read by index 0 to 13 in ruleOf. Any change here must be mirrored there and in
// applicableRules, whose two extra columns sit at 14 and 15.
constexpr const char* SC_RULECOLUMNS =
    "ID, RULEORDER, NAME, ACTIVE, KEYWORD, PATTERN, MODEM, SENDERPREFIX, ACCOUNTID, REPLYTEXT, "
    "DELIVERY, POST, MATCHES, LASTMATCH";

// Error codes of the Firebird status vector for a row another transaction holds or changed.
constexpr long IC_ISC_DEADLOCK = 335544336L;
constexpr long IC_ISC_LOCK_CONFLICT = 335544345L;
constexpr long IC_ISC_UPDATE_CONFLICT = 335544451L;
constexpr long IC_ISC_LOCK_TIMEOUT = 335544510L;

// A lost connection never counts as a conflict, so it reaches the caller. A unique violation does
// count, since two processes may insert the same rule and sender at once.
bool metAnotherTransaction(const EFbError& aError) {
  if (aError.isConnectionLost()) {
    return false;
  }
  const long code = aError.getGDSCode();
  return aError.isUniqueViolation() || code == IC_ISC_DEADLOCK || code == IC_ISC_LOCK_CONFLICT ||
         code == IC_ISC_UPDATE_CONFLICT || code == IC_ISC_LOCK_TIMEOUT ||
         aError.getSQLCode() == -913;
}

// NULL and empty text both become an empty string here, and textOrNull turns empty back into NULL,
// so empty optional fields are stored as NULL.
std::string textOf(const TSQLValue& aValue) {
  return aValue.isNull() ? std::string() : aValue.asString();
}

TSQLValue textOrNull(const std::string& aText) {
  return aText.empty() ? TSQLValue::null() : TSQLValue(aText);
}

TReceiveRule ruleOf(const std::vector<TSQLValue>& aRow) {
  TReceiveRule rule;
  rule.Id = aRow[0].asInt64();
  rule.Position = aRow[1].asInteger();
  rule.Name = textOf(aRow[2]);
  rule.Active = aRow[3].asInt64() != 0;
  rule.Keyword = textOf(aRow[4]);
  rule.Pattern = textOf(aRow[5]);
  rule.Modem = textOf(aRow[6]);
  rule.SenderPrefix = textOf(aRow[7]);
  rule.AccountId = aRow[8].asInteger();
  rule.ReplyText = textOf(aRow[9]);
  // A stored value other than the two known kinds, for example 7, reads as rdNone.
  const std::int64_t delivery = aRow[10].asInt64();
  rule.Delivery = delivery == rdAdditionally ? rdAdditionally
                  : delivery == rdInstead    ? rdInstead
                                             : rdNone;
  rule.Post = aRow[11].asInt64() != 0;
  rule.Matches = aRow[12].asInt64();
  // A rule that never matched has NULL in LASTMATCH and keeps LastMatch empty.
  if (!aRow[13].isNull()) {
    rule.LastMatch = aRow[13].asDateTime();
  }
  return rule;
}

// The values of what a rule matches and does, in the order of the statements below.
TSQLParams definitionOf(const TReceiveRule& aRule) {
  return {aRule.Name,
          static_cast<std::int64_t>(aRule.Active ? 1 : 0),
          textOrNull(aRule.Keyword),
          textOrNull(aRule.Pattern),
          textOrNull(aRule.Modem),
          textOrNull(aRule.SenderPrefix),
          static_cast<std::int64_t>(aRule.AccountId),
          textOrNull(aRule.ReplyText),
          static_cast<std::int64_t>(aRule.Delivery),
          static_cast<std::int64_t>(aRule.Post ? 1 : 0)};
}

} // namespace

TRuleStore::TRuleStore(TFbConnectionSettings aSettings, TClock aClock)
    : TOwnConnectionStore(std::move(aSettings), SC_LOGMODULE_RULES, "the rules'"),
      fClock(std::move(aClock)) {
  // An empty clock means the system's UTC time.
  if (!fClock) {
    fClock = [] { return NowUTC(); };
  }
}

std::vector<TReceiveRule> TRuleStore::rulesIn(TFbTransaction& aTransaction) {
  std::vector<TReceiveRule> rules;
  for (const TRow& row :
       query(aTransaction,
             std::string("select ") + SC_RULECOLUMNS + " from RECEIVE_RULES order by RULEORDER, ID",
             {})) {
    rules.push_back(ruleOf(row));
  }
  return rules;
}

std::vector<TReceiveRule> TRuleStore::rules() {
  std::vector<TReceiveRule> rules;
  read("rules", [&](TFbTransaction& t) REQUIRES(fCSStore) { rules = rulesIn(t); });
  return rules;
}

std::vector<TReceiveRule> TRuleStore::applicableRules() {
  std::vector<TReceiveRule> rules;
  read("applicableRules", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // replaceAll prefixes every column after the first with r., and the literal r. prefixes the
    // first, so ID, RULEORDER becomes r.ID, r.RULEORDER. The inner join drops rules whose account
    // row is missing.
    for (const TRow& row :
         query(t,
               std::string("select r.") + replaceAll(SC_RULECOLUMNS, ", ", ", r.") +
                   ", a.ACCOUNTACTIVE, a.EXPIRATIONTIME from RECEIVE_RULES r join ACCOUNTS a "
                   "on a.ACCOUNTID = r.ACCOUNTID where r.ACTIVE <> 0 order by r.RULEORDER, "
                   "r.ID",
               {})) {
      // A NULL account activity counts as inactive.
      const bool active = !row[14].isNull() && readAccountActive(row[14].asString());
      const std::optional<TDateTime> expiration =
          row[15].isNull() ? std::nullopt : std::optional<TDateTime>(row[15].asDateTime());
      if (active && notExpired(expiration)) {
        rules.push_back(ruleOf(row));
      }
    }
  });
  return rules;
}

std::optional<TReceiveRule> TRuleStore::rule(std::int64_t aId) {
  std::optional<TReceiveRule> rule;
  read("rule", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(
        t, std::string("select ") + SC_RULECOLUMNS + " from RECEIVE_RULES where ID = :0", {aId});
    if (!rows.empty()) {
      rule = ruleOf(rows.front());
    }
  });
  return rule;
}

TReceiveRule TRuleStore::add(TReceiveRule aRule) {
  run("addRule", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    aRule.Id =
        query(t, "select GEN_ID(RECEIVE_RULES_GEN, 1) from RDB$DATABASE", {}).at(0).at(0).asInt64();
    aRule.Position =
        static_cast<int>(query(t, "select coalesce(max(RULEORDER), 0) + 1 from RECEIVE_RULES", {})
                             .at(0)
                             .at(0)
                             .asInt64());
    aRule.Matches = 0;
    aRule.LastMatch.reset();
    TSQLParams values = definitionOf(aRule);
    // Putting the key and position first gives them :0 and :1, so the definition starts at :2;
    // MATCHES is stored as 0 and LASTMATCH stays NULL.
    values.insert(values.begin(), {aRule.Id, static_cast<std::int64_t>(aRule.Position)});
    exec(t,
         "insert into RECEIVE_RULES (ID, RULEORDER, NAME, ACTIVE, KEYWORD, PATTERN, MODEM, "
         "SENDERPREFIX, ACCOUNTID, REPLYTEXT, DELIVERY, POST, MATCHES) values (:0, :1, :2, :3, "
         ":4, :5, :6, :7, :8, :9, :10, :11, 0)",
         values);
  });
  return aRule;
}

bool TRuleStore::update(const TReceiveRule& aRule) {
  bool changed = false;
  run("updateRule", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    TSQLParams values = definitionOf(aRule);
    // Appended after the ten definition values at :0 to :9, the key takes :10.
    values.emplace_back(aRule.Id);
    changed = exec(t,
                   "update RECEIVE_RULES set NAME = :0, ACTIVE = :1, KEYWORD = :2, PATTERN = :3, "
                   "MODEM = :4, SENDERPREFIX = :5, ACCOUNTID = :6, REPLYTEXT = :7, DELIVERY = :8, "
                   "POST = :9 where ID = :10",
                   values) > 0;
  });
  return changed;
}

bool TRuleStore::remove(std::int64_t aId) {
  bool removed = false;
  run("removeRule", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    removed = exec(t, "delete from RECEIVE_RULES where ID = :0", {aId}) > 0;
    // The rule's guard rows are deleted in the same transaction, whether or not the rule existed.
    exec(t, "delete from RECEIVE_RULE_REPLIES where RULEID = :0", {aId});
  });
  return removed;
}

bool TRuleStore::move(std::int64_t aId, int aSteps) {
  bool moved = false;
  run("moveRule", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    std::vector<TReceiveRule> rules = rulesIn(t);
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [aId](const TReceiveRule& aRule) { return aRule.Id == aId; });
    if (found == rules.end()) {
      return;
    }
    const auto index = found - rules.begin();
    // Only the sign of aSteps counts: a negative value moves the rule one place up, anything else
    // one place down; a step past either end changes nothing.
    const auto other = index + (aSteps < 0 ? -1 : 1);
    if (other < 0 || other >= static_cast<std::ptrdiff_t>(rules.size())) {
      return;
    }
    // Positions 1..n in the new order, so that equal positions of older rows are undone too.
    std::swap(rules[static_cast<std::size_t>(index)], rules[static_cast<std::size_t>(other)]);
    // Positions 1, 1, 2 of older rows, for example, become 1, 2, 3 after the swap.
    for (std::size_t i = 0; i < rules.size(); ++i) {
      exec(t, "update RECEIVE_RULES set RULEORDER = :0 where ID = :1",
           {static_cast<std::int64_t>(i + 1), rules[i].Id});
    }
    moved = true;
  });
  return moved;
}

bool TRuleStore::reorder(const std::vector<std::int64_t>& aIds) {
  bool reordered = false;
  run("reorderRules", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    std::set<std::int64_t> stored;
    for (const TReceiveRule& rule : rulesIn(t)) {
      stored.insert(rule.Id);
    }
    const std::set<std::int64_t> named(aIds.begin(), aIds.end());
    // A key repeated in aIds makes the set smaller than the list, and a missing or unknown key
    // makes the sets differ; either leaves the order untouched.
    if (named.size() != aIds.size() || named != stored) {
      return;
    }
    for (std::size_t i = 0; i < aIds.size(); ++i) {
      exec(t, "update RECEIVE_RULES set RULEORDER = :0 where ID = :1",
           {static_cast<std::int64_t>(i + 1), aIds[i]});
    }
    reordered = true;
  });
  return reordered;
}

void TRuleStore::countMatch(std::int64_t aId) {
  // LASTMATCH gets the store clock's time. An unknown key updates no row and raises nothing.
  const TDateTime current = now();
  run("countRuleMatch", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t, "update RECEIVE_RULES set MATCHES = MATCHES + 1, LASTMATCH = :0 where ID = :1",
         {current, aId});
  });
}

TReplyClaim TRuleStore::claimReply(std::int64_t aRuleId, const std::string& aSender,
                                   std::chrono::minutes aPause) {
  // since is the start of the pause: a 10 minute pause at 12:00 gives 11:50.
  const TDateTime current = now();
  const TDateTime since = current.addMilliseconds(
      -std::chrono::duration_cast<std::chrono::milliseconds>(aPause).count());
  // Starts as held back, so a run that ends before the upsert reports no claim.
  TReplyClaim claim = rcHeldBack;
  try {
    run("claimRuleReply", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      const auto rows = query(t,
                              "select REPLIED from RECEIVE_RULE_REPLIES where RULEID = :0 and "
                              "SENDER = :1 with lock",
                              {aRuleId, aSender});
      // A reply at 11:55 is after since and holds the new one back; one at 11:50 or earlier does
      // not, and the upsert overwrites it. The row lock means a second transaction on the same row
      // conflicts, and the catch below turns that conflict into held back.
      if (!rows.empty() && rows.front()[0].asDateTime() > since) {
        claim = rcHeldBack;
        return;
      }
      exec(t,
           "update or insert into RECEIVE_RULE_REPLIES (RULEID, SENDER, REPLIED) values (:0, :1, "
           ":2) matching (RULEID, SENDER)",
           {aRuleId, aSender, current});
      claim = rcClaimed;
    });
  } catch (const EFbError& e) {
    if (!metAnotherTransaction(e)) {
      throw;
    }
    claim = rcHeldBack; // another process notes its reply to the same sender now
  }
  // The clean-up runs only after a claim, in its own transaction once the claim has committed.
  if (claim == rcClaimed) {
    forgetRepliesBefore(aRuleId, since);
  }
  return claim;
}

void TRuleStore::forgetRepliesBefore(std::int64_t aRuleId, TDateTime aBefore) {
  try {
    run("forgetRuleReplies", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      exec(t, "delete from RECEIVE_RULE_REPLIES where RULEID = :0 and REPLIED <= :1",
           {aRuleId, aBefore});
    });
  } catch (const EFbError& e) {
    // A conflict during the clean-up is dropped; the old rows stay for a later claim to delete.
    if (!metAnotherTransaction(e)) {
      throw;
    }
    // another process forgets the same replies now
  }
}

std::optional<int> TRuleStore::lastAccountSendingTo(const std::string& aReceiver) {
  std::optional<int> account;
  read("lastAccountSendingTo", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // Rows with a zero or negative account are passed over. The newest by creation time wins, and
    // among messages created at the same moment the one with the higher ID wins.
    const auto rows = query(t,
                            "select first 1 ACCOUNTID from SMSSERVER_QUEUE where RECEIVER = :0 "
                            "and ACCOUNTID > 0 order by CREATED desc, ID desc",
                            {aReceiver});
    if (!rows.empty()) {
      account = rows.front()[0].asInteger();
    }
  });
  return account;
}
