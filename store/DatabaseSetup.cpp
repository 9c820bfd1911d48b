/*
 * Builds a new database in a fixed order: create the file, run the schema script, connect, add the
 * administration account, disconnect. Any exception becomes a false result, with a message that
 * names the failed step and the connection name.
 */
#include "store/DatabaseSetup.h"

#include "firebird/FbConnection.h"

void runSQLScript(TBizDatabase& aDatabase, const std::string& aScript) {
  TScopedLock lock(aDatabase.getCSDatabase());
  fbRunSQLScript(aDatabase.getIBBizDatabase(), aDatabase.getIBBizTransaction(), aScript);
}

bool setupDatabase(const TBizDatabaseSettings& aSettings, const std::string& aSchemaScript,
                   const std::string& aAdminName, const std::string& aAdminPassword,
                   std::string& aError) {
  const std::string name = fbConnectionName(aSettings);
  TBizDatabase database;
  database.setSettings(aSettings);
  // step is set before each stage, so the catch can report the one that threw, for example
  // "connecting" followed by the name and the error text.
  std::string step = "creating the database";
  try {
    database.createDatabase(name);
    step = "running the schema";
    runSQLScript(database, aSchemaScript);
    step = "connecting";
    database.connect();
    step = "adding the administration account";
    if (!database.addAccount(aAdminName, encodeMD5(aAdminPassword), true, IC_ACCOUNTTYPE_ADMIN,
                             TDateTime(), 0)) {
      aError = "the administration account \"" + aAdminName + "\" could not be added";
      return false;
    }
    step = "disconnecting";
    database.disconnect();
  } catch (const std::exception& e) {
    aError = step + " " + name + ": " + e.what();
    return false;
  }
  return true;
}
