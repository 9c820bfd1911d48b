#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// An error of the Firebird client library or of our layer above it. The message is the
// library's own text (its lines separated by line feeds); the codes are 0 for our own errors.
// isConnectionLost: one of the library's codes says that the connection to the database is
// gone (a network error, a server that shut down or cut the attachment), so that nothing more
// can be done on it.
class EFbError : public std::runtime_error {
public:
  explicit EFbError(const std::string& aMessage, int aSQLCode = 0, long aGDSCode = 0,
                    bool aConnectionLost = false)
      : std::runtime_error(aMessage), fSQLCode(aSQLCode), fGDSCode(aGDSCode),
        fConnectionLost(aConnectionLost) {}
  int getSQLCode() const { return fSQLCode; }
  long getGDSCode() const { return fGDSCode; }
  bool isConnectionLost() const { return fConnectionLost; }
  // Another transaction holds the row (a no-wait transaction's conflict, an update conflict,
  // a deadlock): isc_lock_conflict, isc_update_conflict, isc_deadlock.
  bool isLockConflict() const {
    return fGDSCode == 335544345L || fGDSCode == 335544451L || fGDSCode == 335544336L;
  }
  // A unique or primary key would hold a value twice: isc_unique_key_violation, isc_no_dup.
  bool isUniqueViolation() const { return fGDSCode == 335544665L || fGDSCode == 335544349L; }

private:
  int fSQLCode;
  long fGDSCode;
  bool fConnectionLost;
};
