/*
 * Tests the gateway status renderings and the status endpoint. fullStatus fills one snapshot with
 * a value in every part, and a default-constructed snapshot stands for nothing known.
 * gatewayStatusJSON output is parsed and compared part by part, while gatewayStatusMetrics output
 * is searched for exact runs of lines and passed to promtool when it is installed. diskEntries is
 * fed a fake disk source. TGatewayHealth is driven through dispatch with a fake
 * IGatewayStatusSource and a TLogonThrottle on a controlled clock, to show who is let in, when a
 * snapshot is gathered and how wrong passwords are held back.
 */
#include "server/GatewayStatus.h"

#include "common/UniCodeTools.h"
#include "store/Accounts.h"
#include "tests/fakes/FakeDiskSpace.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace {

using TAccess = IGatewayStatusSource::TAccess;

// Names carry quotes, backslashes and a newline so both renderings must escape them; the tests
// below compare against these exact numbers.
TGatewayStatusSnapshot fullStatus() {
  TGatewayStatusSnapshot status;
  status.Version = "0.1";
  status.UptimeSeconds = 12.5;
  TGatewayStatusSnapshot::TModem& modem = status.Modem;
  modem.Active = true;
  modem.Manufacturer = "ACME";
  modem.Model = "M1";
  modem.SerialNumber = "12345";
  modem.Port = "/dev/parlino/COM3";
  // Rendered as -71 dBm in both outputs: -113 + 2 × 21 = -71.
  modem.SignalQuality = 21;
  // Passed through as bitErrorRate 99 in the JSON signal object.
  modem.BitErrorRate = 99;
  // Rendered with the text "registered, home network"; a status of 2 gives "searching" with a null
  // operator.
  modem.Registration = 1;
  // The quotes must come out as \" inside the metrics label value.
  modem.Operator = "Netz \"Nord\"";
  modem.StorageUsed = 2;
  modem.StorageTotal = 10;
  modem.State = msReady;
  TVTModemCapabilities& caps = status.Modem.Capabilities;
  caps.Store = "SM";
  caps.Stores = {"SM", "ME"};
  caps.NewMessageNotices = "2,1,0,2,0";
  caps.StatusReports = "+CDSI";
  // The expected JSON shows this as "listing":"AT+CMGR"; acknowledge false and receiveMode
  // "stored" appear there too, although neither is set here.
  caps.ListingBySlot = true;
  caps.FirstIndex = 0;
  caps.Restart = true;
  caps.CharacterSets = {"GSM", "UCS2"};
  caps.MessageService = 0;
  caps.SubscriberId = "262019876543210";
  status.Modem.RecoveryResyncs = 3;
  status.Modem.RecoveryRestarts = 2;
  status.Modem.RecoveryReopens = 1;
  status.DatabaseConnected = true;
  status.Reconnections = 3;
  status.Sent = 4;
  status.SendFailures = 1;
  status.Received = 7;
  status.DecodeErrors = 2;
  // Each entry is a command, an HTTP status and a count; the JSON keeps this order, so
  // httpRequests[1] is the /sendsms entry.
  status.Requests = {{"/getnewsms", 201, 5}, {"/sendsms", 200, 4}, {"other", 501, 1}};
  // Each entry is an account id, a name and an unread count; the second name needs escaping as a
  // JSON string and as a metrics label.
  status.Unread = std::vector<TUnreadCount>{{2, "anna", 1}, {5, "q\"uo\\te\nline", 2}};
  // The 89 milliseconds appear as ".089" both in the JSON time and in the metrics' seconds value.
  status.LastSend = TDateTime::encode(2026, 3, 4, 5, 6, 7, 89);
  TGatewayStatusSnapshot::TModemEntry first;
  // Name, identity, port, state, signal, registration, queue: this matches the JSON entry, with
  // rssi 21, registration 1 and queue 2.
  first.Summary = {"COM3", "356938035643809", "/dev/parlino/COM3", "ready", 21, 1, 2};
  first.Ready = true;
  first.Sent = 4;
  first.Detail.Operator = "Netz \"1\"";
  TGatewayStatusSnapshot::TModemEntry fax;
  // The signal and registration of -1 come out as null in the JSON and as no signal sample in the
  // metrics.
  fax.Summary = {"fa\"x", "fax", "IMEI 490154203237518", "port-lost", -1, -1, 0};
  fax.SendPatterns = {"4930"};
  fax.SendFailures = 1;
  fax.Held = true;
  status.Modems = {first, fax};
  // The process itself: alive, self, and with both modem summaries, which the gateway's
  // modem-state metric counts.
  TGatewayProcess self;
  self.Name = "gw1:8989";
  self.Host = "gw1";
  self.ProcessId = 4711;
  self.HTTPPort = 8989;
  self.Version = "0.1";
  self.HeartbeatAgeSeconds = 1.5;
  self.HeartbeatSeconds = 10;
  self.Alive = true;
  self.Self = true;
  self.Modems = {first.Summary, fax.Summary};
  // Only a name and a heartbeat age of 95 seconds are set: alive stays false and "started" is
  // null.
  TGatewayProcess silent;
  silent.Name = "gw2:8989";
  silent.HeartbeatAgeSeconds = 95;
  status.Gateways = std::vector<TGatewayProcess>{self, silent};
  status.Queue.States = std::map<std::string, std::int64_t>{{"queued", 2}, {"sent", 5}};
  status.Queue.OldestQueuedSeconds = 12.5;
  status.Queue.Retries = 1;
  status.Queue.ReportsMatched = 4;
  status.Queue.ReportsUnmatched = 3;
  status.Storage.DatabaseBytes = 1258291;
  // Path, uses, free bytes, total bytes. 8589934592 of 21474836480 is 40% free; 1 << 20 of 1 << 30
  // is 0.09765625%, which the JSON shows as 0.1.
  status.Storage.Disks = {{"./log/", {"log", "received", "sent"}, 8589934592, 21474836480},
                          {"/var/lib/parlino/sms.fdb", {"database"}, 1 << 20, 1 << 30}};
  // Rows deleted per table; a count of 0 still appears as a sample.
  status.HousekeepingDeleted = {{"smsserver_in", 0}, {"smsserver_queue", 12}, {"api_events", 3}};
  return status;
}

// promtool's verdict on a metrics text: its exit code and what it printed; skipped (-1) when
// it is not installed.
int promtoolCheck(const std::string& aText, std::string& aOutput) {
  // system returns 0 only if the shell finds promtool; anything else reports -1, which callers
  // treat as skip.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    return -1;
  }
  testsupport::TTempDir dir;
  testsupport::writeFile(dir.file("metrics.txt"), aText);
  // Both output streams go to a file in the temporary folder, so the caller can print promtool's
  // complaint.
  const std::string command =
      "promtool check metrics < " + dir.file("metrics.txt") + " > " + dir.file("out.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  aOutput = testsupport::readFile(dir.file("out.txt"));
  // The exit code when promtool ended normally; otherwise 128, so a crash counts as failure rather
  // than as -1, which means skip.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(GatewayStatusTest, TheJSONDocumentShowsEveryPartAndNullForWhatIsNotKnown) {
  const auto full = nlohmann::json::parse(gatewayStatusJSON(fullStatus()));
  EXPECT_EQ(full["version"], "0.1");
  EXPECT_EQ(full["uptimeSeconds"], 12.5);
  // Besides the set fields, the object holds derived ones: dbm from the rssi and the registration
  // text. pinAttemptsLeft and identity are null because fullStatus does not set them.
  EXPECT_EQ(full["modem"],
            nlohmann::json::parse(R"({"active":true,"state":"ready","manufacturer":"ACME",
                "model":"M1","serialNumber":"12345","port":"/dev/parlino/COM3",
                "signal":{"rssi":21,"dbm":-71,"bitErrorRate":99},
                "registration":{"status":1,"text":"registered, home network",
                  "operator":"Netz \"Nord\""},
                "storage":{"used":2,"total":10},
                "capabilities":{"store":"SM","storesOffered":["SM","ME"],
                  "newMessageNotices":"2,1,0,2,0","statusReports":"+CDSI","acknowledge":false,
                  "receiveMode":"stored","listing":"AT+CMGR","firstIndex":0,"restart":true,
                  "characterSets":["GSM","UCS2"],"messageService":0,
                  "subscriberId":"262019876543210","pinAttemptsLeft":null,"identity":null},
                "recovery":{"resync":3,"restart":2,"reopen":1}})"));
  EXPECT_EQ(full["database"], nlohmann::json::parse(R"({"connected":true,"reconnections":3})"));
  EXPECT_EQ(full["counts"]["sent"], 4);
  EXPECT_EQ(full["counts"]["sendFailures"], 1);
  EXPECT_EQ(full["counts"]["received"], 7);
  EXPECT_EQ(full["counts"]["decodeErrors"], 2);
  EXPECT_EQ(full["counts"]["httpRequests"][1],
            nlohmann::json::parse(R"({"command":"/sendsms","status":200,"count":4})"));
  EXPECT_EQ(full["unread"][1]["account"], "q\"uo\\te\nline");
  EXPECT_EQ(full["lastSend"], "2026-03-04T05:06:07.089Z");
  // lastReceive is not set in fullStatus, so the key is present with null rather than left out.
  EXPECT_TRUE(full["lastReceive"].is_null());
  EXPECT_EQ(full["queue"], nlohmann::json::parse(R"({"states":{"queued":2,"sent":5},
                "oldestQueuedSeconds":12.5,"retries":1,"reports":{"matched":4,"unmatched":3}})"));

  // Per-modem entries: signal and registration become null for -1, sendPatterns is an empty list
  // when none are set, and queue comes from the summary.
  EXPECT_EQ(full["modems"], nlohmann::json::parse(R"([
      {"name":"COM3","identity":"356938035643809","port":"/dev/parlino/COM3","state":"ready",
       "signal":{"rssi":21,"dbm":-71},"registration":{"status":1,
       "text":"registered, home network","operator":"Netz \"1\""},"queue":2,"ready":true,"held":false,"sendPatterns":[],"sent":4,
       "sendFailures":0},
      {"name":"fa\"x","identity":"fax","port":"IMEI 490154203237518","state":"port-lost",
       "signal":null,"registration":null,"queue":0,"ready":false,"held":true,"sendPatterns":["4930"],
       "sent":0,"sendFailures":1}])"));
  ASSERT_EQ(full["gateways"].size(), 2u);
  EXPECT_EQ(full["gateways"][0]["name"], "gw1:8989");
  EXPECT_EQ(full["gateways"][0]["pid"], 4711);
  EXPECT_EQ(full["gateways"][0]["alive"], true);
  EXPECT_EQ(full["gateways"][0]["self"], true);
  EXPECT_EQ(full["gateways"][0]["heartbeatAgeSeconds"], 1.5);
  EXPECT_EQ(full["gateways"][0]["modems"][1]["state"], "port-lost");
  // The gateways' modem lists carry only the summaries, not per-process fields such as
  // sendPatterns.
  EXPECT_FALSE(full["gateways"][0]["modems"][1].contains("sendPatterns"));
  EXPECT_EQ(full["gateways"][1]["alive"], false);
  EXPECT_TRUE(full["gateways"][1]["started"].is_null());

  TGatewayStatusSnapshot bare;
  // 99 is the modem's "not known" signal value, so signal becomes null rather than a dBm figure.
  bare.Modem.SignalQuality = 99; // the modem does not know its signal
  const auto unknown = nlohmann::json::parse(gatewayStatusJSON(bare));
  for (const char* part : {"signal", "registration", "storage", "capabilities"}) {
    EXPECT_TRUE(unknown["modem"][part].is_null()) << part;
  }
  EXPECT_EQ(unknown["modem"]["state"], "inactive");
  EXPECT_EQ(unknown["modem"]["active"], false);
  // Default-constructed unread and gateways lists render as null, which the JSON uses for data
  // that could not be read from the database.
  EXPECT_TRUE(unknown["unread"].is_null()) << "the database could not be read";
  EXPECT_TRUE(unknown["gateways"].is_null()) << "the database could not be read";
  // modems is an empty list, not null, unlike unread and gateways.
  EXPECT_TRUE(unknown["modems"].empty());
  EXPECT_TRUE(unknown["queue"]["states"].is_null());
  EXPECT_TRUE(unknown["queue"]["oldestQueuedSeconds"].is_null());
  // Counters kept since the start are always numbers; only the parts read from the database become
  // null.
  EXPECT_EQ(unknown["queue"]["retries"], 0) << "counted since the start";
  EXPECT_TRUE(unknown["counts"]["httpRequests"].empty());

  bare.Modem.Registration = 2; // searching: no operator yet
  EXPECT_EQ(nlohmann::json::parse(gatewayStatusJSON(bare))["modem"]["registration"],
            nlohmann::json::parse(R"({"status":2,"text":"searching","operator":null})"));
}

TEST(GatewayStatusTest, TheMetricsAreInThePrometheusTextFormat) {
  const std::string text = gatewayStatusMetrics(fullStatus());
  // Each string must occur verbatim. Several span more than one line, so the order of samples and
  // the family headers are checked too; a trailing "# HELP" shows where a family ends.
  for (const char* line : {
           "parlino_info{version=\"0.1\"} 1\n",
           "parlino_uptime_seconds 12.5\n",
           "# TYPE parlino_sms_sent_total counter\nparlino_sms_sent_total 4\n",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one metric line, split in two
           "parlino_modem_info{manufacturer=\"ACME\",model=\"M1\",serial_number=\"12345\","
           "port=\"/dev/parlino/COM3\"} 1\n",
           "parlino_modem_signal_dbm -71\n",
           "parlino_modem_registration_status 1\n",
           "parlino_modem_operator_info{operator=\"Netz \\\"Nord\\\"\"} 1\n",
           "parlino_modem_storage_used_messages 2\n",
           "parlino_database_connected 1\n",
           "parlino_database_reconnections_total 3\n",
           "parlino_http_requests_total{command=\"/getnewsms\",status=\"201\"} 5\n",
           "parlino_sms_unread{account=\"q\\\"uo\\\\te\\nline\",account_id=\"5\"} 2\n",
           "parlino_last_send_timestamp_seconds 1772600767.089\n",
           "# TYPE parlino_queue_messages gauge\nparlino_queue_messages{state=\"queued\"} 2\n"
           "parlino_queue_messages{state=\"sent\"} 5\n",
           "parlino_queue_oldest_queued_seconds 12.5\n",
           "parlino_queue_retries_total 1\n",
           "parlino_status_reports_total{result=\"matched\"} 4\n"
           "parlino_status_reports_total{result=\"unmatched\"} 3\n",
           "# TYPE parlino_modem_state gauge\nparlino_modem_state{state=\"inactive\"} 0\n",
           "parlino_modem_state{state=\"ready\"} 1\nparlino_modem_state{state=\"port-lost\"} 0\n",
           "parlino_modem_state{state=\"puk-required\"} 0\n",
           "parlino_modem_recovery_steps_total{step=\"resync\"} 3\n",
           "parlino_modem_recovery_steps_total{step=\"restart\"} 2\n",
           "parlino_modem_recovery_steps_total{step=\"reopen\"} 1\n",
           "parlino_modems_info{modem=\"COM3\",identity=\"356938035643809\","
           "port=\"/dev/parlino/COM3\"} 1\n",
           "parlino_modems_state{modem=\"fa\\\"x\",state=\"port-lost\"} 1\n",
           "parlino_modems_ready{modem=\"COM3\"} 1\nparlino_modems_ready{modem=\"fa\\\"x\"} 0\n",
           "# TYPE parlino_modems_signal_quality gauge\n"
           "parlino_modems_signal_quality{modem=\"COM3\"} 21\n# HELP",
           "parlino_modems_queue_messages{modem=\"COM3\"} 2\n",
           "parlino_modems_send_failures_total{modem=\"fa\\\"x\"} 1\n",
           "parlino_gateway_up{gateway=\"gw1:8989\"} 1\nparlino_gateway_up{gateway=\"gw2:8989\"} "
           "0\n",
           "parlino_gateway_heartbeat_age_seconds{gateway=\"gw2:8989\"} 95\n",
           "parlino_gateway_modems{gateway=\"gw1:8989\",state=\"port-lost\"} 1\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // An unset time gives no line at all in the metrics, where the JSON shows null.
  EXPECT_EQ(text.find("parlino_last_receive"), std::string::npos);

  TGatewayStatusSnapshot bare;
  const std::string little = gatewayStatusMetrics(bare);
  // For a default snapshot, the families of unknown parts are left out entirely, not written with
  // empty samples.
  EXPECT_EQ(little.find("signal"), std::string::npos);
  EXPECT_EQ(little.find("operator"), std::string::npos);
  EXPECT_EQ(little.find("parlino_sms_unread"), std::string::npos);
  EXPECT_EQ(little.find("parlino_gateway"), std::string::npos);
  EXPECT_EQ(little.find("parlino_modems"), std::string::npos);
  EXPECT_EQ(little.find("parlino_queue_messages"), std::string::npos);

  // GTEST_SKIP ends the whole test, but a missing promtool is found on the first call, so either
  // both texts are checked or neither is.
  for (const std::string& metrics : {text, little}) {
    std::string output;
    const int verdict = promtoolCheck(metrics, output);
    if (verdict < 0) {
      GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    EXPECT_EQ(verdict, 0) << output << "\n" << metrics;
  }
}

TEST(GatewayStatusTest, TheStorageAndTheHousekeepingInTheJSONDocumentAndTheMetrics) {
  const auto full = nlohmann::json::parse(gatewayStatusJSON(fullStatus()));
  // freePercent is derived from the two byte counts: 40.0 and 0.1 here.
  EXPECT_EQ(full["storage"], nlohmann::json::parse(R"({"databaseBytes":1258291,"disks":[
      {"path":"./log/","uses":["log","received","sent"],"freeBytes":8589934592,
       "totalBytes":21474836480,"freePercent":40.0},
      {"path":"/var/lib/parlino/sms.fdb","uses":["database"],"freeBytes":1048576,
       "totalBytes":1073741824,"freePercent":0.1}]})"));
  EXPECT_EQ(full["housekeeping"], nlohmann::json::parse(R"({"deleted":{"smsserver_in":0,
      "smsserver_queue":12,"api_events":3}})"));

  const std::string text = gatewayStatusMetrics(fullStatus());
  for (const char* line : {
           "# TYPE parlino_database_size_bytes gauge\nparlino_database_size_bytes 1258291\n",
           "# TYPE parlino_disk_free_bytes gauge\n"
           "parlino_disk_free_bytes{path=\"./log/\",uses=\"log,received,sent\"} 8589934592\n"
           "parlino_disk_free_bytes{path=\"/var/lib/parlino/sms.fdb\",uses=\"database\"} 1048576\n",
           "parlino_disk_size_bytes{path=\"./log/\",uses=\"log,received,sent\"} 21474836480\n",
           "# TYPE parlino_housekeeping_deleted_total counter\n"
           "parlino_housekeeping_deleted_total{table=\"smsserver_in\"} 0\n"
           "parlino_housekeeping_deleted_total{table=\"smsserver_queue\"} 12\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }

  // Nothing known: null and an empty list, and no families.
  const TGatewayStatusSnapshot bare;
  const auto unknown = nlohmann::json::parse(gatewayStatusJSON(bare));
  EXPECT_EQ(unknown["storage"], nlohmann::json::parse(R"({"databaseBytes":null,"disks":[]})"));
  EXPECT_EQ(unknown["housekeeping"], nlohmann::json::parse(R"({"deleted":{}})"));
  const std::string little = gatewayStatusMetrics(bare);
  // With no database size, no disks and no housekeeping counts, none of these families appears.
  for (const char* family :
       {"parlino_database_size_bytes", "parlino_disk_", "parlino_housekeeping_"}) {
    EXPECT_EQ(little.find(family), std::string::npos) << family;
  }
}

// The JSON API's webhook deliveries are counted in the metrics; a gateway without the API has
// no such families.
TEST(GatewayStatusTest, TheWebhookDeliveriesInTheMetrics) {
  TGatewayStatusSnapshot status;
  // Attempts, failures and dead letters, in that order.
  status.Webhooks = TGatewayStatusSnapshot::TWebhooks{7, 3, 1};
  const std::string text = gatewayStatusMetrics(status);
  for (const char* line : {
           "# TYPE parlino_webhook_attempts_total counter\nparlino_webhook_attempts_total 7\n",
           "# TYPE parlino_webhook_failures_total counter\nparlino_webhook_failures_total 3\n",
           "# TYPE parlino_webhook_dead_letters_total counter\n"
           "parlino_webhook_dead_letters_total 1\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  std::string output;
  // Unlike the test above, a missing promtool does not skip here: only its verdict is left out.
  if (const int verdict = promtoolCheck(text, output); verdict >= 0) {
    EXPECT_EQ(verdict, 0) << output << "\n" << text;
  }
  // A snapshot without Webhooks, that is a gateway without the API, has no webhook family.
  EXPECT_EQ(gatewayStatusMetrics(TGatewayStatusSnapshot()).find("parlino_webhook"),
            std::string::npos);
}

// The SMPP port's figures: in the JSON document and the metrics while the port is on, neither
// while it is off. A kind of bind no session has gets no sample; account names are escaped.
TEST(GatewayStatusTest, TheSMPPPortsSessionsAndPdusWhileItIsOn) {
  TGatewayStatusSnapshot status = fullStatus();
  TGatewayStatusSnapshot::TSMPP smpp;
  smpp.Port = 2775;
  // Account, transmitters, receivers, transceivers. A count of 0 gets no metric sample, so the
  // first account has no transmitter line and the second has only one.
  smpp.Sessions = {{"anna", 0, 1, 1}, {"q\"uo\\te", 2, 0, 0}};
  smpp.PdusIn = {{"enquire_link", 1}, {"submit_sm", 3}};
  smpp.PdusOut = {{"deliver_sm", 2}};
  status.SMPP = smpp;

  const auto document = nlohmann::json::parse(gatewayStatusJSON(status));
  EXPECT_EQ(document["smpp"], nlohmann::json::parse(R"({"port":2775,"tlsPort":0,"sessions":[
      {"account":"anna","transmitters":0,"receivers":1,"transceivers":1},
      {"account":"q\"uo\\te","transmitters":2,"receivers":0,"transceivers":0}],
      "pdus":{"in":{"enquire_link":1,"submit_sm":3},"out":{"deliver_sm":2}}})"));
  EXPECT_EQ(document["queue"]["retries"], 1) << "the other parts stay";

  const std::string text = gatewayStatusMetrics(status);
  // The trailing "# HELP" shows that no sample with a count of 0 follows within the sessions
  // family.
  for (const char* lines : {
           "# TYPE parlino_smpp_sessions gauge\n"
           "parlino_smpp_sessions{account=\"anna\",bind=\"receiver\"} 1\n"
           "parlino_smpp_sessions{account=\"anna\",bind=\"transceiver\"} 1\n"
           "parlino_smpp_sessions{account=\"q\\\"uo\\\\te\",bind=\"transmitter\"} 2\n# HELP",
           "# TYPE parlino_smpp_pdus_total counter\n"
           "parlino_smpp_pdus_total{direction=\"in\",command=\"enquire_link\"} 1\n"
           "parlino_smpp_pdus_total{direction=\"in\",command=\"submit_sm\"} 3\n"
           "parlino_smpp_pdus_total{direction=\"out\",command=\"deliver_sm\"} 2\n",
       }) {
    EXPECT_NE(text.find(lines), std::string::npos) << lines << "\n" << text;
  }

  // On, with no session and no PDU yet: the families without samples.
  status.SMPP = TGatewayStatusSnapshot::TSMPP{2775, 2776, {}, {}, {}};
  const auto idle = nlohmann::json::parse(gatewayStatusJSON(status));
  EXPECT_EQ(idle["smpp"], nlohmann::json::parse(R"({"port":2775,"tlsPort":2776,"sessions":[],
      "pdus":{"in":{},"out":{}}})"));
  const std::string idleText = gatewayStatusMetrics(status);
  // Only the samples are missing; the family header without "{" may still be written.
  EXPECT_EQ(idleText.find("parlino_smpp_sessions{"), std::string::npos) << idleText;

  for (const std::string& metrics : {text, idleText}) {
    std::string output;
    if (const int verdict = promtoolCheck(metrics, output); verdict >= 0) {
      EXPECT_EQ(verdict, 0) << output << "\n" << metrics;
    }
  }
  // fullStatus has no SMPP part, so there is no smpp key and no SMPP family.
  EXPECT_FALSE(nlohmann::json::parse(gatewayStatusJSON(fullStatus())).contains("smpp"));
  EXPECT_EQ(gatewayStatusMetrics(fullStatus()).find("parlino_smpp"), std::string::npos);
}

// The places the gateway writes to, each asked for its disk: places on one file system make
// one entry with every use, in the order first seen; a place that cannot be asked is left out.
// The rules for received SMS: each rule's matches under its name (escaped as a label value
// must be), the replies, the keywords and the dropped SMS of this process.
TEST(GatewayStatusTest, TheRulesForReceivedSMSInTheMetrics) {
  TGatewayStatusSnapshot status = fullStatus();
  TGatewayStatusSnapshot::TReceiveRules rules;
  // Id, name, matches. A rule with 0 matches still gets a sample, unlike an SMPP bind with no
  // session.
  rules.Rules = {{3, "Info", 12}, {4, "Say \"hi\"\n", 0}};
  rules.Replies = 5;
  rules.RepliesHeldBack = 2;
  rules.OptOuts = 1;
  rules.OptIns = 0;
  rules.Dropped = 7;
  status.ReceiveRules = rules;
  const std::string text = gatewayStatusMetrics(status);
  for (const char* line :
       {"# TYPE parlino_rule_matches_total counter\n",
        "parlino_rule_matches_total{rule=\"Info\",id=\"3\"} 12\n",
        "parlino_rule_matches_total{rule=\"Say \\\"hi\\\"\\n\",id=\"4\"} 0\n",
        "parlino_rule_replies_total{outcome=\"queued\"} 5\n",
        "parlino_rule_replies_total{outcome=\"held_back\"} 2\n",
        "parlino_optout_keywords_total{change=\"out\"} 1\n",
        "parlino_optout_keywords_total{change=\"in\"} 0\n", "parlino_received_dropped_total 7\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Without ReceiveRules no rule family is written.
  EXPECT_EQ(gatewayStatusMetrics(fullStatus()).find("parlino_rule"), std::string::npos);
}

TEST(GatewayStatusTest, OneDiskEntryPerFileSystemWithEveryUseOnIt) {
  TFakeDiskSpace disks;
  // Free bytes, total bytes, then a value shared by the places that are merged: the places with 7
  // form one entry and the place with 9 its own.
  disks.Disks["./log/"] = {400, 1000, 7};
  disks.Disks["/home/parlino/received"] = {400, 1000, 7};
  disks.Disks["/home/parlino/sent"] = {50, 2000, 9};
  disks.Disks["/data/sms.fdb"] = {400, 1000, 7};
  // The second "received" place is not known to the fake, so it is left out rather than reported.
  const std::vector<TGatewayStatusSnapshot::TDisk> entries =
      diskEntries(disks, {{"log", "./log/"},
                          {"received", "/home/parlino/received"},
                          {"sent", "/home/parlino/sent"},
                          {"database", "/data/sms.fdb"},
                          {"received", "/not/there"}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Path, "./log/");
  // The entry keeps the first path seen, and its uses follow the order of the places, not the
  // order of the fake's map.
  EXPECT_EQ(entries[0].Uses, (std::vector<std::string>{"log", "received", "database"}));
  EXPECT_EQ(entries[0].FreeBytes, 400u);
  EXPECT_EQ(entries[0].TotalBytes, 1000u);
  EXPECT_DOUBLE_EQ(diskFreePercent(entries[0]), 40.0);
  EXPECT_EQ(entries[1].Path, "/home/parlino/sent");
  EXPECT_EQ(entries[1].Uses, (std::vector<std::string>{"sent"}));
  // 50 of 2000 bytes free is 2.5%.
  EXPECT_DOUBLE_EQ(diskFreePercent(entries[1]), 2.5);
  // A total of zero gives 0% rather than a division by zero.
  EXPECT_DOUBLE_EQ(diskFreePercent({"/", {}, 0, 0}), 0.0) << "a disk of no size";
  // If no place can be asked, the list is empty.
  EXPECT_TRUE(diskEntries(disks, {{"log", "/not/there"}}).empty());
}

// A source that knows one administrator and one client, and can lose its database.
class TFakeSource : public IGatewayStatusSource {
public:
  // While false, every check answers Unavailable, as if the database had been lost.
  bool Available = true;
  // Counts statusSnapshot calls, so a test can show that a refusal gathers nothing.
  int Snapshots = 0;
  TAccess checkAdministrator(const std::string& aUser, const std::string& aPassword,
                             bool aIsMD5) override {
    if (!Available) {
      return TAccess::Unavailable;
    }
    // With aIsMD5 the password is already the digest; otherwise it is hashed, so both forms end in
    // the same comparison of digests.
    const std::string digest = aIsMD5 ? aPassword : encodeMD5(aPassword);
    if (aUser == "anna" && digest == encodeMD5("pw")) {
      // The right password of the client account: a valid login that is not an administrator.
      return TAccess::NotAdministrator; // a client account
    }
    return aUser == "admin" && digest == encodeMD5("secret") ? TAccess::Administrator
                                                             : TAccess::Refused;
  }
  TGatewayStatusSnapshot statusSnapshot() override {
    ++Snapshots;
    return fullStatus();
  }
};

// Adds an Authorization header only when one is given; the default address lets tests tell
// guessers apart by address.
TWebRequest statusRequest(const std::string& aPath, const std::string& aQuery,
                          const std::string& aAuthorization = {},
                          const std::string& aFrom = "10.0.0.1") {
  TWebRequest request;
  request.Method = "GET";
  request.Path = aPath;
  request.QueryFields = parseWebFormFields(aQuery);
  if (!aAuthorization.empty()) {
    request.Headers.push_back({"Authorization", aAuthorization});
  }
  request.RemoteAddr = aFrom;
  return request;
}

// The status with a logon throttle on a clock that moves an hour on every reading: each
// request comes long after the slowing of the one before.
struct TUnhurriedHealth {
  // Members are initialized in declaration order, so Throttle exists before Health is built with a
  // reference to it; moving Health above Throttle would hand it an unconstructed throttle.
  explicit TUnhurriedHealth(IGatewayStatusSource& aSource) : Health(aSource, Throttle) {}
  std::chrono::steady_clock::time_point Now{};
  // Each clock reading adds an hour to Now, so any hold from an earlier refusal has passed by the
  // next request.
  TLogonThrottle Throttle{{}, [this] { return Now += std::chrono::hours(1); }};
  TGatewayHealth Health;
};

TEST(GatewayHealthTest, OnlyAnAdministratorSeesTheStatus) {
  TFakeSource source;
  TUnhurriedHealth unhurried(source);
  TGatewayHealth& health = unhurried.Health;
  const std::string admin = "smsusr=admin&smspwd=" + encodeMD5("secret");
  const std::string basic = "Basic " + encodeBase64Bytes("admin:secret");
  struct TCase {
    const char* Name;
    TWebRequest Request;
    int Status;
  };
  // A digest login, a plain password marked with smspwdcoded=false, and Basic authentication all
  // pass. A plain password without that flag is taken as a digest and fails.
  const TCase cases[] = {
      {"digest", statusRequest("/status", admin), 200},
      {"metrics in any case", statusRequest("/Metrics", admin), 200},
      {"plain password", statusRequest("/status", "smsusr=admin&smspwd=secret&smspwdcoded=false"),
       200},
      {"basic authentication", statusRequest("/metrics", "", basic), 200},
      {"no account", statusRequest("/status", ""), 403},
      {"plain password taken as digest", statusRequest("/status", "smsusr=admin&smspwd=secret"),
       403},
      {"a client account", statusRequest("/status", "smsusr=anna&smspwd=" + encodeMD5("pw")), 403},
      {"wrong basic password",
       statusRequest("/status", "", "Basic " + encodeBase64Bytes("admin:wrong")), 403},
      {"basic without a colon", statusRequest("/status", "", "Basic " + encodeBase64Bytes("x")),
       403},
  };
  for (const TCase& c : cases) {
    TWebResponse response;
    // dispatch returns true for its own paths even when it refuses, so the request goes to no
    // other handler.
    EXPECT_TRUE(health.dispatch(c.Request, response)) << c.Name;
    EXPECT_EQ(response.Status, c.Status) << c.Name;
    if (c.Status == 403) {
      // A refusal carries no body, so nothing of the status leaks.
      EXPECT_EQ(response.Body, "") << c.Name;
    }
  }
  // Four cases pass, so four snapshots were gathered; the five refusals gathered none.
  EXPECT_EQ(source.Snapshots, 4) << "nothing is gathered for a refusal";

  TWebResponse json;
  health.dispatch(statusRequest("/status", admin), json);
  EXPECT_EQ(json.ContentType, "application/json; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(json.Body)["modem"]["model"], "M1");
  TWebResponse metrics;
  health.dispatch(statusRequest("/metrics", admin), metrics);
  EXPECT_EQ(metrics.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  // The fake returns fullStatus, so the body must equal that snapshot's rendering exactly.
  EXPECT_EQ(metrics.Body, gatewayStatusMetrics(fullStatus()));
  TWebResponse other;
  // Other paths are not handled: dispatch returns false.
  EXPECT_FALSE(health.dispatch(statusRequest("/sendsms", admin), other));
}

// Without a database the accounts cannot be read: credentials that passed before are still
// taken, so monitoring goes on through an outage; others are not.
TEST(GatewayHealthTest, CredentialsThatPassedBeforeAreTakenWhileTheDatabaseIsAway) {
  TFakeSource source;
  TUnhurriedHealth unhurried(source);
  TGatewayHealth& health = unhurried.Health;
  const std::string admin = "smsusr=admin&smspwd=" + encodeMD5("secret");
  const auto status = [&](const std::string& aQuery) {
    TWebResponse response;
    health.dispatch(statusRequest("/metrics", aQuery), response);
    return response.Status;
  };
  source.Available = false;
  // Traced in order: unknown while away gives 403; a pass is remembered; the same login while away
  // passes; another digest while away fails; a refusal with the database back drops the remembered
  // login, so the last one fails.
  EXPECT_EQ(status(admin), 403) << "never seen before";
  source.Available = true;
  EXPECT_EQ(status(admin), 200);
  source.Available = false;
  EXPECT_EQ(status(admin), 200);
  EXPECT_EQ(status("smsusr=admin&smspwd=" + encodeMD5("other")), 403);
  source.Available = true;
  EXPECT_EQ(status("smsusr=admin&smspwd=" + encodeMD5("secret2")), 403);
  source.Available = false;
  EXPECT_EQ(status(admin), 403) << "a refusal forgets what passed";
}

// Wrong passwords are slowed like those of the commands: their 403 is held back, the guesser's
// address is refused unchecked meanwhile, and the right password from elsewhere is answered
// at once.
TEST(GatewayHealthTest, WrongPasswordsAreSlowedAndARightOneFromElsewhereIsNot) {
  using namespace std::chrono_literals;
  // Counts the checks to show which requests are refused without asking the source.
  struct TCountingSource : TFakeSource {
    int Checks = 0;
    TAccess checkAdministrator(const std::string& aUser, const std::string& aPassword,
                               bool aIsMD5) override {
      ++Checks;
      return TFakeSource::checkAdministrator(aUser, aPassword, aIsMD5);
    }
  } source;
  std::chrono::steady_clock::time_point now{};
  // The clock never moves, so every hold is measured from the same now.
  TLogonThrottle throttle({500ms, 16s}, [&] { return now; });
  TGatewayHealth health(source, throttle);
  const auto heldFor = [&](const TWebRequest& aRequest, int& aStatus) {
    TWebResponse response;
    health.dispatch(aRequest, response);
    aStatus = response.Status;
    // A default HoldUntil means the response is not held and gives 0ms; otherwise it is the hold's
    // length from now.
    return response.HoldUntil == std::chrono::steady_clock::time_point{}
               ? 0ms
               : std::chrono::duration_cast<std::chrono::milliseconds>(response.HoldUntil - now);
  };
  const std::string guess = "Basic " + encodeBase64Bytes("admin:guess");
  const std::string right = "Basic " + encodeBase64Bytes("admin:secret");
  struct TCase {
    const char* Name;
    TWebRequest Request;
    int Status;
    std::chrono::milliseconds Held;
    int Checks; // the checks made so far
  };
  // The guesser's address is held 500ms and refused without a check, even with the right password,
  // while other addresses are checked. The account's next wrong password, from a fourth address,
  // is held 1000ms, twice the first.
  const TCase cases[] = {
      {"a wrong password", statusRequest("/status", "", guess, "10.0.0.2"), 403, 500ms, 1},
      {"the guesser again at once", statusRequest("/metrics", "", guess, "10.0.0.2"), 403, 500ms,
       1},
      {"the guesser with the right one", statusRequest("/status", "", right, "10.0.0.2"), 403,
       500ms, 1},
      {"the right password from elsewhere", statusRequest("/status", "", right, "10.0.0.1"), 200,
       0ms, 2},
      {"a digest from elsewhere",
       statusRequest("/metrics", "smsusr=admin&smspwd=" + encodeMD5("secret"), {}, "10.0.0.3"), 200,
       0ms, 3},
      {"a wrong one from elsewhere waits for the account",
       statusRequest("/status", "", guess, "10.0.0.4"), 403, 1000ms, 4},
  };
  for (const TCase& c : cases) {
    int status = 0;
    EXPECT_EQ(heldFor(c.Request, status), c.Held) << c.Name;
    EXPECT_EQ(status, c.Status) << c.Name;
    EXPECT_EQ(source.Checks, c.Checks) << c.Name;
  }
}

// A client account's right password is no guess: refused at once, and neither the account
// nor its address is slowed for it.
TEST(GatewayHealthTest, TheRightPasswordOfAnotherAccountIsRefusedWithoutSlowing) {
  TFakeSource source;
  std::chrono::steady_clock::time_point now{};
  // The clock never moves, so any hold set by a refusal would still be in force for the later
  // requests.
  TLogonThrottle throttle({std::chrono::milliseconds(500), std::chrono::seconds(16)},
                          [&] { return now; });
  TGatewayHealth health(source, throttle);
  const std::string client = "Basic " + encodeBase64Bytes("anna:pw");
  // Three refusals for the client account, none held: its right password is not counted as a
  // guess.
  for (const char* path : {"/status", "/metrics", "/status"}) {
    TWebResponse response;
    health.dispatch(statusRequest(path, "", client, "10.0.0.2"), response);
    EXPECT_EQ(response.Status, 403) << path;
    EXPECT_EQ(response.HoldUntil, std::chrono::steady_clock::time_point{}) << path;
  }
  TWebResponse admin;
  health.dispatch(
      statusRequest("/status", "", "Basic " + encodeBase64Bytes("admin:secret"), "10.0.0.2"),
      admin);
  // The same address is answered at once, so the client's refusals set no hold on it.
  EXPECT_EQ(admin.Status, 200) << "the address is not slowed";
  TWebResponse wrong;
  health.dispatch(
      statusRequest("/status", "", "Basic " + encodeBase64Bytes("anna:guess"), "10.0.0.3"), wrong);
  // A wrong password for the client account, from another address, is held.
  EXPECT_NE(wrong.HoldUntil, std::chrono::steady_clock::time_point{}) << "a wrong one is";
}

} // namespace
