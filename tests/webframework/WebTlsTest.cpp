// The HTTPS port: the server's TLS layer against clients made with OpenSSL's API, each with
// certificates the test makes (a root, an intermediate the server serves as its chain, and
// the server's certificate for localhost and 127.0.0.1).
#include "webframework/WebTls.h"

#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"
#include "tests/webframework/WebTlsTestSupport.h"
#include "webframework/WebServer.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::waitFor;
using webtest::TTestPki;
using webtest::TTlsClientOptions;
using webtest::TTlsTestClient;
using webtest::TWebTestSocket;

// The first bytes of a TLS record that announces a ClientHello of 512 bytes, of which nothing
// more follows: a handshake begun and never finished.
const std::string SC_HALFHELLO("\x16\x03\x01\x02\x00\x01", 6);

// A request with only a Host header and no body, ending in the empty line. Two of them joined
// together form two pipelined requests.
std::string get(const std::string& aPath) {
  return "GET " + aPath + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// A server with a plain and a TLS port on 127.0.0.1 whose hook answers with the path, whether
// the request came over TLS and the size of its body; "/cookie" sets a cookie, "/big" writes
// a body of two megabytes piece by piece.
class WebTlsTest : public ::testing::Test {
protected:
  // fDir is declared before fPki, so the folder already exists when the "first" authority writes
  // its root and the "server" pair that startServer loads.
  WebTlsTest() : fPki(fDir.path(), "first") { fPki.issueServer("server"); }

  // Port 0 makes the server pick free ports, which are then read back through getPort and
  // getTlsPort. Every settings object shares the one fTls context, so calling fTls->reload changes
  // what the running server presents.
  TWebServerSettings settings() {
    TWebServerSettings settings;
    settings.Address = "127.0.0.1";
    settings.Port = 0;
    settings.TlsPort = 0;
    settings.Tls = fTls;
    return settings;
  }

  void startServer(TWebServerSettings aSettings) {
    // The pair is loaded into the shared context before the server is built, so the TLS port has a
    // certificate for its very first connection.
    ASSERT_TRUE(fTls->load(fPki.certificateFile("server"), fPki.keyFile("server")));
    fServer = std::make_unique<TWebServer>(std::move(aSettings));
    // Requests run outside the test thread. Each path is therefore recorded under fCSSeen, and
    // seen() takes the same lock to read them.
    fServer->getRouter().OnInvalidCommand = [this](const TWebRequest& aRequest,
                                                   TWebResponse& aResponse) {
      {
        std::lock_guard<std::mutex> lock(fCSSeen);
        fSeen.push_back(aRequest.Path);
      }
      aResponse.ContentType = "text/plain";
      // The answer tells a test which port carried the request and how much of its body arrived,
      // for example "path=/two tls body=60000".
      aResponse.Body = "path=" + aRequest.Path + (aRequest.Secure ? " tls" : " plain") +
                       " body=" + std::to_string(aRequest.Body.size());
      if (aRequest.Path == "/cookie") {
        aResponse.Headers.push_back({"Set-Cookie", "id=42; Path=/; HttpOnly"});
      }
      if (aRequest.Path == "/big") {
        // 32 pieces of 64 KiB make 2,097,152 bytes. The writer stops as soon as the sink refuses a
        // piece.
        aResponse.BodyWriter = [](const TWebResponse::TWebBodySink& aWrite) {
          const std::string piece(std::size_t{64} * 1024, 'b');
          for (int i = 0; i < 32; ++i) {
            if (!aWrite(piece)) {
              return false;
            }
          }
          return true;
        };
      }
    };
    ASSERT_TRUE(fServer->start());
    // Both ports were requested as 0. A nonzero TLS port that differs from the plain one shows
    // that both listeners came up.
    ASSERT_NE(fServer->getTlsPort(), 0);
    ASSERT_NE(fServer->getTlsPort(), fServer->getPort());
  }

  void startServer() { startServer(settings()); }

  // A client trusts the fixture's root unless it is told otherwise. A failed handshake is an
  // EXPECT failure that shows the client's error, and the client is still returned.
  std::unique_ptr<TTlsTestClient> connect(TTlsClientOptions aOptions = {}) {
    if (aOptions.RootFile.empty()) {
      aOptions.RootFile = fPki.rootFile();
    }
    auto client = std::make_unique<TTlsTestClient>(fServer->getTlsPort(), aOptions);
    EXPECT_TRUE(client->handshake()) << client->error();
    return client;
  }

  // Returns a copy taken under the lock, so callers can compare it while requests go on.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(fCSSeen);
    return fSeen;
  }

  testsupport::TTempDir fDir;
  TTestPki fPki;
  std::shared_ptr<TWebTlsContext> fTls = std::make_shared<TWebTlsContext>();
  std::unique_ptr<TWebServer> fServer;
  std::mutex fCSSeen;
  std::vector<std::string> fSeen;
};

TEST_F(WebTlsTest, ServesRequestsOverTlsWithTheCertificatesChain) {
  startServer();
  // The client trusts only the root: the handshake succeeds only with the intermediate the
  // certificate file holds after the server's certificate.
  auto client = connect();
  client->send(get("/one"));
  const std::string one = client->readResponse();
  EXPECT_EQ(webtest::statusOf(one), 200) << one;
  EXPECT_EQ(webtest::bodyOf(one), "path=/one tls body=0");

  // The connection stays open: a request after it, then two sent at once.
  client->send("POST /two HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000\r\n\r\n" +
               std::string(60000, 'p'));
  EXPECT_EQ(webtest::bodyOf(client->readResponse()), "path=/two tls body=60000");
  // Both requests go out in one write. The answers must come back in order, one complete response
  // at a time.
  client->send(get("/three") + get("/four"));
  EXPECT_EQ(webtest::bodyOf(client->readResponse()), "path=/three tls body=0");
  EXPECT_EQ(webtest::bodyOf(client->readResponse()), "path=/four tls body=0");
  client->send(get("/big"));
  // A 2 MiB body through TLS gets a longer bound than the default 10 s.
  const std::string big = client->readResponse(30s);
  EXPECT_EQ(webtest::statusOf(big), 200);
  // The 2,097,152-byte body is followed by the head, so the whole response must be larger than 2
  // MiB.
  EXPECT_GT(big.size(), std::size_t{2} * 1024 * 1024);

  // The plain port serves as before.
  TWebTestSocket plain(fServer->getPort());
  plain.send(get("/five"));
  EXPECT_EQ(webtest::bodyOf(plain.readResponse()), "path=/five plain body=0");
}

TEST_F(WebTlsTest, TakesTls12AndNewerOnly) {
  startServer();
  struct TCase {
    int Version;
    const char* Protocol; // null: refused
  };
  // Each client sets minimum and maximum to the same version, so it offers only that version. A
  // null Protocol means the handshake must fail.
  const TCase cases[] = {{TLS1_VERSION, nullptr},
                         {TLS1_1_VERSION, nullptr},
                         {TLS1_2_VERSION, "TLSv1.2"},
                         {TLS1_3_VERSION, "TLSv1.3"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    TTlsTestClient client(
        fServer->getTlsPort(),
        {.RootFile = fPki.rootFile(), .MinVersion = c.Version, .MaxVersion = c.Version});
    const bool done = client.handshake();
    EXPECT_EQ(done, c.Protocol != nullptr) << client.error();
    if (done) {
      EXPECT_EQ(client.protocol(), c.Protocol);
      client.send(get("/v"));
      EXPECT_EQ(webtest::statusOf(client.readResponse()), 200);
    }
  }
  // Only the two accepted versions sent "/v". A refused handshake never reaches the hook.
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(WebTlsTest, AHandshakeNotDoneInTimeIsClosedWithoutAnAnswerOrAWorker) {
  TWebServerSettings slow = settings();
  // These short timeouts must close both a half-sent handshake and a silent connection well within
  // readUntilClosed's 10 s.
  slow.RequestTimeout = 300ms;
  slow.KeepAliveTimeout = 1s;
  slow.WorkerCount = 1;
  startServer(slow);

  TWebTestSocket begun(fServer->getTlsPort());
  begun.send(SC_HALFHELLO);
  bool closed = false;
  // Not a single byte comes back, not even an HTTP error, because no TLS session was ever set up
  // to carry one.
  EXPECT_EQ(begun.readUntilClosed(closed), "");
  EXPECT_TRUE(closed);
  TWebTestSocket silent(fServer->getTlsPort()); // connected, nothing sent: idle
  EXPECT_EQ(silent.readUntilClosed(closed), "");
  EXPECT_TRUE(closed);

  // Many stalled handshakes hold none of the one worker: clients that finish theirs are served.
  TWebServerSettings patient = settings();
  patient.RequestTimeout = 60s;
  patient.WorkerCount = 1;
  // The first server is stopped before a second one starts with the same fTls. The 60 s request
  // timeout keeps the stalled handshakes open for the rest of the test.
  fServer.reset();
  startServer(patient);
  std::vector<std::unique_ptr<TWebTestSocket>> stalled;
  // 20 stalled handshakes against a single worker: if a handshake held that worker, none of the
  // three clients below would be served.
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<TWebTestSocket>(fServer->getTlsPort()));
    stalled.back()->send(SC_HALFHELLO);
  }
  for (int i = 0; i < 3; ++i) {
    auto client = connect();
    client->send(get("/fast"));
    EXPECT_EQ(webtest::statusOf(client->readResponse()), 200) << i;
  }
  // Exactly three "/fast" paths: the stalled connections never reached the hook.
  EXPECT_EQ(seen(), std::vector<std::string>(3, "/fast"));
}

TEST_F(WebTlsTest, PlainHttpToTheTlsPortIsRefusedAndClosed) {
  startServer();
  TWebTestSocket plain(fServer->getTlsPort());
  // The request is sent in clear to the TLS port. The server answers 400 and closes, and the hook
  // must never see the request or its query.
  plain.send(get("/sendsms?smsusr=a&smspwd=b"));
  bool closed = false;
  const std::string answer = plain.readUntilClosed(closed);
  EXPECT_EQ(webtest::statusOf(answer), 400) << answer;
  EXPECT_TRUE(closed);
  EXPECT_TRUE(seen().empty());

  auto client = connect();
  client->send(get("/after"));
  EXPECT_EQ(webtest::statusOf(client->readResponse()), 200);
  // waitFor polls because the refused connection is dropped in the background. Once it is gone,
  // only the TLS client is still counted.
  EXPECT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount() == 1; }));
}

TEST_F(WebTlsTest, TlsConnectionsCountAgainstTheSameLimitsPerAddress) {
  TWebServerSettings limited = settings();
  // The limit is per address and spans both ports, as the 503 on the plain port below shows.
  limited.MaxConnectionsPerAddress = 3;
  limited.RequestTimeout = 60s;
  startServer(limited);
  // Three handshakes begun from 127.0.0.2: none is idle, so none makes room for a fourth.
  std::vector<std::unique_ptr<TWebTestSocket>> begun;
  for (int i = 0; i < 3; ++i) {
    begun.push_back(std::make_unique<TWebTestSocket>(fServer->getTlsPort(), "127.0.0.2"));
    begun.back()->send(SC_HALFHELLO);
  }
  // Waits until the server has counted all three, so the fourth connection really finds the limit
  // reached.
  ASSERT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount("127.0.0.2") == 3; }));
  TWebTestSocket plain(fServer->getPort(), "127.0.0.2");
  bool closed = false;
  EXPECT_EQ(webtest::statusOf(plain.readUntilClosed(closed)), 503);
  EXPECT_TRUE(closed);
  // No root file is given, so any certificate is accepted. The failure can only come from the
  // per-address refusal.
  TTlsTestClient another(fServer->getTlsPort(), {.FromAddress = "127.0.0.2"});
  EXPECT_FALSE(another.handshake());

  auto other = connect(); // another address is served
  other->send(get("/other"));
  EXPECT_EQ(webtest::statusOf(other->readResponse()), 200);
}

TEST_F(WebTlsTest, AReloadedPairServesNewHandshakesWhileOldConnectionsGoOn) {
  startServer();
  auto old = connect();
  old->send(get("/before"));
  EXPECT_EQ(webtest::statusOf(old->readResponse()), 200);

  // The files change in place, to a certificate of another authority.
  const TTestPki second(fDir.path(), "second");
  second.issueServer("next");
  // Overwriting the first pair's files keeps their paths, so reload reads the new certificate and
  // key from the places load used.
  testsupport::writeFile(fPki.certificateFile("server"),
                         testsupport::readFile(second.certificateFile("next")));
  testsupport::writeFile(fPki.keyFile("server"), testsupport::readFile(second.keyFile("next")));
  ASSERT_TRUE(fTls->reload());

  // The server now presents a certificate that chains to the second root, so a client that trusts
  // only the first root is refused.
  TTlsTestClient trustsFirst(fServer->getTlsPort(), {.RootFile = fPki.rootFile()});
  EXPECT_FALSE(trustsFirst.handshake());
  auto fresh = connect({.RootFile = second.rootFile()});
  fresh->send(get("/fresh"));
  EXPECT_EQ(webtest::statusOf(fresh->readResponse()), 200);
  // The connection opened before the reload keeps its session and is still served.
  old->send(get("/after"));
  EXPECT_EQ(webtest::bodyOf(old->readResponse()), "path=/after tls body=0");

  // A pair that cannot be read leaves the one in force.
  testsupport::writeFile(fPki.keyFile("server"), "not a key");
  const TWebTlsResult broken = fTls->reload();
  EXPECT_FALSE(broken);
  EXPECT_NE(broken.message().find(fPki.keyFile("server")), std::string::npos) << broken.message();
  auto still = connect({.RootFile = second.rootFile()});
  still->send(get("/still"));
  EXPECT_EQ(webtest::statusOf(still->readResponse()), 200);
}

TEST_F(WebTlsTest, CookiesOfTheTlsPortAreSecure) {
  startServer();
  auto client = connect();
  client->send(get("/cookie"));
  // Over TLS the server appends "; Secure" to the hook's cookie. The plain port passes the same
  // header on unchanged.
  EXPECT_EQ(webtest::headerValue(client->readResponse(), "Set-Cookie"),
            "id=42; Path=/; HttpOnly; Secure");
  TWebTestSocket plain(fServer->getPort());
  plain.send(get("/cookie"));
  EXPECT_EQ(webtest::headerValue(plain.readResponse(), "Set-Cookie"), "id=42; Path=/; HttpOnly");
}

TEST(WebTlsCookieTest, MarksEveryCookieSecureOnce) {
  struct TCase {
    const char* Name;
    const char* Value;
    const char* Expected;
  };
  // The header name is matched without regard to case. Secure in any case or spacing counts only
  // as an attribute, so "secure=1" (a cookie name) and "SecureX=2" (another attribute) still get
  // "; Secure". Headers other than Set-Cookie stay untouched.
  const TCase cases[] = {
      {"Set-Cookie", "a=1", "a=1; Secure"},
      {"set-cookie", "a=1; Path=/", "a=1; Path=/; Secure"},
      {"Set-Cookie", "a=1; secure", "a=1; secure"},
      {"Set-Cookie", "a=1;Secure ;HttpOnly", "a=1;Secure ;HttpOnly"},
      {"Set-Cookie", "secure=1", "secure=1; Secure"}, // a cookie's name is no attribute
      {"Set-Cookie", "a=1; SecureX=2", "a=1; SecureX=2; Secure"},
      {"X-Note", "secure", "secure"},
  };
  for (const TCase& c : cases) {
    TWebResponse response;
    response.Headers.push_back({c.Name, c.Value});
    markWebCookiesSecure(response);
    // Each response holds one header, so front() is the one that was marked.
    EXPECT_EQ(response.Headers.front().Value, c.Expected) << c.Value;
  }
}

TEST(WebTlsContextTest, ARefusedPairNamesItsFileAndLeavesThePairInForce) {
  testsupport::TTempDir dir;
  const TTestPki pki(dir.path(), "pki");
  pki.issueServer("good");
  pki.issueServer("other");
  pki.issueServer("locked", "passphrase");
  // The file starts like a PEM certificate but has neither a valid body nor an end line.
  testsupport::writeFile(dir.file("garbage.pem"), "-----BEGIN CERTIFICATE-----\nxx\n");
  struct TCase {
    const char* What;
    std::string Certificate;
    std::string Key;
    std::string Named; // the file the message names
  };
  // Each case names the file the message must mention. A key that does not match its certificate
  // blames the key file, not the certificate.
  const std::vector<TCase> cases = {
      {"no certificate file", dir.file("missing.crt"), pki.keyFile("good"),
       dir.file("missing.crt")},
      {"no key file", pki.certificateFile("good"), dir.file("missing.key"),
       dir.file("missing.key")},
      {"no PEM certificate", dir.file("garbage.pem"), pki.keyFile("good"), dir.file("garbage.pem")},
      {"a key as certificate", pki.keyFile("good"), pki.keyFile("good"), pki.keyFile("good")},
      {"another certificate's key", pki.certificateFile("good"), pki.keyFile("other"),
       pki.keyFile("other")},
      {"a key with a passphrase", pki.certificateFile("locked"), pki.keyFile("locked"),
       pki.keyFile("locked")},
  };
  TWebTlsContext context;
  // reload with no pair loaded yet must fail.
  EXPECT_FALSE(context.reload()); // nothing loaded yet
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TWebTlsResult result = context.load(c.Certificate, c.Key);
    EXPECT_FALSE(result);
    EXPECT_NE(result.message().find(c.Named), std::string::npos) << result.message();
    // After every refused load the context still holds no pair.
    EXPECT_FALSE(context.loaded());
  }
  ASSERT_TRUE(context.load(pki.certificateFile("good"), pki.keyFile("good")));
  // A pair refused after a good one leaves the good key file in force, and reload still succeeds
  // with it.
  EXPECT_FALSE(context.load(pki.certificateFile("good"), pki.keyFile("other")));
  EXPECT_EQ(context.keyFile(), pki.keyFile("good"));
  EXPECT_TRUE(context.reload());
}

} // namespace
