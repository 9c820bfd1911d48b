// The handling of a received SMS as the accounts grow: its routing among 10,000 accounts (the
// receive patterns read for it) and its storing, when no account gets a copy and when every
// account does, on the embedded engine and on the Firebird server; and the naming of message
// files when many files of one number fall into one second. Prints figures only.
//   inbox_bench [SMS per figure, default 50]
// The server is $PARLINO_FB_HOST (default localhost) with $PARLINO_FB_USER / $PARLINO_FB_PASSWORD
// (default SYSDBA and the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password).
#include "common/SystemTools.h"
#include "firebird/FbStatement.h"
#include "inbox/MessageFiles.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"
#include "store/DatabaseSetup.h"
#include "tests/support/LocalServices.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int IC_ACCOUNTS = 10000;

std::string environment(const char* aName, const std::string& aDefault) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != '\0' ? std::string(value) : aDefault;
}

std::string readText(const std::string& aPath) {
  std::ifstream in(aPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double milliseconds(TClock::duration aDuration) {
  return std::chrono::duration<double, std::milli>(aDuration).count();
}

// The median and the largest of aTimes, in ms.
void printTimes(const char* aEngine, const char* aWhat, std::vector<double> aTimes) {
  std::sort(aTimes.begin(), aTimes.end());
  std::printf("%-9s %-52s median %8.2f ms   max %8.2f ms\n", aEngine, aWhat,
              aTimes[aTimes.size() / 2], aTimes.back());
}

// Runs one statement on an attachment of its own, committed.
void execute(const TBizDatabaseSettings& aSettings, const std::string& aSQL) {
  TFbDatabase database;
  TFbTransaction transaction(&database);
  database.setDatabaseName(fbConnectionName(aSettings));
  database.params() = fbConnectionParams(aSettings);
  database.setDefaultTransaction(&transaction);
  database.open();
  transaction.startTransaction();
  TFbStatement statement(&database, &transaction);
  statement.setSQL(aSQL);
  statement.execQuery();
  transaction.commit();
  database.close();
}

void runEngine(const char* aEngine, const TBizDatabaseSettings& aSettings, int aSMS) {
  std::string error;
  if (!setupDatabase(aSettings, readText(PARLINO_SOURCE_DIR "/db/schema.sql"), "bench", "pw",
                     error)) {
    std::printf("%-9s not available: %s\n", aEngine, error.c_str());
    return;
  }
  // 10,000 accounts, each with one receive pattern of its own number range (rows made in
  // thousands: a recursive query goes at most 1024 deep).
  const std::string numbers = "with recursive d (i) as (select 0 from rdb$database union all "
                              "select i + 1 from d where i < 999) select a.i * 1000 + b.i + 2 "
                              "as n from d a cross join d b where a.i * 1000 + b.i < " +
                              std::to_string(IC_ACCOUNTS);
  execute(aSettings, "insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                     "ACCOUNTTYPE) select n, 'client' || n, 'x', 'true', 2 from (" +
                         numbers + ")");
  execute(aSettings, "insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) select n, n, "
                     "'+49' || n from (" +
                         numbers + ")");
  TBizDatabase core;
  core.connect(aSettings);
  TVTSMSManagerMessage sms;
  sms.setRecipient("4412345678");
  sms.setTheMessage("Hallo, wer bekommt mich?");
  sms.setMessageDataPDU("0004AB");
  sms.setMessageTimestamp(NowUTC());
  const auto storeMany = [&](int aCount) {
    std::vector<double> times;
    for (int i = 0; i < aCount; ++i) {
      const auto start = TClock::now();
      if (core.saveReceivedSMS(sms, NowUTC()) <= 0) {
        std::printf("%-9s the SMS was not stored\n", aEngine);
      }
      times.push_back(milliseconds(TClock::now() - start));
    }
    return times;
  };
  (void)storeMany(3); // statements prepared, caches warm
  std::vector<double> routing;
  for (int i = 0; i < aSMS; ++i) {
    const auto start = TClock::now();
    if (!core.receivingAccounts(sms.getRecipient()).empty()) {
      std::printf("%-9s an account was found for the SMS\n", aEngine);
    }
    routing.push_back(milliseconds(TClock::now() - start));
  }
  printTimes(aEngine, "routing one SMS among 10,000 accounts", routing);
  printTimes(aEngine, "one SMS stored, 10,000 accounts, no copy", storeMany(aSMS));
  execute(aSettings, "update SMSSERVER_INPATTERNS set PATTERN = '44'");
  core.claimCommitTransaction();
  printTimes(aEngine, "one SMS stored, 10,000 accounts, a copy for each",
             storeMany(std::max(3, aSMS / 10)));
  core.disconnect();
}

// Files of one number in one second, as fast sends make them: the time per file, the first
// files and the thousandth.
void runMessageFiles(const std::string& aFolder) {
  std::string path, error;
  std::vector<double> times;
  int names = 0;
  const std::string base = messageFileBaseName(NowLocal(), "491711234567");
  for (int i = 0; i < 1000; ++i) {
    const auto start = TClock::now();
    if (!writeMessageFile(aFolder, base, "recipient=491711234567\r\n", path, error,
                          [&](const std::string&) { ++names; })) {
      std::printf("message files: %s\n", error.c_str());
      return;
    }
    times.push_back(milliseconds(TClock::now() - start));
  }
  std::vector<double> first(times.begin(), times.begin() + 10);
  std::vector<double> last(times.end() - 10, times.end());
  printTimes("files", "the first 10 files of one number in one second", first);
  printTimes("files", "files 991 to 1,000 of that second", last);
  std::printf("%-9s %-52s %d names tried for 1,000 files\n", "files", "", names);
}

} // namespace

int main(int argc, char** argv) {
  const int smsPerFigure = argc > 1 ? std::max(3, std::atoi(argv[1])) : 50;
  Logger().clearAppenders(); // the figures, not log files
  char folder[] = "/tmp/parlino-inbox-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::chmod(folder, 0777); // reachable for a server running as its own user
  TBizDatabaseSettings embedded;
  embedded.Name = std::string(folder) + "/embedded.fdb";
  embedded.Username = "SYSDBA";
  embedded.Encoding = "UTF8";
  runEngine("embedded", embedded, smsPerFigure);

  TBizDatabaseSettings server = embedded;
  server.Name = std::string(folder) + "/server.fdb";
  server.Host = environment("PARLINO_FB_HOST", "localhost");
  server.Username = environment("PARLINO_FB_USER", "SYSDBA");
  server.Password = testsupport::localServerPassword();
  runEngine("server", server, smsPerFigure);

  runMessageFiles(std::string(folder) + "/sent");
  std::filesystem::remove_all(folder);
  return 0;
}
