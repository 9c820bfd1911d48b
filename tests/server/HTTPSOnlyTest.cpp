/*
 * Checks that needsHTTPS refuses, on the plain port, every request that may carry credentials and
 * lets plain ones through, and that refuseForHTTPS turns a response into a 403 that names the
 * HTTPS port. Credentials may come as a known command, password fields in the query or a POST
 * body, or an Authorization header. requestOf builds each request from a row of the case table.
 */
#include "server/HTTPSOnly.h"

#include <gtest/gtest.h>

namespace {

// A non-empty body makes the request a POST, so the body's fields count as the form. An empty
// authorization adds no header at all, which lets the table write "" for none. QueryFields is
// parsed from the same text as QueryText, so both views of the query agree.
TWebRequest requestOf(const std::string& aPath, const std::string& aQuery,
                      const std::string& aAuthorization = {}, const std::string& aBody = {}) {
  TWebRequest request;
  request.Method = aBody.empty() ? "GET" : "POST";
  request.Path = aPath;
  request.QueryText = aQuery;
  request.QueryFields = parseWebFormFields(aQuery);
  request.Body = aBody;
  if (!aAuthorization.empty()) {
    request.Headers.push_back({"Authorization", aAuthorization});
  }
  return request;
}

TEST(HTTPSOnlyTest, KeepsWhatCarriesPasswordsOffThePlainPort) {
  struct TCase {
    const char* Path;
    const char* Query;
    const char* Authorization;
    const char* Body;
    bool Refused;
  };
  // Paths match regardless of case ("/SendSMS", "/METRICS"). A path that is open without
  // credentials, such as /status or /metrics, is refused once smspwd or an Authorization header
  // comes with it.
  const TCase cases[] = {
      {"/sendsms", "smsusr=a&smspwd=b&receiver=49&message=x", "", "", true},
      {"/SendSMS", "", "", "", true}, // a command as the commands match it, password or not
      {"/getnewsms", "", "", "smsusr=a&smspwd=b", true},
      {"/clearmemoryserialmodem", "smsusr=a", "", "", true},
      {"/smsstatus", "id=1", "", "", true},
      {"/cancelsms", "id=1", "", "", true},
      {"/ussd", "code=*100%23", "", "", true},
      {"/status", "", "", "", false},
      {"/status", "smsusr=admin&smspwd=x", "", "", true},
      {"/status", "", "Basic YWRtaW46YWRtaW4=", "", true},
      {"/METRICS", "", "Basic YWRtaW46YWRtaW4=", "", true},
      {"/metrics", "", "", "", false},
      {"/api/v1/openapi.json", "", "", "", false},
      {"/api/v1/messages", "", "Bearer 0123456789", "", true},
      {"/api/v1/inbox", "", "Basic YWRtaW46YWRtaW4=", "", true},
      {"/sendsmsx", "smsusr=a&smspwd=b", "", "", false}, // an unknown command: 404 as before
      {"/favicon.ico", "", "", "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(needsHTTPS(requestOf(c.Path, c.Query, c.Authorization, c.Body)), c.Refused)
        << c.Path << "?" << c.Query << " " << c.Authorization << " " << c.Body;
  }
}

TEST(HTTPSOnlyTest, TheRefusalNamesTheHttpsPort) {
  TWebResponse response;
  response.Headers.push_back({"X-Left", "over"});
  // The header set before the call is gone afterwards, so the refusal replaces the whole response
  // rather than adding to it. Port 0 leaves the port out of the body.
  refuseForHTTPS(response, 8443);
  EXPECT_EQ(response.Status, 403);
  EXPECT_EQ(response.Body, "403:HTTPS only, port 8443");
  EXPECT_TRUE(response.Headers.empty());
  refuseForHTTPS(response, 0);
  EXPECT_EQ(response.Body, "403:HTTPS only");
}

} // namespace
