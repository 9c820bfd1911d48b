/*
 * Acts as a test-side client for a web server on IPv4 loopback. It opens a TCP connection,
 * optionally bound to a chosen source address, writes request bytes, and reads replies into a
 * shared pending buffer. `fill` is the single read step: it polls until a deadline, appends one
 * recv chunk to `fPending`, and sets `fEof` once the peer closes. `readResponse`, `readSome` and
 * `readUntilClosed` all take from that buffer, so bytes past one response stay for the next call.
 * Free helpers parse status, body and headers by plain string search.
 */
#include "tests/webframework/WebTestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace webtest {

namespace {

// Each byte goes through unsigned char so tolower never receives a negative value.
std::string lower(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aText;
}

} // namespace

int connectLoopback(int aPort, const std::string& aFromAddress) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && !aFromAddress.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, aFromAddress.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(aPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

TWebTestSocket::TWebTestSocket(int aPort, const std::string& aFromAddress)
    : fFd(connectLoopback(aPort, aFromAddress)) {}

TWebTestSocket::~TWebTestSocket() {
  if (fFd >= 0) {
    ::close(fFd);
  }
}

bool TWebTestSocket::send(const std::string& aBytes) {
  std::size_t sent = 0;
  while (sent < aBytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. Partial
    // sends repeat until every byte is out or send returns 0 or less.
    const ssize_t n = ::send(fFd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns the bytes sent, 0 when the socket stayed unwritable for aTimeout or would block, and -1
// on error or hang-up. At most one send is made, so callers loop for the rest.
long TWebTestSocket::sendSome(std::string_view aBytes, std::chrono::milliseconds aTimeout) {
  pollfd item{fFd, POLLOUT, 0};
  const int ready = ::poll(&item, 1, static_cast<int>(aTimeout.count()));
  if (ready == 0) {
    return 0;
  }
  if (ready < 0 || (item.revents & (POLLERR | POLLHUP)) != 0) {
    return -1;
  }
  const ssize_t n = ::send(fFd, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }
  return static_cast<long>(n);
}

bool TWebTestSocket::fill(std::chrono::steady_clock::time_point aDeadline) {
  if (fEof) {
    return false;
  }
  // This can be negative once the deadline has passed; the poll below clamps it to 0.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        aDeadline - std::chrono::steady_clock::now())
                        .count();
  pollfd item{fFd, POLLIN, 0};
  // A deadline that has passed still takes what has arrived.
  if (::poll(&item, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
    return false;
  }
  char chunk[65536];
  const ssize_t n = ::recv(fFd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    fEof = true; // closed, or reset after the server's close
    return false;
  }
  fPending.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string TWebTestSocket::readResponse(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    const std::size_t headEnd = fPending.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::string head = fPending.substr(0, headEnd + 4);
      const std::string length = headerValue(head, "Content-Length");
      // A head without Content-Length is taken as the whole response. For example, headEnd 40 with
      // length "12" gives total 56.
      const std::size_t total = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
      if (fPending.size() >= total) {
        std::string response = fPending.substr(0, total);
        fPending.erase(0, total);
        return response;
      }
    }
    // fill fails on timeout or end of stream. An incomplete response then yields "", and its
    // partial bytes stay buffered.
    if (!fill(deadline)) {
      return "";
    }
  }
}

// Reads only when nothing is buffered, then hands over all buffered bytes, which may be none.
std::string TWebTestSocket::readSome(std::chrono::milliseconds aTimeout) {
  if (fPending.empty()) {
    fill(std::chrono::steady_clock::now() + aTimeout);
  }
  std::string some;
  some.swap(fPending);
  return some;
}

void TWebTestSocket::reset() {
  if (fFd >= 0) {
    // Lingering on with a zero time makes close send a reset rather than an orderly shutdown.
    const linger hard{1, 0};
    setsockopt(fFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fFd);
    fFd = -1;
  }
}

std::string TWebTestSocket::readUntilClosed(bool& aClosed, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  // Drains until fill fails. aClosed then tells whether the peer closed rather than the deadline
  // running out.
  while (fill(deadline)) {
  }
  aClosed = fEof;
  std::string all;
  all.swap(fPending);
  return all;
}

int statusOf(const std::string& aResponse) {
  // The code starts at offset 9 of "HTTP/1.x NNN". Anything shorter, or not HTTP/1, yields 0.
  if (aResponse.rfind("HTTP/1.", 0) != 0 || aResponse.size() < 12) {
    return 0;
  }
  return std::atoi(aResponse.c_str() + 9);
}

std::string bodyOf(const std::string& aResponse) {
  const std::size_t headEnd = aResponse.find("\r\n\r\n");
  return headEnd == std::string::npos ? "" : aResponse.substr(headEnd + 4);
}

namespace {

template <typename Visit>
void forEachHeader(const std::string& aResponse, const std::string& aName, Visit aVisit) {
  // Only the head is searched, and the status line is skipped by starting after the first CRLF.
  // The name is matched case-insensitively with its colon, so "Content-Length" does not match
  // "Content-Length-X". Leading spaces of the value are trimmed and trailing ones kept.
  const std::string head = aResponse.substr(0, aResponse.find("\r\n\r\n"));
  const std::string wanted = lower(aName) + ":";
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (lower(line).rfind(wanted, 0) == 0) {
      std::string value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(' '));
      aVisit(value);
    }
    start = end;
  }
}

} // namespace

int headerCount(const std::string& aResponse, const std::string& aName) {
  int count = 0;
  forEachHeader(aResponse, aName, [&](const std::string&) { ++count; });
  return count;
}

// The first non-empty match wins, so a missing header and an empty value both give "".
std::string headerValue(const std::string& aResponse, const std::string& aName) {
  std::string found;
  forEachHeader(aResponse, aName, [&](const std::string& aValue) {
    if (found.empty()) {
      found = aValue;
    }
  });
  return found;
}

} // namespace webtest
