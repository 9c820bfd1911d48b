/*
 * Keeps the opt-out list and the block lists in Firebird tables and answers the questions of a
 * send and of a received SMS against them. Numbers are reduced to digits by normaliseListNumber
 * before they are stored or looked up. An absent account is stored as key 0, so "ACCOUNTID in (0,
 * ?)" covers both the gateway-wide entries and the account's own. mayReach answers a send with one
 * query that counts blocks and opt-outs together, and the object keeps its own count of refusals.
 * Adding an entry first looks for an equal one and also treats a unique-key error as already
 * present, so a repeated add returns nothing instead of failing.
 */
#include "rules/NumberListsStore.h"

#include "common/SystemTools.h"
#include "firebird/FbError.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"

#include <algorithm>

namespace {

// Error codes of the Firebird status vector for a second row of a unique key.
constexpr long IC_ISC_UNIQUE_KEY_VIOLATION = 335544665L;
constexpr long IC_ISC_NO_DUP = 335544349L;
// Entries for every account and the gateway-wide blocks: no account has this key.
constexpr int IC_EVERYACCOUNT = 0;
// The DATAKEY of the ACCOUNTSDATA row whose value "1" lets an account mark its messages
// transactional.
constexpr const char* SC_TRANSACTIONALKEY = "transactional";
// Limits counted in characters, not bytes, which clipped applies before an add.
constexpr std::size_t IC_MAXHOW = 200;
constexpr std::size_t IC_MAXBY = 100;
constexpr std::size_t IC_MAXNOTE = 200;

// The column order is fixed: optOutOf and blockOf read rows by these positions, so a change here
// must be matched there.
constexpr const char* SC_OPTOUTCOLUMNS =
    "ID, PHONENUMBER, ACCOUNTID, CREATED, HOW, CREATEDBY, NOTE";
constexpr const char* SC_BLOCKCOLUMNS =
    "ID, PHONENUMBER, ISPREFIX, ACCOUNTID, DIRECTIONS, CREATED, CREATEDBY, NOTE";

// Only 1 to IC_MAXLISTNUMBER ASCII digits pass; a leading '+', any letter or an empty text fails.
bool isListNumber(const std::string& aText) {
  return !aText.empty() && aText.size() <= IC_MAXLISTNUMBER &&
         std::all_of(aText.begin(), aText.end(),
                     [](char aChar) { return aChar >= '0' && aChar <= '9'; });
}

// These characters are dropped while normalising; any other character is kept and then fails the
// digit check.
bool isSeparator(char aChar) {
  return aChar == ' ' || aChar == '-' || aChar == '/' || aChar == '.' || aChar == '(' ||
         aChar == ')';
}

// aText cut to at most aMax characters (UTF-8 code points), never inside one.
std::string clipped(const std::string& aText, std::size_t aMax) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const auto byte = static_cast<unsigned char>(aText[i]);
    // A character is counted at each byte that is not a UTF-8 continuation byte (10xxxxxx); when
    // the count already equals aMax at the start of another character, the text is cut before that
    // byte. For "äbc" and 2, "ä" is counted at byte 0 and "b" at byte 2, and at byte 3 the count
    // is 2, giving "äb".
    if ((byte & 0xC0) != 0x80 && characters++ == aMax) {
      return aText.substr(0, i);
    }
  }
  return aText;
}

// std::nullopt, the gateway-wide list, becomes key 0, and accountOfKey maps 0 back to
// std::nullopt.
int accountKey(std::optional<int> aAccount) {
  return aAccount.value_or(IC_EVERYACCOUNT);
}

std::optional<int> accountOfKey(const TSQLValue& aValue) {
  const int key = aValue.asInteger();
  return key == IC_EVERYACCOUNT ? std::nullopt : std::optional<int>(key);
}

// Null becomes an empty text and trailing blanks are dropped, so a value padded with blanks still
// equals what was stored, as the "1" check of transactionalAllowed needs.
std::string textOf(const TSQLValue& aValue) {
  std::string text = aValue.isNull() ? std::string() : aValue.asString();
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

TOptOutEntry optOutOf(const std::vector<TSQLValue>& aRow) {
  TOptOutEntry entry;
  entry.Id = aRow[0].asInt64();
  entry.Number = textOf(aRow[1]);
  entry.Account = accountOfKey(aRow[2]);
  entry.Created = aRow[3].asDateTime();
  entry.How = textOf(aRow[4]);
  entry.By = textOf(aRow[5]);
  entry.Note = textOf(aRow[6]);
  return entry;
}

TBlockEntry blockOf(const std::vector<TSQLValue>& aRow) {
  TBlockEntry entry;
  entry.Id = aRow[0].asInt64();
  entry.Number = textOf(aRow[1]);
  // Any non-zero ISPREFIX counts as a prefix entry.
  entry.Prefix = aRow[2].asInteger() != 0;
  entry.Account = accountOfKey(aRow[3]);
  // Directions is kept as the raw number; blockDirectionsName shows every value other than send
  // and receive as "both".
  entry.Directions = aRow[4].asInteger();
  entry.Created = aRow[5].asDateTime();
  entry.By = textOf(aRow[6]);
  entry.Note = textOf(aRow[7]);
  return entry;
}

// Either status code means a second row for a unique key; addOptOut and addBlock return no entry
// for it and rethrow every other error.
bool isDuplicate(const EFbError& aError) {
  return aError.getGDSCode() == IC_ISC_UNIQUE_KEY_VIOLATION || aError.getGDSCode() == IC_ISC_NO_DUP;
}

// The select of a listing: its condition and parameters, newest first, at most its limit.
std::string listingSQL(const char* aColumns, const char* aTable, const TNumberListFilter& aFilter,
                       TSQLParams& aParams) {
  // The limit is clamped to 1..IC_MAXLISTPAGE and written into the SQL as a number; every other
  // value is a parameter, pushed in the same order as its placeholder.
  const int limit = std::clamp(aFilter.Limit, 1, IC_MAXLISTPAGE);
  std::string sql =
      "select first " + std::to_string(limit) + " " + aColumns + " from " + aTable + " where 1 = 1";
  if (aFilter.Account) {
    // Filtering by an account still shows the gateway-wide entries (key 0) next to the account's
    // own.
    sql += " and ACCOUNTID in (0, ?)";
    aParams.emplace_back(*aFilter.Account);
  }
  if (!aFilter.Search.empty()) {
    // Firebird's "containing" matches the search text anywhere in the number, not only at its
    // start.
    sql += " and PHONENUMBER containing ?";
    aParams.emplace_back(aFilter.Search);
  }
  // Paging by key: because rows come by ID descending, passing the smallest ID of the previous
  // page as Before gives the next older page; 0 or less starts from the newest.
  if (aFilter.Before > 0) {
    sql += " and ID < ?";
    aParams.emplace_back(aFilter.Before);
  }
  return sql + " order by ID desc";
}

} // namespace

// Drops the separators, then one leading "+" or else one leading "00", and returns "" unless only
// digits remain: "+49 (171)" gives "49171", "0049 171" gives "49171", and "49abc" gives "".
std::string normaliseListNumber(const std::string& aText) {
  std::string number;
  for (const char c : aText) {
    if (!isSeparator(c)) {
      number += c;
    }
  }
  // Only one prefix is removed: "+0049" loses just the "+" and stays "0049".
  if (!number.empty() && number[0] == '+') {
    number.erase(0, 1);
  } else if (number.size() >= 2 && number.compare(0, 2, "00") == 0) {
    number.erase(0, 2);
  }
  return isListNumber(number) ? number : std::string();
}

// Trailing blanks are cut before the star test, so "4917* " still counts as a prefix and gives
// "4917" with aPrefix true. A star anywhere else stays in the text and makes the number invalid.
// aPrefix is set even when false is returned.
bool parseBlockNumber(const std::string& aText, std::string& aNumber, bool& aPrefix) {
  std::string text = aText;
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  aPrefix = !text.empty() && text.back() == '*';
  if (aPrefix) {
    text.pop_back();
  }
  aNumber = normaliseListNumber(text);
  return !aNumber.empty();
}

// Values other than bdSend and bdReceive, bdBoth and any unknown value alike, are named "both".
const char* blockDirectionsName(int aDirections) {
  switch (aDirections) {
  case bdSend:
    return "send";
  case bdReceive:
    return "receive";
  default:
    return "both";
  }
}

// The match is exact and case-sensitive; on false aDirections is left unchanged.
bool parseBlockDirections(const std::string& aText, int& aDirections) {
  const std::pair<const char*, int> names[] = {
      {"send", bdSend}, {"receive", bdReceive}, {"both", bdBoth}};
  for (const auto& [name, directions] : names) {
    if (aText == name) {
      aDirections = directions;
      return true;
    }
  }
  return false;
}

void logSendRefusal(const std::string& aDoor, const std::string& aAccountName,
                    const std::string& aReceiver, TSendPermission aWhy) {
  // Every value other than Blocked is worded "opted out", and an empty account name is logged as
  // "no account".
  const char* why = aWhy == TSendPermission::Blocked ? "blocked" : "opted out";
  const std::string account =
      aAccountName.empty() ? "no account" : "account \"" + aAccountName + "\"";
  Logger().info(SC_LOGMODULE_NUMBERLISTS,
                "send to " + aReceiver + " refused: " + why + " (" + account + ", " + aDoor + ")");
}

// An empty clock is replaced by one that reads NowUTC, so addOptOut and addBlock can call fClock
// without a check.
TNumberListsStore::TNumberListsStore(TFbConnectionSettings aSettings, TClock aClock)
    : TOwnConnectionStore(std::move(aSettings), SC_LOGMODULE_NUMBERLISTS, "the lists'"),
      fClock(std::move(aClock)) {
  if (!fClock) {
    fClock = [] { return NowUTC(); };
  }
}

std::int64_t TNumberListsStore::nextKey(TFbTransaction& aTransaction) {
  return query(aTransaction, "select GEN_ID(NUMBER_LISTS_GEN, 1) from RDB$DATABASE", {})
      .at(0)
      .at(0)
      .asInt64();
}

// ---------------------------------------------------------------------------------------
// The questions of a send and of a received SMS

TSendPermission TNumberListsStore::mayReach(int aAccountId, const std::string& aReceiver,
                                            bool aTransactional) {
  // The receiver comes normalised by its door ("/sendsms", the API, SMPP, the send page); it is
  // not normalised again, which would take a second "00" off ("+0049..." is "0049...").
  const std::string number = isListNumber(aReceiver) ? aReceiver : std::string();
  if (number.empty()) {
    return TSendPermission::Allowed; // no number: no entry can name it
  }
  TSendPermission permission = TSendPermission::Allowed;
  // One query answers both lists. The first count is of blocks with bit 1 of DIRECTIONS set whose
  // number is equal, or is a prefix entry the receiver starts with; the second is of exact
  // opt-outs. Both include key 0, so gateway-wide entries hold for every account, and an
  // aAccountId of -1 meets only those.
  read("mayReach", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t,
              "select (select count(*) from NUMBER_BLOCKS where ACCOUNTID in (0, ?)"
              " and bin_and(DIRECTIONS, 1) <> 0 and (PHONENUMBER = ? or (ISPREFIX = 1"
              " and cast(? as varchar(20) character set ascii) starting with PHONENUMBER))),"
              " (select count(*) from NUMBER_OPTOUTS where ACCOUNTID in (0, ?) and PHONENUMBER = ?)"
              " from RDB$DATABASE",
              {aAccountId, number, number, aAccountId, number});
    // A block wins over an opt-out, and a transactional message skips only the opt-out count: a
    // number that is both opted out and blocked comes out Blocked even for a transactional
    // message.
    if (rows.at(0).at(0).asInt64() > 0) {
      permission = TSendPermission::Blocked;
    } else if (!aTransactional && rows.at(0).at(1).asInt64() > 0) {
      permission = TSendPermission::OptedOut;
    }
  });
  // The refusal counters are raised after the transaction, only for refusals, and are reported by
  // figures().
  if (permission == TSendPermission::Blocked) {
    ++fRefusedBlocked;
  } else if (permission == TSendPermission::OptedOut) {
    ++fRefusedOptedOut;
  }
  return permission;
}

// Returns false both for a number that does not normalise and for one already on that list; aHow
// is stored as the entry's How.
bool TNumberListsStore::optOut(const std::string& aNumber, std::optional<int> aAccount,
                               const std::string& aHow) {
  TOptOutEntry entry;
  entry.Number = normaliseListNumber(aNumber);
  if (entry.Number.empty()) {
    return false;
  }
  entry.Account = aAccount;
  entry.How = aHow;
  return addOptOut(entry).has_value();
}

bool TNumberListsStore::optIn(const std::string& aNumber, std::optional<int> aAccount) {
  const std::string number = normaliseListNumber(aNumber);
  if (number.empty()) {
    return false;
  }
  std::int64_t removed = 0;
  run("optIn", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // With an account, its own entry and the gateway-wide one (key 0) are deleted; without one,
    // the number leaves every account's list. The result says whether any row went.
    if (aAccount) {
      removed = exec(t, "delete from NUMBER_OPTOUTS where PHONENUMBER = ? and ACCOUNTID in (0, ?)",
                     {number, *aAccount});
    } else {
      removed = exec(t, "delete from NUMBER_OPTOUTS where PHONENUMBER = ?", {number});
    }
  });
  return removed > 0;
}

// The sender is normalised here, unlike the receiver in mayReach. std::nullopt gives key 0, so
// only gateway-wide entries are checked, and only blocks with bit 2 of DIRECTIONS set count.
bool TNumberListsStore::isBlockedSender(const std::string& aSender, std::optional<int> aAccount) {
  const std::string number = normaliseListNumber(aSender);
  if (number.empty()) {
    return false;
  }
  bool blocked = false;
  read("isBlockedSender", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t,
              "select count(*) from NUMBER_BLOCKS where ACCOUNTID in (0, ?)"
              " and bin_and(DIRECTIONS, 2) <> 0 and (PHONENUMBER = ? or (ISPREFIX = 1"
              " and cast(? as varchar(20) character set ascii) starting with PHONENUMBER))",
              {accountKey(aAccount), number, number});
    blocked = rows.at(0).at(0).asInt64() > 0;
  });
  return blocked;
}

// ---------------------------------------------------------------------------------------
// The opt-out list

std::optional<TOptOutEntry> TNumberListsStore::addOptOut(TOptOutEntry aEntry) {
  // Created comes from the clock, not from the caller, and the texts are clipped to the column
  // limits. Number is not normalised here; optOut does that before it calls.
  aEntry.Created = fClock();
  aEntry.How = clipped(aEntry.How, IC_MAXHOW);
  aEntry.By = clipped(aEntry.By, IC_MAXBY);
  aEntry.Note = clipped(aEntry.Note, IC_MAXNOTE);
  bool added = false;
  try {
    run("addOptOut", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      // An equal entry, with the same number under the same account key, leaves added false, so
      // the call returns nullopt without a database error.
      if (!query(t, "select ID from NUMBER_OPTOUTS where ACCOUNTID = ? and PHONENUMBER = ?",
                 {accountKey(aEntry.Account), aEntry.Number})
               .empty()) {
        return;
      }
      aEntry.Id = nextKey(t);
      exec(t,
           "insert into NUMBER_OPTOUTS (ID, PHONENUMBER, ACCOUNTID, CREATED, HOW, CREATEDBY, NOTE)"
           " values (?, ?, ?, ?, ?, ?, ?)",
           {aEntry.Id, aEntry.Number, accountKey(aEntry.Account), aEntry.Created, aEntry.How,
            aEntry.By, aEntry.Note});
      added = true;
    });
  } catch (const EFbError& e) {
    if (!isDuplicate(e)) {
      throw;
    }
    return std::nullopt; // another process added it at the same moment
  }
  // On success the returned entry carries the new Id and the clipped texts as they were stored.
  return added ? std::optional<TOptOutEntry>(aEntry) : std::nullopt;
}

// nullopt when no row has this ID.
std::optional<TOptOutEntry> TNumberListsStore::optOutById(std::int64_t aId) {
  std::optional<TOptOutEntry> entry;
  read("optOutById", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(
        t, std::string("select ") + SC_OPTOUTCOLUMNS + " from NUMBER_OPTOUTS where ID = ?", {aId});
    if (!rows.empty()) {
      entry = optOutOf(rows.front());
    }
  });
  return entry;
}

// The SQL and its parameters are built before the transaction; listingSQL decides the filter, the
// order and the page size.
std::vector<TOptOutEntry> TNumberListsStore::optOuts(const TNumberListFilter& aFilter) {
  std::vector<TOptOutEntry> entries;
  TSQLParams params;
  const std::string sql = listingSQL(SC_OPTOUTCOLUMNS, "NUMBER_OPTOUTS", aFilter, params);
  read("optOuts", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    for (const TRow& row : query(t, sql, params)) {
      entries.push_back(optOutOf(row));
    }
  });
  return entries;
}

// false when no row had this ID, for instance when it was already removed.
bool TNumberListsStore::removeOptOut(std::int64_t aId) {
  std::int64_t removed = 0;
  run("removeOptOut", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    removed = exec(t, "delete from NUMBER_OPTOUTS where ID = ?", {aId});
  });
  return removed > 0;
}

// ---------------------------------------------------------------------------------------
// The block lists

std::optional<TBlockEntry> TNumberListsStore::addBlock(TBlockEntry aEntry) {
  // Same steps as addOptOut, but a block has no How to clip.
  aEntry.Created = fClock();
  aEntry.By = clipped(aEntry.By, IC_MAXBY);
  aEntry.Note = clipped(aEntry.Note, IC_MAXNOTE);
  const int prefix = aEntry.Prefix ? 1 : 0;
  bool added = false;
  try {
    run("addBlock", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      // The equality check includes ISPREFIX but not DIRECTIONS, so "4917" as an exact entry and
      // "4917*" as a prefix entry can both exist for one account.
      if (!query(t,
                 "select ID from NUMBER_BLOCKS where ACCOUNTID = ? and PHONENUMBER = ?"
                 " and ISPREFIX = ?",
                 {accountKey(aEntry.Account), aEntry.Number, prefix})
               .empty()) {
        return;
      }
      aEntry.Id = nextKey(t);
      exec(t,
           "insert into NUMBER_BLOCKS (ID, PHONENUMBER, ISPREFIX, ACCOUNTID, DIRECTIONS, CREATED,"
           " CREATEDBY, NOTE) values (?, ?, ?, ?, ?, ?, ?, ?)",
           {aEntry.Id, aEntry.Number, prefix, accountKey(aEntry.Account), aEntry.Directions,
            aEntry.Created, aEntry.By, aEntry.Note});
      added = true;
    });
  } catch (const EFbError& e) {
    if (!isDuplicate(e)) {
      throw;
    }
    // As in addOptOut, an equal row inserted at the same moment gives nullopt instead of an error.
    return std::nullopt;
  }
  return added ? std::optional<TBlockEntry>(aEntry) : std::nullopt;
}

std::optional<TBlockEntry> TNumberListsStore::blockById(std::int64_t aId) {
  std::optional<TBlockEntry> entry;
  read("blockById", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows = query(
        t, std::string("select ") + SC_BLOCKCOLUMNS + " from NUMBER_BLOCKS where ID = ?", {aId});
    if (!rows.empty()) {
      entry = blockOf(rows.front());
    }
  });
  return entry;
}

std::vector<TBlockEntry> TNumberListsStore::blocks(const TNumberListFilter& aFilter) {
  std::vector<TBlockEntry> entries;
  TSQLParams params;
  const std::string sql = listingSQL(SC_BLOCKCOLUMNS, "NUMBER_BLOCKS", aFilter, params);
  read("blocks", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    for (const TRow& row : query(t, sql, params)) {
      entries.push_back(blockOf(row));
    }
  });
  return entries;
}

bool TNumberListsStore::removeBlock(std::int64_t aId) {
  std::int64_t removed = 0;
  run("removeBlock", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    removed = exec(t, "delete from NUMBER_BLOCKS where ID = ?", {aId});
  });
  return removed > 0;
}

// ---------------------------------------------------------------------------------------
// Transactional messages and figures

bool TNumberListsStore::transactionalAllowed(int aAccountId) {
  bool allowed = false;
  read("transactionalAllowed", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    const auto rows =
        query(t, "select DATAVALUE from ACCOUNTSDATA where ACCOUNTID = ? and DATAKEY = ?",
              {aAccountId, std::string(SC_TRANSACTIONALKEY)});
    // Only a row whose value is exactly "1", after trailing blanks are removed, allows it; a
    // missing row means not allowed.
    allowed = !rows.empty() && textOf(rows[0][0]) == "1";
  });
  return allowed;
}

void TNumberListsStore::setTransactionalAllowed(int aAccountId, bool aAllowed) {
  run("setTransactionalAllowed", [&](TFbTransaction& t) REQUIRES(fCSStore) {
    // Allowing writes or overwrites the one row for the account and key. Disallowing deletes that
    // row rather than storing another value, and transactionalAllowed reads the missing row as not
    // allowed.
    if (aAllowed) {
      exec(t,
           "update or insert into ACCOUNTSDATA (ACCOUNTID, DATAKEY, DATAVALUE) values (?, ?, '1')"
           " matching (ACCOUNTID, DATAKEY)",
           {aAccountId, std::string(SC_TRANSACTIONALKEY)});
    } else {
      exec(t, "delete from ACCOUNTSDATA where ACCOUNTID = ? and DATAKEY = ?",
           {aAccountId, std::string(SC_TRANSACTIONALKEY)});
    }
  });
}

TNumberListFigures TNumberListsStore::figures() {
  TNumberListFigures figures;
  // -1 marks the list sizes as unknown until the query succeeds; the refusal counters come from
  // this object and are known even when the database is not.
  figures.OptOuts = -1;
  figures.Blocks = -1;
  figures.RefusedOptedOut = fRefusedOptedOut;
  figures.RefusedBlocked = fRefusedBlocked;
  // Any exception from the read, not only a database error, is caught, so figures() returns
  // instead of throwing.
  try {
    read("figures", [&](TFbTransaction& t) REQUIRES(fCSStore) {
      const auto rows = query(t,
                              "select (select count(*) from NUMBER_OPTOUTS),"
                              " (select count(*) from NUMBER_BLOCKS) from RDB$DATABASE",
                              {});
      figures.OptOuts = rows.at(0).at(0).asInt64();
      figures.Blocks = rows.at(0).at(1).asInt64();
    });
  } catch (const std::exception&) {
    // the entries stay unknown (-1); the status shows the rest
  }
  return figures;
}
