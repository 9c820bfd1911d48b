/*
 * Drives one serial line through a platform device object. Opening claims a path, opens it and
 * applies the stored line settings. Writes go out under fCSCommPortIO, with the transmit callbacks
 * around them. A receive thread owned by the port reads queued bytes into a raw buffer and a UTF-8
 * buffer kept in step, and delivers them through the data listener and the receive callbacks,
 * either directly or through the synchronizer hook. When a read or status query fails, that thread
 * closes the port, releases any locator claim, reports OnLost and retries opening every
 * DelayAutoConnect ms. OpenPort and ClosePort pause the thread before touching the descriptor.
 */
#include "modem/VTSerialPort.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <exception>

namespace {

struct TBaudRateEntry {
  const char* Name;
  unsigned Value;
};

// Indexed by the TBaudRate enumerator value, so the order must match the enum: br9600 is index 6,
// giving "br9600" and 9600.
constexpr std::array<TBaudRateEntry, 15> IC_BAUDRATES{{
    {"br110", 110},
    {"br300", 300},
    {"br600", 600},
    {"br1200", 1200},
    {"br2400", 2400},
    {"br4800", 4800},
    {"br9600", 9600},
    {"br14400", 14400},
    {"br19200", 19200},
    {"br38400", 38400},
    {"br56000", 56000},
    {"br57600", 57600},
    {"br115200", 115200},
    {"br128000", 128000},
    {"br256000", 256000},
}};

// Undelivered input beyond this ends the wait for the event character early, as a full input
// buffer would (80 % of a 4 KiB buffer).
constexpr std::size_t IC_RXBUFFERALERT = 4096 * 8 / 10;

// What the transmit callbacks see: the bytes up to the first zero byte, as ANSI text.
std::string transmittedText(const char* aData, std::size_t aSize) {
  // Only the callbacks' text is cut: for bytes 'A','\0','B' they see "A", while the device still
  // gets all three bytes.
  const char* end = std::find(aData, aData + aSize, '\0');
  return cp1252ToUtf8(std::string_view(aData, static_cast<std::size_t>(end - aData)));
}

// ptNone, and any value outside the enum, fall out of the switch to spNone.
platform::TSerialParity toDeviceParity(TParityType aParity) {
  switch (aParity) {
  case ptEven:
    return platform::spEven;
  case ptOdd:
    return platform::spOdd;
  case ptMark:
    return platform::spMark;
  case ptSpace:
    return platform::spSpace;
  case ptNone:
    break;
  }
  return platform::spNone;
}

// fcNone, and any value outside the enum, map to sfNone.
platform::TSerialFlowControl toDeviceFlowControl(TFlowControl aFlowControl) {
  switch (aFlowControl) {
  case fcXON_XOFF:
    return platform::sfXonXoff;
  case fcRTS_CTS:
    return platform::sfRtsCts;
  case fsDSR_DTR:
    return platform::sfDsrDtr;
  case fcNone:
    break;
  }
  return platform::sfNone;
}

} // namespace

std::string baudRateName(TBaudRate aBaudRate) {
  // at() throws std::out_of_range for a value outside 0..14 instead of reading past the table.
  return IC_BAUDRATES.at(static_cast<std::size_t>(aBaudRate)).Name;
}

unsigned baudRateValue(TBaudRate aBaudRate) {
  return IC_BAUDRATES.at(static_cast<std::size_t>(aBaudRate)).Value;
}

bool tryBaudRateFromName(std::string_view aName, TBaudRate& aResult) {
  // Linear scan; the matching index is the enumerator value, since the table follows the enum
  // order.
  for (std::size_t i = 0; i < IC_BAUDRATES.size(); ++i) {
    if (equalsIgnoreCase(aName, IC_BAUDRATES[i].Name)) {
      aResult = static_cast<TBaudRate>(i);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// TVTCPRecThread

TVTCPRecThread::TVTCPRecThread(TVTSerialPort& aOwner) : Owner(aOwner) {
  // Set before the thread starts, so ThreadIsRunning is true once construction returns; execute
  // clears it when its loop ends.
  Owner.fThreadIsRunning = true;
  // fPauseAsked starts true, so the first iterations only wait in execute and never touch the
  // device.
  fThread.start([this](TStoppableThread& aThread) { execute(aThread); });
}

TVTCPRecThread::~TVTCPRecThread() {
  // The stop flag is set before the device wait is interrupted, so a waitForInput woken here sees
  // the stop on its next loop test.
  fThread.requestStop();
  Owner.fDevice->interruptWait();
  fThread.join();
}

// The flag is set under the same lock that execute uses to set fInCycle. A cycle not yet started
// therefore sees the pause, and one already running is waited for until it clears fInCycle.
void TVTCPRecThread::pause() {
  {
    TScopedLock lock(fCSState);
    fPauseAsked = true;
  }
  // Both wakes cut short the sleep and the device wait inside a running cycle, so the wait below
  // is short.
  fThread.wake();
  Owner.fDevice->interruptWait();
  // On the thread itself the caller is inside the cycle, so waiting for fInCycle to clear would
  // never end.
  if (!isOwnThread()) {
    TUniqueLock lock(fCSState);
    while (fInCycle) {
      fCondState.wait(lock);
    }
  }
}

void TVTCPRecThread::resume() {
  {
    TScopedLock lock(fCSState);
    fPauseAsked = false;
  }
  // Wakes the hour-long wait in execute's paused branch.
  fThread.wake();
}

bool TVTCPRecThread::isPaused() const {
  TScopedLock lock(fCSState);
  return fPauseAsked;
}

bool TVTCPRecThread::stopAsked() const {
  TScopedLock lock(fCSState);
  // A pause counts as a stop, so the waits inside a cycle end for both.
  return fPauseAsked || fThread.stopRequested();
}

// waitFor may return early on any wake, so the loop re-checks both the stop state and the
// deadline. For 20 ms with a wake at 5 ms, it waits about 15 ms more. aMs <= 0 returns true at
// once unless a stop is asked.
bool TVTCPRecThread::sleepUnlessStopped(int aMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  for (;;) {
    if (stopAsked()) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return true;
    }
    (void)fThread.waitFor(left); // cut short by pause, resume and stop: looked at above
  }
}

void TVTCPRecThread::execute(TStoppableThread& aThread) {
  while (!aThread.stopRequested()) {
    bool paused = false;
    {
      TScopedLock lock(fCSState);
      paused = fPauseAsked;
      fInCycle = !paused;
    }
    if (paused) {
      // Paused: wait until resumed or ended (resume() and stopping wake the wait).
      (void)aThread.waitFor(std::chrono::hours(1));
      continue;
    }
    // An exception ends only this cycle: it is logged and the loop goes on.
    try {
      cycle();
    } catch (const std::exception& e) {
      Logger().error("serialport", std::string("receive cycle: ") + e.what());
    } catch (...) {
      Logger().error("serialport", "receive cycle: unknown error");
    }
    {
      TScopedLock lock(fCSState);
      fInCycle = false;
    }
    // Releases pause() callers waiting for the cycle to end.
    fCondState.notifyAll();
  }
  Owner.fThreadIsRunning = false;
}

void TVTCPRecThread::cycle() {
  // On a closed port each cycle is one reconnection attempt. After OpenPortRetrying fails to open,
  // these attempts are its retries.
  if (!Owner.PortIsOpen()) {
    fDataWaiting = false;
    // internalOpenPort also fails if the port was opened meanwhile, so OnReopened is sent only for
    // the thread's own successful open.
    if (sleepUnlessStopped(fDelayAutoConnect) && Owner.internalOpenPort()) {
      Owner.notify(Owner.OnReopened);
    }
    return;
  }
  // The pause lets a burst of bytes finish; when the last wait has already read bytes up to
  // the event character (or to a quiet line), they are complete and go out at once.
  if (!fDataWaiting && !sleepUnlessStopped(fDelayRecThread)) {
    return;
  }
  fDataWaiting = false;
  // A failed status query is treated as a lost device, and its errno becomes LastErr.
  const auto queued = Owner.fDevice->queuedInput();
  if (!queued) {
    Owner.fLastErr = queued.error;
    loseDevice();
    return;
  }
  if (queued.count > 0 && !Owner.readQueued(queued.count, nullptr)) {
    loseDevice();
    return;
  }
  // Bytes read by the previous waitForPortEvent are delivered here too.
  if (Owner.hasUndeliveredData()) {
    Owner.checkForSynchronize();
  }
  // true skips the DelayRecThread pause in the next cycle.
  fDataWaiting = waitForPortEvent(fDelayRecThreadSecureWait);
}

// What arrived before the device was lost is still delivered (it belongs to the exchange
// that was running), then the device is closed until the reconnection succeeds.
void TVTCPRecThread::loseDevice() {
  if (Owner.hasUndeliveredData()) {
    Owner.checkForSynchronize();
  }
  Owner.internalClosePort();
  Owner.notify(Owner.OnLost);
}

// Waits for the next port event: any byte, or with an event character that character, much
// undelivered input, or a quiet line after some bytes. Bytes read while waiting are kept for
// the next cycle's delivery.
bool TVTCPRecThread::waitForPortEvent(int aMaxWaitMs) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(aMaxWaitMs);
  bool readSome = false;
  // Without an event character, the first ready byte ends the wait unread, and the next cycle
  // reads everything after its pause. With one, each batch is read here. After the first batch the
  // wait is capped at IC_QUIETGAPMS, so a prompt "> " that arrives at 40 ms is returned after a 5
  // ms silence.
  while (!stopAsked()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      return readSome;
    }
    if (readSome) {
      left = std::min(left, std::chrono::milliseconds(TVTSerialPort::IC_QUIETGAPMS));
    }
    const auto ready = Owner.fDevice->waitForInput(static_cast<int>(left.count()));
    // A failed wait ends the wait quietly: the next cycle's queuedInput reports the device as
    // lost.
    if (!ready) {
      return readSome;
    }
    if (ready.count == 0) {
      if (readSome) {
        return true; // the line went quiet after some bytes
      }
      continue; // interrupted or nothing yet: the loop looks at the time and the stop state
    }
    if (!Owner.fAlertBySpecialChar) {
      return false;
    }
    const auto queued = Owner.fDevice->queuedInput();
    if (!queued || queued.count == 0) {
      return readSome; // a hang-up: the next cycle's status query notices it
    }
    bool sawEventChar = false;
    if (!Owner.readQueued(queued.count, &sawEventChar)) {
      return readSome; // the next cycle's status query notices the lost device
    }
    readSome = true;
    // IC_RXBUFFERALERT is 4096*8/10 = 3276 bytes. Bytes still in the callbacks count toward it.
    if (sawEventChar || Owner.undeliveredSize() >= IC_RXBUFFERALERT) {
      return true;
    }
  }
  return readSome;
}

// ---------------------------------------------------------------------------------------
// TVTSerialPort

TVTSerialPort::TVTSerialPort(std::unique_ptr<platform::IVTSerialDevice> aDevice)
    : fDevice(aDevice ? std::move(aDevice) : platform::createPosixSerialDevice()) {
  // Created last, once fDevice exists; it starts paused until an open resumes it.
  RecThread = std::make_unique<TVTCPRecThread>(*this);
}

TVTSerialPort::~TVTSerialPort() {
  // ClosePort pauses the thread, and the reset then joins it, so no cycle runs on members being
  // destroyed.
  ClosePort();
  RecThread.reset();
  fDataListener = nullptr;
}

void TVTSerialPort::setActive(bool aValue) {
  if (aValue) {
    OpenPort();
  } else {
    ClosePort();
  }
}

bool TVTSerialPort::OpenPort() {
  // ClosePort leaves the receive thread paused, and a failed open keeps it so, which means no
  // reconnection attempts run.
  ClosePort();
  if (!openClaimedDevice()) {
    RecThread->pause();
    return false;
  }
  RecThread->resume();
  return true;
}

bool TVTSerialPort::OpenPortRetrying() {
  ClosePort();
  const bool opened = openClaimedDevice();
  RecThread->resume(); // on a closed port its cycles are the reconnection attempts
  return opened;
}

bool TVTSerialPort::ClosePort() {
  // Pausing first keeps the receive thread from reading a descriptor that is being closed. Closing
  // a port that is not open returns true.
  RecThread->pause();
  bool closedOk = true;
  {
    TScopedLock lock(fCSCommPortIO);
    if (PortIsOpen()) {
      // FlushRX also drops any received bytes not yet delivered.
      FlushTX();
      FlushRX();
      const auto closed = fDevice->close();
      if (!closed) {
        fLastErr = closed.error;
      }
      closedOk = closed.ok;
    }
  }
  // Runs even when the port was not open, returning a claim from a failed or lost open.
  releaseDeviceClaim();
  return closedOk;
}

bool TVTSerialPort::openDevice(const std::string& aPath) {
  const auto opened = fDevice->open(aPath);
  if (!opened) {
    fLastErr = opened.error;
    return false;
  }
  // A failure to apply the settings does not fail the open; it only sets LastErr.
  Initialize_DCB();
  ++fOpenGeneration;
  return true;
}

std::string TVTSerialPort::claimDevicePath() {
  // Loaded once, so a concurrent setDeviceLocator cannot switch locators between the test and the
  // call.
  IVTSerialDeviceLocator* locator = fLocator;
  if (locator == nullptr) {
    return devicePath();
  }
  std::string path = locator->claimDevice();
  fDeviceClaimed = !path.empty();
  if (!path.empty()) {
    TScopedLock lock(fCSSettings);
    fLocatedPath = path;
  }
  return path;
}

void TVTSerialPort::releaseDeviceClaim() {
  IVTSerialDeviceLocator* locator = fLocator;
  // exchange makes releaseDevice run once per claim, even when several paths release.
  if (fDeviceClaimed.exchange(false) && locator != nullptr) {
    locator->releaseDevice();
  }
}

void TVTSerialPort::setDeviceLocator(IVTSerialDeviceLocator* aLocator) {
  // Gives the claim back to the locator that made it, before the new one is stored.
  releaseDeviceClaim();
  fLocator = aLocator;
}

bool TVTSerialPort::internalOpenPort() {
  return !PortIsOpen() && openClaimedDevice();
}

bool TVTSerialPort::openClaimedDevice() {
  // Claimed outside fCSCommPortIO, since the locator is called with no port lock held.
  const std::string path = claimDevicePath();
  bool opened = false;
  {
    TScopedLock lock(fCSCommPortIO);
    opened = !PortIsOpen() && openDevice(path);
  }
  if (!opened) {
    releaseDeviceClaim();
  }
  return opened;
}

void TVTSerialPort::internalClosePort() {
  {
    TScopedLock lock(fCSCommPortIO);
    (void)fDevice->close();
  }
  releaseDeviceClaim(); // a lost device is looked for anew at the next opening
}

void TVTSerialPort::notify(const TNotifyPortEvent& aEvent) {
  if (aEvent) {
    aEvent(this);
  }
}

void TVTSerialPort::FlushTX() {
  TScopedLock lock(fCSCommPortIO);
  if (PortIsOpen()) {
    (void)fDevice->flushOutput();
  }
}

void TVTSerialPort::FlushRX() {
  // Unlike FlushTX, a closed port here sets LastErr to 999.
  TScopedLock lock(fCSCommPortIO);
  if (!PortIsOpen()) {
    fLastErr = IC_ERRORPORTNOTOPEN;
    return;
  }
  (void)fDevice->flushInput();
  TScopedLock bufferLock(fCSReadBuffer);
  ReadBuffer.clear();
  ReadBufferRaw.clear();
}

void TVTSerialPort::Initialize_DCB() {
  TScopedLock lock(fCSCommPortIO);
  // Cleared first, so a successful apply clears an older error.
  fLastErr = 0;
  if (!PortIsOpen()) {
    fLastErr = IC_ERRORPORTNOTOPEN;
    return;
  }
  // Taking fCSSettings inside fCSCommPortIO follows the lock order.
  const TSettings s = settings();
  platform::TSerialLineSettings line;
  line.BaudRate = baudRateValue(s.BaudRate);
  // db4 is 0 and gives 4 data bits; db8 is 4 and gives 8.
  line.DataBits = 4 + static_cast<int>(s.DataBits);
  line.Parity = toDeviceParity(s.ParityType);
  // Any value other than sbOne and sbOnePtFive gives two stop bits.
  line.StopBits = s.StopBits == sbOne         ? platform::ssOne
                  : s.StopBits == sbOnePtFive ? platform::ssOnePointFive
                                              : platform::ssTwo;
  line.ParityCheck = s.ParityErrorChecking;
  line.ParityReplace = s.ParityErrorReplacement;
  line.FlowControl = toDeviceFlowControl(s.FlowControl);
  line.XONChar = s.XONChar;
  line.XOFFChar = s.XOFFChar;
  line.EOFChar = s.EOFChar;
  const auto applied = fDevice->applySettings(line);
  if (!applied) {
    fLastErr = applied.error;
  }
}

bool TVTSerialPort::SendDataRaw(const char* data, std::size_t size) {
  fLastErr = 0;
  // Checked again under the lock, because a close may run between this test and the lock.
  if (!PortIsOpen()) {
    fLastErr = IC_ERRORPORTNOTOPEN;
    return false;
  }
  TScopedLock lock(fCSCommPortIO);
  if (!PortIsOpen()) {
    fLastErr = IC_ERRORPORTNOTOPEN;
    return false;
  }
  const std::string text = transmittedText(data, size);
  // The lock is re-entrant, so the callbacks may call SendDataRaw again.
  if (OnTransmit) {
    OnTransmit(this, text);
  }
  const auto written = fDevice->write(data, size, getWriteTO());
  if (!written) {
    fLastErr = written.error;
    return false;
  }
  // Runs only after a successful write.
  if (AfterTransmit) {
    AfterTransmit(this, text);
  }
  return true;
}

bool TVTSerialPort::SendData(const char16_t* data, std::size_t size) {
  return SendDataRaw(reinterpret_cast<const char*>(data), size);
}

bool TVTSerialPort::readQueued(std::size_t aCount, bool* aSawEventChar) {
  // The read may return fewer bytes than asked; the resize keeps only those.
  std::string bytes(aCount, '\0');
  const auto got = fDevice->read(bytes.data(), bytes.size());
  if (!got) {
    fLastErr = got.error;
    return false;
  }
  bytes.resize(got.count);
  if (getStripNullChars()) {
    // Nulls are removed before the event-character search, so a stripped byte never triggers
    // delivery.
    std::erase(bytes, '\0');
  }
  if (aSawEventChar != nullptr) {
    *aSawEventChar = bytes.find(static_cast<char>(fSpecialEventChar.load())) != std::string::npos;
  }
  TScopedLock lock(fCSReadBuffer);
  ReadBufferRaw += bytes;
  // CP1252 is single-byte, so converting batch by batch gives the same text as converting
  // everything at once.
  ReadBuffer += cp1252ToUtf8(bytes);
  return true;
}

bool TVTSerialPort::hasUndeliveredData() {
  TScopedLock lock(fCSReadBuffer);
  return !ReadBufferRaw.empty();
}

std::size_t TVTSerialPort::undeliveredSize() {
  TScopedLock lock(fCSReadBuffer);
  // fDelivering adds the bytes of a delivery in progress, which the buffers no longer hold.
  return ReadBufferRaw.size() + fDelivering;
}

void TVTSerialPort::checkForSynchronize() {
  if (fNoSynchronize || !fSynchronizer) {
    DoReceiving();
  } else {
    // With a hook set and NoSynchronize false, DoReceiving runs through the hook; otherwise it
    // runs on the calling thread.
    fSynchronizer([this] { DoReceiving(); });
  }
}

void TVTSerialPort::DoReceiving() {
  (void)GetData();
}

std::string TVTSerialPort::GetData() {
  std::string text;
  {
    TScopedLock lock(fCSReadBuffer);
    // Both buffers are emptied under one lock, so they stay paired. Delivery runs outside the
    // lock, so the callbacks may call the port.
    text.swap(ReadBuffer);
    ReadBufferRaw.clear();
  }
  deliver(text);
  return text;
}

std::string TVTSerialPort::GetDataAsRaw() {
  std::string raw;
  {
    TScopedLock lock(fCSReadBuffer);
    raw.swap(ReadBufferRaw);
    ReadBuffer.clear();
  }
  // The raw bytes are converted again, so the callbacks still receive UTF-8 text.
  deliver(cp1252ToUtf8(raw));
  return raw;
}

void TVTSerialPort::deliver(const std::string& aText) {
  // Raised for the time the callbacks run, so undeliveredSize counts these bytes.
  fDelivering += aText.size();
  if (const auto* listener = fDataListener.load();
      listener != nullptr && dynamic_cast<const IDataListener*>(listener) != nullptr) {
    if (const TVTMethod method = VTFindMethod(listener, "handleData")) {
      method.Code(aText.c_str(), static_cast<int>(utf8ToCodePoints(aText).size()));
    }
  }
  if (OnReceive) {
    OnReceive(this, aText);
  }
  if (AfterReceive) {
    AfterReceive(this, aText);
  }
  fDelivering -= aText.size();
}

void TVTSerialPort::setDataListener(const TVTPublishedObject* aListener) {
  fDataListener = aListener;
}

void TVTSerialPort::setSynchronizer(TSynchronizer aSynchronizer) {
  fSynchronizer = std::move(aSynchronizer);
}

void TVTSerialPort::setSpecialEventChar(std::uint8_t c) {
  // Zero turns off event-character mode, so waitForPortEvent stops at the first ready byte.
  if (c != fSpecialEventChar) {
    fSpecialEventChar = c;
    fAlertBySpecialChar = c != 0;
  }
}

void TVTSerialPort::setDelayRecThread(int aValue) {
  // These are read by the thread at each sleep, so a new value applies from the next wait.
  RecThread->fDelayRecThread = aValue;
}

void TVTSerialPort::setDelayAutoConnect(int aValue) {
  RecThread->fDelayAutoConnect = aValue;
}

void TVTSerialPort::setDelayRecThreadSecureWait(int aValue) {
  RecThread->fDelayRecThreadSecureWait = aValue;
}

void TVTSerialPort::setSerialDeviceDir(const std::string& aDir) {
  TScopedLock lock(fCSSettings);
  fSettings.SerialDeviceDir = aDir;
}

std::string TVTSerialPort::getSerialDeviceDir() const {
  TScopedLock lock(fCSSettings);
  return fSettings.SerialDeviceDir;
}

std::string TVTSerialPort::devicePath() const {
  // With a locator this gives its last claimed path, or describe() before any claim.
  if (const IVTSerialDeviceLocator* locator = fLocator) {
    TScopedLock lock(fCSSettings);
    return fLocatedPath.empty() ? locator->describe() : fLocatedPath;
  }
  const TSettings s = settings();
  std::string path = s.SerialDeviceDir;
  // A folder "devs" and CommPort 3 give "devs/COM3". A trailing slash is not doubled, and an empty
  // folder gives "/COM3".
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return path + "COM" + std::to_string(s.CommPort);
}

TVTSerialPort::TSettings TVTSerialPort::settings() const {
  TScopedLock lock(fCSSettings);
  return fSettings;
}

template <typename T>
void TVTSerialPort::setSetting(T TSettings::*aField, T aValue) {
  {
    TScopedLock lock(fCSSettings);
    // An unchanged value returns without re-applying the settings.
    if (fSettings.*aField == aValue) {
      return;
    }
    fSettings.*aField = aValue;
  }
  // Called after fCSSettings is released, because Initialize_DCB takes fCSCommPortIO, and taking
  // it inside fCSSettings would break the lock order.
  Initialize_DCB();
}

// Defines the getter and setter for one TSettings field; setters re-apply through setSetting.
#define VT_SERIALPORT_PROPERTY(Name, Type)                                                         \
  Type TVTSerialPort::get##Name() const {                                                          \
    TScopedLock lock(fCSSettings);                                                                 \
    return fSettings.Name;                                                                         \
  }                                                                                                \
  void TVTSerialPort::Set##Name(Type aValue) {                                                     \
    setSetting(&TSettings::Name, aValue);                                                          \
  }
// A new CommPort only changes the path used at the next open; an open device stays, and on a
// closed port the re-apply sets LastErr to 999.
VT_SERIALPORT_PROPERTY(CommPort, int)
VT_SERIALPORT_PROPERTY(BaudRate, TBaudRate)
VT_SERIALPORT_PROPERTY(ParityType, TParityType)
VT_SERIALPORT_PROPERTY(ParityErrorChecking, bool)
VT_SERIALPORT_PROPERTY(ParityErrorChar, std::uint8_t)
VT_SERIALPORT_PROPERTY(ParityErrorReplacement, bool)
VT_SERIALPORT_PROPERTY(StopBits, TStopBits)
VT_SERIALPORT_PROPERTY(DataBits, TDataBits)
VT_SERIALPORT_PROPERTY(XONChar, std::uint8_t)
VT_SERIALPORT_PROPERTY(XOFFChar, std::uint8_t)
VT_SERIALPORT_PROPERTY(XONLim, std::uint16_t)
VT_SERIALPORT_PROPERTY(XOFFLim, std::uint16_t)
VT_SERIALPORT_PROPERTY(ErrorChar, std::uint8_t)
VT_SERIALPORT_PROPERTY(FlowControl, TFlowControl)
VT_SERIALPORT_PROPERTY(StripNullChars, bool)
VT_SERIALPORT_PROPERTY(EOFChar, std::uint8_t)
VT_SERIALPORT_PROPERTY(ReadTO, std::uint16_t)
VT_SERIALPORT_PROPERTY(WriteTO, std::uint16_t)
#undef VT_SERIALPORT_PROPERTY
