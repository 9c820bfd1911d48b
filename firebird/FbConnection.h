#pragma once

#include "firebird/FbDatabase.h"

#include <string>
#include <vector>

// Where a database is and how to log on. An empty host means a local connection: the
// embedded engine opens the file Name in this process. The port is shown in the log only.
struct TFbConnectionSettings {
  std::string Name;
  std::string Host;
  int Port = 3050;
  std::string Username;
  std::string Password;
  std::string Role;     // empty: none
  std::string Encoding; // connection character set; empty: none
};

// "host:path", or the bare path for the embedded engine.
std::string fbConnectionName(const TFbConnectionSettings& aSettings);
// The attachment's "name=value" parameters: user_name, password, and sql_role_name and
// lc_ctype where set.
std::vector<std::string> fbConnectionParams(const TFbConnectionSettings& aSettings);

// Creates the database file aFileName with the login of aDatabase's parameters
// (SYSDBA/pondlight without one), so that it opens with the same parameters afterwards; then
// opens aDatabase on it. Raises EFbError.
void fbCreateDatabase(TFbDatabase& aDatabase, const std::string& aFileName);

// Runs the statements of a script on the open aDatabase in aTransaction, each committed on its
// own, as each definition builds on the ones before it. Raises EFbError.
void fbRunSQLScript(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                    const std::string& aScript);

// Ends the client library's work before a program exits: its connections and, with the
// embedded engine, the engine's own threads, so that none of them still runs while the
// program's exit handlers do. A short-lived tool calls it last; errors are ignored.
void fbShutdownClient();
