#include "tools/backup/BackupJob.h"

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramRun.h"
#include "tools/backup/BackupNames.h"
#include "tools/backup/BackupReport.h"
#include "tools/backup/GbakCommands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

using TSteadyClock = std::chrono::steady_clock;

// gbak from the PATH: Debian's firebird3.0-utils installs it as /usr/bin/gbak.
const char* const SC_GBAK = "gbak";
// The backup file is the database's content: readable by its owner only.
constexpr unsigned IC_BACKUPFILEMASK = 077;
// Names tried for the backups begun in one second, before the run gives up.
constexpr int IC_MAXSEQUENCE = 100;

int failed(const std::string& aMessage) {
  std::fprintf(stderr, "parlino-backup: %s\n", aMessage.c_str());
  return 1;
}

void progress(const std::string& aMessage) {
  std::printf("parlino-backup: %s\n", aMessage.c_str());
  std::fflush(stdout);
}

std::chrono::milliseconds since(TSteadyClock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TSteadyClock::now() - aStart);
}

std::string sizeOf(const std::string& aPath) {
  unsigned long long size = 0;
  return platform::fileSize(aPath, size) ? describeSize(size) : "size unknown";
}

// gbak with the connection's login; an empty text when it succeeded, else why not.
std::string runGbak(const TBackupConnection& aConnection, std::vector<std::string> aArguments,
                    std::optional<unsigned> aMask) {
  const platform::TProgramRun run =
      platform::runProgram({SC_GBAK, std::move(aArguments), gbakEnvironment(aConnection), aMask});
  if (!run) {
    return "gbak cannot be run: " + run.message() +
           " (Debian's package firebird3.0-utils installs it)";
  }
  if (run.ExitCode == -1) {
    return "gbak was ended by a signal";
  }
  return run.ExitCode == 0 ? std::string() : gbakFailure(run.Output);
}

// Gives the complete temporary file the first free name of its stamp; the name, or empty.
std::string nameBackup(const std::string& aFolder, const std::string& aTemporary,
                       const std::string& aStamp, std::string& aError) {
  for (int sequence = 1; sequence <= IC_MAXSEQUENCE; ++sequence) {
    std::string name = backupFileName(aStamp, sequence);
    const platform::TFileResult renamed = platform::renameFile(aTemporary, aFolder + "/" + name);
    if (renamed) {
      return name;
    }
    if (renamed.error != EEXIST) {
      aError = "cannot name the backup " + name + ": " + renamed.message();
      return {};
    }
  }
  aError = "every name of the backups begun at " + aStamp + " is taken";
  return {};
}

// Deletes the backups beyond the newest aKeep; false when one could not be deleted.
bool deleteOlderBackups(const std::string& aFolder, int aKeep) {
  std::vector<std::string> names;
  if (const platform::TFileResult listed = platform::listFolder(aFolder, names); !listed) {
    failed("cannot list " + aFolder + " for --keep: " + listed.message());
    return false;
  }
  bool allDeleted = true;
  for (const std::string& name : backupsToDelete(names, aKeep)) {
    if (const platform::TFileResult removed = platform::removeFile(aFolder + "/" + name);
        !removed) {
      failed("cannot delete the older backup " + name + ": " + removed.message());
      allDeleted = false;
    } else {
      progress("--keep " + std::to_string(aKeep) + ": deleted the older backup " + name);
    }
  }
  return allDeleted;
}

// Writes the temporary file to the disk, names it and writes the folder's entry; the name, or
// empty with the reason.
std::string completeBackup(const std::string& aFolder, const std::string& aTemporary,
                           const std::string& aStamp, std::string& aError) {
  if (const platform::TFileResult synced = platform::syncToDisk(aTemporary); !synced) {
    aError = "cannot write the backup to the disk: " + synced.message();
    return {};
  }
  std::string name = nameBackup(aFolder, aTemporary, aStamp, aError);
  if (name.empty()) {
    return {};
  }
  if (const platform::TFileResult synced = platform::syncToDisk(aFolder); !synced) {
    aError = "cannot write the folder " + aFolder + " to the disk: " + synced.message();
    return {};
  }
  return name;
}

} // namespace

int runBackup(const TBackupConnection& aConnection, const std::string& aFolder,
              std::optional<int> aKeep) {
  if (const platform::TFileResult made = platform::forceDirectories(aFolder); !made) {
    return failed("cannot make the folder " + aFolder + ": " + made.message());
  }
  const std::string stamp = backupStamp(TDateTime::fromSystemClock(platform::utcNow()).decode());
  const std::string temporary = aFolder + "/" + temporaryBackupName(stamp, platform::processId());
  progress("backing up " + aConnection.Database + " into " + aFolder + " (started " + stamp + ")");
  const TSteadyClock::time_point start = TSteadyClock::now();
  std::string error =
      runGbak(aConnection, gbakBackupArguments(aConnection.Database, temporary), IC_BACKUPFILEMASK);
  const std::string name = error.empty() ? completeBackup(aFolder, temporary, stamp, error) : "";
  if (name.empty()) {
    (void)platform::removeFile(temporary); // a failed backup leaves nothing behind
    return failed("the backup of " + aConnection.Database + " failed: " + error);
  }
  progress("wrote " + aFolder + "/" + name + ", " + sizeOf(aFolder + "/" + name) + ", in " +
           describeDuration(since(start)));
  return !aKeep || deleteOlderBackups(aFolder, *aKeep) ? 0 : 1;
}

int runRestore(const TBackupConnection& aConnection, const std::string& aFile) {
  if (!platform::fileExists(aFile)) {
    return failed("no backup file " + aFile);
  }
  const std::optional<std::string> local = localDatabaseFile(aConnection.Database);
  platform::TFileIdentity existing;
  if (local && platform::fileIdentity(*local, existing)) {
    return failed(aConnection.Database +
                  " exists already: a restore makes a new database and never overwrites one");
  }
  progress("restoring " + aFile + " (" + sizeOf(aFile) + ") into " + aConnection.Database);
  const TSteadyClock::time_point start = TSteadyClock::now();
  const std::string error =
      runGbak(aConnection, gbakRestoreArguments(aFile, aConnection.Database), std::nullopt);
  if (!error.empty()) {
    // gbak leaves what it restored before the failure; it is no database to run on.
    const std::string leftOver =
        local && platform::fileIdentity(*local, existing)
            ? "; the incomplete database file " + *local + " is left: delete it before the next try"
            : "";
    return failed("the restore into " + aConnection.Database + " failed: " + error + leftOver);
  }
  progress("restored " + aConnection.Database + " in " + describeDuration(since(start)));
  return 0;
}
