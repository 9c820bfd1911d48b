#include "webframework/WebOrigin.h"

#include "common/TextEncoding.h"

#include <string_view>

namespace {

bool isSchemeCharacter(char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= '0' && aChar <= '9') || aChar == '+' ||
         aChar == '-' || aChar == '.';
}

std::string withoutDefaultPort(std::string aAuthority, const std::string& aScheme) {
  const std::string port = aScheme == "https" ? ":443" : aScheme == "http" ? ":80" : "";
  if (!port.empty() && aAuthority.size() > port.size() &&
      aAuthority.compare(aAuthority.size() - port.size(), port.size(), port) == 0) {
    aAuthority.resize(aAuthority.size() - port.size());
  }
  return aAuthority;
}

// "http://gw:8989/path" -> scheme "http", authority "gw:8989"; false for what is no URL with
// a host (also "null", and an authority with user information).
bool splitURL(const std::string& aURL, std::string& aScheme, std::string& aAuthority) {
  const std::string url = lowerAscii(aURL);
  const std::size_t separator = url.find("://");
  if (separator == std::string::npos || separator == 0) {
    return false;
  }
  aScheme = url.substr(0, separator);
  for (const char c : aScheme) {
    if (!isSchemeCharacter(c)) {
      return false;
    }
  }
  const std::size_t start = separator + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  aAuthority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return !aAuthority.empty() && aAuthority.find('@') == std::string::npos;
}

std::string ownAuthority(const TWebRequest& aRequest) {
  const std::string host = aRequest.getHeader("Host");
  if (!host.empty()) {
    return lowerAscii(host);
  }
  const bool ipv6 = aRequest.LocalAddr.find(':') != std::string::npos;
  return (ipv6 ? "[" + aRequest.LocalAddr + "]" : aRequest.LocalAddr) + ":" +
         std::to_string(aRequest.LocalPort);
}

} // namespace

TWebOrigin webRequestOrigin(const TWebRequest& aRequest) {
  TWebOrigin origin;
  if (aRequest.hasHeader("Origin")) {
    origin.Named = aRequest.getHeader("Origin");
  } else if (aRequest.hasHeader("Referer")) {
    origin.Named = aRequest.getHeader("Referer");
  } else {
    return origin;
  }
  std::string scheme;
  std::string authority;
  const bool own =
      splitURL(origin.Named, scheme, authority) &&
      withoutDefaultPort(authority, scheme) == withoutDefaultPort(ownAuthority(aRequest), scheme);
  origin.Kind = own ? TWebOriginKind::Own : TWebOriginKind::Foreign;
  return origin;
}
