#pragma once

#include "platform/Locks.h"
#include "platform/StoppableThread.h"
#include "server/GatewayStatus.h"
#include "smpp/SMPPSession.h"
#include "webframework/WebListener.h"
#include "webframework/WebTls.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

struct TSMPPServerSettings {
  TSMPPSessionSettings Session;
  int MaxSessions = 64;
  int MaxSessionsPerAddress = 16;
  // The name of this process among those on the database ("host:port"): the sessions' names
  // in the delivery lease begin with it.
  std::string ProcessName;
};

// The SMPP port: a listening socket (and one for TLS), one thread that accepts, and one thread
// per session (TSMPPSession). A connection beyond MaxSessions, or beyond MaxSessionsPerAddress
// from its address, is closed at once (logged). wake() tells the bound receivers of an account
// that something waits for it; figures() gives the status its sessions and PDU counts.
// Threads: open/start/stop on the owner's thread; wake and figures from any. fCSSessions
// guards the list of sessions (a leaf; a session's own lock is taken inside it).
class TSMPPServer {
public:
  TSMPPServer(ISMPPGateway& aGateway, TSMPPServerSettings aSettings);
  ~TSMPPServer(); // stop()
  TSMPPServer(const TSMPPServer&) = delete;
  TSMPPServer& operator=(const TSMPPServer&) = delete;

  // Listens on aAddress and aPort (0 picks a free one).
  TWebListenResult open(const std::string& aAddress, int aPort);
  // Listens for TLS beside it, with the certificate aTls holds at each handshake.
  TWebListenResult openTls(const std::string& aAddress, int aPort,
                           std::shared_ptr<const TWebTlsContext> aTls);
  void start();
  // Takes no more connections, asks every bound client to unbind, closes every session and
  // joins every thread.
  void stop() EXCLUDES(fCSSessions);

  int port() const { return fPort; }
  int tlsPort() const { return fTlsPort; }
  void wake(int aAccountId) EXCLUDES(fCSSessions);
  TGatewayStatusSnapshot::TSMPP figures() const EXCLUDES(fCSSessions);
  int sessionCount() const EXCLUDES(fCSSessions);

private:
  struct TRunning {
    std::unique_ptr<TSMPPSession> Session;
    std::thread Thread;
  };
  void run(TStoppableThread& aThread);
  void acceptFrom(int aListenSocket, const TWebTlsContext* aTls) EXCLUDES(fCSSessions);
  // Joins the threads of sessions that ended.
  void reap() EXCLUDES(fCSSessions);
  bool mayAdmit(const std::string& aAddress) const REQUIRES(fCSSessions);

  ISMPPGateway& fGateway;
  const TSMPPServerSettings fSettings;
  TSMPPCounters fCounters;
  TWebSocketHandle fListenSocket;
  TWebSocketHandle fTlsListenSocket;
  int fPort = 0;
  int fTlsPort = 0;
  std::shared_ptr<const TWebTlsContext> fTls;
  mutable TCriticalSection fCSSessions;
  std::vector<TRunning> fSessions GUARDED_BY(fCSSessions);
  std::uint64_t fSessionNumber GUARDED_BY(fCSSessions) = 0;
  TStoppableThread fThread;
};
