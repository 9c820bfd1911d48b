#pragma once

#include "common/DateTime.h"
#include "inbox/MessageFiles.h"
#include "inbox/ReceivedSMSRules.h"
#include "modem/SMSCodec.h"
#include "modem/SMSConcatCollector.h"
#include "modem/VTSMSManagerMessage.h"
#include "platform/Locks.h"
#include "store/SMSStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The handling of a received SMS: its message file in the received folder, its row in
// smsserver_in and a copy in the unread queue of every account whose receive patterns match
// its sender. The row and its copies are stored together (saveReceivedSMS): an SMS is stored
// with all its copies or not at all, and one that is not stays in the modem and is offered
// again, so it is never stored twice and never queued without its row (no copy with key 0).
// The message file is written at the first reading of an SMS, also while the database is
// down; readings of the same SMS (the same PDUs) after that, also after a restart or a kill,
// find it through the journal of filed SMS and write no second one. A file that cannot be
// written is logged and does not keep the SMS in the modem: the database holds it. Failures
// are logged (module "smsmodem").
//
// The record the driver hands up carries the unit it decoded; nothing is decoded here again.
// A part of a long (concatenated) SMS is kept in the store's table of parts, with its decoded
// text and time stamp, until its message is whole; then the message is stored once as one SMS,
// its text joined in part order, its PDU column holding the parts' PDUs, and its parts are
// marked joined in the same transaction (saveJoinedSMS): a failure stores nothing and lets go
// of no part. Which message a part belongs to is placeSMSPart's choice: a part whose PDU is
// kept or was joined already (the network sends it again) is dropped; one whose number is
// kept with another PDU starts a further message under the same sender and reference,
// told apart by the service-centre time stamps. Parts whose message stays incomplete longer
// than the time-out are stored as they are by deliverDueParts (logged as incomplete), which
// also removes joined parts after IC_JOINEDPARTSRETENTION.
//
// The row records the modem that received the SMS (the record's modem name and identity, set
// by the core for each of its modems), and a modem's SMS read twice is stored once (the
// store's key of TReceivedKey).
//
// Threads: the modems' polling threads (handleReceived) and the parts watch (deliverDueParts).
// Locks: fCSParts serialises the work on kept parts; it is taken before the store's own lock
// and before the journal's. The store is not owned and outlives the inbox.
class TSMSInbox {
public:
  using TClock = std::function<TDateTime()>;

  // How long the parts of a stored message stay known, to recognise the network sending one
  // of them again.
  static constexpr std::chrono::hours IC_JOINEDPARTSRETENTION{72};

  TSMSInbox(ISMSStore& aStore, std::string aReceivedFolder);

  // One SMS as the driver reports it. True when it is kept: its row and its copies stored,
  // or, for a part of a long SMS, the part kept or known already (the modem may delete it).
  bool handleReceived(const std::string& aSender, const std::string& aMessageText,
                      const std::string& aMessageData, const TVTSMSManagerMessage& aSMSInfo)
      EXCLUDES(fCSParts);

  // The database part: the row and the unread copies, all with aReceived as reception time.
  // Returns the row's key; 0 when storing failed, -1 when the store is not connected.
  std::int64_t storeReceived(const TVTSMSManagerMessage& aSMS, TDateTime aReceived);

  // Handles the kept parts whose message is whole (its handling failed before) or whose
  // first part arrived longer than the time-out before aNow (as an incomplete message), and
  // removes the parts of messages stored longer than IC_JOINEDPARTSRETENTION ago. Returns
  // the number of messages handled. Never raises.
  int deliverDueParts(TDateTime aNow) EXCLUDES(fCSParts);

  // How long parts wait for the rest of their message (the option ConcatTimeoutMinutes).
  void setConcatTimeout(std::chrono::milliseconds aTimeout) { fConcatTimeoutMS = aTimeout.count(); }
  // The clock of the reception times: the system's UTC clock unless a test sets another.
  // Set it before the inbox is used.
  void setClock(TClock aClock) { fClock = std::move(aClock); }
  TDateTime now() const { return fClock(); }
  // Where the journal of filed SMS is kept; the empty name (the default) keeps it in memory.
  // Set it before the inbox is used.
  void setFiledJournal(const std::string& aFileName) { fFiled.setFileName(aFileName); }

  // The rules for received SMS, asked once per whole SMS before it is stored (null, the
  // default: the number patterns alone decide). Not owned; set before the inbox is used.
  void setRules(IReceivedSMSRules* aRules) { fRules = aRules; }

  // Raised with the key of a received SMS once it is stored with its unread copies, a long
  // one too once it is joined (on the thread that stored it, without the inbox's locks, after
  // the rules' work of the SMS); it must not throw. Set before the inbox is used.
  std::function<void(std::int64_t aKey)> OnStored;

private:
  // aDecoded is a part of a long SMS whose key and PDU fit the table.
  static bool isKeptPart(const TSMSDecoded& aDecoded, const std::string& aPDU);
  // aModem: the record as the driver gave it, for the modem that received the part.
  bool keepPart(const TSMSDecoded& aPart, const std::string& aPDU, TDateTime aReceived,
                const TVTSMSManagerMessage& aModem) EXCLUDES(fCSParts);
  // The part kept, and its message joined and stored when it is whole (under fCSParts).
  bool storePart(const TSMSDecoded& aPart, const std::string& aPDU, TDateTime aReceived,
                 const TVTSMSManagerMessage& aModem) EXCLUDES(fCSParts);
  // The rules' work and OnStored of the joined messages stored meanwhile, without the lock.
  void announceJoined() EXCLUDES(fCSParts);
  // The kept parts as placeSMSPart weighs a new one against them.
  std::vector<TSMSHeldPart> heldPartsOf(const std::vector<TSMSStoredPart>& aKept) const;
  // Joins and delivers the message aMessageKey once aKept holds all its aTotal parts not
  // joined yet; a failure is logged and the parts stay for the parts watch.
  void joinIfComplete(const std::string& aMessageKey, std::vector<TSMSStoredPart> aKept, int aTotal,
                      TDateTime aReceived) REQUIRES(fCSParts);
  // The kept parts as the collector joins them; a part kept by an older version is read from
  // its PDU, and one that cannot be read is left out (logged).
  TSMSConcatMessage joinKept(const std::vector<TSMSStoredPart>& aParts) const;
  // The service-centre time stamp of a kept part.
  TDateTime stampOfKept(const TSMSStoredPart& aPart) const;
  // The message of kept parts stored as one SMS and its parts marked joined. False when that
  // did not happen (not connected, or a failure, logged): the parts stay for a later try.
  // aModemPart: the kept part that names the modem which received the message (null: none).
  bool deliverJoined(const std::string& aMessageKey, const TSMSConcatMessage& aMessage,
                     TDateTime aReceived, const TSMSStoredPart* aModemPart) REQUIRES(fCSParts);
  TReceivedDecision decide(const TVTSMSManagerMessage& aSMS);
  // The rules' work after a commit, then OnStored.
  void announceStored(std::int64_t aKey, const TReceivedDecision& aDecision);
  // The message file of an SMS, unless one was written at an earlier reading.
  void fileOnce(const TVTSMSManagerMessage& aSMS);
  void traceStored(const TVTSMSManagerMessage& aSMS) const;

  ISMSStore& fStore;
  IReceivedSMSRules* fRules = nullptr;
  std::string fReceivedFolder;
  TSMSCODEC fCodec; // only for parts kept by an older version, which hold no decoded text
  TClock fClock;
  std::atomic<std::int64_t> fConcatTimeoutMS{std::int64_t{60} * 60 * 1000};
  TCriticalSection fCSParts;
  // Joined messages stored under fCSParts whose announcement waits for its release.
  std::vector<std::pair<std::int64_t, TReceivedDecision>> fJoinedToAnnounce GUARDED_BY(fCSParts);
  TFiledSMSJournal fFiled;
};

// Writes aMessage's text form as a new message file in aFolder, named after the current local
// time and its other party. A failure is logged at error (module "smsmodem") and gives false.
// aOnNaming, when set, learns the path before the file is written.
bool writeSMSFile(const std::string& aFolder, const TVTSMSManagerMessage& aMessage,
                  const TMessageFileNaming& aOnNaming = {});

// Which message a part of a long SMS belongs to: its sender, the kind and value of its
// reference and its part count, e.g. "491711234567/8/42/3". The second and later message
// under the same values add "#<n>" (concatMessageInstanceKey).
std::string concatMessageKey(const TSMSDecoded& aPart);
std::string concatMessageInstanceKey(const std::string& aMessageKey, int aInstance);

// What such a key names; the sender may hold "/" or "#" itself (an alphanumeric sender), so
// the key is read from its end. False for a key of another form.
struct TConcatMessageKey {
  std::string Sender;
  TSMSConcatInfo Concat; // reference kind and value, part count (no part number)
  int Instance = 1;
};
bool parseConcatMessageKey(std::string aKey, TConcatMessageKey& aParts);
