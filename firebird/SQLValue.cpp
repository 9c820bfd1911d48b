/*
 * Converts a TSQLValue of any kind to a 64-bit integer, double, boolean, text or timestamp. Null
 * and unparsable text give 0, empty text or a default timestamp rather than raising. Timestamps
 * convert through their numeric value, and text converts to and from them in the SQL format set by
 * initSQLFormatSettings.
 */
#include "firebird/SQLValue.h"

#include "common/LanguageTools.h"
#include "common/TextTools.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::int64_t TSQLValue::asInt64() const {
  switch (kind()) {
  case svkInteger:
    return get<std::int32_t>();
  case svkInt64:
    return get<std::int64_t>();
  case svkBoolean:
    return get<bool>() ? 1 : 0;
  case svkDouble:
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<std::int64_t>(std::llround(get<double>()));
  case svkText: {
    const std::string& text = get<std::string>();
    std::int64_t value = 0;
    // Text that is not an integer gives 0.
    return tryParseInteger(text, value) ? value : 0;
  }
  case svkTimestamp:
    return static_cast<std::int64_t>(get<TDateTime>().value());
  case svkNull:
    break;
  }
  return 0;
}

double TSQLValue::asDouble() const {
  switch (kind()) {
  case svkDouble:
    return get<double>();
  case svkTimestamp:
    return get<TDateTime>().value();
  case svkText: {
    const std::string& text = get<std::string>();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse: "1.5x" gives 0.0, not 1.5.
    return (ec == std::errc() && end == text.data() + text.size()) ? value : 0.0;
  }
  default:
    return static_cast<double>(asInt64());
  }
}

bool TSQLValue::asBoolean() const {
  // Other kinds go through asInt64, so 2 is true and unparsable text such as "abc" is false.
  return kind() == svkBoolean ? get<bool>() : asInt64() != 0;
}

std::string TSQLValue::asString() const {
  switch (kind()) {
  case svkNull:
    return {};
  case svkInteger:
    return std::to_string(get<std::int32_t>());
  case svkInt64:
    return std::to_string(get<std::int64_t>());
  case svkBoolean:
    return get<bool>() ? "true" : "false";
  case svkDouble: {
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back to the same double:
    // 0.1 gives "0.1".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), get<double>());
    return ec == std::errc() ? std::string(buffer, end) : std::string();
  }
  case svkText:
    return get<std::string>();
  case svkTimestamp: {
    TFormatSettings settings;
    initSQLFormatSettings(settings);
    return formatDateTime("yyyy-MM-dd hh:mm:ss.zzz", get<TDateTime>(), settings);
  }
  }
  return {};
}

TDateTime TSQLValue::asDateTime() const {
  switch (kind()) {
  case svkTimestamp:
    return get<TDateTime>();
  case svkDouble:
    return TDateTime(get<double>());
  case svkText: {
    TFormatSettings settings;
    initSQLFormatSettings(settings);
    TDateTime result;
    // Text that does not parse gives a default TDateTime.
    return tryStrToDateTime(get<std::string>(), result, settings) ? result : TDateTime();
  }
  default:
    return TDateTime(static_cast<double>(asInt64()));
  }
}
