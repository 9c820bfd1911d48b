// What the core's database side checks of the schema when it connects: additions that
// databases made with an older schema lack are made here, and a connection character set
// that cannot carry every character of the text columns is reported.
#include "common/TextEncoding.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "server/BizDatabase.h"

#include <utility>

namespace {

// Every log line of the schema check goes under this module name.
constexpr const char* SC_MODULE = "connect.schema";

// As in db/schema.sql.
constexpr const char* SC_CREATEPARTSTABLE =
    "CREATE TABLE SMSSERVER_PARTS ("
    " MESSAGEKEY VARCHAR(100) CHARACTER SET UTF8 NOT NULL,"
    " PARTNUMBER INTEGER NOT NULL,"
    " RECEIVE_DATE TIMESTAMP,"
    " SMSPDUDATA VARCHAR(512) CHARACTER SET UTF8,"
    " CONSTRAINT PK_SMSSERVER_PARTS PRIMARY KEY (MESSAGEKEY, PARTNUMBER))";
// The outgoing queue, as in db/schema.sql; made in this order.
const std::pair<const char*, const char*> SC_QUEUEDEFINITIONS[] = {
    {"CREATE TABLE SMSSERVER_QUEUE ("
     " ID BIGINT NOT NULL, ACCOUNTID BIGINT, CLIENTREF VARCHAR(64) CHARACTER SET UTF8,"
     " CLIENTKEY VARCHAR(100) CHARACTER SET UTF8, STATE VARCHAR(10) CHARACTER SET UTF8 NOT NULL,"
     " KIND VARCHAR(4) CHARACTER SET UTF8 NOT NULL,"
     " RECEIVER VARCHAR(64) CHARACTER SET UTF8 NOT NULL,"
     " SMSTEXT VARCHAR(4000) CHARACTER SET UTF8, CONCATREF INTEGER, WAITING SMALLINT,"
     " STATUSREPORT SMALLINT, CREATED TIMESTAMP NOT NULL, EXPIRES TIMESTAMP NOT NULL,"
     " NEXT_ATTEMPT TIMESTAMP NOT NULL, ATTEMPTS INTEGER, ERRORCODE INTEGER,"
     " ERRORTEXT VARCHAR(400) CHARACTER SET UTF8, SENT TIMESTAMP, DELIVERED TIMESTAMP,"
     " OWNER VARCHAR(100) CHARACTER SET UTF8, LEASE_END TIMESTAMP, OUTID BIGINT,"
     " CONSTRAINT PK_SMSSERVER_QUEUE PRIMARY KEY (ID),"
     " CONSTRAINT UQ_SMSSERVER_QUEUE_CLIENTKEY UNIQUE (CLIENTKEY))",
     "added the table SMSSERVER_QUEUE, the outgoing queue"},
    {"CREATE INDEX IX_QUEUE_DUE ON SMSSERVER_QUEUE (STATE, NEXT_ATTEMPT)",
     "added the index IX_QUEUE_DUE"},
    {"CREATE TABLE SMSSERVER_QUEUEPARTS ("
     " MESSAGEID BIGINT NOT NULL, PARTNUMBER INTEGER NOT NULL,"
     " STATE VARCHAR(10) CHARACTER SET UTF8 NOT NULL, MR INTEGER, SENT TIMESTAMP,"
     " REPORTSTATUS INTEGER, REPORTED TIMESTAMP, PDU VARCHAR(400) CHARACTER SET UTF8,"
     " CONSTRAINT PK_SMSSERVER_QUEUEPARTS PRIMARY KEY (MESSAGEID, PARTNUMBER))",
     "added the table SMSSERVER_QUEUEPARTS, the parts of queued SMS"},
    {"CREATE INDEX IX_QUEUEPARTS_MR ON SMSSERVER_QUEUEPARTS (MR)",
     "added the index IX_QUEUEPARTS_MR"},
};
// The generator is looked up and created apart from the queue tables, so a database holding the
// tables without it still gets it.
constexpr const char* SC_CREATEQUEUEGENERATOR = "CREATE SEQUENCE SMSSERVER_QUEUE_GEN";
// Length in characters; any SMSSPDUDATA column narrower than this is widened.
constexpr int IC_PDUCOLUMNLENGTH = 8000;
// The tables whose SMSPDUDATA width is checked; one missing from the database is skipped.
const char* const kPDUTables[] = {"SMSSERVER_IN", "SMSSERVER_UNREAD", "SMSSERVER_OUT"};

// Names in the system tables are blank-padded upper case.
std::string systemName(const TSQLValue& aValue) {
  // Only trailing spaces are removed: "UTF8   " becomes "UTF8".
  std::string name = aValue.asString();
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  return name;
}

// One row of a query on the system tables, or none.
std::vector<TSQLValue> firstRow(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                const std::string& aSQL, const TSQLParams& aParams) {
  // The statement lives only for this call; the fields are copied into the row before it closes.
  TFbStatement statement(&aDatabase, &aTransaction);
  statement.setSQL(aSQL);
  bindParameter(statement, aParams);
  statement.execQuery();
  std::vector<TSQLValue> row;
  // No row gives an empty vector, which callers read as "not there".
  if (!statement.eof()) {
    for (int i = 0; i < statement.fieldCount(); ++i) {
      row.push_back(statement.field(i));
    }
  }
  return row;
}

// A column's length in characters and its character set; an empty row when it is missing.
std::vector<TSQLValue> describeColumn(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                      const std::string& aTable, const std::string& aColumn) {
  // The left join still gives a row for a column with no character set, so the row's emptiness
  // means only that the column is missing.
  return firstRow(aDatabase, aTransaction,
                  "select f.RDB$CHARACTER_LENGTH, cs.RDB$CHARACTER_SET_NAME "
                  "from RDB$RELATION_FIELDS rf "
                  "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                  "left join RDB$CHARACTER_SETS cs "
                  "on cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
                  "where rf.RDB$RELATION_NAME = :varTABLE and rf.RDB$FIELD_NAME = :varCOLUMN",
                  {aTable, aColumn});
}

// Runs one definition in a transaction of its own. False (logged, with the statement an
// operator can run instead) when it fails.
bool define(TFbDatabase& aDatabase, const std::string& aSQL, const std::string& aWhat) {
  // Each definition commits alone, so one that fails leaves the definitions made before it in
  // place.
  TFbTransaction transaction(&aDatabase);
  try {
    transaction.startTransaction();
    {
      TFbStatement statement(&aDatabase, &transaction);
      statement.setSQL(aSQL);
      statement.execQuery();
    }
    transaction.commit();
    Logger().info(SC_MODULE, aWhat);
    return true;
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "the database lacks what this version needs (" + aWhat +
                                  "): " + e.what() + "; run \"" + aSQL + "\" on it");
    return false;
  }
}

} // namespace

// Reads every fact it needs in one transaction and commits it, then makes each missing piece
// through define in a transaction of its own. Errors are logged and never thrown, so connecting
// goes on whatever this finds.
void TBizDatabase::upgradeSchema() {
  try {
    TFbTransaction transaction(&IBBizDatabase);
    transaction.startTransaction();
    const auto hasTable = [&](const char* aTable) {
      return !firstRow(IBBizDatabase, transaction,
                       "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :varTABLE", {aTable})
                  .empty();
    };
    const bool hasParts = hasTable("SMSSERVER_PARTS");
    const bool hasQueue = hasTable("SMSSERVER_QUEUE");
    const bool hasQueueGenerator =
        !firstRow(IBBizDatabase, transaction,
                  "select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = :varNAME",
                  {"SMSSERVER_QUEUE_GEN"})
             .empty();
    std::vector<std::string> narrow;
    for (const char* table : kPDUTables) {
      const auto column = describeColumn(IBBizDatabase, transaction, table, "SMSPDUDATA");
      // column[0] is the length in characters: a SMSPDUDATA of 512 is listed and later widened to
      // 8000.
      if (!column.empty() && column[0].asInt64() < IC_PDUCOLUMNLENGTH) {
        narrow.push_back(table);
      }
    }
    const auto text = describeColumn(IBBizDatabase, transaction, "SMSSERVER_IN", "SMSTEXT");
    transaction.commit();
    // Without SMSSERVER_IN.SMSTEXT no table, index or generator is added and no column is widened.
    if (text.empty()) {
      return; // not a database of the gateway (or an empty one): nothing is added to it
    }

    if (!hasParts) {
      define(IBBizDatabase, SC_CREATEPARTSTABLE,
             "added the table SMSSERVER_PARTS for the parts of long SMS");
    }
    if (!hasQueue) {
      // The definitions run in order and stop at the first failure, because each index is on a
      // table defined before it.
      for (const auto& [sql, what] : SC_QUEUEDEFINITIONS) {
        if (!define(IBBizDatabase, sql, what)) {
          break;
        }
      }
    }
    if (!hasQueueGenerator) {
      define(IBBizDatabase, SC_CREATEQUEUEGENERATOR,
             "added the generator SMSSERVER_QUEUE_GEN of the outgoing queue's keys");
    }
    for (const std::string& table : narrow) {
      define(IBBizDatabase,
             "ALTER TABLE " + table + " ALTER COLUMN SMSPDUDATA TYPE VARCHAR(" +
                 std::to_string(IC_PDUCOLUMNLENGTH) + ")",
             "widened " + table + ".SMSPDUDATA to " + std::to_string(IC_PDUCOLUMNLENGTH) +
                 " characters for the PDUs of long SMS");
    }
    // An empty setting is reported as "NONE" in the warning.
    const std::string encoding = fSettings.Encoding.empty() ? "NONE" : fSettings.Encoding;
    // The warning needs the text column to be UTF8 and a connection set other than utf8 in any
    // case: "WIN1252" warns and "UTF8" does not.
    if (text.size() == 2 && systemName(text[1]) == "UTF8" && lowerAscii(encoding) != "utf8") {
      Logger().warn(SC_MODULE, "the connection character set \"" + encoding +
                                   "\" cannot carry every character of the UTF8 text columns "
                                   "(emoji among them): set the option DatabaseEncoding to "
                                   "\"UTF8\"");
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, std::string("the schema could not be checked: ") + e.what());
  }
}
