#pragma once

#include "common/DateTime.h"

#include <string>

// The current time in UTC, milliseconds included.
TDateTime NowUTC();

// The current local time (the time zone of the process), milliseconds included.
TDateTime NowLocal();

// A time the gateway keeps in UTC as the pages show it: in the process's zone (the TimeZone
// option, else the system's), with the zone's abbreviation at that time. With Europe/Berlin,
// 2026-07-01 10:00 UTC is 12:00 "CEST" and 2026-01-15 10:00 UTC is 11:00 "CET".
struct TLocalDateTime {
  TDateTime Time;
  std::string Zone;
};
TLocalDateTime localTimeOf(TDateTime aUTC);

// The UTC time of a local time of the process's zone, for what is typed on a page. A local time
// that occurs twice (02:30 on the night the clocks go back) is the earlier; one that the change
// to summer time skips is read with the offset before it (02:30 in Berlin on that night is
// 01:30 UTC, shown as 03:30).
TDateTime utcOfLocalTime(TDateTime aLocal);

// The abbreviations of the process's zone in the year of aUTC, for a column head that names
// the zone once for times of either half of the year: "CET/CEST", or "UTC" for a zone
// without summer time.
std::string localZoneNames(TDateTime aUTC);
