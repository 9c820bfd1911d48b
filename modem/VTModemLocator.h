#pragma once

#include "modem/VTSerialPort.h"
#include "platform/Locks.h"
#include "platform/SerialDevice.h"
#include "platform/SerialDeviceScan.h"
#include "platform/TtyLock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The identity in a modem's answer to AT+CGSN: the first line of 14 to 17 digits (a
// "+CGSN:" in front and quotes around it are allowed), followed later by a line "OK". The
// echo of the command and noise before the identity are passed over.
//   "AT+CGSN\r\r\n356938035643809\r\n\r\nOK\r\n"   -> "356938035643809"
//   "\r\n+CGSN: \"356938035643809\"\r\n\r\nOK\r\n" -> "356938035643809"
//   "\r\n356938035643809\r\n" (no OK yet), "\r\nERROR\r\n" -> nothing
// Pure; never throws.
std::optional<std::string> parseSerialNumberAnswer(std::string_view aAnswer);

// Whether aText can be a modem's identity (IMEI or serial number): 14 to 17 digits.
bool isModemIdentity(std::string_view aText);

// How the search for a modem by its identity runs.
struct TVTModemLocatorSettings {
  // Where modems are looked for, in this order (a device reached by several paths is asked
  // once, by its first).
  std::vector<std::string> DevicePatterns{"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"};
  unsigned BaudRate = 9600;
  int AnswerWaitMS = 1500; // the longest wait for a device's answer to AT+CGSN
};

// Finds the serial device of the modem with one identity (its IMEI, the answer to AT+CGSN)
// among the serial devices, for the serial port that drives it (IVTSerialDeviceLocator).
// Each candidate is asked under its tty lock file, so that no other program talks to the
// device meanwhile; the lock of the device found is kept while the port has it open and given
// back when the port closes it. A device that another program holds (its lock file, or the
// exclusive open of a running port, this process's other modems included) is not asked; a
// device that answers another identity, or none in time, is given back at once. So two
// modems of one model are never mixed up, and a modem whose device was renumbered is found
// again at the next attempt of the port to open it.
// Threads: claimDevice and releaseDevice on the port's opening thread (activation, or the
// receive thread's reopening); lastDevice from any. fCSLocator, a leaf below the port's own
// locks (the port calls it holding none), guards the device held.
// The scan, the locks and the device factory are not owned and outlive the locator.
class TVTModemLocator : public IVTSerialDeviceLocator {
public:
  using TDeviceFactory = std::function<std::unique_ptr<platform::IVTSerialDevice>()>;

  TVTModemLocator(std::string aIdentity, TVTModemLocatorSettings aSettings,
                  platform::ISerialDeviceScan& aScan, platform::ITtyLocks& aLocks,
                  TDeviceFactory aDeviceFactory);
  ~TVTModemLocator() override; // gives a lock still held back

  std::string claimDevice() override EXCLUDES(fCSLocator);
  void releaseDevice() override EXCLUDES(fCSLocator);
  std::string describe() const override { return "IMEI " + fIdentity; }

  const std::string& identity() const { return fIdentity; }
  // The device found last (also after it was released); empty before the first find.
  std::string lastDevice() const EXCLUDES(fCSLocator);

private:
  // The identity the device at aPath answers (the lock of aDevice held); empty when none.
  std::string askIdentity(const std::string& aPath);

  const std::string fIdentity;
  const TVTModemLocatorSettings fSettings;
  platform::ISerialDeviceScan& fScan;
  platform::ITtyLocks& fLocks;
  TDeviceFactory fDeviceFactory;
  mutable TCriticalSection fCSLocator;
  std::string fHeldDevice GUARDED_BY(fCSLocator); // resolved path whose lock is held
  std::string fLastDevice GUARDED_BY(fCSLocator);
  bool fMissingLogged GUARDED_BY(fCSLocator) = false;
};
