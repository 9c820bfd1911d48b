// The table of gateway processes sharing the database on the core's database side.
#include "firebird/PIBSql.h"
#include "store/BizDatabase.h"

#include <algorithm>

namespace {

constexpr std::size_t IC_MODEMSCOLUMN = 8000;
// A heartbeat older than this many of its intervals is a silent process.
constexpr int IC_SILENTINTERVALS = 3;

} // namespace

bool TBizDatabase::saveGatewayHeartbeat(const TGatewayIdentity& aGateway, int aHeartbeatSeconds,
                                        const std::string& aModemsJSON,
                                        std::chrono::seconds aForgetAfter) {
  // A list too long for its column (hundreds of modems) is left out rather than cut.
  const std::string modems = aModemsJSON.size() <= IC_MODEMSCOLUMN ? aModemsJSON : "[]";
  return guarded("saveGatewayHeartbeat", false, false, [&]() REQUIRES(fCSDatabase) {
    // In a fresh transaction: rows other processes changed since are written over, not met
    // as conflicts of an old snapshot.
    commitAndStart();
    TFbStatement& save = preparedStatement(
        "update or insert into SMSSERVER_GATEWAYS (NAME, HOST, PID, HTTPPORT, VERSION, "
        "STARTED, HEARTBEAT, HEARTBEATSECONDS, MODEMS) values (:varNAME, :varHOST, :varPID, "
        ":varHTTPPORT, :varVERSION, :varSTARTED, current_timestamp, :varHEARTBEATSECONDS, "
        ":varMODEMS) matching (NAME)");
    bindParameter(save, {aGateway.Name, aGateway.Host, aGateway.ProcessId, aGateway.HTTPPort,
                         aGateway.Version, aGateway.Started, aHeartbeatSeconds, modems});
    save.execQuery();
    TFbStatement& forget =
        preparedStatement("delete from SMSSERVER_GATEWAYS where NAME <> :varNAME and "
                          "datediff(second from HEARTBEAT to current_timestamp) > :varSECONDS");
    bindParameter(forget, {aGateway.Name, static_cast<std::int64_t>(aForgetAfter.count())});
    try {
      forget.execQuery();
    } catch (const EFbError& e) {
      if (!e.isLockConflict()) {
        throw;
      }
      // Another process writes its row right now: it is alive after all.
    }
    commitAndStart();
    return true;
  });
}

bool TBizDatabase::removeGateway(const std::string& aName) {
  return guarded("removeGateway", false, false, [&]() REQUIRES(fCSDatabase) {
    commitAndStart();
    TFbStatement& remove =
        preparedStatement("delete from SMSSERVER_GATEWAYS where NAME = :varNAME");
    bindParameter(remove, {aName});
    remove.execQuery();
    commitAndStart();
    return true;
  });
}

bool TBizDatabase::retrieveGateways(std::vector<TGatewayProcess>& aGateways) {
  const std::size_t before = aGateways.size();
  return guarded("retrieveGateways", false, false, [&]() REQUIRES(fCSDatabase) {
    aGateways.resize(before); // a run again after a lost connection starts afresh
    // The heartbeats other processes wrote since this transaction began.
    commitAndStart();
    TFbStatement& rows = preparedStatement(
        "select NAME, HOST, PID, HTTPPORT, VERSION, STARTED, HEARTBEATSECONDS, MODEMS, "
        "datediff(millisecond from HEARTBEAT to current_timestamp) from SMSSERVER_GATEWAYS "
        "order by NAME");
    rows.execQuery();
    while (!rows.eof()) {
      TGatewayProcess gateway;
      gateway.Name = rows.field(0).asString();
      gateway.Host = rows.field(1).isNull() ? "" : rows.field(1).asString();
      gateway.ProcessId = rows.field(2).isNull() ? 0 : rows.field(2).asInteger();
      gateway.HTTPPort = rows.field(3).isNull() ? 0 : rows.field(3).asInteger();
      gateway.Version = rows.field(4).isNull() ? "" : rows.field(4).asString();
      if (!rows.field(5).isNull()) {
        gateway.Started = rows.field(5).asDateTime();
      }
      gateway.HeartbeatSeconds = rows.field(6).isNull() ? 0 : rows.field(6).asInteger();
      gateway.Modems = parseModemSummaries(rows.field(7).isNull() ? "" : rows.field(7).asString());
      gateway.HeartbeatAgeSeconds =
          rows.field(8).isNull() ? 0.0 : static_cast<double>(rows.field(8).asInt64()) / 1000.0;
      gateway.Alive =
          !rows.field(8).isNull() &&
          gateway.HeartbeatAgeSeconds <
              static_cast<double>(IC_SILENTINTERVALS * std::max(1, gateway.HeartbeatSeconds));
      aGateways.push_back(std::move(gateway));
      rows.next();
    }
    rows.close();
    return true;
  });
}
