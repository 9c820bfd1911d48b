// TVTSMSManagerSerialModem: the modem's stores, reading messages and status reports, deleting.
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <exception>

using serialmodem::SC_MODULE;

namespace {

// +CMGL states 2 and 3 mark unsent and sent outgoing messages; isReceivedState is true for every
// other state.
constexpr int IC_STOREDMO_UNSENT = 2; // +CMGL states of messages written to the modem, not
constexpr int IC_STOREDMO_SENT = 3;   // received: they are left alone

bool isReceivedState(int aState) {
  return aState != IC_STOREDMO_UNSENT && aState != IC_STOREDMO_SENT;
}

// Whether reading aReadStore lists what aStore holds: "MT" holds "SM" and "ME".
bool storeCovers(const std::string& aReadStore, const std::string& aStore) {
  // For example, storeCovers("MT", "SM") is true, while storeCovers("SM", "ME") is false.
  return aStore == aReadStore || (aReadStore == "MT" && (aStore == "SM" || aStore == "ME"));
}

} // namespace

// This tries fCaps.Store first. On a refusal it moves to the entry after it in fReadStores,
// keeping the new choice in fCaps and publishing it. E.g. with {"MT", "SM"} and "MT" refused, "SM"
// is tried. It gives up when no answer comes, the list is used up, or the current store is not in
// the list.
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
    // Clearing this keeps selectStore from skipping a reselection after a failed select.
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

// Only the first line that parses is used. It is kept for readSlots and the full check, and is
// also published in the network status under fCSInfo.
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

bool TVTSMSManagerSerialModem::selectStore(const std::string& aStore) {
  // Skipping works only because every failed select clears fSelectedStore.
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
  // The usage stays -1 (unknown) if no line parses; readSlots then reads every slot up to the
  // store size.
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
  // The switch goes only from a nonzero first index to 0, once, and never back.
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
    // Each listed slot index is also checked for a store numbered from 0.
    if (listing.ok()) {
      for (const auto& entry : parseCMGLListing(listing.Lines)) {
        learnFirstIndex(entry.Header.Index);
        aEntries.push_back({aStore, entry.Header, entry.Pdu});
      }
      return true;
    }
    // A complete refusal, or a cut-off reply that still delivered lines, is not taken as a hanging
    // listing.
    if (listing.Complete || !listing.Lines.empty()) {
      return false; // refused, or cut off: the next read lists again
    }
    // Not a word: a listing that hangs, if the modem answers "AT" at once; a modem that needs
    // more than that to come back was gone, and the next read lists again.
    const std::uint64_t restarts = fRestartCount + fReopenCount;
    recover();
    // Slot-by-slot reading is switched on for good only if recover brought the modem back without
    // a restart, reopen, resync need or start-up request.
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
  // With no usable total from +CPMS, the configured default store size is used.
  const int total = fSelectedTotal > 0 ? fSelectedTotal : fSMSMemorySizeDefaultStorage.load();
  int found = 0;
  // The scan stops at the end of the store or once as many messages as the store reports in use
  // have been found. E.g. first index 1, total 20, used 3, messages in slots 2, 5 and 9: slots 1
  // to 9 are read.
  for (int index = fCaps.FirstIndex; index < fCaps.FirstIndex + total && (used < 0 || found < used);
       ++index) {
    const std::size_t before = aEntries.size();
    if (!readSlot(aStore, index, aEntries)) {
      return false;
    }
    found += static_cast<int>(aEntries.size() - before);
  }
  // Slot 0 is probed only when the store is believed to start at 1 and the count is still short.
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
  // With no answer at all, recover runs and the whole scan stops with false; this is unlike an
  // error reply.
  if (!answer.Complete) {
    recover();
    return false;
  }
  if (!answer.ok()) {
    // An error reply is taken as an empty slot, and the scan goes on.
    return true; // an empty slot, for some modems
  }
  TCMGLHeader header;
  bool headerSeen = false;
  for (const auto& line : answer.Lines) {
    if (!headerSeen) {
      headerSeen = parseCMGRHeader(line, header);
    } else if (isModemHexLine(line)) {
      // The slot index comes from the request rather than from the header, and the first hex line
      // after the header is the PDU.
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
  // The result lists only the stores named in notices that reading the read store does not already
  // list.
  std::erase_if(named, [&](const std::string& aStore) { return storeCovers(readStore, aStore); });
  return named;
}

void TVTSMSManagerSerialModem::takeEntries(const std::vector<TStoredEntry>& aEntries,
                                           TVTSMSManagerMessageList* aTOList) {
  for (const auto& entry : aEntries) {
    // Outgoing messages left in the modem are not returned.
    if (!isReceivedState(entry.Header.State)) {
      continue;
    }
    if (!TSMSCODEC::IsStatusReport(entry.Pdu)) {
      // The storage is set on the record appendMessage has just added at the back.
      const std::size_t before = aTOList != nullptr ? aTOList->size() : 0;
      appendMessage(entry.Header, entry.Pdu, aTOList);
      if (aTOList != nullptr && aTOList->size() > before) {
        aTOList->back()->setMessageStorage(entry.Storage);
      }
      continue;
    }
    try {
      // A decoded report waits in fFoundReports until takeStatusReports hands it out.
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
      // recover runs after the delete attempt as well, whether the store select succeeded or not.
      recover();
    }
  }
}

void TVTSMSManagerSerialModem::acknowledgeDelivered() {
  int owed = 0;
  {
    TScopedLock lock(fCSNotices);
    // The owed count is taken and zeroed in one step. Without the Acknowledge capability it is
    // simply dropped; otherwise one AT+CNMA is sent per owed message.
    owed = fUnacknowledged;
    fUnacknowledged = 0;
  }
  if (!fCaps.Acknowledge) {
    return;
  }
  for (int i = 0; i < owed; ++i) {
    const TModemAnswer answer = exchange("AT+CNMA\r\n", getTimings().InfoWaitMS);
    if (answer.ok()) {
      continue;
    }
    recover();
    if (answer.Complete && isAcknowledgementNotExpected(answer.FinalLine)) {
      // Too late (the modem gave up waiting and the network delivers it again) or for a
      // message handed over twice: the modem does acknowledge, it waited for none now.
      Logger().info(SC_MODULE, "the modem on " + portName() + " waited for no acknowledgement (" +
                                   answer.FinalLine + ")");
      continue;
    }
    // rfind at position 0 is a prefix test. In direct receive mode, such a refusal switches to
    // stored receive and ends the loop, leaving the rest unsent.
    if (answer.Complete && answer.FinalLine.rfind("+CMS ERROR", 0) == 0 &&
        fCaps.ReceiveMode == "direct") {
      fallBackToStoredReceive("refuses the acknowledgement AT+CNMA (" + answer.FinalLine + ")");
      return;
    }
  }
}

void TVTSMSManagerSerialModem::sendOwedAcknowledgements() {
  // fCSModem is held across readiness and all acknowledgements, so no other dialogue interleaves
  // with them.
  TScopedLock lock(fCSModem);
  if (!ensureModemReady()) {
    TScopedLock noticeLock(fCSNotices);
    fUnacknowledged = 0; // moot: the network delivers those messages again
    return;
  }
  acknowledgeDelivered();
}

bool TVTSMSManagerSerialModem::informReceiveOutcome(const TVTSMSManagerMessage& aMessage,
                                                    bool aStored) {
  // Only line-delivered messages (no slot index) are handled, and only when acknowledging. The
  // first message with an equal PDU is matched. The result is true only when the message was not
  // stored and is left unacknowledged.
  if (aMessage.getMessageIndex() >= 0 || !fAcknowledging) {
    return false;
  }
  {
    TScopedLock lock(fCSNotices);
    const auto found =
        std::find_if(fDelivered.begin(), fDelivered.end(), [&](const TDeliveredSMS& aSMS) {
          return aSMS.Pdu == aMessage.getMessageDataPDU();
        });
    if (found == fDelivered.end()) {
      return false;
    }
    fDelivered.erase(found);
    if (aStored) {
      ++fUnacknowledged;
    }
  }
  if (!aStored) {
    Logger().warn(SC_MODULE, "SMS from \"" + aMessage.getRecipient() +
                                 "\" handed over on the line not stored: it is not "
                                 "acknowledged, and the network delivers it again");
    return true;
  }
  sendOwedAcknowledgements();
  return false;
}

bool TVTSMSManagerSerialModem::informStatusReportOutcome(const TVTDeviceStatusReport& aReport,
                                                         bool aTaken) {
  // Only reports handed over on the line (no storage) are handled, and only when acknowledging. A
  // taken report is acknowledged at once; one not taken is dropped and left to be sent again.
  if (!aReport.Storage.empty() || !fAcknowledging) {
    return false;
  }
  if (aTaken) {
    {
      TScopedLock lock(fCSNotices);
      ++fUnacknowledged;
    }
    sendOwedAcknowledgements();
    return false;
  }
  {
    TScopedLock lock(fCSNotices);
    const auto found = std::find(fDeliveredReports.begin(), fDeliveredReports.end(), aReport.Pdu);
    if (found != fDeliveredReports.end()) {
      fDeliveredReports.erase(found);
    }
  }
  Logger().warn(SC_MODULE, "status report for message reference " +
                               std::to_string(aReport.Report.MessageReference) +
                               " handed over on the line not taken: it is not acknowledged, "
                               "and the network sends it again");
  return true;
}

void TVTSMSManagerSerialModem::rereadWhenFull(bool aFull) {
  if (!aFull) {
    // A read that finds the store not full re-arms the extra read for the next time it fills.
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
    // Short-circuit: the store is listed only once it has been selected.
    listed = selectReadStore() && listStore(fCaps.Store, entries);
    recover();
    if (!startupAsked()) {
      break;
    }
  }
  if (!listed) {
    return ICSMSRESULT_WRONGANSWER;
  }
  // This is computed before the extra stores are selected, since selectStore overwrites
  // fSelectedUsed and fSelectedTotal.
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
    // A notice counts as done when a listed entry has its slot, either in the same store or in the
    // read store that covers it. E.g. notice ("SM", 3) is removed by entry ("MT", 3) when the read
    // store is "MT".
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
    // Swapping empties fNotices, so notices arriving during this read queue for the next one.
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
      // A notice for slot 0 also teaches the numbering from 0.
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
    // This is copied, not moved: a delivered message is appended again on each read until
    // informReceiveOutcome or deleteSMSs removes it from fDelivered.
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
  // Decoding runs even without a list, so a decode error is still reported through OnDecodeError.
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
    // An undecodable PDU is still returned, as a data message carrying the raw PDU.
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
    // Found reports are handed out once. Reports delivered on the line are copied and stay until
    // informStatusReportOutcome or deleteStatusReport removes them.
    reports.swap(fFoundReports);
    delivered = fDeliveredReports;
  }
  bool acknowledge = false;
  for (const auto& pdu : delivered) {
    try {
      reports.push_back({fSMSCodec->DecodeStatusReport(pdu), pdu, {}, -1});
    } catch (const std::exception& e) {
      if (OnDecodeError) {
        OnDecodeError(this, pdu, e.what());
      }
      // Of no use to anyone: let go, and acknowledged so that the network does not send it
      // again.
      TScopedLock lock(fCSNotices);
      // An undecodable delivered report is removed and, in acknowledging mode, counted as owed;
      // all such reports are acknowledged together after the loop.
      std::erase(fDeliveredReports, pdu);
      if (fAcknowledging) {
        ++fUnacknowledged;
        acknowledge = true;
      }
    }
  }
  if (acknowledge) {
    sendOwedAcknowledgements();
  }
  return reports;
}

int TVTSMSManagerSerialModem::deleteStatusReport(const TVTDeviceStatusReport& aReport) {
  // A report without storage was delivered on the line; it is only dropped from the list, and the
  // modem is not involved.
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
      // Messages with a slot index are deleted from their slot; the others were delivered on the
      // line and are only forgotten.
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
    // With no list, every slot of the default store size in the read store is deleted, counting
    // from the store's first index.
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
    // An empty storage means the read store.
    const std::string& store = storage.empty() ? fCaps.Store : storage;
    if (!selectStore(store)) {
      ok = false;
      continue;
    }
    // ok is evaluated after the exchange, so every slot gets its delete even after an earlier
    // failure.
    ok = exchange("AT+CMGD=" + std::to_string(slot) + "\r\n", waitMS).ok() && ok;
  }
  recover();
  return ok ? ICSMSRESULT_OK : ICSMSRESULT_WRONGANSWER;
}
