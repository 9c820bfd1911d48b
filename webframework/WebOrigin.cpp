/*
 * Decides from a request's Origin or Referer header whether a page submission comes from one of
 * the server's own sites. A URL is lowercased and split into a scheme and an authority. The
 * authority is then split into a host and a port, with the scheme's default port filled in. The
 * resulting TWebSite is compared first with the configured public sites, then with the scheme,
 * port and address the request arrived at, or with the configured host names. Everything here is
 * pure string work with no shared state.
 */
#include "webframework/WebOrigin.h"

#include "common/TextEncoding.h"

#include <algorithm>

namespace {

bool isSchemeCharacter(char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= '0' && aChar <= '9') || aChar == '+' ||
         aChar == '-' || aChar == '.';
}

// Any other scheme gives 0, so an authority of such a scheme with no explicit port is refused.
int defaultPort(const std::string& aScheme) {
  return aScheme == "https" ? 443 : aScheme == "http" ? 80 : 0;
}

// "8989" -> 8989; 0 for what is no port number.
int portNumber(std::string_view aText) {
  // More than five digits can never be at most 65535. "00080" still gives 80, while "0", "65536"
  // and "8989.evil.example" give 0, which callers treat as malformed.
  if (aText.empty() || aText.size() > 5) {
    return 0;
  }
  int port = 0;
  for (const char c : aText) {
    if (c < '0' || c > '9') {
      return 0;
    }
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

// "gw:8989", "[::1]", ... of aScheme into aSite; false for a malformed authority.
bool splitAuthority(std::string_view aAuthority, const std::string& aScheme, TWebSite& aSite) {
  // An '@' would carry user information, which is refused outright.
  if (aAuthority.empty() || aAuthority.find('@') != std::string_view::npos) {
    return false;
  }
  std::size_t hostEnd = aAuthority.size();
  // For a bracketed IPv6 host the brackets stay in Host, so "[::1]:8080" gives host "[::1]" and
  // port 8080.
  if (aAuthority.front() == '[') {
    hostEnd = aAuthority.find(']');
    if (hostEnd == std::string_view::npos) {
      return false;
    }
    ++hostEnd;
  } else {
    hostEnd = std::min(aAuthority.find(':'), aAuthority.size());
  }
  aSite.Scheme = aScheme;
  aSite.Host = std::string(aAuthority.substr(0, hostEnd));
  if (aSite.Host.empty()) {
    return false;
  }
  if (hostEnd == aAuthority.size()) {
    aSite.Port = defaultPort(aScheme);
    return aSite.Port != 0;
  }
  // After the closing bracket only a colon may follow, so "[::1]x" is refused.
  if (aAuthority[hostEnd] != ':') {
    return false;
  }
  // "gw:" leaves an empty port text, which gives 0 and is refused.
  aSite.Port = portNumber(aAuthority.substr(hostEnd + 1));
  return aSite.Port != 0;
}

// The scheme of "http://gw:8989/..." (lower case) and the position after its "://".
std::optional<std::size_t> schemeEnd(const std::string& aURL, std::string& aScheme) {
  const std::size_t separator = aURL.find("://");
  if (separator == std::string::npos || separator == 0) {
    return std::nullopt;
  }
  aScheme = aURL.substr(0, separator);
  if (!std::all_of(aScheme.begin(), aScheme.end(), isSchemeCharacter)) {
    return std::nullopt;
  }
  return separator + 3;
}

// The host of the address a request arrived at as a URL names it: an IPv6 address in
// brackets, an IPv4 address that came as an IPv4-mapped IPv6 one without its prefix.
std::string arrivalHost(const std::string& aLocalAddress) {
  const std::string address = lowerAscii(aLocalAddress);
  constexpr std::string_view mapped = "::ffff:";
  if (address.rfind(mapped, 0) == 0 && address.find('.') != std::string::npos) {
    return address.substr(mapped.size());
  }
  // "fe80::1" becomes "[fe80::1]", the same form webSiteOfURL keeps in Host, so the two compare
  // equal.
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

bool isOwnSite(const TWebSite& aSite, const TWebRequest& aRequest, const TWebOwnSites& aOwn) {
  // A public site matches whatever scheme or port the request itself arrived on.
  if (std::find(aOwn.PublicSites.begin(), aOwn.PublicSites.end(), aSite) !=
      aOwn.PublicSites.end()) {
    return true;
  }
  if (aSite.Scheme != (aRequest.Secure ? "https" : "http") || aSite.Port != aRequest.LocalPort) {
    return false;
  }
  return aSite.Host == arrivalHost(aRequest.LocalAddr) ||
         std::find(aOwn.HostNames.begin(), aOwn.HostNames.end(), aSite.Host) !=
             aOwn.HostNames.end();
}

} // namespace

std::optional<TWebSite> webSiteOfURL(std::string_view aURL) {
  const std::string url = lowerAscii(std::string(aURL));
  std::string scheme;
  const std::optional<std::size_t> start = schemeEnd(url, scheme);
  if (!start) {
    return std::nullopt;
  }
  const std::size_t end = std::min(url.find_first_of("/?#", *start), url.size());
  TWebSite site;
  if (!splitAuthority(std::string_view(url).substr(*start, end - *start), scheme, site)) {
    return std::nullopt;
  }
  return site;
}

std::optional<TWebSite> webSiteOfAddress(std::string_view aAddress) {
  std::string_view address = aAddress;
  if (!address.empty() && address.back() == '/') {
    address.remove_suffix(1);
  }
  std::optional<TWebSite> site = webSiteOfURL(address);
  // The search starts right after "://", which must exist because webSiteOfURL succeeded. Any
  // path, query or fragment character therefore rejects the address.
  if (!site || (site->Scheme != "http" && site->Scheme != "https") ||
      address.find_first_of("/?#", address.find("://") + 3) != std::string_view::npos) {
    return std::nullopt;
  }
  return site;
}

TWebOrigin webRequestOrigin(const TWebRequest& aRequest, const TWebOwnSites& aOwn) {
  TWebOrigin origin;
  // Origin wins whenever it is present, even when its value is empty. Named keeps the header text
  // as sent, not lowercased.
  if (aRequest.hasHeader("Origin")) {
    origin.Named = aRequest.getHeader("Origin");
  } else if (aRequest.hasHeader("Referer")) {
    origin.Named = aRequest.getHeader("Referer");
  } else {
    return origin;
  }
  const std::optional<TWebSite> site = webSiteOfURL(origin.Named);
  // Anything webSiteOfURL cannot parse, such as "null", counts as Foreign.
  origin.Kind =
      site && isOwnSite(*site, aRequest, aOwn) ? TWebOriginKind::Own : TWebOriginKind::Foreign;
  return origin;
}
