// "/ussd": who may send a code, what reaches the modem, and how each outcome is answered.
#include "server/USSDCommand.h"

#include "modem/VTSMSManagerMessage.h"
#include "store/Accounts.h"

#include <gtest/gtest.h>

namespace {

using TAccess = IGatewayStatusSource::TAccess;

// One administrator ("admin", "secret"), everybody else refused; the database may be away.
class TAccounts : public IGatewayStatusSource {
public:
  // When false, every check answers Unavailable before the credentials are looked at, and the
  // command answers that with "500:db not connected".
  bool Available = true;
  TAccess checkAdministrator(const std::string& aUser, const std::string& aPassword,
                             bool aIsMD5) override {
    if (!Available) {
      return TAccess::Unavailable;
    }
    // aIsMD5 means the password arrives already hashed. A plain password is hashed here, so both
    // forms are compared against the same digest.
    const std::string digest = aIsMD5 ? aPassword : encodeMD5(aPassword);
    // The client account has a right password but no administrator rights. It gets
    // NotAdministrator rather than Refused, and the tests below show it answered with 403 "401"
    // but never slowed.
    if (aUser == "anna" && digest == encodeMD5("pw")) {
      return TAccess::NotAdministrator; // a client account
    }
    return aUser == "admin" && digest == encodeMD5("secret") ? TAccess::Administrator
                                                             : TAccess::Refused;
  }
  TGatewayStatusSnapshot statusSnapshot() override { return {}; }
};

// The query is URL-decoded, so "%23" reaches the command as "#". The remote address is fixed, so
// every request in a test counts against the same address in the throttle.
TWebRequest ussdRequest(const std::string& aQuery, const std::string& aMethod = "GET") {
  TWebRequest request;
  request.Method = aMethod;
  request.Path = "/ussd";
  request.QueryFields = parseWebFormFields(aQuery);
  request.RemoteAddr = "127.0.0.1";
  return request;
}

TEST(USSDCommandTest, AnAdministratorSendsACodeAndGetsTheAnswer) {
  const std::string admin = "smsusr=admin&smspwd=" + encodeMD5("secret");
  struct TCase {
    const char* Name;
    TWebRequest Request;
    int ModemResult; // what the modem gives
    int Status;
    std::string Body;
    std::string Sent; // the code that reached the modem, "" for none
  };
  // ICSMSRESULT_NOTACTIVE is answered with 404, ICSMSRESULT_UNKNOWNMODEMERROR with 502 and
  // ICSMSRESULT_UNKNOWNERROR with 504. Sent stays "" wherever the command must stop before the
  // modem: no code, a code with CR LF and an AT command appended, a non-administrator, no account,
  // or PUT.
  const TCase cases[] = {
      {"answered", ussdRequest(admin + "&code=*100%23"), ICSMSRESULT_OK, 200,
       "200:Guthaben: 1,50 \xE2\x82\xAC", "*100#"},
      {"plain password", ussdRequest("smsusr=admin&smspwd=secret&smspwdcoded=0&code=*101%23"),
       ICSMSRESULT_OK, 200, "200:Guthaben: 1,50 \xE2\x82\xAC", "*101#"},
      {"POST", ussdRequest(admin + "&code=*100%23", "POST"), ICSMSRESULT_OK, 200,
       "200:Guthaben: 1,50 \xE2\x82\xAC", "*100#"},
      {"modem not ready", ussdRequest(admin + "&code=*100%23"), ICSMSRESULT_NOTACTIVE, 404,
       "404:modem not ready", "*100#"},
      {"refused", ussdRequest(admin + "&code=*100%23"), ICSMSRESULT_UNKNOWNMODEMERROR, 502,
       "502:the modem or the network refused the code", "*100#"},
      {"no answer in time", ussdRequest(admin + "&code=*100%23"), ICSMSRESULT_UNKNOWNERROR, 504,
       "504:no answer from the network", "*100#"},
      {"no code", ussdRequest(admin), ICSMSRESULT_OK, 400,
       "400:HTTP-Parameter <code> not found, but required.", ""},
      {"not a code", ussdRequest(admin + "&code=*100%23%0D%0AAT%2BCFUN%3D0"), ICSMSRESULT_OK, 400,
       "400:not a USSD code: up to 160 of the characters 0-9 * # +", ""},
      {"a client account", ussdRequest("smsusr=anna&smspwd=" + encodeMD5("pw") + "&code=*100%23"),
       ICSMSRESULT_OK, 403, "401", ""},
      {"no account", ussdRequest("code=*100%23"), ICSMSRESULT_OK, 403, "401", ""},
      {"another method", ussdRequest(admin + "&code=*100%23", "PUT"), ICSMSRESULT_OK, 405, "405",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets fresh accounts and a fresh throttle, so a refusal in one case cannot slow a
    // later case.
    TAccounts accounts;
    std::string sent;
    TLogonThrottle throttle;
    TUSSDCommand command(
        accounts,
        [&](const std::string& aCode, std::string& aAnswer) {
          // The callback records the code it receives and fills the answer only on success, so an
          // error result comes with an empty answer.
          sent = aCode;
          aAnswer = c.ModemResult == ICSMSRESULT_OK ? "Guthaben: 1,50 \xE2\x82\xAC" : "";
          return c.ModemResult;
        },
        throttle);
    TWebResponse response;
    // dispatch returns true for every /ussd request, refused ones included; the fixture test shows
    // it returning false for another path.
    ASSERT_TRUE(command.dispatch(c.Request, response));
    EXPECT_EQ(response.Status, c.Status);
    EXPECT_EQ(response.Body, c.Body);
    EXPECT_EQ(sent, c.Sent);
  }
}

// The command with a logon throttle on a clock the test moves; counts the codes it sends.
class USSDLogonTest : public ::testing::Test {
protected:
  TAccounts fAccounts;
  int fSends = 0;
  // The throttle reads its time from this field, so the test moves time forward by adding to it
  // instead of sleeping.
  std::chrono::steady_clock::time_point fClock{};
  // The throttle is built from two durations, 500 ms and 16 s. The test shows that after one
  // failure the account is still slowed at the same instant and is free again one second later.
  TLogonThrottle fThrottle{{std::chrono::milliseconds(500), std::chrono::milliseconds(16000)},
                           [this] { return fClock; }};
  TUSSDCommand fCommand{fAccounts,
                        [this](const std::string&, std::string&) {
                          ++fSends;
                          return ICSMSRESULT_OK;
                        },
                        fThrottle};
};

TEST_F(USSDLogonTest, WrongPasswordsAreSlowedAndOtherPathsLeftAlone) {
  TWebResponse wrong;
  ASSERT_TRUE(fCommand.dispatch(ussdRequest("smsusr=admin&smspwd=x&code=*100%23"), wrong));
  EXPECT_EQ(wrong.Status, 403);
  // A HoldUntil later than the current time means the 403 for the wrong password is sent only
  // after a delay.
  EXPECT_GT(wrong.HoldUntil, fClock) << "the failure's answer is held back";
  TWebResponse unchecked;
  // The right credentials at the same instant are still refused, because a slowed account is not
  // checked at all, so nothing reaches the modem.
  fCommand.dispatch(ussdRequest("smsusr=admin&smspwd=" + encodeMD5("secret") + "&code=*1%23"),
                    unchecked);
  EXPECT_EQ(unchecked.Status, 403) << "the account is slowed: refused without a check";
  // Moving the clock on by one second is enough for the account to be checked again.
  fClock += std::chrono::seconds(1);
  TWebResponse right;
  fCommand.dispatch(ussdRequest("smsusr=admin&smspwd=" + encodeMD5("secret") + "&code=*1%23"),
                    right);
  EXPECT_EQ(right.Status, 200);
  // With the database away the answer is a 500 and no code is sent, so fSends counts only the one
  // successful request.
  fAccounts.Available = false;
  TWebResponse away;
  fCommand.dispatch(ussdRequest("smsusr=admin&smspwd=" + encodeMD5("secret") + "&code=*1%23"),
                    away);
  EXPECT_EQ(away.Body, "500:db not connected");
  EXPECT_EQ(fSends, 1);
  TWebResponse other;
  // A request for another path is not handled here: dispatch returns false and leaves it to
  // another handler.
  EXPECT_FALSE(fCommand.dispatch(
      [] {
        TWebRequest request;
        request.Path = "/status";
        return request;
      }(),
      other));
}

// A client account's right password is no guess: refused at once, and neither the account
// nor its address is slowed for it.
TEST_F(USSDLogonTest, TheRightPasswordOfAClientIsRefusedWithoutSlowing) {
  // The client account sends its right password three times in a row and none of the answers is
  // held back. The administrator from the same address then still gets through at once.
  for (int i = 0; i < 3; ++i) {
    TWebResponse client;
    fCommand.dispatch(ussdRequest("smsusr=anna&smspwd=" + encodeMD5("pw") + "&code=*1%23"), client);
    EXPECT_EQ(client.Status, 403);
    EXPECT_EQ(client.Body, "401");
    EXPECT_EQ(client.HoldUntil, fClock) << "not held back";
  }
  TWebResponse admin;
  fCommand.dispatch(ussdRequest("smsusr=admin&smspwd=" + encodeMD5("secret") + "&code=*1%23"),
                    admin);
  EXPECT_EQ(admin.Status, 200) << "the address is not slowed";
  EXPECT_EQ(fSends, 1);
}

} // namespace
