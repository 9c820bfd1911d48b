/*
 * TApiStore keeps the API's data in a Firebird database over its own connection: accounts read
 * from ACCOUNTS, hashed tokens, one webhook per account with its queue of events, send limits with
 * the sends counted against them, and the unread inbox. Each public method puts its SQL in a
 * lambda given to read (queries) or run (changes). Helpers such as nextKey, claimFromHead and
 * countSendIn take the caller's transaction and must be called inside one. Webhook events move
 * between STATE 'P' (pending), 'D' (delivered) and 'X' (dead): addEvent and addStatusEvents insert
 * pending ones, claimEvents leases an account's oldest due ones to one owner, and markDelivered,
 * markFailed or releaseClaim end that lease, touching only rows the owner still holds. Conflicts
 * with concurrent transactions are recognised by isTransactionConflict and are either retried or
 * read as another process having won.
 */
#include "api/ApiStore.h"

#include "api/ApiCrypto.h"
#include "common/SystemTools.h"
#include "firebird/FbError.h"
#include "logging/KvLogger.h"
#include "platform/Clock.h"
#include "store/Accounts.h"

#include <algorithm>
#include <thread>

namespace {

constexpr const char* SC_MODULE = "api.store";
// Milliseconds in one day; countSendIn adds it to the local day start to find when the per-day
// window ends.
constexpr std::int64_t IC_MSPERDAY = 24LL * 60 * 60 * 1000;
// checkAndCountSend retries after a conflict while attempt is below this, so up to 51 runs in all
// before the conflict is rethrown.
constexpr int IC_CONFLICTRETRIES = 50;
// The key of the account's ACCOUNTSDATA row that allows it the SMPP port.
constexpr const char* SC_SMPPDATAKEY = "smpp";

// Error codes of the Firebird status vector for conflicts with another transaction.
constexpr long IC_ISC_DEADLOCK = 335544336L;
constexpr long IC_ISC_LOCK_CONFLICT = 335544345L;
constexpr long IC_ISC_UPDATE_CONFLICT = 335544451L;
constexpr long IC_ISC_LOCK_TIMEOUT = 335544510L;
// Unlike the four codes above, these two mean a unique index refused a row: addEvent and
// addStatusEvents read them as the event already being stored by someone else.
constexpr long IC_ISC_UNIQUE_KEY_VIOLATION = 335544665L;
constexpr long IC_ISC_NO_DUP = 335544349L;

// Removes trailing blanks only; leading blanks, tabs and other whitespace stay. It is applied to
// column values that are then compared as exact strings, e.g. an encoding of "7 " becomes "7".
std::string trimmedRight(std::string aText) {
  while (!aText.empty() && aText.back() == ' ') {
    aText.pop_back();
  }
  return aText;
}

// A NULL column becomes no time, so callers can tell "never" apart from a stored time.
std::optional<TDateTime> optionalTime(const TSQLValue& aValue) {
  if (aValue.isNull()) {
    return std::nullopt;
  }
  return aValue.asDateTime();
}

// The row must come from a select of SC_EVENTCOLUMNS, in that order. An empty STATE reads as
// pending ('P') and a NULL LASTERROR as an empty string.
TWebhookEvent eventOf(const std::vector<TSQLValue>& aRow) {
  // ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, RETRYFROM, ATTEMPTS, LASTERROR
  TWebhookEvent event;
  event.Id = aRow[0].asInt64();
  event.AccountId = aRow[1].asInteger();
  event.Kind = trimmedRight(aRow[2].asString());
  event.Payload = aRow[3].asString();
  const std::string state = aRow[4].asString();
  event.State = state.empty() ? 'P' : state[0];
  event.Created = aRow[5].asDateTime();
  event.RetryFrom = aRow[6].asDateTime();
  event.Attempts = aRow[7].asInteger();
  event.LastError = aRow[8].isNull() ? std::string() : aRow[8].asString();
  return event;
}

// The SOURCEKEY of a message.status event: its message's key and its sequence, so that the
// unique index on account, kind and source key holds each sequence of a message once.
std::int64_t statusSourceKey(std::int64_t aMessageId, int aSequence) {
  // With M = IC_MAXSTATUSEVENTS, message n uses keys n(M+1)+1 through n(M+1)+M. That range ends at
  // (n+1)(M+1)−1, just below message n+1's base, so the ranges of two messages never overlap as
  // long as sequences stay within 1..M.
  return aMessageId * (IC_MAXSTATUSEVENTS + 1) + aSequence;
}

constexpr const char* SC_EVENTCOLUMNS =
    "ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, RETRYFROM, ATTEMPTS, LASTERROR";

// The row must follow SC_INBOXCOLUMNS; the callers that add a.ACCOUNTNAME read it as column 7
// themselves. ID becomes the cursor that inbox pages by and acknowledgeInbox deletes up to. NULL
// text, sender or dates become empty values.
TInboxEntry inboxEntryOf(const std::vector<TSQLValue>& aRow) {
  // ID, ACCOUNTID, ORIGINATOR, SMSTEXT, SMSENCODING, MESSAGE_DATE, RECEIVE_DATE
  TInboxEntry entry;
  entry.Cursor = aRow[0].asInt64();
  entry.AccountId = aRow[1].asInteger();
  entry.From = aRow[2].isNull() ? std::string() : aRow[2].asString();
  entry.Text = aRow[3].isNull() ? std::string() : aRow[3].asString();
  // Any encoding other than "7" after trimming counts as binary, including an empty one: "7 "
  // gives text, "8" gives binary.
  entry.Binary = trimmedRight(aRow[4].asString()) != "7";
  entry.MessageTime = aRow[5].isNull() ? TDateTime() : aRow[5].asDateTime();
  entry.Received = aRow[6].isNull() ? TDateTime() : aRow[6].asDateTime();
  return entry;
}

// Prefixed with u., so every query using these columns must alias smsserver_unread as u.
constexpr const char* SC_INBOXCOLUMNS =
    "u.ID, u.ACCOUNTID, u.ORIGINATOR, u.SMSTEXT, u.SMSENCODING, u.MESSAGE_DATE, u.RECEIVE_DATE";

} // namespace

// True only for a Firebird error that is not a lost connection and whose GDS code is one of the
// four conflict codes, or otherwise whose SQL code is -913. Any other exception, including a
// non-Firebird one, gives false, so the callers rethrow it.
bool isTransactionConflict(const std::exception& aError) {
  const auto* error = dynamic_cast<const EFbError*>(&aError);
  if (error == nullptr || error->isConnectionLost()) {
    return false;
  }
  switch (error->getGDSCode()) {
  case IC_ISC_DEADLOCK:
  case IC_ISC_LOCK_CONFLICT:
  case IC_ISC_UPDATE_CONFLICT:
  case IC_ISC_LOCK_TIMEOUT:
    return true;
  default:
    // Codes not listed above still count as a conflict when the SQL code matches.
    return error->getSQLCode() == -913;
  }
}

TApiStore::TApiStore(TFbConnectionSettings aSettings, TClock aClock)
    : TOwnConnectionStore(std::move(aSettings), SC_MODULE, "the API's"), fClock(std::move(aClock)) {
  // An empty clock falls back to the current UTC time, so now() always has a source.
  if (!fClock) {
    fClock = [] { return NowUTC(); };
  }
}

// Advances the named generator by one inside the caller's transaction and returns the new value.
// The name is pasted into the SQL text, and the callers here pass only constant names.
std::int64_t TApiStore::nextKey(TFbTransaction& aTransaction, const char* aGenerator) {
  return query(aTransaction, std::string("select GEN_ID(") + aGenerator + ", 1) from RDB$DATABASE",
               {})
      .at(0)
      .at(0)
      .asInt64();
}

// Shifts to local time, cuts to the date and shifts back by the same offset. With an offset of
// +3600 s and a current time of 23:30 UTC: local time is 00:30, the local day starts at 00:00, and
// that is 23:00 UTC on the same UTC day. The offset is taken at aNowUTC.
TDateTime TApiStore::localDayStart(TDateTime aNowUTC) {
  const long offset = platform::localUtcOffsetSeconds(aNowUTC.toSystemClock());
  const TDateTime local = aNowUTC.addMilliseconds(static_cast<std::int64_t>(offset) * 1000);
  return local.dateOnly().addMilliseconds(-static_cast<std::int64_t>(offset) * 1000);
}

// ---------------------------------------------------------------------------------------
// Accounts

std::optional<TApiAccount> TApiStore::accountWhere(const std::string& aCondition,
                                                   const TSQLValue& aValue) {
  // aCondition is pasted into the SQL and takes the one parameter aValue; the two callers pass
  // fixed conditions. Only the first row is used. A NULL ACCOUNTACTIVE counts as inactive, a NULL
  // type as 0 and a NULL expiration as none.
  std::optional<TApiAccount> account;
  read("account", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t,
              "select ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, ACCOUNTTYPE, "
              "EXPIRATIONTIME from ACCOUNTS where " +
                  aCondition,
              {aValue});
    if (rows.empty()) {
      return;
    }
    const TRow& row = rows.front();
    TApiAccount found;
    found.Id = row[0].asInteger();
    found.Name = row[1].asString();
    found.PasswordDigest = row[2].isNull() ? std::string() : row[2].asString();
    found.Active = !row[3].isNull() && readAccountActive(trimmedRight(row[3].asString()));
    found.Type = row[4].isNull() ? 0 : row[4].asInteger();
    found.Expiration = optionalTime(row[5]);
    account = found;
  });
  return account;
}

std::optional<TApiAccount> TApiStore::accountByName(const std::string& aName) {
  return accountWhere("ACCOUNTNAME = :varNAME", aName);
}

std::optional<TApiAccount> TApiStore::accountById(int aAccountId) {
  return accountWhere("ACCOUNTID = :varID", aAccountId);
}

// True only when the account's "smpp" row exists and holds exactly "1". A missing row, a NULL or
// any other value gives false.
bool TApiStore::smppAllowed(int aAccountId) {
  bool allowed = false;
  read("smppAllowed", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t, "select DATAVALUE from ACCOUNTSDATA where ACCOUNTID = :0 and DATAKEY = :1",
              {aAccountId, std::string(SC_SMPPDATAKEY)});
    allowed = !rows.empty() && !rows[0][0].isNull() && rows[0][0].asString() == "1";
  });
  return allowed;
}

void TApiStore::setSMPPAllowed(int aAccountId, bool aAllowed) {
  run("setSMPPAllowed", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // Allowing upserts the row and disallowing deletes it, so repeating either call changes
    // nothing further.
    if (aAllowed) {
      exec(t,
           "update or insert into ACCOUNTSDATA (ACCOUNTID, DATAKEY, DATAVALUE) values (:0, :1, "
           "'1') matching (ACCOUNTID, DATAKEY)",
           {aAccountId, std::string(SC_SMPPDATAKEY)});
    } else {
      exec(t, "delete from ACCOUNTSDATA where ACCOUNTID = :0 and DATAKEY = :1",
           {aAccountId, std::string(SC_SMPPDATAKEY)});
    }
  });
}

// ---------------------------------------------------------------------------------------
// Tokens

TCreatedApiToken TApiStore::createToken(int aAccountId, const std::string& aLabel) {
  // The plain token is returned only here; the table keeps just its SHA-256 hex digest, so
  // listTokens can never show it again.
  TCreatedApiToken created;
  created.Token = newApiToken();
  // An empty token means no random bytes were available; the call throws before touching the
  // database.
  if (created.Token.empty()) {
    throw std::runtime_error("no random bytes for a token");
  }
  run("createToken", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    created.Id = nextKey(t, "API_TOKENS_GEN");
    exec(t,
         "insert into API_TOKENS (ID, ACCOUNTID, TOKENHASH, LABEL, CREATED) "
         "values (:0, :1, :2, :3, :4)",
         {created.Id, aAccountId, sha256Hex(created.Token), aLabel, now()});
  });
  return created;
}

std::vector<TApiTokenInfo> TApiStore::listTokens(int aAccountId) {
  std::vector<TApiTokenInfo> tokens;
  read("listTokens", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // A negative account id lists the tokens of every account. The id is bound twice because each
    // placeholder takes its own value. The same pattern appears in revokeToken, deadLetters and
    // retryDeadLetter.
    const auto rows = query(t,
                            "select ID, ACCOUNTID, LABEL, CREATED, LASTUSED from API_TOKENS "
                            "where (:0 < 0 or ACCOUNTID = :1) order by ID",
                            {aAccountId, aAccountId});
    for (const TRow& row : rows) {
      TApiTokenInfo info;
      info.Id = row[0].asInt64();
      info.AccountId = row[1].asInteger();
      info.Label = row[2].isNull() ? std::string() : row[2].asString();
      info.Created = row[3].asDateTime();
      info.LastUsed = optionalTime(row[4]);
      tokens.push_back(std::move(info));
    }
  });
  return tokens;
}

bool TApiStore::revokeToken(std::int64_t aTokenId, int aAccountId) {
  bool revoked = false;
  run("revokeToken", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // False both for an unknown id and for a token of another account, so callers cannot tell the
    // two apart.
    revoked = exec(t, "delete from API_TOKENS where ID = :0 and (:1 < 0 or ACCOUNTID = :2)",
                   {aTokenId, aAccountId, aAccountId}) > 0;
  });
  return revoked;
}

// Finds the account by the token's hash. LASTUSED is written in a second transaction, and only
// when it is NULL or more than 60 s older than now: last used 30 s ago gives no write, 90 s ago
// gives one. Most lookups therefore cost only a read.
std::optional<int> TApiStore::accountOfToken(const std::string& aToken) {
  std::optional<int> account;
  std::int64_t tokenId = 0;
  bool noteUse = false;
  const std::string hash = sha256Hex(aToken);
  const TDateTime current = now();
  read("accountOfToken", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t, "select ID, ACCOUNTID, LASTUSED from API_TOKENS where TOKENHASH = :0", {hash});
    if (rows.empty()) {
      return;
    }
    tokenId = rows[0][0].asInt64();
    account = rows[0][1].asInteger();
    noteUse = rows[0][2].isNull() || rows[0][2].asDateTime() < current.addMilliseconds(-60000);
  });
  if (noteUse) {
    run("accountOfToken.lastUsed", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      exec(t, "update API_TOKENS set LASTUSED = :0 where ID = :1", {current, tokenId});
    });
  }
  return account;
}

// ---------------------------------------------------------------------------------------
// Webhooks and their events

void TApiStore::setWebhook(int aAccountId, const TWebhookSettings& aSettings) {
  // One webhook per account, replaced on each call. UPDATED is set to now, and
  // receivedCopiesWithoutEvent uses it to skip SMS received before the webhook was set.
  run("setWebhook", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t,
         "update or insert into API_WEBHOOKS (ACCOUNTID, URL, SECRET, UPDATED) "
         "values (:0, :1, :2, :3) matching (ACCOUNTID)",
         {aAccountId, aSettings.URL, aSettings.Secret, now()});
  });
}

std::optional<TWebhookSettings> TApiStore::webhook(int aAccountId) {
  std::optional<TWebhookSettings> settings;
  read("webhook", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t, "select URL, SECRET from API_WEBHOOKS where ACCOUNTID = :0", {aAccountId});
    if (!rows.empty()) {
      settings = TWebhookSettings{rows[0][0].asString(), rows[0][1].asString()};
    }
  });
  return settings;
}

bool TApiStore::deleteWebhook(int aAccountId) {
  bool deleted = false;
  run("deleteWebhook", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    deleted = exec(t, "delete from API_WEBHOOKS where ACCOUNTID = :0", {aAccountId}) > 0;
  });
  return deleted;
}

void TApiStore::noteWebhookAttempt(int aAccountId, TDateTime aWhen, const std::string& aError) {
  run("noteWebhookAttempt", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // An empty error is stored as NULL; any other is cut to 500 characters.
    exec(t, "update API_WEBHOOKS set LASTATTEMPT = :0, LASTERROR = :1 where ACCOUNTID = :2",
         {aWhen, aError.empty() ? TSQLValue() : TSQLValue(aError.substr(0, 500)), aAccountId});
  });
}

// Without a webhook row the default state is returned. Waiting counts the account's pending
// events, whether or not they are due.
TWebhookDeliveryState TApiStore::webhookDelivery(int aAccountId) {
  TWebhookDeliveryState state;
  read("webhookDelivery", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            "select w.LASTATTEMPT, w.LASTERROR, (select count(*) from API_EVENTS "
                            "e where e.STATE = 'P' and e.ACCOUNTID = w.ACCOUNTID) from "
                            "API_WEBHOOKS w where w.ACCOUNTID = :0",
                            {aAccountId});
    if (!rows.empty()) {
      state.LastAttempt = optionalTime(rows[0][0]);
      state.LastError = rows[0][1].isNull() ? std::string() : rows[0][1].asString();
      state.Waiting = rows[0][2].asInteger();
    }
  });
  return state;
}

// Returns the new event's key, or 0 when nothing was stored: the account has no webhook, an event
// with that source key exists, or a concurrent insert hit the unique index. Any other error
// propagates.
std::int64_t TApiStore::addEvent(int aAccountId, const std::string& aKind,
                                 const std::string& aPayload,
                                 std::optional<std::int64_t> aSourceKey) {
  std::int64_t id = 0;
  try {
    insertEvent(aAccountId, aKind, aPayload, aSourceKey, id);
  } catch (const EFbError& e) {
    // Another process stored the event of that SMS at the same moment.
    if (e.getGDSCode() != IC_ISC_UNIQUE_KEY_VIOLATION && e.getGDSCode() != IC_ISC_NO_DUP) {
      throw;
    }
    id = 0;
  }
  return id;
}

void TApiStore::insertEvent(int aAccountId, const std::string& aKind, const std::string& aPayload,
                            std::optional<std::int64_t> aSourceKey, std::int64_t& aId) {
  std::int64_t& id = aId;
  run("addEvent", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // Without a webhook no event is stored, so accounts without one build no queue.
    if (query(t, "select 1 from API_WEBHOOKS where ACCOUNTID = :0", {aAccountId}).empty()) {
      return;
    }
    if (aSourceKey && !query(t,
                             "select 1 from API_EVENTS where ACCOUNTID = :0 and KIND = :1 and "
                             "SOURCEKEY = :2",
                             {aAccountId, aKind, *aSourceKey})
                           .empty()) {
      return;
    }
    id = nextKey(t, "API_EVENTS_GEN");
    const TDateTime current = now();
    exec(t,
         "insert into API_EVENTS (ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, RETRYFROM, "
         "NEXTTRY, ATTEMPTS, SOURCEKEY) values (:0, :1, :2, :3, 'P', :4, :5, :6, 0, :7)",
         {id, aAccountId, aKind, aPayload, current, current, current,
          aSourceKey ? *aSourceKey : -id});
  });
}

// Looks at every key the message's sequences can take and keeps the highest. Subtracting the base
// statusSourceKey(id, 0) gives its sequence: the key base+4 gives sequence 4.
std::optional<TStatusEventHead> TApiStore::lastStatusEvent(int aAccountId,
                                                           std::int64_t aMessageId) {
  std::optional<TStatusEventHead> last;
  read("lastStatusEvent", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            "select first 1 SOURCEKEY, PAYLOAD from API_EVENTS where "
                            "ACCOUNTID = :0 and KIND = 'message.status' and SOURCEKEY between "
                            ":1 and :2 order by SOURCEKEY desc",
                            {aAccountId, statusSourceKey(aMessageId, 1),
                             statusSourceKey(aMessageId, IC_MAXSTATUSEVENTS)});
    if (!rows.empty()) {
      last =
          TStatusEventHead{static_cast<int>(rows[0][0].asInt64() - statusSourceKey(aMessageId, 0)),
                           rows[0][1].asString()};
    }
  });
  return last;
}

// Stores the payloads as consecutive sequences from aFirstSequence, all in one transaction: first
// sequence 3 with three payloads gives 3, 4 and 5. The result is Taken when a unique index or a
// transaction conflict shows another process storing the same sequences, and NoWebhook when the
// account has none.
TStatusEventsOutcome TApiStore::addStatusEvents(int aAccountId, std::int64_t aMessageId,
                                                int aFirstSequence,
                                                const std::vector<std::string>& aPayloads) {
  TStatusEventsOutcome outcome = TStatusEventsOutcome::NoWebhook;
  try {
    run("addStatusEvents", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      // Set again at the start of the lambda so that each run of it starts from NoWebhook.
      outcome = TStatusEventsOutcome::NoWebhook;
      if (query(t, "select 1 from API_WEBHOOKS where ACCOUNTID = :0", {aAccountId}).empty()) {
        return;
      }
      const TDateTime current = now();
      for (std::size_t i = 0; i < aPayloads.size(); ++i) {
        const int sequence = aFirstSequence + static_cast<int>(i);
        // A sequence outside 1..IC_MAXSTATUSEVENTS would fall into another message's range of
        // keys. The loop stops there; later payloads are dropped and the outcome is still Stored.
        if (sequence < 1 || sequence > IC_MAXSTATUSEVENTS) {
          break;
        }
        exec(t,
             "insert into API_EVENTS (ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, RETRYFROM, "
             "NEXTTRY, ATTEMPTS, SOURCEKEY) values (:0, :1, 'message.status', :2, 'P', :3, :4, "
             ":5, 0, :6)",
             {nextKey(t, "API_EVENTS_GEN"), aAccountId, aPayloads[i], current, current, current,
              statusSourceKey(aMessageId, sequence)});
      }
      outcome = TStatusEventsOutcome::Stored;
    });
  } catch (const EFbError& e) {
    if (e.getGDSCode() != IC_ISC_UNIQUE_KEY_VIOLATION && e.getGDSCode() != IC_ISC_NO_DUP &&
        !isTransactionConflict(e)) {
      throw;
    }
    outcome = TStatusEventsOutcome::Taken;
  }
  return outcome;
}

// Finds unread copies, received since aSince and not before their account's webhook was set, that
// have no message.received event whose SOURCEKEY is the copy's ID, in key order. These are copies
// whose events are still to be made.
std::vector<TInboxEntry> TApiStore::receivedCopiesWithoutEvent(TDateTime aSince) {
  std::vector<TInboxEntry> copies;
  read("receivedCopiesWithoutEvent", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            std::string("select ") + SC_INBOXCOLUMNS +
                                ", a.ACCOUNTNAME from smsserver_unread u "
                                "join API_WEBHOOKS w on w.ACCOUNTID = u.ACCOUNTID "
                                "join ACCOUNTS a on a.ACCOUNTID = u.ACCOUNTID "
                                "where u.RECEIVE_DATE >= :0 and u.RECEIVE_DATE >= w.UPDATED "
                                "and not exists (select 1 from API_EVENTS e where "
                                "e.ACCOUNTID = u.ACCOUNTID and e.KIND = 'message.received' and "
                                "e.SOURCEKEY = u.ID) order by u.ID, u.ACCOUNTID",
                            {aSince});
    for (const TRow& row : rows) {
      TInboxEntry entry = inboxEntryOf(row);
      entry.AccountName = row[7].asString();
      copies.push_back(std::move(entry));
    }
  });
  return copies;
}

// Gives one copy per account that has a webhook for the received SMS aKey, with the account's name
// in column 7.
std::vector<TInboxEntry> TApiStore::receivedCopiesWithWebhook(std::int64_t aKey) {
  std::vector<TInboxEntry> copies;
  read("receivedCopiesWithWebhook", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            std::string("select ") + SC_INBOXCOLUMNS +
                                ", a.ACCOUNTNAME from smsserver_unread u "
                                "join API_WEBHOOKS w on w.ACCOUNTID = u.ACCOUNTID "
                                "join ACCOUNTS a on a.ACCOUNTID = u.ACCOUNTID "
                                "where u.ID = :0 order by u.ACCOUNTID",
                            {aKey});
    for (const TRow& row : rows) {
      TInboxEntry entry = inboxEntryOf(row);
      entry.AccountName = row[7].asString();
      copies.push_back(std::move(entry));
    }
  });
  return copies;
}

// Reads smsserver_in rather than the unread copies and joins the account by aAccountId. A row
// exists only when both the SMS and the account's webhook exist.
std::optional<TInboxEntry> TApiStore::receivedForWebhook(std::int64_t aKey, int aAccountId) {
  std::optional<TInboxEntry> entry;
  read("receivedForWebhook", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            "select i.ID, a.ACCOUNTID, i.ORIGINATOR, i.SMSTEXT, i.SMSENCODING, "
                            "i.MESSAGE_DATE, i.RECEIVE_DATE, a.ACCOUNTNAME from smsserver_in i "
                            "join ACCOUNTS a on a.ACCOUNTID = :0 "
                            "join API_WEBHOOKS w on w.ACCOUNTID = a.ACCOUNTID where i.ID = :1",
                            {static_cast<std::int64_t>(aAccountId), aKey});
    if (!rows.empty()) {
      entry = inboxEntryOf(rows.front());
      entry->AccountName = rows.front()[7].asString();
    }
  });
  return entry;
}

// Walks the due heads, oldest first, skipping accounts in aBusyAccounts. Each head is tried in its
// own run, and a conflict means another process took that account, so the walk moves on. Returns
// the first non-empty claim, so one call yields the events of at most one account; it returns
// empty when every head failed.
std::vector<TWebhookEvent> TApiStore::claimEvents(const std::string& aOwner,
                                                  std::chrono::milliseconds aLease, int aMax,
                                                  const std::vector<int>& aBusyAccounts) {
  const TDateTime current = now();
  const TDateTime until = current.addMilliseconds(aLease.count());
  for (const auto& candidate : dueEventHeads(current)) {
    // Named copies: clang takes no structured binding into a lambda.
    const std::int64_t head = candidate.first;
    const int account = candidate.second;
    if (std::find(aBusyAccounts.begin(), aBusyAccounts.end(), account) != aBusyAccounts.end()) {
      continue;
    }
    std::vector<TWebhookEvent> claimed;
    try {
      run(
          "claimEvents",
          [&](TFbTransaction& t) REQUIRES(fCSStore) {
            claimFromHead(t, aOwner, until, head, account, current, aMax, claimed);
          },
          1);
    } catch (const std::exception& e) {
      if (!isTransactionConflict(e)) {
        throw;
      }
      claimed.clear();
    }
    if (!claimed.empty()) {
      return claimed;
    }
  }
  return {};
}

// Returns at most 20 heads, ordered by NEXTTRY then ID. An account counts only when its oldest
// pending event is due and not leased. An account whose head is waiting is skipped even if later
// events are due, which keeps each account's events in order.
std::vector<std::pair<std::int64_t, int>> TApiStore::dueEventHeads(TDateTime aNow) {
  std::vector<std::pair<std::int64_t, int>> heads; // event, account
  read("claimEvents.heads", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // The oldest pending event of each account, when it is due and free (one pass over the
    // pending events, by the index on state, account and key).
    const auto rows = query(t,
                            "select first 20 h.ID, h.ACCOUNTID from API_EVENTS h join "
                            "(select ACCOUNTID, min(ID) as HEAD from API_EVENTS where STATE = 'P' "
                            "group by ACCOUNTID) f on h.ID = f.HEAD "
                            "where h.NEXTTRY <= :0 and (h.CLAIMUNTIL is null or h.CLAIMUNTIL < :1) "
                            "order by h.NEXTTRY, h.ID",
                            {aNow, aNow});
    for (const TRow& row : rows) {
      heads.emplace_back(row[0].asInt64(), row[1].asInteger());
    }
  });
  return heads;
}

// Leases the head conditionally, then up to aMax−1 of the account's later pending events that are
// due, then reads back everything at or after the head that this owner holds. With aMax 10 that is
// the head plus at most nine more; aMax 1 or less selects "first 0", so only the head is taken.
void TApiStore::claimFromHead(TFbTransaction& aTransaction, const std::string& aOwner,
                              TDateTime aUntil, std::int64_t aHead, int aAccount, TDateTime aNow,
                              int aMax, std::vector<TWebhookEvent>& aClaimed) {
  // Taking the head decides: a process that meets the row held or changed by another gets a
  // conflict and leaves the account to it.
  if (exec(aTransaction,
           "update API_EVENTS set CLAIMOWNER = :0, CLAIMUNTIL = :1 where ID = :2 "
           "and STATE = 'P' and (CLAIMUNTIL is null or CLAIMUNTIL < :3)",
           {aOwner, aUntil, aHead, aNow}) != 1) {
    // Zero rows changed means the head was delivered, failed or leased by someone else since
    // dueEventHeads read it.
    return;
  }
  // The account's next events, found first and then claimed by a range of keys (an update
  // over a subquery would test every row of the table).
  const auto next = query(aTransaction,
                          "select first " + std::to_string(std::max(0, aMax - 1)) +
                              " ID from API_EVENTS where STATE = 'P' and "
                              "ACCOUNTID = :0 and ID > :1 order by ID",
                          {aAccount, aHead});
  if (!next.empty()) {
    // Later events in the key range that are not yet due are left unleased, and the final select
    // does not return them.
    exec(aTransaction,
         "update API_EVENTS set CLAIMOWNER = :0, CLAIMUNTIL = :1 where ID > :2 and "
         "ID <= :3 and ACCOUNTID = :4 and STATE = 'P' and NEXTTRY <= :5",
         {aOwner, aUntil, aHead, next.back()[0], aAccount, aNow});
  }
  const auto rows = query(aTransaction,
                          std::string("select ") + SC_EVENTCOLUMNS +
                              " from API_EVENTS where STATE = 'P' and ACCOUNTID = :0 "
                              "and ID >= :1 and CLAIMOWNER = :2 order by ID",
                          {aAccount, aHead, aOwner});
  for (const TRow& row : rows) {
    aClaimed.push_back(eventOf(row));
  }
}

void TApiStore::markDelivered(const std::vector<std::int64_t>& aEventIds,
                              const std::string& aOwner) {
  // Returns early because an empty list would make the SQL read "in ()".
  if (aEventIds.empty()) {
    return;
  }
  // The keys are numbers of our own: written into the statement, one statement for all.
  std::string keys;
  for (const std::int64_t id : aEventIds) {
    keys += (keys.empty() ? "" : ", ") + std::to_string(id);
  }
  run("markDelivered", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // Only rows still held by aOwner change, so a lease that expired and went to another process
    // stays with it.
    exec(t,
         "update API_EVENTS set STATE = 'D', DELIVERED = :0, CLAIMOWNER = null, "
         "CLAIMUNTIL = null where ID in (" +
             keys + ") and CLAIMOWNER = :1",
         {now(), aOwner});
  });
}

// Counts one more attempt and sets when to try again. aDead moves the event to 'X' (dead letter),
// otherwise back to 'P'. The error is cut to 500 characters.
void TApiStore::markFailed(std::int64_t aEventId, const std::string& aOwner,
                           const std::string& aError, TDateTime aNextTry, bool aDead) {
  run("markFailed", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t,
         "update API_EVENTS set ATTEMPTS = ATTEMPTS + 1, LASTERROR = :0, NEXTTRY = :1, "
         "STATE = :2, CLAIMOWNER = null, CLAIMUNTIL = null where ID = :3 and CLAIMOWNER = :4",
         {aError.substr(0, 500), aNextTry, std::string(aDead ? "X" : "P"), aEventId, aOwner});
  });
}

// Frees the lease without counting an attempt. NEXTTRY stays as it was, so the event is due again
// at once.
void TApiStore::releaseClaim(std::int64_t aEventId, const std::string& aOwner) {
  run("releaseClaim", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t,
         "update API_EVENTS set CLAIMOWNER = null, CLAIMUNTIL = null "
         "where ID = :0 and CLAIMOWNER = :1",
         {aEventId, aOwner});
  });
}

int TApiStore::purgeDelivered(TDateTime aBefore) {
  int count = 0;
  // Returns how many delivered events older than aBefore were removed; pending and dead events
  // stay.
  run("purgeDelivered", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    count = static_cast<int>(
        exec(t, "delete from API_EVENTS where STATE = 'D' and DELIVERED < :0", {aBefore}));
  });
  return count;
}

// The earliest time a pending event can be claimed: its NEXTTRY, or its lease end when that is
// later. NEXTTRY 10:00 with CLAIMUNTIL 10:05 gives 10:05. With nothing pending there is no time.
std::optional<TDateTime> TApiStore::nextEventDue() {
  std::optional<TDateTime> due;
  read("nextEventDue", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            "select min(case when CLAIMUNTIL is not null and CLAIMUNTIL > NEXTTRY "
                            "then CLAIMUNTIL else NEXTTRY end) from API_EVENTS where STATE = 'P'",
                            {});
    if (!rows.empty() && !rows[0][0].isNull()) {
      due = rows[0][0].asDateTime();
    }
  });
  return due;
}

std::vector<TWebhookEvent> TApiStore::deadLetters(int aAccountId) {
  std::vector<TWebhookEvent> events;
  read("deadLetters", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(t,
                            std::string("select ") + SC_EVENTCOLUMNS +
                                " from API_EVENTS where STATE = 'X' and (:0 < 0 or ACCOUNTID = :1) "
                                "order by ID",
                            {aAccountId, aAccountId});
    for (const TRow& row : rows) {
      events.push_back(eventOf(row));
    }
  });
  return events;
}

// Moves a dead event back to pending, due now, with zero attempts and RETRYFROM set to now. True
// only when the event was dead and belonged to the account (or to any account when aAccountId is
// negative).
bool TApiStore::retryDeadLetter(std::int64_t aEventId, int aAccountId) {
  bool retried = false;
  run("retryDeadLetter", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const TDateTime current = now();
    retried = exec(t,
                   "update API_EVENTS set STATE = 'P', NEXTTRY = :0, RETRYFROM = :1, "
                   "ATTEMPTS = 0, CLAIMOWNER = null, CLAIMUNTIL = null "
                   "where ID = :2 and STATE = 'X' and (:3 < 0 or ACCOUNTID = :4)",
                   {current, current, aEventId, aAccountId, aAccountId}) > 0;
  });
  return retried;
}

int TApiStore::pendingEventCount() {
  int count = 0;
  read("pendingEventCount", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    count = query(t, "select count(*) from API_EVENTS where STATE = 'P'", {})[0][0].asInteger();
  });
  return count;
}

// ---------------------------------------------------------------------------------------
// Send limits

void TApiStore::setLimits(int aAccountId, const TAccountLimits& aLimits) {
  // One row per account, replaced on each call. countSendIn treats values of 0 or less as no
  // limit.
  run("setLimits", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t,
         "update or insert into API_LIMITS (ACCOUNTID, PERMINUTE, PERDAY) values (:0, :1, :2) "
         "matching (ACCOUNTID)",
         {aAccountId, aLimits.PerMinute, aLimits.PerDay});
  });
}

TAccountLimits TApiStore::limits(int aAccountId) {
  TAccountLimits limits;
  read("limits", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t, "select PERMINUTE, PERDAY from API_LIMITS where ACCOUNTID = :0", {aAccountId});
    if (!rows.empty()) {
      limits.PerMinute = rows[0][0].asInteger();
      limits.PerDay = rows[0][1].asInteger();
    }
  });
  return limits;
}

// A plain read first skips the locking transaction for accounts without limits. A conflict is
// retried after 1 to 5 ms, cycling with attempt % 5. Any other error, or a conflict once attempt
// reaches IC_CONFLICTRETRIES, is rethrown. Without limits the default verdict is returned with no
// send counted.
TSendLimitVerdict TApiStore::checkAndCountSend(int aAccountId) {
  TSendLimitVerdict verdict;
  // Most accounts have no limits: a read that costs no write tells.
  if (!limits(aAccountId).any()) {
    return verdict;
  }
  for (int attempt = 0;; ++attempt) {
    try {
      run(
          "checkAndCountSend",
          [&](TFbTransaction& t) REQUIRES(fCSStore) { verdict = countSendIn(t, aAccountId); }, 5);
      return verdict;
    } catch (const std::exception& e) {
      if (!isTransactionConflict(e) || attempt >= IC_CONFLICTRETRIES) {
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 5));
    }
  }
}

namespace {

// A send refused by the limit aLimit ("perMinute", "perDay") for aWaitMs more milliseconds,
// told in whole seconds, at least one.
TSendLimitVerdict refusedFor(std::int64_t aWaitMs, const char* aLimit) {
  // Rounds up to whole seconds with a floor of one: 1500 ms gives (1500+999)/1000 = 2 s, and 0 or
  // a negative wait gives 1 s.
  return {false, static_cast<int>(std::max<std::int64_t>(1, (aWaitMs + 999) / 1000)), aLimit,
          std::nullopt};
}

} // namespace

// Reads the limits again inside the transaction, since they may have changed since
// checkAndCountSend's read, and locks the limits row. It then checks the per-minute window (the
// last 60 s) and the per-day window (from the local day start). Only when both pass is the send
// recorded; the verdict carries its time.
TSendLimitVerdict TApiStore::countSendIn(TFbTransaction& aTransaction, int aAccountId) {
  const auto limitRows = query(
      aTransaction, "select PERMINUTE, PERDAY from API_LIMITS where ACCOUNTID = :0", {aAccountId});
  if (limitRows.empty()) {
    return {};
  }
  const int perMinute = limitRows[0][0].asInteger();
  const int perDay = limitRows[0][1].asInteger();
  if (perMinute <= 0 && perDay <= 0) {
    return {};
  }
  const TDateTime current = now();
  // Holding the limits row makes the counts of concurrent checks, also of other processes,
  // follow one another.
  exec(aTransaction, "update API_LIMITS set CHECKED = :0 where ACCOUNTID = :1",
       {current, aAccountId});
  const TDateTime minuteStart = current.addMilliseconds(-60000);
  const TDateTime dayStart = localDayStart(current);
  if (perMinute > 0) {
    const auto rows = query(aTransaction,
                            "select count(*), min(SENTAT) from API_SENDCOUNTS "
                            "where ACCOUNTID = :0 and SENTAT > :1",
                            {aAccountId, minuteStart});
    if (rows[0][0].asInteger() >= perMinute) {
      // The wait lasts until the oldest send leaves the window. With a limit of 3 and sends 50, 20
      // and 5 s ago, the count 3 reaches the limit and the wait is 60−50 = 10 s.
      return refusedFor(rows[0][1].asDateTime().totalMilliseconds() + 60000 -
                            current.totalMilliseconds(),
                        "perMinute");
    }
  }
  if (perDay > 0) {
    const auto rows = query(aTransaction,
                            "select count(*) from API_SENDCOUNTS "
                            "where ACCOUNTID = :0 and SENTAT >= :1",
                            {aAccountId, dayStart});
    if (rows[0][0].asInteger() >= perDay) {
      // The wait runs until the next local day start.
      return refusedFor(dayStart.totalMilliseconds() + IC_MSPERDAY - current.totalMilliseconds(),
                        "perDay");
    }
  }
  // The send is recorded at the current time; that time goes back in the verdict so uncountSend
  // can find this row.
  exec(aTransaction, "insert into API_SENDCOUNTS (ACCOUNTID, SENTAT) values (:0, :1)",
       {aAccountId, current});
  // Sends that count for neither window any more.
  exec(aTransaction,
       "delete from API_SENDCOUNTS where ACCOUNTID = :0 and SENTAT < :1 and SENTAT < :2",
       {aAccountId, minuteStart, dayStart});
  TSendLimitVerdict counted;
  counted.Counted = current;
  return counted;
}

// Removes one row with exactly that time. When two sends share it, "rows 1" removes only one of
// them.
void TApiStore::uncountSend(int aAccountId, TDateTime aCounted) {
  run("uncountSend", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    exec(t, "delete from API_SENDCOUNTS where ACCOUNTID = :0 and SENTAT = :1 rows 1",
         {aAccountId, aCounted});
  });
}

// Does nothing for a send that was not counted. A failure is logged rather than thrown, so the
// caller's answer goes out anyway.
void TApiStore::uncountSendIfCounted(int aAccountId, const std::optional<TDateTime>& aCounted) {
  if (!aCounted) {
    return;
  }
  try {
    uncountSend(aAccountId, *aCounted);
  } catch (const std::exception& e) {
    Logger().warn("api", "a send of accountid=" + std::to_string(aAccountId) +
                             " that was not accepted stays counted: " + e.what());
  }
}

// ---------------------------------------------------------------------------------------
// Inbox

std::vector<TInboxEntry> TApiStore::inbox(int aAccountId, std::int64_t aAfter, int aLimit) {
  std::vector<TInboxEntry> entries;
  read("inbox", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t,
              "select first " + std::to_string(std::max(1, aLimit)) + " " + SC_INBOXCOLUMNS +
                  " from smsserver_unread u where u.ACCOUNTID = :0 and u.ID > :1 "
                  "order by u.ID",
              {static_cast<std::int64_t>(aAccountId), aAfter});
    for (const TRow& row : rows) {
      entries.push_back(inboxEntryOf(row));
    }
  });
  return entries;
}

// Deletes the account's unread copies up to and including aUpTo and returns how many went. The
// received SMS in smsserver_in stay.
int TApiStore::acknowledgeInbox(int aAccountId, std::int64_t aUpTo) {
  int count = 0;
  run("acknowledgeInbox", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    count =
        static_cast<int>(exec(t, "delete from smsserver_unread where ACCOUNTID = :0 and ID <= :1",
                              {static_cast<std::int64_t>(aAccountId), aUpTo}));
  });
  return count;
}
