/*
 * Wires the SMPP gateway into a running server. It builds a store and a gateway port on the
 * server's database and throttle, and chains onto the queue's state-change and the inbox's stored
 * hooks so that ended messages become receipts and new SMS wake bound receivers. Start connects
 * the store in every process and opens the plain and TLS ports only when the options ask for them.
 * The server pointer is shared with the hooks' threads under fCSServer, and the destructor stops
 * the server before putting back the hooks it replaced.
 */
#include "smpp/SMPPModule.h"

#include "logging/KvLogger.h"
#include "platform/ProcessInfo.h"
#include "server/ServerController.h"

namespace {

constexpr const char* SC_MODULE = "smpp";

TSMPPServerSettings serverSettings(const TServerOptions& aOptions, const std::string& aName) {
  TSMPPServerSettings settings;
  // Each session limit comes straight from the options; the process name identifies this process's
  // sessions.
  settings.Session.Idle = std::chrono::seconds(aOptions.SMPPIdleSeconds);
  settings.Session.Window = aOptions.SMPPWindow;
  settings.MaxSessions = aOptions.SMPPMaxSessions;
  settings.MaxSessionsPerAddress = aOptions.SMPPMaxSessionsPerAddress;
  settings.ProcessName = aName;
  return settings;
}

} // namespace

TSMPPModule::TSMPPModule(TIWServerController& aController, IMessageQueuePort& aQueue,
                         std::shared_ptr<TWebTlsContext> aTls)
    : fController(aController), fQueue(aQueue), fTls(std::move(aTls)),
      fStore(std::make_unique<TSMPPStore>(TFbConnectionSettings{})),
      fPort(std::make_unique<TSMPPGatewayPort>(*fStore, aQueue, aController.database(),
                                               aController.logonThrottle())) {
  // The API's handlers go on as before; the receipts and the wake come after them.
  fEarlierStateHandler = aQueue.OnStateChanged;
  aQueue.OnStateChanged = [this](const TQueuedMessage& aMessage) {
    if (fEarlierStateHandler) {
      fEarlierStateHandler(aMessage);
    }
    // Only a newly stored receipt wakes the message's account; other state changes wake no one.
    if (fPort->noteStateChange(aMessage)) {
      wake(aMessage.AccountId);
    }
  };
  fEarlierStoredHandler = aController.inbox().OnStored;
  aController.inbox().OnStored = [this](std::int64_t aKey) {
    if (fEarlierStoredHandler) {
      fEarlierStoredHandler(aKey);
    }
    wake(0); // the stored SMS may be any account's
  };
  aController.OnSMPPFigures = [this]() -> std::optional<TGatewayStatusSnapshot::TSMPP> {
    // Taken under the lock because start and stop set fServer from another thread; without a
    // server there are no figures to give.
    TScopedLock lock(fCSServer);
    if (!fServer) {
      return std::nullopt;
    }
    return fServer->figures();
  };
}

TSMPPModule::~TSMPPModule() {
  // The server is stopped before the hooks are put back, so no session is left waiting for a wake
  // that can no longer come.
  stop();
  fQueue.OnStateChanged = fEarlierStateHandler;
  fController.inbox().OnStored = fEarlierStoredHandler;
  fController.OnSMPPFigures = nullptr;
}

void TSMPPModule::start() {
  const TServerOptions& options = fController.options();
  // The store serves the receipts in every process, with or without a port of its own: a
  // message sent through another process's port may end here.
  fStore->setSettings(fController.databaseSettings());
  // The store is connected before the early return below, so receipts are made even when SMPPPort
  // is 0.
  fStore->connect();
  fPort->setLimits({options.MaxSMSParts, options.MaxScheduleDays});
  if (options.SMPPPort <= 0) {
    return;
  }
  // Without an SMPP listen address, the ports open on the HTTP listen address.
  const std::string address = options.SMPPListen.empty() ? options.HTTPListen : options.SMPPListen;
  // The name joins the gateway's identity and the process id, for example "name#1234".
  const std::string name =
      fController.gatewayRegistry().identity().Name + "#" + std::to_string(platform::processId());
  auto server = std::make_unique<TSMPPServer>(*fPort, serverSettings(options, name));
  // A plain port that cannot open leaves the server unset, and the TLS port is not tried.
  if (const TWebListenResult opened = server->open(address, options.SMPPPort); !opened.ok) {
    Logger().error(SC_MODULE, "the SMPP port is not opened: " + opened.message());
    return;
  }
  if (options.SMPPSPort > 0) {
    // The certificate is loaded here only when the HTTPS side has not loaded it already and one is
    // configured.
    if (fTls && !fTls->loaded() && !options.TLSCertificate.empty()) {
      if (const TWebTlsResult loaded = fTls->load(options.TLSCertificate, options.TLSKey);
          !loaded.ok) {
        Logger().error(SC_MODULE, "the SMPP TLS port's certificate: " + loaded.message());
      }
    }
    // A TLS port that cannot open is only logged; the plain port still serves.
    if (!fTls || !fTls->loaded()) {
      Logger().error(SC_MODULE, "the SMPP TLS port " + std::to_string(options.SMPPSPort) +
                                    " is not opened: it needs the HTTPS port's certificate "
                                    "(TLSCertificate and TLSKey)");
    } else if (const TWebListenResult tls = server->openTls(address, options.SMPPSPort, fTls);
               !tls.ok) {
      Logger().error(SC_MODULE, "the SMPP TLS port is not opened: " + tls.message());
    }
  }
  server->start();
  // The server is opened and started without the lock; only setting fServer needs it.
  TScopedLock lock(fCSServer);
  Logger().info(SC_MODULE,
                "SMPP port " + std::to_string(server->port()) + " open" +
                    (server->tlsPort() > 0 ? ", TLS port " + std::to_string(server->tlsPort())
                                           : std::string()));
  fServer = std::move(server);
}

void TSMPPModule::stop() {
  std::unique_ptr<TSMPPServer> server;
  {
    TScopedLock lock(fCSServer);
    // The server is taken out under the lock but stopped outside it. Hooks that call wake
    // meanwhile find no server and do not wait behind the stop.
    server = std::move(fServer);
  }
  if (server) {
    server->stop();
  }
}

void TSMPPModule::wake(int aAccountId) {
  TScopedLock lock(fCSServer);
  if (fServer) {
    // Without a server, for example when SMPPPort is 0, waking does nothing; receipts just wait in
    // the store.
    fServer->wake(aAccountId);
  }
}
