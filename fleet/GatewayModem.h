#pragma once

#include "fleet/SerialModemAdapter.h"
#include "fleet/ServerConfiguration.h"
#include "modem/VTModemLocator.h"
#include "platform/BKThread.h"
#include "platform/Locks.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TVTSMSManagerSerialModem;

// One modem the gateway drives: its entry of the configuration file, its driver with its own
// port and threads, the core's adapter over the driver (TSerialModemAdapter), and for a
// modem found by its identity the locator that finds its device. Activation runs on a
// background thread (TBKThread), one at a time; a deactivation cuts one under way short.
// The log lines are those of the one modem of old ("serial modem activate (COM1)..."), the
// port in brackets standing for the modem; with several modems (setNamedInLog) every line
// names its modem.
// Threads: activate, deactivate and waitForActivations on the main thread or a page request;
// the other operations on any. Lock order: fCSModemActivation before the driver's locks;
// fCSActivationThreads is a leaf, never held while joining.
class TGatewayModem {
public:
  // Without a driver the modem makes its own (on the POSIX serial device).
  explicit TGatewayModem(TSerialModemEntry aEntry,
                         std::unique_ptr<TVTSMSManagerSerialModem> aDriver = {});
  ~TGatewayModem(); // waits for the activations under way
  TGatewayModem(const TGatewayModem&) = delete;
  TGatewayModem& operator=(const TGatewayModem&) = delete;

  const std::string& name() const { return fEntry.Name; }
  const TSerialModemEntry& entry() const { return fEntry; }
  TVTSMSManagerSerialModem& driver() { return *fDriver; }
  const TVTSMSManagerSerialModem& driver() const { return *fDriver; }
  TSerialModemAdapter& connection() { return fConnection; }

  // "COM1" for the modem named after its port; otherwise its name and how it is found
  // ("fax, COM3", "vodafone, IMEI 356938035643809").
  std::string label() const;
  void setNamedInLog(bool aNamed) { fNamedInLog = aNamed; }
  // What makes it this modem: the IMEI it is found by, else the serial number it answered at
  // its last start-up, else its name.
  std::string identity() const;
  // The modem answers and takes messages now.
  bool ready() const;
  // The locator that finds the modem's device by its identity; given to its port. Before
  // the first activation.
  void setLocator(std::unique_ptr<TVTModemLocator> aLocator);
  const TVTModemLocator* locator() const { return fLocator.get(); }

  // Starts the activation in the background when the entry is active; false only when the
  // thread could not be started (logged).
  bool activate() EXCLUDES(fCSActivationThreads);
  // Stops the modem (a start under way is cut short first); false when stopping failed.
  bool deactivate() EXCLUDES(fCSModemActivation);
  // Waits for the activations under way; one still running at aDeadline has its dialogue
  // cut short.
  void waitForActivations(std::chrono::steady_clock::time_point aDeadline =
                              std::chrono::steady_clock::time_point::max())
      EXCLUDES(fCSActivationThreads);

private:
  void activateWork() EXCLUDES(fCSModemActivation);
  // " (label)" after a line that names no port, when the log names every modem.
  std::string logSuffix() const;

  TSerialModemEntry fEntry;
  std::unique_ptr<TVTModemLocator> fLocator; // before the driver: its port uses it to the end
  std::unique_ptr<TVTSMSManagerSerialModem> fDriver;
  TSerialModemAdapter fConnection;
  bool fNamedInLog = false;
  // Held for the whole of one activation or deactivation: two starts at once cannot both run,
  // and a stop waits for a start under way after cutting its dialogue short.
  TCriticalSection fCSModemActivation;
  TCriticalSection fCSActivationThreads; // leaf; never held while joining
  std::vector<std::unique_ptr<TBKThread>> fActivationThreads GUARDED_BY(fCSActivationThreads);
};
