#pragma once

#include "platform/ReceiverAddress.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// One HTTP POST of a body to an http or https address, for the webhooks. A small interface so
// that the logic above it can be tested with an in-memory fake; the implementation uses
// libcurl.
namespace platform {

struct THttpPostRequest {
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers; // name, value
  std::string Body;
  std::chrono::milliseconds ConnectTimeout{5000};
  // From the start of the request to the end of the answer, the connection included.
  std::chrono::milliseconds AnswerTimeout{10000};
};

struct [[nodiscard]] THttpPostResult {
  int Status = 0;      // the answer's status; 0 when none arrived
  std::string Message; // why no answer arrived, in the words of the HTTP client
  bool answered() const { return Status != 0; }
  bool succeeded() const { return Status >= 200 && Status < 300; }
};

// Threads: any number of threads may post at once; a call blocks until the answer arrived or
// a time-out ended it. Redirects are not followed (a 3xx is an answer like any other).
class IHttpPoster {
public:
  virtual ~IHttpPoster() = default;
  virtual THttpPostResult post(const THttpPostRequest& aRequest) = 0;
};

// The libcurl implementation: a handle per thread, reset for each post (so that connections
// to a receiver are kept open between posts), no signals, no proxy, only the http and https
// protocols, the answer body read and thrown away. Every address a connection is opened to
// is checked against aReach before the connection is made (each address of a name, so a name
// that resolves differently later is checked again), and the address of the connection a
// request goes out on once more before its first byte (a kept connection too): a refused
// address gets no connection, and the post fails with
// "refused to connect to 127.0.0.1: a loopback address".
class TCurlHttpPoster : public IHttpPoster {
public:
  explicit TCurlHttpPoster(THttpPostReach aReach = {});
  THttpPostResult post(const THttpPostRequest& aRequest) override;

private:
  THttpPostReach fReach;
};

} // namespace platform
