#include "tests/support/FbTestDatabase.h"

#include "firebird/PIBSql.h"
#include "tests/support/LocalServices.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define PARLINO_TEST_LEAK_CHECKED 1
#endif
#endif

namespace dbtest {

namespace {

std::string environment(const char* aName, const std::string& aDefault) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != '\0' ? std::string(value) : aDefault;
}

std::string schemaText() {
  return testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
}

} // namespace

std::string engineName(const testing::TestParamInfo<TDbEngine>& aInfo) {
  return aInfo.param == TDbEngine::embedded ? "Embedded" : "Server";
}

TServerLogin serverLogin() {
  return {environment("PARLINO_FB_HOST", "localhost"), environment("PARLINO_FB_USER", "SYSDBA"),
          testsupport::localServerPassword()};
}

void requireEngine(TDbEngine aEngine) {
  if (aEngine == TDbEngine::server && environment("PARLINO_SKIP_FB_SERVER", "0") == "1") {
    GTEST_SKIP() << "PARLINO_SKIP_FB_SERVER=1";
  }
}

TTestDatabase::TTestDatabase(TDbEngine aEngine, bool aWithSchema) : fEngine(aEngine) {
  // A server that runs as its own user must reach the file as well.
  ::chmod(fDir.path().c_str(), 0777);
  fSettings.Name = fDir.file("parlino.fdb");
  fSettings.Encoding = "UTF8";
  if (aEngine == TDbEngine::server) {
    const TServerLogin login = serverLogin();
    fSettings.Host = login.Host;
    fSettings.Username = login.User;
    fSettings.Password = login.Password;
  } else {
    fSettings.Username = "SYSDBA";
    fSettings.Password = "embedded";
  }
  TFbDatabase database;
  database.params() = fbConnectionParams(fSettings);
  try {
    fbCreateDatabase(database, connectionName());
  } catch (const EFbError& e) {
    if (aEngine == TDbEngine::server) {
      throw EFbError(std::string(e.what()) + " (is the Firebird server running? "
                                             "scripts/test-services start)");
    }
    throw;
  }
  if (aWithSchema) {
    TFbTransaction transaction(&database);
    fbRunSQLScript(database, transaction, schemaText());
  }
}

TTestDatabase::~TTestDatabase() = default;

void TTestDatabase::exec(const std::string& aSQL, const TSQLParams& aParams) {
  query(aSQL, aParams);
}

std::vector<std::vector<TSQLValue>> TTestDatabase::query(const std::string& aSQL,
                                                         const TSQLParams& aParams) {
  TFbDatabase database;
  database.setDatabaseName(connectionName());
  database.params() = fbConnectionParams(fSettings);
  database.open();
  TFbTransaction transaction(&database);
  transaction.startTransaction();
  std::vector<std::vector<TSQLValue>> rows = fbRows(database, transaction, aSQL, aParams);
  transaction.commit();
  database.close();
  return rows;
}

TSQLValue TTestDatabase::scalar(const std::string& aSQL, const TSQLParams& aParams) {
  const auto rows = query(aSQL, aParams);
  return rows.empty() || rows[0].empty() ? TSQLValue() : rows[0][0];
}

} // namespace dbtest

namespace {

std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The client library's threads end on timers of their own, some only at the process exit,
// where the leak checker stops every thread to scan it and can crash on a thread that is just
// ending ("Tracer caught signal 11"). Ended here after the last test, and waited for (at most
// a second), they are gone before the exit. One thread of the library stays until its own
// destructors run at the exit, concurrently with the checker's exit-time scan; the leak check
// is therefore made here, while that thread sleeps, and not again at the exit.
class TFirebirdClientShutdown : public ::testing::Environment {
public:
  void TearDown() override {
    fbShutdownClient();
    std::size_t threads = threadCount();
    for (int settled = 0, round = 0; settled < 5 && round < 100; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::size_t now = threadCount();
      settled = now == threads ? settled + 1 : 0;
      threads = now;
    }
#ifdef PARLINO_TEST_LEAK_CHECKED
    __lsan_do_leak_check();
#endif
  }
};

[[maybe_unused]] ::testing::Environment* const FIREBIRD_CLIENT_SHUTDOWN =
    ::testing::AddGlobalTestEnvironment(new TFirebirdClientShutdown);

} // namespace
