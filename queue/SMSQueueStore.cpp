/*
 * Default bodies for the store's combined operations, built from its pure virtual operations, so
 * each runs as several transactions rather than one. handOverPart claims the part before recording
 * its hand-over. applyReport finds the part, records the report, reloads the message and lets the
 * caller conclude it. saveMessageWithReport runs saveMessage first.
 */
#include "queue/SMSQueueStore.h"

THandOverRecord ISMSQueueStore::handOverPart(std::int64_t aId, int aPart, const std::string& aPDU,
                                             const TPartClaim& aClaim) {
  // A claim the caller lost gives hoLost, and a claim that could not be written falls through to
  // hoHeld; in both cases nothing more is written.
  switch (claimPart(aId, aPart, aPDU, aClaim)) {
  case clClaimed:
    return recordPartHandingOver(aId, aPart, aClaim);
  case clTaken:
    return hoLost;
  case clFailed:
    break;
  }
  return hoHeld;
}

bool ISMSQueueStore::applyReport(const TReportTarget& aTarget, const TPartReport& aReport,
                                 const TConcludeReport& aConclude, TAppliedReport& aApplied) {
  aApplied = TAppliedReport{aTarget.Id, aTarget.Part, false, {}};
  // An Id of 0 or below means the part is looked up by reference and recipient, and
  // findReportedPart fills aApplied's Id and Part.
  if (aApplied.Id <= 0 &&
      !findReportedPart(aTarget.Reference, aTarget.Recipient, aApplied.Id, aApplied.Part)) {
    return false;
  }
  if (!recordPartReport(aApplied.Id, aApplied.Part, aReport.State, aReport.Status, aReport.When)) {
    return false;
  }
  // The report is already written, so a message that cannot be reloaded, or a missing callback,
  // still returns true with Concluded false.
  if (!load(aApplied.Id, aApplied.Message) || !aConclude) {
    return true;
  }
  const std::optional<TReportConclusion> conclusion = aConclude(aApplied.Message);
  // Concluded is true only when the callback decided and saveMessage wrote the message from its
  // From state, with no part updates.
  aApplied.Concluded =
      conclusion && saveMessage(aApplied.Message, conclusion->From, conclusion->Row, {});
  return true;
}

ISMSQueueStore::TNextWake ISMSQueueStore::nextWake(TDateTime aAfter, const std::string& aOwner,
                                                   TDateTime aNow) {
  return {nextDue(aAfter), nextLeaseEnd(aOwner, aNow)};
}

bool ISMSQueueStore::saveMessageWithReport(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                           const std::optional<TOutboxRow>& aRow,
                                           const std::vector<TPartUpdate>& aParts,
                                           const TReportTarget& aTarget, const TPartReport& aReport,
                                           const TConcludeReport& aConclude,
                                           TAppliedReport& aApplied, TNextClaim* aNext) {
  if (!saveMessage(aMessage, aFrom, aRow, aParts, aNext)) {
    return false;
  }
  if (!applyReport(aTarget, aReport, aConclude, aApplied)) {
    // saveMessage has already committed, so a missing part does not turn the result false.
    aApplied.Id = 0; // no such part: the message alone
  }
  return true;
}
