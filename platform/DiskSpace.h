#pragma once

#include "platform/SystemResult.h"

#include <cstdint>
#include <memory>
#include <string>

// The room on the file system that holds a path: free and total bytes, and which file system
// it is, so that several paths on one disk are told once. Nothing here throws; a failure
// carries the errno of the call that failed. Any thread may ask at any time.
namespace platform {

struct TDiskSpace {
  std::uint64_t FreeBytes = 0;  // what the gateway's user may still write
  std::uint64_t TotalBytes = 0; // the size of the file system
  std::uint64_t Device = 0;     // the file system's device: equal for paths on one disk
};

struct [[nodiscard]] TDiskSpaceResult : TSystemResult {
  TDiskSpace Space;
};

class IDiskSpace {
public:
  virtual ~IDiskSpace() = default;
  // The file system of aPath. A path that does not exist yet (a folder made at the first
  // file) is looked at through its nearest folder that does: where it will be made.
  virtual TDiskSpaceResult spaceOf(const std::string& aPath) = 0;
};

// statvfs() and stat(): free bytes are those available to an unprivileged user (f_bavail).
std::unique_ptr<IDiskSpace> createStatvfsDiskSpace();

} // namespace platform
