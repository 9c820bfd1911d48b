#pragma once

#include "api/ApiStore.h"
#include "api/MessageQueuePort.h"
#include "platform/HttpPost.h"
#include "platform/Locks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// How webhooks are tried. Tests shorten the pauses and the claim.
struct TWebhookTimings {
  // The pause after the n-th failed try of an event; the last one repeats.
  std::vector<std::chrono::milliseconds> Pauses{std::chrono::seconds(5), std::chrono::seconds(15),
                                                std::chrono::minutes(1), std::chrono::minutes(5),
                                                std::chrono::hours(1)};
  // How long an event is tried before it goes to the dead-letter list.
  std::chrono::milliseconds GiveUpAfter{std::chrono::hours(24)};
  // How long delivered events are kept (one SMS gives one event per account, also when its
  // event is stored late).
  std::chrono::milliseconds KeepDelivered{std::chrono::hours(24 * 7)};
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(5)};
  std::chrono::milliseconds AnswerTimeout{std::chrono::seconds(10)};
  // How long a sender holds the events it claimed; a process that dies frees them then.
  std::chrono::milliseconds ClaimLease{std::chrono::minutes(1)};
  // The longest a sender sleeps without being woken (events that other processes stored).
  std::chrono::milliseconds IdleWait{std::chrono::seconds(30)};
  int Senders = 4;
  int Batch = 50; // events of one account claimed at once
};

// When an event that failed its aAttempts-th try (counting from 1) at aNow is tried next, or
// that it goes to the dead-letter list (aDead): after the pauses of aTimings, as long as aNow
// lies within GiveUpAfter of aRetryFrom; the last try of a round is at its end. For example
// with the default pauses an event first tried at 12:00:00 is tried again at 12:00:05, then
// 12:00:20, 12:01:20, 12:06:20, 13:06:20 and every hour after, until 12:00:00 the next day.
TDateTime nextWebhookTry(const TWebhookTimings& aTimings, int aAttempts, TDateTime aRetryFrom,
                         TDateTime aNow, bool& aDead);

// The body of an event as it is posted: the stored payload (an object with "account" and
// "message") after "id" ("evt_<key>"), "type" and "created", e.g.
//   {"id":"evt_7","type":"message.received","created":"2026-03-04T05:06:07.089Z",
//    "account":"anna","message":{"id":42,"from":"491701234567","text":"Hallo",...}}
// The same event gives the same body at every try.
std::string webhookEventBody(const TWebhookEvent& aEvent);

// A webhook's address as the log shows it: without its query, fragment and user information,
// which may carry a receiver's key or password:
//   "https://user:pw@hooks.example.org:8443/in?key=abc#x" -> "https://hooks.example.org:8443/in"
std::string webhookAddressForLog(const std::string& aURL);

// Where a state stands in the order a message's states are reached: 0 while it is sent
// (queued, scheduled, sending), 1 where its sending ended (sent, uncertain, expired, cancelled,
// failed without a status report), 2 for what status reports told afterwards (delivered, and failed
// with a part reported failed).
int messageStateStep(const std::string& aState, const std::vector<std::string>& aPartStates);

// The payload of a message.status event: the account and the message with its place in the
// sequence of the message's events (1, 2, ...) and the time its state was reached, e.g.
//   {"account":"anna","message":{"id":7,"state":"delivered","sequence":2,
//    "stateTime":"2026-03-04T05:06:09.120Z","to":"491711234567","parts":1,
//    "partStates":["delivered"],"discharged":"2026-03-04T05:06:08.000Z"}}
std::string statusEventPayload(const TQueuedMessage& aMessage, const std::string& aAccountName,
                               int aSequence, TDateTime aStateTime);

// The message of a received SMS as the inbox and the message.received event show it.
std::string inboxEntryJSON(const TInboxEntry& aEntry);

// Delivers the webhook events: a pool of sender threads claims the due events of one account
// at a time from the store (in order per account: an account's next event waits until the one
// before it is delivered or on the dead-letter list) and posts them, signed with the account's
// secret (header X-Parlino-Signature), to the account's address. A 2xx answer removes the
// event; anything else is tried again after the pauses of the timings; the store keeps every
// event from before its first try, so a restart loses none (a claim of a dead process runs out
// and the events are taken up again: a receiver may then get an event twice, with its ID).
// Threads: start and stop from one thread; raise... and wake from any. fCSWake and fCSBusy are
// leaves, never held while the store or the poster run. The store and the poster are not
// owned and outlive the sender.
class TWebhookSender {
public:
  TWebhookSender(TApiStore& aStore, platform::IHttpPoster& aPoster, TWebhookTimings aTimings = {});
  ~TWebhookSender();
  TWebhookSender(const TWebhookSender&) = delete;
  TWebhookSender& operator=(const TWebhookSender&) = delete;

  void start() EXCLUDES(fCSWake);
  void stop() EXCLUDES(fCSWake);
  // Wakes the senders: an event was stored.
  void wake() EXCLUDES(fCSWake);

  // Stores the message.received events of a received SMS (key of smsserver_in) for every
  // account that has a copy of it and a webhook. Never throws (failures are logged).
  void raiseReceived(std::int64_t aKey);
  // Stores the message.received event of the received SMS aKey for aAccountId, with the name
  // of the rule that posts it ("rule"), when the account has a webhook; a later event of the
  // same SMS for that account (raiseReceived) is then none. Never throws (failures are logged).
  void raiseRulePost(std::int64_t aKey, int aAccountId, const std::string& aRuleName);
  // Stores the message.received events that a process which died between storing an SMS
  // and storing its events left out, for the SMS of the last GiveUpAfter still queued. Never
  // throws.
  void catchUpReceived();
  // Stores the message.status event of a message whose state changed. The events of one
  // message are stored, and so delivered, in the order its states were reached, whatever the
  // order in which they are raised: a state reached before the last one told (or that one
  // again) is left out, and a report's state raised before the message's "sent" brings that
  // one first. Never throws.
  void raiseStatus(const TQueuedMessage& aMessage, const std::string& aAccountName);

  // Claims and posts due events on the calling thread until none is due; the number of tries.
  // What the sender threads run; tests call it with a manual clock.
  int deliverDue() EXCLUDES(fCSBusy);

  // Since the start: the posts tried, the events delivered, the tries that failed (a post or
  // an account without webhook) and the events put on the dead-letter list.
  std::uint64_t attemptCount() const { return fAttempts; }
  std::uint64_t deliveredCount() const { return fDelivered; }
  std::uint64_t failedTryCount() const { return fFailedTries; }
  std::uint64_t deadLetterCount() const { return fDeadLetters; }

private:
  void senderLoop(const std::stop_token& aStop) EXCLUDES(fCSWake);
  // Removes events delivered longer than KeepDelivered ago, at most once an hour.
  void purgeWhenDue();
  // One claim of one account's events, posted in order; false when nothing was due.
  bool deliverOneClaim(int& aTries) EXCLUDES(fCSBusy);
  // Posts the claimed events of one account in order while the claim lasts, until one fails
  // that is tried again later; records the deliveries. The index of the first event it left
  // (their claims are to be released).
  std::size_t postInOrder(const std::vector<TWebhookEvent>& aEvents, const std::string& aOwner,
                          std::chrono::steady_clock::time_point aClaimedAt, int& aTries);
  // Records a failed try of aEvent with the time of its next try, or on the dead-letter list
  // (at once when the account has no webhook, aURL empty); true when it went there. Logs the
  // failed post at warn with the address aURL without its query.
  bool recordFailedTry(const TWebhookEvent& aEvent, int aAccount, const std::string& aOwner,
                       const std::string& aError, const std::string& aURL);
  bool post(const TWebhookEvent& aEvent, const TWebhookSettings& aWebhook, std::string& aError);
  // The events raiseStatus stores for aMessage; true when it stored any.
  bool storeStatusEvents(const TQueuedMessage& aMessage, const std::string& aAccountName);

  TApiStore& fStore;
  platform::IHttpPoster& fPoster;
  TWebhookTimings fTimings;
  std::string fOwnerPrefix; // host, process and start, naming this process's claims
  std::atomic<std::uint64_t> fClaims{0};
  std::atomic<std::uint64_t> fAttempts{0};
  std::atomic<std::uint64_t> fDelivered{0};
  std::atomic<std::uint64_t> fFailedTries{0};
  std::atomic<std::uint64_t> fDeadLetters{0};
  std::atomic<std::int64_t> fLastPurge{0}; // steady clock, milliseconds

  TCriticalSection fCSWake;
  TConditionVariable fWakeCondition;
  std::uint64_t fWakes GUARDED_BY(fCSWake) = 0;
  TCriticalSection fCSBusy;
  std::vector<int> fBusyAccounts GUARDED_BY(fCSBusy); // accounts a sender of ours holds
  std::vector<std::jthread> fThreads;
};
