/*
 * Runs table-driven checks of the API's request parsers and helpers without a server or a
 * database. They cover the Authorization header, ISO times with a zone, webhook URLs, the JSON
 * body of a new message, the Idempotency-Key, strict JSON with each key once, JSON media types,
 * segment counting and the crypto helpers. Each row pairs an input with its expected result. The
 * input is streamed into every failure message so that a failing row names itself.
 */
#include "api/ApiRequest.h"

#include "api/ApiCrypto.h"
#include "api/Segments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using TKind = TApiCredentials::TKind;

TEST(ApiRequestTest, ReadsTheAuthorizationHeader) {
  // Fields that a kind does not fill are expected as empty strings.
  struct TCase {
    const char* Header;
    TKind Kind;
    const char* User;
    const char* Password;
    const char* Token;
  };
  // The rows show the scheme matched in any case and blanks around the credentials trimmed. The
  // password keeps every colon after the first one. A bearer token must be one word. An empty
  // name, a missing colon, an empty token or another scheme gives Malformed, and an empty header
  // gives None.
  const TCase cases[] = {
      {"", TKind::None, "", "", ""},
      {"Basic YW5uYTpzZWNyZXQ=", TKind::Basic, "anna", "secret", ""},
      {"basic   YW5uYTpzZTpjcmV0  ", TKind::Basic, "anna", "se:cret", ""}, // ":" in a password
      {"Basic YW5uYTo=", TKind::Basic, "anna", "", ""},
      {"Basic OnNlY3JldA==", TKind::Malformed, "", "", ""}, // no name
      {"Basic YW5uYQ==", TKind::Malformed, "", "", ""},     // no colon
      {"Bearer plt_abc-_1", TKind::Bearer, "", "", "plt_abc-_1"},
      {"BEARER  plt_x ", TKind::Bearer, "", "", "plt_x"},
      {"Bearer a b", TKind::Malformed, "", "", ""},
      {"Bearer ", TKind::Malformed, "", "", ""},
      {"Digest username=anna", TKind::Malformed, "", "", ""},
  };
  for (const TCase& c : cases) {
    const TApiCredentials read = parseAuthorization(c.Header);
    EXPECT_EQ(read.Kind, c.Kind) << c.Header;
    EXPECT_EQ(read.User, c.User) << c.Header;
    EXPECT_EQ(read.Password, c.Password) << c.Header;
    EXPECT_EQ(read.Token, c.Token) << c.Header;
  }
}

TEST(ApiRequestTest, ReadsIsoTimesWithTheirZone) {
  struct TCase {
    const char* Text;
    const char* UTC; // "" when refused
  };
  // Accepted times come back in UTC with milliseconds. 01:00 at +02:00 is 23:00 of the day before,
  // and 23:30 at -01:00 on the last day of a year moves into the next year. Seconds may be left
  // out. A missing zone, an impossible date, a blank instead of T, trailing text or a one-digit
  // offset hour is refused.
  const TCase cases[] = {
      {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07.000Z"},
      {"2026-03-04T05:06:07.25Z", "2026-03-04T05:06:07.250Z"},
      {"2026-03-04T05:06Z", "2026-03-04T05:06:00.000Z"},
      {"2026-03-04T01:00:00+02:00", "2026-03-03T23:00:00.000Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000Z"},
      {"2026-03-04T05:06:07", ""}, // no zone: ambiguous
      {"2026-02-30T05:06:07Z", ""},
      {"2026-03-04 05:06:07Z", ""},
      {"2026-03-04T05:06:07Zx", ""},
      {"2026-03-04T05:06:07+2:00", ""},
      {"", ""},
  };
  for (const TCase& c : cases) {
    const auto time = parseIsoTime(c.Text);
    // formatIsoTime runs only on a parsed time; a refused text yields "", matching the table's
    // empty UTC.
    EXPECT_EQ(time ? formatIsoTime(*time) : std::string(), c.UTC) << c.Text;
  }
}

TEST(ApiRequestTest, TakesOnlyHttpAndHttpsWebhooks) {
  // Only http and https, in any case, with a host are taken; user info in the URL and blanks are
  // refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/hook", true}, {"http://127.0.0.1:8080/hook?x=1", true},
      {"HTTPS://example.org", true},      {"ftp://example.org/hook", false},
      {"file:///etc/passwd", false},      {"https://", false},
      {"https://:80/x", false},           {"https://user:pw@example.org/", false},
      {"https://example.org/a b", false}, {"", false},
  };
  for (const auto& [url, taken] : cases) {
    // webhookURLFault returns "" for an accepted URL, and the fault text is printed when a row
    // fails.
    EXPECT_EQ(webhookURLFault(url).empty(), taken) << url << ": " << webhookURLFault(url);
  }
}

TEST(ApiRequestTest, ChecksTheBodyOfANewMessage) {
  struct TCase {
    const char* Body;
    int Status;
    const char* Code;
  };
  // Accepted bodies give status 0 and an empty code. Anything that is not a JSON object is
  // invalid_json; every other fault is invalid_field. text and data together are refused, and one
  // of text, data or push must be present. Unknown keys are refused. Types are strict, so "5" is
  // no number and 1 no boolean. validityMinutes must lie between 1 and 10080, as the refused 0 and
  // 10081 show, and flash is refused with data.
  const TCase cases[] = {
      {R"({"to":"+491701234567","text":"Hallo"})", 0, ""},
      {R"({"to":"00491701234567","data":"0102"})", 0, ""},
      {R"({"to":"4917","push":"AB","clientRef":"r-1","validityMinutes":10,)"
       R"("sendAt":"2026-03-04T05:06:07Z","priority":"high","modem":"modem1"})",
       0, ""},
      {"not json", 400, "invalid_json"},
      {"[1]", 400, "invalid_json"},
      {R"({"text":"Hallo"})", 400, "invalid_field"},                     // no receiver
      {R"({"to":"49a7","text":"Hallo"})", 400, "invalid_field"},         // not a number
      {R"({"to":"4917","text":""})", 400, "invalid_field"},              // empty text
      {R"({"to":"4917","text":"a","data":"01"})", 400, "invalid_field"}, // two contents
      {R"({"to":"4917"})", 400, "invalid_field"},                        // no content
      {R"({"to":"4917","data":"0"})", 400, "invalid_field"},             // odd hex
      {R"({"to":"4917","data":"zz"})", 400, "invalid_field"},            // not hex
      {R"({"to":"4917","text":"a","clientRef":""})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a","validityMinutes":0})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a","validityMinutes":10081})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a","validityMinutes":"5"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a","sendAt":"tomorrow"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a","priority":"urgent"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a","colour":"red"})", 400, "invalid_field"}, // misspelt option
      {R"({"to":"4917","text":"a","flash":true})", 0, ""},
      {R"({"to":"4917","text":"a","flash":"yes"})", 400, "invalid_field"},
      {R"({"to":"4917","data":"01","flash":true})", 400, "invalid_field"}, // data keep their class
      {R"({"to":"4917","data":"01","transactional":true})", 0, ""},
      {R"({"to":"4917","text":"a","transactional":1})", 400, "invalid_field"},
      {R"({"to":4917,"text":"a"})", 400, "invalid_field"},
      // the control characters "/sendsms" refuses: NUL, BEL, ESC; tab and line ends pass
      {R"({"to":"4917","text":"a\u0000b"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"\u0007"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a\u001b[2J"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a\u0085"})", 400, "invalid_field"},
      {R"({"to":"4917","text":"a\tb\r\nc"})", 0, ""},
      // a key twice would silently take its last value
      {R"({"to":"4917","text":"a","text":"b"})", 400, "invalid_json"},
      {R"({"to":"4917","to":"4917","text":"a"})", 400, "invalid_json"},
  };
  for (const TCase& c : cases) {
    TApiMessageRequest request;
    // In the last check below, 282 hex digits are 141 bytes, one more than the 140 passed here,
    // and that is answered 413 instead of 400.
    const TApiFault fault = parseMessageRequest(c.Body, 140, request);
    EXPECT_EQ(fault.Status, c.Status) << c.Body << ": " << fault.Message;
    EXPECT_EQ(fault.Code, c.Code) << c.Body;
  }
  TApiMessageRequest request;
  // The fault tests true only when it holds a fault. A leading "+" is dropped from the receiver,
  // and an unset validity becomes 1440 minutes.
  ASSERT_FALSE(parseMessageRequest(R"({"to":"+491701234567","text":"Hallo"})", 140, request));
  EXPECT_EQ(request.To, "491701234567");
  EXPECT_EQ(request.ValidityMinutes, 1440);
  EXPECT_FALSE(request.Flash);
  ASSERT_FALSE(parseMessageRequest(R"({"to":"4917","text":"Alarm","flash":true})", 140, request));
  EXPECT_TRUE(request.Flash);
  EXPECT_FALSE(request.Transactional);
  ASSERT_FALSE(
      parseMessageRequest(R"({"to":"4917","text":"Code","transactional":true})", 140, request));
  EXPECT_TRUE(request.Transactional);
  const std::string tooLong = R"({"to":"4917","data":")" + std::string(282, 'A') + "\"}";
  EXPECT_EQ(parseMessageRequest(tooLong, 140, request).Status, 413);
}

TEST(ApiRequestTest, TakesTheIdempotencyKeyAsTheClientRef) {
  struct TCase {
    const char* Key;
    const char* ClientRef; // of the body; "" none
    int Status;
    const char* Taken; // the clientRef afterwards
  };
  // A key fills ClientRef when the body names none, and the same value in both passes. A differing
  // value is refused, and ClientRef keeps the body's value. An empty key, a control character or a
  // non-ASCII key is refused and leaves ClientRef empty.
  const TCase cases[] = {
      {"order-1", "", 0, "order-1"},        // the body names none
      {"order-1", "order-1", 0, "order-1"}, // both the same
      {"order-1", "order-2", 400, "order-2"},
      {"", "", 400, ""},
      {"a\x01b", "", 400, ""},
      {"\xC3\xA4", "", 400, ""}, // not ASCII
  };
  for (const TCase& c : cases) {
    TApiMessageRequest request;
    request.ClientRef = c.ClientRef;
    EXPECT_EQ(takeIdempotencyKey(c.Key, request).Status, c.Status) << c.Key << "/" << c.ClientRef;
    EXPECT_EQ(request.ClientRef, c.Taken) << c.Key << "/" << c.ClientRef;
  }
  TApiMessageRequest request;
  // A key of 65 characters is refused.
  EXPECT_EQ(takeIdempotencyKey(std::string(65, 'k'), request).Status, 400);
}

TEST(ApiRequestTest, ReadsJsonWithEachKeyOncePerObject) {
  // parseStrictJson gives a discarded value when a key repeats within one object at any depth; the
  // same name in different or nested objects is allowed, and broken JSON is discarded as well.
  const std::pair<const char*, bool> cases[] = {
      {R"({"a":1})", true},
      {R"({"a":1,"a":1})", false},
      {R"({"a":{"b":1},"b":2})", true},          // the same key in different objects
      {R"({"a":{"a":1}})", true},                // an object inside one with that key
      {R"([{"a":1},{"a":2}])", true},            // objects side by side
      {R"({"a":[{"b":1,"c":2,"b":3}]})", false}, // deep inside
      {R"({"a":1)", false},                      // no JSON
  };
  for (const auto& [text, taken] : cases) {
    EXPECT_EQ(!parseStrictJson(text).is_discarded(), taken) << text;
  }
}

TEST(ApiRequestTest, TellsJsonBodies) {
  // The type is matched in any case, with blanks trimmed and parameters after ";" ignored. It must
  // be exactly application/json, so "application/jsonx" fails.
  const std::pair<const char*, bool> types[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {" application/json ", true},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"", false},
  };
  for (const auto& [type, json] : types) {
    EXPECT_EQ(isJsonMediaType(type), json) << type;
  }
}

TEST(ApiRequestTest, MeasuresTextsAsTheCodecSendsThem) {
  struct TCase {
    std::string Text;
    const char* Encoding;
    int Parts;
    int Left;
  };
  // A single gsm7 part holds 160 septets; 161 splits into parts of 153, leaving 2*153-161 = 145.
  // "a[b" uses 1+2+1 = 4 septets, leaving 156. A ucs2 single part holds 70 units, so six leave 64.
  // 71 units split into parts of 67, leaving 2*67-71 = 63. Even an empty text is one part.
  const TCase cases[] = {
      {"", "gsm7", 1, 160},
      {"Hallo", "gsm7", 1, 155},
      {std::string(160, 'a'), "gsm7", 1, 0},
      {std::string(161, 'a'), "gsm7", 2, 145},
      {"a[b", "gsm7", 1, 156}, // "[" takes two septets
      {"Привет", "ucs2", 1, 64},
      {std::string(70, 'x') + "ж", "ucs2", 2, 63}, // 67 units, then 4
  };
  for (const TCase& c : cases) {
    const TSegmentInfo info = segmentsOfText(c.Text);
    EXPECT_EQ(info.Encoding, c.Encoding) << c.Text;
    EXPECT_EQ(info.Parts, c.Parts) << c.Text;
    EXPECT_EQ(info.Left, c.Left) << c.Text;
  }
}

TEST(ApiCryptoTest, SignsAsTheWebhookHeaderSays) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The header value is "t=" with the timestamp, then ",v1=" with the HMAC of the timestamp, a dot
  // and the body, keyed with the secret.
  EXPECT_EQ(webhookSignature("Jefe", 1700000000, "{}"),
            "t=1700000000,v1=" + hmacSha256Hex("Jefe", "1700000000.{}"));
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A token is "plt_" followed by 43 characters, and two calls differ; a webhook secret has six
  // characters of prefix and 32 after it.
  const std::string token = newApiToken();
  EXPECT_EQ(token.size(), 4u + 43u);
  EXPECT_EQ(token.rfind("plt_", 0), 0u);
  EXPECT_NE(token, newApiToken());
  EXPECT_EQ(newWebhookSecret().size(), 6u + 32u);
  // Texts of different length compare unequal rather than comparing only a common prefix.
  EXPECT_TRUE(equalsInConstantTime("abc", "abc"));
  EXPECT_FALSE(equalsInConstantTime("abc", "abd"));
  EXPECT_FALSE(equalsInConstantTime("abc", "ab"));
}

} // namespace
