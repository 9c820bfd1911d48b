/*
 * Answers the JSON API's requests on the opt-out list and the block list. answer picks list, add
 * or one from the path and method, and each works through fLists, using fStore only to turn
 * account names into ids and back. An administrator reaches every entry. Any other caller reaches
 * only its own account's entries, and may read but not change entries that belong to no account.
 * Each refusal is a JSON error with an HTTP status. Each change is logged under the number-lists
 * module with the caller's name.
 */
#include "api/ListsApi.h"

#include "api/ApiRequest.h"
#include "logging/KvLogger.h"
#include "store/Accounts.h"

#include <algorithm>

namespace {

using TJson = nlohmann::ordered_json;

// Every refusal in this file goes through here, so clients always get the body {"error": {"code":
// ..., "message": ...}}.
TListsApiAnswer failure(int aStatus, const std::string& aCode, const std::string& aMessage) {
  return {aStatus, {{"error", {{"code", aCode}, {"message", aMessage}}}}};
}

// The first key of the body that is none of aKnown.
std::string unknownField(const nlohmann::json& aBody, const std::vector<std::string>& aKnown) {
  // Returns the first key of the object that is not in aKnown, or "" when every key is known;
  // callers test the result with empty().
  for (const auto& item : aBody.items()) {
    if (std::find(aKnown.begin(), aKnown.end(), item.key()) == aKnown.end()) {
      return item.key();
    }
  }
  return {};
}

std::string listName(bool aBlocks) {
  return aBlocks ? "block list" : "opt-out list";
}

} // namespace

TListsApiAnswer TListsApi::answer(const TWebRequest& aRequest,
                                  const std::vector<std::string>& aSegments) {
  // "blocks" as the first segment selects the block list, and any other value selects the opt-out
  // list; at(0) raises std::out_of_range when there are no segments. With two segments the second
  // is an entry's key: DELETE removes that entry and any other method reads it. Otherwise POST
  // adds an entry and any other method lists entries.
  const bool blocks = aSegments.at(0) == "blocks";
  if (aSegments.size() == 2) {
    return one(aSegments[1], blocks, aRequest.Method == "DELETE");
  }
  return aRequest.Method == "POST" ? add(aRequest, blocks) : list(aRequest, blocks);
}

bool TListsApi::isAdministrator() const {
  return fCaller.Type == IC_ACCOUNTTYPE_ADMIN;
}

// For a non-administrator, an entry with an account is reachable only when it is the caller's own.
// An entry with no account may be read but not edited. For example, caller 7 with an account-less
// entry gets true for a read and false for an edit.
bool TListsApi::mayTouch(std::optional<int> aAccount, bool aEdit) const {
  if (isAdministrator()) {
    return true;
  }
  return aAccount ? *aAccount == fCaller.AccountId : !aEdit;
}

// Entries with no account show null. Otherwise the account's name is looked up once per id and
// kept in fAccountNames for the life of this object. An account that no longer exists shows its id
// as text, for example 42 becomes "42".
TJson TListsApi::accountJSON(std::optional<int> aAccount) {
  if (!aAccount) {
    return nullptr;
  }
  auto known = fAccountNames.find(*aAccount);
  if (known == fAccountNames.end()) {
    const std::optional<TApiAccount> account = fStore.accountById(*aAccount);
    known =
        fAccountNames.emplace(*aAccount, account ? account->Name : std::to_string(*aAccount)).first;
  }
  return known->second;
}

TJson TListsApi::entryJSON(const TOptOutEntry& aEntry) {
  return {{"id", aEntry.Id},
          {"number", aEntry.Number},
          {"account", accountJSON(aEntry.Account)},
          {"created", formatIsoTime(aEntry.Created)},
          {"how", aEntry.How},
          {"by", aEntry.By},
          {"note", aEntry.Note}};
}

TJson TListsApi::entryJSON(const TBlockEntry& aEntry) {
  return {{"id", aEntry.Id},
          {"number", aEntry.Number},
          {"prefix", aEntry.Prefix},
          {"account", accountJSON(aEntry.Account)},
          {"direction", blockDirectionsName(aEntry.Directions)},
          {"created", formatIsoTime(aEntry.Created)},
          {"by", aEntry.By},
          {"note", aEntry.Note}};
}

// Reads the query parameters number, account, before and limit into the filter. A parameter that
// is empty or absent leaves the filter's default in place.
TListsApiAnswer TListsApi::list(const TWebRequest& aRequest, bool aBlocks) {
  TNumberListFilter filter;
  const std::string search = aRequest.getQueryParam("number");
  if (!search.empty()) {
    // normaliseListNumber gives "" for text that is not a number, which is refused here rather
    // than treated as no search.
    filter.Search = normaliseListNumber(search);
    if (filter.Search.empty()) {
      return failure(400, "invalid_parameter", "\"number\" must be digits of a number");
    }
  }
  const std::string account = aRequest.getQueryParam("account");
  // A non-administrator is always filtered to its own account, and its "account" parameter is
  // ignored.
  if (!isAdministrator()) {
    filter.Account = fCaller.AccountId;
  } else if (!account.empty()) {
    const std::optional<TApiAccount> named = fStore.accountByName(account);
    if (!named) {
      return failure(404, "not_found", "no account \"" + account + "\"");
    }
    filter.Account = named->Id;
  }
  const std::string before = aRequest.getQueryParam("before");
  if (!before.empty()) {
    // "before" is the key of an entry used as a paging cursor, so it must be 1 or more.
    const std::optional<std::int64_t> key = parseApiNumber(before);
    if (!key || *key < 1) {
      return failure(400, "invalid_parameter", "\"before\" must be the key of an entry");
    }
    filter.Before = *key;
  }
  const std::string limit = aRequest.getQueryParam("limit");
  if (!limit.empty()) {
    const std::optional<std::int64_t> number = parseApiNumber(limit);
    if (!number || *number < 1 || *number > IC_MAXLISTPAGE) {
      return failure(400, "invalid_parameter",
                     "\"limit\" must be a whole number from 1 to " +
                         std::to_string(IC_MAXLISTPAGE));
    }
    filter.Limit = static_cast<int>(*number);
  }
  TJson entries = TJson::array();
  if (aBlocks) {
    for (const TBlockEntry& entry : fLists.blocks(filter)) {
      entries.push_back(entryJSON(entry));
    }
    return {200, {{"blocks", entries}}};
  }
  for (const TOptOutEntry& entry : fLists.optOuts(filter)) {
    entries.push_back(entryJSON(entry));
  }
  return {200, {{"optouts", entries}}};
}

// Fills aAccount with the account a new entry is for, or sets aFault and returns false. A
// non-administrator may name only itself, or give no name, and always gets its own account. For an
// administrator, an empty name gives no account, meaning an entry for every account or for the
// gateway, and an unknown name gives 422.
bool TListsApi::accountOfBody(const nlohmann::json& aBody, std::optional<int>& aAccount,
                              TListsApiAnswer& aFault) {
  std::string name;
  if (!apiTextField(aBody, "account", name)) {
    aFault = failure(400, "invalid_field", "\"account\" must be an account's name or null");
    return false;
  }
  if (!isAdministrator()) {
    if (!name.empty() && name != fCaller.Name) {
      aFault = failure(403, "forbidden", "an account edits its own lists only");
      return false;
    }
    aAccount = fCaller.AccountId;
    return true;
  }
  if (name.empty()) {
    aAccount = std::nullopt;
    return true;
  }
  const std::optional<TApiAccount> account = fStore.accountByName(name);
  if (!account) {
    aFault = failure(422, "unknown_account", "no account \"" + name + "\"");
    return false;
  }
  aAccount = account->Id;
  return true;
}

TListsApiAnswer TListsApi::add(const TWebRequest& aRequest, bool aBlocks) {
  // Text that fails to parse, or that repeats a key, comes back as a discarded value.
  const nlohmann::json body = parseStrictJson(aRequest.Body);
  if (body.is_discarded() || !body.is_object()) {
    return failure(400, "invalid_json", "the body must be a JSON object, each key at most once");
  }
  // Only the block list takes "prefix" and "direction", so an opt-out body that has them is
  // refused as having an unknown field.
  const std::vector<std::string> known =
      aBlocks ? std::vector<std::string>{"number", "prefix", "account", "direction", "note"}
              : std::vector<std::string>{"number", "account", "note"};
  if (const std::string unknown = unknownField(body, known); !unknown.empty()) {
    return failure(400, "invalid_field", "unknown field \"" + unknown + "\"");
  }
  std::string number;
  std::string note;
  std::string direction = "both";
  if (!apiTextField(body, "number", number) || !apiTextField(body, "note", note) ||
      !apiTextField(body, "direction", direction)) {
    return failure(400, "invalid_field", "\"number\", \"note\" and \"direction\" are strings");
  }
  std::optional<int> account;
  TListsApiAnswer fault;
  if (!accountOfBody(body, account, fault)) {
    return fault;
  }
  // The caller's name is recorded on the entry as who added it and also appears in the log line.
  const std::string by = fCaller.Name;
  if (!aBlocks) {
    TOptOutEntry entry;
    entry.Number = normaliseListNumber(number);
    if (entry.Number.empty()) {
      return failure(400, "invalid_field", "\"number\" must be a phone number");
    }
    entry.Account = account;
    entry.How = "API";
    entry.By = by;
    entry.Note = note;
    // No result means that number is already on that list, whether the list of that account or the
    // one for every account.
    const std::optional<TOptOutEntry> added = fLists.addOptOut(entry);
    if (!added) {
      return failure(409, "already_listed", entry.Number + " is on that opt-out list already");
    }
    TJson json = entryJSON(*added);
    Logger().info(SC_LOGMODULE_NUMBERLISTS, entry.Number + " put on the opt-out list of " +
                                                (account ? "account " + json["account"].dump()
                                                         : std::string("every account")) +
                                                " by \"" + by + "\" (API)");
    return {201, json};
  }
  TBlockEntry entry;
  bool prefix = false;
  // A trailing "*" on the number makes it a prefix. The "prefix" field can only switch prefix on:
  // "4477*" with "prefix": false is still a prefix.
  if (!parseBlockNumber(number, entry.Number, prefix)) {
    return failure(400, "invalid_field",
                   "\"number\" must be a phone number, or a prefix ending in \"*\"");
  }
  if (const auto flag = body.find("prefix"); flag != body.end()) {
    if (!flag->is_boolean()) {
      return failure(400, "invalid_field", "\"prefix\" must be true or false");
    }
    prefix = prefix || flag->get<bool>();
  }
  entry.Prefix = prefix;
  if (!parseBlockDirections(direction, entry.Directions)) {
    return failure(400, "invalid_field", "\"direction\" must be \"send\", \"receive\" or \"both\"");
  }
  entry.Account = account;
  entry.By = by;
  entry.Note = note;
  const std::optional<TBlockEntry> added = fLists.addBlock(entry);
  if (!added) {
    return failure(409, "already_listed", entry.Number + " is on that block list already");
  }
  TJson json = entryJSON(*added);
  Logger().info(SC_LOGMODULE_NUMBERLISTS,
                entry.Number + (prefix ? "*" : "") + " put on the block list of " +
                    (account ? "account " + json["account"].dump() : std::string("the gateway")) +
                    " (" + blockDirectionsName(entry.Directions) + ") by \"" + by + "\" (API)");
  return {201, json};
}

// The key must be a whole number of 1 or more. An entry the caller may not read answers 404 just
// like a missing entry, so nothing about another account's entries is revealed.
TListsApiAnswer TListsApi::one(const std::string& aKey, bool aBlocks, bool aDelete) {
  const std::optional<std::int64_t> id = parseApiNumber(aKey);
  if (!id || *id < 1) {
    return failure(400, "invalid_parameter", "an entry's key is a whole number from 1");
  }
  std::optional<int> account;
  std::string number;
  TJson json;
  if (aBlocks) {
    const std::optional<TBlockEntry> entry = fLists.blockById(*id);
    if (entry) {
      account = entry->Account;
      number = entry->Number + (entry->Prefix ? "*" : "");
      json = entryJSON(*entry);
    }
  } else if (const std::optional<TOptOutEntry> entry = fLists.optOutById(*id)) {
    account = entry->Account;
    number = entry->Number;
    json = entryJSON(*entry);
  }
  if (json.is_null() || !mayTouch(account, false)) {
    return failure(404, "not_found", "no such entry");
  }
  if (!aDelete) {
    return {200, json};
  }
  // This point is reached by a non-administrator deleting an entry with no account, which it could
  // read but may not change.
  if (!mayTouch(account, true)) {
    return failure(403, "forbidden", "only an administrator edits the lists of every account");
  }
  // The removal can still find nothing if the entry went away after it was read above, so that
  // case answers 404 too.
  if (!(aBlocks ? fLists.removeBlock(*id) : fLists.removeOptOut(*id))) {
    return failure(404, "not_found", "no such entry");
  }
  // The logged number carries "*" for a prefix entry. The account appears as its JSON text, which
  // is the name in quotes.
  Logger().info(SC_LOGMODULE_NUMBERLISTS,
                number + " taken off the " + listName(aBlocks) + " of " +
                    (account ? "account " + json["account"].dump()
                             : std::string(aBlocks ? "the gateway" : "every account")) +
                    " by \"" + fCaller.Name + "\" (API)");
  return {200, json};
}
