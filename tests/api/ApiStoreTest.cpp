/*
 * Tests TApiStore against a real Firebird database, once for the embedded engine and once for the
 * server engine. The fixture seeds three accounts and builds a store whose clock is a
 * TManualClock, so send limits, claim leases and retry times depend only on how far a test
 * advances it. Some tests build a second store on the same database to act as another gateway
 * process sharing tables with the first. The last two tests strip parts of the schema and check
 * that connecting a TBizDatabase adds them back before a store uses them.
 */
#include "api/ApiStore.h"

#include "api/ApiCrypto.h"
#include "firebird/FbSQLText.h"
#include "store/Accounts.h"
#include "store/BizDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using dbtest::TDbEngine;

// A clock the test moves: UTC milliseconds since 1899-12-30.
class TManualClock {
public:
  // Starts at a fixed moment so every run sees the same times and the same retry arithmetic.
  TManualClock() : fMillis(TDateTime::encode(2026, 6, 15, 12, 0, 0).totalMilliseconds()) {}
  TDateTime now() const { return TDateTime::fromMilliseconds(fMillis); }
  void advance(std::chrono::milliseconds aStep) { fMillis += aStep.count(); }

private:
  // Atomic because several client threads read the clock through their stores at once.
  std::atomic<std::int64_t> fMillis;
};

class TApiStoreTest : public dbtest::TDatabaseTest {
protected:
  // A skipped engine returns before any database work, so no seeding and no store happen for it.
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    // Seeds accounts 1 to 3, active, type 3, each with the MD5 of "pw" as password.
    for (int id = 1; id <= 3; ++id) {
      fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (:0, :1, :2, 'true', 3, "
                "current_timestamp, 0)",
                {id, "account" + std::to_string(id), encodeMD5("pw")});
    }
    fStore = newStore();
  }

  // Each call gives an independent store on the same database; the lambda captures this, so all
  // stores read the one fClock.
  std::unique_ptr<TApiStore> newStore() {
    return std::make_unique<TApiStore>(fDb->settings(), [this] { return fClock.now(); });
  }

  // aKey is the row ID that inbox later reports as Cursor; the same key may be used for different
  // accounts. Both dates come from the manual clock.
  void addUnread(std::int64_t aKey, int aAccount, const std::string& aText) {
    fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, "
              "SMSENCODING, MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID) values "
              "(:0, :1, 1, '491701234567', 'I', '7', :2, :3, :4, '0')",
              {aKey, static_cast<std::int64_t>(aAccount), fClock.now(), fClock.now(), aText});
  }

  // Keeps the claim order, so comparisons also check the order in which events were handed out.
  static std::vector<std::int64_t> idsOf(const std::vector<TWebhookEvent>& aEvents) {
    std::vector<std::int64_t> ids;
    ids.reserve(aEvents.size());
    for (const TWebhookEvent& event : aEvents) {
      ids.push_back(event.Id);
    }
    return ids;
  }

  TManualClock fClock;
  std::unique_ptr<TApiStore> fStore;
};

TEST_P(TApiStoreTest, TokensAreKeptAsHashesAndRevoked) {
  const TCreatedApiToken created = fStore->createToken(1, "billing system");
  EXPECT_EQ(fStore->accountOfToken(created.Token), 1);
  // A token with one extra character must not match, so the lookup needs the whole token.
  EXPECT_FALSE(fStore->accountOfToken(created.Token + "x"));
  EXPECT_EQ(fDb->scalar("select count(*) from API_TOKENS where TOKENHASH = :0",
                        {sha256Hex(created.Token)})
                .asInt64(),
            1);
  EXPECT_EQ(fDb->scalar("select count(*) from API_TOKENS where TOKENHASH = :0", {created.Token})
                .asInt64(),
            0)
      << "the token itself is never stored";
  const auto tokens = fStore->listTokens(1);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].Label, "billing system");
  // LastUsed is expected to be set after the lookups above.
  ASSERT_TRUE(tokens[0].LastUsed);
  EXPECT_TRUE(fStore->listTokens(2).empty());
  // An account of -1 lists the tokens of all accounts; only one token exists here.
  EXPECT_EQ(fStore->listTokens(-1).size(), 1u);

  // Revoking checks ownership: account 2 cannot revoke account 1's token.
  EXPECT_FALSE(fStore->revokeToken(created.Id, 2)) << "another account's token stays";
  EXPECT_TRUE(fStore->revokeToken(created.Id, 1));
  EXPECT_FALSE(fStore->accountOfToken(created.Token));
}

// The SMPP switch is the account's ACCOUNTSDATA row 'smpp': '1' allows, anything else or no
// row does not; forbidding removes the row and leaves the account's other data.
TEST_P(TApiStoreTest, TheSMPPSwitchIsTheAccountsDataRowSmpp) {
  fDb->exec("insert into ACCOUNTSDATA (ACCOUNTID, DATAKEY, DATAVALUE) values (1, 'mail', 'a@b')");
  EXPECT_FALSE(fStore->smppAllowed(1)) << "not allowed unless allowed";

  fStore->setSMPPAllowed(1, true);
  // Allowing twice must still leave a single 'smpp' row, which the checks below rely on.
  fStore->setSMPPAllowed(1, true);
  EXPECT_TRUE(fStore->smppAllowed(1));
  EXPECT_FALSE(fStore->smppAllowed(2)) << "another account stays as it was";
  EXPECT_EQ(fDb->scalar("select DATAVALUE from ACCOUNTSDATA where ACCOUNTID = 1 and "
                        "DATAKEY = 'smpp'")
                .asString(),
            "1");

  fStore->setSMPPAllowed(1, false);
  EXPECT_FALSE(fStore->smppAllowed(1));
  // Forbidding when the row is already gone must do nothing and raise no error.
  fStore->setSMPPAllowed(1, false);
  EXPECT_EQ(fDb->scalar("select count(*) from ACCOUNTSDATA where ACCOUNTID = 1").asInt64(), 1)
      << "the row is gone, the account's other data stays";

  // Only exactly '1' allows; look-alikes such as "true", "11" and the empty string refuse.
  for (const char* value : {"0", "ja", "true", "11", ""}) {
    fDb->exec("update or insert into ACCOUNTSDATA (ACCOUNTID, DATAKEY, DATAVALUE) values "
              "(3, 'smpp', :0) matching (ACCOUNTID, DATAKEY)",
              {std::string(value)});
    EXPECT_FALSE(fStore->smppAllowed(3)) << "value \"" << value << "\"";
  }
  fDb->exec("update ACCOUNTSDATA set DATAVALUE = null where ACCOUNTID = 3");
  EXPECT_FALSE(fStore->smppAllowed(3)) << "value null";
  fStore->setSMPPAllowed(3, true);
  EXPECT_TRUE(fStore->smppAllowed(3)) << "an existing row of another value is set";
}

TEST_P(TApiStoreTest, CountsSendsPerMinuteAndPerDay) {
  EXPECT_TRUE(fStore->checkAndCountSend(1).Allowed) << "no limits: allowed";
  EXPECT_EQ(fDb->scalar("select count(*) from API_SENDCOUNTS").asInt64(), 0)
      << "an account without limits is not counted";

  // Limits are {per minute, per day}: here 2 per minute and 3 per day.
  fStore->setLimits(1, {2, 3});
  EXPECT_TRUE(fStore->checkAndCountSend(1).Allowed);
  fClock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(fStore->checkAndCountSend(1).Allowed);
  // At t=10 s two sends lie in the last minute, so the third is refused.
  TSendLimitVerdict refused = fStore->checkAndCountSend(1);
  EXPECT_FALSE(refused.Allowed);
  EXPECT_EQ(refused.Limit, "perMinute");
  EXPECT_EQ(refused.RetryAfterSeconds, 50) << "the first send leaves the window in 50 s";
  EXPECT_TRUE(fStore->checkAndCountSend(2).Allowed) << "another account has its own count";

  // At t=61 s the window holds only the send from t=10 s. The refused try at t=10 s was not
  // counted, or this would already be the fourth send of the day.
  fClock.advance(std::chrono::seconds(51));
  EXPECT_TRUE(fStore->checkAndCountSend(1).Allowed) << "the last 60 seconds hold one send";
  // At t=181 s the minute window is empty, but the day already holds three sends.
  fClock.advance(std::chrono::seconds(120));
  refused = fStore->checkAndCountSend(1);
  EXPECT_FALSE(refused.Allowed);
  EXPECT_EQ(refused.Limit, "perDay");
  EXPECT_GT(refused.RetryAfterSeconds, 0);
  EXPECT_LE(refused.RetryAfterSeconds, 24 * 3600);

  // Zero in both fields switches limiting off again.
  fStore->setLimits(1, {0, 0});
  EXPECT_TRUE(fStore->checkAndCountSend(1).Allowed) << "0 is no limit";
  EXPECT_EQ(fStore->limits(1).PerDay, 0);
}

TEST_P(TApiStoreTest, TwoGatewaysShareOneCount) {
  // Two stores are two gateway processes on one database: their checks at the same moment
  // still let exactly the limit through.
  fStore->setLimits(1, {12, 0});
  auto other = newStore();
  std::atomic<int> allowed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    TApiStore& store = i % 2 == 0 ? *fStore : *other;
    clients.emplace_back([&store, &allowed] {
      for (int n = 0; n < 8; ++n) {
        allowed += store.checkAndCountSend(1).Allowed ? 1 : 0;
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(allowed, 12);
  EXPECT_EQ(fDb->scalar("select count(*) from API_SENDCOUNTS").asInt64(), 12);
}

TEST_P(TApiStoreTest, ReadsSeeWhatAnotherGatewayChangedMeanwhile) {
  // Reads share one transaction that stays open: each must still see the other's commits.
  auto other = newStore();
  EXPECT_FALSE(fStore->webhook(1));
  other->setWebhook(1, {"https://example.org/hook", "secret"});
  ASSERT_TRUE(fStore->webhook(1));
  EXPECT_EQ(fStore->webhook(1)->URL, "https://example.org/hook");
  EXPECT_TRUE(other->deleteWebhook(1));
  EXPECT_FALSE(fStore->webhook(1));
  // After a reconnect the reader starts again.
  fStore->disconnect();
  other->setWebhook(1, {"https://example.org/again", "secret"});
  ASSERT_TRUE(fStore->webhook(1));
  EXPECT_EQ(fStore->webhook(1)->URL, "https://example.org/again");
}

TEST_P(TApiStoreTest, TheInboxReadsAfterACursorAndAcknowledgesUpToOne) {
  addUnread(5, 1, "eins");
  addUnread(6, 1, "zwei");
  addUnread(7, 1, "drei");
  addUnread(6, 2, "zwei");
  // inbox takes account, cursor and page size and returns rows with a key above the cursor, in key
  // order.
  auto page = fStore->inbox(1, 0, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].Cursor, 5);
  EXPECT_EQ(page[0].Text, "eins");
  EXPECT_EQ(page[0].From, "491701234567");
  EXPECT_FALSE(page[0].Binary);
  EXPECT_EQ(fStore->inbox(1, 6, 50).size(), 1u);
  EXPECT_EQ(fStore->inbox(1, 0, 50).size(), 3u) << "reading removes nothing";

  // Acknowledging up to 6 removes keys 5 and 6 of account 1 only; account 2's key 6 stays.
  EXPECT_EQ(fStore->acknowledgeInbox(1, 6), 2);
  page = fStore->inbox(1, 0, 50);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].Cursor, 7);
  EXPECT_EQ(fStore->inbox(2, 0, 50).size(), 1u) << "another account's queue stays";
  EXPECT_EQ(fStore->acknowledgeInbox(1, 6), 0);
}

TEST_P(TApiStoreTest, EventsOfAnAccountAreClaimedInOrder) {
  // Events are only stored for accounts with a webhook, which is why accounts 1 and 2 get one.
  fStore->setWebhook(1, {"http://127.0.0.1:1/a", "secret-of-one-0123"});
  fStore->setWebhook(2, {"http://127.0.0.1:1/b", "secret-of-two-0123"});
  const std::int64_t e1 = fStore->addEvent(1, "message.received", R"({"account":"account1"})");
  fClock.advance(std::chrono::milliseconds(10));
  const std::int64_t e2 = fStore->addEvent(1, "message.received", R"({"account":"account1"})");
  fClock.advance(std::chrono::milliseconds(10));
  const std::int64_t e3 = fStore->addEvent(2, "message.status", R"({"account":"account2"})");
  EXPECT_EQ(fStore->addEvent(3, "message.received", "{}"), 0) << "no webhook, no event";
  EXPECT_LT(e1, e2);

  const auto lease = std::chrono::seconds(60);
  // In these calls a claim takes the events of one account only: 'a' gets e1 and e2 but not e3,
  // which 'b' gets next.
  EXPECT_EQ(idsOf(fStore->claimEvents("a", lease, 20, {})), (std::vector<std::int64_t>{e1, e2}));
  EXPECT_EQ(idsOf(fStore->claimEvents("b", lease, 20, {})), (std::vector<std::int64_t>{e3}));
  EXPECT_TRUE(fStore->claimEvents("c", lease, 20, {}).empty()) << "everything is claimed";

  // e1 failed: e2 waits behind it, though it was never tried.
  fStore->markFailed(e1, "a", "HTTP 500", fClock.now().addMilliseconds(5000), false);
  fStore->releaseClaim(e2, "a");
  // Delivered by a claimer that does not hold e3, so e3 stays claimed by 'b'.
  fStore->markDelivered({e3}, "someone else");
  // Nothing is free: e1 is not due, e2 waits behind it, and e3 is still leased to 'b'.
  EXPECT_TRUE(fStore->claimEvents("c", lease, 20, {}).empty());
  fClock.advance(std::chrono::seconds(5));
  auto claimed = fStore->claimEvents("c", lease, 20, {});
  EXPECT_EQ(idsOf(claimed), (std::vector<std::int64_t>{e1, e2}));
  EXPECT_EQ(claimed[0].Attempts, 1);
  EXPECT_EQ(claimed[0].LastError, "HTTP 500");

  // Claims whose process died run out; the account due first comes first.
  fClock.advance(lease + std::chrono::seconds(1));
  EXPECT_EQ(idsOf(fStore->claimEvents("d", lease, 20, {})), (std::vector<std::int64_t>{e3}))
      << "a delivery by a claimer that did not hold the event changed nothing";
  // A maximum of 1 takes only e1 and leaves e2 to the next claim.
  EXPECT_EQ(idsOf(fStore->claimEvents("e", lease, 1, {})), (std::vector<std::int64_t>{e1}));
  fStore->markDelivered({e3}, "d");
  fStore->markDelivered({e1}, "e");
  // The last argument lists accounts to skip; account 1 is the only one with an event left.
  EXPECT_EQ(idsOf(fStore->claimEvents("f", lease, 20, {1})), std::vector<std::int64_t>{})
      << "an account a sender of this process holds is left alone";
  EXPECT_EQ(idsOf(fStore->claimEvents("f", lease, 20, {})), (std::vector<std::int64_t>{e2}));
  // e2 is the one event not yet delivered.
  EXPECT_EQ(fStore->pendingEventCount(), 1);
}

TEST_P(TApiStoreTest, DeadLettersLetTheNextEventGoAndCanBeTriedAgain) {
  fStore->setWebhook(1, {"http://127.0.0.1:1/a", "secret-of-one-0123"});
  const std::int64_t e1 = fStore->addEvent(1, "message.received", "{}");
  const std::int64_t e2 = fStore->addEvent(1, "message.received", "{}");
  ASSERT_EQ(fStore->claimEvents("a", std::chrono::seconds(60), 1, {}).size(), 1u);
  // The final true makes e1 a dead letter instead of scheduling a retry.
  fStore->markFailed(e1, "a", "connection refused", fClock.now(), true);
  const auto dead = fStore->deadLetters(1);
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].Id, e1);
  EXPECT_EQ(dead[0].LastError, "connection refused");
  EXPECT_TRUE(fStore->deadLetters(2).empty());
  // Unlike a plain failure, the dead letter no longer blocks the account's next event.
  EXPECT_EQ(idsOf(fStore->claimEvents("b", std::chrono::seconds(60), 20, {})),
            (std::vector<std::int64_t>{e2}));
  fStore->markDelivered({e2}, "b");

  EXPECT_FALSE(fStore->retryDeadLetter(e1, 2)) << "only the account's own";
  // Retrying resets the attempt count to 0 and makes the event due at the current clock time.
  EXPECT_TRUE(fStore->retryDeadLetter(e1, 1));
  EXPECT_FALSE(fStore->retryDeadLetter(e1, 1)) << "no longer a dead letter";
  const auto again = fStore->claimEvents("c", std::chrono::seconds(60), 20, {});
  ASSERT_EQ(idsOf(again), (std::vector<std::int64_t>{e1}));
  EXPECT_EQ(again[0].Attempts, 0);
  EXPECT_EQ(again[0].RetryFrom, fClock.now());
}

TEST_P(TApiStoreTest, UnreachableDatabaseIsReportedAsUnavailable) {
  TFbConnectionSettings nowhere = fDb->settings();
  // A database name that does not exist, so every connection attempt fails.
  nowhere.Name += ".missing";
  TApiStore store(nowhere);
  EXPECT_FALSE(store.connect());
  EXPECT_THROW(store.limits(1), EApiUnavailable);
  EXPECT_THROW(store.inbox(1, 0, 10), EApiUnavailable) << "the next try waits a second";
}

TEST_P(TApiStoreTest, ADatabaseWithoutTheApiTablesGetsThemWhenTheServerConnects) {
  dbtest::TTestDatabase old(GetParam(), false);
  const std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  for (const std::string& statement : splitSQLScript(schema)) {
    // Skips every statement that mentions "API_", which drops the API tables, generators and
    // indexes together.
    if (statement.find("API_") == std::string::npos) {
      old.exec(statement);
    }
  }
  dbtest::TCapturedLog log;
  TBizDatabase database;
  // Connecting is what adds the missing objects, each logged under connect.schema.
  database.connect(old.settings());
  for (const char* added : {"API_TOKENS", "API_WEBHOOKS", "API_EVENTS", "API_LIMITS",
                            "API_SENDCOUNTS", "API_TOKENS_GEN", "API_EVENTS_GEN"}) {
    EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                             std::string("added ") + added + " for the JSON API"))
        << added << log.dump();
  }
  database.disconnect();
  const std::string indexes = "select count(*) from RDB$INDICES where RDB$INDEX_NAME in "
                              "('IX_API_EVENTS_STATE', 'IX_API_SENDCOUNTS')";
  // The indexes come back with the tables.
  EXPECT_EQ(old.scalar(indexes).asInt64(), 2);

  old.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
           "ACCOUNTTYPE) values (1, 'anna', '', 'true', 3)");
  // A store on the upgraded database can use webhooks, events and limits at once.
  TApiStore store(old.settings());
  store.setWebhook(1, {"http://127.0.0.1:1/", "secret-secret-secret"});
  EXPECT_GT(store.addEvent(1, "message.status", "{}"), 0);
  store.setLimits(1, {1, 0});
  EXPECT_TRUE(store.checkAndCountSend(1).Allowed);
  EXPECT_FALSE(store.checkAndCountSend(1).Allowed);
}

// A webhook's last try is kept with the webhook; a database of before gets its columns.
TEST_P(TApiStoreTest, TheLastTryOfAWebhookAndWhatWaits) {
  dbtest::TTestDatabase old(GetParam(), false);
  const std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  for (const std::string& statement : splitSQLScript(schema)) {
    old.exec(statement);
  }
  // Removes only the two columns, giving a database from before the last-try columns existed.
  old.exec("ALTER TABLE API_WEBHOOKS DROP LASTATTEMPT, DROP LASTERROR");
  dbtest::TCapturedLog log;
  TBizDatabase database;
  database.connect(old.settings());
  EXPECT_TRUE(
      log.contains(KVLL_INFO, "connect.schema",
                   "added API_WEBHOOKS.LASTATTEMPT and LASTERROR for the last try of a webhook"))
      << log.dump();
  database.disconnect();

  old.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
           "ACCOUNTTYPE) values (1, 'anna', '', 'true', 3)");
  TApiStore store(old.settings(), [this] { return fClock.now(); });
  // Without a webhook there is no last try to report.
  EXPECT_FALSE(store.webhookDelivery(1).LastAttempt) << "no webhook";
  store.setWebhook(1, {"http://127.0.0.1:1/", "secret-secret-secret"});
  EXPECT_FALSE(store.webhookDelivery(1).LastAttempt) << "not tried yet";
  store.addEvent(1, "message.status", "{}");
  store.addEvent(1, "message.status", "{}");
  store.noteWebhookAttempt(1, fClock.now(), "HTTP 503");
  TWebhookDeliveryState state = store.webhookDelivery(1);
  EXPECT_EQ(state.LastAttempt, fClock.now());
  EXPECT_EQ(state.LastError, "HTTP 503");
  // Waiting counts the two events added above that have not been delivered yet.
  EXPECT_EQ(state.Waiting, 2);
  // An empty error records a try that succeeded, which clears LastError.
  store.noteWebhookAttempt(1, fClock.now(), "");
  EXPECT_EQ(store.webhookDelivery(1).LastError, "") << "taken";
}

// Runs every test once per engine, with engineName naming each instance.
INSTANTIATE_TEST_SUITE_P(Engines, TApiStoreTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
