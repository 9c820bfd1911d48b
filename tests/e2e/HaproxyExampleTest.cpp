// The HAProxy examples of examples/ as an administrator uses them (Debian's haproxy): both
// pass HAProxy's own check, and the TLS one, with a throw-away certificate of the test's
// authority, carries "/sendsms" over TLS to a gateway that listens on 127.0.0.1 only.
#include "common/TextEncoding.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTlsTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace testsupport;
using parlinotest::programOnPath;
using parlinotest::shellQuoted;

const std::string SC_EXAMPLEPEM = "/etc/haproxy/certs/parlino.pem";

// aText with every aOld in it replaced by aNew; aOld must be there.
std::string replaced(std::string aText, const std::string& aOld, const std::string& aNew) {
  EXPECT_NE(aText.find(aOld), std::string::npos) << aOld;
  for (std::size_t at = aText.find(aOld); at != std::string::npos;
       at = aText.find(aOld, at + aNew.size())) {
    aText.replace(at, aOld.size(), aNew);
  }
  return aText;
}

class HaproxyExampleTest : public parlinotest::TSharedDatabaseTest {
protected:
  HaproxyExampleTest()
      : TSharedDatabaseTest({{1, "admin", "admin", IC_ACCOUNTTYPE_ADMIN, {""}, {""}}}),
        fPki(fDir.path(), "proxy") {
    fPki.issueServer("proxy");
    // HAProxy's one file: the certificate with its chain, then the key.
    writeFile(fDir.file("parlino.pem"),
              readFile(fPki.certificateFile("proxy")) + readFile(fPki.keyFile("proxy")));
  }

  void SetUp() override {
    TSharedDatabaseTest::SetUp();
    if (!IsSkipped()) {
      ASSERT_TRUE(programOnPath("haproxy")) << "haproxy missing: scripts/install-deps";
    }
  }

  // The TLS example with the throw-away certificate.
  std::string tlsExample() const {
    return replaced(readFile(sourcePath("examples/haproxy-parlino-tls.cfg")), SC_EXAMPLEPEM,
                    fDir.file("parlino.pem"));
  }

  // haproxy -c on aText; its exit code, with its output in aOutput.
  int check(const std::string& aText, std::string& aOutput) const {
    writeFile(fDir.file("checked.cfg"), aText);
    TChildProcess haproxy("/usr/sbin/haproxy", {"-c", "-f", fDir.file("checked.cfg")}, fDir.path(),
                          fDir.file("check.out"));
    const int code = haproxy.wait();
    aOutput = readFile(fDir.file("check.out"));
    return code;
  }

  TTempDir fDir;
  webtest::TTestPki fPki;
};

TEST_F(HaproxyExampleTest, BothExamplesPassHaproxysCheck) {
  if (IsSkipped()) {
    return;
  }
  std::string output;
  EXPECT_EQ(check(readFile(sourcePath("examples/haproxy-parlino.cfg")), output), 0) << output;
  EXPECT_EQ(check(tlsExample(), output), 0) << output;
}

TEST_F(HaproxyExampleTest, TheTlsExampleCarriesSendsmsToAGatewayOnLoopback) {
  if (IsSkipped()) {
    return;
  }
  parlinotest::TGatewayFixture gateway(
      *fDatabase, {.Options = {{"HTTPListen", "127.0.0.1"}, {"DatabaseEncoding", "UTF8"}}});
  ASSERT_TRUE(gateway.start());
  // The example's first process is this gateway, its second is left out; HAProxy listens on
  // a free loopback port instead of 443.
  const int port = freeLoopbackPort();
  std::string text =
      replaced(tlsExample(), "bind :443 ", "bind 127.0.0.1:" + std::to_string(port) + " ");
  text = replaced(text, "127.0.0.1:8989", gateway.address());
  text = replaced(text, "    server gw2 127.0.0.1:8990 check inter 2s\n", "");
  writeFile(fDir.file("run.cfg"), text);
  TChildProcess haproxy("/usr/sbin/haproxy", {"-f", fDir.file("run.cfg")}, fDir.path(),
                        fDir.file("haproxy.out"));
  const std::string target = "https://localhost:" + std::to_string(port) +
                             "/sendsms?smsusr=admin&smspwd=" + encodeMD5("admin") +
                             "&receiver=491711234567&message=Hallo";
  const std::string command = "curl -s -m 60 --cacert " + shellQuoted(fPki.rootFile()) + " " +
                              shellQuoted(target) + " > " + shellQuoted(fDir.file("answer.txt"));
  EXPECT_TRUE(waitFor([&] { return std::system(command.c_str()) == 0; }))
      << readFile(fDir.file("haproxy.out"));
  EXPECT_EQ(readFile(fDir.file("answer.txt")), "200") << gateway.log();
  haproxy.signal(SIGTERM);
  haproxy.wait();
}

} // namespace
