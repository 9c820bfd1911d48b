#pragma once

#include "fleet/SMSModem.h"

class TVTSMSManagerSerialModem;

// The core's use of the serial modem driver: its active state, clearing its memory and the
// queue's hand-over of one PDU. The driver serialises its own AT dialogue (fCSModem), so the
// adapter keeps no lock of its own.
// Threads: any; a submit blocks for the whole AT dialogue of the driver.
class TSerialModemAdapter : public ISMSModem {
public:
  // aModem is not owned; it outlives the adapter.
  explicit TSerialModemAdapter(TVTSMSManagerSerialModem& aModem) : fModem(aModem) {}

  bool isActive() override;
  int clearMemory() override;
  TSMSSubmitResult submitPDU(const std::string& aPDU,
                             const TSMSHandOverCheck& aBeforeHandOver) override;

private:
  TVTSMSManagerSerialModem& fModem;
};
