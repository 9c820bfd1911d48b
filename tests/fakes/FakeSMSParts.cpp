#include "tests/fakes/FakeSMSParts.h"

#include "common/UniCodeTools.h"
#include "logging/KvLogger.h"
#include "modem/SMSCodec.h"
#include "store/Accounts.h"

#include <algorithm>
#include <tuple>

namespace fakes {

void TFakeSMSStore::failIf(const char* aOperation) const {
  if (ThrowIn == aOperation) {
    throw std::runtime_error("store failed");
  }
}

// The first account with the name wins when names repeat.
const TFakeAccount* TFakeSMSStore::accountNamed(const std::string& aName) const {
  for (const TFakeAccount& account : Accounts) {
    if (account.Name == aName) {
      return &account;
    }
  }
  return nullptr;
}

const TFakeAccount* TFakeSMSStore::accountWithId(std::int64_t aId) const {
  for (const TFakeAccount& account : Accounts) {
    if (account.Id == aId) {
      return &account;
    }
  }
  return nullptr;
}

std::vector<TStoredSMS> TFakeSMSStore::unreadOf(int aAccountId) const {
  std::vector<TStoredSMS> queue;
  for (const TStoredSMS& sms : Unread) {
    if (sms.AccountId == aAccountId) {
      queue.push_back(sms);
    }
  }
  return queue;
}

bool TFakeSMSStore::checkAccount(const std::string& aUserName, const std::string& aPassword,
                                 TKVSMSSAction aAction, std::string& aAccountRequestResult,
                                 int& aAccountIDResult, bool isMD5) {
  // Recorded before the throw and the connection check, so even a failing call shows up in
  // CheckedUsers.
  CheckedUsers.push_back(aUserName);
  CheckedAsDigest.push_back(isMD5);
  // Set first, so every failure path leaves -1.
  aAccountIDResult = -1;
  failIf("checkAccount");
  if (!Connected) {
    aAccountRequestResult = "500:db not connected";
    return false;
  }
  const TFakeAccount* account = accountNamed(aUserName);
  // Both sides are compared as MD5 digests: a plain password is hashed here, while a digest must
  // match encodeMD5's output exactly.
  const std::string password = isMD5 ? aPassword : encodeMD5(aPassword);
  // An unknown name and a wrong password both give "401"; rights are checked only after the
  // password matches.
  if (account == nullptr || password != encodeMD5(account->Password)) {
    aAccountRequestResult = "401";
    return false;
  }
  if (!accountAllows(account->Type, aAction)) {
    aAccountRequestResult = "403";
    return false;
  }
  aAccountRequestResult = "200";
  aAccountIDResult = account->Id;
  return true;
}

bool TFakeSMSStore::retrieveAccounts(std::vector<TAccountEntry>& aAccounts) {
  failIf("retrieveAccounts");
  if (!Connected) {
    return false;
  }
  for (const TFakeAccount& account : Accounts) {
    // Appends to what the caller passed; nothing is cleared.
    aAccounts.push_back({account.Id, account.Name});
  }
  return true;
}

bool TFakeSMSStore::checkSMSForSend(const std::string& aRecipient, std::int64_t aAccountID) {
  failIf("checkSMSForSend");
  const TFakeAccount* account = accountWithId(aAccountID);
  if (!Connected || account == nullptr) {
    return false;
  }
  // Any one matching pattern is enough; an account without send patterns may send nowhere.
  for (const std::string& pattern : account->SendPatterns) {
    if (matchPattern(aRecipient, pattern)) {
      return true;
    }
  }
  return false;
}

bool TFakeSMSStore::checkSMSForUnread(const TVTSMSManagerMessage* aSMS, std::int64_t aAccountID) {
  failIf("checkSMSForUnread");
  const TFakeAccount* account = accountWithId(aAccountID);
  if (!Connected || account == nullptr || aSMS == nullptr) {
    return false;
  }
  for (const std::string& pattern : account->ReceivePatterns) {
    if (matchPattern(aSMS, pattern)) {
      return true;
    }
  }
  return false;
}

std::int64_t TFakeSMSStore::saveSMSIn(TVTSMSManagerMessageType aType,
                                      const std::string& aOriginator, std::int64_t aID,
                                      const std::string& aText, const std::string& aDataPDU,
                                      TDateTime aMessageDate, TDateTime aReceiveDate, int, int,
                                      int) {
  failIf("saveSMSIn");
  if (!Connected) {
    return -1;
  }
  // A positive aID is kept as the key; zero or negative takes NextKey, which saveReceivedSMS and
  // saveSMSOut advance too.
  const std::int64_t key = aID > 0 ? aID : NextKey++;
  In.push_back({0, key, aType, aOriginator, aText, aDataPDU, aMessageDate, aReceiveDate});
  return key;
}

void TFakeSMSStore::saveSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                                  const std::string& aOriginator, const std::string& aText,
                                  const std::string& aDataPDU, TDateTime aMessageDate,
                                  TDateTime aReceiveDate, int, int, int) {
  // Checked before Connected and without failIf: a listed account throws even while disconnected.
  if (FailingCopies.count(aAccountID) != 0) {
    throw std::runtime_error("copy failed");
  }
  if (Connected) {
    Unread.push_back(
        {aAccountID, aID, aType, aOriginator, aText, aDataPDU, aMessageDate, aReceiveDate});
  }
}

std::int64_t TFakeSMSStore::saveReceivedSMS(const TVTSMSManagerMessage& aSMS,
                                            TDateTime aReceiveDate,
                                            const TReceivedCopies& aCopies) {
  failIf("saveReceivedSMS");
  if (!Connected) {
    return -1;
  }
  const std::int64_t key = NextKey++;
  // The message's recipient field fills the originator column; read and retrieveSMSUnRead put it
  // back with setRecipient.
  In.push_back({0, key, aSMS.getMessageType(), aSMS.getRecipient(), aSMS.getTheMessage(),
                aSMS.getMessageDataPDU(), aSMS.getMessageTimestamp(), aReceiveDate});
  if (aCopies.Blocked) {
    Blocked.insert(key);
  }
  for (const TFakeAccount& entry : Accounts) {
    const int account = entry.Id;
    const auto listed = [account](const std::vector<int>& aList) {
      return std::find(aList.begin(), aList.end(), account) != aList.end();
    };
    // The pattern check only runs when patterns apply, and it can itself throw through
    // failIf("checkSMSForUnread").
    const bool byPatterns = aCopies.PatternsApply && checkSMSForUnread(&aSMS, account);
    // Blocked skips every account, and Excluded overrides both patterns and ExtraAccounts.
    // Otherwise an account gets a copy by pattern or by being listed. Example: account 3 matches
    // no pattern but is in ExtraAccounts, so it gets a copy; add it to Excluded and it does not.
    if (aCopies.Blocked || listed(aCopies.Excluded) ||
        (!byPatterns && !listed(aCopies.ExtraAccounts))) {
      continue;
    }
    // Unlike saveSMSUnRead, a failing copy is logged and skipped, and the other accounts still get
    // theirs.
    if (FailingCopies.count(account) != 0) {
      Logger().error("smsmodem", "error writing sms to unread table: copy failed");
      continue;
    }
    Unread.push_back({account, key, aSMS.getMessageType(), aSMS.getRecipient(),
                      aSMS.getTheMessage(), aSMS.getMessageDataPDU(), aSMS.getMessageTimestamp(),
                      aReceiveDate});
  }
  return key;
}

std::int64_t TFakeSMSStore::saveJoinedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                                          const std::string& aMessageKey,
                                          const TReceivedCopies& aCopies) {
  failIf("saveJoinedSMS");
  // ThrowIn set to either "saveJoinedSMS" or "saveReceivedSMS" makes this throw.
  const std::int64_t key = saveReceivedSMS(aSMS, aReceiveDate, aCopies);
  for (TSMSStoredPart& part : Parts) {
    // Only parts with exactly this key are marked; a failed save (-1) leaves them waiting.
    if (key > 0 && part.MessageKey == aMessageKey) {
      part.JoinedID = key;
    }
  }
  return key;
}

std::vector<TSMSStoredPart> TFakeSMSStore::waitingParts() const {
  std::vector<TSMSStoredPart> waiting;
  for (const TSMSStoredPart& part : Parts) {
    if (part.JoinedID == 0) {
      waiting.push_back(part);
    }
  }
  return waiting;
}

namespace {

// A reading of the fake's queue: the keys queued when it began; their deletion at the end.
class TFakeUnreadReader : public ISMSUnreadReader {
public:
  TFakeUnreadReader(TFakeSMSStore& aStore, std::int64_t aAccountID)
      : fStore(aStore), fAccountID(aAccountID) {
    // The snapshot is taken here: rows added later are neither read nor deleted by this reading.
    for (const TStoredSMS& sms : aStore.Unread) {
      if (sms.AccountId == aAccountID) {
        fQueued.push_back(sms);
      }
    }
    // Stable, so rows with equal dates keep their stored order.
    std::stable_sort(fQueued.begin(), fQueued.end(),
                     [](const auto& a, const auto& b) { return a.MessageDate < b.MessageDate; });
  }

  bool read(std::vector<TSMSUnreadItem>& aItems, std::size_t aMax) override {
    fStore.failIf("read");
    // Returns false only once everything is read. Example: 5 rows with aMax 2 give true (2), true
    // (2), true (1), then false.
    if (fNext >= fQueued.size()) {
      return false;
    }
    for (std::size_t i = 0; i < aMax && fNext < fQueued.size(); ++i, ++fNext) {
      const TStoredSMS& sms = fQueued[fNext];
      TSMSUnreadItem item;
      item.Key = sms.Key;
      item.SMS.setRecipient(sms.Originator);
      item.SMS.setTheMessage(sms.Text);
      item.SMS.setMessageType(sms.Type);
      item.SMS.setMessageTimestamp(sms.MessageDate);
      // Stored rows have no modem slot or state, so both are -1, as in retrieveSMSUnRead.
      item.SMS.setMessageIndex(-1);
      item.SMS.setMessageState(-1);
      aItems.push_back(std::move(item));
    }
    return true;
  }

  std::int64_t deleteRead() override {
    fStore.failIf("deleteRead");
    // The caller must read until read returns false before deleting.
    if (fNext < fQueued.size()) {
      throw std::runtime_error("the queue was not read to its end");
    }
    std::int64_t deleted = 0;
    for (const TStoredSMS& sms : fQueued) {
      deleted +=
          static_cast<std::int64_t>(std::erase_if(fStore.Unread, [&](const TStoredSMS& aSMS) {
            return aSMS.Key == sms.Key && aSMS.AccountId == fAccountID;
          }));
      fStore.Deleted.emplace_back(sms.Key, fAccountID);
    }
    ++fStore.DeletionsOfReadings;
    return deleted;
  }

private:
  TFakeSMSStore& fStore;
  std::int64_t fAccountID;
  std::vector<TStoredSMS> fQueued;
  std::size_t fNext = 0;
};

} // namespace

TUnreadReading TFakeSMSStore::readSMSUnRead(std::int64_t aAccountID) {
  failIf("readSMSUnRead");
  TUnreadReading reading;
  // Disconnected gives an empty reading with neither a reader nor HeldElsewhere.
  if (!Connected) {
    return reading;
  }
  // Each call uses up one refusal. Example: HeldElsewhere 2 makes the first two calls report held
  // and the third get a reader.
  if (HeldElsewhere > 0) {
    --HeldElsewhere;
    reading.HeldElsewhere = true;
    return reading;
  }
  // Counts only readings that got a reader.
  ++Readings;
  reading.Reader = std::make_unique<TFakeUnreadReader>(*this, aAccountID);
  return reading;
}

bool TFakeSMSStore::retrieveSMSUnRead(TSMSList* aToStrings, std::int64_t aAccountID) {
  failIf("retrieveSMSUnRead");
  if (!Connected) {
    return false;
  }
  // Rows come in stored order, not sorted by date as in the reader.
  for (const TStoredSMS& sms : Unread) {
    if (sms.AccountId != aAccountID) {
      continue;
    }
    auto message = std::make_unique<TVTSMSManagerMessage>();
    message->setRecipient(sms.Originator);
    message->setTheMessage(sms.Text);
    message->setMessageType(sms.Type);
    message->setMessageTimestamp(sms.MessageDate);
    message->setMessageIndex(-1);
    message->setMessageState(-1);
    aToStrings->push_back({std::to_string(sms.Key), std::move(message)});
  }
  return true;
}

bool TFakeSMSStore::deleteSMSUnRead(std::int64_t aID, std::int64_t aAccountID) {
  failIf("deleteSMSUnRead");
  // Recorded and erased even while disconnected; only the return value reflects Connected.
  Deleted.emplace_back(aID, aAccountID);
  std::erase_if(
      Unread, [&](const TStoredSMS& sms) { return sms.Key == aID && sms.AccountId == aAccountID; });
  return Connected;
}

TSMSPartSaveResult TFakeSMSStore::saveSMSPart(const TSMSStoredPart& aPart) {
  failIf("saveSMSPart");
  if (!Connected) {
    return psNotConnected;
  }
  for (const TSMSStoredPart& part : Parts) {
    // A duplicate is the same key and part number; the part saved first stays.
    if (part.MessageKey == aPart.MessageKey && part.Number == aPart.Number) {
      return psDuplicate;
    }
  }
  Parts.push_back(aPart);
  return psSaved;
}

bool TFakeSMSStore::retrieveSMSParts(const std::string& aMessageKey,
                                     std::vector<TSMSStoredPart>& aParts) {
  failIf("retrieveSMSParts");
  if (!Connected) {
    return false;
  }
  std::vector<TSMSStoredPart> found;
  for (const TSMSStoredPart& part : Parts) {
    // An empty key selects every waiting part. Otherwise it selects the exact key or keys that
    // start with key plus "#": "abc" matches "abc" and "abc#2" but not "abcd".
    const bool wanted = aMessageKey.empty() ? part.JoinedID == 0
                                            : part.MessageKey == aMessageKey ||
                                                  part.MessageKey.rfind(aMessageKey + "#", 0) == 0;
    if (wanted) {
      found.push_back(part);
    }
  }
  // Sorted by key and then part number.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.MessageKey, a.Number) < std::tie(b.MessageKey, b.Number);
  });
  aParts.insert(aParts.end(), found.begin(), found.end());
  return true;
}

bool TFakeSMSStore::deleteSMSParts(const std::string& aMessageKey) {
  failIf("deleteSMSParts");
  if (!Connected) {
    return false;
  }
  // Exact key only, unlike the prefix match in retrieveSMSParts.
  std::erase_if(Parts, [&](const TSMSStoredPart& part) { return part.MessageKey == aMessageKey; });
  return true;
}

std::int64_t TFakeSMSStore::purgeJoinedSMSParts(TDateTime aBefore) {
  failIf("purgeJoinedSMSParts");
  if (!Connected) {
    return -1;
  }
  // Only joined parts received before aBefore go; waiting parts are never purged here.
  return static_cast<std::int64_t>(std::erase_if(Parts, [&](const TSMSStoredPart& part) {
    return part.JoinedID != 0 && part.Received < aBefore;
  }));
}

std::vector<std::string> deliveredParts(const std::string& aSender, const std::string& aText,
                                        std::uint8_t aReference, const std::string& aStamp) {
  std::vector<std::string> delivered;
  for (const std::string& submit :
       TSMSCODEC().EncodeSMSParts(aSender, aText, aReference, IC_MAXSMSPARTS)) {
    // SUBMIT: 00 (centre), first octet, reference, destination, PID, DCS, UDL, UD.
    // DELIVER: 00 (centre), first octet, originator, PID, DCS, time stamp, UDL, UD.
    const bool header = (std::stoi(submit.substr(2, 2), nullptr, 16) & 0x40) != 0;
    // Hex offsets: "00" for the centre at 0, the first octet at 2, the reference at 4, and the
    // receiver's digit count at 6.
    const std::size_t digits = std::stoul(submit.substr(6, 2), nullptr, 16);
    // Length, type and the digits padded to an even count. Example: 11 or 12 digits both give 4 +
    // 12 = 16 hex characters.
    const std::size_t address = 4 + (digits + 1) / 2 * 2;
    // The reference is dropped; the address, PID and DCS are copied, aStamp goes in as the time
    // stamp, and UDL with the data follows.
    delivered.push_back("00" + std::string(header ? "44" : "04") + submit.substr(6, address) +
                        submit.substr(6 + address, 4) + aStamp + submit.substr(10 + address));
  }
  return delivered;
}

TVTSMSManagerMessage receivedRecord(const std::string& aPDU) {
  TVTSMSManagerMessage record =
      TVTSMSManagerMessage::fromDecoded(TSMSCODEC().DecodeSMSFull(aPDU), aPDU);
  record.setMessageIndex(3);
  record.setMessageState(1);
  // Hex characters per octet: a 40-character PDU has length 20.
  record.setMessageLength(static_cast<int>(aPDU.size() / 2));
  return record;
}

bool receive(TSMSInbox& aInbox, const std::string& aPDU) {
  const TVTSMSManagerMessage record = receivedRecord(aPDU);
  return aInbox.handleReceived(record.getRecipient(), record.getTheMessage(),
                               record.getMessageDataPDU(), record);
}

std::int64_t TFakeSMSStore::saveSMSOut(TVTSMSManagerMessageType aType,
                                       const std::string& aRecipient, std::int64_t aID,
                                       const std::string& aText, const std::string& aDataPDU,
                                       TDateTime, const std::string&, int, int, int) {
  failIf("saveSMSOut");
  if (!Connected) {
    return -1;
  }
  const std::int64_t key = aID > 0 ? aID : NextKey++;
  Out.push_back({key, aType, aRecipient, aText, aDataPDU});
  return key;
}

TSMSSubmitResult TFakeSMSModem::submitPDU(const std::string& aPDU,
                                          const TSMSHandOverCheck& aBeforeHandOver) {
  TSMSSubmitResult result;
  // Inactive: no scripted result is used up and nothing is recorded.
  if (!Active) {
    result.Result = ICSMSRESULT_NOTACTIVE;
    return result;
  }
  // Scripted results are used first, in order; once they run out, Result 0 means OK and anything
  // else means an error after hand-over.
  if (!Submits.empty()) {
    result = Submits.front();
    Submits.pop_front();
  } else if (Result == 0) {
    result.Result = ICSMSRESULT_OK;
    result.HandedOver = true;
    result.Answer = "OK";
  } else {
    result.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
    result.HandedOver = true;
    result.Answer = "ERROR";
  }
  // The check runs only for an attempt that counts as handed over or OK. A scripted failure
  // without hand-over skips it and is not added to SubmittedPDUs, though Sent still gets it.
  if (result.HandedOver || result.Result == ICSMSRESULT_OK) {
    const auto ctrlZ = [&] {
      if (BeforeCtrlZ) {
        BeforeCtrlZ();
      }
      return aBeforeHandOver(hsCtrlZ);
    };
    // The prompt stage is asked first; if it refuses, BeforeCtrlZ and the Ctrl-Z stage are not
    // run. A refusal returns a fresh error: no PDU is recorded, no reference is used and Sent is
    // untouched.
    if (aBeforeHandOver && (!aBeforeHandOver(hsPrompt) || !ctrlZ())) {
      TSMSSubmitResult keptBack;
      keptBack.Result = ICSMSRESULT_UNKNOWNMODEMERROR;
      return keptBack;
    }
    SubmittedPDUs.push_back(aPDU);
  }
  // A negative reference means the modem assigns one; it wraps from 255 to 0.
  if (result.Result == ICSMSRESULT_OK && result.MessageReference < 0) {
    result.MessageReference = NextReference;
    NextReference = (NextReference + 1) % 256;
  }
  if (result.Result == ICSMSRESULT_OK && OnTaken) {
    OnTaken(aPDU, result.MessageReference);
  }
  // The attempt as the client's send operations saw it.
  const TSMSDecoded decoded = TSMSCODEC().DecodeSMSFull(aPDU);
  std::string text = decoded.Message;
  if (decoded.Concat.isPart()) {
    // Part texts collect per concatenation reference. Example: three parts with reference 7 make
    // parts 1 and 2 return early, and part 3 records the joined text once. A failed part records
    // the text so far and drops the buffer.
    text = fPartTexts[decoded.Concat.Reference] += decoded.Message;
    if (decoded.Concat.Number < decoded.Concat.Total && result.Result == ICSMSRESULT_OK) {
      return result;
    }
    fPartTexts.erase(decoded.Concat.Reference);
  }
  if (decoded.Alphabet == 1) {
    // The top bit of the octet at hex offset 2 decides between push and binary.
    const bool push = std::stoi(aPDU.substr(2, 2), nullptr, 16) & 0x80;
    Sent.push_back({push ? "push" : "binary", decoded.Address, "", text});
  } else {
    Sent.push_back({"text", decoded.Address, text, ""});
  }
  return result;
}

} // namespace fakes
