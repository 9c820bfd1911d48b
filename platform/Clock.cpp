#include "platform/Clock.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

namespace platform {
namespace {
std::mutex gClockLock; // leaf lock: held only to copy or replace the source
TClockSource gClockSource;
} // namespace

std::chrono::system_clock::time_point utcNow() {
  TClockSource source;
  {
    std::lock_guard lock(gClockLock);
    source = gClockSource;
  }
  return source ? source() : std::chrono::system_clock::now();
}

long localUtcOffsetSeconds(std::chrono::system_clock::time_point aTime) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(aTime);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return 0;
  }
  return local.tm_gmtoff;
}

TLocalZone localZoneAt(std::chrono::system_clock::time_point aTime) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(aTime);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return {0, "UTC"};
  }
  return {local.tm_gmtoff, local.tm_zone != nullptr ? local.tm_zone : ""};
}

namespace {

bool isZoneNameCharacter(char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') ||
         (aChar >= '0' && aChar <= '9') || aChar == '/' || aChar == '_' || aChar == '+' ||
         aChar == '-';
}

// A name that stays inside the zone folder: no leading "/", no dots (so no ".." either).
bool isZoneFileName(const std::string& aName) {
  if (aName.empty() || aName.front() == '/' || aName.back() == '/') {
    return false;
  }
  for (const char c : aName) {
    if (!isZoneNameCharacter(c)) {
      return false;
    }
  }
  return aName.find("//") == std::string::npos;
}

} // namespace

bool isKnownTimeZone(const std::string& aName, const std::string& aZoneDir) {
  if (!isZoneFileName(aName)) {
    return false;
  }
  // A zone file begins with "TZif"; a folder ("Europe") or a file of another kind does not.
  std::ifstream file(aZoneDir + "/" + aName, std::ios::binary);
  char magic[4] = {};
  return file.read(magic, sizeof magic) && std::string(magic, sizeof magic) == "TZif";
}

bool setProcessTimeZone(const std::string& aName) {
  if (!isKnownTimeZone(aName) || ::setenv("TZ", aName.c_str(), 1) != 0) {
    return false;
  }
  ::tzset();
  return true;
}

void setClockSource(TClockSource aSource) {
  std::lock_guard lock(gClockLock);
  gClockSource = std::move(aSource);
}

} // namespace platform
