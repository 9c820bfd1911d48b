#include "platform/ReceiverAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

TReceiverAddressKind ipv4Kind(std::uint32_t aHostOrder) {
  const std::uint32_t first = aHostOrder >> 24;
  const std::uint32_t second = (aHostOrder >> 16) & 0xFF;
  if (first == 0) {
    return rakUnspecified;
  }
  if (first == 127) {
    return rakLoopback;
  }
  if (first == 169 && second == 254) {
    return rakLinkLocal;
  }
  if (first >= 224 && first <= 239) {
    return rakMulticast;
  }
  if (first == 10 || (first == 172 && second >= 16 && second <= 31) ||
      (first == 192 && second == 168)) {
    return rakPrivate;
  }
  return rakPublic;
}

TReceiverAddressKind ipv6Kind(const std::array<std::uint8_t, 16>& aBytes) {
  constexpr std::array<std::uint8_t, 12> SC_MAPPEDPREFIX{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // When the first 12 bytes are ::ffff:, the last four hold an IPv4 address, which is rebuilt in
  // host order for ipv4Kind.
  if (std::equal(SC_MAPPEDPREFIX.begin(), SC_MAPPEDPREFIX.end(), aBytes.begin())) {
    return ipv4Kind((static_cast<std::uint32_t>(aBytes[12]) << 24) |
                    (static_cast<std::uint32_t>(aBytes[13]) << 16) |
                    (static_cast<std::uint32_t>(aBytes[14]) << 8) | aBytes[15]);
  }
  // True only while bytes 0..14 are all zero; byte 15 then tells :: (0) from ::1 (1).
  bool zeroesBeforeLast = true;
  for (std::size_t i = 0; i < 15; ++i) {
    zeroesBeforeLast = zeroesBeforeLast && aBytes[i] == 0;
  }
  if (zeroesBeforeLast && aBytes[15] == 0) {
    return rakUnspecified;
  }
  if (zeroesBeforeLast && aBytes[15] == 1) {
    return rakLoopback;
  }
  // fe80::/10 fixes the top two bits of the second byte to 10, that is 0x80..0xBF.
  if (aBytes[0] == 0xFE && (aBytes[1] & 0xC0) == 0x80) {
    return rakLinkLocal;
  }
  if (aBytes[0] == 0xFF) {
    return rakMulticast;
  }
  // Clearing the lowest bit matches both 0xFC and 0xFD, the whole of fc00::/7.
  if ((aBytes[0] & 0xFE) == 0xFC) {
    return rakPrivate;
  }
  return rakPublic;
}

} // namespace

TReceiverAddressKind receiverAddressKind(const sockaddr& aAddress) {
  if (aAddress.sa_family == AF_INET) {
    sockaddr_in ipv4{};
    // aAddress must be backed by a whole structure of its family, such as a sockaddr_storage,
    // because sizeof of that structure is copied here and for IPv6 below.
    std::memcpy(&ipv4, &aAddress, sizeof ipv4);
    return ipv4Kind(ntohl(ipv4.sin_addr.s_addr));
  }
  if (aAddress.sa_family == AF_INET6) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &aAddress, sizeof ipv6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
    return ipv6Kind(bytes);
  }
  return rakUnknown;
}

TReceiverAddressKind receiverAddressKind(const std::string& aNumericAddress) {
  sockaddr_in ipv4{};
  // IPv4 text goes through the socket-address overload; IPv6 text goes straight to ipv6Kind.
  if (inet_pton(AF_INET, aNumericAddress.c_str(), &ipv4.sin_addr) == 1) {
    ipv4.sin_family = AF_INET;
    sockaddr address{};
    std::memcpy(&address, &ipv4, sizeof address);
    return receiverAddressKind(address);
  }
  in6_addr ipv6{};
  if (inet_pton(AF_INET6, aNumericAddress.c_str(), &ipv6) == 1) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &ipv6, bytes.size());
    return ipv6Kind(bytes);
  }
  return rakUnknown;
}

std::string receiverAddressText(const sockaddr& aAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  const char* written = nullptr;
  if (aAddress.sa_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &aAddress, sizeof ipv4);
    written = inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
  } else if (aAddress.sa_family == AF_INET6) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &aAddress, sizeof ipv6);
    written = inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
  }
  // For another family, or a failed conversion, the text names the family number instead.
  return written != nullptr ? std::string(text)
                            : "an address of family " + std::to_string(aAddress.sa_family);
}

const char* receiverAddressKindText(TReceiverAddressKind aKind) {
  switch (aKind) {
  case rakPublic:
    return "a public address";
  case rakPrivate:
    return "a private address";
  case rakLoopback:
    return "a loopback address";
  case rakLinkLocal:
    return "a link-local address";
  case rakMulticast:
    return "a multicast address";
  case rakUnspecified:
    return "an unspecified address";
  case rakUnknown:
    break;
  }
  return "no IP address";
}

// Public addresses are always allowed, private and loopback ones as aReach says, and every other
// kind is refused.
bool mayReach(TReceiverAddressKind aKind, const THttpPostReach& aReach) {
  switch (aKind) {
  case rakPublic:
    return true;
  case rakPrivate:
    return aReach.Private;
  case rakLoopback:
    return aReach.Loopback;
  case rakLinkLocal:
  case rakMulticast:
  case rakUnspecified:
  case rakUnknown:
    break;
  }
  return false;
}

} // namespace platform
