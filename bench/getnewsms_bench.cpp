// One "/getnewsms" of an account with 10, 1,000 and 50,000 queued SMS, answered by the gateway
// on loopback: the time to the answer's first byte and to its last, the time until the
// delivered SMS are deleted, and the gateway's peak memory before and after the answer (a
// fresh gateway for each size). Prints figures only.
//   getnewsms_bench [largest queue, default 50000]
// Needs the Firebird server on localhost (scripts/test-services start); the SYSDBA password
// is $PARLINO_FB_PASSWORD or the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password.
#include "bench/BenchSupport.h"
#include "firebird/FbStatement.h"
#include "logging/KvLogger.h"
#include "store/Accounts.h"
#include "store/BizDatabase.h"
#include "tests/support/LocalServices.h"

#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using bench::binary;
using bench::spawn;
using bench::stop;

double milliseconds(TClock::duration aDuration) {
  return std::chrono::duration<double, std::milli>(aDuration).count();
}

// A line of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), -1 when it cannot be read.
long statusKB(pid_t aPid, const std::string& aName) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(aName + ":", 0) == 0) {
      return std::atol(line.c_str() + aName.size() + 1);
    }
  }
  return -1;
}

// Runs one statement on an attachment of its own, committed; the first column of the first
// row of a query, or 0.
std::int64_t execute(const TBizDatabaseSettings& aSettings, const std::string& aSQL) {
  TFbDatabase database;
  TFbTransaction transaction(&database);
  database.setDatabaseName(fbConnectionName(aSettings));
  database.params() = fbConnectionParams(aSettings);
  database.setDefaultTransaction(&transaction);
  database.open();
  transaction.startTransaction();
  std::int64_t first = 0;
  {
    TFbStatement statement(&database, &transaction);
    statement.setSQL(aSQL);
    statement.execQuery();
    if (statement.isOpen() && !statement.eof()) {
      first = statement.field(0).asInt64();
    }
  }
  transaction.commit();
  database.close();
  return first;
}

// Queues aCount SMS for account 2, of increasing message dates, keys from aFirstKey.
void fillQueue(const TBizDatabaseSettings& aSettings, int aCount, int aFirstKey) {
  // Rows in thousands: a recursive query goes at most 1024 deep.
  execute(aSettings,
          "insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, "
          "SMSENCODING, MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, SMSINDEX, "
          "SMSSTATE, SMSLENGTH) with recursive d (i) as (select 0 from rdb$database union all "
          "select i + 1 from d where i < 999) select " +
              std::to_string(aFirstKey) +
              " + a.i * 1000 + b.i, 2, 1, '491711234567', 'I', '7', dateadd(a.i * 1000 + b.i "
              "second to timestamp '2026-01-01 00:00:00'), current_timestamp, 'Nachricht Nummer "
              "' || (a.i * 1000 + b.i) || ' mit etwas Text, wie eine SMS ihn hat.', '0', '', -1, "
              "-1, 50 from d a cross join d b where a.i * 1000 + b.i < " +
              std::to_string(aCount));
}

} // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 50000;
  Logger().clearAppenders(); // the figures, not log files
  char folder[] = "/tmp/parlino-getnewsms-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  const std::string dir = folder;
  chmod(dir.c_str(), 0777);
  const std::string password = testsupport::localServerPassword();
  const std::string database = dir + "/bench.fdb";
  if (!bench::makeServerDatabase("getnewsms_bench", database, password)) {
    return 1;
  }
  const TBizDatabaseSettings settings = bench::serverDatabaseSettings(database, password);
  {
    TBizDatabase db;
    db.connect(settings);
    db.addAccount("reader", encodeMD5("pw"), true, 2, TDateTime(), 0); // key 2
    db.disconnect();
  }
  const int port = testsupport::freeLoopbackPort();
  std::ofstream(dir + "/parlino.reg")
      << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n"
      << "\"Database\"=\"" << database << "\"\r\n\"DatabaseHost\"=\"localhost\"\r\n"
      << "\"DatabaseUser\"=\"SYSDBA\"\r\n\"DatabasePassword\"=\"" << password << "\"\r\n"
      << "\"DatabaseEncoding\"=\"UTF8\"\r\n\"HTTPPort\"=\"" << port << "\"\r\n"
      << "\"LogPath\"=\"" << dir << "/log/\"\r\n\"LogLevel\"=\"warn\"\r\n";
  std::ofstream(dir + "/Parlino.kvcfg")
      << "<kvsmssenderconfiguration><SMSConfigurations><m type=\"serialmodem\" active=\"false\">"
         "<Modemconfig comport=\"1\" baudrate=\"br115200\"/></m></SMSConfigurations>"
         "</kvsmssenderconfiguration>";
  const std::string target = "/getnewsms?smsusr=reader&smspwd=" + encodeMD5("pw");

  std::printf("one /getnewsms on loopback, a fresh gateway for each queue\n");
  std::printf("%8s %12s %12s %12s %14s %14s\n", "queued", "first byte", "last byte", "deleted",
              "peak before", "peak after");
  int nextKey = 1;
  for (const int queued : {10, 1000, 50000}) {
    if (queued > largest) {
      break;
    }
    fillQueue(settings, queued, nextKey);
    std::fflush(stdout); // not written again by the child
    nextKey += queued;
    const pid_t server = spawn({binary("apps/parlino/parlino"), "--startup-delay-ms", "0",
                                "--options", dir + "/parlino.reg", "--home", dir},
                               dir + "/parlino.out");
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
      httplib::Client probe("127.0.0.1", port);
      const auto result = probe.Get("/probe"); // no command: answered 501, changes nothing
      up = result && result->status == 501;
      if (!up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (!up) {
      std::fprintf(stderr, "getnewsms_bench: the gateway did not come up (see %s)\n", dir.c_str());
      stop(server);
      return 1;
    }
    const long peakBefore = statusKB(server, "VmHWM");
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(300, 0);
    const auto start = TClock::now();
    TClock::time_point first{};
    std::size_t bytes = 0;
    const auto result = client.Get(target, [&](const char*, std::size_t aLength) {
      if (bytes == 0) {
        first = TClock::now();
      }
      bytes += aLength;
      return true;
    });
    const auto last = TClock::now();
    if (!result || result->status != 201) {
      std::fprintf(stderr, "getnewsms_bench: the answer was %d\n", result ? result->status : 0);
      stop(server);
      return 1;
    }
    while (execute(settings, "select count(*) from smsserver_unread") != 0 &&
           TClock::now() - last < std::chrono::minutes(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto deleted = TClock::now();
    const long peakAfter = statusKB(server, "VmHWM");
    std::printf("%8d %9.1f ms %9.1f ms %9.1f ms %11ld kB %11ld kB   (%zu bytes)\n", queued,
                milliseconds(first - start), milliseconds(last - start),
                milliseconds(deleted - last), peakBefore, peakAfter, bytes);
    stop(server);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
