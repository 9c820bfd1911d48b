#pragma once

#include "common/DateTime.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names of parlino-backup's files in the backup folder. Pure: names in, names out.
//   parlino-2026-12-13T220512Z.fbk         the backup begun at 22:05:12 UTC on 13 Dec 2026
//   parlino-2026-12-13T220512Z-2.fbk       the second one begun in that second
//   parlino-2026-12-13T220512Z.4711.part   the first while process 4711 still writes it
// UTC, as the gateway's logs: the names sort as the backups were taken, also across the
// change from summer time. Only names of this form are the tool's own; --keep deletes no
// other file, and never a temporary one.

inline constexpr const char* SC_BACKUPPREFIX = "parlino-";
inline constexpr const char* SC_BACKUPSUFFIX = ".fbk";
inline constexpr const char* SC_BACKUPPARTSUFFIX = ".part";

// A name of a finished backup, taken apart.
struct TBackupName {
  std::string Stamp; // "2026-12-13T220512Z"
  int Sequence = 1;  // 2, 3 ... for further backups begun in the same second
};

// "2026-12-13T220512Z" for 22:05:12.xxx UTC on 13 December 2026.
std::string backupStamp(const TDateTimeParts& aUtc);
// "parlino-<stamp>.fbk", with "-<sequence>" before ".fbk" from 2 on.
std::string backupFileName(const std::string& aStamp, int aSequence);
// "parlino-<stamp>.<process id>.part": not a backup's name until it is complete.
std::string temporaryBackupName(const std::string& aStamp, int aProcessId);
// The stamp and sequence of a finished backup's name; nothing for every other name
// (temporary ones, "parlino-manual.fbk", "parlino-2026-12-13T220512Z-1.fbk").
std::optional<TBackupName> parseBackupName(std::string_view aFileName);

// Which of the names in a folder --keep aKeep deletes: the backups of this naming beyond the
// newest aKeep, oldest first; other names are never among them. aKeep is at least 1.
std::vector<std::string> backupsToDelete(const std::vector<std::string>& aNames, int aKeep);
