// The driver end to end against the simulator with each manner of real modems switched on:
// an SMS is received at once (the polling interval is an hour, so only a notice reads it),
// an SMS is sent, and its status report reaches the driver's event with the message
// reference the modem gave to the send. What the driver chose is checked on the way.
#include "modem/VTSMSManagerSerialModem.h"
#include "tests/modem/ModemTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using modemtest::fastTimings;
using modemtest::TModemSim;

// What the driver's events brought, safe to read from the test thread.
class TEvents {
public:
  void attach(TVTSMSManagerSerialModem& aModem) {
    aModem.OnSMSReceived = [this](TVTSMSManager*, const std::string& aSender,
                                  const std::string& aText, const std::string&,
                                  const TVTSMSManagerMessage&) {
      std::lock_guard lock(fCS);
      fReceived.push_back(aSender + " " + aText);
      return true;
    };
    aModem.OnSMSStatusReport = [this](TVTSMSManager*, const TSMSStatusReport& aReport) {
      std::lock_guard lock(fCS);
      fReports.push_back(aReport);
      return true;
    };
  }
  std::vector<std::string> received() {
    std::lock_guard lock(fCS);
    return fReceived;
  }
  std::vector<TSMSStatusReport> reports() {
    std::lock_guard lock(fCS);
    return fReports;
  }

private:
  std::mutex fCS;
  std::vector<std::string> fReceived;
  std::vector<TSMSStatusReport> fReports;
};

// The reference of the first report the simulator sent ("REPORT <reference> ..."); -1 none.
int reportedReference(const TModemSim& aSim) {
  for (const auto& entry : aSim.logEntries()) {
    if (entry.rfind("REPORT ", 0) == 0) {
      return std::stoi(entry.substr(7));
    }
  }
  return -1;
}

struct TQuirk {
  const char* Name;
  std::vector<std::string> Options;
  // What the driver chose: store, notices, reports ("-" for none), acknowledge
  std::string Choice;
  int Status; // TP-ST of the report
};

TEST(SerialModemQuirksTest, ReceivesSendsAndMatchesReportsWithEveryManner) {
  const std::string cnmiForwarding = "(1,2),(0-2),(0),(0,1),(0)";
  const TQuirk quirks[] = {
      {"as the simulator comes", {}, "MT 2,1,0,2,0 +CDSI no", 0},
      {"index from zero", {"--index-from-zero"}, "MT 2,1,0,2,0 +CDSI no", 0},
      {"announces into a store the gateway does not read",
       {"--stores", "SM,ME", "--phone-storage-size", "10", "--receive-store", "ME"},
       "SM 2,1,0,2,0 +CDSI no",
       0},
      {"listing that never answers", {"--listing-hangs"}, "MT 2,1,0,2,0 +CDSI no", 0},
      {"refuses the notice settings it offers first",
       {"--cnmi-refuse", "2,1,0,2,0;2,1,0,1,0"},
       "MT 2,1,0,0,0 - no",
       -1},
      {"refuses MT", {"--stores", "SM,ME"}, "SM 2,1,0,2,0 +CDSI no", 0},
      {"SIM state without OK", {"--cpin-without-ok"}, "MT 2,1,0,2,0 +CDSI no", 0},
      {"SIM busy after the start", {"--sim-busy", "4"}, "MT 2,1,0,2,0 +CDSI no", 0},
      {"forwards reports, needs acknowledgements",
       {"--message-service", "1", "--cnmi-offer", cnmiForwarding},
       "MT 2,1,0,1,0 +CDS yes",
       0},
      {"reports into the SIM store, delivery failed for good",
       {"--report-store", "SM", "--report-outcome", "permanent"},
       "MT 2,1,0,2,0 +CDSI no",
       0x41},
      {"delivery still tried",
       {"--report-outcome", "temporary", "--report-delay", "300"},
       "MT 2,1,0,2,0 +CDSI no",
       0x30},
      {"says when its store is full",
       {"--storage-size", "1", "--store-full-notice"},
       "MT 2,1,0,2,0 +CDSI no",
       0},
  };
  for (const TQuirk& quirk : quirks) {
    SCOPED_TRACE(quirk.Name);
    testsupport::TTempDir dir;
    std::vector<std::string> options{"--report-all"};
    options.insert(options.end(), quirk.Options.begin(), quirk.Options.end());
    TModemSim sim(dir.path(), 5, options);
    TVTSMSManagerSerialModem modem;
    TEvents events;
    events.attach(modem);
    modem.setSerialDeviceDir(dir.path());
    modem.setCommPort(5);
    modem.setTimings(fastTimings());
    modem.setSMSCheckIntervall(3'600'000);
    modem.setAutoDeleteSMS(true);
    modem.setActive(true);
    EXPECT_EQ(modemStateName(modem.getState()), std::string("ready"));
    const TVTModemCapabilities caps = modem.getCapabilities();
    EXPECT_EQ(caps.Store + " " + caps.NewMessageNotices + " " +
                  (caps.StatusReports.empty() ? "-" : caps.StatusReports) + " " +
                  (caps.Acknowledge ? "yes" : "no"),
              quirk.Choice);

    ASSERT_EQ(sim.command("deliver +491711234567 Hallo Welt").substr(0, 2), "OK");
    EXPECT_TRUE(testsupport::waitFor([&] { return events.received().size() == 1; }))
        << sim.logText();
    ASSERT_EQ(modem.sendSMSText("+491711234567", "Hallo"), ICSMSRESULT_OK) << sim.logText();
    if (quirk.Status < 0) {
      modem.setActive(false);
      EXPECT_EQ(events.received(), std::vector<std::string>{"491711234567 Hallo Welt"});
      continue; // no reports announced
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return !events.reports().empty(); })) << sim.logText();
    const TSMSStatusReport report = events.reports().front();
    EXPECT_EQ(report.MessageReference, reportedReference(sim));
    EXPECT_EQ(report.Recipient, "+491711234567");
    EXPECT_EQ(report.Status, quirk.Status);
    // Taken, so deleted: nothing of it stays in the modem.
    EXPECT_TRUE(testsupport::waitFor([&] {
      const std::string log = sim.logText();
      return caps.StatusReports != "+CDSI" ||
             log.find("DELETED", log.find("REPORT ")) != std::string::npos;
    }));
    modem.setActive(false);
    EXPECT_EQ(events.received(), std::vector<std::string>{"491711234567 Hallo Welt"});
    EXPECT_EQ(events.reports().size(), 1u);
  }
}

} // namespace
