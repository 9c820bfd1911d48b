// The outgoing queue in figures, through HTTP against the gateway with the modem simulator:
//  - SMS per second at the modem, unpaced and paced at 9600 baud, through the queue
//    ("/sendsms?wait=0", the gateway sends) next to the serial driver alone (its sendSMSText
//    in this process, no database); both rates are taken from the simulator's log, from the
//    first PDU to the last;
//  - from the insert (the 202 answer of "/sendsms?wait=0") to "AT+CMGS" on an idle modem;
//  - 2,000 "/sendsms?wait=0" from 8 clients: accepted per second, and the gateway's memory
//    before, right after, and once the queue is empty, for two rounds.
// Prints figures only.
//   queue_bench [messages at the modem, default 200]
// Needs the Firebird server on localhost (scripts/test-services start); the SYSDBA password
// is $PARLINO_FB_PASSWORD or the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password.
#include "bench/BenchSupport.h"
#include "common/TextEncoding.h"
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "store/Accounts.h"
#include "store/BizDatabase.h"
#include "tests/support/LocalServices.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using bench::binary;
using bench::readAll;
using bench::simulatorCommand;
using bench::spawn;
using bench::stop;
using bench::waitUntil;

// The waits poll often: the figures are read from log times, but a slow poll would stretch
// every sample's run.
constexpr std::chrono::milliseconds IC_POLL{5};

// Milliseconds since the epoch of a simulator log line ("yyyy-mm-dd hh:mm:ss.zzz ..." UTC).
long long logTime(const std::string& aLine) {
  std::tm parts{};
  int ms = 0;
  if (std::sscanf(aLine.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms) != 7) {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<long long>(timegm(&parts)) * 1000 + ms;
}

// The times of the simulator's log entries that start with aEntry, in order.
std::vector<long long> entryTimes(const std::string& aLog, const std::string& aEntry) {
  std::vector<long long> times;
  std::istringstream lines(readAll(aLog));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 24 && line.compare(24, aEntry.size(), aEntry) == 0) {
      times.push_back(logTime(line));
    }
  }
  return times;
}

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// SMS per second at the modem between the first and the last of aTimes.
double rateOf(const std::vector<long long>& aTimes) {
  if (aTimes.size() < 2) {
    return 0;
  }
  return static_cast<double>(aTimes.size() - 1) * 1000.0 /
         static_cast<double>(std::max(1LL, aTimes.back() - aTimes.front()));
}

long rssKiB(pid_t aPid) {
  std::istringstream status(readAll("/proc/" + std::to_string(aPid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// The driver alone: the driver in this process sends aCount SMS one after the other, with
// no database behind it.
double driverRate(const std::string& aDir, unsigned aBaud, int aNetworkMs, int aCount) {
  const std::string dir =
      aDir + "/driver-" + std::to_string(aBaud) + "-" + std::to_string(aNetworkMs);
  mkdir(dir.c_str(), 0755);
  const pid_t simulator = spawn({binary("tools/modemsim/parlino-modemsim"), "--link", dir + "/COM5",
                                 "--baud", std::to_string(aBaud), "--send-delay",
                                 std::to_string(aNetworkMs), "--log", dir + "/sim.log"},
                                dir + "/sim.out");
  waitUntil([&] { return access((dir + "/COM5").c_str(), F_OK) == 0; }, 10, IC_POLL);
  TVTSMSManagerSerialModem modem;
  modem.setSerialDeviceDir(dir);
  modem.setCommPort(5);
  modem.setSMSCheckIntervall(3'600'000);
  modem.setActive(true);
  for (int i = 0; i < aCount; ++i) {
    (void)modem.sendSMSText("+491711234567", "Hallo");
  }
  modem.setActive(false);
  stop(simulator);
  return rateOf(entryTimes(dir + "/sim.log", "PDU "));
}

struct TGatewayRun {
  std::string Dir;
  int Port = 0;
  pid_t Simulator = -1;
  pid_t Server = -1;
  std::string credentials(int aClient) const {
    return "smsusr=client" + std::to_string(aClient) + "&smspwd=" + encodeMD5("pw");
  }
  std::string simLog() const { return Dir + "/sim.log"; }
  std::size_t pdus() const { return entryTimes(simLog(), "PDU ").size(); }
};

bool startGateway(TGatewayRun& aRun, const std::string& aPassword) {
  const std::string& dir = aRun.Dir;
  const std::string database = dir + "/queue.fdb";
  if (!bench::makeServerDatabase("queue_bench", database, aPassword)) {
    return false;
  }
  {
    TBizDatabase db;
    db.connect(bench::serverDatabaseSettings(database, aPassword));
    for (int c = 0; c < 8; ++c) {
      db.addAccount("client" + std::to_string(c), encodeMD5("pw"), true, 3, TDateTime(), 0);
    }
    db.disconnect();
  }
  std::ofstream(dir + "/patterns.sql")
      << "insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) select ACCOUNTID, "
         "ACCOUNTID, '' from ACCOUNTS;\ncommit;\n";
  std::system(("isql-fb -q -user SYSDBA -password '" + aPassword + "' 'localhost:" + database +
               "' -i '" + dir + "/patterns.sql' >/dev/null")
                  .c_str());
  mkdir((dir + "/dev").c_str(), 0755);
  aRun.Simulator = spawn({binary("tools/modemsim/parlino-modemsim"), "--link", dir + "/dev/COM1",
                          "--control", dir + "/sim.ctl", "--log", aRun.simLog()},
                         dir + "/sim.out");
  if (!waitUntil([&] { return access((dir + "/dev/COM1").c_str(), F_OK) == 0; }, 10, IC_POLL)) {
    return false;
  }
  aRun.Port = testsupport::freeLoopbackPort();
  std::ofstream(dir + "/parlino.reg")
      << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n"
      << "\"Database\"=\"" << database << "\"\r\n\"DatabaseHost\"=\"localhost\"\r\n"
      << "\"DatabaseUser\"=\"SYSDBA\"\r\n\"DatabasePassword\"=\"" << aPassword << "\"\r\n"
      << "\"DatabaseEncoding\"=\"UTF8\"\r\n\"HTTPPort\"=\"" << aRun.Port << "\"\r\n"
      << "\"LogPath\"=\"" << dir << "/log/\"\r\n\"LogLevel\"=\"warn\"\r\n"
      << "\"SerialDeviceDir\"=\"" << dir << "/dev\"\r\n\"SMSCheckIntervall\"=\"3600000\"\r\n";
  std::ofstream(dir + "/Parlino.kvcfg")
      << "<kvsmssenderconfiguration><SMSConfigurations><m type=\"serialmodem\" active=\"true\">"
         "<Modemconfig comport=\"1\" baudrate=\"br115200\"/></m></SMSConfigurations>"
         "</kvsmssenderconfiguration>";
  aRun.Server = spawn({binary("apps/parlino/parlino"), "--startup-delay-ms", "0", "--options",
                       dir + "/parlino.reg", "--home", dir},
                      dir + "/parlino.out");
  return waitUntil(
      [&] {
        httplib::Client probe("127.0.0.1", aRun.Port);
        const auto result =
            probe.Get("/sendsms?" + aRun.credentials(0) + "&receiver=4917&message=probe");
        return result && result->status == 200;
      },
      60, IC_POLL);
}

// aCount messages through the queue: queued while the network holds the first one (30 s at
// most), then sent as fast as the modem and a network of aNetworkMs per SMS take them; the
// rate from the second PDU on.
double queueRate(TGatewayRun& aRun, int aNetworkMs, int aCount) {
  const std::string control = aRun.Dir + "/sim.ctl";
  const std::size_t before = aRun.pdus();
  simulatorCommand(control, "send-delay 30000");
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  clients.reserve(8);
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client http("127.0.0.1", aRun.Port);
      http.set_keep_alive(true);
      while (next++ < aCount) {
        http.Get("/sendsms?" + aRun.credentials(c) + "&wait=0&receiver=491711234567&message=Hallo");
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  simulatorCommand(control, "send-delay " + std::to_string(aNetworkMs));
  const bool held = aRun.pdus() <= before + 1;
  waitUntil([&] { return aRun.pdus() >= before + static_cast<std::size_t>(aCount); }, 900, IC_POLL);
  std::vector<long long> times = entryTimes(aRun.simLog(), "PDU ");
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(before + 1));
  if (!held) {
    std::printf("  (the queue was not full when it drained: the figure is the queuing's)\n");
  }
  return rateOf(times);
}

// Until no message is queued or being sent (the gateway's metrics say so), at most aSeconds.
bool waitForEmptyQueue(const TGatewayRun& aRun, double aSeconds) {
  return waitUntil(
      [&] {
        httplib::Client http("127.0.0.1", aRun.Port);
        const auto status = http.Get("/metrics?smsusr=admin&smspwd=" + encodeMD5("admin"));
        return status &&
               status->body.find("parlino_queue_messages{state=\"queued\"} 0\n") !=
                   std::string::npos &&
               status->body.find("parlino_queue_messages{state=\"sending\"} 0\n") !=
                   std::string::npos;
      },
      aSeconds, IC_POLL);
}

void insertToSubmit(TGatewayRun& aRun, int aSamples) {
  waitForEmptyQueue(aRun, 60);
  httplib::Client http("127.0.0.1", aRun.Port);
  http.set_keep_alive(true);
  std::vector<double> fromAnswer;
  std::vector<double> fromRequest;
  for (int i = 0; i < aSamples; ++i) {
    const std::size_t before = entryTimes(aRun.simLog(), "CMD AT+CMGS").size();
    const long long requested = nowMs();
    const auto result =
        http.Get("/sendsms?" + aRun.credentials(1) + "&wait=0&receiver=491711234567&message=Hi");
    const long long answered = nowMs();
    if (!result || result->status != 202) {
      continue;
    }
    std::vector<long long> times;
    waitUntil(
        [&] {
          times = entryTimes(aRun.simLog(), "CMD AT+CMGS");
          return times.size() > before && aRun.pdus() > 0;
        },
        10, IC_POLL);
    if (times.size() > before) {
      fromAnswer.push_back(static_cast<double>(times[before] - answered));
      fromRequest.push_back(static_cast<double>(times[before] - requested));
    }
    // Idle again: its answer is in before the next one comes.
    waitUntil([&] { return entryTimes(aRun.simLog(), "PDU ").size() > before; }, 10, IC_POLL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::sort(fromAnswer.begin(), fromAnswer.end());
  std::sort(fromRequest.begin(), fromRequest.end());
  if (fromAnswer.empty()) {
    std::printf("insert to AT+CMGS: not measured\n");
    return;
  }
  std::printf("insert to AT+CMGS, idle modem   %3zu samples  median %6.1f ms  worst %6.1f ms "
              "(from the request: median %6.1f ms)\n",
              fromAnswer.size(), fromAnswer[fromAnswer.size() / 2], fromAnswer.back(),
              fromRequest[fromRequest.size() / 2]);
}

void manyClients(TGatewayRun& aRun, int aTotal, int aClients) {
  for (int round = 1; round <= 2; ++round) {
    const long before = rssKiB(aRun.Server);
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    const auto start = TClock::now();
    std::vector<std::thread> clients;
    clients.reserve(static_cast<std::size_t>(aClients));
    for (int c = 0; c < aClients; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client http("127.0.0.1", aRun.Port);
        http.set_keep_alive(true);
        for (int i = c; i < aTotal; i += aClients) {
          const auto result =
              http.Get("/sendsms?" + aRun.credentials(c) + "&wait=0&receiver=4917" +
                       std::to_string(1000000 + i) + "&message=Nachricht%20" + std::to_string(i));
          ++(result && result->status == 202 ? accepted : refused);
        }
      });
    }
    for (auto& client : clients) {
      client.join();
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    const long after = rssKiB(aRun.Server);
    const auto drainStart = TClock::now();
    waitForEmptyQueue(aRun, 900); // at the modem's pace
    const double drained = std::chrono::duration<double>(TClock::now() - drainStart).count();
    const long empty = rssKiB(aRun.Server);
    std::printf("%d x /sendsms?wait=0, %d clients, round %d: %7.1f accepted/s (%d refused)  "
                "memory %ld -> %ld KiB, %ld KiB with the queue sent (%.0f s later)\n",
                aTotal, aClients, round, accepted / seconds, refused.load(), before, after, empty,
                drained);
  }
}

} // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // no buffered figures copied into the children
  std::signal(SIGPIPE, SIG_IGN);
  Logger().clearAppenders(); // the figures, not log files
  char folder[] = "/tmp/parlino-queue-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  const std::string dir = folder;
  chmod(dir.c_str(), 0777);
  const std::string password = testsupport::localServerPassword();

  TGatewayRun run;
  run.Dir = dir;
  if (!startGateway(run, password)) {
    std::fprintf(stderr, "queue_bench: the gateway did not come up (see %s)\n", dir.c_str());
    stop(run.Server);
    stop(run.Simulator);
    return 1;
  }
  std::printf("SMS per second at the modem simulator (from its log, first PDU to last)\n");
  struct TCase {
    const char* Name;
    unsigned Baud;
    int NetworkMs; // the network's time per SMS
    int Count;
  };
  const TCase cases[] = {
      {"unpaced", 0, 0, count}, {"9600 baud", 9600, 0, count / 2}, {"3 s network", 0, 3000, 6}};
  for (const TCase& c : cases) {
    const double driver = driverRate(dir, c.Baud, c.NetworkMs, c.Count);
    simulatorCommand(dir + "/sim.ctl", "baud " + std::to_string(c.Baud));
    const double queue = queueRate(run, c.NetworkMs, c.Count);
    std::printf("  %-11s driver alone %7.2f  queue %7.2f SMS/s  queue/driver %.2f\n", c.Name,
                driver, queue, driver > 0 ? queue / driver : 0.0);
  }
  simulatorCommand(dir + "/sim.ctl", "baud 0");
  simulatorCommand(dir + "/sim.ctl", "send-delay 0");
  std::printf("  (driver alone: no database, as bench/modem_bench. The queue's PDUs ask for a "
              "status report\n   and carry a validity: one octet more.)\n");

  insertToSubmit(run, 50);
  manyClients(run, 2000, 8);

  stop(run.Server);
  stop(run.Simulator);
  std::filesystem::remove_all(dir);
  return 0;
}
