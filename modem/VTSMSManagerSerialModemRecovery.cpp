// TVTSMSManagerSerialModem: recovery of a modem that does not answer, and of a lost port.
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"

#include <algorithm>
#include <chrono>

using serialmodem::SC_MARKEROK;
using serialmodem::SC_MODULE;

namespace {

constexpr char IC_ESC = 0x1B;

} // namespace

bool TVTSMSManagerSerialModem::resync(int aTries) {
  const TVTSerialModemTimings timings = getTimings();
  writeToFile("[INFO]", "resync");
  const std::uint64_t finalsBefore = finalsSeen();
  std::uint64_t sent = 0;
  bool answered = false;
  for (int attempt = 0; attempt < std::max(aTries, 1) && !answered; ++attempt) {
    if (!fSerialPort->PortIsOpen()) {
      break;
    }
    // ESC leaves a PDU entry the modem may still be in; "AT" must then get its "OK".
    initWaitForSerialData(0, 0, 0, SC_MARKEROK);
    expectEcho("AT");
    if (!sendSerialData(std::string(1, IC_ESC)) || !sendSerialData("AT\r\n")) {
      break;
    }
    ++sent;
    (void)waitForSerialData(timings.ResyncWaitMS);
    const TModemAnswer answer = currentAnswer();
    answered = answer.Complete && answer.Final != mfNone;
  }
  if (!answered) {
    fNeedsResync = true;
    return false;
  }
  // An answer may have come late and belong to an earlier "AT": the answers still owed are
  // waited for (as long as a question may take), else each would be taken for the answer to
  // the next command. Then what is still on the line (an "OK" to the ESC) goes by.
  {
    platform::IWaitClock& clock = *fClock.load();
    const auto deadline = clock.now() + std::chrono::milliseconds(timings.InfoWaitMS);
    TUniqueLock lock(fCSCurrentSerialData);
    while (fFinalsSeen < finalsBefore + sent) {
      if (!clock.waitUntil(fEvtSerialData, lock, deadline)) {
        break;
      }
    }
  }
  waitForQuietLine(timings.ResyncQuietMS, timings.ResyncWaitMS);
  fNeedsResync = false;
  return true;
}

bool TVTSMSManagerSerialModem::escalate() {
  const TVTSerialModemTimings timings = getTimings();
  if (!fSerialPort->PortIsOpen() || fInterrupted) {
    return false; // a lost port is opened again by the port itself
  }
  ++fResyncCount;
  Logger().info(SC_MODULE, "recovery of the modem on " + portName() + ": ESC and \"AT\"");
  if (resync(timings.ResyncTries)) {
    return true;
  }
  if (fCaps.Restart) {
    ++fRestartCount;
    Logger().warn(SC_MODULE, "recovery of the modem on " + portName() +
                                 ": no answer to \"AT\", the modem is restarted (AT+CFUN=1,1)");
    (void)exchange("AT+CFUN=1,1\r\n", timings.InfoWaitMS);
    if (resync(std::max(1, timings.RestartWaitMS / std::max(1, timings.ResyncWaitMS)))) {
      TScopedLock lock(fCSCurrentSerialData);
      fStartupAsked = true; // it restarted: echo, PIN and settings are to be set again
      return true;
    }
  }
  if (!getActive() || fInterrupted) {
    return false;
  }
  ++fReopenCount;
  Logger().warn(SC_MODULE, "recovery of the modem on " + portName() +
                               ": no answer to \"AT\", the port is closed and opened again");
  if (fSerialPort->OpenPortRetrying() &&
      resync(std::max(1, timings.PortSettleMS / std::max(1, timings.ResyncWaitMS)))) {
    return true; // opened anew: the start-up dialogue runs before the next command
  }
  if (fSerialPort->PortIsOpen()) {
    Logger().error(SC_MODULE, "the modem on " + portName() +
                                  " does not answer, not even after recovery: the next command "
                                  "tries again");
    setState(msNotResponding);
  } else {
    setState(msPortLost);
  }
  return false;
}

void TVTSMSManagerSerialModem::recover() {
  if (fNeedsResync && fSerialPort->PortIsOpen()) {
    (void)escalate();
  }
}

void TVTSMSManagerSerialModem::waitForQuietLine(int aQuietMS, int aMaxMS) {
  platform::IWaitClock& clock = *fClock.load();
  const auto end = clock.now() + std::chrono::milliseconds(aMaxMS);
  TUniqueLock lock(fCSCurrentSerialData);
  for (;;) {
    const std::uint64_t seen = fBytesReceived;
    const auto quietUntil = std::min(end, clock.now() + std::chrono::milliseconds(aQuietMS));
    while (fBytesReceived == seen) {
      if (!clock.waitUntil(fEvtSerialData, lock, quietUntil)) {
        break;
      }
    }
    if (fBytesReceived == seen || clock.now() >= end) {
      return;
    }
  }
}

void TVTSMSManagerSerialModem::interruptDialogue() {
  fInterrupted = true;
  fSerialPort->ClosePort();
  // An exchange waiting on another thread can get no answer any more: end its wait now as a
  // failed answer instead of letting it sit out its time.
  {
    TScopedLock lock(fCSCurrentSerialData);
    if (fArmed) {
      completeAnswer();
    }
  }
  fEvtSerialData.notifyAll();
  fEvtUSSD.notifyAll();
}

void TVTSMSManagerSerialModem::serialPortLost() {
  Logger().warn(SC_MODULE, "serial port " + portName() + " lost: trying to open it again every " +
                               std::to_string(fSerialPort->getDelayAutoConnect()) + " ms");
  if (getActive()) {
    setState(msPortLost);
  }
  {
    // An exchange waiting now gets no answer any more.
    TScopedLock lock(fCSCurrentSerialData);
    if (fArmed) {
      completeAnswer();
    }
    fFramer.clear();
  }
  fEvtSerialData.notifyAll();
}

void TVTSMSManagerSerialModem::serialPortReopened() {
  Logger().info(SC_MODULE, "serial port " + portName() + " open again");
  if (getActive()) {
    setState(msActivating);
  }
  requestFullRead(); // the polling thread runs the start-up dialogue and reads at once
}
