/*
 * Converts logger levels and categories to and from their text names, lowering the input with
 * std::tolower before comparing. Also fills the date and number settings the logger uses.
 */
#include "logging/KvLoggerTypes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

std::string lowerCase(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aText;
}

// The index equals the TKvLoggerCategory value: entry 0 is KVLCAT_NONE and entry 10 is
// KVLCAT_PLUGIN.
const std::array<const char*, 11> SC_CATEGORYTEXTS = {
    "none",     "options",   "running", "calculating", "fastrunning", "startup",
    "shutdown", "reference", "com",     "dcom",        "plugin"};

} // namespace

TKvLoggerLevel convertToLevel(const std::string& aString) {
  return tryConvertToLevel(aString).value_or(KVLL_FATAL);
}

std::optional<TKvLoggerLevel> tryConvertToLevel(const std::string& aString) {
  const std::string text = lowerCase(aString);
  // Synonyms are accepted: "finest" gives KVLL_TRACE, "warning" gives KVLL_WARN and "exception"
  // gives KVLL_ERROR. So the "exception" that convertLevelToString writes reads back as
  // KVLL_ERROR.
  if (text == "trace" || text == "finest") {
    return KVLL_TRACE;
  }
  if (text == "debug") {
    return KVLL_DEBUG;
  }
  if (text == "info") {
    return KVLL_INFO;
  }
  if (text == "warn" || text == "warning") {
    return KVLL_WARN;
  }
  if (text == "error" || text == "exception") {
    return KVLL_ERROR;
  }
  if (text == "fatal") {
    return KVLL_FATAL;
  }
  return std::nullopt;
}

std::string convertLevelToString(TKvLoggerLevel aLevel, bool isException) {
  switch (aLevel) {
  case KVLL_TRACE:
    return "trace";
  case KVLL_DEBUG:
    return "debug";
  case KVLL_INFO:
    return "info";
  case KVLL_WARN:
    return "warn";
  case KVLL_ERROR:
    return isException ? "exception" : "error";
  case KVLL_FATAL:
    return "fatal";
  }
  // Reached only for a value outside the enumerators, which is then written as fatal.
  return "fatal";
}

TKvLoggerCategory convertToCategory(const std::string& aString) {
  const std::string text = lowerCase(aString);
  // The loop starts at 1, so "none" finds no entry and falls through to KVLCAT_NONE, which gives
  // the same result.
  for (std::size_t i = 1; i < SC_CATEGORYTEXTS.size(); ++i) {
    if (text == SC_CATEGORYTEXTS[i]) {
      return static_cast<TKvLoggerCategory>(i);
    }
  }
  return KVLCAT_NONE;
}

std::string convertCategoryToString(TKvLoggerCategory aCategory) {
  const auto index = static_cast<std::size_t>(aCategory);
  return index < SC_CATEGORYTEXTS.size() ? SC_CATEGORYTEXTS[index] : std::string();
}

void initLoggerFormatSettings(TFormatSettings& aSettings) {
  // The three formats are set after the German defaults so that they replace them.
  initGermanFormatSettings(aSettings);
  aSettings.ShortDateFormat = "yyyy.MM.dd";
  aSettings.LongTimeFormat = "hh:mm:ss.zzz";
  aSettings.ShortTimeFormat = "hh:mm";
}
