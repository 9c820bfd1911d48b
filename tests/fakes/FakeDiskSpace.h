#pragma once

#include "platform/DiskSpace.h"

#include <cerrno>
#include <map>
#include <string>

// The disks as a table: each path, exactly as it is asked for, lies on the disk given for it
// (the device tells the disks apart); any other path fails with ENOENT. Any thread, as long as
// the table is not changed meanwhile.
class TFakeDiskSpace : public platform::IDiskSpace {
public:
  std::map<std::string, platform::TDiskSpace> Disks;

  platform::TDiskSpaceResult spaceOf(const std::string& aPath) override {
    const auto found = Disks.find(aPath);
    if (found == Disks.end()) {
      return {platform::TSystemResult::failure(ENOENT), {}};
    }
    platform::TDiskSpaceResult result;
    result.Space = found->second;
    return result;
  }
};
