#pragma once

#include <memory>
#include <string>
#include <vector>

// The serial devices of the machine as the search for a modem by its identity sees them:
// the paths that match a few patterns, and the device each one names at last. Nothing here
// throws.
namespace platform {

class ISerialDeviceScan {
public:
  virtual ~ISerialDeviceScan() = default;
  // The existing paths matching aPatterns (shell patterns such as "/dev/ttyUSB*"), pattern by
  // pattern in the given order, each pattern's matches sorted; a path matched twice is given
  // once.
  virtual std::vector<std::string> list(const std::vector<std::string>& aPatterns) = 0;
  // The device a path names once every link is followed ("/dev/serial/by-id/usb-X" ->
  // "/dev/ttyUSB2"); the path itself when it cannot be followed.
  virtual std::string resolve(const std::string& aPath) = 0;
};

// The machine's own file system (glob, realpath).
std::unique_ptr<ISerialDeviceScan> createSerialDeviceScan();

} // namespace platform
