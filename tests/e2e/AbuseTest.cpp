// The gateway's HTTP port under abuse, from raw sockets on loopback: parlino with the modem
// simulator, a database on the local Firebird server and a log server. The abusive client
// comes from other loopback addresses (127.0.0.2 and up) than the well-behaved one
// (127.0.0.1), so that the limits per client address can be seen.
#include "common/AttributedDocument.h"
#include "common/UniCodeTools.h"
#include "logging/KvLogFormater.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace testsupport;
using dbtest::TDbEngine;
using webtest::TWebTestSocket;

// One gateway: accounts anna (sends to 49..., receives from 4917...), bert (receives) and the
// administrator admin, the modem simulator, every log line at trace level in its file and at
// a log server.
class TGateway : public parlinotest::TGatewayFixture {
public:
  TGateway() : TGateway(startedLogServer()) {}
  ~TGateway() override {
    stop(); // while the log server still takes its last lines
  }

  std::string remoteLog() const { return fLogServer->log(); }
  std::string simulatorLog() const { return simulator().log(); }
  std::int64_t count(const std::string& aTable) {
    return database().scalar("select count(*) from " + aTable).asInt64();
  }
  // One request on a new connection from aFrom; the whole answer.
  std::string request(const std::string& aFrom, const std::string& aMethod,
                      const std::string& aTarget) {
    TWebTestSocket client(port(), aFrom);
    client.send(aMethod + " " + aTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    return client.readUntilClosed(closed, std::chrono::seconds(30));
  }
  // A request with headers and a form body, on a new connection from aFrom; the whole answer.
  // The Host header names the gateway unless aHost is given.
  std::string post(const std::string& aFrom, const std::string& aTarget, const std::string& aBody,
                   const std::string& aHeaders = {}, const std::string& aHost = {}) {
    TWebTestSocket client(port(), aFrom);
    const std::string host = aHost.empty() ? "127.0.0.1:" + std::to_string(port()) : aHost;
    client.send("POST " + aTarget + " HTTP/1.1\r\nHost: " + host +
                "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                aHeaders + "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody);
    bool closed = false;
    return client.readUntilClosed(closed, std::chrono::seconds(30));
  }
  // A new page session from aFrom: the address of its page ("/EXEC/<token>").
  std::string openSession(const std::string& aFrom) {
    return webtest::headerValue(request(aFrom, "GET", "/"), "Location");
  }
  // The logon page's form sent to aPage; the answer (a redirect to the session's page).
  std::string logOn(const std::string& aFrom, const std::string& aPage, const std::string& aUser,
                    const std::string& aPassword, const std::string& aHeaders = {}) {
    return post(aFrom, aPage, logonForm(aUser, aPassword), aHeaders);
  }
  static std::string logonForm(const std::string& aUser, const std::string& aPassword) {
    return "_page=LogonForm&_event=btnLogOn&_param=&edtUsername=" + aUser +
           "&edtPassword=" + aPassword;
  }
  // The title of the page at aAddress, as aFrom gets it (redirects followed).
  std::string pageTitle(const std::string& aFrom, std::string aAddress) {
    for (int hops = 0; hops < 5; ++hops) {
      const std::string answer = request(aFrom, "GET", aAddress);
      const int status = webtest::statusOf(answer);
      if (status == 302 || status == 303) {
        aAddress = webtest::headerValue(answer, "Location");
        continue;
      }
      return titleOf(answer);
    }
    return "(redirected in circles)";
  }
  static std::string titleOf(const std::string& aAnswer) {
    const std::size_t start = aAnswer.find("<title>");
    const std::size_t end = aAnswer.find("</title>");
    return start == std::string::npos || end == std::string::npos
               ? std::string()
               : aAnswer.substr(start + 7, end - start - 7);
  }

  // The resident memory of the server process, in bytes.
  long residentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    std::string word;
    long kilobytes = 0;
    while (status >> word) {
      if (word == "VmRSS:") {
        status >> kilobytes;
      }
    }
    return kilobytes * 1024;
  }

private:
  explicit TGateway(std::unique_ptr<parlinotest::TLogServer> aLogServer)
      : TGatewayFixture(installation(aLogServer->port())), fLogServer(std::move(aLogServer)) {
    dbtest::requireEngine(TDbEngine::server);
    start();
  }

  static std::unique_ptr<parlinotest::TLogServer> startedLogServer() {
    auto logServer = std::make_unique<parlinotest::TLogServer>();
    EXPECT_TRUE(logServer->start()) << logServer->errors();
    return logServer;
  }

  static parlinotest::TGatewaySetup installation(int aLogServerPort) {
    return {.Accounts = {{1, "anna", "anna-pw", 3, {"49"}, {"4917"}},
                         {2, "bert", "bert-pw", 2, {""}, {"4930"}},
                         {3, "admin", "admin-pw", IC_ACCOUNTTYPE_ADMIN, {}, {}}}, // no SMS
            .Options = {{"DatabaseEncoding", "UTF8"},
                        {"LogLevel", "trace"},
                        {"LogToServer", "1"},
                        {"LogServerHost", "127.0.0.1"},
                        {"LogServerPort", std::to_string(aLogServerPort)},
                        {"LogServerLevel", "trace"}}};
  }

  std::unique_ptr<parlinotest::TLogServer> fLogServer;
};

const std::string SC_ANNA = "smsusr=anna&smspwd=" + encodeMD5("anna-pw");
const std::string SC_BERT = "smsusr=bert&smspwd=" + encodeMD5("bert-pw");

std::vector<std::string> linesOf(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = aText.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = aText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// Every line of a log is one record: it reads back as a message of the file format. The
// messages of the lines that mention aMarker.
std::vector<std::string> recordsMentioning(const std::string& aLog, const std::string& aMarker) {
  const TKvLogFormaterDefault reader;
  std::vector<std::string> messages;
  for (const std::string& line : linesOf(aLog)) {
    EXPECT_EQ(line.rfind("Parlino|", 0), 0u) << "a line that is no record: " << line;
    EXPECT_EQ(line.find_first_of(std::string("\x1B\0\r", 3)), std::string::npos) << line;
    const auto message = reader.parseMessage(line);
    EXPECT_TRUE(message) << line;
    if (message && message->getLogMessage().find(aMarker) != std::string::npos) {
      messages.push_back(message->getLogMessage());
    }
  }
  return messages;
}

// A guesser that does not wait for answers: from aFrom it sends one request aPerSecond
// times a second, each on a new connection, until stopped. It keeps its last 60 connections
// open, as a client that leaves its held-back answers waiting.
class TGuesser {
public:
  TGuesser(int aPort, const std::string& aFrom, const std::string& aRequest, int aPerSecond)
      : fThread([=, this](const std::stop_token& aStop) {
          auto next = std::chrono::steady_clock::now();
          while (!aStop.stop_requested()) {
            auto connection = std::make_unique<TWebTestSocket>(aPort, aFrom);
            connection->send(aRequest);
            {
              std::lock_guard lock(fMutex);
              fOpen.push_back(std::move(connection));
              if (fOpen.size() > 60) {
                fOpen.erase(fOpen.begin());
              }
            }
            ++fSent;
            next += std::chrono::microseconds(1'000'000 / aPerSecond);
            std::this_thread::sleep_until(next); // the pace of the guessing, not a wait
          }
        }) {}
  ~TGuesser() { stop(); }
  void stop() {
    fThread.request_stop();
    if (fThread.joinable()) {
      fThread.join();
    }
  }
  int sent() const { return fSent; }

private:
  std::atomic<int> fSent{0};
  std::mutex fMutex;
  std::vector<std::unique_ptr<TWebTestSocket>> fOpen;
  std::jthread fThread;
};

std::string getRequest(const std::string& aTarget, const std::string& aHeaders = {}) {
  return "GET " + aTarget + " HTTP/1.1\r\nHost: x\r\n" + aHeaders + "\r\n";
}

std::string basicAuthorization(const std::string& aUser, const std::string& aPassword) {
  return "Authorization: Basic " + encodeBase64Bytes(aUser + ":" + aPassword) + "\r\n";
}

// Strangers guess at one name from another address while the right client asks from
// 127.0.0.1: the guesser is slowed (refused unchecked most of the time), every right request
// is answered (the timings are in bench/logon_bench). At the end the server stops in time,
// whatever the guesser's connections still wait for.
TEST(AbuseTest, GuessingFromElsewhereCostsTheRightClientNothing) {
  TGateway g;
  const std::string page = g.openSession("127.0.0.2");
  ASSERT_EQ(page.rfind("/EXEC/", 0), 0u) << page;
  const auto logonPost = [&](const std::string& aUser, const std::string& aPassword) {
    const std::string body = TGateway::logonForm(aUser, aPassword);
    return "POST " + page +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto rightCommand = [&](const std::string& aMethodAndTarget,
                                const std::string& aHeaders = {}) {
    return [&g, aMethodAndTarget, aHeaders](std::string& aWhy) {
      TWebTestSocket client(g.port(), "127.0.0.1");
      client.send(aMethodAndTarget + " HTTP/1.1\r\nHost: x\r\n" + aHeaders + "\r\n");
      aWhy = client.readResponse();
      const int status = webtest::statusOf(aWhy);
      return status >= 200 && status < 300;
    };
  };
  const auto rightLogon = [&g](std::string& aWhy) {
    const std::string own = g.openSession("127.0.0.1");
    aWhy = g.logOn("127.0.0.1", own, "admin", "admin-pw");
    if (webtest::statusOf(aWhy) != 303) {
      return false;
    }
    aWhy = g.pageTitle("127.0.0.1", webtest::headerValue(aWhy, "Location"));
    return aWhy == "Hauptseite";
  };
  struct TCase {
    const char* Name;
    std::string Guess; // one wrong try, sent from 127.0.0.2
    int GuessesPerSecond;
    std::function<bool(std::string& aWhy)> Right; // one right request from 127.0.0.1
    int RightRequests;
  };
  const TCase cases[] = {
      {"commands, wrong passwords for the account",
       getRequest("/getnewsms?smsusr=anna&smspwd=" + encodeMD5("guess")), 40,
       rightCommand("GET /getnewsms?" + SC_ANNA), 10},
      {"commands, a name that does not exist",
       getRequest("/sendsms?smsusr=nobody&smspwd=wrong&receiver=4917&message=x"), 20,
       rightCommand("GET /getnewsms?" + SC_BERT), 40},
      {"/status, wrong passwords for the administrator",
       getRequest("/status?smsusr=admin&smspwd=" + encodeMD5("guess")), 40,
       rightCommand("GET /status?smsusr=admin&smspwd=" + encodeMD5("admin-pw")), 10},
      {"/metrics, wrong passwords with basic authentication",
       getRequest("/metrics", basicAuthorization("admin", "guess")), 40,
       rightCommand("GET /metrics", basicAuthorization("admin", "admin-pw")), 10},
      {"logon page, wrong passwords for the administrator", logonPost("admin", "guess"), 40,
       rightLogon, 10},
      {"logon page, a name that does not exist", logonPost("niemand", "guess"), 20, rightLogon, 10},
  };
  const auto refusals = [&g](const std::string& aFrom) {
    return recordsMentioning(g.log(), "from " + aFrom + " refused unchecked").size();
  };
  std::unique_ptr<TGuesser> last;
  int address = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    last.reset();
    // Each guesser from an address of its own: the one before still holds the connections
    // its address may open, waiting for their answers.
    const std::string from = "127.0.0." + std::to_string(++address);
    auto guesser = std::make_unique<TGuesser>(g.port(), from, c.Guess, c.GuessesPerSecond);
    // The right requests begin once the guessing has gone on for a second and then come
    // spread over it.
    ASSERT_TRUE(waitFor([&] { return guesser->sent() >= c.GuessesPerSecond; }));
    for (int i = 0; i < c.RightRequests; ++i) {
      const int due = guesser->sent() + 4;
      ASSERT_TRUE(waitFor([&] { return guesser->sent() >= due; }));
      std::string why;
      EXPECT_TRUE(c.Right(why)) << "right request " << i << ": " << why;
    }
    EXPECT_GE(refusals(from), 5u) << "the guesser is slowed";
    last = std::move(guesser);
  }
  // The last guesser still sends and holds its connections.
  EXPECT_TRUE(g.stopsWithin(std::chrono::seconds(10)));
  last.reset();
}

TEST(AbuseTest, AHundredMegabyteChunkedBodyLeavesTheMemoryAsItWas) {
  TGateway g;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(webtest::statusOf(g.request("127.0.0.1", "GET", "/getnewsms?" + SC_BERT)), 200);
  }
  const long before = g.residentBytes();
  TWebTestSocket abuser(g.port(), "127.0.0.2");
  abuser.send("POST /sendsms HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  const long total = 100L * 1024 * 1024;
  long sent = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sent < total && std::chrono::steady_clock::now() < giveUp) {
    const long n = abuser.sendSome(std::string_view(chunk).substr(sent % chunk.size()),
                                   std::chrono::seconds(1));
    if (n < 0) {
      break;
    }
    sent += n;
  }
  bool closed = false;
  EXPECT_EQ(webtest::statusOf(abuser.readUntilClosed(closed)), 413);
  EXPECT_TRUE(closed);
  EXPECT_LT(g.residentBytes() - before, 16L * 1024 * 1024);
  EXPECT_EQ(webtest::statusOf(g.request("127.0.0.1", "GET", "/getnewsms?" + SC_BERT)), 200);
  EXPECT_EQ(g.count("smsserver_out"), 0);
}

TEST(AbuseTest, OtherMethodsThanGetAndPostChangeNothing) {
  TGateway g;
  g.deliver("+491711111111", "Bleibt");
  ASSERT_TRUE(waitFor([&] { return g.count("smsserver_unread") == 1; }, std::chrono::seconds(20)))
      << g.log() << g.simulatorLog();
  std::string answer = g.request("127.0.0.2", "HEAD", "/getnewsms?" + SC_ANNA);
  EXPECT_EQ(webtest::statusOf(answer), 405);
  EXPECT_EQ(webtest::headerValue(answer, "Allow"), "GET, POST");
  answer = g.request("127.0.0.2", "DELETE", "/sendsms?" + SC_ANNA + "&receiver=4917&message=Weg");
  EXPECT_EQ(webtest::statusOf(answer), 405);
  EXPECT_EQ(webtest::bodyOf(answer), "405");
  EXPECT_EQ(webtest::statusOf(g.request("127.0.0.2", "PUT", "/clearmemoryserialmodem?" + SC_ANNA)),
            405);
  EXPECT_EQ(webtest::bodyOf(g.request("127.0.0.2", "OPTIONS", "/no/such/command")), "404");
  // Methods HTTP does not know: answered as unknown requests, on a command's path too; the
  // pages answer them 501 as well.
  for (const char* method : {"PROPFIND", "FOO"}) {
    answer = g.request("127.0.0.2", method, "/sendsms?" + SC_ANNA + "&receiver=4917&message=Weg");
    EXPECT_EQ(webtest::statusOf(answer), 501) << method;
    EXPECT_EQ(webtest::bodyOf(answer), "404") << method;
    EXPECT_EQ(webtest::statusOf(g.request("127.0.0.2", method, "/getnewsms?" + SC_ANNA)), 501);
    EXPECT_EQ(webtest::statusOf(g.request("127.0.0.2", method, "/")), 501) << method;
  }

  EXPECT_EQ(g.count("smsserver_unread"), 1);
  EXPECT_EQ(g.count("smsserver_out"), 0);
  EXPECT_EQ(g.simulatorLog().find("AT+CMGS"), std::string::npos);
  answer = g.request("127.0.0.1", "GET", "/getnewsms?" + SC_ANNA);
  EXPECT_EQ(webtest::statusOf(answer), 201);
  TAttributedDocument document;
  document.setContent(webtest::bodyOf(answer).substr(4));
  ASSERT_EQ(document.getAttributeCount(), 1);
  EXPECT_EQ(
      document.getAttributes(0).getValueAsRecord().getAttributesByID("message")->getValueAsString(),
      "Bleibt");
}

TEST(AbuseTest, SixHundredIdleConnectionsOfOneClientLeaveTheOthersServed) {
  TGateway g;
  std::vector<std::unique_ptr<TWebTestSocket>> idle;
  for (int i = 0; i < 600; ++i) {
    idle.push_back(std::make_unique<TWebTestSocket>(g.port(), "127.0.0.2"));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 30; ++i) {
    const std::string answer = g.request("127.0.0.1", "GET", "/getnewsms?" + SC_BERT);
    EXPECT_EQ(webtest::statusOf(answer), 200) << i << ": " << answer;
  }
}

TEST(AbuseTest, WrongPasswordsAreSlowedAndARightOneIsNot) {
  TGateway g;
  const std::string wrong = "/getnewsms?smsusr=anna&smspwd=" + encodeMD5("guess");
  EXPECT_EQ(webtest::bodyOf(g.request("127.0.0.2", "GET", wrong)), "401");

  // The next guess is held back; a right password of another client, asked after it, is
  // answered first.
  TWebTestSocket guess(g.port(), "127.0.0.2");
  guess.send("GET " + wrong + " HTTP/1.1\r\nHost: x\r\n\r\n");
  TWebTestSocket right(g.port(), "127.0.0.1");
  right.send("GET /getnewsms?" + SC_BERT + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(webtest::bodyOf(right.readResponse()), "200");
  EXPECT_EQ(guess.readResponse(std::chrono::milliseconds(0)), "") << "answered before bert";
  EXPECT_EQ(webtest::bodyOf(guess.readResponse()), "401");
  // Once its answer came, the right password is taken on the same connection.
  guess.send("GET /getnewsms?" + SC_ANNA + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(webtest::bodyOf(guess.readResponse()), "200");

  // An account name too long for the database is refused without asking it: one warning,
  // no error.
  const auto errors = [&] {
    const std::string log = g.log();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("|error.", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  };
  const std::size_t errorsBefore = errors();
  const std::string answer =
      g.request("127.0.0.3", "GET", "/getnewsms?smsusr=" + std::string(150, 'a') + "&smspwd=x");
  EXPECT_EQ(webtest::statusOf(answer), 403);
  EXPECT_EQ(webtest::bodyOf(answer), "401");
  ASSERT_TRUE(waitFor([&] { return g.log().find("<smsusr> is too long") != std::string::npos; }));
  EXPECT_EQ(errors(), errorsBefore) << g.log();
}

// Sessions opened without a logon, from one address and from many, cannot push out the
// administrator's session: they are bounded per address and go first.
TEST(AbuseTest, AThousandSessionsWithoutLogonLeaveTheAdministratorLoggedOn) {
  TGateway g;
  const std::string first = g.openSession("127.0.0.1");
  const std::string admin =
      webtest::headerValue(g.logOn("127.0.0.1", first, "admin", "admin-pw"), "Location");
  ASSERT_EQ(g.pageTitle("127.0.0.1", admin), "Hauptseite");

  std::vector<std::string> flood;
  flood.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(g.openSession("127.0.0.2"));
  }
  for (int a = 0; a < 60; ++a) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(g.openSession("127.0.1." + std::to_string(a)).rfind("/EXEC/", 0), 0u) << a;
    }
  }
  EXPECT_EQ(g.pageTitle("127.0.0.1", admin), "Hauptseite");
  EXPECT_EQ(g.pageTitle("127.0.0.2", flood.front()), "Sitzung abgelaufen");
  // Another administrator can still open a session and log on.
  const std::string other = g.openSession("127.0.0.3");
  EXPECT_EQ(g.pageTitle(
                "127.0.0.3",
                webtest::headerValue(g.logOn("127.0.0.3", other, "admin", "admin-pw"), "Location")),
            "Hauptseite");
}

// An address of a session known before its logon does not lead to the logged-on session, and
// a form of another site posted into a logged-on session does nothing.
TEST(AbuseTest, APageAddressFromBeforeTheLogonAndFormsOfOtherSitesGetNothing) {
  TGateway g;
  const std::string planted = g.openSession("127.0.0.2"); // the attacker's, given to the victim
  const std::string answer = g.logOn("127.0.0.1", planted, "admin", "admin-pw");
  ASSERT_EQ(webtest::statusOf(answer), 303);
  const std::string own = webtest::headerValue(answer, "Location");
  EXPECT_NE(own, planted);
  EXPECT_EQ(g.pageTitle("127.0.0.1", own), "Hauptseite");
  EXPECT_EQ(g.pageTitle("127.0.0.2", planted), "Anmeldung (Parlino)");
  EXPECT_EQ(webtest::statusOf(g.request("127.0.0.2", "GET", planted)), 303);
  EXPECT_EQ(g.pageTitle("127.0.0.1", own), "Hauptseite") << "the logon stays";

  const std::string stop = "_page=MainForm&_event=lnkStopSerialModem&_param=";
  const std::string site = "http://127.0.0.1:" + std::to_string(g.port());
  struct TCase {
    const char* Name;
    std::string Headers;
    int Status;
    std::string Host; // "" for the gateway's
  };
  const TCase cases[] = {
      {"another site", "Origin: http://evil.example\r\n", 403, ""},
      {"a sandboxed frame", "Origin: null\r\n", 403, ""},
      {"another site, named by its referrer", "Referer: http://evil.example/x.html\r\n", 403, ""},
      {"another port of this host", "Origin: http://127.0.0.1:1\r\n", 403, ""},
      {"another site that wrote its name into Host", "Origin: http://evil.example\r\n", 403,
       "evil.example"},
  };
  for (const TCase& c : cases) {
    const std::string refused = g.post("127.0.0.1", own, stop, c.Headers, c.Host);
    EXPECT_EQ(webtest::statusOf(refused), c.Status) << c.Name;
    EXPECT_NE(webtest::bodyOf(refused).find("Die Anfrage kam nicht von einer Seite dieses "
                                            "Servers"),
              std::string::npos)
        << c.Name;
  }
  EXPECT_EQ(recordsMentioning(g.log(), "comes from another site").size(), 5u);
  // The same action as a GET (a link or an image of another site) shows the page and runs
  // nothing.
  const std::string linked = g.request("127.0.0.1", "GET", own + "?" + stop);
  EXPECT_EQ(webtest::statusOf(linked), 200);
  EXPECT_EQ(g.log().find("serial modem deactivated"), std::string::npos) << "nothing ran";
  // The same form from our own page does what it says.
  EXPECT_EQ(webtest::statusOf(g.post("127.0.0.1", own, stop, "Origin: " + site + "\r\n")), 303);
  EXPECT_TRUE(waitFor([&] {
    return g.log().find("serial modem deactivated") != std::string::npos;
  })) << g.log();
}

TEST(AbuseTest, ControlCharactersFromOutsideLeaveOneLogRecordEach) {
  TGateway g;
  struct TCase {
    std::string From;
    std::string Target;
    int Status;
    std::string Marker; // mentioned by the records the request leaves, "" for none
    std::string Logged; // what such a record holds, read back
  };
  const TCase cases[] = {
      {"127.0.0.10", "/getnewsms?smsusr=x%0D%0AParlino%7Cfatal%7CFORGED-USR%1B%5B2J%00&smspwd=y",
       403, "FORGED-USR", std::string("x\r\nParlino-fatal-FORGED-USR\x1B[2J\0", 32)},
      {"127.0.0.11", "/sendsms?" + SC_ANNA + "&receiver=4917%0D%0AFORGED-RCV%1B%00&message=Hi", 400,
       "", ""},
      {"127.0.0.12", "/sendsms?" + SC_ANNA + "&receiver=4917&message=Hallo%0D%0AFORGED-TXT", 200,
       "FORGED-TXT", "Hallo\r\nFORGED-TXT"},
      {"127.0.0.13", "/sendsms?" + SC_ANNA + "&receiver=4917&message=a%1BFORGED-ESC%00b", 400, "",
       ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(webtest::statusOf(g.request(c.From, "GET", c.Target)), c.Status) << c.Target;
  }
  g.deliver("+491712222222", "Hallo\\r\\nParlino|FORGED-IN");
  ASSERT_TRUE(waitFor([&] { return g.count("smsserver_in") == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(g.count("smsserver_out"), 1) << "only the text with line ends went out";

  const std::vector<std::pair<std::string, std::function<std::string()>>> logs = {
      {"file", [&] { return g.log(); }}, {"log server", [&] { return g.remoteLog(); }}};
  for (const auto& where : logs) {
    SCOPED_TRACE(where.first);
    const std::function<std::string()>& text = where.second;
    ASSERT_TRUE(waitFor([&] { return text().find("FORGED-IN") != std::string::npos; },
                        std::chrono::seconds(20)));
    const std::string log = text();
    for (const TCase& c : cases) {
      if (c.Marker.empty()) {
        continue;
      }
      const auto records = recordsMentioning(log, c.Marker);
      ASSERT_FALSE(records.empty()) << c.Marker;
      EXPECT_NE(records[0].find(c.Logged), std::string::npos) << c.Marker << ": " << records[0];
    }
    for (const std::string marker : {"FORGED-RCV", "FORGED-ESC"}) {
      EXPECT_TRUE(recordsMentioning(log, marker).empty()) << marker << " is not logged";
    }
    const auto received = recordsMentioning(log, "FORGED-IN");
    ASSERT_FALSE(received.empty());
    EXPECT_NE(received[0].find("Hallo\r\nParlino-FORGED-IN"), std::string::npos) << received[0];
  }
}

} // namespace
