#pragma once

#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Gateways of several modems and several processes on one database, each modem a simulator
// of its own: the installations the tests of a fleet of gateways start.
namespace fleettest {

// One modem of a gateway: found by its port (ComPort) or, without one, by its IMEI among the
// gateway's ttyUSB devices, where its simulator appears as Link.
struct TModemSpec {
  std::string Name;
  int ComPort = 0;
  std::string Imei; // the simulator's answer to AT+CGSN
  std::string SendPatterns;
  std::vector<std::string> SimulatorOptions;
  std::string Link = "ttyUSB0"; // below the gateway's dev folder, for a modem without a port
};

// A modem simulator process with its control socket and log.
class TSimulator {
public:
  TSimulator(const std::string& aFolder, const std::string& aKey, const std::string& aLink,
             const TModemSpec& aSpec);
  ~TSimulator();
  std::string control(const std::string& aLine);
  std::string log() const;
  // Lines of the log that begin with aEntry ("PDU "), after the time stamp.
  int count(const std::string& aEntry) const;
  void kill();
  const std::string& link() const { return fLink; }

private:
  std::string fControl;
  std::string fLog;
  std::string fLink;
  std::unique_ptr<testsupport::TChildProcess> fProcess;
};

// A gateway process in a folder of its own, with its simulators, on a shared database.
class TFleetGateway {
public:
  TFleetGateway(const dbtest::TTestDatabase& aDatabase, std::vector<TModemSpec> aModems,
                std::vector<std::pair<std::string, std::string>> aExtraOptions = {});
  ~TFleetGateway();

  // Starts the process and waits until it listens and every modem is activated.
  void start();
  void stop();     // SIGTERM, waited for
  void killHard(); // SIGKILL
  bool running();
  std::string log() const;
  const std::string& dev() const { return fDev; }
  int port() const { return fPort; }
  TSimulator& simulator(std::size_t aIndex) { return *fSimulators.at(aIndex); }
  std::size_t modemCount() const { return fModems.size(); }

  httplib::Result get(const std::string& aTarget);
  nlohmann::json status();
  // The state of the modem of that name in this process's /status ("" when not known).
  std::string modemState(const std::string& aName);
  std::string modemPort(const std::string& aName);

  static std::string admin();
  static std::string anna();

private:
  testsupport::TTempDir fDir;
  std::string fDev;
  int fPort;
  std::vector<TModemSpec> fModems;
  std::vector<std::unique_ptr<TSimulator>> fSimulators;
  std::unique_ptr<testsupport::TChildProcess> fServer;
  int fStarts = 0;
};

// The accounts of the fleet's database: admin (every right) and anna (sends anywhere, gets
// the SMS from 49...), both with the password of their name.
void seedAccounts(dbtest::TTestDatabase& aDatabase);

} // namespace fleettest
