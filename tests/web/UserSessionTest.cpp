#include "web/UserSession.h"

#include "server/ServerController.h"
#include "store/Accounts.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// Logons of sessions against the accounts of an embedded database, on a clock the test moves.
class UserSessionTest : public testing::Test {
protected:
  UserSessionTest() : fDatabase(TDbEngine::embedded) {
    addAccount(1, "admin", "admin", IC_ACCOUNTTYPE_ADMIN, "true", "null");
    addAccount(2, "ruhend", "ruhend", IC_ACCOUNTTYPE_ADMIN, "false", "null");
    addAccount(3, "abgelaufen", "abgelaufen", IC_ACCOUNTTYPE_ADMIN, "true",
               "dateadd(-1 minute to current_timestamp)");
    addAccount(4, "befristet", "befristet", IC_ACCOUNTTYPE_ADMIN, "true",
               "dateadd(1 day to current_timestamp)");
    addAccount(5, "kunde", "kunde", 3, "true", "null");
    fController.database().connect(fDatabase.settings());
  }

  void addAccount(int aId, const std::string& aName, const std::string& aPassword, int aType,
                  const std::string& aActive, const std::string& aExpiration) {
    fDatabase.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                   "ACCOUNTTYPE, EXPIRATIONTIME) values (" +
                   std::to_string(aId) + ", '" + aName + "', '" + encodeMD5(aPassword) + "', '" +
                   aActive + "', " + std::to_string(aType) + ", " + aExpiration + ")");
  }

  struct TOutcome {
    bool LoggedOn = false;
    std::chrono::milliseconds Held{0}; // how long the answer is held back
  };
  // One logon of a new session.
  TOutcome logon(const std::string& aUser, const std::string& aPassword,
                 const std::string& aAddress) {
    ++fSerial;
    TWebSession session("token" + std::to_string(fSerial), fSerial);
    auto data = std::make_unique<TIWUserSession>(session, fThrottle);
    TIWUserSession& user = *data;
    session.setData(std::move(data));
    TOutcome outcome;
    outcome.LoggedOn = user.login(aUser, aPassword, aAddress);
    EXPECT_EQ(session.isLoggedOn(), outcome.LoggedOn);
    EXPECT_EQ(user.isLoggedOn(), outcome.LoggedOn);
    const auto hold = session.takeAnswerHold();
    if (hold != std::chrono::steady_clock::time_point{}) {
      outcome.Held = std::chrono::duration_cast<std::chrono::milliseconds>(hold - fNow);
    }
    return outcome;
  }

  TTestDatabase fDatabase;
  TIWServerController fController;
  std::chrono::steady_clock::time_point fNow{};
  TLogonThrottle fThrottle{{500ms, 16s}, [this] { return fNow; }};
  std::uint64_t fSerial = 0;
};

TEST_F(UserSessionTest, OnlyAnActiveUnexpiredAdministratorLogsOnAndEveryRefusalIsAlike) {
  struct TCase {
    const char* Name;
    const char* User;
    const char* Password;
    bool LoggedOn;
  };
  const TCase cases[] = {
      {"the administrator", "admin", "admin", true},
      {"an administrator until tomorrow", "befristet", "befristet", true},
      {"a wrong password", "admin", "falsch", false},
      {"an inactive administrator", "ruhend", "ruhend", false},
      {"an expired administrator", "abgelaufen", "abgelaufen", false},
      {"a client account", "kunde", "kunde", false},
      {"no such account", "niemand", "admin", false},
  };
  int address = 0;
  for (const TCase& c : cases) {
    // Each from an address of its own, long after the one before: the first failure of each.
    fNow += 1h;
    const TOutcome outcome = logon(c.User, c.Password, "10.0.0." + std::to_string(++address));
    EXPECT_EQ(outcome.LoggedOn, c.LoggedOn) << c.Name;
    EXPECT_EQ(outcome.Held, c.LoggedOn ? 0ms : 500ms) << c.Name;
  }
}

TEST_F(UserSessionTest, AGuesserIsSlowedAndTheAdministratorElsewhereIsNot) {
  // Guesses at the administrator from 10.0.0.2, each sent when the one before was answered.
  for (const auto delay : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 16000ms}) {
    const TOutcome guess = logon("admin", "falsch", "10.0.0.2");
    EXPECT_FALSE(guess.LoggedOn);
    EXPECT_EQ(guess.Held, delay);
    fNow += guess.Held;
  }
  fNow -= 10s;
  // Meanwhile the guesser is refused unchecked, the right password too; the administrator
  // from elsewhere logs on at once, every time.
  EXPECT_EQ(logon("admin", "admin", "10.0.0.2").Held, 10s);
  EXPECT_FALSE(logon("admin", "admin", "10.0.0.2").LoggedOn);
  for (int i = 0; i < 3; ++i) {
    const TOutcome right = logon("admin", "admin", "10.0.0.1");
    EXPECT_TRUE(right.LoggedOn) << i;
    EXPECT_EQ(right.Held, 0ms) << i;
  }
  // A wrong password from elsewhere waits as long as the account's failures say.
  EXPECT_EQ(logon("admin", "tippfehler", "10.0.0.1").Held, 16s);
}

} // namespace
