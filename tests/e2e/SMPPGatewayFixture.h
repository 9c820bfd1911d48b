#pragma once

#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/LocalServices.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

// A gateway with its SMPP port open on a free loopback port, for the SMPP end-to-end tests:
// the accounts below, those with "smpp" allowed to use the port, and the Perl client
// (tests/e2e/smpp/smpp_client.pl) run with a script of commands.
namespace parlinotest {

// anna sends to 4917... and receives from 4917...; bert may send but has no SMPP; carl is
// inactive; dora sends only.
inline const std::vector<TAccount> SC_SMPPACCOUNTS = {{1, "admin", "admin", 255, {""}, {}},
                                                      {2, "anna", "geheim", 3, {"4917"}, {"4917"}},
                                                      {3, "bert", "bert", 3, {""}, {""}},
                                                      {4, "carl", "carl", 3, {""}, {}, false},
                                                      {5, "dora", "dora", 1, {""}, {}}};

inline std::string hexOf(const std::string& aOctets) {
  return lowerAscii(encodeHexBytes(aOctets));
}

inline std::string hexToBytesText(const std::string& aHex) {
  std::vector<std::uint8_t> bytes;
  DecodeHexStringToBA(aHex, bytes);
  return {bytes.begin(), bytes.end()};
}

class TSMPPGateway : public TGatewayFixture {
public:
  explicit TSMPPGateway(TOptionValues aOptions = {})
      : TSMPPGateway(testsupport::freeLoopbackPort(), std::move(aOptions)) {}
  // One of several gateways on aShared, which holds SC_SMPPACCOUNTS with allowSMPP done.
  TSMPPGateway(dbtest::TTestDatabase& aShared, TOptionValues aOptions)
      : TSMPPGateway(aShared, testsupport::freeLoopbackPort(), std::move(aOptions)) {}

  // Lets the accounts of SC_SMPPACCOUNTS that the tests bind use the SMPP port.
  static void allowSMPP(dbtest::TTestDatabase& aDatabase) {
    for (const int account : {1, 2, 4, 5}) {
      aDatabase.exec("insert into accountsdata (accountid, datakey, datavalue) values (" +
                     std::to_string(account) + ", 'smpp', '1')");
    }
  }

  int smppPort() const { return fSMPPPort; }

  // Runs the Perl client with aCommands (one per line) and gives what it printed.
  std::string perl(const std::vector<std::string>& aCommands) {
    const std::string script = file("commands-" + std::to_string(++fRuns) + ".txt");
    std::string text;
    for (const std::string& command : aCommands) {
      text += command + "\n";
    }
    testsupport::writeFile(script, text);
    const std::string output = script + ".out";
    const std::string command =
        "perl " + shellQuoted(testsupport::sourcePath("tests/e2e/smpp/smpp_client.pl")) +
        " 127.0.0.1 " + std::to_string(fSMPPPort) + " < " + shellQuoted(script) + " > " +
        shellQuoted(output) + " 2>&1";
    std::system(command.c_str());
    return testsupport::readFile(output);
  }

private:
  TSMPPGateway(int aSMPPPort, TOptionValues aOptions)
      : TGatewayFixture(installation(aSMPPPort, std::move(aOptions))), fSMPPPort(aSMPPPort) {
    allowSMPP(database());
    start();
  }
  TSMPPGateway(dbtest::TTestDatabase& aShared, int aSMPPPort, TOptionValues aOptions)
      : TGatewayFixture(aShared, installation(aSMPPPort, std::move(aOptions))),
        fSMPPPort(aSMPPPort) {
    start();
  }

  const int fSMPPPort;
  int fRuns = 0;

  static TGatewaySetup installation(int aSMPPPort, TOptionValues aOptions) {
    aOptions.insert(aOptions.begin(),
                    {{"DatabaseEncoding", "UTF8"}, {"SMPPPort", std::to_string(aSMPPPort)}});
    return {.Accounts = SC_SMPPACCOUNTS, .Options = std::move(aOptions)};
  }
};

} // namespace parlinotest
