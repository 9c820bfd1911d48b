#pragma once

#include "tools/backup/BackupArguments.h"

#include <string>
#include <vector>

// What parlino-backup hands to gbak, and what it makes of gbak's answer. Pure.
//
// gbak takes the backup online: it reads the whole database in one snapshot transaction,
// so the file holds exactly what was committed when that transaction began, while the
// gateway goes on writing. "-g" leaves the garbage collection to the gateway's own
// transactions. Through the server ("host:path") gbak writes the file here, as the user who
// runs it; a bare path opens the file with the embedded engine, which works only while no
// gateway holds it with its own embedded engine.

// "-b -g DATABASE FILE"
std::vector<std::string> gbakBackupArguments(const std::string& aDatabase,
                                             const std::string& aFile);
// "-c FILE DATABASE": gbak creates the database and refuses one that exists.
std::vector<std::string> gbakRestoreArguments(const std::string& aFile,
                                              const std::string& aDatabase);
// The login as the client library reads it from the environment (ISC_USER, ISC_PASSWORD):
// neither appears on gbak's command line, which every user of the machine can read.
std::vector<std::string> gbakEnvironment(const TBackupConnection& aConnection);

// gbak's failure in one line, from what it printed: its "ERROR:" lines joined, with what to do
// where that is known (another process holds the database with the embedded engine; the
// restore's database exists already).
//   "gbak: ERROR:Your user name and password are not defined. Ask your database ...\n
//    gbak:Exiting before completion due to errors\n"
//   -> "Your user name and password are not defined. Ask your database ..."
std::string gbakFailure(const std::string& aOutput);
