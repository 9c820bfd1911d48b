// Operations per second of the core's database work on the embedded engine and on the
// Firebird server, next to the same statements run directly on one attachment with each
// statement prepared once (the limit). Prints figures only.
//   db_bench [seconds per figure, default 1]
// The server is $PARLINO_FB_HOST (default localhost) with $PARLINO_FB_USER / $PARLINO_FB_PASSWORD
// (default SYSDBA and the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password).
#include "common/SystemTools.h"
#include "firebird/FbStatement.h"
#include "firebird/PIBSql.h"
#include "inbox/SMSInbox.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"
#include "store/DatabaseSetup.h"
#include "tests/support/LocalServices.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int IC_ACCOUNTS = 10;
constexpr int IC_UNREADROWS = 10;

// Returns aDefault both when aName is unset and when it is set to an empty string.
std::string environment(const char* aName, const std::string& aDefault) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != '\0' ? std::string(value) : aDefault;
}

// Reads the whole file into one string, used here to hand the schema script to setupDatabase.
std::string readText(const std::string& aPath) {
  std::ifstream in(aPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs aStep (which returns the time it spent on the measured part) until aSeconds of
// measured time have passed; returns operations per second.
double measure(double aSeconds, const std::function<TClock::duration()>& aStep) {
  // Only measured time counts, so setup done outside timed() does not lower the rate. The loop
  // also insists on at least 10 operations: with aSeconds 1 and a step of 0.3 s it runs 10 steps,
  // about 3 s, giving 10 / 3 = 3.33 ops/s. With aSeconds 0 it runs exactly 10.
  TClock::duration spent{};
  long operations = 0;
  while (std::chrono::duration<double>(spent).count() < aSeconds || operations < 10) {
    spent += aStep();
    ++operations;
  }
  return operations / std::chrono::duration<double>(spent).count();
}

// Wall-clock time of aWork alone, on the monotonic steady_clock.
template <typename F>
TClock::duration timed(F&& aWork) {
  const auto start = TClock::now();
  aWork();
  return TClock::now() - start;
}

// The same statements as the core's, each prepared once on an attachment of its own.
class TDirect {
public:
  // Opens a separate attachment and leaves its transaction started; commit() restarts it, so
  // fTransaction is active for every statement.
  explicit TDirect(const TBizDatabaseSettings& aSettings) {
    fDatabase.setDatabaseName(fbConnectionName(aSettings));
    fDatabase.params() = fbConnectionParams(aSettings);
    fDatabase.setDefaultTransaction(&fTransaction);
    fDatabase.open();
    fTransaction.startTransaction();
  }
  // Prepares on the first call for a slot and reuses it after; later calls ignore aSQL, so each
  // slot must always be used with the same SQL.
  TFbStatement& statement(std::unique_ptr<TFbStatement>& aSlot, const std::string& aSQL) {
    if (!aSlot) {
      aSlot = std::make_unique<TFbStatement>(&fDatabase, &fTransaction);
      aSlot->setSQL(aSQL);
      aSlot->prepare();
    }
    return *aSlot;
  }
  // Starts the next transaction at once, keeping the direct side's transaction always open.
  void commit() {
    fTransaction.commit();
    fTransaction.startTransaction();
  }

  TFbDatabase fDatabase;
  // Declared after fDatabase because it takes fDatabase's address; members are built in
  // declaration order.
  TFbTransaction fTransaction{&fDatabase};
  std::unique_ptr<TFbStatement> fAccount, fInsertIn, fAccounts, fPatterns, fInsertUnread, fUnread,
      fDeleteUnread;
};

// The 13 parameters are bound by position, so the value list in the direct save step must keep
// this column order.
const char* const SC_INSERTIN =
    "insert into smsserver_in (ID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, MESSAGE_DATE, "
    "RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, SMSINDEX, SMSSTATE, SMSLENGTH) values (:varID, "
    ":varPROCESS, :varORIGINATOR, :varSMSTYPE, :varSMSENCODING, :varMESSAGE_DATE, "
    ":varRECEIVE_DATE, :varSMSTEXT, :varGATEWAY_ID, :varSMSPDUDATA, :varSMSINDEX, :varSMSSTATE, "
    ":varSMSLENGTH)";
// Like SC_INSERTIN with ACCOUNTID second: 14 positional parameters.
const char* const SC_INSERTUNREAD =
    "insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, "
    "MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSPDUDATA, SMSINDEX, SMSSTATE, SMSLENGTH) "
    "values (:varID, :varACCOUNTID, :varPROCESS, :varORIGINATOR, :varSMSTYPE, :varSMSENCODING, "
    ":varMESSAGE_DATE, :varRECEIVE_DATE, :varSMSTEXT, :varGATEWAY_ID, :varSMSPDUDATA, "
    ":varSMSINDEX, :varSMSSTATE, :varSMSLENGTH)";

// The last column is core / direct, for example 800 and 1000 ops/s print 0.80; below 1 means the
// core is slower than the prepared-once limit.
void printFigure(const char* aEngine, const char* aOperation, double aCore, double aDirect) {
  std::printf("%-9s %-40s %12.0f %12.0f %8.2f\n", aEngine, aOperation, aCore, aDirect,
              aCore / aDirect);
}

void runEngine(const char* aEngineName, const TBizDatabaseSettings& aSettings, double aSeconds) {
  std::string error;
  // The account name and password given here are the ones the checkAccount figures log in with. On
  // failure the engine is skipped, so the server can still be measured when the embedded engine is
  // missing, and the other way round.
  if (!setupDatabase(aSettings, readText(PARLINO_SOURCE_DIR "/db/schema.sql"), "bench", "pw",
                     error)) {
    std::printf("%-9s not available: %s\n", aEngineName, error.c_str());
    return;
  }
  TBizDatabase core;
  core.connect(aSettings);
  for (int i = 1; i <= IC_ACCOUNTS; ++i) {
    // Adds the receiver1..receiver10 accounts that the received-SMS step copies into.
    core.addAccount("receiver" + std::to_string(i), "x", true, 2, TDateTime(), 0);
  }
  TDirect direct(aSettings);
  // A receive pattern for each of the 10 accounts (and the checked one, key 1).
  for (int i = 1; i <= IC_ACCOUNTS + 1; ++i) {
    // Both ID and ACCOUNTID get i, so pattern keys 1 to 11 cover the 10 receivers and the checked
    // account.
    TFbStatement insert(&direct.fDatabase, &direct.fTransaction);
    insert.setSQL(
        "insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (:0, :0, '49')");
    insert.prepare();
    insert.setParam(0, i);
    insert.setParam(1, i);
    insert.execQuery();
  }
  // Both sides commit before any figure is taken, so the setup rows are not left pending inside a
  // measured step.
  direct.commit();
  core.claimCommitTransaction();

  // The account check of every HTTP command.
  const double coreCheck = measure(aSeconds, [&] {
    return timed([&] {
      std::string result;
      int id = 0;
      core.checkAccount("bench", "pw", ACT_SENDSMS, result, id, false);
    });
  });
  // Mirrors the check the core makes: a row by name, the stored MD5 of the password, and the
  // active flag. The outcome is discarded.
  const double directCheck = measure(aSeconds, [&] {
    return timed([&] {
      TFbStatement& account = direct.statement(
          direct.fAccount, "select * from accounts acc where (acc.accountname = :var0)");
      account.setParam(0, "bench");
      account.execQuery();
      const bool passed = !account.eof() &&
                          account.fieldByName("accountpwd").asString() == encodeMD5("pw") &&
                          readAccountActive(account.fieldByName("accountactive").asString());
      account.close();
      (void)passed;
    });
  });
  printFigure(aEngineName, "checkAccount", coreCheck, directCheck);

  // One received SMS: stored, then copied for every account whose pattern matches.
  const TDateTime now = NowUTC();
  TSMSInbox inbox(core, "");
  TVTSMSManagerMessage received;
  received.setRecipient("491711");
  received.setTheMessage("Hallo");
  received.setMessageDataPDU("PDU");
  received.setMessageTimestamp(now);
  received.setMessageIndex(1);
  received.setMessageState(1);
  received.setMessageLength(5);
  const double coreSave =
      measure(aSeconds, [&] { return timed([&] { inbox.storeReceived(received, now); }); });
  // Direct inserts take keys from 1,000,000,001 upward, one more per step.
  std::int64_t directKey = 1'000'000'000;
  const double directSave = measure(aSeconds, [&] {
    return timed([&] {
      const std::int64_t key = ++directKey;
      TFbStatement& insert = direct.statement(direct.fInsertIn, SC_INSERTIN);
      bindParameter(insert, {key, 1, "491711", "I", "7", now, now, "Hallo", "0", "PDU", 1, 1, 5});
      insert.execQuery();
      // Commits after the stored row and after each unread copy, so every write costs a commit of
      // its own.
      direct.commit();
      TFbStatement& accounts = direct.statement(direct.fAccounts, "select * from accounts");
      accounts.execQuery();
      // The ids are collected and the cursor closed before the pattern statement runs on the same
      // transaction.
      std::vector<std::int64_t> ids;
      for (; !accounts.eof(); accounts.next()) {
        ids.push_back(accounts.fieldByName("accountid").asInt64());
      }
      accounts.close();
      for (const std::int64_t account : ids) {
        TFbStatement& patterns =
            direct.statement(direct.fPatterns, "select * from SMSSERVER_INPATTERNS where "
                                               "ACCOUNTID = :varACCOUNTID");
        patterns.setParam(0, account);
        patterns.execQuery();
        // An account matches if it has any pattern row at all; the pattern text is not compared.
        const bool matches = !patterns.eof();
        patterns.close();
        if (matches) {
          TFbStatement& unread = direct.statement(direct.fInsertUnread, SC_INSERTUNREAD);
          bindParameter(unread, {key, account, 1, "491711", "I", "7", now, now, "Hallo", "0", "PDU",
                                 1, 1, 5});
          unread.execQuery();
          direct.commit();
        }
      }
    });
  });
  printFigure(aEngineName, "saveSMSIn + unread copies (10 accounts)", coreSave, directSave);

  // A client's fetch of 10 queued SMS: read them, then delete each.
  constexpr std::int64_t IC_QUEUE = 999;
  // The refill keys start at 2,000,000,001, apart from the direct save keys; each refill uses 10
  // more.
  std::int64_t refillKey = 2'000'000'000;
  const auto refill = [&] {
    for (int i = 0; i < IC_UNREADROWS; ++i) {
      // A distinct message date per row, so the fetch's order by MESSAGE_DATE has no ties.
      core.saveSMSUnRead(static_cast<int>(IC_QUEUE), VTSMSMMT_TEXT, ++refillKey, "491711", "Hallo",
                         "", now.addMilliseconds(i), now, 1, 1, 5);
    }
  };
  // refill() runs outside timed(), so only reading and deleting count.
  const double coreFetch = measure(aSeconds, [&] {
    refill();
    return timed([&] {
      core.claimCommitTransaction();
      TSMSList list;
      core.retrieveSMSUnRead(&list, IC_QUEUE);
      for (const TSMSListItem& item : list) {
        // The key to delete is read from each item's Text.
        core.deleteSMSUnRead(std::stoll(item.Text), IC_QUEUE);
      }
    });
  });
  const double directFetch = measure(aSeconds, [&] {
    refill();
    return timed([&] {
      // Restarts the direct transaction before reading the rows the refill just added.
      direct.commit();
      TFbStatement& rows =
          direct.statement(direct.fUnread, "select * from smsserver_unread where ACCOUNTID = "
                                           ":varACCOUNTID order by MESSAGE_DATE");
      rows.setParam(0, IC_QUEUE);
      rows.execQuery();
      std::vector<std::int64_t> keys;
      for (; !rows.eof(); rows.next()) {
        keys.push_back(rows.fieldByName("ID").asInt64());
        (void)rows.fieldByName("SMSTEXT").asString();
      }
      rows.close();
      for (const std::int64_t key : keys) {
        TFbStatement& remove =
            direct.statement(direct.fDeleteUnread, "delete from smsserver_unread where (ID = "
                                                   ":varID) and (ACCOUNTID = :varACCOUNTID)");
        bindParameter(remove, {key, IC_QUEUE});
        remove.execQuery();
        direct.commit();
      }
    });
  });
  printFigure(aEngineName, "retrieveSMSUnRead + deleteSMSUnRead (10)", coreFetch, directFetch);
  core.disconnect();
}

} // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atof return 0, and measure then takes exactly 10 operations per
  // figure.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  Logger().clearAppenders(); // the figures, not log files
  // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
  char folder[] = "/tmp/parlino-db-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::chmod(folder, 0777); // reachable for a server running as its own user
  std::printf("%-9s %-40s %12s %12s %8s\n", "engine", "operation", "core ops/s", "direct ops/s",
              "ratio");
  TBizDatabaseSettings embedded;
  embedded.Name = std::string(folder) + "/embedded.fdb";
  embedded.Username = "SYSDBA";
  embedded.Encoding = "UTF8";
  runEngine("embedded", embedded, seconds);

  // Keeps Username and Encoding from the embedded settings and overrides name, host, user and
  // password; its own file in the same folder.
  TBizDatabaseSettings server = embedded;
  server.Name = std::string(folder) + "/server.fdb";
  server.Host = environment("PARLINO_FB_HOST", "localhost");
  server.Username = environment("PARLINO_FB_USER", "SYSDBA");
  server.Password = testsupport::localServerPassword();
  runEngine("server", server, seconds);

  // Deletes the folder with both databases once both engines have run.
  std::filesystem::remove_all(folder);
  return 0;
}
