#pragma once

#include "api/ApiAuth.h"
#include "api/ApiStore.h"
#include "api/MessageQueuePort.h"
#include "api/WebhookSender.h"
#include "rules/NumberListsStore.h"
#include "rules/RuleStore.h"
#include "store/SMSStore.h"
#include "webframework/WebOrigin.h"
#include "webframework/WebRequest.h"

#include <atomic>
#include <string>
#include <vector>

inline constexpr const char* SC_APIBASE = "/api/v1/";
// What a client is told to wait after 503 queue_full (Retry-After).
inline constexpr int IC_QUEUEFULLRETRYSECONDS = 30;
// Binary and push data go in one SMS.
inline constexpr std::size_t IC_MAXAPIDATABYTES = 140;

// The JSON API below "/api/v1/" (the OpenAPI document, GET /api/v1/openapi.json, describes
// every endpoint, its answers and its errors). handle answers every request whose path begins
// with SC_APIBASE: JSON in and out, errors as {"error":{"code":"...","message":"..."}} with
// their status; an unknown path is 404, a known path with another method 405. A request
// with an Origin that is not the gateway's own (the address it came in on, or one of the own
// sites the pages have) is refused 403, a body that is not application/json 415, before any
// logon is checked.
// The message endpoints use the queue port; without one they answer 503. Send patterns are
// checked with the gateway's store (aPatterns), send limits and everything else of the API
// with the API's store.
// Threads: any number of HTTP workers at once. Nothing is owned; all outlive the service.
class TApiService {
public:
  TApiService(TApiStore& aStore, TApiAuthenticator& aAuthenticator, ISMSStore& aPatterns,
              TWebhookSender& aWebhooks);

  // The outgoing queue of the message endpoints; null: they answer 503. Its state changes
  // become message.status events. Set it before serving (it takes the queue's
  // OnStateChanged); the queue must outlive the service.
  void setQueue(IMessageQueuePort* aQueue);
  // The most parts a text may take (the option MaxSMSParts). Any thread.
  void setMaxSMSParts(int aParts) { fMaxSMSParts = aParts; }
  // How far ahead a sendAt may be, in days (the option MaxScheduleDays): one further ahead is
  // refused with 400. Any thread.
  void setMaxScheduleDays(int aDays) { fMaxScheduleDays = aDays; }
  // The gateway's own sites besides the address a request arrives at, as the pages have them
  // (webRequestOrigin): a request whose Origin names none of them is refused. Set before
  // serving; without it only the address and port a request arrived at are the gateway's own.
  void setOwnSites(TWebOwnSites aSites) { fOwnSites = std::move(aSites); }
  // The rules for received SMS (/api/v1/rules, administrators only); null: those paths answer
  // 503. Not owned: it outlives the service. Set before serving.
  void setRuleStore(TRuleStore* aRules) { fRules = aRules; }
  // The opt-out list and the block lists (/api/v1/optouts, /api/v1/blocks) and the accounts'
  // permission to mark messages transactional; null: those paths answer 503 and no message
  // may be marked so. Not owned: it outlives the service. Set before serving.
  void setNumberLists(TNumberListsStore* aLists) { fLists = aLists; }

  // Answers one request below SC_APIBASE. Never throws.
  void handle(const TWebRequest& aRequest, TWebResponse& aResponse);

private:
  struct TContext;
  struct TRoute;
  void route(TContext& aContext);
  // Why a request that a browser may have sent for a page of another site is refused: an
  // Origin that is not the gateway's own (403), a body not of type application/json (415);
  // none for any other.
  TApiFault browserFault(const TWebRequest& aRequest) const;
  // The methods the request's path takes with their handlers, none for an unknown path;
  // aOpen when they need no logon.
  std::vector<TRoute> routesOf(TContext& aContext, bool& aOpen);
  void getSegments(TContext& aContext);
  void postMessage(TContext& aContext);
  // The checks of a message before it is queued: how far ahead it is scheduled, its modem, its
  // length, the account's right
  // to send to its receiver and its send limits (the send counted, as aCounted tells); false
  // when one failed (answered then).
  bool mayQueue(TContext& aContext, IMessageQueuePort& aQueue, const TApiMessageRequest& aMessage,
                TSendLimitVerdict& aCounted);
  // The answer to a message the queue took, or why it did not.
  static void answerEnqueued(TContext& aContext, const TApiMessageRequest& aMessage,
                             const TApiEnqueueResult& aResult);
  void listMessages(TContext& aContext);
  void getMessage(TContext& aContext, std::int64_t aId);
  void cancelMessage(TContext& aContext, std::int64_t aId);
  void getInbox(TContext& aContext);
  void acknowledgeInbox(TContext& aContext);
  void getWebhook(TContext& aContext);
  void putWebhook(TContext& aContext);
  void deleteWebhook(TContext& aContext);
  void listDeadLetters(TContext& aContext);
  void retryDeadLetter(TContext& aContext, const std::string& aEventId);
  void getLimits(TContext& aContext, const std::string& aAccount);
  void putLimits(TContext& aContext, const std::string& aAccount);
  bool mayMarkTransactional(int aAccountId);
  // The lists' endpoints (ListsApi.h); 503 without lists.
  void routeLists(TContext& aContext, std::vector<TRoute>& aRoutes);
  // The account's own message from the queue, or none (answered 404 or 503 then).
  std::optional<TQueuedMessage> ownMessage(TContext& aContext, std::int64_t aId);
  // The rules' endpoints (RulesApi.h); 503 without the rules.
  void routeRules(TContext& aContext, std::vector<TRoute>& aRoutes);

  TApiStore& fStore;
  TApiAuthenticator& fAuthenticator;
  ISMSStore& fPatterns;
  TWebhookSender& fWebhooks;
  std::atomic<int> fMaxSMSParts{6};
  std::atomic<int> fMaxScheduleDays{365};
  TWebOwnSites fOwnSites; // set before serving
  std::atomic<IMessageQueuePort*> fQueue{nullptr};
  std::atomic<TRuleStore*> fRules{nullptr};
  std::atomic<TNumberListsStore*> fLists{nullptr};
};

// The OpenAPI document of the API (api/openapi.json, built into the program).
const std::string& openApiDocument();
