// The Origin and Referer headers of a page submission come from anyone, and so does the Host
// header: reading the site they name must neither crash nor take another site for ours, and
// the Host header must not change the verdict. The input holds the header value and a host
// name of the server, one a line.
#include "webframework/WebOrigin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string siteText(const TWebSite& aSite) {
  return aSite.Scheme + "://" + aSite.Host + ":" + std::to_string(aSite.Port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(aData), aSize);
  const std::size_t newline = std::min(bytes.find('\n'), bytes.size());
  const std::string named(bytes.substr(0, newline));
  const std::string hostName(bytes.substr(std::min(newline + 1, bytes.size())));
  TWebRequest request;
  request.LocalAddr = "10.0.0.5";
  request.LocalPort = 8989;
  const TWebOwnSites own{{hostName}, {}};

  // A site read is read again from its own text as the same site.
  const std::optional<TWebSite> site = webSiteOfURL(named);
  if (site && webSiteOfURL(siteText(*site)) != site) {
    __builtin_trap();
  }
  // An operator's address is a URL of the same site.
  const std::optional<TWebSite> address = webSiteOfAddress(named);
  if (address && address != site) {
    __builtin_trap();
  }

  request.Headers = {{"Origin", named}};
  const TWebOrigin origin = webRequestOrigin(request, own);
  if (origin.Kind == TWebOriginKind::Unnamed || origin.Named != named) {
    __builtin_trap();
  }
  // Ours only on the port and scheme it came by, at our address or under our name.
  if (origin.Kind == TWebOriginKind::Own &&
      (!site || site->Scheme != "http" || site->Port != 8989 ||
       (site->Host != "10.0.0.5" && site->Host != hostName))) {
    __builtin_trap();
  }
  // Whatever the Host header says.
  const std::size_t authority = named.find("://");
  request.Headers = {
      {"Host", authority == std::string::npos ? std::string() : named.substr(authority + 3)},
      {"Origin", named}};
  if (webRequestOrigin(request, {}).Kind == TWebOriginKind::Own &&
      (!site || site->Host != "10.0.0.5")) {
    __builtin_trap();
  }
  request.Headers = {{"Referer", named}};
  if (webRequestOrigin(request, own).Kind != origin.Kind) {
    __builtin_trap();
  }
  request.Headers = {};
  if (webRequestOrigin(request, own).Kind != TWebOriginKind::Unnamed) {
    __builtin_trap();
  }
  return 0;
}
