// The simulator's control protocol parser, the SMS-DELIVER builder it feeds (long texts in
// parts), the refusals by number (their option text and the destination of a submitted PDU),
// over arbitrary lines.
#include "tools/modemsim/ModemSimControl.h"
#include "tools/modemsim/ModemSimGsm.h"
#include "tools/modemsim/ModemSimSubmitFailures.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string line(reinterpret_cast<const char*>(aData), aSize);
  modemsim::TNumberFailure rule;
  if (modemsim::parseNumberFailure(line, rule) && (rule.Number.empty() || rule.Count < 0)) {
    __builtin_trap();
  }
  if (modemsim::submitDestination(line).size() > line.size()) {
    __builtin_trap(); // never more digits than the PDU holds
  }
  modemsim::TSubmitFailures failures;
  failures.set({"4917", 1, "+CMS ERROR: 42"});
  (void)failures.answerFor(line);
  modemsim::TControlCommand command;
  std::string error;
  if (modemsim::parseControlCommand(line, command, error) && command.Verb == modemsim::cvDeliver) {
    std::vector<std::string> pdus;
    if (modemsim::buildSmsDeliverParts("+491710760000", command.Address, command.Text, {}, 1, pdus,
                                       error)) {
      for (const std::string& pdu : pdus) {
        if (modemsim::tpduLength(pdu) <= 0) {
          __builtin_trap(); // every part is a well-formed unit
        }
      }
    }
  }
  return 0;
}
