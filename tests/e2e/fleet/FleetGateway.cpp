/*
 * Builds one gateway process for the fleet tests and drives it over HTTP. fleetSetup adds a signal
 * option to each simulator and a one-second heartbeat to the options before the fixture base is
 * built. The constructor then points serial discovery at the fixture's dev folder and at a lock
 * folder of its own. start launches the process and polls its admin /status until every modem
 * reports ready. status, modemState and modemPort fetch /status again on each call, and admin and
 * anna give query credentials for the accounts that fleetAccounts seeds.
 */
#include "tests/e2e/fleet/FleetGateway.h"

#include "store/Accounts.h"

#include <sys/stat.h>

namespace fleettest {

using namespace testsupport;

namespace {

parlinotest::TGatewaySetup fleetSetup(std::vector<TModemSpec> aModems,
                                      std::vector<std::pair<std::string, std::string>> aOptions) {
  for (TModemSpec& modem : aModems) {
    // Inserted at the front, ahead of the spec's own simulator options.
    modem.SimulatorOptions.insert(modem.SimulatorOptions.begin(), {"--signal", "21"});
  }
  aOptions.insert(aOptions.begin(), {"HeartbeatSeconds", "1"});
  return {.Modems = std::move(aModems), .Options = std::move(aOptions)};
}

// The value of the field aField of the modem named aName in aStatus ("" when not known).
std::string modemField(nlohmann::json aStatus, const std::string& aName, const char* aField) {
  // aStatus is a copy, so looking up "modems" on a null status (no answer) inserts a null member;
  // is_array is then false and the result is "".
  const nlohmann::json& modems = aStatus["modems"];
  if (modems.is_array()) {
    for (const auto& modem : modems) {
      if (modem["name"] == aName) {
        return modem[aField].get<std::string>();
      }
    }
  }
  return {};
}

} // namespace

TFleetGateway::TFleetGateway(dbtest::TTestDatabase& aDatabase, std::vector<TModemSpec> aModems,
                             std::vector<std::pair<std::string, std::string>> aExtraOptions)
    : TGatewayFixture(aDatabase, fleetSetup(std::move(aModems), std::move(aExtraOptions))) {
  ::mkdir(file("lock").c_str(), 0755);
  setOption("SerialDevicePatterns", dev() + "/ttyUSB*");
  // The lock folder is the one made just above; creating it again when it already exists fails
  // quietly.
  setOption("SerialLockDir", file("lock"));
}

void TFleetGateway::start() {
  launch();
  // This wait only needs an HTTP answer of any status code; it ends once the server listens.
  waitFor([&] { return get("/status?" + admin()).error() == httplib::Error::Success; },
          parlinotest::IC_STARTTIMEOUT);
  waitFor(
      [&] {
        const nlohmann::json modems = status()["modems"];
        // A list shorter than the configured modems, for example 2 of 3 while one is still being
        // found, counts as not ready.
        if (!modems.is_array() || modems.size() != modemCount()) {
          return false;
        }
        for (const auto& modem : modems) {
          if (modem["state"] != "ready") {
            return false;
          }
        }
        return true;
      },
      parlinotest::IC_STARTTIMEOUT);
}

nlohmann::json TFleetGateway::status() {
  const auto result = get("/status?" + admin());
  // With exceptions off, a body that is not JSON parses to a discarded value; no answer or a
  // non-200 gives null JSON. Either way callers find no "modems" array.
  return result && result->status == 200 ? nlohmann::json::parse(result->body, nullptr, false)
                                         : nlohmann::json();
}

std::string TFleetGateway::modemState(const std::string& aName) {
  return modemField(status(), aName, "state");
}

std::string TFleetGateway::modemPort(const std::string& aName) {
  return modemField(status(), aName, "port");
}

std::string TFleetGateway::admin() {
  // The password is the account's name, sent as its MD5 digest.
  return "smsusr=admin&smspwd=" + encodeMD5("admin");
}

std::string TFleetGateway::anna() {
  return "smsusr=anna&smspwd=" + encodeMD5("anna");
}

const std::vector<parlinotest::TAccount>& fleetAccounts() {
  static const std::vector<parlinotest::TAccount> SC_ACCOUNTS = {
      {1, "admin", "admin", 255, {""}, {}}, {2, "anna", "anna", 3, {""}, {"49"}}};
  return SC_ACCOUNTS;
}

void seedAccounts(dbtest::TTestDatabase& aDatabase) {
  parlinotest::addAccounts(aDatabase, fleetAccounts());
}

} // namespace fleettest
