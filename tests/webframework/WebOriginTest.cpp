#include "webframework/WebOrigin.h"

#include <gtest/gtest.h>

namespace {

TEST(WebOriginTest, TheSiteASubmissionNamesIsOursOrNot) {
  struct TCase {
    const char* Name;
    TWebFields Headers;
    TWebOriginKind Kind;
  };
  const TCase cases[] = {
      {"our origin", {{"Host", "gw:8989"}, {"Origin", "http://gw:8989"}}, TWebOriginKind::Own},
      {"in another case", {{"Host", "GW:8989"}, {"Origin", "HTTP://gw:8989"}}, TWebOriginKind::Own},
      {"the default port left out",
       {{"Host", "gw:80"}, {"Origin", "http://gw"}},
       TWebOriginKind::Own},
      {"the default port given",
       {{"Host", "gw"}, {"Origin", "https://gw:443"}},
       TWebOriginKind::Own},
      {"an address in brackets",
       {{"Host", "[::1]:8989"}, {"Origin", "http://[::1]:8989"}},
       TWebOriginKind::Own},
      {"our referrer",
       {{"Host", "gw:8989"}, {"Referer", "http://gw:8989/EXEC/abc?x=1"}},
       TWebOriginKind::Own},
      {"our site as the referrer",
       {{"Host", "gw:8989"}, {"Referer", "http://gw:8989/"}},
       TWebOriginKind::Own},
      {"no header", {{"Host", "gw:8989"}}, TWebOriginKind::Unnamed},
      {"another site",
       {{"Host", "gw:8989"}, {"Origin", "https://evil.example"}},
       TWebOriginKind::Foreign},
      {"another port",
       {{"Host", "gw:8989"}, {"Origin", "http://gw:8990"}},
       TWebOriginKind::Foreign},
      {"https for the port of http",
       {{"Host", "gw:80"}, {"Origin", "https://gw"}},
       TWebOriginKind::Foreign},
      {"null", {{"Host", "gw:8989"}, {"Origin", "null"}}, TWebOriginKind::Foreign},
      {"empty", {{"Host", "gw:8989"}, {"Origin", ""}}, TWebOriginKind::Foreign},
      {"our name inside another",
       {{"Host", "gw:8989"}, {"Referer", "http://gw:8989.evil.example/"}},
       TWebOriginKind::Foreign},
      {"user information",
       {{"Host", "gw:8989"}, {"Referer", "http://gw:8989@evil.example/"}},
       TWebOriginKind::Foreign},
      {"no URL", {{"Host", "gw:8989"}, {"Referer", "gw:8989"}}, TWebOriginKind::Foreign},
      {"the Origin decides",
       {{"Host", "gw:8989"},
        {"Origin", "http://evil.example"},
        {"Referer", "http://gw:8989/EXEC/abc"}},
       TWebOriginKind::Foreign},
  };
  for (const TCase& c : cases) {
    TWebRequest request;
    request.Headers = c.Headers;
    const TWebOrigin origin = webRequestOrigin(request);
    EXPECT_EQ(origin.Kind, c.Kind) << c.Name;
  }

  // Without a Host header, the address the request arrived at is ours.
  TWebRequest bare;
  bare.LocalAddr = "127.0.0.1";
  bare.LocalPort = 8989;
  bare.Headers = {{"Origin", "http://127.0.0.1:8989"}};
  EXPECT_EQ(webRequestOrigin(bare).Kind, TWebOriginKind::Own);
  bare.LocalAddr = "::1";
  bare.Headers = {{"Origin", "http://[::1]:8989"}};
  EXPECT_EQ(webRequestOrigin(bare).Kind, TWebOriginKind::Own);
  bare.Headers = {{"Referer", "http://127.0.0.2:8989/"}};
  const TWebOrigin foreign = webRequestOrigin(bare);
  EXPECT_EQ(foreign.Kind, TWebOriginKind::Foreign);
  EXPECT_EQ(foreign.Named, "http://127.0.0.2:8989/");
}

} // namespace
