// The logon throttle in figures, on loopback: a guesser sends 40 wrong passwords a second for
// one account from 127.0.0.2 without waiting for its answers, while the right client asks
// from 127.0.0.1 with the right password; for the commands ("/getnewsms"), "/status",
// "/metrics" (basic authentication) and the logon page, and for a name that does not exist.
// Per case: the right client's answer times (p50 and slowest), how many of its requests were
// answered 2xx, and what became of the guesses (refused unchecked, checked and failed, as the
// gateway's log tells). At the end, how long the gateway takes to stop on SIGTERM while the
// last guesser's connections are open. Prints figures only.
//   logon_bench [right requests per case, default 20]
// Needs the Firebird server on localhost (scripts/test-services start); the SYSDBA password
// is $PARLINO_FB_PASSWORD or the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password.
#include "bench/BenchSupport.h"
#include "common/UniCodeTools.h"
#include "logging/KvLogger.h"
#include "store/Accounts.h"
#include "store/BizDatabase.h"
#include "tests/support/LocalServices.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

using bench::binary;
using bench::readAll;
using bench::spawn;
using bench::waitUntil;

constexpr std::chrono::milliseconds IC_POLL{20};

// Converts any clock duration to fractional milliseconds, so 1500 µs prints as 1.5.
double ms(TClock::duration aDuration) {
  return std::chrono::duration<double, std::milli>(aDuration).count();
}

// Counts occurrences that may overlap, because each search restarts one character after the last
// hit: "aa" occurs twice in "aaa". The callers here only pass non-empty text to search for.
std::size_t countOf(const std::string& aText, const std::string& aWhat) {
  std::size_t count = 0;
  for (auto at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) {
    ++count;
  }
  return count;
}

// A connection from aFrom (a loopback address) to the gateway; -1 when it cannot be made.
int connectFrom(const std::string& aFrom, int aPort) {
  // SOCK_CLOEXEC keeps the socket from being inherited by a program started with exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, aFrom.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(aPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The fd check comes first, so bind and connect never get -1. On any failure the socket is
  // closed before -1 is returned.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  return fd;
}

// Sends one request aPerSecond times a second from aFrom, each on a new connection, without
// reading the answers; keeps its last 60 connections open.
class TGuesser {
public:
  // The thread lambda copies the port, address, request and rate, and reaches fOpen and fSent
  // through this.
  TGuesser(int aPort, const std::string& aFrom, const std::string& aRequest, int aPerSecond)
      : fThread([=, this](const std::stop_token& aStop) {
          // Deadlines advance from the first start by a fixed step rather than from each wake-up,
          // so slow connects do not lower the rate. At 40 a second the step is 25000 µs.
          auto next = TClock::now();
          while (!aStop.stop_requested()) {
            const int fd = connectFrom(aFrom, aPort);
            if (fd >= 0) {
              [[maybe_unused]] const ssize_t n =
                  ::send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL);
              // Sockets are kept without reading their answers. Once there are 61, the oldest is
              // closed, so at most 60 stay open.
              fOpen.push_back(fd);
              if (fOpen.size() > 60) {
                ::close(fOpen.front());
                fOpen.erase(fOpen.begin());
              }
            }
            // Failed connects are counted as well, so sent() is attempts, not delivered guesses.
            ++fSent;
            next += std::chrono::microseconds(1'000'000 / aPerSecond);
            std::this_thread::sleep_until(next);
          }
          // When a stop is requested, every socket still held is closed before the thread ends.
          for (const int open : fOpen) {
            ::close(open);
          }
        }) {}
  // The loop checks for a stop once per step, so join waits about one 25 ms step plus any connect
  // in progress.
  ~TGuesser() {
    fThread.request_stop();
    fThread.join();
  }
  // Read from the benchmark's thread while the guesser thread increments it, hence the atomic.
  int sent() const { return fSent; }

private:
  std::vector<int> fOpen; // the thread's own
  std::atomic<int> fSent{0};
  // Declared last so that fOpen and fSent are constructed before the thread starts, and the thread
  // is joined before they are destroyed.
  std::jthread fThread;
};

// Each header in aHeaders must end in "\r\n". The empty line that closes the head is added here,
// and no body is sent.
std::string getRequest(const std::string& aTarget, const std::string& aHeaders = {}) {
  return "GET " + aTarget + " HTTP/1.1\r\nHost: x\r\n" + aHeaders + "\r\n";
}

// The value of an Authorization header: "Basic " plus base64 of "user:password".
std::string basic(const std::string& aUser, const std::string& aPassword) {
  return "Basic " + encodeBase64Bytes(aUser + ":" + aPassword);
}

// The values are not URL-encoded, so callers pass names and passwords without special characters.
std::string logonForm(const std::string& aUser, const std::string& aPassword) {
  return "_page=LogonForm&_event=btnLogOn&_param=&edtUsername=" + aUser +
         "&edtPassword=" + aPassword;
}

// One right request of the client; true when answered 2xx (for the logon page: the main page
// reached).
using TRightRequest = std::function<bool(httplib::Client&)>;

// An empty Guess means the case runs without a guesser.
struct TCase {
  const char* Name;
  std::string Guess;
  TRightRequest Right;
  const char* Checked; // what the log says for a guess that was checked, "" when nothing
};

// aTimes is taken by value so that sorting leaves the caller's vector alone. With 20 times, p50 is
// element 10 after sorting. With no times, both figures are 0.
void printCase(const TCase& aCase, std::vector<double> aTimes, int aAnswered, int aAsked, int aSent,
               std::size_t aRefused, std::size_t aChecked) {
  std::sort(aTimes.begin(), aTimes.end());
  const double p50 = aTimes.empty() ? 0 : aTimes[aTimes.size() / 2];
  const double slowest = aTimes.empty() ? 0 : aTimes.back();
  std::printf("  %-44s right: p50 %7.1f ms  max %7.1f ms  %2d/%2d 2xx   ", aCase.Name, p50, slowest,
              aAnswered, aAsked);
  if (aSent == 0) {
    std::printf("no guesses\n");
    return;
  }
  std::printf("guesses: %4d sent, %4zu refused unchecked, ", aSent, aRefused);
  // Without a log text for a checked guess, the checks cannot be counted, and the line says so.
  if (*aCase.Checked != 0) {
    std::printf("%3zu checked\n", aChecked);
  } else {
    std::printf("checks not logged\n");
  }
}

// Builds the database and its account, then starts the simulator and the gateway, runs the cases
// in order, and finally times the gateway's stop. Each failure up to the gateway's start returns
// 1.
int run(const std::string& dir, int aRightRequests) {
  const std::string password = testsupport::localServerPassword();
  const std::string database = dir + "/bench.fdb";
  if (!bench::makeServerDatabase("logon_bench", database, password)) {
    return 1;
  }
  {
    TBizDatabase setup;
    setup.connect(bench::serverDatabaseSettings(database, password));
    // The account's stored digest is MD5("anna-pw"), the same value the /getnewsms requests send
    // as smspwd.
    if (!setup.addAccount("anna", encodeMD5("anna-pw"), true, 3, TDateTime(), 0)) {
      std::fprintf(stderr, "logon_bench: the account anna could not be added\n");
      return 1;
    }
    setup.disconnect();
  }
  const int port = testsupport::freeLoopbackPort();
  const std::string dev = dir + "/dev";
  // SerialDeviceDir points at this folder, and comport 3 in Parlino.kvcfg names the COM3 link the
  // simulator creates in it.
  mkdir(dev.c_str(), 0755);
  const pid_t simulator = spawn({binary("tools/modemsim/parlino-modemsim"), "--link", dev + "/COM3",
                                 "--control", dir + "/sim.ctl"},
                                dir + "/sim.out");
  // The result is not checked. A missing link shows up when the wait for "serial modem activated"
  // fails.
  waitUntil([&] { return access((dev + "/COM3").c_str(), F_OK) == 0; }, 10, IC_POLL);
  const std::string logFolder = dir + "/log";
  std::ofstream(dir + "/parlino.reg")
      << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n"
      << "\"Database\"=\"" << database << "\"\r\n\"DatabaseHost\"=\"localhost\"\r\n"
      << "\"DatabaseUser\"=\"SYSDBA\"\r\n\"DatabasePassword\"=\"" << password
      << "\"\r\n\"DatabaseEncoding\"=\"UTF8\"\r\n\"HTTPPort\"=\"" << port << "\"\r\n\"LogPath\"=\""
      << logFolder << "/\"\r\n\"LogLevel\"=\"debug\"\r\n\"SerialDeviceDir\"=\"" << dev
      << "\"\r\n\"SMSCheckIntervall\"=\"600000\"\r\n";
  std::ofstream(dir + "/Parlino.kvcfg")
      << "<kvsmssenderconfiguration><SMSConfigurations><m type=\"serialmodem\" active=\"true\">"
         "<Modemconfig comport=\"3\"/></m></SMSConfigurations></kvsmssenderconfiguration>";
  const pid_t gateway = spawn({binary("apps/parlino/parlino"), "--startup-delay-ms", "0",
                               "--options", dir + "/parlino.reg", "--home", dir},
                              dir + "/parlino.out");
  // Joins every file in the log folder. The error_code overload makes a missing folder give empty
  // text instead of throwing.
  const auto log = [&] {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder, error)) {
      text += readAll(entry.path());
    }
    return text;
  };
  // The gateway counts as started once the modem is reported active. On a timeout, both children
  // are stopped.
  if (!waitUntil([&] { return log().find("serial modem activated") != std::string::npos; }, 60,
                 IC_POLL)) {
    std::fprintf(stderr, "logon_bench: the gateway did not start\n");
    bench::stop(gateway);
    bench::stop(simulator);
    return 1;
  }

  httplib::Client opener("127.0.0.1", port);
  // "/" is answered with a redirect whose Location is a new session page. It is empty when there
  // is no answer.
  const auto newSession = [&](httplib::Client& aClient) {
    const auto start = aClient.Get("/");
    return start ? start->get_header_value("Location") : std::string();
  };
  // One session page is fetched once, and every logon guess posts to it.
  const std::string guesserPage = newSession(opener);
  // Content-Length is the body's byte count, since the request is written by hand for the raw
  // socket.
  const auto logonPost = [&](const std::string& aUser) {
    const std::string body = logonForm(aUser, "guess");
    return "POST " + guesserPage +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Each right logon opens its own session. It succeeds only on a 303 whose target is the main
  // page with its title.
  const TRightRequest rightLogon = [&](httplib::Client& aClient) {
    const std::string page = newSession(aClient);
    const auto posted =
        aClient.Post(page, logonForm("admin", "admin"), "application/x-www-form-urlencoded");
    if (!posted || posted->status != 303) {
      return false;
    }
    const auto main = aClient.Get(posted->get_header_value("Location"));
    return main && main->status == 200 &&
           main->body.find("<title>Hauptseite</title>") != std::string::npos;
  };
  // The target and headers are captured by value, because the request outlives this call inside
  // cases.
  const auto rightGet = [](const std::string& aTarget, httplib::Headers aHeaders = {}) {
    return TRightRequest([aTarget, aHeaders = std::move(aHeaders)](httplib::Client& aClient) {
      const auto answer = aClient.Get(aTarget, aHeaders);
      return answer && answer->status >= 200 && answer->status < 300;
    });
  };
  const std::string annaDigest = encodeMD5("anna-pw");
  // Each case gets the next source address, so its refusals can be found in the log by "from
  // 127.0.0.N".
  const TCase cases[] = {
      {"no guesser, /getnewsms", "", rightGet("/getnewsms?smsusr=anna&smspwd=" + annaDigest), ""},
      {"commands, wrong passwords for the account",
       getRequest("/getnewsms?smsusr=anna&smspwd=" + encodeMD5("guess")),
       rightGet("/getnewsms?smsusr=anna&smspwd=" + annaDigest), "found, password wrong"},
      {"commands, a name that does not exist",
       getRequest("/getnewsms?smsusr=nobody&smspwd=" + encodeMD5("guess")),
       rightGet("/getnewsms?smsusr=anna&smspwd=" + annaDigest), "NOT found -> fail"},
      {"/status, wrong passwords", getRequest("/status?smsusr=admin&smspwd=" + encodeMD5("guess")),
       rightGet("/status?smsusr=admin&smspwd=" + encodeMD5("admin")), ""},
      {"/metrics, wrong basic passwords",
       getRequest("/metrics", "Authorization: " + basic("admin", "guess") + "\r\n"),
       rightGet("/metrics", {{"Authorization", basic("admin", "admin")}}), ""},
      {"no guesser, the logon page", "", rightLogon, ""},
      {"logon page, wrong passwords for the account", logonPost("admin"), rightLogon,
       "logon of \"admin\" failed"},
      {"logon page, a name that does not exist", logonPost("niemand"), rightLogon,
       "logon of \"niemand\" failed"},
  };
  std::printf("The right client (127.0.0.1) while a guesser (127.0.0.%s) sends 40 wrong "
              "passwords a second:\n",
              "2..");
  std::unique_ptr<TGuesser> guesser;
  int address = 1;
  for (const TCase& c : cases) {
    // Stops the previous guesser and closes its sockets before this case's log snapshot is taken.
    guesser.reset();
    const std::string from = "127.0.0." + std::to_string(++address);
    const std::string before = log();
    if (!c.Guess.empty()) {
      guesser = std::make_unique<TGuesser>(port, from, c.Guess, 40);
      // Forty sends at 40 a second is one second of guessing before the right client starts.
      waitUntil([&] { return guesser->sent() >= 40; }, 10, IC_POLL); // a second of guessing first
    }
    httplib::Client client("127.0.0.1", port);
    // A 30 s read timeout lets slow answers be timed instead of failing.
    client.set_read_timeout(30, 0);
    std::vector<double> times;
    int answered = 0;
    for (int i = 0; i < aRightRequests; ++i) {
      const auto start = TClock::now();
      if (c.Right(client)) {
        ++answered;
      }
      times.push_back(ms(TClock::now() - start));
      // With the default of 20 requests, the right client spans at least 2 s of guessing.
      std::this_thread::sleep_for(std::chrono::milliseconds(100)); // spread over the guessing
    }
    // Only the log text written during this case is kept. This relies on the log files growing in
    // place and being read in the same order each time.
    const std::string added = log().substr(before.size());
    printCase(c, times, answered, aRightRequests, guesser ? guesser->sent() : 0,
              countOf(added, "from " + from + " refused unchecked"),
              *c.Checked != 0 ? countOf(added, c.Checked) : 0);
  }

  // The last guesser still sends and holds its connections.
  const auto signalled = TClock::now();
  // The last case still has its guesser running, so the stop is timed with up to 60 of its
  // connections open. waitpid returns once the gateway has exited.
  kill(gateway, SIGTERM);
  waitpid(gateway, nullptr, 0);
  std::printf("Stop on SIGTERM while the guesser holds its connections: %.1f ms\n",
              ms(TClock::now() - signalled));
  // The guesser is stopped only after the gateway has stopped, so its connections stay open
  // through the whole stop.
  guesser.reset();
  bench::stop(simulator);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  Logger().clearAppenders(); // the figures, not log files
  // A count of 0, or a value atoi cannot read, becomes 1. With no argument the count is 20.
  const int rightRequests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char folder[] = "/tmp/parlino-logon-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  chmod(folder, 0777);
  const int result = run(folder, rightRequests);
  // The folder name from mkdtemp contains no quote, so the single quotes hold it as one argument.
  std::system((std::string("rm -rf '") + folder + "'").c_str());
  return result;
}
