/*
 * Routes the JSON API's requests below SC_APIBASE to their handlers and writes each answer as
 * JSON. handle cuts the path into segments and wraps request and response in a TContext. route
 * asks routesOf for the methods that path takes, answers 404 or 405, refuses browser requests from
 * other sites, authenticates unless the route is open, and then runs the chosen closure. The
 * queue, rules and lists are loaded from atomically held pointers that may be null, in which case
 * the handler answers 503. A new message passes parseMessageRequest, the Idempotency-Key, mayQueue
 * (which counts the send last) and the queue, and the count is undone unless the queue took it as
 * new.
 */
#include "api/ApiService.h"

#include "api/ApiCrypto.h"
#include "api/ListsApi.h"
#include "api/MemoryMessageQueue.h"
#include "api/RulesApi.h"
#include "api/Segments.h"
#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"
#include "logging/KvLogger.h"
#include "rules/NumberListsStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

// Copied once into a std::string by openApiDocument and served unchanged at "openapi.json".
extern const char* const SC_OPENAPIDOCUMENT;

namespace {

constexpr const char* SC_MODULE = "api";
constexpr const char* SC_JSONTYPE = "application/json; charset=utf-8";
// Page size for "limit" when it is absent; IC_MAXPAGE is the largest one accepted.
constexpr int IC_DEFAULTPAGE = 50;
constexpr int IC_MAXPAGE = 500;

using TJson = nlohmann::ordered_json;

// The only values the "state" filter of listMessages accepts; any other non-empty value is
// answered 400.
const char* const SC_MESSAGESTATES[] = {"queued", "scheduled", "sending",   "sent",     "delivered",
                                        "failed", "expired",   "cancelled", "uncertain"};

// Compact output (indent -1) that keeps non-ASCII as UTF-8; invalid UTF-8 in a string becomes
// U+FFFD instead of throwing, so a stored byte string cannot turn an answer into a 500.
std::string dumped(const TJson& aJson) {
  return aJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// ordered_json keeps insertion order, so keys always come out as id, state, to, then the rest.
// Empty texts and unset times are left out rather than sent as "" or null.
TJson messageJSON(const TQueuedMessage& aMessage) {
  TJson json = {{"id", aMessage.Id}, {"state", aMessage.State}, {"to", aMessage.Receiver}};
  if (!aMessage.ClientRef.empty()) {
    json["clientRef"] = aMessage.ClientRef;
  }
  json["parts"] = aMessage.Parts;
  json["encoding"] = aMessage.Encoding;
  json["attempts"] = aMessage.Attempts;
  if (!aMessage.Error.empty()) {
    json["error"] = aMessage.Error;
  }
  if (!aMessage.Modem.empty()) {
    json["modem"] = aMessage.Modem;
  }
  json["created"] = formatIsoTime(aMessage.Created);
  if (aMessage.SendAt) {
    json["sendAt"] = formatIsoTime(*aMessage.SendAt);
  }
  if (aMessage.Sent) {
    json["sent"] = formatIsoTime(*aMessage.Sent);
  }
  if (aMessage.Delivered) {
    json["delivered"] = formatIsoTime(*aMessage.Delivered);
  }
  if (aMessage.Discharged) {
    json["discharged"] = formatIsoTime(*aMessage.Discharged);
  }
  json["partStates"] = aMessage.PartStates;
  return json;
}

} // namespace

const std::string& openApiDocument() {
  // A function-local static is built once, thread-safely, on first use.
  static const std::string SC_DOCUMENT = SC_OPENAPIDOCUMENT;
  return SC_DOCUMENT;
}

// Per-request state shared by route and the handlers. It holds references, so it lives only for
// one handle call. answer overwrites status and body, so a handler must answer once; headers set
// after fail are kept.
struct TApiService::TContext {
  const TWebRequest& Request;
  TWebResponse& Response;
  std::vector<std::string> Segments; // the path below the base
  TApiCaller Caller;

  void answer(int aStatus, const TJson& aBody) {
    Response.Status = aStatus;
    Response.ContentType = SC_JSONTYPE;
    Response.Body = dumped(aBody);
  }
  void fail(const TApiFault& aFault) {
    answer(aFault.Status, {{"error", {{"code", aFault.Code}, {"message", aFault.Message}}}});
    // Only 401 names the two schemes the authenticator reads, so a client knows it may retry with
    // Basic or Bearer.
    if (aFault.Status == 401) {
      Response.setHeader("WWW-Authenticate", "Basic realm=\"Parlino API\", Bearer");
    }
  }
  void fail(int aStatus, const std::string& aCode, const std::string& aMessage) {
    fail(TApiFault{aStatus, aCode, aMessage});
  }
  // The body as a JSON object; false (answered 400) when it is none or holds a key twice.
  bool body(nlohmann::json& aBody) {
    // parseStrictJson gives discarded for broken JSON or a repeated key; a valid array or number
    // is refused here too, since handlers look up keys.
    aBody = parseStrictJson(Request.Body);
    if (aBody.is_discarded() || !aBody.is_object()) {
      fail(400, "invalid_json", "the body must be a JSON object, each key at most once");
      return false;
    }
    return true;
  }
  // An ISO 8601 time query parameter, none when absent; false (answered 400) when it is
  // something else.
  bool time(const char* aName, std::optional<TDateTime>& aValue) {
    // An empty value, as in "?since=", counts as absent, like a missing parameter.
    const std::string text = Request.getQueryParam(aName);
    if (text.empty()) {
      return true;
    }
    aValue = parseIsoTime(text);
    if (!aValue) {
      fail(400, "invalid_parameter",
           std::string("\"") + aName +
               "\" must be an ISO 8601 time with a zone, such as 2026-03-04T05:06:07Z");
      return false;
    }
    return true;
  }
  // A whole number query parameter in [aMin, aMax], aDefault when absent; false (answered
  // 400) when it is something else.
  bool number(const char* aName, std::int64_t aMin, std::int64_t aMax, std::int64_t aDefault,
              std::int64_t& aValue) {
    // E.g. "limit=600" with aMax 500 gives 400, "limit=" gives aDefault, and "limit=-5" fails in
    // parseApiNumber.
    const std::string text = Request.getQueryParam(aName);
    if (text.empty()) {
      aValue = aDefault;
      return true;
    }
    const std::optional<std::int64_t> value = parseApiNumber(text);
    if (!value || *value < aMin || *value > aMax) {
      fail(400, "invalid_parameter",
           std::string("\"") + aName + "\" must be a whole number from " + std::to_string(aMin) +
               " to " + std::to_string(aMax));
      return false;
    }
    aValue = *value;
    return true;
  }
};

// Keeps references only, so the store, authenticator, patterns and webhook sender must outlive the
// service.
TApiService::TApiService(TApiStore& aStore, TApiAuthenticator& aAuthenticator, ISMSStore& aPatterns,
                         TWebhookSender& aWebhooks)
    : fStore(aStore), fAuthenticator(aAuthenticator), fPatterns(aPatterns), fWebhooks(aWebhooks) {}

void TApiService::setQueue(IMessageQueuePort* aQueue) {
  if (aQueue != nullptr) {
    // Installed before fQueue is published. The closure captures this, so the queue must not call
    // it after the service is gone.
    aQueue->OnStateChanged = [this](const TQueuedMessage& aMessage) {
      std::string name;
      // A failed account lookup is only logged; the status event is still raised, with an empty
      // account name.
      try {
        if (const auto account = fStore.accountById(aMessage.AccountId)) {
          name = account->Name;
        }
      } catch (const std::exception& e) {
        Logger().warn(SC_MODULE, std::string("the account of a message.status event: ") + e.what());
      }
      fWebhooks.raiseStatus(aMessage, name);
    };
  }
  // Passing null unhooks the handlers: each that loads fQueue then answers 503.
  fQueue = aQueue;
}

void TApiService::handle(const TWebRequest& aRequest, TWebResponse& aResponse) {
  TContext context{aRequest, aResponse, {}, {}};
  const std::string_view base = SC_APIBASE;
  // A path outside the base is cut to an empty text, which matches no route and so ends in 404.
  context.Segments = apiPathSegments(
      std::string_view(aRequest.Path)
          .substr(aRequest.Path.starts_with(base) ? base.size() : aRequest.Path.size()));
  try {
    // EApiUnavailable becomes 503 without a log line; any other std::exception is logged and
    // answered 500 with its text. Anything not derived from std::exception passes through.
    route(context);
  } catch (const EApiUnavailable& e) {
    // the API's store, and the rules' and the lists' stores of the same kind
    context.fail(503, "unavailable", "the database cannot be reached now, try again later");
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "request \"" + aRequest.Path + "\": " + e.what());
    context.fail(500, "internal", std::string("the request failed: ") + e.what());
  }
}

// A method a path takes; the handler runs once the caller passed its check.
struct TApiService::TRoute {
  // Compared case-sensitively with the request method, so "get" gives 405.
  const char* Method;
  // What the authenticator must grant the caller for this method; ignored when the path is open.
  TApiNeed Need;
  // Captures the TContext by reference, so it may run only inside route.
  std::function<void()> Run;
};

// The order of checks decides the answer: an unknown path gives 404 before any credentials are
// read, and a wrong method gives 405 with Allow. A foreign Origin or a non-JSON body gives 403 or
// 415 even to a caller without credentials. Only then does the caller log on. E.g. DELETE on
// "messages" answers 405 with "Allow: POST, GET".
void TApiService::route(TContext& c) {
  bool open = false;
  const std::vector<TRoute> routes = routesOf(c, open);
  if (routes.empty()) {
    c.fail(404, "not_found", "no such endpoint: " + c.Request.Path);
    return;
  }
  const std::string& method = c.Request.Method;
  const auto found = std::find_if(routes.begin(), routes.end(),
                                  [&](const TRoute& aRoute) { return method == aRoute.Method; });
  if (found == routes.end()) {
    std::string allowed;
    for (const TRoute& route : routes) {
      allowed += (allowed.empty() ? "" : ", ") + std::string(route.Method);
    }
    c.fail(405, "method_not_allowed", "this path takes " + allowed);
    c.Response.setHeader("Allow", allowed);
    return;
  }
  if (const TApiFault fault = browserFault(c.Request)) {
    c.fail(fault);
    return;
  }
  if (!open) {
    TApiFault fault;
    // Fills c.Caller on success. The response is passed too, so the authenticator may set headers
    // of its own.
    if (!fAuthenticator.authenticate(c.Request, found->Need, c.Caller, fault, c.Response)) {
      c.fail(fault);
      return;
    }
  }
  found->Run();
}

// Two refusals against cross-site browser requests, checked before any logon.
TApiFault TApiService::browserFault(const TWebRequest& aRequest) const {
  // A page of another site can make a browser send requests here, with the credentials the
  // browser keeps; such a request names its site in Origin. Clients of the API send none.
  if (aRequest.hasHeader("Origin") &&
      webRequestOrigin(aRequest, fOwnSites).Kind != TWebOriginKind::Own) {
    return {403, "foreign_origin", "requests from the pages of another site are refused"};
  }
  // A form of another site sends text/plain or a form without asking first; only JSON is read.
  const bool readsBody = aRequest.Method != "GET" && aRequest.Method != "HEAD";
  // A POST or PUT with neither a body nor a Content-Type passes; one that has either must declare
  // application/json. GET and HEAD are never checked.
  if (readsBody && (!aRequest.Body.empty() || aRequest.hasHeader("Content-Type")) &&
      !isJsonMediaType(aRequest.ContentType)) {
    return {415, "unsupported_media_type", "the body must be sent as application/json"};
  }
  return {};
}

// Builds the methods one path takes; an empty result means 404. The closures capture c and s by
// reference and are run by route while both still live.
std::vector<TApiService::TRoute> TApiService::routesOf(TContext& c, bool& aOpen) {
  const std::vector<std::string>& s = c.Segments;
  std::vector<TRoute> routes;
  aOpen = false; // the OpenAPI document needs no logon
  // Marked open, so route skips authentication; its TApiNeed is never consulted.
  if (s.size() == 1 && s[0] == "openapi.json") {
    aOpen = true;
    routes.push_back({"GET", TApiNeed::Logon, [&] {
                        c.Response.Status = 200;
                        c.Response.ContentType = SC_JSONTYPE;
                        c.Response.Body = openApiDocument();
                      }});
  } else if (s.size() == 1 && s[0] == "segments") {
    routes.push_back({"GET", TApiNeed::Logon, [&] { getSegments(c); }});
  } else if (s.size() == 1 && s[0] == "messages") {
    routes.push_back({"POST", TApiNeed::Send, [&] { postMessage(c); }});
    routes.push_back({"GET", TApiNeed::Send, [&] { listMessages(c); }});
  } else if (s.size() == 2 && s[0] == "messages") {
    // Parsed here but judged inside the closure, so a bad ID such as "abc" or "0" is answered 400
    // only after method and logon checks. An unauthenticated caller gets 401, not 400.
    const std::optional<std::int64_t> id = parseApiNumber(s[1]);
    auto withId = [&](void (TApiService::*aHandler)(TContext&, std::int64_t)) {
      // id and aHandler are copied into the closure; c and this are taken by reference.
      return [&, id, aHandler] {
        if (!id || *id < 1) {
          c.fail(400, "invalid_parameter", "a message ID is a whole number from 1");
          return;
        }
        (this->*aHandler)(c, *id);
      };
    };
    routes.push_back({"GET", TApiNeed::Send, withId(&TApiService::getMessage)});
    routes.push_back({"DELETE", TApiNeed::Send, withId(&TApiService::cancelMessage)});
  } else if (s.size() == 1 && s[0] == "inbox") {
    routes.push_back({"GET", TApiNeed::Receive, [&] { getInbox(c); }});
  } else if (s.size() == 2 && s[0] == "inbox" && s[1] == "ack") {
    routes.push_back({"POST", TApiNeed::Receive, [&] { acknowledgeInbox(c); }});
  } else if (s.size() == 1 && s[0] == "webhook") {
    routes.push_back({"GET", TApiNeed::SendOrReceive, [&] { getWebhook(c); }});
    routes.push_back({"PUT", TApiNeed::SendOrReceive, [&] { putWebhook(c); }});
    routes.push_back({"DELETE", TApiNeed::SendOrReceive, [&] { deleteWebhook(c); }});
  } else if (s.size() == 2 && s[0] == "webhook" && s[1] == "dead-letters") {
    routes.push_back({"GET", TApiNeed::SendOrReceive, [&] { listDeadLetters(c); }});
  } else if (s.size() == 4 && s[0] == "webhook" && s[1] == "dead-letters" && s[3] == "retry") {
    // s[2] is passed unchecked; retryDeadLetter checks its "evt_" form.
    routes.push_back({"POST", TApiNeed::SendOrReceive, [&] { retryDeadLetter(c, s[2]); }});
  } else if (s.size() == 3 && s[0] == "accounts" && s[2] == "limits" && !s[1].empty()) {
    routes.push_back({"GET", TApiNeed::Administrator, [&] { getLimits(c, s[1]); }});
    routes.push_back({"PUT", TApiNeed::Administrator, [&] { putLimits(c, s[1]); }});
  } else if ((s.size() == 1 || s.size() == 2) && s[0] == "rules") {
    routeRules(c, routes);
  } else if ((s.size() == 1 || s.size() == 2) && (s[0] == "optouts" || s[0] == "blocks")) {
    routeLists(c, routes);
  }
  return routes;
}

// One closure serves every method; TListsApi reads the method and segments itself. The list name
// gives GET and DELETE, the bare collection GET and POST.
void TApiService::routeLists(TContext& c, std::vector<TRoute>& aRoutes) {
  const auto run = [this, &c] {
    TNumberListsStore* lists = fLists.load();
    if (lists == nullptr) {
      c.fail(503, "unavailable", "the lists are not connected to the API");
      return;
    }
    try {
      const TListsApiAnswer answer =
          TListsApi(*lists, fStore, c.Caller).answer(c.Request, c.Segments);
      c.answer(answer.Status, answer.Body);
    } catch (const ENumberListsUnavailable&) {
      c.fail(503, "unavailable", "the database cannot be reached now, try again later");
    }
  };
  if (c.Segments.size() == 1) {
    aRoutes.push_back({"GET", TApiNeed::SendOrReceive, run});
    aRoutes.push_back({"POST", TApiNeed::SendOrReceive, run});
  } else {
    aRoutes.push_back({"GET", TApiNeed::SendOrReceive, run});
    aRoutes.push_back({"DELETE", TApiNeed::SendOrReceive, run});
  }
}

// False when no lists store is connected, so marking transactional is refused rather than let
// through.
bool TApiService::mayMarkTransactional(int aAccountId) {
  TNumberListsStore* lists = fLists.load();
  return lists != nullptr && lists->transactionalAllowed(aAccountId);
}

// Administrator-only paths handed to TRulesApi. "rules/order" takes only PUT; any other second
// segment is one rule, with GET, PUT and DELETE.
void TApiService::routeRules(TContext& c, std::vector<TRoute>& aRoutes) {
  const auto run = [this, &c] {
    TRuleStore* rules = fRules.load();
    if (rules == nullptr) {
      c.fail(503, "unavailable", "the rules are not connected to the API");
      return;
    }
    const TRulesApiAnswer answer =
        TRulesApi(*rules, fStore, c.Caller.Name).answer(c.Request, c.Segments);
    // A 204 is answered with an empty body, without the JSON content type that answer would set.
    if (answer.Status == 204) {
      c.Response.Status = 204;
      c.Response.Body.clear();
      return;
    }
    c.answer(answer.Status, answer.Body);
  };
  if (c.Segments.size() == 1) {
    aRoutes.push_back({"GET", TApiNeed::Administrator, run});
    aRoutes.push_back({"POST", TApiNeed::Administrator, run});
  } else if (c.Segments[1] == "order") {
    aRoutes.push_back({"PUT", TApiNeed::Administrator, run});
  } else {
    aRoutes.push_back({"GET", TApiNeed::Administrator, run});
    aRoutes.push_back({"PUT", TApiNeed::Administrator, run});
    aRoutes.push_back({"DELETE", TApiNeed::Administrator, run});
  }
}

void TApiService::getSegments(TContext& c) {
  // findWebField tells an empty "text=" apart from a missing one; getQueryParam would give "" for
  // both.
  const TWebField* field = findWebField(c.Request.QueryFields, "text");
  if (field == nullptr) {
    c.fail(400, "invalid_parameter", "\"text\" is needed");
    return;
  }
  const std::string& text = field->Value;
  // Counted in code points, not bytes, so the limit does not depend on how many bytes a character
  // takes.
  if (utf8ToCodePoints(text).size() > static_cast<std::size_t>(IC_MAXSEGMENTTEXT)) {
    c.fail(413, "too_large",
           "texts of more than " + std::to_string(IC_MAXSEGMENTTEXT) +
               " characters are not measured");
    return;
  }
  const TSegmentInfo info = segmentsOfText(text);
  c.answer(200,
           {{"encoding", info.Encoding}, {"parts", info.Parts}, {"charactersLeft", info.Left}});
}

// Counting is the last step of mayQueue. Every path after it either keeps the count because the
// message was newly queued, or undoes it with uncountSendIfCounted.
void TApiService::postMessage(TContext& c) {
  TApiMessageRequest message;
  if (const TApiFault fault = parseMessageRequest(c.Request.Body, IC_MAXAPIDATABYTES, message)) {
    c.fail(fault);
    return;
  }
  // Checked after the body, since takeIdempotencyKey compares the key with the body's clientRef.
  if (c.Request.hasHeader("Idempotency-Key")) {
    if (const TApiFault fault =
            takeIdempotencyKey(c.Request.getHeader("Idempotency-Key"), message)) {
      c.fail(fault);
      return;
    }
  }
  IMessageQueuePort* queue = fQueue.load();
  if (queue == nullptr) {
    c.fail(503, "unavailable", "the outgoing queue is not connected to the API");
    return;
  }
  TSendLimitVerdict counted;
  if (!mayQueue(c, *queue, message, counted)) {
    return;
  }
  TApiEnqueueResult result;
  try {
    result = queue->enqueue({c.Caller.AccountId, message});
  } catch (...) {
    fStore.uncountSendIfCounted(c.Caller.AccountId, counted.Counted);
    throw;
  }
  // Only a new message counts against the limits: not a repeat, not one the queue refused.
  if (result.Outcome != TApiEnqueueResult::TOutcome::Queued) {
    fStore.uncountSendIfCounted(c.Caller.AccountId, counted.Counted);
  }
  answerEnqueued(c, message, result);
}

bool TApiService::mayQueue(TContext& c, IMessageQueuePort& aQueue,
                           const TApiMessageRequest& aMessage, TSendLimitVerdict& aCounted) {
  // Read once so the check and its message use the same value. The product is built in 64 bits: 30
  // days are 2,592,000,000 ms, more than an int holds.
  const int scheduleDays = fMaxScheduleDays;
  if (aMessage.SendAt && *aMessage.SendAt > fStore.now().addMilliseconds(
                                                std::int64_t{scheduleDays} * 24 * 60 * 60 * 1000)) {
    c.fail(400, "invalid_field",
           "\"sendAt\" is more than " + std::to_string(scheduleDays) + " days ahead");
    return false;
  }
  if (!aMessage.Modem.empty()) {
    // The modem must match one of the queue's names exactly; an empty name means any modem and is
    // not checked.
    const std::vector<std::string> modems = aQueue.modemNames();
    if (std::find(modems.begin(), modems.end(), aMessage.Modem) == modems.end()) {
      c.fail(422, "unknown_modem", "there is no modem named \"" + aMessage.Modem + "\"");
      return false;
    }
  }
  // Only texts are measured here; Binary and Push data were already bounded by IC_MAXAPIDATABYTES
  // in parseMessageRequest.
  if (aMessage.Kind == TApiMessageRequest::TKind::Text) {
    // The character limit is checked first, so segmentsOfText never runs on an overlong text.
    if (utf8ToCodePoints(aMessage.Text).size() > static_cast<std::size_t>(IC_MAXSEGMENTTEXT)) {
      c.fail(413, "too_large",
             "the text is longer than " + std::to_string(IC_MAXSEGMENTTEXT) + " characters");
      return false;
    }
    const TSegmentInfo segments = segmentsOfText(aMessage.Text);
    const int maxParts = fMaxSMSParts;
    if (segments.Parts > maxParts) {
      c.fail(413, "too_large",
             "message too long: the text needs " + std::to_string(segments.Parts) +
                 " SMS, at most " + std::to_string(maxParts) + " are allowed");
      return false;
    }
  }
  // Checked against the caller's account; a refusal is 403, unlike the opt-out and block refusals,
  // which come from the queue as 422.
  if (!fPatterns.checkSMSForSend(aMessage.To, c.Caller.AccountId)) {
    c.fail(403, "forbidden_receiver", "no rights to send to " + aMessage.To);
    return false;
  }
  if (aMessage.Transactional && !mayMarkTransactional(c.Caller.AccountId)) {
    c.fail(422, "transactional_not_allowed",
           "the account may not mark messages transactional; an administrator allows it on the "
           "accounts page");
    return false;
  }
  // Counted last, so a request refused by any check above never uses up the account's limit.
  // aCounted is left to the caller to undo the count.
  aCounted = fStore.checkAndCountSend(c.Caller.AccountId);
  if (!aCounted.Allowed) {
    c.fail(429, "rate_limited",
           "rate limit: the account's limit " + aCounted.Limit + " is reached");
    // Retry-After carries the wait the store computed, in seconds.
    c.Response.setHeader("Retry-After", std::to_string(aCounted.RetryAfterSeconds));
    return false;
  }
  return true;
}

void TApiService::answerEnqueued(TContext& c, const TApiMessageRequest& aMessage,
                                 const TApiEnqueueResult& aResult) {
  // A repeat is answered like a new message, with the earlier message's ID and Location, so a
  // client that resends after a lost answer sees the same 202.
  switch (aResult.Outcome) {
  case TApiEnqueueResult::TOutcome::Queued:
  case TApiEnqueueResult::TOutcome::Repeated:
    c.answer(202, {{"id", aResult.Message.Id},
                   {"state", aResult.Message.State},
                   {"parts", aResult.Message.Parts},
                   {"encoding", aResult.Message.Encoding}});
    c.Response.setHeader("Location", std::string(SC_APIBASE) + "messages/" +
                                         std::to_string(aResult.Message.Id));
    return;
  case TApiEnqueueResult::TOutcome::ClientRefTaken:
    c.fail(409, "client_ref_conflict", "clientref belongs to another message");
    return;
  case TApiEnqueueResult::TOutcome::QueueFull:
    c.fail(503, "queue_full", "queue full");
    c.Response.setHeader("Retry-After", std::to_string(IC_QUEUEFULLRETRYSECONDS));
    return;
  case TApiEnqueueResult::TOutcome::Unencodable:
    c.fail(422, "unencodable", "the message cannot be made into SMS");
    return;
  case TApiEnqueueResult::TOutcome::OptedOut:
    logSendRefusal("API", c.Caller.Name, aMessage.To, TSendPermission::OptedOut);
    c.fail(422, "opted_out", "the receiver asked not to get SMS from this account");
    return;
  case TApiEnqueueResult::TOutcome::Blocked:
    logSendRefusal("API", c.Caller.Name, aMessage.To, TSendPermission::Blocked);
    c.fail(422, "blocked", "the receiver is on a block list");
    return;
  // Unavailable falls through to the 503 below.
  case TApiEnqueueResult::TOutcome::Unavailable:
    break;
  }
  c.fail(503, "unavailable", "the outgoing queue cannot take messages now");
}

// Answers the fault itself and returns none, so callers only return on none.
std::optional<TQueuedMessage> TApiService::ownMessage(TContext& c, std::int64_t aId) {
  IMessageQueuePort* queue = fQueue.load();
  if (queue == nullptr) {
    c.fail(503, "unavailable", "the outgoing queue is not connected to the API");
    return std::nullopt;
  }
  std::optional<TQueuedMessage> message = queue->find(aId);
  // Another account's message is as unknown as one that does not exist, except to
  // administrators.
  if (!message ||
      (message->AccountId != c.Caller.AccountId && c.Caller.Type != IC_ACCOUNTTYPE_ADMIN)) {
    c.fail(404, "not_found", "no message " + std::to_string(aId));
    return std::nullopt;
  }
  return message;
}

void TApiService::getMessage(TContext& c, std::int64_t aId) {
  if (const auto message = ownMessage(c, aId)) {
    c.answer(200, messageJSON(*message));
  }
}

void TApiService::cancelMessage(TContext& c, std::int64_t aId) {
  const auto message = ownMessage(c, aId);
  if (!message) {
    return;
  }
  // Loaded again; ownMessage saw it non-null a moment before.
  IMessageQueuePort* queue = fQueue.load();
  switch (queue->cancel(aId)) {
  case TCancelOutcome::Cancelled:
    // Re-read to show the new state; if the message can no longer be found, the copy read before
    // cancelling is shown.
    c.answer(200, messageJSON(queue->find(aId).value_or(*message)));
    return;
  case TCancelOutcome::TooLate:
    // Names the state from the read before cancel, which may be older than the one that made it
    // too late.
    c.fail(409, "too_late", "the message is " + message->State + ", too late to cancel");
    return;
  case TCancelOutcome::NotFound:
    c.fail(404, "not_found", "no message " + std::to_string(aId));
    return;
  case TCancelOutcome::Unavailable:
    break;
  }
  c.fail(503, "unavailable", "the outgoing queue cannot be reached now");
}

// Pages go backwards by ID. "next" is the ID of the last message shown, and passing it as "cursor"
// sets Before so the following page starts below it.
void TApiService::listMessages(TContext& c) {
  TMessageQuery query;
  query.AccountId = c.Caller.AccountId;
  query.State = c.Request.getQueryParam("state");
  if (!query.State.empty() && std::find(std::begin(SC_MESSAGESTATES), std::end(SC_MESSAGESTATES),
                                        query.State) == std::end(SC_MESSAGESTATES)) {
    c.fail(400, "invalid_parameter", "\"state\" must be one of the message states");
    return;
  }
  if (!c.time("since", query.Since) || !c.time("until", query.Until)) {
    return;
  }
  std::int64_t limit = 0;
  std::int64_t cursor = 0;
  if (!c.number("limit", 1, IC_MAXPAGE, IC_DEFAULTPAGE, limit) ||
      !c.number("cursor", 1, INT64_C(999999999999999999), 0, cursor)) {
    return;
  }
  if (cursor > 0) {
    query.Before = cursor;
  }
  // One more than the page shows tells whether another page follows.
  query.Limit = static_cast<int>(limit) + 1;
  IMessageQueuePort* queue = fQueue.load();
  if (queue == nullptr) {
    c.fail(503, "unavailable", "the outgoing queue is not connected to the API");
    return;
  }
  std::vector<TQueuedMessage> found = queue->list(query);
  // cmp_greater compares the unsigned size with the signed limit without conversion surprises.
  // E.g. limit 50 and 51 found: the page is cut to 50 and "next" is the 50th ID.
  const bool more = std::cmp_greater(found.size(), limit);
  if (more) {
    found.resize(static_cast<std::size_t>(limit));
  }
  TJson messages = TJson::array();
  for (const TQueuedMessage& message : found) {
    messages.push_back(messageJSON(message));
  }
  TJson answer = {{"messages", messages}};
  answer["next"] = more ? TJson(found.back().Id) : TJson(nullptr);
  c.answer(200, answer);
}

// Cursor-based inbox read. The returned cursor is the last entry's, or "after" unchanged when
// nothing came, so a client can always pass it back.
void TApiService::getInbox(TContext& c) {
  std::int64_t after = 0;
  std::int64_t limit = 0;
  if (!c.number("after", 0, INT64_C(999999999999999999), 0, after) ||
      !c.number("limit", 1, IC_MAXPAGE, IC_DEFAULTPAGE, limit)) {
    return;
  }
  TJson messages = TJson::array();
  std::int64_t cursor = after;
  for (const TInboxEntry& entry :
       fStore.inbox(c.Caller.AccountId, after, static_cast<int>(limit))) {
    // inboxEntryJSON gives text; TJson::parse throws on text that is no JSON, which handle answers
    // with 500.
    messages.push_back(TJson::parse(inboxEntryJSON(entry)));
    cursor = entry.Cursor;
  }
  c.answer(200, {{"messages", messages}, {"cursor", cursor}});
}

void TApiService::acknowledgeInbox(TContext& c) {
  nlohmann::json body;
  if (!c.body(body)) {
    return;
  }
  const auto upTo = body.find("upTo");
  // The body must be exactly {"upTo": n} with a whole n of 0 or more; any extra key is refused by
  // the size check.
  if (upTo == body.end() || !upTo->is_number_integer() || upTo->get<std::int64_t>() < 0 ||
      body.size() != 1) {
    c.fail(400, "invalid_field", "the body must be {\"upTo\": <cursor>}");
    return;
  }
  // The count reported is what the store says it acknowledged, which may be 0.
  const int count = fStore.acknowledgeInbox(c.Caller.AccountId, upTo->get<std::int64_t>());
  c.answer(200, {{"acknowledged", count}});
}

void TApiService::getWebhook(TContext& c) {
  const std::optional<TWebhookSettings> webhook = fStore.webhook(c.Caller.AccountId);
  if (!webhook) {
    c.fail(404, "not_found", "the account has no webhook");
    return;
  }
  TJson answer = {{"url", webhook->URL}, {"events", {"message.received", "message.status"}}};
  const TWebhookDeliveryState delivery = fStore.webhookDelivery(c.Caller.AccountId);
  // lastError is only reported together with lastAttempt, so an error without an attempt time is
  // never shown.
  if (delivery.LastAttempt) {
    answer["lastAttempt"] = formatIsoTime(*delivery.LastAttempt);
    if (!delivery.LastError.empty()) {
      answer["lastError"] = delivery.LastError;
    }
  }
  answer["waiting"] = delivery.Waiting;
  c.answer(200, answer);
}

void TApiService::putWebhook(TContext& c) {
  nlohmann::json body;
  if (!c.body(body)) {
    return;
  }
  // Unknown keys are refused before anything else, so a misspelt "secret" cannot silently fall
  // back to a generated one.
  for (const auto& item : body.items()) {
    if (item.key() != "url" && item.key() != "secret") {
      c.fail(400, "invalid_field", "unknown field \"" + item.key() + "\"");
      return;
    }
  }
  const auto url = body.find("url");
  if (url == body.end() || !url->is_string()) {
    c.fail(400, "invalid_field", "\"url\" is needed");
    return;
  }
  TWebhookSettings settings;
  settings.URL = url->get<std::string>();
  if (const std::string fault = webhookURLFault(settings.URL); !fault.empty()) {
    c.fail(400, "invalid_field", fault);
    return;
  }
  if (const auto secret = body.find("secret"); secret != body.end()) {
    // size() counts bytes, so a 16-character text of multi-byte characters passes by a wider
    // margin.
    if (!secret->is_string() || secret->get<std::string>().size() < 16 ||
        secret->get<std::string>().size() > 200) {
      c.fail(400, "invalid_field", "\"secret\" must be a text of 16 to 200 characters");
      return;
    }
    settings.Secret = secret->get<std::string>();
  } else {
    // Without a secret in the body, one is generated; the answer below returns it.
    settings.Secret = newWebhookSecret();
  }
  fStore.setWebhook(c.Caller.AccountId, settings);
  Logger().info(SC_MODULE, "webhook of account \"" + c.Caller.Name + "\" set to " +
                               webhookAddressForLog(settings.URL));
  c.answer(200, {{"url", settings.URL},
                 {"secret", settings.Secret},
                 {"events", {"message.received", "message.status"}}});
}

void TApiService::deleteWebhook(TContext& c) {
  // False from the store means no webhook existed, answered 404; success is 204 with no body.
  if (!fStore.deleteWebhook(c.Caller.AccountId)) {
    c.fail(404, "not_found", "the account has no webhook");
    return;
  }
  c.Response.Status = 204;
  c.Response.Body.clear();
}

void TApiService::listDeadLetters(TContext& c) {
  TJson events = TJson::array();
  for (const TWebhookEvent& event : fStore.deadLetters(c.Caller.AccountId)) {
    // IDs are shown as "evt_" and the number, the form retryDeadLetter reads back.
    events.push_back({{"id", "evt_" + std::to_string(event.Id)},
                      {"type", event.Kind},
                      {"created", formatIsoTime(event.Created)},
                      {"attempts", event.Attempts},
                      {"lastError", event.LastError}});
  }
  c.answer(200, {{"events", events}});
}

void TApiService::retryDeadLetter(TContext& c, const std::string& aEventId) {
  // "evt_42" gives 42. "evt_" leaves an empty number, and "42" or "evt_-1" fail too, so all of
  // them are 400.
  const std::optional<std::int64_t> id =
      aEventId.starts_with("evt_") ? parseApiNumber(aEventId.substr(4)) : std::nullopt;
  if (!id) {
    c.fail(400, "invalid_parameter", "an event ID looks like evt_42");
    return;
  }
  // Scoped to the caller's account, so another account's event is 404 like a missing one.
  if (!fStore.retryDeadLetter(*id, c.Caller.AccountId)) {
    c.fail(404, "not_found", "no dead letter " + aEventId);
    return;
  }
  // Wakes the sender so the event requeued as pending goes out without waiting for its next round.
  fWebhooks.wake();
  c.answer(202, {{"id", aEventId}, {"state", "pending"}});
}

void TApiService::getLimits(TContext& c, const std::string& aAccount) {
  const std::optional<TApiAccount> account = fStore.accountByName(aAccount);
  if (!account) {
    c.fail(404, "not_found", "no account \"" + aAccount + "\"");
    return;
  }
  // Served only to administrators (see routesOf); the account is looked up by name from the path.
  const TAccountLimits limits = fStore.limits(account->Id);
  c.answer(
      200,
      {{"account", account->Name}, {"perMinute", limits.PerMinute}, {"perDay", limits.PerDay}});
}

// Both limits are replaced together. The body is checked in full before the account is looked up,
// so a bad body is 400 even for an unknown account.
void TApiService::putLimits(TContext& c, const std::string& aAccount) {
  nlohmann::json body;
  if (!c.body(body)) {
    return;
  }
  TAccountLimits limits;
  for (const auto& item : body.items()) {
    const bool minute = item.key() == "perMinute";
    if (!minute && item.key() != "perDay") {
      c.fail(400, "invalid_field", "unknown field \"" + item.key() + "\"");
      return;
    }
    // The maximums fit in an int, so get<int> below cannot overflow once the range check passed.
    const std::int64_t most = minute ? 1000000 : 100000000;
    if (!item.value().is_number_integer() || item.value().get<std::int64_t>() < 0 ||
        item.value().get<std::int64_t>() > most) {
      c.fail(400, "invalid_field",
             "\"" + item.key() + "\" must be a whole number from 0 to " + std::to_string(most));
      return;
    }
    (minute ? limits.PerMinute : limits.PerDay) = item.value().get<int>();
  }
  // Checked after the loop because the loop only sees the keys present; 0 in either means no
  // limit.
  if (!body.contains("perMinute") || !body.contains("perDay")) {
    c.fail(400, "invalid_field", "\"perMinute\" and \"perDay\" are needed (0: no limit)");
    return;
  }
  const std::optional<TApiAccount> account = fStore.accountByName(aAccount);
  if (!account) {
    c.fail(404, "not_found", "no account \"" + aAccount + "\"");
    return;
  }
  fStore.setLimits(account->Id, limits);
  Logger().info(SC_MODULE, "send limits of account \"" + account->Name + "\" set by \"" +
                               c.Caller.Name + "\": " + std::to_string(limits.PerMinute) +
                               " a minute, " + std::to_string(limits.PerDay) + " a day");
  c.answer(
      200,
      {{"account", account->Name}, {"perMinute", limits.PerMinute}, {"perDay", limits.PerDay}});
}
