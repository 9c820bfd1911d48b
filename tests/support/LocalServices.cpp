#include "tests/support/LocalServices.h"

#include "platform/TcpServer.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace testsupport {

namespace {

// Ports handed out come from below the kernel's range for outgoing connections
// (/proc/sys/net/ipv4/ip_local_port_range starts at 32768): a port the kernel chose for a
// probe may be given to another test's connection to Firebird before the child binds it.
constexpr int IC_FIRSTPORT = 20000;
constexpr int IC_PORTCOUNT = 12000;

bool canListenOn(int aPort) {
  platform::TTcpServer probe;
  return static_cast<bool>(probe.listen("0.0.0.0", aPort));
}

} // namespace

int freeLoopbackPort() {
  static std::mutex guard;
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  static std::set<int> handedOut;
  const std::lock_guard<std::mutex> lock(guard);
  for (int attempt = 0; attempt < IC_PORTCOUNT; ++attempt) {
    const int port = IC_FIRSTPORT + static_cast<int>(pick() % IC_PORTCOUNT);
    if (handedOut.count(port) == 0 && canListenOn(port)) {
      handedOut.insert(port);
      return port;
    }
  }
  return 0;
}

std::string localServerPassword() {
  const char* fromEnvironment = std::getenv("PARLINO_FB_PASSWORD");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    return fromEnvironment;
  }
  std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
  const std::string prefix = "ISC_PASSWORD=";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string value = line.substr(prefix.size());
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return "masterkey";
}

} // namespace testsupport
