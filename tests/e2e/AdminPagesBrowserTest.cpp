// The administration pages in Debian's chromium, driven by playwright-core from
// tests/e2e/browser: parlino with the modem simulator and a database on the local Firebird
// server, a short page session time-out, and a browser script run by node's test runner;
// each script has a gateway of its own, so that the scripts run side by side. Every page is
// looked at in 1280 x 800 and 390 x 844 and checked by axe-core; the text-browser variant
// by Debian's w3m. Screenshots go to <build>/test-artifacts/browser/.
#include "common/SystemTools.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace testsupport;
using parlinotest::programOnPath;
using parlinotest::shellQuoted;

// The account with markup in its name: shown as text, never run.
const std::string SC_MARKUPNAME = "<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2"
                                  "</script>&amp;";
// Page sessions time out after this while a script waits for it; the other scripts look at
// pages for longer than that between two requests (screenshots, accessibility checks).
constexpr int IC_SHORTSESSIONTIMEOUTMS = 6000;
constexpr int IC_SESSIONTIMEOUTMS = 600000;

// The gateway as the browser scripts meet it: a database on the Firebird server, the modem
// simulator as COM3 ("Brevant", "GX-7", "4711"), and parlino on a free port.
class AdminPagesBrowserTest : public parlinotest::TSharedDatabaseTest {
protected:
  void SetUp() override {
    TSharedDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    ASSERT_TRUE(access("/usr/bin/chromium", X_OK) == 0) << "chromium missing: scripts/install-deps";
    ASSERT_TRUE(programOnPath("node")) << "node missing: scripts/install-deps";
    ASSERT_TRUE(programOnPath("w3m")) << "w3m missing: scripts/install-deps";
    fScripts = sourcePath("tests/e2e/browser");
    for (const char* module : {"playwright-core", "@axe-core/playwright"}) {
      ASSERT_TRUE(access((fScripts + "/node_modules/" + module).c_str(), F_OK) == 0)
          << module << " missing: run scripts/install-deps (npm ci in tests/e2e/browser)";
    }
  }

  void addAccount(const std::string& aName, const std::string& aPassword, int aType,
                  const std::string& aReceivePattern) {
    std::vector<std::string> receivePatterns;
    if (!aReceivePattern.empty()) {
      receivePatterns.push_back(aReceivePattern);
    }
    parlinotest::addAccounts(*fDatabase,
                             {{fNextAccount++, aName, aPassword, aType, {}, receivePatterns}});
  }

  std::string log() const { return fGateway ? fGateway->log() : std::string(); }

  // Options of the next gateway besides those runScript gives every one.
  parlinotest::TOptionValues fMoreOptions;

  // Starts the simulator (with aSimulatorArgs besides its own) and parlino, waits for the
  // log line aReadyLine ("": every modem activated), runs the browser script with the gateway's
  // address and aEnvironment ("NAME=value" words, quoted), stops parlino; returns node's
  // output. aMoreModems come after the first.
  std::string runScript(const std::string& aScript, const std::string& aEnvironment = {},
                        int aSessionTimeoutMs = IC_SESSIONTIMEOUTMS,
                        const std::vector<std::string>& aSimulatorArgs = {},
                        const std::string& aReadyLine = "serial modem activated (COM3)",
                        const std::vector<parlinotest::TModemSpec>& aMoreModems = {}) {
    parlinotest::TModemSpec modem;
    modem.Imei = "4711";
    modem.SimulatorOptions = {"--vendor", "Brevant", "--model", "GX-7"};
    modem.SimulatorOptions.insert(modem.SimulatorOptions.end(), aSimulatorArgs.begin(),
                                  aSimulatorArgs.end());
    std::vector<parlinotest::TModemSpec> modems = {modem};
    modems.insert(modems.end(), aMoreModems.begin(), aMoreModems.end());
    parlinotest::TOptionValues options = {{"DatabaseEncoding", "UTF8"},
                                          {"SMSCheckIntervall", "300"},
                                          {"KeepQueueDays", "0"},
                                          {"KeepEventsDays", "0"},
                                          {"TimeZone", "UTC"}};
    options.insert(options.end(), fMoreOptions.begin(), fMoreOptions.end());
    fGateway = std::make_unique<parlinotest::TGatewayFixture>(
        *fDatabase, parlinotest::TGatewaySetup{
                        .Modems = modems,
                        // The queue's messages and the webhook events of fixed dates stay,
                        // whatever day the scripts run on; the pages show times in UTC, as
                        // the scripts expect them, whatever the machine's zone.
                        .Options = options,
                        .Arguments = {"--session-timeout-ms", std::to_string(aSessionTimeoutMs)}});
    if (!fGateway->start(aReadyLine)) {
      return {};
    }
    const std::string command =
        "cd " + shellQuoted(fScripts) + " && PARLINO_URL=http://" + fGateway->address() +
        " PARLINO_ARTIFACTS=" + shellQuoted(artifacts()) +
        " PARLINO_SESSION_TIMEOUT_MS=" + std::to_string(aSessionTimeoutMs) +
        " PARLINO_MODEMSIM=" + shellQuoted(buildPath("tools/modemsim/parlino-modemsim")) +
        " PARLINO_SIM_CONTROL=" + shellQuoted(fGateway->simulator().controlPath()) + " " +
        aEnvironment + " node --test --test-concurrency=1 " + aScript + " > " +
        shellQuoted(fGateway->file("node.out")) + " 2>&1";
    const int status = std::system(command.c_str());
    std::string output = readFile(fGateway->file("node.out"));
    std::fputs(output.c_str(), stdout);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(fGateway->stop(), 0);
    return output;
  }

  static std::string artifacts() {
    std::string folder = buildPath("test-artifacts/browser");
    EXPECT_EQ(std::system(("mkdir -p " + shellQuoted(folder)).c_str()), 0);
    return folder;
  }

  // Checks that none of the session tokens the script noted in aTokenFile reached the log.
  void expectNoTokenInLog(const std::string& aTokenFile) {
    const std::string written = log();
    const std::string tokens = readFile(artifacts() + "/" + aTokenFile);
    std::size_t start = 0;
    int checked = 0;
    while (start < tokens.size()) {
      const std::size_t end = tokens.find('\n', start);
      const std::string token = tokens.substr(start, end - start);
      if (!token.empty()) {
        EXPECT_EQ(written.find(token), std::string::npos) << "token in the log: " << token;
        ++checked;
      }
      start = end == std::string::npos ? tokens.size() : end + 1;
    }
    EXPECT_GT(checked, 0);
  }

  std::string fScripts;
  std::unique_ptr<parlinotest::TGatewayFixture> fGateway; // made by runScript
  int fNextAccount = 1;
};

TEST_F(AdminPagesBrowserTest, AnAdministratorWorksThePagesInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  addAccount("anna", "geheim", 3, "4917");
  addAccount(SC_MARKUPNAME, "markup", IC_ACCOUNTTYPE_ADMIN, "");
  // Administration accounts that may not log on: an inactive one, an expired one.
  fDatabase->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                  "ACCOUNTTYPE, CREATIONTIME, EXPIRATIONTIME, EXTRADATAID) values "
                  "(20, 'ruhend', :0, 'false', 255, current_timestamp, null, 0)",
                  {encodeMD5("ruhend")});
  fDatabase->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                  "ACCOUNTTYPE, CREATIONTIME, EXPIRATIONTIME, EXTRADATAID) values "
                  "(21, 'abgelaufen', :0, 'true', 255, current_timestamp, "
                  "dateadd(-1 day to current_timestamp), 0)",
                  {encodeMD5("abgelaufen")});
  // Two SMS wait for anna already.
  fDatabase->exec("insert into smsserver_unread (ID, ACCOUNTID, ORIGINATOR, SMSTEXT) values "
                  "(101, 2, '491711', 'eins')");
  fDatabase->exec("insert into smsserver_unread (ID, ACCOUNTID, ORIGINATOR, SMSTEXT) values "
                  "(102, 2, '491711', 'zwei')");
  runScript("admin-pages.test.js", "PARLINO_MARKUP_ACCOUNT=" + shellQuoted(SC_MARKUPNAME) +
                                       " PARLINO_TOKENS=admin-pages-tokens.txt");
  EXPECT_NE(log().find("administrator \"admin\" logged on"), std::string::npos) << log();
  EXPECT_NE(log().find("logon of \"ruhend\" refused: the account is inactive or expired"),
            std::string::npos);
  EXPECT_NE(log().find("refused: it comes from another site (\"http://evil.test\")"),
            std::string::npos);
  expectNoTokenInLog("admin-pages-tokens.txt");
  // Every page view asks for the icon; it is served, not answered as an unknown command.
  EXPECT_EQ(log().find("UNKNOWN request"), std::string::npos) << log();
}

TEST_F(AdminPagesBrowserTest, TheModemsStateChoicesAndUSSDOnTheMainPage) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  runScript("modem-page.test.js");
  EXPECT_NE(log().find("USSD *100#: \"Guthaben: 12,34 EUR\""), std::string::npos) << log();
}

// Two modems: each card starts, stops and asks a USSD code of its own modem, and the
// gateway's line counts the modems that are ready while the first one is lost.
TEST_F(AdminPagesBrowserTest, EveryModemsCardOnTheMainPage) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  parlinotest::TModemSpec second;
  second.ComPort = 4;
  second.Imei = "4712";
  second.Link = "ttyUSB1";
  second.SimulatorOptions = {"--vendor", "Brevant",       "--model",
                             "GX-8",     "--ussd-answer", "Guthaben: 5,00 EUR"};
  runScript("dashboard-modems.test.js", {}, IC_SESSIONTIMEOUTMS, {}, "", {second});
  EXPECT_NE(log().find("USSD *101#"), std::string::npos) << log();
}

TEST_F(AdminPagesBrowserTest, SessionsThatEndInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  runScript("session-end.test.js", "PARLINO_TOKENS=session-end-tokens.txt",
            IC_SHORTSESSIONTIMEOUTMS);
  expectNoTokenInLog("session-end-tokens.txt");
}

TEST_F(AdminPagesBrowserTest, TheAccountsPageInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  addAccount("Admin", "Admin", 3, "");
  addAccount("anna", "geheim", 1, "");
  addAccount("pflege", "pflege1", IC_ACCOUNTTYPE_ADMIN, "");
  fDatabase->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                  "ACCOUNTTYPE, CREATIONTIME, EXPIRATIONTIME, EXTRADATAID) values (50, "
                  "'befristet', :0, 'false', 2, current_timestamp, "
                  "timestamp '2027-03-15 00:00:00', 77)",
                  {encodeMD5("befristet")});
  runScript("accounts-page.test.js", "PARLINO_TOKENS=accounts-page-tokens.txt");
  expectNoTokenInLog("accounts-page-tokens.txt");

  // What the page left in the database once parlino has stopped and the pages are gone.
  const auto pflege =
      fDatabase->query("select ACCOUNTPWD, ACCOUNTTYPE from ACCOUNTS where ACCOUNTNAME = 'pflege'");
  ASSERT_EQ(pflege.size(), 1u);
  EXPECT_EQ(pflege[0][0].asString(), encodeMD5("neu-geheim"));
  EXPECT_EQ(
      fDatabase->scalar("select count(*) from ACCOUNTS where ACCOUNTNAME = 'Admin'").asInt64(), 1);
  EXPECT_EQ(fDatabase->scalar("select count(*) from ACCOUNTS where ACCOUNTNAME = 'anna'").asInt64(),
            0);
  // Typed with blanks around it, stored without them.
  EXPECT_EQ(
      fDatabase->scalar("select count(*) from ACCOUNTS where ACCOUNTNAME = 'neu12'").asInt64(), 1);
  EXPECT_EQ(
      fDatabase->scalar("select EXTRADATAID from ACCOUNTS where ACCOUNTNAME = 'neu12'").asInt64(),
      0);
  EXPECT_TRUE(fDatabase->scalar("select EXPIRATIONTIME from ACCOUNTS where ACCOUNTNAME = 'neu12'")
                  .isNull());
  // anna's patterns stay with her key (deleting an account leaves its rows, as described).
  EXPECT_EQ(fDatabase->scalar("select list(PATTERN) from SMSSERVER_OUTPATTERNS where ACCOUNTID = 3")
                .asString(),
            "+4930");
  EXPECT_EQ(
      fDatabase->scalar("select PATTERN from SMSSERVER_INPATTERNS where ACCOUNTID = 3").asString(),
      "");
}

TEST_F(AdminPagesBrowserTest, SendingAndTheMessageListsInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  // Received SMS: one whose text and sender carry markup, then enough for three windows.
  fDatabase->exec("insert into smsserver_in (ID, ORIGINATOR, SMSTYPE, MESSAGE_DATE, SMSTEXT) "
                  "values (1, '<b>4917</b>', 'I', timestamp '2026-12-11 09:00:00', "
                  "'<script>window.__pwned=1</script><img src=x onerror=\"window.__pwned=2\">')");
  fDatabase->exec("insert into smsserver_in (ID, ORIGINATOR, SMSTYPE, MESSAGE_DATE, SMSTEXT) "
                  "with recursive n (i) as (select 2 from rdb$database union all "
                  "select i + 1 from n where i < 45) select i, '4917' || (1000 + i), 'I', "
                  "dateadd(i minute to timestamp '2026-12-11 10:00:00'), 'Nachricht ' || i "
                  "from n");
  // Sent SMS: one sent, one that failed with its error, one of two lines.
  fDatabase->exec("insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
                  "STATUS, ERRORS) values (1, 'O', '4930123', 'Erste Antwort', "
                  "timestamp '2026-12-10 08:00:00', 'S', 0)");
  fDatabase->exec("insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
                  "STATUS, ERRORS) values (2, 'O', '4930999', 'Nicht zustellbar', "
                  "timestamp '2026-12-10 08:30:00', 'F', 38)");
  fDatabase->exec("insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
                  "STATUS, ERRORS) values (3, 'O', '4930456', 'Zeile eins' || ascii_char(10) || "
                  "'Zeile zwei', timestamp '2026-12-10 09:00:00', 'S', 0)");
  runScript("message-pages.test.js", "PARLINO_TOKENS=message-pages-tokens.txt");
  expectNoTokenInLog("message-pages-tokens.txt");

  EXPECT_EQ(fDatabase->scalar("select count(*) from smsserver_in where ID = 2").asInt64(), 0);
  EXPECT_EQ(fDatabase->scalar("select SMSTEXT from smsserver_in where ID = 3").asString(),
            "Geändert");
  EXPECT_EQ(fDatabase
                ->scalar("select count(*) from smsserver_in where SMSTEXT = 'Von Hand "
                         "eingetragen' and ID > 46")
                .asInt64(),
            1);
  // The page's sends, stored as the core stores every sent SMS: no line break added.
  EXPECT_EQ(fDatabase
                ->scalar("select count(*) from smsserver_out where RECIPIENT = '4917612345' "
                         "and SMSTEXT = :0",
                         {std::string(160, 'x')})
                .asInt64(),
            1);
  std::string unicode;
  for (int i = 0; i < 5; ++i) {
    unicode += "Привет, „Anna“ – 😀 ";
  }
  EXPECT_EQ(fDatabase
                ->scalar("select count(*) from smsserver_out where RECIPIENT = '4917612345' "
                         "and SMSTEXT = :0",
                         {unicode})
                .asInt64(),
            1);
  // Only the recipient of the row of two lines was changed.
  const auto lines = fDatabase->query("select RECIPIENT, SMSTEXT from smsserver_out where ID = 3");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0].asString(), "4930457");
  EXPECT_EQ(lines[0][1].asString(), "Zeile eins\nZeile zwei");
  // The pages' icon is served: no request the gateway does not know.
  EXPECT_EQ(log().find("UNKNOWN request"), std::string::npos) << log();
}

TEST_F(AdminPagesBrowserTest, TheDashboardInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  // A minute ago: three SMS reached the network (one of them reported delivered), one failed,
  // two came in. Times are UTC, as the gateway stores them.
  const TDateTime minuteAgo = NowUTC().addMilliseconds(-60000);
  int id = 1;
  for (const char* status : {"S", "S", "D", "F"}) {
    fDatabase->exec("insert into smsserver_out (ID, SMSTYPE, RECIPIENT, SMSTEXT, CREATE_DATE, "
                    "STATUS, ERRORS) values (:0, 'O', '4930123', 'Tag', :1, :2, 0)",
                    {id++, minuteAgo, std::string(status)});
  }
  for (int i = 1; i <= 2; ++i) {
    fDatabase->exec("insert into smsserver_in (ID, ORIGINATOR, SMSTYPE, RECEIVE_DATE, "
                    "MESSAGE_DATE, SMSTEXT) values (:0, '4917', 'I', :1, :2, 'Hallo')",
                    {i, minuteAgo, minuteAgo});
  }
  // With the SMPP port open, its box shows as well.
  fMoreOptions = {{"SMPPPort", std::to_string(testsupport::freeLoopbackPort())}};
  runScript("dashboard.test.js");
}

TEST_F(AdminPagesBrowserTest, TheDashboardOfASIMThatWantsItsPIN) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  runScript("dashboard-pin.test.js", {}, IC_SESSIONTIMEOUTMS, {"--pin", "1234"},
            "asks for its PIN, and none is configured");
}

TEST_F(AdminPagesBrowserTest, TheQueuePageInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  addAccount("anna", "geheim", 3, "");
  // Ended without reaching the network: failed, uncertain, expired; one waits for 2099.
  const auto queued = [&](int aId, int aAccount, const char* aState, const char* aReceiver,
                          int aAttempts, int aCode, const char* aError) {
    fDatabase->exec(
        "insert into SMSSERVER_QUEUE (ID, ACCOUNTID, STATE, KIND, RECEIVER, SMSTEXT, CONCATREF, "
        "WAITING, STATUSREPORT, CREATED, EXPIRES, NEXT_ATTEMPT, ATTEMPTS, ERRORCODE, ERRORTEXT) "
        "values (:0, :1, :2, 'txt', :3, 'Hallo', 1, 0, 0, timestamp '2026-12-11 09:00:00', "
        "timestamp '2099-01-01 00:00:00', timestamp '2099-01-01 00:00:00', :4, :5, :6)",
        {aId, aAccount < 0 ? TSQLValue() : TSQLValue(aAccount), std::string(aState),
         std::string(aReceiver), aAttempts, aCode,
         *aError ? TSQLValue(std::string(aError)) : TSQLValue()});
    fDatabase->exec(
        "insert into SMSSERVER_QUEUEPARTS (MESSAGEID, PARTNUMBER, STATE) values "
        "(:0, 1, :1)",
        {aId, std::string(std::string(aState) == "uncertain" ? "uncertain" : "queued")});
  };
  queued(1, 2, "failed", "4930111", 1, 1, "+CMS ERROR: 1 (unassigned (unallocated) number)");
  queued(2, 2, "uncertain", "4930222", 1, 1, "no answer from the modem after the PDU");
  queued(3, 2, "queued", "4930333", 0, 0, "");
  queued(4, -1, "expired", "4930444", 0, 0, "<script>window.__pwned=1</script>");
  fDatabase->exec("set generator SMSSERVER_QUEUE_GEN to 100");
  fDatabase->exec("insert into API_EVENTS (ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, "
                  "RETRYFROM, NEXTTRY, ATTEMPTS, LASTERROR, SOURCEKEY) values (7, 2, "
                  "'message.received', '{}', 'X', timestamp '2026-12-11 09:00:00', "
                  "timestamp '2026-12-11 09:00:00', timestamp '2026-12-11 09:00:00', 5, "
                  "'HTTP 500', 1)");
  runScript("queue-page.test.js");

  // The failed message went again under its number; the cancelled one never did.
  EXPECT_EQ(fDatabase->scalar("select STATE from SMSSERVER_QUEUE where ID = 1").asString(), "sent");
  EXPECT_EQ(fDatabase->scalar("select WAITING from SMSSERVER_QUEUE where ID = 1").asInt64(), 0);
  EXPECT_EQ(fDatabase->scalar("select STATE from SMSSERVER_QUEUE where ID = 2").asString(),
            "uncertain");
  EXPECT_EQ(fDatabase->scalar("select STATE from SMSSERVER_QUEUE where ID = 3").asString(),
            "cancelled");
  EXPECT_EQ(fDatabase->scalar("select count(*) from SMSSERVER_QUEUE").asInt64(), 4)
      << "nothing was queued as a copy";
}

TEST_F(AdminPagesBrowserTest, TheOptOutAndBlockListPagesInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  addAccount("anna", "geheim", 3, "");
  // What a keyword of a received SMS leaves on anna's opt-out list.
  fDatabase->exec("insert into NUMBER_OPTOUTS (ID, PHONENUMBER, ACCOUNTID, CREATED, HOW) values "
                  "(gen_id(NUMBER_LISTS_GEN, 1), '491701112223', 2, "
                  "timestamp '2026-12-11 09:00:00', 'keyword STOP (rule Abmelden)')");
  runScript("lists-pages.test.js");
  const auto optOuts = fDatabase->query(
      "select PHONENUMBER, ACCOUNTID, HOW, CREATEDBY from NUMBER_OPTOUTS order by ID");
  ASSERT_EQ(optOuts.size(), 2U) << "the page's entry for every account was taken off";
  EXPECT_EQ(optOuts[1][0].asString(), "491701112223");
  EXPECT_EQ(optOuts[1][1].asInt64(), 1) << "admin's own list";
  EXPECT_EQ(optOuts[1][3].asString(), "admin");
  const auto blocks =
      fDatabase->query("select PHONENUMBER, ISPREFIX, ACCOUNTID, DIRECTIONS from NUMBER_BLOCKS");
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(blocks[0][0].asString(), "49160");
  EXPECT_EQ(blocks[0][1].asInt64(), 1);
  EXPECT_EQ(blocks[0][2].asInt64(), 0) << "the gateway-wide list";
  EXPECT_EQ(blocks[0][3].asInt64(), 1) << "sending only";
  EXPECT_NE(log().find("491712223334 put on the opt-out list of every account by \"admin\" "
                       "(page)"),
            std::string::npos);
  EXPECT_NE(log().find("send to 491712223334 refused: opted out (no account, send page)"),
            std::string::npos);
  EXPECT_EQ(fDatabase
                ->scalar("select count(*) from smsserver_out where RECIPIENT = "
                         "'491712223334'")
                .asInt64(),
            1)
      << "sent once taken off";
}

TEST_F(AdminPagesBrowserTest, TheRulesPageInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  addAccount("anna", "geheim", 3, "49");
  addAccount("service", "service", 2, "");
  fDatabase->exec("insert into RECEIVE_RULES (ID, RULEORDER, NAME, ACTIVE, PATTERN, ACCOUNTID, "
                  "DELIVERY, POST, MATCHES) values (1, 1, 'Service', 1, '^service', 3, 2, 0, 12)");
  fDatabase->exec("set generator RECEIVE_RULES_GEN to 1");
  runScript("rules-page.test.js");

  const auto rules = fDatabase->query(
      "select NAME, ACTIVE, KEYWORD, SENDERPREFIX, ACCOUNTID, REPLYTEXT, DELIVERY, POST "
      "from RECEIVE_RULES order by RULEORDER");
  ASSERT_EQ(rules.size(), 1U) << "the rule Service was deleted";
  EXPECT_EQ(rules[0][0].asString(), "Öffnungszeiten");
  EXPECT_EQ(rules[0][1].asInt64(), 0);
  EXPECT_EQ(rules[0][2].asString(), "Info");
  EXPECT_EQ(rules[0][3].asString(), "+49");
  EXPECT_EQ(rules[0][4].asInt64(), 2);
  EXPECT_EQ(rules[0][5].asString(), "Mo-Fr 9-17 Uhr. Danke, {sender}!");
  EXPECT_EQ(rules[0][6].asInt64(), 0);
  EXPECT_EQ(rules[0][7].asInt64(), 1);
}

TEST_F(AdminPagesBrowserTest, TheAccountsApiSettingsInChromium) {
  if (IsSkipped()) {
    return;
  }
  addAccount("admin", "admin", IC_ACCOUNTTYPE_ADMIN, "");
  addAccount("anna", "geheim", 3, "");
  runScript("accounts-api.test.js");
  EXPECT_EQ(fDatabase->scalar("select URL from API_WEBHOOKS where ACCOUNTID = 2").asString(),
            "http://127.0.0.1:9/hook");
  const std::string secret = fDatabase->scalar("select SECRET from API_WEBHOOKS").asString();
  EXPECT_EQ(secret.size(), 38u) << secret;
  EXPECT_EQ(secret.rfind("whsec_", 0), 0u) << "the form the API makes: " << secret;
  const auto limits =
      fDatabase->query("select PERMINUTE, PERDAY from API_LIMITS where ACCOUNTID = 2");
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0][0].asInt64(), 5);
  EXPECT_EQ(limits[0][1].asInt64(), 100);
  const auto smpp = fDatabase->query("select ACCOUNTID, DATAVALUE from ACCOUNTSDATA where "
                                     "DATAKEY = 'smpp'");
  ASSERT_EQ(smpp.size(), 1u) << "anna's switch only";
  EXPECT_EQ(smpp[0][0].asInt64(), 2);
  EXPECT_EQ(smpp[0][1].asString(), "1");
  EXPECT_EQ(fDatabase->scalar("select count(*) from API_TOKENS").asInt64(), 0) << "revoked";
  EXPECT_EQ(fDatabase
                ->scalar("select list(ACCOUNTID) from ACCOUNTSDATA where DATAKEY = "
                         "'transactional' and DATAVALUE = '1'")
                .asString(),
            "2")
      << "anna's switch only";
}

} // namespace
