// The send path in figures: one-part SMS with their status reports through the whole gateway
// (HTTP "/sendsms?wait=0", the queue, the sender, the modem simulator on a pty in direct mode,
// the Firebird server), and what each costs the database:
//  - SMS per second at the modem (the simulator's log, from the second PDU to the last);
//  - transactions per SMS: the database's next transaction number (every attachment's
//    transactions, this program's few readings included), from the release of the queue until
//    every report was acknowledged ("AT+CNMA"), and for the inserts alone;
//  - page writes per SMS: MON$PAGE_WRITES of the database (synchronous while forced writes are
//    on), over the same spans;
//  - the rate at 9600 baud with reports and without them, and their ratio, for a short text and
//    for a full one (160 characters): a report's "+CDS" and its acknowledgement take about the
//    same bytes of the line either way, the send's own bytes grow with its text;
//  - the rate with the modem configured br9600 on an unpaced line, with the full text, whose
//    PDU's time on a 9600 baud line is longer than the wait before Ctrl-Z, so no wait is left
//    (the short text still waits a few milliseconds).
// Prints figures only.
//   send_path_bench [messages per run, default 200]
// Needs the Firebird server on localhost (scripts/test-services start); the SYSDBA password
// is $PARLINO_FB_PASSWORD or the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password.
#include "bench/BenchSupport.h"
#include "common/TextEncoding.h"
#include "firebird/FbConnection.h"
#include "firebird/FbDatabase.h"
#include "firebird/FbStatement.h"
#include "logging/KvLogger.h"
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
#include <cstdint>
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

using bench::binary;
using bench::readAll;
using bench::simulatorCommand;
using bench::spawn;
using bench::stop;
using bench::waitUntil;

constexpr std::chrono::milliseconds IC_POLL{5};
constexpr int IC_CLIENTS = 8;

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

double rateOf(const std::vector<long long>& aTimes) {
  if (aTimes.size() < 2) {
    return 0;
  }
  return static_cast<double>(aTimes.size() - 1) * 1000.0 /
         static_cast<double>(std::max(1LL, aTimes.back() - aTimes.front()));
}

// What the database did so far, read from its monitoring tables in a transaction of its own.
struct TDatabaseWork {
  std::int64_t NextTransaction = 0;
  std::int64_t PageWrites = 0;
  bool ForcedWrites = false;
};

class TMonitor {
public:
  TMonitor(const std::string& aDatabase, const std::string& aPassword) {
    TFbConnectionSettings settings;
    settings.Name = aDatabase;
    settings.Host = "localhost";
    settings.Username = "SYSDBA";
    settings.Password = aPassword;
    fDatabase.setDatabaseName(fbConnectionName(settings));
    fDatabase.params() = fbConnectionParams(settings);
    fDatabase.open();
  }

  TDatabaseWork read() {
    TFbTransaction transaction(&fDatabase);
    transaction.setReadOnly(true);
    transaction.startTransaction();
    TDatabaseWork work;
    {
      TFbStatement query(&fDatabase, &transaction);
      query.setSQL("select d.MON$NEXT_TRANSACTION as NEXT_TRANSACTION, d.MON$FORCED_WRITES as "
                   "FORCED, i.MON$PAGE_WRITES as PAGE_WRITES from MON$DATABASE d join "
                   "MON$IO_STATS i on i.MON$STAT_ID = d.MON$STAT_ID");
      query.execQuery();
      work.NextTransaction = query.fieldByName("NEXT_TRANSACTION").asInt64();
      work.PageWrites = query.fieldByName("PAGE_WRITES").asInt64();
      work.ForcedWrites = query.fieldByName("FORCED").asInteger() != 0;
      query.close();
    }
    transaction.commit();
    return work;
  }

  std::int64_t countWhere(const std::string& aCondition) {
    TFbTransaction transaction(&fDatabase);
    transaction.setReadOnly(true);
    transaction.startTransaction();
    std::int64_t count = 0;
    {
      TFbStatement query(&fDatabase, &transaction);
      query.setSQL("select count(*) as N from SMSSERVER_QUEUE where " + aCondition);
      query.execQuery();
      count = query.fieldByName("N").asInt64();
      query.close();
    }
    transaction.commit();
    return count;
  }

private:
  TFbDatabase fDatabase;
};

// The gateways' log level: warn, or $PARLINO_BENCH_LOGLEVEL (with $PARLINO_BENCH_KEEP set the
// folder with the logs stays).
std::string logLevel() {
  const char* level = std::getenv("PARLINO_BENCH_LOGLEVEL");
  return level != nullptr ? level : "warn";
}

struct TGatewaySetup {
  bool StatusReports = true;
  const char* ModemBaud = "br115200"; // the modem's configured rate: br9600 sends Ctrl-Z at once
  int ReportDelayMs = 0;              // the network's time from the accepted SMS to its report
};

struct TGateway {
  std::string Dir;
  std::string Database;
  int Port = 0;
  pid_t Simulator = -1;
  pid_t Server = -1;

  std::string simLog() const { return Dir + "/sim.log"; }
  std::string control() const { return Dir + "/sim.ctl"; }
  std::size_t count(const char* aEntry) const { return entryTimes(simLog(), aEntry).size(); }
  static std::string credentials(int aClient) {
    return "smsusr=client" + std::to_string(aClient) + "&smspwd=" + encodeMD5("pw");
  }
};

bool makeDatabase(const std::string& aDir, const std::string& aPassword, std::string& aDatabase) {
  aDatabase = aDir + "/send.fdb";
  if (!bench::makeServerDatabase("send_path_bench", aDatabase, aPassword)) {
    return false;
  }
  TBizDatabase db;
  db.connect(bench::serverDatabaseSettings(aDatabase, aPassword));
  for (int c = 0; c < IC_CLIENTS; ++c) {
    db.addAccount("client" + std::to_string(c), encodeMD5("pw"), true, 3, TDateTime(), 0);
  }
  db.disconnect();
  std::ofstream(aDir + "/patterns.sql")
      << "insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) select ACCOUNTID, "
         "ACCOUNTID, '' from ACCOUNTS;\ncommit;\n";
  return std::system(("isql-fb -q -user SYSDBA -password '" + aPassword +
                      "' 'localhost:" + aDatabase + "' -i '" + aDir + "/patterns.sql' >/dev/null")
                         .c_str()) == 0;
}

// A gateway on aRun.Database with a phase 2+ simulator (direct mode: "+CDS" acknowledged with
// "AT+CNMA"), in a folder of its own below aRun.Dir.
bool startGateway(TGateway& aRun, const std::string& aPassword, const TGatewaySetup& aSetup) {
  const std::string& dir = aRun.Dir;
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/dev").c_str(), 0755);
  aRun.Simulator = spawn({binary("tools/modemsim/parlino-modemsim"), "--link", dir + "/dev/COM1",
                          "--control", aRun.control(), "--log", aRun.simLog(), "--phase2-plus",
                          "--report-delay", std::to_string(aSetup.ReportDelayMs)},
                         dir + "/sim.out");
  if (!waitUntil([&] { return access((dir + "/dev/COM1").c_str(), F_OK) == 0; }, 10, IC_POLL)) {
    return false;
  }
  aRun.Port = testsupport::freeLoopbackPort();
  std::ofstream(dir + "/parlino.reg")
      << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n"
      << "\"Database\"=\"" << aRun.Database << "\"\r\n\"DatabaseHost\"=\"localhost\"\r\n"
      << "\"DatabaseUser\"=\"SYSDBA\"\r\n\"DatabasePassword\"=\"" << aPassword << "\"\r\n"
      << "\"DatabaseEncoding\"=\"UTF8\"\r\n\"HTTPPort\"=\"" << aRun.Port << "\"\r\n"
      << "\"LogPath\"=\"" << dir << "/log/\"\r\n\"LogLevel\"=\"" << logLevel() << "\"\r\n"
      << "\"StatusReports\"=\"" << (aSetup.StatusReports ? 1 : 0) << "\"\r\n"
      << "\"SerialDeviceDir\"=\"" << dir << "/dev\"\r\n\"SMSCheckIntervall\"=\"3600000\"\r\n";
  std::ofstream(dir + "/Parlino.kvcfg")
      << "<kvsmssenderconfiguration><SMSConfigurations><m type=\"serialmodem\" active=\"true\">"
         "<Modemconfig comport=\"1\" baudrate=\""
      << aSetup.ModemBaud << "\"/></m></SMSConfigurations></kvsmssenderconfiguration>";
  aRun.Server = spawn({binary("apps/parlino/parlino"), "--startup-delay-ms", "0", "--options",
                       dir + "/parlino.reg", "--home", dir},
                      dir + "/parlino.out");
  // Up once it sends: the probe's SMS went out (and, with reports, was acknowledged).
  const bool up = waitUntil(
      [&] {
        httplib::Client probe("127.0.0.1", aRun.Port);
        const auto result =
            probe.Get("/sendsms?" + TGateway::credentials(0) + "&receiver=4917&message=probe");
        return result && result->status == 200;
      },
      60, IC_POLL);
  if (up && aSetup.StatusReports) {
    waitUntil([&] { return aRun.count("CMD AT+CNMA") >= 1; }, 10, IC_POLL);
  }
  return up;
}

void stopGateway(TGateway& aRun) {
  stop(aRun.Server);
  stop(aRun.Simulator);
  aRun.Server = aRun.Simulator = -1;
}

struct TRunFigures {
  double Rate = 0;         // SMS/s at the modem
  double Transactions = 0; // per SMS, from the release until the last report was taken
  double PageWrites = 0;   // per SMS, the same span
  double InsertTransactions = 0;
  double InsertPageWrites = 0;
  std::int64_t Delivered = 0; // messages delivered (every report matched)
  bool Held = true;           // the queue was full when it was released
};

// aCount SMS through the queue: inserted while the network holds the first one, then sent as
// fast as the line takes them; with reports, until every report was acknowledged.
TRunFigures sendRun(TGateway& aRun, TMonitor& aMonitor, int aCount, bool aReports,
                    const std::string& aText) {
  TRunFigures figures;
  const std::size_t pdusBefore = aRun.count("PDU ");
  const std::size_t acksBefore = aRun.count("CMD AT+CNMA");
  const std::int64_t deliveredBefore = aMonitor.countWhere("STATE = 'delivered'");
  simulatorCommand(aRun.control(), "send-delay 30000");
  const TDatabaseWork start = aMonitor.read();
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  clients.reserve(IC_CLIENTS);
  for (int c = 0; c < IC_CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client http("127.0.0.1", aRun.Port);
      http.set_keep_alive(true);
      while (next++ < aCount) {
        http.Get("/sendsms?" + TGateway::credentials(c) +
                 "&wait=0&receiver=491711234567&message=" + aText);
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  const TDatabaseWork inserted = aMonitor.read();
  figures.Held = aRun.count("PDU ") <= pdusBefore + 1;
  simulatorCommand(aRun.control(), "send-delay 0");
  const auto count = static_cast<std::size_t>(aCount);
  waitUntil([&] { return aRun.count("PDU ") >= pdusBefore + count; }, 900, IC_POLL);
  if (aReports) {
    waitUntil([&] { return aRun.count("CMD AT+CNMA") >= acksBefore + count; }, 120, IC_POLL);
    // A report that overtook its part is acknowledged once kept, and applied with the part's
    // outcome a moment later.
    waitUntil(
        [&] { return aMonitor.countWhere("STATE = 'delivered'") >= deliveredBefore + aCount; }, 10,
        std::chrono::milliseconds(20));
  }
  const TDatabaseWork end = aMonitor.read();
  std::vector<long long> times = entryTimes(aRun.simLog(), "PDU ");
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(pdusBefore + 1));
  figures.Rate = rateOf(times);
  const auto perSMS = [&](std::int64_t aDelta) {
    return static_cast<double>(aDelta) / static_cast<double>(aCount);
  };
  figures.InsertTransactions = perSMS(inserted.NextTransaction - start.NextTransaction);
  figures.InsertPageWrites = perSMS(inserted.PageWrites - start.PageWrites);
  figures.Transactions = perSMS(end.NextTransaction - inserted.NextTransaction);
  figures.PageWrites = perSMS(end.PageWrites - inserted.PageWrites);
  figures.Delivered = aMonitor.countWhere("STATE = 'delivered'") - deliveredBefore;
  return figures;
}

void printRun(const char* aName, const TRunFigures& aFigures, int aCount, bool aReports) {
  std::printf("  %-28s %7.2f SMS/s", aName, aFigures.Rate);
  std::printf("  send: %5.2f transactions, %5.2f page writes per SMS", aFigures.Transactions,
              aFigures.PageWrites);
  std::printf("  (insert: %4.2f, %5.2f)", aFigures.InsertTransactions, aFigures.InsertPageWrites);
  if (aReports) {
    std::printf("  delivered %lld of %d", static_cast<long long>(aFigures.Delivered), aCount);
  }
  std::printf("%s\n", aFigures.Held ? "" : "  (the queue was not full when it drained)");
}

} // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // no buffered figures copied into the children
  std::signal(SIGPIPE, SIG_IGN);
  Logger().clearAppenders();
  char folder[] = "/tmp/parlino-send-path-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  const std::string dir = folder;
  chmod(dir.c_str(), 0777);
  const std::string password = testsupport::localServerPassword();
  std::string database;
  if (!makeDatabase(dir, password, database)) {
    return 1;
  }
  TMonitor monitor(database, password);
  std::printf("One-part SMS through the queue to the simulator in direct mode (%d per run)\n"
              "  transactions: every attachment's, from the release of the queue until the last "
              "report was\n  taken; page writes: the database's (forced writes %s)\n",
              count, monitor.read().ForcedWrites ? "on" : "off");

  // A short text, and a full one (160 characters of the GSM alphabet, URL-encoded).
  const std::string shortText = "Hallo";
  std::string fullText;
  for (int i = 0; i < 160; ++i) {
    const char c = "Termin morgen "[i % 14];
    fullText += c == ' ' ? std::string("%20") : std::string(1, c);
  }
  struct TCase {
    const char* Name;
    TGatewaySetup Setup;
    unsigned Baud; // the simulated line; 0 unpaced
    int Count;
    bool Full; // the full text, else the short one
  };
  const TCase cases[] = {
      {"reports, unpaced", {true, "br115200", 0}, 0, count, false},
      // The paced line's modem configured at its rate, as an operator would.
      {"reports, 9600 baud", {true, "br9600", 0}, 9600, count / 2, false},
      {"reports after 1 s, 9600 baud", {true, "br9600", 1000}, 9600, count / 2, false},
      {"no reports, 9600 baud", {false, "br9600", 0}, 9600, count / 2, false},
      {"full text, reports, 9600", {true, "br9600", 0}, 9600, count / 4, true},
      {"full text, no reports, 9600", {false, "br9600", 0}, 9600, count / 4, true},
      {"reports, unpaced, br9600", {true, "br9600", 0}, 0, count, false},
      {"full text, unpaced, br9600", {true, "br9600", 0}, 0, count, true},
  };
  double withReports9600 = 0; // the network reports at once
  double laterReports9600 = 0;
  double withoutReports9600 = 0;
  double fullWithReports9600 = 0;
  double fullWithoutReports9600 = 0;
  int index = 0;
  for (const TCase& c : cases) {
    TGateway run;
    run.Dir = dir + "/run" + std::to_string(++index);
    run.Database = database;
    if (!startGateway(run, password, c.Setup)) {
      std::fprintf(stderr, "send_path_bench: the gateway did not come up (see %s)\n",
                   run.Dir.c_str());
      stopGateway(run);
      return 1;
    }
    simulatorCommand(run.control(), "baud " + std::to_string(c.Baud));
    const TRunFigures figures =
        sendRun(run, monitor, c.Count, c.Setup.StatusReports, c.Full ? fullText : shortText);
    printRun(c.Name, figures, c.Count, c.Setup.StatusReports);
    if (c.Baud == 9600 && c.Full) {
      (c.Setup.StatusReports ? fullWithReports9600 : fullWithoutReports9600) = figures.Rate;
    } else if (c.Baud == 9600) {
      (!c.Setup.StatusReports      ? withoutReports9600
       : c.Setup.ReportDelayMs > 0 ? laterReports9600
                                   : withReports9600) = figures.Rate;
    }
    stopGateway(run);
  }
  const auto ratio = [](double aRate, double aWithout) {
    return aWithout > 0 ? aRate / aWithout : 0.0;
  };
  std::printf("  9600 baud, reports on / off: short text %.2f with reports at once (each "
              "\"+CDS\" comes\n  between \"+CMGS\" and its OK), %.2f with reports 1 s later; "
              "full text %.2f (goal at least 0.75)\n",
              ratio(withReports9600, withoutReports9600),
              ratio(laterReports9600, withoutReports9600),
              ratio(fullWithReports9600, fullWithoutReports9600));
  std::printf("  goals: unpaced at least 19 SMS/s, br9600 at least 180 SMS/s, at most 4 "
              "transactions and\n  15 page writes per SMS with its report\n");
  if (std::getenv("PARLINO_BENCH_KEEP") == nullptr) {
    std::filesystem::remove_all(dir);
  } else {
    std::printf("  (the runs' folders stay in %s)\n", dir.c_str());
  }
  return 0;
}
