#include "modem/VTSMSManagerSerialModem.h"

#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"
#include "modem/VTSerialModemAnswers.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

namespace {

const char* const SC_MODULE = "smsmodem";
const char* const SC_MARKEROK = "OK";
const char* const SC_MARKERPROMPT = ">";
const char* const SC_UNKNOWNINFO = "[?] ";
constexpr char IC_CTRLZ = 0x1A;
constexpr char IC_ESC = 0x1B;
constexpr int IC_STOREDMO_UNSENT = 2; // +CMGL states of messages written to the modem, not
constexpr int IC_STOREDMO_SENT = 3;   // received: they are left alone

// The trace entry's date and time: local time with milliseconds, from the platform clock.
std::string localTimestamp() {
  static const TFormatSettings SC_SETTINGS = [] {
    TFormatSettings s;
    initGermanFormatSettings(s);
    return s;
  }();
  return formatDateTime("yyyy-MM-dd hh:mm:ss.zzz", NowLocal(), SC_SETTINGS);
}

bool isReceivedState(int aState) {
  return aState != IC_STOREDMO_UNSENT && aState != IC_STOREDMO_SENT;
}

// A digest of a refused PIN for the refused-PIN file (FNV-1a, 64 bits): the file tells whether
// the configured PIN is the one refused without holding it.
std::string pinDigest(const std::string& aPin) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : "parlino-pin:" + aPin) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string joinedNames(const std::vector<std::string>& aNames) {
  std::string text;
  for (const auto& name : aNames) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

bool startsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

// Whether reading aReadStore lists what aStore holds: "MT" holds "SM" and "ME".
bool storeCovers(const std::string& aReadStore, const std::string& aStore) {
  return aStore == aReadStore || (aReadStore == "MT" && (aStore == "SM" || aStore == "ME"));
}

} // namespace

TVTSMSManagerSerialModem::TVTSMSManagerSerialModem(
    std::unique_ptr<platform::IVTSerialDevice> aDevice)
    : fSerialPort(std::make_unique<TVTSerialPort>(std::move(aDevice))) {
  initGermanFormatSettings(fFormatSettings);
  fFormatSettings.ShortDateFormat = "yyyy.MM.dd";
  fSerialPort->setNoSynchronize(true);
  fSerialPort->SetCommPort(1);
  fSerialPort->SetBaudRate(br9600);
  fSerialPort->SetParityType(ptNone);
  fSerialPort->SetStopBits(sbOne);
  fSerialPort->SetDataBits(db8);
  fSerialPort->SetFlowControl(fcNone);
  fSerialPort->OnReceive = [this](TVTSerialPort* aSender, const std::string& aData) {
    serialPortReceiveCB(aSender, aData);
  };
  fSerialPort->AfterTransmit = [this](TVTSerialPort* aSender, const std::string& aData) {
    serialPortAfterTransmitCB(aSender, aData);
  };
  fSerialPort->OnLost = [this](TVTSerialPort*) { serialPortLost(); };
  fSerialPort->OnReopened = [this](TVTSerialPort*) { serialPortReopened(); };
  fSerialPort->setSpecialEventChar(13);
}

TVTSMSManagerSerialModem::~TVTSMSManagerSerialModem() {
  // Down while this object is whole: the polling thread ends, the port closes; then the
  // port (and its receive thread) goes before the fields its receive callback uses.
  setActive(false);
  stopReceiveThread();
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
  return {fResyncCount, fRestartCount, fReopenCount};
}

void TVTSMSManagerSerialModem::publishCapabilities() {
  TScopedLock lock(fCSInfo);
  fPublishedCaps = fCaps;
}

void TVTSMSManagerSerialModem::setRefusedPinFile(const std::string& aFileName) {
  std::string digest;
  if (!aFileName.empty() && platform::fileExists(aFileName) &&
      !platform::readWholeFile(aFileName, digest)) {
    Logger().error(SC_MODULE, "the refused-PIN file " + aFileName + " cannot be read");
  }
  TScopedLock lock(fCSRefusedPin);
  fRefusedPinFile = aFileName;
  fRefusedPinDigest = std::string(trimModemLine(digest));
}

bool TVTSMSManagerSerialModem::pinRefusedBefore(const std::string& aPin) {
  TScopedLock lock(fCSRefusedPin);
  return !fRefusedPinDigest.empty() && fRefusedPinDigest == pinDigest(aPin);
}

void TVTSMSManagerSerialModem::rememberRefusedPin(const std::string& aPin) {
  TScopedLock lock(fCSRefusedPin);
  fRefusedPinDigest = pinDigest(aPin);
  if (!fRefusedPinFile.empty() &&
      !platform::replaceFile(fRefusedPinFile, fRefusedPinDigest + "\n")) {
    Logger().error(SC_MODULE, "the refused-PIN file " + fRefusedPinFile + " cannot be written");
  }
}

void TVTSMSManagerSerialModem::forgetRefusedPin(const std::string& aPin) {
  TScopedLock lock(fCSRefusedPin);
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
  if (aMS > 0) {
    fClock.load()->sleepFor(std::chrono::milliseconds(aMS));
  }
}

// ---------------------------------------------------------------------------------------
// The trace file

std::string TVTSMSManagerSerialModem::traceLine(const std::string& aPrefix,
                                                const std::string& aData) const {
  const std::string data = replaceAll(replaceAll(aData, "\r", "#13"), "\n", "#10");
  return localTimestamp() + "|" + aPrefix + data + "\r\n";
}

void TVTSMSManagerSerialModem::writeToFile(const std::string& aPrefix, const std::string& aData) {
  try {
    TScopedLock lock(fCSWriteToCommLogFile);
    if (fCommLogFilename.empty()) {
      return;
    }
    const std::u16string entry = utf8ToUtf16(traceLine(aPrefix, aData));
    std::string bytes;
    bytes.reserve(entry.size() * 2);
    for (char16_t unit : entry) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    (void)platform::appendToFileExclusive(fCommLogFilename, bytes);
  } catch (...) {
    // Tracing never disturbs the dialogue.
  }
}

// ---------------------------------------------------------------------------------------
// The answer: arming, receiving, waiting

void TVTSMSManagerSerialModem::initWaitForSerialData(int /*aDataCount*/, int aDataIndex,
                                                     int /*aResultIndex*/,
                                                     const std::string& aSuccessChars) {
  TScopedLock lock(fCSCurrentSerialData);
  fAnswer = TModemAnswer();
  fCurrentSerialDataRaw.clear();
  fCurrentSuccessChars = aSuccessChars;
  fCurrentSerialDataIndex = aDataIndex;
  fLineEndsPrefix.clear();
  fArmed = true;
  fFramer.setExpectedPrefix({});
}

void TVTSMSManagerSerialModem::completeAnswer() {
  fAnswer.Complete = true;
  fArmed = false;
}

bool TVTSMSManagerSerialModem::answerSucceeded() const {
  if (!fAnswer.Complete) {
    return false;
  }
  return fCurrentSuccessChars == SC_MARKERPROMPT ? fAnswer.Prompt : fAnswer.ok();
}

void TVTSMSManagerSerialModem::takePiece(const TModemAnswerPiece& aPiece,
                                         std::vector<TModemAnswerPiece>& aUnsolicited) {
  const bool wantPrompt = fCurrentSuccessChars == SC_MARKERPROMPT;
  switch (aPiece.Kind) {
  case TModemAnswerPiece::mpUnsolicited:
    aUnsolicited.push_back(aPiece);
    return;
  case TModemAnswerPiece::mpNoise:
    if (Logger().isDebug()) {
      Logger().debug(SC_MODULE, "line noise from the modem: \"" + aPiece.Text + "\"");
    }
    return;
  case TModemAnswerPiece::mpPrompt:
    if (fArmed && wantPrompt) {
      fAnswer.Prompt = true;
      completeAnswer();
    }
    return;
  case TModemAnswerPiece::mpLine:
    if (!fLastWritten.empty() && aPiece.Text == fLastWritten) {
      // An echo. Echo is off after the start-up dialogue: a modem that echoes again has
      // started anew and forgot its settings (and maybe its PIN).
      if (!fEchoExpected) {
        fStartupAsked = true;
      }
      return;
    }
    if (fArmed) {
      fAnswer.Lines.push_back(aPiece.Text);
      if (!fLineEndsPrefix.empty() && startsWith(aPiece.Text, fLineEndsPrefix)) {
        completeAnswer(); // a modem that leaves out the final result of this question
      }
    } else if (Logger().isDebug()) {
      Logger().debug(SC_MODULE, "stray line from the modem: \"" + aPiece.Text + "\"");
    }
    return;
  case TModemAnswerPiece::mpFinal:
    ++fFinalsSeen;
    if (modemNeedsStartup(aPiece.Text) && !simLocked()) {
      fStartupAsked = true;
    }
    if (isStoreFullSign(aPiece.Text)) {
      aUnsolicited.push_back(aPiece); // also the answer, where one is armed for
    }
    if (fArmed) {
      fAnswer.FinalLine = aPiece.Text;
      fAnswer.Final = aPiece.Final;
      completeAnswer();
    } else if (Logger().isDebug()) {
      Logger().debug(SC_MODULE, "stray result from the modem: \"" + aPiece.Text + "\"");
    }
    return;
  }
}

void TVTSMSManagerSerialModem::serialPortReceiveCB(TVTSerialPort*, const std::string& data) {
  writeToFile("[IN]", data);
  const bool tracing = !getCommLogFilename().empty();
  std::vector<TModemAnswerPiece> unsolicited;
  {
    TScopedLock lock(fCSCurrentSerialData);
    fBytesReceived += data.size();
    fCurrentSerialDataRaw += data;
    const bool wasArmed = fArmed;
    for (const auto& piece : fFramer.feed(data)) {
      takePiece(piece, unsolicited);
    }
    if (tracing && wasArmed) {
      const std::string lines = joinModemAnswer(splitModemAnswer(fCurrentSerialDataRaw));
      writeToFile("[ALLRAW]", fCurrentSerialDataRaw);
      writeToFile("[ALLDATA]", lines);
      if (fAnswer.Complete) {
        writeToFile(answerSucceeded() ? "[COMPLETE-OK]" : "[COMPLETE-ERROR]", lines);
      }
    }
    if (!fArmed) {
      fCurrentSerialDataRaw.clear(); // nothing waits for it: keep it from growing
    }
  }
  fEvtSerialData.notifyAll();
  for (const auto& piece : unsolicited) {
    handleUnsolicited(piece);
  }
}

void TVTSMSManagerSerialModem::noteNotice(const std::string& aStorage, int aIndex) {
  {
    TScopedLock lock(fCSNotices);
    const TNotice notice{aStorage, aIndex};
    if (std::find(fNotices.begin(), fNotices.end(), notice) == fNotices.end()) {
      fNotices.push_back(notice);
    }
    if (std::find(fNoticeStores.begin(), fNoticeStores.end(), aStorage) == fNoticeStores.end()) {
      fNoticeStores.push_back(aStorage);
    }
  }
  informNewMessageNotice();
}

void TVTSMSManagerSerialModem::handleUnsolicited(const TModemAnswerPiece& aPiece) {
  writeToFile("[URC]", aPiece.Pdu.empty() ? aPiece.Text : aPiece.Text + "\r\n" + aPiece.Pdu);
  if (Logger().isDebug()) {
    Logger().debug(SC_MODULE, "unsolicited from the modem: \"" + aPiece.Text + "\"" +
                                  (aPiece.Pdu.empty() ? "" : " with a PDU"));
  }
  std::string memory;
  int slot = -1;
  if (parseCMTINotice(aPiece.Text, memory, slot) || parseCDSINotice(aPiece.Text, memory, slot)) {
    noteNotice(memory, slot);
    return;
  }
  if (startsWith(aPiece.Text, "+CMT:") && !aPiece.Pdu.empty()) {
    {
      TScopedLock lock(fCSNotices);
      fDelivered.push_back({aPiece.Pdu, parseCMTLength(aPiece.Text)});
      ++fUnacknowledged;
    }
    informNewMessageNotice();
    return;
  }
  if (startsWith(aPiece.Text, "+CDS:") && !aPiece.Pdu.empty()) {
    {
      TScopedLock lock(fCSNotices);
      fDeliveredReports.push_back(aPiece.Pdu);
      ++fUnacknowledged;
    }
    informNewMessageNotice();
    return;
  }
  int ussdStatus = -1;
  std::string ussdText;
  int ussdCoding = -1;
  if (parseUSSDAnswer(aPiece.Text, ussdStatus, ussdText, ussdCoding)) {
    bool waited = false;
    {
      TScopedLock lock(fCSUSSDAnswer);
      if (fUSSDWaiting) {
        fUSSDLine = aPiece.Text;
        fUSSDArrived = true;
        waited = true;
      }
    }
    if (waited) {
      fEvtUSSD.notifyAll();
    } else {
      Logger().info(SC_MODULE,
                    "USSD from the network: \"" + decodeUSSDText(ussdText, ussdCoding) + "\"");
    }
    return;
  }
  if (isStoreFullSign(aPiece.Text)) {
    Logger().warn(SC_MODULE, "the modem's message store is full (\"" + aPiece.Text +
                                 "\"): it is read and emptied at once");
    requestFullRead();
    return;
  }
  if (modemNeedsStartup(aPiece.Text) && !simLocked()) {
    bool asked = false;
    {
      TScopedLock lock(fCSCurrentSerialData);
      asked = fStartupAsked;
      fStartupAsked = true;
    }
    if (!asked) { // a restart often says so in several lines ("RDY", "+CPIN: SIM PIN")
      Logger().info(SC_MODULE, "the modem has started anew (\"" + aPiece.Text + "\")");
      requestFullRead(); // runs the start-up dialogue and reads what came meanwhile
    }
  }
}

void TVTSMSManagerSerialModem::serialPortAfterTransmitCB(TVTSerialPort*, const std::string& data) {
  writeToFile("[OUT]", data);
}

void TVTSMSManagerSerialModem::serialPortLost() {
  Logger().warn(SC_MODULE, "serial port " + portName() + " lost: trying to open it again every " +
                               std::to_string(fSerialPort->getDelayAutoConnect()) + " ms");
  if (getActive()) {
    setState(msPortLost);
  }
  {
    // An exchange waiting now gets no answer any more.
    TScopedLock lock(fCSCurrentSerialData);
    if (fArmed) {
      completeAnswer();
    }
    fFramer.clear();
  }
  fEvtSerialData.notifyAll();
}

void TVTSMSManagerSerialModem::serialPortReopened() {
  Logger().info(SC_MODULE, "serial port " + portName() + " open again");
  if (getActive()) {
    setState(msActivating);
  }
  requestFullRead(); // the polling thread runs the start-up dialogue and reads at once
}

std::string TVTSMSManagerSerialModem::waitForSerialData(int aMaxWaitInMS) {
  writeToFile("[INFO]", "waitForSerialData...");
  const int waitMS = aMaxWaitInMS == 0 ? fDefaultAnswerWaitMS : aMaxWaitInMS;
  platform::IWaitClock& clock = *fClock.load();
  const auto deadline = clock.now() + std::chrono::milliseconds(waitMS);
  std::string line;
  bool arrived = false;
  {
    TUniqueLock lock(fCSCurrentSerialData);
    while (!fAnswer.Complete) {
      if (!clock.waitUntil(fEvtSerialData, lock, deadline)) {
        break;
      }
    }
    arrived = fAnswer.Complete;
    fArmed = false;                // whatever comes later is no part of this answer
    fFramer.setExpectedPrefix({}); // nor are its lines: a "+CUSD" later comes unasked
    if (arrived) {
      const auto index = fCurrentSerialDataIndex;
      if (fAnswer.Prompt) {
        line = SC_MARKERPROMPT;
      } else if (index >= 1 && static_cast<std::size_t>(index) <= fAnswer.Lines.size()) {
        line = fAnswer.Lines[static_cast<std::size_t>(index) - 1];
      } else {
        line = fAnswer.FinalLine;
      }
    }
  }
  writeToFile("[INFO]", arrived ? "waitForSerialData...Done" : "waitForSerialData...FAIL!");
  return line;
}

bool TVTSMSManagerSerialModem::getModemResult() {
  TScopedLock lock(fCSCurrentSerialData);
  return answerSucceeded();
}

TVTSMSManagerSerialModem::TModemAnswer TVTSMSManagerSerialModem::currentAnswer() {
  TScopedLock lock(fCSCurrentSerialData);
  return fAnswer;
}

void TVTSMSManagerSerialModem::expectEcho(const std::string& aWritten) {
  TScopedLock lock(fCSCurrentSerialData);
  fLastWritten = std::string(trimModemLine(aWritten));
}

bool TVTSMSManagerSerialModem::sendSerialData(const std::string& aText) {
  return fSerialPort->SendDataRaw(utf8ToCp1252(aText));
}

bool TVTSMSManagerSerialModem::sendSerialDataLine(const std::string& aText) {
  return sendSerialData(withModemLineEnd(aText));
}

TVTSMSManagerSerialModem::TModemAnswer
TVTSMSManagerSerialModem::exchange(const std::string& aText, int aWaitMS,
                                   const std::string& aExpectedPrefix, bool aPromptEnds,
                                   bool aLineEnds) {
  initWaitForSerialData(0, 1, 0, aPromptEnds ? SC_MARKERPROMPT : SC_MARKEROK);
  {
    TScopedLock lock(fCSCurrentSerialData);
    fFramer.setExpectedPrefix(aExpectedPrefix);
    if (aLineEnds) {
      fLineEndsPrefix = aExpectedPrefix;
    }
  }
  expectEcho(aText);
  if (!sendSerialData(aText)) {
    // Nothing went out (the port is closed or lost): no answer can come.
    writeToFile("[INFO]", "not sent, error " + std::to_string(fSerialPort->LastErr()));
    {
      TScopedLock lock(fCSCurrentSerialData);
      fArmed = false;
    }
    return {};
  }
  (void)waitForSerialData(aWaitMS);
  TModemAnswer answer = currentAnswer();
  if (!answer.Complete) {
    fNeedsResync = true;
  } else if (aLineEnds && answer.Final == mfNone) {
    // Its final result, where the modem sends one after all, goes by before the next command.
    waitForQuietLine(getTimings().ResyncQuietMS, getTimings().ResyncWaitMS);
  }
  return answer;
}

TVTSMSManagerSerialModem::TModemAnswer
TVTSMSManagerSerialModem::exchangeWaitingOutBusy(const std::string& aText,
                                                 const std::string& aPrefix, bool aLineEnds) {
  const TVTSerialModemTimings timings = getTimings();
  platform::IWaitClock& clock = *fClock.load();
  bool told = false;
  for (;;) {
    TModemAnswer answer = exchange(aText, timings.InfoWaitMS, aPrefix, false, aLineEnds);
    if (!answer.Complete || !isSimBusyError(answer.FinalLine) ||
        clock.now() - fDialogueStart >= std::chrono::milliseconds(timings.SimBusyWaitMS)) {
      return answer;
    }
    if (!told) {
      Logger().info(SC_MODULE, "the modem on " + portName() + " is still busy (\"" +
                                   answer.FinalLine + "\" to " + std::string(trimModemLine(aText)) +
                                   "): asked again every " +
                                   std::to_string(timings.SimBusyRetryMS) + " ms");
      told = true;
    }
    sleepMS(timings.SimBusyRetryMS);
  }
}

bool TVTSMSManagerSerialModem::startupAsked() {
  TScopedLock lock(fCSCurrentSerialData);
  return fStartupAsked;
}

std::uint64_t TVTSMSManagerSerialModem::finalsSeen() {
  TScopedLock lock(fCSCurrentSerialData);
  return fFinalsSeen;
}

// ---------------------------------------------------------------------------------------
// Recovery

bool TVTSMSManagerSerialModem::resync(int aTries) {
  const TVTSerialModemTimings timings = getTimings();
  writeToFile("[INFO]", "resync");
  const std::uint64_t finalsBefore = finalsSeen();
  std::uint64_t sent = 0;
  bool answered = false;
  for (int attempt = 0; attempt < std::max(aTries, 1) && !answered; ++attempt) {
    if (!fSerialPort->PortIsOpen()) {
      break;
    }
    // ESC leaves a PDU entry the modem may still be in; "AT" must then get its "OK".
    initWaitForSerialData(0, 0, 0, SC_MARKEROK);
    expectEcho("AT");
    if (!sendSerialData(std::string(1, IC_ESC)) || !sendSerialData("AT\r\n")) {
      break;
    }
    ++sent;
    (void)waitForSerialData(timings.ResyncWaitMS);
    const TModemAnswer answer = currentAnswer();
    answered = answer.Complete && answer.Final != mfNone;
  }
  if (!answered) {
    fNeedsResync = true;
    return false;
  }
  // An answer may have come late and belong to an earlier "AT": the answers still owed are
  // waited for (as long as a question may take), else each would be taken for the answer to
  // the next command. Then what is still on the line (an "OK" to the ESC) goes by.
  {
    platform::IWaitClock& clock = *fClock.load();
    const auto deadline = clock.now() + std::chrono::milliseconds(timings.InfoWaitMS);
    TUniqueLock lock(fCSCurrentSerialData);
    while (fFinalsSeen < finalsBefore + sent) {
      if (!clock.waitUntil(fEvtSerialData, lock, deadline)) {
        break;
      }
    }
  }
  waitForQuietLine(timings.ResyncQuietMS, timings.ResyncWaitMS);
  fNeedsResync = false;
  return true;
}

bool TVTSMSManagerSerialModem::escalate() {
  const TVTSerialModemTimings timings = getTimings();
  if (!fSerialPort->PortIsOpen() || fInterrupted) {
    return false; // a lost port is opened again by the port itself
  }
  ++fResyncCount;
  Logger().info(SC_MODULE, "recovery of the modem on " + portName() + ": ESC and \"AT\"");
  if (resync(timings.ResyncTries)) {
    return true;
  }
  if (fCaps.Restart) {
    ++fRestartCount;
    Logger().warn(SC_MODULE, "recovery of the modem on " + portName() +
                                 ": no answer to \"AT\", the modem is restarted (AT+CFUN=1,1)");
    (void)exchange("AT+CFUN=1,1\r\n", timings.InfoWaitMS);
    if (resync(std::max(1, timings.RestartWaitMS / std::max(1, timings.ResyncWaitMS)))) {
      TScopedLock lock(fCSCurrentSerialData);
      fStartupAsked = true; // it restarted: echo, PIN and settings are to be set again
      return true;
    }
  }
  if (!getActive() || fInterrupted) {
    return false;
  }
  ++fReopenCount;
  Logger().warn(SC_MODULE, "recovery of the modem on " + portName() +
                               ": no answer to \"AT\", the port is closed and opened again");
  if (fSerialPort->OpenPortRetrying() &&
      resync(std::max(1, timings.PortSettleMS / std::max(1, timings.ResyncWaitMS)))) {
    return true; // opened anew: the start-up dialogue runs before the next command
  }
  if (fSerialPort->PortIsOpen()) {
    Logger().error(SC_MODULE, "the modem on " + portName() +
                                  " does not answer, not even after recovery: the next command "
                                  "tries again");
    setState(msNotResponding);
  } else {
    setState(msPortLost);
  }
  return false;
}

void TVTSMSManagerSerialModem::recover() {
  if (fNeedsResync && fSerialPort->PortIsOpen()) {
    (void)escalate();
  }
}

void TVTSMSManagerSerialModem::waitForQuietLine(int aQuietMS, int aMaxMS) {
  platform::IWaitClock& clock = *fClock.load();
  const auto end = clock.now() + std::chrono::milliseconds(aMaxMS);
  TUniqueLock lock(fCSCurrentSerialData);
  for (;;) {
    const std::uint64_t seen = fBytesReceived;
    const auto quietUntil = std::min(end, clock.now() + std::chrono::milliseconds(aQuietMS));
    while (fBytesReceived == seen) {
      if (!clock.waitUntil(fEvtSerialData, lock, quietUntil)) {
        break;
      }
    }
    if (fBytesReceived == seen || clock.now() >= end) {
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Activation, deactivation and the start-up dialogue

void TVTSMSManagerSerialModem::informActiveChanged() {
  if (!getActive()) {
    interruptDialogue();
    setState(msInactive);
    return;
  }
  activateModem();
}

void TVTSMSManagerSerialModem::interruptDialogue() {
  fInterrupted = true;
  fSerialPort->ClosePort();
  // An exchange waiting on another thread can get no answer any more: end its wait now as a
  // failed answer instead of letting it sit out its time.
  {
    TScopedLock lock(fCSCurrentSerialData);
    if (fArmed) {
      completeAnswer();
    }
  }
  fEvtSerialData.notifyAll();
  fEvtUSSD.notifyAll();
}

void TVTSMSManagerSerialModem::activateModem() {
  // The modem is held from the opening on: a send that came in before "ATE0" would meet the
  // echo of a modem not set up yet.
  TScopedLock lock(fCSModem);
  fInterrupted = false;
  // What was learnt of the modem before counts no more: the device may be another one. (A
  // start-up dialogue within one activation keeps what the modem showed, such as a listing
  // that never answers.)
  fCaps = TVTModemCapabilities();
  publishCapabilities();
  setState(msActivating);
  if (!fSerialPort->OpenPortRetrying()) {
    Logger().warn(SC_MODULE, "serial port " + portName() +
                                 " cannot be opened: trying again every " +
                                 std::to_string(fSerialPort->getDelayAutoConnect()) + " ms");
    setIdentity(SC_UNKNOWNINFO, SC_UNKNOWNINFO, SC_UNKNOWNINFO);
    setState(msPortLost);
    return;
  }
  (void)runStartupDialogue();
}

bool TVTSMSManagerSerialModem::ensureModemReady() {
  if (!fSerialPort->PortIsOpen()) {
    return false;
  }
  const bool restarted = startupAsked() || fStartedGeneration != fSerialPort->openGeneration();
  if (restarted) {
    return runStartupDialogue();
  }
  if (simLocked()) {
    return false; // nothing is sent to a SIM that wants what the gateway may not give
  }
  if (fNeedsResync || fState == msNotResponding) {
    if (!escalate()) {
      return false;
    }
    if (startupAsked() || fStartedGeneration != fSerialPort->openGeneration()) {
      return runStartupDialogue();
    }
    setState(msReady);
  }
  return true;
}

bool TVTSMSManagerSerialModem::runStartupDialogue() {
  const TVTSerialModemTimings timings = getTimings();
  fStartedGeneration = fSerialPort->openGeneration();
  fDialogueStart = fClock.load()->now();
  fSelectedStore.clear();
  fOperatorFormatAsked = false; // a restarted modem has forgotten the name's format
  setState(msActivating);
  {
    // fStartupAsked stays until the dialogue is over: more signs of the same restart
    // (arriving meanwhile) ask for nothing more.
    TScopedLock lock(fCSCurrentSerialData);
    fEchoExpected = true;
    fFramer.clear();
  }
  writeToFile("[INFO]", "start-up dialogue");
  const int tries = std::max(1, timings.PortSettleMS / std::max(1, timings.ResyncWaitMS));
  if (!resync(tries) && !escalate()) {
    Logger().warn(SC_MODULE, "the modem on " + portName() +
                                 " does not answer: the start-up dialogue runs again before "
                                 "the next command");
    setIdentity(SC_UNKNOWNINFO, SC_UNKNOWNINFO, SC_UNKNOWNINFO);
    fStartedGeneration = 0;
    if (fSerialPort->PortIsOpen()) {
      setState(msNotResponding);
    }
    return false;
  }
  fStartedGeneration = fSerialPort->openGeneration(); // recovery may have opened it anew
  if (exchange("ATE0\r\n", timings.EchoOffSettleMS).ok()) {
    TScopedLock lock(fCSCurrentSerialData);
    fEchoExpected = false;
  }
  const bool simUsable = unlockSim();
  const std::string vendor = queryInfo("AT+CGMI\r\n");
  const std::string model = queryInfo("AT+CGMM\r\n");
  const std::string serial = queryInfo("AT+CGSN\r\n");
  setIdentity(vendor, model, serial);
  if (!simUsable) {
    // What follows needs the SIM; it is left alone until the modem is started again.
    recover();
    {
      TScopedLock lock(fCSCurrentSerialData);
      fStartupAsked = false;
    }
    publishCapabilities();
    return false;
  }
  probeCapabilities();
  readStorageSizes();
  (void)exchange("AT+CMGF=0\r\n", timings.InfoWaitMS);
  enableNewMessageNotices();
  recover();
  {
    TScopedLock lock(fCSCurrentSerialData);
    fStartupAsked = false;
  }
  publishCapabilities();
  logCapabilities();
  Logger().info(SC_MODULE, "modem on " + portName() + " set up: " + vendor + " " + model);
  if (fNeedsResync || !fSerialPort->PortIsOpen()) {
    return false;
  }
  if (fState == msActivating) {
    setState(msReady);
  }
  return true;
}

bool TVTSMSManagerSerialModem::unlockSim() {
  TVTSimState sim = ssUnknown;
  const TModemAnswer state = exchangeWaitingOutBusy("AT+CPIN?\r\n", "+CPIN", true);
  for (const auto& line : state.Lines) {
    if (sim == ssUnknown) {
      sim = parseSimState(line);
    }
  }
  recover();
  switch (sim) {
  case ssUnknown:
    return true; // a modem that does not tell: its SIM asks for nothing the driver knows of
  case ssReady:
    return true;
  case ssPuk:
    Logger().error(SC_MODULE, "the SIM in the modem on " + portName() +
                                  " is locked and asks for its PUK: nothing is sent to it; "
                                  "unlock it in a telephone, then start the modem again");
    setState(msPukRequired);
    return false;
  case ssPin:
    return enterPin();
  case ssOther:
    Logger().warn(SC_MODULE, "the SIM in the modem on " + portName() + " says \"" +
                                 state.Lines.front() + "\": the gateway has nothing to give it");
    return true;
  }
  return true;
}

int TVTSMSManagerSerialModem::askPinAttempts() {
  const int waitMS = getTimings().InfoWaitMS;
  for (const char* question : {"AT+CPINR=\"SIM PIN\"\r\n", "AT^CPIN?\r\n"}) {
    const TModemAnswer answer = exchange(question, waitMS, question[2] == '^' ? "^CPIN" : "+CPINR");
    recover();
    for (const auto& line : answer.Lines) {
      const int attempts = parsePinAttempts(line);
      if (attempts >= 0) {
        return attempts;
      }
    }
    if (!answer.Complete) {
      break;
    }
  }
  return -1;
}

bool TVTSMSManagerSerialModem::enterPin() {
  const std::string pin = getPIN();
  const std::string where = "the SIM in the modem on " + portName();
  if (pin.empty()) {
    Logger().error(SC_MODULE, where + " asks for its PIN, and none is configured");
    setState(msPinError);
    return false;
  }
  if (!isValidPin(pin)) {
    Logger().error(SC_MODULE, where + " asks for its PIN: configuration error, the PIN is not 4 "
                                      "to 8 digits and is not sent");
    setState(msPinError);
    return false;
  }
  if (pinRefusedBefore(pin)) {
    Logger().error(SC_MODULE, where + " asks for its PIN, which it refused before: it is not "
                                      "offered again (a wrong PIN three times locks the SIM); "
                                      "correct the PIN in the configuration");
    setState(msPinError);
    return false;
  }
  const int attempts = askPinAttempts();
  fCaps.PinAttemptsLeft = attempts;
  if (attempts == 0) {
    Logger().error(SC_MODULE, where + " has no PIN attempt left: it needs its PUK");
    setState(msPukRequired);
    return false;
  }
  if (attempts == 1) {
    Logger().error(SC_MODULE, where + " has one PIN attempt left: the PIN is not sent, so that a "
                                      "wrong one cannot lock the SIM; enter it in a telephone");
    setState(msPinError);
    return false;
  }
  const TModemAnswer answer = exchange("AT+CPIN=" + pin + "\r\n", getTimings().PinWaitMS, "+CPIN");
  if (answer.ok() || answer.FinalLine == "+CME ERROR: 3") { // 3: no PIN is asked for (any more)
    forgetRefusedPin(pin);
    return true;
  }
  if (answer.Final == mfError) {
    // Offering it again would bring the SIM closer to asking for its PUK.
    rememberRefusedPin(pin);
    Logger().error(SC_MODULE, where + " refused the PIN (" + answer.FinalLine +
                                  "): it is never offered again");
    setState(msPinError);
    return false;
  }
  recover();
  Logger().error(SC_MODULE, where + " gave no answer to the PIN: it is not sent again until the "
                                    "modem is started again");
  setState(msPinError);
  return false;
}

void TVTSMSManagerSerialModem::probeCapabilities() {
  const int waitMS = getTimings().InfoWaitMS;
  TModemAnswer answer = exchange("ATI\r\n", waitMS);
  fCaps.Identity.clear();
  if (answer.ok()) {
    for (const auto& line : answer.Lines) {
      fCaps.Identity += (fCaps.Identity.empty() ? "" : " ") + line;
    }
  }
  recover();
  answer = exchange("AT+CIMI\r\n", waitMS);
  fCaps.SubscriberId = answer.ok() && !answer.Lines.empty() ? answer.Lines.back() : std::string();
  recover();
  answer = exchange("AT+CSMS?\r\n", waitMS, "+CSMS");
  fCaps.MessageService = -1;
  for (const auto& line : answer.Lines) {
    fCaps.MessageService = std::max(fCaps.MessageService, parseMessageService(line));
  }
  recover();
  answer = exchange("AT+CSCS=?\r\n", waitMS, "+CSCS");
  fCaps.CharacterSets.clear();
  for (const auto& line : answer.Lines) {
    if (fCaps.CharacterSets.empty()) {
      fCaps.CharacterSets = parseCharacterSets(line);
    }
  }
  recover();
  answer = exchange("AT+CFUN=?\r\n", waitMS, "+CFUN");
  fCaps.Restart = std::any_of(answer.Lines.begin(), answer.Lines.end(),
                              [](const std::string& aLine) { return offersRestart(aLine); });
  recover();
  answer = exchangeWaitingOutBusy("AT+CPMS=?\r\n", "+CPMS");
  fStoreOffer.clear();
  for (const auto& line : answer.Lines) {
    if (fStoreOffer.empty()) {
      fStoreOffer = parseStoreOffer(line);
    }
  }
  recover();
  fReadStores = chooseReadStores(fStoreOffer);
  fCaps.Stores = fStoreOffer.empty() ? std::vector<std::string>() : fStoreOffer.front();
  if (fCaps.Store.empty() ||
      std::find(fReadStores.begin(), fReadStores.end(), fCaps.Store) == fReadStores.end()) {
    fCaps.Store = fReadStores.empty() ? std::string("MT") : fReadStores.front();
  }
}

void TVTSMSManagerSerialModem::enableNewMessageNotices() {
  const int waitMS = getTimings().InfoWaitMS;
  const TModemAnswer offered = exchange("AT+CNMI=?\r\n", waitMS, "+CNMI");
  recover();
  std::vector<std::string> candidates;
  for (const auto& line : offered.Lines) {
    if (candidates.empty()) {
      candidates = noticeSettingCandidates(line);
    }
  }
  if (candidates.empty() && !offered.ok()) {
    candidates.push_back(SC_NEWMESSAGENOTICES); // it does not say: the usual one is tried
  }
  std::string accepted;
  for (const auto& setting : candidates) {
    const TModemAnswer answer = exchange("AT+CNMI=" + setting + "\r\n", waitMS);
    if (answer.ok()) {
      accepted = setting;
      break;
    }
    recover();
    if (!answer.Complete) {
      break;
    }
  }
  fCaps.NewMessageNotices = accepted;
  fCaps.StatusReports = statusReportsOf(accepted);
  fCaps.Acknowledge =
      fCaps.MessageService == 1 && (forwardsMessages(accepted) || fCaps.StatusReports == "+CDS");
  if (accepted.empty()) {
    Logger().warn(SC_MODULE, "the modem announces no new messages: they are read every " +
                                 std::to_string(getSMSCheckIntervall()) + " ms");
  } else {
    Logger().info(SC_MODULE, "new messages are announced (AT+CNMI=" + accepted + ")");
  }
}

void TVTSMSManagerSerialModem::logCapabilities() {
  const TVTModemCapabilities& c = fCaps;
  std::string text = "modem capabilities on " + portName() + ": store " + c.Store;
  text += c.Stores.empty() ? " (offered: not told)" : " (offered " + joinedNames(c.Stores) + ")";
  text += c.NewMessageNotices.empty() ? "; new messages: polling alone"
                                      : "; notices AT+CNMI=" + c.NewMessageNotices;
  text += c.StatusReports.empty() ? "; status reports: none announced"
                                  : "; status reports " + c.StatusReports;
  text += c.Acknowledge ? "; acknowledged with AT+CNMA" : "";
  text += "; message service " + std::to_string(c.MessageService);
  text += c.Restart ? "; restart AT+CFUN=1,1" : "; no restart";
  text += "; character sets " +
          (c.CharacterSets.empty() ? std::string("not told") : joinedNames(c.CharacterSets));
  text += "; SIM " + (c.SubscriberId.empty() ? std::string("not told") : c.SubscriberId);
  if (c.PinAttemptsLeft >= 0) {
    text += "; PIN attempts left " + std::to_string(c.PinAttemptsLeft);
  }
  text += c.ListingBySlot ? "; read slot by slot" : "";
  Logger().info(SC_MODULE, text);
}

std::string TVTSMSManagerSerialModem::queryInfo(const std::string& aCommand) {
  const TModemAnswer answer = exchange(aCommand, getTimings().InfoWaitMS);
  recover();
  // The last line: noise before an answer must not become the vendor's name.
  const std::string line = !answer.Lines.empty() ? answer.Lines.back() : answer.FinalLine;
  return answer.ok() ? line : SC_UNKNOWNINFO + line;
}

void TVTSMSManagerSerialModem::takeStorageUsage(const std::vector<std::string>& aLines) {
  for (const auto& line : aLines) {
    int used = -1;
    int total = -1;
    if (parseCPMSUsage(line, used, total)) {
      fSelectedUsed = used;
      fSelectedTotal = total;
      TScopedLock lock(fCSInfo);
      fNetworkStatus.StorageUsed = used;
      fNetworkStatus.StorageTotal = total;
      return;
    }
  }
}

void TVTSMSManagerSerialModem::readNetworkStatusWhenDue() {
  const TVTSerialModemTimings timings = getTimings();
  platform::IWaitClock& clock = *fClock.load();
  const auto now = clock.now();
  if (timings.NetworkStatusIntervalMS < 0 ||
      (fNetworkStatusRead &&
       now - fNetworkStatusReadAt < std::chrono::milliseconds(timings.NetworkStatusIntervalMS))) {
    return;
  }
  fNetworkStatusRead = true;
  fNetworkStatusReadAt = now;
  int rssi = -1;
  int ber = -1;
  int registration = -1;
  for (const auto& line : exchange("AT+CSQ\r\n", timings.InfoWaitMS, "+CSQ").Lines) {
    (void)parseCSQReport(line, rssi, ber);
  }
  recover();
  for (const auto& line : exchange("AT+CREG?\r\n", timings.InfoWaitMS, "+CREG").Lines) {
    (void)parseCREGReport(line, registration);
  }
  recover();
  std::string networkOperator = readOperator(timings);
  TScopedLock lock(fCSInfo);
  fNetworkStatus.SignalQuality = rssi;
  fNetworkStatus.BitErrorRate = ber;
  fNetworkStatus.Registration = registration;
  fNetworkStatus.Operator = std::move(networkOperator);
}

std::string TVTSMSManagerSerialModem::readOperator(const TVTSerialModemTimings& aTimings) {
  if (!fOperatorFormatAsked) {
    // Once per start-up: a modem that refuses the long form (or AT+COPS altogether) is not
    // asked again and names its operator as it likes.
    fOperatorFormatAsked = true;
    (void)exchange("AT+COPS=3,0\r\n", aTimings.InfoWaitMS);
    recover();
  }
  std::string networkOperator;
  for (const auto& line : exchange("AT+COPS?\r\n", aTimings.InfoWaitMS, "+COPS").Lines) {
    TCOPSReport report;
    if (parseCOPSReport(line, report)) {
      networkOperator = report.Operator;
    }
  }
  recover();
  return networkOperator;
}

// Reads the +CPMS report line itself and adopts the modem's own storage sizes.
void TVTSMSManagerSerialModem::readStorageSizes() {
  const TModemAnswer answer = exchangeWaitingOutBusy("AT+CPMS?\r\n", "+CPMS");
  recover();
  if (!answer.ok()) {
    return;
  }
  for (const auto& line : answer.Lines) {
    int defaultStorage = 0;
    int sendStorage = 0;
    int receiveStorage = 0;
    if (parseCPMSReport(line, defaultStorage, sendStorage, receiveStorage)) {
      fSMSMemorySizeDefaultStorage = defaultStorage;
      fSMSMemorySizeSendStorage = sendStorage;
      fSMSMemorySizeReceiveStorage = receiveStorage;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Send

int TVTSMSManagerSerialModem::sendSMSPDU(const std::string& aMessageAsPDU) {
  return submitSMSPDU(aMessageAsPDU).Result;
}

TSMSSubmitResult TVTSMSManagerSerialModem::submitSMSPDU(const std::string& aMessageAsPDU,
                                                        const TSMSHandOverCheck& aBeforeHandOver) {
  TSMSSubmitResult result;
  if (!getActive()) {
    result.Result = ICSMSRESULT_NOTACTIVE;
    return result;
  }
  writeToFile("", "");
  TScopedLock lock(fCSModem);
  // A modem that refuses AT+CMGS because it has just started anew got no PDU: after its
  // start-up dialogue the SMS is offered once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensureModemReady()) {
      result = TSMSSubmitResult();
      result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
      return result;
    }
    bool retry = false;
    result = submitPDU(aMessageAsPDU, aBeforeHandOver, retry);
    if (!retry) {
      break;
    }
  }
  return result;
}

TSMSSubmitResult TVTSMSManagerSerialModem::submitPDU(const std::string& aMessageAsPDU,
                                                     const TSMSHandOverCheck& aBeforeHandOver,
                                                     bool& aRetry) {
  const TVTSerialModemTimings timings = getTimings();
  TSMSSubmitResult result;
  result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
  const int octets = static_cast<int>(aMessageAsPDU.size() / 2) - 1;
  const TModemAnswer prompt =
      exchange("AT+CMGS=" + std::to_string(octets) + "\r\n", timings.PromptWaitMS, "+CMGS", true);
  if (!prompt.Prompt) {
    aRetry = prompt.Complete && startupAsked();
    result.Answer = prompt.FinalLine;
    result.CMSError = parseCMSError(prompt.FinalLine);
    recover(); // no prompt in time: it may still come, and ESC ends that PDU entry
    return result;
  }
  if (aBeforeHandOver && !aBeforeHandOver()) {
    fNeedsResync = true;
    recover(); // ESC abandons the PDU entry: nothing is sent
    return result;
  }
  initWaitForSerialData(0, 1, 0, SC_MARKEROK);
  expectEcho(aMessageAsPDU);
  result.Result = ICSMSRESULT_UNKNOWNERROR;
  if (!sendSerialData(aMessageAsPDU)) {
    return result; // without its Ctrl-Z the modem sends nothing
  }
  // Ctrl-Z goes CtrlZDelayMS after the PDU started; the PDU's own time on the line counts.
  const unsigned baud = std::max(1u, baudRateValue(getBaudRate()));
  const auto lineMS = static_cast<int>(aMessageAsPDU.size() * 10 * 1000 / baud);
  sleepMS(timings.CtrlZDelayMS - lineMS);
  if (!sendSerialData(std::string(1, IC_CTRLZ))) {
    return result;
  }
  result.HandedOver = true;
  (void)waitForSerialData(timings.SendWaitMS);
  const TModemAnswer answer = currentAnswer();
  if (!answer.Complete) {
    fNeedsResync = true;
    recover(); // the modem may still be in PDU entry: ESC and "AT" bring it back
    return result;
  }
  result.Answer = answer.FinalLine;
  for (const auto& line : answer.Lines) {
    if (line.find("+CMGS") != std::string::npos) {
      result.Result = modemSendResult(line);
      result.MessageReference = parseCMGSReference(line);
      return result;
    }
  }
  result.Result = modemSendResult(answer.FinalLine);
  result.CMSError = parseCMSError(answer.FinalLine);
  return result;
}

// ---------------------------------------------------------------------------------------
// Stores: selecting, listing, reading slot by slot

bool TVTSMSManagerSerialModem::selectReadStore() {
  const int waitMS = getTimings().SelectStorageWaitMS;
  for (;;) {
    const TModemAnswer storage =
        exchange(storeSelectCommand(fCaps.Store, fStoreOffer) + "\r\n", waitMS, "+CPMS");
    if (storage.ok()) {
      fSelectedStore = fCaps.Store;
      takeStorageUsage(storage.Lines);
      return true;
    }
    fSelectedStore.clear();
    if (!storage.Complete) {
      return false;
    }
    // Refused: the next store the modem may hold new messages in.
    auto next = std::find(fReadStores.begin(), fReadStores.end(), fCaps.Store);
    if (next != fReadStores.end()) {
      ++next;
    }
    if (next == fReadStores.end()) {
      return false;
    }
    Logger().warn(SC_MODULE, "the modem on " + portName() + " refuses the store " + fCaps.Store +
                                 " (" + storage.FinalLine + "): " + *next + " is read instead");
    fCaps.Store = *next;
    publishCapabilities();
  }
}

bool TVTSMSManagerSerialModem::selectStore(const std::string& aStore) {
  if (aStore == fSelectedStore) {
    return true;
  }
  const TModemAnswer answer =
      exchange("AT+CPMS=\"" + aStore + "\"\r\n", getTimings().SelectStorageWaitMS, "+CPMS");
  if (!answer.ok()) {
    fSelectedStore.clear();
    return false;
  }
  fSelectedStore = aStore;
  fSelectedUsed = -1;
  fSelectedTotal = -1;
  for (const auto& line : answer.Lines) {
    int used = -1;
    int total = -1;
    if (parseCPMSUsage(line, used, total)) {
      fSelectedUsed = used;
      fSelectedTotal = total;
      break;
    }
  }
  return true;
}

void TVTSMSManagerSerialModem::learnFirstIndex(int aIndex) {
  if (aIndex == 0 && fCaps.FirstIndex != 0) {
    Logger().info(SC_MODULE, "the modem on " + portName() + " numbers its stores from 0");
    fCaps.FirstIndex = 0;
    publishCapabilities();
  }
}

bool TVTSMSManagerSerialModem::listStore(const std::string& aStore,
                                         std::vector<TStoredEntry>& aEntries) {
  const TVTSerialModemTimings timings = getTimings();
  if (!fCaps.ListingBySlot) {
    // All received messages, also those already read: one read before a crash is still in
    // the modem and is stored now.
    const TModemAnswer listing = exchange("AT+CMGL=4\r\n", timings.ListWaitMS, "+CMGL");
    if (listing.ok()) {
      for (const auto& entry : parseCMGLListing(listing.Lines)) {
        learnFirstIndex(entry.Header.Index);
        aEntries.push_back({aStore, entry.Header, entry.Pdu});
      }
      return true;
    }
    if (listing.Complete || !listing.Lines.empty()) {
      return false; // refused, or cut off: the next read lists again
    }
    // Not a word: a listing that hangs, if the modem answers "AT" at once; a modem that needs
    // more than that to come back was gone, and the next read lists again.
    const std::uint64_t restarts = fRestartCount + fReopenCount;
    recover();
    if (fNeedsResync || restarts != fRestartCount + fReopenCount || startupAsked()) {
      return false;
    }
    Logger().warn(SC_MODULE, "the modem on " + portName() + " gave no listing within " +
                                 std::to_string(timings.ListWaitMS) +
                                 " ms: its messages are read slot by slot (AT+CMGR) from now on");
    fCaps.ListingBySlot = true;
    publishCapabilities();
  }
  return readSlots(aStore, aEntries);
}

bool TVTSMSManagerSerialModem::readSlots(const std::string& aStore,
                                         std::vector<TStoredEntry>& aEntries) {
  const int used = fSelectedUsed;
  const int total = fSelectedTotal > 0 ? fSelectedTotal : fSMSMemorySizeDefaultStorage.load();
  int found = 0;
  for (int index = fCaps.FirstIndex; index < fCaps.FirstIndex + total && (used < 0 || found < used);
       ++index) {
    const std::size_t before = aEntries.size();
    if (!readSlot(aStore, index, aEntries)) {
      return false;
    }
    found += static_cast<int>(aEntries.size() - before);
  }
  if (fCaps.FirstIndex == 1 && used > found) {
    // The count says there is more than the slots from 1 on hold: a store numbered from 0.
    const std::size_t before = aEntries.size();
    if (!readSlot(aStore, 0, aEntries)) {
      return false;
    }
    if (aEntries.size() > before) {
      learnFirstIndex(0);
    }
  }
  return true;
}

bool TVTSMSManagerSerialModem::readSlot(const std::string& aStore, int aIndex,
                                        std::vector<TStoredEntry>& aEntries) {
  const TModemAnswer answer =
      exchange("AT+CMGR=" + std::to_string(aIndex) + "\r\n", getTimings().ReadWaitMS, "+CMGR");
  if (!answer.Complete) {
    recover();
    return false;
  }
  if (!answer.ok()) {
    return true; // an empty slot, for some modems
  }
  TCMGLHeader header;
  bool headerSeen = false;
  for (const auto& line : answer.Lines) {
    if (!headerSeen) {
      headerSeen = parseCMGRHeader(line, header);
    } else if (isModemHexLine(line)) {
      header.Index = aIndex;
      aEntries.push_back({aStore, header, line});
      break;
    }
  }
  return true;
}

std::vector<std::string> TVTSMSManagerSerialModem::extraStores() {
  std::vector<std::string> named;
  {
    TScopedLock lock(fCSNotices);
    named = fNoticeStores;
  }
  const std::string readStore = fCaps.Store;
  std::erase_if(named, [&](const std::string& aStore) { return storeCovers(readStore, aStore); });
  return named;
}

void TVTSMSManagerSerialModem::takeEntries(const std::vector<TStoredEntry>& aEntries,
                                           TVTSMSManagerMessageList* aTOList) {
  for (const auto& entry : aEntries) {
    if (!isReceivedState(entry.Header.State)) {
      continue;
    }
    if (!TSMSCODEC::IsStatusReport(entry.Pdu)) {
      const std::size_t before = aTOList != nullptr ? aTOList->size() : 0;
      appendMessage(entry.Header, entry.Pdu, aTOList);
      if (aTOList != nullptr && aTOList->size() > before) {
        aTOList->back()->setMessageStorage(entry.Storage);
      }
      continue;
    }
    try {
      TVTDeviceStatusReport report{fSMSCodec->DecodeStatusReport(entry.Pdu), entry.Pdu,
                                   entry.Storage, entry.Header.Index};
      TScopedLock lock(fCSNotices);
      fFoundReports.push_back(std::move(report));
    } catch (const std::exception& e) {
      if (OnDecodeError) {
        OnDecodeError(this, entry.Pdu, e.what());
      }
      // A report that cannot be read is of no use to anyone: it goes, so as not to fill the
      // store.
      if (selectStore(entry.Storage)) {
        (void)exchange("AT+CMGD=" + std::to_string(entry.Header.Index) + "\r\n",
                       getTimings().DeleteWaitMS);
      }
      recover();
    }
  }
}

void TVTSMSManagerSerialModem::acknowledgeDelivered() {
  int owed = 0;
  {
    TScopedLock lock(fCSNotices);
    owed = fUnacknowledged;
    fUnacknowledged = 0;
  }
  if (!fCaps.Acknowledge) {
    return;
  }
  for (int i = 0; i < owed; ++i) {
    if (!exchange("AT+CNMA\r\n", getTimings().InfoWaitMS).ok()) {
      recover();
    }
  }
}

void TVTSMSManagerSerialModem::rereadWhenFull(bool aFull) {
  if (!aFull) {
    fFullRereadAsked = false;
    return;
  }
  if (fFullRereadAsked) {
    return; // read once more already; what is not stored stays until the next interval
  }
  fFullRereadAsked = true;
  Logger().warn(SC_MODULE, "the store " + fCaps.Store + " of the modem on " + portName() +
                               " is full: it is read again as soon as its messages are deleted");
  requestFullRead();
}

// ---------------------------------------------------------------------------------------
// Read, delete

int TVTSMSManagerSerialModem::readSMSs(TVTSMSManagerMessageList* aTOList) {
  if (!getActive()) {
    return ICSMSRESULT_NOTACTIVE;
  }
  writeToFile("", "");
  TScopedLock lock(fCSModem);
  std::vector<TStoredEntry> entries;
  bool listed = false;
  // A modem found to have started anew gets its start-up dialogue and is asked once more.
  for (int attempt = 0; attempt < 2 && !listed; ++attempt) {
    if (!ensureModemReady()) {
      return ICSMSRESULT_WRONGANSWER;
    }
    entries.clear();
    listed = selectReadStore() && listStore(fCaps.Store, entries);
    recover();
    if (!startupAsked()) {
      break;
    }
  }
  if (!listed) {
    return ICSMSRESULT_WRONGANSWER;
  }
  const bool readStoreFull = fSelectedTotal > 0 && fSelectedUsed >= fSelectedTotal;
  for (const auto& store : extraStores()) {
    if (selectStore(store)) {
      (void)listStore(store, entries);
    }
    recover();
  }
  readNetworkStatusWhenDue();
  acknowledgeDelivered();
  {
    // Notices of listed slots are done with; one that came for a message stored after the
    // listing was made stays for the next read.
    const std::string readStore = fCaps.Store;
    TScopedLock noticeLock(fCSNotices);
    std::erase_if(fNotices, [&](const TNotice& aNotice) {
      return std::any_of(entries.begin(), entries.end(), [&](const TStoredEntry& aEntry) {
        return aEntry.Header.Index == aNotice.Index &&
               (aEntry.Storage == aNotice.Storage ||
                (aEntry.Storage == readStore && storeCovers(readStore, aNotice.Storage)));
      });
    });
  }
  takeEntries(entries, aTOList);
  appendDeliveredMessages(aTOList);
  rereadWhenFull(readStoreFull);
  return ICSMSRESULT_OK;
}

int TVTSMSManagerSerialModem::readNoticedSMSs(TVTSMSManagerMessageList* aTOList) {
  if (!getActive()) {
    return ICSMSRESULT_NOTACTIVE;
  }
  std::vector<TNotice> notices;
  bool owed = false;
  {
    TScopedLock noticeLock(fCSNotices);
    notices.swap(fNotices);
    owed = fUnacknowledged > 0;
  }
  if (!notices.empty() || owed) {
    TScopedLock lock(fCSModem);
    if (!ensureModemReady()) {
      return ICSMSRESULT_WRONGANSWER; // the next full read finds them
    }
    acknowledgeDelivered();
    std::vector<TStoredEntry> entries;
    for (const auto& notice : notices) {
      learnFirstIndex(notice.Index);
      if (!selectStore(notice.Storage)) {
        recover();
        continue;
      }
      (void)readSlot(notice.Storage, notice.Index, entries);
    }
    takeEntries(entries, aTOList);
  }
  appendDeliveredMessages(aTOList);
  return ICSMSRESULT_OK;
}

void TVTSMSManagerSerialModem::appendDeliveredMessages(TVTSMSManagerMessageList* aTOList) {
  std::vector<TDeliveredSMS> delivered;
  {
    TScopedLock lock(fCSNotices);
    delivered = fDelivered;
  }
  for (const auto& sms : delivered) {
    TCMGLHeader header;
    header.State = 0;
    header.Length = sms.Length;
    appendMessage(header, sms.Pdu, aTOList);
  }
}

void TVTSMSManagerSerialModem::appendMessage(const TCMGLHeader& aHeader, const std::string& aPdu,
                                             TVTSMSManagerMessageList* aTOList) {
  // Decoded here once: the record carries the decoded unit up to whoever handles it.
  std::unique_ptr<TVTSMSManagerMessage> message;
  try {
    message = std::make_unique<TVTSMSManagerMessage>(
        TVTSMSManagerMessage::fromDecoded(fSMSCodec->DecodeSMSFull(aPdu), aPdu));
  } catch (const std::exception& e) {
    if (OnDecodeError) {
      OnDecodeError(this, aPdu, e.what());
    }
  }
  if (aTOList == nullptr) {
    return;
  }
  if (!message) {
    message = std::make_unique<TVTSMSManagerMessage>();
    message->setMessageType(VTSMSMMT_DATA);
    message->setMessageDataPDU(aPdu);
  }
  message->setMessageIndex(aHeader.Index);
  message->setMessageState(aHeader.State);
  message->setMessageLength(aHeader.Length);
  aTOList->push_back(std::move(message));
}

TVTDeviceStatusReportList TVTSMSManagerSerialModem::takeStatusReports() {
  TVTDeviceStatusReportList reports;
  std::vector<std::string> delivered;
  {
    TScopedLock lock(fCSNotices);
    reports.swap(fFoundReports);
    delivered = fDeliveredReports;
  }
  for (const auto& pdu : delivered) {
    try {
      reports.push_back({fSMSCodec->DecodeStatusReport(pdu), pdu, {}, -1});
    } catch (const std::exception& e) {
      if (OnDecodeError) {
        OnDecodeError(this, pdu, e.what());
      }
      TScopedLock lock(fCSNotices);
      std::erase(fDeliveredReports, pdu); // of no use to anyone
    }
  }
  return reports;
}

int TVTSMSManagerSerialModem::deleteStatusReport(const TVTDeviceStatusReport& aReport) {
  if (aReport.Storage.empty()) {
    TScopedLock lock(fCSNotices);
    const auto found = std::find(fDeliveredReports.begin(), fDeliveredReports.end(), aReport.Pdu);
    if (found != fDeliveredReports.end()) {
      fDeliveredReports.erase(found);
    }
    return ICSMSRESULT_OK;
  }
  TScopedLock lock(fCSModem);
  if (!ensureModemReady() || !selectStore(aReport.Storage)) {
    recover();
    return ICSMSRESULT_WRONGANSWER;
  }
  const bool ok =
      exchange("AT+CMGD=" + std::to_string(aReport.Index) + "\r\n", getTimings().DeleteWaitMS).ok();
  recover();
  return ok ? ICSMSRESULT_OK : ICSMSRESULT_WRONGANSWER;
}

int TVTSMSManagerSerialModem::deleteSMSs(TVTSMSManagerMessageList* aMessageList) {
  const int waitMS = getTimings().DeleteWaitMS;
  std::vector<std::pair<std::string, int>> slots; // store (empty: the read store), slot
  if (aMessageList != nullptr) {
    for (const auto& message : *aMessageList) {
      if (message && message->getMessageIndex() >= 0) {
        slots.emplace_back(message->getMessageStorage(), message->getMessageIndex());
      } else if (message) {
        // A delivered message ("+CMT") is in no slot: it is let go here.
        TScopedLock noticeLock(fCSNotices);
        std::erase_if(fDelivered, [&](const TDeliveredSMS& aSMS) {
          return aSMS.Pdu == message->getMessageDataPDU();
        });
      }
    }
  }
  TScopedLock lock(fCSModem);
  if (aMessageList == nullptr) {
    for (int slot = 0; slot < fSMSMemorySizeDefaultStorage; ++slot) {
      slots.emplace_back(std::string(), fCaps.FirstIndex + slot);
    }
  }
  if (slots.empty()) {
    return ICSMSRESULT_OK;
  }
  if (!ensureModemReady()) {
    return ICSMSRESULT_WRONGANSWER;
  }
  bool ok = true;
  for (const auto& [storage, slot] : slots) {
    const std::string& store = storage.empty() ? fCaps.Store : storage;
    if (!selectStore(store)) {
      ok = false;
      continue;
    }
    ok = exchange("AT+CMGD=" + std::to_string(slot) + "\r\n", waitMS).ok() && ok;
  }
  recover();
  return ok ? ICSMSRESULT_OK : ICSMSRESULT_WRONGANSWER;
}

// ---------------------------------------------------------------------------------------
// USSD

int TVTSMSManagerSerialModem::sendUSSD(const std::string& aCode, std::string& aAnswer) {
  aAnswer.clear();
  if (!getActive()) {
    return ICSMSRESULT_NOTACTIVE;
  }
  if (!isUSSDCode(aCode)) {
    return ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  const TVTSerialModemTimings timings = getTimings();
  TScopedLock request(fCSUSSDRequest);
  {
    TScopedLock lock(fCSUSSDAnswer);
    fUSSDWaiting = true;
    fUSSDArrived = false;
    fUSSDLine.clear();
  }
  int result = ICSMSRESULT_OK;
  {
    TScopedLock lock(fCSModem);
    if (!ensureModemReady()) {
      result = ICSMSRESULT_NOTACTIVE;
    } else {
      const TModemAnswer answer =
          exchange("AT+CUSD=1,\"" + aCode + "\",15\r\n", timings.InfoWaitMS, "+CUSD");
      for (const auto& line : answer.Lines) {
        int status = -1;
        std::string text;
        int coding = -1;
        if (parseUSSDAnswer(line, status, text, coding)) { // the answer came before the "OK"
          TScopedLock answerLock(fCSUSSDAnswer);
          fUSSDLine = line;
          fUSSDArrived = true;
        }
      }
      if (!answer.ok()) {
        recover();
        result = ICSMSRESULT_UNKNOWNMODEMERROR;
      }
    }
  }
  std::string line;
  if (result == ICSMSRESULT_OK) {
    platform::IWaitClock& clock = *fClock.load();
    const auto deadline = clock.now() + std::chrono::milliseconds(timings.USSDWaitMS);
    TUniqueLock lock(fCSUSSDAnswer);
    while (!fUSSDArrived && !fInterrupted) {
      if (!clock.waitUntil(fEvtUSSD, lock, deadline)) {
        break;
      }
    }
    line = fUSSDLine;
  }
  {
    TScopedLock lock(fCSUSSDAnswer);
    fUSSDWaiting = false;
  }
  if (result == ICSMSRESULT_OK || result == ICSMSRESULT_UNKNOWNMODEMERROR) {
    // The modem's session ends, whatever the network said (or did not say).
    TScopedLock lock(fCSModem);
    if (fSerialPort->PortIsOpen() && !fNeedsResync && !simLocked()) {
      (void)exchange("AT+CUSD=2\r\n", timings.InfoWaitMS);
      recover();
    }
  }
  if (result != ICSMSRESULT_OK) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the modem " +
                                 (result == ICSMSRESULT_NOTACTIVE ? "is not ready" : "refused it"));
    return result;
  }
  int status = -1;
  std::string text;
  int coding = -1;
  if (line.empty() || !parseUSSDAnswer(line, status, text, coding)) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": no answer within " +
                                 std::to_string(timings.USSDWaitMS) + " ms");
    return ICSMSRESULT_UNKNOWNERROR;
  }
  aAnswer = decodeUSSDText(text, coding);
  if (status == 4 || (aAnswer.empty() && status != 0 && status != 1)) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the network refused it (" + line + ")");
    return ICSMSRESULT_UNKNOWNMODEMERROR;
  }
  if (status == 5) {
    Logger().warn(SC_MODULE, "USSD " + aCode + ": the network timed out");
    return ICSMSRESULT_UNKNOWNERROR;
  }
  Logger().info(SC_MODULE, "USSD " + aCode + ": \"" + aAnswer + "\"");
  return ICSMSRESULT_OK;
}
