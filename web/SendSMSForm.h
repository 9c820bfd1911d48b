#pragma once

#include "web/AdminForm.h"
#include "web/SendSMSText.h"

#include <cstdint>
#include <string>

// What a send from the page came to: the driver's result code (0: every part was sent), or
// the SMS the text would need when it needs more than are allowed (nothing was sent then).
struct TPageSendResult {
  int Result = 0;
  int PartsNeeded = 0; // > 0: refused as too long
  std::string Reason;  // why it was not sent, where the queue rather than the modem says so
  std::int64_t MessageId = 0;
  bool Pending = false; // still queued when the page stopped waiting (Reason says so)
};

// The one way of the send page into the core: the text goes through the outgoing queue as
// "/sendsms" sends it (a waiting client: one attempt), in as many SMS as it needs (at most the
// option MaxSMSParts); the core stores and files it like every sent SMS. Blocks until the modem
// has answered, at most IC_PAGESENDWAIT; a message still queued then goes on without the page.
TPageSendResult sendSMSFromPage(const std::string& aReceiver, const std::string& aText,
                                bool aFlash = false);

// The send page ("SMS senden"): a recipient and a text of any alphabet and length up to the
// option MaxSMSParts SMS, sent at once. The page shows the characters and SMS of the text
// (as it is typed, where scripts run), refuses a recipient that is no phone number and a text
// that is too long before sending, and says in German why a send failed. The outcome line
// starts with the local date and time ("11.12.2026 14:03:07| SMS wurde erfolgreich
// gesendet."); a refused send clears the outcome of the send before it.
// Threads: the requests of its session; the send blocks the request until the driver's
// dialogue with the modem has ended (the driver serialises it).
class TSendSMSForm : public TAdminForm {
public:
  explicit TSendSMSForm(TWebSession& aSession);

  void btnSendSMSClick();
  void btnCloseClick();
  void onRender() override;

  TWebImageButton* btnClose;
  TWebLabel* lblTopFormInfo;
  TWebEdit* edtSMSReceiver;
  TWebMemo* mmoSMSMessage;
  TWebCheckBox* cbSMSFlash;
  TWebLabel* lblSMSLength;
  TWebImageButton* btnSendSMS;
  TWebLabel* lblOutput;

private:
  // A refusal before sending: its message box, and no outcome line of an earlier send.
  void refuse(const std::string& aMessage);
};

// The most SMS one text of the page may take: the option MaxSMSParts of the running core.
int sendPageMaxParts();
