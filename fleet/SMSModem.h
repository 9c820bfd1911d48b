#pragma once

#include "modem/VTSMSManager.h"

#include <string>

// What the core needs of a GSM modem: its run state, clearing its message memory (the HTTP
// commands) and handing one PDU over (the queue's sender). Results are the driver's: 0 is
// success. The serial modem's adapter (TSerialModemAdapter) stands for the driver; tests use
// an in-memory modem.
// Threads: any; calls may block for a whole AT dialogue (the driver serialises its own).
class ISMSModem {
public:
  virtual ~ISMSModem() = default;

  virtual bool isActive() = 0;
  // Deletes every storage slot of the modem's memory.
  virtual int clearMemory() = 0;
  // One PDU, with all the modem says about it (TVTSMSManager::submitSMSPDU): the queue's
  // sender. Raises no event; aBeforeHandOver runs under the modem's lock.
  virtual TSMSSubmitResult submitPDU(const std::string& aPDU,
                                     const TSMSHandOverCheck& aBeforeHandOver) = 0;
};
