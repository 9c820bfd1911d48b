// Numbers typed on the list pages and sent to the lists' API come from anyone: the form they
// take on the lists must be digits only (1 to 20), the form "/sendsms" gives a text without
// separators must be the same (so that a listed number matches what a send uses, which the
// lists compare as it is), and a block's number typed again as it is shown must read the same.
#include "rules/NumberListsStore.h"
#include "server/HTTPParams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool isListNumber(const std::string& aNumber) {
  return !aNumber.empty() && aNumber.size() <= IC_MAXLISTNUMBER &&
         std::all_of(aNumber.begin(), aNumber.end(),
                     [](char aChar) { return aChar >= '0' && aChar <= '9'; });
}

bool hasSeparator(const std::string& aText) {
  return aText.find_first_of(" -/.()") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  const std::string number = normaliseListNumber(text);
  if (!number.empty() && !isListNumber(number)) {
    std::abort();
  }
  const std::string receiver = normaliseReceiver(text);
  if (!hasSeparator(text) && isListNumber(receiver) && number != receiver) {
    std::abort();
  }
  std::string block;
  bool prefix = false;
  if (parseBlockNumber(text, block, prefix)) {
    std::string again;
    bool prefixAgain = false;
    // As the page shows it: "+49170*".
    const std::string shown = "+" + block + (prefix ? "*" : "");
    if (!isListNumber(block) || !parseBlockNumber(shown, again, prefixAgain) || again != block ||
        prefixAgain != prefix) {
      std::abort();
    }
  }
  return 0;
}
