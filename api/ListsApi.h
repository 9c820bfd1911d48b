#pragma once

#include "api/ApiAuth.h"
#include "api/ApiStore.h"
#include "rules/NumberListsStore.h"
#include "webframework/WebRequest.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

// One answer of the lists' endpoints: its status and its JSON body (an error is
// {"error":{"code":"...","message":"..."}}). The check takes nlohmann-json's moves for throwing
// ones; they are noexcept.
struct TListsApiAnswer { // NOLINT(bugprone-exception-escape)
  int Status = 200;
  nlohmann::ordered_json Body;
};

// The endpoints of the opt-out list (/api/v1/optouts) and the block lists (/api/v1/blocks):
// GET the entries (search by "number", "account" for an administrator, "before" and "limit"
// to page), POST one entry, GET and DELETE one by its key below the path. An administrator sees
// and edits every entry, and names an entry's account by its name (none: every account, the
// gateway-wide list); an account sees its own entries and those for every account, and adds
// and deletes only its own. Every entry added or removed is logged at info.
// Threads: any number of HTTP workers at once; one object per request. Raises what the stores
// raise (the service answers 503 or 500).
class TListsApi {
public:
  TListsApi(TNumberListsStore& aLists, TApiStore& aStore, const TApiCaller& aCaller)
      : fLists(aLists), fStore(aStore), fCaller(aCaller) {}

  // aSegments: the path below /api/v1/ ("optouts" or "blocks", and the key of one entry).
  TListsApiAnswer answer(const TWebRequest& aRequest, const std::vector<std::string>& aSegments);

private:
  bool isAdministrator() const;
  TListsApiAnswer list(const TWebRequest& aRequest, bool aBlocks);
  TListsApiAnswer add(const TWebRequest& aRequest, bool aBlocks);
  TListsApiAnswer one(const std::string& aKey, bool aBlocks, bool aDelete);
  // The account an entry of the body names: the caller's own for an account; an administrator's
  // "account" (a name, or null/absent for every account). False with aFault when it is none.
  bool accountOfBody(const nlohmann::json& aBody, std::optional<int>& aAccount,
                     TListsApiAnswer& aFault);
  // Whether the caller may see (and, aEdit, change) an entry of aAccount.
  bool mayTouch(std::optional<int> aAccount, bool aEdit) const;
  nlohmann::ordered_json accountJSON(std::optional<int> aAccount);
  nlohmann::ordered_json entryJSON(const TOptOutEntry& aEntry);
  nlohmann::ordered_json entryJSON(const TBlockEntry& aEntry);

  TNumberListsStore& fLists;
  TApiStore& fStore;
  const TApiCaller& fCaller;
  std::map<int, std::string> fAccountNames; // the names this request looked up
};
