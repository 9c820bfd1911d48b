// The account operations of the core's database side.
#include "common/SystemTools.h"
#include "common/TextTools.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"

#include <limits>
#include <optional>

namespace {

const char* const SC_CHECKMODULE = "db.checkaccount";

// Turns a NULL time into an empty optional, so notExpired can tell an account with no expiry apart
// from one with a stored time. timeOrZero, used by the getters, folds both cases into a zero time
// instead.
std::optional<TDateTime> optionalTime(const TSQLValue& aValue) {
  if (aValue.isNull()) {
    return std::nullopt;
  }
  return aValue.asDateTime();
}

// A NULL time reads as 0.
TDateTime timeOrZero(const TSQLValue& aValue) {
  return aValue.isNull() ? TDateTime() : aValue.asDateTime();
}

// Wraps the name in double quotes for log lines, so blanks at either end stay visible: the name
// bob followed by a blank is logged as "bob ".
std::string quotedName(const std::string& aName) {
  return "\"" + aName + "\"";
}

} // namespace

// Binds the name and runs the query, returning the statement placed on its first row, or at eof
// when no account has that name. checkAccount, getAccountByName and existsAccountByName share this
// lookup. Callers hold fCSDatabase and read the fields before the statement is run again.
TFbStatement& TBizDatabase::findAccountByName(const std::string& aName) {
  TFbStatement& query =
      preparedStatement("select * from accounts acc where (acc.accountname = :var0)");
  query.setParamByName("var0", aName);
  query.execQuery();
  return query;
}

bool TBizDatabase::checkAccount(const std::string& aUserName, const std::string& aPassword,
                                TKVSMSSAction aAction, std::string& aAccountRequestResult,
                                int& aAccountIDResult, bool isMD5) {
  // These defaults are set before the guarded call. If the body never runs, the caller sees
  // account id -1 and the "500:db not connected" result.
  aAccountIDResult = -1;
  aAccountRequestResult = "500:db not connected";
  // The lines of a refused check wait for the lock to be let go (logDatabase): many clients
  // with a wrong password must not hold up the database while the logger writes.
  return guarded(
      "checkAccount", false, true,
      [&]() REQUIRES(fCSDatabase) {
        TFbStatement& account = findAccountByName(aUserName);
        // An unknown name and a wrong password both give SSMS_UNAUTHORIZED, so the result code
        // alone does not show which one failed.
        if (account.eof()) {
          aAccountRequestResult = std::to_string(SSMS_UNAUTHORIZED);
          logDatabase(KVLL_WARN, SC_CHECKMODULE,
                      "account " + quotedName(aUserName) + " NOT found -> fail");
          return false;
        }
        // With isMD5 the caller has already sent the hash; otherwise the plain password is hashed
        // here. The comparison with the stored hash takes constant time.
        const std::string password = isMD5 ? aPassword : encodeMD5(aPassword);
        if (!equalsInConstantTime(password, account.fieldByName("accountpwd").asString())) {
          aAccountRequestResult = std::to_string(SSMS_UNAUTHORIZED);
          logDatabase(KVLL_WARN, SC_CHECKMODULE,
                      "account " + quotedName(aUserName) + " found, password wrong -> fail");
          return false;
        }
        const int type = account.fieldByName("accounttype").asInteger();
        const bool active = readAccountActive(account.fieldByName("accountactive").asString());
        const auto expiry = optionalTime(account.fieldByName("expirationtime"));
        // All three tests must pass. If the type does not allow aAction, the account is inactive,
        // or the expiry has passed, the result is SSMS_FORBIDDEN with account id -1.
        if (accountAllows(type, aAction) && active && notExpired(expiry)) {
          aAccountRequestResult = std::to_string(SSMS_OK);
          aAccountIDResult = account.fieldByName("accountid").asInteger();
          // The trace check skips building the log text when trace output is off.
          if (Logger().isTrace()) {
            logDatabase(KVLL_TRACE, SC_CHECKMODULE,
                        "account " + quotedName(aUserName) +
                            " found, password ok, not expired, active -> successfully");
          }
          return true;
        }
        aAccountRequestResult = std::to_string(SSMS_FORBIDDEN);
        logDatabase(KVLL_WARN, SC_CHECKMODULE,
                    "account " + quotedName(aUserName) +
                        " found, password ok, but expired or inactive -> fail");
        return false;
      },
      SC_CHECKMODULE);
}

bool TBizDatabase::login(const std::string& aUserName, const std::string& aPassword,
                         int& ResAccountType) {
  // Stays -1 when the name is unknown, the password differs or the body does not run.
  ResAccountType = -1;
  return guarded("login", false, false, [&]() REQUIRES(fCSDatabase) {
    TFbStatement& account = preparedStatement("select * from accounts where accountname = :var0");
    account.setParamByName("var0", aUserName);
    account.execQuery();
    if (account.eof()) {
      logDatabase(KVLL_TRACE, "db",
                  "account " + quotedName(aUserName) + " not found, no such username.");
      return false;
    }
    // Only the MD5 of the plain password is compared with the stored hash. Activity, expiry and
    // action are not read here, unlike in checkAccount.
    if (encodeMD5(aPassword) == account.fieldByName("accountpwd").asString()) {
      ResAccountType = account.fieldByName("accounttype").asInteger();
      logDatabase(KVLL_TRACE, "db",
                  "account " + quotedName(aUserName) +
                      " found and password ok, logon successfully.");
      return true;
    }
    logDatabase(KVLL_TRACE, "db",
                "account " + quotedName(aUserName) + " found, but password wrong, logon FAILED.");
    return false;
  });
}

// Needs fCSDatabase held by the caller. Rows are appended without clearing the vector. The 64-bit
// accountid is narrowed to int for each entry.
void TBizDatabase::appendAccountsLocked(std::vector<TAccountEntry>& aAccounts) {
  TFbStatement& accounts = preparedStatement("select * from accounts");
  accounts.execQuery();
  while (!accounts.eof()) {
    aAccounts.push_back({static_cast<int>(accounts.fieldByName("accountid").asInt64()),
                         accounts.fieldByName("accountname").asString()});
    accounts.next();
  }
}

bool TBizDatabase::retrieveAccounts(std::vector<TAccountEntry>& aAccounts) {
  // The size is remembered so that entries the caller already had are kept, while rows added by an
  // earlier, broken attempt are cut off.
  const std::size_t before = aAccounts.size();
  return guarded("retrieveAccounts", false, false, [&]() REQUIRES(fCSDatabase) {
    aAccounts.resize(before); // a run again after a lost connection starts afresh
    appendAccountsLocked(aAccounts);
    return true;
  });
}

// Appends one "id=name" line per account, for example account 7 named alice gives "7=alice". A
// null list, or a failed read, gives false with nothing appended.
bool TBizDatabase::retrieveAccounts(std::vector<std::string>* aToStrings) {
  if (aToStrings == nullptr) {
    return false;
  }
  std::vector<TAccountEntry> accounts;
  if (!retrieveAccounts(accounts)) {
    return false;
  }
  for (const TAccountEntry& account : accounts) {
    aToStrings->push_back(std::to_string(account.AccountID) + "=" + account.Name);
  }
  return true;
}

// Also false when the body does not run, so false alone does not prove the name is free.
bool TBizDatabase::existsAccountByName(const std::string& aAccountName) {
  return guarded("existsAccountByName", false, false,
                 [&]() REQUIRES(fCSDatabase) { return !findAccountByName(aAccountName).eof(); });
}

bool TBizDatabase::addAccount(const std::string& aName, const std::string& aPasswd, bool aActive,
                              int aType, TDateTime aExpiration, int aExtraID) {
  std::string name;
  // The normalized name, not aName, is what is tested, stored and logged.
  if (normalizeAccountName(aName, name) != anfNone) {
    return false; // blanks around a name are dropped; control characters make no name
  }
  try {
    // The existence test and the insert run in separate guarded calls, with the lock let go
    // between them.
    if (existsAccountByName(name)) {
      return false;
    }
    // Not connected: the existence test has logged the warning.
    return onConnection("addAccount", "db", false, false, [&]() REQUIRES(fCSDatabase) {
      honourCommitRequest();
      ensureTransaction();
      // The key is bound as a 32-bit int, so a negative key or one above 2147483647 (for example
      // 2147483648) is refused before anything is written.
      const std::int64_t key = nextKey(ktAccounts);
      if (key < 0 || key > std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      // Times go as typed timestamps: the creation time is the current local time.
      std::unique_ptr<TFbStatement> insert;
      // An expiration value above zero is stored. Zero or below stores NULL, which optionalTime
      // later reads as no expiry and timeOrZero reads as 0.
      if (aExpiration.value() > 0) {
        execParamSQL(IBBizDatabase, insert,
                     "insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
                     "accounttype, creationtime, expirationtime, extradataid) values (:0, :1, "
                     ":2, :3, :4, :5, :6, :7);",
                     {static_cast<std::int32_t>(key), name, aPasswd, accountActiveText(aActive),
                      aType, NowLocal(), aExpiration, aExtraID});
      } else {
        execParamSQL(IBBizDatabase, insert,
                     "insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
                     "accounttype, creationtime, extradataid, expirationtime) values (:0, :1, "
                     ":2, :3, :4, :5, :6, null);",
                     {static_cast<std::int32_t>(key), name, aPasswd, accountActiveText(aActive),
                      aType, NowLocal(), aExtraID});
      }
      // The insert statement is released before commitAndStart ends the transaction it ran in.
      insert.reset();
      // Commits the insert and opens a fresh transaction for the next operation.
      commitAndStart();
      return true;
    });
  } catch (const std::exception&) {
    // Reported as false; a second addition of one name ends here on the unique constraint.
    return false;
  }
}

bool TBizDatabase::updateAccount(int aAccountID, const std::string& aName,
                                 const std::string& aPasswd, bool aActive, int aType,
                                 TDateTime aExpiration, int aExtraID) {
  std::string name;
  if (normalizeAccountName(aName, name) != anfNone) {
    return false;
  }
  try {
    // The existence test uses the normalized new name, so the call returns false unless some
    // account already carries that name. The row changed is chosen by aAccountID alone.
    if (!existsAccountByName(name)) {
      return false;
    }
    return onConnection("updateAccount", "db", false, false, [&]() REQUIRES(fCSDatabase) {
      honourCommitRequest();
      ensureTransaction();
      std::unique_ptr<TFbStatement> update;
      // Uses the same expiration rule as addAccount. The account id lands on :6 when an expiry is
      // set and on :5 when it is not.
      if (aExpiration.value() > 0) {
        execParamSQL(
            IBBizDatabase, update,
            "update ACCOUNTS set accountname=:0, accountpwd=:1, accountactive=:2, "
            "accounttype=:3, expirationtime=:4, extradataid=:5 where accountid=:6",
            {name, aPasswd, accountActiveText(aActive), aType, aExpiration, aExtraID, aAccountID});
      } else {
        execParamSQL(IBBizDatabase, update,
                     "update ACCOUNTS set accountname=:0, accountpwd=:1, accountactive=:2, "
                     "accounttype=:3, expirationtime=null, extradataid=:4 where accountid=:5",
                     {name, aPasswd, accountActiveText(aActive), aType, aExtraID, aAccountID});
      }
      update.reset();
      commitAndStart();
      return true;
    });
  } catch (const std::exception&) {
    return false;
  }
}

bool TBizDatabase::getAccount(int aAccountID, std::string& rAccountName,
                              std::string& rAccountPassword, bool& rActive, int& rType,
                              TDateTime& rCreationTime, TDateTime& rExpiration,
                              std::int64_t& rExtraData) {
  // As in checkAccount, the third argument of guarded is true.
  return guarded("getAccount", false, true, [&]() REQUIRES(fCSDatabase) {
    TFbStatement& account =
        preparedStatement("select * from accounts acc where (acc.accountid = :var0)");
    account.setParamByName("var0", aAccountID);
    account.execQuery();
    // eof means no row has that id; the output references are left untouched then.
    if (account.eof()) {
      return false;
    }
    rAccountName = account.fieldByName("accountname").asString();
    rAccountPassword = account.fieldByName("accountpwd").asString();
    rActive = readAccountActive(account.fieldByName("accountactive").asString());
    rType = account.fieldByName("accounttype").asInteger();
    rCreationTime = timeOrZero(account.fieldByName("creationtime"));
    rExpiration = timeOrZero(account.fieldByName("expirationtime"));
    // Read as 64 bits, while addAccount and updateAccount write an int.
    rExtraData = account.fieldByName("extradataid").asInt64();
    return true;
  });
}

// Performs the same name lookup and constant-time password test as checkAccount but skips the
// action, activity and expiry checks. It hands back the raw fields instead of a result code.
bool TBizDatabase::getAccountByName(const std::string& aUserName, const std::string& aPassword,
                                    bool isMD5, int& rAccountId, bool& rActive, int& rType,
                                    TDateTime& rCreationTime, TDateTime& rExpiration,
                                    std::int64_t& rExtraData) {
  return guarded("getAccountByName", false, true, [&]() REQUIRES(fCSDatabase) {
    TFbStatement& account = findAccountByName(aUserName);
    if (account.eof()) {
      return false;
    }
    const std::string password = isMD5 ? aPassword : encodeMD5(aPassword);
    if (!equalsInConstantTime(password, account.fieldByName("accountpwd").asString())) {
      return false;
    }
    rAccountId = account.fieldByName("accountid").asInteger();
    rActive = readAccountActive(account.fieldByName("accountactive").asString());
    rType = account.fieldByName("accounttype").asInteger();
    rCreationTime = timeOrZero(account.fieldByName("creationtime"));
    rExpiration = timeOrZero(account.fieldByName("expirationtime"));
    rExtraData = account.fieldByName("extradataid").asInt64();
    return true;
  });
}

bool TBizDatabase::getAccountData(int aAccountID, std::vector<std::string>* aToDataList) {
  if (aToDataList == nullptr) {
    TDatabaseLock lock(fCSDatabase); // waits for the database like every operation
    return false;
  }
  // As in retrieveAccounts, the caller's existing entries survive a repeated attempt.
  const std::size_t before = aToDataList->size();
  return guarded("getAccountData", false, true, [&]() REQUIRES(fCSDatabase) {
    aToDataList->resize(before); // a run again after a lost connection starts afresh
    TFbStatement& data =
        preparedStatement("select * from accountsdata accdata where (accdata.accountid = :var0)");
    data.setParamByName("var0", aAccountID);
    data.execQuery();
    while (!data.eof()) {
      // Each data row becomes "key=value", for example key lang with value de gives "lang=de".
      aToDataList->push_back(data.fieldByName("datakey").asString() + "=" +
                             data.fieldByName("datavalue").asString());
      data.next();
    }
    return true;
  });
}

bool TBizDatabase::deleteAccount(int aAccountID) {
  // The inner block keeps the statement reference from outliving the row count, which is read
  // before restartTransaction runs.
  return guarded("deleteAccount", false, true, [&]() REQUIRES(fCSDatabase) {
    bool deleted = false;
    {
      TFbStatement& statement =
          preparedStatement("delete from accounts acc where (acc.accountid = :var0)");
      statement.setParamByName("var0", aAccountID);
      statement.execQuery();
      // Zero rows means no account with that id, so the result is false. The transaction is still
      // restarted in that case.
      deleted = statement.rowsAffected() > 0;
    }
    restartTransaction("deleteAccount");
    return deleted;
  });
}

// Reads the whole row through getAccount and keeps only the type. A missing account or a failed
// read gives -1.
int TBizDatabase::getAccountType(int aAccountId) {
  std::string name;
  std::string password;
  bool active = false;
  int type = -1;
  TDateTime created;
  TDateTime expiration;
  std::int64_t extra = 0;
  return getAccount(aAccountId, name, password, active, type, created, expiration, extra) ? type
                                                                                          : -1;
}
