/*
 * Tests parameter lookup and receiver normalisation. parseWebFormFields decodes query fields,
 * which take precedence and match names case-insensitively. The body is read only when there are
 * no query fields, and its values come back lower-cased. normaliseReceiver strips a plus, a
 * leading space or a leading double zero.
 */
#include "server/HTTPParams.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPParamsTest, QueryFieldsWinAndNamesIgnoreCase) {
  const TWebFields query = parseWebFormFields("SMSUsr=Anna&receiver=%2B4917&message=Hi+there");
  EXPECT_EQ(getHTTPParam(query, "smsusr=ignored", "smsusr"), "Anna");
  EXPECT_EQ(getHTTPParam(query, "", "RECEIVER"), "+4917");
  EXPECT_EQ(getHTTPParam(query, "", "message"), "Hi there");
  // The query has fields but no "coding", and the body is still ignored.
  EXPECT_EQ(getHTTPParam(query, "coding=base64", "coding"), "")
      << "a request with query fields is never read from its body";
}

TEST(HTTPParamsTest, BodyFieldsArriveInLowerCase) {
  EXPECT_EQ(getHTTPParam({}, "SMSUSR=Anna&Message=Hello%20World", "message"), "hello world");
  EXPECT_EQ(getHTTPParam({}, "smsusr=Anna", "SmsUsr"), "anna");
  EXPECT_EQ(getHTTPParam({}, "", "smsusr"), "");
}

TEST(HTTPParamsTest, NormalisesReceivers) {
  // "0" and "0171" keep their zero, while "00" and "004917" lose a double-zero prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"+4917", "4917"}, {" 4917", "4917"}, {"004917", "4917"}, {"0", "0"},
      {"00", ""},        {"0171", "0171"},  {"", ""},
  };
  for (const auto& [given, normalised] : cases) {
    EXPECT_EQ(normaliseReceiver(given), normalised) << given;
  }
}

} // namespace
