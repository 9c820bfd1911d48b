#pragma once

#include "platform/Locks.h"
#include "webframework/WebParkedAnswer.h"
#include "webframework/WebRequestHead.h"

#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class TWebTlsSession;

// Owns one socket descriptor; closes it on destruction. Move-only.
class TWebSocketHandle {
public:
  TWebSocketHandle() = default;
  explicit TWebSocketHandle(int aFd) : fFd(aFd) {}
  ~TWebSocketHandle() { close(); }
  TWebSocketHandle(TWebSocketHandle&& aOther) noexcept : fFd(aOther.release()) {}
  TWebSocketHandle& operator=(TWebSocketHandle&& aOther) noexcept;
  TWebSocketHandle(const TWebSocketHandle&) = delete;
  TWebSocketHandle& operator=(const TWebSocketHandle&) = delete;

  int get() const { return fFd; }
  bool valid() const { return fFd >= 0; }
  int release();
  void close();

private:
  int fFd = -1;
};

using TWebClock = std::chrono::steady_clock;

// The open connections of a server, in all and per client address. Connections count
// themselves in and out; the listener reads the counts to keep to its limits.
// Threads: any (connections end on workers and on the listener); fCSTally is a leaf.
class TWebConnectionTally {
public:
  void add(const std::string& aAddress) EXCLUDES(fCSTally);
  void remove(const std::string& aAddress) EXCLUDES(fCSTally);
  int total() const EXCLUDES(fCSTally);
  int countOf(const std::string& aAddress) const EXCLUDES(fCSTally);

private:
  mutable TCriticalSection fCSTally;
  std::map<std::string, int> fByAddress GUARDED_BY(fCSTally);
  int fTotal GUARDED_BY(fCSTally) = 0;
};

// One client connection between requests, or with a request on its way to a worker. Owned by
// exactly one place at a time: the listener while it waits for a request (or holds back an
// answer), a worker while it serves one.
struct TWebConnection {
  // Counts itself in aTally (may be null) under aRemoteAddr for as long as it lives.
  explicit TWebConnection(TWebSocketHandle aSocket,
                          std::shared_ptr<TWebConnectionTally> aTally = nullptr,
                          std::string aRemoteAddr = {});
  ~TWebConnection();
  TWebConnection(const TWebConnection&) = delete;
  TWebConnection& operator=(const TWebConnection&) = delete;

  // Waiting for a request that has not begun: the connection the listener may close first.
  bool isIdle() const { return !RequestStarted && !Draining && HeldAnswer.empty() && !Parked; }

  TWebSocketHandle Socket;
  // TLS on the socket (a connection of the HTTPS port); null for plain HTTP. Destroyed before
  // the socket closes, so that its close_notify goes out first.
  std::unique_ptr<TWebTlsSession> Tls;
  // What the connection waits for while a TLS step needs the socket: POLLIN, or POLLOUT when
  // the session must write before it can go on.
  short WaitFor = POLLIN;
  std::string Buffer;             // received bytes not yet consumed; starts with the next request
  TWebRequestHead Head;           // the scan of the request at the start of Buffer
  TWebChunkedProgress Chunks;     // how far its chunked body has been read
  bool ContinueSent = false;      // "100 Continue" went out for this request
  TWebClock::time_point Deadline; // when the listener gives up waiting (or sends HeldAnswer)
  TWebClock::time_point IdleSince;
  bool RequestStarted = false; // a byte of the next request has arrived
  bool Draining = false;       // refused: read and discard until the client is done
  // An answer that may go out only at Deadline (a failed logon's); the connection waits in
  // the listener meanwhile, holding no worker. HeldClose: the connection closes after it.
  std::string HeldAnswer;
  bool HeldClose = false;
  // A request whose answer comes later (its handler parked it, TWebParkedAnswer): the
  // connection waits in the listener until the answer is there or Deadline passes; HeldClose
  // as for a held answer.
  std::shared_ptr<TWebParkedAnswer> Parked;
  int RequestCount = 0;
  std::string RemoteAddr;
  int RemotePort = 0;
  std::string LocalAddr;
  int LocalPort = 0;

private:
  std::shared_ptr<TWebConnectionTally> fTally;
  std::string fCountedAddress;
};

// The numeric address and port of a socket's peer or of its own end; false on failure.
bool webPeerAddress(int aFd, std::string& aAddress, int& aPort);
bool webLocalAddress(int aFd, std::string& aAddress, int& aPort);
// Sends what the socket takes now without waiting; returns the bytes sent (0 on failure).
std::size_t webSendNow(int aFd, std::string_view aBytes);

// One read or write on a connection, through its TLS session where it has one. Moved: Count
// bytes went; Again: nothing can go until the socket is ready for WaitFor (POLLIN or
// POLLOUT); Closed: the client ended the connection; Failed: any other fault.
struct TWebIo {
  enum TState { ioMoved, ioAgain, ioClosed, ioFailed };
  TState State = ioFailed;
  std::size_t Count = 0;
  short WaitFor = POLLIN;
};
TWebIo webReceive(TWebConnection& aConnection, char* aData, std::size_t aSize);
TWebIo webSend(TWebConnection& aConnection, std::string_view aBytes);
// webSendNow on the connection, through its TLS session where it has one.
std::size_t webSendNow(TWebConnection& aConnection, std::string_view aBytes);
// The connection sends nothing more: close_notify where it speaks TLS, then the socket's
// sending side is shut.
void webShutdownOutput(TWebConnection& aConnection);
// Bytes the connection's TLS session holds already, which a poll of the socket would not show.
bool webHasBufferedInput(const TWebConnection& aConnection);
