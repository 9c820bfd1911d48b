/*
 * Builds and parses the backup folder's file names from a UTC stamp, a sequence and a process id,
 * and picks which finished backups --keep removes. backupsToDelete relies on parseBackupName,
 * which accepts exactly the names backupFileName produces, so temporary names and other files
 * never reach the deletion list.
 */
#include "tools/backup/BackupNames.h"

#include "common/TextTools.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <utility>

namespace {

// The stamp's form, "2026-12-13T220512Z": 'd' a digit, anything else itself.
constexpr std::string_view SC_STAMPFORM = "dddd-dd-ddTddddddZ";

bool isStamp(std::string_view aText) {
  if (aText.size() != SC_STAMPFORM.size()) {
    return false;
  }
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(aText[i])) != 0;
    // A 'd' in the form requires a digit; every other character must match itself.
    if (SC_STAMPFORM[i] == 'd' ? !digit : aText[i] != SC_STAMPFORM[i]) {
      return false;
    }
  }
  return true;
}

// "-2", "-17": a sequence of 2 or more, without leading zeros.
bool parseSequence(std::string_view aText, int& aSequence) {
  // A leading zero and a second dash are rejected before parsing, and the check below refuses 1,
  // which backupFileName never writes as a suffix.
  if (aText.size() < 2 || aText.front() != '-' || aText[1] == '0' || aText[1] == '-') {
    return false;
  }
  return tryParseInteger(aText.substr(1), aSequence) && aSequence >= 2;
}

} // namespace

std::string backupStamp(const TDateTimeParts& aUtc) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d%02d%02dZ", aUtc.Year, aUtc.Month, aUtc.Day,
                aUtc.Hour, aUtc.Minute, aUtc.Second);
  return text;
}

std::string backupFileName(const std::string& aStamp, int aSequence) {
  const std::string sequence = aSequence >= 2 ? "-" + std::to_string(aSequence) : "";
  return SC_BACKUPPREFIX + aStamp + sequence + SC_BACKUPSUFFIX;
}

std::string temporaryBackupName(const std::string& aStamp, int aProcessId) {
  return SC_BACKUPPREFIX + aStamp + "." + std::to_string(aProcessId) + SC_BACKUPPARTSUFFIX;
}

std::optional<TBackupName> parseBackupName(std::string_view aFileName) {
  const std::string_view prefix = SC_BACKUPPREFIX;
  const std::string_view suffix = SC_BACKUPSUFFIX;
  // The length check keeps the substr calls below in range.
  if (aFileName.size() < prefix.size() + SC_STAMPFORM.size() + suffix.size() ||
      !aFileName.starts_with(prefix) || !aFileName.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view middle =
      aFileName.substr(prefix.size(), aFileName.size() - prefix.size() - suffix.size());
  TBackupName name{std::string(middle.substr(0, SC_STAMPFORM.size())), 1};
  const std::string_view rest = middle.substr(SC_STAMPFORM.size());
  // An empty rest leaves Sequence at 1; a stamp followed by "-2" gives 2.
  if (!isStamp(name.Stamp) || (!rest.empty() && !parseSequence(rest, name.Sequence))) {
    return std::nullopt;
  }
  return name;
}

std::vector<std::string> backupsToDelete(const std::vector<std::string>& aNames, int aKeep) {
  std::vector<std::pair<TBackupName, std::string>> backups;
  for (const std::string& fileName : aNames) {
    if (std::optional<TBackupName> name = parseBackupName(fileName)) {
      backups.emplace_back(std::move(*name), fileName);
    }
  }
  // Comparing the stamps as strings gives chronological order, since every stamp has fixed-width
  // fields from year down to second.
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.Stamp, a.first.Sequence) < std::tie(b.first.Stamp, b.first.Sequence);
  });
  std::vector<std::string> older;
  const std::size_t keep = static_cast<std::size_t>(std::max(aKeep, 1));
  // Written as i + keep < size so that no unsigned subtraction wraps: 5 backups with keep 2 list
  // indices 0 to 2, the three oldest.
  for (std::size_t i = 0; i + keep < backups.size(); ++i) {
    older.push_back(backups[i].second);
  }
  return older;
}
