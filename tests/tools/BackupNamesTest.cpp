// parlino-backup's pure parts: the names of its files, which of them --keep deletes, the
// command line and the connection made of it, gbak's command lines and failures.
#include "tools/backup/BackupNames.h"

#include "server/ServerOptions.h"
#include "tools/backup/BackupArguments.h"
#include "tools/backup/BackupReport.h"
#include "tools/backup/GbakCommands.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(BackupNamesTest, NamesCarryTheUtcTimeOfTheStartAndReadBack) {
  struct TCase {
    TDateTimeParts Utc;
    int Sequence;
    const char* Name;
  };
  const TCase cases[] = {
      {{2026, 12, 13, 22, 5, 12, 999}, 1, "parlino-2026-12-13T220512Z.fbk"},
      {{2026, 12, 13, 22, 5, 12, 0}, 2, "parlino-2026-12-13T220512Z-2.fbk"},
      {{2027, 1, 2, 3, 4, 5, 0}, 10, "parlino-2027-01-02T030405Z-10.fbk"},
      {{999, 1, 1, 0, 0, 0, 0}, 1, "parlino-0999-01-01T000000Z.fbk"},
  };
  for (const TCase& c : cases) {
    const std::string stamp = backupStamp(c.Utc);
    EXPECT_EQ(backupFileName(stamp, c.Sequence), c.Name);
    const std::optional<TBackupName> read = parseBackupName(c.Name);
    ASSERT_TRUE(read) << c.Name;
    EXPECT_EQ(read->Stamp, stamp) << c.Name;
    EXPECT_EQ(read->Sequence, c.Sequence) << c.Name;
  }
  EXPECT_EQ(temporaryBackupName("2026-12-13T220512Z", 4711),
            "parlino-2026-12-13T220512Z.4711.part");
}

TEST(BackupNamesTest, OnlyTheToolsOwnCompleteNamesAreBackups) {
  const std::pair<const char*, bool> cases[] = {
      {"parlino-2026-12-13T220512Z.fbk", true},
      {"parlino-2026-12-13T220512Z-2.fbk", true},
      {"parlino-2026-12-13T220512Z-123.fbk", true},
      {"parlino-2026-12-13T220512Z.4711.part", false}, // still being written
      {"parlino-2026-12-13T220512Z.fbk.part", false},
      {"parlino-2026-12-13T220512Z-1.fbk", false}, // the first of a second has no sequence
      {"parlino-2026-12-13T220512Z-0.fbk", false},
      {"parlino-2026-12-13T220512Z-02.fbk", false},
      {"parlino-2026-12-13T220512Z--2.fbk", false},
      {"parlino-2026-12-13T220512Z-.fbk", false},
      {"parlino-2026-12-13T220512Z-2-3.fbk", false},
      {"parlino-2026-12-13T220512Z-99999999999.fbk", false},
      {"parlino-2026-12-13T220512.fbk", false},
      {"parlino-2026-12-13T2205Z.fbk", false},
      {"parlino-2026-12-13t220512Z.fbk", false},
      {"parlino-2026-12-1xT220512Z.fbk", false},
      {"parlino-2026-12-13T220512Z.FBK", false},
      {"Parlino-2026-12-13T220512Z.fbk", false},
      {"xparlino-2026-12-13T220512Z.fbk", false},
      {"parlino-manual.fbk", false},
      {"parlino.fdb", false},
      {"", false},
  };
  for (const auto& [name, isBackup] : cases) {
    EXPECT_EQ(parseBackupName(name).has_value(), isBackup) << name;
  }
}

TEST(BackupNamesTest, KeepDeletesTheOldestOfTheToolsBackupsOnly) {
  const std::vector<std::string> folder = {
      "parlino-2026-12-13T220000Z.fbk",
      "notes.txt",
      "parlino-2026-12-11T220000Z.fbk",
      "parlino-2026-12-13T220000Z-10.fbk", // after -9: the sequence counts, not the text
      "parlino-2026-12-13T220000Z-9.fbk",
      "parlino-2026-12-14T220000Z.4711.part",
      "parlino-manual.fbk",
      "parlino-2026-12-12T220000Z.fbk",
      "parlino-2026-12-09T220000Z.fbk.part",
  };
  struct TCase {
    int Keep;
    std::vector<std::string> Deleted;
  };
  const TCase cases[] = {
      {1,
       {"parlino-2026-12-11T220000Z.fbk", "parlino-2026-12-12T220000Z.fbk",
        "parlino-2026-12-13T220000Z.fbk", "parlino-2026-12-13T220000Z-9.fbk"}},
      {2,
       {"parlino-2026-12-11T220000Z.fbk", "parlino-2026-12-12T220000Z.fbk",
        "parlino-2026-12-13T220000Z.fbk"}},
      {4, {"parlino-2026-12-11T220000Z.fbk"}},
      {5, {}},
      {100, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(backupsToDelete(folder, c.Keep), c.Deleted) << "--keep " << c.Keep;
  }
  std::vector<std::string> reversed(folder.rbegin(), folder.rend());
  EXPECT_EQ(backupsToDelete(reversed, 2), cases[1].Deleted) << "the folder's order plays no part";
  EXPECT_TRUE(backupsToDelete({"notes.txt", "parlino-manual.fbk"}, 1).empty());
}

// The command line as a text, to compare whole results in one line.
std::string described(const TBackupArguments& a) {
  const auto text = [](const std::optional<std::string>& aValue) {
    return aValue ? *aValue : std::string("-");
  };
  const char* const actions[] = {"backup", "restore", "help"};
  return std::string(actions[a.Action]) + " options=" + text(a.OptionsFile) +
         " database=" + text(a.Database) + " user=" + text(a.User) +
         " password=" + text(a.Password) + " to=" + a.Folder +
         " keep=" + (a.Keep ? std::to_string(*a.Keep) : "-") +
         (a.Action == baRestore ? " restore=" + a.RestoreFile + "->" + a.RestoreTarget : "") +
         (optionsFileNeeded(a) ? " [reads options]" : "");
}

TEST(BackupArgumentsTest, ReadsTheCommandLine) {
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Read;
  };
  const TCase cases[] = {
      {{},
       "backup options=- database=- user=- password=- to=/var/backups/parlino keep=- "
       "[reads options]"},
      {{"--options", "/etc/x.reg", "--to", "/srv/b", "--keep", "14"},
       "backup options=/etc/x.reg database=- user=- password=- to=/srv/b keep=14 "
       "[reads options]"},
      {{"--database", "localhost:/db/p.fdb", "--user", "SYSDBA", "--password", "-secret-"},
       "backup options=- database=localhost:/db/p.fdb user=SYSDBA password=-secret- "
       "to=/var/backups/parlino keep=-"},
      {{"--keep", "3", "--keep", "1"},
       "backup options=- database=- user=- password=- to=/var/backups/parlino keep=1 "
       "[reads options]"},
      {{"--restore", "/b/x.fbk", "localhost:/db/new.fdb"},
       "restore options=- database=- user=- password=- to=/var/backups/parlino keep=- "
       "restore=/b/x.fbk->localhost:/db/new.fdb"},
      {{"--restore", "/b/x.fbk", "/db/new.fdb", "--options", "/etc/x.reg"},
       "restore options=/etc/x.reg database=- user=- password=- to=/var/backups/parlino keep=- "
       "restore=/b/x.fbk->/db/new.fdb [reads options]"},
      {{"--keep", "2", "--help", "--nonsense"},
       "help options=- database=- user=- password=- to=/var/backups/parlino keep=2"},
  };
  for (const TCase& c : cases) {
    TBackupArguments arguments;
    std::string error;
    ASSERT_TRUE(parseBackupArguments(c.Arguments, arguments, error)) << c.Read << ": " << error;
    EXPECT_EQ(described(arguments), c.Read);
  }
}

TEST(BackupArgumentsTest, RefusesWhatItCannotRunWithOneLine) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--keep", "0"}, "--keep needs a number of at least 1, not \"0\""},
      {{"--keep", "-2"}, "--keep needs a number of at least 1, not \"-2\""},
      {{"--keep", "two"}, "--keep needs a number of at least 1, not \"two\""},
      {{"--keep", "2x"}, "--keep needs a number of at least 1, not \"2x\""},
      {{"--keep"}, "--keep needs a value"},
      {{"--to", ""}, "--to needs a value"},
      {{"--options"}, "--options needs a value"},
      {{"--password"}, "--password needs a value"},
      {{"--restore", "/b/x.fbk"}, "--restore needs the backup file and the new database"},
      {{"--restore"}, "--restore needs the backup file and the new database"},
      {{"/db/p.fdb"}, "unknown argument \"/db/p.fdb\" (see --help)"},
      {{"--keep=2"}, "unknown argument \"--keep=2\" (see --help)"},
      {{"--options", "/etc/x.reg", "--database", "/db/p.fdb"},
       "--options and --database exclude each other"},
      {{"--restore", "/b/x.fbk", "/db/new.fdb", "--database", "/db/p.fdb"},
       "--restore names its database itself: no --database"},
      {{"--restore", "/b/x.fbk", "/db/new.fdb", "--keep", "2"},
       "--to and --keep are for backups, not for --restore"},
      {{"--to", "/srv/b", "--restore", "/b/x.fbk", "/db/new.fdb"},
       "--to and --keep are for backups, not for --restore"},
  };
  for (const auto& [arguments, reason] : cases) {
    TBackupArguments read;
    std::string error;
    EXPECT_FALSE(parseBackupArguments(arguments, read, error)) << reason;
    EXPECT_EQ(error, reason);
  }
}

TEST(BackupArgumentsTest, TheConnectionComesFromTheCommandLineTheOptionsOrTheDefaults) {
  TServerOptions server;
  server.DatabaseName = "/var/lib/firebird/3.0/data/parlino.fdb";
  server.DatabaseHost = "localhost";
  server.DatabaseUsername = "parlino";
  server.DatabasePassword = "from-options";
  TServerOptions embedded = server;
  embedded.DatabaseName = "/var/lib/parlino/parlino.fdb";
  embedded.DatabaseHost = "";
  const TLoginDefaults defaults{"ENVUSER", "from-environment"};
  struct TCase {
    std::vector<std::string> Arguments;
    const TServerOptions* Options;
    std::string Connection; // database user password
  };
  const TCase cases[] = {
      {{}, &server, "localhost:/var/lib/firebird/3.0/data/parlino.fdb parlino from-options"},
      {{}, &embedded, "/var/lib/parlino/parlino.fdb parlino from-options"},
      {{"--user", "SYSDBA", "--password", "given"},
       &server,
       "localhost:/var/lib/firebird/3.0/data/parlino.fdb SYSDBA given"},
      {{"--database", "db.example:/d/p.fdb"},
       nullptr,
       "db.example:/d/p.fdb ENVUSER from-environment"},
      {{"--database", "/d/p.fdb", "--user", "u"}, nullptr, "/d/p.fdb u from-environment"},
      {{"--restore", "/b/x.fbk", "localhost:/d/new.fdb"},
       nullptr,
       "localhost:/d/new.fdb ENVUSER from-environment"},
      {{"--restore", "/b/x.fbk", "/d/new.fdb", "--options", "/etc/x.reg"},
       &server,
       "/d/new.fdb parlino from-options"},
  };
  for (const TCase& c : cases) {
    TBackupArguments arguments;
    std::string error;
    ASSERT_TRUE(parseBackupArguments(c.Arguments, arguments, error)) << error;
    const TBackupConnection connection = backupConnection(arguments, c.Options, defaults);
    EXPECT_EQ(connection.Database + " " + connection.User + " " + connection.Password,
              c.Connection);
  }
}

TEST(BackupArgumentsTest, TellsWhichDatabasesLieOnThisMachine) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/var/lib/parlino/parlino.fdb", "/var/lib/parlino/parlino.fdb"},
      {"parlino.fdb", "parlino.fdb"},
      {"localhost:/d/p.fdb", "/d/p.fdb"},
      {"LocalHost:/d/p.fdb", "/d/p.fdb"},
      {"localhost/3051:/d/p.fdb", "/d/p.fdb"},
      {"127.0.0.1:/d/p.fdb", "/d/p.fdb"},
      {"db.example:/d/p.fdb", std::nullopt},
      {"localhost.example:/d/p.fdb", std::nullopt},
      {"10.0.0.5/3050:/d/p.fdb", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [database, file] : cases) {
    EXPECT_EQ(localDatabaseFile(database), file) << database;
  }
}

TEST(GbakCommandsTest, ThePasswordGoesThroughTheEnvironmentOnly) {
  const TBackupConnection connection{"localhost:/d/p.fdb", "parlino", "s3cret"};
  const auto backup = gbakBackupArguments(connection.Database, "/b/p.part");
  const auto restore = gbakRestoreArguments("/b/p.fbk", "localhost:/d/new.fdb");
  EXPECT_EQ(backup, (std::vector<std::string>{"-b", "-g", "localhost:/d/p.fdb", "/b/p.part"}));
  EXPECT_EQ(restore, (std::vector<std::string>{"-c", "/b/p.fbk", "localhost:/d/new.fdb"}));
  EXPECT_EQ(gbakEnvironment(connection),
            (std::vector<std::string>{"ISC_USER=parlino", "ISC_PASSWORD=s3cret"}));
}

TEST(GbakCommandsTest, SaysGbaksFailureInOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"gbak: ERROR:Your user name and password are not defined. Ask your database "
       "administrator to set up a Firebird login.\ngbak:Exiting before completion due to errors\n",
       "Your user name and password are not defined. Ask your database administrator to set up a "
       "Firebird login."},
      {"gbak: ERROR:I/O error during \"open\" operation for file \"/d/p.fdb\"\n"
       "gbak: ERROR:    Error while trying to open file\n"
       "gbak: ERROR:    No such file or directory\n"
       "gbak:Exiting before completion due to errors\n",
       "I/O error during \"open\" operation for file \"/d/p.fdb\"; Error while trying to open "
       "file; No such file or directory"},
      {"gbak: ERROR:I/O error during \"lock\" operation for file \"/d/p.fdb\"\r\n"
       "gbak: ERROR:    Database already opened with engine instance, incompatible with "
       "current\r\ngbak:Exiting before completion due to errors\r\n",
       "I/O error during \"lock\" operation for file \"/d/p.fdb\"; Database already opened with "
       "engine instance, incompatible with current (a gateway holds it with the embedded engine: "
       "back it up through the Firebird server, \"DatabaseHost\" localhost, or while the gateway "
       "is stopped)"},
      {"gbak: ERROR:database localhost:/d/p.fdb already exists.  To replace it, use the -REP "
       "switch\ngbak:Exiting before completion due to errors\n",
       "the database exists already: a restore makes a new database and never overwrites one"},
      {"gbak:Exiting before completion due to errors\n", "gbak said nothing"},
      {"", "gbak said nothing"},
      {"Segmentation fault\n", "Segmentation fault"},
  };
  for (const auto& [output, line] : cases) {
    EXPECT_EQ(gbakFailure(output), line) << output;
  }
}

TEST(BackupReportTest, SizesAndDurationsReadAsPeopleWriteThem) {
  const std::pair<unsigned long long, const char*> sizes[] = {
      {0, "0 bytes"},         {999, "999 bytes"},
      {1000, "1.0 kB"},       {1234567, "1.2 MB"},
      {999949, "999.9 kB"},   {999950, "1.0 MB"},
      {3400000000, "3.4 GB"}, {5000000000000000, "5000.0 TB"},
  };
  for (const auto& [bytes, text] : sizes) {
    EXPECT_EQ(describeSize(bytes), text) << bytes;
  }
  const std::pair<long long, const char*> durations[] = {
      {0, "0.0 s"}, {349, "0.3 s"}, {59949, "59.9 s"}, {59950, "1 min 0 s"}, {200000, "3 min 20 s"},
  };
  for (const auto& [milliseconds, text] : durations) {
    EXPECT_EQ(describeDuration(std::chrono::milliseconds(milliseconds)), text) << milliseconds;
  }
}

} // namespace
