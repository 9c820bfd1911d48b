// The figures of parlino-backup's progress lines.
#include "tools/backup/BackupReport.h"

#include <gtest/gtest.h>

namespace {

TEST(BackupReportTest, SizesAndDurationsReadAsPeopleWriteThem) {
  const std::pair<unsigned long long, const char*> sizes[] = {
      {0, "0 bytes"},         {999, "999 bytes"},
      {1000, "1.0 kB"},       {1234567, "1.2 MB"},
      {999949, "999.9 kB"},   {999950, "1.0 MB"},
      {3400000000, "3.4 GB"}, {5000000000000000, "5000.0 TB"},
  };
  for (const auto& [bytes, text] : sizes) {
    EXPECT_EQ(describeSize(bytes), text) << bytes;
  }
  const std::pair<long long, const char*> durations[] = {
      {0, "0.0 s"}, {349, "0.3 s"}, {59949, "59.9 s"}, {59950, "1 min 0 s"}, {200000, "3 min 20 s"},
  };
  for (const auto& [milliseconds, text] : durations) {
    EXPECT_EQ(describeDuration(std::chrono::milliseconds(milliseconds)), text) << milliseconds;
  }
}

} // namespace
