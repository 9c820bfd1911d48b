#pragma once

#include "api/ApiRequest.h"
#include "smpp/SMPPPdu.h"
#include "smpp/SMPPStore.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What an SMPP session asks of the gateway, in the session's terms: logons, messages into the
// outgoing queue, their states, and what waits for a bound receiver. TSMPPGatewayPort is the
// gateway's; session tests use a fake.

enum class TSMPPBindKind { Transmitter, Receiver, Transceiver };
// "transmitter", "receiver", "transceiver"
const char* smppBindName(TSMPPBindKind aKind);

struct TSMPPAccount {
  int Id = 0;
  std::string Name;
  std::string PasswordDigest; // as it was at the bind
};

struct TSMPPLogon {
  std::uint32_t Status = ESME_ROK; // ESME_ROK: bound as Account
  TSMPPAccount Account;
  // A refused logon is answered no earlier than this (the logon throttle's pace).
  std::chrono::steady_clock::time_point AnswerAt{};
};

// A whole message of a client (its parts joined), read and checked for form.
struct TSMPPMessage {
  TApiMessageRequest Request; // To, Kind (Text or Binary), Text or Data, validity, SendAt
  TSMPPReceiptWish Wish = srwNone;
};

struct TSMPPSubmitAnswer {
  std::uint32_t Status = ESME_ROK;
  std::string MessageId; // the queue's message ID when taken
};

struct TSMPPQueryAnswer {
  std::uint32_t Status = ESME_ROK;
  std::string FinalDate; // SMPP time, "" while the message has not ended
  std::uint8_t State = smppStateEnroute;
  std::uint8_t Error = 0;
};

// One thing for a bound receiver: a receipt or a received SMS, as its deliver_sm.
struct TSMPPDelivery {
  enum class TKind { Receipt, Received };
  TKind Kind = TKind::Receipt;
  std::int64_t Key = 0; // the receipt's key, or the received SMS's key in the unread queue
  TSMPPPdu Pdu;         // deliver_sm without its sequence number
};

// Threads: any number of sessions at once. Calls may block for short database work.
class ISMPPGateway {
public:
  virtual ~ISMPPGateway() = default;
  virtual TSMPPLogon logOn(const std::string& aSystemId, const std::string& aPassword,
                           const std::string& aClientAddress, TSMPPBindKind aKind) = 0;
  virtual TSMPPSubmitAnswer submit(const TSMPPAccount& aAccount, const TSMPPMessage& aMessage) = 0;
  virtual TSMPPQueryAnswer query(const TSMPPAccount& aAccount, const std::string& aMessageId) = 0;
  virtual std::uint32_t cancel(const TSMPPAccount& aAccount, const std::string& aMessageId) = 0;
  // Whether a session bound as aKind may go on: the account is still active, allowed and of
  // the same password. True while the database cannot tell.
  virtual bool mayStayBound(const TSMPPAccount& aAccount, TSMPPBindKind aKind) = 0;

  // Makes aOwner the one session that delivers the account's receipts and SMS, or renews its
  // hold; false when another session (of any process) holds it or the database is away.
  virtual bool holdDelivery(int aAccountId, const std::string& aOwner) = 0;
  virtual void releaseDelivery(int aAccountId, const std::string& aOwner) = 0;
  // What waits for the account: its receipts, then its received SMS, oldest first, at most
  // aLimit in all; empty when the
  // database is away.
  virtual std::vector<TSMPPDelivery> deliveries(int aAccountId, int aLimit) = 0;
  // The client took it (deliver_sm_resp with status 0): it is removed.
  virtual void delivered(int aAccountId, const TSMPPDelivery& aDelivery) = 0;
};
