#pragma once

#include <memory>
#include <string>

// Whether a server accepts connections on a TCP port: a connection is opened and closed at
// once, nothing is sent. Nothing here throws.
namespace platform {

class IPortProbe {
public:
  virtual ~IPortProbe() = default;
  // True when aHost accepts a connection on aPort within aTimeoutMs; blocks for that long at
  // most.
  virtual bool accepts(const std::string& aHost, int aPort, int aTimeoutMs) = 0;
};

// Over TTcpClient.
std::unique_ptr<IPortProbe> createTcpPortProbe();

} // namespace platform
