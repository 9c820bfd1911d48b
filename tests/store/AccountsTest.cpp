/*
 * Tests the account layer of the core database in two parts. The first part checks pure helpers
 * without a database: digest encoding, active-flag parsing, permission bits and name
 * normalisation. The AccountsTest fixture then runs TBizDatabase's account operations once per
 * engine, embedded and server. Rows go straight into the tables through fDb, while fDatabase is
 * the core's own connection. The core connects only when a test calls connect(), so rows inserted
 * before that are part of its first snapshot. TCapturedLog records the lines logged while it
 * exists, so tests can check exact messages together with level and module.
 */
#include "store/Accounts.h"

#include "common/SystemTools.h"
#include "store/BizDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// The digest is lower-case hex. The two non-ASCII cases match only if each character is turned
// into its single ANSI byte before hashing.
TEST(AccountToolsTest, DigestIsMD5OfTheSingleByteCharactersInLowerCase) {
  EXPECT_EQ(encodeMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(encodeMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(encodeMD5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // One byte per character: "ü" is FC and "€" is 80 in the ANSI code page.
  EXPECT_EQ(encodeMD5("ü€"), "d81b3a1b5324b2b17ca898536e47f73b");
  // Here ASCII and non-ASCII are mixed: ü and ß must each become one byte, so five characters are
  // hashed as five bytes.
  EXPECT_EQ(encodeMD5("Grüße"), "2c987648c54e9054bf8c8c916b17d5c0");
}

// readAccountActive accepts only true, in the capitalisations tried here, and 1; yes, the empty
// text and false are inactive. The account type works as a bit set: 1 allows sending, 2 allows
// receiving, and 3 allows both.
TEST(AccountToolsTest, ActiveTextsAndPermissionBits) {
  EXPECT_TRUE(readAccountActive("true"));
  EXPECT_TRUE(readAccountActive("True"));
  EXPECT_TRUE(readAccountActive("1"));
  EXPECT_FALSE(readAccountActive("yes"));
  EXPECT_FALSE(readAccountActive(""));
  EXPECT_FALSE(readAccountActive("false"));
  struct TCase {
    int Type;
    bool Send, Receive, Clear;
  };
  // Each row holds a type and whether send, receive and clear are allowed. For example, type 2
  // holds only the receive bit. Clearing the SMS memory is allowed only for 255 among these types.
  for (const TCase& c :
       {TCase{0, false, false, false}, TCase{1, true, false, false}, TCase{2, false, true, false},
        TCase{3, true, true, false}, TCase{255, true, true, true}}) {
    EXPECT_EQ(accountAllows(c.Type, ACT_SENDSMS), c.Send) << c.Type;
    EXPECT_EQ(accountAllows(c.Type, ACT_RECEIVESMS), c.Receive) << c.Type;
    EXPECT_EQ(accountAllows(c.Type, ACT_CLEARSMSMEMORY), c.Clear) << c.Type;
  }
}

// normalizeAccountName trims leading and trailing blanks, Unicode spaces included. It keeps inner
// spaces and non-ASCII letters. It refuses an empty result and any control character anywhere,
// such as tab, line feed or DEL. It also refuses invisible format characters such as zero-width
// space and direction overrides.
TEST(AccountToolsTest, NamesLoseTheirBlanksAndMayNotHideCharacters) {
  struct TCase {
    const char* Typed;
    TAccountNameFault Fault;
    const char* Stored;
  } cases[] = {
      {"kunde1", anfNone, "kunde1"},
      {"  kunde1  ", anfNone, "kunde1"},
      {"\u00a0kunde 1\u3000", anfNone, "kunde 1"}, // no-break and wide spaces are blanks too
      {"Müller & Söhne", anfNone, "Müller & Söhne"},
      {"", anfEmpty, ""},
      {"   ", anfEmpty, ""},
      {"kun\tde", anfControlCharacter, ""},
      {"kunde\n", anfControlCharacter, ""}, // a line break is no blank
      {"kun\x7f"
       "de",
       anfControlCharacter, ""},
      {"kun\u200bde", anfControlCharacter, ""}, // zero-width space
      {"\u202dkunde", anfControlCharacter, ""}, // left-to-right override
  };
  // The output is written only on success. It is preset to "unchanged", and after any fault it
  // must still hold that text.
  for (const TCase& c : cases) {
    std::string name = "unchanged";
    EXPECT_EQ(normalizeAccountName(c.Typed, name), c.Fault) << c.Typed;
    EXPECT_EQ(name, c.Fault == anfNone ? c.Stored : "unchanged") << c.Typed;
  }
  std::string name;
  // The limit of 100 applies after trimming, so 100 letters with a blank on each side still pass.
  EXPECT_EQ(normalizeAccountName(" " + std::string(100, 'a') + " ", name), anfNone);
  // 101 letters with nothing to trim exceed the limit.
  EXPECT_EQ(normalizeAccountName(std::string(101, 'a'), name), anfTooLong);
  // 100 letters plus ä make 101 characters, so the limit is exceeded when counted in characters.
  EXPECT_EQ(normalizeAccountName(std::string(100, 'a') + "ä", name), anfTooLong) << "characters";
}

// fDatabase is the core connection under test. fDb, from the dbtest base, prepares and reads rows
// around it.
class AccountsTest : public dbtest::TDatabaseTest {
protected:
  void TearDown() override {
    if (fDatabase.isConnected()) {
      fDatabase.disconnect();
    }
  }
  // The core opens the same test database that fDb writes to.
  void connect() { fDatabase.connect(fDb->settings()); }

  // An account row written past the core, as an administrator's tool would.
  void insertAccount(int aId, const std::string& aName, const std::string& aPassword,
                     const TSQLValue& aActive, int aType, const TSQLValue& aExpiration) {
    // The password column receives the digest of aPassword. aActive and aExpiration are TSQLValue,
    // so a default-constructed value can store NULL.
    fDb->exec("insert into ACCOUNTS (accountid, accountname, accountpwd, accountactive, "
              "accounttype, expirationtime) values (:0, :1, :2, :3, :4, :5)",
              {aId, aName, encodeMD5(aPassword), aActive, aType, aExpiration});
  }

  // Wraps checkAccount and checks its contract on every call: it succeeds exactly when the result
  // text is 200, and the id is -1 exactly when it fails. Returns the result text, such as 200, 401
  // or 403.
  std::string check(const std::string& aName, const std::string& aPassword, TKVSMSSAction aAction,
                    bool isMD5 = false, int* aId = nullptr) {
    std::string result;
    int id = 0;
    const bool passed = fDatabase.checkAccount(aName, aPassword, aAction, result, id, isMD5);
    EXPECT_EQ(passed, result == "200") << aName << " " << result;
    EXPECT_EQ(id == -1, !passed);
    if (aId != nullptr) {
      *aId = id;
    }
    return result;
  }

  TBizDatabase fDatabase;
};

// Without isMD5 the plain password is compared against the stored digest. With isMD5 the text
// given must equal the stored lower-case digest character for character, so an upper-case digest
// and the plain password both get 401.
TEST_P(AccountsTest, CheckAccountComparesTheDigestOrThePlainPassword) {
  insertAccount(7, "anna", "geheim", "true", 3, TSQLValue());
  connect();
  TCapturedLog log;
  int id = 0;
  EXPECT_EQ(check("anna", "geheim", ACT_SENDSMS, false, &id), "200");
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(log.contains(KVLL_TRACE, "db.checkaccount",
                           "account \"anna\" found, password ok, not expired, active -> "
                           "successfully"));
  const std::string digest = encodeMD5("geheim");
  EXPECT_EQ(check("anna", digest, ACT_SENDSMS, true), "200");
  std::string upper = digest;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // This is the same digest in upper-case hex. The comparison is by text, so it is refused.
  EXPECT_EQ(check("anna", upper, ACT_SENDSMS, true), "401");
  EXPECT_EQ(check("anna", "geheim", ACT_SENDSMS, true), "401");
  EXPECT_TRUE(
      log.contains(KVLL_WARN, "db.checkaccount", "account \"anna\" found, password wrong -> fail"));
  EXPECT_EQ(check("Anna", "geheim", ACT_SENDSMS), "401"); // names are case-sensitive
  EXPECT_TRUE(log.contains(KVLL_WARN, "db.checkaccount", "account \"Anna\" NOT found -> fail"));
}

// checkAccount answers 200 only when three things hold: the type has the action's bit, the active
// text reads as active, and the expiration is null or still ahead. An existing account with the
// right password that misses any of these gets 403.
TEST_P(AccountsTest, CheckAccountNeedsTheBitTheActiveFlagAndAValidDate) {
  // Expirations lie one minute either side of the local time now, so no fixed date is involved.
  const TDateTime now = NowLocal();
  insertAccount(1, "type3", "pw", "true", 3, TSQLValue());
  insertAccount(2, "type255", "pw", "True", 255, TSQLValue());
  insertAccount(3, "type0", "pw", "1", 0, TSQLValue());
  insertAccount(4, "yes", "pw", "yes", 255, TSQLValue());
  insertAccount(5, "empty", "pw", "", 255, TSQLValue());
  // A NULL active column counts as inactive, just like yes and the empty text.
  insertAccount(6, "null", "pw", TSQLValue(), 255, TSQLValue());
  insertAccount(7, "future", "pw", "true", 255, now.addMilliseconds(60'000));
  insertAccount(8, "past", "pw", "true", 255, now.addMilliseconds(-60'000));
  connect();
  TCapturedLog log;
  struct TCase {
    const char* Name;
    TKVSMSSAction Action;
    const char* Result;
  };
  const TCase cases[] = {
      {"type3", ACT_SENDSMS, "200"},        {"type3", ACT_RECEIVESMS, "200"},
      {"type3", ACT_CLEARSMSMEMORY, "403"}, {"type255", ACT_CLEARSMSMEMORY, "200"},
      {"type0", ACT_SENDSMS, "403"},        {"type0", ACT_RECEIVESMS, "403"},
      {"yes", ACT_SENDSMS, "403"},          {"empty", ACT_SENDSMS, "403"},
      {"null", ACT_SENDSMS, "403"},         {"future", ACT_SENDSMS, "200"},
      {"past", ACT_SENDSMS, "403"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(check(c.Name, "pw", c.Action), c.Result) << c.Name << " action " << c.Action;
  }
  // For past the password matched, so the warning names expiry or inactivity rather than a wrong
  // password.
  EXPECT_TRUE(log.contains(KVLL_WARN, "db.checkaccount",
                           "account \"past\" found, password ok, but expired or inactive -> "
                           "fail"));
}

// login checks only the name and the plain password. This account is inactive and expired a day
// ago, yet the logon succeeds and returns its type. A failed logon sets the type to -1.
TEST_P(AccountsTest, LoginLooksOnlyAtThePassword) {
  // -86'400'000 ms puts the expiration exactly one day before now.
  insertAccount(9, "old", "pw", "false", 255, NowLocal().addMilliseconds(-86'400'000));
  connect();
  TCapturedLog log;
  int type = 0;
  EXPECT_TRUE(fDatabase.login("old", "pw", type));
  EXPECT_EQ(type, 255);
  EXPECT_TRUE(log.contains(KVLL_TRACE, "db",
                           "account \"old\" found and password ok, logon "
                           "successfully."));
  EXPECT_FALSE(fDatabase.login("old", encodeMD5("pw"), type)); // the plain password only
  EXPECT_EQ(type, -1);
  EXPECT_TRUE(
      log.contains(KVLL_TRACE, "db", "account \"old\" found, but password wrong, logon FAILED."));
  EXPECT_FALSE(fDatabase.login("nobody", "pw", type));
  EXPECT_TRUE(log.contains(KVLL_TRACE, "db", "account \"nobody\" not found, no such username."));
}

// Walks through the whole life cycle of an account. Ids start at 1, a duplicate name is refused,
// and the text NULL is stored as text. addAccount sets the creation time and updateAccount keeps
// it. A deletion is committed.
TEST_P(AccountsTest, AddGetUpdateAndDelete) {
  connect();
  const TDateTime before = NowLocal();
  // The milliseconds are included, so the round trip must keep sub-second precision.
  const TDateTime expiry = TDateTime::encode(2031, 1, 2, 3, 4, 5, 678);
  ASSERT_TRUE(fDatabase.addAccount("bert", encodeMD5("a"), true, 3, expiry, 42));
  // A default TDateTime as expiry is read back as a default TDateTime further down.
  ASSERT_TRUE(fDatabase.addAccount("NULL", "NULL", false, 0, TDateTime(), 0));
  // Adding the same name again fails, and the count of 2 that follows shows no second bert row.
  EXPECT_FALSE(fDatabase.addAccount("bert", "other", false, 0, TDateTime(), 0));
  EXPECT_EQ(fDb->scalar("select count(*) from accounts").asInt64(), 2);
  // The word NULL is stored as a text.
  EXPECT_EQ(fDb->scalar("select accountpwd from accounts where accountname = 'NULL'").asString(),
            "NULL");

  std::vector<std::string> accounts;
  ASSERT_TRUE(fDatabase.retrieveAccounts(&accounts));
  std::sort(accounts.begin(), accounts.end());
  // Entries have the form id=name. They are sorted first, so the comparison does not depend on the
  // order returned.
  EXPECT_EQ(accounts, (std::vector<std::string>{"1=bert", "2=NULL"}));

  std::string name, password;
  bool active = false;
  int type = 0;
  TDateTime created, expires;
  std::int64_t extra = 0;
  // getAccount returns the stored digest, not the plain password.
  ASSERT_TRUE(fDatabase.getAccount(1, name, password, active, type, created, expires, extra));
  EXPECT_EQ(name, "bert");
  EXPECT_EQ(password, encodeMD5("a"));
  EXPECT_TRUE(active);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(expires, expiry);
  EXPECT_EQ(extra, 42);
  // The creation time is the local time of the addition, stored as a timestamp.
  EXPECT_GE(created.addMilliseconds(1), before);
  EXPECT_LE(created, NowLocal());
  ASSERT_TRUE(fDatabase.getAccount(2, name, password, active, type, created, expires, extra));
  EXPECT_EQ(expires, TDateTime());

  int id = 0;
  // getAccountByName checks the password the same way as checkAccount: with false the plain "a"
  // matches the stored digest, with true only the digest matches.
  EXPECT_TRUE(
      fDatabase.getAccountByName("bert", "a", false, id, active, type, created, expires, extra));
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(fDatabase.getAccountByName("bert", encodeMD5("a"), true, id, active, type, created,
                                         expires, extra));
  EXPECT_FALSE(
      fDatabase.getAccountByName("bert", "a", true, id, active, type, created, expires, extra));

  // A name must exist already; the creation time stays.
  EXPECT_FALSE(fDatabase.updateAccount(1, "berta", "x", true, 1, TDateTime(), 0));
  // The row is chosen by id and the name stays bert. Password, active flag, type, expiry and extra
  // are all replaced.
  ASSERT_TRUE(fDatabase.updateAccount(1, "bert", "x", false, 1, TDateTime(), 7));
  TDateTime createdAgain;
  ASSERT_TRUE(fDatabase.getAccount(1, name, password, active, type, createdAgain, expires, extra));
  EXPECT_EQ(password, "x");
  EXPECT_FALSE(active);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(expires, TDateTime());
  EXPECT_EQ(extra, 7);
  EXPECT_EQ(createdAgain,
            fDb->query("select creationtime from accounts where accountid = 1")[0][0].asDateTime());
  // An id that matches no row still reports success.
  EXPECT_TRUE(fDatabase.updateAccount(99, "bert", "y", true, 1, expiry, 0)); // no such key
  // Renaming onto another account's name fails on the unique name.
  EXPECT_FALSE(fDatabase.updateAccount(2, "bert", "y", true, 1, TDateTime(), 0));

  // deleteAccount reports false for an id with no row.
  EXPECT_FALSE(fDatabase.deleteAccount(99));
  EXPECT_TRUE(fDatabase.deleteAccount(2));
  EXPECT_FALSE(fDatabase.getAccount(2, name, password, active, type, created, expires, extra));
  EXPECT_EQ(fDb->scalar("select count(*) from accounts").asInt64(), 1); // committed
}

// Names are normalised both before storing and before the existence check, so kunde1 with blanks
// matches the stored kunde1. Names with a control character or only blanks are refused, and no row
// is added for them.
TEST_P(AccountsTest, NamesAreStoredWithoutBlanksAroundThem) {
  connect();
  ASSERT_TRUE(fDatabase.addAccount("  kunde1  ", "pw", true, 1, TDateTime(), 0));
  EXPECT_EQ(fDb->scalar("select accountname from accounts").asString(), "kunde1");
  // "kunde1" with blanks is the same name: no second account, a change finds it.
  EXPECT_FALSE(fDatabase.addAccount("kunde1 ", "pw", true, 1, TDateTime(), 0));
  // The account is found through the trimmed name, so the password change reaches the one stored
  // row.
  EXPECT_TRUE(fDatabase.updateAccount(1, " kunde1", "neu", true, 3, TDateTime(), 0));
  EXPECT_EQ(fDb->scalar("select accountpwd from accounts").asString(), "neu");
  EXPECT_FALSE(fDatabase.addAccount("kun\nde2", "pw", true, 1, TDateTime(), 0));
  EXPECT_FALSE(fDatabase.addAccount("   ", "pw", true, 1, TDateTime(), 0));
  EXPECT_EQ(fDb->scalar("select count(*) from accounts").asInt64(), 1);
}

// getAccountData returns key=value lines for the requested account only, so account 2's row is
// left out.
TEST_P(AccountsTest, AccountDataLines) {
  fDb->exec("insert into accountsdata (accountid, datakey, datavalue) values (1, 'mail', 'a@b')");
  fDb->exec("insert into accountsdata (accountid, datakey, datavalue) values (2, 'x', 'y')");
  connect();
  std::vector<std::string> data;
  ASSERT_TRUE(fDatabase.getAccountData(1, &data));
  EXPECT_EQ(data, std::vector<std::string>{"mail=a@b"});
}

// Uniqueness rests on the database's unique name, not on the existence check. Six threads adding
// dora at once must end with exactly one success and one row.
TEST_P(AccountsTest, AdditionsOfOneNameStoreOneAccount) {
  connect();
  // Another connection adds the name after the core's transaction began: the existence
  // test does not see it, the unique name stops the insert.
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (500, 'carl')");
  EXPECT_FALSE(fDatabase.existsAccountByName("carl"));
  EXPECT_FALSE(fDatabase.addAccount("carl", "pw", true, 1, TDateTime(), 0));

  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (fDatabase.addAccount("dora", "pw", true, 1, TDateTime(), 0)) {
        ++added;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(added, 1);
  // The count is read through fDb, outside the core's transaction.
  EXPECT_EQ(fDb->scalar("select count(*) from accounts where accountname = 'dora'").asInt64(), 1);
}

// Each test runs once per engine, and engineName labels the instances.
INSTANTIATE_TEST_SUITE_P(Engines, AccountsTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
