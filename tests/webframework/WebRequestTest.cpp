/*
 * Checks the request parsing helpers on byte strings: decoding and lookup of form fields,
 * replacing response headers by name, the scan of a request head, the target of a partial request
 * line, and chunked body decoding. The head scan decides whether the bytes so far hold a whole
 * request, one to refuse with a status, or not enough yet. Each scan is fed one buffer, and its
 * state and refusal status are compared with the expected pair.
 */
#include "webframework/WebRequest.h"

#include "webframework/WebRequestHead.h"

#include <gtest/gtest.h>

namespace {

TEST(WebRequestTest, DecodesFormFieldsInTheOrderTheyCame) {
  // The input splits at "&" into six pieces, and the empty one between "+4917" and "flag" yields
  // no field, hence five fields; "flag" has no "=" and becomes a field with an empty value.
  const TWebFields fields =
      parseWebFormFields("smsusr=a%2Bb&receiver=+4917&&flag&message=Gr%C3%BC%DFe&e=%zz%4");
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].Name, "smsusr");
  EXPECT_EQ(fields[0].Value, "a+b");
  EXPECT_EQ(fields[1].Value, " 4917"); // an unencoded "+" is a blank
  EXPECT_EQ(fields[2].Name, "flag");
  EXPECT_EQ(fields[2].Value, "");
  // %C3%BC is a valid UTF-8 sequence and is kept as "ü", while the lone %DF comes out as the two
  // UTF-8 bytes C3 9F; the literal is split because a C++ hex escape would otherwise swallow the
  // following "e".
  EXPECT_EQ(fields[3].Value, "Grü\xC3\x9F"
                             "e"); // "%DF" alone is no UTF-8: read as Latin-1 "ß"
  // Escapes that are not two hex digits, "%zz" and the cut-off "%4", are kept as they came.
  EXPECT_EQ(fields[4].Value, "%zz%4");

  // Lookup ignores the case of the name and returns a pointer into the vector, so the address of
  // the second element is expected.
  EXPECT_EQ(findWebField(fields, "RECEIVER"), &fields[1]);
  EXPECT_EQ(findWebField(fields, "missing"), nullptr);
  // With false a "+" stays a plus, as in a path, while %20 is still decoded to a blank.
  EXPECT_EQ(webUrlDecode("/a+b%20c", false), "/a+b c");
}

TEST(WebRequestTest, ResponseHeadersAreReplacedByName) {
  TWebResponse response;
  response.setHeader("encoding", "x");
  // A second set under a name that differs only in case replaces the first instead of adding a
  // header.
  response.setHeader("Encoding", "ISO-8859-1");
  ASSERT_EQ(response.Headers.size(), 1u);
  EXPECT_EQ(response.getHeader("ENCODING"), "ISO-8859-1");
}

TEST(WebRequestHeadTest, FindsWhereARequestEnds) {
  // Default limits; the test expects a 65537-byte body, a 9000-byte target and the long header
  // lines below to exceed them.
  const TWebLimits limits;
  struct TCase {
    std::string bytes;
    TWebHeadScan state;
    int status;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Incomplete means more bytes are needed; a refusal carries the status to answer with, and every
  // other case expects status 0.
  const TCase cases[] = {
      {"", TWebHeadScan::Incomplete, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n", TWebHeadScan::Incomplete, 0},
      {get, TWebHeadScan::Complete, 0},
      {"GET / HTTP/1.1\r\n\r\n", TWebHeadScan::Complete, 0},
      {get + "GET /next", TWebHeadScan::Complete, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", TWebHeadScan::Incomplete, 0},
      {"POST / HTTP/1.1\r\ncontent-length:5\r\n\r\nabcde", TWebHeadScan::Complete, 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", TWebHeadScan::Complete, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 9\r\nExpect: 100-continue\r\n\r\n",
       TWebHeadScan::Complete, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", TWebHeadScan::Refused, 413},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", TWebHeadScan::Refused,
       413},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", TWebHeadScan::Refused,
       400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       TWebHeadScan::Refused, 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", TWebHeadScan::Refused, 501},
      {"POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nabcde", TWebHeadScan::Refused, 400},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", TWebHeadScan::Refused, 400},
      {"GET /" + std::string(9000, 'a'), TWebHeadScan::Refused, 414},
      {"GET / HTTP/1.1\r\nX: " + std::string(17000, 'a'), TWebHeadScan::Refused, 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(16370, 'a') + "\r\n\r\n", TWebHeadScan::Refused, 431},
      // A method no handler knows is still a request: its handler answers it 501.
      {"BREW / HTTP/1.1\r\n\r\n", TWebHeadScan::Complete, 0},
      {"PROPFIND /x HTTP/1.1\r\n\r\n", TWebHeadScan::Complete, 0},
      {"M-SEARCH * HTTP/1.1\r\n\r\n", TWebHeadScan::Complete, 0},
      {"GE(T / HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"G\"T / HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"G\x01T / HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {" / HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"GET / HTTP/2.0\r\n\r\n", TWebHeadScan::Refused, 400},
      {"GET  / HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"GET /a b HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"GET / HTTP/1.1\n\r\n\r\n", TWebHeadScan::Refused, 400},
      {"\r\nGET / HTTP/1.1\r\n\r\n", TWebHeadScan::Refused, 400},
      {"DELETE /x HTTP/1.0\r\n\r\n", TWebHeadScan::Complete, 0},
  };
  for (const TCase& c : cases) {
    const TWebRequestHead head = scanWebRequestHead(c.bytes, limits);
    // Only the first 80 bytes label a failure, which keeps the 17000-byte cases readable.
    EXPECT_EQ(head.State, c.state) << c.bytes.substr(0, 80);
    EXPECT_EQ(head.RefusalStatus, c.status) << c.bytes.substr(0, 80);
  }

  // A head of 38 bytes: the request line (15 + 2), "Content-Length: 5" (17 + 2) and the empty line
  // (2); the trailing "GET" lies past the 5-byte body and belongs to a next request.
  const TWebRequestHead post =
      scanWebRequestHead("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcdeGET", limits);
  EXPECT_EQ(post.HeadSize, 38u);
  EXPECT_EQ(post.BodySize, 5u);

  // Headers keep their order and their repeats, so both Host lines stay, and the blanks around "
  // t1 " are trimmed.
  const TWebRequestHead get2 = scanWebRequestHead(
      "GET /sendsms?a=%2B1 HTTP/1.0\r\nHost: x\r\nX-Trace:  t1 \r\nhost: y\r\n\r\n", limits);
  EXPECT_EQ(get2.Method, "GET");
  EXPECT_EQ(get2.Target, "/sendsms?a=%2B1");
  EXPECT_EQ(get2.Version, "HTTP/1.0");
  ASSERT_EQ(get2.Headers.size(), 3u);
  EXPECT_EQ(get2.Headers[1].Name, "X-Trace");
  EXPECT_EQ(get2.Headers[1].Value, "t1");
  EXPECT_EQ(get2.Headers[2].Value, "y");
}

TEST(WebRequestHeadTest, FindsTheTargetOfARequestLineAsFarAsItCame) {
  // Each pair is the bytes received so far and the target expected from them: the target runs to
  // the next blank or the end of the data, and it is empty when no blank follows the method on the
  // first line.
  const std::pair<const char*, const char*> cases[] = {
      {"GET /api/v1/x?a=1 HTTP/1.1\r\nHost: x\r\n", "/api/v1/x?a=1"},
      {"POST /api/v1/mess", "/api/v1/mess"}, // cut off
      {"GET /x HTTP/1.1", "/x"},
      {"GET", ""},
      {"", ""},
      {"GET\r\n /x HTTP/1.1", ""}, // not on the request line
  };
  for (const auto& [bytes, target] : cases) {
    EXPECT_EQ(webRequestLineTarget(bytes), target) << bytes;
  }
}

TEST(WebRequestHeadTest, DecodesChunkedBodies) {
  struct TCase {
    std::string bytes;
    TWebBodyScan state;
    int status;
    std::string body;
    std::size_t size;
  };
  // The second chunk carries the extension ";ext=1", which is skipped, so the body is "abc" plus
  // "de".
  const std::string done = "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n";
  // Size 32 in the trailer case is "A\r\n" (3), ten data bytes with CRLF (12), "0\r\n" (3),
  // "Trailer: x\r\n" (12) and the final CRLF (2). The 9-plus-8 case is refused as soon as the
  // second size line arrives, since 17 exceeds 16 before any of its data has come.
  const TCase cases[] = {
      {"", TWebBodyScan::Incomplete, 0, "", 0},
      {"3\r\nab", TWebBodyScan::Incomplete, 0, "", 0},
      {"3\r\nabc\r\n0\r\n", TWebBodyScan::Incomplete, 0, "", 0},
      {done, TWebBodyScan::Complete, 0, "abcde", done.size()},
      {done + "GET /next", TWebBodyScan::Complete, 0, "abcde", done.size()},
      {"A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", TWebBodyScan::Complete, 0, "0123456789", 32},
      {"x\r\nabc\r\n", TWebBodyScan::Refused, 400, "", 0},
      {"3\r\nabcX\r\n", TWebBodyScan::Refused, 400, "", 0},
      {"11\r\n", TWebBodyScan::Refused, 413, "", 0}, // 17 bytes over a limit of 16
      {"9\r\n123456789\r\n8\r\n", TWebBodyScan::Refused, 413, "", 0},
      {"FFFFFFFFFFFFFFFFFFFF\r\n", TWebBodyScan::Refused, 413, "", 0},
      {std::string(2000, '1'), TWebBodyScan::Refused, 400, "", 0},
  };
  for (const TCase& c : cases) {
    // A body limit of 16 bytes keeps the refusal cases short.
    const TWebChunkedBody body = scanWebChunkedBody(c.bytes, 16);
    EXPECT_EQ(body.State, c.state) << c.bytes.substr(0, 40);
    EXPECT_EQ(body.RefusalStatus, c.status) << c.bytes.substr(0, 40);
    // Body and Size are checked only for a complete scan; Size counts the encoded bytes consumed,
    // not the decoded body.
    if (c.state == TWebBodyScan::Complete) {
      EXPECT_EQ(body.Body, c.body) << c.bytes;
      EXPECT_EQ(body.Size, c.size) << c.bytes;
    }
  }
}

} // namespace
