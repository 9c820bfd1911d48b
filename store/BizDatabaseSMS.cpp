// The SMS store of the core's database side: sent, received and unread SMS and the pattern
// tests that route them.
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"
#include "store/Digests.h"
#include "store/SMSPatterns.h"

#include <algorithm>
#include <limits>
#include <set>

namespace {

// Binary data is stored as "8", every other type (text, 16-bit text) as "7".
const char* encodingText(TVTSMSManagerMessageType aType) {
  return aType == VTSMSMMT_DATA ? "8" : "7";
}

TVTSMSManagerMessageType typeOfEncoding(std::string aEncoding) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!aEncoding.empty() && blank(aEncoding.back())) {
    aEncoding.pop_back();
  }
  while (!aEncoding.empty() && blank(aEncoding.front())) {
    aEncoding.erase(0, 1);
  }
  return aEncoding == "7" ? VTSMSMMT_TEXT : VTSMSMMT_DATA;
}

// The queue of one account, oldest message date first. A text that fits comes as a VARCHAR
// (SHORTTEXT), only a longer one as its blob (LONGTEXT): a blob costs the client a round trip
// or three to the server of its own, a queue of many SMS as many.
constexpr const char* SC_SELECTUNREAD =
    "select ID, ORIGINATOR, SMSENCODING, MESSAGE_DATE, "
    "case when char_length(SMSTEXT) <= 8000 then cast(SMSTEXT as varchar(8000) character set "
    "utf8) end as SHORTTEXT, "
    "case when char_length(SMSTEXT) > 8000 then SMSTEXT end as LONGTEXT "
    "from smsserver_unread where ACCOUNTID = :varACCOUNTID order by MESSAGE_DATE";

// The record "/getnewsms" delivers of the current row of the queue.
TVTSMSManagerMessage unreadRecordOf(const TFbStatement& aRows) {
  TVTSMSManagerMessage message;
  message.setRecipient(aRows.fieldByName("ORIGINATOR").asString());
  const TSQLValue& shortText = aRows.fieldByName("SHORTTEXT");
  const TSQLValue& longText = aRows.fieldByName("LONGTEXT");
  message.setTheMessage(!shortText.isNull() ? shortText.asString()
                                            : (longText.isNull() ? "" : longText.asString()));
  message.setMessageType(typeOfEncoding(aRows.fieldByName("SMSENCODING").asString()));
  message.setMessageTimestamp(aRows.fieldByName("MESSAGE_DATE").asDateTime());
  message.setMessageIndex(-1);
  message.setMessageState(-1);
  message.setMessageLength(static_cast<int>(utf8ToCodePoints(message.getTheMessage()).size()));
  return message;
}

} // namespace

std::int64_t TBizDatabase::saveSMSOut(TVTSMSManagerMessageType aType, const std::string& aRecipient,
                                      std::int64_t aID, const std::string& aText,
                                      const std::string& aDataPDU, TDateTime aCreateDate,
                                      const std::string& /*aOriginator*/, int /*aIndex*/,
                                      int /*aState*/, int /*aLength*/) {
  const std::int64_t result =
      onConnection("saveSMSOut", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
        const std::int64_t key = aID > 0 ? aID : nextKey(ktSMSOut);
        TFbStatement& insert = preparedStatement(
            "insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
            "ORIGINATOR, SMSENCODING, STATUS_REPORT, FLASH_SMS, SRC_PORT, DST_PORT, PRIORITY, "
            "STATUS, ERRORS, GATEWAY_ID, SMSPDUDATA) values (:varID, :varSMSTYPE, "
            ":varRECIPIENT, :varSMSTEXT, :varCREATE_DATE, :varORIGINATOR, :varSMSENCODING, "
            ":varSTATUS_REPORT, :varFLASH_SMS, :varSRC_PORT, :varDST_PORT, :varPRIORITY, "
            ":varSTATUS, :varERRORS, :varGATEWAY_ID, :varSMSPDUDATA)");
        bindParameter(insert, {key, "O", aRecipient, aText, aCreateDate, "0", encodingText(aType),
                               0, 0, 0, 0, 0, "S", 0, "0", aDataPDU});
        insert.execQuery();
        restartTransaction("saveSMSOut");
        return key;
      });
  if (result < 0) {
    restartWhenNotConnected("saveSMSOut");
  }
  return result;
}

void TBizDatabase::insertSMSIn(std::int64_t aKey, TVTSMSManagerMessageType aType,
                               const std::string& aOriginator, const std::string& aText,
                               const std::string& aDataPDU, TDateTime aMessageDate,
                               TDateTime aReceiveDate, int aIndex, int aState, int aLength) {
  TFbStatement& insert = preparedStatement(
      "insert into smsserver_in (ID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, MESSAGE_DATE, "
      "RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, SMSINDEX, SMSSTATE, SMSLENGTH) values "
      "(:varID, :varPROCESS, :varORIGINATOR, :varSMSTYPE, :varSMSENCODING, :varMESSAGE_DATE, "
      ":varRECEIVE_DATE, :varSMSTEXT, :varGATEWAY_ID, :varSMSPDUDATA, :varSMSINDEX, "
      ":varSMSSTATE, :varSMSLENGTH)");
  bindParameter(insert, {aKey, 1, aOriginator, "I", encodingText(aType), aMessageDate, aReceiveDate,
                         aText, "0", aDataPDU, aIndex, aState, aLength});
  insert.execQuery();
}

void TBizDatabase::insertSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                                   const std::string& aOriginator, const std::string& aText,
                                   const std::string& aDataPDU, TDateTime aMessageDate,
                                   TDateTime aReceiveDate, int aIndex, int aState, int aLength) {
  TFbStatement& insert = preparedStatement(
      "insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, "
      "MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, SMSINDEX, SMSSTATE, "
      "SMSLENGTH) values (:varID, :varACCOUNTID, :varPROCESS, :varORIGINATOR, :varSMSTYPE, "
      ":varSMSENCODING, :varMESSAGE_DATE, :varRECEIVE_DATE, :varSMSTEXT, :varGATEWAY_ID, "
      ":varSMSPDUDATA, :varSMSINDEX, :varSMSSTATE, :varSMSLENGTH)");
  bindParameter(insert, {aID, static_cast<std::int64_t>(aAccountID), 1, aOriginator, "I",
                         encodingText(aType), aMessageDate, aReceiveDate, aText, "0", aDataPDU,
                         aIndex, aState, aLength});
  insert.execQuery();
}

std::int64_t TBizDatabase::saveSMSIn(TVTSMSManagerMessageType aType, const std::string& aOriginator,
                                     std::int64_t aID, const std::string& aText,
                                     const std::string& aDataPDU, TDateTime aMessageDate,
                                     TDateTime aReceiveDate, int aIndex, int aState, int aLength) {
  const std::int64_t result =
      onConnection("saveSMSIn", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
        const std::int64_t key = aID > 0 ? aID : nextKey(ktSMSIn);
        insertSMSIn(key, aType, aOriginator, aText, aDataPDU, aMessageDate, aReceiveDate, aIndex,
                    aState, aLength);
        restartTransaction("saveSMSIn");
        return key;
      });
  if (result < 0) {
    restartWhenNotConnected("saveSMSIn");
  }
  return result;
}

void TBizDatabase::saveSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                                 const std::string& aOriginator, const std::string& aText,
                                 const std::string& aDataPDU, TDateTime aMessageDate,
                                 TDateTime aReceiveDate, int aIndex, int aState, int aLength) {
  const bool saved = onConnection("saveSMSUnRead", "db", true, false, [&]() REQUIRES(fCSDatabase) {
    insertSMSUnRead(aAccountID, aType, aID, aOriginator, aText, aDataPDU, aMessageDate,
                    aReceiveDate, aIndex, aState, aLength);
    restartTransaction("saveSMSUnRead");
    return true;
  });
  if (!saved) {
    restartWhenNotConnected("saveSMSUnRead");
  }
}

std::vector<int> TBizDatabase::receivingAccountsLocked(const std::string& aSender) {
  // One statement per SMS, whatever the number of accounts: the database passes on the
  // patterns that may match (a prefix of the sender, the empty one, one after its leading "+"
  // or blank), and matchPattern decides here, so the rule stays the one of SMSPatterns.
  TFbStatement& patterns = preparedStatement(
      "select p.ACCOUNTID, p.PATTERN from SMSSERVER_INPATTERNS p "
      "join ACCOUNTS a on a.ACCOUNTID = p.ACCOUNTID "
      "where p.PATTERN is null or p.PATTERN = '' or :varSENDER starting with p.PATTERN "
      "or ((p.PATTERN starting with '+' or p.PATTERN starting with ' ') "
      "and :varSENDER starting with substring(p.PATTERN from 2))");
  patterns.setParamByName("varSENDER", aSender);
  patterns.execQuery();
  std::set<int> accounts;
  while (!patterns.eof()) {
    const std::int64_t account = patterns.field(0).asInt64();
    if (account >= std::numeric_limits<int>::min() && account <= std::numeric_limits<int>::max() &&
        matchPattern(aSender, patterns.field(1).isNull() ? "" : patterns.field(1).asString())) {
      accounts.insert(static_cast<int>(account));
    }
    patterns.next();
  }
  return {accounts.begin(), accounts.end()};
}

std::vector<int> TBizDatabase::receivingAccounts(const std::string& aSender) {
  return guarded("receivingAccounts", std::vector<int>(), false,
                 [&]() REQUIRES(fCSDatabase) { return receivingAccountsLocked(aSender); });
}

void TBizDatabase::insertCopiesLocked(std::int64_t aKey, const std::vector<int>& aAccounts) {
  // The copies are made in the database from the row just stored, a few hundred accounts a
  // statement: the text and the PDUs do not cross the connection once per account. A group
  // the database refuses is made again one copy at a time, so that only the refused copy is
  // left out (logged).
  constexpr std::size_t IC_COPYGROUP = 500;
  const std::string columns = "ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, "
                              "MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, "
                              "SMSINDEX, SMSSTATE, SMSLENGTH";
  const std::string copied = "i.ID, a.ACCOUNTID, i.PROCESS, i.ORIGINATOR, i.SMSTYPE, "
                             "i.SMSENCODING, i.MESSAGE_DATE, i.RECEIVE_DATE, i.SMSTEXT, "
                             "i.GATEWAY_ID, i.SMSPDUDATA, i.SMSINDEX, i.SMSSTATE, i.SMSLENGTH";
  for (std::size_t first = 0; first < aAccounts.size(); first += IC_COPYGROUP) {
    const std::size_t last = std::min(aAccounts.size(), first + IC_COPYGROUP);
    std::string list;
    for (std::size_t i = first; i < last; ++i) {
      list += (i == first ? "" : ",") + std::to_string(aAccounts[i]);
    }
    try {
      TFbStatement group(&IBBizDatabase, &IBBizTransaction);
      group.setSQL("insert into smsserver_unread (" + columns + ") select " + copied +
                   " from smsserver_in i join ACCOUNTS a on a.ACCOUNTID in (" + list +
                   ") where i.ID = :varID");
      group.prepare();
      group.setParamByName("varID", aKey);
      group.execQuery();
      continue;
    } catch (const EFbError& e) {
      if (e.isConnectionLost()) {
        throw;
      }
    }
    TFbStatement& one =
        preparedStatement("insert into smsserver_unread (" + columns + ") select " + copied +
                          " from smsserver_in i join ACCOUNTS a on a.ACCOUNTID "
                          "= :varACCOUNTID where i.ID = :varID");
    for (std::size_t i = first; i < last; ++i) {
      try {
        one.setParamByName("varACCOUNTID", static_cast<std::int64_t>(aAccounts[i]));
        one.setParamByName("varID", aKey);
        one.execQuery();
      } catch (const EFbError& e) {
        if (e.isConnectionLost()) {
          throw;
        }
        // The statement failed alone (Firebird undoes just it): the other copies go on.
        logDatabase(KVLL_ERROR, "smsmodem",
                    std::string("error writing sms to unread table: ") + e.what());
      }
    }
  }
}

std::string receivedKeyOf(const TVTSMSManagerMessage& aSMS) {
  if (aSMS.getModemIdentity().empty() || aSMS.getMessageDataPDU().empty()) {
    return {};
  }
  // Fields that cannot hold the separator: a line feed ends each.
  return sha256Hex(aSMS.getModemIdentity() + "\n" + aSMS.getRecipient() + "\n" +
                   std::to_string(aSMS.getMessageTimestamp().totalMilliseconds()) + "\n" +
                   aSMS.getMessageDataPDU());
}

void TBizDatabase::insertReceivedLocked(std::int64_t aKey, const TVTSMSManagerMessage& aSMS,
                                        TDateTime aReceiveDate, const std::string& aReceiveKey) {
  const auto textOrNull = [](const std::string& aText) {
    return aText.empty() ? TSQLValue::null() : TSQLValue(aText);
  };
  TFbStatement& insert = preparedStatement(
      "insert into smsserver_in (ID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, MESSAGE_DATE, "
      "RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, SMSINDEX, SMSSTATE, SMSLENGTH, MODEM, "
      "MODEMIDENT, RECEIVEKEY) values (:varID, :varPROCESS, :varORIGINATOR, :varSMSTYPE, "
      ":varSMSENCODING, :varMESSAGE_DATE, :varRECEIVE_DATE, :varSMSTEXT, :varGATEWAY_ID, "
      ":varSMSPDUDATA, :varSMSINDEX, :varSMSSTATE, :varSMSLENGTH, :varMODEM, :varMODEMIDENT, "
      ":varRECEIVEKEY)");
  bindParameter(insert, {aKey, 1, aSMS.getRecipient(), "I", encodingText(aSMS.getMessageType()),
                         aSMS.getMessageTimestamp(), aReceiveDate, aSMS.getTheMessage(), "0",
                         aSMS.getMessageDataPDU(), aSMS.getMessageIndex(), aSMS.getMessageState(),
                         aSMS.getMessageLength(), textOrNull(aSMS.getModemName()),
                         textOrNull(aSMS.getModemIdentity()), textOrNull(aReceiveKey)});
  insert.execQuery();
}

std::int64_t TBizDatabase::storedReceivedLocked(const std::string& aReceiveKey) {
  TFbStatement& find =
      preparedStatement("select ID from smsserver_in where RECEIVEKEY = :varRECEIVEKEY");
  bindParameter(find, {aReceiveKey});
  find.execQuery();
  const std::int64_t key = find.eof() ? 0 : find.field(0).asInt64();
  find.close();
  return key;
}

std::vector<int> TBizDatabase::copyingAccountsLocked(const std::string& aSender,
                                                     const TReceivedCopies& aCopies) {
  if (aCopies.Blocked) {
    return {};
  }
  std::set<int> accounts(aCopies.ExtraAccounts.begin(), aCopies.ExtraAccounts.end());
  if (aCopies.PatternsApply) {
    const std::vector<int> patterns = receivingAccountsLocked(aSender);
    accounts.insert(patterns.begin(), patterns.end());
  }
  for (const int excluded : aCopies.Excluded) {
    accounts.erase(excluded);
  }
  return {accounts.begin(), accounts.end()};
}

std::int64_t TBizDatabase::storeReceivedLocked(const TVTSMSManagerMessage& aSMS,
                                               TDateTime aReceiveDate,
                                               const std::string* aJoinedPartsKey,
                                               const TReceivedCopies& aCopies) {
  ensureTransaction();
  const std::string once = receivedKeyOf(aSMS);
  try {
    // Who gets a copy is read in the same transaction that stores them.
    const std::vector<int> copies = copyingAccountsLocked(aSMS.getRecipient(), aCopies);
    std::int64_t key = nextKey(ktSMSIn);
    bool storedBefore = false;
    try {
      insertReceivedLocked(key, aSMS, aReceiveDate, once);
    } catch (const EFbError& e) {
      if (!e.isUniqueViolation() || once.empty()) {
        throw;
      }
      // The same SMS of the same modem is stored already: read twice (another gateway
      // process on the same modem, or a reading before a crash). It counts as stored, so
      // that the modem lets go of it, and nobody gets it twice.
      rollbackAndStart();
      key = storedReceivedLocked(once);
      logDatabase(KVLL_INFO, "smsmodem",
                  "SMS from \"" + aSMS.getRecipient() + "\" received by modem " +
                      aSMS.getModemName() + " is stored already (ID " + std::to_string(key) +
                      "): not stored twice");
      if (key <= 0) {
        throw; // removed again meanwhile: the error stands
      }
      storedBefore = true;
    }
    if (!storedBefore) {
      insertCopiesLocked(key, copies);
    }
    if (!storedBefore && aCopies.Blocked) {
      // Only a blocked SMS writes the column, so that the others are stored also where the
      // upgrade could not add it.
      TFbStatement& blocked =
          preparedStatement("update smsserver_in set BLOCKED = 1 where ID = :varID");
      bindParameter(blocked, {key});
      blocked.execQuery();
    }
    if (aJoinedPartsKey != nullptr) {
      TFbStatement& joined = preparedStatement(
          "update SMSSERVER_PARTS set JOINED_ID = :varID where MESSAGEKEY = :varMESSAGEKEY");
      bindParameter(joined, {key, *aJoinedPartsKey});
      joined.execQuery();
    }
    commitAndStart();
    return key;
  } catch (...) {
    rollbackAndStart(); // neither the row nor any copy stays
    throw;
  }
}

std::int64_t TBizDatabase::saveReceivedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                                           const TReceivedCopies& aCopies) {
  return onConnection("saveSMSIn", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
    return storeReceivedLocked(aSMS, aReceiveDate, nullptr, aCopies);
  });
}

std::int64_t TBizDatabase::saveJoinedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                                         const std::string& aMessageKey,
                                         const TReceivedCopies& aCopies) {
  return onConnection("saveSMSIn", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
    return storeReceivedLocked(aSMS, aReceiveDate, &aMessageKey, aCopies);
  });
}

bool TBizDatabase::deleteSMSUnRead(std::int64_t aID, std::int64_t aAccountID) {
  return guarded("deleteSMSUnRead", false, true, [&]() REQUIRES(fCSDatabase) {
    {
      TFbStatement& statement = preparedStatement(
          "delete from smsserver_unread where (ID = :varID) and (ACCOUNTID = :varACCOUNTID)");
      statement.setParamByName("varID", aID);
      statement.setParamByName("varACCOUNTID", aAccountID);
      statement.execQuery();
    }
    restartTransaction("deleteSMSUnRead");
    return true;
  });
}

bool TBizDatabase::retrieveSMSUnRead(TSMSList* aToStrings, std::int64_t aAccountID) {
  if (aToStrings == nullptr) {
    return false;
  }
  const std::size_t before = aToStrings->size();
  return guarded("retrieveSMSUnRead", false, true, [&]() REQUIRES(fCSDatabase) {
    aToStrings->resize(before); // a run again after a lost connection starts afresh
    TFbStatement& rows = preparedStatement(SC_SELECTUNREAD);
    rows.setParamByName("varACCOUNTID", aAccountID);
    rows.execQuery();
    while (!rows.eof()) {
      aToStrings->push_back({rows.fieldByName("ID").asString(),
                             std::make_unique<TVTSMSManagerMessage>(unreadRecordOf(rows))});
      rows.next();
    }
    return true;
  });
}

// A reading of one account's queue in a snapshot transaction of its own on the shared
// connection: the cursor stays open between the pieces of the answer, each piece fetched
// under the database lock, and the deletion at the end runs in the same snapshot, so that it
// takes exactly the rows the reading saw. A lost connection (it rolls the transaction back)
// makes every later call raise.
class TBizUnreadReader : public ISMSUnreadReader {
public:
  TBizUnreadReader(TBizDatabase& aOwner, std::int64_t aAccountID)
      : fOwner(aOwner), fAccountID(aAccountID) {}
  ~TBizUnreadReader() override {
    TDatabaseLock lock(fOwner.fCSDatabase);
    fRows.reset();
    fTransaction.reset(); // rolls back what is still open
  }

  // Starts the transaction, holds the account's queue and opens the cursor (the lock is
  // re-entrant: the caller holds it). False, with nothing open, while another transaction
  // holds the queue or changed its hold after this one began.
  bool open() {
    TDatabaseLock lock(fOwner.fCSDatabase);
    fTransaction = std::make_unique<TFbTransaction>(&fOwner.IBBizDatabase);
    // Neither the hold nor the deletion waits under the database lock for another
    // transaction: a row another one holds fails them at once.
    fTransaction->setLockTimeout(-1);
    fTransaction->startTransaction();
    if (!holdQueue()) {
      fTransaction.reset();
      return false;
    }
    fRows = std::make_unique<TFbStatement>(&fOwner.IBBizDatabase, fTransaction.get());
    fRows->setSQL(SC_SELECTUNREAD);
    fRows->prepare();
    fRows->setParamByName("varACCOUNTID", fAccountID);
    fRows->execQuery();
    return true;
  }

  bool read(std::vector<TSMSUnreadItem>& aItems, std::size_t aMax) override {
    TDatabaseLock lock(fOwner.fCSDatabase);
    requireOpen();
    if (fRows->eof()) {
      return false;
    }
    for (std::size_t i = 0; i < aMax && !fRows->eof(); ++i) {
      aItems.push_back({fRows->fieldByName("ID").asInt64(), unreadRecordOf(*fRows)});
      fRows->next();
    }
    return true;
  }

  std::int64_t deleteRead() override {
    TDatabaseLock lock(fOwner.fCSDatabase);
    requireOpen();
    if (!fRows->eof()) {
      throw EFbError("the queue was not read to its end");
    }
    fRows->close();
    TFbStatement remove(&fOwner.IBBizDatabase, fTransaction.get());
    remove.setSQL("delete from smsserver_unread where ACCOUNTID = :varACCOUNTID");
    remove.prepare();
    remove.setParamByName("varACCOUNTID", fAccountID);
    remove.execQuery();
    const std::int64_t deleted = remove.rowsAffected();
    remove.freeHandle();
    fTransaction->commit();
    return deleted;
  }

private:
  // Writes the account's row of SMSSERVER_FETCHES in this transaction: until it ends, the
  // same write of any other gateway process's reading fails, and one that began before this
  // one's commit fails after it too (snapshot), so that two readings never see the same SMS.
  bool holdQueue() REQUIRES(fOwner.fCSDatabase) {
    TFbStatement hold(&fOwner.IBBizDatabase, fTransaction.get());
    hold.setSQL("update or insert into SMSSERVER_FETCHES (ACCOUNTID, FETCHED) "
                "values (:varACCOUNTID, current_timestamp) matching (ACCOUNTID)");
    hold.prepare();
    hold.setParamByName("varACCOUNTID", fAccountID);
    try {
      hold.execQuery();
    } catch (const EFbError& e) {
      if (e.isConnectionLost() || !(e.isLockConflict() || e.isUniqueViolation())) {
        throw;
      }
      return false;
    }
    return true;
  }

  void requireOpen() REQUIRES(fOwner.fCSDatabase) {
    if (!fOwner.fConnected || !fTransaction || !fTransaction->inTransaction() || !fRows ||
        !fRows->isPrepared()) {
      throw EFbError("the database connection was lost while the unread SMS were read");
    }
  }

  TBizDatabase& fOwner;
  const std::int64_t fAccountID;
  std::unique_ptr<TFbTransaction> fTransaction; // under the owner's lock
  std::unique_ptr<TFbStatement> fRows;          // under the owner's lock
};

TUnreadReading TBizDatabase::readSMSUnRead(std::int64_t aAccountID) {
  std::unique_ptr<TBizUnreadReader> reader;
  bool held = false;
  const bool opened = guarded("retrieveSMSUnRead", false, true, [&]() REQUIRES(fCSDatabase) {
    reader = std::make_unique<TBizUnreadReader>(*this, aAccountID); // afresh after a loss
    held = !reader->open();
    return !held;
  });
  TUnreadReading reading;
  reading.HeldElsewhere = held;
  if (opened) {
    reading.Reader = std::move(reader);
  }
  return reading;
}

bool TBizDatabase::patternMatchesLocked(const std::string& aTable, const std::string& aNumber,
                                        std::int64_t aAccountID) {
  TFbStatement& patterns =
      preparedStatement("select * from " + aTable + " where ACCOUNTID = :varACCOUNTID");
  patterns.setParamByName("varACCOUNTID", aAccountID);
  patterns.execQuery();
  while (!patterns.eof()) {
    if (matchPattern(aNumber, patterns.fieldByName("PATTERN").asString())) {
      return true;
    }
    patterns.next();
  }
  return false;
}

bool TBizDatabase::anyPatternMatches(const char* aOperation, const std::string& aTable,
                                     const std::string& aNumber, std::int64_t aAccountID) {
  return guarded(aOperation, false, true, [&]() REQUIRES(fCSDatabase) {
    return patternMatchesLocked(aTable, aNumber, aAccountID);
  });
}

bool TBizDatabase::checkSMSForSend(const std::string& aRecipient, std::int64_t aAccountID) {
  return anyPatternMatches("checkSMSForSend", "SMSSERVER_OUTPATTERNS", aRecipient, aAccountID);
}

bool TBizDatabase::checkSMSForUnread(const TVTSMSManagerMessage* aSMS, std::int64_t aAccountID) {
  if (aSMS == nullptr) {
    return false;
  }
  return anyPatternMatches("checkSMSForUnread", "SMSSERVER_INPATTERNS", aSMS->getRecipient(),
                           aAccountID);
}
