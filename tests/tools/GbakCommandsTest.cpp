// What parlino-backup hands to gbak, and what it makes of gbak's failures.
#include "tools/backup/GbakCommands.h"

#include <gtest/gtest.h>

namespace {

// The login reaches gbak only as ISC_USER and ISC_PASSWORD entries, and neither argument list
// holds user or password. A restore is -c, with the backup before the new database.
TEST(GbakCommandsTest, ThePasswordGoesThroughTheEnvironmentOnly) {
  const TBackupConnection connection{"localhost:/d/p.fdb", "parlino", "s3cret"};
  const auto backup = gbakBackupArguments(connection.Database, "/b/p.part");
  const auto restore = gbakRestoreArguments("/b/p.fbk", "localhost:/d/new.fdb");
  EXPECT_EQ(backup, (std::vector<std::string>{"-b", "-g", "localhost:/d/p.fdb", "/b/p.part"}));
  EXPECT_EQ(restore, (std::vector<std::string>{"-c", "/b/p.fbk", "localhost:/d/new.fdb"}));
  EXPECT_EQ(gbakEnvironment(connection),
            (std::vector<std::string>{"ISC_USER=parlino", "ISC_PASSWORD=s3cret"}));
}

// gbakFailure keeps the text after each "gbak: ERROR:", trims leading spaces, joins such lines
// with "; " and drops the closing "Exiting" line, CR included. Two messages get the tool's own
// wording: the engine-instance lock gains a hint, and "already exists" becomes the no-overwrite
// line. Output without ERROR lines gives "gbak said nothing", unless it holds other text, which is
// passed on without its newline.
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
  // Each gbak output, LF or CRLF, must yield exactly its one line.
  for (const auto& [output, line] : cases) {
    EXPECT_EQ(gbakFailure(output), line) << output;
  }
}

} // namespace
