#pragma once

#include "common/DateTime.h"
#include "firebird/FbConnection.h"
#include "firebird/FbDatabase.h"
#include "firebird/SQLValue.h"
#include "platform/Locks.h"
#include "store/OwnConnectionStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Raised by TApiStore when the database cannot be reached: the API answers 503.
using EApiUnavailable = EStoreUnavailable;

struct TApiAccount {
  int Id = 0;
  std::string Name;
  std::string PasswordDigest;
  int Type = 0;
  bool Active = false;
  std::optional<TDateTime> Expiration;
};

struct TApiTokenInfo {
  std::int64_t Id = 0;
  int AccountId = 0;
  std::string Label;
  TDateTime Created; // UTC
  std::optional<TDateTime> LastUsed;
};

struct TCreatedApiToken {
  std::int64_t Id = 0;
  std::string Token; // the only time the token itself is known
};

struct TWebhookSettings {
  std::string URL;
  std::string Secret;
};

// How the deliveries to an account's webhook go: its last try (none before one), why it
// failed ("" when the receiver took the event) and the events waiting for their delivery.
struct TWebhookDeliveryState {
  std::optional<TDateTime> LastAttempt; // UTC
  std::string LastError;
  int Waiting = 0;
};

struct TAccountLimits {
  int PerMinute = 0; // 0: no limit
  int PerDay = 0;
  bool any() const { return PerMinute > 0 || PerDay > 0; }
};

// The answer of the send limit check: allowed (and counted), or refused until RetryAfter.
struct TSendLimitVerdict {
  bool Allowed = true;
  int RetryAfterSeconds = 0;
  std::string Limit; // "perMinute" or "perDay" when refused
  // When the allowed send was counted; none when nothing was (the account has no limits).
  std::optional<TDateTime> Counted;
};

// A received SMS in an account's unread queue; its key is the inbox cursor.
struct TInboxEntry {
  std::int64_t Cursor = 0;
  int AccountId = 0;
  std::string AccountName;
  std::string From;
  std::string Text; // the data as hex digits for a binary SMS
  bool Binary = false;
  TDateTime MessageTime; // as the network gave it, without a zone
  TDateTime Received;    // UTC
};

// A stored webhook event.
struct TWebhookEvent {
  std::int64_t Id = 0;
  int AccountId = 0;
  std::string Kind;    // "message.received", "message.status"
  std::string Payload; // JSON object: "account" and "message"
  char State = 'P';    // 'P' pending, 'X' dead letter
  TDateTime Created;   // UTC
  TDateTime RetryFrom; // when the current round of tries began
  int Attempts = 0;
  std::string LastError;
};

// The last message.status event stored of a message: its place in the message's sequence of
// events (1, 2, ...) and its payload.
struct TStatusEventHead {
  int Sequence = 0;
  std::string Payload;
};

enum class TStatusEventsOutcome {
  Stored,    // every event stored
  NoWebhook, // the account has no webhook: nothing stored
  Taken,     // another stored an event of one of those sequences first: nothing stored
};

// The most message.status events one message may have (its sequences are 1 to this).
inline constexpr int IC_MAXSTATUSEVENTS = 63;

// The JSON API's tables and its reads of the gateway's tables, on a Firebird connection of
// its own (the core's connection stays with the core; TOwnConnectionStore: writes in short
// transactions, reads in the connection's reader, EApiUnavailable when the database cannot be
// reached), so that several gateway processes on one database share tokens, webhooks, events
// and send counts. Keys come from generators at insert time. Times are UTC, from the clock
// given (the system's unless a test sets another).
// Threads: any; fCSStore (a leaf apart from the logger) serialises the use of the connection.
// Errors: EApiUnavailable as above; other database errors are raised as EFbError.
class TApiStore : public TOwnConnectionStore {
public:
  using TClock = std::function<TDateTime()>;

  explicit TApiStore(TFbConnectionSettings aSettings, TClock aClock = {});
  TDateTime now() const { return fClock(); }

  std::optional<TApiAccount> accountByName(const std::string& aName) EXCLUDES(fCSStore);
  std::optional<TApiAccount> accountById(int aAccountId) EXCLUDES(fCSStore);
  // Whether the account may bind at the SMPP port: its accountsdata row 'smpp' holds '1'. No
  // row, or any other value, is not allowed, which is where every account begins.
  bool smppAllowed(int aAccountId) EXCLUDES(fCSStore);
  // Allows (the row 'smpp' = '1', inserted or updated) or forbids (the row deleted) it.
  void setSMPPAllowed(int aAccountId, bool aAllowed) EXCLUDES(fCSStore);

  // Bearer tokens, stored as their SHA-256.
  TCreatedApiToken createToken(int aAccountId, const std::string& aLabel) EXCLUDES(fCSStore);
  // Of one account, or of all for aAccountId < 0; oldest first.
  std::vector<TApiTokenInfo> listTokens(int aAccountId) EXCLUDES(fCSStore);
  // aAccountId < 0 revokes any account's token. False when there was none.
  bool revokeToken(std::int64_t aTokenId, int aAccountId) EXCLUDES(fCSStore);
  // The account of a token, noting its use (at most once a minute).
  std::optional<int> accountOfToken(const std::string& aToken) EXCLUDES(fCSStore);

  void setWebhook(int aAccountId, const TWebhookSettings& aSettings) EXCLUDES(fCSStore);
  std::optional<TWebhookSettings> webhook(int aAccountId) EXCLUDES(fCSStore);
  bool deleteWebhook(int aAccountId) EXCLUDES(fCSStore);
  // Notes a try to deliver to the account's webhook at aWhen; aError "" when it was taken.
  void noteWebhookAttempt(int aAccountId, TDateTime aWhen, const std::string& aError)
      EXCLUDES(fCSStore);
  TWebhookDeliveryState webhookDelivery(int aAccountId) EXCLUDES(fCSStore);

  // A new pending event of an account that has a webhook; 0 when it has none, or when the
  // account has an event of that kind for aSourceKey (the received SMS) already (nothing
  // stored then).
  std::int64_t addEvent(int aAccountId, const std::string& aKind, const std::string& aPayload,
                        std::optional<std::int64_t> aSourceKey = std::nullopt) EXCLUDES(fCSStore);
  // The last message.status event of the message aMessageId stored for aAccountId (also when
  // delivered since); none when none is stored.
  std::optional<TStatusEventHead> lastStatusEvent(int aAccountId, std::int64_t aMessageId)
      EXCLUDES(fCSStore);
  // Stores the message.status events aPayloads of the message aMessageId in their order, in one
  // transaction, as the sequences aFirstSequence, aFirstSequence + 1, ... (at most
  // IC_MAXSTATUSEVENTS; later ones are left out). A sequence is stored once: processes that
  // raise events of one message at the same moment meet at it, and the one that comes second
  // gets Taken and reads the last event again.
  TStatusEventsOutcome addStatusEvents(int aAccountId, std::int64_t aMessageId, int aFirstSequence,
                                       const std::vector<std::string>& aPayloads)
      EXCLUDES(fCSStore);
  // The copies of the received SMS aKey in the unread queues of accounts that have a webhook.
  std::vector<TInboxEntry> receivedCopiesWithWebhook(std::int64_t aKey) EXCLUDES(fCSStore);
  // The received SMS aKey as an entry of aAccountId (with its name), for a rule that posts it
  // to the account's webhook; none when the account has no webhook or there is no such SMS.
  std::optional<TInboxEntry> receivedForWebhook(std::int64_t aKey, int aAccountId)
      EXCLUDES(fCSStore);
  // The copies received since aSince, and after their account set its webhook, that have no
  // message.received event: those whose event a process that died could not store.
  std::vector<TInboxEntry> receivedCopiesWithoutEvent(TDateTime aSince) EXCLUDES(fCSStore);
  // Claims for aOwner, until now + aLease, the due pending events of one account whose oldest
  // pending event is due and claimed by nobody (skipping the accounts in aBusyAccounts and
  // those another process holds): that event and up to aMax - 1 of the account's next ones,
  // oldest first. Empty when nothing is due.
  std::vector<TWebhookEvent> claimEvents(const std::string& aOwner,
                                         std::chrono::milliseconds aLease, int aMax,
                                         const std::vector<int>& aBusyAccounts) EXCLUDES(fCSStore);
  // The end of a try by aOwner: delivered (the events are kept as delivered, all in one
  // transaction),
  // failed (tried again at aNextTry, or put on the dead-letter list), or not tried (the claim
  // let go).
  void markDelivered(const std::vector<std::int64_t>& aEventIds, const std::string& aOwner)
      EXCLUDES(fCSStore);
  void markFailed(std::int64_t aEventId, const std::string& aOwner, const std::string& aError,
                  TDateTime aNextTry, bool aDead) EXCLUDES(fCSStore);
  void releaseClaim(std::int64_t aEventId, const std::string& aOwner) EXCLUDES(fCSStore);
  // Removes the delivered events delivered before aBefore; their number.
  int purgeDelivered(TDateTime aBefore) EXCLUDES(fCSStore);
  // The earliest time a pending event becomes due or its claim runs out; none when none is
  // pending.
  std::optional<TDateTime> nextEventDue() EXCLUDES(fCSStore);
  // Dead letters of one account, or of all for aAccountId < 0; oldest first.
  std::vector<TWebhookEvent> deadLetters(int aAccountId) EXCLUDES(fCSStore);
  // A dead letter pending again, due now, with a new round of tries. False when there is no
  // such dead letter (of that account, unless aAccountId < 0).
  bool retryDeadLetter(std::int64_t aEventId, int aAccountId) EXCLUDES(fCSStore);
  int pendingEventCount() EXCLUDES(fCSStore);

  void setLimits(int aAccountId, const TAccountLimits& aLimits) EXCLUDES(fCSStore);
  TAccountLimits limits(int aAccountId) EXCLUDES(fCSStore);
  // Whether the account may send one more message now; when it may, the send is counted.
  // Processes sharing the database count together: the check holds the account's limits row
  // while it counts, and one that meets another's is run again.
  TSendLimitVerdict checkAndCountSend(int aAccountId) EXCLUDES(fCSStore);
  // Takes back the count of a send the check allowed (counted at aCounted) that was not
  // accepted after all: refused by the queue, a repeat of an earlier message, or failed.
  void uncountSend(int aAccountId, TDateTime aCounted) EXCLUDES(fCSStore);
  // uncountSend for a send counted at aCounted (nothing when it was not counted), as the API and
  // the HTTP commands take back a send: a store that cannot be written leaves it counted, which
  // is logged at warn (module "api") instead of raised.
  void uncountSendIfCounted(int aAccountId, const std::optional<TDateTime>& aCounted)
      EXCLUDES(fCSStore);

  // The account's unread SMS with a key above aAfter, in key order, at most aLimit.
  std::vector<TInboxEntry> inbox(int aAccountId, std::int64_t aAfter, int aLimit)
      EXCLUDES(fCSStore);
  // Removes the account's unread SMS up to the key aUpTo; their number.
  int acknowledgeInbox(int aAccountId, std::int64_t aUpTo) EXCLUDES(fCSStore);

protected:
  std::int64_t nextKey(TFbTransaction& aTransaction, const char* aGenerator) REQUIRES(fCSStore);
  // The oldest pending event of each account whose turn it is at aNow (due, not claimed), at
  // most 20: the event's key and its account.
  std::vector<std::pair<std::int64_t, int>> dueEventHeads(TDateTime aNow) EXCLUDES(fCSStore);
  // Claims the account's head event aHead for aOwner until aUntil and its next pending events
  // (at most aMax in all), and appends them to aClaimed; nothing when another transaction took
  // the head first.
  void claimFromHead(TFbTransaction& aTransaction, const std::string& aOwner, TDateTime aUntil,
                     std::int64_t aHead, int aAccount, TDateTime aNow, int aMax,
                     std::vector<TWebhookEvent>& aClaimed) REQUIRES(fCSStore);
  // The account's send limits checked against its sends of the last minute and of the day,
  // holding its limits row; a send they allow is counted.
  TSendLimitVerdict countSendIn(TFbTransaction& aTransaction, int aAccountId) REQUIRES(fCSStore);
  void insertEvent(int aAccountId, const std::string& aKind, const std::string& aPayload,
                   std::optional<std::int64_t> aSourceKey, std::int64_t& aId) EXCLUDES(fCSStore);
  std::optional<TApiAccount> accountWhere(const std::string& aCondition, const TSQLValue& aValue);
  // The start of the gateway's local calendar day of aNow, in UTC.
  static TDateTime localDayStart(TDateTime aNowUTC);

  TClock fClock;
};

// Whether an error of the database is a conflict with another transaction (a row held or
// changed meanwhile), after which the work may be run again.
bool isTransactionConflict(const std::exception& aError);
