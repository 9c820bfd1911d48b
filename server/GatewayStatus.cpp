/*
 * Builds the two answers of the health paths from one TGatewayStatusSnapshot: a JSON document for
 * "/status" and a metrics text for "/metrics". TGatewayHealth::dispatch takes only those two
 * paths, lets mayShow check the caller, takes one snapshot from fSource and passes it to
 * gatewayStatusJSON or gatewayStatusMetrics. Both walk the same snapshot section by section with
 * their own helpers; a part that is not known is null in the JSON and left out of the metrics.
 * mayShow logs on through fThrottle and the source's administrator check, and keeps the digest of
 * each administrator who passed, so that they can still be let in while the source cannot decide.
 */
#include "server/GatewayStatus.h"

#include "common/LanguageTools.h"
#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "common/UniCodeTools.h"
#include "logging/CoreLog.h"
#include "logging/KvLogger.h"
#include "server/HTTPParamRules.h"
#include "server/HTTPParams.h"
#include "store/Accounts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace {

using TJson = nlohmann::ordered_json;

constexpr const char* SC_JSONTYPE = "application/json; charset=utf-8";
// The content type of the metrics text format, version 0.0.4, which the TMetricsText output below
// follows.
constexpr const char* SC_METRICSTYPE = "text/plain; version=0.0.4; charset=utf-8";

} // namespace

// A zero total gives 0 instead of dividing by zero; otherwise, for example, 25 free of 200 bytes
// gives 12.5.
double diskFreePercent(const TGatewayStatusSnapshot::TDisk& aDisk) {
  if (aDisk.TotalBytes == 0) {
    return 0.0;
  }
  return 100.0 * static_cast<double>(aDisk.FreeBytes) / static_cast<double>(aDisk.TotalBytes);
}

// Groups aUses by the device their path lies on. The first path met on a device names its entry
// and supplies its free and total bytes, and the uses of later paths on the same device are added
// to that entry's Uses. Paths whose space cannot be read are skipped. For example, logs under
// /var/log and messages under /var/lib on one device give a single disk with path /var/log and
// both uses.
std::vector<TGatewayStatusSnapshot::TDisk> diskEntries(platform::IDiskSpace& aDisks,
                                                       const std::vector<TDiskUse>& aUses) {
  std::vector<TGatewayStatusSnapshot::TDisk> disks;
  // Kept parallel to disks, so the index of a device found here is also the index of its disk
  // entry.
  std::vector<std::uint64_t> devices; // of disks, in the same order
  for (const TDiskUse& use : aUses) {
    const platform::TDiskSpaceResult space = aDisks.spaceOf(use.Path);
    if (!space) {
      continue;
    }
    // Linear search over the devices met so far; a match only adds the use and adds no disk.
    const auto known = std::find(devices.begin(), devices.end(), space.Space.Device);
    if (known != devices.end()) {
      disks[static_cast<std::size_t>(known - devices.begin())].Uses.push_back(use.Use);
      continue;
    }
    devices.push_back(space.Space.Device);
    disks.push_back({use.Path, {use.Use}, space.Space.FreeBytes, space.Space.TotalBytes});
  }
  return disks;
}

// Turns an AT+CSQ value into dBm in steps of 2 from -113: 0 gives -113, 10 gives -93, 31 gives
// -51. Any value outside 0 to 31, a negative one or 99 for instance, gives no value, and the
// callers use that as their test of whether a signal is shown at all.
std::optional<int> signalDbm(int aRssi) {
  if (aRssi < 0 || aRssi > 31) {
    return std::nullopt;
  }
  return -113 + 2 * aRssi;
}

namespace {

// Trims spaces and tabs at both ends; an empty or all-blank text gives an empty string. Here it
// trims the base64 part of a basic Authorization header.
std::string withoutBlanks(const std::string& aText) {
  const auto first = aText.find_first_not_of(" \t");
  const auto last = aText.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : aText.substr(first, last - first + 1);
}

// The pattern quotes every separator as a literal, so the text is year-month-day, "T",
// hours:minutes:seconds.milliseconds and "Z". The time is written as given, so the callers pass
// UTC.
std::string isoTime(TDateTime aUTC) {
  TFormatSettings settings;
  initGermanFormatSettings(settings);
  return formatDateTime("yyyy\"-\"MM\"-\"dd\"T\"hh\":\"mm\":\"ss\".\"zzz\"Z\"", aUTC, settings);
}

TJson timeOrNull(const std::optional<TDateTime>& aTime) {
  // An empty optional becomes JSON null, so a time never met is shown as null and not as an epoch
  // date.
  return aTime ? TJson(isoTime(*aTime)) : TJson(nullptr);
}

double unixSeconds(TDateTime aUTC) {
  // Seconds since the Unix epoch with the fraction kept, taken through the system clock.
  return std::chrono::duration<double>(aUTC.toSystemClock().time_since_epoch()).count();
}

// A number as short as it can be written and read back exactly.
std::string number(double aValue) {
  // std::to_chars with no format writes the shortest text that reads back to the same double, for
  // example 0.5 as "0.5" and 3.0 as "3"; the 64 bytes are room enough, and on any error the text
  // is "NaN".
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  return error == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

// A label value of the text format: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& aText) {
  // For example a"b becomes a\"b and a line feed becomes the two characters \n; every other
  // character, other control characters included, is copied unchanged.
  std::string escaped;
  for (const char c : aText) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// One metric family of the text format.
class TMetricsText {
public:
  // Writes the HELP and TYPE lines of a metric. Callers write each family once and put all its
  // samples right after it, since the text format groups the samples under their family.
  void family(const std::string& aName, const char* aType, const std::string& aHelp) {
    fText += "# HELP " + aName + " " + aHelp + "\n# TYPE " + aName + " " + aType + "\n";
  }
  // The labels come without braces; empty labels give a bare name. For example sample("x",
  // "a=\"1\"", "2") appends the line x{a="1"} 2.
  void sample(const std::string& aName, const std::string& aLabels, const std::string& aValue) {
    fText += aName + (aLabels.empty() ? "" : "{" + aLabels + "}") + " " + aValue + "\n";
  }
  void single(const std::string& aName, const char* aType, const std::string& aHelp,
              const std::string& aValue) {
    // A family with a single unlabelled sample.
    family(aName, aType, aHelp);
    sample(aName, "", aValue);
  }
  const std::string& text() const { return fText; }

private:
  std::string fText;
};

} // namespace

// Names the AT+CREG? status codes 0 to 5, the same mapping the registration help texts give; any
// other code gives an empty text.
std::string registrationText(int aStatus) {
  switch (aStatus) {
  case 0:
    return "not registered";
  case 1:
    return "registered, home network";
  case 2:
    return "searching";
  case 3:
    return "registration denied";
  case 4:
    return "unknown";
  case 5:
    return "registered, roaming";
  default:
    return {};
  }
}

namespace {

TJson stringOrNull(const std::string& aText) {
  // An empty text is shown as null, as a value not known.
  return aText.empty() ? TJson(nullptr) : TJson(aText);
}

TJson numberOrNull(int aValue) {
  // A negative number is shown as null, as a value not known.
  return aValue < 0 ? TJson(nullptr) : TJson(aValue);
}

TJson capabilitiesJSON(const TVTModemCapabilities& aCaps) {
  // An empty Store makes the whole capabilities object null, whatever the other fields hold.
  if (aCaps.Store.empty()) {
    return nullptr;
  }
  // "listing" names the command the modem's messages are read with: AT+CMGR slot by slot when
  // ListingBySlot is set, AT+CMGL otherwise.
  return {{"store", aCaps.Store},
          {"storesOffered", aCaps.Stores},
          {"newMessageNotices", stringOrNull(aCaps.NewMessageNotices)},
          {"statusReports", stringOrNull(aCaps.StatusReports)},
          {"acknowledge", aCaps.Acknowledge},
          {"receiveMode", aCaps.ReceiveMode},
          {"listing", aCaps.ListingBySlot ? "AT+CMGR" : "AT+CMGL"},
          {"firstIndex", aCaps.FirstIndex},
          {"restart", aCaps.Restart},
          {"characterSets", aCaps.CharacterSets},
          {"messageService", numberOrNull(aCaps.MessageService)},
          {"subscriberId", stringOrNull(aCaps.SubscriberId)},
          {"pinAttemptsLeft", numberOrNull(aCaps.PinAttemptsLeft)},
          {"identity", stringOrNull(aCaps.Identity)}};
}

TJson signalJSON(int aRssi) {
  // An object only for an AT+CSQ value from 0 to 31, otherwise null.
  if (const auto dbm = signalDbm(aRssi)) {
    return {{"rssi", aRssi}, {"dbm", *dbm}};
  }
  return nullptr;
}

TJson registrationJSON(int aStatus) {
  // A negative status is shown as null; any status from zero up gets its text, which is empty past
  // 5.
  if (aStatus < 0) {
    return nullptr;
  }
  return {{"status", aStatus}, {"text", registrationText(aStatus)}};
}

// A modem's summary for "/status": the fields of the table's list, signal and registration
// told in full.
TJson summaryJSON(const TModemSummary& aModem) {
  // Serves both the modems of this process (in modemsJSON) and the modems of the other gateway
  // processes (in gatewaysJSON), so both lists share these keys.
  return {{"name", aModem.Name},
          {"identity", aModem.Identity},
          {"port", aModem.Port},
          {"state", aModem.State},
          {"signal", signalJSON(aModem.SignalQuality)},
          {"registration", registrationJSON(aModem.Registration)},
          {"queue", aModem.Queue}};
}

TJson modemsJSON(const std::vector<TGatewayStatusSnapshot::TModemEntry>& aModems) {
  TJson list = TJson::array();
  for (const auto& entry : aModems) {
    TJson modem = summaryJSON(entry.Summary);
    modem["ready"] = entry.Ready;
    modem["held"] = entry.Held;
    modem["sendPatterns"] = entry.SendPatterns;
    modem["sent"] = entry.Sent;
    modem["sendFailures"] = entry.SendFailures;
    // The operator is added only inside a registration object; with the registration unknown
    // (null) no operator key is written.
    if (modem["registration"].is_object()) {
      modem["registration"]["operator"] = stringOrNull(entry.Detail.Operator);
    }
    list.push_back(std::move(modem));
  }
  return list;
}

TJson gatewaysJSON(const std::optional<std::vector<TGatewayProcess>>& aGateways) {
  // No list at all is null, while a known but empty list is an empty array, so a caller can tell
  // not known from none.
  if (!aGateways) {
    return nullptr;
  }
  TJson list = TJson::array();
  for (const TGatewayProcess& gateway : *aGateways) {
    TJson modems = TJson::array();
    for (const TModemSummary& modem : gateway.Modems) {
      modems.push_back(summaryJSON(modem));
    }
    list.push_back({{"name", gateway.Name},
                    {"host", gateway.Host},
                    {"pid", gateway.ProcessId},
                    {"httpPort", gateway.HTTPPort},
                    {"version", gateway.Version},
                    {"started", timeOrNull(gateway.Started)},
                    {"heartbeatAgeSeconds", gateway.HeartbeatAgeSeconds},
                    {"alive", gateway.Alive},
                    {"self", gateway.Self},
                    {"modems", modems}});
  }
  return list;
}

// The process's own modem for "/status".
TJson modemJSON(const TGatewayStatusSnapshot::TModem& aModem) {
  // The bit error rate is only written inside the signal object, so it is left out whenever the
  // AT+CSQ value is out of range.
  TJson signal = nullptr;
  if (const auto dbm = signalDbm(aModem.SignalQuality)) {
    signal = {{"rssi", aModem.SignalQuality}, {"dbm", *dbm}, {"bitErrorRate", aModem.BitErrorRate}};
  }
  TJson registration = nullptr;
  if (aModem.Registration >= 0) {
    registration = {{"status", aModem.Registration},
                    {"text", registrationText(aModem.Registration)},
                    {"operator", stringOrNull(aModem.Operator)}};
  }
  TJson storage = nullptr;
  // A negative total stands for storage not read; then both counts are left out as one null.
  if (aModem.StorageTotal >= 0) {
    storage = {{"used", aModem.StorageUsed}, {"total", aModem.StorageTotal}};
  }
  return {{"active", aModem.Active},
          {"state", modemStateName(aModem.State)},
          {"manufacturer", aModem.Manufacturer},
          {"model", aModem.Model},
          {"serialNumber", aModem.SerialNumber},
          {"port", aModem.Port},
          {"signal", signal},
          {"registration", registration},
          {"storage", storage},
          {"capabilities", capabilitiesJSON(aModem.Capabilities)},
          {"recovery",
           {{"resync", aModem.RecoveryResyncs},
            {"restart", aModem.RecoveryRestarts},
            {"reopen", aModem.RecoveryReopens}}}};
}

// The counts since the start, the HTTP requests by command and status among them.
TJson countsJSON(const TGatewayStatusSnapshot& aStatus) {
  TJson requests = TJson::array();
  // One entry for each command and status pair that was counted.
  for (const auto& request : aStatus.Requests) {
    requests.push_back(
        {{"command", request.Command}, {"status", request.Status}, {"count", request.Count}});
  }
  return {{"sent", aStatus.Sent},
          {"sendFailures", aStatus.SendFailures},
          {"received", aStatus.Received},
          {"decodeErrors", aStatus.DecodeErrors},
          {"httpRequests", requests}};
}

TJson unreadJSON(const std::optional<std::vector<TUnreadCount>>& aUnread) {
  // Null when the unread counts are not known, an empty array when none were counted.
  if (!aUnread) {
    return nullptr;
  }
  TJson unread = TJson::array();
  for (const TUnreadCount& queue : *aUnread) {
    unread.push_back(
        {{"accountId", queue.AccountID}, {"account", queue.AccountName}, {"count", queue.Count}});
  }
  return unread;
}

TJson queueJSON(const TGatewayStatusSnapshot::TQueue& aQueue) {
  return {
      {"states", aQueue.States ? TJson(*aQueue.States) : TJson(nullptr)},
      {"oldestQueuedSeconds",
       aQueue.OldestQueuedSeconds ? TJson(*aQueue.OldestQueuedSeconds) : TJson(nullptr)},
      {"retries", aQueue.Retries},
      {"reports", {{"matched", aQueue.ReportsMatched}, {"unmatched", aQueue.ReportsUnmatched}}}};
}

TJson storageJSON(const TGatewayStatusSnapshot::TStorage& aStorage) {
  TJson disks = TJson::array();
  for (const TGatewayStatusSnapshot::TDisk& disk : aStorage.Disks) {
    disks.push_back({{"path", disk.Path},
                     {"uses", disk.Uses},
                     {"freeBytes", disk.FreeBytes},
                     {"totalBytes", disk.TotalBytes},
                     {"freePercent", std::round(diskFreePercent(disk) * 10.0) / 10.0}});
  }
  return {
      {"databaseBytes", aStorage.DatabaseBytes ? TJson(*aStorage.DatabaseBytes) : TJson(nullptr)},
      {"disks", disks}};
}

TJson housekeepingJSON(const std::vector<std::pair<std::string, std::uint64_t>>& aDeleted) {
  // An object keyed by table name; should a name occur twice, its later count replaces the earlier
  // one.
  TJson deleted = TJson::object();
  for (const auto& [table, count] : aDeleted) {
    deleted[table] = count;
  }
  return {{"deleted", deleted}};
}

// Counts by command name: {"submit_sm":3,"enquire_link":1}.
TJson commandCountsJSON(const std::vector<std::pair<std::string, std::uint64_t>>& aCounts) {
  // As in housekeepingJSON, a repeated command name keeps only its later count.
  TJson counts = TJson::object();
  for (const auto& [command, count] : aCounts) {
    counts[command] = count;
  }
  return counts;
}

TJson smppJSON(const TGatewayStatusSnapshot::TSMPP& aSMPP) {
  TJson sessions = TJson::array();
  for (const TGatewayStatusSnapshot::TSMPP::TAccountSessions& account : aSMPP.Sessions) {
    sessions.push_back({{"account", account.Account},
                        {"transmitters", account.Transmitters},
                        {"receivers", account.Receivers},
                        {"transceivers", account.Transceivers}});
  }
  // The PDU counts of both directions go into one object, in and out, each keyed by command name.
  return {{"port", aSMPP.Port},
          {"tlsPort", aSMPP.TlsPort},
          {"sessions", sessions},
          {"pdus",
           {{"in", commandCountsJSON(aSMPP.PdusIn)}, {"out", commandCountsJSON(aSMPP.PdusOut)}}}};
}

} // namespace

std::string gatewayStatusJSON(const TGatewayStatusSnapshot& aStatus) {
  // ordered_json keeps the keys in the order written here.
  TJson document = {
      {"version", aStatus.Version},
      {"uptimeSeconds", aStatus.UptimeSeconds},
      {"modem", modemJSON(aStatus.Modem)},
      {"modems", modemsJSON(aStatus.Modems)},
      {"gateways", gatewaysJSON(aStatus.Gateways)},
      {"database",
       {{"connected", aStatus.DatabaseConnected}, {"reconnections", aStatus.Reconnections}}},
      {"counts", countsJSON(aStatus)},
      {"unread", unreadJSON(aStatus.Unread)},
      {"lastSend", timeOrNull(aStatus.LastSend)},
      {"lastReceive", timeOrNull(aStatus.LastReceive)},
      {"queue", queueJSON(aStatus.Queue)},
      {"storage", storageJSON(aStatus.Storage)},
      {"housekeeping", housekeepingJSON(aStatus.HousekeepingDeleted)},
  };
  // The "smpp" key is only present while the SMPP port is on; with the port off it is absent, not
  // null.
  if (aStatus.SMPP) {
    document["smpp"] = smppJSON(*aStatus.SMPP);
  }
  // Compact output (indent -1) with non-ASCII characters kept as UTF-8; invalid UTF-8 in any text
  // is replaced rather than throwing an exception out of the request.
  return document.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

namespace {

void appendModemsMetrics(TMetricsText& m, const TGatewayStatusSnapshot& aStatus) {
  // With no modems in the list, none of these families is written, not even an empty one.
  if (aStatus.Modems.empty()) {
    return;
  }
  // Every per-modem sample carries the modem's name as its modem label.
  const auto label = [](const TModemSummary& aModem) {
    return "modem=\"" + labelValue(aModem.Name) + "\"";
  };
  m.family("parlino_modems_info", "gauge", "The identity and the port of each modem.");
  for (const auto& entry : aStatus.Modems) {
    m.sample("parlino_modems_info",
             label(entry.Summary) + ",identity=\"" + labelValue(entry.Summary.Identity) +
                 "\",port=\"" + labelValue(entry.Summary.Port) + "\"",
             "1");
  }
  m.family("parlino_modems_state", "gauge", "Whether each modem is in this state (1) or not (0).");
  // For each modem one sample per state of IC_MODEMSTATES, 1 only where the summary's State text
  // equals that state's name; a State that matches no name gives all zeros.
  for (const auto& entry : aStatus.Modems) {
    for (const TVTModemState state : IC_MODEMSTATES) {
      m.sample("parlino_modems_state",
               label(entry.Summary) + ",state=\"" + modemStateName(state) + "\"",
               entry.Summary.State == modemStateName(state) ? "1" : "0");
    }
  }
  // One sample per modem.
  const auto perModem = [&](const char* aName, const char* aType, const char* aHelp, auto aValue) {
    m.family(aName, aType, aHelp);
    for (const auto& entry : aStatus.Modems) {
      m.sample(aName, label(entry.Summary), aValue(entry));
    }
  };
  const auto flag = [](bool aSet) { return std::string(aSet ? "1" : "0"); };
  perModem("parlino_modems_ready", "gauge", "Whether each modem takes messages now (1) or not (0).",
           [&](const auto& aEntry) { return flag(aEntry.Ready); });
  // The modems that have said it; the family only when one has.
  const auto known = [&](const char* aName, const char* aHelp, auto aValue) {
    bool first = true;
    for (const auto& entry : aStatus.Modems) {
      if (const std::optional<int> value = aValue(entry.Summary)) {
        if (first) {
          m.family(aName, "gauge", aHelp);
          first = false;
        }
        m.sample(aName, label(entry.Summary), std::to_string(*value));
      }
    }
  };
  known("parlino_modems_signal_quality",
        "Received signal strength of each modem as it reports it with AT+CSQ (0 to 31).",
        [](const TModemSummary& aModem) {
          // Only values that signalDbm accepts (0 to 31) are shown.
          return signalDbm(aModem.SignalQuality) ? std::optional<int>(aModem.SignalQuality)
                                                 : std::nullopt;
        });
  known("parlino_modems_registration_status",
        "Network registration of each modem from AT+CREG? (0 not registered, 1 home network, "
        "2 searching, 3 denied, 4 unknown, 5 roaming).",
        [](const TModemSummary& aModem) {
          // Only statuses from zero up; a negative status means not known.
          return aModem.Registration >= 0 ? std::optional<int>(aModem.Registration) : std::nullopt;
        });
  perModem("parlino_modems_queue_messages", "gauge",
           "Messages under way through each modem or waiting for it.",
           [](const auto& aEntry) { return std::to_string(aEntry.Summary.Queue); });
  perModem("parlino_modems_held", "gauge",
           "Whether each modem takes no messages after failing several sends in a row (1).",
           [&](const auto& aEntry) { return flag(aEntry.Held); });
  perModem("parlino_modems_sent_total", "counter", "SMS each modem sent since the start.",
           [](const auto& aEntry) { return std::to_string(aEntry.Sent); });
  perModem("parlino_modems_send_failures_total", "counter",
           "Sends through each modem that failed since the start.",
           [](const auto& aEntry) { return std::to_string(aEntry.SendFailures); });
}

void appendGatewaysMetrics(TMetricsText& m, const TGatewayStatusSnapshot& aStatus) {
  // Nothing while the gateway list is not known; a known but empty list still writes the families,
  // with no samples.
  if (!aStatus.Gateways) {
    return;
  }
  m.family("parlino_gateway_up", "gauge",
           "Whether each gateway process sharing the database is alive (1: its heartbeat is "
           "recent) or silent (0).");
  for (const TGatewayProcess& gateway : *aStatus.Gateways) {
    m.sample("parlino_gateway_up", "gateway=\"" + labelValue(gateway.Name) + "\"",
             gateway.Alive ? "1" : "0");
  }
  m.family("parlino_gateway_heartbeat_age_seconds", "gauge",
           "Seconds since each gateway process sharing the database wrote its heartbeat.");
  for (const TGatewayProcess& gateway : *aStatus.Gateways) {
    m.sample("parlino_gateway_heartbeat_age_seconds",
             "gateway=\"" + labelValue(gateway.Name) + "\"", number(gateway.HeartbeatAgeSeconds));
  }
  m.family("parlino_gateway_modems", "gauge",
           "Modems of each gateway process sharing the database, by state.");
  for (const TGatewayProcess& gateway : *aStatus.Gateways) {
    // The states are counted in a std::map, so they come out sorted by name, and a state that no
    // modem is in gives no sample.
    std::map<std::string, int> states;
    for (const TModemSummary& modem : gateway.Modems) {
      ++states[modem.State];
    }
    for (const auto& [state, count] : states) {
      m.sample("parlino_gateway_modems",
               "gateway=\"" + labelValue(gateway.Name) + "\",state=\"" + labelValue(state) + "\"",
               std::to_string(count));
    }
  }
}

// The process's own modem: its state, recovery, identity, signal, network and storage.
void appendModemMetrics(TMetricsText& m, const TGatewayStatusSnapshot::TModem& aModem) {
  m.single("parlino_modem_active", "gauge", "Whether the modem is active (1) or not (0).",
           aModem.Active ? "1" : "0");
  m.family("parlino_modem_state", "gauge", "Whether the modem is in this state (1) or not (0).");
  // One sample per state, so exactly one of them is 1 when State is one of IC_MODEMSTATES.
  for (const TVTModemState state : IC_MODEMSTATES) {
    m.sample("parlino_modem_state", "state=\"" + std::string(modemStateName(state)) + "\"",
             state == aModem.State ? "1" : "0");
  }
  m.family("parlino_modem_recovery_steps_total", "counter",
           "Steps taken to bring back a modem that stopped answering, by step: ESC and AT, "
           "a restart (AT+CFUN=1,1), the port opened anew.");
  m.sample("parlino_modem_recovery_steps_total", "step=\"resync\"",
           std::to_string(aModem.RecoveryResyncs));
  m.sample("parlino_modem_recovery_steps_total", "step=\"restart\"",
           std::to_string(aModem.RecoveryRestarts));
  m.sample("parlino_modem_recovery_steps_total", "step=\"reopen\"",
           std::to_string(aModem.RecoveryReopens));
  // Always written, with empty label values when the identity is not known.
  m.family("parlino_modem_info", "gauge", "The identity and the port of the modem.");
  m.sample("parlino_modem_info",
           "manufacturer=\"" + labelValue(aModem.Manufacturer) + "\",model=\"" +
               labelValue(aModem.Model) + "\",serial_number=\"" + labelValue(aModem.SerialNumber) +
               "\",port=\"" + labelValue(aModem.Port) + "\"",
           "1");
  // Both signal metrics only when the AT+CSQ value is from 0 to 31, the same test as the JSON's.
  if (const auto dbm = signalDbm(aModem.SignalQuality)) {
    m.single("parlino_modem_signal_quality", "gauge",
             "Received signal strength as the modem reports it with AT+CSQ (0 to 31).",
             std::to_string(aModem.SignalQuality));
    m.single("parlino_modem_signal_dbm", "gauge", "Received signal strength in dBm.",
             std::to_string(*dbm));
  }
  if (aModem.Registration >= 0) {
    m.single("parlino_modem_registration_status", "gauge",
             "Network registration from AT+CREG? (0 not registered, 1 home network, "
             "2 searching, 3 denied, 4 unknown, 5 roaming).",
             std::to_string(aModem.Registration));
  }
  // An operator name only when the modem gave one.
  if (!aModem.Operator.empty()) {
    m.family("parlino_modem_operator_info", "gauge",
             "The network operator the modem names with AT+COPS?.");
    m.sample("parlino_modem_operator_info", "operator=\"" + labelValue(aModem.Operator) + "\"",
             "1");
  }
  // A negative total means the storage was not read; then neither the used nor the size metric is
  // written.
  if (aModem.StorageTotal >= 0) {
    m.single("parlino_modem_storage_used_messages", "gauge",
             "Message slots of the modem's storage in use.", std::to_string(aModem.StorageUsed));
    m.single("parlino_modem_storage_size_messages", "gauge",
             "Message slots of the modem's storage.", std::to_string(aModem.StorageTotal));
  }
}

// The SMS and HTTP requests counted since the start, the unread queues and the last send
// and receive.
void appendTrafficMetrics(TMetricsText& m, const TGatewayStatusSnapshot& aStatus) {
  m.single("parlino_sms_sent_total", "counter", "SMS sent since the start.",
           std::to_string(aStatus.Sent));
  m.single("parlino_sms_send_failures_total", "counter", "Sends that failed since the start.",
           std::to_string(aStatus.SendFailures));
  m.single("parlino_sms_received_total", "counter", "SMS received and stored since the start.",
           std::to_string(aStatus.Received));
  m.single("parlino_sms_decode_errors_total", "counter",
           "Received PDUs that could not be decoded since the start.",
           std::to_string(aStatus.DecodeErrors));
  // No family while no request has been counted.
  if (!aStatus.Requests.empty()) {
    m.family("parlino_http_requests_total", "counter",
             "HTTP requests of the commands since the start, by command and status.");
    for (const auto& request : aStatus.Requests) {
      m.sample("parlino_http_requests_total",
               "command=\"" + labelValue(request.Command) + "\",status=\"" +
                   std::to_string(request.Status) + "\"",
               std::to_string(request.Count));
    }
  }
  // Nothing while the unread counts are not known; a known empty list writes the family without
  // samples.
  if (aStatus.Unread) {
    m.family("parlino_sms_unread", "gauge", "SMS queued for an account and not fetched yet.");
    for (const TUnreadCount& queue : *aStatus.Unread) {
      m.sample("parlino_sms_unread",
               "account=\"" + labelValue(queue.AccountName) + "\",account_id=\"" +
                   std::to_string(queue.AccountID) + "\"",
               std::to_string(queue.Count));
    }
  }
  // Each timestamp only when such an SMS has occurred since the start.
  if (aStatus.LastSend) {
    m.single("parlino_last_send_timestamp_seconds", "gauge",
             "Time of the last SMS sent, in seconds since 1970 (UTC).",
             number(unixSeconds(*aStatus.LastSend)));
  }
  if (aStatus.LastReceive) {
    m.single("parlino_last_receive_timestamp_seconds", "gauge",
             "Time of the last SMS received, in seconds since 1970 (UTC).",
             number(unixSeconds(*aStatus.LastReceive)));
  }
}

void appendQueueMetrics(TMetricsText& m, const TGatewayStatusSnapshot::TQueue& aQueue) {
  // The queue's counts by state only when they are known.
  if (aQueue.States) {
    m.family("parlino_queue_messages", "gauge", "Messages of the outgoing queue by state.");
    for (const auto& [state, count] : *aQueue.States) {
      m.sample("parlino_queue_messages", "state=\"" + labelValue(state) + "\"",
               std::to_string(count));
    }
  }
  if (aQueue.OldestQueuedSeconds) {
    m.single("parlino_queue_oldest_queued_seconds", "gauge",
             "Age of the oldest message still queued, in seconds.",
             number(*aQueue.OldestQueuedSeconds));
  }
  m.single("parlino_queue_retries_total", "counter",
           "Send attempts after a message's first since the start.",
           std::to_string(aQueue.Retries));
  m.family("parlino_status_reports_total", "counter",
           "Status reports since the start, matched to a sent part or not.");
  m.sample("parlino_status_reports_total", "result=\"matched\"",
           std::to_string(aQueue.ReportsMatched));
  m.sample("parlino_status_reports_total", "result=\"unmatched\"",
           std::to_string(aQueue.ReportsUnmatched));
}

// The sends the lists refused by reason, and the entries on the lists when they are known.
void appendNumberListsMetrics(TMetricsText& m,
                              const std::optional<TGatewayStatusSnapshot::TNumberLists>& aLists) {
  // Nothing while the number lists are off or not known.
  if (!aLists) {
    return;
  }
  m.family("parlino_sends_refused_total", "counter",
           "Sends refused before they were queued since the start, by the list that held them.");
  m.sample("parlino_sends_refused_total", "reason=\"opted_out\"",
           std::to_string(aLists->RefusedOptedOut));
  m.sample("parlino_sends_refused_total", "reason=\"blocked\"",
           std::to_string(aLists->RefusedBlocked));
  // Entry counts only when both are known (not negative), so the two samples always come together.
  if (aLists->OptOuts >= 0 && aLists->Blocks >= 0) {
    m.family("parlino_list_entries", "gauge", "Entries on the opt-out list and the block lists.");
    m.sample("parlino_list_entries", "list=\"optout\"", std::to_string(aLists->OptOuts));
    m.sample("parlino_list_entries", "list=\"block\"", std::to_string(aLists->Blocks));
  }
}

// The rules for received SMS: matches per rule, the automatic replies, the opt-out keywords
// and the SMS of blocked senders.
void appendReceiveRulesMetrics(TMetricsText& m,
                               const std::optional<TGatewayStatusSnapshot::TReceiveRules>& aRules) {
  // Nothing while the rules for received SMS are not known.
  if (!aRules) {
    return;
  }
  m.family("parlino_rule_matches_total", "counter",
           "Received SMS each rule matched, counted by every gateway process on the database.");
  // One sample per rule, labelled by both its name and its id, so two rules of one name stay
  // apart.
  for (const auto& rule : aRules->Rules) {
    m.sample("parlino_rule_matches_total",
             "rule=\"" + labelValue(rule.Name) + "\",id=\"" + std::to_string(rule.Id) + "\"",
             std::to_string(rule.Matches));
  }
  m.family("parlino_rule_replies_total", "counter",
           "Automatic replies to received SMS since the start: queued, or held back by the pause "
           "between two replies to one sender.");
  m.sample("parlino_rule_replies_total", "outcome=\"queued\"", std::to_string(aRules->Replies));
  m.sample("parlino_rule_replies_total", "outcome=\"held_back\"",
           std::to_string(aRules->RepliesHeldBack));
  m.family("parlino_optout_keywords_total", "counter",
           "Senders put on the opt-out list (out) or taken off it (in) by a keyword since the "
           "start.");
  m.sample("parlino_optout_keywords_total", "change=\"out\"", std::to_string(aRules->OptOuts));
  m.sample("parlino_optout_keywords_total", "change=\"in\"", std::to_string(aRules->OptIns));
  m.single("parlino_received_dropped_total", "counter",
           "Received SMS from blocked senders, stored as blocked and delivered to no account, "
           "since the start.",
           std::to_string(aRules->Dropped));
}

// The database's size, the disks' room and what the housekeeping deleted.
void appendStorageMetrics(TMetricsText& m, const TGatewayStatusSnapshot& aStatus) {
  if (aStatus.Storage.DatabaseBytes) {
    m.single("parlino_database_size_bytes", "gauge", "Size of the database in bytes.",
             std::to_string(*aStatus.Storage.DatabaseBytes));
  }
  // Writes one family with a sample per disk, or nothing while no disk is known.
  const auto perDisk = [&](const char* aName, const char* aHelp, auto aValue) {
    if (aStatus.Storage.Disks.empty()) {
      return;
    }
    m.family(aName, "gauge", aHelp);
    for (const TGatewayStatusSnapshot::TDisk& disk : aStatus.Storage.Disks) {
      std::string uses;
      // The uses joined with commas, for example logs and messages give "logs,messages".
      for (const std::string& use : disk.Uses) {
        uses += (uses.empty() ? "" : ",") + use;
      }
      m.sample(aName, "path=\"" + labelValue(disk.Path) + "\",uses=\"" + labelValue(uses) + "\"",
               std::to_string(aValue(disk)));
    }
  };
  perDisk("parlino_disk_free_bytes",
          "Bytes the gateway may still write on each disk it uses (logs, received and sent "
          "messages, the embedded engine's database file).",
          [](const auto& aDisk) { return aDisk.FreeBytes; });
  perDisk("parlino_disk_size_bytes", "Size of each disk the gateway uses, in bytes.",
          [](const auto& aDisk) { return aDisk.TotalBytes; });
  // No family while the housekeeping has deleted nothing.
  if (!aStatus.HousekeepingDeleted.empty()) {
    m.family("parlino_housekeeping_deleted_total", "counter",
             "Rows the housekeeping deleted since the start, by table.");
    for (const auto& [table, count] : aStatus.HousekeepingDeleted) {
      m.sample("parlino_housekeeping_deleted_total", "table=\"" + labelValue(table) + "\"",
               std::to_string(count));
    }
  }
}

// The SMPP port's bound sessions (a sample for each kind of bind an account has) and the PDUs
// counted since the start; nothing while the port is off.
void appendSMPPMetrics(TMetricsText& m, const std::optional<TGatewayStatusSnapshot::TSMPP>& aSMPP) {
  if (!aSMPP) {
    return;
  }
  m.family("parlino_smpp_sessions", "gauge",
           "Bound sessions of the SMPP port, by account and kind of bind.");
  for (const TGatewayStatusSnapshot::TSMPP::TAccountSessions& account : aSMPP->Sessions) {
    const std::pair<const char*, int> binds[] = {{"transmitter", account.Transmitters},
                                                 {"receiver", account.Receivers},
                                                 {"transceiver", account.Transceivers}};
    for (const auto& [bind, count] : binds) {
      // A kind of bind with no session gives no sample, so an account without sessions shows no
      // line at all.
      if (count > 0) {
        m.sample("parlino_smpp_sessions",
                 "account=\"" + labelValue(account.Account) + "\",bind=\"" + bind + "\"",
                 std::to_string(count));
      }
    }
  }
  // The family is written even if no PDU was counted in either direction.
  m.family("parlino_smpp_pdus_total", "counter",
           "PDUs of the SMPP port since the start, by direction (in: sent by the clients, out: "
           "sent by the gateway) and command.");
  const auto pdus = [&](const char* aDirection,
                        const std::vector<std::pair<std::string, std::uint64_t>>& aCounts) {
    for (const auto& [command, count] : aCounts) {
      m.sample("parlino_smpp_pdus_total",
               std::string("direction=\"") + aDirection + "\",command=\"" + labelValue(command) +
                   "\"",
               std::to_string(count));
    }
  };
  pdus("in", aSMPP->PdusIn);
  pdus("out", aSMPP->PdusOut);
}

} // namespace

// Sections are appended in a fixed order, each writing its own families once; optional parts
// (webhooks, SMPP, receive rules, number lists) add nothing while they are absent.
std::string gatewayStatusMetrics(const TGatewayStatusSnapshot& aStatus) {
  TMetricsText m;
  m.family("parlino_info", "gauge", "The version of the gateway.");
  m.sample("parlino_info", "version=\"" + labelValue(aStatus.Version) + "\"", "1");
  m.single("parlino_uptime_seconds", "gauge", "Seconds since the gateway started.",
           number(aStatus.UptimeSeconds));
  appendModemMetrics(m, aStatus.Modem);
  appendModemsMetrics(m, aStatus);
  appendGatewaysMetrics(m, aStatus);
  m.single("parlino_database_connected", "gauge",
           "Whether the database is connected (1) or not (0).",
           aStatus.DatabaseConnected ? "1" : "0");
  m.single("parlino_database_reconnections_total", "counter",
           "Database connections restored since the start.", std::to_string(aStatus.Reconnections));
  appendTrafficMetrics(m, aStatus);
  appendQueueMetrics(m, aStatus.Queue);
  appendStorageMetrics(m, aStatus);
  if (aStatus.Webhooks) {
    m.single("parlino_webhook_attempts_total", "counter", "Webhook posts tried since the start.",
             std::to_string(aStatus.Webhooks->Attempts));
    m.single("parlino_webhook_failures_total", "counter",
             "Webhook tries that failed since the start (no 2xx answer, or no webhook).",
             std::to_string(aStatus.Webhooks->Failures));
    m.single("parlino_webhook_dead_letters_total", "counter",
             "Webhook events put on the dead-letter list since the start.",
             std::to_string(aStatus.Webhooks->DeadLetters));
  }
  appendSMPPMetrics(m, aStatus.SMPP);
  appendReceiveRulesMetrics(m, aStatus.ReceiveRules);
  appendNumberListsMetrics(m, aStatus.NumberLists);
  return m.text();
}

// Claims only "/status" and "/metrics", matched without regard to case; any other path returns
// false and stays with the other handlers.
bool TGatewayHealth::dispatch(const TWebRequest& aRequest, TWebResponse& aResponse) {
  const std::string path = lowerAscii(aRequest.Path);
  if (path != "/status" && path != "/metrics") {
    return false;
  }
  // Set before the logon check, so a refusal is not cached either.
  aResponse.setHeader("Cache-Control", "no-store");
  if (!mayShow(aRequest, aResponse)) {
    // A refusal has status 403 and an empty body whatever the reason, a throttled logon included.
    aResponse.Status = 403;
    aResponse.Body.clear();
    return true;
  }
  // The snapshot is only taken once the caller has passed, one snapshot per request.
  const TGatewayStatusSnapshot status = fSource.statusSnapshot();
  aResponse.Status = 200;
  if (path == "/status") {
    aResponse.ContentType = SC_JSONTYPE;
    aResponse.Body = gatewayStatusJSON(status);
  } else {
    aResponse.ContentType = SC_METRICSTYPE;
    aResponse.Body = gatewayStatusMetrics(status);
  }
  return true;
}

namespace {

// The logon of a status request: HTTP basic authentication (a plain password), or the
// commands' parameters smsusr and smspwd (an MD5 digest unless smspwdcoded says otherwise).
TSMSCommandParams statusCredentials(const TWebRequest& aRequest, bool& aIsMD5) {
  // A header with the scheme "basic" (in any case) is decoded from base64 and split at the first
  // colon, so the password may hold colons; with no colon the user stays empty and the request is
  // refused. With such a header the parameters are not read at all.
  TSMSCommandParams credentials;
  aIsMD5 = true;
  const std::string authorization = aRequest.getHeader("Authorization");
  if (lowerAscii(authorization.substr(0, 6)) == "basic ") {
    const std::string decoded = decodeBase64Bytes(withoutBlanks(authorization.substr(6)));
    const auto colon = decoded.find(':');
    if (colon != std::string::npos) {
      credentials.User = decoded.substr(0, colon);
      credentials.Password = decoded.substr(colon + 1);
      aIsMD5 = false;
    }
  } else {
    // Without basic authentication the parameters come from the query fields and the body; a
    // missing smspwdcoded counts as true, the password being an MD5 digest.
    const TSMSCommandParams params = readSMSCommandParams(aRequest.QueryFields, aRequest.Body);
    credentials.User = params.User;
    credentials.Password = params.Password;
    aIsMD5 = readBooleanText(params.PasswordCoded, true);
  }
  return credentials;
}

} // namespace

bool TGatewayHealth::mayShow(const TWebRequest& aRequest, TWebResponse& aResponse) {
  // The answer comes from the source's check and fThrottle together: the throttle may refuse
  // before any check, the source decides for the others, and the cache in fVerified stands in
  // while the source cannot decide.
  bool isMD5 = true;
  const TSMSCommandParams credentials = statusCredentials(aRequest, isMD5);
  if (credentials.User.empty()) {
    // Returns before the throttle is asked, so a request with no user counts as no failed logon.
    return false; // no logon: nothing to slow
  }
  // Slowed like the commands and the logon page: the guesser's own keys refuse it
  // unchecked, a right password from elsewhere is checked at once.
  const TParamFault fault = checkCredentialParams(credentials);
  const TLogonThrottle::TTicket ticket =
      fThrottle.admit(credentials.User, aRequest.RemoteAddr, !fault || fault.Name != "smsusr");
  if (ticket.Refused) {
    aResponse.HoldUntil = ticket.CheckAt;
    Logger().warn(SC_LOGMODULE_SERVERCONTROLLER, "status request from " + aRequest.RemoteAddr +
                                                     " refused unchecked, too many failed logons");
    return false;
  }
  // Stays Refused when the parameters have a fault, so faulty parameters fail without the source
  // being asked.
  IGatewayStatusSource::TAccess access = IGatewayStatusSource::TAccess::Refused;
  if (!fault) {
    try {
      access = fSource.checkAdministrator(credentials.User, credentials.Password, isMD5);
    } catch (const std::exception& e) {
      Logger().error(SC_LOGMODULE_SERVERCONTROLLER, std::string("status: ") + e.what());
      // A failing check counts as undecided, neither passed nor failed.
      access = IGatewayStatusSource::TAccess::Unavailable;
    }
  }
  // The digest is stored and compared in one form, MD5, whether the password came plain (basic) or
  // as a digest.
  const std::string digest = isMD5 ? credentials.Password : encodeMD5(credentials.Password);
  switch (access) {
  case IGatewayStatusSource::TAccess::Administrator: {
    fThrottle.passed(ticket);
    TScopedLock lock(fCSVerified);
    // Kept so that this administrator can still be let in while the source cannot check.
    fVerified[credentials.User] = digest;
    return true;
  }
  case IGatewayStatusSource::TAccess::NotAdministrator:
    // The right password of an account that may not see the status: refused, but no guess.
    fThrottle.passed(ticket);
    return false;
  case IGatewayStatusSource::TAccess::Unavailable: {
    // While the source cannot decide, only a user who passed earlier and gives the same digest is
    // let in; the comparison takes the same time however many characters match.
    fThrottle.undecided(ticket);
    TScopedLock lock(fCSVerified);
    const auto found = fVerified.find(credentials.User);
    return found != fVerified.end() && equalsInConstantTime(found->second, digest);
  }
  case IGatewayStatusSource::TAccess::Refused:
    break;
  }
  // A wrong password, or an account that may not see the status: answered alike.
  aResponse.HoldUntil = fThrottle.failed(ticket);
  TScopedLock lock(fCSVerified);
  // Removing the cached digest means that after a failed logon the user is not let in on the cache
  // while the source is unavailable.
  fVerified.erase(credentials.User);
  return false;
}
