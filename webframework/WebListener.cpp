#include "webframework/WebListener.h"

#include "logging/KvLogger.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace {

constexpr std::size_t IC_READCHUNK = std::size_t{16} * 1024;

TWebListenResult failure(int aError, const std::string& aWhat) {
  return {false, aError, aWhat + ": " + std::strerror(aError)};
}

int pollTimeout(TWebClock::time_point aNow, TWebClock::time_point aNext) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aNext - aNow).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

} // namespace

TWebListener::TWebListener(TWebListenerSettings aSettings, THandOver aHandOver)
    : fSettings(std::move(aSettings)), fHandOver(std::move(aHandOver)),
      fTally(std::make_shared<TWebConnectionTally>()) {}

TWebListener::~TWebListener() {
  stop();
}

TWebListenResult webBindListener(const std::string& aAddress, int aPort, TWebSocketHandle& aSocket,
                                 int& aBoundPort) {
  const std::string where = (aAddress.empty() ? "*" : aAddress) + ":" + std::to_string(aPort);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(aAddress.empty() ? nullptr : aAddress.c_str(),
                             std::to_string(aPort).c_str(), &hints, &found);
  if (rc != 0) {
    return {false, EINVAL, "cannot listen on " + where + ": " + gai_strerror(rc)};
  }
  int error = EADDRNOTAVAIL;
  for (addrinfo* item = found; item != nullptr; item = item->ai_next) {
    TWebSocketHandle socket(
        ::socket(item->ai_family, item->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
      error = errno;
      continue;
    }
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), item->ai_addr, item->ai_addrlen) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
      error = errno;
      continue;
    }
    aSocket = std::move(socket);
    break;
  }
  freeaddrinfo(found);
  if (!aSocket.valid()) {
    return failure(error, "cannot listen on " + where);
  }
  std::string address;
  if (!webLocalAddress(aSocket.get(), address, aBoundPort)) {
    return failure(errno, "cannot read the port of " + where);
  }
  return {};
}

TWebListenResult TWebListener::open(const std::string& aAddress, int aPort) {
  fWakeEvent = TWebSocketHandle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fWakeEvent.valid()) {
    return failure(errno, "cannot create the wake event");
  }
  return webBindListener(aAddress, aPort, fListenSocket, fPort);
}

TWebListenResult TWebListener::openTls(const std::string& aAddress, int aPort,
                                       std::shared_ptr<const TWebTlsContext> aTls) {
  fTls = std::move(aTls);
  return webBindListener(aAddress, aPort, fTlsListenSocket, fTlsPort);
}

void TWebListener::start() {
  fThread.start([this](TStoppableThread& aThread) {
    // A failure inside the loop (out of memory) costs the connections waiting then, not the
    // listener.
    while (!aThread.stopRequested()) {
      try {
        run();
      } catch (const std::exception& e) {
        Logger().error("webframework", std::string("listener: ") + e.what());
      } catch (...) {
        Logger().error("webframework", "listener: unknown error");
      }
      aThread.waitFor(std::chrono::milliseconds(100)); // no hot loop on a fault
    }
  });
}

void TWebListener::stop() {
  fThread.requestStop();
  if (fWakeEvent.valid()) {
    wake();
  }
  fThread.join();
  std::vector<std::unique_ptr<TWebConnection>> left;
  {
    TScopedLock lock(fCSInbox);
    fStopped = true;
    left.swap(fInbox);
  }
  fListenSocket.close();
  fTlsListenSocket.close();
}

void TWebListener::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fWakeEvent.get(), &one, sizeof one);
}

void TWebListener::giveBack(std::unique_ptr<TWebConnection> aConnection) {
  {
    TScopedLock lock(fCSInbox);
    if (fStopped || stopping()) {
      return; // closed with aConnection
    }
    fInbox.push_back(std::move(aConnection));
  }
  wake();
}

void TWebListener::takeInbox(std::vector<std::unique_ptr<TWebConnection>>& aWaiting) {
  std::vector<std::unique_ptr<TWebConnection>> given;
  {
    TScopedLock lock(fCSInbox);
    given.swap(fInbox);
  }
  for (auto& connection : given) {
    if (connection->Parked) {
      connection->Parked->attach([this] { wake(); });
    } else if (connection->HeldAnswer.empty()) {
      startWaiting(*connection);
      examine(connection); // bytes of a pipelined request may be there already
    }
    if (connection) {
      aWaiting.push_back(std::move(connection));
    }
  }
}

void TWebListener::startWaiting(TWebConnection& aConnection) {
  const TWebClock::time_point now = TWebClock::now();
  aConnection.Head = {};
  aConnection.Chunks = {};
  aConnection.ContinueSent = false;
  aConnection.RequestStarted = !aConnection.Buffer.empty();
  aConnection.WaitFor = POLLIN;
  aConnection.IdleSince = now;
  aConnection.Deadline =
      now + (aConnection.RequestStarted ? fSettings.RequestTimeout : fSettings.KeepAliveTimeout);
}

void TWebListener::takeParkedAnswers(std::vector<std::unique_ptr<TWebConnection>>& aWaiting) {
  const TWebClock::time_point now = TWebClock::now();
  for (auto& connection : aWaiting) {
    if (connection && connection->Parked &&
        (connection->Parked->isAnswered() || connection->Deadline <= now)) {
      connection->HeldAnswer = connection->Parked->takeText();
      connection->Parked.reset();
      connection->Deadline = now;
      releaseHeldAnswer(connection);
    }
  }
}

void TWebListener::releaseHeldAnswer(std::unique_ptr<TWebConnection>& aConnection) {
  const std::string answer = std::move(aConnection->HeldAnswer);
  aConnection->HeldAnswer.clear();
  if (webSendNow(*aConnection, answer) != answer.size()) {
    aConnection.reset(); // a client that does not take a short answer is not waited for
    return;
  }
  if (aConnection->HeldClose) {
    webShutdownOutput(*aConnection);
    aConnection->Draining = true;
    aConnection->WaitFor = POLLIN;
    aConnection->Buffer = {};
    aConnection->Deadline = TWebClock::now() + fSettings.DrainTimeout;
    return;
  }
  startWaiting(*aConnection);
  examine(aConnection);
}

bool TWebListener::makeRoom(std::vector<std::unique_ptr<TWebConnection>>& aWaiting,
                            const std::string& aAddress) {
  const bool addressFull = fTally->countOf(aAddress) >= fSettings.MaxConnectionsPerAddress;
  if (!addressFull && fTally->total() < fSettings.MaxConnections) {
    return true;
  }
  // The candidates: connections done with (draining), then, when the server is full, ones
  // holding back an answer (to a slowed guesser, who may wait for its own answers but not
  // cost others theirs), then idle ones; among them the address holding the most, then the
  // longest idle.
  std::unique_ptr<TWebConnection>* victim = nullptr;
  auto rank = [&](const TWebConnection& aConnection) {
    const int held = addressFull ? 0 : fTally->countOf(aConnection.RemoteAddr);
    const int kind = aConnection.Draining ? 2 : aConnection.HeldAnswer.empty() ? 0 : 1;
    return std::make_tuple(kind, held, TWebClock::time_point::max() - aConnection.IdleSince);
  };
  for (auto& connection : aWaiting) {
    const bool heldBack = connection && !addressFull && !connection->HeldAnswer.empty();
    if (!connection || (!connection->isIdle() && !connection->Draining && !heldBack) ||
        (addressFull && connection->RemoteAddr != aAddress)) {
      continue;
    }
    if (victim == nullptr || rank(*connection) > rank(**victim)) {
      victim = &connection;
    }
  }
  if (victim == nullptr) {
    return false;
  }
  if (Logger().isDebug()) {
    Logger().debug("webframework",
                   std::string((*victim)->HeldAnswer.empty() ? "idle" : "held-back") +
                       " connection of " + (*victim)->RemoteAddr + " closed for a new one from " +
                       aAddress);
  }
  victim->reset();
  return fTally->countOf(aAddress) < fSettings.MaxConnectionsPerAddress &&
         fTally->total() < fSettings.MaxConnections;
}

bool webAcceptOne(int aListenSocket, TWebSocketHandle& aSocket, std::string& aAddress, int& aPort) {
  for (;;) {
    TWebSocketHandle socket(
        ::accept4(aListenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.valid()) {
      webPeerAddress(socket.get(), aAddress, aPort);
      const int on = 1;
      setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      aSocket = std::move(socket);
      return true;
    }
    if (errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Logger().warn("webframework", std::string("accept failed: ") + std::strerror(errno));
    }
    return false;
  }
}

void TWebListener::acceptAll(std::vector<std::unique_ptr<TWebConnection>>& aWaiting,
                             int aListenSocket, const TWebTlsContext* aTls) {
  for (;;) {
    TWebSocketHandle socket;
    std::string address;
    int port = 0;
    if (!webAcceptOne(aListenSocket, socket, address, port)) {
      return;
    }
    if (!makeRoom(aWaiting, address)) {
      if (Logger().isDebug()) {
        Logger().debug("webframework", "connection from " + address + " refused with 503");
      }
      if (aTls == nullptr) {
        webSendNow(socket.get(), webRefusalResponse(503));
      }
      continue; // closed at once: the client sees the answer or a reset, never a hang
    }
    auto connection = std::make_unique<TWebConnection>(std::move(socket), fTally, address);
    if (aTls != nullptr) {
      connection->Tls = aTls->accept(connection->Socket.get());
      if (!connection->Tls) {
        Logger().error("webframework", "no TLS session for the connection of " + address);
        continue;
      }
    }
    connection->RemotePort = port;
    webLocalAddress(connection->Socket.get(), connection->LocalAddr, connection->LocalPort);
    connection->IdleSince = TWebClock::now();
    connection->Deadline = connection->IdleSince + fSettings.KeepAliveTimeout;
    aWaiting.push_back(std::move(connection));
  }
}

void TWebListener::continueHandshake(std::unique_ptr<TWebConnection>& aConnection) {
  TWebConnection& connection = *aConnection;
  if (!connection.RequestStarted) {
    // Its first bytes: from now on it has the request time-out to finish the handshake.
    connection.RequestStarted = true;
    connection.Deadline = TWebClock::now() + fSettings.RequestTimeout;
  }
  const TWebTlsStep step = connection.Tls->handshake();
  switch (step) {
  case TWebTlsStep::tlsDone:
    startWaiting(connection);
    if (!receive(connection)) { // a request may have come with the handshake's end
      aConnection.reset();
      return;
    }
    examine(aConnection);
    return;
  case TWebTlsStep::tlsWantRead:
    connection.WaitFor = POLLIN;
    return;
  case TWebTlsStep::tlsWantWrite:
    connection.WaitFor = POLLOUT;
    return;
  case TWebTlsStep::tlsPlainHttp:
    if (Logger().isDebug()) {
      Logger().debug("webframework", "plain HTTP from " + connection.RemoteAddr +
                                         " to the TLS port refused with 400");
    }
    connection.Tls.reset(); // broken: no close_notify; the refusal goes out in plain text
    refuse(connection, 400);
    return;
  case TWebTlsStep::tlsClosed:
  case TWebTlsStep::tlsFailed:
    break;
  }
  if (Logger().isDebug()) {
    Logger().debug("webframework", "TLS handshake with " + connection.RemoteAddr +
                                       " failed: " + connection.Tls->failure());
  }
  aConnection.reset();
}

bool TWebListener::receive(TWebConnection& aConnection) {
  // A request this long is either complete or refused (examine decides); more is not read.
  const std::size_t cap = fSettings.Limits.MaxHeadSize + fSettings.Limits.MaxBodySize +
                          fSettings.Limits.MaxChunkFraming + 1;
  char chunk[IC_READCHUNK];
  for (;;) {
    if (aConnection.Draining) {
      // What a refused client still sends is dropped unread, TLS or not.
      const ssize_t n = ::recv(aConnection.Socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
      continue;
    }
    if (aConnection.Buffer.size() >= cap) {
      return true; // enough to decide on; the rest waits in the socket
    }
    const TWebIo io = webReceive(aConnection, chunk, sizeof chunk);
    switch (io.State) {
    case TWebIo::ioMoved:
      aConnection.Buffer.append(chunk, io.Count);
      break;
    case TWebIo::ioAgain:
      aConnection.WaitFor = io.WaitFor;
      return true;
    case TWebIo::ioClosed: // the client closed its end
    case TWebIo::ioFailed:
      return false;
    }
  }
}

void TWebListener::refuse(TWebConnection& aConnection, int aStatus) {
  if (Logger().isDebug()) {
    Logger().debug("webframework", "request from " + aConnection.RemoteAddr + " refused with " +
                                       std::to_string(aStatus));
  }
  webSendNow(aConnection, webRefusalResponse(aStatus, webRequestLineTarget(aConnection.Buffer),
                                             fSettings.Limits));
  webShutdownOutput(aConnection);
  // The client may still be sending; reading it for a while lets it see the answer instead of
  // a reset.
  aConnection.Draining = true;
  aConnection.WaitFor = POLLIN; // draining reads the socket alone
  aConnection.Buffer = {};      // its memory goes back at once
  aConnection.Deadline = TWebClock::now() + fSettings.DrainTimeout;
}

void TWebListener::examine(std::unique_ptr<TWebConnection>& aConnection) {
  TWebConnection& connection = *aConnection;
  if (connection.Draining || connection.Buffer.empty() || !connection.HeldAnswer.empty()) {
    return;
  }
  if (!connection.RequestStarted) {
    connection.RequestStarted = true;
    connection.Deadline = TWebClock::now() + fSettings.RequestTimeout;
  }
  if (connection.Head.State != TWebHeadScan::Complete) {
    connection.Head = scanWebRequestHead(connection.Buffer, fSettings.Limits);
    if (connection.Head.State == TWebHeadScan::Refused) {
      refuse(connection, connection.Head.RefusalStatus);
      return;
    }
    if (connection.Head.State != TWebHeadScan::Complete) {
      return;
    }
  }
  int refusal = 0;
  switch (scanWebRequestBody(connection.Buffer, connection.Head, fSettings.Limits,
                             connection.Chunks, refusal)) {
  case TWebBodyScan::Refused:
    refuse(connection, refusal);
    return;
  case TWebBodyScan::Incomplete:
    if (connection.Head.ExpectContinue && !connection.ContinueSent) {
      connection.ContinueSent = true;
      webSendNow(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    return;
  case TWebBodyScan::Complete:
    break;
  }
  aConnection = fHandOver(std::move(aConnection)); // null when taken; closed when given back
  aConnection.reset();
}

namespace {

// Whether a connection waits for its next request (not holding back an answer, not parked).
bool waitsForRequest(const TWebConnection& aConnection) {
  return !aConnection.Parked && aConnection.HeldAnswer.empty();
}

// Whether a connection has bytes to read that its TLS session holds already: it is read without
// waiting for the poll. A refused connection being drained reads only its socket.
bool readableWithoutPoll(const TWebConnection& aConnection) {
  return waitsForRequest(aConnection) && !aConnection.Draining && webHasBufferedInput(aConnection);
}

// The poll set: the wake event, the listening socket, the TLS listening socket (-1 without
// one, which poll passes by), then one item per waiting connection in their order. Returns the
// earliest deadline among them, at most a minute from now; now when a TLS session holds bytes
// already.
TWebClock::time_point pollItemsOf(int aWakeEvent, int aListenSocket, int aTlsListenSocket,
                                  const std::vector<std::unique_ptr<TWebConnection>>& aWaiting,
                                  std::vector<pollfd>& aItems) {
  const TWebClock::time_point now = TWebClock::now();
  TWebClock::time_point next = now + std::chrono::seconds(60);
  aItems.assign(
      {{aWakeEvent, POLLIN, 0}, {aListenSocket, POLLIN, 0}, {aTlsListenSocket, POLLIN, 0}});
  for (const auto& connection : aWaiting) {
    // A connection holding back an answer reads nothing until it is sent (a hang-up or an
    // error is still reported); a parked one also learns that its client went away.
    const short events = connection->Parked               ? POLLRDHUP
                         : connection->HeldAnswer.empty() ? connection->WaitFor
                                                          : 0;
    aItems.push_back({connection->Socket.get(), events, 0});
    next = std::min(next, connection->Deadline);
    if (readableWithoutPoll(*connection)) {
      next = now;
    }
  }
  return next;
}

} // namespace

void TWebListener::readFrom(std::unique_ptr<TWebConnection>& aConnection) {
  if (!waitsForRequest(*aConnection)) {
    aConnection.reset();
    return;
  }
  if (aConnection->Tls && !aConnection->Tls->handshakeDone()) {
    continueHandshake(aConnection);
    return;
  }
  if (!receive(*aConnection)) {
    aConnection.reset();
    return;
  }
  examine(aConnection);
}

void TWebListener::endDueWaits(std::vector<std::unique_ptr<TWebConnection>>& aWaiting) {
  const TWebClock::time_point now = TWebClock::now();
  for (auto& connection : aWaiting) {
    if (!connection || connection->Deadline > now) {
      continue;
    }
    if (connection->Parked) {
      continue; // its time-out's answer goes with the parked answers
    }
    if (!connection->HeldAnswer.empty()) {
      releaseHeldAnswer(connection);
    } else if (connection->Tls && !connection->Tls->handshakeDone()) {
      if (Logger().isDebug()) {
        Logger().debug("webframework",
                       "TLS handshake of " + connection->RemoteAddr + " not done in time, closed");
      }
      connection.reset(); // no answer: nothing can be said to it without TLS
    } else if (connection->RequestStarted && !connection->Draining) {
      refuse(*connection, 408);
    } else {
      connection.reset(); // idle too long, or done draining
    }
  }
}

void TWebListener::run() {
  std::vector<std::unique_ptr<TWebConnection>> waiting;
  std::vector<pollfd> items;
  while (!stopping()) {
    takeInbox(waiting);
    takeParkedAnswers(waiting);
    std::erase(waiting, nullptr);

    const TWebClock::time_point next =
        pollItemsOf(fWakeEvent.get(), fListenSocket.get(), fTlsListenSocket.get(), waiting, items);
    const int n = ::poll(items.data(), items.size(), pollTimeout(TWebClock::now(), next));
    if (n < 0 && errno != EINTR) {
      Logger().error("webframework", std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if (stopping()) {
      break;
    }
    if (items[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(fWakeEvent.get(), &count, sizeof count);
    }
    const std::size_t known = waiting.size();
    for (std::size_t i = 0; i < known; ++i) {
      if (items[i + 3].revents != 0 || readableWithoutPoll(*waiting[i])) {
        readFrom(waiting[i]);
      }
    }
    endDueWaits(waiting);
    if (items[1].revents != 0) {
      acceptAll(waiting, fListenSocket.get(), nullptr);
    }
    if (items[2].revents != 0) {
      acceptAll(waiting, fTlsListenSocket.get(), fTls.get());
    }
  }
}
