// The modem answer rules over arbitrary received text: splitting, the +CPMS reports, the
// signal (+CSQ), registration (+CREG) and operator (+COPS) reports, the +CMGL listing and +CMGR
// header, the send result, final results, unsolicited codes and their notices, and the value groups
// of test answers must never fail, whatever the line carries; a group never holds more than 256
// values; an operator's name is valid UTF-8 without control characters and never longer than its
// limit.
#include "common/TextEncoding.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  const auto lines = splitModemAnswer(text);
  (void)joinModemAnswer(lines);
  (void)withModemLineEnd(text);
  for (const auto& line : lines) {
    int defaultStorage = 0;
    int sendStorage = 0;
    int receiveStorage = 0;
    (void)parseCPMSReport(line, defaultStorage, sendStorage, receiveStorage);
    int used = -1;
    int total = -1;
    if (parseCPMSUsage(line, used, total) && (used < 0 || total < 0)) {
      std::abort();
    }
    int rssi = -1;
    int ber = -1;
    if (parseCSQReport(line, rssi, ber) && (rssi < 0 || ber < 0)) {
      std::abort();
    }
    int registration = -1;
    if (parseCREGReport(line, registration) && registration < 0) {
      std::abort();
    }
    TCOPSReport cops;
    if (parseCOPSReport(line, cops)) {
      const std::u32string name = utf8ToCodePoints(cops.Operator);
      if (cops.Mode < 0 || cops.Format < -1 || cops.Format > 2 ||
          name.size() > static_cast<std::size_t>(IC_COPSNAMEMAX) ||
          codePointsToUtf8(name) != cops.Operator ||
          std::any_of(name.begin(), name.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; })) {
        std::abort();
      }
    }
    (void)modemSendResult(line);
    const int reference = parseCMGSReference(line);
    if (reference < -1 || reference > 255 || parseCMSError(line) < -1) {
      std::abort();
    }
    (void)trimModemLine(line);
    (void)modemStrToIntDef(line, -1);
    TCMGLHeader header;
    (void)parseCMGRHeader(line, header);
    (void)isModemHexLine(line);
    (void)modemFinalResult(line);
    (void)modemUnsolicitedKind(line, "+CMGL");
    (void)isModemPrompt(line);
    (void)modemNeedsStartup(line);
    std::string memory;
    int index = 0;
    (void)parseCMTINotice(line, memory, index);
    (void)parseCMTLength(line);
    for (const auto& group : parseModemValueGroups(line)) {
      if (group.size() > 256) {
        std::abort();
      }
    }
  }
  (void)parseCMGLListing(lines);
  return 0;
}
