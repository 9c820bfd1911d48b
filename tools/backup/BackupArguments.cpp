/*
 * Turns the command line into TBackupArguments, and those into a connection. parseBackupArguments
 * reads each argument through TArgumentReader and hands it to readOption, which stores the
 * option's values or fails; conflictOf then checks the finished result, and --help anywhere stops
 * the parsing at once. backupConnection picks the database and the login by precedence: the
 * command line first, then the options file the caller read when optionsFileNeeded said so, then
 * the defaults. localDatabaseFile tells from a connection string whether the database file lies on
 * this machine.
 */
#include "tools/backup/BackupArguments.h"

#include "common/TextTools.h"
#include "firebird/FbConnection.h"
#include "server/ServerOptions.h"

#include <cctype>

namespace {

// Walks the arguments: each option takes the values that follow it.
class TArgumentReader {
public:
  explicit TArgumentReader(const std::vector<std::string>& aArguments) : fArguments(aArguments) {}

  bool more() const { return fNext < fArguments.size(); }
  const std::string& next() { return fArguments[fNext++]; }
  // The next argument as the value of aOption; false (with the reason) when there is none.
  bool value(const std::string& aOption, std::string& aValue, std::string& aError) {
    // An empty argument counts as missing, so "--to """ fails just as a trailing "--to" does.
    if (!more() || fArguments[fNext].empty()) {
      aError = aOption + " needs a value";
      return false;
    }
    aValue = next();
    return true;
  }

private:
  // Held by reference: the reader must not outlive the vector it walks.
  const std::vector<std::string>& fArguments;
  std::size_t fNext = 0;
};

bool readKeep(const std::string& aText, std::optional<int>& aKeep, std::string& aError) {
  int keep = 0;
  // Zero and negative numbers are refused here, so a stored Keep is always at least 1.
  if (!tryParseInteger(aText, keep) || keep < 1) {
    aError = "--keep needs a number of at least 1, not \"" + aText + "\"";
    return false;
  }
  aKeep = keep;
  return true;
}

// One option and its values into aResult; false with the reason.
bool readOption(const std::string& aOption, TArgumentReader& aReader, TBackupArguments& aResult,
                std::string& aError) {
  std::string value;
  if (aOption == "--options" || aOption == "--database" || aOption == "--user" ||
      aOption == "--password" || aOption == "--to") {
    if (!aReader.value(aOption, value, aError)) {
      return false;
    }
    // An option given twice keeps its last value.
    if (aOption == "--options") {
      aResult.OptionsFile = value;
    } else if (aOption == "--database") {
      aResult.Database = value;
    } else if (aOption == "--user") {
      aResult.User = value;
    } else if (aOption == "--password") {
      aResult.Password = value;
    } else {
      aResult.Folder = value;
    }
    return true;
  }
  if (aOption == "--keep") {
    return aReader.value(aOption, value, aError) && readKeep(value, aResult.Keep, aError);
  }
  if (aOption == "--restore") {
    aResult.Action = baRestore;
    // Action is set before the two values are read; if either is missing, the reader's error is
    // replaced by one message that names both values.
    if (!aReader.value(aOption, aResult.RestoreFile, aError) ||
        !aReader.value(aOption, aResult.RestoreTarget, aError)) {
      aError = "--restore needs the backup file and the new database";
      return false;
    }
    return true;
  }
  aError = "unknown argument \"" + aOption + "\" (see --help)";
  return false;
}

// Options that do not go together; empty when they all do.
std::string conflictOf(const TBackupArguments& aArguments, bool aFolderGiven) {
  if (aArguments.OptionsFile && aArguments.Database) {
    return "--options and --database exclude each other";
  }
  if (aArguments.Action == baRestore) {
    if (aArguments.Database) {
      return "--restore names its database itself: no --database";
    }
    if (aFolderGiven || aArguments.Keep) {
      return "--to and --keep are for backups, not for --restore";
    }
  }
  return {};
}

std::string lowerAscii(std::string aText) {
  for (char& c : aText) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return aText;
}

} // namespace

bool parseBackupArguments(const std::vector<std::string>& aArguments, TBackupArguments& aResult,
                          std::string& aError) {
  aResult = TBackupArguments();
  bool folderGiven = false;
  TArgumentReader reader(aArguments);
  while (reader.more()) {
    const std::string& option = reader.next();
    // Options before --help are still checked, because an error among them has already returned
    // false.
    if (option == "--help" || option == "-h") {
      aResult.Action = baHelp;
      return true;
    }
    // Folder starts out as the default folder, so only this flag tells conflictOf whether --to was
    // given.
    folderGiven = folderGiven || option == "--to";
    if (!readOption(option, reader, aResult, aError)) {
      return false;
    }
  }
  aError = conflictOf(aResult, folderGiven);
  return aError.empty();
}

bool optionsFileNeeded(const TBackupArguments& aArguments) {
  return aArguments.OptionsFile.has_value() ||
         (aArguments.Action == baBackup && !aArguments.Database);
}

TBackupConnection backupConnection(const TBackupArguments& aArguments,
                                   const TServerOptions* aOptions,
                                   const TLoginDefaults& aDefaults) {
  TBackupConnection connection;
  // The restore's target comes before everything else, and conflictOf backs this by refusing
  // --database together with --restore.
  if (aArguments.Action == baRestore) {
    connection.Database = aArguments.RestoreTarget;
  } else if (aArguments.Database) {
    connection.Database = *aArguments.Database;
  } else if (aOptions != nullptr && !aOptions->DatabaseName.empty()) {
    TFbConnectionSettings settings;
    settings.Name = aOptions->DatabaseName;
    settings.Host = aOptions->DatabaseHost;
    connection.Database = fbConnectionName(settings);
  }
  // With an options file, its user and password are taken even when they are empty; the defaults
  // apply only when no file was read.
  connection.User = aArguments.User       ? *aArguments.User
                    : aOptions != nullptr ? aOptions->DatabaseUsername
                                          : aDefaults.User;
  connection.Password = aArguments.Password   ? *aArguments.Password
                        : aOptions != nullptr ? aOptions->DatabasePassword
                                              : aDefaults.Password;
  return connection;
}

std::optional<std::string> localDatabaseFile(const std::string& aDatabase) {
  const std::size_t colon = aDatabase.find(':');
  if (aDatabase.empty()) {
    return std::nullopt;
  }
  // A leading slash or the absence of any colon means a bare path, even when a colon comes later,
  // as in "/a:b".
  if (aDatabase.front() == '/' || colon == std::string::npos) {
    return aDatabase;
  }
  // "host:path" or "host/port:path"
  std::string host = lowerAscii(aDatabase.substr(0, colon));
  // Drops a port after the host: "LocalHost/3050:/db.fdb" gives the host "localhost", so the path
  // "/db.fdb" is returned.
  host = host.substr(0, host.find('/'));
  if (host == "localhost" || host == "127.0.0.1") {
    return aDatabase.substr(colon + 1);
  }
  return std::nullopt;
}
