#pragma once

#include <chrono>
#include <functional>
#include <string>

// The UTC wall clock with milliseconds. Tests that must cross a day boundary or avoid
// sleeping install a manual source; production code always reads std::chrono::system_clock.
namespace platform {

using TClockSource = std::function<std::chrono::system_clock::time_point()>;

std::chrono::system_clock::time_point utcNow();

// The offset of local time from UTC at aTime, in seconds (east positive).
long localUtcOffsetSeconds(std::chrono::system_clock::time_point aTime);

// The process's zone at aTime: its offset from UTC in seconds (east positive) and its
// abbreviation then ("CET" in winter, "CEST" in summer for Europe/Berlin; "UTC").
struct TLocalZone {
  long OffsetSeconds = 0;
  std::string Abbreviation;
};
TLocalZone localZoneAt(std::chrono::system_clock::time_point aTime);

// The folder of the system's zone files.
inline constexpr const char* SC_ZONEINFODIR = "/usr/share/zoneinfo";

// Whether aName ("Europe/Berlin", "UTC") names a zone of the system: a readable zone file of
// aZoneDir. A name that leaves the folder ("../x", "/etc/localtime") or holds other characters
// than letters, digits and "/_+-" is none, so that no name the C library would take as a rule
// of its own ("CET-1", "Mars") silently becomes UTC.
bool isKnownTimeZone(const std::string& aName, const std::string& aZoneDir = SC_ZONEINFODIR);

// Makes aName (a known zone) the process's zone: sets TZ and reads it (tzset). Only while no
// other thread of the process runs, since other threads read the environment and the zone
// without a lock. False, changing nothing, for a name that is no known zone ("" included).
[[nodiscard]] bool setProcessTimeZone(const std::string& aName);

// Installs aSource for the whole process (an empty function restores the system clock).
void setClockSource(TClockSource aSource);

} // namespace platform
