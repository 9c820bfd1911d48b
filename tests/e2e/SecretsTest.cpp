// No secret reaches a log line: a gateway logging at trace level to its files and to a log
// server is given a SIM PIN, account passwords (plain and as digests, in queries, forms and
// basic authentication), an API token, a webhook secret and an address with a key in its
// query, and the options' own passwords; none of them may show in its files, at the log server,
// in what it prints or in "/status".
#include "api/ApiStore.h"
#include "common/UniCodeTools.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;

constexpr const char* SC_PIN = "97531864";
constexpr const char* SC_ADMINPASSWORD = "Adm-5d1e88";
constexpr const char* SC_ANNAPASSWORD = "Pw-9f27c1";
constexpr const char* SC_LOGSERVERPASSWORD = "Log-c0ffee42";
constexpr const char* SC_WEBHOOKSECRET = "whsec-Secret-31415926";
constexpr const char* SC_URLKEY = "Url-Key-27182818";

std::string basic(const std::string& aUser, const std::string& aPassword) {
  return "Basic " + encodeBase64Bytes(aUser + ":" + aPassword);
}

class SecretsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fLogServer.start()) << fLogServer.errors();
    fGateway.setOption("LogServerPort", std::to_string(fLogServer.port()));
    ASSERT_TRUE(fGateway.start()) << readFile(fGateway.file("parlino1.out"));
  }

  httplib::Result api(const std::string& aMethod, const std::string& aPath,
                      const std::string& aAuthorization, const std::string& aBody = {}) {
    httplib::Client client("127.0.0.1", fGateway.port());
    client.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers headers{{"Authorization", aAuthorization}};
    if (aMethod == "POST") {
      return client.Post(aPath, headers, aBody, "application/json");
    }
    if (aMethod == "PUT") {
      return client.Put(aPath, headers, aBody, "application/json");
    }
    return client.Get(aPath, headers);
  }

  parlinotest::TLogServer fLogServer{{"--user", "logger", "--password", SC_LOGSERVERPASSWORD}};
  parlinotest::TGatewayFixture fGateway{
      {.Accounts = {{1, "admin", SC_ADMINPASSWORD, 255, {""}, {""}},
                    {2, "anna", SC_ANNAPASSWORD, 3, {""}, {""}}},
       .Modems = {{.SimulatorOptions = {"--pin", SC_PIN}, .Pin = SC_PIN}},
       .Options = {{"LogLevel", "trace"},
                   {"LogToServer", "1"},
                   {"LogServerHost", "127.0.0.1"},
                   {"LogServerUser", "logger"},
                   {"LogServerPasswd", SC_LOGSERVERPASSWORD},
                   {"LogServerLevel", "trace"}}}};
};

TEST_F(SecretsTest, NoPasswordPinTokenOrSecretReachesALogTheLogServerOrTheStatus) {
  const std::string annaDigest = encodeMD5(SC_ANNAPASSWORD);
  // The commands: plain and digest passwords in the query and in a form, a wrong one, a fetch.
  const std::string plain =
      std::string("smsusr=anna&smspwd=") + SC_ANNAPASSWORD + "&smspwdcoded=false";
  auto sent = fGateway.get("/sendsms?" + plain + "&receiver=491711234567&message=Hallo");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
  ASSERT_TRUE(fGateway.post("/sendsms", "smsusr=anna&smspwd=" + annaDigest +
                                            "&receiver=491711234568&message=Form&wait=0"));
  ASSERT_TRUE(fGateway.get("/sendsms?smsusr=anna&smspwd=Wrong-" + std::string(SC_ANNAPASSWORD) +
                           "&smspwdcoded=false&receiver=4917&message=x"));
  fGateway.deliver("+491719876543", "Guten Tag");
  ASSERT_TRUE(fGateway.get("/getnewsms?smsusr=anna&smspwd=" + annaDigest));

  // The JSON API: basic authentication, a token, a webhook with its secret and a key in its
  // address (nothing listens there: its deliveries fail and are logged).
  TApiStore store(fGateway.database().settings());
  const std::string token = store.createToken(2, "secrets test").Token;
  ASSERT_FALSE(token.empty());
  auto posted = api("POST", "/api/v1/messages", "Bearer " + token,
                    R"({"to":"+491711234569","text":"Token"})");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 202) << posted->body;
  auto webhook = api("PUT", "/api/v1/webhook", basic("anna", SC_ANNAPASSWORD),
                     std::string(R"({"url":"http://127.0.0.1:9/hook?key=)") + SC_URLKEY +
                         R"(","secret":")" + SC_WEBHOOKSECRET + R"("})");
  ASSERT_TRUE(webhook);
  EXPECT_EQ(webhook->status, 200) << webhook->body;
  ASSERT_TRUE(api("GET", "/api/v1/webhook", basic("anna", SC_ANNAPASSWORD)));
  fGateway.deliver("+491719876544", "Noch eine");

  auto status = api("GET", "/status", basic("admin", SC_ADMINPASSWORD));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // The webhook's attempts and the log server's lines take a moment.
  waitFor([&] { return fGateway.log().find("webhook") != std::string::npos; },
          std::chrono::seconds(10));
  ASSERT_EQ(fGateway.stop(), 0);

  const std::string logs = fGateway.log();
  const std::string remote = fLogServer.log();
  ASSERT_NE(logs.find("config file loaded"), std::string::npos) << "the PIN's line is there";
  EXPECT_NE(logs.find("pin=****"), std::string::npos) << "and shows that there is a PIN";
  ASSERT_FALSE(remote.empty()) << "the log server got the lines";
  const std::string printed = readFile(fGateway.file("parlino1.out"));
  const std::vector<std::string> secrets = {
      SC_PIN,
      SC_ADMINPASSWORD,
      SC_ANNAPASSWORD,
      annaDigest,
      encodeMD5(SC_ADMINPASSWORD),
      encodeBase64Bytes(std::string("anna:") + SC_ANNAPASSWORD),
      encodeBase64Bytes(std::string("admin:") + SC_ADMINPASSWORD),
      token,
      SC_WEBHOOKSECRET,
      SC_URLKEY,
      SC_LOGSERVERPASSWORD,
  };
  const std::vector<std::pair<const char*, std::string>> places = {{"the log files", logs},
                                                                   {"the log server", remote},
                                                                   {"the printed output", printed},
                                                                   {"/status", status->body}};
  for (const std::string& secret : secrets) {
    for (const auto& [place, text] : places) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << place;
    }
  }
}

} // namespace
