/*
 * Checks that the API's authenticator sends failed Basic logons through the same logon throttle
 * the commands use. The fixture holds one account and a throttle whose clock is the member fNow,
 * so the test moves time by adding to it. The logon helper builds a request from one client
 * address and returns the fault status. The test walks through a failure, a right password refused
 * during the wait, a right password after the wait and an unknown name, and checks the HoldUntil
 * each response carries.
 */
#include "api/ApiAuth.h"

#include "common/UniCodeTools.h"
#include "store/Accounts.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TDbEngine;
using namespace std::chrono_literals;

// Wrong passwords of the API are slowed by the commands' throttle, as the commands slow them.
class TApiAuthTest : public dbtest::TDatabaseTest {
protected:
  // The base SetUp opens the test database; when it reports the engine skipped, nothing below may
  // run against it.
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    // The password column holds encodeMD5 of the plain text, so only the logon with "geheim"
    // matches this row.
    fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
              "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (1, 'anna', :0, 'true', 3, "
              "current_timestamp, 0)",
              {encodeMD5("geheim")});
    // The authenticator keeps references to the store and to fThrottle, so both must outlive it;
    // fThrottle is a member built before SetUp runs.
    fStore = std::make_unique<TApiStore>(fDb->settings());
    fAuthenticator = std::make_unique<TApiAuthenticator>(*fStore, fThrottle);
  }

  // One logon from 10.0.0.1; the fault's status, 0 when it passed.
  int logon(const std::string& aUser, const std::string& aPassword, TWebResponse& aResponse) {
    TWebRequest request;
    request.RemoteAddr = "10.0.0.1";
    request.Headers = {{"Authorization", "Basic " + encodeBase64Bytes(aUser + ":" + aPassword)}};
    TApiCaller caller;
    TApiFault fault;
    const bool passed =
        fAuthenticator->authenticate(request, TApiNeed::Send, caller, fault, aResponse);
    // A pass and a zero status must agree, so the returned status alone tells each test step the
    // outcome.
    EXPECT_EQ(passed, fault.Status == 0);
    return fault.Status;
  }

  std::chrono::steady_clock::time_point fNow{std::chrono::hours(1)};
  // The throttle's first step is 500ms and its ceiling 16000ms; it reads fNow instead of the real
  // clock.
  TLogonThrottle fThrottle{{500ms, 16000ms}, [this] { return fNow; }};
  std::unique_ptr<TApiStore> fStore;
  std::unique_ptr<TApiAuthenticator> fAuthenticator;
};

TEST_P(TApiAuthTest, WrongPasswordsAreHeldBackAndARightOneIsNot) {
  TWebResponse wrong;
  EXPECT_EQ(logon("anna", "falsch", wrong), 401);
  EXPECT_EQ(wrong.HoldUntil, fNow + 500ms) << "the first failure waits half a second";

  TWebResponse refused;
  EXPECT_EQ(logon("anna", "geheim", refused), 401)
      << "while this client's own attempts are slowed, its logons are refused unchecked";
  EXPECT_EQ(refused.HoldUntil, fNow + 500ms);

  // Moving the clock exactly to the hold time ends the wait, so this logon is checked and passes.
  fNow += 500ms;
  TWebResponse right;
  EXPECT_EQ(logon("anna", "geheim", right), 0);
  EXPECT_EQ(right.HoldUntil, std::chrono::steady_clock::time_point{}) << "answered at once";

  TWebResponse unknown;
  EXPECT_EQ(logon("nobody", "x", unknown), 401);
  EXPECT_GT(unknown.HoldUntil, fNow) << "a wrong name is slowed too";
  // The throttle keys failures by address and name together; after the right password, the pair's
  // next delay is back at the first step.
  EXPECT_EQ(fThrottle.nextDelay("pair:10.0.0.1|anna"), 500ms)
      << "the right password cleared the client's own failures";
}

// Only the embedded engine is run.
INSTANTIATE_TEST_SUITE_P(Engines, TApiAuthTest, testing::Values(TDbEngine::embedded),
                         dbtest::engineName);

} // namespace
