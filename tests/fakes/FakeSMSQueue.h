#pragma once

#include "queue/SMSOutbox.h"
#include "queue/SMSQueue.h"
#include "queue/SMSQueueStore.h"
#include "queue/SMSReportMatcher.h"
#include "queue/SMSSender.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// In-memory stand-ins for the outgoing queue's storage and a clock that moves only when a
// test moves it. Single-threaded, like the other fakes.
namespace fakes {

// A clock of UTC times that stands still until a test advances it.
class TManualClock {
public:
  TDateTime now() const { return fNow; }
  void advance(std::chrono::milliseconds aStep) {
    fNow = TDateTime::fromMilliseconds(fNow.totalMilliseconds() + aStep.count());
  }
  std::function<TDateTime()> function() {
    return [this] { return fNow; };
  }

private:
  TDateTime fNow = TDateTime::encode(2026, 5, 6, 7, 8, 9);
};

// The queue's tables in memory: messages with their parts, claims (owner, lease) and the
// rows of smsserver_out. Connected false: every operation answers as an unreachable store.
class TFakeQueueStore : public ISMSQueueStore {
public:
  struct TClaim {
    std::string Owner;
    TDateTime LeaseEnd;
  };

  bool Connected = true;
  bool RefuseClaims = false;    // claimPart cannot record (the database refuses)
  bool RefuseHandOvers = false; // recordPartHandingOver cannot record
  int LostAfterFilter = 0;      // readings of the due message that lose the connection after
                                // their filter accepted one
  std::int64_t NextId = 1;
  std::int64_t NextOutId = 500;
  std::map<std::int64_t, TQueuedSMS> Messages;
  std::map<std::int64_t, TClaim> Claims;       // of the messages in state sending
  std::map<std::int64_t, TClaim> Reservations; // of queued messages, until claimed or saved
  std::map<std::int64_t, TOutboxRow> OutRows;  // smsserver_out by key
  std::string LastOwner;                       // of the last claim

  // The message as stored; throws when there is none.
  const TQueuedSMS& message(std::int64_t aId) const { return Messages.at(aId); }
  // The row of smsserver_out the message keeps; throws when there is none.
  const TOutboxRow& rowOf(std::int64_t aId) const { return OutRows.at(Messages.at(aId).OutId); }

  TEnqueueResult enqueue(const TQueuedSMS& aMessage, TDateTime aClientRefSince) override;
  bool load(std::int64_t aId, TQueuedSMS& aMessage) override;
  bool findByClientRef(int aAccountId, const std::string& aClientRef, TDateTime aSince,
                       TQueuedSMS& aMessage) override;
  TDueResult nextDueMessage(TDateTime aNow, bool aWaitingOnly, const std::string& aOwner,
                            const TDueFilter& aFilter, TQueuedSMS& aMessage) override;
  void releaseReservation(std::int64_t aId, const std::string& aOwner) override;
  TClaimResult claimPart(std::int64_t aId, int aPart, const std::string& aPDU,
                         const TPartClaim& aClaim) override;
  THandOverRecord recordPartHandingOver(std::int64_t aId, int aPart,
                                        const TPartClaim& aClaim) override;
  bool recordPartSent(std::int64_t aId, int aPart, int aReference, TDateTime aWhen) override;
  bool recordPartReport(std::int64_t aId, int aPart, TQueuedSMSPartState aState, int aStatus,
                        TDateTime aWhen) override;
  // Claims nothing with an outcome (aNext stays not looked): its sender looks on its own.
  bool saveMessage(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                   const std::optional<TOutboxRow>& aRow, const std::vector<TPartUpdate>& aParts,
                   TNextClaim* aNext = nullptr) override;
  bool connected() override { return Connected; }
  std::vector<TQueuedSMS> accountMessages(const TAccountMessageFilter& aFilter) override;
  std::vector<TQueuedSMS> expiredMessages(TDateTime aNow) override;
  std::optional<TDateTime> nextDue(TDateTime aAfter) override;
  std::vector<TQueuedSMS> abandonedClaims(const std::string& aOwner, TDateTime aNow) override;
  std::vector<TQueuedSMS> expiredClaims(const std::string& aOwner, TDateTime aNow) override;
  TClaimResult takeOverClaim(std::int64_t aId, const std::string& aOwner, TDateTime aNow,
                             TDateTime aLeaseEnd) override;
  int renewClaims(const std::string& aOwner, TDateTime aBefore, TDateTime aLeaseEnd) override;
  std::optional<TDateTime> nextLeaseEnd(const std::string& aOwner, TDateTime aNow) override;
  std::vector<TQueuedSMS> orphanedWaitingMessages(const std::string& aOwner,
                                                  TDateTime aBefore) override;
  bool findReportedPart(int aReference, const std::string& aRecipient, std::int64_t& aId,
                        int& aPart) override;
  bool findUncertainPart(const std::string& aRecipient, TDateTime aNow, std::int64_t& aId,
                         int& aPart) override;
  std::int64_t countOpen() override;
  std::int64_t countOpenOf(int aAccountId) override;
  bool counts(TQueueCounts& aCounts) override;

private:
  TQueuedSMSPart* partOf(std::int64_t aId, int aPart);
  bool reservedByOther(std::int64_t aId, const std::string& aOwner, TDateTime aNow) const;
};

// The queue as the core wires it, on the fakes: store, queue, outbox (message files in a
// folder of its own), report matcher and sender, with a manual clock. Every message queued is
// sent at once on the submitting thread (the sender's pass runs inside submit), so a waiting
// request is answered before the command returns.
struct TInlineQueue {
  TInlineQueue(ISMSModem& aModem, TSMSQueueSettings aSettings = {},
               TSMSSenderSettings aSenderSettings = {});

  testsupport::TTempDir SentFolder;
  TManualClock Clock;
  TFakeQueueStore Store;
  TSMSQueue Queue;
  TSMSOutbox Outbox;
  TSMSReportMatcher Matcher;
  TSMSSender Sender;
};

} // namespace fakes
