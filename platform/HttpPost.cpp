#include "platform/HttpPost.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

std::once_flag gCurlInit;

// The answer's body is not kept: only the status counts.
std::size_t discardBody(char* /*aData*/, std::size_t aSize, std::size_t aCount, void* /*aUser*/) {
  return aSize * aCount;
}

struct TCurlDeleter {
  void operator()(CURL* aHandle) const { curl_easy_cleanup(aHandle); }
};
struct TCurlListDeleter {
  void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};

// What one post allows and the first address it refused.
struct TConnectCheck {
  THttpPostReach Reach;
  std::string Refusal; // "refused to connect to ...", empty while none was refused
};

// True when aKind may be reached; otherwise notes the refusal of aAddressText.
bool allowConnect(TConnectCheck& aCheck, TReceiverAddressKind aKind,
                  const std::string& aAddressText) {
  if (mayReach(aKind, aCheck.Reach)) {
    return true;
  }
  if (aCheck.Refusal.empty()) {
    aCheck.Refusal =
        "refused to connect to " + aAddressText + ": " + receiverAddressKindText(aKind);
  }
  return false;
}

// libcurl asks for each socket it connects, with the address it will connect it to.
curl_socket_t openCheckedSocket(void* aCheck, curlsocktype /*aPurpose*/, curl_sockaddr* aAddress) {
  auto& check = *static_cast<TConnectCheck*>(aCheck);
  if (!allowConnect(check, receiverAddressKind(aAddress->addr),
                    receiverAddressText(aAddress->addr))) {
    return CURL_SOCKET_BAD;
  }
  return ::socket(aAddress->family, aAddress->socktype | SOCK_CLOEXEC, aAddress->protocol);
}

// libcurl asks before it sends a request on a connection, new or kept.
int checkConnectedAddress(void* aCheck, char* aPrimaryIp, char* /*aLocalIp*/, int /*aPrimaryPort*/,
                          int /*aLocalPort*/) {
  auto& check = *static_cast<TConnectCheck*>(aCheck);
  const std::string address = aPrimaryIp != nullptr ? aPrimaryIp : "";
  return allowConnect(check, receiverAddressKind(address), address) ? CURL_PREREQFUNC_OK
                                                                    : CURL_PREREQFUNC_ABORT;
}

} // namespace

TCurlHttpPoster::TCurlHttpPoster(THttpPostReach aReach) : fReach(aReach) {
  // Not thread-safe in libcurl itself: done once, before any sender thread posts.
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpPostResult TCurlHttpPoster::post(const THttpPostRequest& aRequest) {
  THttpPostResult result;
  // One handle per thread, reset for every post: its connection cache keeps the connection
  // to a receiver open between the posts of one sender.
  thread_local std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (curl) {
    curl_easy_reset(curl.get());
  } else {
    curl.reset(curl_easy_init());
  }
  if (!curl) {
    result.Message = "the HTTP client could not be set up";
    return result;
  }
  std::unique_ptr<curl_slist, TCurlListDeleter> headers;
  // A list keeps its first entry as its head: only the first append gives a new one.
  auto append = [&headers](const std::string& aLine) {
    curl_slist* list = curl_slist_append(headers.get(), aLine.c_str());
    if (list != nullptr && !headers) {
      headers.reset(list);
    }
    return list != nullptr;
  };
  for (const auto& [name, value] : aRequest.Headers) {
    if (!append(name + ": " + value)) {
      result.Message = "out of memory";
      return result;
    }
  }
  // The body holds no "Expect: 100-continue" wait: receivers answer a plain POST.
  append("Expect:");
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, aRequest.URL.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy would connect for us to addresses this check never sees.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  TConnectCheck check{fReach, {}};
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &check);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, checkConnectedAddress);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &check);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, aRequest.Body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(aRequest.Body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(aRequest.ConnectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(aRequest.AnswerTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Parlino-Webhook/1");
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    if (!check.Refusal.empty()) {
      result.Message = check.Refusal;
    } else {
      result.Message = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    }
    return result;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  result.Status = static_cast<int>(status);
  return result;
}

} // namespace platform
