// parlino-backup: online backups of the gateway's database with gbak, and their restore into a
// new database. See usage() and docs/operations.md ("Backups").
#include "platform/Files.h"
#include "server/ServerOptions.h"
#include "tools/backup/BackupArguments.h"
#include "tools/backup/BackupJob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage() {
  std::printf("usage: parlino-backup [--options FILE] [--to DIR] [--keep N]\n"
              "       parlino-backup --database DB [--user USER] [--password PASSWORD] [--to DIR]\n"
              "                      [--keep N]\n"
              "       parlino-backup --restore FILE DB [--options FILE] [--user USER]\n"
              "                      [--password PASSWORD]\n"
              "Backs up the gateway's database online with gbak into DIR (default\n"
              "%s) as parlino-<date>T<time>Z.fbk (UTC); --keep N then deletes all\n"
              "but the newest N of them. The database and its login are those of the options\n"
              "file FILE (default %s: \"Database\", \"DatabaseHost\",\n"
              "\"DatabaseUser\", \"DatabasePassword\"), or DB: a file (embedded engine) or\n"
              "HOST:PATH (Firebird server). --user and --password log on instead (default\n"
              "$ISC_USER or SYSDBA, $ISC_PASSWORD or pondlight; every user sees a password on\n"
              "the command line: prefer ISC_PASSWORD or the options file).\n"
              "--restore restores the backup FILE into the new database DB, a file or HOST:PATH;\n"
              "it never overwrites a database. Exit code 0 when done, 1 otherwise.\n",
              SC_DEFAULTBACKUPFOLDER, SC_DEFAULTOPTIONSFILE);
}

int refuse(const std::string& aMessage) {
  std::fprintf(stderr, "parlino-backup: %s\n", aMessage.c_str());
  return 1;
}

std::string environment(const char* aName, const std::string& aDefault) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != '\0' ? std::string(value) : aDefault;
}

// The password given after --password is blanked in the process's arguments as soon as it is
// read, so that ps shows it no longer (for the moment before, prefer ISC_PASSWORD).
void blankPassword(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--password") == 0) {
      std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
    }
  }
}

// The options of aPath, as the server reads them; false (with the reason) when the file is
// missing or names no database for a backup.
bool readOptions(const std::string& aPath, TBackupAction aAction, TServerOptions& aOptions,
                 std::string& aError) {
  if (!platform::fileExists(aPath)) {
    aError = "cannot read the options file " + aPath;
    return false;
  }
  readServerOptions(aPath, aOptions);
  if (aAction == baBackup && aOptions.DatabaseName.empty()) {
    aError = "the options file " + aPath + " names no database (\"Database\")";
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  TBackupArguments arguments;
  std::string error;
  const bool parsed =
      parseBackupArguments(std::vector<std::string>(argv + 1, argv + argc), arguments, error);
  blankPassword(argc, argv);
  if (!parsed) {
    return refuse(error);
  }
  if (arguments.Action == baHelp) {
    usage();
    return 0;
  }
  TServerOptions options;
  const bool withOptions = optionsFileNeeded(arguments);
  if (withOptions && !readOptions(arguments.OptionsFile.value_or(SC_DEFAULTOPTIONSFILE),
                                  arguments.Action, options, error)) {
    return refuse(error);
  }
  const TLoginDefaults defaults{environment("ISC_USER", "SYSDBA"),
                                environment("ISC_PASSWORD", "pondlight")};
  const TBackupConnection connection =
      backupConnection(arguments, withOptions ? &options : nullptr, defaults);
  return arguments.Action == baRestore ? runRestore(connection, arguments.RestoreFile)
                                       : runBackup(connection, arguments.Folder, arguments.Keep);
}
