/*
 * Runs the send page: the form builds its controls, measures the typed text on every render, and
 * on a click checks the receiver and the length before handing the text to sendSMSFromPage. That
 * function submits one waiting request to the core's send queue and maps each refusal of the queue
 * to a result. Otherwise it blocks, for at most IC_PAGESENDWAIT, on a promise that the queue's
 * completion callback fulfils. The form turns the returned result into a coloured outcome line, or
 * into a message box through refuse when the send is refused before it starts.
 */
#include "web/SendSMSForm.h"

#include "common/LanguageTools.h"
#include "common/SystemTools.h"
#include "modem/SMSCodec.h"
#include "server/HTTPParams.h"
#include "server/ServerController.h"
#include "store/SMSPatterns.h"
#include "web/Navigation.h"
#include "webframework/WebSession.h"

#include <future>

namespace {

// How long the page waits for its message; it is then told that the message is still queued.
constexpr std::chrono::minutes IC_PAGESENDWAIT{2};

// Used both for the page's own length check and for the queue's ssTooManyParts answer, so the two
// refusals read the same.
std::string tooLongText(int aParts, int aMaxParts) {
  return "Der Text ist zu lang: er braucht " + std::to_string(aParts) +
         " SMS, erlaubt sind höchstens " + std::to_string(aMaxParts) + ". Bitte kürzen Sie ihn.";
}

// The date and time in the gateway's zone in German short date and long time, with the zone:
// "14.12.2026 09:30:05 CET".
std::string nowText() {
  // The German formats are built again on each call, and the zone abbreviation is taken from the
  // local time record rather than from the format.
  TFormatSettings german;
  initGermanFormatSettings(german);
  const TLocalDateTime now = localTimeOf(NowUTC());
  return formatDateTime(german.ShortDateFormat + " " + german.LongTimeFormat, now.Time, german) +
         " " + now.Zone;
}

} // namespace

// Without a running controller the page still renders, with IC_DEFAULTMAXSMSPARTS as the limit.
int sendPageMaxParts() {
  return hasIWServerController() ? IWServerController().commands().getMaxSMSParts()
                                 : IC_DEFAULTMAXSMSPARTS;
}

TPageSendResult sendSMSFromPage(const std::string& aReceiver, const std::string& aText,
                                bool aFlash) {
  TPageSendResult result;
  // Starts as the unknown error. It stays so for ssTooManyParts, ssCodingError, ssConflict, and
  // any final state other than sent, delivered or failed.
  result.Result = ICSMSRESULT_UNKNOWNERROR;
  TIWServerController& core = IWServerController();
  // An inactive serial connection is reported before anything is queued.
  if (!core.serialConnection().isActive()) {
    result.Result = ICSMSRESULT_NOTACTIVE;
    return result;
  }
  TSMSSendRequest request;
  request.Receiver = normaliseReceiver(aReceiver); // as "/sendsms" stores it
  request.Text = aText;
  request.Waiting = true;
  request.Flash = aFlash;
  const TSubmitResult submitted = core.sendQueue().submit(request);
  switch (submitted.Status) {
  // Only PartsNeeded is set here; the form reads PartsNeeded > 0 as a refusal for length.
  case ssTooManyParts:
    result.PartsNeeded = submitted.PartsNeeded;
    return result;
  case ssFull:
  case ssShareFull: // the page sends without an account: never its share
    result.Reason = "Die Warteschlange ist voll. Bitte versuchen Sie es später noch einmal.";
    return result;
  case ssNotStored:
    result.Reason = "Die Datenbank ist nicht erreichbar; die SMS wurde nicht angenommen.";
    return result;
  case ssOptedOut:
    logSendRefusal("send page", "", request.Receiver, TSendPermission::OptedOut);
    result.Reason = "Der Empfänger hat sich abgemeldet (Abmeldeliste); die SMS wurde nicht "
                    "angenommen.";
    return result;
  case ssBlocked:
    logSendRefusal("send page", "", request.Receiver, TSendPermission::Blocked);
    result.Reason = "Der Empfänger steht auf einer Sperrliste; die SMS wurde nicht angenommen.";
    return result;
  // These leave Reason empty, so the form falls back to sendFailureReason of
  // ICSMSRESULT_UNKNOWNERROR.
  case ssCodingError:
  case ssConflict:
    return result;
  // A repeated submission is waited for like a new one, by the Id the queue returns.
  case ssAccepted:
  case ssRepeated:
    break;
  }
  result.MessageId = submitted.Message.Id;
  // The promise is shared with the callback so that it stays alive when the wait times out and
  // this function returns before the queue reports the message.
  auto done = std::make_shared<std::promise<TQueuedSMS>>();
  std::future<TQueuedSMS> outcome = done->get_future();
  core.sendQueue().whenDone(result.MessageId,
                            [done](const TQueuedSMS& aMessage) { done->set_value(aMessage); });
  // On timeout Result stays the unknown error, but Pending is set, and the form checks Pending
  // first.
  if (outcome.wait_for(IC_PAGESENDWAIT) != std::future_status::ready) {
    result.Pending = true;
    result.Reason = "Die SMS (Nummer " + std::to_string(result.MessageId) +
                    ") wartet noch in der Warteschlange; ihr Zustand steht in der Liste der "
                    "gesendeten SMS.";
    return result;
  }
  const TQueuedSMS message = outcome.get();
  // Sent and delivered both count as success; a failed message maps to the modem error code.
  if (message.State == qsSent || message.State == qsDelivered) {
    result.Result = ICSMSRESULT_OK;
  } else if (message.State == qsFailed) {
    result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  return result;
}

// Builds the control tree: each add names a control and, where given, its parent region, and the
// pointer fields keep the controls that the handlers read.
TSendSMSForm::TSendSMSForm(TWebSession& aSession) : TAdminForm(aSession, "SendSMSForm") {
  Title = "SMS senden";
  Scripts = {"sendsms.js"};
  btnClose = &addTopBarWithClose([this] { btnCloseClick(); });

  auto& main = add<TWebRegion>("rgnMain");
  lblTopFormInfo = &addHeading(main, "Senden von SMS");
  auto& panel = add<TWebRegion>("rgnSendSMS", &main);
  panel.CssClass = "panel sendpanel";
  auto& receiverRow = add<TWebRegion>("rgnSMSReceiver", &panel);
  receiverRow.CssClass = "formrow";
  auto& receiverLabel = add<TWebLabel>("lblSMSReceiver", &receiverRow);
  receiverLabel.Caption = "Empfänger:";
  receiverLabel.ForControl = "edtSMSReceiver";
  edtSMSReceiver = &add<TWebEdit>("edtSMSReceiver", &receiverRow);
  edtSMSReceiver->InputMode = "tel";
  edtSMSReceiver->Placeholder = "+4917612345678";
  edtSMSReceiver->MaxLength = 40;
  auto& messageRow = add<TWebRegion>("rgnSMSMessage", &panel);
  messageRow.CssClass = "formrow toprow";
  auto& messageLabel = add<TWebLabel>("lblSMSMessage", &messageRow);
  messageLabel.Caption = "Nachrichtentext:";
  messageLabel.ForControl = "mmoSMSMessage";
  auto& messageArea = add<TWebRegion>("rgnSMSMessageArea", &messageRow);
  messageArea.CssClass = "memoarea";
  mmoSMSMessage = &add<TWebMemo>("mmoSMSMessage", &messageArea);
  mmoSMSMessage->Rows = 8;
  mmoSMSMessage->Columns = 50;
  mmoSMSMessage->VerticalScrollBar = true;
  lblSMSLength = &add<TWebLabel>("lblSMSLength", &messageArea);
  lblSMSLength->CssClass = "smslength";
  // The page's script reads the limit from this data attribute, so that it writes the same length
  // text while the administrator types.
  lblSMSLength->DataAttributes = {{"maxparts", std::to_string(sendPageMaxParts())}};
  auto& flashRow = add<TWebRegion>("rgnSMSFlash", &panel);
  flashRow.CssClass = "formrow";
  add<TWebLabel>("lblSMSFlash", &flashRow).Caption = "Art:";
  auto& flashBox = add<TWebRegion>("rgnSMSFlashBox", &flashRow);
  flashBox.CssClass = "checkline"; // the box and its words stay together as they wrap
  cbSMSFlash = &add<TWebCheckBox>("cbSMSFlash", &flashBox);
  cbSMSFlash->Caption = "Als Flash-SMS senden (erscheint sofort auf dem Display, wird nicht "
                        "gespeichert)";
  auto& sendRow = add<TWebRegion>("rgnSendButton", &panel);
  sendRow.CssClass = "buttonrow";
  btnSendSMS = &add<TWebImageButton>("btnSendSMS", &sendRow);
  btnSendSMS->ImageFile = "sendsms.png";
  btnSendSMS->Hint = "SMS jetzt senden";
  btnSendSMS->AltText = "SMS jetzt senden";
  btnSendSMS->OnClick = [this] { btnSendSMSClick(); };
  add<TWebLabel>("lblSendSMSButton", &sendRow).Caption = "SMS jetzt senden";
  lblOutput = &add<TWebLabel>("lblOutput", &panel);
  lblOutput->CssClass = "sendoutput";

  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);
}

void TSendSMSForm::onRender() {
  // Recomputed on every render, so the label matches the memo after each request, even where
  // scripts do not run.
  lblSMSLength->Caption =
      describeSMSText(buildSMSMessageText(mmoSMSMessage->Lines), sendPageMaxParts());
}

void TSendSMSForm::refuse(const std::string& aMessage) {
  lblOutput->Caption.clear();
  getSession().showMessage(aMessage);
}

void TSendSMSForm::btnSendSMSClick() {
  // A blank field gets its own message before compactPhoneNumber is asked.
  if (edtSMSReceiver->Text.find_first_not_of(" \t") == std::string::npos) {
    refuse("Bitte geben Sie einen Empfänger an.");
    return;
  }
  std::string receiver;
  if (!compactPhoneNumber(edtSMSReceiver->Text, receiver)) {
    refuse("Der Empfänger \"" + edtSMSReceiver->Text +
           "\" ist keine Telefonnummer. Bitte geben Sie die Nummer in Ziffern an, am Anfang "
           "auf Wunsch mit +, zum Beispiel +4917612345678.");
    return;
  }
  const std::string text = buildSMSMessageText(mmoSMSMessage->Lines);
  const int maxParts = sendPageMaxParts();
  const int parts = measureSMSText(text).Parts;
  // Checked before submitting, so an overlong text never reaches the queue; the queue's own
  // PartsNeeded answer is handled the same way below.
  if (parts > maxParts) {
    refuse(tooLongText(parts, maxParts));
    return;
  }
  const TPageSendResult sent = sendSMSFromPage(receiver, text, cbSMSFlash->Checked);
  if (sent.PartsNeeded > 0) {
    refuse(tooLongText(sent.PartsNeeded, maxParts));
    return;
  }
  // Pending is checked before Result because a send that timed out still carries the unknown error
  // code.
  if (sent.Pending) {
    lblOutput->Caption = nowText() + "| " + sent.Reason;
    lblOutput->Font.Color = "#8a5a00";
  } else if (sent.Result == 0) {
    lblOutput->Caption = nowText() + "| SMS wurde erfolgreich gesendet.";
    lblOutput->Font.Color = "green";
  } else {
    lblOutput->Caption = nowText() + "| SMS konnte nicht gesendet werden. " +
                         (sent.Reason.empty() ? sendFailureReason(sent.Result) : sent.Reason);
    lblOutput->Font.Color = "red";
  }
}

void TSendSMSForm::btnCloseClick() {
  showIWForm(*this, mainFormClassFor(getSession()));
}
