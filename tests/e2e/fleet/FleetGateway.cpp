#include "tests/e2e/fleet/FleetGateway.h"

#include "store/Accounts.h"
#include "tests/e2e/ParlinoProgram.h"
#include "tests/support/LocalServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

namespace fleettest {

using namespace testsupport;

TSimulator::TSimulator(const std::string& aFolder, const std::string& aKey,
                       const std::string& aLink, const TModemSpec& aSpec)
    : fControl(aFolder + "/" + aKey + ".ctl"), fLog(aFolder + "/" + aKey + ".log"), fLink(aLink) {
  std::vector<std::string> arguments{"--link", aLink,      "--control", fControl,   "--log",
                                     fLog,     "--serial", aSpec.Imei,  "--signal", "21"};
  arguments.insert(arguments.end(), aSpec.SimulatorOptions.begin(), aSpec.SimulatorOptions.end());
  fProcess = std::make_unique<TChildProcess>(buildPath("tools/modemsim/parlino-modemsim"),
                                             arguments, aFolder, aFolder + "/" + aKey + ".out");
  waitFor([&] { return ::access(aLink.c_str(), F_OK) == 0; });
}

TSimulator::~TSimulator() {
  kill();
}

std::string TSimulator::control(const std::string& aLine) {
  return parlinotest::simulatorReplyAt(fControl, aLine);
}

std::string TSimulator::log() const {
  return readFile(fLog);
}

int TSimulator::count(const std::string& aEntry) const {
  std::istringstream lines(log());
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    // "yyyy-mm-dd hh:mm:ss.zzz " before the entry
    found += line.size() > 24 && line.compare(24, aEntry.size(), aEntry) == 0;
  }
  return found;
}

void TSimulator::kill() {
  if (fProcess) {
    fProcess->signal(SIGKILL);
    fProcess->wait();
    fProcess.reset();
    ::unlink(fLink.c_str()); // a killed simulator leaves its link behind
  }
}

TFleetGateway::TFleetGateway(const dbtest::TTestDatabase& aDatabase,
                             std::vector<TModemSpec> aModems,
                             std::vector<std::pair<std::string, std::string>> aExtraOptions)
    : fDev(fDir.file("dev")), fPort(freeLoopbackPort()), fModems(std::move(aModems)) {
  ::mkdir(fDev.c_str(), 0755);
  ::mkdir(fDir.file("lock").c_str(), 0755);
  std::string entries;
  for (std::size_t i = 0; i < fModems.size(); ++i) {
    const TModemSpec& modem = fModems[i];
    const std::string link =
        fDev + "/" + (modem.ComPort > 0 ? "COM" + std::to_string(modem.ComPort) : modem.Link);
    fSimulators.push_back(
        std::make_unique<TSimulator>(fDir.path(), "sim" + std::to_string(i), link, modem));
    entries += "<SMSConfiguration type=\"serialmodem\" active=\"true\"" +
               (modem.Name.empty() ? std::string() : " name=\"" + modem.Name + "\"") +
               "><Modemconfig baudrate=\"br115200\"" +
               (modem.ComPort > 0 ? " comport=\"" + std::to_string(modem.ComPort) + "\""
                                  : " imei=\"" + modem.Imei + "\"") +
               (modem.SendPatterns.empty() ? std::string()
                                           : " sendpatterns=\"" + modem.SendPatterns + "\"") +
               "/></SMSConfiguration>";
  }
  writeFile(fDir.file("Parlino.kvcfg"), "<kvsmssenderconfiguration><SMSConfigurations>" + entries +
                                            "</SMSConfigurations></kvsmssenderconfiguration>");
  const TFbConnectionSettings& db = aDatabase.settings();
  parlinotest::TOptionValues options =
      parlinotest::databaseOptions(db, {{"HTTPPort", std::to_string(fPort)},
                                        {"LogPath", fDir.file("log") + "/"},
                                        {"LogLevel", "debug"},
                                        {"SerialDeviceDir", fDev},
                                        {"SerialDevicePatterns", fDev + "/ttyUSB*"},
                                        {"SerialLockDir", fDir.file("lock")},
                                        {"HeartbeatSeconds", "1"},
                                        {"SMSCheckIntervall", "600000"}});
  options.insert(options.end(), aExtraOptions.begin(), aExtraOptions.end());
  parlinotest::writeOptionsFile(fDir, options);
}

TFleetGateway::~TFleetGateway() {
  stop();
}

void TFleetGateway::start() {
  fServer = parlinotest::startParlino(fDir, "0", "parlino" + std::to_string(++fStarts) + ".out");
  waitFor([&] { return get("/status?" + admin()).error() == httplib::Error::Success; },
          parlinotest::IC_STARTTIMEOUT);
  waitFor(
      [&] {
        const nlohmann::json modems = status()["modems"];
        if (!modems.is_array() || modems.size() != fModems.size()) {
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

void TFleetGateway::stop() {
  if (fServer) {
    fServer->signal(SIGTERM);
    fServer->wait();
    fServer.reset();
  }
}

void TFleetGateway::killHard() {
  if (fServer) {
    fServer->signal(SIGKILL);
    fServer->wait();
    fServer.reset();
  }
}

bool TFleetGateway::running() {
  return fServer && fServer->running();
}

std::string TFleetGateway::log() const {
  std::string text;
  for (const std::string& name : listDirectory(fDir.file("log"))) {
    text += readFile(fDir.file("log/" + name));
  }
  return text;
}

httplib::Result TFleetGateway::get(const std::string& aTarget) {
  httplib::Client client("127.0.0.1", fPort);
  client.set_read_timeout(60, 0);
  return client.Get(aTarget);
}

nlohmann::json TFleetGateway::status() {
  const auto result = get("/status?" + admin());
  return result && result->status == 200 ? nlohmann::json::parse(result->body, nullptr, false)
                                         : nlohmann::json();
}

std::string TFleetGateway::modemState(const std::string& aName) {
  const nlohmann::json modems = status()["modems"];
  if (modems.is_array()) {
    for (const auto& modem : modems) {
      if (modem["name"] == aName) {
        return modem["state"].get<std::string>();
      }
    }
  }
  return {};
}

std::string TFleetGateway::modemPort(const std::string& aName) {
  const nlohmann::json modems = status()["modems"];
  if (modems.is_array()) {
    for (const auto& modem : modems) {
      if (modem["name"] == aName) {
        return modem["port"].get<std::string>();
      }
    }
  }
  return {};
}

std::string TFleetGateway::admin() {
  return "smsusr=admin&smspwd=" + encodeMD5("admin");
}

std::string TFleetGateway::anna() {
  return "smsusr=anna&smspwd=" + encodeMD5("anna");
}

void seedAccounts(dbtest::TTestDatabase& aDatabase) {
  const std::pair<int, std::string> accounts[] = {{1, "admin"}, {2, "anna"}};
  for (const auto& [id, name] : accounts) {
    aDatabase.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                   "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (:0, :1, :2, 'true', :3, "
                   "current_timestamp, 0)",
                   {id, name, encodeMD5(name), id == 1 ? 255 : 3});
    aDatabase.exec("insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) values (:0, :1, '')",
                   {id, id});
  }
  aDatabase.exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values (1, 2, '49')");
}

} // namespace fleettest
