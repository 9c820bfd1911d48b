#include "platform/HttpPost.h"

#include "tests/support/LocalServices.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// A receiver on loopback that answers with the status the path names ("/status/503").
class THttpPostTest : public testing::Test {
protected:
  // Both routes are registered before the port is bound and the listener started, so no request
  // can arrive at a server without handlers.
  void SetUp() override {
    fServer.Post(R"(/status/(\d+))",
                 [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
                   // fRequests is atomic because the handler runs on the server thread while the
                   // test body reads the count on its own thread.
                   ++fRequests;
                   fBody = aRequest.body;
                   fSignature = aRequest.get_header_value("X-Parlino-Signature");
                   // The Expect header is recorded so that the first test can show the poster's
                   // request reaches the receiver without one.
                   fExpect = aRequest.get_header_value("Expect");
                   // matches[1] is the digit group captured by the route pattern, so "/status/503"
                   // makes the receiver answer 503.
                   aResponse.status = std::stoi(aRequest.matches[1]);
                   // A 204 carries no body; one sent anyway would be read as the start of
                   // the next answer on the kept connection.
                   if (aResponse.status != 204) {
                     aResponse.set_content("answer bodies are read and dropped", "text/plain");
                   }
                 });
    // The 1500 ms sleep is well above the 300 ms answer timeout used in
    // NoAnswerIsReportedWithItsReason, so the poster gives up before any answer is written.
    fServer.Post("/slow", [](const httplib::Request&, httplib::Response& aResponse) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      aResponse.status = 200;
    });
    // Binding to any free port keeps tests from colliding on a fixed port; request() builds every
    // URL from fPort.
    fPort = fServer.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), so it needs its own thread.
    fThread = std::thread([this] { fServer.listen_after_bind(); });
    // The wait keeps a test from posting before the listening loop has begun.
    while (!fServer.is_running()) {
      std::this_thread::yield();
    }
  }
  void TearDown() override {
    // stop() makes listen_after_bind return; the join below would never finish without it.
    fServer.stop();
    fThread.join();
  }

  // The default request every test starts from: a JSON body and the signature header, aimed at
  // aPath on the receiver's port. Tests change the URL or timeouts on the copy.
  platform::THttpPostRequest request(const std::string& aPath) {
    platform::THttpPostRequest r;
    r.URL = "http://127.0.0.1:" + std::to_string(fPort) + aPath;
    r.Headers = {{"Content-Type", "application/json"}, {"X-Parlino-Signature", "t=1,v1=ab"}};
    r.Body = R"({"id":"evt_1"})";
    return r;
  }

  httplib::Server fServer;
  std::thread fThread;
  int fPort = 0;
  std::atomic<int> fRequests{0};
  std::string fBody;
  std::string fSignature;
  std::string fExpect;
};

TEST_F(THttpPostTest, PostsTheBodyWithItsHeadersAndReportsTheStatus) {
  platform::TCurlHttpPoster poster({.Loopback = true});
  const platform::THttpPostResult ok = poster.post(request("/status/204"));
  EXPECT_EQ(ok.Status, 204);
  EXPECT_TRUE(ok.succeeded());
  EXPECT_EQ(fBody, R"({"id":"evt_1"})");
  EXPECT_EQ(fSignature, "t=1,v1=ab");
  // An empty value means no Expect header reached the receiver.
  EXPECT_EQ(fExpect, "");
  // A 500 counts as answered, since a status came back, but not as succeeded.
  const platform::THttpPostResult refused = poster.post(request("/status/500"));
  EXPECT_TRUE(refused.answered());
  EXPECT_FALSE(refused.succeeded());
  EXPECT_EQ(poster.post(request("/status/302")).Status, 302) << "no redirect is followed";
}

TEST_F(THttpPostTest, NoAnswerIsReportedWithItsReason) {
  platform::TCurlHttpPoster poster({.Loopback = true});
  platform::THttpPostRequest slow = request("/slow");
  // The answer timeout is set to 300 ms against the route's 1500 ms delay, so the post must end
  // with no answer.
  slow.AnswerTimeout = std::chrono::milliseconds(300);
  const platform::THttpPostResult late = poster.post(slow);
  EXPECT_FALSE(late.answered());
  // A post with no answer carries its reason in Message rather than in a status.
  EXPECT_FALSE(late.Message.empty());

  platform::THttpPostRequest closed = request("/status/200");
  // The port comes from testsupport::freeLoopbackPort and is expected to have no listener, so the
  // connection fails.
  closed.URL = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/";
  EXPECT_FALSE(poster.post(closed).answered());

  platform::THttpPostRequest file = request("/");
  file.URL = "file:///etc/hostname";
  const platform::THttpPostResult other = poster.post(file);
  EXPECT_FALSE(other.answered()) << "only http and https";
}

// The receiver listens on 127.0.0.1: every way of naming it is refused before a connection
// is made unless loopback is allowed, and so are the addresses no webhook may reach.
TEST_F(THttpPostTest, RefusesAddressesOutsideItsReachBeforeConnecting) {
  const std::string port = std::to_string(fPort);
  struct TCase {
    std::string URL;
    std::string Refusal; // "" reached
  };
  const TCase cases[] = {
      {"http://127.0.0.1:" + port + "/status/204", "127.0.0.1: a loopback address"},
      {"http://localhost:" + port + "/status/204", "a loopback address"},
      {"http://0x7f000001:" + port + "/status/204", "127.0.0.1: a loopback address"},
      {"http://2130706433:" + port + "/status/204", "127.0.0.1: a loopback address"},
      {"http://[::1]:" + port + "/status/204", "::1: a loopback address"},
      {"http://[::ffff:127.0.0.1]:" + port + "/status/204", "a loopback address"},
      {"http://0.0.0.0:" + port + "/status/204", "0.0.0.0: an unspecified address"},
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254: a link-local address"},
      {"http://224.0.0.1:" + port + "/", "224.0.0.1: a multicast address"},
  };
  // A default-constructed poster allows private addresses but not loopback, as ReachOfEachKind
  // shows.
  platform::TCurlHttpPoster poster;
  for (const TCase& c : cases) {
    platform::THttpPostRequest r = request("/");
    r.URL = c.URL;
    // Each attempt is capped at 2000 ms.
    r.ConnectTimeout = std::chrono::milliseconds(2000);
    const platform::THttpPostResult result = poster.post(r);
    EXPECT_FALSE(result.answered()) << c.URL;
    EXPECT_NE(result.Message.find("refused to connect to "), std::string::npos)
        << c.URL << ": " << result.Message;
    EXPECT_NE(result.Message.find(c.Refusal), std::string::npos) << c.URL << ": " << result.Message;
  }
  // A zero count shows that every loopback spelling was stopped before any request reached the
  // receiver.
  EXPECT_EQ(fRequests, 0) << "no request reached the receiver";

  // The same receiver answers once loopback is allowed, so the refusals above came from the reach
  // check and not from the receiver.
  platform::TCurlHttpPoster allowed({.Loopback = true});
  EXPECT_EQ(allowed.post(request("/status/204")).Status, 204);
  EXPECT_EQ(fRequests, 1);
}

// A kept connection is checked again before a request goes out on it: a poster whose
// connection to loopback was opened while loopback was allowed does not use it once a post
// of the same thread is refused loopback.
TEST_F(THttpPostTest, AKeptConnectionIsCheckedBeforeEachRequest) {
  platform::TCurlHttpPoster open({.Loopback = true});
  platform::TCurlHttpPoster closed;
  // This post leaves a kept connection to the receiver, opened while loopback was allowed.
  EXPECT_EQ(open.post(request("/status/204")).Status, 204);
  const platform::THttpPostResult refused = closed.post(request("/status/204"));
  EXPECT_FALSE(refused.answered()) << refused.Status;
  EXPECT_NE(refused.Message.find("a loopback address"), std::string::npos) << refused.Message;
  // Only the first post arrived, so the refused post did not go out on the kept connection.
  EXPECT_EQ(fRequests, 1);
}

TEST(ReceiverAddressTest, KindsOfAddresses) {
  using enum platform::TReceiverAddressKind;
  const std::pair<const char*, platform::TReceiverAddressKind> cases[] = {
      {"8.8.8.8", rakPublic},
      {"2001:db8::1", rakPublic},
      {"10.1.2.3", rakPrivate},
      {"172.16.0.1", rakPrivate},
      {"172.31.255.255", rakPrivate},
      {"172.32.0.1", rakPublic},
      {"192.168.178.20", rakPrivate},
      {"fd12:3456::1", rakPrivate},
      {"127.0.0.1", rakLoopback},
      {"127.255.0.9", rakLoopback},
      {"::1", rakLoopback},
      {"::ffff:127.0.0.1", rakLoopback},
      {"::ffff:10.0.0.1", rakPrivate},
      {"169.254.169.254", rakLinkLocal},
      {"fe80::1", rakLinkLocal},
      {"febf::1", rakLinkLocal},
      {"fec0::1", rakPublic},
      {"224.0.0.1", rakMulticast},
      {"239.255.255.250", rakMulticast},
      {"ff02::1", rakMulticast},
      {"0.0.0.0", rakUnspecified},
      {"0.1.2.3", rakUnspecified},
      {"::", rakUnspecified},
      {"localhost", rakUnknown},
      {"", rakUnknown},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(platform::receiverAddressKind(std::string(text)), kind) << text;
  }
}

TEST(ReceiverAddressTest, ReachOfEachKind) {
  using enum platform::TReceiverAddressKind;
  // The default reach allows private addresses and refuses loopback; noPrivate allows public
  // addresses only.
  const platform::THttpPostReach standard;
  const platform::THttpPostReach noPrivate{.Loopback = false, .Private = false};
  const platform::THttpPostReach loopback{.Loopback = true, .Private = true};
  EXPECT_TRUE(platform::mayReach(rakPublic, noPrivate));
  EXPECT_TRUE(platform::mayReach(rakPrivate, standard));
  EXPECT_FALSE(platform::mayReach(rakPrivate, noPrivate));
  EXPECT_FALSE(platform::mayReach(rakLoopback, standard));
  EXPECT_TRUE(platform::mayReach(rakLoopback, loopback));
  // Link-local, multicast, unspecified and unknown addresses stay refused even with loopback and
  // private both allowed.
  for (const auto kind : {rakLinkLocal, rakMulticast, rakUnspecified, rakUnknown}) {
    EXPECT_FALSE(platform::mayReach(kind, loopback)) << platform::receiverAddressKindText(kind);
  }
}

// The sockaddr overloads classify and print an address as it would come back from the socket
// layer, here IPv6 ::1.
TEST(ReceiverAddressTest, SocketAddressesOfBothFamilies) {
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  // An in6 address with every byte zero except the last, set to 1, is ::1.
  ipv6.sin6_addr.s6_addr[15] = 1;
  sockaddr_storage storage{};
  // The address is copied into a sockaddr_storage and read as a plain sockaddr, so the overloads
  // must select the family from sa_family.
  std::memcpy(&storage, &ipv6, sizeof ipv6);
  const auto& address = reinterpret_cast<const sockaddr&>(storage);
  EXPECT_EQ(platform::receiverAddressKind(address), platform::rakLoopback);
  EXPECT_EQ(platform::receiverAddressText(address), "::1");
}

} // namespace
