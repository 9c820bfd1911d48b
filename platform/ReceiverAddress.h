#pragma once

#include <string>

struct sockaddr;

// Which network addresses an HTTP post may connect to, for the webhooks: an account that can
// name any address must not make the gateway post to itself, to the services of its own
// machine or to the cloud's metadata service. Pure functions of a socket address.
namespace platform {

enum TReceiverAddressKind {
  rakPublic,
  rakPrivate,     // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7
  rakLoopback,    // 127.0.0.0/8, ::1
  rakLinkLocal,   // 169.254.0.0/16, fe80::/10
  rakMulticast,   // 224.0.0.0/4, ff00::/8
  rakUnspecified, // 0.0.0.0/8, ::
  rakUnknown,     // no IPv4 or IPv6 address
};

// The kinds a post may reach besides the public addresses: link-local, multicast, unspecified
// and unknown addresses are never reached.
struct THttpPostReach {
  bool Loopback = false;
  bool Private = true;
};

// The kind of an IPv4 or IPv6 socket address; an IPv4 address mapped into IPv6
// ("::ffff:127.0.0.1") is of the kind of the IPv4 address.
TReceiverAddressKind receiverAddressKind(const sockaddr& aAddress);
// The kind of an address in text ("127.0.0.1", "fe80::1"); rakUnknown for anything else.
TReceiverAddressKind receiverAddressKind(const std::string& aNumericAddress);
// The number of an IPv4 or IPv6 socket address ("127.0.0.1", "::1").
std::string receiverAddressText(const sockaddr& aAddress);
// "a loopback address" and so on, for the message of a refusal.
const char* receiverAddressKindText(TReceiverAddressKind aKind);
bool mayReach(TReceiverAddressKind aKind, const THttpPostReach& aReach);

} // namespace platform
