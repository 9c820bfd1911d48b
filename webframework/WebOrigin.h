#pragma once

#include "webframework/WebRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TWebOriginKind {
  Own,     // the site named is one of the server's own
  Foreign, // another site, "null", or no URL at all
  Unnamed, // the request names no site (neither header)
};

struct TWebOrigin {
  TWebOriginKind Kind = TWebOriginKind::Unnamed;
  std::string Named; // the header's value that named the site, "" when Unnamed
};

// A site as a browser names it in an Origin header: scheme, host and port, in lower case,
// the port filled in where the URL left out its scheme's own (80 for http, 443 for https).
struct TWebSite {
  std::string Scheme;
  std::string Host; // a name, an IPv4 address, or an IPv6 address in brackets
  int Port = 0;

  bool operator==(const TWebSite&) const = default;
};

// The site of a URL: "HTTP://GW:8989/EXEC/x" is http, gw, 8989; "https://[::1]" is https,
// [::1], 443. Nothing for what is no URL with a host ("null", "gw:8989"), one with user
// information or with a port that is no number of 1 to 65535.
std::optional<TWebSite> webSiteOfURL(std::string_view aURL);
// The site of an address the operator gives for the server behind a proxy: http or https, a
// host, at most a port and a closing "/" ("https://sms.example.com", "http://gw:8080/").
// Nothing for anything else (a path, a query, another scheme).
std::optional<TWebSite> webSiteOfAddress(std::string_view aAddress);

// The server's own sites besides the address a request arrived at.
struct TWebOwnSites {
  // Names of the machine by which browsers open the pages on the listening ports
  // ("localhost", the machine's name), in lower case.
  std::vector<std::string> HostNames;
  // The sites by which the pages are reached through a proxy in front of the server.
  std::vector<TWebSite> PublicSites;
};

// Where a page submission comes from, as the browser says in its Origin header or, without
// one, in its Referer. The site named is the server's own when it is one of aOwn's public
// sites, or when it names the port and scheme the request arrived at (https on the HTTPS
// port, http on the plain one) with the address it arrived at or one of aOwn's host names.
// The Host header is not asked: whoever sends the request writes it. Pure. Examples, for a
// request that arrived at 10.0.0.5:8989 without TLS, with host names "gw" and "localhost" and
// the public site https://sms.example.com:
//   Origin "http://gw:8989"                         Own
//   Origin "http://10.0.0.5:8989"                   Own
//   Origin "HTTPS://SMS.example.com"                Own
//   Origin "http://evil.example:8989"               Foreign (also when Host names it)
//   Origin "https://gw:8989"                        Foreign (the plain port)
//   Origin "null"                                   Foreign (a sandboxed frame, a data: page)
//   Referer "http://gw:8989/EXEC/x" (no Origin)     Own
//   Referer "http://gw:8989.evil.example/"          Foreign
//   neither header                                  Unnamed
TWebOrigin webRequestOrigin(const TWebRequest& aRequest, const TWebOwnSites& aOwn);
