#pragma once

#include "api/MessageQueuePort.h"
#include "platform/Locks.h"
#include "smpp/SMPPGatewayPort.h"
#include "smpp/SMPPServer.h"
#include "smpp/SMPPStore.h"
#include "webframework/WebTls.h"

#include <memory>

class TIWServerController;

// The SMPP port of a running gateway (the options SMPPPort, SMPPSPort, SMPPListen and the
// SMPP... limits): its store on the gateway's database, the port the sessions use, and the
// server. The queue's state changes become receipts and wake the bound receivers, as the
// inbox's stored SMS do; the status gets its figures. Created on the main thread after the
// JSON API (whose queue port it shares, its state changes included) and before the core's
// create hook; started right after that hook, stopped before the API.
class TSMPPModule {
public:
  TSMPPModule(TIWServerController& aController, IMessageQueuePort& aQueue,
              std::shared_ptr<TWebTlsContext> aTls);
  ~TSMPPModule();
  TSMPPModule(const TSMPPModule&) = delete;
  TSMPPModule& operator=(const TSMPPModule&) = delete;

  // Connects the store (receipts are made in every process) and opens the ports the options
  // name (none when SMPPPort is 0); a port that cannot be opened is logged and left closed.
  // Call once the core's create hook has read the options.
  void start() EXCLUDES(fCSServer);
  void stop() EXCLUDES(fCSServer);

private:
  // Tells the bound receivers of aAccountId (0: of every account) that something waits.
  void wake(int aAccountId) EXCLUDES(fCSServer);

  TIWServerController& fController;
  IMessageQueuePort& fQueue;
  std::shared_ptr<TWebTlsContext> fTls;
  std::unique_ptr<TSMPPStore> fStore;
  std::unique_ptr<TSMPPGatewayPort> fPort;
  // The hooks run on the senders' and the inbox's threads: they reach the server under
  // fCSServer, which start and stop take to set it (then the server's fCSSessions inside).
  TCriticalSection fCSServer;
  std::unique_ptr<TSMPPServer> fServer GUARDED_BY(fCSServer);
  std::function<void(const TQueuedMessage&)> fEarlierStateHandler;
  std::function<void(std::int64_t)> fEarlierStoredHandler;
};
