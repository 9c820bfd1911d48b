// The gateway end to end: parlino with the modem simulator on a pseudo-terminal, a Firebird
// database on the local server, and HTTP over loopback.
#include "common/AttributedDocument.h"
#include "common/TextEncoding.h"
#include "modem/SMSConcatCollector.h"
#include "modem/VTSMSManagerMessage.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace {

using namespace testsupport;
using dbtest::TDbEngine;

// Anna's password in plain text. anna() sends its MD5 as smspwd, and the rejected-send test shows
// the plain form is refused unless smspwdcoded=0 is added.
const std::string SC_ANNAPASSWORD = "geheim";

// One installation: the accounts below on the Firebird server, the simulator as COM3 (active
// or not), the gateway logging at trace level; aDatabaseName leads it to another database.
class TGateway : public parlinotest::TGatewayFixture {
public:
  // An empty aDatabaseName keeps the fixture's own database. GatewayWithoutModemTest passes a path
  // that does not exist, to reach the database-down answers.
  explicit TGateway(bool aModemActive, const std::string& aDatabaseName = {})
      : TGatewayFixture(installation(aModemActive)) {
    // Checked before anything is started, so a run without the Firebird server stops here rather
    // than in start().
    dbtest::requireEngine(TDbEngine::server);
    if (!aDatabaseName.empty()) {
      setOption("Database", aDatabaseName);
    }
    // Last step, after every option is in place.
    start();
  }

  // Query-string credentials with the password MD5-encoded. The gateway takes this form without
  // smspwdcoded.
  std::string anna() const { return "smsusr=anna&smspwd=" + encodeMD5(SC_ANNAPASSWORD); }
  std::string admin() const { return "smsusr=admin&smspwd=" + encodeMD5("admin"); }

private:
  static parlinotest::TGatewaySetup installation(bool aModemActive) {
    parlinotest::TModemSpec modem;
    modem.Active = aModemActive;
    // The tests below rely on these accounts. Anna may send to 4917 numbers but not 4930 ones, and
    // bert may not send at all. Anna and bert both receive SMS from 491711111111, nobody receives
    // those from 4930, and carl may not fetch.
    return {.Accounts = {{1, "admin", "admin", 255, {""}, {}},
                         {2, "anna", SC_ANNAPASSWORD, 3, {"+4917"}, {"4917"}},
                         {3, "bert", "bert", 2, {}, {"49171"}},
                         {4, "carl", "carl", 1, {"4930"}, {}}},
            .Modems = {modem},
            .Options = {{"LogLevel", "trace"}}};
  }
};

class GatewayTest : public ::testing::Test {
protected:
  // One gateway serves every GatewayTest test, so database rows, message files and the simulator's
  // storage carry over between tests. The counts in the earlier tests hold because gtest runs
  // tests in declaration order, before the later tests deliver SMS.
  static void SetUpTestSuite() { fGateway = new TGateway(true); }
  static void TearDownTestSuite() {
    delete fGateway;
    fGateway = nullptr;
  }
  static TGateway* fGateway;
};
TGateway* GatewayTest::fGateway = nullptr;

// Every answer is checked for the same content and encoding headers. Only the ussd test, whose
// answer is UTF-8, does without this helper.
void expectAnswer(const httplib::Result& aResult, int aStatus, const std::string& aBody) {
  // The ASSERT returns only from this helper; the calling test goes on with its remaining checks.
  ASSERT_TRUE(aResult) << "no answer";
  EXPECT_EQ(aResult->status, aStatus) << aResult->body;
  EXPECT_EQ(aResult->body, aBody);
  EXPECT_EQ(aResult->get_header_value("Content-Type"), "text/txt");
  EXPECT_EQ(aResult->get_header_value("Content-Encoding"), "ISO-8859-1");
  EXPECT_EQ(aResult->get_header_value("encoding"), "ISO-8859-1");
}

TEST_F(GatewayTest, SendsATextSmsAndStoresItWithItsPDU) {
  TGateway& g = *fGateway;
  expectAnswer(g.get("/SendSMS?" + g.anna() + "&receiver=%2B491711234567&message=Hallo"), 200,
               "200");
  // The PDU of "Hallo", asking for a status report (first octet 31 instead of 01) and valid
  // for 24 hours (TP-VP A7 after the data coding), as every queued SMS does by default.
  const std::string pdu = "0031000C919471113254760000A705C8309BFD06";
  // The PDU has to appear among what the simulator received, proving it went out through the modem
  // and did not stop at the queue.
  EXPECT_NE(g.simulator().log().find(pdu), std::string::npos);
  const auto rows = g.database().query(
      "select RECIPIENT, SMSTEXT, SMSPDUDATA from smsserver_out where SMSTEXT = 'Hallo'");
  ASSERT_EQ(rows.size(), 1u);
  // The recipient is stored without its "+", which arrived percent-encoded as %2B.
  EXPECT_EQ(rows[0][0].asString(), "491711234567");
  EXPECT_EQ(rows[0][2].asString(), pdu);
  // This test runs first, so files[0] is the file of this send.
  const auto files = listDirectory(g.file("sent"));
  ASSERT_FALSE(files.empty());
  EXPECT_NE(readFile(g.file("sent/" + files[0])).find("recipient=491711234567\r\n"),
            std::string::npos);
}

TEST_F(GatewayTest, AnswersEveryRejectedSendAsDescribed) {
  TGateway& g = *fGateway;
  // Plain-text password without smspwdcoded. The first case shows it is rejected with body 401
  // under HTTP status 403.
  const std::string plain = "smsusr=anna&smspwd=" + SC_ANNAPASSWORD;
  struct TCase {
    std::string target;
    int status;
    std::string body;
  };
  // Body code and HTTP status differ in several cases. Authentication failures give body 401 with
  // status 403, and an unknown path gives body 404 with status 501.
  const TCase cases[] = {
      {"/sendsms?" + plain + "&receiver=4917&message=x", 403, "401"},
      {"/sendsms?smsusr=nobody&smspwd=x&receiver=4917&message=x", 403, "401"},
      {"/sendsms?" + g.anna() + "&message=x", 400,
       "400:HTTP-Parameter <receiver> not found, but required."},
      {"/sendsms?" + g.anna() + "&receiver=4917", 400,
       "400:HTTP-Parameter <message> not found, but required."},
      {"/sendsms?" + g.anna() + "&receiver=4930111&message=x", 403, "403:no rights to send"},
      {"/sendsms?smsusr=bert&smspwd=" + encodeMD5("bert") + "&receiver=4917&message=x", 403, "403"},
      {"/sendsms?" + g.anna() + "&receiver=4917&message=zz&coding=base16", 500,
       "500:zz is not a coded-pure-string (Byte), invalid on <0> pos"},
      {"/nothing/here", 501, "404"},
  };
  for (const TCase& c : cases) {
    // Labels any failure with the target that caused it.
    SCOPED_TRACE(c.target);
    expectAnswer(g.get(c.target), c.status, c.body);
  }
  // The same plain password is accepted once smspwdcoded=0 says it is not encoded. The receiver
  // written with a leading 00 still matches anna's 4917 rights.
  expectAnswer(g.get("/sendsms?" + plain + "&smspwdcoded=0&receiver=004917333&message=plain"), 200,
               "200");
  // The log records the base16 failure with sc=501, although the client was answered 500.
  EXPECT_NE(g.log().find("error processing request \"/sendsms\", sc=501: zz is not"),
            std::string::npos);
}

TEST_F(GatewayTest, SendsBinaryPushAndBodyParameters) {
  TGateway& g = *fGateway;
  // With coding=base16 and type=BIN the message is hex and goes to the modem as given, so its hex
  // must appear in the simulator log.
  expectAnswer(
      g.get("/sendsms?" + g.anna() + "&receiver=4917&message=48656C6C6F&coding=base16&type=BIN"),
      200, "200");
  EXPECT_NE(g.simulator().log().find("48656C6C6F"), std::string::npos);
  // The same parameters sent as a POST body instead of a query string.
  expectAnswer(g.post("/sendsms", g.anna() + "&receiver=4917&message=Hello&type=push"), 200, "200");
  // Rows ordered by ID, so the binary send comes first and the push second. SMSENCODING 8 is
  // checked only for the binary row.
  const auto rows = g.database().query("select SMSTEXT, SMSENCODING from smsserver_out where "
                                       "SMSTEXT in ('68656C6C6F', '48656C6C6F') order by ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].asString(), "48656C6C6F");
  EXPECT_EQ(rows[0][1].asString(), "8");
  EXPECT_EQ(rows[1][0].asString(), "68656C6C6F") << "body values arrive in lower case";
}

TEST_F(GatewayTest, ReceivedSmsAreQueuedByPatternAndFetchedOnce) {
  TGateway& g = *fGateway;
  g.deliver("+491711111111", "Erste");
  g.deliver("+493022222222", "Zweite");
  // The first wait allows 20 seconds for the modem to pass both SMS on. Later waits use waitFor's
  // default.
  ASSERT_TRUE(waitFor(
      [&] { return g.database().scalar("select count(*) from smsserver_in").asInt64() == 2; },
      std::chrono::seconds(20)));
  ASSERT_TRUE(waitFor(
      [&] { return g.database().scalar("select count(*) from smsserver_unread").asInt64() == 2; }));
  // Two of the unread rows are copies of the 4917 SMS, one for anna and one for bert. The 4930 SMS
  // is in smsserver_in but queued for nobody.
  EXPECT_EQ(g.database()
                .scalar("select count(*) from smsserver_unread where ORIGINATOR = "
                        "'491711111111'")
                .asInt64(),
            2)
      << "anna and bert";

  const auto first = g.get("/getnewsms?" + g.anna());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 201);
  // The body must start with "201:". The rest, from offset 4, is the attributed document.
  ASSERT_EQ(first->body.rfind("201:", 0), 0u);
  TAttributedDocument document;
  document.setContent(first->body.substr(4));
  // Serialising the parsed document must give back the exact text received.
  EXPECT_EQ(document.getContent(), first->body.substr(4)) << "the document parses back";
  ASSERT_EQ(document.getAttributeCount(), 1) << "only the SMS whose sender matches anna";
  TAbstractAttribute& record = document.getAttributes(0);
  EXPECT_EQ(record.getAttributeID(), "0");
  TAttributedDocument& sms = record.getValueAsRecord();
  std::vector<std::string> names;
  names.reserve(sms.getAttributeCount());
  for (int i = 0; i < sms.getAttributeCount(); ++i) {
    names.push_back(sms.getAttributes(i).getAttributeID());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sender", "message", "data", "msgtype", "msgindex",
                                             "msgstate", "msglength", "msgtime"}));
  EXPECT_EQ(sms.getAttributesByID("sender")->getValueAsString(), "491711111111");
  EXPECT_EQ(sms.getAttributesByID("message")->getValueAsString(), "Erste");
  EXPECT_EQ(sms.getAttributesByID("msglength")->getValueAsString(), "5");
  // A second fetch finds nothing new: plain 200, so anna's row was consumed by the first fetch.
  expectAnswer(g.get("/getnewsms?" + g.anna()), 200, "200");
  EXPECT_EQ(g.database().scalar("select count(*) from smsserver_unread").asInt64(), 1)
      << "bert's copy stays";
  // Both received SMS get a file, including the one no account is queued for.
  EXPECT_EQ(listDirectory(g.file("received")).size(), 2u);
  // Carl is refused fetching altogether.
  expectAnswer(g.get("/getnewsms?smsusr=carl&smspwd=" + encodeMD5("carl")), 403, "403");
}

TEST_F(GatewayTest, ClearsTheModemMemoryForAdministratorsOnly) {
  TGateway& g = *fGateway;
  // Anna is a valid user without the right, so the body is 403 rather than 401.
  expectAnswer(g.get("/clearmemoryserialmodem?" + g.anna()), 403, "403");
  // Admin's plain password with smspwdcoded=false fails authentication: body 401, status 403.
  expectAnswer(g.get("/clearmemoryserialmodem?smsusr=admin&smspwd=admin&smspwdcoded=false"), 403,
               "401");
  expectAnswer(g.get("/clearmemoryserialmodem?" + g.admin()), 200, "200");
}

// A modem unplugged and plugged in again, powered up anew (echo on), is driven again
// without a restart of the gateway: sends fail at once while it is away and go through
// after, and an SMS that arrives then is fetched as soon as the modem announces it.
TEST_F(GatewayTest, AModemUnpluggedAndPluggedInAgainIsDrivenAgain) {
  TGateway& g = *fGateway;
  ASSERT_EQ(g.simulator().control("unplug"), "OK");
  // With the port gone the send fails at once with 500 instead of being queued.
  const auto whileAway = g.get("/sendsms?" + g.anna() + "&receiver=4917&message=weg");
  ASSERT_TRUE(whileAway);
  EXPECT_EQ(whileAway->status, 500);
  // Neither the status nor the metrics call a modem that is gone active (once the port has
  // noticed, within its next receive cycle).
  nlohmann::json modem;
  EXPECT_TRUE(waitFor([&] {
    const auto status = g.get("/status?" + g.admin());
    // If the status call fails, modem becomes a null JSON value, the comparison is false and the
    // loop polls again. modem is kept outside the lambda so a timeout prints the last state seen.
    modem = status ? nlohmann::json::parse(status->body)["modem"] : nlohmann::json();
    return modem["state"] == "port-lost";
  })) << modem.dump();
  EXPECT_EQ(modem["active"], false);
  const auto metrics = g.get("/metrics?" + g.admin());
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("parlino_modem_active 0\n"), std::string::npos);
  EXPECT_NE(metrics->body.find("parlino_modem_state{state=\"port-lost\"} 1\n"), std::string::npos);
  // Returning the port with a reset makes the simulator start again as after power-up, so the
  // gateway must initialise it anew.
  ASSERT_EQ(g.simulator().control("replug reset"), "OK");
  // Sends are retried until one returns 200 within 30 seconds, because the gateway first has to
  // notice the port again and set the modem up.
  EXPECT_TRUE(waitFor(
      [&] {
        const auto sent = g.get("/sendsms?" + g.anna() + "&receiver=4917&message=wieder");
        return sent && sent->status == 200;
      },
      std::chrono::seconds(30)))
      << g.log();
  // The simulator logs its reset, proving the replug really power-cycled it.
  EXPECT_NE(g.simulator().log().find("POWER-CYCLE"), std::string::npos);
  g.deliver("+491719999999", "Zurueck");
  std::string message;
  // Polls until a fetch returns 201. Before the modem announces the SMS, fetches give 200 and
  // message stays empty.
  EXPECT_TRUE(waitFor([&] {
    const auto result = g.get("/getnewsms?" + g.anna());
    if (result && result->status == 201) {
      TAttributedDocument document;
      document.setContent(result->body.substr(4));
      // Takes the first record only, as this is anna's one pending SMS at this point.
      message = document.getAttributes(0)
                    .getValueAsRecord()
                    .getAttributesByID("message")
                    ->getValueAsString();
    }
    return !message.empty();
  }));
  EXPECT_EQ(message, "Zurueck");
}

// What the modem offered and the gateway chose, as an administrator sees it, and a USSD code
// sent through it.
TEST_F(GatewayTest, TheModemsStateAndChoicesAreShownAndAnAdministratorSendsUSSD) {
  TGateway& g = *fGateway;
  const auto result = g.get("/status?" + g.admin());
  ASSERT_TRUE(result);
  const auto modem = nlohmann::json::parse(result->body)["modem"];
  EXPECT_EQ(modem["state"], "ready");
  EXPECT_EQ(modem["active"], true);
  const auto& caps = modem["capabilities"];
  EXPECT_EQ(caps["store"], "MT");
  // The values checked here come from the simulator's answers during set-up. The log line after
  // them shows the choices made for this port.
  EXPECT_EQ(caps["newMessageNotices"], "2,1,0,2,0");
  EXPECT_EQ(caps["statusReports"], "+CDSI");
  EXPECT_EQ(caps["listing"], "AT+CMGL");
  EXPECT_EQ(caps["subscriberId"], "262019876543210");
  EXPECT_EQ(caps["restart"], true);
  EXPECT_NE(g.log().find("modem capabilities on " + g.file("dev") + "/COM3: store MT"),
            std::string::npos);
  const auto metrics = g.get("/metrics?" + g.admin());
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("parlino_modem_state{state=\"ready\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics->body.find("parlino_modem_state{state=\"port-lost\"} 0\n"), std::string::npos);

  // %23 is a percent-encoded '#', so the code sent is *100#.
  const auto ussd = g.get("/ussd?" + g.admin() + "&code=*100%23");
  ASSERT_TRUE(ussd);
  EXPECT_EQ(ussd->status, 200);
  EXPECT_EQ(ussd->body, "200:Guthaben: 12,34 EUR");
  EXPECT_EQ(ussd->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(g.log().find("USSD *100#: \"Guthaben: 12,34 EUR\""), std::string::npos);
  EXPECT_NE(g.simulator().log().find("CMD AT+CUSD=2"), std::string::npos) << "session closed";
  // A client account gets 403 for USSD, while admin got the balance above.
  const auto client = g.get("/ussd?" + g.anna() + "&code=*100%23");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->status, 403);
}

TEST(GatewayWithoutModemTest, SendIsNotFoundAndTheDatabaseDownIsReported) {
  // A gateway of its own, not the shared one: modem inactive and a database path that cannot be
  // opened. It stops when g leaves scope.
  TGateway g(false, "/nonexistent/parlino.fdb");
  // With no active modem the send path is not found: status 404 with an empty body.
  expectAnswer(g.get("/sendsms?" + g.anna() + "&receiver=4917&message=x"), 404, "");
  // The database failure shows in the body as 500, under HTTP status 403.
  expectAnswer(g.get("/getnewsms?" + g.anna()), 403, "500:db not connected");
}

// Every byte of a UTF-8 text percent-encoded, as a client puts it into a query.
std::string percentEncoded(const std::string& aText) {
  // Every byte is encoded, ASCII too, so no character of the text keeps a special meaning in the
  // query. For example '!' (0x21) gives c >> 4 = 2 and c & 0x0F = 1, so "%21".
  static constexpr char SC_HEXDIGITS[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : aText) {
    encoded += '%';
    encoded += SC_HEXDIGITS[c >> 4];
    encoded += SC_HEXDIGITS[c & 0x0F];
  }
  return encoded;
}

// How many message files in a folder of the installation hold aText.
int messageFilesWith(TGateway& aGateway, const std::string& aFolder, const std::string& aText) {
  // Files that do not parse as a message are skipped, not counted.
  int found = 0;
  for (const auto& name : listDirectory(aGateway.file(aFolder))) {
    TVTSMSManagerMessage message;
    if (message.fromStreamBytes(readFile(aGateway.file(aFolder + "/" + name))) &&
        message.getTheMessage() == aText) {
      ++found;
    }
  }
  return found;
}

// Only the default options here (no DatabaseEncoding): Cyrillic and an emoji go through
// HTTP, the modem, the database and the message files unchanged.
TEST_F(GatewayTest, SendsALongCyrillicTextInThePartsAPhoneJoins) {
  TGateway& g = *fGateway;
  std::string text;
  // Whole phrases are appended until the text has at least 400 code points. Code points are
  // counted, not bytes, since each letter here takes two bytes.
  while (utf8ToCodePoints(text).size() < 400) {
    text += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! ";
  }
  text.resize(text.find_last_of(' ')); // whole characters, fewer than 400
  expectAnswer(
      g.get("/sendsms?" + g.anna() + "&receiver=%2B491711234567&message=" + percentEncoded(text)),
      200, "200");

  // What the modem was given: "PDU <octets> <hex>" lines of the simulator's log.
  const TSMSCODEC codec;
  std::vector<std::string> pdus;
  std::vector<TSMSConcatPart> parts;
  std::istringstream log(g.simulator().log());
  // The simulator log may hold PDUs of every earlier send, as the gateway is shared.
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find(" PDU ");
    if (at == std::string::npos) {
      continue;
    }
    // Skips the octet count after " PDU " (at + 5 is its first character) and keeps the rest of
    // the line. "x PDU 140 0041..." gives "0041...".
    const std::string pdu = line.substr(line.find(' ', at + 5) + 1);
    TSMSDecoded decoded = codec.DecodeSMSFull(pdu);
    // Only concatenation parts are kept, which leaves out the single-PDU sends of earlier tests.
    if (decoded.Concat.isPart()) {
      pdus.push_back(pdu);
      parts.push_back({std::move(decoded), pdu, TDateTime()});
    }
  }
  ASSERT_EQ(parts.size(), 6u) << "UCS2, 67 characters a part";
  // Joining the parts decoded from the modem traffic must rebuild the exact sent text, every part
  // present.
  const TSMSConcatMessage joined = joinSMSParts(parts);
  EXPECT_TRUE(joined.Complete);
  EXPECT_EQ(joined.Text, text);
  EXPECT_EQ(parts[0].Decoded.Address, "491711234567");

  const auto rows =
      g.database().query("select SMSPDUDATA from smsserver_out where SMSTEXT = :0", {text});
  ASSERT_EQ(rows.size(), 1u) << "one message";
  std::string stored;
  // The stored PDU column is expected to hold every part's PDU, separated by single spaces, in the
  // order the modem received them.
  for (const auto& pdu : pdus) {
    stored += (stored.empty() ? "" : " ") + pdu;
  }
  EXPECT_EQ(rows[0][0].asString(), stored);
  // One message, one file, however many parts it took.
  EXPECT_EQ(messageFilesWith(g, "sent", text), 1);
}

TEST_F(GatewayTest, AThreePartSMSReachesGetNewSMSAsOneMessage) {
  TGateway& g = *fGateway;
  std::string text;
  // Length counted in UTF-16 units, so characters needing a surrogate pair count twice. msglength
  // below is compared with the code point count instead.
  while (utf16Length(text) < 180) {
    text += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80 ";
  }
  // Shared WHERE clause for this sender's row in smsserver_in.
  const std::string rowOf = "from smsserver_in where ORIGINATOR = '491715555555'";
  g.deliver("+491715555555", text);
  ASSERT_TRUE(
      waitFor([&] { return g.database().scalar("select count(*) " + rowOf).asInt64() == 1; },
              std::chrono::seconds(30)))
      << g.log();
  const auto result = g.get("/getnewsms?" + g.anna());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 201) << result->body;
  TAttributedDocument document;
  // Answers are ISO-8859-1, as expectAnswer checks, so the body is turned into UTF-8 before
  // parsing.
  document.setContent(latin1ToUtf8(result->body.substr(4)));
  int found = 0;
  // Other records may be pending for anna; only this sender's are checked.
  for (int i = 0; i < document.getAttributeCount(); ++i) {
    TAttributedDocument& sms = document.getAttributes(i).getValueAsRecord();
    if (sms.getAttributesByID("sender")->getValueAsString() == "491715555555") {
      ++found;
      EXPECT_EQ(sms.getAttributesByID("message")->getValueAsString(), text);
      EXPECT_EQ(sms.getAttributesByID("msglength")->getValueAsInteger(),
                static_cast<int>(utf8ToCodePoints(text).size()));
    }
  }
  EXPECT_EQ(found, 1) << "one message";

  // Every stored part has been linked to a joined message. A part left unjoined would show up
  // here.
  EXPECT_EQ(
      g.database().scalar("select count(*) from SMSSERVER_PARTS where JOINED_ID is null").asInt64(),
      0)
      << "joined with the message's row";
  const std::string pdus = g.database().scalar("select SMSPDUDATA " + rowOf).asString();
  // Two separating spaces mean three PDUs in the row.
  EXPECT_EQ(std::count(pdus.begin(), pdus.end(), ' '), 2) << "the three parts' PDUs";
  EXPECT_EQ(messageFilesWith(g, "received", text), 1);
  // The simulator reports its storage count; zero means the gateway deleted every part from the
  // modem after storing.
  EXPECT_TRUE(waitFor([&] {
    return g.simulator().control("status").find(" stored=0 ") != std::string::npos;
  })) << "every part deleted from the modem";
}

// Received long SMS as networks deliver them: one of 30 parts (more than the old PDU column
// held), its parts sent again after it was stored, and two messages of one sender under the
// same reference whose parts interleave. Each message arrives once, whole, with one file.
TEST_F(GatewayTest, LongSMSArriveOnceWholeAlsoWhenPartsComeAgainOrShareAReference) {
  TGateway& g = *fGateway;
  // Rows of one sender in insertion order, so the order the messages were completed can be
  // checked.
  const auto rowsOf = [&](const std::string& aSender) {
    return g.database().query("select SMSTEXT, SMSPDUDATA from smsserver_in where ORIGINATOR = :0 "
                              "order by ID",
                              {aSender});
  };
  const auto modemEmpty = [&] {
    return g.simulator().control("status").find(" stored=0 ") != std::string::npos;
  };

  std::string longText;
  // 153 characters is the GSM 7-bit capacity of one concatenated part, so 30 × 153 = 4590
  // characters fill exactly 30 parts.
  while (longText.size() < std::size_t{30} * 153) {
    longText += "Teil " + std::to_string(longText.size()) + " einer langen SMS. ";
  }
  longText.resize(std::size_t{30} * 153);
  // The simulator answers "OK " followed by the PDUs it made, separated by whitespace. They are
  // kept to deliver again.
  const std::string reply = g.simulator().control("deliver +491716666666 " + longText);
  ASSERT_EQ(reply.substr(0, 3), "OK ") << reply;
  std::vector<std::string> pdus;
  std::istringstream words(reply.substr(3));
  for (std::string pdu; words >> pdu;) {
    pdus.push_back(pdu);
  }
  // 30 PDUs confirm the text filled 30 parts.
  ASSERT_EQ(pdus.size(), 30u);
  ASSERT_TRUE(
      waitFor([&] { return rowsOf("491716666666").size() == 1; }, std::chrono::seconds(120)))
      << g.log();
  auto rows = rowsOf("491716666666");
  EXPECT_EQ(rows[0][0].asString(), longText);
  EXPECT_GT(rows[0][1].asString().size(), 8000u);

  // The network sends three parts again.
  for (const std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{29}}) {
    EXPECT_EQ(g.simulator().control("deliver-pdu " + pdus[i]), "OK");
  }
  // Waiting until the modem is empty means the repeated parts were read and deleted. Row counts
  // are checked further down.
  ASSERT_TRUE(waitFor(modemEmpty, std::chrono::seconds(60)));

  // Two messages, one reference: the first's last part comes after the whole second one.
  const std::string first = "Erste von zwei mit einer Referenz. " + longText.substr(0, 300);
  const std::string second = "Zweite von zwei mit einer Referenz. " + longText.substr(300, 290);
  // Both messages share sender and reference 77 but have different timestamps, and each splits
  // into three parts.
  const auto a = fakes::deliveredParts("491717777777", first, 77, "62506070809000");
  const auto b = fakes::deliveredParts("491717777777", second, 77, "62506071809000"); // 17:08
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  // Second's parts are all in after the fifth PDU, and first's last part comes last. So second is
  // stored first, and the rows ordered by ID list second, then first.
  for (const std::string& pdu : {a[0], a[1], b[2], b[0], b[1], a[2]}) {
    EXPECT_EQ(g.simulator().control("deliver-pdu " + pdu), "OK");
  }
  ASSERT_TRUE(waitFor([&] { return rowsOf("491717777777").size() == 2; }, std::chrono::seconds(60)))
      << g.log();
  ASSERT_TRUE(waitFor(modemEmpty, std::chrono::seconds(60)));
  rows = rowsOf("491717777777");
  EXPECT_EQ(rows[0][0].asString(), second);
  EXPECT_EQ(rows[1][0].asString(), first);

  // The repeated parts added no second row for the 30-part message.
  EXPECT_EQ(rowsOf("491716666666").size(), 1u) << "the parts sent again stored nothing";
  EXPECT_EQ(
      g.database().scalar("select count(*) from SMSSERVER_PARTS where JOINED_ID is null").asInt64(),
      0)
      << "no part left to become an incomplete SMS";
  for (const std::string& text : {longText, first, second}) {
    EXPECT_EQ(messageFilesWith(g, "received", text), 1);
  }
  const auto result = g.get("/getnewsms?" + g.anna());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 201);
  TAttributedDocument document;
  document.setContent(latin1ToUtf8(result->body.substr(4)));
  std::vector<std::string> delivered;
  for (int i = 0; i < document.getAttributeCount(); ++i) {
    TAttributedDocument& sms = document.getAttributes(i).getValueAsRecord();
    const std::string sender = sms.getAttributesByID("sender")->getValueAsString();
    if (sender == "491716666666" || sender == "491717777777") {
      delivered.push_back(sms.getAttributesByID("message")->getValueAsString());
    }
  }
  // The order of records in the answer is not asserted, so both lists are sorted before comparing.
  std::sort(delivered.begin(), delivered.end());
  std::vector<std::string> expected{longText, first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(delivered, expected) << "each once";
}

} // namespace
