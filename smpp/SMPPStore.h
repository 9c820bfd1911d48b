#pragma once

#include "api/ApiStore.h"
#include "common/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

// What a client asked to be told of a message (registered_delivery's low bits).
enum TSMPPReceiptWish : int {
  srwNone = 0,
  srwEveryOutcome = 1, // delivered, failed, expired or cancelled
  srwFailureOnly = 2,  // failed, expired or cancelled
};

// A delivery receipt waiting for a bound receiver of its account.
struct TSMPPStoredReceipt {
  std::int64_t Id = 0;
  int AccountId = 0;
  std::int64_t MessageId = 0;
  std::string Stat; // DELIVRD, UNDELIV, EXPIRED, DELETED
  int Error = 0;
  TDateTime Submitted; // UTC
  TDateTime Done;      // UTC
  std::string TextHead;
};

// The SMPP port's tables beside the JSON API's, on a connection of its own: the messages whose
// client asked for a receipt, the receipts until a client answered their deliver_sm, and the
// lease that makes one session (of any process) the one that delivers an account's receipts and
// received SMS, in order. The accounts, send limits and unread queues are the API store's.
// Threads and errors: as TApiStore.
class TSMPPStore : public TApiStore {
public:
  using TApiStore::TApiStore;

  // The client of aMessageId asked for a receipt (aWish not srwNone).
  void rememberReceiptWish(std::int64_t aMessageId, int aAccountId, TSMPPReceiptWish aWish,
                           TDateTime aSubmitted, const std::string& aTextHead) EXCLUDES(fCSStore);
  // aMessageId ended (aStat as the receipt says it, aError its error code) at aDone: its receipt
  // is stored when its client asked for one of such an end, once, however many processes see
  // the end. True when this call stored it.
  bool makeReceipt(std::int64_t aMessageId, const std::string& aStat, int aError, TDateTime aDone)
      EXCLUDES(fCSStore);
  // The account's receipts with a key above aAfter, oldest first, at most aLimit.
  std::vector<TSMPPStoredReceipt> receipts(int aAccountId, std::int64_t aAfter, int aLimit)
      EXCLUDES(fCSStore);
  void removeReceipt(std::int64_t aReceiptId) EXCLUDES(fCSStore);
  // Removes one received SMS from the account's unread queue; false when it was gone already.
  bool removeUnread(int aAccountId, std::int64_t aKey) EXCLUDES(fCSStore);

  // Makes aOwner the deliverer of the account until aUntil, when nobody is or the lease of
  // another ran out, or renews its own lease. False when another holds it (or took it at the
  // same moment).
  bool holdDelivery(int aAccountId, const std::string& aOwner, TDateTime aUntil) EXCLUDES(fCSStore);
  // Gives the account's lease up, when aOwner holds it.
  void releaseDelivery(int aAccountId, const std::string& aOwner) EXCLUDES(fCSStore);
};
