// TVTSMSManagerSerialModem: construction, properties, settings and the refused-PIN memory.
#include "modem/VTSMSManagerSerialModem.h"

#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModemInternal.h"
#include "modem/VTSerialModemAnswers.h"
#include "platform/Files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

using serialmodem::SC_MODULE;

namespace {

// A digest of a refused PIN for the refused-PIN file (FNV-1a, 64 bits): the file tells whether
// the configured PIN is the one refused without holding it.
std::string pinDigest(const std::string& aPin) {
  // FNV-1a: each byte is XORed into the hash, which is then multiplied by the prime; unsigned
  // 64-bit arithmetic wraps, so the overflow is defined. A fixed prefix goes in front of the PIN,
  // so an empty PIN still yields a full digest.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : "parlino-pin:" + aPin) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  // Sixteen zero-padded hex digits plus the terminator fit in 24 bytes. Every digest is therefore
  // exactly 16 characters, and the trimmed file content is compared against that form.
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

} // namespace

TVTSMSManagerSerialModem::TVTSMSManagerSerialModem(
    std::unique_ptr<platform::IVTSerialDevice> aDevice)
    : fSerialPort(std::make_unique<TVTSerialPort>(std::move(aDevice))) {
  initGermanFormatSettings(fFormatSettings);
  // The short date pattern set up by the format settings is replaced with a year-first order.
  fFormatSettings.ShortDateFormat = "yyyy.MM.dd";
  fSerialPort->setNoSynchronize(true);
  // The defaults are port 1 at 9600 baud, 8 data bits, no parity, one stop bit and no flow
  // control; setCommPort and setBaudRate may change them before activation.
  fSerialPort->SetCommPort(1);
  fSerialPort->SetBaudRate(br9600);
  fSerialPort->SetParityType(ptNone);
  fSerialPort->SetStopBits(sbOne);
  fSerialPort->SetDataBits(db8);
  fSerialPort->SetFlowControl(fcNone);
  // The callbacks capture this, so they must not run once the object is gone; the destructor
  // releases the port before the other fields.
  fSerialPort->OnReceive = [this](TVTSerialPort* aSender, const std::string& aData) {
    serialPortReceiveCB(aSender, aData);
  };
  fSerialPort->AfterTransmit = [this](TVTSerialPort* aSender, const std::string& aData) {
    serialPortAfterTransmitCB(aSender, aData);
  };
  fSerialPort->OnLost = [this](TVTSerialPort*) { serialPortLost(); };
  fSerialPort->OnReopened = [this](TVTSerialPort*) { serialPortReopened(); };
  // Carriage return (13) ends the modem's lines.
  fSerialPort->setSpecialEventChar(13);
}

TVTSMSManagerSerialModem::~TVTSMSManagerSerialModem() {
  // Down while this object is whole: the polling thread ends, the port closes; then the
  // port (and its receive thread) goes before the fields its receive callback uses.
  setActive(false);
  stopReceiveThread();
  // The explicit reset is needed because fSerialPort is declared first and would otherwise be
  // destroyed last, after the fields its receive callback touches.
  fSerialPort.reset();
}

int TVTSMSManagerSerialModem::getCommPort() const {
  return fSerialPort->getCommPort();
}

void TVTSMSManagerSerialModem::setCommPort(int aValue) {
  fSerialPort->SetCommPort(aValue);
}

TBaudRate TVTSMSManagerSerialModem::getBaudRate() const {
  return fSerialPort->getBaudRate();
}

void TVTSMSManagerSerialModem::setBaudRate(TBaudRate aValue) {
  fSerialPort->SetBaudRate(aValue);
}

void TVTSMSManagerSerialModem::setSerialDeviceDir(const std::string& aDir) {
  fSerialPort->setSerialDeviceDir(aDir);
}

std::string TVTSMSManagerSerialModem::getSerialDeviceDir() const {
  return fSerialPort->getSerialDeviceDir();
}

std::string TVTSMSManagerSerialModem::getCommLogFilename() const {
  TScopedLock lock(fCSWriteToCommLogFile);
  return fCommLogFilename;
}

void TVTSMSManagerSerialModem::setCommLogFilename(const std::string& aFilename) {
  TScopedLock lock(fCSWriteToCommLogFile);
  fCommLogFilename = aFilename;
}

std::string TVTSMSManagerSerialModem::getModemVendorInfo() const {
  TScopedLock lock(fCSInfo);
  return fModemVendorInfo;
}

std::string TVTSMSManagerSerialModem::getModemModelInfo() const {
  TScopedLock lock(fCSInfo);
  return fModemModelInfo;
}

std::string TVTSMSManagerSerialModem::getModemSerialNumberInfo() const {
  TScopedLock lock(fCSInfo);
  return fModemSerialNumberInfo;
}

std::string TVTSMSManagerSerialModem::getNewMessageNotices() const {
  TScopedLock lock(fCSInfo);
  return fPublishedCaps.NewMessageNotices;
}

TVTModemCapabilities TVTSMSManagerSerialModem::getCapabilities() const {
  TScopedLock lock(fCSInfo);
  return fPublishedCaps;
}

TVTModemRecoveryCounts TVTSMSManagerSerialModem::getRecoveryCounts() const {
  // Each counter is read atomically on its own, so the three values may come from slightly
  // different moments.
  return {fResyncCount, fRestartCount, fReopenCount};
}

void TVTSMSManagerSerialModem::publishCapabilities() {
  TScopedLock lock(fCSInfo);
  // fCaps is the working copy guarded by fCSModem. Copying it here lets getCapabilities and
  // getNewMessageNotices answer under fCSInfo alone, without waiting for a running exchange.
  fPublishedCaps = fCaps;
}

void TVTSMSManagerSerialModem::setRefusedPinFile(const std::string& aFileName) {
  // The file is read before the lock is taken. An empty name or a missing file leaves the digest
  // empty, which means no PIN is remembered as refused; a read failure is only logged.
  std::string digest;
  if (!aFileName.empty() && platform::fileExists(aFileName) &&
      !platform::readWholeFile(aFileName, digest)) {
    Logger().error(SC_MODULE, "the refused-PIN file " + aFileName + " cannot be read");
  }
  TScopedLock lock(fCSRefusedPin);
  fRefusedPinFile = aFileName;
  // Trimming drops the newline that rememberRefusedPin writes after the digest.
  fRefusedPinDigest = std::string(trimModemLine(digest));
}

bool TVTSMSManagerSerialModem::pinRefusedBefore(const std::string& aPin) {
  TScopedLock lock(fCSRefusedPin);
  // An empty digest never matches, so a PIN counts as refused only when one was recorded.
  return !fRefusedPinDigest.empty() && fRefusedPinDigest == pinDigest(aPin);
}

void TVTSMSManagerSerialModem::rememberRefusedPin(const std::string& aPin) {
  TScopedLock lock(fCSRefusedPin);
  // The digest in memory is updated even when writing the file fails. In that case the refusal is
  // forgotten at the next program start.
  fRefusedPinDigest = pinDigest(aPin);
  if (!fRefusedPinFile.empty() &&
      !platform::replaceFile(fRefusedPinFile, fRefusedPinDigest + "\n")) {
    Logger().error(SC_MODULE, "the refused-PIN file " + fRefusedPinFile + " cannot be written");
  }
}

void TVTSMSManagerSerialModem::forgetRefusedPin(const std::string& aPin) {
  TScopedLock lock(fCSRefusedPin);
  // Only the remembered PIN clears the record; a different PIN leaves the earlier refusal in
  // place. The result of removing the file is ignored.
  if (fRefusedPinDigest.empty() || fRefusedPinDigest != pinDigest(aPin)) {
    return;
  }
  fRefusedPinDigest.clear();
  if (!fRefusedPinFile.empty()) {
    (void)platform::removeFile(fRefusedPinFile);
  }
}

TVTModemNetworkStatus TVTSMSManagerSerialModem::getNetworkStatus() const {
  TScopedLock lock(fCSInfo);
  return fNetworkStatus;
}

void TVTSMSManagerSerialModem::setIdentity(const std::string& aVendor, const std::string& aModel,
                                           const std::string& aSerial) {
  TScopedLock lock(fCSInfo);
  fModemVendorInfo = aVendor;
  fModemModelInfo = aModel;
  fModemSerialNumberInfo = aSerial;
}

void TVTSMSManagerSerialModem::setTimings(const TVTSerialModemTimings& aTimings) {
  TScopedLock lock(fCSInfo);
  fTimings = aTimings;
}

TVTSerialModemTimings TVTSMSManagerSerialModem::getTimings() const {
  TScopedLock lock(fCSInfo);
  return fTimings;
}

void TVTSMSManagerSerialModem::sleepMS(int aMS) {
  // Zero or negative pauses skip the clock. The clock pointer is loaded atomically because
  // setWaitClock may replace it from another thread.
  if (aMS > 0) {
    fClock.load()->sleepFor(std::chrono::milliseconds(aMS));
  }
}
