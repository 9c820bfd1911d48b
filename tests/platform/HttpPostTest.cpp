#include "platform/HttpPost.h"

#include "tests/support/LocalServices.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace {

// A receiver on loopback that answers with the status the path names ("/status/503").
class THttpPostTest : public testing::Test {
protected:
  void SetUp() override {
    fServer.Post(R"(/status/(\d+))",
                 [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
                   fBody = aRequest.body;
                   fSignature = aRequest.get_header_value("X-Parlino-Signature");
                   fExpect = aRequest.get_header_value("Expect");
                   aResponse.status = std::stoi(aRequest.matches[1]);
                   // A 204 carries no body; one sent anyway would be read as the start of
                   // the next answer on the kept connection.
                   if (aResponse.status != 204) {
                     aResponse.set_content("answer bodies are read and dropped", "text/plain");
                   }
                 });
    fServer.Post("/slow", [](const httplib::Request&, httplib::Response& aResponse) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      aResponse.status = 200;
    });
    fPort = fServer.bind_to_any_port("127.0.0.1");
    fThread = std::thread([this] { fServer.listen_after_bind(); });
    while (!fServer.is_running()) {
      std::this_thread::yield();
    }
  }
  void TearDown() override {
    fServer.stop();
    fThread.join();
  }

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
  std::string fBody;
  std::string fSignature;
  std::string fExpect;
};

TEST_F(THttpPostTest, PostsTheBodyWithItsHeadersAndReportsTheStatus) {
  platform::TCurlHttpPoster poster;
  const platform::THttpPostResult ok = poster.post(request("/status/204"));
  EXPECT_EQ(ok.Status, 204);
  EXPECT_TRUE(ok.succeeded());
  EXPECT_EQ(fBody, R"({"id":"evt_1"})");
  EXPECT_EQ(fSignature, "t=1,v1=ab");
  EXPECT_EQ(fExpect, "");
  const platform::THttpPostResult refused = poster.post(request("/status/500"));
  EXPECT_TRUE(refused.answered());
  EXPECT_FALSE(refused.succeeded());
  EXPECT_EQ(poster.post(request("/status/302")).Status, 302) << "no redirect is followed";
}

TEST_F(THttpPostTest, NoAnswerIsReportedWithItsReason) {
  platform::TCurlHttpPoster poster;
  platform::THttpPostRequest slow = request("/slow");
  slow.AnswerTimeout = std::chrono::milliseconds(300);
  const platform::THttpPostResult late = poster.post(slow);
  EXPECT_FALSE(late.answered());
  EXPECT_FALSE(late.Message.empty());

  platform::THttpPostRequest closed = request("/status/200");
  closed.URL = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/";
  EXPECT_FALSE(poster.post(closed).answered());

  platform::THttpPostRequest file = request("/");
  file.URL = "file:///etc/hostname";
  const platform::THttpPostResult other = poster.post(file);
  EXPECT_FALSE(other.answered()) << "only http and https";
}

} // namespace
