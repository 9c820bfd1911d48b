#pragma once

#include "fleet/GatewayModem.h"
#include "fleet/GatewayRegistry.h"
#include "fleet/ModemRouter.h"
#include "fleet/SerialModemAdapter.h"
#include "fleet/ServerConfiguration.h"
#include "inbox/SMSInbox.h"
#include "inbox/SMSPartsWatch.h"
#include "logging/KvLoggerTypes.h"
#include "platform/BKThread.h"
#include "platform/DiskSpace.h"
#include "platform/Locks.h"
#include "queue/QueueSharing.h"
#include "queue/SMSOutbox.h"
#include "queue/SMSQueue.h"
#include "queue/SMSQueueDatabase.h"
#include "queue/SMSReportMatcher.h"
#include "queue/SMSSender.h"
#include "rules/NumberListsStore.h"
#include "rules/ReceiveRules.h"
#include "rules/RuleStore.h"
#include "server/GatewayCounters.h"
#include "server/GatewayStatus.h"
#include "server/SMSCommands.h"
#include "server/ServerOptions.h"
#include "server/USSDCommand.h"
#include "store/BizDatabase.h"
#include "store/Housekeeping.h"
#include "webframework/WebRequest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How the program was started: where its options and home folder are, how long to wait.
struct TServerStartParameters {
  std::string OptionsFile = SC_DEFAULTOPTIONSFILE;
  std::chrono::milliseconds StartupDelay{15000};
};

// The one core object of the process. The main thread runs construction, the create hook and
// the destroy hook; HTTP worker threads and the modem's threads use it in between. It owns
// the parts and keeps every operation of the core by name; the behaviour of the HTTP commands
// lives in TSMSCommands, that of a received SMS in TSMSInbox, the database work in
// TBizDatabase, "/status" and "/metrics" in TGatewayHealth (the controller is their source).
// Every active modem of the configuration file is a TGatewayModem of its own (driver, port,
// threads) with a TSMSSender of its own; every SMS to send goes through the one
// outgoing queue (TSMSQueue, stored by TSMSQueueDatabase, matched to status reports by
// TSMSReportMatcher), and each modem's sender takes from it what its modem may send. A sent
// SMS is kept by TSMSOutbox, the twin of the inbox. The first modem is the one modem of old
// (serialModem()).
// Lock order: a modem's fCSModemActivation before its driver's locks (activation and
// deactivation hold it); a per-account unread mark of the commands, then the database lock; the
// driver's modem lock, then the database lock (the sender's hand-over check); the report matcher's
// lock, then the database lock; the inbox's lock of kept SMS parts before the database lock; any
// thread may log while holding any of them (the logger's locks are leaves).
class TVTSMSManager;
class TVTSMSManagerMessage;
class TVTSMSManagerSerialModem;

class TIWServerController : public IGatewayStatusSource {
public:
  explicit TIWServerController(TServerStartParameters aParameters = {});
  ~TIWServerController() override;
  TIWServerController(const TIWServerController&) = delete;
  TIWServerController& operator=(const TIWServerController&) = delete;

  // Start-up: options and logging, configuration file, database, modem; in this order.
  void IWServerControllerBaseCreate();
  // Shutdown: modem, database, then "...stopped".
  void IWServerControllerBaseDestroy();
  // For exceptions that escape a request handler: logged, and reported as handled.
  void IWServerControllerBaseException(const std::exception& AException, bool& Handled);

  void logToFile(TKvLoggerLevel aLevel, const std::string& aModuleName, const std::string& aMsg);
  void loadOptions() EXCLUDES(fCSStartupDelay);
  bool loadConfiguration();
  // Every modem: activation in the background, deactivation on the caller's thread. True when
  // each modem's went as its own would.
  bool activateSerialModem();
  bool deactivateSerialModem();

  // The HTTP commands: every request that is not a page request of the framework. Requests
  // whose path begins with a registered prefix go to that prefix's handler instead.
  void IWServerControllerBaseInvalidCommand(const TWebRequest& ARequest, TWebResponse& AResponse);
  // Hands the requests whose path begins with aPrefix (compared exactly, e.g. "/api/v1/") to
  // aHandler, on the worker thread. Register before the HTTP server starts; the handler must
  // stay valid while it serves.
  using TPathHandler = std::function<void(const TWebRequest&, TWebResponse&)>;
  void registerPathHandler(std::string aPrefix, TPathHandler aHandler);
  // The webhook counts of "/metrics" (the JSON API's); set before serving, none without.
  std::function<TGatewayStatusSnapshot::TWebhooks()> OnWebhookCounts;
  // The SMPP port's sessions and PDU counts for the status; none while the port is off.
  std::function<std::optional<TGatewayStatusSnapshot::TSMPP>()> OnSMPPFigures;
  std::string getHTTPParam(const TWebRequest& ARequestInfo, const std::string& aParamName) const;
  std::string processSendSMSSerialModem(const TWebRequest& ARequestInfo,
                                        TWebResponse& AResponseInfo);
  std::string processGetNewSMSSerialModem(const TWebRequest& ARequestInfo,
                                          TWebResponse& AResponseInfo);
  std::string processClearMemorySerialModem(const TWebRequest& ARequestInfo,
                                            TWebResponse& AResponseInfo);
  std::string getLogRequestInfo(const TWebRequest* ARequest) const;

  // The modem driver's events. The received event answers whether the SMS is stored (its
  // file written and its row saved): only then does the driver delete it from the modem.
  bool SMSSerialModemSMSReceived(TVTSMSManager* Sender, const std::string& aSender,
                                 const std::string& aMessageText, const std::string& aMessageData,
                                 const TVTSMSManagerMessage& aSMSInfo);
  void SMSSerialModemCodeError(TVTSMSManager* Sender, const std::string& aRecipientToCode,
                               const std::string& aTextToCode, const std::string& aErrorMessage);
  void SMSSerialModemDecodeError(TVTSMSManager* Sender, const std::string& aPDUToDecode,
                                 const std::string& aErrorMessage);
  void SMSSerialModemAutoReadSMSError(TVTSMSManager* Sender, int aErrorCode);
  // A status report the modem handed up: matched to the part it reports on (any thread).
  bool SMSSerialModemStatusReport(TVTSMSManager* Sender, const TSMSStatusReport& aReport);

  // The first modem's driver (the one modem of a single-modem configuration).
  TVTSMSManagerSerialModem& serialModem();
  // The process's modems as the commands see them: active while one of them is; clearing the
  // memory clears each.
  ISMSModem& serialConnection() { return fRouter; }
  // Every modem the process drives, in the order of the configuration file (at least one).
  const std::vector<std::unique_ptr<TGatewayModem>>& modems() const { return fModems; }
  TGatewayModem& primaryModem() { return *fModems.front(); }
  TSMSCommands& commands() { return fCommands; }
  // The outgoing queue: every SMS to send (the send page too) goes in here.
  TSMSQueue& sendQueue() { return fQueue; }
  TSMSQueueDatabase& sendQueueStore() { return fQueueStore; }
  // The one logon throttle of the process; the administration pages use it too.
  TLogonThrottle& logonThrottle() { return fLogonThrottle; }
  TSMSInbox& inbox() { return fInbox; }
  // The rules for received SMS (the inbox asks them) and their store, for the page and the API.
  TReceiveRules& receiveRules() { return fReceiveRules; }
  TRuleStore& ruleStore() { return fRuleStore; }
  // The connection to the gateway's database as the options name it (for the API's own).
  TBizDatabaseSettings databaseSettings() const;
  TGatewayCounters& counters() { return fCounters; }
  // The opt-out list and the block lists, which every send is held to (the queue asks them).
  TNumberListsStore& numberLists() { return fNumberLists; }

  // The source of "/status" and "/metrics" (ServerStatus.cpp).
  TAccess checkAdministrator(const std::string& aUser, const std::string& aPassword,
                             bool aIsMD5) override;
  TGatewayStatusSnapshot statusSnapshot() override;
  // Every modem of the process as the table of gateway processes and the status list it.
  std::vector<TModemSummary> modemSummaries();
  // The state of the modem at aIndex of fModems as the status shows it.
  TGatewayStatusSnapshot::TModem modemDetail(std::size_t aIndex);
  // The list entry of that modem, from its state read once (aDetail).
  TModemSummary modemSummary(std::size_t aIndex, const TGatewayStatusSnapshot::TModem& aDetail);
  // The process among the gateway processes sharing the database.
  TGatewayRegistry& gatewayRegistry() { return fRegistry; }

  // Cuts the start-up wait short (a stop request arrived while waiting).
  void interruptStartupDelay() EXCLUDES(fCSStartupDelay);

  // The database side of the core (connection, accounts, SMS store).
  TBizDatabase& database() { return *fDatabase; }

  const TServerOptions& options() const { return fOptions; }
  // The first modem's entry.
  const TSerialModemEntry& serialModemSettings() const { return fModems.front()->entry(); }
  // Whether the configuration file asks for a modem to be active.
  bool serialModemActive() const { return fSerialModemActive; }
  // The configuration file: "Parlino.kvcfg" in the program's home folder.
  std::string configurationFileName() const;

private:
  void waitStartupDelay() EXCLUDES(fCSStartupDelay);
  void setupServerLogging();
  // Who this process is among the gateway processes: host, HTTP port, process id, version.
  TGatewayIdentity gatewayIdentity() const;
  // The modems of aEntries (at least one: the defaults when there is none), each set up and
  // bound to the core's handlers, and the router over them.
  void createModems(const std::vector<TSerialModemEntry>& aEntries);
  void setupModem(TGatewayModem& aModem, std::size_t aIndex);
  // The options that the modems take from the options file.
  void applyModemOptions(TGatewayModem& aModem);
  void applyQueueOptions();
  void applyRuleOptions();
  // The senders of the modems, one each, with the settings of the options.
  void createSenders();
  void wakeSenders();
  // The queue's work shared with other processes: their inserts heard through the database's
  // events, and this process's claims renewed while it lives.
  void startQueueSharing();
  void stopQueueSharing();
  // The housekeeping with the options' days, run at once and then hourly on its own thread.
  void startHousekeeping();
  // The database's size and the disks of the log folder, the message folders and (embedded
  // engine) the database file, as the status shows them.
  TGatewayStatusSnapshot::TStorage storage();
  // The figures of the rules for received SMS, each rule's matches read from the database.
  TGatewayStatusSnapshot::TReceiveRules receiveRulesFigures();
  // Waits for the activations under way; one still running at aDeadline has its dialogue cut
  // short, so that a stop never waits long for a modem.
  void waitForActivations(std::chrono::steady_clock::time_point aDeadline =
                              std::chrono::steady_clock::time_point::max());

  TServerStartParameters fParameters;
  TServerOptions fOptions;
  std::unique_ptr<TBizDatabase> fDatabase;
  // The search of modems by their identity: the serial devices and their lock files.
  std::unique_ptr<platform::ISerialDeviceScan> fDeviceScan;
  std::unique_ptr<platform::ITtyLocks> fTtyLocks;
  std::vector<std::unique_ptr<TGatewayModem>> fModems; // after the scan and locks they use
  TModemRouter fRouter;
  // Slows wrong passwords of the commands, "/status", "/metrics" and the logon page alike.
  TLogonThrottle fLogonThrottle{{std::chrono::milliseconds(500), std::chrono::milliseconds(16000)}};
  // On a connection of its own; the queue asks it before it takes a message.
  TNumberListsStore fNumberLists;
  TSMSQueueDatabase fQueueStore;
  TSMSOutbox fOutbox;
  TSMSQueue fQueue;
  TSMSReportMatcher fMatcher;
  TSMSSenderSettings fSenderSettings;
  // One sender per modem, in the order of fModems; they go before the modems they use.
  std::vector<std::unique_ptr<TSMSSender>> fSenders;
  // Wakes the senders on another process's insert; renews this process's claims.
  TSMSQueueSharing fQueueSharing{fQueueStore};
  TSMSCommands fCommands;
  TSMSInbox fInbox;
  TSMSPartsWatch fPartsWatch{fInbox};
  // The rules for received SMS on a connection of their own; their replies go into the queue,
  // the keywords and blocked senders to the lists.
  TRuleStore fRuleStore;
  TReceiveRules fReceiveRules{
      fRuleStore, [this](const TSMSSendRequest& aRequest) { return fQueue.submit(aRequest); },
      [this](const std::string& aSender) { return fDatabase->receivingAccounts(aSender); },
      &fNumberLists};
  TGatewayCounters fCounters;
  TGatewayHealth fHealth{*this, fLogonThrottle};
  TUSSDCommand fUSSD;
  TGatewayRegistry fRegistry{*fDatabase, [this] { return modemSummaries(); }};
  // Deletes what the options keep no longer, on a connection and a thread of its own.
  TDatabaseHousekeeper fHousekeeper;
  std::unique_ptr<platform::IDiskSpace> fDiskSpace{platform::createStatvfsDiskSpace()};
  std::vector<std::pair<std::string, TPathHandler>> fPathHandlers; // set before serving

  std::atomic<bool> fSerialModemActive{false};

  TCriticalSection fCSStartupDelay; // leaf
  TConditionVariable fStartupDelayWake;
  bool fStartupInterrupted GUARDED_BY(fCSStartupDelay) = false;
};

// The controller of the running process; set while one exists.
TIWServerController& IWServerController();
bool hasIWServerController();
