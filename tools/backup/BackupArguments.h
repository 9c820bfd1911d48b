#pragma once

#include <optional>
#include <string>
#include <vector>

struct TServerOptions;

// The command line of parlino-backup and the connection it makes of it. Pure: no file is read
// here; the caller reads the options file when optionsFileNeeded says so.
//
//   parlino-backup [--options FILE | --database DB [--user USER] [--password PASSWORD]]
//                  [--to DIR] [--keep N]
//   parlino-backup --restore FILE DB [--options FILE] [--user USER] [--password PASSWORD]
//   parlino-backup --help

inline constexpr const char* SC_DEFAULTBACKUPFOLDER = "/var/backups/parlino";

enum TBackupAction { baBackup, baRestore, baHelp };

struct TBackupArguments {
  TBackupAction Action = baBackup;
  std::optional<std::string> OptionsFile; // given with --options
  std::optional<std::string> Database;    // given with --database
  std::optional<std::string> User;
  std::optional<std::string> Password;
  std::string Folder = SC_DEFAULTBACKUPFOLDER;
  std::optional<int> Keep; // at least 1
  std::string RestoreFile;
  std::string RestoreTarget; // a path (embedded engine) or host:path
};

// Reads the arguments after the program's name. False with a one-line reason in aError
// ("--keep needs a number of at least 1, not \"0\"") for an unknown option, a missing or bad
// value, or options that do not go together.
bool parseBackupArguments(const std::vector<std::string>& aArguments, TBackupArguments& aResult,
                          std::string& aError);

// Whether the connection comes from an options file: a backup without --database, and any run
// with --options.
bool optionsFileNeeded(const TBackupArguments& aArguments);

// The database and the login gbak uses.
struct TBackupConnection {
  std::string Database; // a path (embedded engine) or host:path
  std::string User;
  std::string Password;
};

// The login where neither the command line nor an options file gives one: $ISC_USER and
// $ISC_PASSWORD where set, else SYSDBA and pondlight (as parlino-dbinit logs on).
struct TLoginDefaults {
  std::string User = "SYSDBA";
  std::string Password = "pondlight";
};

// The connection of a run: the database of --database (a backup), the restore's target, or
// the options' "Database" with "DatabaseHost" (host:path; a bare path when the host is empty,
// as the server connects); the login of --user and --password, else the options' DatabaseUser
// and DatabasePassword when aOptions is given, else aDefaults.
TBackupConnection backupConnection(const TBackupArguments& aArguments,
                                   const TServerOptions* aOptions, const TLoginDefaults& aDefaults);

// The file of a database that lies on this machine: a bare path (the embedded engine), or the
// path of "localhost:path" / "127.0.0.1:path"; nothing for a database on another host.
std::optional<std::string> localDatabaseFile(const std::string& aDatabase);
