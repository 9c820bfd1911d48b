/*
 * Decides from a request's path and credentials whether the plain HTTP port must refuse it, and
 * builds that refusal; nothing here keeps state between calls.
 */
#include "server/HTTPSOnly.h"

#include "common/TextEncoding.h"
#include "server/HTTPParams.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<const char*, 6> SC_PASSWORDCOMMANDS = {
    "/sendsms", "/getnewsms", "/clearmemoryserialmodem", "/smsstatus", "/cancelsms", "/ussd"};

bool carriesCredentials(const TWebRequest& aRequest) {
  if (!aRequest.getHeader("Authorization").empty()) {
    return true;
  }
  const TSMSCommandParams params = readSMSCommandParams(aRequest.QueryFields, aRequest.Body);
  return !params.User.empty() || !params.Password.empty();
}

} // namespace

bool needsHTTPS(const TWebRequest& aRequest) {
  // Commands, "/status" and "/metrics" compare lower-cased, so "/SendSMS" counts; the "/api/v1/"
  // prefix is compared on the path as it came, case included.
  const std::string path = lowerAscii(aRequest.Path);
  if (std::find(SC_PASSWORDCOMMANDS.begin(), SC_PASSWORDCOMMANDS.end(), path) !=
      SC_PASSWORDCOMMANDS.end()) {
    return true;
  }
  const bool guarded =
      path == "/status" || path == "/metrics" || aRequest.Path.starts_with("/api/v1/");
  return guarded && carriesCredentials(aRequest);
}

void refuseForHTTPS(TWebResponse& aResponse, int aHTTPSPort) {
  // Starts from an empty response, so nothing a handler set before goes out with the refusal.
  aResponse = TWebResponse();
  aResponse.Status = 403;
  aResponse.ContentType = "text/plain";
  aResponse.Body = "403:HTTPS only";
  if (aHTTPSPort > 0) {
    aResponse.Body += ", port " + std::to_string(aHTTPSPort);
  }
}
