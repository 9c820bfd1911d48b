#pragma once

#include "common/DateTime.h"
#include "firebird/FbConnection.h"
#include "platform/Locks.h"
#include "platform/StoppableThread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// How long the housekeeping keeps what the gateway stores, in days (0: for ever), and how it
// deletes the rest.
struct THousekeepingSettings {
  int KeepReceivedDays = 0; // received SMS (smsserver_in) that no unread copy refers to
  int KeepSentDays = 0;     // sent SMS (smsserver_out) of no message still queued or sending
  int KeepQueueDays = 90;   // ended messages of the outgoing queue, with their parts
  int KeepEventsDays = 90;  // webhook events delivered, and dead letters
  int BatchRows = 500;      // rows deleted per transaction (1 to IC_HOUSEKEEPINGMAXBATCH)
  std::chrono::milliseconds Interval{std::chrono::hours(1)}; // between two runs of start()
};
inline constexpr int IC_HOUSEKEEPINGMAXBATCH = 1000;

// The tables the housekeeping deletes from, for its counts. The word index of the message
// lists follows the received and sent SMS through its triggers and is not counted.
enum THousekeepingTable {
  htReceived,
  htSent,
  htQueue,
  htQueueParts,
  htEvents,
  htSMPPWishes,
  htSMPPReceipts
};
inline constexpr std::size_t IC_HOUSEKEEPINGTABLES = 7;
// The table's name as the log and the metrics give it: "smsserver_in", "smsserver_out",
// "smsserver_queue", "smsserver_queueparts", "api_events".
const char* housekeepingTableName(THousekeepingTable aTable);
using THousekeepingCounts = std::array<std::uint64_t, IC_HOUSEKEEPINGTABLES>;

// How a run ended.
enum THousekeepingOutcome {
  hoDone,        // every table was looked at
  hoBusy,        // another gateway process runs it now: this round is left to it
  hoUnavailable, // the database could not be reached (logged)
  hoStopped      // cut short by a stop between two batches
};
struct THousekeepingRun {
  THousekeepingOutcome Outcome = hoUnavailable;
  THousekeepingCounts Deleted{}; // by this run
};

// Deletes what the gateway keeps no longer: received SMS older than KeepReceivedDays (by their
// receive time) that no account's unread queue still holds, sent SMS older than KeepSentDays
// (by their time of sending) whose message is not queued or being sent, ended messages of the
// outgoing queue (sent, delivered, failed, expired, cancelled, uncertain) created longer than
// KeepQueueDays ago with their parts, and webhook events delivered or on the dead-letter list
// (by their delivery, or the start of their last round of tries) longer than KeepEventsDays
// ago. The unread queues, messages queued or being sent and pending events are never touched.
// The words of a deleted SMS leave the word index in its transaction (the index's triggers).
//
// A run opens a connection of its own and closes it at its end: it never waits for the core's
// database lock nor holds it, so that no sender and no received SMS waits for it. It deletes
// at most BatchRows rows a transaction, each a short no-wait transaction committed at once,
// so that a row another transaction holds (a late status report of an old message) ends that
// table's work for this run instead of waiting; the next run goes on. One line per table is
// logged (info) when a run deleted anything from it.
//
// Several gateway processes on one database: a run first holds the one row of
// SMSSERVER_HOUSEKEEPING with an update in a no-wait transaction of its own, kept open until
// the run ends (the batches commit in other transactions). A process that finds the row held
// leaves this round to the holder (hoBusy); a process that dies mid-run lets go of it with its
// connection. Times are UTC, from the clock given.
// Threads: configure, start and stop on the owner's thread; runOnce on any (runs take turns:
// fCSRun, held for a whole run, is a leaf apart from the logger); deletedTotals anywhere.
class TDatabaseHousekeeper {
public:
  using TClock = std::function<TDateTime()>;
  using TStopRequest = std::function<bool()>;

  explicit TDatabaseHousekeeper(TClock aClock = {});
  ~TDatabaseHousekeeper();
  TDatabaseHousekeeper(const TDatabaseHousekeeper&) = delete;
  TDatabaseHousekeeper& operator=(const TDatabaseHousekeeper&) = delete;

  // The database, the name of this process (as the row of SMSSERVER_HOUSEKEEPING shows it)
  // and what is kept; for the next run.
  void configure(const TFbConnectionSettings& aConnection, const std::string& aOwner,
                 const THousekeepingSettings& aSettings) EXCLUDES(fCSRun);
  // One run now on the caller's thread. aStopRequested is asked between two batches; true
  // ends the run there (hoStopped).
  THousekeepingRun runOnce(const TStopRequest& aStopRequested = {}) EXCLUDES(fCSRun);
  // Runs once now and then every Interval on a thread of its own until stop(), which cuts a
  // run short after its current batch and a pause at once.
  void start() EXCLUDES(fCSRun);
  void stop() { fThread.stop(); }
  // The rows deleted since this object was made, by table.
  THousekeepingCounts deletedTotals() const;

private:
  TClock fClock;
  TCriticalSection fCSRun;
  TFbConnectionSettings fConnection GUARDED_BY(fCSRun);
  std::string fOwner GUARDED_BY(fCSRun);
  THousekeepingSettings fSettings GUARDED_BY(fCSRun);
  std::array<std::atomic<std::uint64_t>, IC_HOUSEKEEPINGTABLES> fTotals{};
  TStoppableThread fThread; // last: its body uses the rest
};
