/*
 * Sorts a request's client into WAP, HTML 3.2, HTML 4.0 or unknown from the lowercased User-Agent
 * and Accept headers, and names each class for display. The tests run in that order and the first
 * that fits wins, so a WAP agent that also looks like Mozilla is still reported as WAP.
 */
#include "webframework/WebClientType.h"

#include "common/TextEncoding.h"

namespace {

bool contains(const std::string& aText, const char* aPart) {
  return aText.find(aPart) != std::string::npos;
}

bool startsWith(const std::string& aText, const char* aPrefix) {
  return aText.rfind(aPrefix, 0) == 0;
}

// "mozilla/5.0 (...)" -> 5; 0 when no version follows.
int mozillaMajorVersion(const std::string& aAgent) {
  // The caller has already checked that the agent starts with "mozilla/", so the digits begin
  // right after those eight characters.
  constexpr std::size_t IC_MOZILLAPREFIX = 8; // "mozilla/"
  int version = 0;
  std::size_t pos = IC_MOZILLAPREFIX;
  // The cap stops a long run of digits from overflowing. "mozilla/123456" stops at 1234, because
  // digits are added only while the value is below 1000.
  while (pos < aAgent.size() && aAgent[pos] >= '0' && aAgent[pos] <= '9' && version < 1000) {
    version = version * 10 + (aAgent[pos] - '0');
    ++pos;
  }
  return version;
}

} // namespace

TWebClientType detectWebClientType(const TWebRequest& aRequest) {
  const std::string agent = lowerAscii(aRequest.getHeader("User-Agent"));
  const std::string accept = lowerAscii(aRequest.getHeader("Accept"));
  // An Accept header that lists WML but also text/html does not make the client WAP. "wap"
  // anywhere in the agent does.
  if ((contains(accept, "text/vnd.wap.wml") && !contains(accept, "text/html")) ||
      contains(agent, "up.browser") || contains(agent, "wap")) {
    return ctWAP;
  }
  if (contains(agent, "html/3.2") || contains(agent, "html 3.2") || startsWith(agent, "lynx") ||
      startsWith(agent, "links") || startsWith(agent, "elinks") || startsWith(agent, "w3m")) {
    return ctHTML32;
  }
  // "mozilla/4.0" and later count as HTML 4.0, as does any Opera agent. "mozilla/3.0" falls
  // through to ctUnknown.
  if ((startsWith(agent, "mozilla/") && mozillaMajorVersion(agent) >= 4) ||
      startsWith(agent, "opera")) {
    return ctHTML40;
  }
  return ctUnknown;
}

std::string webClientTypeName(TWebClientType aType) {
  switch (aType) {
  case ctHTML40:
    return "HTML 4.0";
  case ctHTML32:
    return "HTML 3.2";
  case ctWAP:
    return "WAP";
  case ctUnknown:
    break;
  }
  // Reached for ctUnknown and for any value outside the enumeration.
  return "unknown";
}
