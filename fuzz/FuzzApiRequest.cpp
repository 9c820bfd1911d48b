// The JSON API reads what any client sends: the Authorization header, times, addresses, path
// segments and the body of a new message. None of it may crash or hang; an accepted message
// keeps to the rules it was checked against, and a time that is read writes back as it reads.
#include "api/ApiRequest.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  const TApiCredentials credentials = parseAuthorization(text);
  if (credentials.Kind == TApiCredentials::TKind::Basic && credentials.User.empty()) {
    std::abort();
  }
  (void)parseApiNumber(text);
  (void)apiPathSegments(text);
  (void)webhookURLFault(text);
  if (const auto time = parseIsoTime(text)) {
    const auto again = parseIsoTime(formatIsoTime(*time));
    if (!again || *again != *time) {
      std::abort();
    }
  }
  (void)isJsonMediaType(text);
  // A strict reading takes less than the ordinary one, and reads the same where it takes it.
  const nlohmann::json strict = parseStrictJson(text);
  if (!strict.is_discarded() && strict != nlohmann::json::parse(text, nullptr, false)) {
    std::abort();
  }
  TApiMessageRequest request;
  if (!parseMessageRequest(text, 140, request)) {
    const bool text7 = request.Kind == TApiMessageRequest::TKind::Text;
    if (request.To.empty() || request.To.size() > 20 || request.Data.size() > 140 ||
        (text7 && request.Text.empty()) || (!text7 && request.Data.empty()) ||
        request.ValidityMinutes < 1 || request.ValidityMinutes > 10080 ||
        request.ClientRef.size() > 64) {
      std::abort();
    }
  }
  return 0;
}
