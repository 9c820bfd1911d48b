// TVTSMSManagerSerialModem: the dialogue with the modem, its trace file and unsolicited codes.
#include "common/SystemTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"
#include "modem/VTSerialModemAnswers.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>
#include <string_view>

using serialmodem::SC_MARKEROK;
using serialmodem::SC_MODULE;

namespace {

// Given as the success chars, this makes an answer succeed on the ">" prompt instead of on OK;
// takePiece and answerSucceeded both compare fCurrentSuccessChars against it.
const char* const SC_MARKERPROMPT = ">";

// The trace entry's date and time: local time with milliseconds, from the platform clock.
std::string localTimestamp() {
  // Built once, on the first trace entry; a function-local static is initialised only once, even
  // when several threads write traces.
  static const TFormatSettings SC_SETTINGS = [] {
    TFormatSettings s;
    initGermanFormatSettings(s);
    return s;
  }();
  return formatDateTime("yyyy-MM-dd hh:mm:ss.zzz", NowLocal(), SC_SETTINGS);
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal rather
// than throwing, and an empty prefix matches any text.
bool startsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The trace file

std::string TVTSMSManagerSerialModem::traceLine(const std::string& aPrefix,
                                                const std::string& aData) const {
  // Carriage returns and line feeds are spelled out so each trace entry stays on one line, e.g.
  // "OK\r\n" is written as "OK#13#10".
  const std::string data = replaceAll(replaceAll(aData, "\r", "#13"), "\n", "#10");
  return localTimestamp() + "|" + aPrefix + data + "\r\n";
}

void TVTSMSManagerSerialModem::writeToFile(const std::string& aPrefix, const std::string& aData) {
  try {
    TScopedLock lock(fCSWriteToCommLogFile);
    // An empty file name means tracing is off; it is checked under the same lock that serialises
    // entries from the receiving and the sending side.
    if (fCommLogFilename.empty()) {
      return;
    }
    const std::u16string entry = utf8ToUtf16(traceLine(aPrefix, aData));
    std::string bytes;
    bytes.reserve(entry.size() * 2);
    // Each UTF-16 unit goes out low byte first, so the file is UTF-16LE without a byte order mark;
    // e.g. 'A' (0x0041) becomes the bytes 0x41 0x00.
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
  // The reset happens under the lock the receive callback holds, so no incoming piece lands in a
  // half-cleared answer.
  TScopedLock lock(fCSCurrentSerialData);
  fAnswer = TModemAnswer();
  fCurrentSerialDataRaw.clear();
  fCurrentSuccessChars = aSuccessChars;
  fCurrentSerialDataIndex = aDataIndex;
  fLineEndsPrefix.clear();
  // Only while armed do lines, prompts and finals go into fAnswer; unarmed ones are logged as
  // stray.
  fArmed = true;
  // This clears any prefix left from the last question; exchange sets its own right after arming.
  fFramer.setExpectedPrefix({});
}

void TVTSMSManagerSerialModem::completeAnswer() {
  fAnswer.Complete = true;
  // Disarming here means anything that comes after the answer is finished is treated as stray
  // rather than appended to it.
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
  // This runs with fCSCurrentSerialData held by serialPortReceiveCB. Unsolicited pieces are only
  // collected here and handled after that lock is released.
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
    // A line equal to the last command written is its echo and is never part of the answer.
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
      // Set only by exchange with aLineEnds: the first line starting with the expected prefix
      // finishes the answer without waiting for OK.
      if (!fLineEndsPrefix.empty() && startsWith(aPiece.Text, fLineEndsPrefix)) {
        completeAnswer(); // a modem that leaves out the final result of this question
      }
    } else if (Logger().isDebug()) {
      Logger().debug(SC_MODULE, "stray line from the modem: \"" + aPiece.Text + "\"");
    }
    return;
  case TModemAnswerPiece::mpFinal:
    // Every final result is counted, whether or not it was armed for; finalsSeen reads this
    // counter.
    ++fFinalsSeen;
    if (modemNeedsStartup(aPiece.Text) && !simLocked()) {
      fStartupAsked = true;
    }
    // A store-full sign is handled both ways: as unsolicited (triggering a full read) and, where
    // armed, as the final result below.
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
  // The file name is read once per chunk, so one chunk is traced either completely or not at all.
  const bool tracing = !getCommLogFilename().empty();
  std::vector<TModemAnswerPiece> unsolicited;
  {
    TScopedLock lock(fCSCurrentSerialData);
    fBytesReceived += data.size();
    fCurrentSerialDataRaw += data;
    // This is captured before the pieces are taken, so the chunk that completes and disarms the
    // answer still gets its ALLRAW, ALLDATA and COMPLETE entries.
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
  // The wake-up happens after the lock is released; waitForSerialData re-checks fAnswer.Complete
  // itself.
  fEvtSerialData.notifyAll();
  // handleUnsolicited locks fCSCurrentSerialData on its own, so it runs only after the block above
  // has let go of it.
  for (const auto& piece : unsolicited) {
    handleUnsolicited(piece);
  }
}

void TVTSMSManagerSerialModem::noteNotice(const std::string& aStorage, int aIndex) {
  {
    TScopedLock lock(fCSNotices);
    const TNotice notice{aStorage, aIndex};
    // Duplicate notices for the same store and slot are kept once, but informNewMessageNotice
    // below is called even for a duplicate.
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
  // Order matters: new-message codes and USSD are taken first, then a full store, then a modem
  // restart.
  if (takeNewMessageCode(aPiece) || takeUnsolicitedUSSD(aPiece)) {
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
      // Test and set under one lock: of the several lines a restart produces, only the first logs
      // and asks for a full read. If takePiece already set the flag from a final result, nothing
      // is asked here.
      asked = fStartupAsked;
      fStartupAsked = true;
    }
    if (!asked) { // a restart often says so in several lines ("RDY", "+CPIN: SIM PIN")
      Logger().info(SC_MODULE, "the modem has started anew (\"" + aPiece.Text + "\")");
      requestFullRead(); // runs the start-up dialogue and reads what came meanwhile
    }
  }
}

bool TVTSMSManagerSerialModem::takeNewMessageCode(const TModemAnswerPiece& aPiece) {
  std::string memory;
  int slot = -1;
  // A notice names a store and a slot, e.g. a +CMTI notice naming store "SM" and slot 3 records
  // ("SM", 3) for readNoticedSMSs.
  if (parseCMTINotice(aPiece.Text, memory, slot) || parseCDSINotice(aPiece.Text, memory, slot)) {
    noteNotice(memory, slot);
    return true;
  }
  if (startsWith(aPiece.Text, "+CMT:") && !aPiece.Pdu.empty()) {
    // In acknowledging mode, a class 2 message is neither kept nor acknowledged.
    if (fAcknowledging && deliverMessageClass(aPiece.Pdu) == 2) {
      Logger().info(SC_MODULE, "a class 2 (SIM) message handed over on the line is not taken: "
                               "the network delivers it again, and the modem stores it on the SIM");
      return true;
    }
    {
      TScopedLock lock(fCSNotices);
      // A message handed over on the line stays in fDelivered until informReceiveOutcome or
      // deleteSMSs removes it.
      fDelivered.push_back({aPiece.Pdu, parseCMTLength(aPiece.Text)});
    }
    informNewMessageNotice();
    return true;
  }
  if (startsWith(aPiece.Text, "+CDS:") && !aPiece.Pdu.empty()) {
    {
      TScopedLock lock(fCSNotices);
      fDeliveredReports.push_back(aPiece.Pdu);
    }
    informNewMessageNotice();
    return true;
  }
  return false;
}

void TVTSMSManagerSerialModem::serialPortAfterTransmitCB(TVTSerialPort*, const std::string& data) {
  writeToFile("[OUT]", data);
}

std::string TVTSMSManagerSerialModem::waitForSerialData(int aMaxWaitInMS) {
  writeToFile("[INFO]", "waitForSerialData...");
  // A wait of 0 means the default answer wait.
  const int waitMS = aMaxWaitInMS == 0 ? fDefaultAnswerWaitMS : aMaxWaitInMS;
  platform::IWaitClock& clock = *fClock.load();
  // The deadline is fixed once, so wake-ups for pieces that do not finish the answer never
  // lengthen the total wait.
  const auto deadline = clock.now() + std::chrono::milliseconds(waitMS);
  std::string line;
  bool arrived = false;
  {
    TUniqueLock lock(fCSCurrentSerialData);
    while (!fAnswer.Complete) {
      // waitUntil returns false once the deadline has passed; the loop also ends as soon as the
      // answer is complete.
      if (!clock.waitUntil(fEvtSerialData, lock, deadline)) {
        break;
      }
    }
    arrived = fAnswer.Complete;
    fArmed = false;                // whatever comes later is no part of this answer
    fFramer.setExpectedPrefix({}); // nor are its lines: a "+CUSD" later comes unasked
    if (arrived) {
      // The data index is 1-based into the answer lines. With index 1 and Lines {"+CSQ: 20,0"},
      // that line is returned; with no lines, FinalLine (e.g. "OK") is returned; a prompt answer
      // returns ">".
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
  // The echo is stored trimmed so that it compares equal to the trimmed lines the framer delivers.
  fLastWritten = std::string(trimModemLine(aWritten));
}

bool TVTSMSManagerSerialModem::sendSerialData(const std::string& aText) {
  // Text is converted from UTF-8 to code page 1252 before it reaches the port.
  return fSerialPort->SendDataRaw(utf8ToCp1252(aText));
}

bool TVTSMSManagerSerialModem::sendSerialDataLine(const std::string& aText) {
  return sendSerialData(withModemLineEnd(aText));
}

TVTSMSManagerSerialModem::TModemAnswer
TVTSMSManagerSerialModem::exchange(const std::string& aText, int aWaitMS,
                                   const std::string& aExpectedPrefix, bool aPromptEnds,
                                   bool aLineEnds) {
  // The answer is armed before anything is sent, so no byte of the reply can arrive unarmed; index
  // 1 makes waitForSerialData return the first answer line.
  initWaitForSerialData(0, 1, 0, aPromptEnds ? SC_MARKERPROMPT : SC_MARKEROK);
  {
    TScopedLock lock(fCSCurrentSerialData);
    // With a prefix set, the framer treats lines starting with it as part of the answer; with
    // aLineEnds, the first such line also ends the answer.
    fFramer.setExpectedPrefix(aExpectedPrefix);
    if (aLineEnds) {
      fLineEndsPrefix = aExpectedPrefix;
    }
  }
  expectEcho(aText);
  // The echo is registered before sending so that an echo arriving at once is already recognised.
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
    // An answer that never completed leaves the line in an unknown state; fNeedsResync records
    // this for the caller's recovery.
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
  // The timings are copied once, so one run of retries uses consistent values.
  const TVTSerialModemTimings timings = getTimings();
  platform::IWaitClock& clock = *fClock.load();
  bool told = false;
  for (;;) {
    TModemAnswer answer = exchange(aText, timings.InfoWaitMS, aPrefix, false, aLineEnds);
    // Retries happen only while the modem answers with a SIM-busy error and less than
    // SimBusyWaitMS has passed since fDialogueStart. E.g. with 10000 ms allowed and a 1000 ms
    // retry, there are at most about ten tries, fewer since each exchange also takes time.
    if (!answer.Complete || !isSimBusyError(answer.FinalLine) ||
        clock.now() - fDialogueStart >= std::chrono::milliseconds(timings.SimBusyWaitMS)) {
      return answer;
    }
    // The busy state is logged once per call, not on every retry.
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
