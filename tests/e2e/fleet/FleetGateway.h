#pragma once

#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

// Gateways of several modems and several processes on one database, each modem a simulator
// of its own: the installations the tests of a fleet of gateways start.
namespace fleettest {

using parlinotest::TModemSpec;
using parlinotest::TSimulator;

// A gateway process in a folder of its own, with its simulators (each answering signal 21),
// on a shared database; it finds modems without a port among <dev>/ttyUSB* and sends its
// heartbeat every second.
class TFleetGateway : public parlinotest::TGatewayFixture {
public:
  TFleetGateway(dbtest::TTestDatabase& aDatabase, std::vector<TModemSpec> aModems,
                std::vector<std::pair<std::string, std::string>> aExtraOptions = {});

  // Starts the process and waits until it listens and every modem is ready in its /status.
  void start();
  void killHard() { kill(); } // SIGKILL

  nlohmann::json status();
  // The state of the modem of that name in this process's /status ("" when not known).
  std::string modemState(const std::string& aName);
  std::string modemPort(const std::string& aName);

  static std::string admin();
  static std::string anna();
};

// The accounts of the fleet's database: admin (every right) and anna (sends anywhere, gets
// the SMS from 49...), both with the password of their name.
const std::vector<parlinotest::TAccount>& fleetAccounts();
void seedAccounts(dbtest::TTestDatabase& aDatabase);

} // namespace fleettest
