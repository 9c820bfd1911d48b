#pragma once

#include "common/RegistryFile.h"
#include "logging/KvLoggerTypes.h"

#include <string>
#include <vector>

// The option values the server reads from its options store at start-up. The initial values
// are those in force when the store cannot be opened at all; the defaults of the store's
// missing values are applied by readServerOptions.
struct TServerOptions {
  std::string DatabaseName;
  std::string DatabaseHost;
  int DatabasePort = 0;
  std::string DatabaseUsername;
  std::string DatabasePassword;
  std::string DatabaseRole;
  std::string DatabaseEncoding;
  int HTTPPort = 8080;
  // The address the HTTP ports bind: an IPv4 or IPv6 address or a host name; "" every IPv4
  // address (0.0.0.0).
  std::string HTTPListen;
  // The HTTPS port (0: none) with its certificate (PEM, the chain after it) and key files; with
  // HTTPSOnly the plain port refuses what carries passwords.
  int HTTPSPort = 0;
  std::string TLSCertificate;
  std::string TLSKey;
  bool HTTPSOnly = false;
  // The SMPP port (0: off) and its TLS port (0: none; the HTTPS port's certificate), on
  // SMPPListen ("": HTTPListen's address). A session that sends nothing for SMPPIdleSeconds is
  // closed; the gateway asks with enquire_link after half of it. At most SMPPWindow deliver_sm
  // of a session wait for their answer. Sessions: at most SMPPMaxSessions in all and
  // SMPPMaxSessionsPerAddress from one client address.
  int SMPPPort = 0;
  int SMPPSPort = 0;
  std::string SMPPListen;
  int SMPPIdleSeconds = 120;
  int SMPPWindow = 10;
  int SMPPMaxSessions = 64;
  int SMPPMaxSessionsPerAddress = 16;
  // The addresses by which browsers reach the pages through a proxy in front of the gateway
  // ("https://sms.example.com"): a page submission may come from them as from the gateway's own
  // ports.
  std::vector<std::string> PublicAddresses;
  std::string LogPath = "./log/";
  TKvLoggerLevel LogLevel = KVLL_TRACE;
  bool LogToServer = false;
  std::string LogServerHost;
  int LogServerPort = 0;
  std::string LogServerUser;
  std::string LogServerPasswd;
  TKvLoggerLevel LogServerLevel = KVLL_TRACE;
  std::string LogServerMachineIdent;
  std::string WebAppStartCmd;
  std::string WebAppExecCmd = "EXEC";
  std::string WebAppURLBase;
  std::string SerialDeviceDir = "/dev/parlino";
  int SMSCheckIntervall = 60000; // ms between two reads of the modem memory
  // How the modems pass received SMS and status reports on: "auto" (handed over on the line
  // and acknowledged once stored where a modem offers it, else from its store), "direct"
  // (the same, with a warning where a modem does not offer it), "stored".
  std::string ReceiveMode = "auto";
  int MaxSMSParts = 6;           // parts of a long SMS sent by "/sendsms", 1..IC_MAXSMSPARTSOPTION
  int ConcatTimeoutMinutes = 60; // how long received parts wait for the rest of their message
  // Keys handed out from generators cached in the process (only where one process owns the
  // database); off: each key from its database generator at insert time.
  bool CachedGenerators = false;
  // Where the modems configured with an imei are looked for, and the tty lock files' folder.
  std::vector<std::string> SerialDevicePatterns{"/dev/serial/by-id/*", "/dev/ttyUSB*",
                                                "/dev/ttyACM*"};
  std::string SerialLockDir = "/var/lock";
  int HeartbeatSeconds = 10; // how often the process writes its row of the gateway processes
  // How long a claim of a queued message holds without being renewed: another process takes
  // over the claims of a process that ended once their lease is over (2..3600).
  int LeaseSeconds = 30;
  // The outgoing queue.
  int ClientRefHours = 24;      // how long a clientref names its message (at least 1)
  bool StatusReports = true;    // every SMS asks for a status report
  long long MaxQueued = 100000; // messages queued or being sent at most (at least 1)
  // Messages of one account queued or being sent at most: its share of the queue (0: none).
  long long MaxQueuedPerAccount = 10000;
  // How far ahead a message may be scheduled (the API's sendAt), in days (1..3650).
  int MaxScheduleDays = 365;
  // The pauses between the attempts of a message the gateway owns, in milliseconds; the last
  // one repeats.
  std::vector<int> SendRetryPausesMs = {10000, 30000, 60000, 300000, 900000};
  // Days the housekeeping keeps received SMS, sent SMS, ended messages of the queue and webhook
  // events (delivered, dead letters); 0 keeps them for ever.
  int KeepReceivedDays = 0;
  int KeepSentDays = 0;
  int KeepQueueDays = 90;
  int KeepEventsDays = 90;
  // The zone the pages show times in, an IANA name ("Europe/Berlin") as written; "" the zone the
  // process was started with. What is stored and logged stays UTC. The process keeps that zone
  // for a name the system does not know (platform::isKnownTimeZone).
  std::string TimeZone;
  // The rules for received SMS: at most one automatic reply per sender and rule within
  // RuleReplyPauseMinutes; the first words that put the sender on the opt-out list of the
  // account that sent to it last (of every account with OptOutAllAccounts) and take it off
  // again, each list separated by commas; the confirmations sent back ("" none).
  int RuleReplyPauseMinutes = 10;
  std::string OptOutKeywords = "STOP,STOPP,ABMELDEN,ENDE";
  std::string OptInKeywords = "START";
  bool OptOutAllAccounts = false;
  std::string OptOutConfirmation =
      "Sie sind abgemeldet und erhalten keine SMS mehr von uns. Mit START melden Sie sich wieder "
      "an.";
  std::string OptInConfirmation =
      "Sie sind wieder angemeldet und erhalten SMS von uns. Mit STOP melden Sie sich ab.";
};

// The most parts "MaxSMSParts" allows: a sent SMS is stored as one row whose text (4000
// characters) and PDUs (8000 characters, about 310 a part) must fit their columns.
inline constexpr int IC_MAXSMSPARTSOPTION = 20;

inline constexpr const char* SC_OPTIONSKEY = "HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino";
inline constexpr const char* SC_OPTIONSSUBKEY = "Options";
inline constexpr const char* SC_DEFAULTOPTIONSFILE = "/etc/parlino/parlino.reg";

// Reads the options file at aPath into aOptions, in the fixed order of the values. A missing
// file or key gives the defaults (the key is created when the folder permits); a file that
// cannot be read leaves aOptions as it is; a value of another type than text ends the reading
// there, the later values keeping what they had. Never throws.
void readServerOptions(const std::string& aPath, TServerOptions& aOptions);

// The TimeZone option of the options file at aPath as readServerOptions reads it ("" without
// the file, its key or the value), without creating anything: main() sets the process's zone
// with it before any thread starts. Never throws.
std::string readTimeZoneOption(const std::string& aPath);

// "HKEY_LOCAL_MACHINE\Software\brevant\Parlino\Options": the key of the options' values.
std::string serverOptionsKeyPath();

class TOptionsNotes;
// Reads the values of the options key (null when the file has none) as readServerOptions
// does, for the options check: notes every option name it reads and every value it does not
// take as written with what it uses instead; a value of another type than text is noted, and
// the values after it are read all the same. Never throws.
void readServerOptionValues(const registry::TRegKey* aValues, TServerOptions& aOptions,
                            TOptionsNotes& aNotes);
