// Long SMS and any Unicode text on the real database: the kept parts of long SMS, the schema
// additions for them in databases of an older schema, and texts beyond the Basic
// Multilingual Plane from a received SMS to "/getnewsms".
#include "common/AttributedDocument.h"
#include "common/TextEncoding.h"
#include "firebird/FbSQLText.h"
#include "inbox/SMSInbox.h"
#include "modem/SMSCodec.h"
#include "server/SMSCommands.h"
#include "server/ServerOptions.h"
#include "store/BizDatabase.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/fakes/FakeSMSQueue.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

class SMSPartsStoreTest : public dbtest::TDatabaseTest {
protected:
  // The server's settings for the test database with the options' default character set.
  TBizDatabaseSettings defaultSettings() const {
    // Reads the server options from a file under the test's temporary directory and takes only
    // their DatabaseEncoding into the database settings.
    TServerOptions options;
    readServerOptions(fDir.file("none/parlino.reg"), options);
    TBizDatabaseSettings settings = fDb->settings();
    settings.Encoding = options.DatabaseEncoding;
    return settings;
  }
  // Hands one PDU to the inbox as if it had just been received.
  static bool receive(TSMSInbox& aInbox, const std::string& aPDU) {
    return fakes::receive(aInbox, aPDU);
  }

  testsupport::TTempDir fDir;
};

// Builds a decoded part whose text is derived from its PDU and whose timestamp seconds are its
// number, so each field read back can be matched to its part.
TSMSStoredPart storedPart(const std::string& aKey, int aNumber, const std::string& aPDU,
                          TDateTime aReceived) {
  TSMSStoredPart part;
  part.MessageKey = aKey;
  part.Number = aNumber;
  part.PDU = aPDU;
  part.Received = aReceived;
  part.Decoded = true;
  part.Text = "text of " + aPDU;
  part.Alphabet = 2;
  part.TimeStamp = TDateTime::encode(2026, 5, 6, 7, 8, aNumber);
  return part;
}

TEST_P(SMSPartsStoreTest, PartsAreKeptOnceUntilTheirMessageGoes) {
  TBizDatabase database;
  database.connect(fDb->settings());
  const TDateTime t0 = TDateTime::encode(2026, 5, 6, 7, 8, 9, 250);
  // Parts are saved in any order; the part numbered 1 saved second is still read back first.
  EXPECT_EQ(database.saveSMSPart(storedPart("4930/8/7/3", 3, "PDU3", t0)), psSaved);
  EXPECT_EQ(database.saveSMSPart(storedPart("4930/8/7/3", 1, "PDU1", t0)), psSaved);
  // The same key and number a second time is reported as psDuplicate, and the first PDU is kept.
  EXPECT_EQ(database.saveSMSPart(storedPart("4930/8/7/3", 3, "again", t0)), psDuplicate);
  EXPECT_EQ(database.saveSMSPart(storedPart("4930/8/7/3#2", 3, "PDU3b", t0)), psSaved)
      << "a second message under the same sender, reference and count";
  // This key only shares a prefix with "4930/8/7/3", so retrieving that key must not return it.
  EXPECT_EQ(database.saveSMSPart(storedPart("4930/8/7/30", 1, "NOTHERS", t0)), psSaved);
  EXPECT_EQ(database.saveSMSPart(storedPart("4940/16/7/2", 1, "OTHER", t0)), psSaved);
  // Counting through the test's own connection shows that each save was committed.
  EXPECT_EQ(fDb->scalar("select count(*) from SMSSERVER_PARTS").asInt64(), 5) << "committed";

  std::vector<TSMSStoredPart> parts;
  ASSERT_TRUE(database.retrieveSMSParts("4930/8/7/3", parts));
  // The key returns its own parts and those of its "#2" message, but not those of "4930/8/7/30".
  ASSERT_EQ(parts.size(), 3u) << "every message under the key, and no other";
  EXPECT_EQ(parts[0].Number, 1);
  EXPECT_EQ(parts[0].PDU, "PDU1");
  EXPECT_EQ(parts[0].Received, t0);
  EXPECT_TRUE(parts[0].Decoded);
  EXPECT_EQ(parts[0].Text, "text of PDU1");
  EXPECT_EQ(parts[0].Alphabet, 2);
  EXPECT_EQ(parts[0].TimeStamp, TDateTime::encode(2026, 5, 6, 7, 8, 1));
  // A JoinedID of 0 marks a part still waiting for its message.
  EXPECT_EQ(parts[0].JoinedID, 0);
  EXPECT_EQ(parts[1].PDU, "PDU3");
  EXPECT_EQ(parts[2].MessageKey, "4930/8/7/3#2");

  // A message stored from its parts marks them joined in the same transaction.
  TVTSMSManagerMessage joined;
  joined.setRecipient("4930");
  joined.setTheMessage("joined");
  // Only the two parts under the exact key are marked with the new message's key; the "#2" part
  // keeps waiting.
  const std::int64_t key = database.saveJoinedSMS(joined, t0, "4930/8/7/3");
  ASSERT_GT(key, 0);
  EXPECT_EQ(
      fDb->scalar("select count(*) from SMSSERVER_PARTS where JOINED_ID = :0", {key}).asInt64(), 2);
  parts.clear();
  // An empty key lists every part still waiting, ordered by key: the "#2" part, "4930/8/7/30" and
  // "4940/16/7/2".
  ASSERT_TRUE(database.retrieveSMSParts("", parts));
  ASSERT_EQ(parts.size(), 3u) << "only the parts that wait";
  EXPECT_EQ(parts[0].MessageKey, "4930/8/7/3#2");
  EXPECT_EQ(parts[2].MessageKey, "4940/16/7/2");

  // Joined parts go once their time is up; waiting ones stay.
  EXPECT_EQ(database.purgeJoinedSMSParts(t0), 0);
  EXPECT_EQ(database.purgeJoinedSMSParts(t0.addMilliseconds(1)), 2);
  // Waiting parts are removed only by an explicit delete of their key, leaving the two other keys.
  EXPECT_TRUE(database.deleteSMSParts("4930/8/7/3#2"));
  EXPECT_EQ(fDb->scalar("select count(*) from SMSSERVER_PARTS").asInt64(), 2);
  database.disconnect();

  // After disconnect, each call fails in its own way (psNotConnected, false or -1) and the first
  // one logs a warning.
  TCapturedLog log;
  EXPECT_EQ(database.saveSMSPart(storedPart("k", 1, "P", t0)), psNotConnected);
  EXPECT_FALSE(database.retrieveSMSParts("", parts));
  EXPECT_FALSE(database.deleteSMSParts("k"));
  EXPECT_EQ(database.purgeJoinedSMSParts(t0), -1);
  EXPECT_TRUE(log.contains(KVLL_WARN, "db", "call of \"saveSMSPart\" while db is not connected"));
}

// An emoji that ends the first part, Cyrillic and GSM text, received in two parts with a
// restart of the server between them, reaches "/getnewsms" as one message, unchanged.
TEST_P(SMSPartsStoreTest, ARestartBetweenTwoPartsLosesNothingAndEmojiReachGetNewSMS) {
  std::string text = "Gr\xC3\xBC\xC3\x9F"
                     "e ";
  // Pads with a letter that takes one UTF-16 unit until the text reaches 65 units, so the
  // four-byte character added next falls at the end of the first part.
  while (utf8ToUtf16(text).size() < 65) {
    text += "\xD0\x96";
  }
  text += "\xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC";
  const auto parts = fakes::deliveredParts("491711234567", text, 200);
  ASSERT_EQ(parts.size(), 2u);
  // anna has account type 2 and the prefix 4917, which the sender 491711234567 matches, so the
  // joined SMS is queued for her.
  fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
            "ACCOUNTTYPE) values (1, 'anna', :0, 'true', 2)",
            {encodeMD5("pw")});
  fDb->exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (1, 1, '4917')");
  {
    TBizDatabase before;
    before.connect(defaultSettings());
    TSMSInbox inbox(before, fDir.file("received"));
    EXPECT_TRUE(receive(inbox, parts[1]));
    before.disconnect();
  }
  TBizDatabase database;
  database.connect(defaultSettings());
  TSMSInbox inbox(database, fDir.file("received"));
  EXPECT_TRUE(receive(inbox, parts[0]));
  EXPECT_EQ(fDb->scalar("select SMSTEXT from smsserver_in").asString(), text);
  // The PDUs are joined by a blank in part order, whatever order they arrived in.
  EXPECT_EQ(fDb->scalar("select SMSPDUDATA from smsserver_in").asString(),
            parts[0] + " " + parts[1]);
  // Joining marked both parts, so none is left waiting.
  EXPECT_EQ(fDb->scalar("select count(*) from SMSSERVER_PARTS where JOINED_ID is null").asInt64(),
            0);

  fakes::TFakeSMSModem modem;
  fakes::TFakeQueueStore queueStore;
  TSMSQueue queue(queueStore);
  // Built without settings, so the handler's default settings apply.
  TSMSCommands commands(database, modem, queue);
  TWebRequest request;
  request.Method = "GET";
  request.Path = "/getnewsms";
  request.QueryFields = parseWebFormFields("smsusr=anna&smspwd=" + encodeMD5("pw"));
  TWebResponse answer;
  commands.dispatch(request, answer);
  ASSERT_EQ(answer.Status, 201) << answer.Body;
  TAttributedDocument document;
  document.setContent(latin1ToUtf8(answer.Body.substr(4)));
  ASSERT_EQ(document.getAttributeCount(), 1);
  TAttributedDocument& sms = document.getAttributes(0).getValueAsRecord();
  EXPECT_EQ(sms.getAttributesByID("message")->getValueAsString(), text);
  EXPECT_EQ(sms.getAttributesByID("sender")->getValueAsString(), "491711234567");
  EXPECT_EQ(sms.getAttributesByID("msglength")->getValueAsInteger(),
            static_cast<int>(utf8ToCodePoints(text).size()));
  // The message time is the one fakes::deliveredParts put into the PDUs, not the time of receipt.
  EXPECT_EQ(sms.getAttributesByID("msgtime")->getValueAsDateTime(), fakes::IC_DELIVEREDSTAMP);
}

TEST_P(SMSPartsStoreTest, ADatabaseOfTheOlderSchemaIsBroughtUpToDateWhenTheServerConnects) {
  // The schema as it was: PDU columns of 2000 characters, no table of parts.
  TTestDatabase old(GetParam(), false);
  std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  // Turns every PDU column back to 2000 characters; 13 is the length of "VARCHAR(8000)".
  for (std::size_t at; (at = schema.find("VARCHAR(8000)")) != std::string::npos;) {
    schema.replace(at, 13, "VARCHAR(2000)");
  }
  for (const std::string& statement : splitSQLScript(schema)) {
    // Skipping every statement that names SMSSERVER_PARTS leaves the database without the parts
    // table.
    if (statement.find("SMSSERVER_PARTS") == std::string::npos) {
      old.exec(statement);
    }
  }
  const std::string columnLengths =
      "select f.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS rf join RDB$FIELDS f on "
      "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$FIELD_NAME = 'SMSPDUDATA' and "
      "rf.RDB$RELATION_NAME starting with 'SMSSERVER_' order by rf.RDB$RELATION_NAME";
  // The SMSSERVER_ tables with an SMSPDUDATA column, ordered by table name, so the lists can be
  // compared.
  ASSERT_EQ(old.query(columnLengths).size(), 3u);

  TCapturedLog log;
  TBizDatabase database;
  database.connect(old.settings());
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the table SMSSERVER_PARTS for the parts of long SMS"))
      << log.dump();
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "widened SMSSERVER_OUT.SMSPDUDATA to 8000 characters for the PDUs of "
                           "long SMS"));
  // After connecting, the column lengths equal those of a freshly created database.
  EXPECT_EQ(old.query(columnLengths), fDb->query(columnLengths)) << "as a new database has them";
  EXPECT_EQ(database.saveSMSPart(storedPart("k", 1, "P", TDateTime())), psSaved);
  // 7999 characters fit only into a column widened beyond 2000.
  const std::string pdus(7999, 'A');
  EXPECT_GT(database.saveSMSOut(VTSMSMMT_TEXT, "49", 0, "long", pdus, TDateTime(), "", 0, 0, 0), 0);
  database.disconnect();

  // A second connect must log nothing under connect.schema, so the upgrade runs only once.
  const std::size_t before = log.lines().size();
  database.connect(old.settings());
  for (std::size_t i = before; i < log.lines().size(); ++i) {
    EXPECT_NE(log.lines()[i].Module, "connect.schema") << "nothing more to do";
  }
  database.disconnect();

  // A database without the gateway's tables gets none of them.
  TTestDatabase empty(GetParam(), false);
  // The connect fails on a database without the gateway's objects, and it leaves no parts table
  // behind.
  EXPECT_THROW(database.connect(empty.settings()), std::exception) << "it has no generators";
  EXPECT_EQ(empty
                .scalar("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = "
                        "'SMSSERVER_PARTS'")
                .asInt64(),
            0);
}

// The received SMS' text and PDU columns were VARCHARs, the parts table had four columns:
// at connect the columns become text blobs at their places, keeping their rows, also when a
// conversion was cut short (a blob column already beside its VARCHAR).
TEST_P(SMSPartsStoreTest, TheReceivedSMSColumnsOfTheOlderSchemaBecomeTextBlobsWithTheirRows) {
  TTestDatabase old(GetParam(), false);
  std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  const auto replaceAll = [&](const std::string& aFrom, const std::string& aTo) {
    for (std::size_t at; (at = schema.find(aFrom)) != std::string::npos;) {
      schema.replace(at, aFrom.size(), aTo);
    }
  };
  // The text and PDU columns become VARCHARs again, as in the older schema.
  replaceAll("SMSTEXT BLOB SUB_TYPE TEXT", "SMSTEXT VARCHAR(4000)");
  replaceAll("SMSPDUDATA BLOB SUB_TYPE TEXT", "SMSPDUDATA VARCHAR(8000)");
  // The columns that came later are removed from the parts table, leaving four columns.
  for (const char* column :
       {"MESSAGE_DATE TIMESTAMP,\n  SMSTEXT VARCHAR(1000) CHARACTER SET UTF8,\n",
        "ALPHABET INTEGER,\n", "JOINED_ID BIGINT,\n", "MODEM VARCHAR(64) CHARACTER SET UTF8,\n",
        "MODEMIDENT VARCHAR(64) CHARACTER SET UTF8,\n"}) {
    // Searching from the parts table's CREATE statement keeps columns of the same name in other
    // tables.
    const std::size_t at = schema.find(column, schema.find("CREATE TABLE SMSSERVER_PARTS"));
    ASSERT_NE(at, std::string::npos) << column;
    // The 2 takes the indent of the following line, so the schema stays well formed.
    schema.erase(at, std::string(column).size() + 2); // with the next line's indent
  }
  for (const std::string& statement : splitSQLScript(schema)) {
    if (statement.find("SMSSERVER_WORD") == std::string::npos &&
        statement.find("SMSWORDS") == std::string::npos) {
      old.exec(statement); // the word index came after the text blobs
    }
  }
  // 3000 characters, longer than the VARCHAR(1000) of the parts table, must survive the conversion
  // whole.
  const std::string text(3000, 'x');
  old.exec("insert into smsserver_in (ID, ORIGINATOR, SMSTEXT, SMSPDUDATA) values (7, '4930', "
           ":0, 'PDU')",
           {text});
  old.exec("insert into smsserver_unread (ID, ACCOUNTID, ORIGINATOR, SMSTEXT, SMSPDUDATA) "
           "values (7, 1, '4930', :0, 'PDU')",
           {text});
  old.exec("insert into SMSSERVER_PARTS (MESSAGEKEY, PARTNUMBER, SMSPDUDATA) values "
           "('4930/8/1/2', 1, 'OLDPDU')");
  // A conversion that stopped after its first step.
  old.exec("ALTER TABLE smsserver_unread ADD SMSTEXT_BLOB BLOB SUB_TYPE TEXT CHARACTER SET UTF8");

  // Each column's name and type in field-position order, so the comparison checks place as well as
  // type.
  const std::string columns = "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE from "
                              "RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = "
                              "rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = :0 order by "
                              "rf.RDB$FIELD_POSITION";
  TCapturedLog log;
  TBizDatabase database;
  database.connect(old.settings());
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "converted SMSSERVER_IN.SMSPDUDATA to a text blob for the longest SMS"))
      << log.dump();
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added SMSSERVER_PARTS.JOINED_ID for the parts of long SMS"));
  for (const char* table : {"SMSSERVER_IN", "SMSSERVER_UNREAD", "SMSSERVER_PARTS"}) {
    // Every converted table has the columns, types and places of a new database, including the
    // table whose conversion had stopped halfway.
    EXPECT_EQ(old.query(columns, {table}), fDb->query(columns, {table}))
        << table << ": the columns, their types and places of a new database";
  }
  EXPECT_EQ(old.scalar("select SMSTEXT from smsserver_in where ID = 7").asString(), text);
  EXPECT_EQ(old.scalar("select SMSTEXT from smsserver_unread where ID = 7").asString(), text);
  EXPECT_EQ(old.scalar("select SMSPDUDATA from smsserver_unread where ID = 7").asString(), "PDU");
  std::vector<TSMSStoredPart> parts;
  ASSERT_TRUE(database.retrieveSMSParts("4930/8/1/2", parts));
  ASSERT_EQ(parts.size(), 1u);
  // A part stored without the newer columns comes back undecoded and must be read from its PDU.
  EXPECT_FALSE(parts[0].Decoded) << "kept by the older version: read from its PDU";
  EXPECT_EQ(parts[0].PDU, "OLDPDU");
  database.disconnect();

  // A second connect does no schema work.
  const std::size_t before = log.lines().size();
  database.connect(old.settings());
  for (std::size_t i = before; i < log.lines().size(); ++i) {
    EXPECT_NE(log.lines()[i].Module, "connect.schema") << log.lines()[i].Message;
  }
}

// Every message a concatenation header allows is stored whole and reaches "/getnewsms": 24
// parts of Cyrillic (a text beyond the old PDU column) and 255 parts of GSM text (beyond what
// a VARCHAR takes, text and PDUs alike).
TEST_P(SMSPartsStoreTest, TheLongestSMSAreStoredWholeAndDelivered) {
  struct TLongCase {
    const char* Name;
    std::string Text;
    std::size_t Parts;
  };
  std::u32string letters;
  // Repeats the word until there are 24 * 67 = 1608 letters, then cuts there: 24 UCS2 parts of 67
  // characters each.
  while (letters.size() < std::size_t{24} * 67) {
    letters += U"\u041F\u0440\u0438\u0432\u0435\u0442 ";
  }
  const std::string cyrillic = codePointsToUtf8(letters.substr(0, std::size_t{24} * 67));
  std::string gsm;
  while (gsm.size() < std::size_t{255} * 153) {
    // Numbering each piece by the current length makes the text differ along its whole length.
    gsm += "Teil " + std::to_string(gsm.size()) + " - ";
  }
  // 255 parts of 153 GSM characters: exactly 39015 characters.
  gsm.resize(std::size_t{255} * 153);
  const TLongCase cases[] = {{"24 parts of Cyrillic", cyrillic, 24},
                             {"255 parts of GSM text", gsm, 255}};
  fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
            "ACCOUNTTYPE) values (1, 'anna', :0, 'true', 2)",
            {encodeMD5("pw")});
  fDb->exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (1, 1, '4917')");
  TBizDatabase database;
  database.connect(fDb->settings());
  TSMSInbox inbox(database, fDir.file("received"));
  fakes::TFakeSMSModem modem;
  fakes::TInlineQueue queue(modem);
  TSMSCommands commands(database, modem, queue.Queue);
  // A new reference for each case, so the two messages' parts are never taken for one message.
  std::uint8_t reference = 1;
  for (const TLongCase& c : cases) {
    const auto parts = fakes::deliveredParts("491711234567", c.Text, reference++);
    ASSERT_EQ(parts.size(), c.Parts) << c.Name;
    std::string pdus;
    for (const std::string& pdu : parts) {
      EXPECT_TRUE(receive(inbox, pdu)) << c.Name;
      pdus += (pdus.empty() ? "" : " ") + pdu;
    }
    // Ordered by ID descending, so the first row is the message just joined.
    const auto rows = fDb->query("select SMSTEXT, SMSPDUDATA from smsserver_in order by ID desc");
    ASSERT_FALSE(rows.empty()) << c.Name;
    EXPECT_EQ(rows[0][0].asString(), c.Text) << c.Name;
    EXPECT_EQ(rows[0][1].asString(), pdus) << c.Name;

    TWebRequest request;
    request.Method = "GET";
    request.Path = "/getnewsms";
    request.QueryFields = parseWebFormFields("smsusr=anna&smspwd=" + encodeMD5("pw"));
    TWebResponse answer;
    commands.dispatch(request, answer);
    ASSERT_EQ(answer.Status, 201) << c.Name << ": " << answer.Body;
    TAttributedDocument document;
    document.setContent(latin1ToUtf8(answer.Body.substr(4)));
    ASSERT_EQ(document.getAttributeCount(), 1) << c.Name;
    EXPECT_EQ(document.getAttributes(0)
                  .getValueAsRecord()
                  .getAttributesByID("message")
                  ->getValueAsString(),
              c.Text)
        << c.Name;
    // Reporting the write deletes the delivered SMS, so the next case's fetch finds only its own
    // message.
    answer.OnWritten(true);
  }
  // Both messages were delivered and deleted, and all their parts were joined.
  EXPECT_EQ(fDb->scalar("select count(*) from smsserver_unread").asInt64(), 0);
  EXPECT_EQ(fDb->scalar("select count(*) from SMSSERVER_PARTS where JOINED_ID is null").asInt64(),
            0);
}

TEST_P(SMSPartsStoreTest, AConnectionCharacterSetNarrowerThanTheColumnsIsReported) {
  TCapturedLog log;
  TBizDatabase database;
  TBizDatabaseSettings settings = fDb->settings();
  // UNICODE_FSS is narrower than the UTF8 columns, so connecting should warn and name the option
  // to set.
  settings.Encoding = "UNICODE_FSS";
  database.connect(settings);
  EXPECT_TRUE(log.contains(KVLL_WARN, "connect.schema",
                           "the connection character set \"UNICODE_FSS\" cannot carry every "
                           "character of the UTF8 text columns (emoji among them): set the "
                           "option DatabaseEncoding to \"UTF8\""))
      << log.dump();
}

// Every test of the suite runs once on the embedded engine and once on the server, named by
// dbtest::engineName.
INSTANTIATE_TEST_SUITE_P(Engines, SMSPartsStoreTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
