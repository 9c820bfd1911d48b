// The core as the source of "/status" and "/metrics": who may see them and what they show.
#include "common/SystemTools.h"
#include "inbox/MessageFiles.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "server/ServerController.h"
#include "store/AdminOperations.h"
#include "store/DatabaseSize.h"

#ifndef PARLINO_VERSION
// When the build does not define PARLINO_VERSION, the status and the gateway identity both report
// the version as "unknown".
#define PARLINO_VERSION "unknown"
#endif

namespace {

// The modem's identity as the status shows it: "" where the modem did not answer ("[?] ").
std::string known(const std::string& aInfo) {
  // rfind with position 0 matches only at the start, so this is a prefix test: "[?] x" becomes "",
  // while "x [?]" is kept as it is.
  return aInfo.rfind("[?]", 0) == 0 ? std::string() : aInfo;
}

// A part of the status that cannot be read, logged as the controller's logToFile writes.
void logStatusError(const std::string& aText) {
  // The failure is logged at error level under the controller's module with no category. The
  // snapshot is still built, and the part that failed keeps its unset value.
  Logger().log(KVLL_ERROR, SC_LOGMODULE_SERVERCONTROLLER, "status: " + aText, KVLCAT_NONE, nullptr);
}

// The gateway processes sharing the database; none when they cannot be read.
std::optional<std::vector<TGatewayProcess>> gatewayProcesses(TGatewayRegistry& aRegistry) {
  // A false return and an exception both give nullopt, so the status can tell "cannot be read"
  // apart from an empty list. Only the exception is logged.
  try {
    std::vector<TGatewayProcess> gateways;
    if (aRegistry.gateways(gateways)) {
      return gateways;
    }
  } catch (const std::exception& e) {
    logStatusError(std::string("the gateway processes cannot be read: ") + e.what());
  }
  return std::nullopt;
}

// The accounts' queues of unread SMS; none when they cannot be read.
std::optional<std::vector<TUnreadCount>> unreadCounts(TBizDatabase& aDatabase) {
  // Same pattern as gatewayProcesses: nullopt for a failed read, and an empty vector when no
  // account has unread SMS.
  try {
    std::vector<TUnreadCount> unread;
    if (retrieveUnreadCounts(aDatabase, unread)) {
      return unread;
    }
  } catch (const std::exception& e) {
    logStatusError(std::string("the unread queues cannot be read: ") + e.what());
  }
  return std::nullopt;
}

// The outgoing queue's messages by state and the age of its oldest queued one; left unset
// when they cannot be read.
void readQueueCounts(TSMSQueueDatabase& aStore, TGatewayStatusSnapshot::TQueue& aQueue) {
  try {
    TQueueCounts counts;
    if (aStore.counts(counts)) {
      // Every one of the eight states gets an entry, including those with a count of zero.
      // aQueue.States is assigned only after the counts were read, so a failed read leaves it
      // unset.
      std::map<std::string, std::int64_t> states;
      for (const TQueuedSMSState state : {qsQueued, qsSending, qsSent, qsDelivered, qsFailed,
                                          qsExpired, qsCancelled, qsUncertain}) {
        states[queuedSMSStateName(state)] = counts.States[state];
      }
      aQueue.States = std::move(states);
      // The age is current time minus oldest queued time, in milliseconds, divided by 1000: a
      // message queued 90 500 ms ago gives 90.5. It stays unset when nothing is queued.
      if (counts.OldestQueued) {
        aQueue.OldestQueuedSeconds = static_cast<double>(NowUTC().totalMilliseconds() -
                                                         counts.OldestQueued->totalMilliseconds()) /
                                     1000.0;
      }
    }
  } catch (const std::exception& e) {
    logStatusError(std::string("the outgoing queue cannot be read: ") + e.what());
  }
}

} // namespace

IGatewayStatusSource::TAccess TIWServerController::checkAdministrator(const std::string& aUser,
                                                                      const std::string& aPassword,
                                                                      bool aIsMD5) {
  // The connection is checked first, so a lost database answers Unavailable instead of counting as
  // wrong credentials.
  if (!fDatabase->isConnected()) {
    return TAccess::Unavailable;
  }
  int accountId = 0;
  bool active = false;
  int type = 0;
  TDateTime created;
  TDateTime expiration;
  std::int64_t extra = 0;
  if (!fDatabase->getAccountByName(aUser, aPassword, aIsMD5, accountId, active, type, created,
                                   expiration, extra)) {
    // The connection is checked again after a failed lookup, so a lookup that failed because the
    // connection dropped gives Unavailable rather than Refused.
    return fDatabase->isConnected() ? TAccess::Refused : TAccess::Unavailable;
  }
  // An expiration whose value is not above 0 is passed to notExpired as no expiry at all.
  const std::optional<TDateTime> expiry =
      expiration.value() > 0 ? std::optional<TDateTime>(expiration) : std::nullopt;
  // Administrator needs all three conditions: admin type, active and not expired. Any other
  // account whose password matched is NotAdministrator, not Refused.
  return type == IC_ACCOUNTTYPE_ADMIN && active && notExpired(expiry) ? TAccess::Administrator
                                                                      : TAccess::NotAdministrator;
}

TGatewayIdentity TIWServerController::gatewayIdentity() const {
  TGatewayIdentity identity;
  identity.Host = platform::computerName();
  identity.HTTPPort = fOptions.HTTPPort;
  // One gateway process per host and HTTP port.
  identity.Name = identity.Host + ":" + std::to_string(identity.HTTPPort);
  identity.ProcessId = platform::processId();
  identity.Version = PARLINO_VERSION;
  // Started is the time of this call.
  identity.Started = NowUTC();
  return identity;
}

std::vector<TModemSummary> TIWServerController::modemSummaries() {
  // Each summary reads a fresh detail of its modem, and the result's indexes follow fModems.
  std::vector<TModemSummary> modems;
  for (std::size_t i = 0; i < fModems.size(); ++i) {
    modems.push_back(modemSummary(i, modemDetail(i)));
  }
  return modems;
}

TModemSummary TIWServerController::modemSummary(std::size_t aIndex,
                                                const TGatewayStatusSnapshot::TModem& aDetail) {
  TModemSummary modem;
  modem.Name = fModems[aIndex]->name();
  modem.Identity = fModems[aIndex]->identity();
  modem.Port = aDetail.Port;
  modem.State = modemStateName(aDetail.State);
  modem.SignalQuality = aDetail.SignalQuality;
  modem.Registration = aDetail.Registration;
  // Only modems the router covers report its load; a modem beyond fRouter.size() shows a queue of
  // 0.
  modem.Queue = aIndex < fRouter.size() ? fRouter.load(aIndex) : 0;
  return modem;
}

TGatewayStatusSnapshot::TModem TIWServerController::modemDetail(std::size_t aIndex) {
  TGatewayStatusSnapshot::TModem detail;
  TVTSMSManagerSerialModem& modem = fModems[aIndex]->driver();
  // Active only while the modem answers: an unplugged or silent modem is not active.
  detail.State = modem.getState();
  // State and Active come from one getState call, so they cannot disagree.
  detail.Active = detail.State == msReady;
  detail.Capabilities = modem.getCapabilities();
  const TVTModemRecoveryCounts recovery = modem.getRecoveryCounts();
  detail.RecoveryResyncs = recovery.Resyncs;
  detail.RecoveryRestarts = recovery.Restarts;
  detail.RecoveryReopens = recovery.Reopens;
  detail.Manufacturer = known(modem.getModemVendorInfo());
  detail.Model = known(modem.getModemModelInfo());
  detail.SerialNumber = known(modem.getModemSerialNumberInfo());
  detail.Port = modem.serialPort().devicePath();
  // RetryMS is the serial port's auto-connect delay.
  detail.RetryMS = modem.serialPort().getDelayAutoConnect();
  // fSenders may be shorter than fModems. A modem without a sender leaves the last-error fields
  // unset.
  if (aIndex < fSenders.size()) {
    if (const auto failure = fSenders[aIndex]->getLastFailure()) {
      detail.LastErrorAt = failure->When;
      detail.LastErrorCode = failure->Code;
      detail.LastError = failure->Text;
    }
  }
  const TVTModemNetworkStatus network = modem.getNetworkStatus();
  detail.SignalQuality = network.SignalQuality;
  detail.BitErrorRate = network.BitErrorRate;
  detail.Registration = network.Registration;
  detail.Operator = network.Operator;
  detail.StorageUsed = network.StorageUsed;
  detail.StorageTotal = network.StorageTotal;
  return detail;
}

TGatewayStatusSnapshot TIWServerController::statusSnapshot() {
  TGatewayStatusSnapshot status;
  status.Version = PARLINO_VERSION;
  status.UptimeSeconds = fCounters.getUptimeSeconds();
  for (std::size_t i = 0; i < fModems.size(); ++i) {
    TGatewayStatusSnapshot::TModemEntry entry;
    entry.Detail = modemDetail(i); // read once: the entry's parts agree
    entry.Summary = modemSummary(i, entry.Detail);
    // Ready starts from the modem's own readiness. Where a sender exists, Sent and SendFailures
    // add the sender's counts to the driver's, and a held sender makes the modem not ready.
    // Without a sender, Held keeps its default.
    entry.Ready = fModems[i]->ready();
    entry.SendPatterns = fModems[i]->entry().SendPatterns;
    entry.Sent = fModems[i]->driver().getSentCount();
    entry.SendFailures = fModems[i]->driver().getSendFailureCount();
    if (i < fSenders.size()) {
      const TSMSSender& sender = *fSenders[i];
      entry.Sent += sender.getSentCount();
      entry.SendFailures += sender.getFailedCount();
      entry.Ready = entry.Ready && !sender.held();
      entry.Held = sender.held();
    }
    status.Modems.push_back(std::move(entry));
  }
  status.Gateways = gatewayProcesses(fRegistry);
  if (!status.Modems.empty()) {
    // Modem mirrors the first modem's detail and stays unset when there are no modems.
    status.Modem = status.Modems.front().Detail;
  }
  status.DatabaseConnected = fDatabase->isConnected();
  status.Reconnections = fDatabase->getReconnectionCount();
  // The totals are summed from the entries so they agree with the per-modem figures: two modems
  // with 3 and 5 sent give Sent 8.
  for (const auto& entry : status.Modems) {
    status.Sent += entry.Sent;
    status.SendFailures += entry.SendFailures;
  }
  status.Received = fCounters.getReceived();
  status.DecodeErrors = fCounters.getDecodeErrors();
  status.Requests = fCounters.getRequests();
  status.Unread = unreadCounts(*fDatabase);
  status.LastSend = fCounters.getLastSend();
  status.LastReceive = fCounters.getLastReceive();
  // Retries are summed over every sender.
  for (const auto& sender : fSenders) {
    status.Queue.Retries += sender->getRetries();
  }
  status.Queue.ReportsMatched = fMatcher.getMatched();
  status.Queue.ReportsUnmatched = fMatcher.getUnmatched();
  readQueueCounts(fQueueStore, status.Queue);
  status.Storage = storage();
  const THousekeepingCounts deleted = fHousekeeper.deletedTotals();
  // Index i is cast to THousekeepingTable, so deletedTotals must hold one count per table in the
  // enum's order.
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    status.HousekeepingDeleted.emplace_back(
        housekeepingTableName(static_cast<THousekeepingTable>(i)), deleted[i]);
  }
  // Webhooks and SMPP are filled only when their callbacks are set; otherwise they keep their
  // defaults.
  if (OnWebhookCounts) {
    status.Webhooks = OnWebhookCounts();
  }
  if (OnSMPPFigures) {
    status.SMPP = OnSMPPFigures();
  }
  status.ReceiveRules = receiveRulesFigures();
  const TNumberListFigures lists = fNumberLists.figures();
  // The refused counts are cast to unsigned 64-bit to fit the snapshot's field types.
  status.NumberLists = {lists.OptOuts, lists.Blocks,
                        static_cast<std::uint64_t>(lists.RefusedOptedOut),
                        static_cast<std::uint64_t>(lists.RefusedBlocked)};
  return status;
}

TGatewayStatusSnapshot::TStorage TIWServerController::storage() {
  TGatewayStatusSnapshot::TStorage storage;
  try {
    // A failed size read leaves DatabaseBytes at its default, and the disk entries are still
    // collected.
    storage.DatabaseBytes = databaseSizeBytes(*fDatabase);
  } catch (const std::exception& e) {
    logStatusError(std::string("the database's size cannot be read: ") + e.what());
  }
  std::vector<TDiskUse> places{{"log", platform::nativePath(fOptions.LogPath)},
                               {"received", platform::programHome() + SC_RECEIVEDFOLDER},
                               {"sent", platform::programHome() + SC_SENTFOLDER}};
  // An empty DatabaseHost means DatabaseName is a file path of the embedded engine, so its disk is
  // listed too. With a host set, no database place is added.
  if (fOptions.DatabaseHost.empty()) {
    places.push_back({"database", fOptions.DatabaseName}); // the embedded engine's file
  }
  storage.Disks = diskEntries(*fDiskSpace, places);
  return storage;
}

TGatewayStatusSnapshot::TReceiveRules TIWServerController::receiveRulesFigures() {
  const TReceiveRulesFigures done = fReceiveRules.figures();
  TGatewayStatusSnapshot::TReceiveRules figures;
  figures.Replies = static_cast<std::uint64_t>(done.Replies);
  figures.RepliesHeldBack = static_cast<std::uint64_t>(done.RepliesHeldBack);
  figures.OptOuts = static_cast<std::uint64_t>(done.OptOuts);
  figures.OptIns = static_cast<std::uint64_t>(done.OptIns);
  figures.Dropped = static_cast<std::uint64_t>(done.Dropped);
  try {
    // The counters read above come from this process and survive a failure here. Only the per-rule
    // list is lost, or cut short when the loop's source throws.
    for (const TReceiveRule& rule : fRuleStore.rules()) {
      figures.Rules.push_back({rule.Id, rule.Name, rule.Matches});
    }
  } catch (const std::exception&) {
    // the matches are the database's; without it the figures of this process stand alone
  }
  return figures;
}
