// The core as the source of "/status" and "/metrics": who may see them and what they show.
#include "common/SystemTools.h"
#include "logging/CoreLog.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "platform/ProcessInfo.h"
#include "server/ServerController.h"
#include "store/AdminOperations.h"

#ifndef PARLINO_VERSION
#define PARLINO_VERSION "unknown"
#endif

namespace {

// The modem's identity as the status shows it: "" where the modem did not answer ("[?] ").
std::string known(const std::string& aInfo) {
  return aInfo.rfind("[?]", 0) == 0 ? std::string() : aInfo;
}

} // namespace

IGatewayStatusSource::EAccess TIWServerController::checkAdministrator(const std::string& aUser,
                                                                      const std::string& aPassword,
                                                                      bool aIsMD5) {
  if (!fDatabase->isConnected()) {
    return EAccess::Unavailable;
  }
  int accountId = 0;
  bool active = false;
  int type = 0;
  TDateTime created;
  TDateTime expiration;
  std::int64_t extra = 0;
  if (!fDatabase->getAccountByName(aUser, aPassword, aIsMD5, accountId, active, type, created,
                                   expiration, extra)) {
    return fDatabase->isConnected() ? EAccess::Refused : EAccess::Unavailable;
  }
  const std::optional<TDateTime> expiry =
      expiration.value() > 0 ? std::optional<TDateTime>(expiration) : std::nullopt;
  return type == IC_ACCOUNTTYPE_ADMIN && active && notExpired(expiry) ? EAccess::Administrator
                                                                      : EAccess::Refused;
}

TGatewayIdentity TIWServerController::gatewayIdentity() const {
  TGatewayIdentity identity;
  identity.Host = platform::computerName();
  identity.HTTPPort = fOptions.HTTPPort;
  // One gateway process per host and HTTP port.
  identity.Name = identity.Host + ":" + std::to_string(identity.HTTPPort);
  identity.ProcessId = platform::processId();
  identity.Version = PARLINO_VERSION;
  identity.Started = NowUTC();
  return identity;
}

std::vector<TModemSummary> TIWServerController::modemSummaries() {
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
  modem.Queue = aIndex < fRouter.size() ? fRouter.load(aIndex) : 0;
  return modem;
}

TGatewayStatusSnapshot::TModem TIWServerController::modemDetail(std::size_t aIndex) {
  TGatewayStatusSnapshot::TModem detail;
  TVTSMSManagerSerialModem& modem = fModems[aIndex]->driver();
  // Active only while the modem answers: an unplugged or silent modem is not active.
  detail.State = modem.getState();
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
  detail.RetryMS = modem.serialPort().getDelayAutoConnect();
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
  try {
    std::vector<TGatewayProcess> gateways;
    if (fRegistry.gateways(gateways)) {
      status.Gateways = std::move(gateways);
    }
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_LOGMODULE_SERVERCONTROLLER,
              std::string("status: the gateway processes cannot be read: ") + e.what());
  }
  if (!status.Modems.empty()) {
    status.Modem = status.Modems.front().Detail;
  }
  status.DatabaseConnected = fDatabase->isConnected();
  status.Reconnections = fDatabase->getReconnectionCount();
  for (const auto& entry : status.Modems) {
    status.Sent += entry.Sent;
    status.SendFailures += entry.SendFailures;
  }
  status.Received = fCounters.getReceived();
  status.DecodeErrors = fCounters.getDecodeErrors();
  status.Requests = fCounters.getRequests();
  try {
    std::vector<TUnreadCount> unread;
    if (retrieveUnreadCounts(*fDatabase, unread)) {
      status.Unread = std::move(unread);
    }
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_LOGMODULE_SERVERCONTROLLER,
              std::string("status: the unread queues cannot be read: ") + e.what());
  }
  status.LastSend = fCounters.getLastSend();
  status.LastReceive = fCounters.getLastReceive();
  for (const auto& sender : fSenders) {
    status.Queue.Retries += sender->getRetries();
  }
  status.Queue.ReportsMatched = fMatcher.getMatched();
  status.Queue.ReportsUnmatched = fMatcher.getUnmatched();
  try {
    TQueueCounts counts;
    if (fQueueStore.counts(counts)) {
      std::map<std::string, std::int64_t> states;
      for (const TQueuedSMSState state : {qsQueued, qsSending, qsSent, qsDelivered, qsFailed,
                                          qsExpired, qsCancelled, qsUncertain}) {
        states[queuedSMSStateName(state)] = counts.States[state];
      }
      status.Queue.States = std::move(states);
      if (counts.OldestQueued) {
        status.Queue.OldestQueuedSeconds =
            static_cast<double>(NowUTC().totalMilliseconds() -
                                counts.OldestQueued->totalMilliseconds()) /
            1000.0;
      }
    }
  } catch (const std::exception& e) {
    logToFile(KVLL_ERROR, SC_LOGMODULE_SERVERCONTROLLER,
              std::string("status: the outgoing queue cannot be read: ") + e.what());
  }
  return status;
}
