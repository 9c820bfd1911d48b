#pragma once

#include "api/ApiAuth.h"
#include "api/ApiService.h"
#include "api/ApiStore.h"
#include "api/SMSQueuePort.h"
#include "api/WebhookSender.h"
#include "platform/HttpPost.h"
#include "queue/SendLimitCheck.h"

#include <memory>
#include <string>

class TIWServerController;
class TOptionsNotes;

// The options of the JSON API in the server's options file (registry values, text).
struct TApiOptions {
  TWebhookTimings Webhooks;
  // The addresses webhooks may reach: private ones ("WebhookAllowPrivate", default 1) and the
  // machine's own loopback ("WebhookAllowLoopback", default 0).
  platform::THttpPostReach WebhookReach;
};
// Reads "WebhookSenders" (sender threads, 1..32, default 4), "WebhookRetryPauses" (seconds
// between the tries of an event, comma-separated, the last repeating; default
// "5,15,60,300,3600"), "WebhookGiveUpSeconds" (how long an event is tried, default 86400) and
// "WebhookClaimSeconds" (how long a sender holds the events it took, default 60),
// "WebhookAllowPrivate" and "WebhookAllowLoopback" (0 or 1). Missing or
// unreadable values keep their defaults. Never throws. With aNotes (the options check), notes
// every option name it reads and every value it does not take with what it uses instead.
TApiOptions readApiOptions(const std::string& aOptionsFile, TOptionsNotes* aNotes = nullptr);

// The send limits for "/sendsms": the API's check, allowing the send when the database
// cannot tell (the send itself then meets the same database).
class TApiSendLimits : public ISendLimitCheck {
public:
  explicit TApiSendLimits(TApiStore& aStore) : fStore(aStore) {}
  TSendLimitDecision checkAndCountSend(int aAccountId) override;
  void uncountSend(int aAccountId, const TSendLimitDecision& aDecision) override;

private:
  TApiStore& fStore;
};

// The JSON API of a running gateway: its store on the gateway's database, the webhook
// senders, and the handler registered with the core for "/api/v1/"; its messages go into the
// core's outgoing queue, whose states become message events; the received SMS of the core's
// inbox become message.received events and "/sendsms" keeps to the send limits.
// Created on the main thread before the core's create hook (its handlers are in place before
// the modem reads any SMS), started after that hook (the options are read then) and before
// the HTTP server, stopped after the server and before the core's destroy hook.
class TApiModule {
public:
  TApiModule(TIWServerController& aController, const TApiOptions& aOptions);
  ~TApiModule();
  TApiModule(const TApiModule&) = delete;
  TApiModule& operator=(const TApiModule&) = delete;

  void start();
  void stop();

  TApiStore& store() { return *fStore; }
  TApiService& service() { return *fService; }
  TWebhookSender& webhooks() { return *fWebhooks; }
  // The core's outgoing queue as the API sees it, for the gateway's other front doors.
  IMessageQueuePort& queuePort() { return fQueuePort; }

private:
  TIWServerController& fController;
  std::unique_ptr<TApiStore> fStore;
  platform::TCurlHttpPoster fPoster;
  std::unique_ptr<TWebhookSender> fWebhooks;
  std::unique_ptr<TApiAuthenticator> fAuthenticator;
  std::unique_ptr<TApiService> fService;
  TSMSQueuePort fQueuePort; // the core's outgoing queue
  TApiSendLimits fSendLimits;
};
