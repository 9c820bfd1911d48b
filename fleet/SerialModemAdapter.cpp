/*
 * Forwards each ISMSModem call straight to the serial driver it wraps; clearMemory passes a null
 * argument to the driver's deleteSMSs.
 */
#include "fleet/SerialModemAdapter.h"

#include "modem/VTSMSManagerSerialModem.h"

bool TSerialModemAdapter::isActive() {
  return fModem.getActive();
}

int TSerialModemAdapter::clearMemory() {
  return fModem.deleteSMSs(nullptr);
}

TSMSSubmitResult TSerialModemAdapter::submitPDU(const std::string& aPDU,
                                                const TSMSHandOverCheck& aBeforeHandOver) {
  return fModem.submitSMSPDU(aPDU, aBeforeHandOver);
}
