#include "server/ServerOptions.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "platform/Clock.h"
#include "server/OptionsNotes.h"
#include "webframework/WebOrigin.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

// Raised inside the reader for a value of the wrong registry type; it ends the reading.
class EWrongRegistryType : public std::runtime_error {
public:
  explicit EWrongRegistryType(const std::string& aName)
      : std::runtime_error("invalid data type for '" + aName + "'") {}
};

// A number of the options: blanks around it and one leading "+" are allowed.
bool tryParseOptionNumber(const std::string& aText, int& aValue) {
  const std::size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) {
    return false;
  }
  std::string_view text(aText.data() + first, aText.find_last_not_of(' ') + 1 - first);
  if (text.front() == '+') {
    text.remove_prefix(1);
  }
  return tryParseInteger(text, aValue);
}

// A comma-separated list: blanks around each item dropped, empty items left out.
std::vector<std::string> splitOptionList(const std::string& aText) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= aText.size()) {
    const std::size_t comma = std::min(aText.find(',', start), aText.size());
    const std::size_t first = aText.find_first_not_of(' ', start);
    if (first < comma) {
      const std::size_t last = aText.find_last_not_of(' ', comma - 1);
      items.push_back(aText.substr(first, last + 1 - first));
    }
    start = comma + 1;
  }
  return items;
}

// "10000,30000,...": milliseconds, each at least 1; none when an item is not.
std::optional<std::vector<int>> retryPauses(const std::string& aText) {
  std::vector<int> pauses;
  std::size_t start = 0;
  while (start <= aText.size()) {
    const std::size_t comma = std::min(aText.find(',', start), aText.size());
    int pause = 0;
    if (!tryParseOptionNumber(aText.substr(start, comma - start), pause) || pause < 1) {
      return std::nullopt;
    }
    pauses.push_back(pause);
    start = comma + 1;
  }
  return pauses;
}

// What a value of another type than text does: it ends the reading (the values are read in
// their fixed order), or it gives the default (a value guarded on its own).
enum class TWrongType { EndsReading, GivesDefault };

// The range of a number option: a number outside it gives the default, or with ClampsAbove a
// number above it gives Max.
struct TOptionRange {
  int Min;
  int Max = std::numeric_limits<int>::max();
  bool ClampsAbove = false;
};

std::string quoted(const std::string& aText) {
  return "\"" + aText + "\"";
}

// "7200 is not from 1 to 3600", "0 is less than 1": a number outside its range.
std::string outOfRange(int aValue, const TOptionRange& aRange) {
  const std::string value = std::to_string(aValue);
  if (aRange.Max != std::numeric_limits<int>::max() && !aRange.ClampsAbove) {
    return value + " is not from " + std::to_string(aRange.Min) + " to " +
           std::to_string(aRange.Max);
  }
  return aValue < aRange.Min ? value + " is less than " + std::to_string(aRange.Min)
                             : value + " is more than " + std::to_string(aRange.Max);
}

// "trace, debug, info, warn, error, fatal": the levels as the log names them.
std::string levelNames() {
  std::string names;
  for (int level = KVLL_TRACE; level <= KVLL_FATAL; ++level) {
    names += (names.empty() ? "" : ", ") +
             convertLevelToString(static_cast<TKvLoggerLevel>(level), false);
  }
  return names;
}

std::string numberList(const std::vector<int>& aNumbers) {
  std::string text;
  for (const int number : aNumbers) {
    text += (text.empty() ? "" : ",") + std::to_string(number);
  }
  return text;
}

// The values of the options key (none when the file has no such key). Given notes, it notes
// every option name it reads and every value it does not take as written with what it uses
// instead, and a value of another type than text no longer ends the reading.
class TOptionsReader {
public:
  TOptionsReader(const registry::TRegKey* aValues, TOptionsNotes* aNotes)
      : fValues(aValues), fNotes(aNotes) {}

  std::string text(const char* aName, const std::string& aDefault,
                   TWrongType aWrongType = TWrongType::EndsReading) const {
    if (fNotes != nullptr) {
      fNotes->noteRead(aName);
    }
    const registry::TRegValue* value = find(aName);
    if (value == nullptr) {
      return aDefault;
    }
    if (value->kind == registry::TRegValueKind::Text) {
      return value->text;
    }
    if (aWrongType == TWrongType::GivesDefault) {
      note(aName, "not a text value; " + aDefault + " is used");
      return aDefault;
    }
    if (fNotes == nullptr) {
      throw EWrongRegistryType(aName);
    }
    note(aName, "not a text value: the server stops reading the options there, and this option "
                "and those it reads after it keep their built-in values");
    return aDefault;
  }

  int number(const char* aName, int aDefault) const {
    const std::string written = text(aName, std::to_string(aDefault));
    int result = aDefault;
    if (!tryParseOptionNumber(written, result)) {
      note(aName, quoted(written) + " is no number; " + std::to_string(aDefault) + " is used");
      return aDefault;
    }
    return result;
  }

  int number(const char* aName, int aDefault, const TOptionRange& aRange) const {
    const int value = number(aName, aDefault);
    if (value > aRange.Max && aRange.ClampsAbove) {
      note(aName, outOfRange(value, aRange) + "; " + std::to_string(aRange.Max) + " is used");
      return aRange.Max;
    }
    if (value < aRange.Min || value > aRange.Max) {
      note(aName, outOfRange(value, aRange) + "; " + std::to_string(aDefault) + " is used");
      return aDefault;
    }
    return value;
  }

  // A number where 0 is off and any other on.
  bool flag(const char* aName, bool aDefault) const { return number(aName, aDefault ? 1 : 0) != 0; }

  // A level name; one convertToLevel does not know gives fatal, as convertToLevel does.
  TKvLoggerLevel level(const char* aName, const std::string& aDefault,
                       TWrongType aWrongType = TWrongType::EndsReading) const {
    const std::string written = text(aName, aDefault, aWrongType);
    if (!tryConvertToLevel(written)) {
      note(aName, quoted(written) + " is no log level (" + levelNames() + "); fatal is used");
    }
    return convertToLevel(written);
  }

  // One of aChoices (compared without regard to case, given in lower case); another value is
  // noted and gives aDefault.
  std::string choice(const char* aName, const std::string& aDefault,
                     const std::vector<std::string>& aChoices) const {
    std::string written = text(aName, aDefault);
    std::transform(written.begin(), written.end(), written.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(aChoices.begin(), aChoices.end(), written) != aChoices.end()) {
      return written;
    }
    std::string names;
    for (const auto& name : aChoices) {
      names += (names.empty() ? "" : ", ") + name;
    }
    note(aName, quoted(written) + " is none of " + names + "; " + aDefault + " is used");
    return aDefault;
  }

  // Web addresses of http or https, comma-separated; one that is no such address is noted and
  // left out.
  std::vector<std::string> addresses(const char* aName) const {
    std::vector<std::string> addresses;
    for (std::string& address : splitOptionList(text(aName, ""))) {
      if (webSiteOfAddress(address)) {
        addresses.push_back(std::move(address));
      } else {
        note(aName, quoted(address) +
                        " is no address of the form https://host or http://host:port; left out");
      }
    }
    return addresses;
  }

  // A zone's name as written, blanks around it dropped; one the system does not know is noted.
  std::string timeZone(const char* aName) const {
    const std::string written = text(aName, "");
    const std::size_t first = written.find_first_not_of(' ');
    std::string zone = first == std::string::npos
                           ? std::string()
                           : written.substr(first, written.find_last_not_of(' ') + 1 - first);
    if (!zone.empty() && !platform::isKnownTimeZone(zone)) {
      note(aName, quoted(zone) + " is no time zone of this system (none such in " +
                      platform::SC_ZONEINFODIR + "); the system's zone is used");
    }
    return zone;
  }

  // Milliseconds, comma-separated; aDefault for an empty list or one with an item that is no
  // number of at least 1.
  std::vector<int> pauses(const char* aName, const std::vector<int>& aDefault) const {
    const std::string written = text(aName, "");
    if (written.empty()) {
      return aDefault;
    }
    std::optional<std::vector<int>> pauses = retryPauses(written);
    if (!pauses) {
      note(aName, quoted(written) + " is no list of milliseconds, each at least 1; " +
                      numberList(aDefault) + " is used");
      return aDefault;
    }
    return std::move(*pauses);
  }

private:
  const registry::TRegValue* find(const char* aName) const {
    if (fValues == nullptr) {
      return nullptr;
    }
    const auto value = fValues->find(lowerAscii(aName));
    return value == fValues->end() ? nullptr : &value->second;
  }
  void note(const char* aName, const std::string& aText) const {
    if (fNotes != nullptr) {
      fNotes->noteProblem(aName, aText);
    }
  }

  const registry::TRegKey* fValues;
  TOptionsNotes* fNotes;
};

void readValues(const TOptionsReader& r, TServerOptions& o) {
  o.DatabaseName = r.text("Database", "");
  o.DatabaseHost = r.text("DatabaseHost", "localhost");
  o.DatabasePort = r.number("DatabasePort", 3050);
  o.DatabaseUsername = r.text("DatabaseUser", "sysdba");
  o.DatabasePassword = r.text("DatabasePassword", "pondlight");
  o.DatabaseRole = r.text("DatabaseRole", "");
  o.DatabaseEncoding = r.text("DatabaseEncoding", "UTF8");
  o.HTTPPort = r.number("HTTPPort", 8989);
  o.LogPath = r.text("LogPath", "./log/");
  o.LogLevel = r.level("LogLevel", "info");
  o.LogToServer = r.flag("LogToServer", false);
  o.LogServerHost = r.text("LogServerHost", "");
  o.LogServerPort = r.number("LogServerPort", 0);
  o.LogServerUser = r.text("LogServerUser", "");
  o.LogServerPasswd = r.text("LogServerPasswd", "");
  // Guarded on its own: a value of another type gives the default and reading goes on.
  o.LogServerLevel = r.level("LogServerLevel", "error", TWrongType::GivesDefault);
  o.LogServerMachineIdent = r.text("LogServerMachineIdent", "");
  o.WebAppStartCmd = r.text("WebAppStartCmd", "");
  o.WebAppExecCmd = r.text("WebAppExecCmd", "EXEC");
  o.WebAppURLBase = r.text("WebAppURLBase", "");
  o.SerialDeviceDir = r.text("SerialDeviceDir", "/dev/parlino");
  o.SMSCheckIntervall = r.number("SMSCheckIntervall", 60000, {.Min = 100});
  o.ReceiveMode = r.choice("ReceiveMode", "auto", {"auto", "direct", "stored"});
  o.MaxSMSParts =
      r.number("MaxSMSParts", 6, {.Min = 1, .Max = IC_MAXSMSPARTSOPTION, .ClampsAbove = true});
  o.ConcatTimeoutMinutes = r.number("ConcatTimeoutMinutes", 60, {.Min = 1});
  o.CachedGenerators = r.flag("CachedGenerators", false);
  const std::vector<std::string> patterns = splitOptionList(
      r.text("SerialDevicePatterns", "/dev/serial/by-id/*,/dev/ttyUSB*,/dev/ttyACM*"));
  if (!patterns.empty()) {
    o.SerialDevicePatterns = patterns;
  }
  o.SerialLockDir = r.text("SerialLockDir", "/var/lock");
  o.HeartbeatSeconds = r.number("HeartbeatSeconds", 10, {.Min = 1, .Max = 3600});
  o.LeaseSeconds = r.number("LeaseSeconds", 30, {.Min = 2, .Max = 3600});
  o.ClientRefHours = r.number("ClientRefHours", 24, {.Min = 1});
  o.StatusReports = r.flag("StatusReports", true);
  o.MaxQueued = r.number("MaxQueued", 100000, {.Min = 1});
  o.SendRetryPausesMs = r.pauses("SendRetryPausesMs", o.SendRetryPausesMs);
  o.HTTPListen = r.text("HTTPListen", "");
  o.HTTPSPort = r.number("HTTPSPort", 0);
  o.TLSCertificate = r.text("TLSCertificate", "");
  o.TLSKey = r.text("TLSKey", "");
  o.HTTPSOnly = r.flag("HTTPSOnly", false);
  o.SMPPPort = r.number("SMPPPort", 0, {.Min = 0, .Max = 65535});
  o.SMPPSPort = r.number("SMPPSPort", 0, {.Min = 0, .Max = 65535});
  o.SMPPListen = r.text("SMPPListen", "");
  o.SMPPIdleSeconds = r.number("SMPPIdleSeconds", 120, {.Min = 5, .Max = 86400});
  o.SMPPWindow = r.number("SMPPWindow", 10, {.Min = 1, .Max = 100});
  o.SMPPMaxSessions = r.number("SMPPMaxSessions", 64, {.Min = 1, .Max = 1000});
  o.SMPPMaxSessionsPerAddress = r.number("SMPPMaxSessionsPerAddress", 16, {.Min = 1, .Max = 1000});
  o.KeepReceivedDays = r.number("KeepReceivedDays", 0, {.Min = 0});
  o.KeepSentDays = r.number("KeepSentDays", 0, {.Min = 0});
  o.KeepQueueDays = r.number("KeepQueueDays", 90, {.Min = 0});
  o.KeepEventsDays = r.number("KeepEventsDays", 90, {.Min = 0});
  o.PublicAddresses = r.addresses("PublicAddress");
  o.MaxQueuedPerAccount = r.number("MaxQueuedPerAccount", 10000, {.Min = 0});
  o.MaxScheduleDays = r.number("MaxScheduleDays", 365, {.Min = 1, .Max = 3650});
  o.TimeZone = r.timeZone("TimeZone");
  const TServerOptions defaults;
  o.RuleReplyPauseMinutes = r.number("RuleReplyPauseMinutes", 10, {.Min = 1, .Max = 10080});
  o.OptOutKeywords = r.text("OptOutKeywords", defaults.OptOutKeywords);
  o.OptInKeywords = r.text("OptInKeywords", defaults.OptInKeywords);
  o.OptOutAllAccounts = r.flag("OptOutAllAccounts", false);
  o.OptOutConfirmation = r.text("OptOutConfirmation", defaults.OptOutConfirmation);
  o.OptInConfirmation = r.text("OptInConfirmation", defaults.OptInConfirmation);
}

} // namespace

std::string serverOptionsKeyPath() {
  return std::string(SC_OPTIONSKEY) + "\\" + SC_OPTIONSSUBKEY;
}

void readServerOptions(const std::string& aPath, TServerOptions& aOptions) {
  registry::TRegistryFile file(aPath);
  const std::string optionsKey = serverOptionsKeyPath();
  if (file.open(optionsKey, true) == registry::TRegOpenResult::Unreadable) {
    return;
  }
  try {
    readValues(TOptionsReader(file.findKey(optionsKey), nullptr), aOptions);
  } catch (const std::exception&) {
    // A wrong-type value ends the reading; the values not yet read keep what they had.
  }
}

std::string readTimeZoneOption(const std::string& aPath) {
  TServerOptions options;
  try {
    registry::TRegistryFile file(aPath);
    const std::string optionsKey = serverOptionsKeyPath();
    if (file.open(optionsKey, false) == registry::TRegOpenResult::Opened) {
      readValues(TOptionsReader(file.findKey(optionsKey), nullptr), options);
    }
  } catch (const std::exception&) {
    // A wrong-type value ends the reading, as for the server.
  }
  return options.TimeZone;
}

void readServerOptionValues(const registry::TRegKey* aValues, TServerOptions& aOptions,
                            TOptionsNotes& aNotes) {
  readValues(TOptionsReader(aValues, &aNotes), aOptions);
}
