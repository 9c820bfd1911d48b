// The SMS store of the core's database side: sent, received and unread SMS and the pattern
// tests that route them.
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "server/BizDatabase.h"
#include "server/SMSPatterns.h"

namespace {

// Binary data is stored as "8", every other type (text, 16-bit text) as "7".
const char* encodingText(TVTSMSManagerMessageType aType) {
  return aType == VTSMSMMT_DATA ? "8" : "7";
}

// Trimming matters for blank-padded values: "7 " is read as text, where it would otherwise fall to
// data. Anything but "7", including "8", empty or unknown text, is read as VTSMSMMT_DATA, so every
// type but binary comes back as VTSMSMMT_TEXT.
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

} // namespace

// Stores one outgoing SMS and returns its key, or -1 when onConnection gives its fallback; the
// last four parameters are not used.
std::int64_t TBizDatabase::saveSMSOut(TVTSMSManagerMessageType aType, const std::string& aRecipient,
                                      std::int64_t aID, const std::string& aText,
                                      const std::string& aDataPDU, TDateTime aCreateDate,
                                      const std::string& /*aOriginator*/, int /*aIndex*/,
                                      int /*aState*/, int /*aLength*/) {
  const std::int64_t result =
      onConnection("saveSMSOut", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
        // An aID of 0 or below, such as 0 or -5, takes a new key from the generator; a positive
        // aID is used as given.
        const std::int64_t key = aID > 0 ? aID : fSMSOutGenerator->getNewValue();
        TFbStatement& insert = preparedStatement(
            "insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
            "ORIGINATOR, SMSENCODING, STATUS_REPORT, FLASH_SMS, SRC_PORT, DST_PORT, PRIORITY, "
            "STATUS, ERRORS, GATEWAY_ID, SMSPDUDATA) values (:varID, :varSMSTYPE, "
            ":varRECIPIENT, :varSMSTEXT, :varCREATE_DATE, :varORIGINATOR, :varSMSENCODING, "
            ":varSTATUS_REPORT, :varFLASH_SMS, :varSRC_PORT, :varDST_PORT, :varPRIORITY, "
            ":varSTATUS, :varERRORS, :varGATEWAY_ID, :varSMSPDUDATA)");
        // The values line up one by one with the placeholders above: the key goes to ID, "O" to
        // SMSTYPE, "0" to ORIGINATOR, "S" to STATUS and the PDU last to SMSPDUDATA.
        bindParameter(insert, {key, "O", aRecipient, aText, aCreateDate, "0", encodingText(aType),
                               0, 0, 0, 0, 0, "S", 0, "0", aDataPDU});
        insert.execQuery();
        restartTransaction("saveSMSOut");
        return key;
      });
  // A result below zero is taken as failure, and only then is the connection restarted.
  if (result < 0) {
    restartWhenNotConnected("saveSMSOut");
  }
  return result;
}

// Only inserts; it neither takes a connection nor ends a transaction, so the callers wrap it in
// onConnection and finish the transaction themselves. PROCESS is 1, SMSTYPE "I" and GATEWAY_ID
// "0".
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

// aID is the key of the matching smsserver_in row, so it repeats for each account that gets a
// copy; deletes therefore match ID and ACCOUNTID together.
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
  // The account is widened to std::int64_t, the same type deleteSMSUnRead and retrieveSMSUnRead
  // bind for ACCOUNTID.
  bindParameter(insert, {aID, static_cast<std::int64_t>(aAccountID), 1, aOriginator, "I",
                         encodingText(aType), aMessageDate, aReceiveDate, aText, "0", aDataPDU,
                         aIndex, aState, aLength});
  insert.execQuery();
}

// Mirrors saveSMSOut for incoming SMS: a positive aID is kept, otherwise the generator gives the
// key, and -1 means the row was not stored.
std::int64_t TBizDatabase::saveSMSIn(TVTSMSManagerMessageType aType, const std::string& aOriginator,
                                     std::int64_t aID, const std::string& aText,
                                     const std::string& aDataPDU, TDateTime aMessageDate,
                                     TDateTime aReceiveDate, int aIndex, int aState, int aLength) {
  const std::int64_t result =
      onConnection("saveSMSIn", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
        const std::int64_t key = aID > 0 ? aID : fSMSInGenerator->getNewValue();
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

// Unlike saveSMSIn, aID is used as given, with no generator, because it names an existing incoming
// row.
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

// Stores one received SMS and a copy in the unread table for each account whose inbound patterns
// match, committing all of them together; it returns the new key or -1. No restartWhenNotConnected
// follows a failure here, unlike saveSMSIn.
std::int64_t TBizDatabase::saveReceivedSMS(const TVTSMSManagerMessage& aSMS,
                                           TDateTime aReceiveDate) {
  return onConnection("saveSMSIn", "db", true, std::int64_t{-1}, [&]() REQUIRES(fCSDatabase) {
    // The account lines, the pattern reads and the inserts all share this one transaction, which
    // commitAndStart or rollbackAndStart ends.
    ensureTransaction();
    try {
      // Who gets a copy is read in the same transaction that stores them.
      std::vector<std::string> accounts;
      appendAccountsLocked(accounts);
      std::vector<int> copies;
      for (const std::string& line : accounts) {
        int account = -1;
        // The account number is the text before '=': "12=..." gives 12, "abc=..." gives -1, and a
        // line with no '=' is parsed whole because find returns npos.
        if (!tryParseInteger(std::string_view(line).substr(0, line.find('=')), account)) {
          account = -1;
        }
        // The message's recipient is its sender: it is what gets stored as ORIGINATOR and tested
        // against the patterns.
        if (patternMatchesLocked("SMSSERVER_INPATTERNS", aSMS.getRecipient(), account)) {
          copies.push_back(account);
        }
      }
      // The key always comes from the generator; no aID is taken here.
      const std::int64_t key = fSMSInGenerator->getNewValue();
      insertSMSIn(key, aSMS.getMessageType(), aSMS.getRecipient(), aSMS.getTheMessage(),
                  aSMS.getMessageDataPDU(), aSMS.getMessageTimestamp(), aReceiveDate,
                  aSMS.getMessageIndex(), aSMS.getMessageState(), aSMS.getMessageLength());
      for (const int account : copies) {
        try {
          insertSMSUnRead(account, aSMS.getMessageType(), key, aSMS.getRecipient(),
                          aSMS.getTheMessage(), aSMS.getMessageDataPDU(),
                          aSMS.getMessageTimestamp(), aReceiveDate, aSMS.getMessageIndex(),
                          aSMS.getMessageState(), aSMS.getMessageLength());
        } catch (const EFbError& e) {
          // A lost connection is passed on, so the outer catch rolls everything back and
          // onConnection sees the loss.
          if (e.isConnectionLost()) {
            throw;
          }
          // The statement failed alone (Firebird undoes just it): the other copies go on.
          logDatabase(KVLL_ERROR, "smsmodem",
                      std::string("error writing sms to unread table: ") + e.what());
        }
      }
      // The incoming row and every copy that was written become visible together.
      commitAndStart();
      return key;
    } catch (...) {
      rollbackAndStart(); // neither the row nor any copy stays
      throw;
    }
  });
}

// Matching ID and ACCOUNTID together removes one account's copy and leaves other accounts' copies
// of the same SMS in place.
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

// A null list returns false before any database work.
bool TBizDatabase::retrieveSMSUnRead(TSMSList* aToStrings, std::int64_t aAccountID) {
  if (aToStrings == nullptr) {
    return false;
  }
  // Entries already in the list before the call are kept; only those added by a failed attempt are
  // dropped.
  const std::size_t before = aToStrings->size();
  return guarded("retrieveSMSUnRead", false, true, [&]() REQUIRES(fCSDatabase) {
    aToStrings->resize(before); // a run again after a lost connection starts afresh
    TFbStatement& rows =
        preparedStatement("select * from smsserver_unread where ACCOUNTID = :varACCOUNTID "
                          "order by MESSAGE_DATE");
    rows.setParamByName("varACCOUNTID", aAccountID);
    rows.execQuery();
    while (!rows.eof()) {
      auto message = std::make_unique<TVTSMSManagerMessage>();
      message->setRecipient(rows.fieldByName("ORIGINATOR").asString());
      message->setTheMessage(rows.fieldByName("SMSTEXT").asString());
      message->setMessageType(typeOfEncoding(rows.fieldByName("SMSENCODING").asString()));
      message->setMessageTimestamp(rows.fieldByName("MESSAGE_DATE").asDateTime());
      // Index and state are set to -1 rather than read from SMSINDEX and SMSSTATE.
      message->setMessageIndex(-1);
      message->setMessageState(-1);
      // The length is recounted in code points of the stored text, not read from SMSLENGTH:
      // "héllo" gives 5, not its 6 bytes.
      message->setMessageLength(
          static_cast<int>(utf8ToCodePoints(message->getTheMessage()).size()));
      aToStrings->push_back({rows.fieldByName("ID").asString(), std::move(message)});
      rows.next();
    }
    return true;
  });
}

// The caller must hold fCSDatabase, as the REQUIRES on the callers' lambdas shows; aTable is
// joined into the SQL text and is one of the two pattern table names passed in this file. The
// first matching pattern returns true; an account with no patterns gives false.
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

// Wraps the pattern test in guarded under aOperation, so each check logs under its own name.
bool TBizDatabase::anyPatternMatches(const char* aOperation, const std::string& aTable,
                                     const std::string& aNumber, std::int64_t aAccountID) {
  return guarded(aOperation, false, true, [&]() REQUIRES(fCSDatabase) {
    return patternMatchesLocked(aTable, aNumber, aAccountID);
  });
}

// Sending is allowed only when the recipient matches an outgoing pattern of the account; an
// account with no patterns may send to none.
bool TBizDatabase::checkSMSForSend(const std::string& aRecipient, std::int64_t aAccountID) {
  return anyPatternMatches("checkSMSForSend", "SMSSERVER_OUTPATTERNS", aRecipient, aAccountID);
}

// A null SMS is never copied to the unread table.
bool TBizDatabase::checkSMSForUnread(const TVTSMSManagerMessage* aSMS, std::int64_t aAccountID) {
  if (aSMS == nullptr) {
    return false;
  }
  return anyPatternMatches("checkSMSForUnread", "SMSSERVER_INPATTERNS", aSMS->getRecipient(),
                           aAccountID);
}
