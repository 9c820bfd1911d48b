#pragma once

#include "common/DateTime.h"

#include <string>

// A status report (SMS-STATUS-REPORT) as the network sends it for an SMS that asked for one:
// which submitted part it reports on (the message reference the modem answered to
// "AT+CMGS", 0 to 255, and the recipient), and what became of it. Status is TP-ST: 0 to 31
// the SMS was delivered (or will not be, for no fault), 32 to 63 the network still tries
// (temporary), 64 and above it gave up (permanent). Plain value.
struct TSMSStatusReport {
  int MessageReference = 0;
  std::string Recipient;       // as in the report, international numbers with "+"
  int Status = 0;              // TP-ST
  TDateTime ServiceCentreTime; // when the service centre took the SMS (UTC)
  TDateTime DischargeTime;     // when it was delivered, or the status last changed (UTC)
};

// The class of a TP-ST value.
enum TSMSReportOutcome { sroDelivered, sroPending, sroFailed };
inline TSMSReportOutcome reportOutcome(int aStatus) {
  if (aStatus < 32) {
    return sroDelivered;
  }
  return aStatus < 64 ? sroPending : sroFailed;
}
