#pragma once

#include "api/MessageQueuePort.h"
#include "server/LogonThrottle.h"
#include "smpp/SMPPGateway.h"
#include "smpp/SMPPStore.h"
#include "store/SMSStore.h"

#include <atomic>
#include <chrono>

// The limits of a message that the gateway's options set.
struct TSMPPMessageLimits {
  int MaxSMSParts = 6;
  int MaxScheduleDays = 365;
};

// The gateway as its SMPP sessions see it: logons against the accounts (the SMPP switch, the
// rights of "/sendsms" and "/getnewsms", the shared logon throttle), messages into the
// outgoing queue as the account's, with the JSON API's checks (send patterns, send limits,
// length), their states and cancellation, and the receipts and received SMS that wait for a
// bound receiver. The state changes of the queue become receipts through noteStateChange.
// Threads: any; nothing is owned, all outlive the port.
class TSMPPGatewayPort : public ISMPPGateway {
public:
  TSMPPGatewayPort(TSMPPStore& aStore, IMessageQueuePort& aQueue, ISMSStore& aPatterns,
                   TLogonThrottle& aThrottle);

  void setLimits(const TSMPPMessageLimits& aLimits);
  // How long a session's hold of an account's deliveries lasts unless renewed.
  static constexpr std::chrono::seconds IC_DELIVERYLEASE{30};

  TSMPPLogon logOn(const std::string& aSystemId, const std::string& aPassword,
                   const std::string& aClientAddress, TSMPPBindKind aKind) override;
  TSMPPSubmitAnswer submit(const TSMPPAccount& aAccount, const TSMPPMessage& aMessage) override;
  TSMPPQueryAnswer query(const TSMPPAccount& aAccount, const std::string& aMessageId) override;
  std::uint32_t cancel(const TSMPPAccount& aAccount, const std::string& aMessageId) override;
  bool mayStayBound(const TSMPPAccount& aAccount, TSMPPBindKind aKind) override;
  bool holdDelivery(int aAccountId, const std::string& aOwner) override;
  void releaseDelivery(int aAccountId, const std::string& aOwner) override;
  std::vector<TSMPPDelivery> deliveries(int aAccountId, int aLimit) override;
  void delivered(int aAccountId, const TSMPPDelivery& aDelivery) override;

  // A message of the queue changed its state: its receipt is made when it ended and its
  // client asked for one. True when a receipt was stored (a bound receiver may take it).
  bool noteStateChange(const TQueuedMessage& aMessage);

private:
  // The account's own message aMessageId; none (aStatus set) when there is no such message of
  // the account.
  std::optional<TQueuedMessage> ownMessage(const TSMPPAccount& aAccount,
                                           const std::string& aMessageId);
  std::uint32_t checkMessage(const TSMPPAccount& aAccount, const TSMPPMessage& aMessage,
                             TSendLimitVerdict& aCounted);
  std::uint32_t bindRefusal(const TApiAccount& aAccount, TSMPPBindKind aKind);

  TSMPPStore& fStore;
  IMessageQueuePort& fQueue;
  ISMSStore& fPatterns;
  TLogonThrottle& fThrottle;
  std::atomic<int> fMaxSMSParts{6};
  std::atomic<int> fMaxScheduleDays{365};
};

// A receipt's deliver_sm: from the receiver, to the sender, esm_class 0x04, the receipt text,
// and the receipted_message_id and message_state TLVs. Times as the process's zone shows them.
TSMPPPdu smppReceiptPdu(const TSMPPStoredReceipt& aReceipt);
// A received SMS's deliver_sm: its text in GSM 7-bit or UCS2 (binary data as 8-bit data), in
// message_payload when it is longer than short_message takes.
TSMPPPdu smppReceivedPdu(const TInboxEntry& aEntry);
// A UTC time as an absolute SMPP time in UTC ("YYMMDDhhmmss000+").
std::string smppTimeText(TDateTime aUTC);
