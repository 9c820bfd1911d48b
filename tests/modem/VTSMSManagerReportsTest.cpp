// The polling cycle hands each status report of the device to OnSMSStatusReport, and only a
// report the handler took leaves the device.
#include "modem/VTSMSManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using testsupport::waitFor;

// A device whose report store is a list in memory; any thread may look at it.
class TReportingDriver : public TVTSMSManager {
public:
  // Stops the polling before fLock and fStore are destroyed, so a running cycle cannot reach them.
  ~TReportingDriver() override { setActive(false); }

  int sendSMSPDU(const std::string&) override { return ICSMSRESULT_OK; }
  // Stores no messages; it only counts completed reads so the test can wait for each cycle.
  int readSMSs(TVTSMSManagerMessageList*) override {
    std::lock_guard lock(fLock);
    ++fReads;
    return ICSMSRESULT_OK;
  }
  int deleteSMSs(TVTSMSManagerMessageList*) override { return ICSMSRESULT_OK; }
  // Returns a copy and leaves the store as it is, so a report stays until deleteStatusReport
  // removes it.
  TVTDeviceStatusReportList takeStatusReports() override {
    std::lock_guard lock(fLock);
    return fStore;
  }
  // Matches on Index alone, the way a slot is identified in the device.
  int deleteStatusReport(const TVTDeviceStatusReport& aReport) override {
    std::lock_guard lock(fLock);
    std::erase_if(fStore, [&](const TVTDeviceStatusReport& aStored) {
      return aStored.Index == aReport.Index;
    });
    return ICSMSRESULT_OK;
  }
  // Starts one more full read cycle on the polling thread.
  void poll() { requestFullRead(); }

  void store(int aReference, int aIndex) {
    std::lock_guard lock(fLock);
    TVTDeviceStatusReport report;
    report.Report.MessageReference = aReference;
    report.Storage = "SR";
    report.Index = aIndex;
    fStore.push_back(report);
  }
  std::size_t stored() {
    std::lock_guard lock(fLock);
    return fStore.size();
  }
  int reads() {
    std::lock_guard lock(fLock);
    return fReads;
  }

private:
  std::mutex fLock;
  TVTDeviceStatusReportList fStore;
  int fReads = 0;
};

// Each case runs two polling cycles against two stored reports, then checks how many reports are
// left, which references the handler saw, and how many exceptions were passed on.
TEST(VTSMSManagerReportsTest, OnlyAReportTheHandlerTookLeavesTheDevice) {
  enum class TAnswer { Take, Refuse, Throw };
  struct TCase {
    const char* Name;
    bool Handler;
    TAnswer Answer;
    std::size_t Left;
  };
  // A refused report and a throwing handler both leave the reports stored. With no handler the
  // reports are removed.
  const TCase cases[] = {
      {"taken", true, TAnswer::Take, 0},
      {"refused", true, TAnswer::Refuse, 2},
      {"the handler throws", true, TAnswer::Throw, 2},
      {"no handler", false, TAnswer::Take, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReportingDriver driver;
    std::mutex lock;
    std::vector<int> seen;
    int exceptions = 0;
    if (c.Handler) {
      // Runs on the polling thread, so seen is written under a lock that the test thread also
      // takes.
      driver.OnSMSStatusReport = [&](TVTSMSManager*, const TSMSStatusReport& aReport) {
        std::lock_guard guard(lock);
        seen.push_back(aReport.MessageReference);
        if (c.Answer == TAnswer::Throw) {
          throw std::runtime_error("the queue is gone");
        }
        return c.Answer == TAnswer::Take;
      };
    }
    driver.OnAutoReadSMSException = [&](TVTSMSManager*, const std::exception&) {
      std::lock_guard guard(lock);
      ++exceptions;
    };
    driver.store(42, 1);
    driver.store(43, 2);
    // An hour-long interval means only activation and the explicit poll produce cycles.
    driver.setSMSCheckIntervall(3'600'000);
    driver.setActive(true);
    ASSERT_TRUE(waitFor([&] { return driver.reads() == 1; }));
    driver.poll(); // a second cycle: what stayed is offered again
    ASSERT_TRUE(waitFor([&] { return driver.reads() == 2; }));
    driver.setActive(false);
    // The driver is stopped first, so no cycle runs while the store and seen are checked.
    EXPECT_EQ(driver.stored(), c.Left);
    std::lock_guard guard(lock);
    if (c.Handler) {
      const std::vector<int> once{42, 43};
      const std::vector<int> twice{42, 43, 42, 43};
      // A removed report is offered once. A kept one is offered again in the second cycle, giving
      // 42, 43, 42, 43.
      EXPECT_EQ(seen, c.Left == 0 ? once : twice);
    }
    // Each throw reaches OnAutoReadSMSException: two reports times two cycles gives 4.
    EXPECT_EQ(exceptions, c.Answer == TAnswer::Throw ? 4 : 0);
  }
}

} // namespace
