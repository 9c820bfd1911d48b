/*
 * Parses the bytes of an incoming HTTP request head and follows its body framing without owning
 * any buffer. scanWebRequestHead is called again on the growing bytes until it returns Complete or
 * Refused. After that, scanWebRequestBody is called repeatedly with the same TWebChunkedProgress,
 * so each read resumes the chunk walk where the last one stopped. A refusal carries a status that
 * webRefusalResponse turns into a fixed text answer with Connection: close, or into a JSON one for
 * targets under the configured JSON paths. walkChunks serves both that incremental check and
 * scanWebChunkedBody, which decodes a whole body in one pass.
 */
#include "webframework/WebRequestHead.h"

#include "common/TextTools.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

bool containsToken(std::string_view aValue, std::string_view aToken) {
  std::size_t start = 0;
  // Splits on commas and trims blanks, so "gzip, Chunked" contains "chunked"; an empty value is
  // tested as one empty item.
  while (start <= aValue.size()) {
    std::size_t end = aValue.find(',', start);
    if (end == std::string_view::npos) {
      end = aValue.size();
    }
    std::string_view item = aValue.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
      item.remove_prefix(1);
    }
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
      item.remove_suffix(1);
    }
    if (equalsIgnoreCase(item, aToken)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string_view trimmed(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) {
    aText.remove_prefix(1);
  }
  // Only the end drops a CR, so a header line, which still carries its CR, loses it together with
  // trailing blanks.
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t' || aText.back() == '\r')) {
    aText.remove_suffix(1);
  }
  return aText;
}

// A token of RFC 9110: letters, digits and !#$%&'*+-.^_`|~.
bool isToken(std::string_view aText) {
  if (aText.empty()) {
    return false;
  }
  for (const char c : aText) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// "<method> <target> <version>" with exactly one blank between the parts.
bool parseRequestLine(std::string_view aLine, TWebRequestHead& aHead) {
  // The line still ends in its CR because the caller cuts at LF only, so a line ending in a bare
  // LF is refused.
  if (aLine.empty() || aLine.back() != '\r') {
    return false;
  }
  aLine.remove_suffix(1);
  const std::size_t first = aLine.find(' ');
  // When there is no blank at all, first + 1 wraps to 0, but the npos test of first still refuses
  // the line.
  const std::size_t second = aLine.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      aLine.find(' ', second + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view method = aLine.substr(0, first);
  const std::string_view target = aLine.substr(first + 1, second - first - 1);
  const std::string_view version = aLine.substr(second + 1);
  // Only HTTP/1.0 and HTTP/1.1 pass; a tab or CR inside the target is refused, just as extra
  // blanks are by the count above.
  if (!isToken(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0") ||
      target.find_first_of("\t\r") != std::string_view::npos) {
    return false;
  }
  aHead.Method = method;
  aHead.Target = target;
  aHead.Version = version;
  return true;
}

// One header line (its CR included, its LF not) taken into aHead: the field, and the framing
// or the "100 Continue" it asks for. 0, or the status that refuses the request.
int takeHeaderLine(std::string_view aLine, const TWebLimits& aLimits, TWebRequestHead& aHead,
                   bool& aHaveLength, bool& aHaveTransferEncoding) {
  const std::size_t colon = aLine.find(':');
  if (colon == std::string_view::npos) {
    return 400;
  }
  const std::string_view name = aLine.substr(0, colon);
  // A blank inside or after the name would let readers disagree on the header's name.
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
    return 400;
  }
  const std::string_view value = trimmed(aLine.substr(colon + 1));
  aHead.Headers.push_back({std::string(name), std::string(value)});
  if (equalsIgnoreCase(name, "Content-Length")) {
    std::size_t length = 0;
    // from_chars accepts no sign or blank, so "+5", " 5" and "5x" all give 400. A repeated
    // Content-Length must equal the first one, and "5, 5" in a single header fails at the comma.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || ec == std::errc::invalid_argument || end != value.data() + value.size() ||
        (aHaveLength && length != aHead.BodySize)) {
      return 400;
    }
    // A number too long for size_t gives 413, as does one above MaxBodySize.
    if (ec == std::errc::result_out_of_range || length > aLimits.MaxBodySize) {
      return 413;
    }
    aHaveLength = true;
    aHead.BodySize = length;
  } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
    aHaveTransferEncoding = true;
    // Only the exact value "chunked" is accepted: "gzip, chunked" names chunked among other
    // codings and gives 400, while "gzip" alone gives 501.
    if (!equalsIgnoreCase(value, "chunked")) {
      return containsToken(value, "chunked") ? 400 : 501;
    }
    aHead.Chunked = true;
  } else if (equalsIgnoreCase(name, "Expect")) {
    // A later Expect header overrides an earlier one, and any value other than 100-continue clears
    // the flag.
    aHead.ExpectContinue = equalsIgnoreCase(value, "100-continue");
  }
  return 0;
}

TWebRequestHead refused(int aStatus) {
  TWebRequestHead head;
  head.State = TWebHeadScan::Refused;
  head.RefusalStatus = aStatus;
  return head;
}

} // namespace

bool isStandardWebMethod(std::string_view aMethod) {
  for (const char* known :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    if (aMethod == known) {
      return true;
    }
  }
  return false;
}

TWebRequestHead scanWebRequestHead(std::string_view aBytes, const TWebLimits& aLimits) {
  // The first line is checked before the head's end is looked for, so an overlong request line is
  // refused while it is still arriving. The + 1 allows for its CR.
  const std::size_t firstLineEnd = aBytes.find('\n');
  if (firstLineEnd == std::string_view::npos ? aBytes.size() > aLimits.MaxRequestLineSize
                                             : firstLineEnd > aLimits.MaxRequestLineSize + 1) {
    return refused(414);
  }
  const std::size_t headEnd = aBytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    if (aBytes.size() > aLimits.MaxHeadSize) {
      return refused(431);
    }
    // Nothing is decided yet while the head's end has not arrived and the bytes stay within
    // MaxHeadSize.
    return {};
  }
  TWebRequestHead head;
  // HeadSize includes the closing CRLFCRLF: for "GET / HTTP/1.1\r\n\r\n", headEnd is 14 and
  // HeadSize is 18.
  head.HeadSize = headEnd + 4;
  if (head.HeadSize > aLimits.MaxHeadSize) {
    return refused(431);
  }

  bool haveLength = false;
  bool haveTransferEncoding = false;
  std::size_t lineStart = firstLineEnd + 1;
  // Lines run up to headEnd + 2, the LF that ends the last header, and each line keeps its CR.
  // With no headers, lineStart already equals headEnd + 2 (16 in the example above), so the loop
  // is skipped.
  while (lineStart < headEnd + 2) {
    const std::size_t lineEnd = aBytes.find('\n', lineStart);
    const std::string_view line = aBytes.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (const int refusal = takeHeaderLine(line, aLimits, head, haveLength, haveTransferEncoding)) {
      return refused(refusal);
    }
  }
  // Both framings at once let two readers disagree on where the request ends.
  if (haveLength && haveTransferEncoding) {
    return refused(400);
  }
  // Because the request line is parsed after the headers, a bad header's status takes precedence
  // over a bad request line.
  if (!parseRequestLine(aBytes.substr(0, firstLineEnd), head)) {
    return refused(400);
  }
  // A chunked or 100-continue head counts as complete without its body; a Content-Length head is
  // complete only once the whole body is in aBytes.
  if (head.Chunked || head.ExpectContinue || aBytes.size() >= head.HeadSize + head.BodySize) {
    head.State = TWebHeadScan::Complete;
  }
  return head;
}

namespace {

// A size line longer than this is no chunk size.
constexpr std::size_t IC_MAXSIZELINE = 1024;

// Walks the chunk framing of aBytes from aProgress on, as far as the bytes go, appending the
// chunk data to aBody when given. Complete sets aProgress.Pos past the last line.
TWebBodyScan walkChunks(std::string_view aBytes, std::size_t aMaxBodySize,
                        TWebChunkedProgress& aProgress, int& aRefusal, std::string* aBody) {
  const auto refuse = [&](int aStatus) {
    aRefusal = aStatus;
    return TWebBodyScan::Refused;
  };
  std::size_t& pos = aProgress.Pos;
  while (!aProgress.Trailer) {
    const std::size_t lineEnd = aBytes.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) {
      // When no CRLF has arrived yet, a pending line already longer than IC_MAXSIZELINE is refused
      // now rather than waited for.
      return aBytes.size() - pos > IC_MAXSIZELINE ? refuse(400) : TWebBodyScan::Incomplete;
    }
    if (lineEnd - pos > IC_MAXSIZELINE) {
      return refuse(400); // whether it came in one piece or several
    }
    std::string_view sizeText = aBytes.substr(pos, lineEnd - pos);
    // A size line of "1a;name=x" is read as hex 1a, that is 26; everything after ";" is dropped.
    sizeText = trimmed(sizeText.substr(0, sizeText.find(';'))); // chunk extensions are ignored
    std::size_t size = 0;
    const auto [end, ec] =
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    if (sizeText.empty() || ec == std::errc::invalid_argument ||
        end != sizeText.data() + sizeText.size()) {
      return refuse(400);
    }
    // Comparing against the remaining room, MaxBodySize - BodySize, cannot underflow, because
    // BodySize only grows by sizes that passed this same test.
    if (ec == std::errc::result_out_of_range || size > aMaxBodySize - aProgress.BodySize) {
      return refuse(413);
    }
    if (size == 0) {
      pos = lineEnd + 2;
      aProgress.Trailer = true;
      break;
    }
    const std::size_t data = lineEnd + 2;
    if (aBytes.size() < data + size + 2) {
      // pos is not advanced, so the next call rereads this size line, and BodySize counts only
      // chunks that were taken whole.
      return TWebBodyScan::Incomplete; // read again from this size line
    }
    if (aBytes.substr(data + size, 2) != "\r\n") {
      return refuse(400);
    }
    if (aBody != nullptr) {
      aBody->append(aBytes.substr(data, size));
    }
    aProgress.BodySize += size;
    pos = data + size + 2;
  }
  // Trailer lines up to an empty line; their content is not used.
  for (;;) {
    const std::size_t lineEnd = aBytes.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) {
      return aBytes.size() - pos > IC_MAXSIZELINE ? refuse(400) : TWebBodyScan::Incomplete;
    }
    if (lineEnd - pos > IC_MAXSIZELINE) {
      return refuse(400);
    }
    // An empty line ends the trailer, leaving pos just past the whole framed body.
    const bool last = lineEnd == pos;
    pos = lineEnd + 2;
    if (last) {
      return TWebBodyScan::Complete;
    }
  }
}

} // namespace

TWebChunkedBody scanWebChunkedBody(std::string_view aBytes, std::size_t aMaxBodySize) {
  TWebChunkedBody result;
  TWebChunkedProgress progress;
  // A fresh progress walks from the start of aBytes, which here is the body alone, so Pos at
  // Complete is the body's framed size.
  result.State = walkChunks(aBytes, aMaxBodySize, progress, result.RefusalStatus, &result.Body);
  if (result.State == TWebBodyScan::Refused) {
    result.Body.clear();
  } else if (result.State == TWebBodyScan::Complete) {
    result.Size = progress.Pos;
  }
  return result;
}

TWebBodyScan scanWebRequestBody(std::string_view aBytes, const TWebRequestHead& aHead,
                                const TWebLimits& aLimits, TWebChunkedProgress& aProgress,
                                int& aRefusal) {
  if (!aHead.Chunked) {
    return aBytes.size() >= aHead.HeadSize + aHead.BodySize ? TWebBodyScan::Complete
                                                            : TWebBodyScan::Incomplete;
  }
  // The walk starts after the head, and aProgress.Pos is relative to this view, so callers must
  // keep passing the bytes from the start of the request.
  const std::string_view body = aBytes.substr(std::min(aHead.HeadSize, aBytes.size()));
  const TWebBodyScan state = walkChunks(body, aLimits.MaxBodySize, aProgress, aRefusal, nullptr);
  // Buffered body bytes beyond MaxBodySize plus MaxChunkFraming give 413 even while the walk is
  // still waiting for more.
  if (state == TWebBodyScan::Incomplete &&
      body.size() > aLimits.MaxBodySize + aLimits.MaxChunkFraming) {
    aRefusal = 413;
    return TWebBodyScan::Refused;
  }
  return state;
}

std::string_view webRefusalResponse(int aStatus) {
  // Each fixed answer's Content-Length matches its body ("400 Bad Request" is 15 bytes), and any
  // unlisted status gets the 400 answer.
  switch (aStatus) {
  case 408:
    return "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
           "Connection: close\r\n\r\n408 Request Timeout";
  case 413:
    return "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
           "Connection: close\r\n\r\n413 Payload Too Large";
  case 414:
    return "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n"
           "Connection: close\r\n\r\n414 URI Too Long";
  case 431:
    return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
           "Content-Length: 35\r\nConnection: close\r\n\r\n"
           "431 Request Header Fields Too Large";
  case 501:
    return "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
           "Connection: close\r\n\r\n501 Not Implemented";
  case 503:
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
           "Content-Length: 23\r\nConnection: close\r\n\r\n503 Service Unavailable";
  default:
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
           "Connection: close\r\n\r\n400 Bad Request";
  }
}

bool isJsonWebTarget(std::string_view aTarget, const TWebLimits& aLimits) {
  for (const std::string& path : aLimits.JsonPaths) {
    // The prefix is matched against the target as sent, so a JSON path "/api" also matches
    // "/apiary"; empty paths are skipped.
    if (!path.empty() && aTarget.starts_with(path)) {
      return true;
    }
  }
  return false;
}

std::string webRefusalResponse(int aStatus, std::string_view aTarget, const TWebLimits& aLimits) {
  const std::string_view text = webRefusalResponse(aStatus);
  if (!isJsonWebTarget(aTarget, aLimits)) {
    return std::string(text);
  }
  // The text response's status line and its body ("413 Payload Too Large") say the same.
  const std::string_view statusLine = text.substr(0, text.find("\r\n"));
  const std::string_view message = text.substr(text.find("\r\n\r\n") + 4);
  const char* code = "bad_request";
  switch (aStatus) {
  case 408:
    code = "timeout";
    break;
  case 413:
  case 414:
  case 431:
    code = "too_large";
    break;
  case 501:
    code = "not_implemented";
    break;
  case 503:
    code = "unavailable";
    break;
  default:
    break;
  }
  // The message reuses the text body, so 413 gives {"error":{"code":"too_large","message":"413
  // Payload Too Large"}}, and the Content-Length is counted from this body.
  const std::string body = std::string(R"({"error":{"code":")") + code + R"(","message":")" +
                           std::string(message) + "\"}}";
  return std::string(statusLine) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string_view webRequestLineTarget(std::string_view aBytes) {
  // Only the first line is looked at: "GET /a?b HTTP/1.1" gives "/a?b", and a line without a blank
  // gives an empty view.
  const std::string_view line = aBytes.substr(0, aBytes.find_first_of("\r\n"));
  const std::size_t start = line.find(' ');
  if (start == std::string_view::npos) {
    return {};
  }
  const std::string_view rest = line.substr(start + 1);
  return rest.substr(0, rest.find(' '));
}
