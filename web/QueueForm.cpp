/*
 * Builds and runs the queue page: two grids over in-memory data sets, one for outgoing SMS read
 * from the send-queue store in the states of SC_SHOWNSTATES, one for webhook dead letters read
 * through the interface registered by setWebhookDeadLetters. loadLists refills both data sets
 * together with fShown and fDeadLetterIds, whose indexes match the grid rows, and the actions map
 * the grid's current record number through these vectors. Resend and cancel first ask through a
 * yes/no box and act on a copy of the chosen message; redeliver acts at once. Every action reports
 * in the output line, white on success, red otherwise, and reloads both lists.
 */
#include "web/QueueForm.h"

#include "queue/SMSQueue.h"
#include "queue/SMSQueueDatabase.h"
#include "queue/SendFailures.h"
#include "server/ServerController.h"
#include "web/Dashboard.h"
#include "web/Navigation.h"

#include <atomic>

namespace {

// The newest messages the page shows; the grid pages through them.
constexpr int IC_QUEUEPAGEROWS = 500;
constexpr int IC_QUEUEGRIDROWS = 15;

// Atomic because setWebhookDeadLetters writes the pointer while request threads read it; each
// reader copies it once and uses only that copy.
std::atomic<IWebhookDeadLetters*> gDeadLetters{nullptr};

// Resend accepts the failed, expired and uncertain rows and cancel the queued ones; sent,
// delivered and cancelled messages never appear in the list.
const std::vector<TQueuedSMSState> SC_SHOWNSTATES = {qsQueued, qsSending, qsFailed, qsExpired,
                                                     qsUncertain};

std::string messageName(const TQueuedSMS& aMessage) {
  // For example, Id 42 and Receiver "4930123" give "SMS Nr. 42 an +4930123"; the plus is added
  // here, not taken from the stored receiver.
  return "SMS Nr. " + std::to_string(aMessage.Id) + " an +" + aMessage.Receiver;
}

} // namespace

void setWebhookDeadLetters(IWebhookDeadLetters* aDeadLetters) {
  gDeadLetters = aDeadLetters;
}

std::string queueStateText(TQueuedSMSState aState) {
  switch (aState) {
  case qsQueued:
    return "wartet";
  case qsSending:
    return "wird gesendet";
  case qsSent:
    return "gesendet";
  case qsDelivered:
    return "zugestellt";
  case qsFailed:
    return "fehlgeschlagen";
  case qsExpired:
    return "abgelaufen";
  case qsCancelled:
    return "abgebrochen";
  case qsUncertain:
    return "ungewiss";
  }
  // Reached only by a value outside the listed states, which yields an empty text.
  return "";
}

TQueueForm::TQueueForm(TWebSession& aSession)
    : TAdminForm(aSession, "QueueForm"),
      fMessages({"Nr", "Zustand", "Empfänger", "Konto", "Versuche", "Letzter Fehler", "Erstellt"}),
      fDeadLetters({"Nr", "Konto", "Ereignis", "Versuche", "Letzter Fehler", "Erstellt"}) {
  Title = "Warteschlange";
  addTopBarWithClose([this] { showIWForm(*this, "TMainForm"); });
  auto& main = add<TWebRegion>("rgnMain");
  addHeading(main, "Warteschlange");
  // A single question box serves both resend and cancel; each call of ask brings its own answer
  // callback.
  qstConfirm = &add<TWebQuestionBox>("qstConfirm", &main);

  auto& messages = add<TWebRegion>("rgnMessages", &main);
  messages.CssClass = "panel messages";
  grdMessages = &add<TWebDataGrid>("grdMessages", &messages);
  grdMessages->DataSet = &fMessages;
  grdMessages->Caption = "Wartende und nicht gesendete SMS";
  grdMessages->RowLimit = IC_QUEUEGRIDROWS;
  for (const char* name :
       {"Nr", "Zustand", "Empfänger", "Konto", "Versuche", "Letzter Fehler", "Erstellt"}) {
    grdMessages->Columns.push_back({name, name, false});
  }
  auto& buttons = add<TWebRegion>("rgnButtons", &messages);
  buttons.CssClass = "buttonrow";
  btnResend = &add<TWebButton>("btnResend", &buttons);
  btnResend->Caption = "Erneut senden";
  btnResend->Hint = "Die gewählte fehlgeschlagene, abgelaufene oder ungewisse SMS erneut senden";
  btnResend->OnClick = [this] { askResend(); };
  btnCancel = &add<TWebButton>("btnCancel", &buttons);
  btnCancel->Caption = "Abbrechen";
  btnCancel->Hint = "Die gewählte wartende SMS nicht mehr senden";
  btnCancel->OnClick = [this] { askCancel(); };
  btnRefresh = &add<TWebButton>("btnRefresh", &buttons);
  btnRefresh->Caption = "Aktualisieren";
  btnRefresh->OnClick = [this] { loadLists(); };
  lblOutput = &add<TWebLabel>("lblOutput", &main);
  lblOutput->CssClass = "outputline";
  lblOutput->Font.Color = "white";

  auto& dead = add<TWebRegion>("rgnDeadLetters", &main);
  dead.CssClass = "panel messages deadletters";
  grdDeadLetters = &add<TWebDataGrid>("grdDeadLetters", &dead);
  grdDeadLetters->DataSet = &fDeadLetters;
  grdDeadLetters->Caption = "Nicht zugestellte Webhook-Ereignisse";
  grdDeadLetters->RowLimit = IC_QUEUEGRIDROWS;
  for (const char* name : {"Nr", "Konto", "Ereignis", "Versuche", "Letzter Fehler", "Erstellt"}) {
    grdDeadLetters->Columns.push_back({name, name, false});
  }
  auto& deadButtons = add<TWebRegion>("rgnDeadButtons", &dead);
  deadButtons.CssClass = "buttonrow";
  btnRedeliver = &add<TWebButton>("btnRedeliver", &deadButtons);
  btnRedeliver->Caption = "Erneut zustellen";
  btnRedeliver->Hint = "Das gewählte Ereignis noch einmal an den Webhook senden";
  btnRedeliver->OnClick = [this] { redeliver(); };

  auto& footer = add<TWebRegion>("rgnFooter");
  add<TWebLabel>("lblIcons", &footer).Caption = "Verwendete Icons von: ";
  addIconsLink(&footer);
}

void TQueueForm::doInitialize(const std::any&) {
  // The previous visit's report is cleared, because showIWForm initialises the page again on every
  // visit.
  lblOutput->Caption.clear();
  loadLists();
}

void TQueueForm::loadLists() {
  TIWServerController& core = IWServerController();
  TSMSQueueDatabase& store = core.sendQueueStore();
  std::vector<std::vector<std::string>> rows;
  fShown.clear();
  // Counted apart from the list, so the caption can tell how many exist beyond the rows read; a
  // negative count means no database.
  const std::int64_t total = store.countByStates(SC_SHOWNSTATES);
  for (auto& entry : store.listByStates(SC_SHOWNSTATES, 0, IC_QUEUEPAGEROWS)) {
    const TQueuedSMS& m = entry.Message;
    // Account column: a negative AccountId is shown as "Sendeseite", and an id whose name came
    // back empty as deleted, e.g. "Konto 7 (gelöscht)".
    rows.push_back({std::to_string(m.Id), queueStateText(m.State), "+" + m.Receiver,
                    m.AccountId < 0 ? std::string("Sendeseite")
                    : entry.AccountName.empty()
                        ? "Konto " + std::to_string(m.AccountId) + " (gelöscht)"
                        : entry.AccountName,
                    std::to_string(m.Attempts), sendFailureWords(m.ErrorCode, m.ErrorText),
                    dashboardTime(m.Created)});
    // Pushed in step with rows, so grid row i is fShown[i]; selectedMessage relies on this.
    fShown.push_back(m);
  }
  fMessages.setRows(std::move(rows));
  // E.g. total 730 gives "die neuesten 500 von 730", and total 12 gives "…: 12".
  if (total < 0) {
    grdMessages->Caption = "Die Warteschlange ist nicht lesbar: keine Datenbank.";
  } else if (total > IC_QUEUEPAGEROWS) {
    grdMessages->Caption = "Wartende und nicht gesendete SMS: die neuesten " +
                           std::to_string(IC_QUEUEPAGEROWS) + " von " + std::to_string(total);
  } else {
    grdMessages->Caption = "Wartende und nicht gesendete SMS: " + std::to_string(total);
  }

  std::vector<std::vector<std::string>> dead;
  fDeadLetterIds.clear();
  // Read once, so the null check and the calls below see the same pointer.
  IWebhookDeadLetters* source = gDeadLetters;
  if (source == nullptr) {
    grdDeadLetters->Caption = "Nicht zugestellte Webhook-Ereignisse: die JSON-API läuft nicht.";
  } else {
    try {
      for (const TWebhookDeadLetter& letter : source->deadLetters()) {
        dead.push_back({std::to_string(letter.Id), "Konto " + std::to_string(letter.AccountId),
                        letter.Kind, std::to_string(letter.Attempts), letter.LastError,
                        dashboardTime(letter.Created)});
        fDeadLetterIds.push_back(letter.Id);
      }
      grdDeadLetters->Caption =
          "Nicht zugestellte Webhook-Ereignisse: " + std::to_string(fDeadLetterIds.size());
    } catch (const std::exception&) {
      // A failing read leaves both lists empty, so the redeliver button is disabled below.
      grdDeadLetters->Caption = "Nicht zugestellte Webhook-Ereignisse: nicht lesbar.";
    }
  }
  fDeadLetters.setRows(std::move(dead));
  // Enabled only when a row exists that could be chosen.
  btnRedeliver->Enabled = !fDeadLetterIds.empty();
}

void TQueueForm::report(const std::string& aText, bool aGood) {
  lblOutput->Caption = aText;
  lblOutput->Font.Color = aGood ? "white" : "red";
}

const TQueuedSMS* TQueueForm::selectedMessage() {
  const int row = fMessages.getRecNo();
  // A negative record number means no current row; the upper bound also guards a row index outside
  // fShown.
  if (row < 0 || row >= static_cast<int>(fShown.size())) {
    report("Bitte zuerst eine SMS in der Liste wählen.", false);
    return nullptr;
  }
  // Points into fShown, which the next loadLists clears; the callers therefore copy the message
  // before asking.
  return &fShown[static_cast<std::size_t>(row)];
}

void TQueueForm::askResend() {
  const TQueuedSMS* selected = selectedMessage();
  if (selected == nullptr) {
    return;
  }
  if (selected->State != qsFailed && selected->State != qsExpired &&
      selected->State != qsUncertain) {
    report("Nur fehlgeschlagene, abgelaufene oder ungewisse SMS lassen sich erneut senden.", false);
    return;
  }
  // A copy is captured by the answer callback, because "Aktualisieren" can reload fShown before
  // the user answers.
  TQueuedSMS message = *selected;
  std::string question = messageName(message) + " erneut senden?";
  // An uncertain message may already have reached the receiver, so the question warns of a second
  // delivery.
  if (message.State == qsUncertain) {
    question = "Diese SMS hat das Modem vielleicht schon gesendet: erneut gesendet kann sie den "
               "Empfänger zweimal erreichen. " +
               messageName(message) + " trotzdem erneut senden?";
  }
  qstConfirm->ask(question, [this, message]() mutable {
    switch (IWServerController().sendQueue().resend(message)) {
    case rsQueued:
      report(messageName(message) + " wird erneut gesendet.", true);
      break;
    case rsNotPossible:
      report(messageName(message) + " ist inzwischen „" + queueStateText(message.State) +
                 "“ und wird nicht erneut gesendet.",
             false);
      break;
    case rsNotConnected:
      report("Die Datenbank ist nicht erreichbar; es wurde nichts gesendet.", false);
      break;
    }
    // Reloaded whatever the outcome, so the grid shows the store's state after the attempt.
    loadLists();
  });
}

void TQueueForm::askCancel() {
  const TQueuedSMS* selected = selectedMessage();
  if (selected == nullptr) {
    return;
  }
  // Only qsQueued can be cancelled; a message in qsSending is refused like any other state.
  if (selected->State != qsQueued) {
    report("Nur wartende SMS lassen sich abbrechen.", false);
    return;
  }
  TQueuedSMS message = *selected;
  qstConfirm->ask(messageName(message) + " abbrechen? Sie wird dann nicht gesendet.",
                  [this, message]() mutable {
                    switch (IWServerController().sendQueue().cancel(message)) {
                    case ccCancelled:
                      report(messageName(message) + " wurde abgebrochen.", true);
                      break;
                    // Too late and not found give the same report, both built from the copied
                    // message.
                    case ccTooLate:
                    case ccNotFound:
                      report(messageName(message) + " ist inzwischen „" +
                                 queueStateText(message.State) + "“ und wurde nicht abgebrochen.",
                             false);
                      break;
                    case ccNotConnected:
                      report("Die Datenbank ist nicht erreichbar; nichts wurde abgebrochen.",
                             false);
                      break;
                    }
                    loadLists();
                  });
}

void TQueueForm::redeliver() {
  IWebhookDeadLetters* source = gDeadLetters;
  const int row = fDeadLetters.getRecNo();
  // A missing dead-letter source is reported like a missing selection.
  if (source == nullptr || row < 0 || row >= static_cast<int>(fDeadLetterIds.size())) {
    report("Bitte zuerst ein Ereignis in der Liste wählen.", false);
    return;
  }
  // The id comes from fDeadLetterIds by grid row, in the order loadLists filled both.
  const std::int64_t id = fDeadLetterIds[static_cast<std::size_t>(row)];
  try {
    if (source->redeliver(id)) {
      report("Ereignis Nr. " + std::to_string(id) + " wird erneut zugestellt.", true);
    } else {
      report("Ereignis Nr. " + std::to_string(id) + " ist nicht mehr auf der Liste.", false);
    }
  } catch (const std::exception&) {
    // Any exception is reported as an unreachable database, since the interface's methods raise
    // when the database cannot be reached.
    report("Die Datenbank ist nicht erreichbar; nichts wurde zugestellt.", false);
  }
  // Reloaded after every attempt, a failed one included.
  loadLists();
}
