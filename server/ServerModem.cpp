// The core's modem: activation in the background, deactivation, and the driver's events.
#include "common/SystemTools.h"
#include "logging/KvLogger.h"
#include "modem/VTModemCapabilities.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "platform/ProcessInfo.h"
#include "server/CoreLog.h"
#include "server/MessageFiles.h"
#include "server/ServerController.h"

namespace {

constexpr const char* SC_MODULE = SC_LOGMODULE_SERVERCONTROLLER;
constexpr const char* SC_MODEMMODULE = SC_LOGMODULE_SMSMODEM;
constexpr const char* SC_STOREDSMSFILE = "Parlino.storedsms";
constexpr const char* SC_REFUSEDPINFILE = "Parlino.refusedpin";

} // namespace

void TIWServerController::createSerialModem() {
  SMSSerialModem->setSMSCheckIntervall(IC_DEFAULTSMSRECEIVECHECKINTERVALL);
  SMSSerialModem->setAutoDeleteSMS(true);
  SMSSerialModem->setCommPort(1);
  SMSSerialModem->setBaudRate(br9600);
  SMSSerialModem->setSMSMemorySizeDefaultStorage(IC_DEFAULTSMSMEMORYSIZE);
  SMSSerialModem->setSMSMemorySizeSendStorage(IC_DEFAULTSMSMEMORYSIZE);
  SMSSerialModem->setSMSMemorySizeReceiveStorage(IC_DEFAULTSMSMEMORYSIZE);
  // Received SMS stored but not yet deleted from the modem, so that none is stored twice.
  SMSSerialModem->setStoredSMSFile(platform::programHome() + SC_STOREDSMSFILE);
  // A PIN the SIM refused is not offered again after a restart of the program either.
  SMSSerialModem->setRefusedPinFile(platform::programHome() + SC_REFUSEDPINFILE);
  SMSSerialModem->OnSMSSent =
      [this](TVTSMSManager* Sender, const std::string& aSender, const std::string& aMessageText,
             const std::string& aMessageData, const TVTSMSManagerMessage& aSMSInfo) {
        SMSSerialModemSMSSent(Sender, aSender, aMessageText, aMessageData, aSMSInfo);
      };
  SMSSerialModem->OnSMSReceived =
      [this](TVTSMSManager* Sender, const std::string& aSender, const std::string& aMessageText,
             const std::string& aMessageData, const TVTSMSManagerMessage& aSMSInfo) {
        return SMSSerialModemSMSReceived(Sender, aSender, aMessageText, aMessageData, aSMSInfo);
      };
  // A report is deleted from the modem only once the queue has taken it.
  SMSSerialModem->OnSMSStatusReport = [this](TVTSMSManager* Sender,
                                             const TSMSStatusReport& aReport) {
    return SMSSerialModemStatusReport(Sender, aReport);
  };
  SMSSerialModem->OnCodeError = [this](TVTSMSManager* Sender, const std::string& aRecipient,
                                       const std::string& aText, const std::string& aError) {
    SMSSerialModemCodeError(Sender, aRecipient, aText, aError);
  };
  SMSSerialModem->OnDecodeError = [this](TVTSMSManager* Sender, const std::string& aPDU,
                                         const std::string& aError) {
    SMSSerialModemDecodeError(Sender, aPDU, aError);
  };
  SMSSerialModem->OnAutoReadSMSError = [this](TVTSMSManager* Sender, int aErrorCode) {
    SMSSerialModemAutoReadSMSError(Sender, aErrorCode);
  };
}

void TIWServerController::applySerialModemEntry(const TSerialModemEntry& aEntry) {
  if (!aEntry.Error.empty()) {
    Logger().error(SC_MODULE,
                   "configuration error: " + aEntry.Error + "; the serial modem stays inactive",
                   KVLCAT_OPTIONS, nullptr);
  }
  if (!aEntry.Pin.empty() && !isValidPin(aEntry.Pin)) {
    Logger().error(SC_MODULE,
                   "configuration error: the PIN is not 4 to 8 digits; it is never sent to the SIM",
                   KVLCAT_OPTIONS, nullptr);
  }
  fSerialModemActive = aEntry.Active;
  fModemSettings = aEntry;
  SMSSerialModem->setCommPort(aEntry.CommPort);
  TBaudRate baudRate = br9600;
  if (!tryBaudRateFromName(aEntry.BaudRateName, baudRate)) {
    baudRate = br9600;
  }
  SMSSerialModem->setBaudRate(baudRate);
  SMSSerialModem->setPIN(aEntry.Pin);
}

std::string TIWServerController::modemPortText() const {
  return "COM" + std::to_string(SMSSerialModem->getCommPort());
}

bool TIWServerController::activateSerialModem() {
  try {
    TScopedLock lock(fCSActivationThreads);
    // Finished activations are joined here; one still running is kept.
    std::erase_if(fActivationThreads,
                  [](const std::unique_ptr<TBKThread>& aThread) { return aThread->finished(); });
    auto thread = std::make_unique<TBKThread>([this] { activateSerialModemWork(); });
    thread->start();
    fActivationThreads.push_back(std::move(thread));
    return true;
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_MODULE, std::string("on activate serial modem: ") + e.what());
    return false;
  }
}

void TIWServerController::activateSerialModemWork() {
  if (!fCSModemActivation.try_lock()) {
    logToFile(KVLL_INFO, SC_MODULE,
              "serial modem activation already under way (" + modemPortText() +
                  "): not started twice");
    return;
  }
  try {
    if (fSerialModemActive && !SMSSerialModem->getActive()) {
      logToFile(KVLL_INFO, SC_MODULE, "serial modem activate (" + modemPortText() + ")...");
      SMSSerialModem->setActive(true);
      if (SMSSerialModem->getActive()) {
        logToFile(KVLL_INFO, SC_MODULE, "serial modem activated (" + modemPortText() + ")");
      } else {
        logToFile(KVLL_ERROR, SC_MODULE,
                  "serial modem activation failed (" + modemPortText() + ")");
      }
    }
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_MODULE, std::string("on activate thread serial modem: ") + e.what());
  }
  fCSModemActivation.unlock();
}

bool TIWServerController::deactivateSerialModem() {
  if (!fCSModemActivation.try_lock()) {
    // A start under way: its dialogue is cut short, so that the stop need not wait for it.
    SMSSerialModem->interruptDialogue();
    fCSModemActivation.lock();
  }
  bool done = true;
  try {
    if (fSerialModemActive && SMSSerialModem->getActive()) {
      logToFile(KVLL_INFO, SC_MODULE, "serial modem deactivate...");
      SMSSerialModem->setActive(false);
      logToFile(KVLL_INFO, SC_MODULE, "serial modem deactivated");
    }
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_MODULE, std::string("on deactivate serial modem: ") + e.what());
    done = false;
  }
  fCSModemActivation.unlock();
  return done;
}

void TIWServerController::waitForActivations(std::chrono::steady_clock::time_point aDeadline) {
  std::vector<std::unique_ptr<TBKThread>> threads;
  {
    TScopedLock lock(fCSActivationThreads);
    threads.swap(fActivationThreads);
  }
  for (const auto& thread : threads) {
    if (!thread->waitFinished(aDeadline)) {
      logToFile(KVLL_WARN, SC_MODULE,
                "serial modem activation still under way (" + modemPortText() +
                    "): its dialogue is cut short");
      SMSSerialModem->interruptDialogue();
      break;
    }
  }
  threads.clear(); // joins each
}

bool TIWServerController::SMSSerialModemSMSReceived(TVTSMSManager*, const std::string& aSender,
                                                    const std::string& aMessageText,
                                                    const std::string& aMessageData,
                                                    const TVTSMSManagerMessage& aSMSInfo) {
  const bool stored = fInbox.handleReceived(aSender, aMessageText, aMessageData, aSMSInfo);
  if (stored) {
    fCounters.countReceived(NowUTC());
  }
  return stored;
}

void TIWServerController::SMSSerialModemSMSSent(TVTSMSManager*, const std::string& aSender,
                                                const std::string& aMessageText,
                                                const std::string& aMessageData,
                                                const TVTSMSManagerMessage& aSMSInfo) {
  fCounters.countSent(NowUTC());
  fOutbox.handleSent(aSender, aMessageText, aMessageData, aSMSInfo);
}

bool TIWServerController::SMSSerialModemStatusReport(TVTSMSManager*,
                                                     const TSMSStatusReport& aReport) {
  return fMatcher.handleReport(aReport);
}

void TIWServerController::SMSSerialModemCodeError(TVTSMSManager*,
                                                  const std::string& aRecipientToCode,
                                                  const std::string& aTextToCode,
                                                  const std::string& aErrorMessage) {
  logToFile(KVLL_ERROR, SC_MODEMMODULE,
            "coding error: " + aRecipientToCode + ", \"" + aTextToCode + "\", [" + aErrorMessage +
                "]");
}

void TIWServerController::SMSSerialModemDecodeError(TVTSMSManager*, const std::string& aPDUToDecode,
                                                    const std::string& aErrorMessage) {
  fCounters.countDecodeError();
  logToFile(KVLL_ERROR, SC_MODEMMODULE,
            "decode error: \"" + aPDUToDecode + "\", [" + aErrorMessage + "]");
}

void TIWServerController::SMSSerialModemAutoReadSMSError(TVTSMSManager*, int aErrorCode) {
  logToFile(KVLL_ERROR, SC_MODEMMODULE, "(autoreadSMS): " + std::to_string(aErrorCode));
}
