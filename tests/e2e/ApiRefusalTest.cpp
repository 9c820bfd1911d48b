// What the JSON API of a running gateway refuses before it queues a message: a body that is not
// JSON, a request a page of another site had the browser send, a request over the size limits,
// a message for further ahead than MaxScheduleDays. Every refusal is a JSON error like the
// API's others.
#include "api/ApiRequest.h"
#include "common/SystemTools.h"
#include "common/UniCodeTools.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/webframework/WebTestSocket.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

const std::vector<parlinotest::TAccount> SC_ACCOUNTS = {{1, "anna", "geheim", 3, {""}, {""}}};

class TApiRefusalTest : public parlinotest::TSharedDatabaseTest {
protected:
  TApiRefusalTest() : TSharedDatabaseTest(SC_ACCOUNTS) {}
};

TEST_F(TApiRefusalTest, TheApiTakesJsonFromItsOwnSiteAndRefusesTheRestAsJson) {
  parlinotest::TGatewayFixture gateway(*fDatabase, {.Options = {{"MaxScheduleDays", "30"}}});
  ASSERT_TRUE(gateway.start()) << gateway.log();
  const std::string own = "http://" + gateway.address();
  const std::string message = R"({"to":"4917","text":"Hallo"})";
  struct TCase {
    const char* What;
    std::string ContentType; // "" none
    std::string Origin;      // "" none
    std::string Body;
    int Status;
    const char* Code; // "" accepted
  };
  const TCase cases[] = {
      {"a foreign form's text/plain", "text/plain", "", message, 415, "unsupported_media_type"},
      {"a page of another site", "application/json", "http://evil.example", message, 403,
       "foreign_origin"},
      {"another port of the gateway's host", "application/json", "http://127.0.0.1:1", message, 403,
       "foreign_origin"},
      {"the gateway's own address", "application/json", own, message, 202, ""},
      {"a client without Origin", "application/json", "", message, 202, ""},
      {"the year 9999", "application/json", "",
       R"({"to":"4917","text":"Hallo","sendAt":"9999-12-31T23:59:59Z"})", 400, "invalid_field"},
      {"a year ahead, beyond MaxScheduleDays 30", "application/json", "",
       R"({"to":"4917","text":"Hallo","sendAt":")" +
           formatIsoTime(NowUTC().addMilliseconds(std::int64_t{365} * 24 * 3600 * 1000)) + "\"}",
       400, "invalid_field"},
  };
  for (const TCase& c : cases) {
    httplib::Client client("127.0.0.1", gateway.port());
    httplib::Request request;
    request.method = "POST";
    request.path = "/api/v1/messages";
    request.headers = {{"Authorization", "Basic " + encodeBase64Bytes("anna:geheim")}};
    if (!c.Origin.empty()) {
      request.headers.emplace("Origin", c.Origin);
    }
    request.headers.emplace("Content-Type", c.ContentType);
    request.body = c.Body;
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    ASSERT_TRUE(client.send(request, response, error)) << c.What;
    EXPECT_EQ(response.status, c.Status) << c.What << ": " << response.body;
    if (c.Code[0] != '\0') {
      const json body = json::parse(response.body, nullptr, false);
      ASSERT_TRUE(body.is_object()) << c.What << ": " << response.body;
      EXPECT_EQ(body["error"]["code"], c.Code) << c.What;
    }
  }
  EXPECT_EQ(fDatabase->scalar("select count(*) from SMSSERVER_QUEUE").asInt64(), 2)
      << "only the accepted requests queued a message";

  // Refused by the server before the API sees it, and still the API's JSON.
  webtest::TWebTestSocket big(gateway.port());
  big.send("POST /api/v1/messages HTTP/1.1\r\nHost: " + gateway.address() +
           "\r\nContent-Type: application/json\r\nContent-Length: 10000000\r\n\r\n");
  bool closed = false;
  const std::string answer = big.readUntilClosed(closed);
  EXPECT_EQ(webtest::statusOf(answer), 413) << answer;
  EXPECT_EQ(webtest::headerValue(answer, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(webtest::bodyOf(answer), nullptr, false)["error"]["code"], "too_large")
      << answer;
}

} // namespace
