#pragma once

#include "platform/Locks.h"
#include "platform/StoppableThread.h"
#include "platform/SystemResult.h"
#include "webframework/WebConnection.h"
#include "webframework/WebRequestHead.h"
#include "webframework/WebTls.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TWebListenerSettings {
  TWebLimits Limits;
  std::chrono::milliseconds KeepAliveTimeout{5000}; // idle connection between requests
  std::chrono::milliseconds RequestTimeout{10000};  // a request from its first byte to its last
  std::chrono::milliseconds DrainTimeout{2000};     // reading what a refused client still sends
  int MaxConnections = 512;
  int MaxConnectionsPerAddress = 64; // of one client address
};

using TWebListenResult = platform::TSystemResult;

// A listening socket (non-blocking) on aAddress (a numeric address or host name; empty means
// every address) and aPort (0 picks a free one), the first of the address's forms that binds,
// and the port it got. The listener's ports and the gateway's other front doors open theirs so.
TWebListenResult webBindListener(const std::string& aAddress, int aPort, TWebSocketHandle& aSocket,
                                 int& aBoundPort);
// Takes the next connection waiting at a listening socket (non-blocking, TCP_NODELAY) with its
// peer's address and port; false when none waits (or accepting failed, which is logged).
bool webAcceptOne(int aListenSocket, TWebSocketHandle& aSocket, std::string& aAddress, int& aPort);

// Accepts connections and, on its one thread, waits for each connection's next request to
// arrive whole, its body included (chunked, or sent after the listener's "100 Continue");
// only then is the connection handed to a worker. Idle and slow connections therefore hold no
// worker: an idle one is closed after the keep-alive time-out, a request that is not complete
// within the request time-out (from its first byte) is answered 408, one over the size limits
// 413, 414 or 431. A worker may also give back a connection with an answer to be held back
// until a given time; the listener sends it then. Or with a parked request
// (TWebParkedAnswer), whose answer the listener sends when the handler gives it, or at the
// request's time-out; a client that goes away meanwhile closes its connection.
// Connections are limited in all and per client address. A new connection from an address at
// its limit closes that address's longest idle connection; when the server is full, a new
// connection closes a connection holding back an answer, else the longest idle one, of the
// address holding the most. Only when there is no such connection to close is the new one
// answered 503. So one client's idle connections, or the answers it is made to wait for,
// cannot lock the others out.
// HTTPS: a second listening socket (openTls) whose connections speak TLS (TWebTlsSession). The
// loop drives their handshakes without blocking, step by step as the poll finds the socket
// ready to read or to write, and then serves them like the plain ones: the same connection
// limits (the tally counts both ports together), time-outs, hand-over and workers. A
// connection that has sent nothing is idle, one whose handshake has begun counts as a request
// begun: a handshake not done within the request time-out is closed, without an answer. A
// client that speaks plain HTTP to the TLS port is answered 400 in plain text and closed.
// Lock: fCSInbox, a leaf. The hand-over runs on the listener thread without locks held. The
// loop runs on a TStoppableThread: stop() asks it to end, wakes its poll and joins it.
class TWebListener {
public:
  // Takes a connection with a complete request; gives it back when it cannot take it.
  using THandOver = std::function<std::unique_ptr<TWebConnection>(std::unique_ptr<TWebConnection>)>;

  TWebListener(TWebListenerSettings aSettings, THandOver aHandOver);
  ~TWebListener(); // stop()
  TWebListener(const TWebListener&) = delete;
  TWebListener& operator=(const TWebListener&) = delete;

  // Binds and listens on aAddress (a numeric address or host name; empty means every
  // address) and aPort (0 picks a free port). Does not start the thread.
  TWebListenResult open(const std::string& aAddress, int aPort);
  // Binds and listens for TLS on aAddress and aPort beside the plain port, with the
  // certificate aTls holds then (reloaded there, it serves the next handshakes). Call after
  // open and before start.
  TWebListenResult openTls(const std::string& aAddress, int aPort,
                           std::shared_ptr<const TWebTlsContext> aTls);
  void start();
  // Stops accepting, closes every connection the listener holds and joins its thread.
  void stop() EXCLUDES(fCSInbox);

  // A worker is done with a request and the connection stays open: wait for its next one.
  // Closes the connection when the listener is stopped.
  void giveBack(std::unique_ptr<TWebConnection> aConnection) EXCLUDES(fCSInbox);

  int getPort() const { return fPort; }
  int getTlsPort() const { return fTlsPort; } // 0 without openTls
  // Connections open now: waiting here, queued for or served by a worker.
  int getOpenConnectionCount() const { return fTally->total(); }
  int getOpenConnectionCount(const std::string& aAddress) const {
    return fTally->countOf(aAddress);
  }

private:
  void run() EXCLUDES(fCSInbox);
  bool stopping() const { return fThread.stopRequested(); }
  void wake();
  // A connection the poll found ready: reads what arrived and decides on it; one to be closed
  // (it holds back an answer, it is parked, or its client went) is reset to null.
  void readFrom(std::unique_ptr<TWebConnection>& aConnection);
  // The connections whose deadline passed: a held answer is sent, a request begun is refused
  // with 408, an idle or drained connection is closed (reset to null).
  void endDueWaits(std::vector<std::unique_ptr<TWebConnection>>& aWaiting);
  // Accepts what waits at aListenSocket; with aTls, each connection begins its handshake.
  void acceptAll(std::vector<std::unique_ptr<TWebConnection>>& aWaiting, int aListenSocket,
                 const TWebTlsContext* aTls);
  // Goes on with the handshake of a TLS connection; once it is done, reads its request.
  void continueHandshake(std::unique_ptr<TWebConnection>& aConnection);
  // Reads what arrived; false when the connection is to be closed.
  bool receive(TWebConnection& aConnection);
  // Decides on the gathered bytes: hand over, refuse, or wait on.
  void examine(std::unique_ptr<TWebConnection>& aConnection);
  void refuse(TWebConnection& aConnection, int aStatus);
  // The connection waits for its next request from now on.
  void startWaiting(TWebConnection& aConnection);
  // Sends the held answer whose time has come; the connection then waits, drains or closes.
  void releaseHeldAnswer(std::unique_ptr<TWebConnection>& aConnection);
  // Sends the answers of parked requests that have come, and the time-out's answer of those
  // whose time is up.
  void takeParkedAnswers(std::vector<std::unique_ptr<TWebConnection>>& aWaiting);
  // Makes room for a connection from aAddress; false when no idle connection can go for it.
  bool makeRoom(std::vector<std::unique_ptr<TWebConnection>>& aWaiting,
                const std::string& aAddress);
  void takeInbox(std::vector<std::unique_ptr<TWebConnection>>& aWaiting) EXCLUDES(fCSInbox);

  TWebListenerSettings fSettings;
  THandOver fHandOver;
  TWebSocketHandle fListenSocket;
  TWebSocketHandle fTlsListenSocket;
  TWebSocketHandle fWakeEvent;
  int fPort = 0;
  int fTlsPort = 0;
  std::shared_ptr<const TWebTlsContext> fTls; // set by openTls, before the thread starts
  std::shared_ptr<TWebConnectionTally> fTally;
  TCriticalSection fCSInbox;
  std::vector<std::unique_ptr<TWebConnection>> fInbox GUARDED_BY(fCSInbox);
  bool fStopped GUARDED_BY(fCSInbox) = false;
  TStoppableThread fThread;
};
