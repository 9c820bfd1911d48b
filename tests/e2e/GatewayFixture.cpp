/*
 * Sets up a parlino installation for end-to-end tests and runs it as a child process. The
 * constructor creates the test database when an engine is given, adds the accounts, and starts one
 * modem simulator per modem spec, each linked under dev(), so the links exist before the gateway
 * looks for them. start() then writes parlino.reg from options() and Parlino.kvcfg from the modem
 * specs, launches parlino and reads the log folder until it is ready. stop() sends SIGTERM and
 * falls back to SIGKILL, and kill() sends SIGKILL at once. TLogServer and TSharedDatabaseTest are
 * smaller helpers of the same kind.
 */
#include "tests/e2e/GatewayFixture.h"

#include "store/Accounts.h"
#include "tests/support/LocalServices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace parlinotest {

using namespace testsupport;

namespace {

// Relative to the build tree. The same binary runs both as the simulator and, with --command, as
// the client that talks to it.
const std::string SC_MODEMSIM = "tools/modemsim/parlino-modemsim";

// Sets aName to aValue in aValues: in place of an earlier value, or added at the end.
void setValue(TOptionValues& aValues, const std::string& aName, const std::string& aValue) {
  // Only the first entry with aName is updated, so an entry keeps its place in the list. The list
  // order later sets the line order of parlino.reg.
  const auto found = std::find_if(aValues.begin(), aValues.end(),
                                  [&](const auto& aEntry) { return aEntry.first == aName; });
  if (found != aValues.end()) {
    found->second = aValue;
  } else {
    aValues.emplace_back(aName, aValue);
  }
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& aText, const std::string& aWord, std::size_t aFrom) {
  std::size_t found = 0;
  for (std::size_t at = aText.find(aWord, aFrom); at != std::string::npos;
       at = aText.find(aWord, at + 1)) {
    ++found;
  }
  return found;
}

// The <SMSConfiguration> entry of one modem in Parlino.kvcfg.
std::string modemEntry(const TModemSpec& aModem) {
  // A ComPort above 0 wins over the Imei, and only one of the two is written. The baud rate is
  // always br115200, and an empty Name, SendPatterns or Pin leaves out its attribute.
  return std::string("<SMSConfiguration type=\"serialmodem\" active=\"") +
         (aModem.Active ? "true" : "false") + "\"" +
         (aModem.Name.empty() ? std::string() : " name=\"" + aModem.Name + "\"") +
         "><Modemconfig baudrate=\"br115200\"" +
         (aModem.ComPort > 0 ? " comport=\"" + std::to_string(aModem.ComPort) + "\""
                             : " imei=\"" + aModem.Imei + "\"") +
         (aModem.SendPatterns.empty() ? std::string()
                                      : " sendpatterns=\"" + aModem.SendPatterns + "\"") +
         (aModem.Pin.empty() ? std::string() : " pin=\"" + aModem.Pin + "\"") +
         "/></SMSConfiguration>";
}

} // namespace

// The caller's arguments go after the fixed ones. stdout and stderr are written to aOutputName
// inside aFolder.
std::unique_ptr<TChildProcess> startParlino(const std::string& aFolder,
                                            const std::string& aStartupDelayMs,
                                            const std::string& aOutputName,
                                            const std::vector<std::string>& aArguments) {
  std::vector<std::string> arguments{"--startup-delay-ms",     aStartupDelayMs, "--options",
                                     aFolder + "/parlino.reg", "--home",        aFolder};
  arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
  return std::make_unique<TChildProcess>(buildPath("apps/parlino/parlino"), arguments, aFolder,
                                         aFolder + "/" + aOutputName);
}

// True when the shell's command -v finds aName, meaning it exits with 0.
bool programOnPath(const std::string& aName) {
  return std::system(("command -v " + aName + " >/dev/null 2>&1").c_str()) == 0;
}

// Each quote ends the quoted text, adds an escaped quote and opens a new one, so it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::string& aText) {
  std::string result = "'";
  for (const char c : aText) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

// The password is stored as its MD5. Each send or receive pattern gets its own row with a
// generator id, so an empty pattern list adds no row.
void addAccounts(dbtest::TTestDatabase& aDatabase, const std::vector<TAccount>& aAccounts) {
  for (const TAccount& account : aAccounts) {
    aDatabase.exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                   "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (:0, :1, :2, :3, :4, "
                   "current_timestamp, 0)",
                   {account.Id, account.Name, encodeMD5(account.Password),
                    account.Active ? "true" : "false", account.Type});
    for (const std::string& pattern : account.SendPatterns) {
      aDatabase.exec("insert into SMSSERVER_OUTPATTERNS (ID, ACCOUNTID, PATTERN) values "
                     "(gen_id(SMSSERVER_OUTPATTERNS_GEN, 1), :0, :1)",
                     {account.Id, pattern});
    }
    for (const std::string& pattern : account.ReceivePatterns) {
      aDatabase.exec("insert into SMSSERVER_INPATTERNS (ID, ACCOUNTID, PATTERN) values "
                     "(gen_id(SMSSERVER_INPATTERNS_GEN, 1), :0, :1)",
                     {account.Id, pattern});
    }
  }
}

// The files are named after aKey, for example sim0.ctl, sim0.log and sim0.out. The result of the
// wait is ignored here; callers check linked() themselves.
TSimulator::TSimulator(const std::string& aFolder, const std::string& aKey,
                       const std::string& aLink, const std::vector<std::string>& aOptions)
    : fControl(aFolder + "/" + aKey + ".ctl"), fLog(aFolder + "/" + aKey + ".log"),
      fOutput(aFolder + "/" + aKey + ".out"), fLink(aLink) {
  std::vector<std::string> arguments{"--link", aLink, "--control", fControl, "--log", fLog};
  arguments.insert(arguments.end(), aOptions.begin(), aOptions.end());
  fProcess = std::make_unique<TChildProcess>(buildPath(SC_MODEMSIM), arguments, aFolder, fOutput);
  waitFor([&] { return linked(); });
}

TSimulator::~TSimulator() {
  kill();
}

bool TSimulator::linked() const {
  return ::access(fLink.c_str(), F_OK) == 0;
}

// The simulator may answer with several lines. Only the last one that is not empty is returned,
// and if there is a single line, rfind gives npos and npos + 1 is 0, so the whole reply is
// returned.
std::string TSimulator::control(const std::string& aLine) {
  // The simulator's own client sends the line; its output collects the replies, one a line.
  const std::string output = fControl + ".out";
  TChildProcess client(buildPath(SC_MODEMSIM), {"--control", fControl, "--command", aLine}, {},
                       output);
  client.wait();
  std::string reply = readFile(output);
  while (!reply.empty() && reply.back() == '\n') {
    reply.pop_back();
  }
  return reply.substr(reply.rfind('\n') + 1);
}

std::string TSimulator::log() const {
  return readFile(fLog);
}

std::string TSimulator::output() const {
  return readFile(fOutput);
}

// The entry must begin at column 24 and is matched as a prefix. So "ACKNOWLEDGED" does not count a
// "NOT-ACKNOWLEDGED" line, but "NOT-ACKNOWLEDGED" does count "NOT-ACKNOWLEDGED stored".
int TSimulator::count(const std::string& aEntry) const {
  std::istringstream lines(log());
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    // "yyyy-mm-dd hh:mm:ss.zzz " before the entry
    found += line.size() > 24 && line.compare(24, aEntry.size(), aEntry) == 0;
  }
  return found;
}

// Can be called more than once, since the destructor calls it again. Removing the link keeps a
// later simulator on the same path from being seen as linked before it is.
void TSimulator::kill() {
  if (fProcess) {
    fProcess->signal(SIGKILL);
    fProcess->wait();
    fProcess.reset();
    ::unlink(fLink.c_str()); // a killed simulator leaves its link behind
  }
}

TLogServer::TLogServer(std::vector<std::string> aArguments) : fArguments(std::move(aArguments)) {}

TLogServer::~TLogServer() = default;

// The port file is emptied first, so the wait only sees the port this process writes. fPort,
// passed in as the starting value, is then replaced by the port that was read.
bool TLogServer::start() {
  const std::string portFile = fDir.file("logserver.port");
  writeFile(portFile, "");
  std::vector<std::string> arguments{"--port",   std::to_string(fPort),  "--port-file", portFile,
                                     "--output", fDir.file("remote.log")};
  arguments.insert(arguments.end(), fArguments.begin(), fArguments.end());
  fProcess = std::make_unique<TChildProcess>(buildPath("tools/logserver/parlino-logserver"),
                                             arguments, fDir.path(), fDir.file("logserver.err"));
  if (!waitFor([&] { return !readFile(portFile).empty(); })) {
    return false;
  }
  fPort = std::stoi(readFile(portFile));
  return true;
}

// Returns the exit code after SIGTERM, or 0 when the server is not running.
int TLogServer::stop() {
  if (!fProcess) {
    return 0;
  }
  fProcess->signal(SIGTERM);
  const int code = fProcess->wait();
  fProcess.reset();
  return code;
}

std::string TLogServer::log() const {
  return readFile(fDir.file("remote.log"));
}

std::string TLogServer::errors() const {
  return readFile(fDir.file("logserver.err"));
}

// Only this constructor owns a database and adds the setup's accounts to it. The other one uses
// the caller's database as it is.
TGatewayFixture::TGatewayFixture(TGatewaySetup aSetup)
    : fSetup(std::move(aSetup)), fPort(freeLoopbackPort()) {
  if (fSetup.Engine) {
    fOwnDatabase = std::make_unique<dbtest::TTestDatabase>(*fSetup.Engine);
    fDatabase = fOwnDatabase.get();
    addAccounts(*fDatabase, fSetup.Accounts);
  }
  startSimulators();
}

TGatewayFixture::TGatewayFixture(dbtest::TTestDatabase& aDatabase, TGatewaySetup aSetup)
    : fSetup(std::move(aSetup)), fDatabase(&aDatabase), fPort(freeLoopbackPort()) {
  startSimulators();
}

TGatewayFixture::~TGatewayFixture() {
  stop();
}

// The link is dev()/COMn when ComPort is above 0, and otherwise dev() followed by modem.Link. An
// Imei becomes --serial ahead of the spec's own simulator options. The keys follow the index:
// sim0, sim1 and so on.
void TGatewayFixture::startSimulators() {
  ::mkdir(dev().c_str(), 0755);
  for (std::size_t i = 0; i < fSetup.Modems.size(); ++i) {
    const TModemSpec& modem = fSetup.Modems[i];
    const std::string link =
        dev() + "/" + (modem.ComPort > 0 ? "COM" + std::to_string(modem.ComPort) : modem.Link);
    std::vector<std::string> options;
    if (!modem.Imei.empty()) {
      options = {"--serial", modem.Imei};
    }
    options.insert(options.end(), modem.SimulatorOptions.begin(), modem.SimulatorOptions.end());
    fSimulators.push_back(
        std::make_unique<TSimulator>(folder(), "sim" + std::to_string(i), link, options));
    EXPECT_TRUE(fSimulators.back()->linked()) << fSimulators.back()->output();
  }
}

void TGatewayFixture::setOption(const std::string& aName, const std::string& aValue) {
  setValue(fSetup.Options, aName, aValue);
}

// Defaults come first: the database settings, HTTPPort, LogPath, LogLevel debug, and with modems
// SerialDeviceDir and SMSCheckIntervall 600000. The setup's options then replace them in place or
// are appended, so LogLevel "info" replaces "debug".
TOptionValues TGatewayFixture::options() const {
  TOptionValues values;
  if (fDatabase != nullptr) {
    const TFbConnectionSettings& database = fDatabase->settings();
    values = {{"Database", database.Name},
              {"DatabaseHost", database.Host},
              {"DatabaseUser", database.Username},
              {"DatabasePassword", database.Password}};
  }
  values.insert(values.end(), {{"HTTPPort", std::to_string(fPort)},
                               {"LogPath", fDir.file("log") + "/"},
                               {"LogLevel", "debug"}});
  if (!fSetup.Modems.empty()) {
    values.insert(values.end(), {{"SerialDeviceDir", dev()}, {"SMSCheckIntervall", "600000"}});
  }
  for (const auto& [name, value] : fSetup.Options) {
    setValue(values, name, value);
  }
  return values;
}

void TGatewayFixture::writeModemConfiguration() const {
  if (fSetup.Modems.empty()) {
    return;
  }
  std::string entries;
  for (const TModemSpec& modem : fSetup.Modems) {
    entries += modemEntry(modem);
  }
  writeFile(fDir.file("Parlino.kvcfg"), "<kvsmssenderconfiguration><SMSConfigurations>" + entries +
                                            "</SMSConfigurations></kvsmssenderconfiguration>");
}

// A relative or empty LogPath is resolved under the fixture's folder. Trailing slashes are
// removed, so ".../log/" becomes ".../log".
std::string TGatewayFixture::logFolder() const {
  std::string path;
  for (const auto& [name, value] : options()) {
    if (name == "LogPath") {
      path = value;
    }
  }
  if (path.empty() || path.front() != '/') {
    path = fDir.file(path);
  }
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Every option becomes a REGEDIT4 value line with CRLF endings. fStarts gives each launch its own
// parlinoN.out, so an earlier run's output stays readable.
void TGatewayFixture::launch() {
  std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n";
  for (const auto& [name, value] : options()) {
    text += "\"" + name + "\"=\"" + value + "\"\r\n";
  }
  writeFile(fDir.file("parlino.reg"), text);
  // As the package installs it: the database password is not for every user.
  chmod(fDir.file("parlino.reg").c_str(), 0640);
  writeModemConfiguration();
  fServer =
      startParlino(folder(), "0", "parlino" + std::to_string(++fStarts) + ".out", fSetup.Arguments);
}

// Only log text after the size taken before the launch counts. With two active modems and no
// aReadyLine, two "serial modem activated (" lines are needed in addition to "HTTP server
// listening"; inactive modems are not counted.
bool TGatewayFixture::start(const std::string& aReadyLine) {
  const std::size_t before = log().size();
  launch();
  const std::size_t activeModems = static_cast<std::size_t>(
      std::count_if(fSetup.Modems.begin(), fSetup.Modems.end(),
                    [](const TModemSpec& aModem) { return aModem.Active; }));
  // The modems may be active before the port listens: both are waited for.
  const bool ready = waitFor(
      [&] {
        const std::string text = log();
        if (text.find("HTTP server listening", before) == std::string::npos) {
          return false;
        }
        return aReadyLine.empty()
                   ? occurrences(text, "serial modem activated (", before) >= activeModems
                   : text.find(aReadyLine, before) != std::string::npos;
      },
      IC_STARTTIMEOUT);
  EXPECT_TRUE(ready) << "the gateway did not get ready in time:\n" << log();
  return ready;
}

// A result of -1 is treated as a wait that ran out. The last 4000 characters of the log are
// reported, and the process is killed so the test can end.
int TGatewayFixture::stop() {
  if (!fServer) {
    return 0;
  }
  fServer->signal(SIGTERM);
  const int code = fServer->wait();
  if (code == -1) {
    // Hung in its stop: what it logged last says where; it is killed so that the test ends.
    const std::string text = log();
    ADD_FAILURE() << "the gateway did not stop in time; its log ends:\n"
                  << text.substr(text.size() - std::min<std::size_t>(text.size(), 4000));
    fServer->signal(SIGKILL);
    fServer->wait();
  }
  fServer.reset();
  return code;
}

// Unlike stop(), the gateway gets no chance to finish anything, and a later start() launches it
// anew.
void TGatewayFixture::kill() {
  if (fServer) {
    fServer->signal(SIGKILL);
    fServer->wait();
    fServer.reset();
  }
}

bool TGatewayFixture::running() {
  return fServer && fServer->running();
}

// Sends SIGTERM but keeps fServer. Returns true when the process ended within aLimit.
bool TGatewayFixture::stopsWithin(std::chrono::seconds aLimit) {
  if (!fServer) {
    return true;
  }
  fServer->signal(SIGTERM);
  return fServer->wait(aLimit) != -1;
}

int TGatewayFixture::pid() const {
  return fServer ? fServer->pid() : -1;
}

// Joins every file in the log folder, in the order listDirectory returns them.
std::string TGatewayFixture::log() const {
  const std::string folder = logFolder();
  std::string text;
  for (const std::string& name : listDirectory(folder)) {
    text += readFile(folder + "/" + name);
  }
  return text;
}

void TGatewayFixture::deliver(const std::string& aSender, const std::string& aText) {
  const std::string reply = simulator().control("deliver " + aSender + " " + aText);
  EXPECT_EQ(reply.substr(0, 2), "OK") << reply;
}

// A new client is made for each request, so no connection is kept between calls.
httplib::Result TGatewayFixture::get(const std::string& aTarget,
                                     std::chrono::seconds aReadTimeout) {
  httplib::Client client("127.0.0.1", fPort);
  client.set_read_timeout(aReadTimeout);
  return client.Get(aTarget);
}

httplib::Result TGatewayFixture::post(const std::string& aTarget, const std::string& aForm) {
  httplib::Client client("127.0.0.1", fPort);
  client.set_read_timeout(60, 0);
  return client.Post(aTarget, aForm, "application/x-www-form-urlencoded");
}

TSharedDatabaseTest::TSharedDatabaseTest(std::vector<TAccount> aAccounts)
    : fAccounts(std::move(aAccounts)) {}

// Returns before creating the database when the server engine is skipped, so fDatabase stays empty
// for skipped tests.
void TSharedDatabaseTest::SetUp() {
  dbtest::requireEngine(dbtest::TDbEngine::server);
  if (IsSkipped()) {
    return;
  }
  fDatabase = std::make_unique<dbtest::TTestDatabase>(dbtest::TDbEngine::server);
  addAccounts(*fDatabase, fAccounts);
}

} // namespace parlinotest
