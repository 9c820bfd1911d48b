// POST /api/v1/messages per second through HTTP on loopback: the framework's server with the
// API as its hook, on an outgoing queue in memory, the accounts and send patterns on a gateway
// database on the local Firebird server; 1 and 8 clients on kept-alive connections. Prints
// figures only; the same figure for "/sendsms?wait=0" comes with the durable queue.
//   api_bench [requests per figure, default 2000]
#include "BenchSupport.h"
#include "api/ApiAuth.h"
#include "api/ApiService.h"
#include "api/MemoryMessageQueue.h"
#include "common/UniCodeTools.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"
#include "tests/support/LocalServices.h"
#include "webframework/WebServer.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  Logger().setCurrentLevel(KVLL_WARN);
  const std::string password = testsupport::localServerPassword();
  char folder[] = "/tmp/parlino-api-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  chmod(folder, 0777); // the server runs as another user
  const std::string database = std::string(folder) + "/bench.fdb";
  if (!bench::makeServerDatabase("api_bench", database, password)) {
    return 1;
  }
  const TBizDatabaseSettings settings = bench::serverDatabaseSettings(database, password);
  TBizDatabase gateway;
  gateway.connect(settings);
  {
    TFbTransaction transaction(&gateway.getIBBizDatabase());
    transaction.startTransaction();
    TFbStatement pattern(&gateway.getIBBizDatabase(), &transaction);
    pattern.setSQL("insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) select 1, "
                   "ACCOUNTID, '' from ACCOUNTS where ACCOUNTNAME = 'admin'");
    pattern.execQuery();
    transaction.commit();
  }
  gateway.claimCommitTransaction(); // its long transaction sees the pattern from now on
  TApiStore store(settings);
  platform::TCurlHttpPoster poster;
  TWebhookSender webhooks(store, poster);
  TLogonThrottle throttle;
  TApiAuthenticator authenticator(store, throttle);
  TApiService service(store, authenticator, gateway, webhooks);
  TMemoryMessageQueue queue({"modem1"}, 1000000);
  service.setQueue(&queue);
  TWebServerSettings serverSettings;
  serverSettings.Address = "127.0.0.1";
  serverSettings.Port = 0;
  TWebServer server(serverSettings);
  server.getRouter().OnInvalidCommand = [&](const TWebRequest& aRequest, TWebResponse& aResponse) {
    service.handle(aRequest, aResponse);
  };
  if (!server.start()) {
    return 1;
  }
  const httplib::Headers headers{{"Authorization", "Basic " + encodeBase64Bytes("admin:admin")}};
  std::atomic<int> refusals{0};
  for (const int clients : {1, 8}) {
    std::atomic<int> next{0};
    std::atomic<int> accepted{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", server.getPort());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true); // headers and body leave at once
        while (next++ < requests) {
          const auto result =
              client.Post("/api/v1/messages", headers, R"({"to":"+491711234567","text":"Hallo"})",
                          "application/json");
          if (result && result->status == 202) {
            ++accepted;
          } else if (refusals++ == 0) {
            std::fprintf(stderr, "api_bench: refused: %d %s\n", result ? result->status : 0,
                         result ? result->body.c_str() : "no answer");
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("api_bench: POST /api/v1/messages, %d clients: %d accepted in %.2f s (%.0f/s)\n",
                clients, accepted.load(), seconds, accepted / seconds);
  }
  server.stop();
  store.disconnect();
  gateway.disconnect();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return 0;
}
