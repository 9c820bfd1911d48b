// The keys of kept SMS parts as the parts table holds them: any text must be read without
// failing hard, and a key the inbox makes of a sender, a reference and a count (and an
// instance) reads back as those values, whatever characters the sender holds.
#include "inbox/SMSInbox.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  TConcatMessageKey parsed;
  (void)parseConcatMessageKey(text, parsed);

  // The input as a sender, with values taken from its first bytes.
  TSMSDecoded part;
  part.Address = text;
  part.Concat.WideReference = aSize > 0 && (aData[0] & 1) != 0;
  part.Concat.Reference = aSize > 1 ? aData[1] * (part.Concat.WideReference ? 257 : 1) : 0;
  part.Concat.Total = aSize > 2 ? aData[2] % 255 + 1 : 1;
  const int instance = aSize > 3 ? aData[3] % 8 + 1 : 1;
  const std::string key = concatMessageInstanceKey(concatMessageKey(part), instance);
  TConcatMessageKey back;
  if (!parseConcatMessageKey(key, back) || back.Sender != part.Address ||
      back.Instance != instance || back.Concat.WideReference != part.Concat.WideReference ||
      back.Concat.Reference != part.Concat.Reference || back.Concat.Total != part.Concat.Total) {
    __builtin_trap();
  }
  return 0;
}
