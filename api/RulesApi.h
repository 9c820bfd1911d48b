#pragma once

#include "api/ApiStore.h"
#include "rules/RuleStore.h"
#include "webframework/WebRequest.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

// One answer of the rules' endpoints: its status and its JSON body (an error is
// {"error":{"code":"...","message":"..."}}); no body for 204. The check takes nlohmann-json's
// moves for throwing ones; they are noexcept.
struct TRulesApiAnswer { // NOLINT(bugprone-exception-escape)
  int Status = 200;
  nlohmann::ordered_json Body;
};

// The endpoints of the rules for received SMS, for administrators (the service checks that):
// GET /api/v1/rules lists them in their order, POST adds one as the last, GET, PUT (every
// field again) and DELETE one by its key, PUT /api/v1/rules/order puts them in the order of
// {"ids": [...]}, which names each rule once. A rule names its account by name. Every rule
// added, changed, removed or moved is logged at info (module "rules").
// Threads: any number of HTTP workers at once; one object per request. Raises what the stores
// raise (the service answers 503 or 500).
class TRulesApi {
public:
  TRulesApi(TRuleStore& aRules, TApiStore& aStore, std::string aCaller)
      : fRules(aRules), fStore(aStore), fCaller(std::move(aCaller)) {}

  // aSegments: the path below /api/v1/ ("rules", and a key or "order").
  TRulesApiAnswer answer(const TWebRequest& aRequest, const std::vector<std::string>& aSegments);

private:
  TRulesApiAnswer list();
  TRulesApiAnswer add(const TWebRequest& aRequest);
  TRulesApiAnswer one(const TWebRequest& aRequest, const std::string& aKey);
  TRulesApiAnswer reorder(const TWebRequest& aRequest);
  // The rule a body describes; false with aFault when it describes none.
  bool ruleOfBody(const std::string& aBody, TReceiveRule& aRule, TRulesApiAnswer& aFault);
  nlohmann::ordered_json ruleJSON(const TReceiveRule& aRule);

  TRuleStore& fRules;
  TApiStore& fStore;
  std::string fCaller;                      // the administrator's name, for the log
  std::map<int, std::string> fAccountNames; // the names this request looked up
};
