// The gateway's HTTPS port as its clients meet it: curl with the test's own authority
// (--cacert), the option HTTPSOnly on the plain port, a certificate read again at SIGHUP, what
// the server does with files it cannot read and an address it cannot bind, and the
// administration pages in Debian's chromium over TLS (a screenshot in
// <build>/test-artifacts/browser/). Each gateway listens on 127.0.0.1 only (HTTPListen), with
// the modem simulator and a database on the Firebird server.
#include "common/TextEncoding.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTlsTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

using namespace testsupport;
using parlinotest::shellQuoted;

const std::vector<parlinotest::TAccount> SC_ACCOUNTS = {
    {1, "admin", "admin", IC_ACCOUNTTYPE_ADMIN, {""}, {""}}};

// What one curl command answered: its HTTP status (0 when there was none) and body.
struct TCurlAnswer {
  int Status = 0;
  std::string Body;
};

class HttpsGatewayTest : public parlinotest::TSharedDatabaseTest {
protected:
  HttpsGatewayTest() : TSharedDatabaseTest(SC_ACCOUNTS), fPki(fCertificates.path(), "gateway") {
    fPki.issueServer("gateway");
  }

  // A gateway with an HTTPS port on its own free port, and aOptions besides.
  void startGateway(const parlinotest::TOptionValues& aOptions = {}) {
    fTlsPort = freeLoopbackPort();
    parlinotest::TOptionValues options = {{"HTTPListen", "127.0.0.1"},
                                          {"HTTPSPort", std::to_string(fTlsPort)},
                                          {"TLSCertificate", fPki.certificateFile("gateway")},
                                          {"TLSKey", fPki.keyFile("gateway")},
                                          {"DatabaseEncoding", "UTF8"}};
    options.insert(options.end(), aOptions.begin(), aOptions.end());
    fGateway = std::make_unique<parlinotest::TGatewayFixture>(
        *fDatabase, parlinotest::TGatewaySetup{.Options = options});
    ASSERT_TRUE(fGateway->start());
  }

  std::string https(const std::string& aTarget) const {
    return "https://localhost:" + std::to_string(fTlsPort) + aTarget;
  }
  std::string http(const std::string& aTarget) const {
    return "http://" + fGateway->address() + aTarget;
  }

  // curl with aArguments (quoted here), the answer's body kept in the gateway's folder.
  TCurlAnswer curl(const std::vector<std::string>& aArguments) const {
    const std::string body = fGateway->file("curl.body");
    const std::string printed = fGateway->file("curl.out");
    ::unlink(body.c_str());
    ::unlink(printed.c_str()); // the output file is appended to
    std::string command = "curl -s -m 90 -o " + shellQuoted(body) + " -w '%{http_code}'";
    for (const std::string& argument : aArguments) {
      command += " " + shellQuoted(argument);
    }
    TChildProcess bash("/bin/bash", {"-c", command}, fGateway->folder(), printed);
    bash.wait(std::chrono::seconds(120));
    return {std::atoi(readFile(printed).c_str()), readFile(body)};
  }

  std::string sendTarget(const std::string& aText) const {
    return "/sendsms?smsusr=admin&smspwd=" + encodeMD5("admin") +
           "&receiver=491711234567&message=" + aText;
  }

  TTempDir fCertificates;
  webtest::TTestPki fPki;
  int fTlsPort = 0;
  std::unique_ptr<parlinotest::TGatewayFixture> fGateway;
};

TEST_F(HttpsGatewayTest, CurlSendsAndUsesTheApiOverTls) {
  if (IsSkipped()) {
    return;
  }
  startGateway();
  EXPECT_NE(fGateway->log().find("HTTPS server listening on port " + std::to_string(fTlsPort)),
            std::string::npos);
  // The answer of a waiting "/sendsms" comes when the modem has sent the SMS: the parked
  // request's answer goes out through TLS.
  const TCurlAnswer sent = curl({"--cacert", fPki.rootFile(), https(sendTarget("Hallo"))});
  EXPECT_EQ(sent.Status, 200) << sent.Body << fGateway->log();
  EXPECT_EQ(sent.Body, "200");
  const TCurlAnswer api = curl(
      {"--cacert", fPki.rootFile(), "-u", "admin:admin", "-H", "Content-Type: application/json",
       "-d", R"({"to":"+491711234567","text":"Hallo"})", https("/api/v1/messages")});
  EXPECT_EQ(api.Status, 202) << api.Body;
  EXPECT_NE(api.Body.find("\"id\""), std::string::npos) << api.Body;
  EXPECT_TRUE(
      waitFor([&] { return fGateway->simulator().count("PDU ") == 2; }, std::chrono::seconds(60)))
      << fGateway->simulator().log();

  // Without the authority the certificate is not trusted; plain HTTP to the TLS port is
  // refused; the plain port answers as before.
  EXPECT_EQ(curl({https("/status")}).Status, 0);
  EXPECT_EQ(curl({"http://localhost:" + std::to_string(fTlsPort) + "/status"}).Status, 400);
  EXPECT_EQ(curl({http(sendTarget("plain"))}).Body, "200");
  EXPECT_TRUE(fGateway->running());
}

TEST_F(HttpsGatewayTest, HttpsOnlyKeepsPasswordsAndPagesOffThePlainPort) {
  if (IsSkipped()) {
    return;
  }
  startGateway({{"HTTPSOnly", "1"}});
  const std::string refusal = "403:HTTPS only, port " + std::to_string(fTlsPort);
  struct TCase {
    std::vector<std::string> Arguments; // the target last
    std::string Target;
    int Status;
    std::string Body; // empty: any
  };
  const std::vector<TCase> plain = {
      {{}, sendTarget("Hallo"), 403, refusal},
      {{}, "/getnewsms?smsusr=admin&smspwd=" + encodeMD5("admin"), 403, refusal},
      {{"-u", "admin:admin"}, "/status", 403, refusal},
      {{"-u", "admin:admin"}, "/api/v1/messages/1", 403, refusal},
      {{}, "/", 403, refusal},  // the logon page
      {{}, "/status", 403, ""}, // without an account, as before
      {{}, "/api/v1/openapi.json", 200, ""},
  };
  for (const TCase& c : plain) {
    std::vector<std::string> arguments = c.Arguments;
    arguments.push_back(http(c.Target));
    const TCurlAnswer answer = curl(arguments);
    EXPECT_EQ(answer.Status, c.Status) << c.Target << ": " << answer.Body;
    if (!c.Body.empty()) {
      EXPECT_EQ(answer.Body, c.Body) << c.Target;
    }
  }
  const TCurlAnswer status =
      curl({"--cacert", fPki.rootFile(), "-u", "admin:admin", https("/status")});
  EXPECT_EQ(status.Status, 200) << status.Body;
  EXPECT_NE(status.Body.find("\"modem\""), std::string::npos);
  EXPECT_EQ(curl({"--cacert", fPki.rootFile(), https(sendTarget("Hallo"))}).Body, "200");
}

TEST_F(HttpsGatewayTest, ThePagesOfTheTlsPortSetNoCookieWithoutSecure) {
  if (IsSkipped()) {
    return;
  }
  startGateway();
  // The pages keep their session in the address and set no cookie today; whatever a page of
  // the TLS port sets is Secure. The start page, then its redirect, then the logon.
  const std::string headers = fGateway->file("headers.txt");
  const std::string command = "curl -s -L -D " + shellQuoted(headers) + " -o /dev/null --cacert " +
                              shellQuoted(fPki.rootFile()) + " " + shellQuoted(https("/"));
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string head = readFile(headers);
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  std::size_t at = 0;
  while ((at = lowerAscii(head).find("set-cookie:", at)) != std::string::npos) {
    const std::string line = head.substr(at, head.find('\n', at) - at);
    EXPECT_NE(lowerAscii(line).find("secure"), std::string::npos) << line;
    ++at;
  }
}

TEST_F(HttpsGatewayTest, SighupReadsTheCertificateAgain) {
  if (IsSkipped()) {
    return;
  }
  startGateway();
  const webtest::TTestPki second(fCertificates.path(), "second");
  second.issueServer("renewed");
  writeFile(fPki.certificateFile("gateway"), readFile(second.certificateFile("renewed")));
  writeFile(fPki.keyFile("gateway"), readFile(second.keyFile("renewed")));
  ::kill(fGateway->pid(), SIGHUP);
  ASSERT_TRUE(waitFor([&] { return fGateway->log().find("read again") != std::string::npos; }))
      << fGateway->log();
  EXPECT_EQ(curl({"--cacert", second.rootFile(), https("/api/v1/openapi.json")}).Status, 200);
  EXPECT_EQ(curl({"--cacert", fPki.rootFile(), https("/api/v1/openapi.json")}).Status, 0);

  // A key that cannot be read: logged, and the renewed pair stays.
  writeFile(fPki.keyFile("gateway"), "");
  ::kill(fGateway->pid(), SIGHUP);
  ASSERT_TRUE(waitFor([&] {
    return fGateway->log().find("the HTTPS port keeps the certificate it had") != std::string::npos;
  })) << fGateway->log();
  EXPECT_NE(fGateway->log().find(fPki.keyFile("gateway")), std::string::npos);
  EXPECT_EQ(curl({"--cacert", second.rootFile(), https("/api/v1/openapi.json")}).Status, 200);
  EXPECT_TRUE(fGateway->running());
}

TEST_F(HttpsGatewayTest, AFileOrAnAddressThatCannotBeUsedEndsTheStart) {
  if (IsSkipped()) {
    return;
  }
  struct TCase {
    const char* What;
    parlinotest::TOptionValues Options;
    std::string Logged;
  };
  const std::vector<TCase> cases = {
      {"a missing key",
       {{"HTTPSPort", std::to_string(freeLoopbackPort())},
        {"TLSCertificate", fPki.certificateFile("gateway")},
        {"TLSKey", fCertificates.file("none.key")}},
       "NOT opened: cannot read the key " + fCertificates.file("none.key")},
      {"no certificate named",
       {{"HTTPSPort", std::to_string(freeLoopbackPort())}},
       "must name the certificate and key files"},
      // An address of no interface of this machine (binding it sends nothing).
      {"an address of no interface", {{"HTTPListen", "192.0.2.1"}}, "HTTP server NOT started"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    parlinotest::TGatewayFixture gateway(*fDatabase, {.Modems = {}, .Options = c.Options});
    gateway.launch();
    EXPECT_TRUE(waitFor([&] { return !gateway.running(); }, std::chrono::seconds(60)));
    EXPECT_EQ(gateway.stop(), 1);
    EXPECT_NE(gateway.log().find(c.Logged), std::string::npos) << gateway.log();
  }
}

TEST_F(HttpsGatewayTest, AnAdministratorLogsOnOverTlsInChromium) {
  if (IsSkipped()) {
    return;
  }
  const std::string scripts = sourcePath("tests/e2e/browser");
  ASSERT_TRUE(access("/usr/bin/chromium", X_OK) == 0) << "chromium missing: scripts/install-deps";
  ASSERT_TRUE(access((scripts + "/node_modules/playwright-core").c_str(), F_OK) == 0)
      << "playwright-core missing: scripts/install-deps";
  startGateway({{"HTTPSOnly", "1"}});
  const std::string artifacts = buildPath("test-artifacts/browser");
  ASSERT_EQ(std::system(("mkdir -p " + shellQuoted(artifacts)).c_str()), 0);
  const std::string output = fGateway->file("node.out");
  const std::string command =
      "cd " + shellQuoted(scripts) + " && PARLINO_URL=" + https("") +
      " PARLINO_PLAIN_URL=" + http("") + " PARLINO_HTTPS_PORT=" + std::to_string(fTlsPort) +
      " PARLINO_ARTIFACTS=" + shellQuoted(artifacts) +
      " PARLINO_TOKENS=https-pages-tokens.txt node --test --test-concurrency=1 "
      "https-pages.test.js > " +
      shellQuoted(output) + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << readFile(output);
  EXPECT_NE(fGateway->log().find("administrator \"admin\" logged on"), std::string::npos);
}

} // namespace
