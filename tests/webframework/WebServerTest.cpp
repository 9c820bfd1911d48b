/*
 * Drives a running TWebServer over loopback with httplib and raw sockets, and checks both what the
 * core hook receives and what goes back on the wire. The fixture's hook records a copy of each
 * request, blocks "/hold" in a TGate until the test opens it, and answers with its path or with
 * the status a "/status/N" path names. Some tests install their own hooks instead, to see whether
 * an answer went out whole, to stream a body, or to park requests whose answer comes later from
 * another thread. The last test checks TWebParkedAnswer alone.
 */
#include "webframework/WebServer.h"

#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"
#include "webframework/WebParkedAnswer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::waitFor;
using webtest::TWebTestSocket;

// A handler that holds every request until it is released, counting those it holds.
class TGate {
public:
  // Counts itself in, then waits until open has been called; the predicate form rechecks fOpen, so
  // a spurious wake-up or an earlier open is handled.
  void pass() {
    std::unique_lock<std::mutex> lock(fCS);
    ++fInside;
    fChanged.notify_all();
    fChanged.wait(lock, [this] { return fOpen; });
  }
  // Once opened the gate stays open, and every later pass returns at once.
  void open() {
    std::lock_guard<std::mutex> lock(fCS);
    fOpen = true;
    fChanged.notify_all();
  }
  // Read under the lock because the count changes on worker threads.
  int inside() {
    std::lock_guard<std::mutex> lock(fCS);
    return fInside;
  }

private:
  std::mutex fCS;
  std::condition_variable fChanged;
  int fInside = 0;
  bool fOpen = false;
};

// Port 0 asks the system for a free port.
TWebServerSettings loopbackSettings() {
  TWebServerSettings settings;
  settings.Address = "127.0.0.1";
  settings.Port = 0;
  return settings;
}

// A server on a free loopback port whose core hook answers with what it was asked.
class WebServerTest : public ::testing::Test {
protected:
  void startServer(TWebServerSettings aSettings = loopbackSettings()) {
    fServer = std::make_unique<TWebServer>(std::move(aSettings));
    // The copy is recorded before the gate, so a request held in the gate is already in seen().
    fServer->getRouter().OnInvalidCommand = [this](const TWebRequest& aRequest,
                                                   TWebResponse& aResponse) {
      {
        std::lock_guard<std::mutex> lock(fCSSeen);
        fSeen.push_back(aRequest);
      }
      if (aRequest.Path == "/hold") {
        fGate.pass();
      }
      aResponse.Status = 200;
      if (aRequest.Path.starts_with("/status/")) {
        // substr(8) skips the eight characters of "/status/".
        aResponse.Status = std::stoi(aRequest.Path.substr(8)); // answers the status it names
      }
      aResponse.ContentType = "text/plain";
      aResponse.Body = "path=" + aRequest.Path;
    };
    ASSERT_TRUE(fServer->start());
    ASSERT_NE(fServer->getPort(), 0);
  }

  // Ten-second time-outs make a request that is never answered fail the test instead of hanging
  // it.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", fServer->getPort());
    c.set_connection_timeout(10s);
    c.set_read_timeout(10s);
    c.set_write_timeout(10s);
    return c;
  }

  std::vector<TWebRequest> seen() {
    std::lock_guard<std::mutex> lock(fCSSeen);
    return fSeen;
  }

  TWebRequest lastSeen() {
    std::lock_guard<std::mutex> lock(fCSSeen);
    // An empty TWebRequest when nothing has been seen yet.
    return fSeen.empty() ? TWebRequest() : fSeen.back();
  }

  // Held requests are let go before the server stops, and the server stops before the gate
  // and the record of requests go.
  void TearDown() override {
    fGate.open();
    fServer.reset();
  }

  std::unique_ptr<TWebServer> fServer;
  TGate fGate;
  std::mutex fCSSeen;
  std::vector<TWebRequest> fSeen;
};

TEST_F(WebServerTest, GivesTheHookTheWholeRequest) {
  startServer();
  httplib::Client c = client();
  // Without URL encoding, "%53" and "%2B" reach the server as written.
  c.set_url_encode(false);
  auto get = c.Get("/Send%53MS?smsusr=demo&receiver=%2B4917+1&SmsPwd=x&smsusr=second",
                   {{"X-Trace", "t1"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  TWebRequest seen = lastSeen();
  EXPECT_EQ(seen.Method, "GET");
  EXPECT_EQ(seen.ProtocolVersion, "HTTP/1.1");
  // The path is percent-decoded while QueryText keeps the query as sent; the fields are decoded,
  // with "+" becoming a blank.
  EXPECT_EQ(seen.Path, "/SendSMS");
  EXPECT_EQ(seen.QueryText, "smsusr=demo&receiver=%2B4917+1&SmsPwd=x&smsusr=second");
  ASSERT_EQ(seen.QueryFields.size(), 4u);
  EXPECT_EQ(seen.QueryFields[1].Value, "+4917 1");
  EXPECT_EQ(seen.getQueryParam("SMSPWD"), "x");
  // Names match regardless of case, and for a repeated name the first value is returned.
  EXPECT_EQ(seen.getQueryParam("smsusr"), "demo");
  EXPECT_EQ(seen.getHeader("x-trace"), "t1");
  // The peer address is given in RemoteAddr, not as a pseudo-header.
  EXPECT_FALSE(seen.hasHeader("REMOTE_ADDR"));
  EXPECT_EQ(seen.RemoteAddr, "127.0.0.1");
  EXPECT_GT(seen.RemotePort, 0);
  EXPECT_EQ(seen.LocalPort, fServer->getPort());

  auto post = c.Post("/getnewsms", "smsusr=Demo&message=Hello+W%C3%B6rld&smsusr=2",
                     "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  seen = lastSeen();
  EXPECT_EQ(seen.Body, "smsusr=Demo&message=Hello+W%C3%B6rld&smsusr=2");
  EXPECT_EQ(seen.ContentType, "application/x-www-form-urlencoded");
  ASSERT_EQ(seen.FormFields.size(), 3u);
  EXPECT_EQ(seen.getFormParam("MESSAGE"), "Hello Wörld");
  // Form fields of the body are kept apart from the query fields, which stay empty for a path
  // without a query.
  EXPECT_TRUE(seen.QueryFields.empty());

  // A body that is no form is passed as it came; so is the body of a GET.
  ASSERT_TRUE(c.Post("/x", "smsusr=raw", "text/plain"));
  EXPECT_TRUE(lastSeen().FormFields.empty());
  EXPECT_EQ(lastSeen().Body, "smsusr=raw");
  TWebTestSocket raw(fServer->getPort());
  // A GET with Content-Length has its 7 body bytes read and passed on.
  raw.send("GET /withbody HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nsmsusr=");
  EXPECT_EQ(webtest::statusOf(raw.readResponse()), 200);
  EXPECT_EQ(lastSeen().Body, "smsusr=");
}

TEST_F(WebServerTest, SendsExactlyTheAnswerTheHookSet) {
  startServer();
  fServer->getRouter().OnInvalidCommand = [](const TWebRequest&, TWebResponse& aResponse) {
    aResponse.Status = 201;
    aResponse.ContentType = "text/txt";
    aResponse.setHeader("Content-Encoding", "ISO-8859-1");
    aResponse.setHeader("encoding", "ISO-8859-1");
    aResponse.setHeader("Content-Length", "999"); // the server counts the body itself
    // The CR LF inside this value must not start a header line on the wire, as the Injected count
    // below checks.
    aResponse.setHeader("X-Bad", "a\r\nInjected: yes");
    // Bytes that are not valid UTF-8 must reach the client unchanged; the literal is split so
    // "\xDF" does not run into the "e".
    aResponse.Body = "201:Gr\xFC\xDF"
                     "e";
  };
  TWebTestSocket raw(fServer->getPort());
  // Neither compression nor ranges may change the answer.
  raw.send("GET /getnewsms HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\n"
           "Range: bytes=0-1\r\n\r\n");
  const std::string response = raw.readResponse();
  // Status 201 instead of 206 and the whole body show the Range was ignored; a single
  // Content-Encoding with the hook's value shows no compression was applied.
  EXPECT_EQ(webtest::statusOf(response), 201);
  EXPECT_EQ(webtest::headerValue(response, "Content-Type"), "text/txt");
  EXPECT_EQ(webtest::headerCount(response, "Content-Encoding"), 1);
  EXPECT_EQ(webtest::headerValue(response, "Content-Encoding"), "ISO-8859-1");
  EXPECT_EQ(webtest::headerValue(response, "encoding"), "ISO-8859-1");
  EXPECT_EQ(webtest::headerCount(response, "Content-Length"), 1);
  // Nine bytes: "201:Gr" (6), the two single-byte characters and "e".
  EXPECT_EQ(webtest::headerValue(response, "Content-Length"), "9");
  EXPECT_EQ(webtest::headerCount(response, "Injected"), 0);
  EXPECT_EQ(webtest::bodyOf(response), "201:Gr\xFC\xDF"
                                       "e");

  // Status and body are sent as the hook set them, even when they seem to disagree.
  fServer->getRouter().OnInvalidCommand = [](const TWebRequest&, TWebResponse& aResponse) {
    aResponse.Status = 501;
    aResponse.Body = "404";
  };
  auto c = client();
  auto result = c.Get("/unknown");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 501);
  EXPECT_EQ(result->body, "404");
}

TEST_F(WebServerTest, RunsThirtyTwoRequestsAtOnce) {
  startServer();
  std::vector<std::thread> clients;
  // IC_WEBWORKERTHREADS clients each block in the gate, and all of them must be inside at the same
  // time, so the server has to run that many handlers concurrently.
  clients.reserve(IC_WEBWORKERTHREADS);
  std::atomic<int> answered{0};
  for (int i = 0; i < IC_WEBWORKERTHREADS; ++i) {
    clients.emplace_back([&] {
      auto c = client();
      auto result = c.Get("/hold");
      if (result && result->status == 200) {
        ++answered;
      }
    });
  }
  // The gate is opened only once every handler is blocked; a server with fewer workers would never
  // reach that count and waitFor would fail.
  EXPECT_TRUE(waitFor([&] { return fGate.inside() == IC_WEBWORKERTHREADS; }));
  fGate.open();
  for (auto& thread : clients) {
    thread.join();
  }
  EXPECT_EQ(answered, IC_WEBWORKERTHREADS);
}

TEST_F(WebServerTest, IdleAndHalfSentConnectionsHoldNoWorker) {
  TWebServerSettings settings = loopbackSettings();
  settings.KeepAliveTimeout = 60s;
  settings.RequestTimeout = 60s;
  // Two workers against 80 stalled connections: if any of them took a worker, /fast could not be
  // served.
  settings.WorkerCount = 2;
  startServer(settings);
  std::vector<std::unique_ptr<TWebTestSocket>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<TWebTestSocket>(fServer->getPort())); // idle
    stalled.push_back(std::make_unique<TWebTestSocket>(fServer->getPort()));
    // Odd i send a head without its closing blank line, even i only 3 of the 10 declared body
    // bytes.
    stalled.back()->send(i % 2 ? "GET /slow HTTP/1.1\r\nHost: x\r\n" // head never ends
                               : "POST /slow HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  }
  ASSERT_TRUE(waitFor([&] { return stalled.back()->connected(); }));
  auto c = client();
  for (int i = 0; i < 10; ++i) {
    auto result = c.Get("/fast");
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(result->body, "path=/fast");
  }
  for (const TWebRequest& request : seen()) {
    EXPECT_EQ(request.Path, "/fast"); // nothing of the stalled requests reached the hook
  }
}

TEST_F(WebServerTest, ClosesIdleConnectionsAndAnswersSlowRequests408) {
  TWebServerSettings settings = loopbackSettings();
  // The request time-out is shorter than the keep-alive one, so the unfinished head is answered
  // 408 while a silent connection is closed after 1 s.
  settings.KeepAliveTimeout = 1s;
  settings.RequestTimeout = 300ms;
  startServer(settings);

  TWebTestSocket slow(fServer->getPort());
  slow.send("GET / HTTP/1.1\r\nHost: x\r\n");
  bool closed = false;
  const std::string answer = slow.readUntilClosed(closed);
  EXPECT_EQ(webtest::statusOf(answer), 408);
  EXPECT_TRUE(closed);

  TWebTestSocket idle(fServer->getPort());
  // A connection that never sends anything is closed with no answer at all.
  EXPECT_EQ(idle.readUntilClosed(closed), "");
  EXPECT_TRUE(closed);

  // After an answer the connection waits for the next request, and closes when none comes.
  TWebTestSocket kept(fServer->getPort());
  kept.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(webtest::statusOf(kept.readResponse()), 200);
  // After its answer the kept connection is closed without a word once the keep-alive time-out
  // passes.
  EXPECT_EQ(kept.readUntilClosed(closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(WebServerTest, AnswersPipelinedRequestsInOrder) {
  startServer();
  TWebTestSocket raw(fServer->getPort());
  // Three requests in one write; the body "xyz" ends exactly where the next request line starts.
  raw.send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
           "GET /b HTTP/1.1\r\nHost: x\r\n\r\n"
           "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(webtest::bodyOf(raw.readResponse()), "path=/a");
  EXPECT_EQ(webtest::bodyOf(raw.readResponse()), "path=/b");
  EXPECT_EQ(webtest::bodyOf(raw.readResponse()), "path=/c");
  bool closed = false;
  raw.readUntilClosed(closed);
  EXPECT_TRUE(closed);
  const std::vector<TWebRequest> requests = seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Body, "xyz");
  // The same remote port shows both requests came over one connection.
  EXPECT_EQ(requests[1].RemotePort, requests[0].RemotePort); // one connection

  // A next request that comes in pieces is answered whether its worker or the listener
  // gathers it.
  TWebTestSocket pieces(fServer->getPort());
  pieces.send("GET /p1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(webtest::bodyOf(pieces.readResponse()), "path=/p1");
  // The request line is split inside its version across two writes.
  pieces.send("GET /p2 HTT");
  pieces.send("P/1.1\r\n\r\n");
  EXPECT_EQ(webtest::bodyOf(pieces.readResponse()), "path=/p2");

  // A HEAD answer has the head of the GET answer and no body; HTTP/1.0 closes unless asked not
  // to.
  TWebTestSocket headOnly(fServer->getPort());
  headOnly.send("HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string head = headOnly.readUntilClosed(closed);
  EXPECT_EQ(webtest::statusOf(head), 200);
  // 7 is the length of "path=/h", the body the matching GET would carry.
  EXPECT_EQ(webtest::headerValue(head, "Content-Length"), "7");
  EXPECT_EQ(webtest::bodyOf(head), "");
  TWebTestSocket old(fServer->getPort());
  old.send("GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  // Asked to keep the connection alive, an HTTP/1.0 answer carries a Keep-Alive header with these
  // values.
  EXPECT_EQ(webtest::headerValue(old.readResponse(), "Keep-Alive"), "timeout=5, max=100");
  // Without keep-alive, the answer to the second HTTP/1.0 request says close and the connection
  // ends.
  old.send("GET /g HTTP/1.0\r\n\r\n");
  const std::string last = old.readUntilClosed(closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(webtest::bodyOf(last), "path=/g");
  EXPECT_EQ(webtest::headerValue(last, "Connection"), "close");
}

TEST_F(WebServerTest, StatusLinesSayWhatTheirStatusIs) {
  startServer();
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},
      {409, "Conflict"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
  };
  // Each case uses a fresh connection, and only the status line up to its first CR LF is compared.
  for (const auto& [status, phrase] : cases) {
    TWebTestSocket socket(fServer->getPort());
    socket.send("GET /status/" + std::to_string(status) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = socket.readResponse();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")),
              "HTTP/1.1 " + std::to_string(status) + " " + phrase);
  }
}

TEST_F(WebServerTest, RefusalsBelowAJsonPathCarryJson) {
  TWebServerSettings settings = loopbackSettings();
  // Refusals for paths starting with "/api/" carry a JSON error body.
  settings.Limits.JsonPaths = {"/api/"};
  startServer(settings);
  struct TCase {
    const char* What;
    std::string Request;
    int Status;
    const char* Body; // "" a text body
  };
  // The chunk size 10001 is hexadecimal, one more than 0x10000; "/big" lies outside "/api/" and so
  // gets the plain text refusal.
  const TCase cases[] = {
      {"a body over the limit", "POST /api/m HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413,
       R"({"error":{"code":"too_large","message":"413 Payload Too Large"}})"},
      {"a chunk over the limit",
       "POST /api/m HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", 413,
       R"({"error":{"code":"too_large","message":"413 Payload Too Large"}})"},
      {"a target over the limit", "GET /api/" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414,
       R"({"error":{"code":"too_large","message":"414 URI Too Long"}})"},
      {"another path", "POST /big HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413, ""},
  };
  for (const TCase& c : cases) {
    TWebTestSocket socket(fServer->getPort());
    socket.send(c.Request);
    bool closed = false;
    const std::string answer = socket.readUntilClosed(closed);
    EXPECT_EQ(webtest::statusOf(answer), c.Status) << c.What;
    // An empty Body marks a case that is answered in plain text.
    if (c.Body[0] != '\0') {
      EXPECT_EQ(webtest::headerValue(answer, "Content-Type"), "application/json; charset=utf-8")
          << c.What;
      EXPECT_EQ(webtest::bodyOf(answer), c.Body) << c.What;
    } else {
      EXPECT_EQ(webtest::headerValue(answer, "Content-Type"), "text/plain") << c.What;
    }
  }
}

TEST_F(WebServerTest, ReadsChunkedBodiesAndAnswersExpectContinue) {
  startServer();
  TWebTestSocket chunked(fServer->getPort());
  chunked.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  chunked.send("3\r\nabc\r\n");
  chunked.send("2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(webtest::statusOf(chunked.readResponse()), 200);
  EXPECT_EQ(lastSeen().Body, "abcde");

  TWebTestSocket expecting(fServer->getPort());
  expecting.send("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                 "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(webtest::statusOf(expecting.readResponse()), 100);
  expecting.send("body");
  EXPECT_EQ(webtest::bodyOf(expecting.readResponse()), "path=/e");
  EXPECT_EQ(lastSeen().Body, "body");
}

TEST_F(WebServerTest, RefusesOversizedRequestsAndServesOn) {
  startServer();
  auto c = client();
  // httplib sends the 65537 bytes with a Content-Length, and the 413 must still come back to it.
  auto big = c.Post("/big", std::string(65537, 'x'), "text/plain");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // The form body is only 9002 bytes, yet 413 is expected.
  auto form = c.Post("/form", "a=" + std::string(9000, 'x'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 413); // the limit of form bodies

  TWebTestSocket longUri(fServer->getPort());
  longUri.send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(webtest::statusOf(longUri.readUntilClosed(closed)), 414);
  EXPECT_TRUE(closed);

  TWebTestSocket bigHead(fServer->getPort());
  bigHead.send("GET / HTTP/1.1\r\n");
  // 400 filler lines of about 52 to 55 bytes each make a head of over 20000 bytes, sent in pieces
  // so that it grows across reads.
  for (int i = 0; i < 400; ++i) {
    bigHead.send("X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n");
  }
  EXPECT_EQ(webtest::statusOf(bigHead.readUntilClosed(closed)), 431);

  TWebTestSocket smuggle(fServer->getPort());
  // Both Content-Length and chunked Transfer-Encoding: refused 400 before any body is read.
  smuggle.send("POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(webtest::statusOf(smuggle.readUntilClosed(closed)), 400);

  // None of the refused requests reached the hook, and the server still serves afterwards.
  EXPECT_TRUE(seen().empty());
  auto after = c.Get("/after");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(WebServerTest, RefusesConnectionsOverTheMaximum) {
  TWebServerSettings settings = loopbackSettings();
  // Three connections at most.
  settings.MaxConnections = 3;
  startServer(settings);
  // Requests under way on every connection: none is idle, so none can make room.
  std::vector<std::unique_ptr<TWebTestSocket>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<TWebTestSocket>(fServer->getPort()));
    open.back()->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(waitFor([&] { return fGate.inside() == 3; }));
  TWebTestSocket extra(fServer->getPort());
  bool closed = false;
  EXPECT_EQ(webtest::statusOf(extra.readUntilClosed(closed)), 503);
  EXPECT_TRUE(closed);
  fGate.open();
  for (auto& connection : open) {
    EXPECT_EQ(webtest::statusOf(connection->readResponse()), 200);
  }
  // Dropping one connection frees a slot; waitFor retries a fresh connection until one is admitted
  // and answered 200.
  open.pop_back();
  EXPECT_TRUE(waitFor([&] {
    TWebTestSocket again(fServer->getPort());
    again.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    return webtest::statusOf(again.readResponse()) == 200;
  }));
}

TEST_F(WebServerTest, StopLetsRequestsInProgressFinish) {
  startServer();
  const int port = fServer->getPort();
  std::string held;
  std::thread holder([&] {
    TWebTestSocket raw(port);
    raw.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    held = raw.readResponse();
  });
  TWebTestSocket idle(port);
  TWebTestSocket halfSent(port);
  // A head that is never finished.
  halfSent.send("GET /never HTTP/1.1\r\n");
  ASSERT_TRUE(waitFor([&] { return fGate.inside() == 1; }));

  std::atomic<bool> stopped{false};
  // stop blocks until the held request has finished, so it runs on its own thread and sets stopped
  // when it returns.
  std::thread stopper([&] {
    fServer->stop();
    stopped = true;
  });
  bool closed = false;
  idle.readUntilClosed(closed);
  EXPECT_TRUE(closed);
  halfSent.readUntilClosed(closed);
  EXPECT_TRUE(closed);
  // waitFor tries until a connect fails, which shows the listener is closed while stop is still
  // under way.
  EXPECT_TRUE(waitFor([&] { return !TWebTestSocket(port).connected(); })); // no longer listening
  EXPECT_FALSE(stopped);                                                   // still answering

  fGate.open();
  holder.join();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(webtest::statusOf(held), 200);
  EXPECT_EQ(webtest::bodyOf(held), "path=/hold");
  // An answer sent during a stop tells the client the connection closes.
  EXPECT_EQ(webtest::headerValue(held, "Connection"), "close");
  EXPECT_FALSE(fServer->isRunning());
  fServer->stop(); // again: nothing to do
}

TEST_F(WebServerTest, ReportsAPortThatCannotBeBound) {
  startServer();
  TWebServerSettings settings = loopbackSettings();
  settings.Port = fServer->getPort();
  // A second server on the port the first one holds.
  TWebServer second(settings);
  const TWebStartResult result = second.start();
  EXPECT_FALSE(result);
  // The result converts to false, carries the errno of the failed bind and names the port in its
  // message.
  EXPECT_EQ(result.error, EADDRINUSE);
  EXPECT_NE(result.message().find(std::to_string(settings.Port)), std::string::npos);
  EXPECT_FALSE(fServer->start()); // runs already
}

// A handler learns whether its answer went out whole: a plain GET yes; a HEAD (no body), an
// answer replaced by the error answer and one whose client reset the connection half-way
// (64 MB, more than the socket buffers hold) no.
TEST(WebServerWrittenTest, TellsTheHandlerWhetherItsAnswerWentOutWhole) {
  TWebServer server(loopbackSettings());
  std::mutex cs;
  std::vector<std::pair<std::string, bool>> told;
  server.getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest, TWebResponse& aResponse) {
    aResponse.ContentType = "text/plain";
    // 64 << 20 bytes, 64 MiB.
    aResponse.Body = aRequest.Path == "/big" ? std::string(64 << 20, 'x') : "small";
    // The name is captured by value because OnWritten can run after aRequest is gone; it is told
    // whether the whole answer was written.
    aResponse.OnWritten = [&, name = aRequest.Method + " " + aRequest.Path](bool aComplete) {
      std::lock_guard<std::mutex> lock(cs);
      told.emplace_back(name, aComplete);
    };
    if (aRequest.Path == "/fail") {
      // OnWritten is already set when the handler throws, so it still hears false when the error
      // answer goes out instead.
      throw std::runtime_error("handler failed");
    }
  };
  ASSERT_TRUE(server.start());
  const auto toldNow = [&] {
    std::lock_guard<std::mutex> lock(cs);
    return told;
  };
  using TTold = std::vector<std::pair<std::string, bool>>;
  {
    TWebTestSocket socket(server.getPort());
    ASSERT_TRUE(socket.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(webtest::bodyOf(socket.readResponse()), "small");
    ASSERT_TRUE(socket.send("HEAD /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The HEAD answer has no body to read; the third entry in told shows it was handled.
    ASSERT_TRUE(waitFor([&] { return toldNow().size() == 2; }));
    ASSERT_TRUE(socket.send("GET /fail HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(waitFor([&] { return toldNow().size() == 3; }));
  }
  EXPECT_EQ(toldNow(), (TTold{{"GET /small", true}, {"HEAD /small", false}, {"GET /fail", false}}));
  {
    TWebTestSocket socket(server.getPort());
    ASSERT_TRUE(socket.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The first bytes read must start a 200 status line; reset then ends the connection while most
    // of the 64 MiB is still unsent.
    EXPECT_EQ(socket.readSome().rfind("HTTP/1.1 200", 0), 0u);
    socket.reset();
  }
  ASSERT_TRUE(waitFor([&] { return toldNow().size() == 4; }));
  EXPECT_EQ(toldNow().back(), (std::pair<std::string, bool>{"GET /big", false}));
}

// A body written while it goes out: chunked to an HTTP/1.1 client, which keeps its connection
// for the next request; up to the end of the connection to an HTTP/1.0 client; cut off (no
// last chunk) when its writer gives up, and the handler hears which.
TEST(WebServerWrittenTest, WritesABodyPieceByPieceAsItsWriterMakesIt) {
  TWebServer server(loopbackSettings());
  std::mutex cs;
  std::vector<std::pair<std::string, bool>> told;
  server.getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest, TWebResponse& aResponse) {
    aResponse.ContentType = "text/plain";
    aResponse.Body = "not sent";
    const bool giveUp = aRequest.Path == "/cut";
    aResponse.BodyWriter = [giveUp](const TWebResponse::TWebBodySink& aWrite) {
      // The && chain stops at the first false: for /cut the writer writes "alpha" and the empty
      // piece, then returns false without the 100000 b's. The empty piece adds nothing to the
      // wire, as the /cut answer below holds only the "alpha" chunk.
      return aWrite("alpha") && aWrite("") && !giveUp && aWrite(std::string(100000, 'b'));
    };
    aResponse.OnWritten = [&, name = aRequest.ProtocolVersion + " " + aRequest.Path](bool aDone) {
      std::lock_guard<std::mutex> lock(cs);
      told.emplace_back(name, aDone);
    };
  };
  ASSERT_TRUE(server.start());
  const auto toldNow = [&] {
    std::lock_guard<std::mutex> lock(cs);
    return told;
  };
  using TTold = std::vector<std::pair<std::string, bool>>;
  // The whole body the writer produces when it does not give up.
  const std::string whole = "alpha" + std::string(100000, 'b');

  httplib::Client client("127.0.0.1", server.getPort());
  // Two GETs on one kept-alive client: the chunked answer must leave the connection fit for the
  // next request.
  client.set_keep_alive(true);
  for (int i = 0; i < 2; ++i) {
    const auto result = client.Get("/stream");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, whole);
    EXPECT_EQ(result->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(result->has_header("Content-Length"));
  }
  ASSERT_TRUE(waitFor([&] { return toldNow().size() == 2; }));

  bool closed = false;
  {
    TWebTestSocket socket(server.getPort());
    ASSERT_TRUE(socket.send("GET /old HTTP/1.0\r\n\r\n"));
    const std::string answer = socket.readUntilClosed(closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(webtest::bodyOf(answer), whole);
    EXPECT_EQ(webtest::headerValue(answer, "Connection"), "close");
    // To HTTP/1.0 the body goes out without chunk framing and ends with the connection.
    EXPECT_EQ(webtest::headerCount(answer, "Transfer-Encoding"), 0);
  }
  {
    TWebTestSocket socket(server.getPort());
    ASSERT_TRUE(socket.send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string answer = socket.readUntilClosed(closed);
    ASSERT_TRUE(closed) << "the connection ends with the cut";
    // 5 is the hex size of "alpha"; the missing last chunk lets the client tell the body was cut.
    EXPECT_EQ(webtest::bodyOf(answer), "5\r\nalpha\r\n") << "no last chunk";
  }
  ASSERT_TRUE(waitFor([&] { return toldNow().size() == 4; }));
  EXPECT_EQ(toldNow(), (TTold{{"HTTP/1.1 /stream", true},
                              {"HTTP/1.1 /stream", true},
                              {"HTTP/1.0 /old", true},
                              {"HTTP/1.1 /cut", false}}));
}

} // namespace

namespace {

// A handler that parks "/park" requests (answering them when a test says so), answers
// "/early" through a park before it returns, and "/fast" at once.
class TParkingHandler {
public:
  void operator()(const TWebRequest& aRequest, TWebResponse& aResponse) {
    aResponse.ContentType = "text/plain";
    if (aRequest.Path == "/fast") {
      aResponse.Body = "fast";
      return;
    }
    // The time-out comes from the timeout query field in milliseconds, and is one minute when that
    // field is empty or absent.
    const auto timeout =
        aRequest.getQueryParam("timeout").empty()
            ? std::chrono::milliseconds(std::chrono::minutes(1))
            : std::chrono::milliseconds(std::stoi(aRequest.getQueryParam("timeout")));
    // Setting Park leaves the answer to park->answer, or to TimeoutAnswer once the time-out
    // passes.
    auto park = std::make_shared<TWebParkedAnswer>(timeout);
    park->TimeoutAnswer.Status = 503;
    park->TimeoutAnswer.Body = "too late";
    aResponse.Park = park;
    if (aRequest.Path == "/early") {
      TWebResponse answer;
      answer.Body = "early";
      // Answered before the handler returns; the server still sends that answer.
      park->answer(answer);
      return;
    }
    std::lock_guard<std::mutex> lock(fCS);
    // Kept in arrival order, so index i is the i-th parked request.
    fParked.push_back(park);
  }
  std::size_t parkedCount() {
    std::lock_guard<std::mutex> lock(fCS);
    return fParked.size();
  }
  // Returns what TWebParkedAnswer::answer returns, which the tests expect to be false once the
  // park was answered, timed out or its client went away.
  bool answer(std::size_t aIndex, const std::string& aBody) {
    std::shared_ptr<TWebParkedAnswer> park;
    {
      std::lock_guard<std::mutex> lock(fCS);
      // at throws for an index not yet parked.
      park = fParked.at(aIndex);
    }
    TWebResponse answer;
    answer.ContentType = "text/plain";
    answer.Body = aBody;
    return park->answer(answer);
  }

private:
  std::mutex fCS;
  std::vector<std::shared_ptr<TWebParkedAnswer>> fParked;
};

TEST(WebServerParkTest, ParkedRequestsHoldNoWorkerAndGetTheirAnswerWhenItComes) {
  TWebServerSettings settings = loopbackSettings();
  settings.WorkerCount = 2;
  TWebServer server(settings);
  TParkingHandler handler;
  server.getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest, TWebResponse& aResponse) {
    handler(aRequest, aResponse);
  };
  ASSERT_TRUE(server.start());
  std::vector<std::unique_ptr<TWebTestSocket>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<TWebTestSocket>(server.getPort()));
    ASSERT_TRUE(clients.back()->send("GET /park HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waiting for each park before the next connection keeps fParked in the same order as clients.
    ASSERT_TRUE(waitFor([&] { return handler.parkedCount() == clients.size(); })) << i;
  }
  // Ten waiting requests, two workers: an unrelated request is still served at once.
  TWebTestSocket other(server.getPort());
  // Two workers and ten parked requests, yet /fast and /early on another connection are answered.
  ASSERT_TRUE(other.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(webtest::bodyOf(other.readResponse()), "fast");
  ASSERT_TRUE(other.send("GET /early HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(webtest::bodyOf(other.readResponse()), "early");

  // Answered from another thread, last first: each connection gets its own answer.
  std::thread answering([&] {
    // i-- > 0 counts down from size - 1 to 0.
    for (std::size_t i = clients.size(); i-- > 0;) {
      EXPECT_TRUE(handler.answer(i, "answer " + std::to_string(i)));
    }
  });
  answering.join();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::string response = clients[i]->readResponse();
    EXPECT_EQ(webtest::statusOf(response), 200) << i;
    EXPECT_EQ(webtest::bodyOf(response), "answer " + std::to_string(i));
  }
  EXPECT_FALSE(handler.answer(0, "twice")) << "only the first answer counts";
  // The connection carries requests after its parked one.
  ASSERT_TRUE(clients[0]->send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(webtest::bodyOf(clients[0]->readResponse()), "fast");
}

TEST(WebServerParkTest, AParkedRequestEndsWithItsTimeOutOrItsClient) {
  TWebServer server(loopbackSettings());
  TParkingHandler handler;
  server.getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest, TWebResponse& aResponse) {
    handler(aRequest, aResponse);
  };
  ASSERT_TRUE(server.start());
  TWebTestSocket late(server.getPort());
  // A 200 ms time-out, so TimeoutAnswer's 503 "too late" goes out.
  ASSERT_TRUE(late.send("GET /park?timeout=200 HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string response = late.readResponse();
  EXPECT_EQ(webtest::statusOf(response), 503);
  EXPECT_EQ(webtest::bodyOf(response), "too late");
  // Index 0 is the timed-out park; an answer given now is refused.
  EXPECT_FALSE(handler.answer(0, "after the time-out"));

  auto gone = std::make_unique<TWebTestSocket>(server.getPort());
  ASSERT_TRUE(gone->send("GET /park HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(waitFor([&] { return handler.parkedCount() == 2; }));
  // Two open connections: late and gone.
  ASSERT_EQ(server.getOpenConnectionCount(), 2);
  gone.reset(); // the client closes its connection
  EXPECT_TRUE(waitFor([&] { return server.getOpenConnectionCount() == 1; }))
      << "a client that went away frees its connection at once";
  // The park of the closed connection refuses the answer.
  EXPECT_FALSE(handler.answer(1, "to nobody"));
}

} // namespace

// A parked answer tells its status once, whenever it is known: given later, given before,
// the time-out's, or never for a connection that went away.
TEST(WebParkedAnswerTest, TellsTheStatusItGoesOutWithOnce) {
  // Before and After run around whenAnswered, so each case decides whether the status is known at
  // registration or comes later.
  struct TCase {
    const char* Name;
    std::function<void(TWebParkedAnswer&)> Before; // before whenAnswered
    std::function<void(TWebParkedAnswer&)> After;  // after it
    std::vector<int> Told;
  };
  // Builds an action that answers a park with the given status.
  const auto answer = [](int aStatus) {
    return [aStatus](TWebParkedAnswer& aPark) {
      TWebResponse response;
      response.Status = aStatus;
      aPark.answer(response);
    };
  };
  const auto nothing = [](TWebParkedAnswer&) {};
  // In "timed out", takeText is called with no answer given, and the status told is
  // TimeoutAnswer's 202; in "went away", drop comes first and the answer after it tells nothing.
  const TCase cases[] = {
      {"answered later",
       nothing,
       [&](TWebParkedAnswer& aPark) {
         answer(200)(aPark);
         answer(500)(aPark); // only the first answer counts
       },
       {200}},
      {"answered before", answer(500), nothing, {500}},
      {"timed out", nothing, [](TWebParkedAnswer& aPark) { (void)aPark.takeText(); }, {202}},
      {"went away", [](TWebParkedAnswer& aPark) { aPark.drop(); }, answer(200), {}},
  };
  for (const TCase& c : cases) {
    TWebParkedAnswer park;
    // 202 sets the time-out case apart from the answered ones.
    park.TimeoutAnswer.Status = 202;
    std::vector<int> told;
    c.Before(park);
    // The callback appends every status it is told, so one entry or none shows it is told at most
    // once.
    park.whenAnswered([&](int aStatus) { told.push_back(aStatus); });
    c.After(park);
    EXPECT_EQ(told, c.Told) << c.Name;
  }
}
