/*
 * Turns requests on the rules' endpoints into calls on the rule store, and renders rules back as
 * JSON. answer dispatches by the count of path segments and by the method. POST and PUT share
 * ruleOfBody, which checks a body in a fixed order: known keys, field types, delivery name,
 * account, then the rule's own checks. ruleJSON caches account names in fAccountNames, so one
 * request looks each account up at most once. A change is logged with fCaller only after the store
 * has accepted it.
 */
#include "api/RulesApi.h"

#include "api/ApiRequest.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"

#include <algorithm>

namespace {

using TJson = nlohmann::ordered_json;

// These are the only keys a body may carry. "id", "position", "matches" and "lastMatch", which
// ruleJSON writes, are rejected as invalid_field, so a GET answer cannot be sent back unchanged as
// a PUT body.
const std::vector<std::string> SC_RULEFIELDS = {"name",     "active",       "keyword", "pattern",
                                                "modem",    "senderPrefix", "account", "reply",
                                                "delivery", "post"};

TRulesApiAnswer failure(int aStatus, const std::string& aCode, const std::string& aMessage) {
  return {aStatus, {{"error", {{"code", aCode}, {"message", aMessage}}}}};
}

// An absent key leaves aValue at the default of a fresh TReceiveRule and counts as valid. A
// present value that is not a boolean, null included, fails.
bool flagField(const nlohmann::json& aBody, const char* aName, bool& aValue) {
  const auto field = aBody.find(aName);
  if (field == aBody.end()) {
    return true;
  }
  if (!field->is_boolean()) {
    return false;
  }
  aValue = field->get<bool>();
  return true;
}

// Any value other than rdAdditionally and rdInstead, rdNone included, is rendered as "none".
const char* deliveryName(TRuleDelivery aDelivery) {
  switch (aDelivery) {
  case rdAdditionally:
    return "additionally";
  case rdInstead:
    return "instead";
  case rdNone:
    break;
  }
  return "none";
}

// Matching is exact and case-sensitive, so "Instead" fails. aDelivery is left untouched on
// failure.
bool parseDelivery(const std::string& aText, TRuleDelivery& aDelivery) {
  const std::pair<const char*, TRuleDelivery> names[] = {
      {"none", rdNone}, {"additionally", rdAdditionally}, {"instead", rdInstead}};
  for (const auto& [name, delivery] : names) {
    if (aText == name) {
      aDelivery = delivery;
      return true;
    }
  }
  return false;
}

// An empty text is written as null, so a rule without a keyword shows "keyword": null rather than
// "".
TJson textOrNull(const std::string& aText) {
  return aText.empty() ? TJson(nullptr) : TJson(aText);
}

std::string ruleTitle(const TReceiveRule& aRule) {
  return "rule \"" + aRule.Name + "\" (id " + std::to_string(aRule.Id) + ")";
}

} // namespace

TRulesApiAnswer TRulesApi::answer(const TWebRequest& aRequest,
                                  const std::vector<std::string>& aSegments) {
  // Two segments whose second is "order" go to reorder whatever the method, and any other two
  // segments go to one. Any other count of segments adds on POST and lists on every other method.
  if (aSegments.size() == 2 && aSegments[1] == "order") {
    return reorder(aRequest);
  }
  if (aSegments.size() == 2) {
    return one(aRequest, aSegments[1]);
  }
  return aRequest.Method == "POST" ? add(aRequest) : list();
}

TJson TRulesApi::ruleJSON(const TReceiveRule& aRule) {
  auto known = fAccountNames.find(aRule.AccountId);
  // An account the store no longer knows is shown by its id as text, and that fallback is cached
  // for the rest of the request.
  if (known == fAccountNames.end()) {
    const std::optional<TApiAccount> account = fStore.accountById(aRule.AccountId);
    known = fAccountNames
                .emplace(aRule.AccountId, account ? account->Name : std::to_string(aRule.AccountId))
                .first;
  }
  return {{"id", aRule.Id},
          {"position", aRule.Position},
          {"name", aRule.Name},
          {"active", aRule.Active},
          {"keyword", textOrNull(aRule.Keyword)},
          {"pattern", textOrNull(aRule.Pattern)},
          {"modem", textOrNull(aRule.Modem)},
          {"senderPrefix", textOrNull(aRule.SenderPrefix)},
          {"account", known->second},
          {"reply", textOrNull(aRule.ReplyText)},
          {"delivery", deliveryName(aRule.Delivery)},
          {"post", aRule.Post},
          {"matches", aRule.Matches},
          {"lastMatch", aRule.LastMatch ? TJson(formatIsoTime(*aRule.LastMatch)) : TJson(nullptr)}};
}

TRulesApiAnswer TRulesApi::list() {
  TJson rules = TJson::array();
  for (const TReceiveRule& rule : fRules.rules()) {
    rules.push_back(ruleJSON(rule));
  }
  return {200, {{"rules", rules}}};
}

bool TRulesApi::ruleOfBody(const std::string& aBody, TReceiveRule& aRule, TRulesApiAnswer& aFault) {
  const nlohmann::json body = parseStrictJson(aBody);
  if (body.is_discarded() || !body.is_object()) {
    aFault = failure(400, "invalid_json", "the body must be a JSON object, each key at most once");
    return false;
  }
  for (const auto& item : body.items()) {
    if (std::find(SC_RULEFIELDS.begin(), SC_RULEFIELDS.end(), item.key()) == SC_RULEFIELDS.end()) {
      aFault = failure(400, "invalid_field", "unknown field \"" + item.key() + "\"");
      return false;
    }
  }
  // An absent or empty account ends in a 422 rpNoAccount, and an absent delivery means rdNone.
  // Each field the body omits takes the default of the fresh rule the caller passes in, so a PUT
  // replaces every field rather than merging with the stored rule.
  std::string account;
  std::string delivery = "none";
  if (!apiTextField(body, "name", aRule.Name) || !apiTextField(body, "keyword", aRule.Keyword) ||
      !apiTextField(body, "pattern", aRule.Pattern) || !apiTextField(body, "modem", aRule.Modem) ||
      !apiTextField(body, "senderPrefix", aRule.SenderPrefix) ||
      !apiTextField(body, "reply", aRule.ReplyText) || !apiTextField(body, "account", account) ||
      !apiTextField(body, "delivery", delivery)) {
    aFault = failure(400, "invalid_field",
                     "\"name\", \"keyword\", \"pattern\", \"modem\", \"senderPrefix\", \"reply\", "
                     "\"account\" and \"delivery\" are strings");
    return false;
  }
  if (!flagField(body, "active", aRule.Active) || !flagField(body, "post", aRule.Post)) {
    aFault = failure(400, "invalid_field", "\"active\" and \"post\" are true or false");
    return false;
  }
  if (!parseDelivery(delivery, aRule.Delivery)) {
    aFault =
        failure(400, "invalid_field", "\"delivery\" is \"none\", \"additionally\" or \"instead\"");
    return false;
  }
  if (account.empty()) {
    aFault = failure(422, "invalid_rule", ruleProblemText(rpNoAccount));
    return false;
  }
  // Accounts are looked up by name. The found name is cached so that ruleJSON of the answer needs
  // no second lookup.
  const std::optional<TApiAccount> named = fStore.accountByName(account);
  if (!named) {
    aFault = failure(422, "unknown_account", "there is no account \"" + account + "\"");
    return false;
  }
  aRule.AccountId = named->Id;
  fAccountNames[named->Id] = named->Name;
  // The rule's own checks run last, on a rule that already has its account; their text becomes the
  // 422 message.
  if (const TRuleProblem problem = ruleProblem(aRule); problem != rpNone) {
    aFault = failure(422, "invalid_rule", ruleProblemText(problem));
    return false;
  }
  return true;
}

TRulesApiAnswer TRulesApi::add(const TWebRequest& aRequest) {
  TReceiveRule rule;
  TRulesApiAnswer fault;
  if (!ruleOfBody(aRequest.Body, rule, fault)) {
    return fault;
  }
  // The store returns the rule as kept, with its key and position, and the 201 answer shows that
  // rule.
  const TReceiveRule added = fRules.add(rule);
  Logger().info(SC_LOGMODULE_RULES, ruleTitle(added) + " added by " + fCaller + " (API)");
  return {201, ruleJSON(added)};
}

TRulesApiAnswer TRulesApi::one(const TWebRequest& aRequest, const std::string& aKey) {
  std::int64_t id = 0;
  // A key that is not a positive integer answers the same 404 as a missing rule, so "abc", "0" and
  // "-3" all look like absent rules.
  if (!tryParseInteger(aKey, id) || id <= 0) {
    return failure(404, "not_found", "no rule " + aKey);
  }
  const std::optional<TReceiveRule> stored = fRules.rule(id);
  if (!stored) {
    return failure(404, "not_found", "no rule " + aKey);
  }
  if (aRequest.Method == "DELETE") {
    fRules.remove(id);
    // The log names the rule as read before its removal; the answer is 204 with a null body.
    Logger().info(SC_LOGMODULE_RULES, ruleTitle(*stored) + " removed by " + fCaller + " (API)");
    return {204, nullptr};
  }
  if (aRequest.Method == "PUT") {
    TReceiveRule changed;
    TRulesApiAnswer fault;
    if (!ruleOfBody(aRequest.Body, changed, fault)) {
      return fault;
    }
    // The key always comes from the path, never from the body. If the rule vanished between the
    // read and the update, the update fails and the answer is 404.
    changed.Id = id;
    if (!fRules.update(changed)) {
      return failure(404, "not_found", "no rule " + aKey);
    }
    Logger().info(SC_LOGMODULE_RULES, ruleTitle(changed) + " changed by " + fCaller + " (API)");
  }
  // The rule is read again so the answer shows what the store kept. For a GET this is a second
  // read of the same rule, and a rule removed in between gives 404.
  const std::optional<TReceiveRule> now = fRules.rule(id);
  if (!now) {
    return failure(404, "not_found", "no rule " + aKey);
  }
  return {200, ruleJSON(*now)};
}

TRulesApiAnswer TRulesApi::reorder(const TWebRequest& aRequest) {
  const nlohmann::json body = parseStrictJson(aRequest.Body);
  const auto ids = body.is_object() ? body.find("ids") : body.end();
  // The body must be exactly one key, "ids", holding an array; an extra key or any other shape is
  // invalid_json.
  if (body.is_discarded() || !body.is_object() || body.size() != 1 || ids == body.end() ||
      !ids->is_array()) {
    return failure(400, "invalid_json", "the body must be {\"ids\": [the rules' keys in order]}");
  }
  std::vector<std::int64_t> order;
  for (const auto& id : *ids) {
    // Only the type is checked here. Duplicates, unknown keys, missing keys and negatives are left
    // to fRules.reorder, whose false answer gives 422: with three rules, [3, 1] is refused.
    if (!id.is_number_integer()) {
      return failure(400, "invalid_field", "\"ids\" holds the rules' keys");
    }
    order.push_back(id.get<std::int64_t>());
  }
  if (!fRules.reorder(order)) {
    return failure(422, "invalid_order", "\"ids\" must name every rule once");
  }
  Logger().info(SC_LOGMODULE_RULES, "rules put in a new order by " + fCaller + " (API)");
  // The answer is the full listing in the new order.
  return list();
}
