// What the core's database side checks of the schema when it connects: additions that
// databases made with an older schema lack are made here, and a connection character set
// that cannot carry every character of the text columns is reported.
#include "common/TextEncoding.h"
#include "firebird/IBGenerator.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"

#include <algorithm>
#include <utility>

namespace {

constexpr const char* SC_MODULE = "connect.schema";

// As in db/schema.sql.
constexpr const char* SC_CREATEPARTSTABLE =
    "CREATE TABLE SMSSERVER_PARTS ("
    " MESSAGEKEY VARCHAR(100) CHARACTER SET UTF8 NOT NULL,"
    " PARTNUMBER INTEGER NOT NULL,"
    " RECEIVE_DATE TIMESTAMP,"
    " SMSPDUDATA VARCHAR(512) CHARACTER SET UTF8,"
    " MESSAGE_DATE TIMESTAMP,"
    " SMSTEXT VARCHAR(1000) CHARACTER SET UTF8,"
    " ALPHABET INTEGER,"
    " JOINED_ID BIGINT,"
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
constexpr const char* SC_CREATEQUEUEGENERATOR = "CREATE SEQUENCE SMSSERVER_QUEUE_GEN";
// The columns the parts table gained after it was first made.
const char* const SC_PARTSCOLUMNS[][2] = {{"MESSAGE_DATE", "TIMESTAMP"},
                                          {"SMSTEXT", "VARCHAR(1000) CHARACTER SET UTF8"},
                                          {"ALPHABET", "INTEGER"},
                                          {"JOINED_ID", "BIGINT"},
                                          {"MODEM", "VARCHAR(64) CHARACTER SET UTF8"},
                                          {"MODEMIDENT", "VARCHAR(64) CHARACTER SET UTF8"}};
// The columns a received SMS gained for several modems and gateway processes, and the key
// that stores it once.
// The columns the queue gained after MODEM: the message's priority, the time its client asked it
// to be sent at, the modem that took it, and whether it is a flash SMS.
const char* const SC_QUEUECOLUMNS[][2] = {{"PRIORITY", "SMALLINT"},
                                          {"SENDAT", "TIMESTAMP"},
                                          {"TAKENBY", "VARCHAR(64) CHARACTER SET UTF8"},
                                          {"FLASH", "SMALLINT"}};
const char* const SC_RECEIVEDCOLUMNS[][2] = {{"MODEM", "VARCHAR(64) CHARACTER SET UTF8"},
                                             {"MODEMIDENT", "VARCHAR(64) CHARACTER SET UTF8"},
                                             {"RECEIVEKEY", "VARCHAR(64) CHARACTER SET ASCII"}};
// A received SMS from a blocked sender is stored with BLOCKED 1 and goes to no account.
constexpr const char* SC_RECEIVEDBLOCKED = "ALTER TABLE SMSSERVER_IN ADD BLOCKED SMALLINT";
constexpr const char* SC_RECEIVEDKEY =
    "ALTER TABLE SMSSERVER_IN ADD CONSTRAINT UQ_SMSSERVER_IN_RECEIVEKEY UNIQUE (RECEIVEKEY)";
// As in db/schema.sql.
constexpr const char* SC_CREATEGATEWAYSTABLE =
    "CREATE TABLE SMSSERVER_GATEWAYS ("
    " NAME VARCHAR(100) CHARACTER SET UTF8 NOT NULL,"
    " HOST VARCHAR(100) CHARACTER SET UTF8,"
    " PID INTEGER,"
    " HTTPPORT INTEGER,"
    " VERSION VARCHAR(32) CHARACTER SET UTF8,"
    " STARTED TIMESTAMP,"
    " HEARTBEAT TIMESTAMP,"
    " HEARTBEATSECONDS INTEGER,"
    " MODEMS VARCHAR(8000) CHARACTER SET UTF8,"
    " CONSTRAINT PK_SMSSERVER_GATEWAYS PRIMARY KEY (NAME))";
// As in db/schema.sql.
constexpr const char* SC_CREATEFETCHESTABLE =
    "CREATE TABLE SMSSERVER_FETCHES ("
    " ACCOUNTID INTEGER NOT NULL,"
    " FETCHED TIMESTAMP,"
    " CONSTRAINT PK_SMSSERVER_FETCHES PRIMARY KEY (ACCOUNTID))";
// As in db/schema.sql.
constexpr const char* SC_CREATEHOUSEKEEPINGTABLE =
    "CREATE TABLE SMSSERVER_HOUSEKEEPING ("
    " ID INTEGER NOT NULL,"
    " OWNER VARCHAR(100) CHARACTER SET UTF8,"
    " STARTED TIMESTAMP,"
    " FINISHED TIMESTAMP,"
    " CONSTRAINT PK_SMSSERVER_HOUSEKEEPING PRIMARY KEY (ID))";
constexpr int IC_PDUCOLUMNLENGTH = 8000;
// The received SMS hold the text and the PDUs of every message a concatenation header
// allows (255 parts): text blobs, at their places in the table.
constexpr const char* SC_TEXTBLOB = "BLOB SUB_TYPE TEXT CHARACTER SET UTF8";
struct TBlobColumn {
  const char* Table;
  const char* Column;
  int Position; // from 1
};
const TBlobColumn SC_BLOBCOLUMNS[] = {{"SMSSERVER_IN", "SMSTEXT", 8},
                                      {"SMSSERVER_IN", "SMSPDUDATA", 10},
                                      {"SMSSERVER_UNREAD", "SMSTEXT", 9},
                                      {"SMSSERVER_UNREAD", "SMSPDUDATA", 11}};
constexpr int IC_BLOBFIELDTYPE = 261; // RDB$FIELD_TYPE of a blob
const char* const SC_PDUTABLES[] = {"SMSSERVER_OUT"};

// The indexes the message lists and their searches use, and the housekeeping's, as in
// db/schema.sql.
struct TSchemaIndex {
  const char* Name;
  const char* Definition;
  const char* Purpose;
};
const TSchemaIndex SC_SEARCHINDEXES[] = {
    {"IX_SMSIN_MESSAGE_DATE", "CREATE INDEX IX_SMSIN_MESSAGE_DATE ON smsserver_in (MESSAGE_DATE)",
     "the search of received SMS by date"},
    {"IX_SMSIN_ORIGINATOR", "CREATE INDEX IX_SMSIN_ORIGINATOR ON smsserver_in (ORIGINATOR)",
     "the search of received SMS by sender"},
    {"IX_SMSOUT_CREATE_DATE", "CREATE INDEX IX_SMSOUT_CREATE_DATE ON smsserver_out (CREATE_DATE)",
     "the search of sent SMS by date"},
    {"IX_SMSOUT_RECIPIENT", "CREATE INDEX IX_SMSOUT_RECIPIENT ON smsserver_out (RECIPIENT)",
     "the search of sent SMS by recipient"},
    {"IX_SMSIN_RECEIVE_DATE", "CREATE INDEX IX_SMSIN_RECEIVE_DATE ON smsserver_in (RECEIVE_DATE)",
     "the main page's counts of received SMS per hour"},
    {"IX_SMSIN_ID_DESC", "CREATE DESCENDING INDEX IX_SMSIN_ID_DESC ON smsserver_in (ID)",
     "the list of received SMS, newest first"},
    {"IX_SMSOUT_ID_DESC", "CREATE DESCENDING INDEX IX_SMSOUT_ID_DESC ON smsserver_out (ID)",
     "the list of sent SMS, newest first"},
    {"IX_QUEUE_CREATED", "CREATE INDEX IX_QUEUE_CREATED ON SMSSERVER_QUEUE (CREATED)",
     "the housekeeping's deletion of ended messages"},
    {"IX_QUEUE_ACCOUNT", "CREATE INDEX IX_QUEUE_ACCOUNT ON SMSSERVER_QUEUE (ACCOUNTID, STATE)",
     "each account's share of the queue"},
};

// The key generators of the pattern tables, as in db/schema.sql.
struct TSchemaGenerator {
  const char* Name;
  const char* Table;
};
const TSchemaGenerator SC_PATTERNGENERATORS[] = {
    {"SMSSERVER_INPATTERNS_GEN", "SMSSERVER_INPATTERNS"},
    {"SMSSERVER_OUTPATTERNS_GEN", "SMSSERVER_OUTPATTERNS"},
};

// The tables and generators of the JSON API, as in db/schema.sql: what is missing is added,
// each with the indexes that belong to it.
struct TSchemaAddition {
  const char* Name; // table or generator
  bool Generator;
  std::vector<const char*> Definitions;
};
const TSchemaAddition SC_APIADDITIONS[] = {
    {"API_TOKENS",
     false,
     {"CREATE TABLE API_TOKENS (ID BIGINT NOT NULL, ACCOUNTID INTEGER NOT NULL,"
      " TOKENHASH VARCHAR(64) CHARACTER SET ASCII NOT NULL, LABEL VARCHAR(100) CHARACTER SET UTF8,"
      " CREATED TIMESTAMP NOT NULL, LASTUSED TIMESTAMP,"
      " CONSTRAINT PK_API_TOKENS PRIMARY KEY (ID),"
      " CONSTRAINT UQ_API_TOKENS_HASH UNIQUE (TOKENHASH))"}},
    {"API_WEBHOOKS",
     false,
     {"CREATE TABLE API_WEBHOOKS (ACCOUNTID INTEGER NOT NULL,"
      " URL VARCHAR(2000) CHARACTER SET UTF8 NOT NULL,"
      " SECRET VARCHAR(200) CHARACTER SET UTF8 NOT NULL, UPDATED TIMESTAMP,"
      " LASTATTEMPT TIMESTAMP, LASTERROR VARCHAR(500) CHARACTER SET UTF8,"
      " CONSTRAINT PK_API_WEBHOOKS PRIMARY KEY (ACCOUNTID))"}},
    {"API_EVENTS",
     false,
     {"CREATE TABLE API_EVENTS (ID BIGINT NOT NULL, ACCOUNTID INTEGER NOT NULL,"
      " KIND VARCHAR(32) CHARACTER SET ASCII NOT NULL,"
      " PAYLOAD BLOB SUB_TYPE TEXT CHARACTER SET UTF8 NOT NULL,"
      " STATE CHAR(1) CHARACTER SET ASCII NOT NULL, CREATED TIMESTAMP NOT NULL,"
      " RETRYFROM TIMESTAMP NOT NULL, NEXTTRY TIMESTAMP NOT NULL, ATTEMPTS INTEGER NOT NULL,"
      " LASTERROR VARCHAR(500) CHARACTER SET UTF8, CLAIMOWNER VARCHAR(100) CHARACTER SET UTF8,"
      " CLAIMUNTIL TIMESTAMP, SOURCEKEY BIGINT NOT NULL, DELIVERED TIMESTAMP,"
      " CONSTRAINT PK_API_EVENTS PRIMARY KEY (ID))",
      "CREATE INDEX IX_API_EVENTS_STATE ON API_EVENTS (STATE, ACCOUNTID, ID)",
      "CREATE UNIQUE INDEX UQ_API_EVENTS_SOURCE ON API_EVENTS (ACCOUNTID, KIND, SOURCEKEY)"}},
    {"API_LIMITS",
     false,
     {"CREATE TABLE API_LIMITS (ACCOUNTID INTEGER NOT NULL, PERMINUTE INTEGER NOT NULL,"
      " PERDAY INTEGER NOT NULL, CHECKED TIMESTAMP,"
      " CONSTRAINT PK_API_LIMITS PRIMARY KEY (ACCOUNTID))"}},
    {"API_SENDCOUNTS",
     false,
     {"CREATE TABLE API_SENDCOUNTS (ACCOUNTID INTEGER NOT NULL, SENTAT TIMESTAMP NOT NULL)",
      "CREATE INDEX IX_API_SENDCOUNTS ON API_SENDCOUNTS (ACCOUNTID, SENTAT)"}},
    {"API_TOKENS_GEN", true, {"CREATE SEQUENCE API_TOKENS_GEN"}},
    {"API_EVENTS_GEN", true, {"CREATE SEQUENCE API_EVENTS_GEN"}},
    // The SMPP port: the messages whose client asked for a receipt, the receipts waiting for a
    // bound receiver of their account, and which session delivers an account's receipts and SMS.
    {"SMPP_MESSAGES",
     false,
     {"CREATE TABLE SMPP_MESSAGES (ID BIGINT NOT NULL, ACCOUNTID INTEGER NOT NULL,"
      " RECEIPTS SMALLINT NOT NULL, SUBMITTED TIMESTAMP NOT NULL,"
      " TEXTHEAD VARCHAR(20) CHARACTER SET UTF8,"
      " CONSTRAINT PK_SMPP_MESSAGES PRIMARY KEY (ID))"}},
    {"SMPP_RECEIPTS",
     false,
     {"CREATE TABLE SMPP_RECEIPTS (ID BIGINT NOT NULL, ACCOUNTID INTEGER NOT NULL,"
      " MESSAGEID BIGINT NOT NULL, STAT VARCHAR(8) CHARACTER SET ASCII NOT NULL,"
      " ERRORCODE INTEGER NOT NULL, SUBMITTED TIMESTAMP NOT NULL, DONE TIMESTAMP NOT NULL,"
      " TEXTHEAD VARCHAR(20) CHARACTER SET UTF8,"
      " CONSTRAINT PK_SMPP_RECEIPTS PRIMARY KEY (ID),"
      " CONSTRAINT UQ_SMPP_RECEIPTS_MESSAGE UNIQUE (MESSAGEID))",
      "CREATE INDEX IX_SMPP_RECEIPTS_ACCOUNT ON SMPP_RECEIPTS (ACCOUNTID, ID)"}},
    {"SMPP_RECEIVERS",
     false,
     {"CREATE TABLE SMPP_RECEIVERS (ACCOUNTID INTEGER NOT NULL,"
      " OWNER VARCHAR(100) CHARACTER SET UTF8 NOT NULL, LEASEEND TIMESTAMP NOT NULL,"
      " CONSTRAINT PK_SMPP_RECEIVERS PRIMARY KEY (ACCOUNTID))"}},
    {"SMPP_RECEIPTS_GEN", true, {"CREATE SEQUENCE SMPP_RECEIPTS_GEN"}},
    // The opt-out list and the block lists (ACCOUNTID 0: every account, the gateway-wide list).
    {"NUMBER_OPTOUTS",
     false,
     {"CREATE TABLE NUMBER_OPTOUTS (ID BIGINT NOT NULL,"
      " PHONENUMBER VARCHAR(20) CHARACTER SET ASCII NOT NULL, ACCOUNTID INTEGER NOT NULL,"
      " CREATED TIMESTAMP NOT NULL, HOW VARCHAR(200) CHARACTER SET UTF8 NOT NULL,"
      " CREATEDBY VARCHAR(100) CHARACTER SET UTF8, NOTE VARCHAR(200) CHARACTER SET UTF8,"
      " CONSTRAINT PK_NUMBER_OPTOUTS PRIMARY KEY (ID),"
      " CONSTRAINT UQ_NUMBER_OPTOUTS UNIQUE (PHONENUMBER, ACCOUNTID))"}},
    {"NUMBER_BLOCKS",
     false,
     {"CREATE TABLE NUMBER_BLOCKS (ID BIGINT NOT NULL,"
      " PHONENUMBER VARCHAR(20) CHARACTER SET ASCII NOT NULL, ISPREFIX SMALLINT NOT NULL,"
      " ACCOUNTID INTEGER NOT NULL, DIRECTIONS SMALLINT NOT NULL, CREATED TIMESTAMP NOT NULL,"
      " CREATEDBY VARCHAR(100) CHARACTER SET UTF8, NOTE VARCHAR(200) CHARACTER SET UTF8,"
      " CONSTRAINT PK_NUMBER_BLOCKS PRIMARY KEY (ID),"
      " CONSTRAINT UQ_NUMBER_BLOCKS UNIQUE (PHONENUMBER, ISPREFIX, ACCOUNTID))"}},
    {"NUMBER_LISTS_GEN", true, {"CREATE SEQUENCE NUMBER_LISTS_GEN"}},
    // The rules for received SMS in their order, and the last automatic reply of each rule to
    // each sender (the guard against reply loops, shared by the gateway processes).
    {"RECEIVE_RULES",
     false,
     {"CREATE TABLE RECEIVE_RULES (ID BIGINT NOT NULL, RULEORDER INTEGER NOT NULL,"
      " NAME VARCHAR(100) CHARACTER SET UTF8 NOT NULL, ACTIVE SMALLINT NOT NULL,"
      " KEYWORD VARCHAR(100) CHARACTER SET UTF8, PATTERN VARCHAR(200) CHARACTER SET UTF8,"
      " MODEM VARCHAR(64) CHARACTER SET UTF8, SENDERPREFIX VARCHAR(32) CHARACTER SET UTF8,"
      " ACCOUNTID INTEGER NOT NULL, REPLYTEXT VARCHAR(1000) CHARACTER SET UTF8,"
      " DELIVERY SMALLINT NOT NULL, POST SMALLINT NOT NULL, MATCHES BIGINT NOT NULL,"
      " LASTMATCH TIMESTAMP, CONSTRAINT PK_RECEIVE_RULES PRIMARY KEY (ID))"}},
    {"RECEIVE_RULE_REPLIES",
     false,
     {"CREATE TABLE RECEIVE_RULE_REPLIES (RULEID BIGINT NOT NULL,"
      " SENDER VARCHAR(64) CHARACTER SET UTF8 NOT NULL, REPLIED TIMESTAMP NOT NULL,"
      " CONSTRAINT PK_RECEIVE_RULE_REPLIES PRIMARY KEY (RULEID, SENDER))"}},
    {"RECEIVE_RULES_GEN", true, {"CREATE SEQUENCE RECEIVE_RULES_GEN"}},
};

// Names in the system tables are blank-padded upper case.
std::string systemName(const TSQLValue& aValue) {
  std::string name = aValue.asString();
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  return name;
}

// A column's length in characters, its character set and its type (RDB$FIELD_TYPE); an
// empty row when it is missing.
std::vector<TSQLValue> describeColumn(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                      const std::string& aTable, const std::string& aColumn) {
  return fbFirstRow(aDatabase, aTransaction,
                    "select f.RDB$CHARACTER_LENGTH, cs.RDB$CHARACTER_SET_NAME, f.RDB$FIELD_TYPE "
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

bool columnExists(TFbDatabase& aDatabase, const std::string& aTable, const std::string& aColumn) {
  TFbTransaction transaction(&aDatabase);
  transaction.startTransaction();
  const bool exists = !describeColumn(aDatabase, transaction, aTable, aColumn).empty();
  transaction.commit();
  return exists;
}

// Turns a text column into a text blob: a blob column beside it takes its values, then it
// goes and the blob takes its name and place. Each step commits, and each is found again
// after a stop half-way (the blob column exists, the old one does or does not), so an
// interrupted conversion is finished at the next connect. False when a step failed (logged).
bool convertToTextBlob(TFbDatabase& aDatabase, const TBlobColumn& aColumn) {
  const std::string table = aColumn.Table;
  const std::string column = aColumn.Column;
  const std::string wide = column + "_BLOB";
  const std::string what = table + "." + column;
  const bool hasColumn = columnExists(aDatabase, table, column);
  const bool hasWide = columnExists(aDatabase, table, wide);
  if (!hasColumn && !hasWide) {
    return false; // not a table of the gateway's: nothing is added to it
  }
  if (!hasWide) {
    if (!define(aDatabase, "ALTER TABLE " + table + " ADD " + wide + " " + SC_TEXTBLOB,
                "added " + table + "." + wide + " to take the values of " + what)) {
      return false;
    }
  }
  if (hasColumn) {
    if (!define(aDatabase, "UPDATE " + table + " SET " + wide + " = " + column,
                "copied " + what + " into " + table + "." + wide) ||
        !define(aDatabase, "ALTER TABLE " + table + " DROP " + column, "dropped the old " + what)) {
      return false;
    }
  }
  return define(aDatabase, "ALTER TABLE " + table + " ALTER COLUMN " + wide + " TO " + column,
                "converted " + what + " to a text blob for the longest SMS") &&
         define(aDatabase,
                "ALTER TABLE " + table + " ALTER COLUMN " + column + " POSITION " +
                    std::to_string(aColumn.Position),
                "moved " + what + " back to its place");
}

bool exists(TFbDatabase& aDatabase, TFbTransaction& aTransaction, const char* aSQL,
            const std::string& aName) {
  return !fbFirstRow(aDatabase, aTransaction, aSQL, {aName}).empty();
}

bool tableExists(TFbDatabase& aDatabase, TFbTransaction& aTransaction, const char* aTable) {
  return exists(aDatabase, aTransaction,
                "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :varTABLE", aTable);
}

// A pattern generator made where missing and raised to the largest key of its table, so that
// keys given by hand (an SQL tool, an older version) are never handed out again.
void readyPatternGenerator(TFbDatabase& aDatabase, const TSchemaGenerator& aGenerator) {
  TFbTransaction transaction(&aDatabase);
  transaction.startTransaction();
  const bool made =
      exists(aDatabase, transaction,
             "select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = :varNAME", aGenerator.Name);
  transaction.commit();
  if (!made && !define(aDatabase, std::string("CREATE SEQUENCE ") + aGenerator.Name,
                       std::string("added the generator ") + aGenerator.Name +
                           " for the keys of the patterns the accounts page adds")) {
    return;
  }
  // Raised by the difference, not set: a key another process takes meanwhile stays taken.
  transaction.startTransaction();
  const bool raised =
      raiseGeneratorToLargestKey(&aDatabase, &transaction, aGenerator.Name, aGenerator.Table, "ID");
  transaction.commit();
  if (raised) {
    Logger().info(SC_MODULE, std::string("raised the generator ") + aGenerator.Name +
                                 " to the largest key of " + aGenerator.Table);
  }
}

} // namespace

void TBizDatabase::upgradeReceivedSchema() {
  std::vector<const TBlobColumn*> textColumns;
  std::vector<const char*> partsColumns;
  {
    TFbTransaction transaction(&IBBizDatabase);
    transaction.startTransaction();
    for (const TBlobColumn& blob : SC_BLOBCOLUMNS) {
      const auto column = describeColumn(IBBizDatabase, transaction, blob.Table, blob.Column);
      if (column.empty() || column[2].asInt64() != IC_BLOBFIELDTYPE) {
        textColumns.push_back(&blob);
      }
    }
    for (const auto& [name, type] : SC_PARTSCOLUMNS) {
      if (describeColumn(IBBizDatabase, transaction, "SMSSERVER_PARTS", name).empty()) {
        partsColumns.push_back(name);
      }
    }
    transaction.commit();
  }
  for (const TBlobColumn* blob : textColumns) {
    convertToTextBlob(IBBizDatabase, *blob);
  }
  for (const auto& [name, type] : SC_PARTSCOLUMNS) {
    if (std::find(partsColumns.begin(), partsColumns.end(), name) != partsColumns.end()) {
      define(IBBizDatabase, std::string("ALTER TABLE SMSSERVER_PARTS ADD ") + name + " " + type,
             std::string("added SMSSERVER_PARTS.") + name + " for the parts of long SMS");
    }
  }
}

void TBizDatabase::upgradeFleetSchema() {
  std::vector<const char*> received;
  bool hasKey = false;
  bool hasBlocked = true;
  bool hasGateways = false;
  bool hasFetches = false;
  bool queueWithoutModem = false;
  std::vector<const char*> queueColumns;
  {
    TFbTransaction transaction(&IBBizDatabase);
    transaction.startTransaction();
    for (const auto& [name, type] : SC_RECEIVEDCOLUMNS) {
      if (describeColumn(IBBizDatabase, transaction, "SMSSERVER_IN", name).empty()) {
        received.push_back(name);
      }
    }
    hasKey = !fbFirstRow(IBBizDatabase, transaction,
                         "select 1 from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_NAME = "
                         ":varNAME",
                         {"UQ_SMSSERVER_IN_RECEIVEKEY"})
                  .empty();
    hasBlocked = !tableExists(IBBizDatabase, transaction, "SMSSERVER_IN") ||
                 !describeColumn(IBBizDatabase, transaction, "SMSSERVER_IN", "BLOCKED").empty();
    hasGateways = tableExists(IBBizDatabase, transaction, "SMSSERVER_GATEWAYS");
    hasFetches = tableExists(IBBizDatabase, transaction, "SMSSERVER_FETCHES");
    queueWithoutModem =
        tableExists(IBBizDatabase, transaction, "SMSSERVER_QUEUE") &&
        describeColumn(IBBizDatabase, transaction, "SMSSERVER_QUEUE", "MODEM").empty();
    if (tableExists(IBBizDatabase, transaction, "SMSSERVER_QUEUE")) {
      for (const auto& [name, type] : SC_QUEUECOLUMNS) {
        if (describeColumn(IBBizDatabase, transaction, "SMSSERVER_QUEUE", name).empty()) {
          queueColumns.push_back(name);
        }
      }
    }
    transaction.commit();
  }
  for (const auto& [name, type] : SC_RECEIVEDCOLUMNS) {
    if (std::find(received.begin(), received.end(), name) != received.end()) {
      define(IBBizDatabase, std::string("ALTER TABLE SMSSERVER_IN ADD ") + name + " " + type,
             std::string("added SMSSERVER_IN.") + name + " for the modem of a received SMS");
    }
  }
  if (!hasKey) {
    define(IBBizDatabase, SC_RECEIVEDKEY,
           "added the key UQ_SMSSERVER_IN_RECEIVEKEY: a received SMS is stored once");
  }
  if (!hasBlocked) {
    define(IBBizDatabase, SC_RECEIVEDBLOCKED,
           "added SMSSERVER_IN.BLOCKED for received SMS from blocked senders");
  }
  if (!hasGateways) {
    define(IBBizDatabase, SC_CREATEGATEWAYSTABLE,
           "added the table SMSSERVER_GATEWAYS for the gateway processes sharing the database");
  }
  if (!hasFetches) {
    define(IBBizDatabase, SC_CREATEFETCHESTABLE,
           "added the table SMSSERVER_FETCHES: the gateway processes sharing the database "
           "deliver each queued SMS once");
  }
  if (queueWithoutModem) {
    define(IBBizDatabase, "ALTER TABLE SMSSERVER_QUEUE ADD MODEM VARCHAR(64) CHARACTER SET UTF8",
           "added SMSSERVER_QUEUE.MODEM for the modem a message names");
  }
  for (const auto& [name, type] : SC_QUEUECOLUMNS) {
    if (std::find(queueColumns.begin(), queueColumns.end(), name) != queueColumns.end()) {
      define(IBBizDatabase, std::string("ALTER TABLE SMSSERVER_QUEUE ADD ") + name + " " + type,
             std::string("added SMSSERVER_QUEUE.") + name +
                 " for the order, the schedule, the modem and the class of queued messages");
    }
  }
}

namespace {

// What the schema lacks, read in one transaction before anything is added.
struct TSchemaFindings {
  // SMSSERVER_IN.SMSTEXT as describeColumn gives it; empty in a database that is not the
  // gateway's.
  std::vector<TSQLValue> ReceivedText;
  bool HasParts = false;
  bool HasQueue = false;
  bool HasQueueGenerator = false;
  bool HasPatterns = false;
  bool HasHousekeeping = false;
  std::vector<std::string> NarrowPDUTables; // their SMSPDUDATA shorter than IC_PDUCOLUMNLENGTH
  std::vector<const TSchemaIndex*> MissingIndexes;
  std::vector<const TSchemaAddition*> MissingAPIAdditions;
  bool WebhooksWithoutLastAttempt = false; // API_WEBHOOKS of before LASTATTEMPT
};

TSchemaFindings findSchema(TFbDatabase& aDatabase) {
  TSchemaFindings found;
  TFbTransaction transaction(&aDatabase);
  transaction.startTransaction();
  found.HasParts = tableExists(aDatabase, transaction, "SMSSERVER_PARTS");
  found.HasQueue = tableExists(aDatabase, transaction, "SMSSERVER_QUEUE");
  found.HasQueueGenerator =
      !fbFirstRow(aDatabase, transaction,
                  "select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = :varNAME",
                  {"SMSSERVER_QUEUE_GEN"})
           .empty();
  for (const char* table : SC_PDUTABLES) {
    const auto column = describeColumn(aDatabase, transaction, table, "SMSPDUDATA");
    if (!column.empty() && column[0].asInt64() < IC_PDUCOLUMNLENGTH) {
      found.NarrowPDUTables.push_back(table);
    }
  }
  found.ReceivedText = describeColumn(aDatabase, transaction, "SMSSERVER_IN", "SMSTEXT");
  for (const TSchemaIndex& index : SC_SEARCHINDEXES) {
    if (!exists(aDatabase, transaction, "select 1 from RDB$INDICES where RDB$INDEX_NAME = :varNAME",
                index.Name)) {
      found.MissingIndexes.push_back(&index);
    }
  }
  found.HasPatterns = tableExists(aDatabase, transaction, "SMSSERVER_OUTPATTERNS");
  found.HasHousekeeping = tableExists(aDatabase, transaction, "SMSSERVER_HOUSEKEEPING");
  for (const TSchemaAddition& addition : SC_APIADDITIONS) {
    const char* lookup = addition.Generator
                             ? "select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = :varNAME"
                             : "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :varNAME";
    if (fbFirstRow(aDatabase, transaction, lookup, {addition.Name}).empty()) {
      found.MissingAPIAdditions.push_back(&addition);
    }
  }
  found.WebhooksWithoutLastAttempt =
      tableExists(aDatabase, transaction, "API_WEBHOOKS") &&
      describeColumn(aDatabase, transaction, "API_WEBHOOKS", "LASTATTEMPT").empty();
  transaction.commit();
  return found;
}

// The table of the parts of long SMS, the outgoing queue and its generator, the housekeeping's
// table, where missing.
void addPartsAndQueue(TFbDatabase& aDatabase, const TSchemaFindings& aFound) {
  if (!aFound.HasParts) {
    define(aDatabase, SC_CREATEPARTSTABLE,
           "added the table SMSSERVER_PARTS for the parts of long SMS");
  }
  if (!aFound.HasQueue) {
    for (const auto& [sql, what] : SC_QUEUEDEFINITIONS) {
      if (!define(aDatabase, sql, what)) {
        break;
      }
    }
  }
  if (!aFound.HasQueueGenerator) {
    define(aDatabase, SC_CREATEQUEUEGENERATOR,
           "added the generator SMSSERVER_QUEUE_GEN of the outgoing queue's keys");
  }
  if (!aFound.HasHousekeeping) {
    define(aDatabase, SC_CREATEHOUSEKEEPINGTABLE,
           "added the table SMSSERVER_HOUSEKEEPING: one gateway process at a time deletes what "
           "is kept no longer");
  }
}

// The JSON API's tables and generators, the PDU columns widened, the search indexes, where
// missing.
void addAPIColumnsAndIndexes(TFbDatabase& aDatabase, const TSchemaFindings& aFound) {
  for (const TSchemaAddition* addition : aFound.MissingAPIAdditions) {
    for (const char* definition : addition->Definitions) {
      define(aDatabase, definition, std::string("added ") + addition->Name + " for the JSON API");
    }
  }
  if (aFound.WebhooksWithoutLastAttempt) {
    define(aDatabase,
           "ALTER TABLE API_WEBHOOKS ADD LASTATTEMPT TIMESTAMP, "
           "ADD LASTERROR VARCHAR(500) CHARACTER SET UTF8",
           "added API_WEBHOOKS.LASTATTEMPT and LASTERROR for the last try of a webhook");
  }
  for (const std::string& table : aFound.NarrowPDUTables) {
    define(aDatabase,
           "ALTER TABLE " + table + " ALTER COLUMN SMSPDUDATA TYPE VARCHAR(" +
               std::to_string(IC_PDUCOLUMNLENGTH) + ")",
           "widened " + table + ".SMSPDUDATA to " + std::to_string(IC_PDUCOLUMNLENGTH) +
               " characters for the PDUs of long SMS");
  }
  for (const TSchemaIndex* index : aFound.MissingIndexes) {
    define(aDatabase, index->Definition,
           std::string("added the index ") + index->Name + " for " + index->Purpose);
  }
}

// UTF8 text columns read through a connection character set that cannot carry them.
void warnOfNarrowEncoding(const std::vector<TSQLValue>& aReceivedText,
                          const std::string& aSetting) {
  const std::string encoding = aSetting.empty() ? "NONE" : aSetting;
  if (aReceivedText.size() >= 2 && systemName(aReceivedText[1]) == "UTF8" &&
      lowerAscii(encoding) != "utf8") {
    Logger().warn(SC_MODULE, "the connection character set \"" + encoding +
                                 "\" cannot carry every character of the UTF8 text columns "
                                 "(emoji among them): set the option DatabaseEncoding to "
                                 "\"UTF8\"");
  }
}

} // namespace

void TBizDatabase::upgradeSchema() {
  try {
    const TSchemaFindings found = findSchema(IBBizDatabase);
    if (found.ReceivedText.empty()) {
      return; // not a database of the gateway (or an empty one): nothing is added to it
    }
    addPartsAndQueue(IBBizDatabase, found);
    upgradeReceivedSchema();
    upgradeFleetSchema();
    addAPIColumnsAndIndexes(IBBizDatabase, found);
    if (found.HasPatterns) {
      for (const TSchemaGenerator& generator : SC_PATTERNGENERATORS) {
        readyPatternGenerator(IBBizDatabase, generator);
      }
    }
    upgradeWordIndex();
    warnOfNarrowEncoding(found.ReceivedText, fSettings.Encoding);
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, std::string("the schema could not be checked: ") + e.what());
  }
}
