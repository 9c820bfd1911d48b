#pragma once

#include "common/LanguageTools.h"
#include "modem/VTModemAnswerFramer.h"
#include "modem/VTModemCapabilities.h"
#include "modem/VTModemState.h"
#include "modem/VTSMSManager.h"
#include "modem/VTSerialModemAnswers.h"
#include "modem/VTSerialPort.h"
#include "platform/Locks.h"
#include "platform/WaitClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The pauses and the longest answer waits of the modem dialogue, in milliseconds. Every wait
// ends as soon as the modem's answer is complete; the figures are upper bounds. Tests and
// benchmarks may shorten them.
struct TVTSerialModemTimings {
  int PortSettleMS = 3000;    // after opening: the longest the modem may take to answer "AT"
  int EchoOffSettleMS = 3000; // ATE0
  int CtrlZDelayMS = 50;      // from the start of the PDU to Ctrl-Z (the PDU's own line time
                              // at the port's baud rate counts towards it)
  int PinWaitMS = 15000;      // AT+CPIN=
  int InfoWaitMS = 5000;      // the questions of the start-up dialogue and its probe, AT+CNMI,
                              // AT+CNMA, AT+CUSD, and the answers that an "AT" still owes
  int PromptWaitMS = 10000;   // "> " after AT+CMGS=
  int SendWaitMS = 35000;     // the answer to the PDU
  int SelectStorageWaitMS = 15000;
  int ListWaitMS = 60000;   // AT+CMGL=4; a listing without an answer by then is read slot by slot
  int ReadWaitMS = 15000;   // AT+CMGR= of one slot
  int DeleteWaitMS = 15000; // AT+CMGD= per slot
  int ResyncWaitMS = 1000;  // each "AT" of a resynchronisation
  int ResyncTries = 3;      // "AT"s before the modem counts as not answering
  int ResyncQuietMS = 100;  // after the "OK": late answers still on the line are let through
  // AT+CSQ, AT+CREG? and AT+COPS? run in the polling cycle's full read, at most this often;
  // a negative value never asks.
  int NetworkStatusIntervalMS = 60000;
  int SimBusyWaitMS = 30000; // from the start of the start-up dialogue: "SIM busy" answers are
                             // waited out this long
  int SimBusyRetryMS = 1000; // the pause before a busy question is asked again
  int RestartWaitMS = 30000; // after AT+CFUN=1,1: the longest until the modem answers "AT"
  int USSDWaitMS = 30000;    // the network's answer to a USSD request
};

// What the modem said last about its network and its message storage; -1 where it has not
// said (yet) or could not.
struct TVTModemNetworkStatus {
  int SignalQuality = -1; // AT+CSQ: received signal strength 0..31, 99 not known
  int BitErrorRate = -1;  // AT+CSQ: 0..7, 99 not known
  int Registration = -1;  // AT+CREG?: 0 not registered, 1 home, 2 searching, 3 denied,
                          // 4 unknown, 5 roaming
  std::string Operator;   // AT+COPS?: the network's name (long form where the modem gives
                          // it); empty when none or not known
  int StorageUsed = -1;   // message slots in use and in all, of the storage read
  int StorageTotal = -1;
};

// How the driver asks the modem to pass received messages and status reports on: direct
// where the modem offers it (message service 1 and AT+CNMI mt 2: "+CMT" and "+CDS" on the
// line, each acknowledged with AT+CNMA once stored), else stored; direct (the same, with a
// warning where the modem does not offer it); stored ("+CMTI" and "+CDSI", read from the
// modem's store).
enum TVTReceiveMode { rmAuto, rmDirect, rmStored };

// The steps of recovery taken since the driver was made: ESC and "AT", a restart of the modem
// (AT+CFUN=1,1), the port closed and opened again.
struct TVTModemRecoveryCounts {
  std::uint64_t Resyncs = 0;
  std::uint64_t Restarts = 0;
  std::uint64_t Reopens = 0;
};

// The SMS manager for a GSM modem on a serial line, in PDU mode.
//
// Every command is one exchange framed by what the modem says: the driver arms a wait,
// writes the command and the serial receive callback feeds the framer, which ends the
// answer at its final result ("OK", "ERROR", "+CMS ERROR: n", "+CME ERROR: n") or at the
// "> " prompt. Unsolicited result codes are taken out of the answer wherever they arrive:
// "+CMTI" and "+CMT" announce new messages, "+CDSI" and "+CDS" status reports (read on the
// polling thread at once, each from the store its notice names), codes that show a
// restarted modem ask for the start-up dialogue, "+CUSD" answers a USSD request, a full
// store asks for a read at once, the others are logged at debug. An exchange without its
// answer in time ends with recovery that escalates: ESC and "AT" until "OK", then a restart
// (AT+CFUN=1,1) where the modem offers one, then the port closed and opened again; so one
// bad exchange fails one operation only. The start-up dialogue (resynchronise, echo off, the
// SIM's state and its PIN, identity, the probe of what the modem offers, storage, PDU mode,
// notices) runs at activation and again before the next command whenever the port was
// opened anew or the modem restarted.
//
// The SIM: the PIN is sent only when the SIM asks for it, only when it is 4 to 8 digits, not
// when the modem says one attempt is left, and never again once the SIM refused it (also
// after a restart of the program, where a refused-PIN file is set). A SIM that asks for its
// PUK gets nothing.
//
// Received messages handed over on the line ("+CMT", "+CDS") under message service 1 are
// acknowledged with AT+CNMA only once the received event has stored them (or the status
// report event has taken them); one that is not stored is not acknowledged, so that the
// network delivers it again. The acknowledgement goes out under fCSModem, between two
// commands, never inside another exchange. A class 2 (SIM) message handed over that way is
// not taken: the network delivers it again and the modem stores it on the SIM. A modem
// that refuses AT+CSMS=1 or the AT+CNMI setting of direct receiving, or refuses an
// acknowledgement, is read from its store for the rest of the activation.
//
// Threads: activation, send, read, delete and USSD run on their callers' threads and are made
// mutually exclusive, each for its whole sequence of exchanges, by fCSModem (a USSD request
// holds it only for its commands, not while the network answers). The receive callback runs
// on the port's receive thread and touches the current answer only under
// fCSCurrentSerialData; no thread holds that lock while writing to the port. Waits and
// pauses go through the wait clock (the system's unless a test sets another).
// Lock order: fCSUSSDRequest, then fCSModem, then the port's write lock, then
// fCSWriteToCommLogFile; on the receive thread fCSCurrentSerialData, then
// fCSWriteToCommLogFile; fCSNotices, fCSInfo, fCSUSSDAnswer and fCSRefusedPin are leaves.
// A submit's hand-over check runs under fCSModem: the locks it takes (the database's) come
// after fCSModem.
// Deactivation closes the port without fCSModem, so a running exchange fails at once instead
// of blocking it. Owns its serial port. No operation raises: results are the codes of the
// manager.
class TVTSMSManagerSerialModem : public TVTSMSManager {
public:
  // The AT+CNMI setting tried when the modem does not say what it offers.
  static constexpr const char* SC_NEWMESSAGENOTICES = "2,1,0,0,0"; // store and announce

  // Without a device the port uses the POSIX terminal device.
  explicit TVTSMSManagerSerialModem(std::unique_ptr<platform::IVTSerialDevice> aDevice = {});
  ~TVTSMSManagerSerialModem() override;

  int getCommPort() const;
  void setCommPort(int aValue);
  TBaudRate getBaudRate() const;
  void setBaudRate(TBaudRate aValue);
  void setSerialDeviceDir(const std::string& aDir);
  std::string getSerialDeviceDir() const;

  std::string getCommLogFilename() const EXCLUDES(fCSWriteToCommLogFile);
  void setCommLogFilename(const std::string& aFilename) EXCLUDES(fCSWriteToCommLogFile);

  int getSMSMemorySizeDefaultStorage() const { return fSMSMemorySizeDefaultStorage; }
  void setSMSMemorySizeDefaultStorage(int aValue) { fSMSMemorySizeDefaultStorage = aValue; }
  int getSMSMemorySizeSendStorage() const { return fSMSMemorySizeSendStorage; }
  void setSMSMemorySizeSendStorage(int aValue) { fSMSMemorySizeSendStorage = aValue; }
  int getSMSMemorySizeReceiveStorage() const { return fSMSMemorySizeReceiveStorage; }
  void setSMSMemorySizeReceiveStorage(int aValue) { fSMSMemorySizeReceiveStorage = aValue; }

  std::string getModemVendorInfo() const EXCLUDES(fCSInfo);
  std::string getModemModelInfo() const EXCLUDES(fCSInfo);
  std::string getModemSerialNumberInfo() const EXCLUDES(fCSInfo);
  // The AT+CNMI setting the modem accepted at its last start-up; empty: it announces no new
  // messages and polling alone finds them.
  std::string getNewMessageNotices() const EXCLUDES(fCSInfo);
  // Signal, registration and storage, as the polling cycle read them last.
  TVTModemNetworkStatus getNetworkStatus() const EXCLUDES(fCSInfo);
  // What the modem offered at its last start-up and what the driver chose (any thread).
  TVTModemCapabilities getCapabilities() const EXCLUDES(fCSInfo);
  TVTModemState getState() const { return fState; }
  // How received messages are to come (see TVTReceiveMode); stored unless set. Takes effect at
  // the next start-up dialogue.
  void setReceiveMode(TVTReceiveMode aMode) { fReceiveMode = aMode; }
  TVTReceiveMode getReceiveMode() const { return fReceiveMode; }
  // Raised on the driver's threads when the state changes, with the new one (set it before
  // activation). It may run under the driver's locks: it takes none above them.
  std::function<void(TVTModemState aState)> OnStateChanged;
  TVTModemRecoveryCounts getRecoveryCounts() const;

  // Where a PIN the SIM refused is remembered across restarts of the program (a digest of it,
  // not the PIN); empty keeps it in memory only. Set it before activation.
  void setRefusedPinFile(const std::string& aFileName) EXCLUDES(fCSRefusedPin);

  // Sends a USSD code ("*100#") and waits for the network's answer, at most USSDWaitMS; the
  // modem's session is closed afterwards. aAnswer receives the answer's text (decoded from
  // hex where the modem gives UCS2 or packed 7-bit). Results: ICSMSRESULT_OK with an answer,
  // ICSMSRESULT_NOTACTIVE when the modem is not ready, ICSMSRESULT_UNKNOWNMODEMERROR when the
  // modem or the network refused the code (or the code is no USSD code),
  // ICSMSRESULT_UNKNOWNERROR when no answer came in time. One request at a time; blocks.
  int sendUSSD(const std::string& aCode, std::string& aAnswer)
      EXCLUDES(fCSUSSDRequest, fCSModem, fCSUSSDAnswer);

  void setTimings(const TVTSerialModemTimings& aTimings) EXCLUDES(fCSInfo);
  TVTSerialModemTimings getTimings() const EXCLUDES(fCSInfo);
  // The clock of the waits and pauses; not owned, it must outlive the driver. Set it before
  // activation.
  void setWaitClock(platform::IWaitClock& aClock) { fClock = &aClock; }
  TVTSerialPort& serialPort() { return *fSerialPort; }

  // Cuts a dialogue under way short (an activation that takes too long when the program
  // stops): the port closes, an exchange waiting for its answer ends as failed and every
  // further one fails at once, until the port is opened again. Any thread.
  void interruptDialogue() EXCLUDES(fCSCurrentSerialData);

  int readSMSs(TVTSMSManagerMessageList* aTOList) override EXCLUDES(fCSModem);
  int deleteSMSs(TVTSMSManagerMessageList* aMessageList) override EXCLUDES(fCSModem);

  bool sendSerialData(const std::string& aText);
  bool sendSerialDataLine(const std::string& aText);
  void writeToFile(const std::string& aPrefix, const std::string& aData)
      EXCLUDES(fCSWriteToCommLogFile);

protected:
  void informActiveChanged() override EXCLUDES(fCSModem);
  int sendSMSPDU(const std::string& aMessageAsPDU) override EXCLUDES(fCSModem);

public:
  // AT+CMGS with the PDU. The result carries the reference of "+CMGS: <mr>", the number of a
  // "+CMS ERROR: <n>", and whether the PDU with its Ctrl-Z went out (HandedOver; with no
  // final answer after it, the network may or may not have the SMS). aBeforeHandOver runs
  // after the prompt and again once the PDU is written, before its Ctrl-Z, under fCSModem:
  // false abandons the PDU entry with ESC.
  TSMSSubmitResult submitSMSPDU(const std::string& aMessageAsPDU,
                                const TSMSHandOverCheck& aBeforeHandOver = {}) override
      EXCLUDES(fCSModem);

protected:
  int readNoticedSMSs(TVTSMSManagerMessageList* aTOList) override EXCLUDES(fCSModem);
  TVTDeviceStatusReportList takeStatusReports() override EXCLUDES(fCSNotices);
  int deleteStatusReport(const TVTDeviceStatusReport& aReport) override EXCLUDES(fCSModem);
  // A message or report handed over on the line: acknowledged once stored, let go unstored
  // (the network delivers it again) where the modem waits for acknowledgements.
  bool informReceiveOutcome(const TVTSMSManagerMessage& aMessage, bool aStored) override
      EXCLUDES(fCSModem, fCSNotices);
  bool informStatusReportOutcome(const TVTDeviceStatusReport& aReport, bool aTaken) override
      EXCLUDES(fCSModem, fCSNotices);

  // Arms the wait for the answer to the next command: aSuccessChars ">" waits for the
  // prompt, anything else for the final result. aDataIndex is the answer line that
  // waitForSerialData returns: 0 the final result, n the n-th information line (the final
  // result when there are fewer). aDataCount and aResultIndex are not used.
  virtual void initWaitForSerialData(int aDataCount, int aDataIndex, int aResultIndex,
                                     const std::string& aSuccessChars)
      EXCLUDES(fCSCurrentSerialData);
  // Waits at most aMaxWaitInMS (fDefaultAnswerWaitMS for 0) for the armed answer; the
  // wanted line, or the empty text after a time-out.
  virtual std::string waitForSerialData(int aMaxWaitInMS) EXCLUDES(fCSCurrentSerialData);
  // True when the armed answer ended with its marker ("OK", or the prompt).
  bool getModemResult() EXCLUDES(fCSCurrentSerialData);

private:
  // What an exchange got back, and the answer in progress while it comes in.
  struct TModemAnswer {
    bool Complete = false; // a final result or the prompt ended it (or the port was lost)
    bool Prompt = false;
    TModemFinalKind Final = mfNone;
    std::string FinalLine;
    std::vector<std::string> Lines; // information lines: echo, unsolicited codes, noise out
    bool ok() const { return Final == mfOK; }
  };
  // A message or status report found in a store: the store, the slot's header, the PDU.
  struct TStoredEntry {
    std::string Storage;
    TCMGLHeader Header;
    std::string Pdu;
  };
  // A new-message or stored-report notice: the store it names and the slot.
  struct TNotice {
    std::string Storage;
    int Index = -1;
    bool operator==(const TNotice&) const = default;
  };
  struct TDeliveredSMS {
    std::string Pdu;
    int Length = -1;
  };

  void serialPortReceiveCB(TVTSerialPort* Sender, const std::string& data)
      EXCLUDES(fCSCurrentSerialData);
  void serialPortAfterTransmitCB(TVTSerialPort* Sender, const std::string& data);
  void serialPortLost() EXCLUDES(fCSCurrentSerialData);
  void serialPortReopened();
  // Takes one piece of the modem's output into the armed answer; unsolicited codes (and a
  // sign of a full store) are collected in aUnsolicited for handling after the lock is
  // released.
  void takePiece(const TModemAnswerPiece& aPiece, std::vector<TModemAnswerPiece>& aUnsolicited)
      REQUIRES(fCSCurrentSerialData);
  void completeAnswer() REQUIRES(fCSCurrentSerialData);
  // The armed answer ended with its marker ("OK", or the prompt where that was wanted).
  bool answerSucceeded() const REQUIRES(fCSCurrentSerialData);
  void handleUnsolicited(const TModemAnswerPiece& aPiece)
      EXCLUDES(fCSCurrentSerialData, fCSNotices, fCSUSSDAnswer);
  void noteNotice(const std::string& aStorage, int aIndex) EXCLUDES(fCSNotices);
  // "+CMTI" and "+CDSI" notices, "+CMT" and "+CDS" with their PDU: kept for the polling
  // thread, which is told. False for any other code.
  bool takeNewMessageCode(const TModemAnswerPiece& aPiece) EXCLUDES(fCSNotices);
  // A "+CUSD" answer: handed to the request waiting for it, else logged. False for any other
  // code.
  bool takeUnsolicitedUSSD(const TModemAnswerPiece& aPiece) EXCLUDES(fCSUSSDAnswer);

  void setState(TVTModemState aState) {
    if (fState.exchange(aState) != aState && OnStateChanged) {
      OnStateChanged(aState);
    }
  }
  bool simLocked() const { return fState == msPinError || fState == msPukRequired; }
  void activateModem() EXCLUDES(fCSModem);
  // Before every operation: the port is open and the modem answers, the start-up dialogue
  // run again where needed. False: the operation cannot talk to the modem now.
  bool ensureModemReady() REQUIRES(fCSModem);
  bool runStartupDialogue() REQUIRES(fCSModem);
  // What the last start-up dialogue set (echo off, the store selected, the operator's name
  // format) counts no more; the dialogue's time starts.
  void beginStartupDialogue() REQUIRES(fCSModem) EXCLUDES(fCSCurrentSerialData);
  // ESC and "AT" for as long as the port may take to settle, then recovery that escalates.
  // False when the modem does not answer: its identity is not known, and the dialogue runs
  // again before the next command.
  bool reachModemForStartup(const TVTSerialModemTimings& aTimings) REQUIRES(fCSModem);
  // Recovery where the last exchange went wrong; the restart that asked for the dialogue is
  // answered, and what it learnt is published.
  void endStartupDialogue() REQUIRES(fCSModem) EXCLUDES(fCSCurrentSerialData);
  // AT+CPIN? (waiting out a busy SIM) and the PIN where the SIM asks for it; false when the
  // SIM stays locked (the state says why).
  bool unlockSim() REQUIRES(fCSModem);
  bool enterPin() REQUIRES(fCSModem);
  int askPinAttempts() REQUIRES(fCSModem);
  // ATI, AT+CIMI, AT+CSMS?, AT+CSCS=?, AT+CFUN=? and AT+CPMS=? into fCaps.
  void probeCapabilities() REQUIRES(fCSModem);
  void enableNewMessageNotices() REQUIRES(fCSModem);
  // AT+CSMS=1 and aSetting (the direct AT+CNMI setting); false, with the modem's message
  // service as before, when it refuses either.
  bool enableDirectReceive(const std::string& aSetting) REQUIRES(fCSModem);
  // The first of the stored-mode AT+CNMI settings the modem accepts; empty when none.
  std::string acceptNoticeSetting(const std::vector<std::string>& aCandidates) REQUIRES(fCSModem);
  void takeNoticeSetting(const std::string& aSetting, bool aDirect) REQUIRES(fCSModem);
  // Direct receiving is not used again in this activation; logged once.
  void refuseDirectReceive(const std::string& aReason) REQUIRES(fCSModem);
  // After a refused acknowledgement: the stored mode's notices, the message service as before.
  void fallBackToStoredReceive(const std::string& aReason) REQUIRES(fCSModem);
  bool wantsDirectReceive() const REQUIRES(fCSModem);
  void logCapabilities() REQUIRES(fCSModem);
  void publishCapabilities() REQUIRES(fCSModem) EXCLUDES(fCSInfo);
  // One identity query: the answer line, "[?] " in front when the modem did not say OK.
  std::string queryInfo(const std::string& aCommand) REQUIRES(fCSModem);
  void readStorageSizes() REQUIRES(fCSModem);
  // AT+CSQ, AT+CREG? and AT+COPS? when NetworkStatusIntervalMS has passed since the last
  // time (the first time after a start-up dialogue AT+COPS=3,0 before, so that the name comes
  // in its long form); a failure leaves the values unknown and costs the cycle nothing else.
  void readNetworkStatusWhenDue() REQUIRES(fCSModem);
  // AT+COPS? (AT+COPS=3,0 first where not yet asked since the start-up): the operator's
  // name, empty when the modem names none or refuses.
  std::string readOperator(const TVTSerialModemTimings& aTimings) REQUIRES(fCSModem);
  void takeStorageUsage(const std::vector<std::string>& aLines) REQUIRES(fCSModem)
      EXCLUDES(fCSInfo);
  void setIdentity(const std::string& aVendor, const std::string& aModel,
                   const std::string& aSerial) EXCLUDES(fCSInfo);

  // ESC, then "AT" until "OK" (at most aTries times); then the answers the "AT"s still owe
  // are waited for, so that the next answer is that of the next command. False when no "AT"
  // was answered.
  bool resync(int aTries) REQUIRES(fCSModem);
  // The modem does not answer: ESC and "AT", then AT+CFUN=1,1 where offered, then the port
  // opened anew; each step logged and counted. True once it answers "AT" again.
  bool escalate() REQUIRES(fCSModem);
  // Recovers when the last exchange went wrong.
  void recover() REQUIRES(fCSModem);
  void waitForQuietLine(int aQuietMS, int aMaxMS) EXCLUDES(fCSCurrentSerialData);
  bool startupAsked() EXCLUDES(fCSCurrentSerialData);
  std::uint64_t finalsSeen() EXCLUDES(fCSCurrentSerialData);
  // Arms, writes and waits; an incomplete answer at once when the write did not go out. With
  // aLineEnds an information line starting with aExpectedPrefix ends the answer as well (for
  // modems that leave out the final "OK"); a final result after it is then let go by.
  TModemAnswer exchange(const std::string& aText, int aWaitMS,
                        const std::string& aExpectedPrefix = {}, bool aPromptEnds = false,
                        bool aLineEnds = false) REQUIRES(fCSModem);
  // An exchange asked again after a pause while the modem answers that its SIM is busy, as
  // long as the start-up dialogue has not run SimBusyWaitMS.
  TModemAnswer exchangeWaitingOutBusy(const std::string& aText, const std::string& aPrefix,
                                      bool aLineEnds = false) REQUIRES(fCSModem);
  TModemAnswer currentAnswer() EXCLUDES(fCSCurrentSerialData);
  void expectEcho(const std::string& aWritten) EXCLUDES(fCSCurrentSerialData);
  TSMSSubmitResult submitPDU(const std::string& aMessageAsPDU,
                             const TSMSHandOverCheck& aBeforeHandOver, bool& aRetry)
      REQUIRES(fCSModem);

  // The store the driver reads, selected for all three uses (falling back to the next store
  // where the modem refuses it); its usage is taken.
  bool selectReadStore() REQUIRES(fCSModem);
  // aStore selected for reading and deleting, unless it is already.
  bool selectStore(const std::string& aStore) REQUIRES(fCSModem);
  // The messages and reports of the selected store: AT+CMGL=4, or AT+CMGR slot by slot once
  // a listing did not answer.
  bool listStore(const std::string& aStore, std::vector<TStoredEntry>& aEntries) REQUIRES(fCSModem);
  bool readSlots(const std::string& aStore, std::vector<TStoredEntry>& aEntries) REQUIRES(fCSModem);
  // AT+CMGR of one slot of the selected store; false when the exchange went wrong.
  bool readSlot(const std::string& aStore, int aIndex, std::vector<TStoredEntry>& aEntries)
      REQUIRES(fCSModem);
  // Received messages into aTOList, status reports into fFoundReports.
  void takeEntries(const std::vector<TStoredEntry>& aEntries, TVTSMSManagerMessageList* aTOList)
      REQUIRES(fCSModem) EXCLUDES(fCSNotices);
  void learnFirstIndex(int aIndex) REQUIRES(fCSModem);
  // Stores other than the read store that notices named, for the full reads.
  std::vector<std::string> extraStores() REQUIRES(fCSModem) EXCLUDES(fCSNotices);
  // AT+CNMA for every "+CMT" and "+CDS" stored since the last time, where the modem needs
  // it; a "+CMS ERROR" to it in direct mode falls back to the stored mode.
  void acknowledgeDelivered() REQUIRES(fCSModem) EXCLUDES(fCSNotices);
  // The same at the next gap in the dialogue (waits for fCSModem); with the modem not ready
  // the acknowledgements are dropped (the network delivers those messages again).
  void sendOwedAcknowledgements() EXCLUDES(fCSModem, fCSNotices);
  // A full store is read again once its messages are deleted (once, while it stays full).
  void rereadWhenFull(bool aFull) REQUIRES(fCSModem);
  // Decodes one PDU read from the modem (raising OnDecodeError when it cannot) and appends
  // its record.
  void appendMessage(const TCMGLHeader& aHeader, const std::string& aPdu,
                     TVTSMSManagerMessageList* aTOList);
  void appendDeliveredMessages(TVTSMSManagerMessageList* aTOList) EXCLUDES(fCSNotices);
  // The steps of a USSD request. A "+CUSD" counts as its answer from arming to disarming.
  void armUSSDAnswer() REQUIRES(fCSUSSDRequest) EXCLUDES(fCSUSSDAnswer);
  void disarmUSSDAnswer() REQUIRES(fCSUSSDRequest) EXCLUDES(fCSUSSDAnswer);
  // AT+CUSD=1 with the code: ICSMSRESULT_OK when the modem took it, ICSMSRESULT_NOTACTIVE when
  // it is not ready, ICSMSRESULT_UNKNOWNMODEMERROR when it refused.
  int requestUSSD(const std::string& aCode, int aWaitMS) REQUIRES(fCSUSSDRequest)
      EXCLUDES(fCSModem, fCSUSSDAnswer);
  // The network's answer line; empty when none came within aWaitMS or the dialogue was cut
  // short.
  std::string waitForUSSDAnswer(int aWaitMS) REQUIRES(fCSUSSDRequest) EXCLUDES(fCSUSSDAnswer);
  // AT+CUSD=2 where the modem can still be asked.
  void endUSSDSession(int aWaitMS) REQUIRES(fCSUSSDRequest) EXCLUDES(fCSModem);
  void sleepMS(int aMS);
  std::string traceLine(const std::string& aPrefix, const std::string& aData) const;
  std::string portName() const { return fSerialPort->devicePath(); }

  bool pinRefusedBefore(const std::string& aPin) EXCLUDES(fCSRefusedPin);
  void rememberRefusedPin(const std::string& aPin) EXCLUDES(fCSRefusedPin);
  void forgetRefusedPin(const std::string& aPin) EXCLUDES(fCSRefusedPin);

  std::unique_ptr<TVTSerialPort> fSerialPort;
  std::atomic<platform::IWaitClock*> fClock{&platform::systemWaitClock()};
  std::atomic<TVTModemState> fState{msInactive};
  std::atomic<bool> fInterrupted{false}; // the dialogue was cut short: no reopening
  std::atomic<std::uint64_t> fResyncCount{0};
  std::atomic<std::uint64_t> fRestartCount{0};
  std::atomic<std::uint64_t> fReopenCount{0};

  TCriticalSection fCSUSSDRequest ACQUIRED_BEFORE(fCSModem); // one USSD request at a time
  TCriticalSection fCSModem ACQUIRED_BEFORE(fCSCurrentSerialData, fCSNotices, fCSInfo);
  unsigned fStartedGeneration GUARDED_BY(fCSModem) = 0; // the port opening it started on
  bool fNeedsResync GUARDED_BY(fCSModem) = false;
  bool fNetworkStatusRead GUARDED_BY(fCSModem) = false;
  bool fOperatorFormatAsked GUARDED_BY(fCSModem) = false; // AT+COPS=3,0 since the start-up
  platform::IWaitClock::TTimePoint fNetworkStatusReadAt GUARDED_BY(fCSModem);
  platform::IWaitClock::TTimePoint fDialogueStart GUARDED_BY(fCSModem);
  TVTModemCapabilities fCaps GUARDED_BY(fCSModem); // the working copy; published to fCSInfo
  std::vector<std::vector<std::string>> fStoreOffer GUARDED_BY(fCSModem);
  std::vector<std::string> fReadStores GUARDED_BY(fCSModem); // to try, best first
  std::string fSelectedStore GUARDED_BY(fCSModem);           // for reading; empty: not known
  int fSelectedUsed GUARDED_BY(fCSModem) = -1;               // its slots in use and in all
  int fSelectedTotal GUARDED_BY(fCSModem) = -1;
  bool fFullRereadAsked GUARDED_BY(fCSModem) = false;
  std::atomic<TVTReceiveMode> fReceiveMode{rmStored};
  std::vector<int> fServicesOffered GUARDED_BY(fCSModem);       // AT+CSMS=?
  int fServiceBefore GUARDED_BY(fCSModem) = -1;                 // AT+CSMS? at the probe
  std::vector<std::string> fStoredNotices GUARDED_BY(fCSModem); // stored-mode settings to try
  bool fDirectRefused GUARDED_BY(fCSModem) = false;             // in this activation
  // "+CMT" and "+CDS" wait for an acknowledgement once stored (message service 1).
  std::atomic<bool> fAcknowledging{false};

  TCriticalSection fCSCurrentSerialData ACQUIRED_BEFORE(fCSWriteToCommLogFile);
  TConditionVariable fEvtSerialData; // notified on every delivery and at the answer's end
  TVTModemAnswerFramer fFramer GUARDED_BY(fCSCurrentSerialData);
  bool fArmed GUARDED_BY(fCSCurrentSerialData) = false;
  TModemAnswer fAnswer GUARDED_BY(fCSCurrentSerialData);              // the answer armed for
  std::string fCurrentSerialDataRaw GUARDED_BY(fCSCurrentSerialData); // its bytes, for the trace
  std::string fCurrentSuccessChars GUARDED_BY(fCSCurrentSerialData) = "OK";
  int fCurrentSerialDataIndex GUARDED_BY(fCSCurrentSerialData) = 0;
  std::string fLineEndsPrefix GUARDED_BY(fCSCurrentSerialData); // see exchange()
  std::string fLastWritten GUARDED_BY(fCSCurrentSerialData);    // to know its echo
  bool fEchoExpected GUARDED_BY(fCSCurrentSerialData) = true;
  bool fStartupAsked GUARDED_BY(fCSCurrentSerialData) = false;
  std::uint64_t fBytesReceived GUARDED_BY(fCSCurrentSerialData) = 0;
  std::uint64_t fFinalsSeen GUARDED_BY(fCSCurrentSerialData) = 0; // armed for or not

  TCriticalSection fCSNotices;
  std::vector<TNotice> fNotices GUARDED_BY(fCSNotices);
  std::vector<std::string> fNoticeStores GUARDED_BY(fCSNotices);     // every store a notice named
  std::vector<TDeliveredSMS> fDelivered GUARDED_BY(fCSNotices);      // "+CMT", until deleted
  std::vector<std::string> fDeliveredReports GUARDED_BY(fCSNotices); // "+CDS", until taken
  TVTDeviceStatusReportList fFoundReports GUARDED_BY(fCSNotices);    // read, not yet taken
  int fUnacknowledged GUARDED_BY(fCSNotices) = 0; // stored "+CMT" and "+CDS" owed an AT+CNMA

  TCriticalSection fCSUSSDAnswer;
  TConditionVariable fEvtUSSD;
  bool fUSSDWaiting GUARDED_BY(fCSUSSDAnswer) = false;
  bool fUSSDArrived GUARDED_BY(fCSUSSDAnswer) = false;
  std::string fUSSDLine GUARDED_BY(fCSUSSDAnswer);

  TCriticalSection fCSRefusedPin;
  std::string fRefusedPinFile GUARDED_BY(fCSRefusedPin);
  std::string fRefusedPinDigest GUARDED_BY(fCSRefusedPin); // from the file

  int fDefaultAnswerWaitMS = 4000;
  mutable TCriticalSection fCSInfo;
  std::string fModemVendorInfo GUARDED_BY(fCSInfo);
  std::string fModemModelInfo GUARDED_BY(fCSInfo);
  std::string fModemSerialNumberInfo GUARDED_BY(fCSInfo);
  TVTModemCapabilities fPublishedCaps GUARDED_BY(fCSInfo);
  TVTModemNetworkStatus fNetworkStatus GUARDED_BY(fCSInfo);
  TVTSerialModemTimings fTimings GUARDED_BY(fCSInfo);
  std::atomic<int> fSMSMemorySizeDefaultStorage{10};
  std::atomic<int> fSMSMemorySizeSendStorage{10};
  std::atomic<int> fSMSMemorySizeReceiveStorage{10};

  mutable TCriticalSection fCSWriteToCommLogFile;
  std::string fCommLogFilename GUARDED_BY(fCSWriteToCommLogFile);
  TFormatSettings fFormatSettings;
};
