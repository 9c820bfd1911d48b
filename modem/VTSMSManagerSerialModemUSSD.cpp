// TVTSMSManagerSerialModem: USSD requests and the network's answers.
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"

#include <chrono>

using serialmodem::SC_MODULE;

int TVTSMSManagerSerialModem::sendUSSD(const std::string& aCode, std::string& aAnswer) {
  aAnswer.clear();
  if (!getActive()) {
    return ICSMSRESULT_NOTACTIVE;
  }
  if (!isUSSDCode(aCode)) {
    return ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  const TVTSerialModemTimings timings = getTimings();
  TScopedLock request(fCSUSSDRequest);
  {
    TScopedLock lock(fCSUSSDAnswer);
    fUSSDWaiting = true;
    fUSSDArrived = false;
    fUSSDLine.clear();
  }
  int result = ICSMSRESULT_OK;
  {
    TScopedLock lock(fCSModem);
    if (!ensureModemReady()) {
      result = ICSMSRESULT_NOTACTIVE;
    } else {
      const TModemAnswer answer =
          exchange("AT+CUSD=1,\"" + aCode + "\",15\r\n", timings.InfoWaitMS, "+CUSD");
      for (const auto& line : answer.Lines) {
        int status = -1;
        std::string text;
        int coding = -1;
        if (parseUSSDAnswer(line, status, text, coding)) { // the answer came before the "OK"
          TScopedLock answerLock(fCSUSSDAnswer);
          fUSSDLine = line;
          fUSSDArrived = true;
        }
      }
      if (!answer.ok()) {
        recover();
        result = ICSMSRESULT_UNKNOWNMODEMERROR;
      }
    }
  }
  std::string line;
  if (result == ICSMSRESULT_OK) {
    platform::IWaitClock& clock = *fClock.load();
    const auto deadline = clock.now() + std::chrono::milliseconds(timings.USSDWaitMS);
    TUniqueLock lock(fCSUSSDAnswer);
    while (!fUSSDArrived && !fInterrupted) {
      if (!clock.waitUntil(fEvtUSSD, lock, deadline)) {
        break;
      }
    }
    line = fUSSDLine;
  }
  {
    TScopedLock lock(fCSUSSDAnswer);
    fUSSDWaiting = false;
  }
  if (result == ICSMSRESULT_OK || result == ICSMSRESULT_UNKNOWNMODEMERROR) {
    // The modem's session ends, whatever the network said (or did not say).
    TScopedLock lock(fCSModem);
    if (fSerialPort->PortIsOpen() && !fNeedsResync && !simLocked()) {
      (void)exchange("AT+CUSD=2\r\n", timings.InfoWaitMS);
      recover();
    }
  }
  if (result != ICSMSRESULT_OK) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the modem " +
                                 (result == ICSMSRESULT_NOTACTIVE ? "is not ready" : "refused it"));
    return result;
  }
  int status = -1;
  std::string text;
  int coding = -1;
  if (line.empty() || !parseUSSDAnswer(line, status, text, coding)) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": no answer within " +
                                 std::to_string(timings.USSDWaitMS) + " ms");
    return ICSMSRESULT_UNKNOWNERROR;
  }
  aAnswer = decodeUSSDText(text, coding);
  if (status == 4 || (aAnswer.empty() && status != 0 && status != 1)) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the network refused it (" + line + ")");
    return ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  if (status == 5) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the network timed out");
    return ICSMSRESULT_UNKNOWNERROR;
  }
  Logger().info(SC_MODULE, "USSD " + aCode + ": \"" + aAnswer + "\"");
  return ICSMSRESULT_OK;
}
