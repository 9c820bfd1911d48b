/*
 * Tests of the SMS store of TBizDatabase. The pure number-pattern and number-cleaning functions
 * come first, then calls made without a connection. Then, on each engine, come the outgoing list,
 * the storing of received SMS with per-account copies in the unread queue, send rights, and the
 * readers of an account's queue. fDb is a second, separate route into the same database: it sets
 * rows up and checks results, each call in a committed transaction of its own. fDatabase is the
 * store under test and is connected inside each test.
 */
#include "common/SystemTools.h"
#include "inbox/SMSInbox.h"
#include "store/BizDatabase.h"
#include "store/SMSPatterns.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// A pattern is a prefix of the number as held. One leading '+' or blank is dropped first, so '+49'
// and ' 49' act as '49', while '++49' and '0049' do not. A pattern of only '+' or a blank matches
// nothing, yet the empty pattern matches every number, the empty one included.
TEST(SMSPatternsTest, PatternsArePrefixesWithOneOptionalPlusOrBlank) {
  struct TCase {
    const char* Number;
    const char* Pattern;
    bool Matches;
  };
  const TCase cases[] = {
      {"491711234567", "49", true},
      {"491711234567", "+49", true},
      {"491711234567", " 49", true},
      {"491711234567", "0049", false},
      {"491711234567", "+", false},
      {"491711234567", " ", false},
      {"491711234567", "", true},
      {"", "", true},
      {"+491711234567", "4917", false},
      {"491711234567", "++49", false},
      {"49", "4917", false},
      {"491711234567", "491711234567", true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(matchPattern(std::string(c.Number), std::string(c.Pattern)), c.Matches)
        << "number \"" << c.Number << "\" pattern \"" << c.Pattern << "\"";
  }
  // The message overload matches the recipient; with no message, only the empty pattern matches.
  TVTSMSManagerMessage sms;
  sms.setRecipient("4930123");
  EXPECT_TRUE(matchPattern(&sms, "+4930"));
  EXPECT_FALSE(matchPattern(&sms, "4931"));
  EXPECT_TRUE(matchPattern(nullptr, ""));
  EXPECT_FALSE(matchPattern(nullptr, "49"));
}

// Both functions read the same typed text: blanks, '/', '-', '.' and parentheses go, and one
// leading '+' stays. A number written with '00' still compacts, but as a pattern it is refused
// with pfDoubleZero. '*' alone becomes the empty pattern, and any other non-digit makes it
// pfNoNumber.
TEST(SMSPatternsTest, TypedNumbersAndPatternsLoseTheirSeparators) {
  struct TCase {
    const char* Typed;
    bool IsNumber;
    const char* Number;
    TPatternFault Fault;
    const char* Pattern;
  } cases[] = {
      {"+4917612345", true, "+4917612345", pfNone, "+4917612345"},
      {" +49 176 / 123-45 ", true, "+4917612345", pfNone, "+4917612345"},
      {"(0171) 123.45", true, "017112345", pfNone, "017112345"},
      {"4917", true, "4917", pfNone, "4917"},
      {"0049171", true, "0049171", pfDoubleZero, ""}, // compared without 00: matches none
      {"+0049", true, "+0049", pfDoubleZero, ""},
      {"*", false, "", pfNone, ""}, // every number
      {" * ", false, "", pfNone, ""},
      {"", false, "", pfEmpty, ""},
      {"abc", false, "", pfNoNumber, ""},
      {"49+17", false, "", pfNoNumber, ""},
      {"++49", false, "", pfNoNumber, ""},
      {"+", false, "", pfNoNumber, ""},
      {"4917*", false, "", pfNoNumber, ""},                 // no wildcards
      {"123456789012345678901", false, "", pfNoNumber, ""}, // 21 digits
  };
  for (const TCase& c : cases) {
    // The sentinel shows that a refused input leaves the output untouched rather than clearing it.
    std::string number = "unchanged";
    EXPECT_EQ(compactPhoneNumber(c.Typed, number), c.IsNumber) << c.Typed;
    EXPECT_EQ(number, c.IsNumber ? c.Number : "unchanged") << c.Typed;
    std::string pattern = "unchanged";
    EXPECT_EQ(normalizeNumberPattern(c.Typed, pattern), c.Fault) << c.Typed;
    EXPECT_EQ(pattern, c.Fault == pfNone ? c.Pattern : "unchanged") << c.Typed;
  }
}

// Without connect, each call logs a warning naming itself. The saves return -1 and the queries
// false; saveSMSUnRead returns nothing and is checked only through the log.
TEST(SMSStoreOfflineTest, OperationsWithoutAConnectionWarnAndStoreNothing) {
  TCapturedLog log;
  TBizDatabase database;
  TSMSList list;
  TVTSMSManagerMessage sms;
  EXPECT_EQ(database.saveSMSOut(VTSMSMMT_TEXT, "49", 0, "t", "", NowUTC(), "", -1, -1, -1), -1);
  EXPECT_EQ(database.saveSMSIn(VTSMSMMT_TEXT, "49", 0, "t", "", NowUTC(), NowUTC(), 1, 1, 1), -1);
  database.saveSMSUnRead(1, VTSMSMMT_TEXT, 5, "49", "t", "", NowUTC(), NowUTC(), 1, 1, 1);
  EXPECT_FALSE(database.deleteSMSUnRead(5, 1));
  EXPECT_FALSE(database.retrieveSMSUnRead(&list, 1));
  EXPECT_FALSE(database.checkSMSForSend("49", 1));
  EXPECT_FALSE(database.checkSMSForUnread(&sms, 1));
  for (const char* name : {"saveSMSOut", "saveSMSIn", "saveSMSUnRead", "deleteSMSUnRead",
                           "retrieveSMSUnRead", "checkSMSForSend", "checkSMSForUnread"}) {
    EXPECT_TRUE(log.contains(KVLL_WARN, "db",
                             std::string("call of \"") + name + "\" while db is not connected"))
        << name;
  }
  // The saves still try to restart the transaction, and say so.
  EXPECT_TRUE(log.contains(KVLL_ERROR, "sql", "on saveSMSIn.startTransaction: database not open"))
      << log.dump();
  // A null list or message is answered with false and adds no log line at all, not even the
  // not-connected warning.
  const auto before = log.lines().size();
  EXPECT_FALSE(database.retrieveSMSUnRead(nullptr, 1));
  EXPECT_FALSE(database.checkSMSForUnread(nullptr, 1));
  EXPECT_EQ(log.lines().size(), before);
}

class SMSStoreTest : public dbtest::TDatabaseTest {
protected:
  // Tests that ended connected are disconnected here; an unconnected store is left alone.
  void TearDown() override {
    if (fDatabase.isConnected()) {
      fDatabase.disconnect();
    }
  }
  // Writes one pattern row into the inbound or outbound pattern table named by aTable. A null
  // TSQLValue stores a NULL pattern.
  void addPattern(const char* aTable, int aId, int aAccount, const TSQLValue& aPattern) {
    fDb->exec(std::string("insert into ") + aTable +
                  " (ID, ACCOUNTID, PATTERN) values (:0, :1, :2)",
              {aId, aAccount, aPattern});
  }
  // The database part of handling a received SMS: the row and the copies.
  std::int64_t receive(const TVTSMSManagerMessage& aSMS, TDateTime aReceived) {
    // The inbox works on fDatabase with a 'received' folder under the test database's folder; its
    // result is the key of the stored row.
    TSMSInbox inbox(fDatabase, fDb->folder() + "/received");
    return inbox.storeReceived(aSMS, aReceived);
  }
  // Builds an incoming message with the sender in the recipient field, a fixed PDU, index 3 and
  // state 1. The length is the text's byte count, so 'Grüße' goes in as 7 while its read-back copy
  // reports 5.
  static TVTSMSManagerMessage sms(const std::string& aSender, const std::string& aText,
                                  TDateTime aTime, int aType = VTSMSMMT_TEXT) {
    TVTSMSManagerMessage message;
    message.setRecipient(aSender);
    message.setTheMessage(aText);
    message.setMessageDataPDU(
        "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07");
    message.setMessageTimestamp(aTime);
    message.setMessageType(static_cast<TVTSMSManagerMessageType>(aType));
    message.setMessageIndex(3);
    message.setMessageState(1);
    message.setMessageLength(static_cast<int>(aText.size()));
    return message;
  }

  TBizDatabase fDatabase;
};

// With row 40 already in smsserver_out, a key of 0 makes saveSMSOut return 41. A nonzero key is
// used as given and leaves smsserver_out_GEN alone.
TEST_P(SMSStoreTest, SentSMSTakeAGeneratorKeyUnlessOneIsGiven) {
  fDb->exec("insert into smsserver_out (ID) values (40)");
  fDatabase.connect(fDb->settings());
  const TDateTime sent = TDateTime::encode(2025, 3, 4, 5, 6, 7, 89);
  EXPECT_EQ(fDatabase.saveSMSOut(VTSMSMMT_TEXT, "491711", 0, "Hallo NULL", "0011PDU", sent, "me", 1,
                                 2, 3),
            41);
  EXPECT_EQ(fDatabase.saveSMSOut(VTSMSMMT_DATA, "491722", 17, "01AB", "PDU2", sent, "", 1, 2, 3),
            17);
  // Untouched by key 17.
  EXPECT_EQ(fDb->scalar("select gen_id(smsserver_out_GEN, 0) from rdb$database").asInt64(), 41);
  // Committed at once: another connection sees both rows.
  const auto rows = fDb->query("select ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
                               "ORIGINATOR, SMSENCODING, STATUS_REPORT, FLASH_SMS, SRC_PORT, "
                               "DST_PORT, PRIORITY, STATUS, ERRORS, GATEWAY_ID, SMSPDUDATA "
                               "from smsserver_out where ID <> 40 order by ID");
  // Rows come ordered by ID with 40 excluded, so row 0 is key 17 and row 1 is key 41.
  ASSERT_EQ(rows.size(), 2u);
  // Key 17's row: type 'O', originator '0' for the empty one passed, encoding '8' for data, status
  // 'S', gateway '0'. The report, flash, port and priority columns read 0.
  const std::vector<TSQLValue> first = {std::int64_t{17},
                                        "O",
                                        "491722",
                                        "01AB",
                                        sent,
                                        "0",
                                        "8",
                                        std::int64_t{0},
                                        std::int64_t{0},
                                        std::int64_t{0},
                                        std::int64_t{0},
                                        std::int64_t{0},
                                        "S",
                                        std::int64_t{0},
                                        "0",
                                        "PDU2"};
  EXPECT_EQ(rows[0], first);
  // The text 'Hallo NULL' is kept literally, and a text message gets encoding '7'.
  EXPECT_EQ(rows[1][3].asString(), "Hallo NULL");
  EXPECT_EQ(rows[1][6].asString(), "7");
  // An insert error reaches the caller; the store goes on working.
  EXPECT_THROW(fDatabase.saveSMSOut(VTSMSMMT_TEXT, "49", 17, "again", "", sent, "", 0, 0, 0),
               EFbError);
  // The refused call had its key given, so the generator goes on to 42; with 40, 17, 41 and 42 the
  // table holds four rows.
  EXPECT_EQ(fDatabase.saveSMSOut(VTSMSMMT_TEXT, "49", 0, "next", "", sent, "", 0, 0, 0), 42);
  EXPECT_EQ(fDb->scalar("select count(*) from smsserver_out").asInt64(), 4);
}

// Trace of the copies. 4930111 matches '49' and '4930' of account 1 (one copy), '+4930' of 2 and
// the NULL pattern of 4. 4940222 matches 1, ' 4940' of 2, and 4. 4930333 matches 1, 2 and 4, and
// 4412345 only 4. Hence 3, 3, 0 and 4 copies; the empty pattern of 99 has no account to receive
// it.
TEST_P(SMSStoreTest, ReceivedSMSAreCopiedToTheAccountsWhosePatternsMatch) {
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (1, 'germany')");
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (2, 'berlin')");
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (3, 'nobody')");
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (4, 'everyone')");
  addPattern("SMSSERVER_INPATTERNS", 1, 1, "49");
  addPattern("SMSSERVER_INPATTERNS", 2, 2, "+4930");
  addPattern("SMSSERVER_INPATTERNS", 3, 2, " 4940");
  addPattern("SMSSERVER_INPATTERNS", 4, 4, TSQLValue()); // NULL: every number
  addPattern("SMSSERVER_INPATTERNS", 5, 1, "4930");      // a second match: still one copy
  addPattern("SMSSERVER_INPATTERNS", 6, 99, "");         // no such account: no copy
  fDatabase.connect(fDb->settings());

  const TDateTime t0 = TDateTime::encode(2025, 6, 1, 12, 0, 0);
  const TDateTime received = NowUTC();
  // The messages are stored out of message-date order, so the later read shows the queue's date
  // order rather than insertion order.
  receive(sms("4930111", "later", t0.addMilliseconds(5000)), received);
  const std::int64_t early = receive(sms("4940222", "Grüße", t0, 2), received);
  receive(sms("4930333", "binary", t0.addMilliseconds(2000), VTSMSMMT_DATA), received);
  receive(sms("4412345", "abroad", t0), received);

  const auto queue = [&](int aAccount) {
    return fDb->scalar("select count(*) from smsserver_unread where ACCOUNTID = :0", {aAccount})
        .asInt64();
  };
  EXPECT_EQ(queue(1), 3);
  EXPECT_EQ(queue(2), 3);
  EXPECT_EQ(queue(3), 0);
  EXPECT_EQ(queue(4), 4);
  EXPECT_EQ(queue(99), 0);
  EXPECT_EQ(fDatabase.receivingAccounts("4930111"), (std::vector<int>{1, 2, 4}));
  // '+4930111' is matched as held. None of 49, +4930 or 4930 is its prefix once a pattern's plus
  // is dropped, so only the NULL pattern applies.
  EXPECT_EQ(fDatabase.receivingAccounts("+4930111"), (std::vector<int>{4})) << "numbers as held";
  // The row of the type-2 message has encoding '7', type 'I', PROCESS 1 and gateway '0'. It also
  // keeps the message's index 3 and the receive time passed to the inbox, not the message date.
  const auto stored = fDb->query("select SMSENCODING, SMSTYPE, PROCESS, GATEWAY_ID, SMSINDEX, "
                                 "RECEIVE_DATE from smsserver_in where ID = :0",
                                 {early});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].asString(), "7"); // 16-bit text is stored as text
  EXPECT_EQ(stored[0][1].asString(), "I");
  EXPECT_EQ(stored[0][2].asInt64(), 1);
  EXPECT_EQ(stored[0][3].asString(), "0");
  EXPECT_EQ(stored[0][4].asInt64(), 3);
  EXPECT_EQ(stored[0][5].asDateTime(), received);

  TSMSList list;
  // Account 2's three copies come ordered by message date: early at t0, binary at t0+2s, later at
  // t0+5s. Each item's Text carries the row key as a decimal string.
  ASSERT_TRUE(fDatabase.retrieveSMSUnRead(&list, 2));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Text, std::to_string(early)); // oldest message date first
  const TVTSMSManagerMessage& first = *list[0].Object;
  EXPECT_EQ(first.getRecipient(), "4940222");
  EXPECT_EQ(first.getTheMessage(), "Grüße");
  EXPECT_EQ(first.getMessageType(), VTSMSMMT_TEXT);
  EXPECT_EQ(first.getMessageTimestamp(), t0);
  // Index, state and PDU are not carried into the read copy: they come back as -1, -1 and empty,
  // and type 2 comes back as text.
  EXPECT_EQ(first.getMessageIndex(), -1);
  EXPECT_EQ(first.getMessageState(), -1);
  EXPECT_EQ(first.getMessageLength(), 5); // characters, not bytes
  EXPECT_EQ(first.getMessageDataPDU(), "");
  EXPECT_EQ(list[1].Object->getTheMessage(), "binary");
  EXPECT_EQ(list[1].Object->getMessageType(), VTSMSMMT_DATA);
  EXPECT_EQ(list[2].Object->getTheMessage(), "later");

  // Fetching deletes each copy of the account, and only of that account.
  for (const TSMSListItem& item : list) {
    EXPECT_TRUE(fDatabase.deleteSMSUnRead(std::stoll(item.Text), 2));
  }
  EXPECT_TRUE(fDatabase.deleteSMSUnRead(999, 2)); // nothing to delete is no failure
  EXPECT_EQ(queue(2), 0);
  // Account 4 still holds its copies of the same messages, so a delete touches only the account it
  // names.
  EXPECT_EQ(queue(4), 4);
  TSMSList empty;
  EXPECT_TRUE(fDatabase.retrieveSMSUnRead(&empty, 2));
  EXPECT_TRUE(empty.empty());
}

// A copy the database refuses (here: a row of that key is queued for the account already)
// is logged and left out; the row and the other copies are stored all the same.
TEST_P(SMSStoreTest, ACopyTheDatabaseRefusesIsLeftOutAndTheRestIsStored) {
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (1, 'one')");
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (2, 'two')");
  addPattern("SMSSERVER_INPATTERNS", 1, 1, "49");
  addPattern("SMSSERVER_INPATTERNS", 2, 2, "49");
  // With row 7 present the new row gets key 8, as the returned value shows. The unread row 8 of
  // account 1 then collides with account 1's copy, while account 2's copy goes in.
  fDb->exec("insert into smsserver_in (ID) values (7)");
  fDb->exec("insert into smsserver_unread (ID, ACCOUNTID) values (8, 1)");
  // The capture starts before connect, so it sees every line of the receive.
  dbtest::TCapturedLog log;
  fDatabase.connect(fDb->settings());
  EXPECT_EQ(receive(sms("4930", "x", NowUTC()), NowUTC()), 8);
  EXPECT_EQ(fDb->scalar("select count(*) from smsserver_in where ID = 8").asInt64(), 1);
  EXPECT_EQ(
      fDb->scalar("select count(*) from smsserver_unread where ID = 8 and ACCOUNTID = 2").asInt64(),
      1);
  bool logged = false;
  // Only the message's start is compared, since the database's error text follows it.
  for (const auto& line : log.lines()) {
    logged |= line.Level == KVLL_ERROR && line.Module == "smsmodem" &&
              line.Message.rfind("error writing sms to unread table: ", 0) == 0;
  }
  EXPECT_TRUE(logged) << log.dump();
}

// '+49171' grants 491711234 through the dropped plus, and account 2's empty pattern grants any
// text, even one without digits. An account without patterns may send to nobody.
TEST_P(SMSStoreTest, SendPatternsDecideTheRecipients) {
  addPattern("SMSSERVER_OUTPATTERNS", 1, 1, "+49171");
  addPattern("SMSSERVER_OUTPATTERNS", 2, 1, "4930");
  addPattern("SMSSERVER_OUTPATTERNS", 3, 2, "");
  fDatabase.connect(fDb->settings());
  EXPECT_TRUE(fDatabase.checkSMSForSend("491711234", 1));
  EXPECT_TRUE(fDatabase.checkSMSForSend("4930", 1));
  EXPECT_FALSE(fDatabase.checkSMSForSend("491721234", 1));
  EXPECT_TRUE(fDatabase.checkSMSForSend("anything", 2));
  EXPECT_FALSE(fDatabase.checkSMSForSend("491711234", 3)); // no patterns: no rights
}

// fDatabase reads the queue inside a transaction that outlives single calls. A row committed by
// fDb afterwards therefore stays invisible until claimCommitTransaction is called.
TEST_P(SMSStoreTest, UnreadQueueSeesCopiesCommittedElsewhereAfterACommitRequest) {
  fDatabase.connect(fDb->settings());
  TSMSList list;
  ASSERT_TRUE(fDatabase.retrieveSMSUnRead(&list, 7));
  fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, ORIGINATOR, SMSTEXT, SMSENCODING) "
            "values (1, 7, '49', 'x', '7')");
  ASSERT_TRUE(fDatabase.retrieveSMSUnRead(&list, 7));
  EXPECT_TRUE(list.empty()); // the long-lived transaction's snapshot
  fDatabase.claimCommitTransaction();
  ASSERT_TRUE(fDatabase.retrieveSMSUnRead(&list, 7));
  ASSERT_EQ(list.size(), 1u);
  // A row with encoding '7' reads as text, and one without MESSAGE_DATE gives a default TDateTime.
  EXPECT_EQ(list[0].Object->getMessageType(), VTSMSMMT_TEXT);
  EXPECT_EQ(list[0].Object->getMessageTimestamp(), TDateTime());
}

// A reading of a queue for "/getnewsms": page by page in message-date order; its deletion
// takes exactly the SMS it read, in one transaction, and leaves those queued meanwhile.
TEST_P(SMSStoreTest, AReadingOfTheQueueDeletesExactlyWhatItRead) {
  const TDateTime t0 = TDateTime::encode(2025, 6, 1, 12, 0, 0);
  // IDs 10 to 14 get dates t0+5s down to t0+1s, so date order is the reverse of key order: ID 14
  // comes first, ID 10 last.
  for (int i = 0; i < 5; ++i) {
    fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, ORIGINATOR, SMSTEXT, SMSENCODING, "
              "MESSAGE_DATE) values (:0, 7, '49', :0, '7', :0)",
              {10 + i, "text " + std::to_string(i), t0.addMilliseconds((5 - i) * 1000LL)});
  }
  // Row 30 belongs to account 8 and must survive the deletion.
  fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, SMSTEXT) values (30, 8, 'other')");
  fDatabase.connect(fDb->settings());
  auto reader = fDatabase.readSMSUnRead(7).Reader;
  ASSERT_NE(reader, nullptr);
  std::vector<TSMSUnreadItem> items;
  // read adds up to two items per call and returns true while the reading may have more.
  ASSERT_TRUE(reader->read(items, 2));
  // deleteRead throws until read has reported the end, so a reading cut short deletes nothing.
  EXPECT_THROW(reader->deleteRead(), std::exception) << "not read to its end";
  // Row 20 arrives after the reading began and carries the earliest date t0; it is neither read
  // nor deleted.
  fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, SMSTEXT, MESSAGE_DATE) values (20, 7, "
            "'meanwhile', :0)",
            {t0});
  while (reader->read(items, 2)) {
  }
  ASSERT_EQ(items.size(), 5u) << "what was queued when the reading began";
  EXPECT_EQ(items[0].Key, 14);
  EXPECT_EQ(items[0].SMS.getTheMessage(), "text 4");
  EXPECT_EQ(items[0].SMS.getMessageTimestamp(), t0.addMilliseconds(1000));
  // Length 6 is the character count of 'text 4'.
  EXPECT_EQ(items[0].SMS.getMessageLength(), 6);
  EXPECT_EQ(items[4].Key, 10);
  EXPECT_EQ(reader->deleteRead(), 5);
  reader.reset();
  EXPECT_EQ(fDb->query("select ID from smsserver_unread order by ID"),
            (std::vector<std::vector<TSQLValue>>{{std::int64_t{20}}, {std::int64_t{30}}}));

  // A reading whose connection went meanwhile raises instead of ending early.
  auto lost = fDatabase.readSMSUnRead(7).Reader;
  ASSERT_NE(lost, nullptr);
  fDatabase.disconnect();
  std::vector<TSMSUnreadItem> none;
  EXPECT_THROW(lost->read(none, 2), std::exception);
  EXPECT_EQ(fDatabase.readSMSUnRead(7).Reader, nullptr) << "not connected";
}

// Two gateway processes on one database: while one reading of an account's queue is open,
// the other process's reading of the same account is refused as held elsewhere, and once the
// first deleted what it read, the next one finds none of it; a reading that ends without its
// deletion leaves the SMS to the next one.
TEST_P(SMSStoreTest, TheReadingsOfTwoProcessesNeverDeliverOneSMSTwice) {
  fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, SMSTEXT) values (1, 7, 'a')");
  fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, SMSTEXT) values (2, 8, 'b')");
  fDatabase.connect(fDb->settings());
  // other is a second store on the same database and plays the second gateway process.
  TBizDatabase other;
  other.connect(fDb->settings());
  // Reads pages of ten until read reports the end, and returns how many SMS the reading delivered.
  const auto readAll = [](ISMSUnreadReader& aReader) {
    std::vector<TSMSUnreadItem> items;
    while (aReader.read(items, 10)) {
    }
    return items.size();
  };

  TUnreadReading first = fDatabase.readSMSUnRead(7);
  ASSERT_NE(first.Reader, nullptr);
  // While first is open, the same account on the other store is refused: HeldElsewhere is set and
  // no reader is given.
  const TUnreadReading meanwhile = other.readSMSUnRead(7);
  EXPECT_TRUE(meanwhile.HeldElsewhere);
  EXPECT_EQ(meanwhile.Reader, nullptr);
  TUnreadReading otherAccount = other.readSMSUnRead(8);
  ASSERT_NE(otherAccount.Reader, nullptr) << "another account's queue is not held";
  EXPECT_EQ(readAll(*otherAccount.Reader), 1u);
  otherAccount.Reader.reset();

  first.Reader.reset(); // the answer did not go out whole
  // Resetting first without deleteRead released the hold and left SMS 1 queued, so other's reading
  // gets it; now fDatabase is the one refused.
  TUnreadReading second = other.readSMSUnRead(7);
  ASSERT_NE(second.Reader, nullptr);
  EXPECT_EQ(readAll(*second.Reader), 1u);
  EXPECT_TRUE(fDatabase.readSMSUnRead(7).HeldElsewhere);
  EXPECT_EQ(second.Reader->deleteRead(), 1);
  second.Reader.reset();

  // After the deletion, a fresh reading on fDatabase finds the queue empty.
  TUnreadReading third = fDatabase.readSMSUnRead(7);
  ASSERT_NE(third.Reader, nullptr);
  EXPECT_EQ(readAll(*third.Reader), 0u);
}

// Each parameterised test runs once per engine, named 'Embedded' or 'Server' by
// dbtest::engineName.
INSTANTIATE_TEST_SUITE_P(Engines, SMSStoreTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
