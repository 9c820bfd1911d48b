#pragma once

// The gateway processes sharing one database and their modems, as the table of gateway
// processes holds them: plain data, the JSON list of modems, the store's interface.

#include "common/DateTime.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// One modem as every gateway process shows it, its own and those of the processes sharing
// its database (written with each heartbeat into the table of gateway processes).
struct TModemSummary {
  std::string Name;
  std::string Identity;           // the IMEI it is found by or answered, else its name
  std::string Port;               // the serial device, "/dev/ttyUSB2"
  std::string State = "inactive"; // modemStateName
  int SignalQuality = -1;         // AT+CSQ: 0..31, 99 not known; -1 never read
  int Registration = -1;          // AT+CREG?: 0..5; -1 never read
  int Queue = 0;                  // messages under way through it or waiting for it
  bool operator==(const TModemSummary&) const = default;
};

// The summaries as the JSON list of the table of gateway processes:
//   [{"name":"COM1","identity":"356938035643809","port":"/dev/parlino/COM1","state":"ready",
//     "signal":21,"registration":1,"queue":0}]
std::string modemSummariesJSON(const std::vector<TModemSummary>& aModems);
// Reads such a list back; what is no such list gives none, a field missing or of another
// type its default. Pure; never throws.
std::vector<TModemSummary> parseModemSummaries(const std::string& aJSON);

// A gateway process sharing the database, as its row of the table of gateway processes says.
struct TGatewayProcess {
  std::string Name; // "host:HTTPPort"
  std::string Host;
  int ProcessId = 0;
  int HTTPPort = 0;
  std::string Version;
  std::optional<TDateTime> Started; // UTC
  double HeartbeatAgeSeconds = 0;   // by the database server's clock
  int HeartbeatSeconds = 0;         // its interval
  bool Alive = false;               // its heartbeat is younger than three of its intervals
  bool Self = false;                // the process answering
  std::vector<TModemSummary> Modems;
};

// Who a gateway process is in the table of gateway processes.
struct TGatewayIdentity {
  std::string Name; // "host:HTTPPort": one gateway process per host and HTTP port
  std::string Host;
  int ProcessId = 0;
  int HTTPPort = 0;
  std::string Version;
  TDateTime Started; // UTC
};

// The table of gateway processes sharing the database (SMSSERVER_GATEWAYS). Implemented on
// the Firebird database (TBizDatabase); tests may use another. Any thread; each operation is
// committed at once. The failure result when the database cannot be reached.
class IGatewayRegistryStore {
public:
  virtual ~IGatewayRegistryStore() = default;
  // Writes the process's row (made when missing) with the heartbeat taken now by the database
  // server's clock, and removes rows silent longer than aForgetAfter (processes long gone).
  virtual bool saveGatewayHeartbeat(const TGatewayIdentity& aGateway, int aHeartbeatSeconds,
                                    const std::string& aModemsJSON,
                                    std::chrono::seconds aForgetAfter) = 0;
  virtual bool removeGateway(const std::string& aName) = 0;
  // Every row, by name: the age of its heartbeat by the database server's clock, alive when
  // that is under three of its intervals.
  virtual bool retrieveGateways(std::vector<TGatewayProcess>& aGateways) = 0;
};
