// The HTTP server against bad clients, each from a raw socket on loopback: the abusive client
// comes from 127.0.0.2, so that the server can tell it from the well-behaved one (127.0.0.1).
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"
#include "webframework/WebServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::waitFor;
using webtest::TWebTestSocket;

// Per-address counts such as getOpenConnectionCount(SC_ABUSER) keep the abuser's connections apart
// from the well-behaved client's by this source address.
constexpr const char* SC_ABUSER = "127.0.0.2";

// The resident memory of this process, in bytes.
long residentBytes() {
  // The second field of /proc/self/statm is the resident set in pages; the first, the total size,
  // is read only to skip it, and a failed read leaves 0.
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class WebServerAbuseTest : public ::testing::Test {
protected:
  // Settings come by value so that each test can pass its own while the address and port are
  // forced; port 0 lets the system pick a free port, read back through getPort.
  void startServer(TWebServerSettings aSettings = {}) {
    aSettings.Address = "127.0.0.1";
    aSettings.Port = 0;
    fServer = std::make_unique<TWebServer>(aSettings);
    // Handlers run on worker threads, so every request reaching the core hook is recorded as
    // "method path bodysize" under fCSSeen.
    fServer->getRouter().OnInvalidCommand = [this](const TWebRequest& aRequest,
                                                   TWebResponse& aResponse) {
      {
        std::lock_guard<std::mutex> lock(fCSSeen);
        fSeen.push_back(aRequest.Method + " " + aRequest.Path + " " +
                        std::to_string(aRequest.Body.size()));
      }
      aResponse.Status = 200;
      aResponse.ContentType = "text/plain";
      aResponse.Body = "path=" + aRequest.Path;
    };
    ASSERT_TRUE(fServer->start());
  }

  int port() const { return fServer->getPort(); }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(fCSSeen);
    return fSeen;
  }

  // One request from a new connection of the well-behaved client; its status.
  int fetch(const std::string& aPath) {
    // The socket closes when the call returns, so each fetch frees its connection slot again.
    TWebTestSocket client(port());
    client.send("GET " + aPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return webtest::statusOf(client.readResponse());
  }

  std::unique_ptr<TWebServer> fServer;
  std::mutex fCSSeen;
  std::vector<std::string> fSeen;
};

TEST_F(WebServerAbuseTest, AHundredMegabyteChunkedBodyIsRefusedWithoutGrowingTheMemory) {
  startServer();
  // The warm-up request is the only one the hook should see, which is why seen() must hold exactly
  // one entry afterwards.
  ASSERT_EQ(fetch("/warm"), 200); // threads and buffers of an ordinary request exist
  const long before = residentBytes();

  TWebTestSocket abuser(port(), SC_ABUSER);
  ASSERT_TRUE(abuser.connected());
  abuser.send("POST /sendsms HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The size line "10000" is hexadecimal for the 0x10000 data bytes that follow, so each piece is
  // one well-framed chunk.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n"; // 64 KiB each
  const long total = 100L * 1024 * 1024;
  long sent = 0;
  // The loop also ends after 60 s, so a server that neither reads nor refuses cannot hang the
  // test.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (sent < total && std::chrono::steady_clock::now() < giveUp) {
    // sendSome may write only part of the piece; taking the offset as sent modulo the chunk size
    // resumes inside the current chunk, so the stream stays framed. A negative result means the
    // server closed or reset the connection.
    const long n = abuser.sendSome(std::string_view(chunk).substr(sent % chunk.size()), 1s);
    if (n < 0) {
      break; // the server has had enough
    }
    sent += n;
  }
  bool closed = false;
  const std::string answer = abuser.readUntilClosed(closed);
  EXPECT_EQ(webtest::statusOf(answer), 413) << answer;
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen().size(), 1u) << "the refused request reached the hook";

  // A server that buffered the body would grow by about 100 MiB, so growth under 16 MiB shows the
  // data was not kept.
  const long grown = residentBytes() - before;
  EXPECT_LT(grown, 16L * 1024 * 1024) << "sent " << sent << " bytes";
  EXPECT_EQ(fetch("/after"), 200);
}

TEST_F(WebServerAbuseTest, SlowChunkedAndContinueBodiesHoldNoWorker) {
  TWebServerSettings settings;
  // One worker and a long request time-out: if any of the sixteen stalled connections held the
  // worker, the fast fetches below would wait for 60 s.
  settings.WorkerCount = 1;
  settings.RequestTimeout = 60s;
  startServer(settings);
  std::vector<std::unique_ptr<TWebTestSocket>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<TWebTestSocket>(port(), SC_ABUSER));
    // Announces a 5-byte chunk and sends only two bytes of it.
    slow.back()->send("POST /slow HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
    slow.push_back(std::make_unique<TWebTestSocket>(port(), SC_ABUSER));
    slow.back()->send("POST /slow HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(webtest::statusOf(slow.back()->readResponse()), 100); // from the listener
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fetch("/fast"), 200) << i;
  }
  // The bodies that do come are served whole.
  slow[0]->send("cde\r\n0\r\n\r\n");
  // slow[0] completes its chunk with "cde" and sends the last chunk, and slow[1] sends its four
  // bytes; only then are their requests answered.
  EXPECT_EQ(webtest::bodyOf(slow[0]->readResponse()), "path=/slow");
  slow[1]->send("body");
  EXPECT_EQ(webtest::bodyOf(slow[1]->readResponse()), "path=/slow");
  // 5 and 4 are the decoded body sizes, and their place after the five fast requests shows the
  // stalled requests reached the hook only once their bodies were whole.
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"GET /fast 0", "GET /fast 0", "GET /fast 0", "GET /fast 0",
                                      "GET /fast 0", "POST /slow 5", "POST /slow 4"}));

  // A chunked body framed in tiny pieces is refused like one over the size limit.
  TWebTestSocket tiny(port(), SC_ABUSER);
  std::string pieces;
  // Each piece "1;x\r\nx\r\n" is 8 bytes carrying one data byte, so 20000 pieces send 160000 bytes
  // for a body of 20000 bytes.
  for (int i = 0; i < 20000; ++i) {
    pieces += "1;x\r\nx\r\n";
  }
  tiny.send("POST /tiny HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The result is not checked, because the server may refuse and close before all of it is
  // written.
  tiny.sendSome(pieces, 1s);
  bool closed = false;
  EXPECT_EQ(webtest::statusOf(tiny.readUntilClosed(closed)), 413);
}

TEST_F(WebServerAbuseTest, ABodyTricklingInIsCutOffByTheTimeLimitOfTheWholeRequest) {
  TWebServerSettings settings;
  // A short limit on the whole request; the trickle below would otherwise keep the connection
  // going for at least 400 × 20 ms.
  settings.RequestTimeout = 400ms;
  startServer(settings);
  TWebTestSocket trickle(port(), SC_ABUSER);
  trickle.send("POST /t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  int sentPieces = 0;
  bool closed = false;
  std::string answer;
  // One byte of chunk data at a time keeps the connection busy but never finishes it.
  while (sentPieces < 400 && trickle.send(sentPieces == 0 ? "ffff\r\nx" : "x")) {
    ++sentPieces;
    // Each 20 ms read is both the pause between bytes and the check whether the server has
    // answered or closed.
    answer = trickle.readUntilClosed(closed, 20ms);
    if (closed || !answer.empty()) {
      break;
    }
  }
  if (answer.empty()) {
    answer = trickle.readUntilClosed(closed);
  }
  EXPECT_EQ(webtest::statusOf(answer), 408);
  // Fewer than 400 pieces shows the server answered while bytes were still coming, so the steady
  // trickle did not keep the request alive.
  EXPECT_LT(sentPieces, 400);
  EXPECT_TRUE(seen().empty());
}

TEST_F(WebServerAbuseTest, SixHundredIdleConnectionsOfOneClientLeaveTheOthersServed) {
  startServer();
  std::vector<std::unique_ptr<TWebTestSocket>> idle;
  // 600 connections from one address that never send a byte.
  for (int i = 0; i < 600; ++i) {
    idle.push_back(std::make_unique<TWebTestSocket>(port(), SC_ABUSER));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(fetch("/served"), 200) << i;
  }
  // The server closes the surplus on its own; waitFor polls until the abuser's count is down to
  // the per-address limit.
  const int limit = fServer->getSettings().MaxConnectionsPerAddress;
  EXPECT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount(SC_ABUSER) <= limit; }));
  EXPECT_GT(fServer->getOpenConnectionCount(SC_ABUSER), 0);
  // The abuser's newest connections are the ones still open.
  idle.back()->send("GET /last HTTP/1.1\r\n\r\n");
  EXPECT_EQ(webtest::statusOf(idle.back()->readResponse()), 200);
  bool closed = false;
  // The abuser's oldest connection must be seen closed within 2 s.
  idle.front()->readUntilClosed(closed, 2s);
  EXPECT_TRUE(closed);
}

TEST_F(WebServerAbuseTest, AFullServerClosesIdleConnectionsOfTheBiggestHolderFirst) {
  TWebServerSettings settings;
  // Room for six connections, five per address, and time-outs long enough that nothing closes by
  // itself during the test.
  settings.MaxConnections = 6;
  settings.MaxConnectionsPerAddress = 5;
  settings.KeepAliveTimeout = 60s;
  settings.RequestTimeout = 60s;
  startServer(settings);
  TWebTestSocket kept(port()); // the well-behaved client's idle connection
  // Waiting here makes sure the server holds the kept connection before the abuser's five arrive.
  ASSERT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount() == 1; }));
  std::vector<std::unique_ptr<TWebTestSocket>> abuser;
  abuser.reserve(5);
  for (int i = 0; i < 5; ++i) {
    abuser.push_back(std::make_unique<TWebTestSocket>(port(), SC_ABUSER));
  }
  ASSERT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount() == 6; }));
  EXPECT_EQ(fetch("/in"), 200); // the server is full: an idle connection of 127.0.0.2 went
  kept.send("GET /kept HTTP/1.1\r\n\r\n");
  EXPECT_EQ(webtest::bodyOf(kept.readResponse()), "path=/kept");

  // With requests under way on all of them nothing can be closed: a newcomer is refused.
  std::mutex gate;
  std::condition_variable changed;
  // inside counts handlers blocked in the hook; open, set by release, lets all of them return.
  int inside = 0;
  bool open = false;
  const auto release = [&] {
    std::lock_guard<std::mutex> lock(gate);
    open = true;
    changed.notify_all();
  };
  // The handlers wait on this test's locals: they are released, and the server stopped, before
  // those go.
  struct TReleaseAtEnd {
    std::function<void()> Release;
    TWebServer& Server;
    // Declared after gate, changed and the flags, so it is destroyed before them even when an
    // ASSERT returns early.
    ~TReleaseAtEnd() {
      Release();
      Server.stop();
    }
  } releaseAtEnd{release, *fServer};
  // From here on every request blocks in this hook, which replaces the one recording into fSeen.
  fServer->getRouter().OnInvalidCommand = [&](const TWebRequest&, TWebResponse& aResponse) {
    std::unique_lock<std::mutex> lock(gate);
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    aResponse.Body = "released";
  };
  bool closed = false;
  // The front socket is the abuser's oldest connection, the one the server closed to make room.
  abuser.front()->readUntilClosed(closed, 2s);
  EXPECT_TRUE(closed) << "the longest idle connection went for \"/in\"";
  abuser.erase(abuser.begin());
  // Five left: kept and four abuser connections, after fetch closed its own.
  ASSERT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount() == 5; })); // "/in" closed
  // other fills the sixth slot, and each of the six connections then gets a request that blocks in
  // the hook.
  TWebTestSocket other(port());
  for (auto* socket :
       {&kept, &other, abuser[0].get(), abuser[1].get(), abuser[2].get(), abuser[3].get()}) {
    socket->send("GET /hold HTTP/1.1\r\n\r\n");
  }
  {
    std::unique_lock<std::mutex> lock(gate);
    // All six handlers must be inside at once before the newcomer tries, so that no connection is
    // idle.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside == 6; }));
  }
  TWebTestSocket refused(port());
  // With no idle connection to close and no free slot, the newcomer gets 503 and is closed.
  EXPECT_EQ(webtest::statusOf(refused.readUntilClosed(closed)), 503);
  release();
  EXPECT_EQ(webtest::bodyOf(kept.readResponse()), "released");
}

TEST_F(WebServerAbuseTest, AHeldBackAnswerHoldsNoWorker) {
  TWebServerSettings settings;
  // One worker: if the held answer kept it, the fetches below could not be served.
  settings.WorkerCount = 1;
  startServer(settings);
  std::atomic<bool> held{false};
  fServer->getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest,
                                              TWebResponse& aResponse) {
    aResponse.Body = "path=" + aRequest.Path;
    if (aRequest.Path == "/held") {
      // HoldUntil delays the answer by 60 s after the handler has returned.
      aResponse.HoldUntil = std::chrono::steady_clock::now() + 60s;
      held = true;
    }
  };
  TWebTestSocket waiting(port(), SC_ABUSER);
  // Two pipelined requests; /next must wait behind the held answer because answers go out in
  // order.
  waiting.send("GET /held HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return held.load(); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch("/meanwhile"), 200) << i; // the one worker is free
  }
  // Nothing arrives within 200 ms: /held is held back and /next waits behind it.
  EXPECT_EQ(waiting.readResponse(200ms), "");
  fServer->stop(); // a held answer is dropped with its connection
  bool closed = false;
  waiting.readUntilClosed(closed);
  EXPECT_TRUE(closed);

  // A new server on a new free port with a new hook.
  startServer(settings);
  fServer->getRouter().OnInvalidCommand = [](const TWebRequest& aRequest, TWebResponse& aResponse) {
    aResponse.Body = "path=" + aRequest.Path;
    if (aRequest.Path == "/held") {
      aResponse.HoldUntil = std::chrono::steady_clock::now() + 300ms;
    }
  };
  TWebTestSocket again(port(), SC_ABUSER);
  again.send("GET /held HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  // With 300 ms the held answer goes out, followed by /next on the same connection.
  EXPECT_EQ(webtest::bodyOf(again.readResponse()), "path=/held");
  EXPECT_EQ(webtest::bodyOf(again.readResponse()), "path=/next"); // the connection goes on
}

// Answers held back for slowed guessers cannot fill the server: a newcomer from elsewhere
// closes one of them, of the address holding the most. At its own limit a guesser waits for
// its answers.
TEST_F(WebServerAbuseTest, HeldBackAnswersMakeRoomForOthersButNotForTheirOwnAddress) {
  TWebServerSettings settings;
  settings.MaxConnections = 6;
  settings.MaxConnectionsPerAddress = 4;
  startServer(settings);
  std::atomic<int> held{0};
  fServer->getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest,
                                              TWebResponse& aResponse) {
    aResponse.Body = "path=" + aRequest.Path;
    if (aRequest.Path == "/held") {
      aResponse.HoldUntil = std::chrono::steady_clock::now() + 60s;
      ++held;
    }
  };
  std::vector<std::unique_ptr<TWebTestSocket>> guesses;
  for (const char* from : {SC_ABUSER, SC_ABUSER, SC_ABUSER, SC_ABUSER, "127.0.0.3", "127.0.0.3"}) {
    guesses.push_back(std::make_unique<TWebTestSocket>(port(), from));
    guesses.back()->send("GET /held HTTP/1.1\r\n\r\n");
  }
  // All six answers are held for 60 s, so no connection is idle.
  ASSERT_TRUE(waitFor([&] { return held == 6; }));
  EXPECT_EQ(fServer->getOpenConnectionCount(), 6);

  TWebTestSocket own(port(), SC_ABUSER);
  bool closed = false;
  EXPECT_EQ(webtest::statusOf(own.readUntilClosed(closed)), 503) << "it waits for its answers";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch("/in"), 200) << i;
  }
  int gone = 0;
  for (std::size_t i = 0; i < guesses.size(); ++i) {
    closed = false;
    // 200 ms per socket: a held connection either stays silent and open or is closed without any
    // answer.
    const std::string answer = guesses[i]->readUntilClosed(closed, 200ms);
    EXPECT_EQ(answer, "") << "no answer comes early";
    if (closed) {
      ++gone;
      // Indexes 0 to 3 are the connections from 127.0.0.2.
      EXPECT_LT(i, 4u) << "the address holding the most goes first";
    }
  }
  EXPECT_GE(gone, 1);
}

// A stop refuses the requests no worker has begun and waits only for those under way.
TEST_F(WebServerAbuseTest, AStopRefusesQueuedRequestsAndWaitsForThoseUnderWay) {
  TWebServerSettings settings;
  // One worker, busy with /first, so the five later requests can only queue.
  settings.WorkerCount = 1;
  startServer(settings);
  std::mutex gate;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;
  fServer->getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest,
                                              TWebResponse& aResponse) {
    std::unique_lock<std::mutex> lock(gate);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    aResponse.Body = "path=" + aRequest.Path;
  };
  TWebTestSocket underWay(port());
  underWay.send("GET /first HTTP/1.1\r\n\r\n");
  {
    std::unique_lock<std::mutex> lock(gate);
    // The handler for /first must be inside before the others are sent.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside; }));
  }
  std::vector<std::unique_ptr<TWebTestSocket>> queued;
  for (int i = 0; i < 5; ++i) {
    queued.push_back(std::make_unique<TWebTestSocket>(port(), SC_ABUSER));
    queued.back()->send("GET /queued HTTP/1.1\r\n\r\n");
  }
  // Six open connections: the one under way and the five queued.
  ASSERT_TRUE(waitFor([&] { return fServer->getOpenConnectionCount() == 6; }));
  // stop runs on its own thread because it blocks until /first is done, which needs the gate
  // opened below.
  std::thread stopper([&] { fServer->stop(); });
  for (auto& socket : queued) {
    bool closed = false;
    // Every queued request is refused with 503 while /first is still blocked in the handler.
    EXPECT_EQ(webtest::statusOf(socket->readUntilClosed(closed)), 503);
  }
  {
    std::lock_guard<std::mutex> lock(gate);
    open = true;
    changed.notify_all();
  }
  // The request under way is answered in full before stop returns.
  EXPECT_EQ(webtest::bodyOf(underWay.readResponse()), "path=/first");
  stopper.join();
  EXPECT_EQ(seen().size(), 0u) << "the counting hook was replaced; nothing else ran";
}

} // namespace
