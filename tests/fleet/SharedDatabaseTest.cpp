// What several gateway processes on one database rely on, on both engines: a received SMS
// records its modem and is stored once however often its modem is read, long ones too, and
// the table of gateway processes with their heartbeats.
#include "fleet/GatewayRegistry.h"
#include "inbox/SMSInbox.h"
#include "store/BizDatabase.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

class SharedDatabaseTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
              "ACCOUNTTYPE) values (1, 'anna', 'x', 'true', 2)");
    fDb->exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (1, 1, '')");
    for (auto* database : {&fFirst, &fSecond}) {
      database->connect(fDb->settings());
    }
  }
  // An SMS as one modem of one process hands it to its inbox.
  bool receive(TBizDatabase& aDatabase, const std::string& aPDU, const std::string& aModem,
               const std::string& aIdentity) {
    TSMSInbox inbox(aDatabase, fDb->folder() + "/received");
    TVTSMSManagerMessage record = fakes::receivedRecord(aPDU);
    record.setModem(aModem, aIdentity);
    return inbox.handleReceived(record.getRecipient(), record.getTheMessage(),
                                record.getMessageDataPDU(), record);
  }
  static TGatewayIdentity gateway(const std::string& aName, int aProcessId = 0,
                                  TDateTime aStarted = TDateTime()) {
    TGatewayIdentity identity;
    identity.Name = aName;
    identity.Host = aName.substr(0, aName.find(':'));
    identity.ProcessId = aProcessId;
    identity.HTTPPort = 8989;
    identity.Version = "0.1";
    identity.Started = aStarted;
    return identity;
  }
  std::int64_t rows(const std::string& aTable) {
    return fDb->scalar("select count(*) from " + aTable).asInt64();
  }

  TBizDatabase fFirst;  // one gateway process
  TBizDatabase fSecond; // another on the same database
};

// Two processes reading the same modem by mistake (or one reading it again after a crash):
// each reading counts as stored, so that the modem lets go of the SMS, and it is there once,
// with one copy per account.
TEST_P(SharedDatabaseTest, AnSMSOfOneModemReadTwiceIsStoredOnceWithItsModem) {
  const std::string pdu = fakes::deliveredParts("491711234567", "Hallo", 1).front();
  TCapturedLog log;
  EXPECT_TRUE(receive(fFirst, pdu, "COM1", "356938035643809"));
  EXPECT_TRUE(receive(fSecond, pdu, "sim-a", "356938035643809"));
  EXPECT_TRUE(receive(fFirst, pdu, "COM1", "356938035643809"));
  EXPECT_EQ(rows("smsserver_in"), 1);
  EXPECT_EQ(rows("smsserver_unread"), 1);
  const auto row = fDb->query("select MODEM, MODEMIDENT from smsserver_in");
  EXPECT_EQ(row[0][0].asString(), "COM1");
  EXPECT_EQ(row[0][1].asString(), "356938035643809");
  EXPECT_TRUE(log.contains(KVLL_INFO, "smsmodem",
                           "SMS from \"491711234567\" received by modem sim-a is stored already "
                           "(ID " +
                               fDb->scalar("select ID from smsserver_in").asString() +
                               "): not stored twice"))
      << log.dump();

  // The same SMS that reached another modem (another SIM) is another SMS.
  EXPECT_TRUE(receive(fSecond, pdu, "COM2", "490154203237518"));
  // Without a modem (as older versions stored them) no SMS is recognised again.
  EXPECT_TRUE(receive(fFirst, pdu, "", ""));
  EXPECT_TRUE(receive(fFirst, pdu, "", ""));
  EXPECT_EQ(rows("smsserver_in"), 4);
  EXPECT_EQ(rows("smsserver_unread"), 4);
}

TEST_P(SharedDatabaseTest, ALongSMSOfOneModemReadTwiceIsStoredOnce) {
  const auto parts = fakes::deliveredParts("491711234567", std::string(200, 'x'), 7);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(receive(fFirst, parts[0], "COM1", "356938035643809"));
  EXPECT_TRUE(receive(fSecond, parts[0], "COM1", "356938035643809")); // kept already
  EXPECT_TRUE(receive(fSecond, parts[1], "COM1", "356938035643809"));
  EXPECT_TRUE(receive(fFirst, parts[1], "COM1", "356938035643809"));
  EXPECT_EQ(rows("smsserver_in"), 1);
  EXPECT_EQ(fDb->scalar("select MODEM from smsserver_in").asString(), "COM1");
  EXPECT_EQ(rows("smsserver_unread"), 1);
}

TEST_P(SharedDatabaseTest, EveryProcessSeesTheOthersByTheirHeartbeats) {
  const auto modems = [](const std::string& aName) {
    return [aName] {
      TModemSummary modem;
      modem.Name = aName;
      modem.State = "ready";
      modem.SignalQuality = 17;
      return std::vector<TModemSummary>{modem};
    };
  };
  TGatewayRegistry first(fFirst, modems("COM1"));
  TGatewayRegistry second(fSecond, modems("fax"));
  first.setIdentity(gateway("gw1:8989", 11, TDateTime::encode(2026, 1, 2, 3, 4, 5)));
  second.setIdentity(gateway("gw2:8989", 22));
  first.start(std::chrono::seconds(1));
  second.start(std::chrono::seconds(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return first.beats() > 1 && second.beats() > 0; }));

  std::vector<TGatewayProcess> gateways;
  ASSERT_TRUE(second.gateways(gateways));
  ASSERT_EQ(gateways.size(), 2u);
  EXPECT_EQ(gateways[0].Name, "gw1:8989");
  EXPECT_FALSE(gateways[0].Self);
  EXPECT_TRUE(gateways[0].Alive);
  EXPECT_EQ(gateways[0].ProcessId, 11);
  EXPECT_EQ(gateways[0].HeartbeatSeconds, 1);
  ASSERT_TRUE(gateways[0].Started.has_value());
  EXPECT_EQ(*gateways[0].Started, TDateTime::encode(2026, 1, 2, 3, 4, 5));
  ASSERT_EQ(gateways[0].Modems.size(), 1u);
  EXPECT_EQ(gateways[0].Modems[0].Name, "COM1");
  EXPECT_EQ(gateways[0].Modems[0].SignalQuality, 17);
  EXPECT_TRUE(gateways[1].Self);

  // A process that died leaves its row silent; one that stops removes it.
  second.stop();
  fDb->exec("update SMSSERVER_GATEWAYS set HEARTBEAT = dateadd(-10 second to current_timestamp) "
            "where NAME = 'gw1:8989'");
  gateways.clear();
  ASSERT_TRUE(fSecond.retrieveGateways(gateways));
  ASSERT_EQ(gateways.size(), 1u);
  EXPECT_FALSE(gateways[0].Alive);
  EXPECT_GE(gateways[0].HeartbeatAgeSeconds, 9.0);
  first.stop();
  EXPECT_EQ(rows("SMSSERVER_GATEWAYS"), 0);

  // Rows silent for longer than the time to forget them go with the next heartbeat.
  fDb->exec("insert into SMSSERVER_GATEWAYS (NAME, HEARTBEAT) values ('gone:1', "
            "dateadd(-2 day to current_timestamp))");
  EXPECT_TRUE(fFirst.saveGatewayHeartbeat(gateway("gw1:8989"), 10, "[]", std::chrono::hours(24)));
  EXPECT_EQ(fDb->scalar("select list(NAME) from SMSSERVER_GATEWAYS").asString(), "gw1:8989");
}

// A database of an older version gets the modem columns, the key of received SMS, the table
// of gateway processes and the one of fetches at the first connect, keeping its rows.
TEST_P(SharedDatabaseTest, AnOlderDatabaseGetsWhatSharingNeeds) {
  TTestDatabase old(GetParam());
  old.exec("drop table SMSSERVER_GATEWAYS");
  old.exec("drop table SMSSERVER_FETCHES");
  old.exec("alter table smsserver_in drop constraint UQ_SMSSERVER_IN_RECEIVEKEY");
  for (const char* column : {"MODEM", "MODEMIDENT", "RECEIVEKEY"}) {
    old.exec(std::string("alter table smsserver_in drop ") + column);
  }
  old.exec("insert into smsserver_in (ID, ORIGINATOR) values (5, '4930')");
  TCapturedLog log;
  TBizDatabase database;
  database.connect(old.settings());
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the key UQ_SMSSERVER_IN_RECEIVEKEY: a received SMS is stored "
                           "once"))
      << log.dump();
  EXPECT_EQ(old.scalar("select ORIGINATOR from smsserver_in where ID = 5").asString(), "4930");
  EXPECT_TRUE(database.saveGatewayHeartbeat(gateway("gw1:1"), 10, "[]", std::chrono::hours(24)));
  const std::string pdu = fakes::deliveredParts("491711234567", "Hallo", 1).front();
  EXPECT_TRUE(receive(database, pdu, "COM1", "356938035643809"));
  EXPECT_TRUE(receive(database, pdu, "COM1", "356938035643809"));
  EXPECT_EQ(old.scalar("select count(*) from smsserver_in").asInt64(), 2);
  EXPECT_NE(database.readSMSUnRead(1).Reader, nullptr) << "the fetches can be held";
}

INSTANTIATE_TEST_SUITE_P(Engines, SharedDatabaseTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
