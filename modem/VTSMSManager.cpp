/*
 * Runs the background reading of received SMS and the sending paths of the SMS manager. The
 * receive thread runs a full read when the check interval falls due or one is asked for, and a
 * read of noticed messages when a new-message notice arrives. runCycle hands each message read to
 * receiveFromDevice, which consults the journal fStoredSMS so that a message left in the modem is
 * reported only once. Status reports and simulated messages are handled in the same cycle. Each
 * send path encodes with the codec, hands the PDU to sendSMSPDU, counts success or failure and
 * informs the sent handler. fCSReceiveThread guards the thread pointer, fCSPIN the PIN and
 * fCSSimulateReceivedSMSList the queue of injected messages.
 */
#include "modem/VTSMSManager.h"

#include "common/SystemTools.h"
#include "common/UniCodeTools.h"
#include "logging/KvLogger.h"

#include <chrono>
#include <random>

// ---- the polling thread ----

namespace {

constexpr const char* SC_MODULE = "smsmodem";

} // namespace

// aIntervall is the time in milliseconds between full reads.
TVTSMSManagerReceiveThread::TVTSMSManagerReceiveThread(TVTSMSManager* aParent, int aIntervall)
    : fParent(aParent), fIntervall(aIntervall) {}

TVTSMSManagerReceiveThread::~TVTSMSManagerReceiveThread() {
  fThread.stop();
}

void TVTSMSManagerReceiveThread::start() {
  fThread.start([this](TStoppableThread& aThread) { execute(aThread); });
}

void TVTSMSManagerReceiveThread::signalIntervallEvent() {
  // The flag is set before the wake, so a request that arrives during a cycle is kept and makes
  // execute skip its wait.
  fFullReadAsked = true;
  fThread.wake();
}

void TVTSMSManagerReceiveThread::signalNewMessageNotice() {
  fNoticeAsked = true;
  fThread.wake();
}

void TVTSMSManagerReceiveThread::terminate() {
  fThread.requestStop();
}

void TVTSMSManagerReceiveThread::clearList() {
  fList.clear();
}

void TVTSMSManagerReceiveThread::runCycle(bool aFullRead) {
  TVTSMSManager& manager = *fParent;
  bool readOK = false;
  try {
    // The base readNoticedSMSs returns OK with an empty list, so a notice alone reads nothing
    // unless a subclass overrides it.
    const int result = aFullRead ? manager.readSMSs(&fList) : manager.readNoticedSMSs(&fList);
    if (result != ICSMSRESULT_OK) {
      manager.doAutoReadSMSsError(result);
    } else {
      readOK = true;
    }
  } catch (const std::exception& e) {
    manager.informReadSMSException(e);
  }
  if (readOK) {
    if (aFullRead) {
      // The journal keeps only what the modem still holds.
      std::vector<std::string> present;
      // After a successful full read, journal entries whose PDU is no longer among the messages
      // read are dropped.
      for (const auto& message : fList) {
        present.push_back(message->getMessageDataPDU());
      }
      manager.fStoredSMS.retainOnly(present);
    }
    for (const auto& message : fList) {
      manager.receiveFromDevice(*message);
    }
  }
  // Status reports are handled only after a successful read.
  if (readOK) {
    manager.handleStatusReports();
  }
  try {
    // Injected messages are reported in every cycle, even when the read failed.
    manager.doInformNewSMSSimulation();
  } catch (const std::exception& e) {
    manager.informReadSMSException(e);
  }
  clearList();
}

void TVTSMSManagerReceiveThread::execute(TStoppableThread& aThread) {
  using TClock = std::chrono::steady_clock;
  auto nextFullRead = TClock::now(); // the first cycle runs at once
  while (!aThread.stopRequested()) {
    // exchange clears each flag as it is read, so one request causes one cycle; a request arriving
    // during that cycle sets its flag again.
    const bool fullAsked = fFullReadAsked.exchange(false);
    const bool noticed = fNoticeAsked.exchange(false);
    // A notice alone leads to a read of noticed messages; a request or a due interval leads to a
    // full read.
    const bool full = fullAsked || TClock::now() >= nextFullRead;
    if ((full || noticed) && fParent != nullptr) {
      try {
        runCycle(full);
      } catch (...) {
        clearList(); // a handler's non-standard throw must not end the polling
      }
    }
    if (full) {
      // Only a full cycle moves the next full read. Example: with 60000 ms, a notice at 10 s runs
      // a noticed read and the full read still comes at 60 s.
      nextFullRead = TClock::now() + std::chrono::milliseconds(fIntervall);
    }
    if (aThread.stopRequested() || fFullReadAsked || fNoticeAsked) {
      continue;
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextFullRead - TClock::now());
    // wake cuts this wait short. A wait of zero or less means a full read is due, so the loop goes
    // round at once.
    if (wait.count() > 0) {
      (void)aThread.waitFor(wait);
    }
  }
}

// ---- the manager ----

// The references of concatenated SMS start anywhere, so that a restart does not send the first
// message again under the reference a phone may still be joining parts of.
TVTSMSManager::TVTSMSManager()
    : fSMSCodec(std::make_unique<TSMSCODEC>()), fConcatReference(std::random_device()()) {}

TVTSMSManager::~TVTSMSManager() {
  stopReceiveThread();
}

std::string TVTSMSManager::getPIN() const {
  TScopedLock lock(fCSPIN);
  return fPIN;
}

void TVTSMSManager::setPIN(const std::string& aValue) {
  TScopedLock lock(fCSPIN);
  fPIN = aValue;
}

void TVTSMSManager::stopReceiveThread() {
  std::unique_ptr<TVTSMSManagerReceiveThread> thread;
  {
    TScopedLock lock(fCSReceiveThread);
    // The thread is moved out under the lock and destroyed outside it. A handler run on that
    // thread may call addReceivedMessage, which takes this lock through requestFullRead, so
    // joining while holding the lock could dead-lock.
    thread = std::move(fSMSReceiveThread);
  }
  thread.reset(); // ends and joins outside the lock
}

void TVTSMSManager::informNewMessageNotice() {
  TScopedLock lock(fCSReceiveThread);
  // Without a running thread the notice is dropped; the next activation starts with a full read.
  if (fSMSReceiveThread) {
    fSMSReceiveThread->signalNewMessageNotice();
  }
}

void TVTSMSManager::requestFullRead() {
  TScopedLock lock(fCSReceiveThread);
  if (fSMSReceiveThread) {
    fSMSReceiveThread->signalIntervallEvent();
  }
}

int TVTSMSManager::readNoticedSMSs(TVTSMSManagerMessageList*) {
  return ICSMSRESULT_OK;
}

void TVTSMSManager::receiveFromDevice(const TVTSMSManagerMessage& aMessage) {
  const std::string& pdu = aMessage.getMessageDataPDU();
  // An empty PDU is never journaled, so such a message is reported each time it is read. A
  // journaled one is not reported again, but still goes through the outcome and the auto-delete,
  // which retries its deletion.
  if (!pdu.empty() && fStoredSMS.contains(pdu)) {
    // Stored by an earlier read whose deletion failed or did not happen any more.
    if (Logger().isDebug()) {
      Logger().debug(SC_MODULE, "SMS in slot " + std::to_string(aMessage.getMessageIndex()) +
                                    " was stored before: not reported again");
    }
  } else if (!reportReceived(aMessage)) {
    // The base informReceiveOutcome returns false, so the warning is logged unless a subclass
    // takes the outcome. The message is neither journaled nor deleted.
    if (!informReceiveOutcome(aMessage, false)) {
      Logger().warn(SC_MODULE, "SMS from \"" + aMessage.getRecipient() + "\" in slot " +
                                   std::to_string(aMessage.getMessageIndex()) +
                                   " not stored: it stays in the modem for the next read");
    }
    return;
  } else if (!pdu.empty()) {
    fStoredSMS.add(pdu);
  }
  (void)informReceiveOutcome(aMessage, true);
  if (getAutoDeleteSMS()) {
    deleteStored(aMessage);
  }
}

bool TVTSMSManager::reportReceived(const TVTSMSManagerMessage& aMessage) {
  // Any throw counts as not stored; a std::exception also goes to the read-exception handler.
  try {
    return doInformNewSMS(aMessage);
  } catch (const std::exception& e) {
    informReadSMSException(e);
  } catch (...) {
    // counts as not stored, like any other failure of the handler
  }
  return false;
}

void TVTSMSManager::handleStatusReports() {
  for (const TVTDeviceStatusReport& stored : takeStatusReports()) {
    bool taken = false;
    try {
      taken = doInformStatusReport(stored.Report);
    } catch (const std::exception& e) {
      informReadSMSException(e);
    } catch (...) {
      // not taken, like any other failure of the handler
    }
    // A report that is not taken is not deleted, so it is read again next cycle.
    if (!taken) {
      if (!informStatusReportOutcome(stored, false)) {
        Logger().warn(SC_MODULE, "status report for message reference " +
                                     std::to_string(stored.Report.MessageReference) +
                                     " not taken: it stays in the modem for the next read");
      }
      continue;
    }
    try {
      // A failed deletion is reported, but the report still counts as taken.
      const int result = deleteStatusReport(stored);
      if (result != ICSMSRESULT_OK) {
        doAutoDeleteSMSsError(result);
      }
    } catch (const std::exception& e) {
      informDeleteSMSException(e);
    }
    (void)informStatusReportOutcome(stored, true);
  }
}

bool TVTSMSManager::informReceiveOutcome(const TVTSMSManagerMessage&, bool) {
  return false;
}

bool TVTSMSManager::informStatusReportOutcome(const TVTDeviceStatusReport&, bool) {
  return false;
}

bool TVTSMSManager::doInformStatusReport(const TSMSStatusReport& aReport) {
  if (!OnSMSStatusReport) {
    // Without a handler, every status report counts as taken.
    return true;
  }
  return OnSMSStatusReport(this, aReport);
}

void TVTSMSManager::deleteStored(const TVTSMSManagerMessage& aMessage) {
  TVTSMSManagerMessageList one;
  // The single message is copied into a list of one for deleteSMSs.
  one.push_back(std::make_unique<TVTSMSManagerMessage>(aMessage));
  try {
    const int result = deleteSMSs(&one);
    if (result != ICSMSRESULT_OK) {
      doAutoDeleteSMSsError(result);
      return;
    }
    // The journal entry goes only after a successful delete, so a message whose delete failed is
    // not reported again by the next read.
    fStoredSMS.remove(aMessage.getMessageDataPDU());
    doInformDeletedSMS(one);
  } catch (const std::exception& e) {
    informDeleteSMSException(e);
  }
}

void TVTSMSManager::setActive(bool aValue) {
  // Setting the same value does nothing, so no second thread is started.
  if (aValue == fActive) {
    return;
  }
  fActive = aValue;
  informActiveChanged();
  if (fActive) {
    // The interval is copied into the thread, so a later change reaches it only at the next
    // activation.
    auto thread = std::make_unique<TVTSMSManagerReceiveThread>(this, getSMSCheckIntervall());
    TScopedLock lock(fCSReceiveThread);
    fSMSReceiveThread = std::move(thread);
    fSMSReceiveThread->start();
  } else {
    stopReceiveThread();
  }
}

int TVTSMSManager::sendEncoded(const std::string& aRecipient, const std::string& aText,
                               TVTSMSManagerMessageType aType,
                               std::string (TSMSCODEC::*aEncoder)(const std::string&,
                                                                  const std::string&) const) {
  const std::string recipient =
      !aRecipient.empty() && aRecipient[0] == '+' ? aRecipient.substr(1) : aRecipient;
  std::string pdu;
  try {
    // Where encoding throws, pdu stays empty.
    pdu = ((*fSMSCodec).*aEncoder)(recipient, aText);
  } catch (const std::exception& e) {
    if (OnCodeError) {
      try {
        OnCodeError(this, recipient, aText, e.what());
      } catch (const std::exception&) {
        // the send goes on; its result reports the failure
      }
    }
  }
  const int result = sendSMSPDU(pdu);
  ++(result == ICSMSRESULT_OK ? fSentCount : fSendFailureCount);
  if (result == ICSMSRESULT_OK) {
    TVTSMSManagerMessage sent;
    sent.setRecipient(aRecipient);
    sent.setTheMessage(aText);
    sent.setMessageDataPDU(pdu);
    sent.setMessageType(aType);
    sent.setMessageTimestamp(NowUTC());
    try {
      doInformSMSSent(aRecipient, aText, std::string(), sent);
    } catch (const std::exception&) {
      // the SMS is sent whatever a handler does
    }
  }
  return result;
}

TSMSSubmitResult TVTSMSManager::submitSMSPDU(const std::string& aMessageAsPDU,
                                             const TSMSHandOverCheck& aBeforeHandOver) {
  TSMSSubmitResult result;
  // Both hand-over checks are asked before anything is sent; a refusal of either sends nothing and
  // leaves HandedOver false.
  if (aBeforeHandOver && (!aBeforeHandOver(hsPrompt) || !aBeforeHandOver(hsCtrlZ))) {
    result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
    return result;
  }
  result.Result = sendSMSPDU(aMessageAsPDU);
  // Every result but NOTACTIVE counts as handed over.
  result.HandedOver = result.Result != ICSMSRESULT_NOTACTIVE;
  return result;
}

int TVTSMSManager::sendSMSText(const std::string& aRecipient, const std::string& aMessageText) {
  return sendEncoded(aRecipient, aMessageText, VTSMSMMT_TEXT, &TSMSCODEC::EncodeSMS);
}

int TVTSMSManager::sendSMSTextParts(const std::string& aRecipient, const std::string& aMessageText,
                                    int aMaxParts) {
  const std::string recipient =
      !aRecipient.empty() && aRecipient[0] == '+' ? aRecipient.substr(1) : aRecipient;
  std::vector<std::string> pdus;
  try {
    // Each long text takes the next reference, and only its low 8 bits are sent, so references
    // repeat every 256 long texts.
    pdus = fSMSCodec->EncodeSMSParts(recipient, aMessageText,
                                     static_cast<std::uint8_t>(fConcatReference++), aMaxParts);
  } catch (const ESMSTooManyParts&) {
    // Too many parts goes to the caller and is neither counted nor passed to OnCodeError.
    throw;
  } catch (const std::exception& e) {
    if (OnCodeError) {
      try {
        OnCodeError(this, recipient, aMessageText, e.what());
      } catch (const std::exception&) {
        // the failure is the result
      }
    }
    ++fSendFailureCount;
    return ICSMSRESULT_UNKNOWNERROR;
  }
  std::string sentPDUs;
  // Parts go out in order and the first failure stops the rest; the log names the PDUs of the
  // parts already sent.
  for (std::size_t i = 0; i < pdus.size(); ++i) {
    const int result = sendSMSPDU(pdus[i]);
    if (result != ICSMSRESULT_OK) {
      if (i > 0) {
        Logger().error(SC_MODULE, "SMS to \"" + aRecipient + "\" not sent: part " +
                                      std::to_string(i + 1) + " of " + std::to_string(pdus.size()) +
                                      " failed (" + std::to_string(result) +
                                      "); parts sent before it: " + sentPDUs);
      }
      ++fSendFailureCount;
      return result;
    }
    if (i > 0) {
      // The sent record holds all part PDUs, joined by the separator.
      sentPDUs += SC_SMSPARTSEPARATOR;
    }
    sentPDUs += pdus[i];
  }
  ++fSentCount; // a long text counts once, as one message, whatever its parts
  TVTSMSManagerMessage sent;
  sent.setRecipient(aRecipient);
  sent.setTheMessage(aMessageText);
  sent.setMessageDataPDU(sentPDUs);
  sent.setMessageType(VTSMSMMT_TEXT);
  sent.setMessageTimestamp(NowUTC());
  try {
    doInformSMSSent(aRecipient, aMessageText, std::string(), sent);
  } catch (const std::exception&) {
    // the SMS is sent whatever a handler does
  }
  return ICSMSRESULT_OK;
}

int TVTSMSManager::sendData(const std::string& aRecipient,
                            const std::vector<std::uint8_t>& aMessage, TDataKind aKind) {
  const std::string hex = encodeHexBytes(
      std::string_view(reinterpret_cast<const char*>(aMessage.data()), aMessage.size()));
  using TEncoder = std::string (TSMSCODEC::*)(const std::string&, const std::string&) const;
  // Push and binary data differ only in the encoder; both pass the bytes to it as hex digits.
  const TEncoder encoder = aKind == TDataKind::Push
                               ? static_cast<TEncoder>(&TSMSCODEC::EncodeSMSPush)
                               : static_cast<TEncoder>(&TSMSCODEC::EncodeSMSBinary);
  return sendEncoded(aRecipient, hex, VTSMSMMT_DATA, encoder);
}

int TVTSMSManager::sendSMSBinary(const std::string& aRecipient,
                                 const std::vector<std::uint8_t>& aMessage) {
  return sendData(aRecipient, aMessage, TDataKind::Binary);
}

int TVTSMSManager::sendSMSPush(const std::string& aRecipient,
                               const std::vector<std::uint8_t>& aMessage) {
  return sendData(aRecipient, aMessage, TDataKind::Push);
}

void TVTSMSManager::addReceivedMessage(std::unique_ptr<TVTSMSManagerMessage> aSMS,
                                       bool signalevent) {
  {
    TScopedLock lock(fCSSimulateReceivedSMSList);
    fSimulateReceivedSMSList.push_back(std::move(aSMS));
  }
  // Without signalevent, the injected message waits for the next cycle, since every cycle empties
  // the queue.
  if (signalevent) {
    requestFullRead();
  }
}

bool TVTSMSManager::doInformNewSMS(const TVTSMSManagerMessage& aNewSMS) {
  if (!OnSMSReceived) {
    // Without a handler, every received message counts as stored.
    return true;
  }
  return OnSMSReceived(this, aNewSMS.getRecipient(), aNewSMS.getTheMessage(),
                       aNewSMS.getMessageDataPDU(), aNewSMS);
}

void TVTSMSManager::doInformNewSMSSimulation() {
  TVTSMSManagerMessageList queued;
  {
    TScopedLock lock(fCSSimulateReceivedSMSList);
    // The queue is swapped out whole under the lock, leaving it empty for new injections.
    queued.swap(fSimulateReceivedSMSList);
  }
  // Reported outside the lock, so a handler may inject again without dead-locking. These
  // are in no device: whether the handler stored them changes nothing here.
  for (const auto& message : queued) {
    (void)doInformNewSMS(*message);
  }
}

void TVTSMSManager::doInformDeletedSMS(const TVTSMSManagerMessageList& aMessageList) {
  if (OnSMSDeleted) {
    OnSMSDeleted(this, aMessageList);
  }
}

void TVTSMSManager::doInformSMSSent(const std::string& aSender, const std::string& aMessageText,
                                    const std::string& aMessageData,
                                    const TVTSMSManagerMessage& aSMSInfo) {
  if (OnSMSSent) {
    OnSMSSent(this, aSender, aMessageText, aMessageData, aSMSInfo);
  }
}

void TVTSMSManager::doAutoReadSMSsError(int aErrorCode) {
  if (OnAutoReadSMSError) {
    OnAutoReadSMSError(this, aErrorCode);
  }
}

void TVTSMSManager::doAutoDeleteSMSsError(int aErrorCode) {
  if (OnAutoDeleteSMSError) {
    OnAutoDeleteSMSError(this, aErrorCode);
  }
}

void TVTSMSManager::informReadSMSException(const std::exception& aException) {
  if (OnAutoReadSMSException) {
    OnAutoReadSMSException(this, aException);
  }
}

void TVTSMSManager::informDeleteSMSException(const std::exception& aException) {
  if (OnAutoDeleteSMSException) {
    OnAutoDeleteSMSException(this, aException);
  }
}
