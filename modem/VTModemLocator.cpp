/*
 * Finds the serial device of the modem with a given identity by asking each candidate device for
 * it with AT+CGSN. claimDevice lists the candidate paths, resolves each to its device, and passes
 * over any device already asked or whose tty lock cannot be taken. It asks each remaining device
 * through askIdentity and keeps the lock only of the device that answers the wanted identity.
 * askIdentity collects the raw answer and re-parses all of it after every read with
 * parseSerialNumberAnswer, and answerEnded stops the read early. fMissingLogged makes a "not
 * found" warning appear once, until the next find.
 */
#include "modem/VTModemLocator.h"

#include "logging/KvLogger.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr const char* SC_MODULE = "smsmodem.locate";
// Bounds the bytes collected from one device: once reached, the probe gives up even before its
// deadline, so a device sending noise costs neither memory nor endless parsing.
constexpr std::size_t IC_MAXPROBEANSWER = 4096;

// The identity on one answer line, or an empty view.
std::string_view identityOnLine(std::string_view aLine) {
  aLine = trimModemLine(aLine);
  constexpr std::string_view prefix = "+CGSN:";
  // Example: '+CGSN: "356938035643809"' loses its prefix here and its quotes below, leaving the
  // digits.
  if (aLine.substr(0, prefix.size()) == prefix) {
    aLine = trimModemLine(aLine.substr(prefix.size()));
  }
  if (aLine.size() >= 2 && aLine.front() == '"' && aLine.back() == '"') {
    aLine = aLine.substr(1, aLine.size() - 2);
  }
  return isModemIdentity(aLine) ? aLine : std::string_view();
}

// Whether a line of aAnswer ends the modem's answer (OK or an error).
bool answerEnded(std::string_view aAnswer) {
  // The whole answer so far is split again each time, so a final result spread over two reads is
  // still seen.
  const std::vector<std::string> lines = splitModemAnswer(aAnswer);
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& aLine) { return modemFinalResult(aLine) != mfNone; });
}

} // namespace

bool isModemIdentity(std::string_view aText) {
  // A 15-digit IMEI passes; 13 or 18 digits, or any non-digit, do not.
  return aText.size() >= 14 && aText.size() <= 17 &&
         std::all_of(aText.begin(), aText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> parseSerialNumberAnswer(std::string_view aAnswer) {
  std::string found;
  for (const std::string& line : splitModemAnswer(aAnswer)) {
    const std::string_view trimmed = trimModemLine(line);
    // Until an identity is found, every line is only tried as one, so the echo and an early OK or
    // ERROR are passed over. After it, the first final result decides: OK gives the identity, an
    // error gives nothing.
    if (found.empty()) {
      found = identityOnLine(trimmed);
    } else if (const TModemFinalKind final = modemFinalResult(trimmed); final != mfNone) {
      return final == mfOK ? std::optional<std::string>(found) : std::nullopt;
    }
  }
  // No final result after the identity yet: the caller reads on and asks again.
  return std::nullopt;
}

TVTModemLocator::TVTModemLocator(std::string aIdentity, TVTModemLocatorSettings aSettings,
                                 platform::ISerialDeviceScan& aScan, platform::ITtyLocks& aLocks,
                                 TDeviceFactory aDeviceFactory)
    : fIdentity(std::move(aIdentity)), fSettings(std::move(aSettings)), fScan(aScan),
      fLocks(aLocks), fDeviceFactory(std::move(aDeviceFactory)) {}

TVTModemLocator::~TVTModemLocator() {
  releaseDevice();
}

std::string TVTModemLocator::lastDevice() const {
  TScopedLock lock(fCSLocator);
  return fLastDevice;
}

void TVTModemLocator::releaseDevice() {
  TScopedLock lock(fCSLocator);
  if (!fHeldDevice.empty()) {
    fLocks.unlock(fHeldDevice);
    fHeldDevice.clear();
  }
}

std::string TVTModemLocator::claimDevice() {
  TScopedLock lock(fCSLocator);
  // A lock kept from an earlier claim is given back first, so at most one device is held at a
  // time.
  if (!fHeldDevice.empty()) {
    fLocks.unlock(fHeldDevice);
    fHeldDevice.clear();
  }
  const std::vector<std::string> paths = fScan.list(fSettings.DevicePatterns);
  std::vector<std::string> asked; // resolved devices, each asked once
  std::string others;
  for (const std::string& path : paths) {
    const std::string device = fScan.resolve(path);
    // Compared by resolved device, so a by-id link and the ttyUSB name of one device lead to one
    // question only.
    if (std::find(asked.begin(), asked.end(), device) != asked.end()) {
      continue;
    }
    asked.push_back(device);
    if (const auto locked = fLocks.lock(device); !locked) {
      Logger().debug(SC_MODULE, fIdentity + ": " + path + " passed over: " + locked.message());
      continue;
    }
    const std::string identity = askIdentity(path);
    if (identity == fIdentity) {
      fHeldDevice = device;
      // The find is logged only when the path changed or a "not found" warning went before, so a
      // steady reopening stays quiet.
      if (fLastDevice != path || fMissingLogged) {
        Logger().info(SC_MODULE, "modem IMEI " + fIdentity + " found at " + path);
      }
      fLastDevice = path;
      fMissingLogged = false;
      return path;
    }
    fLocks.unlock(device);
    if (!identity.empty()) {
      others += (others.empty() ? "" : ", ") + path + " is " + identity;
    }
  }
  // Warned once; only a later find clears the flag, so each failing reopen does not log again.
  if (!fMissingLogged) {
    Logger().warn(SC_MODULE, "modem IMEI " + fIdentity + " not found among " +
                                 std::to_string(asked.size()) + " serial devices" +
                                 (others.empty() ? "" : " (" + others + ")") +
                                 ": looked for again at each attempt to open it");
    fMissingLogged = true;
  }
  return {};
}

std::string TVTModemLocator::askIdentity(const std::string& aPath) {
  std::unique_ptr<platform::IVTSerialDevice> device = fDeviceFactory();
  // A null device from the factory, or a failed open, counts as no identity.
  if (!device || !device->open(aPath)) {
    return {};
  }
  platform::TSerialLineSettings line;
  line.BaudRate = fSettings.BaudRate;
  (void)device->applySettings(line);
  (void)device->flushInput();
  // ESC ends a PDU entry the modem may still be in (elsewhere it is noise before "AT").
  const std::string question = "\x1b"
                               "AT+CGSN\r";
  std::string answer;
  std::optional<std::string> identity;
  if (device->write(question.data(), question.size(), fSettings.AnswerWaitMS)) {
    using std::chrono::steady_clock;
    // One deadline covers the whole probe; each wait below uses only the time still left.
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(fSettings.AnswerWaitMS);
    while (!identity && answer.size() < IC_MAXPROBEANSWER) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now())
              .count();
      if (left <= 0) {
        break;
      }
      const auto ready = device->waitForInput(static_cast<int>(left));
      if (!ready) {
        break;
      }
      char buffer[256];
      const auto got = device->read(buffer, sizeof buffer);
      if (!got) {
        break;
      }
      answer.append(buffer, got.count);
      // Re-parsed from the start after every read, since the identity and its OK may arrive in
      // separate pieces.
      identity = parseSerialNumberAnswer(answer);
      if (!identity && answerEnded(answer)) {
        break; // answered without an identity
      }
    }
  }
  (void)device->close();
  return identity.value_or(std::string());
}
