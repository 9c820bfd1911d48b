// parlino-backup's command line and the connection it makes of it.
#include "tools/backup/BackupArguments.h"

#include "server/ServerOptions.h"

#include <gtest/gtest.h>

namespace {

// The command line as a text, to compare whole results in one line.
std::string described(const TBackupArguments& a) {
  // Shows an absent optional as "-", so an unset option and one set to an empty text give
  // different lines.
  const auto text = [](const std::optional<std::string>& aValue) {
    return aValue ? *aValue : std::string("-");
  };
  // Indexed by a.Action, so these names must follow the numeric order of its enumerators.
  const char* const actions[] = {"backup", "restore", "help"};
  // The restore pair appears only for a restore, and the "[reads options]" mark only when
  // optionsFileNeeded holds. In the cases below that is every run without --database, except a
  // restore with no --options.
  return std::string(actions[a.Action]) + " options=" + text(a.OptionsFile) +
         " database=" + text(a.Database) + " user=" + text(a.User) +
         " password=" + text(a.Password) + " to=" + a.Folder +
         " keep=" + (a.Keep ? std::to_string(*a.Keep) : "-") +
         (a.Action == baRestore ? " restore=" + a.RestoreFile + "->" + a.RestoreTarget : "") +
         (optionsFileNeeded(a) ? " [reads options]" : "");
}

// Besides the defaults, the cases pin down three rules. A repeated --keep keeps its last value, so
// 3 then 1 gives 1. --help turns the run into help and ends reading, so the later --nonsense is no
// error. Values read before --help, such as --keep 2, stay.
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
    // ASSERT rather than EXPECT, since a refused line leaves nothing to describe; the expected
    // text labels the failure.
    ASSERT_TRUE(parseBackupArguments(c.Arguments, arguments, error)) << c.Read << ": " << error;
    EXPECT_EQ(described(arguments), c.Read);
  }
}

// Each refusal is one exact line. Only the separate-value form is read, so "--keep=2" is unknown,
// and an empty --to counts as no value. The conflicts with --restore are found whatever the order,
// as the last case, with --to first, shows.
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
    // Every case must fail and must give precisely its text, not merely some error.
    EXPECT_FALSE(parseBackupArguments(arguments, read, error)) << reason;
    EXPECT_EQ(error, reason);
  }
}

// The database gets a "host:" prefix only when the options name a host, so the embedded options
// give a bare path. User and password are each taken separately from the command line, else the
// options, else the defaults, as "--user u" with the default password shows. A restore's target
// replaces the database but keeps the options' login.
TEST(BackupArgumentsTest, TheConnectionComesFromTheCommandLineTheOptionsOrTheDefaults) {
  TServerOptions server;
  server.DatabaseName = "/var/lib/firebird/3.0/data/parlino.fdb";
  server.DatabaseHost = "localhost";
  server.DatabaseUsername = "parlino";
  server.DatabasePassword = "from-options";
  // A copy of the server options with the host emptied, so only the empty host tells the two
  // apart.
  TServerOptions embedded = server;
  embedded.DatabaseName = "/var/lib/parlino/parlino.fdb";
  embedded.DatabaseHost = "";
  // The login used when neither the command line nor any options file gives one: user first,
  // password second.
  const TLoginDefaults defaults{"ENVUSER", "from-environment"};
  struct TCase {
    std::vector<std::string> Arguments;
    // Null stands for a run that reads no options file.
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

} // namespace
