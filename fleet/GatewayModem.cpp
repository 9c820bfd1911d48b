/*
 * Builds a modem's driver from its configuration entry and runs its start and stop. activate
 * starts a background thread that runs activateWork, while deactivate and the destructor end such
 * work or cut it short. fCSModemActivation is held across a whole start or stop, so a second start
 * gives up at once, and a stop interrupts the driver's dialogue and then waits.
 * fCSActivationThreads guards only the list of started threads.
 */
#include "fleet/GatewayModem.h"

#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"

namespace {

constexpr const char* SC_MODULE = SC_LOGMODULE_SERVERCONTROLLER;

void logLine(TKvLoggerLevel aLevel, const std::string& aText) {
  Logger().log(aLevel, SC_MODULE, aText, KVLCAT_NONE, nullptr);
}

// The identity the modem answered, "" where it answered none ("[?] ").
std::string answered(const std::string& aInfo) {
  // rfind at position 0 tests only for the "[?]" prefix; such an answer gives "", and any other
  // answer is returned whole.
  return aInfo.rfind("[?]", 0) == 0 ? std::string() : aInfo;
}

} // namespace

// fConnection can bind to *fDriver in the initialiser list only because fDriver is declared, and
// so built, before it; a null aDriver is replaced by a default driver.
TGatewayModem::TGatewayModem(TSerialModemEntry aEntry,
                             std::unique_ptr<TVTSMSManagerSerialModem> aDriver)
    : fEntry(std::move(aEntry)),
      fDriver(aDriver ? std::move(aDriver) : std::make_unique<TVTSMSManagerSerialModem>()),
      fConnection(*fDriver) {
  fDriver->setCommPort(fEntry.CommPort);
  TBaudRate baudRate = br9600;
  // The default is set again on failure because the parse may already have written baudRate; a
  // name it rejects runs the port at 9600.
  if (!tryBaudRateFromName(fEntry.BaudRateName, baudRate)) {
    baudRate = br9600;
  }
  fDriver->setBaudRate(baudRate);
  fDriver->setPIN(fEntry.Pin);
}

TGatewayModem::~TGatewayModem() {
  // Threads running activateWork use this object and fDriver, so they are waited for first; then
  // the port drops its pointer to the locator before fLocator goes.
  waitForActivations();
  fDriver->serialPort().setDeviceLocator(nullptr);
}

std::string TGatewayModem::label() const {
  std::string port = "COM" + std::to_string(fEntry.CommPort);
  // With port 3, name "COM3" and no IMEI give "COM3", name "fax" gives "fax, COM3", and name
  // "vodafone" with an IMEI gives "vodafone, IMEI " followed by it.
  if (fEntry.Imei.empty() && fEntry.Name == port) {
    return port;
  }
  return fEntry.Name + ", " + (fEntry.Imei.empty() ? port : "IMEI " + fEntry.Imei);
}

std::string TGatewayModem::logSuffix() const {
  return fNamedInLog ? " (" + label() + ")" : std::string();
}

std::string TGatewayModem::identity() const {
  if (!fEntry.Imei.empty()) {
    return fEntry.Imei;
  }
  const std::string serial = answered(fDriver->getModemSerialNumberInfo());
  return serial.empty() ? fEntry.Name : serial;
}

bool TGatewayModem::ready() const {
  return fDriver->getState() == msReady;
}

void TGatewayModem::setLocator(std::unique_ptr<TVTModemLocator> aLocator) {
  fDriver->serialPort().setDeviceLocator(aLocator.get());
  fLocator = std::move(aLocator);
}

bool TGatewayModem::activate() {
  try {
    TScopedLock lock(fCSActivationThreads);
    // Finished activations are joined here; one still running is kept.
    std::erase_if(fActivationThreads,
                  [](const std::unique_ptr<TBKThread>& aThread) { return aThread->finished(); });
    auto thread = std::make_unique<TBKThread>([this] { activateWork(); });
    thread->start();
    fActivationThreads.push_back(std::move(thread));
    return true;
  } catch (const std::exception& e) {
    logLine(KVLL_ERROR, std::string("on activate serial modem: ") + e.what() + logSuffix());
    return false;
  }
}

void TGatewayModem::activateWork() {
  // try_lock rather than lock: an activation that finds another under way returns at once instead
  // of starting the modem again after it.
  if (!fCSModemActivation.try_lock()) {
    logLine(KVLL_INFO,
            "serial modem activation already under way (" + label() + "): not started twice");
    return;
  }
  try {
    // setActive(true) can leave the driver inactive, so the state is read again to tell success
    // from failure.
    if (fEntry.Active && !fDriver->getActive()) {
      logLine(KVLL_INFO, "serial modem activate (" + label() + ")...");
      fDriver->setActive(true);
      if (fDriver->getActive()) {
        logLine(KVLL_INFO, "serial modem activated (" + label() + ")");
      } else {
        logLine(KVLL_ERROR, "serial modem activation failed (" + label() + ")");
      }
    }
  } catch (const std::exception& e) {
    logLine(KVLL_ERROR, std::string("on activate thread serial modem: ") + e.what() + logSuffix());
  }
  fCSModemActivation.unlock();
}

bool TGatewayModem::deactivate() {
  if (!fCSModemActivation.try_lock()) {
    // A start under way: its dialogue is cut short, so that the stop need not wait for it.
    fDriver->interruptDialogue();
    // lock then blocks until activateWork, its dialogue broken off, releases the mutex.
    fCSModemActivation.lock();
  }
  bool done = true;
  try {
    if (fEntry.Active && fDriver->getActive()) {
      logLine(KVLL_INFO, "serial modem deactivate" + logSuffix() + "...");
      fDriver->setActive(false);
      logLine(KVLL_INFO, "serial modem deactivated" + logSuffix());
    }
  } catch (const std::exception& e) {
    logLine(KVLL_ERROR, std::string("on deactivate serial modem: ") + e.what() + logSuffix());
    done = false;
  }
  fCSModemActivation.unlock();
  return done;
}

void TGatewayModem::waitForActivations(std::chrono::steady_clock::time_point aDeadline) {
  std::vector<std::unique_ptr<TBKThread>> threads;
  {
    TScopedLock lock(fCSActivationThreads);
    // The list is swapped out so that the joins below run without fCSActivationThreads held; an
    // activate in the meantime starts a fresh list.
    threads.swap(fActivationThreads);
  }
  for (const auto& thread : threads) {
    // Once one thread misses aDeadline, the dialogue is interrupted and no later thread is checked
    // against the deadline.
    if (!thread->waitFinished(aDeadline)) {
      logLine(KVLL_WARN, "serial modem activation still under way (" + label() +
                             "): its dialogue is cut short");
      fDriver->interruptDialogue();
      break;
    }
  }
  threads.clear(); // joins each
}
