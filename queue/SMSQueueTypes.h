#pragma once

#include "common/DateTime.h"
#include "modem/SMSCodec.h"
#include "modem/VTSMSManagerMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records of the outgoing queue: every SMS to send is a message of the queue first, with
// a key from a database generator, and is sent from there by the modem's sender. Plain data
// and pure functions.

// Where a message stands. Stored by name (the STATE column) and shown by name.
enum TQueuedSMSState {
  qsQueued,    // waits for its first or next attempt
  qsSending,   // claimed by a sender: its parts are going to the modem
  qsSent,      // the network took every part
  qsDelivered, // every part was reported delivered to the phone
  qsFailed,    // refused for good, or the one attempt of a waiting client failed
  qsExpired,   // its validity ended before it was sent
  qsCancelled, // cancelled while it was queued
  qsUncertain, // every part was handed over, and one of them without a recorded answer: the
               // network may have it, so it is never sent again on its own
};

// Where one part of a message stands.
enum TQueuedSMSPartState {
  qpQueued,    // not yet sent
  qpSending,   // claimed for the modem, its Ctrl-Z not yet given: it has not gone out
  qpSent,      // the network took it; waits for its status report
  qpDelivered, // reported delivered
  qpFailed,    // reported not delivered, for good
  qpUncertain, // its Ctrl-Z was given (recorded right before) and no answer is recorded yet, or
               // none came: the network may have it, so it is never sent again
};

enum TQueuedSMSKind { qkText, qkBinary, qkPush };

// The priority of a message sent before its account's others (PRIORITY 1; 0 is normal).
inline constexpr int IC_HIGHPRIORITY = 1;

// "queued", "sending", "sent", "delivered", "failed", "expired", "cancelled", "uncertain".
const char* queuedSMSStateName(TQueuedSMSState aState);
bool tryQueuedSMSStateFromName(std::string_view aName, TQueuedSMSState& aState);
// "queued", "sending", "sent", "delivered", "failed", "uncertain".
const char* queuedSMSPartStateName(TQueuedSMSPartState aState);
bool tryQueuedSMSPartStateFromName(std::string_view aName, TQueuedSMSPartState& aState);
// "txt", "bin", "push" (as the "type" parameter names them).
const char* queuedSMSKindName(TQueuedSMSKind aKind);
bool tryQueuedSMSKindFromName(std::string_view aName, TQueuedSMSKind& aKind);

// Whether a message in this state still waits for the modem (queued or sending): it counts
// against the queue's limit.
bool isOpenState(TQueuedSMSState aState);
// Whether a waiting client has its answer in this state: every state but queued and
// sending (sent counts; a later report does not change the answer).
inline bool isAnsweredState(TQueuedSMSState aState) {
  return !isOpenState(aState);
}

struct TQueuedSMSPart {
  int Number = 1; // 1..parts
  TQueuedSMSPartState State = qpQueued;
  int MessageReference = -1; // TP-MR of "+CMGS"; -1 not sent
  std::string PDU;           // as last offered to the modem; "" before
  std::optional<TDateTime> Sent;
  int ReportStatus = -1; // TP-ST of its last status report; -1 none
  std::optional<TDateTime> Reported;
};

struct TQueuedSMS {
  std::int64_t Id = 0;
  int AccountId = -1;    // the account that sent it; -1 none (the send page)
  std::string ClientRef; // the client's own reference; "" none
  TQueuedSMSState State = qsQueued;
  TQueuedSMSKind Kind = qkText;
  std::string Receiver;    // normalised: no "+", no leading "00"
  std::string Text;        // the text; binary and push data as upper-case hex digits
  int ConcatReference = 0; // 0..255, the reference of a long text's parts
  bool Waiting = true;     // a client waits for the outcome: tried once, answered when done
  // The gateway process (its sender's owner name) whose client waits for a waiting message:
  // only that process sends it, since only it can answer the client. Stored in OWNER while
  // the message is queued; "" for a message the gateway owns (whose OWNER, while queued, names
  // at most the process that reserved it for a moment).
  std::string WaitingAt;
  bool StatusReport = false;
  TDateTime Created;     // UTC
  TDateTime Expires;     // end of its validity, UTC
  TDateTime NextAttempt; // when it is due, UTC
  int Attempts = 0;
  int ErrorCode = 0;     // the "+CMS ERROR" number, the TP-ST of a report, else the driver's code
  std::string ErrorText; // "" without error
  std::optional<TDateTime> SentAt;      // when the last part was taken
  std::optional<TDateTime> DeliveredAt; // when the last report said delivered
  std::int64_t OutId = 0;               // its row in smsserver_out; 0 none yet
  // The modem the client named for it (only that one sends it); "" any modem whose send
  // patterns match its receiver.
  std::string Modem;
  std::string TakenBy;             // the modem its parts were last handed to; "" before one took it
  int Priority = 0;                // IC_HIGHPRIORITY goes before the account's other messages
  bool Flash = false;              // a text sent as flash SMS (message class 0)
  std::optional<TDateTime> SendAt; // when its client asked it to be sent (UTC); none: at once
  std::vector<TQueuedSMSPart> Parts;

  // The first part not yet taken by the network; Parts.size() when every part was.
  std::size_t firstUnsentPart() const;
};

// The SMS-SUBMIT PDUs of a message, in part order: a text in as many parts as it needs
// (under the message's concatenation reference, at most aMaxParts, else ESMSTooManyParts),
// binary and push data in one PDU. Each asks for a status report when the message does and
// carries aValidityMinutes as its validity period (0: none). Raises ESMSCodecError.
std::vector<std::string> encodeQueuedSMS(const TSMSCODEC& aCodec, const TQueuedSMS& aMessage,
                                         int aValidityMinutes, int aMaxParts);

// The message type of a kind as the SMS store keeps it: data for binary and push.
TVTSMSManagerMessageType messageTypeOf(TQueuedSMSKind aKind);
