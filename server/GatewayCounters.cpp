/*
 * Counts the gateway's received SMS and its HTTP requests, and tells its uptime. countRequest
 * lowercases each path and maps it to one of the core's own command paths or to "other", then
 * counts it by command and status in a map under fCSRequests; getRequests copies that map out
 * under the same lock. timeOf turns a negative millisecond count into no time and any other count
 * into a TDateTime.
 */
#include "server/GatewayCounters.h"

#include "common/TextEncoding.h"

namespace {

// The paths the core answers itself; anything else is one "other".
constexpr const char* SC_COMMANDS[] = {"/sendsms", "/getnewsms", "/clearmemoryserialmodem",
                                       "/status", "/metrics"};

} // namespace

void TGatewayCounters::countReceived(TDateTime aWhenUTC) {
  ++fReceived;
  fLastReceiveMs = aWhenUTC.totalMilliseconds();
}

void TGatewayCounters::countRequest(const std::string& aPath, int aStatus) {
  std::string command = "other";
  const std::string path = lowerAscii(aPath);
  for (const char* known : SC_COMMANDS) {
    if (path == known) {
      command = known;
    }
  }
  TScopedLock lock(fCSRequests);
  ++fRequests[{command, aStatus}];
}

std::vector<TGatewayCounters::TRequestCount> TGatewayCounters::getRequests() const {
  TScopedLock lock(fCSRequests);
  std::vector<TRequestCount> counts;
  for (const auto& [key, count] : fRequests) {
    counts.push_back({key.first, key.second, count});
  }
  return counts;
}

double TGatewayCounters::getUptimeSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStarted).count();
}

std::optional<TDateTime> TGatewayCounters::timeOf(std::int64_t aMs) {
  if (aMs < 0) {
    return std::nullopt;
  }
  return TDateTime::fromMilliseconds(aMs);
}
