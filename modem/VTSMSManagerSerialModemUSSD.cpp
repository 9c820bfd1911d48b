// TVTSMSManagerSerialModem: USSD requests and the network's answers.
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"

#include <chrono>

using serialmodem::SC_MODULE;

namespace {

// The result of a USSD request that the modem took, from the network's answer line (empty:
// none came within aWaitMS); aAnswer receives its text.
int ussdAnswerResult(const std::string& aCode, const std::string& aLine, int aWaitMS,
                     std::string& aAnswer) {
  int status = -1;
  std::string text;
  int coding = -1;
  // An empty line means the wait ended without an answer. A line that does not parse is treated
  // the same way.
  if (aLine.empty() || !parseUSSDAnswer(aLine, status, text, coding)) {
    Logger().warn(SC_MODULE,
                  "USSD " + aCode + ": no answer within " + std::to_string(aWaitMS) + " ms");
    return ICSMSRESULT_UNKNOWNERROR;
  }
  aAnswer = decodeUSSDText(text, coding);
  // Status 4 is always a refusal. An empty decoded text also counts as one unless the status is 0
  // or 1; for example, status 2 with no text gives the modem error.
  if (status == 4 || (aAnswer.empty() && status != 0 && status != 1)) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the network refused it (" + aLine + ")");
    return ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  if (status == 5) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the network timed out");
    return ICSMSRESULT_UNKNOWNERROR;
  }
  Logger().info(SC_MODULE, "USSD " + aCode + ": \"" + aAnswer + "\"");
  return ICSMSRESULT_OK;
}

} // namespace

// The answer is cleared first, so every failed path returns empty text. Holding fCSUSSDRequest for
// the whole call lets only one request be armed, sent and awaited at a time, so two callers cannot
// take each other's answer.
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
  // Arming must come before the request: the network's +CUSD may arrive while the command still
  // runs, and takeUnsolicitedUSSD stores a line only while fUSSDWaiting is set. Arming also clears
  // the line left by an earlier request.
  armUSSDAnswer();
  const int result = requestUSSD(aCode, timings.InfoWaitMS);
  // The wait happens only when the modem took the request. It returns at once if requestUSSD
  // already stored the answer from the command's own lines.
  const std::string line =
      result == ICSMSRESULT_OK ? waitForUSSDAnswer(timings.USSDWaitMS) : std::string();
  disarmUSSDAnswer();
  // NOTACTIVE means the modem was not ready for a command, so no AT+CUSD=2 is sent then.
  if (result == ICSMSRESULT_OK || result == ICSMSRESULT_UNKNOWNMODEMERROR) {
    // The modem's session ends, whatever the network said (or did not say).
    endUSSDSession(timings.InfoWaitMS);
  }
  if (result != ICSMSRESULT_OK) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the modem " +
                                 (result == ICSMSRESULT_NOTACTIVE ? "is not ready" : "refused it"));
    return result;
  }
  return ussdAnswerResult(aCode, line, timings.USSDWaitMS, aAnswer);
}

void TVTSMSManagerSerialModem::armUSSDAnswer() {
  TScopedLock lock(fCSUSSDAnswer);
  fUSSDWaiting = true;
  fUSSDArrived = false;
  fUSSDLine.clear();
}

void TVTSMSManagerSerialModem::disarmUSSDAnswer() {
  TScopedLock lock(fCSUSSDAnswer);
  fUSSDWaiting = false;
}

// Any line of the command's own answer that parses as a +CUSD answer is stored under
// fCSUSSDAnswer; if several parse, the last one wins. A failed exchange triggers recover() before
// the error is returned.
int TVTSMSManagerSerialModem::requestUSSD(const std::string& aCode, int aWaitMS) {
  TScopedLock lock(fCSModem);
  if (!ensureModemReady()) {
    return ICSMSRESULT_NOTACTIVE;
  }
  const TModemAnswer answer = exchange("AT+CUSD=1,\"" + aCode + "\",15\r\n", aWaitMS, "+CUSD");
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
    return ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  return ICSMSRESULT_OK;
}

// The deadline is fixed once, so each new pass of the loop waits only for the time left. The loop
// ends on an arrival, on fInterrupted, or when waitUntil returns false. The result is empty when
// nothing came, because armUSSDAnswer cleared fUSSDLine.
std::string TVTSMSManagerSerialModem::waitForUSSDAnswer(int aWaitMS) {
  platform::IWaitClock& clock = *fClock.load();
  const auto deadline = clock.now() + std::chrono::milliseconds(aWaitMS);
  TUniqueLock lock(fCSUSSDAnswer);
  while (!fUSSDArrived && !fInterrupted) {
    if (!clock.waitUntil(fEvtUSSD, lock, deadline)) {
      break;
    }
  }
  return fUSSDLine;
}

void TVTSMSManagerSerialModem::endUSSDSession(int aWaitMS) {
  TScopedLock lock(fCSModem);
  // The session is not ended when the port is closed, a resync is pending or the SIM is locked;
  // the result of AT+CUSD=2 is ignored either way.
  if (fSerialPort->PortIsOpen() && !fNeedsResync && !simLocked()) {
    (void)exchange("AT+CUSD=2\r\n", aWaitMS);
    recover();
  }
}

// Returns true for every line that parses as a USSD answer, whether or not a request is waiting.
// The line reaches fUSSDLine only while a request is armed; otherwise it is logged as a message
// that the network started.
bool TVTSMSManagerSerialModem::takeUnsolicitedUSSD(const TModemAnswerPiece& aPiece) {
  int status = -1;
  std::string text;
  int coding = -1;
  if (!parseUSSDAnswer(aPiece.Text, status, text, coding)) {
    return false;
  }
  bool waited = false;
  {
    TScopedLock lock(fCSUSSDAnswer);
    if (fUSSDWaiting) {
      fUSSDLine = aPiece.Text;
      fUSSDArrived = true;
      waited = true;
    }
  }
  if (waited) {
    // The waiter is woken after fCSUSSDAnswer is released, so it can take the lock at once.
    fEvtUSSD.notifyAll();
  } else {
    Logger().info(SC_MODULE, "USSD from the network: \"" + decodeUSSDText(text, coding) + "\"");
  }
  return true;
}
