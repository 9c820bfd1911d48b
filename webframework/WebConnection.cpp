/*
 * Holds the socket-level pieces of the web server. TWebSocketHandle owns one descriptor, and
 * TWebConnectionTally counts open connections in total and per address under its own lock. A
 * TWebConnection counts itself into its tally when constructed and out when destroyed, dropping a
 * parked answer as it goes. The free functions read socket addresses and move bytes without
 * blocking, either directly on the socket or through the connection's TLS session. They turn each
 * result into a TWebIo state together with the poll event to wait for.
 */
#include "webframework/WebConnection.h"

#include "webframework/WebTls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// The self-check keeps a handle assigned to itself from closing its own descriptor.
TWebSocketHandle& TWebSocketHandle::operator=(TWebSocketHandle&& aOther) noexcept {
  if (this != &aOther) {
    // The old descriptor is closed before the new one is taken, so it does not leak.
    close();
    fFd = aOther.release();
  }
  return *this;
}

// Hands the descriptor to the caller without closing it; the handle is left invalid.
int TWebSocketHandle::release() {
  const int fd = fFd;
  fFd = -1;
  return fd;
}

void TWebSocketHandle::close() {
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
}

void TWebConnectionTally::add(const std::string& aAddress) {
  TScopedLock lock(fCSTally);
  ++fByAddress[aAddress];
  ++fTotal;
}

void TWebConnectionTally::remove(const std::string& aAddress) {
  TScopedLock lock(fCSTally);
  const auto found = fByAddress.find(aAddress);
  // Entries are erased when they reach zero, so the map holds only addresses with open
  // connections. Removing an unknown address still lowers the total.
  if (found != fByAddress.end() && --found->second <= 0) {
    fByAddress.erase(found);
  }
  --fTotal;
}

int TWebConnectionTally::total() const {
  TScopedLock lock(fCSTally);
  return fTotal;
}

int TWebConnectionTally::countOf(const std::string& aAddress) const {
  TScopedLock lock(fCSTally);
  const auto found = fByAddress.find(aAddress);
  return found == fByAddress.end() ? 0 : found->second;
}

TWebConnection::TWebConnection(TWebSocketHandle aSocket,
                               std::shared_ptr<TWebConnectionTally> aTally, std::string aRemoteAddr)
    : Socket(std::move(aSocket)), RemoteAddr(aRemoteAddr), fTally(std::move(aTally)),
      fCountedAddress(std::move(aRemoteAddr)) {
  if (fTally) {
    fTally->add(fCountedAddress);
  }
}

TWebConnection::~TWebConnection() {
  // A parked answer still pending when the connection goes away is dropped, because no socket
  // remains to receive it.
  if (Parked) {
    Parked->drop(); // its answer has nowhere to go
  }
  if (fTally) {
    fTally->remove(fCountedAddress);
  }
}

namespace {

// A buffer of INET6_ADDRSTRLEN is large enough for the textual form of either family.
bool addressOf(const sockaddr_storage& aAddress, std::string& aText, int& aPort) {
  char text[INET6_ADDRSTRLEN] = {};
  if (aAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(aAddress);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    aPort = ntohs(v4.sin_port);
  } else if (aAddress.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(aAddress);
    // An IPv4 client on an IPv6 socket is shown from the last four bytes as a dotted IPv4 address,
    // the same form it has on an IPv4 socket.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text); // an IPv4 client
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    aPort = ntohs(v6.sin6_port);
  } else {
    // Other address families give false, leaving aText and aPort untouched.
    return false;
  }
  aText = text;
  return true;
}

} // namespace

bool webPeerAddress(int aFd, std::string& aAddress, int& aPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getpeername(aFd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         addressOf(address, aAddress, aPort);
}

bool webLocalAddress(int aFd, std::string& aAddress, int& aPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(aFd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         addressOf(address, aAddress, aPort);
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT makes a full socket
// buffer end the loop. An interrupted call is retried, and a partial count is returned as it
// stands.
std::size_t webSendNow(int aFd, std::string_view aBytes) {
  std::size_t sent = 0;
  while (sent < aBytes.size()) {
    const ssize_t n =
        ::send(aFd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

namespace {

// A plain-HTTP handshake and a TLS failure both map to ioFailed. A finished step reports POLLIN as
// its default wait.
TWebIo ioOfTlsStep(TWebTlsStep aStep, std::size_t aCount) {
  switch (aStep) {
  case TWebTlsStep::tlsDone:
    return {TWebIo::ioMoved, aCount, POLLIN};
  case TWebTlsStep::tlsWantRead:
    return {TWebIo::ioAgain, 0, POLLIN};
  case TWebTlsStep::tlsWantWrite:
    return {TWebIo::ioAgain, 0, POLLOUT};
  case TWebTlsStep::tlsClosed:
    return {TWebIo::ioClosed, 0, POLLIN};
  case TWebTlsStep::tlsPlainHttp:
  case TWebTlsStep::tlsFailed:
    break;
  }
  return {TWebIo::ioFailed, 0, POLLIN};
}

// errno is read only after a negative return. ECONNRESET and EPIPE count as the client closing
// rather than a fault.
TWebIo ioOfSocketCall(ssize_t aReturned, short aWaitFor) {
  if (aReturned > 0) {
    return {TWebIo::ioMoved, static_cast<std::size_t>(aReturned), aWaitFor};
  }
  if (aReturned == 0) {
    return {TWebIo::ioClosed, 0, aWaitFor};
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    return {TWebIo::ioAgain, 0, aWaitFor};
  }
  return {errno == ECONNRESET || errno == EPIPE ? TWebIo::ioClosed : TWebIo::ioFailed, 0, aWaitFor};
}

} // namespace

TWebIo webReceive(TWebConnection& aConnection, char* aData, std::size_t aSize) {
  if (aConnection.Tls) {
    std::size_t count = 0;
    const TWebTlsStep step = aConnection.Tls->read(aData, aSize, count);
    return ioOfTlsStep(step, count);
  }
  ssize_t n;
  do {
    n = ::recv(aConnection.Socket.get(), aData, aSize, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return ioOfSocketCall(n, POLLIN);
}

TWebIo webSend(TWebConnection& aConnection, std::string_view aBytes) {
  if (aConnection.Tls) {
    std::size_t count = 0;
    const TWebTlsStep step = aConnection.Tls->write(aBytes.data(), aBytes.size(), count);
    return ioOfTlsStep(step, count);
  }
  ssize_t n;
  do {
    n = ::send(aConnection.Socket.get(), aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // For send, 0 is taken to mean a full socket rather than a closed peer, as it would mean for
  // recv. An empty aBytes also ends up here as ioAgain.
  if (n == 0) {
    return {TWebIo::ioAgain, 0, POLLOUT}; // nothing taken: the socket is full
  }
  return ioOfSocketCall(n, POLLOUT);
}

std::size_t webSendNow(TWebConnection& aConnection, std::string_view aBytes) {
  if (!aConnection.Tls) {
    return webSendNow(aConnection.Socket.get(), aBytes);
  }
  // The TLS loop stops at the first step that moves nothing, including ioAgain, so a partial count
  // can come back.
  std::size_t sent = 0;
  while (sent < aBytes.size()) {
    const TWebIo io = webSend(aConnection, aBytes.substr(sent));
    if (io.State != TWebIo::ioMoved) {
      break;
    }
    sent += io.Count;
  }
  return sent;
}

// With TLS, close_notify is queued through the session before the sending side is shut. The
// descriptor itself stays open.
void webShutdownOutput(TWebConnection& aConnection) {
  if (aConnection.Tls) {
    aConnection.Tls->closeOutput();
  }
  ::shutdown(aConnection.Socket.get(), SHUT_WR);
}

// Decrypted bytes the session already holds do not show in a poll of the socket, so callers must
// check for them separately.
bool webHasBufferedInput(const TWebConnection& aConnection) {
  return aConnection.Tls && aConnection.Tls->hasBufferedInput();
}
