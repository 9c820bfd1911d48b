#include "server/ServerOptions.h"

#include "common/RegistryFile.h"
#include "common/TextTools.h"

#include <algorithm>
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

class TOptionsReader {
public:
  TOptionsReader(const registry::TRegistryFile& aFile, std::string aKey)
      : fFile(aFile), fKey(std::move(aKey)) {}

  std::string text(const char* aName, const std::string& aDefault) const {
    const registry::TRegValue* value = fFile.findValue(fKey, aName);
    if (value == nullptr) {
      return aDefault;
    }
    if (value->kind != registry::TRegValueKind::Text) {
      throw EWrongRegistryType(aName);
    }
    return value->text;
  }

  int number(const char* aName, int aDefault) const {
    int result = aDefault;
    return tryParseOptionNumber(text(aName, std::to_string(aDefault)), result) ? result : aDefault;
  }

private:
  const registry::TRegistryFile& fFile;
  std::string fKey;
};

// "10000,30000,...": milliseconds, each at least 1; aDefault for an empty or unreadable list.
std::vector<int> retryPauses(const std::string& aText, const std::vector<int>& aDefault) {
  std::vector<int> pauses;
  std::size_t start = 0;
  while (start <= aText.size() && !aText.empty()) {
    const std::size_t comma = std::min(aText.find(',', start), aText.size());
    int pause = 0;
    if (!tryParseOptionNumber(aText.substr(start, comma - start), pause) || pause < 1) {
      return aDefault;
    }
    pauses.push_back(pause);
    start = comma + 1;
  }
  return pauses.empty() ? aDefault : pauses;
}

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
  o.LogLevel = convertToLevel(r.text("LogLevel", "info"));
  o.LogToServer = r.number("LogToServer", 0) != 0;
  o.LogServerHost = r.text("LogServerHost", "");
  o.LogServerPort = r.number("LogServerPort", 0);
  o.LogServerUser = r.text("LogServerUser", "");
  o.LogServerPasswd = r.text("LogServerPasswd", "");
  try {
    o.LogServerLevel = convertToLevel(r.text("LogServerLevel", "error"));
  } catch (const std::exception&) {
    o.LogServerLevel = KVLL_ERROR; // guarded on its own: reading goes on
  }
  o.LogServerMachineIdent = r.text("LogServerMachineIdent", "");
  o.WebAppStartCmd = r.text("WebAppStartCmd", "");
  o.WebAppExecCmd = r.text("WebAppExecCmd", "EXEC");
  o.WebAppURLBase = r.text("WebAppURLBase", "");
  o.SerialDeviceDir = r.text("SerialDeviceDir", "/dev/parlino");
  const int interval = r.number("SMSCheckIntervall", 60000);
  o.SMSCheckIntervall = interval >= 100 ? interval : 60000;
  const int parts = r.number("MaxSMSParts", 6);
  o.MaxSMSParts = parts < 1 ? 6 : std::min(parts, IC_MAXSMSPARTSOPTION);
  const int timeout = r.number("ConcatTimeoutMinutes", 60);
  o.ConcatTimeoutMinutes = timeout >= 1 ? timeout : 60;
  o.CachedGenerators = r.number("CachedGenerators", 0) != 0;
  const std::vector<std::string> patterns = splitOptionList(
      r.text("SerialDevicePatterns", "/dev/serial/by-id/*,/dev/ttyUSB*,/dev/ttyACM*"));
  if (!patterns.empty()) {
    o.SerialDevicePatterns = patterns;
  }
  o.SerialLockDir = r.text("SerialLockDir", "/var/lock");
  const int heartbeat = r.number("HeartbeatSeconds", 10);
  o.HeartbeatSeconds = heartbeat >= 1 && heartbeat <= 3600 ? heartbeat : 10;
  const int lease = r.number("LeaseSeconds", 30);
  o.LeaseSeconds = lease >= 2 && lease <= 3600 ? lease : 30;
  const int hours = r.number("ClientRefHours", 24);
  o.ClientRefHours = hours >= 1 ? hours : 24;
  o.StatusReports = r.number("StatusReports", 1) != 0;
  const int queued = r.number("MaxQueued", 100000);
  o.MaxQueued = queued >= 1 ? queued : 100000;
  o.SendRetryPausesMs = retryPauses(r.text("SendRetryPausesMs", ""), o.SendRetryPausesMs);
  o.HTTPListen = r.text("HTTPListen", "");
  o.HTTPSPort = r.number("HTTPSPort", 0);
  o.TLSCertificate = r.text("TLSCertificate", "");
  o.TLSKey = r.text("TLSKey", "");
  o.HTTPSOnly = r.number("HTTPSOnly", 0) != 0;
  const auto days = [&](const char* aName, int aDefault) {
    const int value = r.number(aName, aDefault);
    return value >= 0 ? value : aDefault;
  };
  o.KeepReceivedDays = days("KeepReceivedDays", 0);
  o.KeepSentDays = days("KeepSentDays", 0);
  o.KeepQueueDays = days("KeepQueueDays", 90);
  o.KeepEventsDays = days("KeepEventsDays", 90);
}

} // namespace

void readServerOptions(const std::string& aPath, TServerOptions& aOptions) {
  registry::TRegistryFile file(aPath);
  const std::string optionsKey = std::string(SC_OPTIONSKEY) + "\\" + SC_OPTIONSSUBKEY;
  if (file.open(optionsKey, true) == registry::TRegOpenResult::Unreadable) {
    return;
  }
  try {
    readValues(TOptionsReader(file, optionsKey), aOptions);
  } catch (const std::exception&) {
    // A wrong-type value ends the reading; the values not yet read keep what they had.
  }
}
