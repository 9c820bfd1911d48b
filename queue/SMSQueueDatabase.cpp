/*
 * Stores the outgoing SMS queue in database tables: a message row in SMSSERVER_QUEUE, one row per
 * part in SMSSERVER_QUEUEPARTS, and an smsserver_out row once a result is written. Each public
 * operation runs in its own transaction through inTransaction, whose body may roll back to undo
 * its own writes. Prepared statements are cached by SQL text and rebound to each transaction.
 * Senders of several processes share the queue through OWNER and LEASE_END: a reservation or claim
 * holds a message until its lease ends, and a state is written only from the state the caller
 * read, so a lock conflict or an unchanged row becomes a "taken" or "lost" answer.
 */
#include "queue/SMSQueueDatabase.h"

#include "common/TextEncoding.h"
#include "firebird/FbError.h"
#include "firebird/PIBSql.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "store/DatabaseLock.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

namespace {

// The width of the text columns the queue writes, in characters.
constexpr std::size_t IC_ERRORTEXTLENGTH = 400;
constexpr std::size_t IC_OWNERLENGTH = 100;
constexpr std::size_t IC_MODEMLENGTH = 64;
// How many due messages a sender looks through for one its modem takes.
constexpr int IC_DUESCAN = 500;
// How often an insert whose clientref another transaction is storing at the same moment is
// tried: with the pauses between (2 ms more each time, at most 50 ms) about ten seconds.
constexpr int IC_CLIENTREFATTEMPTS = 220;
// The part a report names: the most recently sent one with its message reference to its
// recipient that still waits for its final report.
constexpr const char* SC_REPORTEDPART =
    "select p.MESSAGEID, p.PARTNUMBER from SMSSERVER_QUEUEPARTS p join SMSSERVER_QUEUE q on "
    "q.ID = p.MESSAGEID where p.MR = :varMR and p.STATE = 'sent' and q.RECEIVER = "
    ":varRECEIVER order by p.SENT desc, p.MESSAGEID desc rows 1";

// Counts code points, not bytes, so a multibyte UTF-8 character is never cut in half: "äbc"
// clipped to 2 gives "äb" (3 bytes); a text of at most aLength code points comes back unchanged.
std::string clipped(const std::string& aText, std::size_t aLength) {
  const std::u32string characters = utf8ToCodePoints(aText);
  return characters.size() <= aLength ? aText : codePointsToUtf8(characters.substr(0, aLength));
}

// An empty optional is written as SQL null, so SENT, DELIVERED and SENDAT read back as unset
// through optionalTime.
TSQLValue timeOrNull(const std::optional<TDateTime>& aTime) {
  return aTime ? TSQLValue(*aTime) : TSQLValue::null();
}

// The inverse of timeOrNull: a null column gives an empty optional rather than a zero time.
std::optional<TDateTime> optionalTime(const TSQLValue& aValue) {
  return aValue.isNull() ? std::nullopt : std::optional<TDateTime>(aValue.asDateTime());
}

// An empty text is stored as null, which lets the queries test "OWNER is null", "MODEM is null"
// and "CLIENTREF is null" for values that were never given.
TSQLValue textOrNull(const std::string& aText) {
  return aText.empty() ? TSQLValue::null() : TSQLValue(aText);
}

// Names in the tables are trimmed of the blanks a CHAR column would add.
std::string trimmed(std::string aText) {
  // Only trailing blanks are removed; leading blanks and other whitespace stay.
  while (!aText.empty() && aText.back() == ' ') {
    aText.pop_back();
  }
  return aText;
}

// Builds a message from the current row of a select over SMSSERVER_QUEUE; its parts are not read
// here (readParts does that). A STATE or KIND name that does not parse leaves TQueuedSMS's
// default, since the parse results are ignored.
TQueuedSMS messageOf(const TFbStatement& aRow) {
  TQueuedSMS message;
  message.Id = aRow.fieldByName("ID").asInt64();
  const TSQLValue& account = aRow.fieldByName("ACCOUNTID");
  // A null account reads as -1, the same value a request uses for "no account", and enqueueOnce
  // writes -1 back as null.
  message.AccountId = account.isNull() ? -1 : account.asInteger();
  message.ClientRef = aRow.fieldByName("CLIENTREF").asString();
  (void)tryQueuedSMSStateFromName(trimmed(aRow.fieldByName("STATE").asString()), message.State);
  (void)tryQueuedSMSKindFromName(trimmed(aRow.fieldByName("KIND").asString()), message.Kind);
  message.Receiver = aRow.fieldByName("RECEIVER").asString();
  message.Text = aRow.fieldByName("SMSTEXT").asString();
  message.ConcatReference = aRow.fieldByName("CONCATREF").asInteger();
  message.Waiting = aRow.fieldByName("WAITING").asInteger() != 0;
  message.StatusReport = aRow.fieldByName("STATUSREPORT").asInteger() != 0;
  message.Created = aRow.fieldByName("CREATED").asDateTime();
  message.Expires = aRow.fieldByName("EXPIRES").asDateTime();
  message.NextAttempt = aRow.fieldByName("NEXT_ATTEMPT").asDateTime();
  message.Attempts = aRow.fieldByName("ATTEMPTS").asInteger();
  message.ErrorCode = aRow.fieldByName("ERRORCODE").asInteger();
  message.ErrorText = aRow.fieldByName("ERRORTEXT").asString();
  message.SentAt = optionalTime(aRow.fieldByName("SENT"));
  message.DeliveredAt = optionalTime(aRow.fieldByName("DELIVERED"));
  message.OutId = aRow.fieldByName("OUTID").asInt64();
  message.Modem = trimmed(aRow.fieldByName("MODEM").asString());
  message.TakenBy = trimmed(aRow.fieldByName("TAKENBY").asString());
  message.Priority = aRow.fieldByName("PRIORITY").asInteger();
  message.SendAt = optionalTime(aRow.fieldByName("SENDAT"));
  message.Flash = aRow.fieldByName("FLASH").asInteger() != 0;
  // OWNER names the process whose client waits only while a waiting message is still queued;
  // afterwards it names a sender's claim, so it is not copied into WaitingAt.
  if (message.Waiting && message.State == qsQueued) {
    message.WaitingAt = trimmed(aRow.fieldByName("OWNER").asString());
  }
  return message;
}

// Data messages are written to smsserver_out's SMSENCODING as "8", every other kind as "7".
const char* encodingText(TVTSMSManagerMessageType aType) {
  return aType == VTSMSMMT_DATA ? "8" : "7";
}

} // namespace

namespace {

// A claim made in a commit that did not happen is no claim.
void forgetNext(TNextClaim* aNext) {
  // Used after a failed save: a claim made in a transaction that did not commit is dropped, so the
  // sender does not act on it and looks for its next message itself.
  if (aNext != nullptr) {
    aNext->Looked = false;
    aNext->Message = TQueuedSMS();
  }
}

} // namespace

// The value of the CLIENTKEY column: account 7 with clientref "abc" gives "7:abc"; a message with
// no account gives "-1:abc", so equal clientrefs of different accounts never share a key.
std::string queueClientKey(int aAccountId, const std::string& aClientRef) {
  return std::to_string(aAccountId) + ":" + aClientRef;
}

TSMSQueueDatabase::~TSMSQueueDatabase() {
  // The cached statements belong to the shared connection, so they are freed while holding the
  // database lock.
  TDatabaseLock lock(fDatabase.getCSDatabase());
  fStatements.clear();
}

template <typename R, typename F>
R TSMSQueueDatabase::inTransaction(const char* aOperation, R aFailure, bool aWarn, F&& aBody) {
  // With aWarn false a disconnected database answers aFailure at once without attempting the body;
  // with aWarn true every call is attempted through guarded.
  if (!aWarn && !fDatabase.isConnected()) {
    return aFailure;
  }
  return fDatabase.guarded(aOperation, aFailure, false, [&]() NO_THREAD_SAFETY_ANALYSIS {
    TFbTransaction transaction(&fDatabase.getIBBizDatabase());
    // No wait on locks: a row another transaction holds raises a lock conflict at once, which the
    // callers turn into "taken", "held" or a retry instead of blocking the sender.
    transaction.setLockTimeout(IC_FBNOWAIT);
    transaction.startTransaction();
    R result = aBody(transaction);
    // A body that rolled back to undo its own writes has ended the transaction already; only a
    // still open one is committed.
    if (transaction.inTransaction()) {
      transaction.commit();
    }
    // Runs only after a body that did not raise, whether it committed or rolled back.
    refreshSharedSnapshot();
    return result;
  });
}

// The smsserver_out key comes from the database's key generator, not from a column default.
std::int64_t TSMSQueueDatabase::nextOutKey() NO_THREAD_SAFETY_ANALYSIS {
  return fDatabase.nextKey(TBizDatabase::ktSMSOut);
}

void TSMSQueueDatabase::refreshSharedSnapshot() {
  const auto now = std::chrono::steady_clock::now();
  // At most once per second of steady time: calls within the second after the last refresh do
  // nothing, so a burst of queue operations costs one writeAndRestart.
  if (now - fSnapshotRefreshed >= std::chrono::seconds(1)) {
    fSnapshotRefreshed = now;
    fDatabase.writeAndRestart("queue");
  }
}

// One statement per distinct SQL text, so texts built with literals (row limits, state lists,
// prefix counts) each get an entry of their own. A caller must finish reading a statement before
// asking for the same text again, because both requests return the same object.
TFbStatement& TSMSQueueDatabase::statement(TFbTransaction& aTransaction, const std::string& aSQL) {
  auto found = fStatements.find(aSQL);
  if (found == fStatements.end()) {
    auto created = std::make_unique<TFbStatement>(&fDatabase.getIBBizDatabase(), &aTransaction);
    created->setSQL(aSQL);
    found = fStatements.emplace(aSQL, std::move(created)).first;
  }
  TFbStatement& prepared = *found->second;
  // Rebound on every request, since a cached statement may last have run in a transaction that has
  // ended.
  prepared.setTransaction(&aTransaction);
  if (!prepared.isPrepared()) {
    // New, or freed with a connection that closed since.
    try {
      prepared.prepare();
    } catch (...) {
      // A statement that failed to prepare is dropped, so the next request for that text builds a
      // new one instead of reusing it.
      fStatements.erase(found);
      throw;
    }
  }
  return prepared;
}

// Replaces aMessage.Parts with the stored parts in part order; a null MR or REPORTSTATUS reads as
// -1 and a state name that does not parse keeps the part's default.
void TSMSQueueDatabase::readParts(TFbTransaction& aTransaction, TQueuedSMS& aMessage) {
  TFbStatement& parts =
      statement(aTransaction, "select * from SMSSERVER_QUEUEPARTS where MESSAGEID = :varID "
                              "order by PARTNUMBER");
  bindParameter(parts, {aMessage.Id});
  parts.execQuery();
  aMessage.Parts.clear();
  while (!parts.eof()) {
    TQueuedSMSPart part;
    part.Number = parts.fieldByName("PARTNUMBER").asInteger();
    (void)tryQueuedSMSPartStateFromName(trimmed(parts.fieldByName("STATE").asString()), part.State);
    const TSQLValue& reference = parts.fieldByName("MR");
    part.MessageReference = reference.isNull() ? -1 : reference.asInteger();
    part.PDU = parts.fieldByName("PDU").asString();
    part.Sent = optionalTime(parts.fieldByName("SENT"));
    const TSQLValue& status = parts.fieldByName("REPORTSTATUS");
    part.ReportStatus = status.isNull() ? -1 : status.asInteger();
    part.Reported = optionalTime(parts.fieldByName("REPORTED"));
    aMessage.Parts.push_back(part);
    parts.next();
  }
  parts.close();
}

// aWhere is appended to "select * ... where" and must bind to aParams in placeholder order. All
// rows are read and the statement closed before any parts are read, since readParts runs its own
// statement in the same transaction.
std::vector<TQueuedSMS> TSMSQueueDatabase::messagesWhere(TFbTransaction& aTransaction,
                                                         const std::string& aWhere,
                                                         const TSQLParams& aParams) {
  TFbStatement& rows = statement(aTransaction, "select * from SMSSERVER_QUEUE where " + aWhere);
  bindParameter(rows, aParams);
  rows.execQuery();
  std::vector<TQueuedSMS> messages;
  while (!rows.eof()) {
    messages.push_back(messageOf(rows));
    rows.next();
  }
  rows.close();
  for (TQueuedSMS& message : messages) {
    readParts(aTransaction, message);
  }
  return messages;
}

// aMessage is left untouched when no row has that key.
bool TSMSQueueDatabase::loadIn(TFbTransaction& aTransaction, std::int64_t aId,
                               TQueuedSMS& aMessage) {
  std::vector<TQueuedSMS> found = messagesWhere(aTransaction, "ID = :varID", {aId});
  if (found.empty()) {
    return false;
  }
  aMessage = std::move(found.front());
  return true;
}

// Retries on a unique violation or a lock conflict; any other error, and the 220th failure, is
// raised. The pause is min(2 × attempt, 50) ms: attempts 1 to 24 pause 2 to 48 ms (600 ms in all),
// attempts 25 to 219 pause 50 ms each (9750 ms), about 10.4 seconds before giving up.
TEnqueueResult TSMSQueueDatabase::enqueue(const TQueuedSMS& aMessage, TDateTime aClientRefSince) {
  for (int attempt = 1;; ++attempt) {
    try {
      return enqueueOnce(aMessage, aClientRefSince);
    } catch (const EFbError& e) {
      if ((!e.isUniqueViolation() && !e.isLockConflict()) || attempt >= IC_CLIENTREFATTEMPTS) {
        throw;
      }
    }
    // Another insert of the same clientref came first, in this process or another one, and
    // may not have ended yet: once it has, this one finds it and is its repeat (or, should it
    // have been rolled back, the first).
    if (attempt == 1 && Logger().isDebug()) {
      Logger().debug(SC_LOGMODULE_SMSQUEUE, "clientref \"" + aMessage.ClientRef +
                                                "\" is being stored by another request, "
                                                "its outcome is awaited");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2 * attempt, 50)));
  }
}

// In one transaction: looks up the account's clientref, answers a repeat or a conflict when its
// message lies within the window, otherwise frees the key from an older message and inserts the
// new message with its parts. A disconnected database gives a default TEnqueueResult.
TEnqueueResult TSMSQueueDatabase::enqueueOnce(const TQueuedSMS& aMessage,
                                              TDateTime aClientRefSince) {
  TEnqueueResult notConnected;
  return inTransaction("enqueueSMS", notConnected, true, [&](TFbTransaction& aTransaction) {
    TEnqueueResult result;
    const std::string clientKey = aMessage.ClientRef.empty()
                                      ? std::string()
                                      : queueClientKey(aMessage.AccountId, aMessage.ClientRef);
    if (!clientKey.empty()) {
      std::vector<TQueuedSMS> named =
          messagesWhere(aTransaction, "CLIENTKEY = :varKEY", {clientKey});
      // The window counts from the stored message's creation: with aClientRefSince 24 hours before
      // now, a message made 25 hours ago no longer answers for its clientref.
      if (!named.empty() && named.front().Created >= aClientRefSince) {
        const TQueuedSMS& stored = named.front();
        // Only receiver, kind and text decide whether a request repeats its clientref's message; a
        // different SendAt, priority or modem still counts as the same SMS.
        const bool same = stored.Receiver == aMessage.Receiver && stored.Kind == aMessage.Kind &&
                          stored.Text == aMessage.Text;
        result.Status = same ? esRepeated : esConflict;
        result.Message = stored;
        return result;
      }
      if (!named.empty()) {
        // The older message keeps its row and state but loses its key, so the new message can take
        // the key and a later lookup finds only the new one.
        TFbStatement& release = statement(
            aTransaction, "update SMSSERVER_QUEUE set CLIENTKEY = null where ID = :varID");
        bindParameter(release, {named.front().Id});
        release.execQuery();
      }
    }
    // The key comes from SMSSERVER_QUEUE_GEN and is returned by the insert; state, attempt count
    // and error code start as literals rather than values from aMessage.
    TFbStatement& insert = statement(
        aTransaction,
        "insert into SMSSERVER_QUEUE (ID, ACCOUNTID, CLIENTREF, CLIENTKEY, STATE, KIND, RECEIVER, "
        "SMSTEXT, CONCATREF, WAITING, STATUSREPORT, CREATED, EXPIRES, NEXT_ATTEMPT, ATTEMPTS, "
        "ERRORCODE, OWNER, MODEM, PRIORITY, SENDAT, FLASH) values (GEN_ID(SMSSERVER_QUEUE_GEN, "
        "1), :varACCOUNTID, :varCLIENTREF, :varCLIENTKEY, 'queued', :varKIND, :varRECEIVER, "
        ":varSMSTEXT, :varCONCATREF, :varWAITING, :varSTATUSREPORT, :varCREATED, :varEXPIRES, "
        ":varNEXT_ATTEMPT, 0, 0, :varOWNER, :varMODEM, :varPRIORITY, :varSENDAT, :varFLASH) "
        "returning ID");
    // OWNER is written as WaitingAt, the process whose client waits; it is null for a message no
    // client waits for, which any sender may then reserve.
    bindParameter(
        insert,
        {aMessage.AccountId < 0 ? TSQLValue::null()
                                : TSQLValue(static_cast<std::int64_t>(aMessage.AccountId)),
         textOrNull(aMessage.ClientRef), textOrNull(clientKey), queuedSMSKindName(aMessage.Kind),
         aMessage.Receiver, aMessage.Text, aMessage.ConcatReference, aMessage.Waiting ? 1 : 0,
         aMessage.StatusReport ? 1 : 0, aMessage.Created, aMessage.Expires, aMessage.NextAttempt,
         textOrNull(clipped(aMessage.WaitingAt, IC_OWNERLENGTH)),
         textOrNull(clipped(aMessage.Modem, IC_MODEMLENGTH)), aMessage.Priority,
         aMessage.SendAt ? TSQLValue(*aMessage.SendAt) : TSQLValue::null(),
         aMessage.Flash ? 1 : 0});
    insert.execQuery();
    // The answer is aMessage with its new key and state queued; its Parts are carried over as
    // given.
    result.Message = aMessage;
    result.Message.Id = insert.fieldByName("ID").asInt64();
    result.Message.State = qsQueued;
    insert.close();
    TFbStatement& part =
        statement(aTransaction, "insert into SMSSERVER_QUEUEPARTS (MESSAGEID, PARTNUMBER, STATE) "
                                "values (:varID, :varPART, 'queued')");
    // Each part starts queued without a PDU; claimPart or handOverPart writes the PDU once a
    // sender takes the part.
    for (const TQueuedSMSPart& each : aMessage.Parts) {
      bindParameter(part, {result.Message.Id, each.Number});
      part.execQuery();
    }
    // Posted in the same transaction, so other processes' senders hear of the message only when it
    // commits.
    postQueued(aTransaction);
    result.Status = esAccepted;
    return result;
  });
}

bool TSMSQueueDatabase::load(std::int64_t aId, TQueuedSMS& aMessage) {
  return inTransaction("loadQueuedSMS", false, true, [&](TFbTransaction& aTransaction) {
    return loadIn(aTransaction, aId, aMessage);
  });
}

// The same window rule as enqueueOnce: a message created before aSince is not found, even though
// it may still hold the key.
bool TSMSQueueDatabase::findByClientRef(int aAccountId, const std::string& aClientRef,
                                        TDateTime aSince, TQueuedSMS& aMessage) {
  return inTransaction("findQueuedSMS", false, true, [&](TFbTransaction& aTransaction) {
    std::vector<TQueuedSMS> found =
        messagesWhere(aTransaction, "CLIENTKEY = :varKEY and CREATED >= :varSINCE",
                      {queueClientKey(aAccountId, aClientRef), aSince});
    if (found.empty()) {
      return false;
    }
    aMessage = std::move(found.front());
    return true;
  });
}

namespace {

// The accounts in the order of their turns after aLast: those after it in account order, then
// from the first up to it.
std::vector<std::int64_t> accountsInTurn(std::vector<std::int64_t> aAccounts,
                                         std::optional<int> aLast) {
  // Sorted turns with the last account moved behind the others: accounts {3, -1, 7, 5} after 5
  // give {7, -1, 3, 5}; after 4, which has no due message, they give {5, 7, -1, 3}; with no last
  // account they stay in ascending order.
  std::sort(aAccounts.begin(), aAccounts.end());
  if (aLast) {
    const auto next = std::upper_bound(aAccounts.begin(), aAccounts.end(), *aLast);
    std::rotate(aAccounts.begin(), next, aAccounts.end());
  }
  return aAccounts;
}

} // namespace

// aWarn is false: a disconnected database gives drUnavailable without trying.
TDueResult TSMSQueueDatabase::nextDueMessage(TDateTime aNow, bool aWaitingOnly,
                                             const std::string& aOwner, const TDueFilter& aFilter,
                                             TQueuedSMS& aMessage) {
  return inTransaction("nextDueQueuedSMS", drUnavailable, false, [&](TFbTransaction& aTransaction) {
    return nextDueIn(aTransaction, aNow, aWaitingOnly, aOwner, aFilter, aMessage);
  });
}

// Picks the next due message account by account in turns after aFilter.LastAccount, reserving or
// claiming it in aTransaction. Parameters bind in the order their placeholders appear, so each
// push_back follows the SQL text it belongs to.
TDueResult TSMSQueueDatabase::nextDueIn(TFbTransaction& aTransaction, TDateTime aNow,
                                        bool aWaitingOnly, const std::string& aOwner,
                                        const TDueFilter& aFilter, TQueuedSMS& aMessage) {
  TSQLParams params{aNow, clipped(aOwner, IC_OWNERLENGTH)};
  if (!aWaitingOnly) {
    params.push_back(aNow); // the end of another process's reservation
  }
  std::string modem;
  // With a modem named, a message must name that modem or name none; unnamed messages may further
  // be limited to receivers with one of the given prefixes.
  if (!aFilter.Modem.empty()) {
    params.push_back(clipped(aFilter.Modem, IC_MODEMLENGTH));
    std::string unnamed = "MODEM is null";
    if (aFilter.ReceiverPrefixes) {
      std::string receivers;
      for (const std::string& prefix : *aFilter.ReceiverPrefixes) {
        // Each prefix gets a placeholder named after its position: for a non-waiting search with a
        // modem, prefixes {"+49", "+43"} become ":varP4" and ":varP5". An empty prefix list gives
        // "1 = 0", so no unnamed message passes.
        receivers += std::string(receivers.empty() ? "" : " or ") + "RECEIVER starting with :varP" +
                     std::to_string(params.size());
        params.push_back(prefix);
      }
      unnamed += " and (" + (receivers.empty() ? std::string("1 = 0") : receivers) + ")";
    }
    modem = " and (MODEM = :varMODEM or (" + unnamed + "))";
  }
  // A waiting message only for the process whose client waits; another one only when no
  // other process reserved it, or its reservation ended.
  const std::string due =
      std::string("STATE = 'queued' and NEXT_ATTEMPT <= :varNOW and ") +
      (aWaitingOnly ? "WAITING = 1 and (OWNER = :varOWNER or OWNER is null)"
                    : "(OWNER = :varOWNER or OWNER is null or (WAITING = 0 and (LEASE_END is "
                      "null or LEASE_END <= :varNOW)))") +
      modem;
  // Messages with no account appear as turn -1.
  TFbStatement& accounts = statement(
      aTransaction,
      "select distinct coalesce(ACCOUNTID, -1) as TURN from SMSSERVER_QUEUE where " + due);
  bindParameter(accounts, params);
  accounts.execQuery();
  std::vector<std::int64_t> turns;
  while (!accounts.eof()) {
    turns.push_back(accounts.fieldByName("TURN").asInt64());
    accounts.next();
  }
  accounts.close();
  // Of each account in turn its due messages by priority, then as they are due; the first
  // the filter lets through is taken.
  for (const std::int64_t account : accountsInTurn(std::move(turns), aFilter.LastAccount)) {
    // Copied per account, since only an account with a key adds the TURN parameter.
    TSQLParams accountParams = params;
    std::string ofAccount = " and ACCOUNTID is null";
    if (account >= 0) {
      ofAccount = " and ACCOUNTID = :varTURN";
      accountParams.push_back(account);
    }
    // At most IC_DUESCAN due messages of one account are looked through, highest priority first,
    // then by due time and key; one further down is not reached in this call.
    TFbStatement& rows =
        statement(aTransaction, "select * from SMSSERVER_QUEUE where " + due + ofAccount +
                                    " order by coalesce(PRIORITY, 0) desc, NEXT_ATTEMPT, ID rows " +
                                    std::to_string(IC_DUESCAN));
    bindParameter(rows, accountParams);
    rows.execQuery();
    bool found = false;
    while (!found && !rows.eof()) {
      TQueuedSMS message = messageOf(rows);
      // Accepts may pass over a message (another modem's prefix, for one). Of those it passes, a
      // claim is made directly when both Claim and ReserveUntil are set; otherwise reserve either
      // marks the message or, with no ReserveUntil or for a waiting message, takes it without
      // writing.
      if (!aFilter.Accepts || aFilter.Accepts(message)) {
        found = aFilter.Claim && aFilter.ReserveUntil
                    ? claimDue(aTransaction, message, aOwner, aNow, *aFilter.ReserveUntil)
                    : reserve(aTransaction, message, aOwner, aNow, aFilter.ReserveUntil);
      }
      if (found) {
        aMessage = std::move(message);
      }
      rows.next();
    }
    rows.close();
    // Parts are read only after the rows are closed, for the same reason as in messagesWhere.
    if (found) {
      readParts(aTransaction, aMessage);
      return drFound;
    }
  }
  return drNone;
}

// Claims the sender's next message in the transaction that saves the current one, so both take
// effect in one commit.
void TSMSQueueDatabase::claimNextIn(TFbTransaction& aTransaction, TNextClaim* aNext) {
  if (aNext == nullptr) {
    return;
  }
  aNext->Looked = false;
  aNext->Message = TQueuedSMS();
  try {
    aNext->Result =
        nextDueIn(aTransaction, aNext->Now, false, aNext->Owner, aNext->Filter, aNext->Message);
    aNext->Looked = true;
  } catch (const EFbError& e) {
    // A lost connection fails the whole transaction, and the caller then forgets the claim; any
    // other error leaves Looked false and the save goes ahead.
    if (e.isConnectionLost()) {
      throw;
    }
    // The failed statement undid its own work; the sender looks on its own.
    Logger().warn(SC_LOGMODULE_SMSQUEUE,
                  std::string("the next message could not be claimed with an outcome: ") +
                      e.what());
  }
}

bool TSMSQueueDatabase::reserve(TFbTransaction& aTransaction, const TQueuedSMS& aMessage,
                                const std::string& aOwner, TDateTime aNow,
                                std::optional<TDateTime> aUntil) {
  // Without a reservation end nothing is written and the message counts as found for this sender.
  if (!aUntil || aMessage.Waiting) {
    return true; // a waiting message is its own process's already
  }
  // The where clause repeats the due conditions, so a message another process reserved or claimed
  // after the select is left alone; success is exactly one changed row.
  TFbStatement& reservation = statement(
      aTransaction,
      "update SMSSERVER_QUEUE set OWNER = :varOWNER, LEASE_END = :varUNTIL where ID = :varID and "
      "STATE = 'queued' and WAITING = 0 and (OWNER = :varMINE or OWNER is null or LEASE_END is "
      "null or LEASE_END <= :varNOW)");
  try {
    const std::string owner = clipped(aOwner, IC_OWNERLENGTH);
    bindParameter(reservation, {owner, *aUntil, aMessage.Id, owner, aNow});
    reservation.execQuery();
  } catch (const EFbError& e) {
    if (e.isLockConflict()) {
      return false; // another process reserves or claims it at this moment
    }
    throw;
  }
  return reservation.rowsAffected() == 1;
}

// Like reserve, but moves the message to sending in the same update; aMessage.State changes only
// when the row did.
bool TSMSQueueDatabase::claimDue(TFbTransaction& aTransaction, TQueuedSMS& aMessage,
                                 const std::string& aOwner, TDateTime aNow, TDateTime aUntil) {
  // The conditions of the due message: a waiting one is its process's already.
  TFbStatement& claim = statement(
      aTransaction,
      "update SMSSERVER_QUEUE set STATE = 'sending', OWNER = :varOWNER, LEASE_END = :varUNTIL "
      "where ID = :varID and STATE = 'queued' and (OWNER = :varMINE or OWNER is null or "
      "(WAITING = 0 and (LEASE_END is null or LEASE_END <= :varNOW)))");
  try {
    const std::string owner = clipped(aOwner, IC_OWNERLENGTH);
    bindParameter(claim, {owner, aUntil, aMessage.Id, owner, aNow});
    claim.execQuery();
  } catch (const EFbError& e) {
    if (e.isLockConflict()) {
      return false; // another process reserves or claims it at this moment
    }
    throw;
  }
  if (claim.rowsAffected() != 1) {
    return false;
  }
  aMessage.State = qsSending;
  return true;
}

void TSMSQueueDatabase::releaseReservation(std::int64_t aId, const std::string& aOwner) {
  // aWarn is false and the result is not used: a release that cannot be written leaves the
  // reservation to end with its lease.
  inTransaction("releaseQueuedSMS", false, false, [&](TFbTransaction& aTransaction) {
    // A claim taken when the message was found goes back to the queue as well: none of its
    // parts was handed over in this attempt.
    TFbStatement& release = statement(
        aTransaction, "update SMSSERVER_QUEUE set STATE = 'queued', OWNER = null, LEASE_END = "
                      "null where ID = :varID and (STATE = 'queued' or STATE = 'sending') and "
                      "WAITING = 0 and OWNER = :varOWNER");
    // Only this owner's reservation or claim of a non-waiting message is released, back to queued
    // with no owner.
    bindParameter(release, {aId, clipped(aOwner, IC_OWNERLENGTH)});
    release.execQuery();
    if (release.rowsAffected() == 1) {
      postQueued(aTransaction); // the senders of other processes may take it now
    }
    return true;
  });
}

// Claims the message for one part: a queued message, or one this owner already holds as sending,
// becomes sending with a new lease, attempt count and modem, and the part becomes sending with its
// PDU. Both updates commit together or not at all.
TClaimResult TSMSQueueDatabase::claimPart(std::int64_t aId, int aPart, const std::string& aPDU,
                                          const TPartClaim& aClaim) {
  return inTransaction("claimQueuedSMS", clFailed, true, [&](TFbTransaction& aTransaction) {
    const std::string owner = clipped(aClaim.Owner, IC_OWNERLENGTH);
    TFbStatement& claim = statement(
        aTransaction,
        "update SMSSERVER_QUEUE set STATE = 'sending', OWNER = :varOWNER, LEASE_END = :varLEASE, "
        "ATTEMPTS = :varATTEMPTS, TAKENBY = :varTAKENBY "
        "where ID = :varID and (STATE = 'queued' or (STATE = 'sending' and OWNER = :varMINE))");
    try {
      bindParameter(claim, {owner, aClaim.LeaseEnd, aClaim.Attempts,
                            textOrNull(clipped(aClaim.Modem, IC_MODEMLENGTH)), aId, owner});
      claim.execQuery();
    } catch (const EFbError& e) {
      if (e.isLockConflict()) {
        return clTaken; // another process is claiming it now
      }
      throw;
    }
    // No changed row means another process claimed it or it left these states, and the rollback
    // keeps a half-claim from being committed.
    if (claim.rowsAffected() != 1) {
      aTransaction.rollback();
      return clTaken;
    }
    TFbStatement& part =
        statement(aTransaction, "update SMSSERVER_QUEUEPARTS set STATE = 'sending', PDU = :varPDU "
                                "where MESSAGEID = :varID and PARTNUMBER = :varPART");
    bindParameter(part, {aPDU, aId, aPart});
    part.execQuery();
    // The message row was updated but the part does not exist: the rollback undoes the message's
    // claim as well.
    if (part.rowsAffected() != 1) {
      aTransaction.rollback();
      return clFailed;
    }
    return clClaimed;
  });
}

// aParams hold the values of aSet in order; the message key and part number are appended after
// them to fill the where clause. True only when exactly one part row changed.
bool TSMSQueueDatabase::updatePart(const char* aOperation, const std::string& aSet,
                                   TSQLParams aParams, std::int64_t aId, int aPart) {
  return inTransaction(aOperation, false, true, [&](TFbTransaction& aTransaction) {
    TFbStatement& update =
        statement(aTransaction, "update SMSSERVER_QUEUEPARTS set " + aSet +
                                    " where MESSAGEID = :varID and PARTNUMBER = :varPART");
    aParams.push_back(aId);
    aParams.push_back(aPart);
    bindParameter(update, aParams);
    update.execQuery();
    return update.rowsAffected() == 1;
  });
}

// Records, before a part is handed to a modem, that it may reach the network: the lease is renewed
// only while this owner still holds the sending claim, and the part goes from sending to
// uncertain. A disconnected database answers hoHeld.
THandOverRecord TSMSQueueDatabase::recordPartHandingOver(std::int64_t aId, int aPart,
                                                         const TPartClaim& aClaim) {
  return inTransaction("recordPartHandingOver", hoHeld, true, [&](TFbTransaction& aTransaction) {
    TFbStatement& lease = statement(
        aTransaction, "update SMSSERVER_QUEUE set LEASE_END = :varLEASE where ID = :varID and "
                      "STATE = 'sending' and OWNER = :varOWNER");
    TFbStatement& part = statement(
        aTransaction, "update SMSSERVER_QUEUEPARTS set STATE = 'uncertain' where MESSAGEID = "
                      ":varID and PARTNUMBER = :varPART and STATE = 'sending'");
    try {
      bindParameter(lease, {aClaim.LeaseEnd, aId, clipped(aClaim.Owner, IC_OWNERLENGTH)});
      lease.execQuery();
      // The lease update comes first, so a message taken over or ended is detected before any part
      // is marked.
      if (lease.rowsAffected() != 1) {
        aTransaction.rollback();
        return hoLost; // taken over by another process
      }
      bindParameter(part, {aId, aPart});
      part.execQuery();
    } catch (const EFbError& e) {
      if (e.isLockConflict()) {
        aTransaction.rollback();
        return hoHeld; // the lease renewal, or another process taking it over
      }
      throw;
    }
    if (part.rowsAffected() != 1) {
      aTransaction.rollback();
      return hoLost;
    }
    return hoRecorded;
  });
}

// Like recordPartHandingOver, but also writes the attempt count, modem and PDU, and accepts a part
// that is still queued as well as one that is sending.
THandOverRecord TSMSQueueDatabase::handOverPart(std::int64_t aId, int aPart,
                                                const std::string& aPDU, const TPartClaim& aClaim) {
  return inTransaction("handOverQueuedSMSPart", hoHeld, true, [&](TFbTransaction& aTransaction) {
    TFbStatement& lease = statement(
        aTransaction, "update SMSSERVER_QUEUE set LEASE_END = :varLEASE, ATTEMPTS = :varATTEMPTS, "
                      "TAKENBY = :varTAKENBY where ID = :varID and STATE = 'sending' and OWNER = "
                      ":varOWNER");
    TFbStatement& part = statement(
        aTransaction, "update SMSSERVER_QUEUEPARTS set STATE = 'uncertain', PDU = :varPDU where "
                      "MESSAGEID = :varID and PARTNUMBER = :varPART and (STATE = 'queued' or "
                      "STATE = 'sending')");
    try {
      bindParameter(lease, {aClaim.LeaseEnd, aClaim.Attempts,
                            textOrNull(clipped(aClaim.Modem, IC_MODEMLENGTH)), aId,
                            clipped(aClaim.Owner, IC_OWNERLENGTH)});
      lease.execQuery();
      if (lease.rowsAffected() != 1) {
        aTransaction.rollback();
        return hoLost; // taken over by another process, or cancelled
      }
      bindParameter(part, {aPDU, aId, aPart});
      part.execQuery();
    } catch (const EFbError& e) {
      if (e.isLockConflict()) {
        aTransaction.rollback();
        return hoHeld; // the lease renewal, or another process taking it over
      }
      throw;
    }
    if (part.rowsAffected() != 1) {
      aTransaction.rollback();
      return hoLost;
    }
    return hoRecorded;
  });
}

// A negative reference is stored as null, so the SC_REPORTEDPART lookup by MR never finds that
// part. The part's current state is not checked.
bool TSMSQueueDatabase::recordPartSent(std::int64_t aId, int aPart, int aReference,
                                       TDateTime aWhen) {
  return updatePart("recordPartSent", "STATE = 'sent', MR = :varMR, SENT = :varSENT",
                    {aReference < 0 ? TSQLValue::null() : TSQLValue(aReference), aWhen}, aId,
                    aPart);
}

bool TSMSQueueDatabase::recordPartReport(std::int64_t aId, int aPart, TQueuedSMSPartState aState,
                                         int aStatus, TDateTime aWhen) {
  return updatePart("recordPartReport",
                    "STATE = :varSTATE, REPORTSTATUS = :varREPORTSTATUS, REPORTED = :varREPORTED",
                    {queuedSMSPartStateName(aState), aStatus, aWhen}, aId, aPart);
}

bool TSMSQueueDatabase::applyReport(const TReportTarget& aTarget, const TPartReport& aReport,
                                    const TConcludeReport& aConclude, TAppliedReport& aApplied) {
  return inTransaction("applyReport", false, true, [&](TFbTransaction& aTransaction) {
    return applyReportIn(aTransaction, aTarget, aReport, aConclude, aApplied);
  });
}

// Saves the message, its outbox row and part updates, applies a status report and claims the next
// message, all in one commit.
bool TSMSQueueDatabase::saveMessageWithReport(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                              const std::optional<TOutboxRow>& aRow,
                                              const std::vector<TPartUpdate>& aParts,
                                              const TReportTarget& aTarget,
                                              const TPartReport& aReport,
                                              const TConcludeReport& aConclude,
                                              TAppliedReport& aApplied, TNextClaim* aNext) {
  const std::int64_t outId = aMessage.OutId;
  const bool saved =
      inTransaction("saveQueuedSMSWithReport", false, true, [&](TFbTransaction& aTransaction) {
        // The outbox key is reset at the start of every run of the body, so a key that
        // insertOutRow gave in a run that did not commit is not kept when the body runs again.
        aMessage.OutId = outId; // as before a run that the lost connection undid
        if (!writeMessage(aTransaction, aMessage, aFrom, aRow, aParts)) {
          aTransaction.rollback();
          return false;
        }
        if (!applyReportIn(aTransaction, aTarget, aReport, aConclude, aApplied)) {
          // A report whose part is not found does not stop the save; Id 0 tells the caller it was
          // not applied.
          aApplied.Id = 0; // no such part: the message alone
        }
        claimNextIn(aTransaction, aNext);
        return true;
      });
  if (!saved) {
    aMessage.OutId = outId;
    forgetNext(aNext);
  }
  return saved;
}

// Writes a status report to its part: the part named by aTarget, or, when aTarget.Id is not
// positive, the part SC_REPORTEDPART finds by message reference and recipient. The part is written
// whatever state it is in; then the whole message is read again and aConclude may give it a new
// state.
bool TSMSQueueDatabase::applyReportIn(TFbTransaction& aTransaction, const TReportTarget& aTarget,
                                      const TPartReport& aReport, const TConcludeReport& aConclude,
                                      TAppliedReport& aApplied) {
  aApplied = TAppliedReport{aTarget.Id, aTarget.Part, false, {}};
  if (aApplied.Id <= 0) {
    const auto keys =
        partKeys(aTransaction, SC_REPORTEDPART, {aTarget.Reference, aTarget.Recipient});
    if (keys.empty()) {
      return false;
    }
    std::tie(aApplied.Id, aApplied.Part) = keys.front();
  }
  TFbStatement& part = statement(
      aTransaction, "update SMSSERVER_QUEUEPARTS set STATE = :varSTATE, REPORTSTATUS = "
                    ":varREPORTSTATUS, REPORTED = :varREPORTED where MESSAGEID = :varID and "
                    "PARTNUMBER = :varPART");
  bindParameter(part, {queuedSMSPartStateName(aReport.State), aReport.Status, aReport.When,
                       aApplied.Id, aApplied.Part});
  part.execQuery();
  if (part.rowsAffected() != 1) {
    return false; // nothing written
  }
  // True once the part was written, even when the message cannot be read again or no conclusion is
  // asked for.
  if (!loadIn(aTransaction, aApplied.Id, aApplied.Message) || !aConclude) {
    return true;
  }
  // The message's new state in the same commit as the report that gave it.
  const std::optional<TReportConclusion> conclusion = aConclude(aApplied.Message);
  if (conclusion) {
    // The conclusion is written only from the state it names; Concluded is false when another
    // writer changed the message first.
    aApplied.Concluded =
        writeMessage(aTransaction, aApplied.Message, conclusion->From, conclusion->Row, {});
  }
  return true;
}

void TSMSQueueDatabase::writePart(TFbTransaction& aTransaction, std::int64_t aId,
                                  const TPartUpdate& aPart) {
  // A sent part gets its message reference and send time as well; any other state changes only
  // STATE. The number of changed rows is not checked.
  if (aPart.State == qpSent) {
    TFbStatement& sent = statement(
        aTransaction, "update SMSSERVER_QUEUEPARTS set STATE = 'sent', MR = :varMR, SENT = "
                      ":varSENT where MESSAGEID = :varID and PARTNUMBER = :varPART");
    bindParameter(
        sent, {aPart.MessageReference < 0 ? TSQLValue::null() : TSQLValue(aPart.MessageReference),
               timeOrNull(aPart.Sent), aId, aPart.Number});
    sent.execQuery();
    return;
  }
  TFbStatement& state =
      statement(aTransaction, "update SMSSERVER_QUEUEPARTS set STATE = :varSTATE where "
                              "MESSAGEID = :varID and PARTNUMBER = :varPART");
  bindParameter(state, {queuedSMSPartStateName(aPart.State), aId, aPart.Number});
  state.execQuery();
}

bool TSMSQueueDatabase::saveMessage(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                    const std::optional<TOutboxRow>& aRow,
                                    const std::vector<TPartUpdate>& aParts, TNextClaim* aNext) {
  const std::int64_t outId = aMessage.OutId;
  const bool saved = inTransaction("saveQueuedSMS", false, true, [&](TFbTransaction& aTransaction) {
    aMessage.OutId = outId; // as before a run that the lost connection undid
    if (!writeMessage(aTransaction, aMessage, aFrom, aRow, aParts)) {
      aTransaction.rollback();
      return false;
    }
    claimNextIn(aTransaction, aNext);
    return true;
  });
  if (!saved) {
    aMessage.OutId = outId;
    forgetNext(aNext);
  }
  return saved;
}

// Writes the message from state aFrom, then its parts and outbox row; nothing else is written when
// the message left aFrom, and the caller rolls back.
bool TSMSQueueDatabase::writeMessage(TFbTransaction& aTransaction, TQueuedSMS& aMessage,
                                     TQueuedSMSState aFrom, const std::optional<TOutboxRow>& aRow,
                                     const std::vector<TPartUpdate>& aParts) {
  if (!updateQueuedRow(aTransaction, aMessage, aFrom)) {
    return false; // nothing written
  }
  for (const TPartUpdate& part : aParts) {
    writePart(aTransaction, aMessage.Id, part);
  }
  if (aMessage.State == qsQueued) {
    postQueued(aTransaction); // another process's modem may take it when it is due
  }
  if (!aRow) {
    return true;
  }
  // The first outbox write inserts a row and stores its key in aMessage.OutId; later writes update
  // that row.
  if (aMessage.OutId <= 0) {
    aMessage.OutId = insertOutRow(aTransaction, aMessage, *aRow);
  } else {
    updateOutRow(aTransaction, *aRow, aMessage.OutId);
  }
  return true;
}

bool TSMSQueueDatabase::updateQueuedRow(TFbTransaction& aTransaction, const TQueuedSMS& aMessage,
                                        TQueuedSMSState aFrom) {
  // The claim ends with any state but sending.
  const char* claim = aMessage.State == qsSending ? "" : ", OWNER = null, LEASE_END = null";
  TFbStatement& update = statement(
      aTransaction,
      std::string("update SMSSERVER_QUEUE set STATE = :varSTATE, NEXT_ATTEMPT = :varNEXT, "
                  "EXPIRES = :varEXPIRES, WAITING = :varWAITING, "
                  "ATTEMPTS = :varATTEMPTS, ERRORCODE = :varERRORCODE, ERRORTEXT = "
                  ":varERRORTEXT, SENT = :varSENT, DELIVERED = :varDELIVERED") +
          claim + " where ID = :varID and STATE = :varFROM");
  bindParameter(update, {queuedSMSStateName(aMessage.State), aMessage.NextAttempt, aMessage.Expires,
                         aMessage.Waiting ? 1 : 0, aMessage.Attempts, aMessage.ErrorCode,
                         textOrNull(clipped(aMessage.ErrorText, IC_ERRORTEXTLENGTH)),
                         timeOrNull(aMessage.SentAt), timeOrNull(aMessage.DeliveredAt), aMessage.Id,
                         queuedSMSStateName(aFrom)});
  update.execQuery();
  return update.rowsAffected() == 1;
}

// Inserts the outbox row for a message and links it through OUTID in the same transaction; type,
// originator, gateway, ports and priority are fixed values, and the status report and flash flags
// come from the message.
std::int64_t TSMSQueueDatabase::insertOutRow(TFbTransaction& aTransaction,
                                             const TQueuedSMS& aMessage, const TOutboxRow& aRow) {
  const int report = aMessage.StatusReport ? 1 : 0;
  const std::int64_t outId = nextOutKey();
  TFbStatement& insert = statement(
      aTransaction,
      "insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, ORIGINATOR, "
      "SMSENCODING, STATUS_REPORT, FLASH_SMS, SRC_PORT, DST_PORT, PRIORITY, STATUS, ERRORS, "
      "GATEWAY_ID, SMSPDUDATA) values (:varID, 'O', :varRECIPIENT, :varSMSTEXT, "
      ":varCREATE_DATE, '0', :varSMSENCODING, :varSTATUS_REPORT, :varFLASH_SMS, 0, 0, 0, "
      ":varSTATUS, :varERRORS, '0', :varSMSPDUDATA)");
  bindParameter(insert, {outId, aRow.Recipient, aRow.Text, aRow.CreateDate, encodingText(aRow.Type),
                         report, aMessage.Flash ? 1 : 0, aRow.Status, aRow.Errors, aRow.PDUs});
  insert.execQuery();
  TFbStatement& link =
      statement(aTransaction, "update SMSSERVER_QUEUE set OUTID = :varOUT where ID = :varID");
  bindParameter(link, {outId, aMessage.Id});
  link.execQuery();
  return outId;
}

void TSMSQueueDatabase::updateOutRow(TFbTransaction& aTransaction, const TOutboxRow& aRow,
                                     std::int64_t aOutId) {
  TFbStatement& row = statement(
      aTransaction, "update smsserver_out set STATUS = :varSTATUS, ERRORS = :varERRORS, "
                    "CREATE_DATE = :varCREATE_DATE, SMSPDUDATA = :varSMSPDUDATA where ID = "
                    ":varID");
  bindParameter(row, {aRow.Status, aRow.Errors, aRow.CreateDate, aRow.PDUs, aOutId});
  row.execQuery();
}

std::vector<TQueuedSMS> TSMSQueueDatabase::expiredMessages(TDateTime aNow) {
  // aWarn is false: a disconnected database gives an empty list without trying.
  return inTransaction(
      "expiredQueuedSMS", std::vector<TQueuedSMS>(), false, [&](TFbTransaction& aTransaction) {
        // Every expired message is due (its next attempt is never later than its end): the
        // index finds them among the due ones.
        return messagesWhere(aTransaction,
                             "STATE = 'queued' and NEXT_ATTEMPT <= :varNOW and EXPIRES <= :varEND",
                             {aNow, aNow});
      });
}

std::optional<TDateTime> TSMSQueueDatabase::nextDue(TDateTime aAfter) {
  return inTransaction(
      "nextQueuedSMS", std::optional<TDateTime>(), false,
      [&](TFbTransaction& aTransaction) { return nextDueIn(aTransaction, aAfter); });
}

std::optional<TDateTime> TSMSQueueDatabase::nextDueIn(TFbTransaction& aTransaction,
                                                      TDateTime aAfter) {
  // Queued messages that are due at aAfter or earlier are not returned, only the earliest strictly
  // later one; none gives an empty optional.
  TFbStatement& next =
      statement(aTransaction, "select NEXT_ATTEMPT from SMSSERVER_QUEUE where STATE = 'queued' and "
                              "NEXT_ATTEMPT > :varAFTER order by STATE, NEXT_ATTEMPT rows 1");
  bindParameter(next, {aAfter});
  next.execQuery();
  std::optional<TDateTime> due;
  if (!next.eof()) {
    due = next.fieldByName("NEXT_ATTEMPT").asDateTime();
  }
  next.close();
  return due;
}

ISMSQueueStore::TNextWake TSMSQueueDatabase::nextWake(TDateTime aAfter, const std::string& aOwner,
                                                      TDateTime aNow) {
  return inTransaction("nextQueuedSMSWake", TNextWake(), false, [&](TFbTransaction& aTransaction) {
    // Both times are read in one transaction, so they come from the same state of the queue.
    return TNextWake{nextDueIn(aTransaction, aAfter), nextLeaseEndIn(aTransaction, aOwner, aNow)};
  });
}

void TSMSQueueDatabase::postQueued(TFbTransaction& aTransaction) {
  // An event posted in a transaction reaches its listeners only when the transaction commits, and
  // never when it rolls back.
  TFbStatement& post = statement(aTransaction, std::string("execute block as begin post_event '") +
                                                   SC_QUEUEEVENT + "'; end");
  post.execQuery();
}

// Other owners' sending claims whose lease ended strictly before aNow; a lease ending exactly at
// aNow has not ended yet, and this owner's claims are excluded.
std::vector<TQueuedSMS> TSMSQueueDatabase::expiredClaims(const std::string& aOwner,
                                                         TDateTime aNow) {
  return inTransaction("expiredQueuedSMSClaims", std::vector<TQueuedSMS>(), false,
                       [&](TFbTransaction& aTransaction) {
                         return messagesWhere(
                             aTransaction,
                             "STATE = 'sending' and OWNER <> :varOWNER and LEASE_END < :varNOW",
                             {clipped(aOwner, IC_OWNERLENGTH), aNow});
                       });
}

TClaimResult TSMSQueueDatabase::takeOverClaim(std::int64_t aId, const std::string& aOwner,
                                              TDateTime aNow, TDateTime aLeaseEnd) {
  return inTransaction("takeOverQueuedSMS", clFailed, true, [&](TFbTransaction& aTransaction) {
    // Moves the claim to aOwner without changing the message's state, only while its lease has
    // ended, is unset, or is already aOwner's.
    TFbStatement& claim = statement(
        aTransaction, "update SMSSERVER_QUEUE set OWNER = :varOWNER, LEASE_END = :varLEASE where "
                      "ID = :varID and STATE = 'sending' and (LEASE_END is null or LEASE_END < "
                      ":varNOW or OWNER = :varMINE)");
    try {
      const std::string owner = clipped(aOwner, IC_OWNERLENGTH);
      bindParameter(claim, {owner, aLeaseEnd, aId, aNow, owner});
      claim.execQuery();
    } catch (const EFbError& e) {
      if (e.isLockConflict()) {
        return clTaken; // its owner renews it now, or another process takes it over
      }
      throw;
    }
    if (claim.rowsAffected() != 1) {
      aTransaction.rollback();
      return clTaken;
    }
    return clClaimed;
  });
}

// Pushes every sending claim of aOwner whose lease ends before aBefore to aLeaseEnd in one
// statement, and answers how many were renewed, or -1 when not connected or a row is locked.
int TSMSQueueDatabase::renewClaims(const std::string& aOwner, TDateTime aBefore,
                                   TDateTime aLeaseEnd) {
  return inTransaction("renewQueuedSMSClaims", -1, false, [&](TFbTransaction& aTransaction) {
    TFbStatement& renew = statement(
        aTransaction, "update SMSSERVER_QUEUE set LEASE_END = :varLEASE where STATE = 'sending' "
                      "and OWNER = :varOWNER and LEASE_END < :varBEFORE");
    try {
      bindParameter(renew, {aLeaseEnd, clipped(aOwner, IC_OWNERLENGTH), aBefore});
      renew.execQuery();
    } catch (const EFbError& e) {
      if (e.isLockConflict()) {
        return -1; // a sender writes that row now; it renews the claim itself
      }
      throw;
    }
    return static_cast<int>(renew.rowsAffected());
  });
}

std::optional<TDateTime> TSMSQueueDatabase::nextLeaseEnd(const std::string& aOwner,
                                                         TDateTime aNow) {
  return inTransaction(
      "nextQueuedSMSLeaseEnd", std::optional<TDateTime>(), false,
      [&](TFbTransaction& aTransaction) { return nextLeaseEndIn(aTransaction, aOwner, aNow); });
}

std::optional<TDateTime> TSMSQueueDatabase::nextLeaseEndIn(TFbTransaction& aTransaction,
                                                           const std::string& aOwner,
                                                           TDateTime aNow) {
  // The earliest lease end among other processes' sending claims and their live reservations of
  // due queued messages. Rows with a null OWNER fail "OWNER <> :varOWNER" and never count. With no
  // match min gives one null row, so the result is empty.
  TFbStatement& first =
      statement(aTransaction, "select min(LEASE_END) as FIRSTEND from SMSSERVER_QUEUE where "
                              "OWNER <> :varOWNER and (STATE = 'sending' or (STATE = 'queued' and "
                              "WAITING = 0 and NEXT_ATTEMPT <= :varNOW and LEASE_END > :varNOW))");
  bindParameter(first, {clipped(aOwner, IC_OWNERLENGTH), aNow, aNow});
  first.execQuery();
  std::optional<TDateTime> end;
  if (!first.eof()) {
    end = optionalTime(first.fieldByName("FIRSTEND"));
  }
  first.close();
  return end;
}

std::vector<TQueuedSMS> TSMSQueueDatabase::abandonedClaims(const std::string& aOwner,
                                                           TDateTime aNow) {
  return inTransaction(
      "abandonedQueuedSMS", std::vector<TQueuedSMS>(), true, [&](TFbTransaction& aTransaction) {
        // Sending messages that this owner claims, whatever their lease, and those of any owner
        // whose lease is unset or ended before aNow.
        return messagesWhere(aTransaction,
                             "STATE = 'sending' and (OWNER = :varOWNER or LEASE_END is null or "
                             "LEASE_END < :varNOW)",
                             {clipped(aOwner, IC_OWNERLENGTH), aNow});
      });
}

std::vector<TQueuedSMS> TSMSQueueDatabase::orphanedWaitingMessages(const std::string& aOwner,
                                                                   TDateTime aBefore) {
  return inTransaction(
      "orphanedQueuedSMS", std::vector<TQueuedSMS>(), true, [&](TFbTransaction& aTransaction) {
        // Waiting messages still queued that were created before aBefore and are this owner's or
        // no one's; a message with a clientref is never among them.
        return messagesWhere(aTransaction,
                             "STATE = 'queued' and WAITING = 1 and CLIENTREF is null and "
                             "CREATED < :varBEFORE and (OWNER = :varOWNER or OWNER is null)",
                             {aBefore, clipped(aOwner, IC_OWNERLENGTH)});
      });
}

std::vector<std::pair<std::int64_t, int>> TSMSQueueDatabase::partKeys(TFbTransaction& aTransaction,
                                                                      const std::string& aSQL,
                                                                      const TSQLParams& aParams) {
  // aSQL must select MESSAGEID and PARTNUMBER; the pairs come in the order the query gives them.
  TFbStatement& parts = statement(aTransaction, aSQL);
  bindParameter(parts, aParams);
  parts.execQuery();
  std::vector<std::pair<std::int64_t, int>> keys;
  while (!parts.eof()) {
    keys.emplace_back(parts.fieldByName("MESSAGEID").asInt64(),
                      parts.fieldByName("PARTNUMBER").asInteger());
    parts.next();
  }
  parts.close();
  return keys;
}

bool TSMSQueueDatabase::findReportedPart(int aReference, const std::string& aRecipient,
                                         std::int64_t& aId, int& aPart) {
  // The most recently sent part with that reference whose message goes to aRecipient and which
  // still waits for its report; aId and aPart are unchanged when there is none.
  return inTransaction("findReportedPart", false, true, [&](TFbTransaction& aTransaction) {
    const auto keys = partKeys(aTransaction, SC_REPORTEDPART, {aReference, aRecipient});
    if (keys.empty()) {
      return false;
    }
    std::tie(aId, aPart) = keys.front();
    return true;
  });
}

bool TSMSQueueDatabase::findUncertainPart(const std::string& aRecipient, TDateTime aNow,
                                          std::int64_t& aId, int& aPart) {
  return inTransaction("findUncertainPart", false, true, [&](TFbTransaction& aTransaction) {
    // Only parts that are uncertain in an uncertain, unexpired message to aRecipient; two rows are
    // enough to tell one match from several.
    const auto keys = partKeys(
        aTransaction,
        "select p.MESSAGEID, p.PARTNUMBER from SMSSERVER_QUEUEPARTS p join SMSSERVER_QUEUE q on "
        "q.ID = p.MESSAGEID where p.STATE = 'uncertain' and q.STATE = 'uncertain' and "
        "q.RECEIVER = :varRECEIVER and q.EXPIRES >= :varNOW rows 2",
        {aRecipient, aNow});
    if (keys.size() != 1) {
      return false; // none, or several: a report cannot tell which
    }
    std::tie(aId, aPart) = keys.front();
    return true;
  });
}

std::int64_t TSMSQueueDatabase::countOpen() {
  // Queued and sending messages of every account, or -1 when the database cannot be read.
  return inTransaction(
      "countQueuedSMS", std::int64_t{-1}, false, [&](TFbTransaction& aTransaction) {
        TFbStatement& count =
            statement(aTransaction, "select count(*) as OPEN_COUNT from SMSSERVER_QUEUE "
                                    "where STATE = 'queued' or STATE = 'sending'");
        count.execQuery();
        const std::int64_t open = count.fieldByName("OPEN_COUNT").asInt64();
        count.close();
        return open;
      });
}

std::int64_t TSMSQueueDatabase::countOpenOf(int aAccountId) {
  return inTransaction(
      "countAccountQueuedSMS", std::int64_t{-1}, false, [&](TFbTransaction& aTransaction) {
        // Messages with no account have a null ACCOUNTID and never match, so passing -1 counts
        // zero.
        TFbStatement& count = statement(
            aTransaction, "select count(*) as OPEN_COUNT from SMSSERVER_QUEUE where ACCOUNTID = "
                          ":varACCOUNTID and (STATE = 'queued' or STATE = 'sending')");
        bindParameter(count, {static_cast<std::int64_t>(aAccountId)});
        count.execQuery();
        const std::int64_t open = count.fieldByName("OPEN_COUNT").asInt64();
        count.close();
        return open;
      });
}

// The filters are combined with "and"; Scheduled true keeps messages whose SENDAT lies after
// aFilter.Now, false those due now or with none. Newest first by key, so Before pages backwards.
std::vector<TQueuedSMS> TSMSQueueDatabase::accountMessages(const TAccountMessageFilter& aFilter) {
  std::string where = "ACCOUNTID = :varACCOUNTID";
  TSQLParams params{aFilter.AccountId};
  if (aFilter.State) {
    where += " and STATE = :varSTATE";
    params.emplace_back(queuedSMSStateName(*aFilter.State));
  }
  if (aFilter.Scheduled) {
    where +=
        *aFilter.Scheduled ? " and SENDAT > :varNOW" : " and (SENDAT is null or SENDAT <= :varNOW)";
    params.emplace_back(aFilter.Now);
  }
  if (aFilter.Since) {
    where += " and CREATED >= :varSINCE";
    params.emplace_back(*aFilter.Since);
  }
  if (aFilter.Until) {
    where += " and CREATED < :varUNTIL";
    params.emplace_back(*aFilter.Until);
  }
  if (aFilter.Before) {
    where += " and ID < :varBEFORE";
    params.emplace_back(*aFilter.Before);
  }
  // The limit is a literal: a handful of texts, each prepared once.
  where += " order by ID desc rows " + std::to_string(std::clamp(aFilter.Limit, 1, 1000));
  return inTransaction(
      "accountMessages", std::vector<TQueuedSMS>{}, false,
      [&](TFbTransaction& aTransaction) { return messagesWhere(aTransaction, where, params); });
}

namespace {

// "STATE in ('failed', 'expired')": state names are ours, a handful of texts each prepared once.
std::string statesCondition(const std::vector<TQueuedSMSState>& aStates,
                            const std::string& aTable = {}) {
  // With aTable "q." and the failed and expired states this gives "q.STATE in ('failed',
  // 'expired')"; an empty list gives "1 = 0", which matches nothing.
  std::string names;
  for (const TQueuedSMSState state : aStates) {
    names += (names.empty() ? "'" : ", '") + std::string(queuedSMSStateName(state)) + "'";
  }
  return names.empty() ? std::string("1 = 0") : aTable + "STATE in (" + names + ")";
}

} // namespace

std::vector<TSMSQueueDatabase::TListEntry>
TSMSQueueDatabase::listByStates(const std::vector<TQueuedSMSState>& aStates, int aOffset,
                                int aLimit) {
  // Offset 100 and limit 50 give rows 101 to 150 of the newest first; a negative offset counts as
  // 0.
  const int first = std::max(aOffset, 0) + 1;
  const int last = first + std::clamp(aLimit, 1, 1000) - 1;
  return inTransaction(
      "listQueuedSMS", std::vector<TListEntry>{}, true, [&](TFbTransaction& aTransaction) {
        TFbStatement& rows = statement(
            aTransaction, "select q.*, a.ACCOUNTNAME as ACCOUNT_NAME from SMSSERVER_QUEUE q "
                          "left join ACCOUNTS a on a.ACCOUNTID = q.ACCOUNTID where " +
                              statesCondition(aStates, "q.") +
                              " order by q.ID desc rows :varFIRST to :varLAST");
        bindParameter(rows, {first, last});
        rows.execQuery();
        std::vector<TListEntry> entries;
        while (!rows.eof()) {
          TListEntry entry;
          entry.Message = messageOf(rows);
          const TSQLValue& name = rows.fieldByName("ACCOUNT_NAME");
          // A message with no account, or whose account has no row, gets an empty account name.
          entry.AccountName = name.isNull() ? std::string() : name.asString();
          entries.push_back(std::move(entry));
          rows.next();
        }
        rows.close();
        for (TListEntry& entry : entries) {
          readParts(aTransaction, entry.Message);
        }
        return entries;
      });
}

std::int64_t TSMSQueueDatabase::countByStates(const std::vector<TQueuedSMSState>& aStates) {
  // -1 when the database cannot be read; an empty state list counts 0.
  return inTransaction("countQueuedSMS", std::int64_t{-1}, true, [&](TFbTransaction& aTransaction) {
    TFbStatement& count =
        statement(aTransaction,
                  "select count(*) as N from SMSSERVER_QUEUE where " + statesCondition(aStates));
    count.execQuery();
    const std::int64_t n = count.fieldByName("N").asInt64();
    count.close();
    return n;
  });
}

bool TSMSQueueDatabase::counts(TQueueCounts& aCounts) {
  return inTransaction("queueCounts", false, false, [&](TFbTransaction& aTransaction) {
    // Reset first, so states with no messages keep their defaults and a state name that does not
    // parse is left out.
    aCounts = TQueueCounts();
    TFbStatement& states = statement(
        aTransaction, "select STATE, count(*) as STATE_COUNT from SMSSERVER_QUEUE group by STATE");
    states.execQuery();
    while (!states.eof()) {
      TQueuedSMSState state = qsQueued;
      if (tryQueuedSMSStateFromName(trimmed(states.fieldByName("STATE").asString()), state)) {
        aCounts.States[state] = states.fieldByName("STATE_COUNT").asInt64();
      }
      states.next();
    }
    states.close();
    TFbStatement& oldest =
        statement(aTransaction, "select min(CREATED) as OLDEST from SMSSERVER_QUEUE where "
                                "STATE = 'queued'");
    oldest.execQuery();
    // Empty when no message is queued.
    aCounts.OldestQueued = optionalTime(oldest.fieldByName("OLDEST"));
    oldest.close();
    return true;
  });
}
