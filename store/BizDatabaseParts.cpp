// The kept parts of long SMS on the core's database side: the table SMSSERVER_PARTS holds each
// part received until its message is whole, so that a restart loses none, and for a while
// after, marked with the key of the stored message, so that a part the network sends again
// is recognised.
#include "firebird/PIBSql.h"
#include "store/BizDatabase.h"

namespace {

constexpr const char* SC_PARTCOLUMNS = "select MESSAGEKEY, PARTNUMBER, RECEIVE_DATE, SMSPDUDATA, "
                                       "MESSAGE_DATE, SMSTEXT, ALPHABET, JOINED_ID, MODEM, "
                                       "MODEMIDENT "
                                       "from SMSSERVER_PARTS ";

void readParts(TFbStatement& aRows, std::vector<TSMSStoredPart>& aParts) {
  while (!aRows.eof()) {
    TSMSStoredPart part;
    part.MessageKey = aRows.field(0).asString();
    part.Number = aRows.field(1).asInteger();
    part.Received = aRows.field(2).asDateTime();
    part.PDU = aRows.field(3).asString();
    // Parts kept by an older version have no decoded fields.
    part.Decoded = !aRows.field(5).isNull();
    if (part.Decoded) {
      part.TimeStamp = aRows.field(4).isNull() ? TDateTime() : aRows.field(4).asDateTime();
      part.Text = aRows.field(5).asString();
      part.Alphabet = aRows.field(6).isNull() ? 0 : aRows.field(6).asInteger();
    }
    part.JoinedID = aRows.field(7).isNull() ? 0 : aRows.field(7).asInt64();
    part.Modem = aRows.field(8).isNull() ? "" : aRows.field(8).asString();
    part.ModemIdentity = aRows.field(9).isNull() ? "" : aRows.field(9).asString();
    aParts.push_back(std::move(part));
    aRows.next();
  }
}

} // namespace

TSMSPartSaveResult TBizDatabase::saveSMSPart(const TSMSStoredPart& aPart) {
  return guarded("saveSMSPart", psNotConnected, false, [&]() REQUIRES(fCSDatabase) {
    {
      // Parts another gateway process keeps meanwhile are found by the key of the table.
      TFbStatement& kept =
          preparedStatement("select count(*) from SMSSERVER_PARTS where MESSAGEKEY = "
                            ":varMESSAGEKEY and PARTNUMBER = :varPARTNUMBER");
      bindParameter(kept, {aPart.MessageKey, aPart.Number});
      kept.execQuery();
      if (kept.field(0).asInt64() > 0) {
        return psDuplicate;
      }
    }
    TFbStatement& insert = preparedStatement(
        "insert into SMSSERVER_PARTS (MESSAGEKEY, PARTNUMBER, RECEIVE_DATE, SMSPDUDATA, "
        "MESSAGE_DATE, SMSTEXT, ALPHABET, MODEM, MODEMIDENT) values (:varMESSAGEKEY, "
        ":varPARTNUMBER, :varRECEIVE_DATE, :varSMSPDUDATA, :varMESSAGE_DATE, :varSMSTEXT, "
        ":varALPHABET, :varMODEM, :varMODEMIDENT)");
    const auto textOrNull = [](const std::string& aText) {
      return aText.empty() ? TSQLValue::null() : TSQLValue(aText);
    };
    bindParameter(insert, {aPart.MessageKey, aPart.Number, aPart.Received, aPart.PDU,
                           aPart.TimeStamp, aPart.Text, aPart.Alphabet, textOrNull(aPart.Modem),
                           textOrNull(aPart.ModemIdentity)});
    try {
      insert.execQuery();
    } catch (const EFbError& e) {
      if (!e.isUniqueViolation()) {
        throw;
      }
      // Kept meanwhile by another gateway process reading the same modem.
      rollbackAndStart();
      return psDuplicate;
    }
    restartTransaction("saveSMSPart");
    return psSaved;
  });
}

bool TBizDatabase::retrieveSMSParts(const std::string& aMessageKey,
                                    std::vector<TSMSStoredPart>& aParts) {
  const std::size_t before = aParts.size();
  return guarded("retrieveSMSParts", false, false, [&]() REQUIRES(fCSDatabase) {
    aParts.resize(before); // a run again after a lost connection starts afresh
    if (aMessageKey.empty()) {
      TFbStatement& rows = preparedStatement(std::string(SC_PARTCOLUMNS) +
                                             "where JOINED_ID is null order by MESSAGEKEY, "
                                             "PARTNUMBER");
      rows.execQuery();
      readParts(rows, aParts);
    } else {
      TFbStatement& rows = preparedStatement(
          std::string(SC_PARTCOLUMNS) +
          "where MESSAGEKEY = :varMESSAGEKEY or MESSAGEKEY starting with :varINSTANCES "
          "order by MESSAGEKEY, PARTNUMBER");
      bindParameter(rows, {aMessageKey, aMessageKey + "#"});
      rows.execQuery();
      readParts(rows, aParts);
    }
    return true;
  });
}

bool TBizDatabase::deleteSMSParts(const std::string& aMessageKey) {
  return guarded("deleteSMSParts", false, false, [&]() REQUIRES(fCSDatabase) {
    {
      TFbStatement& statement =
          preparedStatement("delete from SMSSERVER_PARTS where MESSAGEKEY = :varMESSAGEKEY");
      bindParameter(statement, {aMessageKey});
      statement.execQuery();
    }
    restartTransaction("deleteSMSParts");
    return true;
  });
}

std::int64_t TBizDatabase::purgeJoinedSMSParts(TDateTime aBefore) {
  return guarded("purgeJoinedSMSParts", std::int64_t{-1}, false, [&]() REQUIRES(fCSDatabase) {
    std::int64_t purged = 0;
    {
      TFbStatement& statement =
          preparedStatement("delete from SMSSERVER_PARTS where JOINED_ID is not null and "
                            "RECEIVE_DATE < :varBEFORE");
      bindParameter(statement, {aBefore});
      statement.execQuery();
      purged = statement.rowsAffected();
    }
    restartTransaction("purgeJoinedSMSParts");
    return purged;
  });
}
