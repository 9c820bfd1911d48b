#pragma once

#include "tools/backup/BackupArguments.h"

#include <optional>
#include <string>

// The two runs of parlino-backup, on the files and with gbak. Each prints its progress on
// stdout ("parlino-backup: ..." at the start and the end, with the file's size and the time it
// took), a failure as one line "parlino-backup: ..." on stderr, and returns the exit code: 0
// done, 1 failed. Blocks while gbak runs.

// Backs the database up into aFolder (made when missing) under a temporary name, writes it to
// the disk and gives it its name (BackupNames.h) only then, so that no file of a backup's name
// is ever incomplete; a failure removes the temporary file. With aKeep, a backup that
// succeeded is followed by the deletion of the older backups beyond the newest aKeep.
int runBackup(const TBackupConnection& aConnection, const std::string& aFolder,
              std::optional<int> aKeep);

// Restores the backup aFile into the new database aConnection.Database; a database file that
// exists there is never overwritten.
int runRestore(const TBackupConnection& aConnection, const std::string& aFile);
