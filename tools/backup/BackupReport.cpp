/*
 * Formats byte counts and durations for the progress lines.
 */
#include "tools/backup/BackupReport.h"

#include <cstdio>

std::string describeSize(unsigned long long aBytes) {
  if (aBytes < 1000) {
    return std::to_string(aBytes) + " bytes";
  }
  const char* const units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(aBytes) / 1000.0;
  std::size_t unit = 0;
  // The 999.95 threshold moves to the next unit before "%.1f" could round up to "1000.0", so
  // 999960 bytes print as "1.0 MB".
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string describeDuration(std::chrono::milliseconds aDuration) {
  const long long tenths = (aDuration.count() + 50) / 100;
  // 59949 ms gives 599 tenths and prints "59.9 s"; 59950 ms rounds to 600 tenths and prints "1 min
  // 0 s".
  if (tenths < 600) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    return text;
  }
  const long long seconds = (aDuration.count() + 500) / 1000;
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}
