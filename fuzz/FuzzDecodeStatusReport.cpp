// Status reports come from the modem as it hands them over and may be cut or garbled: decoding
// gives the record or a codec error, never reads outside the text, and agrees with the type
// check on what a report is.
#include "modem/SMSCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool aCondition) {
  if (!aCondition) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  static const TSMSCODEC SC_CODEC;
  const std::string pdu(reinterpret_cast<const char*>(aData), aSize);
  const bool isReport = TSMSCODEC::IsStatusReport(pdu);
  try {
    const TSMSStatusReport report = SC_CODEC.DecodeStatusReport(pdu);
    check(isReport);
    check(report.MessageReference >= 0 && report.MessageReference <= 255);
    check(report.Status >= 0 && report.Status <= 255);
    check(report.Recipient.empty() || report.Recipient.size() <= 2 * 255 + 1);
  } catch (const ESMSCodecError&) {
  }
  return 0;
}
