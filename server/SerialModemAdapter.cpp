/*
 * Passes each ISMSModem call straight to the serial modem driver. The three sends and the
 * active-state read hold fCSSerialConnection for the whole driver call, so they run one at a time.
 * clearMemory and submitPDU call the driver without that lock and rely on the driver to keep its
 * own dialogue in order.
 */
#include "server/SerialModemAdapter.h"

#include "modem/VTSMSManagerSerialModem.h"

bool TSerialModemAdapter::isActive() {
  TScopedLock lock(fCSSerialConnection);
  return fModem.getActive();
}

int TSerialModemAdapter::sendSMSText(const std::string& aReceiver, const std::string& aText,
                                     int aMaxParts) {
  TScopedLock lock(fCSSerialConnection);
  return fModem.sendSMSTextParts(aReceiver, aText, aMaxParts);
}

int TSerialModemAdapter::sendSMSBinary(const std::string& aReceiver,
                                       const std::vector<std::uint8_t>& aData) {
  TScopedLock lock(fCSSerialConnection);
  return fModem.sendSMSBinary(aReceiver, aData);
}

int TSerialModemAdapter::sendSMSPush(const std::string& aReceiver,
                                     const std::vector<std::uint8_t>& aData) {
  TScopedLock lock(fCSSerialConnection);
  return fModem.sendSMSPush(aReceiver, aData);
}

int TSerialModemAdapter::clearMemory() {
  return fModem.deleteSMSs(nullptr);
}

TSMSSubmitResult TSerialModemAdapter::submitPDU(const std::string& aPDU,
                                                const TSMSHandOverCheck& aBeforeHandOver) {
  return fModem.submitSMSPDU(aPDU, aBeforeHandOver);
}
