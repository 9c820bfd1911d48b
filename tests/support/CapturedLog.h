#pragma once

#include "logging/KvLogAppender.h"
#include "logging/KvLoggerTypes.h"

#include <mutex>
#include <string>
#include <vector>

namespace dbtest {

// Captures the log lines of the process logger while it exists, at every level.
class TCapturedLog : public TKvLogAppender {
public:
  struct TLine {
    TKvLoggerLevel Level;
    std::string Module;
    std::string Message;
  };
  TCapturedLog();
  ~TCapturedLog() override;
  void append(const TKvLoggerMessage& aEvent) override;
  std::vector<TLine> lines() const;
  bool contains(TKvLoggerLevel aLevel, const std::string& aModule,
                const std::string& aMessage) const;
  // Module and message of every line, one per line: for failure output.
  std::string dump() const;

private:
  mutable std::mutex fCSLines;
  std::vector<TLine> fLines;
  TKvLoggerLevel fPreviousLevel;
};

} // namespace dbtest
