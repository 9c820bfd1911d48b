#pragma once

#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Gateways as the end-to-end tests install them (and bench/fleet_bench through the fleet's
// harness): a database with accounts and their patterns, a folder with the options file
// (parlino.reg), the modem configuration (Parlino.kvcfg) and the logs, a modem simulator per
// modem on a pseudo-terminal below <folder>/dev, and the built parlino on a free loopback port,
// plain HTTP. Everything runs in the test's process tree; nothing here is part of the product.
namespace parlinotest {

using TOptionValues = std::vector<std::pair<std::string, std::string>>;

// How long a started gateway may take to listen and to activate its modem: on a loaded
// machine (the browser tests beside it) its database connect alone can take seconds.
inline constexpr std::chrono::seconds IC_STARTTIMEOUT{60};

// Starts parlino on <folder>/parlino.reg with --home <folder>, the given start-up wait and
// aArguments besides; its standard output and error go to <folder>/<aOutputName>.
std::unique_ptr<testsupport::TChildProcess>
startParlino(const std::string& aFolder, const std::string& aStartupDelayMs = "0",
             const std::string& aOutputName = "parlino.out",
             const std::vector<std::string>& aArguments = {});

// Whether the shell finds aName ("node", "w3m") on its PATH.
bool programOnPath(const std::string& aName);
// aText in single quotes for the shell.
std::string shellQuoted(const std::string& aText);

// One account of the gateway's database with its send and receive patterns (a pattern is a
// number prefix; "" matches every number). The patterns take their keys from the generators,
// as the administration pages do, so that the pages can add more.
struct TAccount {
  int Id;
  std::string Name;
  std::string Password; // stored as its MD5 digest
  int Type;             // 255 administration, 3 send and receive, 2 receive, 1 send
  std::vector<std::string> SendPatterns;
  std::vector<std::string> ReceivePatterns;
  bool Active = true;
};
void addAccounts(dbtest::TTestDatabase& aDatabase, const std::vector<TAccount>& aAccounts);

// One modem of a gateway: found by its port (ComPort, COM<n> below the gateway's dev folder)
// or, without one, by its IMEI among the gateway's ttyUSB devices, where its simulator
// appears as Link.
struct TModemSpec {
  std::string Name{}; // none: the gateway names it after its port
  int ComPort = 3;
  std::string Imei{}; // the simulator's answer to AT+CGSN; none: the simulator's own
  std::string SendPatterns{};
  std::vector<std::string> SimulatorOptions{};
  std::string Link = "ttyUSB0"; // below the gateway's dev folder, for a modem without a port
  std::string Pin{};            // the SIM's PIN in the configuration; none: no pin attribute
  bool Active = true;
};

// A modem simulator process (parlino-modemsim) with its device linked at a path, its control
// socket, log and output in a folder, named after a key (<key>.ctl, <key>.log, <key>.out).
// Killed (SIGKILL) at destruction.
class TSimulator {
public:
  // Starts it with aOptions besides its own and waits (10 s at most) for its link.
  TSimulator(const std::string& aFolder, const std::string& aKey, const std::string& aLink,
             const std::vector<std::string>& aOptions = {});
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  bool linked() const;
  // One control line ("deliver +4917... text", "unplug", "status"); the simulator's reply.
  std::string control(const std::string& aLine);
  std::string log() const;
  std::string output() const;
  // Lines of the log that begin with aEntry ("PDU "), after the time stamp.
  int count(const std::string& aEntry) const;
  // SIGKILL, and the link removed as an unplugged device's would be.
  void kill();
  const std::string& link() const { return fLink; }
  const std::string& controlPath() const { return fControl; }

private:
  std::string fControl;
  std::string fLog;
  std::string fOutput;
  std::string fLink;
  std::unique_ptr<testsupport::TChildProcess> fProcess;
};

// A log server (parlino-logserver) in a folder of its own, writing what it receives to
// <folder>/remote.log, with aArguments besides (--user, --password).
class TLogServer {
public:
  explicit TLogServer(std::vector<std::string> aArguments = {});
  ~TLogServer();
  TLogServer(const TLogServer&) = delete;
  TLogServer& operator=(const TLogServer&) = delete;

  // The first start takes a free port, a restart listens on the same one again; whether it
  // told its port in time.
  bool start();
  int stop(); // SIGTERM; the exit code
  int port() const { return fPort; }
  std::string log() const;
  std::string errors() const;

private:
  testsupport::TTempDir fDir;
  std::vector<std::string> fArguments;
  int fPort = 0;
  std::unique_ptr<testsupport::TChildProcess> fProcess;
};

// What a gateway is installed with.
struct TGatewaySetup {
  // The engine of the fresh database (of db/schema.sql) the installation makes for itself with
  // Accounts; none: the options name no database unless Options do. A gateway on a database
  // that others share takes that one instead (see TGatewayFixture).
  std::optional<dbtest::TDbEngine> Engine = dbtest::TDbEngine::server;
  std::vector<TAccount> Accounts{};
  // One simulator each, started with the installation; the default is one on COM3. None: no
  // Parlino.kvcfg is written at all.
  std::vector<TModemSpec> Modems{TModemSpec{}};
  // Options besides the defaults, or in place of the default of the same name. The defaults:
  // the database's Database, DatabaseHost, DatabaseUser and DatabasePassword; HTTPPort (a
  // free port), LogPath (<folder>/log/), LogLevel debug; with modems SerialDeviceDir
  // (<folder>/dev) and SMSCheckIntervall 600000 (received SMS come through the modem's
  // notices, polling plays no part).
  TOptionValues Options{};
  std::vector<std::string> Arguments{}; // for parlino, besides --options, --home and the delay
};

// One installation in a folder of its own: its simulators start with it, the gateway process
// at start(). The gateway is stopped (SIGTERM) at destruction, before the simulators end. Not
// thread-safe: one test thread drives it (its HTTP helpers may be called from several).
class TGatewayFixture {
public:
  // With a database of its own (when aSetup names an engine).
  explicit TGatewayFixture(TGatewaySetup aSetup);
  // On aDatabase, which other gateways may share; aSetup's Engine and Accounts do not apply.
  TGatewayFixture(dbtest::TTestDatabase& aDatabase, TGatewaySetup aSetup);
  virtual ~TGatewayFixture();
  TGatewayFixture(const TGatewayFixture&) = delete;
  TGatewayFixture& operator=(const TGatewayFixture&) = delete;

  // Sets an option before the next start (a folder of the installation, another database).
  void setOption(const std::string& aName, const std::string& aValue);

  // Writes the options file and the modem configuration and starts parlino; waits until its
  // log says (after this start) that it listens and that each active modem is activated, or,
  // given aReadyLine, that it listens and has written that line. A start that is not ready
  // within IC_STARTTIMEOUT is a failure of the running test (with the log); false then.
  bool start(const std::string& aReadyLine = {});
  // The same start without waiting for anything.
  void launch();
  int stop();  // SIGTERM, waited for; the exit code (0 when not running)
  void kill(); // SIGKILL, waited for
  bool running();
  // Sends SIGTERM; whether the process has ended within aLimit.
  bool stopsWithin(std::chrono::seconds aLimit);
  int pid() const;

  int port() const { return fPort; }
  std::string address() const { return "127.0.0.1:" + std::to_string(fPort); }
  const std::string& folder() const { return fDir.path(); }
  std::string file(const std::string& aName) const { return fDir.file(aName); }
  std::string dev() const { return fDir.file("dev"); }
  // Every file of the log folder, oldest first.
  std::string log() const;
  dbtest::TTestDatabase& database() { return *fDatabase; }

  TSimulator& simulator(std::size_t aIndex = 0) { return *fSimulators.at(aIndex); }
  const TSimulator& simulator(std::size_t aIndex = 0) const { return *fSimulators.at(aIndex); }
  std::size_t modemCount() const { return fSetup.Modems.size(); }
  // An SMS from aSender with aText, delivered at the first modem; the simulator must take it.
  void deliver(const std::string& aSender, const std::string& aText);

  httplib::Result get(const std::string& aTarget,
                      std::chrono::seconds aReadTimeout = std::chrono::seconds(60));
  // A form (application/x-www-form-urlencoded) posted to aTarget.
  httplib::Result post(const std::string& aTarget, const std::string& aForm);

private:
  void startSimulators();
  TOptionValues options() const;
  void writeModemConfiguration() const;
  std::string logFolder() const;

  TGatewaySetup fSetup;
  std::unique_ptr<dbtest::TTestDatabase> fOwnDatabase;
  dbtest::TTestDatabase* fDatabase = nullptr; // fOwnDatabase's or the shared one; none: null
  testsupport::TTempDir fDir;
  int fPort;
  std::vector<std::unique_ptr<TSimulator>> fSimulators;
  std::unique_ptr<testsupport::TChildProcess> fServer;
  int fStarts = 0;
};

// A test whose gateways share one database on the Firebird server (fDatabase), made in SetUp
// with aAccounts unless the server's runs are skipped (dbtest::requireEngine). A test that
// prepares more calls this SetUp first and returns when IsSkipped().
class TSharedDatabaseTest : public testing::Test {
protected:
  explicit TSharedDatabaseTest(std::vector<TAccount> aAccounts = {});
  void SetUp() override;

  std::unique_ptr<dbtest::TTestDatabase> fDatabase;

private:
  std::vector<TAccount> fAccounts;
};

} // namespace parlinotest
