// The event block the client library hands back: read without reading past its end, and a
// block we make is read back with its counts.
#include "firebird/FbEvents.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string bytes(reinterpret_cast<const char*>(aData), aSize);
  (void)fbEventCounts(bytes);
  std::vector<std::string> names;
  std::vector<std::uint32_t> counts;
  for (std::size_t at = 0; at + 4 <= bytes.size() && names.size() < 16; at += 4) {
    names.push_back(bytes.substr(at, 1 + static_cast<unsigned char>(bytes[at]) % 8));
    counts.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16);
  }
  if (fbEventCounts(fbEventBlock(names, counts)) != counts) {
    std::abort();
  }
  return 0;
}
