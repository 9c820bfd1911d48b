// The word index of the message lists at connect: what a database of an older schema lacks of
// it is added, and the words of the rows stored before it existed are added in steps.
#include "firebird/FbError.h"
#include "firebird/PIBSql.h"
#include "logging/KvLogger.h"
#include "store/BizDatabase.h"
#include "store/SMSWords.h"

#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr const char* SC_MODULE = "connect.schema";
// Rows whose words one transaction adds: short enough that a process that stops loses little
// and that the lists' pages, which read beside it, wait for nothing.
constexpr int IC_WORDFILLBATCH = 2000;
// The fill logs its progress every so many rows.
constexpr int IC_WORDFILLLOGROWS = 50000;
// Seconds a process that has begun to fill waits for another's step, and how many such waits
// in a row it takes before it leaves the rest to the other.
constexpr int IC_WORDFILLWAIT = 10;
constexpr int IC_WORDFILLWAITS = 3;

// The system table lookup that finds a definition of that kind by name.
const char* lookupOf(const std::string& aKind) {
  if (aKind == "index") {
    return "select 1 from RDB$INDICES where RDB$INDEX_NAME = ?";
  }
  if (aKind == "procedure") {
    return "select 1 from RDB$PROCEDURES where RDB$PROCEDURE_NAME = ?";
  }
  if (aKind == "trigger") {
    return "select 1 from RDB$TRIGGERS where RDB$TRIGGER_NAME = ?";
  }
  return "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = ?";
}

bool definitionExists(TFbDatabase& aDatabase, const TSMSWordDefinition& aDefinition) {
  TFbTransaction transaction(&aDatabase);
  transaction.startTransaction();
  const bool found =
      !fbFirstRow(aDatabase, transaction, lookupOf(aDefinition.Kind), {aDefinition.Name}).empty();
  transaction.commit();
  return found;
}

// Makes one definition in a transaction of its own (a failed one is rolled back as it goes).
// Another gateway process connecting at the same time may make it first: then this one's attempt
// fails, finds it made and is content. Two processes making different definitions on the same
// tables at once can also deadlock, and the one the database picks fails with its definition
// not made: a failure is tried again a few times. False (logged, with the statement to run by
// hand) when it is still missing.
bool addDefinition(TFbDatabase& aDatabase, const TSMSWordDefinition& aDefinition) {
  constexpr int IC_ATTEMPTS = 3;
  constexpr auto IC_ATTEMPTPAUSE = std::chrono::milliseconds(200);
  for (int attempt = 1;; ++attempt) {
    TFbTransaction transaction(&aDatabase);
    try {
      transaction.startTransaction();
      fbExec(aDatabase, transaction, aDefinition.SQL, {});
      transaction.commit();
      Logger().info(SC_MODULE, "added the " + aDefinition.Kind + " " + aDefinition.Name +
                                   " of the message lists' word index");
      return true;
    } catch (const std::exception& e) {
      if (definitionExists(aDatabase, aDefinition)) {
        Logger().info(SC_MODULE, "the " + aDefinition.Kind + " " + aDefinition.Name +
                                     " of the word index was added by another process");
        return true;
      }
      if (attempt >= IC_ATTEMPTS) {
        Logger().error(SC_MODULE, "the database lacks the " + aDefinition.Kind + " " +
                                      aDefinition.Name + " of the message lists' word index: " +
                                      e.what() + "; run \"" + aDefinition.SQL + "\" on it");
        return false;
      }
    }
    std::this_thread::sleep_for(IC_ATTEMPTPAUSE);
  }
}

// Where the fill of a list stands.
struct TWordFillState {
  std::int64_t FilledTo = 0;
  bool Done = false;
};

std::optional<TWordFillState> readFillState(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                            const TSMSWordList& aList, bool aLock) {
  const auto row = fbFirstRow(aDatabase, aTransaction,
                              std::string("select FILLED_TO, DONE from SMSSERVER_WORDFILL where "
                                          "LIST = ?") +
                                  (aLock ? " with lock" : ""),
                              {aList.List});
  if (row.empty()) {
    return std::nullopt;
  }
  return TWordFillState{row[0].asInt64(), row[1].asInt64() != 0};
}

// The list's fill state, made (just below the smallest key of its table) when there is none.
// None when another process holds it.
std::optional<TWordFillState> startFill(TFbDatabase& aDatabase, const TSMSWordList& aList) {
  TFbTransaction transaction(&aDatabase);
  transaction.setLockTimeout(IC_FBNOWAIT);
  try {
    transaction.startTransaction();
    fbExec(aDatabase, transaction,
           std::string("insert into SMSSERVER_WORDFILL (LIST, FILLED_TO, DONE) select ?, "
                       "coalesce((select min(ID) from ") +
               aList.Table +
               "), 1) - 1, 0 from RDB$DATABASE where not exists "
               "(select 1 from SMSSERVER_WORDFILL where LIST = ?)",
           {aList.List, aList.List});
    auto state = readFillState(aDatabase, transaction, aList, false);
    transaction.commit();
    return state;
  } catch (const EFbError& e) {
    if (e.isLockConflict() || e.isUniqueViolation()) {
      return std::nullopt; // another process made it at the same moment
    }
    throw;
  }
}

// The rows of a list above the fill's key, for the progress lines.
std::int64_t rowsAbove(TFbDatabase& aDatabase, const TSMSWordList& aList, std::int64_t aKey) {
  TFbTransaction transaction(&aDatabase);
  transaction.setReadOnly(true);
  transaction.startTransaction();
  const auto row =
      fbFirstRow(aDatabase, transaction,
                 std::string("select count(*) from ") + aList.Table + " where ID > ?", {aKey});
  transaction.commit();
  return row.empty() ? 0 : row[0].asInt64();
}

enum class TWordFillStep { wfsAdded, wfsDone, wfsBusy };

// Adds the words of the next IC_WORDFILLBATCH rows of a list that have none, and moves the
// fill state on, in one transaction that holds the state row: two processes never add the
// same row's words, and a process that stops leaves the state where its last step ended.
// aWait: wait a while for another process's step instead of reporting it at once.
TWordFillStep fillStep(TFbDatabase& aDatabase, const TSMSWordList& aList, bool aWait,
                       std::int64_t& aRows) {
  TFbTransaction transaction(&aDatabase);
  transaction.setLockTimeout(aWait ? IC_WORDFILLWAIT : IC_FBNOWAIT);
  try {
    transaction.startTransaction();
    const auto state = readFillState(aDatabase, transaction, aList, true);
    if (!state || state->Done) {
      transaction.commit();
      return TWordFillStep::wfsDone;
    }
    const std::string table = aList.Table;
    const auto batch = fbFirstRow(aDatabase, transaction,
                                  "select count(*), max(ID) from (select first " +
                                      std::to_string(IC_WORDFILLBATCH) + " ID from " + table +
                                      " where ID > ? order by ID)",
                                  {state->FilledTo});
    if (batch.empty() || batch[0].asInt64() == 0) {
      fbExec(aDatabase, transaction, "update SMSSERVER_WORDFILL set DONE = 1 where LIST = ?",
             {aList.List});
      transaction.commit();
      return TWordFillStep::wfsDone;
    }
    const std::int64_t last = batch[1].asInt64();
    fbExec(aDatabase, transaction,
           "insert into SMSSERVER_WORDS (LIST, SMSID, WORD) select distinct ?, t.ID, w.WORD from " +
               table +
               " t left join SMSSERVER_WORDS_OF(t.SMSTEXT) w on 1 = 1 where t.ID > ? and "
               "t.ID <= ? and w.WORD is not null and not exists (select 1 from SMSSERVER_WORDS x "
               "where x.LIST = ? and x.SMSID = t.ID)",
           {aList.List, state->FilledTo, last, aList.List});
    fbExec(aDatabase, transaction, "update SMSSERVER_WORDFILL set FILLED_TO = ? where LIST = ?",
           {last, aList.List});
    transaction.commit();
    aRows = batch[0].asInt64();
    return TWordFillStep::wfsAdded;
  } catch (const EFbError& e) {
    if (e.isLockConflict()) {
      return TWordFillStep::wfsBusy;
    }
    throw;
  }
}

// Adds the words of the rows a list held before its trigger, logging the progress. Processes
// that connect at once take steps in turn: one that finds another's step under way before it
// took one of its own leaves the fill to it; one that has taken steps waits and goes on.
void fillWords(TFbDatabase& aDatabase, const TSMSWordList& aList) {
  const std::optional<TWordFillState> state = startFill(aDatabase, aList);
  if (state && state->Done) {
    return;
  }
  const std::string table = aList.Table;
  const std::int64_t total = state ? rowsAbove(aDatabase, aList, state->FilledTo) : 0;
  if (total > 0) {
    Logger().info(SC_MODULE, "adding the words of " + std::to_string(total) + " SMS of " + table +
                                 " to the word index of the text search; the search finds "
                                 "them once this is done");
  }
  std::int64_t added = 0;
  std::int64_t logged = 0;
  int waits = 0;
  for (;;) {
    std::int64_t rows = 0;
    switch (fillStep(aDatabase, aList, added > 0, rows)) {
    case TWordFillStep::wfsBusy:
      if (added == 0 || ++waits >= IC_WORDFILLWAITS) {
        Logger().info(SC_MODULE, "another gateway process adds the words of " + table +
                                     " to the word index; this one goes on without waiting");
        return;
      }
      break;
    case TWordFillStep::wfsDone:
      if (added > 0) {
        Logger().info(SC_MODULE, "the word index of " + table + " is complete: the words of " +
                                     std::to_string(added) + " SMS were added");
      }
      return;
    case TWordFillStep::wfsAdded:
      waits = 0;
      added += rows;
      if (added - logged >= IC_WORDFILLLOGROWS) {
        logged = added;
        Logger().info(SC_MODULE, "added the words of " + std::to_string(added) + " of " +
                                     std::to_string(total) + " SMS of " + table +
                                     " to the word index");
      }
      break;
    }
  }
}

} // namespace

void TBizDatabase::upgradeWordIndex() {
  try {
    std::vector<TSMSWordDefinition> missing;
    for (TSMSWordDefinition& definition : smsWordDefinitions()) {
      if (!definitionExists(IBBizDatabase, definition)) {
        missing.push_back(std::move(definition));
      }
    }
    for (const TSMSWordDefinition& definition : missing) {
      if (!addDefinition(IBBizDatabase, definition)) {
        return; // what follows builds on it
      }
    }
    for (const TSMSWordList& list : SC_SMSWORDLISTS) {
      fillWords(IBBizDatabase, list);
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, std::string("the word index of the message lists could not be "
                                          "readied (the next connect tries again): ") +
                                  e.what());
  }
}
