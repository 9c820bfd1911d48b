// The journal of filed SMS as a crash may leave it: any bytes, lines cut short. Replaying must
// never fail hard, and the entries it gives, written as the journal writes them, replay to
// the same entries.
#include "inbox/MessageFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const auto entries =
      replayFiledSMSLines(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  std::string written;
  for (const auto& [identity, path] : entries) {
    if (identity.empty() || identity.find_first_of(" \n") != std::string::npos ||
        path.find('\n') != std::string::npos) {
      __builtin_trap();
    }
    written += "+" + identity + " " + path + "\n";
  }
  if (replayFiledSMSLines(written) != entries) {
    __builtin_trap();
  }
  return 0;
}
