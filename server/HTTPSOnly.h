#pragma once

#include "webframework/WebRequest.h"

// The option HTTPSOnly: the plain HTTP port refuses what carries a password, so that passwords
// cross the network only inside TLS. Pure: a request in, a decision out.

// Whether HTTPSOnly keeps aRequest off the plain port: the commands that carry passwords
// ("/sendsms", "/getnewsms", "/clearmemoryserialmodem", "/smsstatus", "/cancelsms", "/ussd";
// paths without regard to case, as the commands match them), and "/status", "/metrics" and
// the JSON API below "/api/v1/" when they carry credentials (an Authorization header, or
// smsusr or smspwd as the commands read them). The administration pages are refused by the
// caller, which knows their addresses.
//   "/SendSMS?smsusr=a&smspwd=b"  -> true
//   "/status"                     -> false ("/status?smsusr=admin&smspwd=..." -> true)
//   "/api/v1/openapi.json"        -> false (with "Authorization: Bearer ..." -> true)
bool needsHTTPS(const TWebRequest& aRequest);

// The refusal on the plain port: 403 "403:HTTPS only, port 8443"; "403:HTTPS only" when the
// gateway has no HTTPS port (aHTTPSPort 0).
void refuseForHTTPS(TWebResponse& aResponse, int aHTTPSPort);
