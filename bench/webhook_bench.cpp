// Webhook delivery through the JSON API's senders to a receiver on loopback, on a gateway
// database on the local Firebird server. Prints figures only.
//   webhook_bench [events, default 1000] [seconds the receiver is down, default 60]
// 1. The events are stored, then the senders (4 threads, the libcurl poster) deliver them;
//    the figure is the time until the receiver has taken every one.
// 2. The receiver is down while events are stored and tried with the default pauses
//    (5 s, 15 s, 1 min, ...); the figure is the time from its return until it has taken
//    every event, beside the pause that was running when it came back.
#include "BenchSupport.h"
#include "api/ApiStore.h"
#include "api/WebhookSender.h"
#include "firebird/FbConnection.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "tests/support/LocalServices.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;
using bench::waitUntil;

constexpr std::chrono::milliseconds IC_POLL{5};
// A bound for a stuck run: the figures are printed even when not every event came.
constexpr double IC_DELIVERYBOUND = 600;

double secondsSince(TClock::time_point aStart) {
  return std::chrono::duration<double>(TClock::now() - aStart).count();
}

// A receiver that takes every post (204) while it is up.
class TReceiver {
public:
  explicit TReceiver(int aPort) : fPort(aPort) {}
  ~TReceiver() { down(); }
  void up() {
    fServer = std::make_unique<httplib::Server>();
    fServer->Post("/hook", [this](const httplib::Request&, httplib::Response& aResponse) {
      ++fTaken;
      aResponse.status = 204;
    });
    fServer->bind_to_port("127.0.0.1", fPort);
    fThread = std::thread([this] { fServer->listen_after_bind(); });
    while (!fServer->is_running()) {
      std::this_thread::yield();
    }
  }
  void down() {
    if (fServer) {
      fServer->stop();
      fThread.join();
      fServer.reset();
    }
  }
  int taken() const { return fTaken; }

private:
  int fPort;
  std::unique_ptr<httplib::Server> fServer;
  std::thread fThread;
  std::atomic<int> fTaken{0};
};

} // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int downSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  Logger().setCurrentLevel(KVLL_WARN);
  const std::string password = testsupport::localServerPassword();
  char folder[] = "/tmp/parlino-webhook-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  chmod(folder, 0777); // the server runs as another user
  const std::string database = std::string(folder) + "/bench.fdb";
  if (!bench::makeServerDatabase("webhook_bench", database, password)) {
    return 1;
  }
  const TFbConnectionSettings settings = bench::serverDatabaseSettings(database, password);
  TApiStore store(settings);
  const int port = testsupport::freeLoopbackPort();
  store.setWebhook(
      1, {"http://127.0.0.1:" + std::to_string(port) + "/hook", "whsec_bench-0123456789abcdef"});
  TReceiver receiver(port);
  platform::TCurlHttpPoster poster({.Loopback = true}); // the receiver is on loopback

  // 1. Throughput.
  {
    receiver.up();
    auto start = TClock::now();
    for (int i = 0; i < events; ++i) {
      store.addEvent(1, "message.received",
                     R"({"account":"admin","message":{"id":)" + std::to_string(i) + "}}");
    }
    const double storing = secondsSince(start);
    TWebhookSender sender(store, poster);
    start = TClock::now();
    sender.start();
    if (!waitUntil([&] { return receiver.taken() >= events; }, IC_DELIVERYBOUND, IC_POLL)) {
      std::printf("webhook_bench: only %d of %d events delivered within %.0f s\n", receiver.taken(),
                  events, IC_DELIVERYBOUND);
    }
    const double delivering = secondsSince(start);
    sender.stop();
    std::printf("webhook_bench: %d events stored in %.2f s (%.0f/s)\n", events, storing,
                events / storing);
    std::printf("webhook_bench: %d events delivered in %.2f s (%.0f/s), in order, one account\n",
                events, delivering, events / delivering);
  }

  // 2. The receiver down, then back.
  {
    receiver.down();
    const int before = receiver.taken();
    const int outageEvents = 100;
    TWebhookSender sender(store, poster);
    sender.start();
    const auto downAt = TClock::now();
    for (int i = 0; i < outageEvents; ++i) {
      store.addEvent(1, "message.received", R"({"account":"admin","message":{"id":0}})");
      sender.wake(); // as raising an event does
    }
    std::this_thread::sleep_for(std::chrono::seconds(downSeconds));
    const TWebhookTimings timings;
    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds running{0};
    for (const auto pause : timings.Pauses) { // the pause within which the return falls
      running = pause;
      elapsed += pause;
      if (elapsed > std::chrono::seconds(downSeconds)) {
        break;
      }
    }
    receiver.up();
    const auto backAt = TClock::now();
    if (!waitUntil([&] { return receiver.taken() >= before + outageEvents; },
                   IC_DELIVERYBOUND + downSeconds, IC_POLL)) {
      std::printf("webhook_bench: only %d of %d events delivered after the outage\n",
                  receiver.taken() - before, outageEvents);
    }
    std::printf("webhook_bench: receiver down %.0f s; all %d events delivered %.2f s after it "
                "came back (the retry pause then running: %lld s)\n",
                std::chrono::duration<double>(backAt - downAt).count(), outageEvents,
                secondsSince(backAt), static_cast<long long>(running.count() / 1000));
    sender.stop();
  }
  store.disconnect();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return 0;
}
