// The answer to AT+CGSN from any device the search for a modem asks: whatever comes, an
// identity read from it is 14 to 17 digits.
#include "modem/VTModemLocator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const auto identity =
      parseSerialNumberAnswer(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  if (identity && (identity->size() < 14 || identity->size() > 17 ||
                   identity->find_first_not_of("0123456789") != std::string::npos)) {
    std::abort();
  }
  return 0;
}
