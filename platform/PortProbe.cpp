/*
 * Probes a port by having a TTcpClient connect and reporting only whether connect succeeded. The
 * client goes out of scope on return.
 */
#include "platform/PortProbe.h"

#include "platform/TcpClient.h"

namespace platform {

namespace {

class TTcpPortProbe : public IPortProbe {
public:
  bool accepts(const std::string& aHost, int aPort, int aTimeoutMs) override {
    TTcpClient client;
    return static_cast<bool>(client.connect(aHost, aPort, aTimeoutMs));
  }
};

} // namespace

std::unique_ptr<IPortProbe> createTcpPortProbe() {
  return std::make_unique<TTcpPortProbe>();
}

} // namespace platform
