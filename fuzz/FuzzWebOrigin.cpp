// The Origin, Referer and Host headers of a page submission come from anyone: reading the
// site they name must neither crash nor take another site for ours. The input holds the
// three header values, one a line.
#include "webframework/WebOrigin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(aData), aSize);
  std::string values[3];
  std::size_t start = 0;
  for (std::string& value : values) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    value = std::string(bytes.substr(std::min(start, bytes.size()), end - std::min(start, end)));
    start = end + 1;
  }
  TWebRequest request;
  request.Headers = {{"Origin", values[0]}, {"Referer", values[1]}, {"Host", values[2]}};
  const TWebOrigin withOrigin = webRequestOrigin(request);
  if (withOrigin.Kind == TWebOriginKind::Unnamed || withOrigin.Named != values[0]) {
    __builtin_trap();
  }
  // An origin whose host part differs from the Host header in more than the case of its
  // letters and a default port is never ours.
  if (withOrigin.Kind == TWebOriginKind::Own) {
    const std::size_t separator = values[0].find("://");
    if (separator == std::string::npos) {
      __builtin_trap();
    }
    const std::size_t end =
        std::min(values[0].find_first_of("/?#", separator + 3), values[0].size());
    const std::string authority = values[0].substr(separator + 3, end - separator - 3);
    if (authority.find('@') != std::string::npos || authority.size() > values[2].size() + 4 ||
        authority.size() + 4 < values[2].size()) {
      __builtin_trap();
    }
  }
  request.Headers = {{"Referer", values[1]}, {"Host", values[2]}};
  if (webRequestOrigin(request).Named != values[1]) {
    __builtin_trap();
  }
  request.Headers = {{"Host", values[2]}};
  if (webRequestOrigin(request).Kind != TWebOriginKind::Unnamed) {
    __builtin_trap();
  }
  return 0;
}
