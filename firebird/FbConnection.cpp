/*
 * Connects the settings and helpers to a TFbDatabase. The settings become a connection name and
 * "name=value" parameter lines. A database file is created with a CREATE DATABASE statement built
 * from those parameters and is then opened again through them. A script runs one statement at a
 * time, with a commit after each. The client library's dispatcher is shut down at the end of a
 * program.
 */
#include "firebird/FbConnection.h"

#include "firebird/FbApi.h"
#include "firebird/FbSQLText.h"
#include "firebird/FbStatement.h"

namespace {

// Returns the value of the first line that begins with "name="; a missing name and an empty value
// both give "".
std::string paramValue(const std::vector<std::string>& aParams, const std::string& aName) {
  const std::string prefix = aName + "=";
  for (const std::string& line : aParams) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return line.substr(prefix.size());
    }
  }
  return {};
}

// A text inside single quotes of a statement, quotes doubled.
std::string quoted(const std::string& aText) {
  // For example O'Neil becomes 'O''Neil'.
  std::string result = "'";
  for (const char c : aText) {
    result += c;
    if (c == '\'') {
      result += '\'';
    }
  }
  return result + "'";
}

} // namespace

std::string fbConnectionName(const TFbConnectionSettings& aSettings) {
  return aSettings.Host.empty() ? aSettings.Name : aSettings.Host + ":" + aSettings.Name;
}

std::vector<std::string> fbConnectionParams(const TFbConnectionSettings& aSettings) {
  std::vector<std::string> params{"user_name=" + aSettings.Username,
                                  "password=" + aSettings.Password};
  if (!aSettings.Role.empty()) {
    params.push_back("sql_role_name=" + aSettings.Role);
  }
  if (!aSettings.Encoding.empty()) {
    params.push_back("lc_ctype=" + aSettings.Encoding);
  }
  return params;
}

void fbCreateDatabase(TFbDatabase& aDatabase, const std::string& aFileName) {
  // Closes any earlier attachment before the name changes.
  aDatabase.close();
  aDatabase.setDatabaseName(aFileName);
  std::string user = paramValue(aDatabase.params(), "user_name");
  std::string password = paramValue(aDatabase.params(), "password");
  // With no user in the parameters, both user and password fall back to the built-in login.
  if (user.empty()) {
    user = "SYSDBA";
    password = "pondlight";
  }
  aDatabase.executeCreateDatabase("CREATE DATABASE " + quoted(aFileName) + " USER " + quoted(user) +
                                  " PASSWORD " + quoted(password) + " PAGE_SIZE 8129");
  // executeCreateDatabase detaches the new database, so open attaches again with aDatabase's own
  // parameters.
  aDatabase.close();
  aDatabase.open();
}

void fbRunSQLScript(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                    const std::string& aScript) {
  for (const std::string& text : splitSQLScript(aScript)) {
    // Each commit below ends the transaction, so every statement after the first starts a new one.
    if (!aTransaction.inTransaction()) {
      aTransaction.startTransaction();
    }
    {
      // The statement is destroyed before the commit.
      TFbStatement statement(&aDatabase, &aTransaction);
      statement.setSQL(text);
      statement.execQuery();
    }
    aTransaction.commit();
  }
}

void fbShutdownClient() {
  Firebird::IProvider* dispatcher = fb::master()->getDispatcher();
  fb::TStatus status;
  // The status is never checked, so shutdown errors are dropped.
  dispatcher->shutdown(status.get(), 0, fb_shutrsn_app_stopped);
  dispatcher->release();
}
