// Typed search text reaches the word splitter from any browser: any bytes must split without
// failing, into non-empty words of at most the word length, each once, none holding a
// separator, so that splitting a word again gives that word.
#include "common/TextEncoding.h"
#include "store/SMSWords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  const std::vector<std::string> words = splitSMSWords(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty() || utf8ToCodePoints(word).size() > IC_SMSWORDLENGTH ||
        std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i), word) !=
            words.begin() + static_cast<std::ptrdiff_t>(i) ||
        splitSMSWords(word) != std::vector<std::string>{word}) {
      __builtin_trap();
    }
  }
  return 0;
}
