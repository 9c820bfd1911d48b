/*
 * Tests the event layer in two parts: building an event block and reading its counts back without
 * a database, then a listener on a real database that reports named events through callbacks.
 * TEventLog collects those callbacks under a lock and lets the test thread wait, with a deadline,
 * until a count or the listening signal arrives. Each database test starts the listener, posts
 * events from other attachments and then waits on the log instead of sleeping.
 */
#include "firebird/FbEvents.h"

#include "firebird/FbStatement.h"
#include "platform/Locks.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace {

using dbtest::TDbEngine;

TEST(FbEventBlockTest, CountsAreReadBackInTheOrderOfTheNames) {
  const std::string block = fbEventBlock({"A", "QUEUE"}, {1, 0x01020304});
  EXPECT_EQ(block, std::string("\x01\x01"
                               "A\x01\0\0\0\x05"
                               "QUEUE\x04\x03\x02\x01",
                               17));
  EXPECT_EQ(fbEventCounts(block), (std::vector<std::uint32_t>{1, 0x01020304}));
  // Each damaged block names how many counts fbEventCounts still returns: a block cut inside its
  // second entry yields only the first, and an empty block or one of another version yields none.
  struct TCase {
    const char* what;
    std::string block;
    std::size_t counts;
  };
  const TCase cases[] = {{"empty", "", 0},
                         {"another version",
                          "\x02\x01"
                          "A" +
                              std::string(4, '\0'),
                          0},
                         {"a count cut short", block.substr(0, block.size() - 1), 1},
                         {"a name cut short", block.substr(0, 9), 1}};
  for (const TCase& c : cases) {
    EXPECT_EQ(fbEventCounts(c.block).size(), c.counts) << c.what;
  }
  // A 300-character name is cut to 255 characters, so the block has the size of one such name plus
  // the fixed bytes the expression adds.
  EXPECT_EQ(fbEventBlock({std::string(300, 'n')}).size(), 1u + 1 + 255 + 4); // a name is cut
}

// What a listener reported, waited for on a condition.
class TEventLog {
public:
  // Both callbacks run on the listener's thread; each changes the log under fCS and wakes every
  // waiter only after the lock is released, so a woken waiter does not block on it again.
  void attach(TFbEventListener& aListener) {
    aListener.OnEvent = [this](const std::string& aName, std::uint32_t aCount) {
      {
        TScopedLock lock(fCS);
        fCounts[aName] += aCount;
      }
      fChanged.notifyAll();
    };
    aListener.OnListening = [this] {
      {
        TScopedLock lock(fCS);
        ++fListening;
      }
      fChanged.notifyAll();
    };
  }
  // Counts add up over all events of a name, so a caller waits for a running total; indexing
  // fCounts inserts a zero for a name not yet seen.
  bool waitForCount(const std::string& aName, std::uint32_t aAtLeast) {
    return waitUntil([&]() REQUIRES(fCS) { return fCounts[aName] >= aAtLeast; });
  }
  bool waitListening() {
    return waitUntil([&]() REQUIRES(fCS) { return fListening > 0; });
  }
  std::uint32_t count(const std::string& aName) {
    TScopedLock lock(fCS);
    return fCounts[aName];
  }

private:
  template <typename F>
  bool waitUntil(F aCondition) {
    // One deadline of 20 seconds covers every wake-up, so unrelated notifications do not extend
    // the wait; on timeout the condition is checked once more, so a change that came at the
    // deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TUniqueLock lock(fCS);
    while (!aCondition()) {
      if (!fChanged.waitUntil(lock, deadline)) {
        return aCondition();
      }
    }
    return true;
  }

  TCriticalSection fCS;
  TConditionVariable fChanged;
  std::map<std::string, std::uint32_t> fCounts GUARDED_BY(fCS);
  int fListening GUARDED_BY(fCS) = 0;
};

class FbEventsTest : public dbtest::TDatabaseTest {
protected:
  // When the engine is unavailable the base setup skips the test and this returns before the
  // listener is built.
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    fListener = std::make_unique<TFbEventListener>(
        fDb->settings(), std::vector<std::string>{"SMS_QUEUED", "SMS_OTHER"});
    fLog.attach(*fListener);
  }
  // An event posted before the listener is registered is not reported, so each test waits for
  // OnListening before posting anything.
  void startListening() {
    fListener->start();
    ASSERT_TRUE(fLog.waitListening());
    EXPECT_TRUE(fListener->isListening());
  }
  void post(const std::string& aName) {
    // The name is spliced into the SQL text between quotes, so it must contain no quote itself.
    fDb->exec("execute block as begin post_event '" + aName + "'; end");
  }

  TEventLog fLog;
  std::unique_ptr<TFbEventListener> fListener;
};

TEST_P(FbEventsTest, AnEventPostedAndCommittedByAnotherAttachmentArrives) {
  startListening();
  post("SMS_QUEUED");
  ASSERT_TRUE(fLog.waitForCount("SMS_QUEUED", 1));
  post("SMS_QUEUED");
  // Waiting for a total of 2 shows that the listener went on listening after the first event.
  ASSERT_TRUE(fLog.waitForCount("SMS_QUEUED", 2)); // queued again after each
  EXPECT_EQ(fLog.count("SMS_OTHER"), 0u);
  fListener->stop();
  EXPECT_FALSE(fListener->isListening());
}

TEST_P(FbEventsTest, AnInsertPostsThroughItsTrigger) {
  fDb->exec("create table QUEUED (ID integer)");
  fDb->exec("create trigger QUEUED_AI for QUEUED after insert as begin post_event 'SMS_QUEUED'; "
            "end");
  startListening();
  fDb->exec("insert into QUEUED (ID) values (1)");
  EXPECT_TRUE(fLog.waitForCount("SMS_QUEUED", 1));
}

// Only what commits is told, and only what is posted while listening: what was posted before
// is no event (a listener that starts looks for itself).
TEST_P(FbEventsTest, RolledBackAndEarlierPostsAreNotTold) {
  post("SMS_QUEUED"); // before the listener
  startListening();
  // A separate attachment whose transaction posts the event and then rolls back.
  TFbDatabase other;
  other.setDatabaseName(fDb->connectionName());
  other.params() = fbConnectionParams(fDb->settings());
  other.open();
  TFbTransaction transaction(&other);
  transaction.startTransaction();
  {
    TFbStatement statement(&other, &transaction);
    statement.setSQL("execute block as begin post_event 'SMS_QUEUED'; end");
    statement.execQuery();
  }
  transaction.rollback();
  post("SMS_OTHER"); // after the rollback: when it has arrived, the other would have too
  ASSERT_TRUE(fLog.waitForCount("SMS_OTHER", 1));
  EXPECT_EQ(fLog.count("SMS_QUEUED"), 0u);
}

// Each database test runs once on the embedded engine and once on a server.
INSTANTIATE_TEST_SUITE_P(Engines, FbEventsTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
