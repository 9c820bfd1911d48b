// The JSON API end to end: parlino with the modem simulator on a database on the local
// Firebird server, HTTP over loopback, a webhook receiver of the test's own that checks every
// signature, and the OpenAPI contract checked by node with ajv (tests/e2e/browser).
#include "api/ApiAuth.h"
#include "api/ApiCrypto.h"
#include "api/ApiService.h"
#include "api/MemoryMessageQueue.h"
#include "common/UniCodeTools.h"
#include "store/Accounts.h"
#include "store/BizDatabase.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"
#include "webframework/WebServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace testsupport;
using nlohmann::json;
using parlinotest::programOnPath;
using parlinotest::shellQuoted;

// The receiver checks every post's signature against this secret, and the tests register it with
// the webhook, so a signature made with any other secret counts as bad.
constexpr const char* SC_SECRET = "whsec_e2e-secret-0123456789";

// Builds an HTTP Basic Authorization value: user and password are joined by a colon and
// base64-encoded, so basic("anna", "geheim") encodes "anna:geheim".
std::string basic(const std::string& aUser, const std::string& aPassword) {
  return "Basic " + encodeBase64Bytes(aUser + ":" + aPassword);
}

// The accounts of every test: admin; anna sends to +4917... and receives from 4917...; carl
// sends to 4930...; old is inactive.
const std::vector<parlinotest::TAccount> SC_ACCOUNTS = {
    {1, "admin", "admin", 255, {""}, {}},
    {2, "anna", "geheim", 3, {"+4917"}, {"4917"}},
    {3, "carl", "carl", 1, {"4930"}, {}},
    {4, "old", "old", 3, {""}, {}, false}};

// One gateway process with its own folder and modem simulator on a shared database.
class TApiGateway : public parlinotest::TGatewayFixture {
public:
  // Starts the gateway at once, so every TApiGateway a test holds is already running and answering
  // on port().
  TApiGateway(dbtest::TTestDatabase& aDatabase, parlinotest::TOptionValues aOptions = {})
      : TGatewayFixture(aDatabase, installation(std::move(aOptions))) {
    start();
  }

  // Each call opens a fresh client. Only PUT and POST send aBody as JSON; any other method, "GET"
  // included, becomes a GET. aPath is relative, so "inbox?limit=2" requests
  // "/api/v1/inbox?limit=2". The result is empty when no answer came, which is why callers check
  // it before using ->.
  httplib::Result api(const std::string& aMethod, const std::string& aPath,
                      const std::string& aAuthorization, const std::string& aBody = "") {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(60, 0);
    const httplib::Headers headers{{"Authorization", aAuthorization}};
    const std::string path = "/api/v1/" + aPath;
    if (aMethod == "PUT") {
      return client.Put(path.c_str(), headers, aBody, "application/json");
    }
    if (aMethod == "POST") {
      return client.Post(path.c_str(), headers, aBody, "application/json");
    }
    return client.Get(path.c_str(), headers);
  }

private:
  // DatabaseEncoding UTF8 is put ahead of the options the caller gives.
  static parlinotest::TGatewaySetup installation(parlinotest::TOptionValues aOptions) {
    aOptions.insert(aOptions.begin(), {"DatabaseEncoding", "UTF8"});
    return {.Options = std::move(aOptions)};
  }
};

// A webhook receiver on loopback: checks the signature of every post, answers 500 to the
// first three tries of events whose text holds "flaky", and can be down for a while (its
// port closed).
class TWebhookReceiver {
public:
  // The port is picked once and kept through down() and up(), so the URL registered as the webhook
  // still reaches the receiver after an outage.
  TWebhookReceiver() : fPort(freeLoopbackPort()) {}
  ~TWebhookReceiver() { down(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/hook"; }

  // The port is bound before the listening thread starts, so a failed bind fails the test on the
  // caller's thread. The wait for is_running makes sure posts sent right after up() are not
  // refused.
  void up() {
    fServer = std::make_unique<httplib::Server>();
    fServer->Post("/hook", [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
      aResponse.status = receive(aRequest);
    });
    ASSERT_TRUE(fServer->bind_to_port("127.0.0.1", fPort));
    fThread = std::thread([this] { fServer->listen_after_bind(); });
    ASSERT_TRUE(waitFor([this] { return fServer->is_running(); }));
  }
  // Does nothing unless the server is up, so the destructor may run after an explicit down() or
  // when up() was never called. While down, the port is closed and the sender's posts cannot
  // connect.
  void down() {
    if (fServer) {
      fServer->stop();
      fThread.join();
      fServer.reset();
    }
  }

  // The events taken (answered 2xx), in the order they came, as their bodies.
  std::vector<json> taken() {
    // Returns a copy taken under the lock, so callers can iterate while the server thread keeps
    // appending.
    std::lock_guard<std::mutex> lock(fMutex);
    return fTaken;
  }
  // An event the gateway posted again and that was taken twice still counts once here, so the
  // set's size counts distinct events.
  std::set<std::string> takenIds() {
    std::set<std::string> ids;
    for (const json& event : taken()) {
      ids.insert(event["id"].get<std::string>());
    }
    return ids;
  }
  int badSignatures() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fBadSignatures;
  }
  // Every body seen for each event ID: a repeated event must carry the same one.
  std::map<std::string, std::set<std::string>> bodiesById() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fBodies;
  }

private:
  // The header must read "t=T,v1=H", where H is the HMAC-SHA256 hex of "T." followed by the raw
  // body. A missing prefix, a missing ",v1=", a wrong H or a body that is not a JSON object each
  // count as a bad signature and get 400. Parsing with exceptions off turns non-JSON into a
  // discarded value instead of a throw.
  int receive(const httplib::Request& aRequest) {
    const std::string signature = aRequest.get_header_value("X-Parlino-Signature");
    const auto comma = signature.find(",v1=");
    const json body = json::parse(aRequest.body, nullptr, false);
    std::lock_guard<std::mutex> lock(fMutex);
    if (signature.rfind("t=", 0) != 0 || comma == std::string::npos ||
        signature.substr(comma + 4) !=
            hmacSha256Hex(SC_SECRET, signature.substr(2, comma - 2) + "." + aRequest.body) ||
        !body.is_object()) {
      ++fBadSignatures;
      return 400;
    }
    const std::string id = body["id"];
    // The body is recorded before the flaky check, so refused tries are compared with later ones
    // as well.
    fBodies[id].insert(aRequest.body);
    const std::string text = body["message"].value("text", "");
    // The per-ID counter reaches 1, 2, 3 on the first three tries, and each gets 500. The fourth
    // try makes the counter 4, and the event is taken.
    if (text.find("flaky") != std::string::npos && ++fTries[id] <= 3) {
      return 500;
    }
    fTaken.push_back(body);
    return 204;
  }

  // fTries counts only the tries of flaky events, and fBodies holds each distinct raw body per
  // event ID. All of them are guarded by fMutex, because receive runs on the server's thread.
  int fPort;
  std::unique_ptr<httplib::Server> fServer;
  std::thread fThread;
  std::mutex fMutex;
  std::vector<json> fTaken;
  std::map<std::string, int> fTries;
  std::map<std::string, std::set<std::string>> fBodies;
  int fBadSignatures = 0;
};

class TApiGatewayTest : public parlinotest::TSharedDatabaseTest {
protected:
  // Every test of this fixture runs on a database holding SC_ACCOUNTS.
  TApiGatewayTest() : TSharedDatabaseTest(SC_ACCOUNTS) {}

  // The texts of the message.received events taken, in the order taken.
  static std::vector<std::string> textsOf(const std::vector<json>& aEvents) {
    std::vector<std::string> texts;
    texts.reserve(aEvents.size());
    for (const json& event : aEvents) {
      texts.push_back(event["message"]["text"]);
    }
    return texts;
  }

  // Counts the events still in state 'P', which the tests treat as not yet delivered.
  std::int64_t pendingEvents() {
    return fDatabase->scalar("select count(*) from API_EVENTS where STATE = 'P'").asInt64();
  }
};

// Fast retries, so that the outage and the refusals take seconds, not minutes; the receiver
// is on loopback.
parlinotest::TOptionValues quickWebhookOptions() {
  return {{"WebhookRetryPauses", "0.2,0.4,0.8"},
          {"WebhookClaimSeconds", "3"},
          {"WebhookAllowLoopback", "1"}};
}

// The sender 491701234567 starts with 4917, one of anna's receive prefixes, so every SMS becomes
// one of anna's message.received events.
TEST_F(TApiGatewayTest, EveryEventArrivesSignedAndInOrderThroughRefusalsAndAnOutage) {
  TWebhookReceiver receiver;
  receiver.up();
  TApiGateway gateway(*fDatabase, quickWebhookOptions());
  const auto set = gateway.api("PUT", "webhook", basic("anna", "geheim"),
                               json{{"url", receiver.url()}, {"secret", SC_SECRET}}.dump());
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;

  std::vector<std::string> sent;
  for (int i = 1; i <= 6; ++i) {
    // Only i = 3 and i = 6 give "flaky" texts. Each of these is refused three times before it is
    // taken.
    sent.push_back(i % 3 == 0 ? "flaky " + std::to_string(i) : "plain " + std::to_string(i));
    gateway.deliver("491701234567", sent.back());
  }
  ASSERT_TRUE(waitFor([&] { return receiver.taken().size() >= 6; }, std::chrono::seconds(60)))
      << textsOf(receiver.taken()).size() << "\n"
      << gateway.log();

  // With the port closed, the four new events cannot be delivered and stay pending. An ATTEMPTS of
  // at least 2 shows the gateway kept retrying during the outage.
  receiver.down();
  for (int i = 7; i <= 10; ++i) {
    sent.push_back("while down " + std::to_string(i));
    gateway.deliver("491701234567", sent.back());
  }
  ASSERT_TRUE(waitFor([&] { return pendingEvents() == 4; }, std::chrono::seconds(60)));
  ASSERT_TRUE(waitFor(
      [&] { return fDatabase->scalar("select max(ATTEMPTS) from API_EVENTS").asInt64() >= 2; },
      std::chrono::seconds(30)))
      << "tried while the receiver was down";
  receiver.up();
  // Waits for distinct IDs rather than taken entries, because a repeated delivery can add entries
  // twice.
  ASSERT_TRUE(waitFor([&] { return receiver.takenIds().size() >= 10; }, std::chrono::seconds(60)))
      << gateway.log();
  EXPECT_TRUE(waitFor([&] { return pendingEvents() == 0; }));

  EXPECT_EQ(receiver.badSignatures(), 0);
  std::vector<std::string> texts;
  std::set<std::string> seen;
  // Only the first occurrence of each ID is checked. Its message ID must be higher than the
  // previous one, so events arrive in the order the SMS came in, even when an earlier refused
  // event delays the ones after it.
  std::int64_t lastCursor = 0;
  for (const json& event : receiver.taken()) {
    EXPECT_EQ(event["type"], "message.received");
    EXPECT_EQ(event["account"], "anna");
    EXPECT_EQ(event["message"]["from"], "491701234567");
    if (seen.insert(event["id"]).second) {
      texts.push_back(event["message"]["text"]);
      EXPECT_GT(event["message"]["id"].get<std::int64_t>(), lastCursor) << "in order";
      lastCursor = event["message"]["id"];
    }
  }
  EXPECT_EQ(texts, sent) << "none lost, in the order received";
  // Each ID must show exactly one distinct body across all its tries, the refused ones included.
  for (const auto& [id, bodies] : receiver.bodiesById()) {
    EXPECT_EQ(bodies.size(), 1u) << id << ": a repeated event carries the same body";
  }
}

TEST_F(TApiGatewayTest, EventsPendingAtAKillAreDeliveredAfterTheRestart) {
  // The receiver is never up before the kill, so all three events stay pending in API_EVENTS, and
  // only the database carries them over to the restarted process.
  TWebhookReceiver receiver; // down for now
  TApiGateway gateway(*fDatabase, quickWebhookOptions());
  ASSERT_EQ(gateway
                .api("PUT", "webhook", basic("anna", "geheim"),
                     json{{"url", receiver.url()}, {"secret", SC_SECRET}}.dump())
                ->status,
            200);
  for (int i = 1; i <= 3; ++i) {
    gateway.deliver("491701234567", "before the kill " + std::to_string(i));
  }
  ASSERT_TRUE(waitFor([&] { return pendingEvents() == 3; }, std::chrono::seconds(60)))
      << gateway.log();
  gateway.kill();
  // The receiver comes up before the restart, so the restarted gateway's first tries can already
  // succeed.
  receiver.up();
  gateway.start();
  ASSERT_TRUE(waitFor([&] { return receiver.takenIds().size() == 3; }, std::chrono::seconds(60)))
      << gateway.log();
  EXPECT_EQ(receiver.badSignatures(), 0);
  std::vector<std::string> texts;
  std::set<std::string> seen;
  for (const json& event : receiver.taken()) {
    if (seen.insert(event["id"]).second) {
      texts.push_back(event["message"]["text"]);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"before the kill 1", "before the kill 2",
                                             "before the kill 3"}));
}

// A webhook aimed at the gateway's own "/sendsms" is refused at delivery with the options'
// defaults: no request reaches the gateway, so it sends nothing by itself, and the dead
// letter says why without telling whether the port is open.
TEST_F(TApiGatewayTest, AWebhookToTheGatewayItselfIsRefusedAtDelivery) {
  // WebhookAllowLoopback is left out, so loopback has its default. A single 0.2-second pause and a
  // one-second give-up turn the refused event into a dead letter (state 'X') quickly.
  TApiGateway gateway(*fDatabase, {{"WebhookRetryPauses", "0.2"}, {"WebhookGiveUpSeconds", "1"}});
  // If this URL were ever posted, it would queue an SMS through anna's own credentials. The empty
  // SMSSERVER_QUEUE checked below shows no request was made.
  const std::string loop = "http://127.0.0.1:" + std::to_string(gateway.port()) +
                           "/sendsms?Username=anna&Password=geheim&To=491701234567&Text=loop";
  const auto set = gateway.api("PUT", "webhook", basic("anna", "geheim"),
                               json{{"url", loop}, {"secret", SC_SECRET}}.dump());
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  gateway.deliver("491701234567", "starts the loop");
  ASSERT_TRUE(waitFor(
      [&] {
        return fDatabase->scalar("select count(*) from API_EVENTS where STATE = 'X'").asInt64() ==
               1;
      },
      std::chrono::seconds(60)))
      << gateway.log();
  EXPECT_EQ(fDatabase->scalar("select LASTERROR from API_EVENTS where STATE = 'X'").asString(),
            "refused to connect to 127.0.0.1: a loopback address");
  EXPECT_EQ(fDatabase->scalar("select count(*) from SMSSERVER_QUEUE").asInt64(), 0)
      << "the gateway sent nothing to itself";
}

// The simulator reports each SMS delivered at once, so the report is often settled before the
// sender raised the message's "sent": every message's events still arrive in the order its
// states were reached, numbered 1, 2, with times that never go back, and a receiver that
// keeps the last event of each message ends on "delivered".
TEST_F(TApiGatewayTest, TheStatusEventsOfEachMessageArriveInTheOrderItsStatesWereReached) {
  TWebhookReceiver receiver;
  receiver.up();
  TApiGateway gateway(*fDatabase, quickWebhookOptions());
  const std::string anna = basic("anna", "geheim");
  ASSERT_EQ(
      gateway
          .api("PUT", "webhook", anna, json{{"url", receiver.url()}, {"secret", SC_SECRET}}.dump())
          ->status,
      200);
  std::set<std::int64_t> ids;
  // Each POST answers 202 with the message's id. These ids are later matched with the message ids
  // in the events.
  for (int i = 1; i <= 8; ++i) {
    const auto sent =
        gateway.api("POST", "messages", anna,
                    json{{"to", "+491711234567"}, {"text", "Bericht " + std::to_string(i)}}.dump());
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 202) << sent->body;
    ids.insert(json::parse(sent->body)["id"].get<std::int64_t>());
  }
  std::map<std::int64_t, std::vector<json>> events;
  // The grouping is rebuilt on every poll. The wait ends when each sent message has events and the
  // last event of each is "delivered".
  ASSERT_TRUE(waitFor(
      [&] {
        events.clear();
        for (const json& event : receiver.taken()) {
          events[event["message"]["id"].get<std::int64_t>()].push_back(event["message"]);
        }
        return events.size() == ids.size() &&
               std::all_of(events.begin(), events.end(), [](const auto& aMessage) {
                 return aMessage.second.back()["state"] == "delivered";
               });
      },
      std::chrono::seconds(60)))
      << gateway.log();
  for (const auto& [id, told] : events) {
    std::vector<std::string> states;
    for (std::size_t i = 0; i < told.size(); ++i) {
      states.push_back(told[i]["state"]);
      // The first event of a message must carry sequence 1 and the second sequence 2.
      EXPECT_EQ(told[i]["sequence"], i + 1) << id;
      if (i > 0) {
        EXPECT_LE(*parseIsoTime(told[i - 1]["stateTime"].get<std::string>()),
                  *parseIsoTime(told[i]["stateTime"].get<std::string>()))
            << id;
      }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"sent", "delivered"})) << id;
    // The message as the API shows it must agree with the events: sent no later than delivered,
    // and a "discharged" field present.
    const json message =
        json::parse(gateway.api("GET", "messages/" + std::to_string(id), anna)->body);
    EXPECT_LE(*parseIsoTime(message["sent"].get<std::string>()),
              *parseIsoTime(message["delivered"].get<std::string>()))
        << message.dump();
    EXPECT_TRUE(message.contains("discharged")) << message.dump();
  }
}

TEST_F(TApiGatewayTest, AnInboxClientThatDiesBetweenReadingAndAcknowledgingLosesNothing) {
  TApiGateway gateway(*fDatabase);
  for (int i = 1; i <= 5; ++i) {
    gateway.deliver("491701234567", "inbox " + std::to_string(i));
  }
  const std::string anna = basic("anna", "geheim");
  ASSERT_TRUE(waitFor(
      [&] {
        const auto page = gateway.api("GET", "inbox", anna);
        return page && json::parse(page->body)["messages"].size() == 5;
      },
      std::chrono::seconds(30)));

  // A client that goes away right after its request, before the answer: nothing is removed.
  for (int i = 0; i < 3; ++i) {
    // Each raw connection writes a full inbox request and closes without reading the answer. The
    // paging below shows all five messages are still there.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(gateway.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /api/v1/inbox HTTP/1.1\r\nHost: x\r\nAuthorization: " + anna +
                                "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(write(socket, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    close(socket);
  }
  // A client that read two and died before acknowledging them.
  const json read = json::parse(gateway.api("GET", "inbox?limit=2", anna)->body);
  ASSERT_EQ(read["messages"].size(), 2u);

  // Its successor starts from its own last acknowledged cursor (none) and gets them again.
  json page = json::parse(gateway.api("GET", "inbox?limit=2", anna)->body);
  EXPECT_EQ(page, read);
  std::vector<std::string> texts;
  std::int64_t cursor = 0;
  // With five messages and limit 2, the pages hold 2, 2 and 1 messages, then an empty page ends
  // the loop. Each page is acknowledged up to its cursor, and the reply must count exactly that
  // page's messages.
  while (true) {
    page = json::parse(
        gateway.api("GET", "inbox?limit=2&after=" + std::to_string(cursor), anna)->body);
    if (page["messages"].empty()) {
      break;
    }
    for (const json& message : page["messages"]) {
      texts.push_back(message["text"]);
    }
    cursor = page["cursor"];
    const auto ack = gateway.api("POST", "inbox/ack", anna, json{{"upTo", cursor}}.dump());
    EXPECT_EQ(json::parse(ack->body)["acknowledged"], page["messages"].size());
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"inbox 1", "inbox 2", "inbox 3", "inbox 4", "inbox 5"}));
  EXPECT_EQ(json::parse(gateway.api("GET", "inbox", anna)->body)["messages"].size(), 0u);
  // The command interface answers a bare "200" once nothing waits, which shows acknowledging
  // through the API also cleared the queue the commands read.
  EXPECT_EQ(gateway.get("/getnewsms?smsusr=anna&smspwd=" + encodeMD5("geheim"))->body, "200")
      << "acknowledged SMS left the account's queue for the commands too";
}

// The two limits are set through different gateways, and each sender is driven through both. Eight
// requests per account only meet anna's 3 per minute and carl's 5 per day as in the expectations
// below if both processes count against the same database.
TEST_F(TApiGatewayTest, TwoGatewaysKeepTheLimitsOfTwoAccountsTogether) {
  TApiGateway first(*fDatabase);
  TApiGateway second(*fDatabase);
  const std::string admin = basic("admin", "admin");
  ASSERT_EQ(
      first.api("PUT", "accounts/anna/limits", admin, R"({"perMinute":3,"perDay":0})")->status,
      200);
  ASSERT_EQ(
      second.api("PUT", "accounts/carl/limits", admin, R"({"perMinute":0,"perDay":5})")->status,
      200);
  // Two threads, one per gateway, write each sender's Answers, so Mutex guards the map.
  struct TSender {
    std::string Query;
    std::mutex Mutex;
    std::map<std::string, int> Answers;
  };
  TSender anna{"/sendsms?smsusr=anna&smspwd=" + encodeMD5("geheim") +
                   "&receiver=%2B491701234567&message=limit",
               {},
               {}};
  TSender carl{"/sendsms?smsusr=carl&smspwd=" + encodeMD5("carl") +
                   "&receiver=4930123456&message=limit",
               {},
               {}};
  std::vector<std::thread> clients;
  for (TApiGateway* gateway : {&first, &second}) {
    for (TSender* sender : {&anna, &carl}) {
      clients.emplace_back([gateway, sender] {
        for (int i = 0; i < 4; ++i) {
          const auto answer = gateway->get(sender->Query);
          std::lock_guard<std::mutex> lock(sender->Mutex);
          // Answers are keyed by body, with "no answer" for a failed request, so a lost request
          // shows up in the map and breaks the equality checks below.
          ++sender->Answers[answer ? answer->body : "no answer"];
          if (answer && answer->status == 429) {
            EXPECT_FALSE(answer->get_header_value("Retry-After").empty());
          }
        }
      });
    }
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(anna.Answers, (std::map<std::string, int>{{"200", 3}, {"429:rate limit", 5}}));
  EXPECT_EQ(carl.Answers, (std::map<std::string, int>{{"200", 5}, {"429:rate limit", 3}}));
}

// The contract: node's test runner checks every answer against the OpenAPI document with ajv,
// the gateway's own endpoints on the process, the message endpoints on the API over an
// outgoing queue in memory on the same database (the gateway's queue is not connected yet).
TEST_F(TApiGatewayTest, EveryAnswerFitsTheOpenApiDocument) {
  // The contract check needs node on the PATH and ajv installed under the scripts folder. Without
  // them the test fails with how to install them.
  ASSERT_TRUE(programOnPath("node")) << "node missing: scripts/install-deps";
  const std::string scripts = sourcePath("tests/e2e/browser");
  ASSERT_EQ(access((scripts + "/node_modules/ajv").c_str(), F_OK), 0)
      << "ajv missing: run scripts/install-deps (npm ci in tests/e2e/browser)";
  TApiGateway gateway(*fDatabase);
  // Leaves one unread SMS, so the script finds a message in the inbox.
  gateway.deliver("491701234567", "waiting in the inbox");
  ASSERT_TRUE(waitFor(
      [&] { return fDatabase->scalar("select count(*) from smsserver_unread").asInt64() == 1; },
      std::chrono::seconds(30)));
  // A dead letter is made by hand: the next API_EVENTS_GEN value becomes its ID, and it is stored
  // for account 3 in state 'X' after nine attempts, with SOURCEKEY set to the negated ID. The
  // script gets it as "evt_" followed by that ID.
  const std::int64_t deadId =
      fDatabase->scalar("select GEN_ID(API_EVENTS_GEN, 1) from RDB$DATABASE").asInt64();
  fDatabase->exec("insert into API_EVENTS (ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, "
                  "RETRYFROM, NEXTTRY, ATTEMPTS, LASTERROR, SOURCEKEY) values (:0, 3, "
                  "'message.status', '{}', 'X', current_timestamp, current_timestamp, "
                  "current_timestamp, 9, 'HTTP 500', :1)",
                  {deadId, -deadId});
  const std::string deadLetter = "evt_" + std::to_string(deadId);

  // The API over a queue in memory, on the gateway's database.
  TBizDatabase patterns;
  patterns.connect(fDatabase->settings());
  TApiStore store(fDatabase->settings());
  platform::TCurlHttpPoster poster;
  TWebhookSender webhooks(store, poster);
  TLogonThrottle throttle({std::chrono::milliseconds(1), std::chrono::milliseconds(2)});
  TApiAuthenticator authenticator(store, throttle);
  TApiService service(store, authenticator, patterns, webhooks);
  TMemoryMessageQueue queue;
  service.setQueue(&queue);
  TWebServerSettings settings;
  settings.Address = "127.0.0.1";
  // Port 0 lets the system choose the port. host.getPort() reports it for PARLINO_QUEUE_URL.
  settings.Port = 0;
  TWebServer host(settings);
  host.getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest, TWebResponse& aResponse) {
    service.handle(aRequest, aResponse);
  };
  ASSERT_TRUE(host.start());

  const std::string artifacts = buildPath("test-artifacts");
  // The result of mkdir is ignored, so an artifacts folder left by an earlier run is reused.
  mkdir(artifacts.c_str(), 0755);
  const std::string output = fDatabase->folder() + "/node.out";
  // The script gets both base URLs, the dead letter's ID and the artifacts folder through the
  // environment. Its output goes to a file, which is then printed, so the report shows whether the
  // check passes or fails.
  const std::string command =
      "cd " + shellQuoted(scripts) +
      " && PARLINO_URL=http://127.0.0.1:" + std::to_string(gateway.port()) +
      " PARLINO_QUEUE_URL=http://127.0.0.1:" + std::to_string(host.getPort()) +
      " PARLINO_DEAD_LETTER=" + deadLetter + " PARLINO_ARTIFACTS=" + shellQuoted(artifacts) +
      " node --test --test-concurrency=1 api-contract.test.js > " + shellQuoted(output) + " 2>&1";
  // std::system returns 0 only when the shell, and so node, exits with 0.
  const int status = std::system(command.c_str());
  const std::string report = readFile(output);
  std::fputs(report.c_str(), stdout);
  EXPECT_EQ(status, 0) << report;
  // Reached only when no ASSERT above returned early, so a failed start skips this stop and
  // disconnect.
  host.stop();
  patterns.disconnect();
}

} // namespace
