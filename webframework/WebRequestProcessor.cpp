/*
 * Turns a request whose head is already scanned into a routed request and writes its answer back
 * on the same connection. serve reads the body through readBody (sending "100 Continue" when
 * needed, then a Content-Length or chunked body) and checks the form-body limit. A refused request
 * gets a text or JSON refusal; any other request is built by webRequestOf and passed to the
 * router. The answer is then parked with the listener, held until its HoldUntil, streamed through
 * its BodyWriter, or sent whole. The connection's Buffer, Head, WaitFor, Parked, HeldAnswer,
 * HeldClose and Deadline are the state shared with the listener, and consumeRequest drops a
 * finished request's bytes so the buffer starts at the next one.
 */
#include "webframework/WebRequestProcessor.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Keeps the text before the first ';', trims trailing blanks and tabs and lowercases it, so
// "Application/X-WWW-Form-Urlencoded ; charset=utf-8" becomes "application/x-www-form-urlencoded".
std::string mediaTypeOf(const std::string& aContentType) {
  std::string type = aContentType.substr(0, aContentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
    type.pop_back();
  }
  return lowerAscii(type);
}

// Headers the server writes itself from the body and the connection state.
bool isFramingHeader(const std::string& aName) {
  // responseHead drops these names from a handler's headers; it writes the framing and connection
  // headers itself and takes Content-Type from the response's own field.
  return equalsIgnoreCase(aName, "content-length") || equalsIgnoreCase(aName, "connection") ||
         equalsIgnoreCase(aName, "keep-alive") || equalsIgnoreCase(aName, "transfer-encoding") ||
         equalsIgnoreCase(aName, "content-type");
}

// Header names in the order answers and requests list them: without regard to case.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  // Only ASCII A-Z is folded (+32), so "accept" sorts before "Content-Type", although a plain byte
  // compare would put 'C' (67) before 'a' (97).
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

// Statuses not listed get a phrase for their class: 299 gives "OK", 418 gives "Client Error" and
// 599 gives "Server Error".
const char* reasonPhrase(int aStatus) {
  switch (aStatus) {
  case 100:
    return "Continue";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 307:
    return "Temporary Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 422:
    return "Unprocessable Content";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 503:
    return "Service Unavailable";
  default:
    return aStatus < 300   ? "OK"
           : aStatus < 400 ? "Redirect"
           : aStatus < 500 ? "Client Error"
                           : "Server Error";
  }
}

// Whether the client asks to close the connection after this request.
bool clientCloses(const TWebRequestHead& aHead) {
  // The first Connection header whose whole value is "close" or "keep-alive" decides. Other
  // values, such as "close, upgrade", are passed over and leave the decision to the version.
  for (const TWebField& header : aHead.Headers) {
    if (equalsIgnoreCase(header.Name, "Connection")) {
      if (equalsIgnoreCase(header.Value, "close")) {
        return true;
      }
      if (equalsIgnoreCase(header.Value, "keep-alive")) {
        return false;
      }
    }
  }
  return aHead.Version == "HTTP/1.0"; // HTTP/1.0 keeps a connection only when asked to
}

// Waits until aFd is ready for aEvents or aDeadline passes; false on time-out or error.
bool waitForSocket(int aFd, short aEvents, TWebClock::time_point aDeadline) {
  // Each turn recomputes the time left, so an EINTR or a quiet one-second slice (n == 0) loops
  // back to the deadline check and never waits past it.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TWebClock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd item{aFd, aEvents, 0};
    const int n = ::poll(&item, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) {
      return false;
    }
    if (n > 0) {
      // A hang-up still lets buffered input be read; for writing it is the end.
      return (item.revents & aEvents) != 0 || ((aEvents & POLLIN) && (item.revents & POLLHUP));
    }
  }
}

// Appends what arrives on the connection until aDeadline; false on time-out, close or error.
bool receiveMore(TWebConnection& aConnection, TWebClock::time_point aDeadline) {
  // Input the connection already holds is read without polling. WaitFor is the readiness the last
  // webReceive asked for, so that is the condition polled.
  if (!webHasBufferedInput(aConnection) &&
      !waitForSocket(aConnection.Socket.get(), aConnection.WaitFor, aDeadline)) {
    return false;
  }
  char chunk[16 * 1024];
  const TWebIo io = webReceive(aConnection, chunk, sizeof chunk);
  aConnection.WaitFor = io.WaitFor;
  // The caller loops on receiveMore, so ioAgain leads to another wait under the same deadline with
  // the updated WaitFor.
  if (io.State == TWebIo::ioAgain) {
    return true; // woken without data; the caller looks again
  }
  if (io.State != TWebIo::ioMoved) {
    return false;
  }
  aConnection.Buffer.append(chunk, io.Count);
  return true;
}

// Sends all of aBytes within aTimeout; false when the client does not take them in time.
bool sendAll(TWebConnection& aConnection, std::string_view aBytes,
             std::chrono::milliseconds aTimeout) {
  // One deadline covers the whole answer, not each partial send, so a client taking a few bytes at
  // a time still runs out at aTimeout.
  const TWebClock::time_point deadline = TWebClock::now() + aTimeout;
  std::size_t sent = 0;
  while (sent < aBytes.size()) {
    const TWebIo io = webSend(aConnection, aBytes.substr(sent));
    if (io.State == TWebIo::ioMoved) {
      sent += io.Count;
      continue;
    }
    if (io.State == TWebIo::ioAgain &&
        waitForSocket(aConnection.Socket.get(), io.WaitFor, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

// Tells a handler that asked whether its answer went out whole. Never throws.
void notifyWritten(TWebResponse& aResponse, bool aComplete) {
  if (!aResponse.OnWritten) {
    return;
  }
  try {
    aResponse.OnWritten(aComplete);
  } catch (const std::exception& e) {
    Logger().error("webframework", std::string("after writing an answer: ") + e.what());
  }
}

} // namespace

// For the target "/sendsms?smsusr=a", Path is decoded from "/sendsms" and QueryText is "smsusr=a"
// before it is parsed. A target without '?' gets no query at all.
TWebRequest webRequestOf(const TWebRequestHead& aHead, std::string aBody,
                         const TWebConnection& aConnection) {
  TWebRequest request;
  request.Method = aHead.Method;
  request.ProtocolVersion = aHead.Version;
  request.Target = aHead.Target;
  const std::size_t question = aHead.Target.find('?');
  request.Path = webUrlDecode(std::string_view(aHead.Target).substr(0, question), false);
  if (question != std::string::npos) {
    request.QueryText = aHead.Target.substr(question + 1);
    request.QueryFields = parseWebFormFields(request.QueryText);
  }
  request.Headers = aHead.Headers;
  // The stable sort orders names without regard to case and keeps headers of the same name in the
  // order they came.
  std::stable_sort(
      request.Headers.begin(), request.Headers.end(),
      [](const TWebField& a, const TWebField& b) { return lessIgnoringCase(a.Name, b.Name); });
  // ContentType is read after the sort. Form fields are parsed only when its media type is the
  // urlencoded form type, whatever the method.
  request.ContentType = request.getHeader("Content-Type");
  request.Body = std::move(aBody);
  if (mediaTypeOf(request.ContentType) == "application/x-www-form-urlencoded") {
    request.FormFields = parseWebFormFields(request.Body);
  }
  request.RemoteAddr = aConnection.RemoteAddr;
  request.RemotePort = aConnection.RemotePort;
  request.LocalAddr = aConnection.LocalAddr;
  request.LocalPort = aConnection.LocalPort;
  request.Secure = aConnection.Tls != nullptr;
  return request;
}

namespace {

// The status line and the headers of an answer, its framing header given.
std::string responseHead(const TWebResponse& aResponse, const TWebField& aFraming, bool aClose,
                         const std::string& aKeepAlive) {
  int status = aResponse.Status;
  // A status outside 100-599 would make a malformed status line, so it is replaced by 500.
  if (status < 100 || status > 599) {
    Logger().error("webframework", "invalid status " + std::to_string(status) +
                                       " set by a request handler, answered with 500");
    status = 500;
  }
  std::vector<const TWebField*> headers;
  // Handler headers are dropped when their name is empty, is a framing name or holds ':', CR, LF
  // or a space, or when their value holds CR or LF. This keeps a header from adding lines or
  // clashing with the server's own.
  for (const TWebField& header : aResponse.Headers) {
    if (!isFramingHeader(header.Name) && !header.Name.empty() &&
        header.Name.find_first_of(":\r\n ") == std::string::npos &&
        header.Value.find_first_of("\r\n") == std::string::npos) {
      headers.push_back(&header);
    }
  }
  // The ContentType field wins over a Content-Type header, one holding CR or LF is dropped, and an
  // answer with a body or a BodyWriter but no type gets "text/plain".
  std::string contentType =
      aResponse.ContentType.empty() ? aResponse.getHeader("Content-Type") : aResponse.ContentType;
  if (contentType.find_first_of("\r\n") != std::string::npos) {
    contentType.clear();
  }
  if (contentType.empty() && (!aResponse.Body.empty() || aResponse.BodyWriter)) {
    contentType = "text/plain";
  }
  // headers holds pointers into aResponse.Headers, these two locals and aFraming, so all of them
  // must outlive the loop that writes the text.
  const TWebField contentTypeField{"Content-Type", contentType};
  // A connection that stays open is announced only by "Keep-Alive: timeout=..., max=..."; no
  // "Connection: keep-alive" is written.
  const TWebField connectionField =
      aClose ? TWebField{"Connection", "close"} : TWebField{"Keep-Alive", aKeepAlive};
  if (!contentType.empty()) {
    headers.push_back(&contentTypeField);
  }
  if (!aFraming.Name.empty()) {
    headers.push_back(&aFraming);
  }
  headers.push_back(&connectionField);
  std::stable_sort(headers.begin(), headers.end(), [](const TWebField* a, const TWebField* b) {
    return lessIgnoringCase(a->Name, b->Name);
  });
  // The status line says HTTP/1.1 whatever the request's version was.
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const TWebField* header : headers) {
    text += header->Name + ": " + header->Value + "\r\n";
  }
  text += "\r\n";
  return text;
}

// One piece of a chunked body.
std::string chunkOf(std::string_view aPiece) {
  // 20 bytes fit 16 hex digits of a 64-bit size, CRLF and the NUL. A 300-byte piece gives
  // "12C\r\n", the piece, then "\r\n".
  char size[20];
  std::snprintf(size, sizeof size, "%zX\r\n", aPiece.size());
  std::string chunk = size;
  chunk.append(aPiece);
  chunk += "\r\n";
  return chunk;
}

} // namespace

std::string webResponseText(const TWebResponse& aResponse, bool aHeadRequest, bool aClose,
                            const std::string& aKeepAlive) {
  // Content-Length is the body's size even for HEAD, whose body is left out, so HEAD reports the
  // length GET would send.
  std::string text = responseHead(
      aResponse, {"Content-Length", std::to_string(aResponse.Body.size())}, aClose, aKeepAlive);
  if (!aHeadRequest) {
    text += aResponse.Body;
  }
  return text;
}

std::string webStreamedResponseHead(const TWebResponse& aResponse, bool aChunked, bool aClose,
                                    const std::string& aKeepAlive) {
  // Without chunking there is no length header and the body ends only when the connection closes,
  // so !aChunked forces "Connection: close".
  return responseHead(aResponse, aChunked ? TWebField{"Transfer-Encoding", "chunked"} : TWebField{},
                      aClose || !aChunked, aKeepAlive);
}

TWebRequestProcessor::TWebRequestProcessor(const TWebApplicationRouter& aRouter,
                                           const std::atomic<bool>& aClosing,
                                           const TWebLimits& aLimits,
                                           std::chrono::milliseconds aKeepAliveTimeout,
                                           int aMaxRequestsPerConnection)
    : fRouter(aRouter), fClosing(aClosing), fLimits(aLimits),
      // Only the answers show these; the listener enforces them.
      fKeepAlive(
          "timeout=" + std::to_string(std::max<long long>(1, aKeepAliveTimeout.count() / 1000)) +
          ", max=" + std::to_string(std::max(1, aMaxRequestsPerConnection))) {}

bool TWebRequestProcessor::readBody(TWebConnection& aConnection,
                                    TWebClock::time_point aReadDeadline,
                                    std::chrono::milliseconds aWriteTimeout, std::string& aBody,
                                    std::size_t& aUsed, int& aRefusal) const {
  const TWebRequestHead& head = aConnection.Head;
  std::string& buffer = aConnection.Buffer;
  // "100 Continue" is sent only while none of the body is buffered yet. A client that already
  // started sending its body does not get one, and a failed send gives up the connection.
  const bool bodyMissing =
      head.Chunked ? buffer.size() == head.HeadSize : buffer.size() < head.HeadSize + head.BodySize;
  if (head.ExpectContinue && bodyMissing &&
      !sendAll(aConnection, "HTTP/1.1 100 Continue\r\n\r\n", aWriteTimeout)) {
    return false;
  }
  if (!head.Chunked) {
    // aUsed marks where the next pipelined request begins in the buffer, so bytes past the body
    // are kept for it.
    while (buffer.size() < head.HeadSize + head.BodySize) {
      if (!receiveMore(aConnection, aReadDeadline)) {
        return false;
      }
    }
    aBody = buffer.substr(head.HeadSize, head.BodySize);
    aUsed = head.HeadSize + head.BodySize;
    return true;
  }
  for (;;) {
    // Each pass scans the chunked body again from just after the head, on the whole buffer
    // received so far.
    TWebChunkedBody body =
        scanWebChunkedBody(std::string_view(buffer).substr(head.HeadSize), fLimits.MaxBodySize);
    // A refusal returns true with aRefusal set so that serve answers it; false only means the
    // connection failed or timed out.
    if (body.State == TWebBodyScan::Refused) {
      aRefusal = body.RefusalStatus;
      return true;
    }
    if (body.State == TWebBodyScan::Complete) {
      aBody = std::move(body.Body);
      aUsed = head.HeadSize + body.Size;
      return true;
    }
    // Chunk framing costs bytes too; a client that sends far more than a body's worth is
    // refused rather than buffered.
    if (buffer.size() - head.HeadSize > 2 * fLimits.MaxBodySize + 65536) {
      aRefusal = 413;
      return true;
    }
    if (!receiveMore(aConnection, aReadDeadline)) {
      return false;
    }
  }
}

namespace {

// Whether the request says its body is a form (application/x-www-form-urlencoded), which is
// held to the smaller limit of form bodies.
bool hasFormBody(const TWebRequestHead& aHead) {
  // Any Content-Type header naming the form type counts, even when another Content-Type header
  // says otherwise.
  bool form = false;
  for (const TWebField& header : aHead.Headers) {
    if (equalsIgnoreCase(header.Name, "Content-Type") &&
        mediaTypeOf(header.Value) == "application/x-www-form-urlencoded") {
      form = true;
    }
  }
  return form;
}

} // namespace

bool TWebRequestProcessor::serve(TWebConnection& aConnection, bool aCloseAfter,
                                 TWebClock::time_point aReadDeadline,
                                 std::chrono::milliseconds aWriteTimeout) const {
  const TWebRequestHead& head = aConnection.Head;
  std::string body;
  std::size_t used = 0;
  int refusal = 0;
  // A failed read gives up the connection without an answer.
  if (!readBody(aConnection, aReadDeadline, aWriteTimeout, body, used, refusal)) {
    return false;
  }
  // The limit applies to the decoded body: with the default 8192, a 9000-byte form body is refused
  // 413 although it is within MaxBodySize.
  if (refusal == 0 && body.size() > fLimits.MaxFormBodySize && hasFormBody(head)) {
    refusal = 413;
  }
  if (refusal != 0) {
    TWebResponse answer;
    answer.Status = refusal;
    answer.ContentType = "text/plain";
    // The text body is, for example, "413 Payload Too Large". In the JSON body the code is
    // "too_large" only for 413 and "bad_request" for any other refusal here.
    answer.Body = std::to_string(refusal) + " " + reasonPhrase(refusal);
    if (isJsonWebTarget(head.Target, fLimits)) {
      answer.ContentType = "application/json; charset=utf-8";
      answer.Body = std::string(R"({"error":{"code":")") +
                    (refusal == 413 ? "too_large" : "bad_request") + R"(","message":")" +
                    answer.Body + "\"}}";
    }
    // A refusal always closes: it is sent with aClose set, and false is returned whether or not
    // the send worked.
    sendAll(aConnection, webResponseText(answer, false, true, fKeepAlive), aWriteTimeout);
    return false;
  }
  TWebResponse response;
  fRouter.handleRequest(webRequestOf(head, std::move(body), aConnection), response);
  const bool secure = aConnection.Tls != nullptr;
  // Cookies are marked secure on a TLS connection; the parked lambda does the same, since that
  // answer is built later.
  if (secure) {
    markWebCookiesSecure(response);
  }
  // The connection closes after this answer when the caller asks for it, the server is closing, or
  // the client asks to close.
  const bool close = aCloseAfter || fClosing || clientCloses(head);
  const bool headOnly = head.Method == "HEAD";
  if (std::shared_ptr<TWebParkedAnswer> park = std::move(response.Park)) {
    // An answer already there when the handler returns replaces response and goes out through
    // sendAnswer like any other.
    if (std::optional<TWebResponse> early = park->takeEarly()) {
      response = std::move(*early); // answered already: sent at once
    } else {
      // The listener sends the answer when it comes; no worker waits for it.
      park->bind([headOnly, close, secure, keepAlive = fKeepAlive](const TWebResponse& aAnswer) {
        if (!secure) {
          return webResponseText(aAnswer, headOnly, close, keepAlive);
        }
        TWebResponse answer = aAnswer;
        markWebCookiesSecure(answer);
        return webResponseText(answer, headOnly, close, keepAlive);
      });
      // The request's bytes are consumed now, so the buffer starts at the next request while this
      // answer waits until Deadline.
      aConnection.Parked = std::move(park);
      aConnection.HeldClose = close;
      aConnection.Deadline = TWebClock::now() + aConnection.Parked->getTimeout();
      consumeRequest(aConnection, used);
      return true;
    }
  }
  return sendAnswer(aConnection, response, used, close, headOnly, aWriteTimeout);
}

bool TWebRequestProcessor::sendAnswer(TWebConnection& aConnection, TWebResponse& aResponse,
                                      std::size_t aUsed, bool aClose, bool aHeadOnly,
                                      std::chrono::milliseconds aWriteTimeout) const {
  // Streaming happens only when nothing holds the answer back. For HTTP/1.0 the body is not
  // chunked and ends with the connection, so !chunked returns false.
  if (aResponse.BodyWriter && aResponse.HoldUntil <= TWebClock::now()) {
    // An HTTP/1.0 client gets the body up to the end of the connection.
    const bool chunked = aConnection.Head.Version != "HTTP/1.0";
    const bool written =
        writeStreamed(aConnection, aResponse, chunked, aClose, aHeadOnly, aWriteTimeout);
    // A HEAD answer is never reported as complete, because its body never went out.
    notifyWritten(aResponse, written && !aHeadOnly);
    if (!written || aClose || !chunked) {
      return false;
    }
    consumeRequest(aConnection, aUsed);
    return true;
  }
  collectWebResponseBody(aResponse); // held back: sent whole at its time
  std::string answer = webResponseText(aResponse, aHeadOnly, aClose, fKeepAlive);
  // A held answer is built in full now and stored as text, so only sending remains for the
  // listener.
  if (aResponse.HoldUntil > TWebClock::now()) {
    // The listener sends it when its time comes; no worker waits for that. Whoever asked to
    // hear of the writing learns that it is not known to have gone out.
    notifyWritten(aResponse, false);
    aConnection.HeldAnswer = std::move(answer);
    aConnection.HeldClose = aClose;
    aConnection.Deadline = aResponse.HoldUntil;
    consumeRequest(aConnection, aUsed);
    return true;
  }
  // false is returned both on a failed send and when the connection is to close after the answer.
  const bool written = sendAll(aConnection, answer, aWriteTimeout);
  notifyWritten(aResponse, written && !aHeadOnly);
  if (!written || aClose) {
    return false;
  }
  consumeRequest(aConnection, aUsed);
  return true;
}

bool TWebRequestProcessor::writeStreamed(TWebConnection& aConnection, TWebResponse& aResponse,
                                         bool aChunked, bool aClose, bool aHeadOnly,
                                         std::chrono::milliseconds aWriteTimeout) const {
  if (!sendAll(aConnection, webStreamedResponseHead(aResponse, aChunked, aClose, fKeepAlive),
               aWriteTimeout)) {
    return false;
  }
  // For HEAD only the head is sent and BodyWriter is never called.
  if (aHeadOnly) {
    return true;
  }
  try {
    // Each piece's send result goes back to the writer. The closing "0\r\n\r\n" is sent only when
    // the writer returns true, so a stopped body ends without it.
    const bool whole = aResponse.BodyWriter([&](std::string_view aPiece) {
      if (aPiece.empty()) {
        return true; // an empty chunk would end the body
      }
      return aChunked ? sendAll(aConnection, chunkOf(aPiece), aWriteTimeout)
                      : sendAll(aConnection, aPiece, aWriteTimeout);
    });
    return whole && (!aChunked || sendAll(aConnection, "0\r\n\r\n", aWriteTimeout));
  } catch (const std::exception& e) {
    // Cut off: the connection closes without the body's end, so the client sees it incomplete.
    Logger().error("webframework", std::string("writing an answer: ") + e.what());
    return false;
  }
}

// Erasing at most the buffer's size means an aUsed past its end empties the buffer instead of
// throwing. The capacity is given back once it is over 64 KiB and under 16 KiB remain.
void consumeRequest(TWebConnection& aConnection, std::size_t aUsed) {
  std::string& buffer = aConnection.Buffer;
  buffer.erase(0, std::min(aUsed, buffer.size()));
  // The room a big request took goes back at once, not when the connection closes.
  if (buffer.capacity() > 65536 && buffer.size() < 16384) {
    buffer.shrink_to_fit();
  }
}
