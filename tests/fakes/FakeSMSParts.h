#pragma once

#include "fleet/SMSModem.h"
#include "inbox/SMSInbox.h"
#include "store/SMSPatterns.h"
#include "store/SMSStore.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// In-memory stand-ins for the database and the modem, to drive the HTTP commands and the
// handling of a received SMS without Firebird, a serial line or a socket. Single-threaded.
namespace fakes {

struct TFakeAccount {
  int Id = 0;
  std::string Name;
  std::string Password; // plain; checked against its digest like the database does
  int Type = 0;         // permission bits
  std::vector<std::string> SendPatterns;
  std::vector<std::string> ReceivePatterns;
};

struct TStoredSMS {
  int AccountId = 0; // unread copies only
  std::int64_t Key = 0;
  TVTSMSManagerMessageType Type = VTSMSMMT_TEXT;
  std::string Originator;
  std::string Text;
  std::string Data;
  TDateTime MessageDate;
  TDateTime ReceiveDate;
};

class TFakeSMSStore : public ISMSStore {
public:
  bool Connected = true;
  std::vector<TFakeAccount> Accounts;
  std::string ThrowIn;            // the operation that raises "store failed", if any
  std::set<int> FailingCopies;    // accounts whose unread copy raises
  std::int64_t NextKey = 100;     // key of the next row of saveSMSIn
  std::vector<TStoredSMS> In;     // rows of smsserver_in
  std::vector<TStoredSMS> Unread; // the unread queues
  std::set<std::int64_t> Blocked; // keys of the rows stored as blocked
  std::vector<std::pair<std::int64_t, std::int64_t>> Deleted; // (key, account)
  std::vector<TSMSStoredPart> Parts; // kept parts of long SMS, in the order saved
  std::vector<std::string> CheckedUsers;
  std::vector<bool> CheckedAsDigest;
  int CommitClaims = 0;
  int Readings = 0;            // readSMSUnRead
  int HeldElsewhere = 0;       // readings answered as held by another process before a reader
  int DeletionsOfReadings = 0; // deleteRead of a reading

  const TFakeAccount* accountNamed(const std::string& aName) const;
  std::vector<TStoredSMS> unreadOf(int aAccountId) const;
  // The kept parts that wait for their message (not joined).
  std::vector<TSMSStoredPart> waitingParts() const;
  // Raises "store failed" when ThrowIn names aOperation.
  void failIf(const char* aOperation) const;

  bool checkAccount(const std::string& aUserName, const std::string& aPassword,
                    TKVSMSSAction aAction, std::string& aAccountRequestResult,
                    int& aAccountIDResult, bool isMD5) override;
  void claimCommitTransaction() override { ++CommitClaims; }
  int getAccountType(int aAccountId) override {
    const TFakeAccount* account = accountWithId(aAccountId);
    return account != nullptr && Connected ? account->Type : -1;
  }
  bool retrieveAccounts(std::vector<TAccountEntry>& aAccounts) override;
  bool checkSMSForSend(const std::string& aRecipient, std::int64_t aAccountID) override;
  bool checkSMSForUnread(const TVTSMSManagerMessage* aSMS, std::int64_t aAccountID) override;
  std::int64_t saveSMSIn(TVTSMSManagerMessageType aType, const std::string& aOriginator,
                         std::int64_t aID, const std::string& aText, const std::string& aDataPDU,
                         TDateTime aMessageDate, TDateTime aReceiveDate, int aIndex, int aState,
                         int aLength) override;
  // Rows of smsserver_out written through the store (the outbox's direct path).
  struct TOutRow {
    std::int64_t Key = 0;
    TVTSMSManagerMessageType Type = VTSMSMMT_TEXT;
    std::string Recipient;
    std::string Text;
    std::string PDU;
  };
  std::vector<TOutRow> Out;
  std::int64_t saveSMSOut(TVTSMSManagerMessageType aType, const std::string& aRecipient,
                          std::int64_t aID, const std::string& aText, const std::string& aDataPDU,
                          TDateTime aCreateDate, const std::string& aOriginator, int aIndex,
                          int aState, int aLength) override;
  void saveSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                     const std::string& aOriginator, const std::string& aText,
                     const std::string& aDataPDU, TDateTime aMessageDate, TDateTime aReceiveDate,
                     int aIndex, int aState, int aLength) override;
  // The row and the copies together, as aCopies changes them (a blocked SMS is noted in
  // Blocked); FailingCopies are logged and left out like the database's refusals; ThrowIn
  // "saveReceivedSMS" raises before anything is stored.
  std::int64_t saveReceivedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                               const TReceivedCopies& aCopies = {}) override;
  // As saveReceivedSMS, and the parts of aMessageKey marked joined; ThrowIn "saveJoinedSMS"
  // raises before anything is stored.
  std::int64_t saveJoinedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                             const std::string& aMessageKey,
                             const TReceivedCopies& aCopies = {}) override;
  // A reading of the queue as it is now; ThrowIn "read" or "deleteRead" makes those raise.
  TUnreadReading readSMSUnRead(std::int64_t aAccountID) override;
  bool retrieveSMSUnRead(TSMSList* aToStrings, std::int64_t aAccountID) override;
  bool deleteSMSUnRead(std::int64_t aID, std::int64_t aAccountID) override;
  TSMSPartSaveResult saveSMSPart(const TSMSStoredPart& aPart) override;
  bool retrieveSMSParts(const std::string& aMessageKey,
                        std::vector<TSMSStoredPart>& aParts) override;
  bool deleteSMSParts(const std::string& aMessageKey) override;
  std::int64_t purgeJoinedSMSParts(TDateTime aBefore) override;

private:
  const TFakeAccount* accountWithId(std::int64_t aId) const;
};

// A modem that records what it is asked to send and answers with Result (0: success).
class TFakeSMSModem : public ISMSModem {
public:
  struct TSend {
    std::string Kind; // "text", "binary", "push"
    std::string Receiver;
    std::string Text;
    std::string DataHex; // upper-case hexadecimal
  };

  bool Active = true;
  int Result = 0;
  int ClearResult = 0;
  std::vector<TSend> Sent;
  int Clears = 0;

  bool isActive() override { return Active; }
  int clearMemory() override {
    ++Clears;
    return ClearResult;
  }

  // Scripted answers to submitPDU, one per PDU, taken from the front. Without one a PDU is
  // taken when Result is 0, with references counting from NextReference (wrapping after 255),
  // and refused with a plain "ERROR" otherwise. The hand-over check runs whenever the script
  // has the PDU go out; when it says no, nothing goes. Each message's attempt (a single SMS,
  // or a long text's parts up to the last or to the one that failed, their texts joined) is
  // also listed in Sent.
  std::deque<TSMSSubmitResult> Submits;
  std::vector<std::string> SubmittedPDUs; // every PDU that went out, in order
  int NextReference = 0;
  // Runs after a PDU was taken, before the submit returns (a status report that overtakes
  // the answer), with the PDU and its reference.
  std::function<void(const std::string& aPDU, int aReference)> OnTaken;
  // Runs between the hand-over check's two steps: the PDU is at the modem, its Ctrl-Z not given.
  std::function<void()> BeforeCtrlZ;
  TSMSSubmitResult submitPDU(const std::string& aPDU,
                             const TSMSHandOverCheck& aBeforeHandOver) override;

private:
  std::map<int, std::string> fPartTexts; // the texts of a long text's parts so far, by reference
};

// What a network hands a modem for a text from aSender (digits of an international number):
// the SMS-DELIVER units of the parts the gateway's own encoder makes of it (reference
// aReference), stamped by the service centre with aStamp (the 14 digits of the PDU field;
// by default 2026-05-06 07:08:09, IC_DELIVEREDSTAMP).
inline constexpr const char* SC_DELIVEREDSTAMP = "62506070809000";
std::vector<std::string> deliveredParts(const std::string& aSender, const std::string& aText,
                                        std::uint8_t aReference,
                                        const std::string& aStamp = SC_DELIVEREDSTAMP);
inline const TDateTime IC_DELIVEREDSTAMP = TDateTime::encode(2026, 5, 6, 7, 8, 9);

// The record a driver hands up for a received PDU (decoded once, slot 3, state 1), and that
// record given to the inbox as the driver's event gives it.
TVTSMSManagerMessage receivedRecord(const std::string& aPDU);
bool receive(TSMSInbox& aInbox, const std::string& aPDU);

} // namespace fakes
