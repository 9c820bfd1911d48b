// TVTSMSManagerSerialModem: sending an SMS (AT+CMGS with its PDU).
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <chrono>

using serialmodem::SC_MARKEROK;

namespace {

constexpr char IC_CTRLZ = 0x1A;

} // namespace

int TVTSMSManagerSerialModem::sendSMSPDU(const std::string& aMessageAsPDU) {
  return submitSMSPDU(aMessageAsPDU).Result;
}

TSMSSubmitResult TVTSMSManagerSerialModem::submitSMSPDU(const std::string& aMessageAsPDU,
                                                        const TSMSHandOverCheck& aBeforeHandOver) {
  TSMSSubmitResult result;
  if (!getActive()) {
    result.Result = ICSMSRESULT_NOTACTIVE;
    return result;
  }
  writeToFile("", "");
  TScopedLock lock(fCSModem);
  // A modem that refuses AT+CMGS because it has just started anew got no PDU: after its
  // start-up dialogue the SMS is offered once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensureModemReady()) {
      result = TSMSSubmitResult();
      result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
      return result;
    }
    bool retry = false;
    result = submitPDU(aMessageAsPDU, aBeforeHandOver, retry);
    if (!retry) {
      break;
    }
  }
  return result;
}

TSMSSubmitResult TVTSMSManagerSerialModem::submitPDU(const std::string& aMessageAsPDU,
                                                     const TSMSHandOverCheck& aBeforeHandOver,
                                                     bool& aRetry) {
  const TVTSerialModemTimings timings = getTimings();
  TSMSSubmitResult result;
  result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
  const int octets = static_cast<int>(aMessageAsPDU.size() / 2) - 1;
  const TModemAnswer prompt =
      exchange("AT+CMGS=" + std::to_string(octets) + "\r\n", timings.PromptWaitMS, "+CMGS", true);
  if (!prompt.Prompt) {
    aRetry = prompt.Complete && startupAsked();
    result.Answer = prompt.FinalLine;
    result.CMSError = parseCMSError(prompt.FinalLine);
    recover(); // no prompt in time: it may still come, and ESC ends that PDU entry
    return result;
  }
  if (aBeforeHandOver && !aBeforeHandOver(hsPrompt)) {
    fNeedsResync = true;
    recover(); // ESC abandons the PDU entry: nothing is sent
    return result;
  }
  initWaitForSerialData(0, 1, 0, SC_MARKEROK);
  expectEcho(aMessageAsPDU);
  result.Result = ICSMSRESULT_UNKNOWNERROR;
  const auto pduStarted = std::chrono::steady_clock::now();
  if (!sendSerialData(aMessageAsPDU)) {
    return result; // without its Ctrl-Z the modem sends nothing
  }
  if (aBeforeHandOver && !aBeforeHandOver(hsCtrlZ)) {
    result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
    fNeedsResync = true;
    recover(); // ESC abandons the PDU entry before its Ctrl-Z: nothing is sent
    return result;
  }
  // Ctrl-Z goes CtrlZDelayMS after the PDU started; the PDU's own time on the line and the
  // time the check took count.
  const unsigned baud = std::max(1u, baudRateValue(getBaudRate()));
  const auto lineMS = static_cast<int>(aMessageAsPDU.size() * 10 * 1000 / baud);
  const auto checkMS = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - pduStarted)
                                            .count());
  sleepMS(timings.CtrlZDelayMS - std::max(lineMS, checkMS));
  if (!sendSerialData(std::string(1, IC_CTRLZ))) {
    return result;
  }
  result.HandedOver = true;
  (void)waitForSerialData(timings.SendWaitMS);
  const TModemAnswer answer = currentAnswer();
  if (!answer.Complete) {
    fNeedsResync = true;
    recover(); // the modem may still be in PDU entry: ESC and "AT" bring it back
    return result;
  }
  result.Answer = answer.FinalLine;
  for (const auto& line : answer.Lines) {
    if (line.find("+CMGS") != std::string::npos) {
      result.Result = modemSendResult(line);
      result.MessageReference = parseCMGSReference(line);
      return result;
    }
  }
  result.Result = modemSendResult(answer.FinalLine);
  result.CMSError = parseCMSError(answer.FinalLine);
  return result;
}
