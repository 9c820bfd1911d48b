#pragma once

#include "common/DateTime.h"
#include "modem/VTModemCapabilities.h"
#include "modem/VTModemState.h"
#include "platform/DiskSpace.h"
#include "platform/Locks.h"
#include "server/GatewayCounters.h"
#include "server/LogonThrottle.h"
#include "store/AdminOperations.h"
#include "store/GatewayProcesses.h"
#include "webframework/WebRequest.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The gateway's state at one moment, as "/status" and "/metrics" show it. Plain data.
struct TGatewayStatusSnapshot {
  struct TModem {
    bool Active = false;
    std::string Manufacturer; // empty when not known
    std::string Model;
    std::string SerialNumber;
    std::string Port;       // the serial device, "/dev/parlino/COM1"
    int SignalQuality = -1; // AT+CSQ: 0..31, 99 not known; -1 never read
    int BitErrorRate = -1;
    int Registration = -1; // AT+CREG?: 0..5; -1 never read
    std::string Operator;  // AT+COPS?: the network's name; empty when none or not known
    int StorageUsed = -1;
    int StorageTotal = -1;
    TVTModemState State = msInactive;     // Active is State == msReady
    TVTModemCapabilities Capabilities;    // Store empty: no start-up dialogue went through yet
    std::uint64_t RecoveryResyncs = 0;    // ESC and "AT"
    std::uint64_t RecoveryRestarts = 0;   // AT+CFUN=1,1
    std::uint64_t RecoveryReopens = 0;    // the port closed and opened again
    int RetryMS = 0;                      // a lost port is opened again after this
    std::optional<TDateTime> LastErrorAt; // the last failed send attempt (UTC), none before
    int LastErrorCode = 0;
    std::string LastError; // its text as the queue keeps it
  };
  // A modem of this process as the list of modems shows it.
  struct TModemEntry {
    TModemSummary Summary;
    TModem Detail;
    bool Ready = false; // takes messages now
    bool Held = false;  // takes none after failing several sends in a row, until ready again
    std::vector<std::string> SendPatterns; // empty: every number
    std::uint64_t Sent = 0;
    std::uint64_t SendFailures = 0;
  };
  std::string Version;
  double UptimeSeconds = 0;
  TModem Modem; // the first modem (the one modem of a single-modem configuration)
  std::vector<TModemEntry> Modems; // every modem of this process
  // The gateway processes sharing the database; absent when it could not be read.
  std::optional<std::vector<TGatewayProcess>> Gateways;
  bool DatabaseConnected = false;
  int Reconnections = 0;
  std::uint64_t Sent = 0;
  std::uint64_t SendFailures = 0;
  std::uint64_t Received = 0;
  std::uint64_t DecodeErrors = 0;
  std::vector<TGatewayCounters::TRequestCount> Requests;
  // The unread queue per account; absent when the database could not be read.
  std::optional<std::vector<TUnreadCount>> Unread;
  std::optional<TDateTime> LastSend; // UTC
  std::optional<TDateTime> LastReceive;
  // The outgoing queue. States and the oldest message's age are absent when the database
  // could not be read; the counters (since the start) are always there.
  struct TQueue {
    std::optional<std::map<std::string, std::int64_t>> States; // messages by state name
    std::optional<double> OldestQueuedSeconds;                 // age of the oldest queued message
    std::uint64_t Retries = 0;                                 // attempts after a message's first
    std::uint64_t ReportsMatched = 0;   // status reports matched to a sent part
    std::uint64_t ReportsUnmatched = 0; // status reports that matched nothing
  };
  TQueue Queue;
  // A disk the gateway writes to: one entry per file system, with what it holds.
  struct TDisk {
    std::string Path;              // the first place of Uses on it, as the options name it
    std::vector<std::string> Uses; // "log", "received", "sent", "database"
    std::uint64_t FreeBytes = 0;   // what the gateway's user may still write
    std::uint64_t TotalBytes = 0;
  };
  // The database's size (absent when it cannot be read) and the disks of the log folder, the
  // message folders and, with the embedded engine, the database file.
  struct TStorage {
    std::optional<std::int64_t> DatabaseBytes;
    std::vector<TDisk> Disks;
  };
  TStorage Storage;
  // Rows the housekeeping deleted since the start, by table ("smsserver_in" ...); empty when
  // it does not run.
  std::vector<std::pair<std::string, std::uint64_t>> HousekeepingDeleted;
  // The JSON API's webhook deliveries of this process since the start; absent without the API.
  struct TWebhooks {
    std::uint64_t Attempts = 0;    // posts tried
    std::uint64_t Failures = 0;    // tries that failed
    std::uint64_t DeadLetters = 0; // events put on the dead-letter list
  };
  std::optional<TWebhooks> Webhooks;
  // The opt-out list and the block lists: their entries now (-1: the database cannot tell)
  // and the sends this process refused for them since the start; absent without the lists.
  struct TNumberLists {
    std::int64_t OptOuts = -1;
    std::int64_t Blocks = -1;
    std::uint64_t RefusedOptedOut = 0;
    std::uint64_t RefusedBlocked = 0;
  };
  std::optional<TNumberLists> NumberLists;
  // The rules for received SMS: each rule's matches as the database counts them (all
  // processes; empty when it cannot be read) and what this process did since the start.
  struct TReceiveRules {
    struct TRuleMatches {
      std::int64_t Id = 0;
      std::string Name;
      std::int64_t Matches = 0;
    };
    std::vector<TRuleMatches> Rules;
    std::uint64_t Replies = 0;
    std::uint64_t RepliesHeldBack = 0;
    std::uint64_t OptOuts = 0;
    std::uint64_t OptIns = 0;
    std::uint64_t Dropped = 0;
  };
  std::optional<TReceiveRules> ReceiveRules;
  // The SMPP port of this process; absent while it is off.
  struct TSMPP {
    int Port = 0;    // the plain port
    int TlsPort = 0; // 0: none
    // The bound sessions of one account, by the kind of their bind.
    struct TAccountSessions {
      std::string Account;
      int Transmitters = 0;
      int Receivers = 0;
      int Transceivers = 0;
    };
    std::vector<TAccountSessions> Sessions; // accounts with a session, by name
    // PDUs since the start by command name ("submit_sm", "deliver_sm_resp" ...), in name order:
    // those the clients sent, and those the gateway sent.
    std::vector<std::pair<std::string, std::uint64_t>> PdusIn;
    std::vector<std::pair<std::string, std::uint64_t>> PdusOut;
  };
  std::optional<TSMPP> SMPP;
};

// The free share of a disk in percent (0 to 100; 0 for a disk of no size).
double diskFreePercent(const TGatewayStatusSnapshot::TDisk& aDisk);
// A place whose disk the status shows: what it holds ("log", "received", "sent", "database")
// and its path.
struct TDiskUse {
  std::string Use;
  std::string Path;
};
// The disks of aUses in their order, one entry per file system (told by its device) with every
// use it holds; a place whose disk cannot be asked is left out.
std::vector<TGatewayStatusSnapshot::TDisk> diskEntries(platform::IDiskSpace& aDisks,
                                                       const std::vector<TDiskUse>& aUses);

// The snapshot as the JSON document of "/status" (nlohmann-json):
//   {"version":"0.1","uptimeSeconds":12.5,"modem":{"active":true,"state":"ready",
//    "manufacturer":"ACME","model":"M1","serialNumber":"1","port":"/dev/parlino/COM1",
//    "signal":{"rssi":21,"dbm":-71,"bitErrorRate":99},"registration":{"status":1,
//    "text":"registered, home network","operator":"Parlino Net"},
//    "storage":{"used":0,"total":10},
//    "capabilities":{"store":"MT","storesOffered":["SM","ME","MT"],
//    "newMessageNotices":"2,1,0,2,0","statusReports":"+CDSI","acknowledge":false,
//    "listing":"AT+CMGL","firstIndex":1,"restart":true,"characterSets":["GSM","IRA","UCS2"],
//    "messageService":0,"subscriberId":"262019876543210","pinAttemptsLeft":3,
//    "identity":"ACME M1"},"recovery":{"resync":0,"restart":0,"reopen":0}},
//    "database":{"connected":true,
//    "reconnections":0},"counts":{"sent":1,"sendFailures":0,"received":2,"decodeErrors":0,
//    "httpRequests":[{"command":"/sendsms","status":200,"count":1}]},"unread":[{"accountId":2,
//    "account":"anna","count":1}],"lastSend":"2026-03-04T05:06:07.089Z","lastReceive":null,
//    "queue":{"states":{"queued":2,"sent":5},"oldestQueuedSeconds":12.5,"retries":1,
//    "reports":{"matched":4,"unmatched":0}},"storage":{"databaseBytes":1258291,
//    "disks":[{"path":"./log/","uses":["log","received","sent"],"freeBytes":8589934592,
//    "totalBytes":21474836480,"freePercent":40.0}]},
//    "housekeeping":{"deleted":{"smsserver_in":0,"smsserver_out":0,"smsserver_queue":12,
//    "smsserver_queueparts":15,"api_events":3}}}
// Values not known are null ("signal" when the modem never said or said 99, "capabilities"
// before the first start-up dialogue, "operator" when the modem names none). "active" is true
// only while the state is "ready".
// "modem" is the first modem; "modems" lists every modem of the process:
//   "modems":[{"name":"COM1","identity":"356938035643809","port":"/dev/parlino/COM1",
//    "state":"ready","ready":true,"held":false,"signal":{"rssi":21,"dbm":-71},"registration":{"status":1,
//    "text":"registered, home network"},"queue":0,"sendPatterns":[],"sent":1,"sendFailures":0}]
// and "gateways" every process sharing the database (null when it cannot be read):
//   "gateways":[{"name":"gw1:8989","host":"gw1","pid":4711,"httpPort":8989,"version":"0.1",
//    "started":"2026-03-04T05:06:07.089Z","heartbeatAgeSeconds":1.5,"alive":true,"self":true,
//    "modems":[{"name":"COM1",...,"signal":{...},"registration":{...},"queue":0}]}]
// and, only while the SMPP port is on, "smpp": its ports (tlsPort 0: none), the bound sessions
// of each account by the kind of their bind, and the PDUs since the start by command name,
// those the clients sent ("in") and those the gateway sent ("out"):
//   "smpp":{"port":2775,"tlsPort":0,"sessions":[{"account":"anna","transmitters":0,
//    "receivers":1,"transceivers":1}],"pdus":{"in":{"submit_sm":3,"enquire_link":1},
//    "out":{"deliver_sm":2}}}
std::string gatewayStatusJSON(const TGatewayStatusSnapshot& aStatus);
// The snapshot in the Prometheus text format (version 0.0.4): every family with HELP and
// TYPE, counters ending in "_total", label values escaped; families whose value is not
// known are left out (the "parlino_webhook_*" counters without the JSON API). The
// "parlino_modem_*" families describe the first modem; the
// "parlino_modems_*" families every modem of the process by its label modem="<name>", and
// "parlino_gateway_*" the processes sharing the database by gateway="<name>". The disks are
// told by path="<path>" and uses="log,received,sent". While the SMPP port is on,
// parlino_smpp_sessions{account="anna",bind="transceiver"} counts the bound sessions (a
// sample only for a kind of bind the account has) and
// parlino_smpp_pdus_total{direction="in",command="submit_sm"} the PDUs since the start.
std::string gatewayStatusMetrics(const TGatewayStatusSnapshot& aStatus);
// The signal strength in dBm of an AT+CSQ value 0..31 (0 stands for -113 or less, 31 for -51
// or more); nothing for 99 or a value never read.
std::optional<int> signalDbm(int aRssi);
// "registered, home network" and the other texts of the AT+CREG? status; "" for others.
std::string registrationText(int aStatus);

// Where the status comes from, and who may see it. Implemented by the server core; tests
// use an in-memory source.
class IGatewayStatusSource {
public:
  enum class TAccess { Administrator, NotAdministrator, Refused, Unavailable };
  virtual ~IGatewayStatusSource() = default;
  // Whether the account may see the status: an active administration account (type 255)
  // whose password matches (aPassword is the digest when aIsMD5). NotAdministrator: the
  // password matches, but the account is of another type, inactive or expired; Refused: no
  // such account, or a wrong password. Unavailable: the accounts cannot be read now (no
  // database).
  virtual TAccess checkAdministrator(const std::string& aUser, const std::string& aPassword,
                                     bool aIsMD5) = 0;
  virtual TGatewayStatusSnapshot statusSnapshot() = 0;
};

// "/status" and "/metrics" on the HTTP port. The account comes as smsusr and smspwd (the
// digest unless smspwdcoded is false) or with HTTP basic authentication (name and plain
// password). An administration account gets the status; anyone else 403 and an empty body.
// The right password of another account is no failed logon and is answered at once; wrong
// passwords are slowed by the logon throttle, as those of the commands: their 403 is
// held back (TWebResponse::HoldUntil), and the guesser's address is refused unchecked while
// it is slowed. While the database cannot be read, credentials that passed while it could
// are still taken (monitoring goes on during an outage); nothing else is.
// Threads: any number of HTTP workers. fCSVerified, a leaf, guards the credentials that
// passed. Source and throttle are not owned and outlive the handler.
class TGatewayHealth {
public:
  TGatewayHealth(IGatewayStatusSource& aSource, TLogonThrottle& aThrottle)
      : fSource(aSource), fThrottle(aThrottle) {}

  // Answers the request when its path is "/status" or "/metrics" (any case); false for any
  // other path, which is left alone.
  bool dispatch(const TWebRequest& aRequest, TWebResponse& aResponse) EXCLUDES(fCSVerified);

private:
  // Whether the request's account may see the status; a refusal's answer may be held back.
  bool mayShow(const TWebRequest& aRequest, TWebResponse& aResponse) EXCLUDES(fCSVerified);

  IGatewayStatusSource& fSource;
  TLogonThrottle& fThrottle;
  TCriticalSection fCSVerified;
  std::map<std::string, std::string> fVerified GUARDED_BY(fCSVerified); // name -> digest
};
