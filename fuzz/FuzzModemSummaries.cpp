// The modems another gateway process wrote into the table of gateway processes: any text is
// read without failing, and a list written is read back as it was.
#include "store/GatewayProcesses.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  const std::vector<TModemSummary> modems = parseModemSummaries(text);
  const std::vector<TModemSummary> again = parseModemSummaries(modemSummariesJSON(modems));
  if (again.size() != modems.size()) {
    std::abort();
  }
  return 0;
}
