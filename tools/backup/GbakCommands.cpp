/*
 * Builds gbak's argument lists and environment from a TBackupConnection, and boils gbak's printed
 * output down to one failure line, with advice added for known messages.
 */
#include "tools/backup/GbakCommands.h"

#include <sstream>

namespace {

// What to do about a known failure, after gbak's own words; none for others.
std::string adviceFor(const std::string& aMessage) {
  if (aMessage.find("Database already opened with engine instance") != std::string::npos) {
    return " (a gateway holds it with the embedded engine: back it up through the Firebird "
           "server, \"DatabaseHost\" localhost, or while the gateway is stopped)";
  }
  return {};
}

std::string trimmed(const std::string& aText) {
  const std::size_t first = aText.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return {};
  }
  // A non-blank character exists, so the last one lies at or after first and the length is at
  // least 1.
  return aText.substr(first, aText.find_last_not_of(" \t\r") + 1 - first);
}

} // namespace

std::vector<std::string> gbakBackupArguments(const std::string& aDatabase,
                                             const std::string& aFile) {
  return {"-b", "-g", aDatabase, aFile};
}

std::vector<std::string> gbakRestoreArguments(const std::string& aFile,
                                              const std::string& aDatabase) {
  return {"-c", aFile, aDatabase};
}

std::vector<std::string> gbakEnvironment(const TBackupConnection& aConnection) {
  return {"ISC_USER=" + aConnection.User, "ISC_PASSWORD=" + aConnection.Password};
}

std::string gbakFailure(const std::string& aOutput) {
  const std::string errorMark = "ERROR:";
  std::istringstream lines(aOutput);
  std::string message;
  std::string other; // the first line that is not an error line, for output without one
  for (std::string line; std::getline(lines, line);) {
    const std::size_t mark = line.find(errorMark);
    // Each line with the mark adds the trimmed text after it; a line with nothing after the mark
    // adds nothing.
    if (mark != std::string::npos) {
      const std::string text = trimmed(line.substr(mark + errorMark.size()));
      if (!text.empty()) {
        message += (message.empty() ? "" : "; ") + text;
      }
    } else if (other.empty() && line.find("Exiting before completion") == std::string::npos) {
      other = trimmed(line);
    }
  }
  if (message.empty()) {
    message = other.empty() ? "gbak said nothing" : other;
  }
  // Both substrings must appear; a message with only one of them keeps gbak's own words.
  if (message.find("already exists") != std::string::npos &&
      message.find("-REP") != std::string::npos) {
    return "the database exists already: a restore makes a new database and never overwrites one";
  }
  return message + adviceFor(message);
}
