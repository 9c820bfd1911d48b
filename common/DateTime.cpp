/*
 * Represents a point in time as a double count of days since 1899-12-30, with the time of day as
 * the fraction, and converts it to and from calendar parts and std::chrono::system_clock. Every
 * conversion goes through whole milliseconds: totalMilliseconds rounds the day count, dayNumber
 * floors it to whole days, and millisecondOfDay, dateOnly and decode split the result from there.
 * Because of the floor, a time before the start day still gets a time of day counted upwards from
 * midnight. Calendar dates map to day numbers through civil-date arithmetic on 400-year cycles,
 * shifted by the days between the two start days.
 */
#include "common/DateTime.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t IC_MILLISPERDAY = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t IC_UNIXEPOCHDAY = 25'569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian), after H. Hinnant.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls at the end of a year; 1970-01-01 gives 0.
  y -= m <= 2;
  // Rounds the division down for negative years, so each era is a full 400-year cycle of 146097
  // days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  // Inverse of daysFromCivil: the shift by 719468 moves day 0 to 0000-03-01, so z = 0 comes out as
  // 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Rounds toward negative infinity: floorDiv(-1, 86400000) is -1, where / alone gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

} // namespace

bool isLeapYear(int aYear) {
  return (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
}

int daysInMonth(int aYear, int aMonth) {
  static constexpr int IC_MONTHDAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (aMonth < 1 || aMonth > 12) {
    return 0;
  }
  return aMonth == 2 && isLeapYear(aYear) ? 29 : IC_MONTHDAYS[aMonth - 1];
}

bool TDateTime::tryEncode(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                          int aMillisecond, TDateTime& aResult) {
  // Only years 1 to 9999 and real calendar dates pass, so 29 February passes only in leap years;
  // on failure aResult is left unchanged.
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 ||
      aDay > daysInMonth(aYear, aMonth) || aHour < 0 || aHour > 23 || aMinute < 0 || aMinute > 59 ||
      aSecond < 0 || aSecond > 59 || aMillisecond < 0 || aMillisecond > 999) {
    return false;
  }
  const std::int64_t day =
      daysFromCivil(aYear, static_cast<unsigned>(aMonth), static_cast<unsigned>(aDay)) +
      IC_UNIXEPOCHDAY;
  const std::int64_t millis =
      ((static_cast<std::int64_t>(aHour) * 60 + aMinute) * 60 + aSecond) * 1000 + aMillisecond;
  // 1899-12-30 00:00 gives day 0 and so the value 0.
  aResult = fromMilliseconds(day * IC_MILLISPERDAY + millis);
  return true;
}

TDateTime TDateTime::encodeDate(int aYear, int aMonth, int aDay) {
  return encode(aYear, aMonth, aDay, 0, 0, 0, 0);
}

TDateTime TDateTime::encode(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                            int aMillisecond) {
  TDateTime result;
  // The result of tryEncode is ignored, so invalid parts give a default-constructed TDateTime.
  tryEncode(aYear, aMonth, aDay, aHour, aMinute, aSecond, aMillisecond, result);
  return result;
}

TDateTime TDateTime::fromMilliseconds(std::int64_t aMillis) {
  return TDateTime(static_cast<double>(aMillis) / static_cast<double>(IC_MILLISPERDAY));
}

TDateTime TDateTime::fromSystemClock(std::chrono::system_clock::time_point aTime) {
  const auto unixMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count();
  // Unix time is shifted by 25569 days in milliseconds; duration_cast drops the clock's part below
  // a millisecond.
  return fromMilliseconds(unixMillis + IC_UNIXEPOCHDAY * IC_MILLISPERDAY);
}

std::int64_t TDateTime::totalMilliseconds() const {
  // Rounds to the nearest millisecond rather than truncating, so a value just below a whole
  // millisecond in fDays is not moved back by one.
  return static_cast<std::int64_t>(std::llround(fDays * static_cast<double>(IC_MILLISPERDAY)));
}

std::chrono::system_clock::time_point TDateTime::toSystemClock() const {
  using std::chrono::system_clock;
  // The clock holds about 1678 to 2261 (nanoseconds in 64 bits): a time outside, such as a
  // typed year 1, becomes the nearest end instead of overflowing.
  const std::int64_t limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::duration::max()).count() -
      1;
  const std::int64_t sinceEpoch =
      std::clamp(totalMilliseconds() - IC_UNIXEPOCHDAY * IC_MILLISPERDAY, -limit, limit);
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::milliseconds(sinceEpoch)));
}

std::int64_t TDateTime::dayNumber() const {
  // Flooring keeps a time before the start day on its own calendar day: -0.25 days is -21600000
  // ms, which gives day -1 and a millisecondOfDay of 64800000, that is 18:00.
  return floorDiv(totalMilliseconds(), IC_MILLISPERDAY);
}

TDateTime TDateTime::dateOnly() const {
  return fromMilliseconds(dayNumber() * IC_MILLISPERDAY);
}

int TDateTime::millisecondOfDay() const {
  // Always between 0 and 86399999, because dayNumber rounds down.
  return static_cast<int>(totalMilliseconds() - dayNumber() * IC_MILLISPERDAY);
}

TDateTime TDateTime::addMilliseconds(std::int64_t aMillis) const {
  return fromMilliseconds(totalMilliseconds() + aMillis);
}

TDateTimeParts TDateTime::decode() const {
  TDateTimeParts parts;
  // Day 0 of this count is 1899-12-30, so subtracting 25569 gives the day since 1970-01-01 that
  // civilFromDays expects.
  const std::int64_t day = dayNumber();
  civilFromDays(day - IC_UNIXEPOCHDAY, parts.Year, parts.Month, parts.Day);
  int ms = millisecondOfDay();
  parts.Millisecond = ms % 1000;
  ms /= 1000;
  parts.Second = ms % 60;
  ms /= 60;
  parts.Minute = ms % 60;
  parts.Hour = ms / 60;
  // 1899-12-30 was a Saturday.
  parts.DayOfWeek = static_cast<int>(((day + 6) % 7 + 7) % 7);
  return parts;
}
