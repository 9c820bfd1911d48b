/*
 * Registers itself as an appender of the process logger on construction and removes itself on
 * destruction. Meanwhile it copies level, module and message of each line into a list under a
 * mutex, as lines can come from other threads. The logger's level is raised to trace and restored
 * afterwards.
 */
#include "tests/support/CapturedLog.h"

#include "logging/KvLogger.h"

#include <sstream>

namespace dbtest {

TCapturedLog::TCapturedLog() : fPreviousLevel(Logger().getCurrentLevel()) {
  Logger().setCurrentLevel(KVLL_TRACE);
  Logger().addAppender(this);
}

TCapturedLog::~TCapturedLog() {
  // Walks backward so that deleting an entry does not shift the indices still to be visited.
  for (int i = Logger().getAppenderCount() - 1; i >= 0; --i) {
    if (Logger().getAppender(i) == this) {
      Logger().deleteAppender(i);
    }
  }
  Logger().setCurrentLevel(fPreviousLevel);
}

void TCapturedLog::append(const TKvLoggerMessage& aEvent) {
  std::lock_guard lock(fCSLines);
  fLines.push_back({aEvent.getLogLevel(), aEvent.getLogModule(), aEvent.getLogMessage()});
}

std::vector<TCapturedLog::TLine> TCapturedLog::lines() const {
  std::lock_guard lock(fCSLines);
  return fLines;
}

bool TCapturedLog::contains(TKvLoggerLevel aLevel, const std::string& aModule,
                            const std::string& aMessage) const {
  std::lock_guard lock(fCSLines);
  for (const TLine& line : fLines) {
    if (line.Level == aLevel && line.Module == aModule && line.Message == aMessage) {
      return true;
    }
  }
  return false;
}

std::string TCapturedLog::dump() const {
  std::ostringstream out;
  for (const TLine& line : lines()) {
    out << line.Level << " " << line.Module << ": " << line.Message << "\n";
  }
  return out.str();
}

} // namespace dbtest
