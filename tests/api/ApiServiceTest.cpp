// The endpoints below /api/v1/ over real HTTP on loopback: the framework's server with the
// API as its core hook, the API's store and the gateway's store on a fresh database, and the
// outgoing queue in memory.
#include "api/ApiService.h"

#include "api/ApiAuth.h"
#include "api/MemoryMessageQueue.h"
#include "common/SystemTools.h"
#include "common/UniCodeTools.h"
#include "store/BizDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/LocalServices.h"
#include "webframework/WebServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using dbtest::TDbEngine;
using nlohmann::json;

// The check takes nlohmann-json's moves for throwing ones; they are noexcept.
struct TAnswer { // NOLINT(bugprone-exception-escape)
  // Status stays 0 when no answer came.
  int Status = 0;
  // A body that is empty or not JSON parses to a discarded value instead of throwing.
  json Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // Returns the first header whose name matches exactly, in case too, or "" when none does.
  std::string header(const std::string& aName) const {
    for (const auto& [name, value] : Headers) {
      if (name == aName) {
        return value;
      }
    }
    return {};
  }
  // Gives error.code of an error body, and "" for success bodies, empty ones and arrays.
  std::string code() const {
    return Body.is_object() && Body.contains("error") ? Body["error"]["code"].get<std::string>()
                                                      : std::string();
  }
};

// Runs the API over real HTTP on loopback against a fresh database. Five accounts are used: anna
// with type 3 may send only to numbers matching "49", bert has type 1, admin type 255, rolf type
// 2, and old is inactive.
class TApiServiceTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    struct TAccount {
      int Id;
      const char* Name;
      int Type;
      const char* Active;
      const char* SendPattern;
    };
    const TAccount accounts[] = {
        {1, "anna", 3, "true", "49"}, {2, "bert", 1, "true", ""}, {3, "admin", 255, "true", ""},
        {4, "rolf", 2, "true", ""},   {5, "old", 3, "false", ""},
    };
    for (const TAccount& a : accounts) {
      fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (:0, :1, :2, :3, :4, "
                "current_timestamp, 0)",
                {a.Id, a.Name, encodeMD5("pw"), a.Active, a.Type});
      // Each account gets a send-pattern row under its own id. Anna's "49" makes "3312" answered
      // forbidden_receiver while "4917" passes; the empty patterns of the others let bert post
      // "4917".
      fDb->exec("insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) values (:0, :1, :2)",
                {a.Id, static_cast<std::int64_t>(a.Id), a.SendPattern});
    }
    // The gateway connects to the same database and is disconnected in TearDown.
    fGateway.connect(fDb->settings());
    fStore = std::make_unique<TApiStore>(fDb->settings());
    fWebhooks = std::make_unique<TWebhookSender>(*fStore, fPoster);
    fAuthenticator = std::make_unique<TApiAuthenticator>(*fStore, fThrottle);
    fService = std::make_unique<TApiService>(*fStore, *fAuthenticator, fGateway, *fWebhooks);
    // The queue lives in memory; tests replace it, make it unavailable or remove it, and the
    // service keeps only the pointer.
    fService->setQueue(&fQueue);
    TWebServerSettings settings;
    settings.Address = "127.0.0.1";
    // Port 0 lets the system choose a free port, and call reads it back through getPort.
    settings.Port = 0;
    fServer = std::make_unique<TWebServer>(settings);
    // The router passes requests it has no command for to this hook, and the hook hands each
    // /api/v1/ call to the service.
    fServer->getRouter().OnInvalidCommand = [this](const TWebRequest& aRequest,
                                                   TWebResponse& aResponse) {
      fService->handle(aRequest, aResponse);
    };
    // A server that does not start ends the test here instead of letting every call fail.
    ASSERT_TRUE(fServer->start());
  }

  void TearDown() override {
    // The server is stopped before the gateway disconnects, so no request still being handled
    // reaches a closed gateway.
    if (fServer) {
      fServer->stop();
    }
    fGateway.disconnect();
  }

  // An empty aUser sends no Authorization. The user "Bearer" sends aPassword as a bearer token,
  // and any other name sends Basic credentials. Methods other than GET, POST, PUT and DELETE go
  // out as PATCH.
  TAnswer call(const std::string& aMethod, const std::string& aPath, const std::string& aBody = "",
               const std::string& aUser = "anna", const std::string& aPassword = "pw") {
    httplib::Client client("127.0.0.1", fServer->getPort());
    httplib::Headers headers;
    if (!aUser.empty()) {
      headers.emplace("Authorization", aUser == "Bearer"
                                           ? "Bearer " + aPassword
                                           : "Basic " + encodeBase64Bytes(aUser + ":" + aPassword));
    }
    const std::string path = "/api/v1/" + aPath;
    auto send = [&]() -> httplib::Result {
      if (aMethod == "GET") {
        return client.Get(path.c_str(), headers);
      }
      if (aMethod == "POST") {
        return client.Post(path.c_str(), headers, aBody, "application/json");
      }
      if (aMethod == "PUT") {
        return client.Put(path.c_str(), headers, aBody, "application/json");
      }
      if (aMethod == "DELETE") {
        return client.Delete(path.c_str(), headers);
      }
      return client.Patch(path.c_str(), headers, aBody, "application/json");
    };
    const httplib::Result result = send();
    TAnswer answer;
    // A missing result means no connection or no answer. The test records a failure and returns
    // Status 0, so the caller's comparison fails as well.
    if (!result) {
      ADD_FAILURE() << aMethod << " " << path << ": no answer";
      return answer;
    }
    answer.Status = result->status;
    answer.Headers.assign(result->headers.begin(), result->headers.end());
    answer.Body = json::parse(result->body, nullptr, false);
    // Every non-empty body must come with the JSON type and its charset, errors included.
    if (!result->body.empty()) {
      EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8")
          << path;
    }
    return answer;
  }

  TBizDatabase fGateway;
  std::unique_ptr<TApiStore> fStore;
  // Loopback targets are allowed because the webhook tests point at 127.0.0.1.
  platform::TCurlHttpPoster fPoster{{.Loopback = true}};
  std::unique_ptr<TWebhookSender> fWebhooks;
  // Delays of 1ms and 2ms keep the failed logons in the tables from holding later calls
  // noticeably.
  TLogonThrottle fThrottle{{std::chrono::milliseconds(1), std::chrono::milliseconds(2)}};
  std::unique_ptr<TApiAuthenticator> fAuthenticator;
  TMemoryMessageQueue fQueue;
  std::unique_ptr<TApiService> fService;
  std::unique_ptr<TWebServer> fServer;
};

// An inactive account is 403 and an unknown one 401. rolf may read segments but not post messages.
// openapi.json needs no credentials. modem9 is unknown while modem1 is taken. A dead-letter id
// must look like "evt_…" to pass 400. Only admin reads limits, and both limits are required and
// must not be negative.
TEST_P(TApiServiceTest, AnswersEveryCaseWithItsStatusAndCode) {
  struct TCase {
    const char* Method;
    const char* Path;
    const char* Body;
    const char* User;
    int Status;
    const char* Code;
  };
  const TCase cases[] = {
      {"GET", "openapi.json", "", "", 200, ""},
      {"GET", "segments?text=Hallo", "", "", 401, "unauthorized"},
      {"GET", "segments?text=Hallo", "", "nobody", 401, "unauthorized"},
      {"GET", "segments?text=Hallo", "", "old", 403, "forbidden"},
      {"GET", "segments?text=Hallo", "", "rolf", 200, ""},
      {"GET", "segments", "", "anna", 400, "invalid_parameter"},
      {"POST", "messages", R"({"to":"4917","text":"Hi"})", "rolf", 403, "forbidden"},
      {"POST", "messages", R"({"to":"+4917","text":"Hi"})", "anna", 202, ""},
      {"POST", "messages", R"({"to":"3312","text":"Hi"})", "anna", 403, "forbidden_receiver"},
      {"POST", "messages", R"({"to":"4917","text":"Hi")", "anna", 400, "invalid_json"},
      {"POST", "messages", R"({"to":"4917","txt":"Hi"})", "anna", 400, "invalid_field"},
      {"POST", "messages", R"({"to":"4917","text":"Hi","modem":"modem9"})", "anna", 422,
       "unknown_modem"},
      {"POST", "messages", R"({"to":"4917","text":"Hi","modem":"modem1"})", "anna", 202, ""},
      {"GET", "messages?state=lost", "", "anna", 400, "invalid_parameter"},
      {"GET", "messages?since=yesterday", "", "anna", 400, "invalid_parameter"},
      {"GET", "messages?limit=0", "", "anna", 400, "invalid_parameter"},
      {"GET", "messages/x", "", "anna", 400, "invalid_parameter"},
      {"GET", "messages/999", "", "anna", 404, "not_found"},
      {"GET", "inbox?after=-1", "", "anna", 400, "invalid_parameter"},
      {"GET", "inbox", "", "bert", 403, "forbidden"},
      {"POST", "inbox/ack", R"({"upTo":"7"})", "anna", 400, "invalid_field"},
      {"PUT", "webhook", R"({"url":"ftp://example.org/"})", "anna", 400, "invalid_field"},
      {"PUT", "webhook", R"({"url":"https://example.org/","secret":"short"})", "anna", 400,
       "invalid_field"},
      {"GET", "webhook", "", "anna", 404, "not_found"},
      {"DELETE", "webhook", "", "anna", 404, "not_found"},
      {"POST", "webhook/dead-letters/evt_1/retry", "", "anna", 404, "not_found"},
      {"POST", "webhook/dead-letters/1/retry", "", "anna", 400, "invalid_parameter"},
      {"GET", "accounts/anna/limits", "", "anna", 403, "forbidden"},
      {"GET", "accounts/nobody/limits", "", "admin", 404, "not_found"},
      {"PUT", "accounts/anna/limits", R"({"perMinute":-1,"perDay":0})", "admin", 400,
       "invalid_field"},
      {"PUT", "accounts/anna/limits", R"({"perMinute":5})", "admin", 400, "invalid_field"},
      {"GET", "nothing", "", "anna", 404, "not_found"},
      {"PATCH", "messages", "{}", "anna", 405, "method_not_allowed"},
      {"PUT", "accounts/anna/limits", R"({"perMinute":1,"perDay":0,"perDay":9})", "admin", 400,
       "invalid_json"},
      {"POST", "messages", R"({"to":"4917","text":"Hi\u001b"})", "anna", 400, "invalid_field"},
  };
  for (const TCase& c : cases) {
    const TAnswer answer = call(c.Method, c.Path, c.Body, c.User);
    EXPECT_EQ(answer.Status, c.Status) << c.Method << " " << c.Path << " " << c.Body << " as "
                                       << c.User << ": " << answer.Body.dump();
    EXPECT_EQ(answer.code(), c.Code) << c.Method << " " << c.Path << " as " << c.User;
    // Every 401 offers both schemes.
    if (c.Status == 401) {
      EXPECT_EQ(answer.header("WWW-Authenticate"), "Basic realm=\"Parlino API\", Bearer");
    }
  }
  // A 405 names the methods the path does take.
  EXPECT_EQ(call("PATCH", "messages", "{}").header("Allow"), "POST, GET");
}

// A body must be JSON, and a request with an Origin is refused unless the Origin is exactly the
// server's own scheme, host and port. The Origin "null" is refused, and a request without one
// passes.
TEST_P(TApiServiceTest, RequestsABrowserSendsForAnotherSiteAreRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(fServer->getPort());
  const std::string message = R"({"to":"4917","text":"Hi"})";
  struct TCase {
    const char* What;
    std::string Method;
    std::string Path;
    std::string ContentType; // "" none
    std::string Origin;      // "" none
    std::string Body;
    int Status;
    const char* Code;
  };
  // The retry has no body and no type and still gets 404, not 415, so a bodiless request is not
  // held to the media type. A GET from another site is refused too.
  const TCase cases[] = {
      {"a form's text/plain", "POST", "messages", "text/plain", "", message, 415,
       "unsupported_media_type"},
      {"a form", "POST", "messages", "application/x-www-form-urlencoded", "", "to=4917&text=Hi",
       415, "unsupported_media_type"},
      {"no type", "POST", "messages", "", "", message, 415, "unsupported_media_type"},
      {"JSON", "POST", "messages", "application/json", "", message, 202, ""},
      {"JSON with its charset", "POST", "messages", "application/json; charset=UTF-8", "", message,
       202, ""},
      {"limits as text", "PUT", "accounts/anna/limits", "text/plain", "",
       R"({"perMinute":1,"perDay":1})", 415, "unsupported_media_type"},
      {"a retry without a body", "POST", "webhook/dead-letters/evt_1/retry", "", "", "", 404,
       "not_found"},
      {"another site", "POST", "messages", "application/json", "http://evil.example", message, 403,
       "foreign_origin"},
      {"another site, reading", "GET", "messages", "", "http://evil.example", "", 403,
       "foreign_origin"},
      {"another port of this host", "POST", "messages", "application/json", "http://127.0.0.1:1",
       message, 403, "foreign_origin"},
      {"a sandboxed frame", "POST", "messages", "application/json", "null", message, 403,
       "foreign_origin"},
      {"the gateway's own pages", "POST", "messages", "application/json", own, message, 202, ""},
  };
  for (const TCase& c : cases) {
    httplib::Client client("127.0.0.1", fServer->getPort());
    httplib::Headers headers{{"Authorization", "Basic " + encodeBase64Bytes("anna:pw")}};
    if (!c.Origin.empty()) {
      headers.emplace("Origin", c.Origin);
    }
    if (!c.ContentType.empty()) {
      headers.emplace("Content-Type", c.ContentType);
    }
    httplib::Request request;
    request.method = c.Method;
    request.path = "/api/v1/" + c.Path;
    request.headers = headers;
    request.body = c.Body;
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    // The request is built by hand so Content-Type can be left out or set freely, which the Post
    // helper in call would always set to JSON.
    ASSERT_TRUE(client.send(request, response, error)) << c.What;
    EXPECT_EQ(response.status, c.Status) << c.What << ": " << response.body;
    const json body = json::parse(response.body, nullptr, false);
    // An empty expected code means a success, and then the body is not searched for an error.
    EXPECT_EQ(c.Code[0] == '\0' ? std::string() : body["error"]["code"].get<std::string>(), c.Code)
        << c.What;
  }
  // Three rows were answered 202: JSON, JSON with its charset and the own origin.
  EXPECT_EQ(fQueue.list({1, "", std::nullopt, 50, std::nullopt, std::nullopt}).size(), 3u)
      << "only the requests answered 202 were queued";
}

TEST_P(TApiServiceTest, AnIdempotencyKeyNamesTheMessageAsItsClientRefWould) {
  auto post = [&](const std::string& aKey, const std::string& aBody) {
    httplib::Client client("127.0.0.1", fServer->getPort());
    const httplib::Headers headers{{"Authorization", "Basic " + encodeBase64Bytes("anna:pw")},
                                   {"Idempotency-Key", aKey}};
    const httplib::Result result =
        client.Post("/api/v1/messages", headers, aBody, "application/json");
    // No answer gives status 0 and a null body, so the checks below fail instead of throwing.
    return result ? std::make_pair(result->status, json::parse(result->body, nullptr, false))
                  : std::make_pair(0, json());
  };
  const auto first = post("k-1", R"({"to":"4917","text":"Hallo"})");
  ASSERT_EQ(first.first, 202) << first.second.dump();
  const auto repeat = post("k-1", R"({"to":"4917","text":"Hallo"})");
  EXPECT_EQ(repeat.first, 202);
  EXPECT_EQ(repeat.second["id"], first.second["id"]) << "a repeat gives the first message";
  // The same key with a different text is a conflict, 409.
  EXPECT_EQ(post("k-1", R"({"to":"4917","text":"Hallo Welt"})").first, 409);
  const auto both = post("k-1", R"({"to":"4917","text":"Hallo","clientRef":"k-1"})");
  EXPECT_EQ(both.second["id"], first.second["id"]) << "the same in both";
  // A key that differs from the body's clientRef is refused as a field fault, not as a conflict.
  const auto differing = post("k-2", R"({"to":"4917","text":"Hallo","clientRef":"k-1"})");
  EXPECT_EQ(differing.first, 400);
  EXPECT_EQ(differing.second["error"]["code"], "invalid_field");
  // dump writes the numeric id as digits for the path.
  const auto message = call("GET", "messages/" + first.second["id"].dump());
  EXPECT_EQ(message.Body["clientRef"], "k-1");
}

TEST_P(TApiServiceTest, MessagesAreQueuedReadListedAndCancelled) {
  TAnswer sent = call("POST", "messages", R"({"to":"4917","text":"Hallo","clientRef":"r-1"})");
  ASSERT_EQ(sent.Status, 202) << sent.Body.dump();
  const std::int64_t id = sent.Body["id"];
  // A text of five GSM characters is one gsm7 part.
  EXPECT_EQ(sent.Body, (json{{"id", id}, {"state", "queued"}, {"parts", 1}, {"encoding", "gsm7"}}));
  EXPECT_EQ(sent.header("Location"), "/api/v1/messages/" + std::to_string(id));
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"Hallo","clientRef":"r-1"})").Body,
            sent.Body)
      << "a repeat gives the first message";
  // The same clientRef with another receiver is a conflict.
  EXPECT_EQ(call("POST", "messages", R"({"to":"4918","text":"Hallo","clientRef":"r-1"})").code(),
            "client_ref_conflict");
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","data":"0102"})").Body["encoding"], "8bit");
  const TAnswer russian = call("POST", "messages", R"({"to":"4917","text":"Привет"})");
  EXPECT_EQ(russian.Body["encoding"], "ucs2");
  // 7*153 = 1071 characters need seven concatenated parts.
  std::string longText(std::size_t{7} * 153, 'a');
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":")" + longText + "\"}").code(),
            "too_large")
      << "seven parts, at most six";
  // 282 hex digits decode to 141 bytes, over the limit for one data message.
  EXPECT_EQ(
      call("POST", "messages", R"({"to":"4917","data":")" + std::string(282, 'A') + "\"}").Status,
      413);

  TAnswer one = call("GET", "messages/" + std::to_string(id));
  ASSERT_EQ(one.Status, 200);
  EXPECT_EQ(one.Body["to"], "4917");
  EXPECT_EQ(one.Body["clientRef"], "r-1");
  // partStates holds one state per part.
  EXPECT_EQ(one.Body["partStates"], json::array({"queued"}));
  // Another account's message is answered 404, not 403, so its existence is not revealed; admin
  // may read it.
  EXPECT_EQ(call("GET", "messages/" + std::to_string(id), "", "bert").Status, 404)
      << "another account's message is unknown";
  EXPECT_EQ(call("GET", "messages/" + std::to_string(id), "", "admin").Status, 200);

  // Three messages were queued: the r-1 text, the data and the Cyrillic one. The repeat and the
  // refused posts added none.
  EXPECT_EQ(call("GET", "messages").Body["messages"].size(), 3u);
  EXPECT_EQ(call("GET", "messages?limit=1").Body["messages"][0]["id"], russian.Body["id"])
      << "newest first";
  EXPECT_EQ(call("GET", "messages?since=2000-01-01T00:00:00Z&state=queued").Body["messages"].size(),
            3u);
  EXPECT_EQ(call("GET", "messages?since=2999-01-01T00:00:00Z").Body["messages"].size(), 0u);

  const TAnswer cancelled = call("DELETE", "messages/" + std::to_string(id));
  ASSERT_EQ(cancelled.Status, 200);
  EXPECT_EQ(cancelled.Body["state"], "cancelled");
  // Once cancelled, the message cannot be cancelled again.
  EXPECT_EQ(call("DELETE", "messages/" + std::to_string(id)).code(), "too_late");
  EXPECT_EQ(call("GET", "messages?state=cancelled").Body["messages"].size(), 1u);

  fQueue.setUnavailable(true);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"x"})").Status, 503);
  // Without a queue, reads are answered "unavailable" too.
  fService->setQueue(nullptr);
  EXPECT_EQ(call("GET", "messages/" + std::to_string(id)).code(), "unavailable");
}

TEST_P(TApiServiceTest, MessagesArePagedWithACursorAndFilteredByTime) {
  std::vector<std::int64_t> ids;
  // Five messages with limit 2 come in pages of 2, 2 and 1.
  for (int i = 1; i <= 5; ++i) {
    const TAnswer sent =
        call("POST", "messages", R"({"to":"4917","text":"Nr )" + std::to_string(i) + "\"}");
    ASSERT_EQ(sent.Status, 202);
    ids.push_back(sent.Body["id"].get<std::int64_t>());
  }
  std::vector<std::int64_t> seen;
  std::string cursor;
  int pages = 0;
  do {
    const TAnswer page = call("GET", "messages?limit=2" + cursor);
    ASSERT_EQ(page.Status, 200) << page.Body.dump();
    for (const json& message : page.Body["messages"]) {
      seen.push_back(message["id"].get<std::int64_t>());
    }
    // The next cursor is passed back as its JSON text. A null next ends the loop, and the cap of
    // ten pages stops it should next never become null.
    cursor = page.Body["next"].is_null() ? "" : "&cursor=" + page.Body["next"].dump();
    ++pages;
  } while (!cursor.empty() && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{ids[4], ids[3], ids[2], ids[1], ids[0]}))
      << "each once, newest first";
  // With exactly five messages and limit 5, no cursor is handed out.
  EXPECT_EQ(call("GET", "messages?limit=5").Body["next"], nullptr) << "nothing follows";
  EXPECT_EQ(call("GET", "messages?until=2000-01-01T00:00:00Z").Body["messages"].size(), 0u);
  EXPECT_EQ(call("GET", "messages?until=2999-01-01T00:00:00Z").Body["messages"].size(), 5u);
  // 501 is over the limit cap, and 0 is no cursor.
  const std::pair<const char*, const char*> refused[] = {
      {"messages?cursor=x", "invalid_parameter"},
      {"messages?cursor=0", "invalid_parameter"},
      {"messages?until=tomorrow", "invalid_parameter"},
      {"messages?limit=501", "invalid_parameter"},
  };
  for (const auto& [path, code] : refused) {
    EXPECT_EQ(call("GET", path).code(), code) << path;
  }
}

TEST_P(TApiServiceTest, SendLimitsAreSetByAdministratorsAndAnswered429) {
  // perDay 0 does not block sending, as the two accepted posts show, so 0 sets no limit.
  const TAnswer set = call("PUT", "accounts/anna/limits", R"({"perMinute":2,"perDay":0})", "admin");
  ASSERT_EQ(set.Status, 200) << set.Body.dump();
  EXPECT_EQ(set.Body, (json{{"account", "anna"}, {"perMinute", 2}, {"perDay", 0}}));
  EXPECT_EQ(call("GET", "accounts/anna/limits", "", "admin").Body, set.Body);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"1","clientRef":"a"})").Status, 202);
  // What the queue does not take as a new message does not count.
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"1","clientRef":"a"})").Status, 202)
      << "a repeat";
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"9","clientRef":"a"})").Status, 409);
  // An unavailable queue is answered 503, and the refusal does not use up the minute's allowance
  // either.
  fQueue.setUnavailable(true);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"9"})").Status, 503);
  fQueue.setUnavailable(false);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"2"})").Status, 202);
  // Texts "1" and "2" were the only new messages, so the third in the minute is refused.
  const TAnswer refused = call("POST", "messages", R"({"to":"4917","text":"3"})");
  EXPECT_EQ(refused.Status, 429);
  EXPECT_EQ(refused.code(), "rate_limited");
  // Retry-After gives whole seconds until the minute frees a place, between 1 and 60.
  const int retryAfter = std::stoi(refused.header("Retry-After"));
  EXPECT_GT(retryAfter, 0);
  EXPECT_LE(retryAfter, 60);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"1"})", "bert").Status, 202)
      << "another account has its own limits";
}

TEST_P(TApiServiceTest, ASendAtFurtherAheadThanMaxScheduleDaysIsRefused) {
  fService->setMaxScheduleDays(30);
  const auto sendAt = [&](int aDays) {
    // 29 days are 29*24*3600*1000 = 2,505,600,000 ms, beyond a 32-bit int, so the product is
    // formed in int64.
    return formatIsoTime(NowUTC().addMilliseconds(std::int64_t{aDays} * 24 * 3600 * 1000));
  };
  struct TCase {
    std::string SendAt;
    int Status;
  };
  // With 30 days allowed, 29 days ahead passes and 31 fail. Times far ahead are refused even where
  // the calendar cannot hold them, and a time in the past passes.
  const TCase cases[] = {
      {sendAt(29), 202},
      {sendAt(31), 400},
      {"2999-01-01T00:00:00Z", 400},
      {"9999-12-31T23:59:59Z", 400},
      {"9999-12-31T23:59:59-23:59", 400}, // past the last day the calendar holds, in UTC
      {"2000-01-01T00:00:00Z", 202},      // in the past: at once
  };
  for (const TCase& c : cases) {
    const TAnswer answer =
        call("POST", "messages", R"({"to":"4917","text":"Hi","sendAt":")" + c.SendAt + "\"}");
    EXPECT_EQ(answer.Status, c.Status) << c.SendAt << ": " << answer.Body.dump();
  }
  // perMinute 0 with perDay 2 leaves room for exactly two messages this day.
  const TAnswer set = call("PUT", "accounts/anna/limits", R"({"perMinute":0,"perDay":2})", "admin");
  ASSERT_EQ(set.Status, 200);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"Hi","sendAt":"9999-01-01T00:00:00Z"})")
                .Status,
            400);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"1"})").Status, 202);
  EXPECT_EQ(call("POST", "messages", R"({"to":"4917","text":"2"})").Status, 202)
      << "the refused sendAt did not count";
}

TEST_P(TApiServiceTest, AFullQueueIsAnsweredWithWhenToTryAgain) {
  // A queue built with modem1 and 0 answers the post as full.
  TMemoryMessageQueue full({"modem1"}, 0);
  fService->setQueue(&full);
  const TAnswer answer = call("POST", "messages", R"({"to":"4917","text":"Hi"})");
  EXPECT_EQ(answer.Status, 503);
  EXPECT_EQ(answer.code(), "queue_full");
  EXPECT_EQ(answer.header("Retry-After"), std::to_string(IC_QUEUEFULLRETRYSECONDS));
  // The service keeps only a pointer, so the fixture's queue is put back before the local one is
  // destroyed.
  fService->setQueue(&fQueue);
}

TEST_P(TApiServiceTest, WebhooksAreSetReadAndRemoved) {
  // Without a secret in the body the service makes one and returns it.
  const TAnswer set = call("PUT", "webhook", R"({"url":"https://example.org/hook"})");
  ASSERT_EQ(set.Status, 200) << set.Body.dump();
  const std::string secret = set.Body["secret"];
  EXPECT_EQ(secret.rfind("whsec_", 0), 0u) << "made when none was given";
  // The stored secret is the one returned.
  EXPECT_EQ(fStore->webhook(1)->Secret, secret);
  const TAnswer read = call("GET", "webhook");
  EXPECT_EQ(read.Body, (json{{"url", "https://example.org/hook"},
                             {"events", {"message.received", "message.status"}},
                             {"waiting", 0}}))
      << "the secret is shown only when it is set";
  // A 16-character secret given in the body is kept as it is, while "short" is refused in the
  // status table.
  EXPECT_EQ(call("PUT", "webhook", R"({"url":"http://127.0.0.1:9/h","secret":"0123456789abcdef"})")
                .Body["secret"],
            "0123456789abcdef");
  // No event has failed for good, so the dead-letter list is empty.
  EXPECT_EQ(call("GET", "webhook/dead-letters").Body, (json{{"events", json::array()}}));
  // Removing answers 204 with no body.
  EXPECT_EQ(call("DELETE", "webhook").Status, 204);
  EXPECT_EQ(call("GET", "webhook").Status, 404);
}

// A receiver that does not answer: the account sees the last try, why it failed and what
// waits, without waiting a day for the dead-letter list.
TEST_P(TApiServiceTest, TheWebhookTellsItsLastTryAndWhatWaits) {
  // Nothing listens on this port, so delivery fails with a connection error.
  const int closed = testsupport::freeLoopbackPort();
  ASSERT_EQ(call("PUT", "webhook",
                 json{{"url", "http://127.0.0.1:" + std::to_string(closed) + "/hook?key=k"}}.dump())
                .Status,
            200);
  for (int i = 0; i < 2; ++i) {
    // Two events wait for account 1's webhook.
    fStore->addEvent(1, "message.status", R"({"account":"anna","message":{}})");
  }
  dbtest::TCapturedLog log;
  EXPECT_EQ(fWebhooks->deliverDue(), 1) << "the second waits for the first";
  const std::string address = "http://127.0.0.1:" + std::to_string(closed) + "/hook: ";
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& aLine) {
    return aLine.Level == KVLL_WARN && aLine.Module == "api.webhook" &&
           aLine.Message.find("not delivered to " + address) != std::string::npos;
  })) << log.dump();
  // The log names the URL without its query.
  EXPECT_EQ(log.dump().find("key=k"), std::string::npos) << "the query may hold a key";
  const TAnswer failed = call("GET", "webhook");
  ASSERT_EQ(failed.Status, 200);
  EXPECT_TRUE(parseIsoTime(failed.Body.value("lastAttempt", "")).has_value()) << failed.Body;
  // Matching "onnect" finds the connection error whether the text begins "Connect" or "connect".
  EXPECT_NE(failed.Body.value("lastError", "").find("onnect"), std::string::npos) << failed.Body;
  // Both events still wait after the failed try.
  EXPECT_EQ(failed.Body["waiting"], 2);
  EXPECT_EQ(fWebhooks->attemptCount(), 1u);
  EXPECT_EQ(fWebhooks->failedTryCount(), 1u);
}

TEST_P(TApiServiceTest, TheInboxIsReadAfterACursorAndAcknowledged) {
  // Three unread messages with ids 11, 12 and 13 belong to account 1.
  for (const std::int64_t key : {11, 12, 13}) {
    fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, "
              "SMSENCODING, MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID) values "
              "(:0, 1, 1, '491701234567', 'I', '7', current_timestamp, current_timestamp, :1, "
              "'0')",
              {key, "text " + std::to_string(key)});
  }
  TAnswer page = call("GET", "inbox?limit=2");
  ASSERT_EQ(page.Status, 200);
  ASSERT_EQ(page.Body["messages"].size(), 2u);
  EXPECT_EQ(page.Body["messages"][0]["text"], "text 11");
  // The cursor is the id of the last message on the page.
  EXPECT_EQ(page.Body["cursor"], 12);
  EXPECT_EQ(call("GET", "inbox?after=12").Body["messages"].size(), 1u);
  // Acknowledging up to 12 takes 11 and 12, so a plain read then starts at 13.
  EXPECT_EQ(call("POST", "inbox/ack", R"({"upTo":12})").Body, (json{{"acknowledged", 2}}));
  page = call("GET", "inbox");
  ASSERT_EQ(page.Body["messages"].size(), 1u);
  EXPECT_EQ(page.Body["messages"][0]["id"], 13);
  // An empty page keeps the cursor at the id it was read after.
  EXPECT_EQ(call("GET", "inbox?after=13").Body,
            (json{{"messages", json::array()}, {"cursor", 13}}));
}

TEST_P(TApiServiceTest, BearerTokensStandForTheirAccountUntilRevoked) {
  // The token belongs to account 1, anna.
  const TCreatedApiToken token = fStore->createToken(1, "test");
  EXPECT_EQ(call("GET", "segments?text=Hi", "", "Bearer", token.Token).Status, 200);
  EXPECT_EQ(call("GET", "accounts/anna/limits", "", "Bearer", token.Token).Status, 403)
      << "the token has its account's rights, no more";
  // A token with a character appended matches no stored token.
  EXPECT_EQ(call("GET", "segments?text=Hi", "", "Bearer", token.Token + "x").Status, 401);
  // Revoking takes the account too, and afterwards the token is refused.
  ASSERT_TRUE(fStore->revokeToken(token.Id, 1));
  EXPECT_EQ(call("GET", "segments?text=Hi", "", "Bearer", token.Token).Status, 401);
}

TEST_P(TApiServiceTest, SegmentsTellEncodingPartsAndWhatIsLeft) {
  EXPECT_EQ(call("GET", "segments?text=Hallo").Body,
            (json{{"encoding", "gsm7"}, {"parts", 1}, {"charactersLeft", 155}}));
  // The text is three UTF-16 units outside GSM, so it is ucs2 and leaves 70-3 = 67.
  EXPECT_EQ(call("GET", "segments?text=%D0%9F%D1%80%D0%B8").Body,
            (json{{"encoding", "ucs2"}, {"parts", 1}, {"charactersLeft", 67}}));
  // A query text of 5001 characters is answered 413.
  EXPECT_EQ(call("GET", "segments?text=" + std::string(5001, 'a')).Status, 413);
}

// Only the embedded engine is run.
INSTANTIATE_TEST_SUITE_P(Engines, TApiServiceTest, testing::Values(TDbEngine::embedded),
                         dbtest::engineName);

} // namespace
