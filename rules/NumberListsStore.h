#pragma once

#include "common/DateTime.h"
#include "firebird/FbConnection.h"
#include "firebird/FbDatabase.h"
#include "firebird/SQLValue.h"
#include "platform/Locks.h"
#include "rules/NumberLists.h"
#include "store/OwnConnectionStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The module name of the lists' log lines.
inline constexpr const char* SC_LOGMODULE_NUMBERLISTS = "numberlists";
// The longest number (or prefix) an entry holds, in digits.
inline constexpr std::size_t IC_MAXLISTNUMBER = 20;
// The most entries one listing gives.
inline constexpr int IC_MAXLISTPAGE = 500;

// The form a number takes on the lists: the form "/sendsms" normalises its receivers to
// ("+49 171 123-4567", "0049171 1234567" and "491711234567" all become "491711234567"), so
// that a number typed on a page matches what a send uses. Blanks, "-", "/", ".", "(" and ")"
// between the digits are dropped; a leading "+" or "00" goes. A national number ("0171...")
// stays as it is: it is not the same entry as its international form. Empty when what is left
// is not 1 to IC_MAXLISTNUMBER digits.
std::string normaliseListNumber(const std::string& aText);

// A block list's entry as it is typed: a number, or a prefix ending in "*" ("49171*"). False
// when the text is neither.
bool parseBlockNumber(const std::string& aText, std::string& aNumber, bool& aPrefix);

// Which ways a block holds.
enum TBlockDirections : int {
  bdSend = 1,    // no SMS is sent to the number
  bdReceive = 2, // SMS from the number are dropped on arrival
  bdBoth = 3,
};
// "send", "receive", "both"; and back (false for another text).
const char* blockDirectionsName(int aDirections);
bool parseBlockDirections(const std::string& aText, int& aDirections);

// One number on the opt-out list.
struct TOptOutEntry {
  std::int64_t Id = 0;
  std::string Number;         // normalised
  std::optional<int> Account; // none: every account
  TDateTime Created;          // UTC
  std::string How;            // how it got there: "keyword STOP (rule ...)", "page", "api"
  std::string By;             // who put it there: the administrator or account; "" the sender
  std::string Note;
};

// One number or prefix on a block list.
struct TBlockEntry {
  std::int64_t Id = 0;
  std::string Number; // normalised
  bool Prefix = false;
  std::optional<int> Account; // none: the gateway-wide list
  int Directions = bdBoth;
  TDateTime Created; // UTC
  std::string By;
  std::string Note;
};

// What a listing shows: entries whose number contains Search (normalised digits; "" any), of
// Account and the entries for every account (none: of all accounts), newest first, with a key
// below Before (0: from the newest), at most Limit.
struct TNumberListFilter {
  std::string Search;
  std::optional<int> Account;
  std::int64_t Before = 0;
  int Limit = 100;
};

// What "/metrics" shows of the lists: the entries on them, and the sends this process refused.
struct TNumberListFigures {
  std::int64_t OptOuts = 0;
  std::int64_t Blocks = 0;
  std::int64_t RefusedOptedOut = 0;
  std::int64_t RefusedBlocked = 0;
};

// The database cannot be reached (now); raised by the store's operations.
using ENumberListsUnavailable = EStoreUnavailable;

// The opt-out list (NUMBER_OPTOUTS) and the block lists (NUMBER_BLOCKS) on a Firebird
// connection of their own, so that several gateway processes on one database hold to the same
// lists and the core's connection is not held by a send's question. An account's entries have
// its key; the entries for every account (and the gateway-wide blocks) have ACCOUNTID 0, which
// no account has. Every operation runs in a short transaction of its own; a lost connection is
// connected again once at once, and when the database cannot be reached an operation raises
// ENumberListsUnavailable (trying to connect again no more than once per second). Other database
// errors are raised as EFbError. The send page asks as no account (-1): the entries for every
// account and the gateway-wide blocks hold it back.
// The account's permission to mark messages transactional is its ACCOUNTSDATA row
// "transactional" = "1".
// Threads: any; fCSStore (a leaf apart from the logger) serialises the use of the connection.
class TNumberListsStore : public INumberLists, public TOwnConnectionStore {
public:
  using TClock = std::function<TDateTime()>;

  explicit TNumberListsStore(TFbConnectionSettings aSettings = {}, TClock aClock = {});

  // ISendPermission: a block holding sends to the receiver (its own or a gateway-wide one),
  // then the opt-out of the account or of every account, unless aTransactional. aReceiver is
  // normalised as "/sendsms" normalises receivers; one that is no number of the lists' form
  // is allowed (no entry can name it). A refusal is counted for the figures.
  TSendPermission mayReach(int aAccountId, const std::string& aReceiver,
                           bool aTransactional) override EXCLUDES(fCSStore);
  // INumberLists, for the keywords of received SMS; aHow is kept as the entry's How.
  bool optOut(const std::string& aNumber, std::optional<int> aAccount,
              const std::string& aHow) override EXCLUDES(fCSStore);
  bool optIn(const std::string& aNumber, std::optional<int> aAccount) override EXCLUDES(fCSStore);
  bool isBlockedSender(const std::string& aSender, std::optional<int> aAccount) override
      EXCLUDES(fCSStore);

  // Adds aEntry (its number normalised already, its Id and Created set here); the entry as
  // stored, or none when the number is on that list already.
  std::optional<TOptOutEntry> addOptOut(TOptOutEntry aEntry) EXCLUDES(fCSStore);
  std::optional<TOptOutEntry> optOutById(std::int64_t aId) EXCLUDES(fCSStore);
  std::vector<TOptOutEntry> optOuts(const TNumberListFilter& aFilter) EXCLUDES(fCSStore);
  // False when there is no such entry (any more).
  bool removeOptOut(std::int64_t aId) EXCLUDES(fCSStore);

  // The same for the block lists: none when an entry of that number, kind and list is there.
  std::optional<TBlockEntry> addBlock(TBlockEntry aEntry) EXCLUDES(fCSStore);
  std::optional<TBlockEntry> blockById(std::int64_t aId) EXCLUDES(fCSStore);
  std::vector<TBlockEntry> blocks(const TNumberListFilter& aFilter) EXCLUDES(fCSStore);
  bool removeBlock(std::int64_t aId) EXCLUDES(fCSStore);

  // Whether the account may mark its messages transactional (off unless switched on).
  bool transactionalAllowed(int aAccountId) EXCLUDES(fCSStore);
  void setTransactionalAllowed(int aAccountId, bool aAllowed) EXCLUDES(fCSStore);

  // The entries on the lists now (-1 each when the database cannot tell; never raises) and
  // this process's refusals since it started.
  TNumberListFigures figures() EXCLUDES(fCSStore);

private:
  std::int64_t nextKey(TFbTransaction& aTransaction) REQUIRES(fCSStore);

  TClock fClock;
  std::atomic<std::int64_t> fRefusedOptedOut{0};
  std::atomic<std::int64_t> fRefusedBlocked{0};
};

// The info line of a send refused by the lists: "send refused: <receiver> opted out (account
// 7, /sendsms)"; aAccountName "" for no account.
void logSendRefusal(const std::string& aDoor, const std::string& aAccountName,
                    const std::string& aReceiver, TSendPermission aWhy);
