#pragma once

#include "platform/SystemResult.h"

#include <memory>
#include <string>

// The lock files that programs on a serial line agree on, so that no two of them talk to one
// device at once: "LCK..ttyUSB0" in the lock folder (/var/lock) holds the process id of the
// holder as ten right-aligned digits and a line feed. A file whose process is gone is stale
// and taken over. Nothing here throws.
namespace platform {

// The lock file name of a device, from its path below /dev with "/" written as "_":
//   "/dev/ttyUSB0" -> "LCK..ttyUSB0", "/dev/pts/3" -> "LCK..pts_3", "/tmp/x/COM1" -> "LCK..COM1"
std::string ttyLockFileName(const std::string& aDevice);

class ITtyLocks {
public:
  virtual ~ITtyLocks() = default;
  // Takes the lock of aDevice (a resolved device path) for this process. Fails with EBUSY when
  // a running process holds it, this one included (another of its modems), the detail naming
  // the holder; with the file system's errno when the file cannot be made.
  virtual TSystemResult lock(const std::string& aDevice) = 0;
  // Gives a lock this process holds back; a lock of another process is left alone.
  virtual void unlock(const std::string& aDevice) = 0;
};

// Lock files in aFolder ("/var/lock" on Debian, where every user may make them).
std::unique_ptr<ITtyLocks> createTtyLockFiles(std::string aFolder);

} // namespace platform
