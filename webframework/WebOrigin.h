#pragma once

#include "webframework/WebRequest.h"

#include <string>

enum class TWebOriginKind {
  Own,     // the site named is the one the request was sent to
  Foreign, // another site, "null", or no URL at all
  Unnamed, // the request names no site (neither header)
};

struct TWebOrigin {
  TWebOriginKind Kind = TWebOriginKind::Unnamed;
  std::string Named; // the header's value that named the site, "" when Unnamed
};

// Where a page submission comes from, as the browser says in its Origin header or, without
// one, in its Referer: the site named (scheme, host and port) must be the one the request
// was sent to, its Host header (or, without one, the address it arrived at). The port a
// scheme has by default may be left out on either side. Pure. Examples, Host "gw:8989":
//   Origin "http://gw:8989"                         Own
//   Origin "http://GW:8989"                         Own
//   Origin "https://evil.example"                   Foreign
//   Origin "null"                                   Foreign (a sandboxed frame, a data: page)
//   Referer "http://gw:8989/EXEC/x" (no Origin)     Own
//   Referer "http://gw:8989.evil.example/"          Foreign
//   neither header                                  Unnamed
// and Origin "http://gw" with Host "gw:80" is Own.
TWebOrigin webRequestOrigin(const TWebRequest& aRequest);
