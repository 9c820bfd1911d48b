/*
 * Formats a date and time for log lines with German settings built once on first use.
 */
#include "logging/CoreLog.h"

#include "common/LanguageTools.h"

std::string coreDateTimeText(TDateTime aValue) {
  static const TFormatSettings SC_SETTINGS = [] {
    TFormatSettings german;
    initGermanFormatSettings(german);
    return german;
  }();
  return formatDateTime("dd.MM.yyyy hh:mm:ss", aValue, SC_SETTINGS);
}
