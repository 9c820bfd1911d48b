/*
 * Queues the lines that logDatabase gets while the calling thread holds the database lock, and
 * writes them in order after that thread's outermost TDatabaseLock releases it. The hold count and
 * the queue are per thread.
 */
#include "store/DatabaseLock.h"

#include "logging/KvLogger.h"

#include <utility>
#include <vector>

namespace {

struct TWaitingLine {
  TKvLoggerLevel Level;
  std::string Module;
  std::string Text;
};

thread_local int tHeld = 0;
thread_local std::vector<TWaitingLine> tWaiting;

} // namespace

TDatabaseLock::TDatabaseLock(TRecursiveCriticalSection& aLock) : fLock(aLock) {
  fLock.lock();
  ++tHeld;
}

TDatabaseLock::~TDatabaseLock() {
  --tHeld;
  fLock.unlock();
  if (tHeld > 0 || tWaiting.empty()) {
    return;
  }
  std::vector<TWaitingLine> lines;
  // Swapping empties the queue before any line is written, so it is left empty even when a log
  // call throws.
  lines.swap(tWaiting);
  try {
    for (const TWaitingLine& line : lines) {
      Logger().log(line.Level, line.Module, line.Text, KVLCAT_NONE, nullptr);
    }
  } catch (...) {
    // Logging never fails an operation of the database.
  }
}

void logDatabase(TKvLoggerLevel aLevel, const std::string& aModule, const std::string& aText) {
  if (tHeld > 0) {
    tWaiting.push_back({aLevel, aModule, aText});
    return;
  }
  Logger().log(aLevel, aModule, aText, KVLCAT_NONE, nullptr);
}
