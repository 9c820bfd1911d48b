/*
 * Runs the SMPP port: one stoppable thread polls the plain and TLS listeners, accepts every
 * pending connection and gives each admitted one a TSMPPSession on its own std::thread.
 * fCSSessions guards the list of running sessions, which admission counts, wake() walks and
 * figures() reads. Each pass also reaps ended sessions by joining their threads. stop() ends the
 * accept thread first, so no session joins the list while it is emptied and joined.
 */
#include "smpp/SMPPServer.h"

#include "logging/KvLogger.h"

#include <poll.h>

#include <map>

namespace {

constexpr const char* SC_MODULE = "smpp";
constexpr int IC_POLLMS = 200;

} // namespace

TSMPPServer::TSMPPServer(ISMPPGateway& aGateway, TSMPPServerSettings aSettings)
    : fGateway(aGateway), fSettings(std::move(aSettings)) {}

TSMPPServer::~TSMPPServer() {
  stop();
}

TWebListenResult TSMPPServer::open(const std::string& aAddress, int aPort) {
  return webBindListener(aAddress, aPort, fListenSocket, fPort);
}

TWebListenResult TSMPPServer::openTls(const std::string& aAddress, int aPort,
                                      std::shared_ptr<const TWebTlsContext> aTls) {
  fTls = std::move(aTls);
  return webBindListener(aAddress, aPort, fTlsListenSocket, fTlsPort);
}

void TSMPPServer::start() {
  fThread.start([this](TStoppableThread& aThread) { run(aThread); });
}

// Each pass rebuilds the poll set, since either listener may be unopened. With neither open, poll
// on zero entries just sleeps IC_POLLMS, so the loop still reaps and checks for a stop.
void TSMPPServer::run(TStoppableThread& aThread) {
  while (!aThread.stopRequested()) {
    try {
      std::vector<pollfd> sockets;
      if (fListenSocket.valid()) {
        sockets.push_back({fListenSocket.get(), POLLIN, 0});
      }
      if (fTlsListenSocket.valid()) {
        sockets.push_back({fTlsListenSocket.get(), POLLIN, 0});
      }
      if (::poll(sockets.data(), sockets.size(), IC_POLLMS) > 0) {
        for (const pollfd& socket : sockets) {
          if ((socket.revents & POLLIN) != 0) {
            const bool tls = socket.fd == fTlsListenSocket.get();
            acceptFrom(socket.fd, tls ? fTls.get() : nullptr);
          }
        }
      }
      reap();
    } catch (const std::exception& e) {
      Logger().error(SC_MODULE, std::string("the SMPP listener: ") + e.what());
      aThread.waitFor(std::chrono::milliseconds(100)); // no hot loop on a fault
    }
  }
}

// Counts only sessions not yet ended, since ended ones stay listed until reap joins them. With
// MaxSessions 64 and 64 live sessions, open is 64 and the new connection is refused.
bool TSMPPServer::mayAdmit(const std::string& aAddress) const {
  int fromAddress = 0;
  int open = 0;
  for (const TRunning& running : fSessions) {
    if (!running.Session->ended()) {
      ++open;
      fromAddress += running.Session->clientAddress() == aAddress ? 1 : 0;
    }
  }
  return open < fSettings.MaxSessions && fromAddress < fSettings.MaxSessionsPerAddress;
}

// Loops until webAcceptOne has nothing more, so one readiness event admits every queued
// connection. A refused connection, or one without a TLS session, is dropped by continue.
void TSMPPServer::acceptFrom(int aListenSocket, const TWebTlsContext* aTls) {
  for (;;) {
    TWebSocketHandle socket;
    std::string address;
    int port = 0;
    if (!webAcceptOne(aListenSocket, socket, address, port)) {
      return;
    }
    TScopedLock lock(fCSSessions);
    if (!mayAdmit(address)) {
      Logger().warn(SC_MODULE, "an SMPP connection from " + address +
                                   " is closed: the port holds as many sessions as it may");
      continue;
    }
    auto connection = std::make_unique<TWebConnection>(std::move(socket), nullptr, address);
    connection->RemotePort = port;
    if (aTls != nullptr) {
      // Only the TLS session is set up here; its handshake runs later on the session's own thread,
      // so a slow client does not stall accepting.
      connection->Tls = aTls->accept(connection->Socket.get());
      if (!connection->Tls) {
        Logger().error(SC_MODULE, "no TLS session for the SMPP connection of " + address);
        continue;
      }
    }
    const std::string owner = fSettings.ProcessName + "/smpp" + std::to_string(++fSessionNumber);
    auto session = std::make_unique<TSMPPSession>(std::move(connection), fGateway, fCounters,
                                                  fSettings.Session, owner);
    // The raw pointer outlives the thread: the unique_ptr moves into the list with it, and reap
    // and stop join the thread before the entry is destroyed.
    TSMPPSession* served = session.get();
    fSessions.push_back({std::move(session), std::thread([served] { served->serve(); })});
  }
}

// Joins outside the lock, so wake and figures are not held up while a finishing thread exits.
void TSMPPServer::reap() {
  std::vector<TRunning> ended;
  {
    TScopedLock lock(fCSSessions);
    for (auto it = fSessions.begin(); it != fSessions.end();) {
      if (it->Session->ended()) {
        ended.push_back(std::move(*it));
        it = fSessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (TRunning& running : ended) {
    running.Thread.join();
  }
}

// Every session is asked to stop before any is joined, so their unbind waits run side by side
// rather than one after another.
void TSMPPServer::stop() {
  fThread.stop();
  std::vector<TRunning> left;
  {
    TScopedLock lock(fCSSessions);
    left = std::move(fSessions);
    fSessions.clear();
  }
  for (TRunning& running : left) {
    running.Session->stop();
  }
  for (TRunning& running : left) {
    if (running.Thread.joinable()) {
      running.Thread.join();
    }
  }
  fListenSocket = TWebSocketHandle();
  fTlsListenSocket = TWebSocketHandle();
}

void TSMPPServer::wake(int aAccountId) {
  TScopedLock lock(fCSSessions);
  for (const TRunning& running : fSessions) {
    running.Session->wake(aAccountId);
  }
}

int TSMPPServer::sessionCount() const {
  TScopedLock lock(fCSSessions);
  int open = 0;
  for (const TRunning& running : fSessions) {
    open += running.Session->ended() ? 0 : 1;
  }
  return open;
}

// Only bound sessions count, grouped by account name in a std::map, so the list comes out sorted
// by name. The PDU counts have their own lock and are read after fCSSessions is released.
TGatewayStatusSnapshot::TSMPP TSMPPServer::figures() const {
  TGatewayStatusSnapshot::TSMPP figures;
  figures.Port = fPort;
  figures.TlsPort = fTlsPort;
  std::map<std::string, TGatewayStatusSnapshot::TSMPP::TAccountSessions> byAccount;
  {
    TScopedLock lock(fCSSessions);
    for (const TRunning& running : fSessions) {
      const TSMPPSession::TBinding binding = running.Session->binding();
      if (!binding.Bound) {
        continue;
      }
      auto& sessions = byAccount[binding.Account];
      sessions.Account = binding.Account;
      switch (binding.Kind) {
      case TSMPPBindKind::Transmitter:
        ++sessions.Transmitters;
        break;
      case TSMPPBindKind::Receiver:
        ++sessions.Receivers;
        break;
      case TSMPPBindKind::Transceiver:
        ++sessions.Transceivers;
        break;
      }
    }
  }
  for (auto& [name, sessions] : byAccount) {
    figures.Sessions.push_back(std::move(sessions));
  }
  figures.PdusIn = fCounters.in();
  figures.PdusOut = fCounters.out();
  return figures;
}
