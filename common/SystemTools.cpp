#include "common/SystemTools.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstdint>

TDateTime NowUTC() {
  return TDateTime::fromSystemClock(platform::utcNow());
}

TDateTime NowLocal() {
  const auto now = platform::utcNow();
  return TDateTime::fromSystemClock(now +
                                    std::chrono::seconds(platform::localUtcOffsetSeconds(now)));
}

TLocalDateTime localTimeOf(TDateTime aUTC) {
  const platform::TLocalZone zone = platform::localZoneAt(aUTC.toSystemClock());
  return {aUTC.addMilliseconds(std::int64_t{zone.OffsetSeconds} * 1000), zone.Abbreviation};
}

TDateTime utcOfLocalTime(TDateTime aLocal) {
  const auto offsetAt = [](TDateTime aTime) {
    return std::int64_t{platform::localUtcOffsetSeconds(aTime.toSystemClock())} * 1000;
  };
  // A day apart the offsets in force before and after a change near aLocal: one of them, or
  // both where the time occurs twice, gives a UTC time that reads as aLocal.
  const std::int64_t before = offsetAt(aLocal.addMilliseconds(-86'400'000));
  const std::int64_t after = offsetAt(aLocal.addMilliseconds(86'400'000));
  const TDateTime early = aLocal.addMilliseconds(-std::max(before, after));
  const TDateTime late = aLocal.addMilliseconds(-std::min(before, after));
  if (localTimeOf(early).Time == aLocal) {
    return early;
  }
  if (localTimeOf(late).Time == aLocal) {
    return late;
  }
  return aLocal.addMilliseconds(-before); // skipped: the offset before the change
}

std::string localZoneNames(TDateTime aUTC) {
  const int year = aUTC.decode().Year;
  const platform::TLocalZone january =
      platform::localZoneAt(TDateTime::encode(year, 1, 15, 12, 0, 0, 0).toSystemClock());
  const platform::TLocalZone july =
      platform::localZoneAt(TDateTime::encode(year, 7, 15, 12, 0, 0, 0).toSystemClock());
  if (january.Abbreviation == july.Abbreviation) {
    return january.Abbreviation;
  }
  // The standard time first: the half of the year with the smaller offset (south of the
  // equator summer time is in January).
  const bool januaryIsStandard = january.OffsetSeconds < july.OffsetSeconds;
  return januaryIsStandard ? january.Abbreviation + "/" + july.Abbreviation
                           : july.Abbreviation + "/" + january.Abbreviation;
}
