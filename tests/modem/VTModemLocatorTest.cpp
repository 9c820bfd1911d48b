// The search for a modem by its identity, over in-memory serial lines: which device is asked,
// under which lock, and which one is taken.
#include "modem/VTModemLocator.h"

#include "tests/modem/MemorySerialLine.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

namespace {

using modemtest::TMemorySerialLine;

TEST(SerialNumberAnswerTest, TheIdentityIsReadFromTheAnswerToCGSN) {
  const std::pair<const char*, const char*> cases[] = {
      {"AT+CGSN\r\r\n356938035643809\r\n\r\nOK\r\n", "356938035643809"},
      {"\r\n+CGSN: \"356938035643809\"\r\n\r\nOK\r\n", "356938035643809"},
      {"\r\nOK\r\n\r\n35693803564380\r\n\r\nOK\r\n", "35693803564380"}, // an OK before it
      {"\r\n3569380356438091\r\nOK", "3569380356438091"},
      {"\r\n356938035643809\r\n", nullptr},          // no OK yet
      {"\r\nERROR\r\n", nullptr},                    // no identity
      {"\r\n356938035643809\r\nERROR\r\n", nullptr}, // refused after all
      {"\r\n356938035643809\r\n+CME ERROR: 10\r\n", nullptr},
      {"\r\n356938035643809\r\nCOMMAND NOT SUPPORT\r\n", nullptr},
      {"\r\n1234\r\n\r\nOK\r\n", nullptr}, // too short for an IMEI
      {"\r\n35693803564380X\r\n\r\nOK\r\n", nullptr},
      {"", nullptr},
  };
  for (const auto& [answer, identity] : cases) {
    const auto parsed = parseSerialNumberAnswer(answer);
    if (identity == nullptr) {
      EXPECT_FALSE(parsed) << answer;
    } else {
      EXPECT_EQ(parsed.value_or("(none)"), identity) << answer;
    }
  }
}

// The machine's serial devices in memory: each path leads to a device (links share one),
// each device is a line with a modem of some identity, or a silent one.
class TFakeMachine : public platform::ISerialDeviceScan, public platform::ITtyLocks {
public:
  struct TDevice {
    std::shared_ptr<TMemorySerialLine> Line = TMemorySerialLine::create();
    std::string Identity; // empty: answers nothing
    int Questions = 0;
  };

  TDevice& addModem(const std::string& aDevice, const std::string& aIdentity) {
    TDevice& device = fDevices[aDevice];
    device.Identity = aIdentity;
    device.Line->OnWrite = [&device](const std::string& aBytes) {
      if (aBytes.find("AT+CGSN\r") != std::string::npos) {
        ++device.Questions;
        if (!device.Identity.empty()) {
          // Echo on, as after a power cycle.
          device.Line->answer({"AT+CGSN\r\r\n", device.Identity + "\r\n\r\nOK\r\n"});
        }
      }
    };
    fPaths[aDevice] = aDevice;
    return device;
  }
  void link(const std::string& aPath, const std::string& aDevice) { fPaths[aPath] = aDevice; }
  void unlink(const std::string& aPath) { fPaths.erase(aPath); }
  void lockElsewhere(const std::string& aDevice) { fForeign.insert(aDevice); }
  bool held(const std::string& aDevice) const { return fHeld.count(aDevice) > 0; }

  std::vector<std::string> list(const std::vector<std::string>&) override {
    std::vector<std::string> paths;
    for (const auto& [path, device] : fPaths) {
      paths.push_back(path);
    }
    return paths;
  }
  std::string resolve(const std::string& aPath) override {
    const auto found = fPaths.find(aPath);
    return found == fPaths.end() ? aPath : found->second;
  }
  platform::TSystemResult lock(const std::string& aDevice) override {
    if (fForeign.count(aDevice) > 0 || !fHeld.insert(aDevice).second) {
      return platform::TSystemResult::failure(EBUSY, "locked by process 4711");
    }
    return {};
  }
  void unlock(const std::string& aDevice) override { fHeld.erase(aDevice); }

  // A device factory: a device opened by path reaches the line of the device it names.
  std::unique_ptr<platform::IVTSerialDevice> device() {
    class TRoutedDevice final : public platform::IVTSerialDevice {
    public:
      explicit TRoutedDevice(TFakeMachine& aMachine) : fMachine(aMachine) {}
      platform::TSerialResult open(const std::string& aPath) override {
        const auto found = fMachine.fDevices.find(fMachine.resolve(aPath));
        if (found == fMachine.fDevices.end() || fMachine.fPaths.count(aPath) == 0) {
          return platform::TSerialResult::failure(ENOENT);
        }
        fDevice = found->second.Line->createDevice();
        return fDevice->open(aPath);
      }
      platform::TSerialResult close() override {
        return fDevice ? fDevice->close() : platform::TSerialResult::success();
      }
      bool isOpen() const override { return fDevice && fDevice->isOpen(); }
      int handle() const override { return fDevice ? fDevice->handle() : -1; }
      platform::TSerialResult applySettings(const platform::TSerialLineSettings& aS) override {
        return fDevice->applySettings(aS);
      }
      platform::TSerialResult queuedInput() override { return fDevice->queuedInput(); }
      platform::TSerialResult waitForInput(int aTimeoutMs) override {
        return fDevice->waitForInput(aTimeoutMs);
      }
      void interruptWait() override { fDevice->interruptWait(); }
      platform::TSerialResult read(char* aBuffer, std::size_t aSize) override {
        return fDevice->read(aBuffer, aSize);
      }
      platform::TSerialResult write(const char* aData, std::size_t aSize, int aMs) override {
        return fDevice->write(aData, aSize, aMs);
      }
      platform::TSerialResult flushInput() override { return fDevice->flushInput(); }
      platform::TSerialResult flushOutput() override { return fDevice->flushOutput(); }

    private:
      TFakeMachine& fMachine;
      std::unique_ptr<platform::IVTSerialDevice> fDevice;
    };
    return std::make_unique<TRoutedDevice>(*this);
  }

  std::map<std::string, TDevice> fDevices;

private:
  std::map<std::string, std::string> fPaths; // path -> device
  std::set<std::string> fHeld;
  std::set<std::string> fForeign;
};

class VTModemLocatorTest : public ::testing::Test {
protected:
  std::unique_ptr<TVTModemLocator> locator(const std::string& aIdentity) {
    TVTModemLocatorSettings settings;
    settings.AnswerWaitMS = 100; // for the silent devices
    return std::make_unique<TVTModemLocator>(aIdentity, settings, fMachine, fMachine,
                                             [this] { return fMachine.device(); });
  }

  TFakeMachine fMachine;
  dbtest::TCapturedLog fLog;
};

TEST_F(VTModemLocatorTest, TheDeviceThatAnswersTheIdentityIsTakenAndKeptLocked) {
  fMachine.addModem("/dev/ttyACM0", "");                // silent
  fMachine.addModem("/dev/ttyUSB0", "490154203237518"); // another modem
  fMachine.addModem("/dev/ttyUSB3", "356938035643809");
  fMachine.link("/dev/serial/by-id/usb-mute-if00", "/dev/ttyACM0");
  fMachine.link("/dev/serial/by-id/usb-other-if00", "/dev/ttyUSB0");
  fMachine.link("/dev/serial/by-id/usb-zte-if02", "/dev/ttyUSB3");
  const auto find = locator("356938035643809");
  // The links come first in the scan; each device is asked once, whatever leads to it.
  EXPECT_EQ(find->claimDevice(), "/dev/serial/by-id/usb-zte-if02");
  for (const char* device : {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB3"}) {
    EXPECT_EQ(fMachine.fDevices[device].Questions, 1) << device;
  }
  EXPECT_TRUE(fMachine.held("/dev/ttyUSB3"));
  EXPECT_FALSE(fMachine.held("/dev/ttyUSB0"));
  EXPECT_FALSE(fMachine.held("/dev/ttyACM0"));
  EXPECT_TRUE(fLog.contains(KVLL_INFO, "smsmodem.locate",
                            "modem IMEI 356938035643809 found at "
                            "/dev/serial/by-id/usb-zte-if02"));
  find->releaseDevice();
  EXPECT_FALSE(fMachine.held("/dev/ttyUSB3"));
  EXPECT_EQ(find->lastDevice(), "/dev/serial/by-id/usb-zte-if02");
}

TEST_F(VTModemLocatorTest, ALockedDeviceIsNotAskedAndTwoModemsOfOneModelStayApart) {
  fMachine.addModem("/dev/ttyUSB0", "356938035643809");
  fMachine.addModem("/dev/ttyUSB1", "356938035643817");
  const auto first = locator("356938035643809");
  const auto second = locator("356938035643817");
  EXPECT_EQ(second->claimDevice(), "/dev/ttyUSB1");
  EXPECT_EQ(first->claimDevice(), "/dev/ttyUSB0");
  // Each holds its own device: the other's search passes it by without a word to it.
  const int asked = fMachine.fDevices["/dev/ttyUSB1"].Questions;
  EXPECT_EQ(first->claimDevice(), "/dev/ttyUSB0"); // a claim again gives back the old first
  EXPECT_EQ(fMachine.fDevices["/dev/ttyUSB1"].Questions, asked);

  fMachine.lockElsewhere("/dev/ttyUSB2");
  fMachine.addModem("/dev/ttyUSB2", "111111111111111");
  const auto third = locator("111111111111111");
  EXPECT_EQ(third->claimDevice(), ""); // another program talks to it
  EXPECT_EQ(fMachine.fDevices["/dev/ttyUSB2"].Questions, 0);
}

// A USB modem that comes back under another name after it was unplugged (or the machine
// renumbered its devices) is found there at the next attempt to open it.
TEST_F(VTModemLocatorTest, ARenumberedModemIsFoundUnderItsNewName) {
  fMachine.addModem("/dev/ttyUSB0", "356938035643809");
  const auto find = locator("356938035643809");
  ASSERT_EQ(find->claimDevice(), "/dev/ttyUSB0");
  find->releaseDevice(); // the port lost it
  fMachine.unlink("/dev/ttyUSB0");
  EXPECT_EQ(find->claimDevice(), "");
  EXPECT_EQ(find->claimDevice(), "");
  int warnings = 0;
  for (const auto& line : fLog.lines()) {
    warnings += line.Level == KVLL_WARN && line.Module == "smsmodem.locate";
  }
  EXPECT_EQ(warnings, 1) << "the search failing is told once";
  fMachine.addModem("/dev/ttyUSB4", "356938035643809");
  EXPECT_EQ(find->claimDevice(), "/dev/ttyUSB4");
  EXPECT_TRUE(fLog.contains(KVLL_INFO, "smsmodem.locate",
                            "modem IMEI 356938035643809 found at /dev/ttyUSB4"));
}

} // namespace
