// The core's modem: activation in the background, deactivation, and the driver's events.
#include "common/SystemTools.h"
#include "inbox/MessageFiles.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "modem/VTModemCapabilities.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "platform/ProcessInfo.h"
#include "platform/SerialDevice.h"
#include "server/ServerController.h"

namespace {

// Module name under which every modem event handled in this file is logged.
constexpr const char* SC_MODEMMODULE = SC_LOGMODULE_SMSMODEM;
// Journal file names in the home folder; modemFileName inserts a modem's name after their first
// dot for every modem but the first.
constexpr const char* SC_STOREDSMSFILE = "Parlino.storedsms";
constexpr const char* SC_REFUSEDPINFILE = "Parlino.refusedpin";

} // namespace

// The journal files of a modem in the home folder: the first modem's are those of the one
// modem of old, the others' carry the modem's name ("Parlino.fax.storedsms").
std::string modemFileName(const std::string& aModemName, std::size_t aIndex, const char* aFile) {
  // Index 0 ignores the name entirely, so a configuration that grows from one modem to several
  // keeps the first modem's existing journals.
  if (aIndex == 0) {
    return platform::programHome() + aFile;
  }
  std::string safe;
  // Every character outside ASCII letters, digits, '-' and '_' becomes '_', so a modem name cannot
  // bring path separators or extra dots into the file name; e.g. "fax 2" gives "fax_2".
  for (const char c : aModemName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  std::string file = aFile;
  // The safe name goes after the first dot: in "Parlino.storedsms" the dot is at 7, so inserting
  // "fax_2." at 8 yields "Parlino.fax_2.storedsms".
  return platform::programHome() + file.insert(file.find('.') + 1, safe + ".");
}

void TIWServerController::createModems(const std::vector<TSerialModemEntry>& aEntries) {
  // Activation threads may still be using the current modems, so they are awaited with no deadline
  // before anything is torn down.
  waitForActivations();
  // Senders are stopped and dropped before the router and the modems, since they send through
  // them; the router goes before the modems because it holds their connections and the ready
  // lambdas' raw pointers.
  for (const auto& sender : fSenders) {
    sender->stop();
  }
  fSenders.clear();
  fRouter.clear();
  fModems.clear();
  // An empty configuration still yields one modem with default settings, so fModems is never empty
  // and front() in serialModem() and primaryModem() stays valid.
  const std::vector<TSerialModemEntry> entries =
      aEntries.empty() ? std::vector<TSerialModemEntry>{TSerialModemEntry()} : aEntries;
  fSerialModemActive = false;
  for (const TSerialModemEntry& entry : entries) {
    // True when at least one entry is active; it is reset above, so a reload that turns every
    // modem off clears it.
    fSerialModemActive = fSerialModemActive || entry.Active;
    fModems.push_back(std::make_unique<TGatewayModem>(entry));
    // The index passed is the modem's position in fModems, which decides its journal file names.
    setupModem(*fModems.back(), fModems.size() - 1);
  }
  for (const auto& modem : fModems) {
    // Modem names are added to log lines only when there are several modems.
    modem->setNamedInLog(fModems.size() > 1);
    TGatewayModem* route = modem.get();
    // Each modem's send patterns and readiness feed the router; the lambda reads the modem through
    // a raw pointer that fModems keeps alive until the next reload, which clears the router first.
    fRouter.addModem(modem->name(), modem->entry().SendPatterns, modem->connection(),
                     [route] { return route->ready(); });
  }
  // Senders are created last, one per modem in fModems order, once the router knows every modem.
  createSenders();
}

void TIWServerController::setupModem(TGatewayModem& aModem, std::size_t aIndex) {
  TVTSMSManagerSerialModem& driver = aModem.driver();
  // Built-in defaults are set first; applyModemOptions below overrides the check interval and adds
  // the options' settings.
  driver.setSMSCheckIntervall(IC_DEFAULTSMSRECEIVECHECKINTERVALL);
  driver.setAutoDeleteSMS(true);
  driver.setSMSMemorySizeDefaultStorage(IC_DEFAULTSMSMEMORYSIZE);
  driver.setSMSMemorySizeSendStorage(IC_DEFAULTSMSMEMORYSIZE);
  driver.setSMSMemorySizeReceiveStorage(IC_DEFAULTSMSMEMORYSIZE);
  // Received SMS stored but not yet deleted from the modem, so that none is stored twice.
  driver.setStoredSMSFile(modemFileName(aModem.name(), aIndex, SC_STOREDSMSFILE));
  // A PIN the SIM refused is not offered again after a restart of the program either.
  driver.setRefusedPinFile(modemFileName(aModem.name(), aIndex, SC_REFUSEDPINFILE));
  driver.setCommLogFilename("");
  applyModemOptions(aModem);
  TGatewayModem* modem = &aModem;
  driver.OnSMSReceived = [this, modem](TVTSMSManager* Sender, const std::string& aSender,
                                       const std::string& aMessageText,
                                       const std::string& aMessageData,
                                       const TVTSMSManagerMessage& aSMSInfo) {
    // The record names the modem that got it: its row records the modem, and the same SMS
    // of the same modem is stored once.
    TVTSMSManagerMessage sms = aSMSInfo;
    // aSMSInfo is const, so a copy carries the modem's name and identity on to the inbox.
    sms.setModem(modem->name(), modem->identity());
    return SMSSerialModemSMSReceived(Sender, aSender, aMessageText, aMessageData, sms);
  };
  // A report is deleted from the modem only once the queue has taken it.
  driver.OnSMSStatusReport = [this](TVTSMSManager* Sender, const TSMSStatusReport& aReport) {
    return SMSSerialModemStatusReport(Sender, aReport);
  };
  driver.OnCodeError = [this](TVTSMSManager* Sender, const std::string& aRecipient,
                              const std::string& aText, const std::string& aError) {
    SMSSerialModemCodeError(Sender, aRecipient, aText, aError);
  };
  driver.OnDecodeError = [this](TVTSMSManager* Sender, const std::string& aPDU,
                                const std::string& aError) {
    SMSSerialModemDecodeError(Sender, aPDU, aError);
  };
  driver.OnAutoReadSMSError = [this](TVTSMSManager* Sender, int aErrorCode) {
    SMSSerialModemAutoReadSMSError(Sender, aErrorCode);
  };
  // A modem ready again (its port back, its start-up dialogue done) sends what waited for it
  // at once.
  driver.OnStateChanged = [this](TVTModemState aState) {
    // Only the ready state matters; wakeSenders takes no modem, so one modem becoming ready wakes
    // the senders as a whole.
    if (aState == msReady) {
      wakeSenders();
    }
  };
}

void TIWServerController::applyModemOptions(TGatewayModem& aModem) {
  TVTSMSManagerSerialModem& driver = aModem.driver();
  driver.setSerialDeviceDir(fOptions.SerialDeviceDir);
  driver.setSMSCheckIntervall(fOptions.SMSCheckIntervall);
  // Any ReceiveMode other than "stored" or "direct" falls back to rmAuto.
  driver.setReceiveMode(fOptions.ReceiveMode == "stored"   ? rmStored
                        : fOptions.ReceiveMode == "direct" ? rmDirect
                                                           : rmAuto);
  // Without an IMEI no locator is set up, and the scan and lock objects are not needed.
  if (aModem.entry().Imei.empty()) {
    return;
  }
  // The device scan and tty lock files are made once, for the first modem with an IMEI, and then
  // reused for every later modem and every reload, since each locator is handed references to
  // them.
  if (!fDeviceScan) {
    fDeviceScan = platform::createSerialDeviceScan();
    fTtyLocks = platform::createTtyLockFiles(fOptions.SerialLockDir);
  }
  TVTModemLocatorSettings settings;
  settings.DevicePatterns = fOptions.SerialDevicePatterns;
  // The locator probes devices at the baud rate the driver is currently set to.
  settings.BaudRate = baudRateValue(driver.getBaudRate());
  aModem.setLocator(
      std::make_unique<TVTModemLocator>(aModem.entry().Imei, settings, *fDeviceScan, *fTtyLocks,
                                        [] { return platform::createPosixSerialDevice(); }));
}

TVTSMSManagerSerialModem& TIWServerController::serialModem() {
  return fModems.front()->driver();
}

bool TIWServerController::activateSerialModem() {
  bool started = true;
  for (const auto& modem : fModems) {
    // activate() is called before the && so every modem is started even after one fails; swapping
    // the operands would skip the rest once started is false.
    started = modem->activate() && started;
  }
  return started;
}

bool TIWServerController::deactivateSerialModem() {
  bool stopped = true;
  for (const auto& modem : fModems) {
    // Same operand order as in activation: each modem is deactivated whatever the others returned.
    stopped = modem->deactivate() && stopped;
  }
  return stopped;
}

void TIWServerController::waitForActivations(std::chrono::steady_clock::time_point aDeadline) {
  // One deadline serves all modems, so the whole wait ends by aDeadline rather than each modem
  // getting its own span.
  for (const auto& modem : fModems) {
    modem->waitForActivations(aDeadline);
  }
}

bool TIWServerController::SMSSerialModemSMSReceived(TVTSMSManager*, const std::string& aSender,
                                                    const std::string& aMessageText,
                                                    const std::string& aMessageData,
                                                    const TVTSMSManagerMessage& aSMSInfo) {
  // The result goes back to the driver, which deletes the SMS from the modem only when it is true;
  // the received count grows only for a stored SMS.
  const bool stored = fInbox.handleReceived(aSender, aMessageText, aMessageData, aSMSInfo);
  if (stored) {
    fCounters.countReceived(NowUTC());
  }
  return stored;
}

bool TIWServerController::SMSSerialModemStatusReport(TVTSMSManager*,
                                                     const TSMSStatusReport& aReport) {
  // The matcher's answer decides whether the driver deletes the report from the modem.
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
  // Decode errors are counted for the status figures as well as logged; code errors and auto-read
  // errors are only logged.
  fCounters.countDecodeError();
  logToFile(KVLL_ERROR, SC_MODEMMODULE,
            "decode error: \"" + aPDUToDecode + "\", [" + aErrorMessage + "]");
}

void TIWServerController::SMSSerialModemAutoReadSMSError(TVTSMSManager*, int aErrorCode) {
  logToFile(KVLL_ERROR, SC_MODEMMODULE, "(autoreadSMS): " + std::to_string(aErrorCode));
}
