#include "webframework/WebOrigin.h"

#include <gtest/gtest.h>

namespace {

// The gateway "gw" listens on 8989 (plain) and 8443 (TLS); a proxy in front of it is
// https://sms.example.com. A request names its site in Origin or Referer and writes what it
// likes into Host.
TEST(WebOriginTest, TheSiteASubmissionNamesIsOursOrNot) {
  struct TCase {
    const char* Name;
    TWebFields Headers;
    TWebOriginKind Kind;
    bool Secure = false;
    const char* LocalAddr = "10.0.0.5";
  };
  const TCase cases[] = {
      {"our origin", {{"Origin", "http://gw:8989"}}, TWebOriginKind::Own},
      {"in another case", {{"Origin", "HTTP://GW:8989"}}, TWebOriginKind::Own},
      {"the address it arrived at", {{"Origin", "http://10.0.0.5:8989"}}, TWebOriginKind::Own},
      {"localhost", {{"Origin", "http://localhost:8989"}}, TWebOriginKind::Own},
      {"an address in brackets",
       {{"Origin", "http://[::1]:8989"}},
       TWebOriginKind::Own,
       false,
       "::1"},
      {"an IPv4 address that arrived mapped",
       {{"Origin", "http://10.0.0.5:8989"}},
       TWebOriginKind::Own,
       false,
       "::ffff:10.0.0.5"},
      {"the HTTPS port", {{"Origin", "https://gw:8443"}}, TWebOriginKind::Own, true},
      {"the proxy", {{"Origin", "https://sms.example.com"}}, TWebOriginKind::Own},
      {"the proxy, its default port given",
       {{"Origin", "https://sms.example.com:443"}},
       TWebOriginKind::Own},
      {"our referrer", {{"Referer", "http://gw:8989/EXEC/abc?x=1"}}, TWebOriginKind::Own},
      {"our site as the referrer", {{"Referer", "http://gw:8989/"}}, TWebOriginKind::Own},
      {"no header", {}, TWebOriginKind::Unnamed},
      {"another site", {{"Origin", "https://evil.example"}}, TWebOriginKind::Foreign},
      {"another site that wrote its name into Host",
       {{"Host", "evil.example:8989"}, {"Origin", "http://evil.example:8989"}},
       TWebOriginKind::Foreign},
      {"another address of ours it did not arrive at",
       {{"Origin", "http://10.0.0.6:8989"}},
       TWebOriginKind::Foreign},
      {"another port", {{"Origin", "http://gw:8990"}}, TWebOriginKind::Foreign},
      {"the default port of http", {{"Origin", "http://gw"}}, TWebOriginKind::Foreign},
      {"https for the plain port", {{"Origin", "https://gw:8989"}}, TWebOriginKind::Foreign},
      {"http for the HTTPS port", {{"Origin", "http://gw:8443"}}, TWebOriginKind::Foreign, true},
      {"the proxy's name with another port",
       {{"Origin", "https://sms.example.com:8443"}},
       TWebOriginKind::Foreign},
      {"the proxy's name in plain http",
       {{"Origin", "http://sms.example.com"}},
       TWebOriginKind::Foreign},
      {"null", {{"Origin", "null"}}, TWebOriginKind::Foreign},
      {"empty", {{"Origin", ""}}, TWebOriginKind::Foreign},
      {"our name inside another",
       {{"Referer", "http://gw:8989.evil.example/"}},
       TWebOriginKind::Foreign},
      {"user information", {{"Referer", "http://gw:8989@evil.example/"}}, TWebOriginKind::Foreign},
      {"a port that is no number", {{"Origin", "http://gw:89x9"}}, TWebOriginKind::Foreign},
      {"no URL", {{"Referer", "gw:8989"}}, TWebOriginKind::Foreign},
      {"the Origin decides",
       {{"Origin", "http://evil.example"}, {"Referer", "http://gw:8989/EXEC/abc"}},
       TWebOriginKind::Foreign},
  };
  const TWebOwnSites own{{"gw", "localhost"}, {{"https", "sms.example.com", 443}}};
  for (const TCase& c : cases) {
    TWebRequest request;
    request.Headers = c.Headers;
    request.Secure = c.Secure;
    request.LocalAddr = c.LocalAddr;
    request.LocalPort = c.Secure ? 8443 : 8989;
    const TWebOrigin origin = webRequestOrigin(request, own);
    EXPECT_EQ(origin.Kind, c.Kind) << c.Name;
    const std::string named =
        request.hasHeader("Origin") ? request.getHeader("Origin") : request.getHeader("Referer");
    EXPECT_EQ(origin.Named, named) << c.Name;
  }
}

TEST(WebOriginTest, TheAddressesOfAProxyAreSitesWithoutAPath) {
  const std::pair<const char*, std::optional<TWebSite>> cases[] = {
      {"https://sms.example.com", TWebSite{"https", "sms.example.com", 443}},
      {"https://SMS.example.com/", TWebSite{"https", "sms.example.com", 443}},
      {"http://gw.example.com:8080", TWebSite{"http", "gw.example.com", 8080}},
      {"http://[2001:db8::1]:8080", TWebSite{"http", "[2001:db8::1]", 8080}},
      {"https://sms.example.com/parlino", std::nullopt},
      {"https://sms.example.com?x", std::nullopt},
      {"ftp://sms.example.com", std::nullopt},
      {"sms.example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://sms.example.com:0", std::nullopt},
      {"https://sms.example.com:65536", std::nullopt},
      {"https://user@sms.example.com", std::nullopt},
  };
  for (const auto& [address, site] : cases) {
    EXPECT_EQ(webSiteOfAddress(address), site) << address;
  }
}

} // namespace
