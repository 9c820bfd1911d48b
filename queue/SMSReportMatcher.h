#pragma once

#include "common/DateTime.h"
#include "common/SystemTools.h"
#include "modem/SMSStatusReport.h"
#include "platform/Locks.h"
#include "queue/SMSQueueStore.h"
#include "queue/SMSQueueTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The state a sent message takes from its parts' reports: failed when a part failed for good,
// delivered when every part was delivered, else sent. Pure.
TQueuedSMSState stateFromReports(const TQueuedSMS& aMessage);
// A number as reports and messages are compared: without a leading "+" or "00".
std::string reportNumber(const std::string& aNumber);

// Matches the network's status reports to the parts they report on. A report names the
// message reference the modem gave the part ("+CMGS: <mr>", 0..255, so it wraps) and the
// recipient; it belongs to the most recently sent part with both that is still waiting for
// its final report. A delivered report makes the part delivered, a permanent failure (TP-ST
// 64 and above) failed, a temporary one (32..63) leaves it waiting. A sent message becomes
// delivered when every part is, failed when one part failed; while a long message is still
// being sent, its state is settled when the sender is done (settle).
//
// A report can overtake the recording of its part (the network answers before the sender has
// written the part's reference): one that matches no part is kept for the keep time and
// applied when the sender records the part (recordSent, or recordOutcome for the part that
// completes a message, in its commit when the report says delivered). One still unmatched
// then settles, when it is final, the uncertain part of its recipient (a message whose
// gateway ended after the modem took the PDU) if there is exactly one whose message is still
// valid: the part is delivered or failed ("settled by report" in the log), and the message,
// once no part of it is uncertain, takes the state its parts give. Any other is logged at
// debug and counted, never an error. One report settles at most one part.
//
// Threads: the modem's thread that hands reports up, and the sender. fCSReports serialises
// matching and recording and is taken before the store's lock (the order: the modem's lock,
// fCSReports, the database lock). The store is not owned and outlives the matcher.
class TSMSReportMatcher {
public:
  using TClock = std::function<TDateTime()>;

  explicit TSMSReportMatcher(ISMSQueueStore& aStore, TClock aClock = &NowUTC,
                             std::chrono::seconds aKeep = std::chrono::seconds(60));

  // One report from the modem: true once it is taken (matched, or kept for a part not yet
  // recorded); false when the store failed (logged), so that the modem offers it again. Never
  // raises.
  bool handleReport(const TSMSStatusReport& aReport) EXCLUDES(fCSReports);
  // The sender records that the network took a part (aRecord writes it; its result is
  // returned); a report kept for that part is applied right after, under the same lock.
  bool recordSent(std::int64_t aId, int aPart, int aReference, const std::string& aRecipient,
                  const std::function<bool()>& aRecord) EXCLUDES(fCSReports);
  // The sender records the outcome of a message whose one part the network took (reference
  // aReference): aMessage from aFrom with aRow and aParts (saveMessage). A delivered report kept
  // for that part is written in the same commit, and aMessage then holds the state it gave it
  // (told by the sender, not by OnMessageChanged); any other kept report is applied right after.
  // aNext: the sender's next message claimed in the outcome's commit (see TNextClaim).
  bool recordOutcome(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                     const std::optional<TOutboxRow>& aRow, const std::vector<TPartUpdate>& aParts,
                     int aReference, TNextClaim* aNext = nullptr) EXCLUDES(fCSReports);
  // A message that has just become sent takes the state its parts' reports give it.
  void settle(std::int64_t aId) EXCLUDES(fCSReports);
  // Drops kept reports older than the keep time, counted as unmatched.
  void dropStale() EXCLUDES(fCSReports);

  std::uint64_t getMatched() const { return fMatched; }
  std::uint64_t getUnmatched() const { return fUnmatched; }
  // Runs (under fCSReports) after a report changed a message's state, with the message.
  std::function<void(const TQueuedSMS&)> OnMessageChanged;

private:
  struct TKeptReport {
    TSMSStatusReport Report;
    TDateTime Arrived;
  };
  // Records the report on the part aTarget names, and the state its message takes from it, in
  // one transaction of the store; false when no part matched (or the store is away).
  bool apply(const TSMSStatusReport& aReport, const TReportTarget& aTarget) REQUIRES(fCSReports);
  // Applies the kept reports with aReference to aRecipient to the part aId/aPart.
  void applyKept(std::int64_t aId, int aPart, int aReference, const std::string& aRecipient)
      REQUIRES(fCSReports);
  void logMatched(const TSMSStatusReport& aReport, const TAppliedReport& aApplied) const;
  // The state a sent message takes from its parts' reports (changed in place), with its row;
  // none while it is not sent or its reports are not final.
  std::optional<TReportConclusion> conclusionOf(TQueuedSMS& aMessage) const;
  // A final report that matched no sent part settles the one uncertain part of its recipient
  // (see the class comment); true when it did.
  bool settleUncertain(const TSMSStatusReport& aReport) REQUIRES(fCSReports);
  // The message ends in aState (delivered, failed, sent) from aFrom, as its parts' reports say.
  void concludeFromReports(TQueuedSMS& aMessage, TQueuedSMSState aFrom, TQueuedSMSState aState)
      REQUIRES(fCSReports);
  // The message's fields in aState: its delivered time, or the error of its failed part.
  void concludeAs(TQueuedSMS& aMessage, TQueuedSMSState aState) const;
  // The part's state a report gives: delivered, failed, or still sent (pending).
  static TQueuedSMSPartState partStateOf(const TSMSStatusReport& aReport);
  TDateTime reportTime(const TSMSStatusReport& aReport) const;
  void settleLocked(std::int64_t aId) REQUIRES(fCSReports);
  void dropStaleLocked() REQUIRES(fCSReports);

  ISMSQueueStore& fStore;
  TClock fClock;
  std::chrono::seconds fKeep;
  TCriticalSection fCSReports;
  std::deque<TKeptReport> fKept GUARDED_BY(fCSReports);
  std::atomic<std::uint64_t> fMatched{0};
  std::atomic<std::uint64_t> fUnmatched{0};
};
