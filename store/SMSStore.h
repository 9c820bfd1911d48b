#pragma once

#include "common/DateTime.h"
#include "modem/VTSMSManagerMessage.h"
#include "store/Accounts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A line of a text list with the message record attached to it (owned by the list).
struct TSMSListItem {
  std::string Text;
  std::unique_ptr<TVTSMSManagerMessage> Object;
};
using TSMSList = std::vector<TSMSListItem>;

// A received part of a long SMS, kept until its message is whole and for a while after.
struct TSMSStoredPart {
  // The message it belongs to: sender, reference and part count, and "#<n>" for the second
  // and later message under the same values ("491711234567/8/42/3#2").
  std::string MessageKey;
  int Number = 0;     // its place in the message, from 1
  std::string PDU;    // as the modem gave it
  TDateTime Received; // when the gateway received it (UTC)
  // As the driver decoded it: the part's text (without the header; 8-bit data as hex
  // digits), its alphabet and its service-centre time stamp. Parts kept by an older version
  // carry none of them (Decoded false) and are read from their PDU.
  bool Decoded = false;
  std::string Text;
  int Alphabet = 0;
  TDateTime TimeStamp;
  // The key of the smsserver_in row its message was stored under; 0 while it waits.
  std::int64_t JoinedID = 0;
  // The modem that received it: its name and identity (empty for parts of older versions).
  std::string Modem;
  std::string ModemIdentity;
};

enum TSMSPartSaveResult {
  psSaved,        // kept and committed
  psDuplicate,    // a part of that number of that message is kept already: nothing stored
  psNotConnected, // nothing stored
};

// Who gets a received SMS, as the rules for received SMS decide besides the number patterns
// (the default: the patterns alone).
struct TReceivedCopies {
  // The sender is blocked: the row is stored marked as blocked (SMSSERVER_IN.BLOCKED) and no
  // account gets a copy.
  bool Blocked = false;
  bool PatternsApply = true;      // false: the accounts of the receive patterns get no copy
  std::vector<int> ExtraAccounts; // get a copy besides those of the patterns
  std::vector<int> Excluded;      // get none (their own block list holds the sender)
};

// An account as the store lists it.
struct TAccountEntry {
  int AccountID = 0;
  std::string Name;
};

// A queued SMS of an account as "/getnewsms" delivers it: its key and its record (sender,
// text, type, message date; index and state -1, the length in characters, no PDU).
struct TSMSUnreadItem {
  std::int64_t Key = 0;
  TVTSMSManagerMessage SMS;
};

// One reading of an account's unread queue for one answer of "/getnewsms": the SMS queued
// when the reading began, oldest message date first, a few at a time, so that an answer of
// any length is written as it is read; then the deletion of exactly those SMS in one
// transaction, SMS queued meanwhile staying queued. Used by one thread; errors are raised
// (also a connection lost meanwhile). Destroying it without deleteRead leaves the queue as
// it was.
class ISMSUnreadReader {
public:
  virtual ~ISMSUnreadReader() = default;
  // Appends up to aMax further SMS to aItems; false (nothing appended) once all are read.
  virtual bool read(std::vector<TSMSUnreadItem>& aItems, std::size_t aMax) = 0;
  // After every SMS was read: deletes them all, committed at once; returns how many.
  virtual std::int64_t deleteRead() = 0;
};

// What readSMSUnRead gives: the reading, or why there is none.
struct TUnreadReading {
  std::unique_ptr<ISMSUnreadReader> Reader;
  bool HeldElsewhere = false; // another gateway process is delivering the account's queue
};

// What the HTTP commands and the handling of a received SMS need of the database: the
// account check, the SMS store and the pattern tests. The Firebird layer (TBizDatabase)
// implements it; tests use an in-memory store.
// Threads: any; an implementation serialises its own work. Errors: as TBizDatabase states for
// each operation (statement errors are raised, not connected gives the failure result).
class ISMSStore {
public:
  virtual ~ISMSStore() = default;

  // True when the account exists, the password matches (aPassword is the digest when isMD5,
  // else the plain password) and the account may do aAction; aAccountRequestResult is "200",
  // "401", "403" or "500:db not connected", aAccountIDResult the account's key (-1 on failure).
  virtual bool checkAccount(const std::string& aUserName, const std::string& aPassword,
                            TKVSMSSAction aAction, std::string& aAccountRequestResult,
                            int& aAccountIDResult, bool isMD5) = 0;
  // Asks the next operation that honours it to start with a fresh transaction.
  virtual void claimCommitTransaction() = 0;
  // The permission bits of an account (255: an administration account); -1 when there is no
  // such account or it cannot be read.
  virtual int getAccountType(int aAccountId) = 0;

  // Appends every account; false when not connected.
  virtual bool retrieveAccounts(std::vector<TAccountEntry>& aAccounts) = 0;
  // Whether a send pattern of the account matches aRecipient.
  virtual bool checkSMSForSend(const std::string& aRecipient, std::int64_t aAccountID) = 0;
  // Whether a receive pattern of the account matches the sender of aSMS.
  virtual bool checkSMSForUnread(const TVTSMSManagerMessage* aSMS, std::int64_t aAccountID) = 0;

  // The key used (a new one unless aID > 0), -1 when not connected.
  virtual std::int64_t saveSMSIn(TVTSMSManagerMessageType aType, const std::string& aOriginator,
                                 std::int64_t aID, const std::string& aText,
                                 const std::string& aDataPDU, TDateTime aMessageDate,
                                 TDateTime aReceiveDate, int aIndex, int aState, int aLength) = 0;
  virtual std::int64_t saveSMSOut(TVTSMSManagerMessageType aType, const std::string& aRecipient,
                                  std::int64_t aID, const std::string& aText,
                                  const std::string& aDataPDU, TDateTime aCreateDate,
                                  const std::string& aOriginator, int aIndex, int aState,
                                  int aLength) = 0;
  // A copy of a received SMS (key aID of smsserver_in) in the unread queue of an account.
  virtual void saveSMSUnRead(int aAccountID, TVTSMSManagerMessageType aType, std::int64_t aID,
                             const std::string& aOriginator, const std::string& aText,
                             const std::string& aDataPDU, TDateTime aMessageDate,
                             TDateTime aReceiveDate, int aIndex, int aState, int aLength) = 0;
  // A received SMS stored as one piece: its row in smsserver_in under a new key and its copy in
  // the unread queue of every account whose receive patterns match its sender, found and
  // written in one transaction and committed together, so that the SMS is either stored with
  // all its copies or not at all (and can be stored later without leaving a second row). The
  // row takes aSMS's type, sender (recipient field), text, PDU, time stamp, index, state and
  // length. A copy the database refuses while the connection holds is logged ("error writing
  // sms to unread table: ...") and left out. Returns the key; -1 when not connected, also when
  // the connection was lost and could not be restored. Raises other errors; nothing is stored
  // then. aCopies changes who gets a copy (the rules for received SMS).
  virtual std::int64_t saveReceivedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                                       const TReceivedCopies& aCopies = {}) = 0;
  // A message joined from kept parts, stored as saveReceivedSMS stores an SMS, and its parts
  // (those under aMessageKey) marked as joined with its key in the same transaction: the
  // message is stored and its parts let go together, or neither. Returns as saveReceivedSMS.
  virtual std::int64_t saveJoinedSMS(const TVTSMSManagerMessage& aSMS, TDateTime aReceiveDate,
                                     const std::string& aMessageKey,
                                     const TReceivedCopies& aCopies = {}) = 0;
  // The account's queued SMS, oldest message date first, each with a record of its own.
  virtual bool retrieveSMSUnRead(TSMSList* aToStrings, std::int64_t aAccountID) = 0;
  virtual bool deleteSMSUnRead(std::int64_t aID, std::int64_t aAccountID) = 0;
  // A reading of the account's queue (honours the commit request). The reading holds the
  // account's queue against the readings of every gateway process sharing the database until
  // it ends, so that no SMS goes out in two answers; while another process holds it, the
  // result says so and has no reader. No reader either when not connected.
  virtual TUnreadReading readSMSUnRead(std::int64_t aAccountID) = 0;

  // The kept parts of long SMS (table SMSSERVER_PARTS).
  virtual TSMSPartSaveResult saveSMSPart(const TSMSStoredPart& aPart) = 0;
  // Appends, ordered by key and number: with a key, the parts of every message under it (the
  // key itself and "<key>#<n>"), joined ones too; with the empty key, every part that waits
  // for its message. False when not connected.
  virtual bool retrieveSMSParts(const std::string& aMessageKey,
                                std::vector<TSMSStoredPart>& aParts) = 0;
  // Removes the parts of one message (exactly that key); false when not connected.
  virtual bool deleteSMSParts(const std::string& aMessageKey) = 0;
  // Removes the parts of stored messages received before aBefore; how many, -1 when not
  // connected.
  virtual std::int64_t purgeJoinedSMSParts(TDateTime aBefore) = 0;
};
