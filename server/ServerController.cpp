/*
 * Builds the gateway core, wires its parts together through callbacks, and publishes the one
 * controller in gController. IWServerControllerBaseCreate starts things in a fixed order: startup
 * delay and options, queue and rule options, configuration, database, side stores, watches, queue
 * sharing, housekeeping, senders, and last the serial modem. IWServerControllerBaseDestroy does
 * the reverse: it waits for activations, lets senders finish the part in hand, deactivates the
 * modem, stops the services and disconnects. HTTP requests the framework does not handle go first
 * to path handlers, then to health, USSD and the commands, and each one is counted with its
 * status.
 */
#include "server/ServerController.h"

#include "inbox/MessageFiles.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "logging/KvLoggerMessageFilter.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "webframework/WebParkedAnswer.h"
#include "webframework/WebRequestHead.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace {
constexpr const char* SC_MODULE = SC_LOGMODULE_SERVERCONTROLLER;
// How often kept parts of long SMS are checked for a message that timed out.
constexpr std::chrono::minutes IC_PARTSCHECKINTERVAL{1};
// Used as a deadline in IWServerControllerBaseDestroy; the destructor waits for activations
// without any limit.
constexpr std::chrono::seconds IC_ACTIVATIONSTOPWAIT{10};
// Given to each sender's finish in turn, after every sender has already been asked to finish, so
// the senders wind down together rather than one after another.
constexpr std::chrono::seconds IC_SENDERSTOPWAIT{5};
// Set at the end of the constructor and cleared by the destructor only while it still points to
// that controller; both accessors below read it.
std::atomic<TIWServerController*> gController{nullptr};

// The options file holds the database password: others than its owner and group (the
// service's user) should not read it.
void warnOfReadableOptionsFile(const std::string& aFile) {
  // The warning appears only when the check itself succeeds and reports the file as exposed; a
  // check that fails says nothing.
  if (bool exposed = false; platform::isReadableByOthers(aFile, exposed) && exposed) {
    Logger().warn(SC_MODULE,
                  "options file " + aFile +
                      " is readable by every user; it holds the database password: chmod o-r " +
                      aFile,
                  KVLCAT_OPTIONS, nullptr);
  }
}
} // namespace

// Returns the controller the constructor published; hasIWServerController asks the same question
// without the assert.
TIWServerController& IWServerController() {
  TIWServerController* controller = gController.load();
  assert(controller != nullptr && "the controller exists from start to end of the application");
  return *controller;
}

bool hasIWServerController() {
  return gController.load() != nullptr;
}

// fQueueStore, fCommands and fInbox receive *fDatabase, so fDatabase has to be declared, and thus
// built, before them.
TIWServerController::TIWServerController(TServerStartParameters aParameters)
    : fParameters(std::move(aParameters)), fDatabase(std::make_unique<TBizDatabase>()),
      fQueueStore(*fDatabase), fOutbox(platform::programHome() + SC_SENTFOLDER),
      fQueue(fQueueStore), fMatcher(fQueueStore),
      fCommands(*fDatabase, fRouter, fQueue, fLogonThrottle),
      fInbox(*fDatabase, platform::programHome() + SC_RECEIVEDFOLDER),
      fUSSD(
          *this,
          [this](const std::string& aCode, std::string& aAnswer) {
            // serialModem() is looked up on every USSD request, so the request goes to whichever
            // modem serves then, not to the one present at construction.
            return serialModem().sendUSSD(aCode, aAnswer);
          },
          fLogonThrottle) {
  // Builds modems from no entries so fModems exists before any options are read; loadConfiguration
  // builds them again from the file.
  createModems({});
  // SMS that could not be stored while the database was away wait in the modems: they are
  // read again as soon as it is back, not only at the next polling.
  fDatabase->OnReconnected = [this] {
    for (const auto& modem : fModems) {
      modem->driver().requestFullRead();
    }
  };
  // Every modem's sender looks at once; each takes what its modem may send.
  fQueue.OnEnqueued = [this] { wakeSenders(); };
  // A router release of untried messages can make them sendable, so it wakes the senders as an
  // enqueue does.
  fRouter.OnReleasedUntried = [this] { wakeSenders(); };
  fCommands.IsModemName = [this](const std::string& aName) { return fRouter.has(aName); };
  fCommands.ModemSendsTo = [this](const std::string& aReceiver, const std::string& aModem) {
    return fRouter.anyModemSendsTo(aReceiver, aModem);
  };
  // Changes the matcher finds are passed to the queue so that queue state follows them.
  fMatcher.OnMessageChanged = [this](const TQueuedSMS& aMessage) { fQueue.stateChanged(aMessage); };
  fInbox.setRules(&fReceiveRules);
  fCommands.MayMarkTransactional = [this](int aAccountId) {
    return fNumberLists.transactionalAllowed(aAccountId);
  };
  // Published only after every callback is set, so anyone who reaches the controller through
  // IWServerController finds it fully wired.
  gController.store(this);
}

// Housekeeper and senders stop first so no new work starts. The database is disconnected before
// fModems is cleared because OnReconnected walks fModems; if a reconnect landed after the clear,
// it would find no modems.
TIWServerController::~TIWServerController() {
  fHousekeeper.stop();
  for (const auto& sender : fSenders) {
    sender->stop();
  }
  stopQueueSharing();
  waitForActivations();
  try {
    fDatabase->disconnect(); // ends the attempts to reconnect, whose event reaches the modem
  } catch (const std::exception&) {
    // done by the destroy hook normally; nothing is left to report to here
  }
  fModems.clear();
  TIWServerController* self = this;
  // Clears the global only if it still points to this object, so a controller published later
  // stays published.
  gController.compare_exchange_strong(self, nullptr);
}

void TIWServerController::logToFile(TKvLoggerLevel aLevel, const std::string& aModuleName,
                                    const std::string& aMsg) {
  Logger().log(aLevel, aModuleName, aMsg, KVLCAT_NONE, nullptr);
}

void TIWServerController::IWServerControllerBaseCreate() {
  fSerialModemActive = false;
  // Default used until loadOptions reads the file and sets up file logging from it.
  fOptions.LogPath = "./log/";
  loadOptions();
  fCommands.setMaxSMSParts(fOptions.MaxSMSParts);
  applyQueueOptions();
  applyRuleOptions();
  fInbox.setConcatTimeout(std::chrono::minutes(fOptions.ConcatTimeoutMinutes));
  // Received SMS whose message file is written and whose row is not stored yet.
  fInbox.setFiledJournal(platform::programHome() + "Parlino.filedsms");
  logToFile(KVLL_INFO, SC_MODULE, "starting...");
  loadConfiguration();
  logToFile(KVLL_INFO, SC_MODULE, "connect...");
  fDatabase->setCachedGenerators(fOptions.CachedGenerators);
  // A failed connect is only logged; the start goes on without the database.
  try {
    fDatabase->connect(databaseSettings());
    logToFile(KVLL_INFO, SC_MODULE, "connected");
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_MODULE, std::string("on connect: ") + e.what());
  }
  fNumberLists.setSettings(databaseSettings());
  fNumberLists.connect(); // a failure is logged; each question tries again
  // The queue asks fNumberLists whether a send is permitted.
  fQueue.setSendPermission(&fNumberLists);
  fRuleStore.setSettings(databaseSettings());
  fRuleStore.connect(); // a failure is logged; each SMS tries again
  fPartsWatch.start(IC_PARTSCHECKINTERVAL);
  fRegistry.setIdentity(gatewayIdentity());
  fRegistry.start(std::chrono::seconds(fOptions.HeartbeatSeconds));
  // Comes after applyQueueOptions, which fills in the Owner and Lease in fSenderSettings that this
  // uses.
  startQueueSharing();
  startHousekeeping();
  // Senders start before the modem is activated.
  for (const auto& sender : fSenders) {
    sender->start();
  }
  activateSerialModem();
}

// Uses fSenderSettings.Owner, so it must run after applyQueueOptions has set it.
void TIWServerController::startHousekeeping() {
  THousekeepingSettings settings;
  settings.KeepReceivedDays = fOptions.KeepReceivedDays;
  settings.KeepSentDays = fOptions.KeepSentDays;
  settings.KeepQueueDays = fOptions.KeepQueueDays;
  settings.KeepEventsDays = fOptions.KeepEventsDays;
  fHousekeeper.configure(databaseSettings(), fSenderSettings.Owner, settings);
  fHousekeeper.start();
}

void TIWServerController::applyRuleOptions() {
  TReceiveRulesSettings rules;
  rules.ReplyPause = std::chrono::minutes(fOptions.RuleReplyPauseMinutes);
  rules.OptOutKeywords = foldedKeywords(fOptions.OptOutKeywords);
  rules.OptInKeywords = foldedKeywords(fOptions.OptInKeywords);
  rules.OptOutAllAccounts = fOptions.OptOutAllAccounts;
  rules.OptOutConfirmation = fOptions.OptOutConfirmation;
  rules.OptInConfirmation = fOptions.OptInConfirmation;
  fReceiveRules.setSettings(std::move(rules));
}

void TIWServerController::applyQueueOptions() {
  TSMSQueueSettings queue = fQueue.getSettings();
  queue.MaxParts = fOptions.MaxSMSParts;
  queue.StatusReports = fOptions.StatusReports;
  queue.ClientRefHours = fOptions.ClientRefHours;
  queue.MaxQueued = fOptions.MaxQueued;
  queue.MaxQueuedPerAccount = fOptions.MaxQueuedPerAccount;
  // One gateway process per host and HTTP port: its claims and its waiting clients' messages
  // are known as its own after a restart.
  queue.Owner = platform::computerName() + ":" + std::to_string(fOptions.HTTPPort);
  fQueue.setSettings(queue);
  TSMSSenderSettings sender;
  sender.Owner = queue.Owner;
  // Emptied first so the list holds only the configured pauses in their configured order;
  // SendRetryPausesMs of {1000, 5000} gives 1 s and then 5 s.
  sender.RetryPauses.clear();
  for (const int pause : fOptions.SendRetryPausesMs) {
    sender.RetryPauses.push_back(std::chrono::milliseconds(pause));
  }
  sender.Lease = std::chrono::seconds(fOptions.LeaseSeconds);
  fSenderSettings = sender;
  // Replaces the existing senders with new ones that use these settings.
  createSenders();
}

void TIWServerController::startQueueSharing() {
  fQueueSharing.OnInserted = [this] { wakeSenders(); };
  // Queue sharing attaches only while the main database connection is up.
  fQueueSharing.MayAttach = [this] { return fDatabase->isConnected(); };
  fQueueSharing.start(databaseSettings(), fSenderSettings.Owner, fSenderSettings.Lease);
}

void TIWServerController::stopQueueSharing() {
  fQueueSharing.stop();
}

// Every existing sender is stopped and dropped, then one is built for each modem from a copy of
// fSenderSettings plus that modem's name and send patterns. With three modems, only the first
// sender gets RecoverAtStart.
void TIWServerController::createSenders() {
  for (const auto& sender : fSenders) {
    sender->stop();
  }
  fSenders.clear();
  for (const auto& modem : fModems) {
    TSMSSenderSettings settings = fSenderSettings;
    settings.Router = &fRouter;
    settings.ModemName = modem->name();
    settings.SendPatterns = modem->entry().SendPatterns;
    // One sender settles what a process of this name left: the others wait for it, so that
    // none of their own claims is taken for a claim of the process's earlier life.
    settings.RecoverAtStart = fSenders.empty();
    fSenders.push_back(std::make_unique<TSMSSender>(fQueueStore, modem->connection(), fQueue,
                                                    fOutbox, fMatcher, settings));
    // Each sent message is counted at the current UTC time.
    fSenders.back()->OnMessageSent = [this](const TQueuedSMS&) { fCounters.countSent(NowUTC()); };
  }
}

void TIWServerController::wakeSenders() {
  for (const auto& sender : fSenders) {
    sender->wake();
  }
}

// Senders are asked to finish before the modem is deactivated, so the part being sent can still
// get its answer from the modem.
void TIWServerController::IWServerControllerBaseDestroy() {
  // An activation under way ends before the modem goes down; one that takes longer than
  // IC_ACTIVATIONSTOPWAIT (a SIM slow to take its PIN, a modem that answers late) is cut short.
  waitForActivations(std::chrono::steady_clock::now() + IC_ACTIVATIONSTOPWAIT);
  // The part being sent gets its answer first, if it comes soon; a modem that keeps it
  // longer is cut off, and that part is recorded as uncertain.
  bool finished = true;
  for (const auto& sender : fSenders) {
    sender->requestFinish();
  }
  for (const auto& sender : fSenders) {
    // finish is called before the && so every sender finishes even after one has reported false;
    // written the other way round, short-circuiting would skip the remaining senders.
    finished = sender->finish(IC_SENDERSTOPWAIT) && finished;
  }
  if (!finished) {
    logToFile(KVLL_WARN, SC_MODULE, "the send under way is cut short by the stop");
  }
  // Comes after the senders are done with the modem, and before they are stopped and the services
  // shut down.
  deactivateSerialModem();
  for (const auto& sender : fSenders) {
    sender->stop();
  }
  stopQueueSharing();
  fHousekeeper.stop();
  fPartsWatch.stop();
  fRegistry.stop();
  fRuleStore.disconnect();
  fNumberLists.disconnect();
  try {
    fDatabase->disconnect();
    logToFile(KVLL_INFO, SC_MODULE, "disconnected");
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_MODULE, std::string("on disconnect: ") + e.what());
  }
  logToFile(KVLL_INFO, SC_MODULE, "...stopped");
}

// Every exception is marked handled and logged with its type and message; nothing is rethrown.
void TIWServerController::IWServerControllerBaseException(const std::exception& AException,
                                                          bool& Handled) {
  Handled = true;
  logToFile(KVLL_ERROR, SC_MODULE,
            "exception of type \"" + exceptionClassName(&AException) + "\" with message: \"" +
                AException.what() + "\"");
}

// The flag is set under the lock before notifying, so a waiter that checks it later still sees the
// interruption.
void TIWServerController::interruptStartupDelay() {
  {
    TScopedLock lock(fCSStartupDelay);
    fStartupInterrupted = true;
  }
  fStartupDelayWake.notifyAll();
}

// The deadline is fixed once, so each pass of the loop waits until the same moment. The loop ends
// when the flag is set or waitUntil returns false. A StartupDelay of zero puts the deadline at the
// start of the wait.
void TIWServerController::waitStartupDelay() {
  const auto deadline = std::chrono::steady_clock::now() + fParameters.StartupDelay;
  TUniqueLock lock(fCSStartupDelay);
  while (!fStartupInterrupted && fStartupDelayWake.waitUntil(lock, deadline)) {
  }
}

void TIWServerController::loadOptions() {
  // The delay comes before the options file is read.
  waitStartupDelay();
  readServerOptions(fParameters.OptionsFile, fOptions);

  TKvLogger& logger = Logger();
  logger.initializeFileLogging("Parlino", platform::nativePath(fOptions.LogPath), "Parlino", 10,
                               KVLFS_NEWFILES);
  logger.setCurrentLevel(fOptions.LogLevel);
  logger.info(SC_MODULE,
              "options loaded: db=" + fOptions.DatabaseHost + ":" +
                  std::to_string(fOptions.DatabasePort) + ":" + fOptions.DatabaseName +
                  "; port=" + std::to_string(fOptions.HTTPPort) +
                  "; loglevel=" + convertLevelToString(logger.getCurrentLevel(), false) +
                  "; logpath=" + fOptions.LogPath,
              KVLCAT_OPTIONS, nullptr);
  if (fOptions.LogToServer) {
    setupServerLogging();
  }
  // Runs after file logging is set up, so the warning reaches the log file.
  warnOfReadableOptionsFile(fParameters.OptionsFile);
}

void TIWServerController::setupServerLogging() {
  TKvLogger& logger = Logger();
  const std::string application = "Parlino";
  // target goes into the log, so the password is left out of it.
  const std::string target = "app=" + application + "; host=" + fOptions.LogServerHost +
                             "; port=" + std::to_string(fOptions.LogServerPort) +
                             "; user=" + fOptions.LogServerUser;
  try {
    TKvLoggerMessageFilterLevelSet levels;
    levels.setLevelAndAbove(fOptions.LogServerLevel);
    logger.initializeServerTCPLogging(application, fOptions.LogServerHost, fOptions.LogServerPort,
                                      fOptions.LogServerMachineIdent, 10, fOptions.LogServerUser,
                                      fOptions.LogServerPasswd, levels.getLevelSet());
    logger.info(SC_MODULE, "log to server activated: " + target, KVLCAT_OPTIONS, nullptr);
  } catch (const std::exception& e) {
    logger.error(SC_MODULE, "log to server NOT! activated: " + target + "; exception=" + e.what(),
                 KVLCAT_OPTIONS, nullptr);
  }
}

// Built anew from fOptions on every call, so it always reflects the options as they stand.
TBizDatabaseSettings TIWServerController::databaseSettings() const {
  TBizDatabaseSettings settings;
  settings.Name = fOptions.DatabaseName;
  settings.Host = fOptions.DatabaseHost;
  settings.Port = fOptions.DatabasePort;
  settings.Username = fOptions.DatabaseUsername;
  settings.Password = fOptions.DatabasePassword;
  settings.Role = fOptions.DatabaseRole;
  settings.Encoding = fOptions.DatabaseEncoding;
  return settings;
}

std::string TIWServerController::configurationFileName() const {
  return platform::programHome() + SC_CONFIGFILENAME;
}

// Returns true only when the file was read and named at least one modem. A missing file returns
// false. A read error also returns false, and in both cases the modems are rebuilt from no
// entries.
bool TIWServerController::loadConfiguration() {
  bool result = false;
  const std::string fileName = configurationFileName();
  // The PIN is a secret of the SIM: the log shows whether there is one, never its digits.
  auto portAndPin = [](const TSerialModemEntry& aEntry) {
    return "comport=COM" + std::to_string(aEntry.CommPort) +
           "; pin=" + (aEntry.Pin.empty() ? "" : "****");
  };
  if (!platform::fileExists(fileName)) {
    createModems({});
    logToFile(KVLL_WARN, SC_MODULE,
              "config file NOT loaded, defaults were set: " + portAndPin(serialModemSettings()));
    return false;
  }
  logToFile(KVLL_INFO, SC_MODULE, "config file found...: " + fileName);
  std::string text;
  std::vector<TSerialModemEntry> entries;
  if (auto read = platform::readWholeFile(fileName, text); !read) {
    Logger().error(SC_MODULE, "error reading xml config file: " + read.message(), KVLCAT_OPTIONS,
                   nullptr);
  } else {
    const TServerConfiguration configuration = parseServerConfiguration(text);
    if (!configuration.Error.empty()) {
      Logger().error(SC_MODULE, "error reading xml config file: " + configuration.Error,
                     KVLCAT_OPTIONS, nullptr);
    }
    // A parse error is logged, but whatever modem entries were parsed are still used.
    entries = configuration.SerialModems;
    result = !entries.empty();
  }
  for (const TSerialModemEntry& entry : entries) {
    if (!entry.Error.empty()) {
      Logger().error(SC_MODULE,
                     "configuration error: " + entry.Error + "; the serial modem stays inactive",
                     KVLCAT_OPTIONS, nullptr);
    }
    if (!entry.Pin.empty() && !isValidPin(entry.Pin)) {
      Logger().error(
          SC_MODULE,
          "configuration error: the PIN is not 4 to 8 digits; it is never sent to the SIM",
          KVLCAT_OPTIONS, nullptr);
    }
  }
  std::vector<std::string> warnings;
  // drivenModems chooses the modems to run from the entries and collects warnings, which are
  // logged once the modems exist.
  createModems(drivenModems(entries, warnings));
  for (const std::string& warning : warnings) {
    Logger().warn(SC_MODULE, "configuration: " + warning, KVLCAT_OPTIONS, nullptr);
  }
  logToFile(KVLL_INFO, SC_MODULE, "config file loaded: " + portAndPin(serialModemSettings()));
  // Modems from the second one on are logged with their label.
  for (std::size_t i = 1; i < fModems.size(); ++i) {
    logToFile(KVLL_INFO, SC_MODULE,
              "config file loaded: modem " + fModems[i]->label() + ": " +
                  portAndPin(fModems[i]->entry()));
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// The HTTP commands (TSMSCommands)

void TIWServerController::IWServerControllerBaseInvalidCommand(const TWebRequest& ARequest,
                                                               TWebResponse& AResponse) {
  // Requests under a registered prefix go to its handler, whatever their method; a method
  // HTTP does not know goes to the commands, which answer it as an unknown request.
  const auto handler =
      std::find_if(fPathHandlers.begin(), fPathHandlers.end(),
                   [&](const auto& aEntry) { return ARequest.Path.starts_with(aEntry.first); });
  // Prefixes are tried in registration order and the first match wins. A request with a
  // nonstandard method skips health and USSD; any other request goes to the commands only when
  // neither health nor USSD takes it.
  if (handler != fPathHandlers.end()) {
    handler->second(ARequest, AResponse);
  } else if (!isStandardWebMethod(ARequest.Method) ||
             (!fHealth.dispatch(ARequest, AResponse) && !fUSSD.dispatch(ARequest, AResponse))) {
    fCommands.dispatch(ARequest, AResponse);
  }
  // A parked answer is counted later with the status it is finally sent with. The return keeps it
  // from also being counted now.
  if (AResponse.Park) {
    // Counted with the status its answer goes out with, when that is known.
    AResponse.Park->whenAnswered(
        [this, path = ARequest.Path](int aStatus) { fCounters.countRequest(path, aStatus); });
    return;
  }
  fCounters.countRequest(ARequest.Path, AResponse.Status);
}

// Since the first matching prefix wins, registering "/api" before "/api/x" sends "/api/x/y" to the
// "/api" handler.
void TIWServerController::registerPathHandler(std::string aPrefix, TPathHandler aHandler) {
  fPathHandlers.emplace_back(std::move(aPrefix), std::move(aHandler));
}

std::string TIWServerController::getHTTPParam(const TWebRequest& ARequestInfo,
                                              const std::string& aParamName) const {
  // Any exception gives an empty string, so a parameter that cannot be read looks the same as one
  // that is absent.
  try {
    return ::getHTTPParam(ARequestInfo.QueryFields, ARequestInfo.Body, aParamName);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TIWServerController::processSendSMSSerialModem(const TWebRequest& ARequestInfo,
                                                           TWebResponse& AResponseInfo) {
  // Reads the command parameters from the query and the body and hands them to the commands, as
  // the two methods below also do.
  return fCommands.processSendSMSSerialModem(
      readSMSCommandParams(ARequestInfo.QueryFields, ARequestInfo.Body), AResponseInfo);
}

std::string TIWServerController::processGetNewSMSSerialModem(const TWebRequest& ARequestInfo,
                                                             TWebResponse& AResponseInfo) {
  return fCommands.processGetNewSMSSerialModem(
      readSMSCommandParams(ARequestInfo.QueryFields, ARequestInfo.Body), AResponseInfo);
}

std::string TIWServerController::processClearMemorySerialModem(const TWebRequest& ARequestInfo,
                                                               TWebResponse& AResponseInfo) {
  return fCommands.processClearMemorySerialModem(
      readSMSCommandParams(ARequestInfo.QueryFields, ARequestInfo.Body), AResponseInfo);
}

std::string TIWServerController::getLogRequestInfo(const TWebRequest* ARequest) const {
  return describeWebRequest(ARequest);
}
