/*
 * Matches the network's status reports to queued parts and turns them into message states, each in
 * one store transaction. handleReport first tries a report against the store through apply; one
 * that finds no part is kept in fKept until the sender records that part through recordSent or
 * recordOutcome, which hand it to applyKept. dropStaleLocked runs before each new report and drops
 * kept reports older than fKeep, after offering each to settleUncertain. Every public entry takes
 * fCSReports, so matching, keeping and the sender's recording never interleave.
 */
#include "queue/SMSReportMatcher.h"

#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "queue/SMSOutbox.h"
#include "queue/SendFailures.h"

#include <algorithm>

namespace {

// Reports waiting for their part at most; the oldest go first.
constexpr std::size_t IC_MAXKEPTREPORTS = 1000;

// The status name is left out when reportStatusName gives an empty string, e.g. "reference 7 to
// 4917 (TP-ST 0, ...)" versus "(TP-ST 99)".
std::string reportText(const TSMSStatusReport& aReport) {
  const std::string name = reportStatusName(aReport.Status);
  return "reference " + std::to_string(aReport.MessageReference) + " to " + aReport.Recipient +
         " (TP-ST " + std::to_string(aReport.Status) + (name.empty() ? "" : ", " + name) + ")";
}

} // namespace

// A message with no parts ends sent, not delivered, since allDelivered starts false. Any failed
// part decides at once: parts delivered, failed, sent give failed.
TQueuedSMSState stateFromReports(const TQueuedSMS& aMessage) {
  bool allDelivered = !aMessage.Parts.empty();
  for (const TQueuedSMSPart& part : aMessage.Parts) {
    if (part.State == qpFailed) {
      return qsFailed;
    }
    allDelivered = allDelivered && part.State == qpDelivered;
  }
  return allDelivered ? qsDelivered : qsSent;
}

// Only one prefix is stripped: "0049171" gives "49171", "+49171" gives "49171", and "+0049" gives
// "0049".
std::string reportNumber(const std::string& aNumber) {
  if (!aNumber.empty() && aNumber[0] == '+') {
    return aNumber.substr(1);
  }
  if (aNumber.size() >= 2 && aNumber.compare(0, 2, "00") == 0) {
    return aNumber.substr(2);
  }
  return aNumber;
}

TSMSReportMatcher::TSMSReportMatcher(ISMSQueueStore& aStore, TClock aClock,
                                     std::chrono::seconds aKeep)
    : fStore(aStore), fClock(std::move(aClock)), fKeep(aKeep) {}

// The target names only reference and recipient, so the store picks the part. Stale reports are
// dropped first, so the capacity check below counts only reports still within the keep time.
bool TSMSReportMatcher::handleReport(const TSMSStatusReport& aReport) {
  TScopedLock lock(fCSReports);
  dropStaleLocked();
  try {
    TReportTarget target;
    target.Reference = aReport.MessageReference;
    target.Recipient = reportNumber(aReport.Recipient);
    if (apply(aReport, target)) {
      return true;
    }
    if (!fStore.connected()) {
      return false; // the database could not look: the modem keeps it and offers it again
    }
    // At capacity the oldest kept report is given up and counted as unmatched to make room for
    // this one.
    if (fKept.size() >= IC_MAXKEPTREPORTS) {
      ++fUnmatched;
      fKept.pop_front();
    }
    fKept.push_back({aReport, fClock()});
    return true;
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSQUEUE,
                   "status report " + reportText(aReport) + " not recorded: " + e.what());
    return false;
  }
}

// aRecord runs under fCSReports. A report arriving meanwhile waits in handleReport and then finds
// the part already recorded, so it cannot be kept after applyKept has looked.
bool TSMSReportMatcher::recordSent(std::int64_t aId, int aPart, int aReference,
                                   const std::string& aRecipient,
                                   const std::function<bool()>& aRecord) {
  TScopedLock lock(fCSReports);
  if (!aRecord()) {
    return false;
  }
  applyKept(aId, aPart, aReference, aRecipient);
  return true;
}

bool TSMSReportMatcher::recordOutcome(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                      const std::optional<TOutboxRow>& aRow,
                                      const std::vector<TPartUpdate>& aParts, int aReference,
                                      TNextClaim* aNext) {
  TScopedLock lock(fCSReports);
  const std::string recipient = reportNumber(aMessage.Receiver);
  // Only a kept report saying delivered joins the outcome's commit. Pending or failed ones are
  // applied afterwards by applyKept.
  const auto kept = std::find_if(fKept.begin(), fKept.end(), [&](const TKeptReport& aKept) {
    return aKept.Report.MessageReference == aReference &&
           reportNumber(aKept.Report.Recipient) == recipient &&
           partStateOf(aKept.Report) == qpDelivered;
  });
  // With no part update given, part 1 is assumed.
  const int part = aParts.empty() ? 1 : aParts.front().Number;
  if (kept == fKept.end()) {
    // On a failed save, nothing is applied and every kept report stays for a later match.
    if (!fStore.saveMessage(aMessage, aFrom, aRow, aParts, aNext)) {
      return false;
    }
    applyKept(aMessage.Id, part, aReference, aMessage.Receiver);
    return true;
  }
  // Delivered before its answer was recorded: sent and delivered in one commit, told once.
  TReportTarget target;
  target.Id = aMessage.Id;
  target.Part = part;
  const TSMSStatusReport report = kept->Report;
  TAppliedReport applied;
  if (!fStore.saveMessageWithReport(
          aMessage, aFrom, aRow, aParts, target,
          {partStateOf(report), report.Status, reportTime(report)},
          [this](TQueuedSMS& aWritten) { return conclusionOf(aWritten); }, applied, aNext)) {
    return false;
  }
  // The kept report is erased only after its commit succeeded.
  fKept.erase(kept);
  // A zero Id in applied means no part took the report, so it is neither counted nor logged as
  // matched.
  if (applied.Id > 0) {
    ++fMatched;
    logMatched(report, applied);
  }
  // aMessage takes the state the commit wrote, keeping the caller's OutId over the one in
  // applied.Message.
  if (applied.Concluded) {
    const std::int64_t outId = aMessage.OutId;
    aMessage = applied.Message;
    aMessage.OutId = outId;
  }
  applyKept(aMessage.Id, part, aReference, aMessage.Receiver);
  return true;
}

// Every kept report with this reference and recipient is applied to aId/aPart and then erased.
// That happens even when apply returned false or raised (both logged), so such a report is not
// kept again.
void TSMSReportMatcher::applyKept(std::int64_t aId, int aPart, int aReference,
                                  const std::string& aRecipient) {
  const std::string recipient = reportNumber(aRecipient);
  for (auto it = fKept.begin(); it != fKept.end();) {
    if (it->Report.MessageReference == aReference &&
        reportNumber(it->Report.Recipient) == recipient) {
      try {
        TReportTarget target;
        target.Id = aId;
        target.Part = aPart;
        if (!apply(it->Report, target)) {
          Logger().warn(SC_LOGMODULE_SMSQUEUE, "status report " + reportText(it->Report) +
                                                   " not recorded: the database cannot be reached");
        }
      } catch (const std::exception& e) {
        Logger().error(SC_LOGMODULE_SMSQUEUE,
                       "status report " + reportText(it->Report) + " not recorded: " + e.what());
      }
      it = fKept.erase(it);
    } else {
      ++it;
    }
  }
}

// A pending report returns false and is counted unmatched by the caller. The store is asked for
// the uncertain part of this recipient at the current time. This returns true even after a logged
// exception, so the caller drops the report without counting it unmatched.
bool TSMSReportMatcher::settleUncertain(const TSMSStatusReport& aReport) {
  const TQueuedSMSPartState state = partStateOf(aReport);
  if (state == qpSent) {
    return false; // only a final report settles an uncertain part
  }
  try {
    std::int64_t id = 0;
    int part = 0;
    if (!fStore.findUncertainPart(reportNumber(aReport.Recipient), fClock(), id, part) ||
        !fStore.recordPartReport(id, part, state, aReport.Status, reportTime(aReport))) {
      return false;
    }
    ++fMatched;
    Logger().info(SC_LOGMODULE_SMSQUEUE,
                  "sms id=" + std::to_string(id) + " part " + std::to_string(part) + " " +
                      queuedSMSPartStateName(state) + ": settled by report " + reportText(aReport));
    TQueuedSMS message;
    if (!fStore.load(id, message)) {
      return true;
    }
    // The message is concluded from qsUncertain only once every part is sent, delivered or failed.
    for (const TQueuedSMSPart& other : message.Parts) {
      if (other.State != qpSent && other.State != qpDelivered && other.State != qpFailed) {
        return true; // another part is still uncertain, or never went: the message stays so
      }
    }
    concludeFromReports(message, qsUncertain, stateFromReports(message));
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSQUEUE,
                   "status report " + reportText(aReport) + " not recorded: " + e.what());
  }
  return true;
}

// Pending outcomes (temporary errors) leave the part sent, waiting for a final report.
TQueuedSMSPartState TSMSReportMatcher::partStateOf(const TSMSStatusReport& aReport) {
  switch (reportOutcome(aReport.Status)) {
  case sroDelivered:
    return qpDelivered;
  case sroFailed:
    return qpFailed;
  case sroPending:
    break;
  }
  return qpSent;
}

// A discharge time of zero or less counts as absent, and the gateway's clock is used instead.
TDateTime TSMSReportMatcher::reportTime(const TSMSStatusReport& aReport) const {
  return aReport.DischargeTime.value() > 0 ? aReport.DischargeTime : fClock();
}

// conclusionOf is handed to the store so that the message's new state is decided on the row as
// read inside the same transaction as the part's report.
bool TSMSReportMatcher::apply(const TSMSStatusReport& aReport, const TReportTarget& aTarget) {
  const TPartReport report{partStateOf(aReport), aReport.Status, reportTime(aReport)};
  TAppliedReport applied;
  // The part's report and the message's state it leads to in one commit.
  if (!fStore.applyReport(
          aTarget, report, [this](TQueuedSMS& aMessage) { return conclusionOf(aMessage); },
          applied)) {
    return false;
  }
  ++fMatched;
  logMatched(aReport, applied);
  // OnMessageChanged runs only when the report changed the message's state, not for every matched
  // report.
  if (applied.Concluded && OnMessageChanged) {
    OnMessageChanged(applied.Message);
  }
  return true;
}

void TSMSReportMatcher::logMatched(const TSMSStatusReport& aReport,
                                   const TAppliedReport& aApplied) const {
  TKvLogger& logger = Logger();
  if (logger.isDebug()) {
    logger.debug(SC_LOGMODULE_SMSQUEUE, "status report " + reportText(aReport) +
                                            " for sms id=" + std::to_string(aApplied.Id) +
                                            " part " + std::to_string(aApplied.Part));
  }
}

// The returned From is qsSent, the state the store expects the row to still have when it writes
// the conclusion.
std::optional<TReportConclusion> TSMSReportMatcher::conclusionOf(TQueuedSMS& aMessage) const {
  if (aMessage.State != qsSent) {
    return std::nullopt; // still being sent (settled when it is done), or beyond reports
  }
  const TQueuedSMSState state = stateFromReports(aMessage);
  if (state == qsSent) {
    return std::nullopt;
  }
  concludeAs(aMessage, state);
  return TReportConclusion{qsSent, TSMSOutbox::rowOf(aMessage, fClock())};
}

// Errors are logged, never raised, because the sender calls this after its own commit has already
// succeeded.
void TSMSReportMatcher::settle(std::int64_t aId) {
  TScopedLock lock(fCSReports);
  try {
    settleLocked(aId);
  } catch (const std::exception& e) {
    Logger().error(SC_LOGMODULE_SMSQUEUE,
                   "sms id=" + std::to_string(aId) + ": reports not settled: " + e.what());
  }
}

void TSMSReportMatcher::settleLocked(std::int64_t aId) {
  TQueuedSMS message;
  if (!fStore.load(aId, message)) {
    return;
  }
  // Nothing is written while the reports give no final state. OnMessageChanged runs only if the
  // save succeeded.
  if (const std::optional<TReportConclusion> conclusion = conclusionOf(message);
      conclusion && fStore.saveMessage(message, conclusion->From, conclusion->Row, {}) &&
      OnMessageChanged) {
    OnMessageChanged(message);
  }
}

void TSMSReportMatcher::concludeFromReports(TQueuedSMS& aMessage, TQueuedSMSState aFrom,
                                            TQueuedSMSState aState) {
  concludeAs(aMessage, aState);
  if (fStore.saveMessage(aMessage, aFrom, TSMSOutbox::rowOf(aMessage, fClock()), {}) &&
      OnMessageChanged) {
    OnMessageChanged(aMessage);
  }
}

// Error fields are cleared for every state but failed. For sent, the loop below finds no failed
// part, so they stay cleared.
void TSMSReportMatcher::concludeAs(TQueuedSMS& aMessage, TQueuedSMSState aState) const {
  aMessage.State = aState;
  if (aState != qsFailed) {
    aMessage.ErrorCode = 0; // an uncertain message's doubt is over
    aMessage.ErrorText.clear();
  }
  if (aState == qsDelivered) {
    // When the gateway learned it, never before the message was sent: the reports' discharge
    // times (the network's clock, in whole seconds) stay with the parts.
    const TDateTime now = fClock();
    // For example, if SentAt is 5 s ahead of now because the sender's clock ran ahead, DeliveredAt
    // takes SentAt. This keeps delivery from appearing to come before sending.
    aMessage.DeliveredAt = aMessage.SentAt && *aMessage.SentAt > now ? *aMessage.SentAt : now;
  } else {
    // The first failed part in part order supplies the error code and text. Later failed parts are
    // ignored.
    for (const TQueuedSMSPart& part : aMessage.Parts) {
      if (part.State == qpFailed) {
        aMessage.ErrorCode = part.ReportStatus;
        const std::string name = reportStatusName(part.ReportStatus);
        aMessage.ErrorText = "status report: TP-ST " + std::to_string(part.ReportStatus) +
                             (name.empty() ? "" : " (" + name + ")");
        break;
      }
    }
  }
}

void TSMSReportMatcher::dropStale() {
  TScopedLock lock(fCSReports);
  dropStaleLocked();
}

// Example: with fKeep 60 s and a clock at 120000 ms, reports that arrived at or before 60000 ms
// go. fKept is in arrival order, so the loop stops at the first younger report.
void TSMSReportMatcher::dropStaleLocked() {
  const std::int64_t cutoff = fClock().totalMilliseconds() -
                              std::chrono::duration_cast<std::chrono::milliseconds>(fKeep).count();
  while (!fKept.empty() && fKept.front().Arrived.totalMilliseconds() <= cutoff) {
    // A stale report that settles an uncertain part is dropped without being counted unmatched.
    if (settleUncertain(fKept.front().Report)) {
      fKept.pop_front();
      continue;
    }
    ++fUnmatched;
    TKvLogger& logger = Logger();
    if (logger.isDebug()) {
      logger.debug(SC_LOGMODULE_SMSQUEUE,
                   "status report " + reportText(fKept.front().Report) + " matches no sent SMS");
    }
    fKept.pop_front();
  }
}
