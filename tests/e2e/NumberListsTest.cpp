// The opt-out list and the block lists of a running gateway: a receiver on them is refused on
// every way in ("/sendsms", the JSON API, the SMPP port) before anything is queued or counted
// against the account's limits; a transactional message of an account allowed to mark it so
// passes the opt-out, never a block; an entry taken off lets the send go. The lists are edited
// through the API, an account its own entries only. (The send page: the browser test.)
#include "store/Accounts.h"
#include "tests/e2e/SMPPGatewayFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr const char* SC_OPTEDOUT = "491710000001";
constexpr const char* SC_BLOCKED = "491729999999"; // under the blocked prefix 49172

class TNumberListsGateway : public parlinotest::TSMPPGateway {
public:
  // "/sendsms" as anna (or aUser with its password), without waiting for the modem.
  std::string sendSMS(const std::string& aReceiver, const std::string& aExtra = "",
                      const std::string& aUser = "anna", const std::string& aPassword = "geheim") {
    const auto answer = get("/sendsms?smsusr=" + aUser + "&smspwd=" + encodeMD5(aPassword) +
                            "&receiver=" + aReceiver + "&message=Hallo&wait=0" + aExtra);
    return answer ? std::to_string(answer->status) + " " + answer->body : "no answer";
  }
  // A call of the JSON API as aUser: its status and its body.
  std::pair<int, json> api(const std::string& aMethod, const std::string& aPath,
                           const std::string& aBody = "", const std::string& aUser = "anna",
                           const std::string& aPassword = "geheim") {
    httplib::Client client("127.0.0.1", port());
    client.set_basic_auth(aUser, aPassword);
    httplib::Result result = aMethod == "POST"     ? client.Post(aPath, aBody, "application/json")
                             : aMethod == "PUT"    ? client.Put(aPath, aBody, "application/json")
                             : aMethod == "DELETE" ? client.Delete(aPath)
                                                   : client.Get(aPath);
    if (!result) {
      return {0, nullptr};
    }
    return {result->status, json::parse(result->body, nullptr, false)};
  }
  std::pair<int, json> apiSend(const std::string& aReceiver, bool aTransactional = false,
                               const std::string& aUser = "anna",
                               const std::string& aPassword = "geheim") {
    const std::string body = std::string(R"({"to":")") + aReceiver + R"(","text":"Hallo")" +
                             (aTransactional ? R"(,"transactional":true})" : "}");
    return api("POST", "/api/v1/messages", body, aUser, aPassword);
  }
  // The status of anna's submit_sm to aReceiver as the SMPP client printed it.
  std::string smppSend(const std::string& aReceiver) {
    const std::string output =
        perl({"bind transmitter anna geheim",
              "submit " + aReceiver + " 0 " + parlinotest::hexOf("Hallo") + " 0", "unbind"});
    const std::size_t at = output.find("submit_sm_resp status=");
    return at == std::string::npos ? output : output.substr(at, output.find(' ', at + 15) - at);
  }
  std::int64_t queued() {
    return database().scalar("select count(*) from SMSSERVER_QUEUE").asInt64();
  }
  std::int64_t countedForAnna() {
    return database().scalar("select count(*) from API_SENDCOUNTS where ACCOUNTID = 2").asInt64();
  }
};

std::string errorCode(const std::pair<int, json>& aAnswer) {
  return aAnswer.second.is_object() && aAnswer.second.contains("error")
             ? aAnswer.second["error"].value("code", "")
             : aAnswer.second.dump();
}

TEST(NumberListsTest, ListedReceiversAreRefusedOnEveryWayInAndGoOnceTakenOff) {
  dbtest::requireEngine(dbtest::TDbEngine::server);
  if (testing::Test::IsSkipped()) {
    return;
  }
  TNumberListsGateway gateway;
  ASSERT_EQ(gateway
                .api("PUT", "/api/v1/accounts/anna/limits", R"({"perMinute":100,"perDay":1000})",
                     "admin", "admin")
                .first,
            200);

  // The administrator puts a number on the list of every account, typed as people type it.
  const auto optOut =
      gateway.api("POST", "/api/v1/optouts", R"({"number":"+49 171 0000001","note":"Beschwerde"})",
                  "admin", "admin");
  ASSERT_EQ(optOut.first, 201) << optOut.second.dump();
  EXPECT_EQ(optOut.second["number"], SC_OPTEDOUT);
  EXPECT_TRUE(optOut.second["account"].is_null());
  EXPECT_EQ(optOut.second["how"], "API");
  EXPECT_EQ(optOut.second["by"], "admin");
  const std::int64_t optOutId = optOut.second["id"];
  const auto block = gateway.api("POST", "/api/v1/blocks",
                                 R"({"number":"0049172*","direction":"send"})", "admin", "admin");
  ASSERT_EQ(block.first, 201) << block.second.dump();
  EXPECT_EQ(block.second["prefix"], true);

  // Refused on every way in, for the opt-out and for the block.
  for (const char* receiver : {SC_OPTEDOUT, SC_BLOCKED}) {
    const bool blocked = receiver == std::string(SC_BLOCKED);
    EXPECT_EQ(gateway.sendSMS(receiver), blocked ? "403 403:blocked" : "403 403:opted out");
    const auto api = gateway.apiSend(receiver);
    EXPECT_EQ(api.first, 422);
    EXPECT_EQ(errorCode(api), blocked ? "blocked" : "opted_out");
    EXPECT_EQ(gateway.smppSend(receiver), "submit_sm_resp status=11") << receiver;
  }
  EXPECT_EQ(gateway.queued(), 0);
  EXPECT_EQ(gateway.countedForAnna(), 0) << "a refused send uses up none of the limits";
  EXPECT_NE(gateway.log().find("send to 491710000001 refused: opted out (account \"anna\", "
                               "/sendsms)"),
            std::string::npos);

  // Transactional: only an account allowed to; it passes the opt-out, never a block.
  EXPECT_EQ(gateway.sendSMS(SC_OPTEDOUT, "&transactional=1"),
            "403 403:the account may not send transactional messages");
  EXPECT_EQ(errorCode(gateway.apiSend(SC_OPTEDOUT, true)), "transactional_not_allowed");
  gateway.database().exec(
      "insert into ACCOUNTSDATA (ACCOUNTID, DATAKEY, DATAVALUE) values (2, 'transactional', '1')");
  EXPECT_EQ(gateway.sendSMS(SC_OPTEDOUT, "&transactional=1").substr(0, 8), "202 202:");
  EXPECT_EQ(gateway.apiSend(SC_OPTEDOUT, true).first, 202);
  EXPECT_EQ(gateway.sendSMS(SC_BLOCKED, "&transactional=1"), "403 403:blocked");
  EXPECT_EQ(errorCode(gateway.apiSend(SC_OPTEDOUT, true, "bert", "bert")),
            "transactional_not_allowed")
      << "another account's switch";
  EXPECT_EQ(gateway.queued(), 2);

  // An account sees its own entries and those of every account, and edits its own only.
  const auto seen = gateway.api("GET", "/api/v1/optouts?number=0000001");
  ASSERT_EQ(seen.first, 200);
  EXPECT_EQ(seen.second["optouts"].size(), 1U) << seen.second.dump();
  EXPECT_EQ(gateway.api("DELETE", "/api/v1/optouts/" + std::to_string(optOutId)).first, 403);
  EXPECT_EQ(gateway.api("POST", "/api/v1/optouts", R"({"number":"4917","account":"bert"})").first,
            403);
  EXPECT_EQ(
      gateway.api("GET", "/api/v1/optouts/" + std::to_string(optOutId), "", "bert", "bert").first,
      200);

  // Taken off, the number gets SMS again on every way in.
  ASSERT_EQ(
      gateway.api("DELETE", "/api/v1/optouts/" + std::to_string(optOutId), "", "admin", "admin")
          .first,
      200);
  EXPECT_EQ(gateway.sendSMS(SC_OPTEDOUT).substr(0, 8), "202 202:");
  EXPECT_EQ(gateway.apiSend(SC_OPTEDOUT).first, 202);
  EXPECT_EQ(gateway.smppSend(SC_OPTEDOUT), "submit_sm_resp status=0");
  EXPECT_EQ(gateway.countedForAnna(), 5) << "the accepted sends alone";

  const auto metrics = gateway.get("/metrics?smsusr=admin&smspwd=" + encodeMD5("admin"));
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("parlino_sends_refused_total{reason=\"opted_out\"} 3"),
            std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("parlino_sends_refused_total{reason=\"blocked\"} 4"),
            std::string::npos);
  EXPECT_NE(metrics->body.find("parlino_list_entries{list=\"block\"} 1"), std::string::npos);
}

} // namespace
