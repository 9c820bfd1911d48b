/*
 * Fills TKVPrereqFirebirdSettings from name=value pairs: applyPrereqSetting sets one named field,
 * readPrereqSettingsText applies the lines of a file's text in order, and
 * applyPrereqSettingsArguments applies command-line entries. Each later application overwrites
 * earlier values, so reading the file first and the arguments second lets the command line win.
 */
#include "prereq/KVPrereqSettings.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "platform/Files.h"
#include "prereq/KVPrereqCommandLine.h"

#include <cerrno>

bool applyPrereqSetting(std::string_view aName, const std::string& aValue,
                        TKVPrereqFirebirdSettings& aSettings) {
  const std::string name = lowerAscii(trimText(aName));
  const std::string value = trimText(aValue);
  if (name == "firebirdurluser") {
    aSettings.URLUser = value;
  } else if (name == "firebirddownloadlink64") {
    aSettings.DownloadLinkDirect64 = value;
  } else if (name == "firebirddownloadlink32") {
    aSettings.DownloadLinkDirect32 = value;
  } else if (name == "firebirdclientlibrary") {
    aSettings.ClientLibrary = value;
  } else if (name == "firebirdserverhost") {
    aSettings.ServerHost = value;
  } else if (name == "firebirdserverport") {
    std::int64_t port = -1;
    // An unparsable port or one outside 0..65535 keeps the previous port and reports false; 0 is
    // accepted.
    if (!tryParseInteger(value, port) || port < 0 || port > 65535) {
      return false;
    }
    aSettings.ServerPort = static_cast<int>(port);
  } else if (name == "firebirdserverunits") {
    // The list is replaced, not extended; empty pieces are dropped, so "a,,b " gives {"a", "b"},
    // and an empty value leaves only the port check.
    aSettings.ServerUnits.clear();
    for (const auto& unit : splitCommaText(value)) {
      if (const std::string trimmed = trimText(unit); !trimmed.empty()) {
        aSettings.ServerUnits.push_back(trimmed);
      }
    }
  } else {
    return false;
  }
  return true;
}

void readPrereqSettingsText(std::string_view aText, TKVPrereqFirebirdSettings& aSettings) {
  // Skips a leading UTF-8 byte order mark.
  if (aText.starts_with("\xEF\xBB\xBF")) {
    aText.remove_prefix(3);
  }
  while (!aText.empty()) {
    const auto lineEnd = aText.find('\n');
    // trimText also drops a '\r', so files with CRLF line ends read alike.
    const std::string line = trimText(aText.substr(0, lineEnd));
    aText.remove_prefix(lineEnd == std::string_view::npos ? aText.size() : lineEnd + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') {
      continue;
    }
    const auto equals = line.find('=');
    // Lines without '=' are ignored; within one file a later line for a name overrides an earlier
    // one.
    if (equals != std::string::npos) {
      (void)applyPrereqSetting(std::string_view(line).substr(0, equals), line.substr(equals + 1),
                               aSettings);
    }
  }
}

bool readPrereqSettingsFile(const std::string& aPath, TKVPrereqFirebirdSettings& aSettings) {
  std::string text;
  if (const auto read = platform::readWholeFile(aPath, text); !read) {
    // Only a missing file counts as success; any other read error returns false with the settings
    // unchanged.
    return read.error == ENOENT;
  }
  readPrereqSettingsText(text, aSettings);
  return true;
}

void applyPrereqSettingsArguments(const std::vector<std::string>& aParams,
                                  TKVPrereqFirebirdSettings& aSettings) {
  // Backwards, so that the first entry of a name wins, as when the command line is read.
  for (auto it = aParams.rbegin(); it != aParams.rend(); ++it) {
    const std::string& entry = *it;
    const auto equals = entry.find('=');
    // Entries that are no setting, such as "app=...", are rejected by applyPrereqSetting and
    // ignored.
    if (equals != std::string::npos) {
      (void)applyPrereqSetting(std::string_view(entry).substr(0, equals), entry.substr(equals + 1),
                               aSettings);
    }
  }
}
