#pragma once

#include "common/DateTime.h"
#include "queue/SMSQueueTypes.h"
#include "web/AdminForm.h"
#include "webframework/WebDataControls.h"

#include <cstdint>
#include <string>
#include <vector>

// A webhook event that gave up (the JSON API's dead-letter list), as the queue page shows it.
struct TWebhookDeadLetter {
  std::int64_t Id = 0;
  int AccountId = 0;
  std::string Kind;
  int Attempts = 0;
  std::string LastError;
  TDateTime Created; // UTC
};

// What the queue page needs of the JSON API's webhooks. Implemented by the program over the
// API's store and sender; either may raise when the database cannot be reached.
class IWebhookDeadLetters {
public:
  virtual ~IWebhookDeadLetters() = default;
  virtual std::vector<TWebhookDeadLetter> deadLetters() = 0;
  // The dead letter pending again with a new round of tries; false when it is none (now).
  virtual bool redeliver(std::int64_t aEventId) = 0;
};
// Set once by the program before its HTTP server starts (not owned; it outlives the pages);
// without it the page shows no dead-letter list.
void setWebhookDeadLetters(IWebhookDeadLetters* aDeadLetters);

// "wartet", "wird gesendet", "fehlgeschlagen", "abgelaufen", "ungewiss" and the others.
std::string queueStateText(TQueuedSMSState aState);

// The queue page ("Warteschlange"): the messages of the outgoing queue that wait (queued,
// sending) or ended without reaching the network (failed, expired, uncertain), newest first,
// with receiver, account, attempts and the last error in words; "Erneut senden" for an ended
// one and "Abbrechen" for a queued one, each after a yes/no question; below it the webhook
// events that gave up, with "Erneut zustellen". The lists are read when the page is shown and
// by "Aktualisieren". Threads: the requests of its session, one at a time.
class TQueueForm : public TAdminForm {
public:
  explicit TQueueForm(TWebSession& aSession);

  void doInitialize(const std::any& aParam) override;

  TWebDataGrid* grdMessages;
  TWebButton* btnResend;
  TWebButton* btnCancel;
  TWebButton* btnRefresh;
  TWebQuestionBox* qstConfirm;
  TWebLabel* lblOutput;
  TWebDataGrid* grdDeadLetters;
  TWebButton* btnRedeliver;

private:
  void loadLists();
  // The message of the grid's current row; null (and a hint in the output line) when none.
  const TQueuedSMS* selectedMessage();
  void askResend();
  void askCancel();
  void redeliver();
  void report(const std::string& aText, bool aGood);

  TWebMemoryDataSet fMessages;
  std::vector<TQueuedSMS> fShown; // the rows of fMessages
  TWebMemoryDataSet fDeadLetters;
  std::vector<std::int64_t> fDeadLetterIds;
};
