// The rules for received SMS end to end: rules made through the JSON API, SMS delivered at the
// modem simulator, the replies taken by the queue and sent; opt-out keywords against the
// refusal of sends; a blocked sender; two gateway processes on one database.
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

const std::vector<parlinotest::TAccount> SC_ACCOUNTS = {{1, "admin", "admin", 255, {""}, {}},
                                                        {2, "anna", "geheim", 3, {""}, {"4917"}},
                                                        {3, "service", "service", 2, {}, {}}};

parlinotest::TGatewaySetup installation() {
  parlinotest::TGatewaySetup setup;
  setup.Options = {{"OptOutConfirmation", "Abgemeldet."}, {"OptInConfirmation", "Angemeldet."}};
  return setup;
}

class ReceiveRulesTest : public parlinotest::TSharedDatabaseTest {
protected:
  ReceiveRulesTest() : TSharedDatabaseTest(SC_ACCOUNTS) {}

  void SetUp() override {
    TSharedDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    fGateway = std::make_unique<parlinotest::TGatewayFixture>(*fDatabase, installation());
    ASSERT_TRUE(fGateway->start());
  }

  // A rule added through the API as the administrator; its key.
  std::int64_t addRule(const json& aRule) {
    httplib::Client api("127.0.0.1", fGateway->port());
    api.set_basic_auth("admin", "admin");
    const auto added = api.Post("/api/v1/rules", aRule.dump(), "application/json");
    EXPECT_TRUE(added);
    EXPECT_EQ(added->status, 201) << added->body;
    return json::parse(added->body)["id"].get<std::int64_t>();
  }

  std::string sendAsAnna(const std::string& aReceiver, const std::string& aText) {
    const auto answer = fGateway->get("/sendsms?smsusr=anna&smspwd=" + encodeMD5("geheim") +
                                      "&receiver=" + aReceiver + "&message=" + aText);
    return answer ? answer->body : "no answer";
  }

  // The texts of the messages queued to aReceiver, oldest first.
  std::vector<std::string> queuedTo(const std::string& aReceiver) {
    std::vector<std::string> texts;
    for (const auto& row : fDatabase->query(
             "select SMSTEXT from SMSSERVER_QUEUE where RECEIVER = ? order by ID", {aReceiver})) {
      texts.push_back(row[0].asString());
    }
    return texts;
  }

  bool waitForQueued(const std::string& aReceiver, std::size_t aCount) {
    return testsupport::waitFor([&] { return queuedTo(aReceiver).size() >= aCount; },
                                std::chrono::seconds(30));
  }

  // The accounts that got a copy of the latest SMS from aSender; false when none is stored.
  bool latestFrom(const std::string& aSender, std::vector<int>& aAccounts, bool& aBlocked) {
    const auto rows = fDatabase->query(
        "select first 1 ID, BLOCKED from smsserver_in where ORIGINATOR = ? order by ID desc",
        {aSender});
    if (rows.empty()) {
      return false;
    }
    aBlocked = !rows[0][1].isNull() && rows[0][1].asInt64() == 1;
    aAccounts.clear();
    for (const auto& row :
         fDatabase->query("select ACCOUNTID from smsserver_unread where ID = ? order by ACCOUNTID",
                          {rows[0][0]})) {
      aAccounts.push_back(row[0].asInteger());
    }
    return true;
  }

  bool logHas(const std::string& aText) {
    return testsupport::waitFor([&] { return fGateway->log().find(aText) != std::string::npos; },
                                std::chrono::seconds(30));
  }

  void checkKeywords();
  void checkOptOutAndBlocks();
  void checkSecondProcess();

  std::unique_ptr<parlinotest::TGatewayFixture> fGateway;
};

// Keywords answered in any case, an SMS routed to another account, an auto-responder held
// back after one reply, the counts in /metrics.
void ReceiveRulesTest::checkKeywords() {
  addRule({{"name", "Info"},
           {"keyword", "info"},
           {"account", "anna"},
           {"reply", "Mo-Fr 9-17 Uhr, {sender}"}});
  addRule({{"name", "Service"},
           {"keyword", "service"},
           {"account", "service"},
           {"delivery", "instead"}});
  addRule({{"name", "Auto"}, {"keyword", "auto"}, {"account", "anna"}, {"reply", "Auto: danke"}});

  // "info" in any case is answered with the rule's text.
  fGateway->deliver("491711111111", "iNfO bitte");
  ASSERT_TRUE(waitForQueued("491711111111", 1)) << fGateway->log();
  EXPECT_EQ(queuedTo("491711111111"), std::vector<std::string>{"Mo-Fr 9-17 Uhr, 491711111111"});
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        const std::string state =
            fDatabase->scalar("select STATE from SMSSERVER_QUEUE where RECEIVER = '491711111111'")
                .asString();
        return state == "sent" || state == "delivered";
      },
      std::chrono::seconds(30)))
      << "the reply goes out through the modem";

  // "SERVICE ..." goes to the service account instead of anna's number pattern.
  fGateway->deliver("491712222222", "SERVICE Drucker kaputt");
  std::vector<int> accounts;
  bool blocked = false;
  ASSERT_TRUE(testsupport::waitFor([&] { return latestFrom("491712222222", accounts, blocked); },
                                   std::chrono::seconds(30)));
  EXPECT_EQ(accounts, std::vector<int>{3});
  EXPECT_FALSE(blocked);

  // An auto-responder that answers the reply: the rule's second reply is held back.
  fGateway->deliver("491713333333", "AUTO hallo");
  ASSERT_TRUE(waitForQueued("491713333333", 1)) << fGateway->log();
  fGateway->deliver("491713333333", "Auto: danke");
  EXPECT_TRUE(logHas("reply of rule \"Auto\" to 491713333333 held back"));
  EXPECT_EQ(queuedTo("491713333333").size(), 1U);

  // The matches are counted and shown in /metrics.
  const auto metrics = fGateway->get("/metrics?smsusr=admin&smspwd=" + encodeMD5("admin"));
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("parlino_rule_matches_total{rule=\"Auto\""), std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("parlino_rule_replies_total{outcome=\"held_back\"} 1"),
            std::string::npos);
}

// STOP keeps sends away until START; a blocked sender's SMS reaches nobody.
void ReceiveRulesTest::checkOptOutAndBlocks() {
  // STOP: anna sent to the number last, so the number leaves anna's list; her send is refused.
  EXPECT_EQ(sendAsAnna("491714444444", "Angebot"), "200");
  fGateway->deliver("491714444444", "Stop");
  EXPECT_TRUE(logHas("number 491714444444 opted out of account 2 by keyword STOP"))
      << fGateway->log();
  ASSERT_TRUE(waitForQueued("491714444444", 2));
  EXPECT_EQ(queuedTo("491714444444").back(), "Abgemeldet.");
  EXPECT_EQ(sendAsAnna("491714444444", "Noch ein Angebot"), "403:opted out");

  // START: the number is taken off again and the send goes.
  fGateway->deliver("491714444444", "START");
  EXPECT_TRUE(logHas("number 491714444444 opted in to account 2 by keyword START"));
  ASSERT_TRUE(waitForQueued("491714444444", 3));
  EXPECT_EQ(queuedTo("491714444444").back(), "Angemeldet.");
  EXPECT_EQ(sendAsAnna("491714444444", "Willkommen"), "200");

  // A sender on the gateway-wide block list: stored as blocked, delivered to no account.
  httplib::Client api("127.0.0.1", fGateway->port());
  api.set_basic_auth("admin", "admin");
  const auto block = api.Post(
      "/api/v1/blocks", R"({"number":"491715555555","direction":"receive"})", "application/json");
  ASSERT_TRUE(block);
  ASSERT_EQ(block->status, 201) << block->body;
  fGateway->deliver("491715555555", "info");
  std::vector<int> accounts{-1};
  bool blocked = false;
  ASSERT_TRUE(testsupport::waitFor([&] { return latestFrom("491715555555", accounts, blocked); },
                                   std::chrono::seconds(30)));
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(accounts.empty());
  EXPECT_TRUE(logHas("from blocked sender \"491715555555\" stored as blocked"));
}

// Two processes on one database, each with its modem: the same rules apply in both, and the
// pause between replies holds across them.
void ReceiveRulesTest::checkSecondProcess() {
  const std::int64_t info =
      fDatabase->scalar("select ID from RECEIVE_RULES where NAME = 'Info'").asInt64();
  const std::int64_t before =
      fDatabase->scalar("select MATCHES from RECEIVE_RULES where ID = ?", {info}).asInt64();
  parlinotest::TGatewayFixture second(*fDatabase, installation());
  ASSERT_TRUE(second.start());

  fGateway->deliver("491716666666", "Info");
  ASSERT_TRUE(waitForQueued("491716666666", 1)) << fGateway->log();
  second.deliver("491716666666", "INFO");
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return second.log().find("reply of rule \"Info\" to 491716666666 held back") !=
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << second.log();
  EXPECT_EQ(queuedTo("491716666666").size(), 1U) << "one reply, not two";
  EXPECT_EQ(fDatabase->scalar("select MATCHES from RECEIVE_RULES where ID = ?", {info}).asInt64(),
            before + 2)
      << "both processes applied the rule";
}

// One gateway for all of it, a second one for the last part: each start costs seconds.
TEST_F(ReceiveRulesTest, RulesOptOutsBlockedSendersAndASecondProcess) {
  if (IsSkipped()) {
    return;
  }
  checkKeywords();
  checkOptOutAndBlocks();
  checkSecondProcess();
}

} // namespace
