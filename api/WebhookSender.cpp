/*
 * Builds the JSON that webhooks post and stores message.received and message.status events in the
 * store, then delivers them from a pool of sender threads. The raise functions and catchUpReceived
 * store events and call wake. wake bumps fWakes, which each senderLoop reads before its work and
 * waits on after it. deliverDue repeats deliverOneClaim, which claims one account's due events,
 * posts them in order through postInOrder and post, and records each failure through
 * recordFailedTry and nextWebhookTry. fBusyAccounts, under fCSBusy, keeps this process's senders
 * from claiming an account another of them holds; stop requests stop, wakes every sender and joins
 * them.
 */
#include "api/WebhookSender.h"

#include "api/ApiCrypto.h"
#include "api/ApiRequest.h"
#include "logging/KvLogger.h"
#include "platform/ProcessInfo.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

constexpr const char* SC_MODULE = "api.webhook";
constexpr const char* SC_SIGNATUREHEADER = "X-Parlino-Signature";

// Whole seconds since the Unix epoch, taken through the system clock; used for the claim owner's
// start time and the signature's timestamp.
std::int64_t unixSeconds(TDateTime aUTC) {
  return std::chrono::duration_cast<std::chrono::seconds>(aUTC.toSystemClock().time_since_epoch())
      .count();
}

} // namespace

TDateTime nextWebhookTry(const TWebhookTimings& aTimings, int aAttempts, TDateTime aRetryFrom,
                         TDateTime aNow, bool& aDead) {
  const TDateTime giveUp = aRetryFrom.addMilliseconds(aTimings.GiveUpAfter.count());
  // An event is dead once aNow reaches aRetryFrom + GiveUpAfter, or at once when no pauses are
  // configured.
  aDead = aNow >= giveUp || aTimings.Pauses.empty();
  if (aDead) {
    return aNow;
  }
  // The pause index is aAttempts - 1, held within the list: 0 or less counts as the first try, and
  // with five pauses an eighth try uses index 4 (one hour).
  const std::size_t index = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(1, aAttempts)) - 1, aTimings.Pauses.size() - 1);
  const TDateTime next = aNow.addMilliseconds(aTimings.Pauses[index].count());
  // The try is capped at the give-up time so the last one falls exactly at the window's end:
  // retryFrom 12:00, now 11:30 the next day, and a one-hour pause gives 12:00, not 12:30; the
  // failure there then finds aNow >= giveUp and is dead.
  return next < giveUp ? next : giveUp;
}

std::string webhookAddressForLog(const std::string& aURL) {
  // Query and fragment are cut first, so an '@' or '/' inside them cannot move the host or path
  // boundaries below.
  std::string address = aURL.substr(0, aURL.find_first_of("?#"));
  const std::size_t scheme = address.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t pathStart = address.find('/', hostStart);
  // The last '@' before the path's first '/' ends the user information, so an '@' inside a
  // password is removed with it; the at >= hostStart test keeps an '@' before "://" from counting.
  const std::size_t at =
      address.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at != std::string::npos && at >= hostStart) {
    address.erase(hostStart, at + 1 - hostStart);
  }
  return address;
}

std::string webhookEventBody(const TWebhookEvent& aEvent) {
  nlohmann::ordered_json body;
  body["id"] = "evt_" + std::to_string(aEvent.Id);
  body["type"] = aEvent.Kind;
  body["created"] = formatIsoTime(aEvent.Created);
  // Parsed without exceptions: an unreadable payload is not an object, and the body then holds
  // only id, type and created. A payload key with one of those names replaces the value set above.
  const nlohmann::ordered_json payload =
      nlohmann::ordered_json::parse(aEvent.Payload, nullptr, false);
  if (payload.is_object()) {
    for (const auto& item : payload.items()) {
      body[item.key()] = item.value();
    }
  }
  // Compact output; invalid UTF-8 is replaced with U+FFFD instead of throwing.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string inboxEntryJSON(const TInboxEntry& aEntry) {
  const nlohmann::ordered_json message = {
      {"id", aEntry.Cursor},
      {"from", aEntry.From},
      {"type", aEntry.Binary ? "binary" : "text"},
      {"text", aEntry.Text},
      {"messageTime", formatLocalIsoTime(aEntry.MessageTime)},
      {"received", formatIsoTime(aEntry.Received)},
  };
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TWebhookSender::TWebhookSender(TApiStore& aStore, platform::IHttpPoster& aPoster,
                               TWebhookTimings aTimings)
    : fStore(aStore), fPoster(aPoster), fTimings(std::move(aTimings)) {
  // Host name, process id and start second, plus the per-claim counter added in deliverOneClaim,
  // give every claim a distinct owner, even across a restart that reuses the process id.
  fOwnerPrefix = platform::computerName() + ":" + std::to_string(platform::processId()) + ":" +
                 std::to_string(unixSeconds(fStore.now())) + ":";
}

TWebhookSender::~TWebhookSender() {
  stop();
}

void TWebhookSender::start() {
  // Calling start again while threads run does nothing.
  if (!fThreads.empty()) {
    return;
  }
  // At least one thread runs even when Senders is zero or negative.
  for (int i = 0; i < std::max(1, fTimings.Senders); ++i) {
    fThreads.emplace_back([this](const std::stop_token& aStop) { senderLoop(aStop); });
  }
}

void TWebhookSender::stop() {
  for (std::jthread& thread : fThreads) {
    thread.request_stop();
  }
  {
    // Bumping fWakes under the lock makes every waiting sender leave its wait now rather than at
    // its deadline, so the join below does not last an IdleWait.
    TScopedLock lock(fCSWake);
    ++fWakes;
  }
  fWakeCondition.notifyAll();
  // Destroying each jthread joins it; stop was already requested above.
  fThreads.clear(); // joins
}

void TWebhookSender::wake() {
  {
    // A counter and not just a notify: a sender that read fWakes before its work sees the change
    // even when the notify came before it began waiting.
    TScopedLock lock(fCSWake);
    ++fWakes;
  }
  fWakeCondition.notifyAll();
}

namespace {

std::string receivedPayload(const TInboxEntry& aCopy) {
  return "{\"account\":" + nlohmann::json(aCopy.AccountName).dump() +
         ",\"message\":" + inboxEntryJSON(aCopy) + "}";
}

} // namespace

void TWebhookSender::raiseReceived(std::int64_t aKey) {
  try {
    bool raised = false;
    // addEvent is called before raised is tested, so every copy gets its event; with the operands
    // swapped, the copies after the first stored one would be skipped.
    for (const TInboxEntry& copy : fStore.receivedCopiesWithWebhook(aKey)) {
      raised = fStore.addEvent(copy.AccountId, "message.received", receivedPayload(copy),
                               copy.Cursor) > 0 ||
               raised;
    }
    if (raised) {
      wake();
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "the message.received events of sms id=" + std::to_string(aKey) +
                                  " could not be stored: " + e.what());
  }
}

void TWebhookSender::raiseRulePost(std::int64_t aKey, int aAccountId,
                                   const std::string& aRuleName) {
  try {
    // No entry means the account has no webhook for this SMS, which is only logged.
    const std::optional<TInboxEntry> entry = fStore.receivedForWebhook(aKey, aAccountId);
    if (!entry) {
      Logger().warn(SC_MODULE, "rule \"" + aRuleName + "\" posts sms id=" + std::to_string(aKey) +
                                   " to account " + std::to_string(aAccountId) +
                                   ", which has no webhook: nothing is posted");
      return;
    }
    const std::string payload = "{\"account\":" + nlohmann::json(entry->AccountName).dump() +
                                ",\"rule\":" + nlohmann::json(aRuleName).dump() +
                                ",\"message\":" + inboxEntryJSON(*entry) + "}";
    if (fStore.addEvent(aAccountId, "message.received", payload, aKey) > 0) {
      wake();
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "the message.received event of rule \"" + aRuleName +
                                  "\" for sms id=" + std::to_string(aKey) +
                                  " could not be stored: " + e.what());
  }
}

void TWebhookSender::catchUpReceived() {
  try {
    // Only SMS from the last GiveUpAfter are looked at, the same window an event has for its
    // tries.
    const TDateTime since = fStore.now().addMilliseconds(-fTimings.GiveUpAfter.count());
    int raised = 0;
    for (const TInboxEntry& copy : fStore.receivedCopiesWithoutEvent(since)) {
      raised += fStore.addEvent(copy.AccountId, "message.received", receivedPayload(copy),
                                copy.Cursor) > 0
                    ? 1
                    : 0;
    }
    if (raised > 0) {
      Logger().warn(SC_MODULE, std::to_string(raised) +
                                   " message.received events stored late: their SMS were "
                                   "stored before the gateway stopped");
      wake();
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, std::string("the missing message.received events: ") + e.what());
  }
}

int messageStateStep(const std::string& aState, const std::vector<std::string>& aPartStates) {
  // States still in progress are step 0.
  if (aState == "queued" || aState == "scheduled" || aState == "sending") {
    return 0;
  }
  // failed counts as step 2 only when some part was reported delivered or failed: "failed" with
  // ["sent","failed"] is 2, with ["sent"] it is 1.
  const bool reported = std::any_of(aPartStates.begin(), aPartStates.end(), [](const auto& aPart) {
    return aPart == "delivered" || aPart == "failed";
  });
  return aState == "delivered" || (aState == "failed" && reported) ? 2 : 1;
}

std::string statusEventPayload(const TQueuedMessage& aMessage, const std::string& aAccountName,
                               int aSequence, TDateTime aStateTime) {
  // Key order stays as written; clientRef, error and discharged appear only when set.
  nlohmann::ordered_json message = {
      {"id", aMessage.Id},
      {"state", aMessage.State},
      {"sequence", aSequence},
      {"stateTime", formatIsoTime(aStateTime)},
      {"to", aMessage.Receiver},
      {"parts", aMessage.Parts},
      {"partStates", aMessage.PartStates},
  };
  if (!aMessage.ClientRef.empty()) {
    message["clientRef"] = aMessage.ClientRef;
  }
  if (!aMessage.Error.empty()) {
    message["error"] = aMessage.Error;
  }
  if (aMessage.Discharged) {
    message["discharged"] = formatIsoTime(*aMessage.Discharged);
  }
  const nlohmann::ordered_json payload = {{"account", aAccountName}, {"message", message}};
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// How often raising one message's events meets another process raising its events at the
// same moment before it gives up.
constexpr int IC_STATUSROUNDS = 5;

// What the last stored event of a message told.
struct TToldState {
  int Sequence = 0;
  int Step = -1; // none told
  std::optional<TDateTime> Time;
};

// With no event before, Sequence stays 0 and Step -1, so any state is newer.
TToldState toldStateOf(const std::optional<TStatusEventHead>& aLast) {
  TToldState told;
  if (!aLast) {
    return told;
  }
  told.Sequence = aLast->Sequence;
  const nlohmann::json payload = nlohmann::json::parse(aLast->Payload, nullptr, false);
  const nlohmann::json message =
      payload.is_object() ? payload.value("message", nlohmann::json::object()) : nlohmann::json();
  std::vector<std::string> parts;
  if (message.is_object() && message.contains("partStates") && message["partStates"].is_array()) {
    for (const auto& part : message["partStates"]) {
      // Parts that are not strings become empty strings, keeping the others in their places.
      parts.push_back(part.is_string() ? part.get<std::string>() : std::string());
    }
  }
  const std::string state = message.is_object() ? message.value("state", "") : "";
  // An event whose payload cannot be read counts as the latest state.
  told.Step = state.empty() ? 2 : messageStateStep(state, parts);
  if (message.is_object()) {
    // Without a stateTime the caller falls back to the message's creation time.
    told.Time = parseIsoTime(message.value("stateTime", ""));
  }
  return told;
}

// The message as it stood when it was sent: a report's state that is told before its "sent".
TQueuedMessage sentStateOf(const TQueuedMessage& aMessage) {
  // A copy with state "sent", the report fields cleared and reported parts set back to "sent".
  TQueuedMessage sent = aMessage;
  sent.State = "sent";
  sent.Error.clear();
  sent.Delivered.reset();
  sent.Discharged.reset();
  for (std::string& part : sent.PartStates) {
    if (part == "delivered" || part == "failed") {
      part = "sent";
    }
  }
  return sent;
}

} // namespace

bool TWebhookSender::storeStatusEvents(const TQueuedMessage& aMessage,
                                       const std::string& aAccountName) {
  // Most accounts have no webhook: a look in the reader spares them the event's transaction.
  if (!fStore.webhook(aMessage.AccountId)) {
    return false;
  }
  // Example: told "delivered" (step 2) and now raised "sent" (step 1) is dropped by the test
  // below.
  const int step = messageStateStep(aMessage.State, aMessage.PartStates);
  // Each round reads the last stored event again and rebuilds the payloads after it; Taken from
  // the store sends the loop into another round.
  for (int round = 0; round < IC_STATUSROUNDS; ++round) {
    const TToldState told = toldStateOf(fStore.lastStatusEvent(aMessage.AccountId, aMessage.Id));
    if (step <= told.Step) {
      return false; // this state or a later one was told already
    }
    std::vector<std::string> payloads;
    int sequence = told.Sequence;
    // Times start at the last told time, so the new events never go back before it.
    TDateTime time = told.Time.value_or(aMessage.Created);
    const auto add = [&](const TQueuedMessage& aState, std::optional<TDateTime> aReached) {
      // No state is told as reached before the one told before it.
      time = std::max(time, aReached.value_or(fStore.now()));
      payloads.push_back(statusEventPayload(aState, aAccountName, ++sequence, time));
    };
    // A report's state with nothing at step 1 told yet brings a "sent" event first: told "queued"
    // as sequence 1, a "delivered" message with Sent set stores "sent" as 2 at Sent and
    // "delivered" as 3 at Delivered.
    if (step == 2 && told.Step < 1 && aMessage.Sent) {
      add(sentStateOf(aMessage), aMessage.Sent);
    }
    // Only sent and delivered carry their own reach time; other states take the store's current
    // time.
    add(aMessage, aMessage.State == "sent"        ? aMessage.Sent
                  : aMessage.State == "delivered" ? aMessage.Delivered
                                                  : std::nullopt);
    // The store gets the sequence of the first new payload; Stored ends with a wake by the caller
    // and NoWebhook without one.
    switch (fStore.addStatusEvents(aMessage.AccountId, aMessage.Id, told.Sequence + 1, payloads)) {
    case TStatusEventsOutcome::Stored:
      return true;
    case TStatusEventsOutcome::NoWebhook:
      return false;
    case TStatusEventsOutcome::Taken:
      break;
    }
  }
  Logger().warn(SC_MODULE, "the message.status event \"" + aMessage.State + "\" of message " +
                               std::to_string(aMessage.Id) +
                               " was left out: other processes kept storing events of it");
  return false;
}

void TWebhookSender::raiseStatus(const TQueuedMessage& aMessage, const std::string& aAccountName) {
  try {
    if (storeStatusEvents(aMessage, aAccountName)) {
      wake();
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "the message.status event of message " + std::to_string(aMessage.Id) +
                                  " could not be stored: " + e.what());
  }
}

int TWebhookSender::deliverDue() {
  int tries = 0;
  // Each pass is one claim; the loop stops when a claim finds nothing due.
  while (deliverOneClaim(tries)) {
  }
  return tries;
}

bool TWebhookSender::deliverOneClaim(int& aTries) {
  std::vector<int> busy;
  {
    TScopedLock lock(fCSBusy);
    // A copy is taken so fCSBusy is not held during the store call.
    busy = fBusyAccounts;
  }
  const std::string owner = fOwnerPrefix + std::to_string(++fClaims);
  // Taken before the claim, so the lease check in postInOrder errs towards stopping early.
  const auto claimedAt = std::chrono::steady_clock::now();
  const std::vector<TWebhookEvent> events =
      fStore.claimEvents(owner, fTimings.ClaimLease, fTimings.Batch, busy);
  if (events.empty()) {
    return false;
  }
  // The claim holds one account's events, so the first event names the account.
  const int account = events.front().AccountId;
  {
    TScopedLock lock(fCSBusy);
    // Other senders of this process now leave this account out of their claims until the guard
    // below removes it.
    fBusyAccounts.push_back(account);
  }
  // Removes the account on every exit, also when postInOrder or releaseClaim throws; only one
  // matching entry is erased.
  struct TBusyRelease {
    TWebhookSender& Sender;
    int Account;
    ~TBusyRelease() {
      TScopedLock lock(Sender.fCSBusy);
      const auto found =
          std::find(Sender.fBusyAccounts.begin(), Sender.fBusyAccounts.end(), Account);
      if (found != Sender.fBusyAccounts.end()) {
        Sender.fBusyAccounts.erase(found);
      }
    }
  } release{*this, account};

  const std::size_t next = postInOrder(events, owner, claimedAt, aTries);
  // Events from next on were not tried or wait behind a failed one; releasing them lets any sender
  // claim them again.
  for (std::size_t i = next; i < events.size(); ++i) {
    fStore.releaseClaim(events[i].Id, owner);
  }
  return true;
}

std::size_t TWebhookSender::postInOrder(const std::vector<TWebhookEvent>& aEvents,
                                        const std::string& aOwner,
                                        std::chrono::steady_clock::time_point aClaimedAt,
                                        int& aTries) {
  const int account = aEvents.front().AccountId;
  // The webhook is read once for the whole run of events.
  const std::optional<TWebhookSettings> webhook = fStore.webhook(account);
  // Deliveries are recorded together, once the run of events ends: a process that dies
  // before that delivers them again, with their IDs.
  std::vector<std::int64_t> delivered;
  std::optional<std::string> lastError; // of the last post; none before one
  std::size_t next = 0;
  for (; next < aEvents.size(); ++next) {
    const TWebhookEvent& event = aEvents[next];
    // A try that could outlast the claim is left to whoever claims the event next.
    if (std::chrono::steady_clock::now() + fTimings.AnswerTimeout >
        aClaimedAt + fTimings.ClaimLease) {
      break;
    }
    std::string error;
    // Without a webhook nothing is posted and no attempt is counted, but a failed try is recorded.
    if (!webhook) {
      error = "the account has no webhook";
    } else {
      ++aTries;
      ++fAttempts;
      const bool taken = post(event, *webhook, error);
      lastError = error;
      if (taken) {
        delivered.push_back(event.Id);
        ++fDelivered;
        continue;
      }
    }
    // The deliveries so far are stored before the failure is recorded.
    fStore.markDelivered(delivered, aOwner);
    delivered.clear();
    // A dead-lettered event no longer blocks the account, so the loop goes on with the next event.
    if (recordFailedTry(event, account, aOwner, error, webhook ? webhook->URL : std::string())) {
      continue; // the next event of the account may go
    }
    // Counted as handled, since markFailed already recorded it, so deliverOneClaim does not
    // release its claim.
    ++next;
    break; // the account's later events wait for this one
  }
  fStore.markDelivered(delivered, aOwner);
  if (lastError) {
    // Only the last post's result is noted; a run without a post notes nothing.
    fStore.noteWebhookAttempt(account, fStore.now(), *lastError);
  }
  return next;
}

bool TWebhookSender::recordFailedTry(const TWebhookEvent& aEvent, int aAccount,
                                     const std::string& aOwner, const std::string& aError,
                                     const std::string& aURL) {
  ++fFailedTries;
  // An empty URL means no webhook, and the event goes straight to the dead-letter list.
  bool dead = aURL.empty();
  const TDateTime now = fStore.now();
  const TDateTime nextTry =
      dead ? now : nextWebhookTry(fTimings, aEvent.Attempts + 1, aEvent.RetryFrom, now, dead);
  fStore.markFailed(aEvent.Id, aOwner, aError, nextTry, dead);
  // A missing webhook is logged only by the dead-letter line below.
  if (!aURL.empty()) {
    Logger().warn(SC_MODULE, "event evt_" + std::to_string(aEvent.Id) +
                                 " of accountid=" + std::to_string(aAccount) +
                                 " not delivered to " + webhookAddressForLog(aURL) + ": " + aError +
                                 " (attempt " + std::to_string(aEvent.Attempts + 1) + ")" +
                                 (dead ? "" : ", tried again at " + formatIsoTime(nextTry)));
  }
  if (dead) {
    ++fDeadLetters;
    Logger().warn(SC_MODULE, "event evt_" + std::to_string(aEvent.Id) +
                                 " of accountid=" + std::to_string(aAccount) +
                                 " put on the dead-letter list: " + aError);
    return true;
  }
  return false;
}

bool TWebhookSender::post(const TWebhookEvent& aEvent, const TWebhookSettings& aWebhook,
                          std::string& aError) {
  platform::THttpPostRequest request;
  request.URL = aWebhook.URL;
  request.Body = webhookEventBody(aEvent);
  request.ConnectTimeout = fTimings.ConnectTimeout;
  request.AnswerTimeout = fTimings.AnswerTimeout;
  const std::string eventId = "evt_" + std::to_string(aEvent.Id);
  request.Headers = {
      {"Content-Type", "application/json; charset=utf-8"},
      {"X-Parlino-Event-Id", eventId},
      {"X-Parlino-Event-Type", aEvent.Kind},
      {SC_SIGNATUREHEADER,
       webhookSignature(aWebhook.Secret, unixSeconds(fStore.now()), request.Body)},
  };
  const platform::THttpPostResult result = fPoster.post(request);
  if (result.succeeded()) {
    return true;
  }
  // An answered request reports its HTTP status; an unanswered one reports the poster's message.
  aError = result.answered() ? "HTTP " + std::to_string(result.Status) : result.Message;
  return false;
}

void TWebhookSender::purgeWhenDue() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = fLastPurge;
  // Once an hour, by one sender.
  if (now - last < std::chrono::milliseconds(std::chrono::hours(1)).count() ||
      !fLastPurge.compare_exchange_strong(last, now)) {
    return;
  }
  // Deliveries older than KeepDelivered before the store's current time are removed.
  fStore.purgeDelivered(fStore.now().addMilliseconds(-fTimings.KeepDelivered.count()));
}

void TWebhookSender::senderLoop(const std::stop_token& aStop) {
  while (!aStop.stop_requested()) {
    std::uint64_t wakesBefore = 0;
    {
      TScopedLock lock(fCSWake);
      // Read before the work, so a wake during deliverDue makes the wait below end at once.
      wakesBefore = fWakes;
    }
    std::chrono::milliseconds wait = fTimings.IdleWait;
    try {
      deliverDue();
      purgeWhenDue();
      if (const std::optional<TDateTime> due = fStore.nextEventDue()) {
        // Waits until 1 ms past the next due event, held between 1 ms and IdleWait: due in 2500 ms
        // gives 2501 ms, and an overdue event gives 1 ms.
        const std::int64_t untilDue = due->totalMilliseconds() - fStore.now().totalMilliseconds();
        wait = std::clamp(std::chrono::milliseconds(untilDue + 1), std::chrono::milliseconds(1),
                          fTimings.IdleWait);
      }
    } catch (const std::exception& e) {
      Logger().error(SC_MODULE, std::string("webhook delivery: ") + e.what());
      // After an error a sender waits at most one second before trying again.
      wait = std::min(fTimings.IdleWait, std::chrono::milliseconds(1000));
    }
    TUniqueLock lock(fCSWake);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The wait ends on a stop request, a change of fWakes, or waitUntil returning false; after any
    // other return the conditions are checked again.
    while (!aStop.stop_requested() && fWakes == wakesBefore &&
           fWakeCondition.waitUntil(lock, deadline)) {
    }
  }
}
