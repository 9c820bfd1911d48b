// The gateway's TimeZone option through the real program: its pages show times in that zone
// while the database keeps UTC; a zone the system does not know is reported by --check-config
// and at the start, and the gateway runs on.
#include "common/SystemTools.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace {

using namespace testsupport;
using dbtest::TDbEngine;
using webtest::TWebTestSocket;

// One installation with the zone aZone: the administrator admin and anna, who sends to 49...
class TZonedGateway : public parlinotest::TGatewayFixture {
public:
  explicit TZonedGateway(const std::string& aZone)
      : TGatewayFixture({.Accounts = {{1, "admin", "admin-pw", 255, {}, {}},
                                      {2, "anna", "anna-pw", 1, {"49"}, {}}},
                         .Options = {{"TimeZone", aZone}}}) {}

  // The administrator's main page after logging on: the start page's session, its logon
  // form, then the redirects to the main page.
  std::string mainPage() {
    std::string address = webtest::headerValue(request("GET", "/", ""), "Location");
    const std::string logon =
        request("POST", address,
                "_page=LogonForm&_event=btnLogOn&_param=&edtUsername=admin&edtPassword=admin-pw");
    address = webtest::headerValue(logon, "Location");
    for (int hops = 0; hops < 5; ++hops) {
      std::string answer = request("GET", address, "");
      const int status = webtest::statusOf(answer);
      if (status != 302 && status != 303) {
        return answer;
      }
      address = webtest::headerValue(answer, "Location");
    }
    return {};
  }

private:
  // One request on a new connection; the whole answer.
  std::string request(const std::string& aMethod, const std::string& aTarget,
                      const std::string& aForm) {
    TWebTestSocket client(port(), "127.0.0.1");
    client.send(aMethod + " " + aTarget + " HTTP/1.1\r\nHost: " + address() +
                "\r\nConnection: close\r\n" +
                (aForm.empty() ? std::string()
                               : "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " +
                                     std::to_string(aForm.size()) + "\r\n") +
                "\r\n" + aForm);
    bool closed = false;
    return client.readUntilClosed(closed, std::chrono::seconds(30));
  }
};

// A UTC time (seconds since 1970) as the dashboard writes it in aZone, by the system's date.
std::string dashboardTimeBySystem(long long aEpochSeconds, const std::string& aZone) {
  const std::string command =
      "TZ=" + aZone + " date -d @" + std::to_string(aEpochSeconds) + " '+%d.%m.%Y %H:%M %Z'";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
      text = line;
    }
    ::pclose(pipe);
  }
  return text.substr(0, text.find('\n'));
}

long long epochSeconds(TDateTime aUTC) {
  return std::chrono::duration_cast<std::chrono::seconds>(aUTC.toSystemClock().time_since_epoch())
      .count();
}

// With Europe/Berlin the main page's last send reads in Berlin's time and names the zone, while
// the sent row keeps the UTC time of the send.
TEST(PageTimesGatewayTest, ThePagesShowTheZoneOfTheOptionAndTheDatabaseKeepsUTC) {
  dbtest::requireEngine(TDbEngine::server);
  TZonedGateway g("Europe/Berlin");
  ASSERT_TRUE(g.start());
  const TDateTime before = NowUTC();
  const auto sent = g.get("/sendsms?smsusr=anna&smspwd=" + encodeMD5("anna-pw") +
                          "&receiver=%2B491711234567&message=Hallo");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->body, "200");
  const TDateTime after = NowUTC();
  const TDateTime stored =
      g.database().scalar("select CREATE_DATE from smsserver_out").asDateTime();
  EXPECT_GE(stored.totalMilliseconds() + 1000, before.totalMilliseconds()) << "kept in UTC";
  EXPECT_LE(stored.totalMilliseconds(), after.totalMilliseconds() + 1000) << "kept in UTC";

  const std::string page = g.mainPage();
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(
      page, shown, std::regex(R"(Zuletzt gesendet(?:</dt><dd>|: )([0-9.]+ [0-9:]+ [A-Z]+))")))
      << page;
  const std::string first = dashboardTimeBySystem(epochSeconds(before) - 1, "Europe/Berlin");
  const std::string last = dashboardTimeBySystem(epochSeconds(after) + 1, "Europe/Berlin");
  EXPECT_TRUE(shown[1] == first || shown[1] == last)
      << shown[1] << " is neither " << first << " nor " << last;
  EXPECT_TRUE(std::regex_search(first, std::regex(" CES?T$"))) << first;
}

// A name that is no zone of the system would make the C library count in UTC under that name:
// --check-config reports it, the start logs it, and the gateway runs in the system's zone.
TEST(PageTimesGatewayTest, AZoneTheSystemDoesNotKnowIsReportedAndTheGatewayRunsOn) {
  dbtest::requireEngine(TDbEngine::server);
  TZonedGateway g("Mars/Olympus");
  ASSERT_TRUE(g.start());
  EXPECT_NE(g.log().find("TimeZone \"Mars/Olympus\" is no time zone of this system (none such "
                         "in /usr/share/zoneinfo); the pages show times in the system's zone"),
            std::string::npos)
      << g.log();
  const std::string page = g.mainPage();
  EXPECT_NE(page.find("Zuletzt gesendet"), std::string::npos) << page;
  EXPECT_EQ(page.find("Mars"), std::string::npos) << "no zone of that name";

  const std::string output = g.file("check.txt");
  TChildProcess checker(
      buildPath("apps/parlino/parlino"),
      {"--check-config", "--options", g.file("parlino.reg"), "--home", g.folder()}, g.folder(),
      output);
  EXPECT_EQ(checker.wait(), 1);
  EXPECT_NE(readFile(output).find(g.file("parlino.reg") +
                                  ": TimeZone: \"Mars/Olympus\" is no time zone of this system"),
            std::string::npos)
      << readFile(output);
}

} // namespace
