// The outgoing queue in the Firebird database, on the embedded engine and on the server.
#include "queue/SMSQueueDatabase.h"

#include "firebird/FbConnection.h"
#include "firebird/FbStatement.h"
#include "store/BizDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using dbtest::TDbEngine;

// Every test time is an offset from this moment. Its 250 ms make the milliseconds part of each
// stored time's equality check.
const TDateTime IC_START = TDateTime::encode(2026, 5, 6, 7, 8, 9, 250);

// at(n) is IC_START moved by n seconds, computed in 64-bit milliseconds. For example, at(-60) is
// one minute before IC_START and at(3600) is one hour after.
TDateTime at(int aSeconds) {
  return TDateTime::fromMilliseconds(IC_START.totalMilliseconds() + aSeconds * 1000LL);
}

// Builds a text message that is due at IC_START, valid until at(3600) and not waiting. It has
// aParts empty parts numbered from 1 and belongs to account 2 unless another account is given.
TQueuedSMS message(const std::string& aText, int aParts = 1, const std::string& aClientRef = "",
                   int aAccount = 2) {
  TQueuedSMS m;
  m.AccountId = aAccount;
  m.ClientRef = aClientRef;
  m.Kind = qkText;
  m.Receiver = "491711234567";
  m.Text = aText;
  m.ConcatReference = 17;
  m.Waiting = false;
  m.StatusReport = true;
  m.Created = IC_START;
  m.Expires = at(3600);
  m.NextAttempt = IC_START;
  for (int i = 1; i <= aParts; ++i) {
    TQueuedSMSPart part;
    part.Number = i;
    m.Parts.push_back(part);
  }
  return m;
}

class SMSQueueDatabaseTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    // The connection is made only for a test the base fixture did not skip; TearDown disconnects
    // only what is connected.
    if (!IsSkipped()) {
      fDatabase.connect(fDb->settings());
    }
  }
  void TearDown() override {
    if (fDatabase.isConnected()) {
      fDatabase.disconnect();
    }
  }
  std::int64_t enqueue(const TQueuedSMS& aMessage) {
    // The clientref window starts a day before IC_START, so a message of an earlier enqueue with
    // the same clientref would be within it. Every helper call expects acceptance and returns the
    // new id.
    const TEnqueueResult result = fQueue.enqueue(aMessage, at(-24 * 3600));
    EXPECT_EQ(result.Status, esAccepted);
    return result.Message.Id;
  }
  TQueuedSMS loaded(std::int64_t aId) {
    TQueuedSMS m;
    EXPECT_TRUE(fQueue.load(aId, m)) << aId;
    return m;
  }
  // The message due first, claimed with its first part as the sender does.
  TQueuedSMS claim(TDateTime aNow, bool aWaitingOnly = false) {
    TQueuedSMS m;
    EXPECT_EQ(fQueue.nextDueMessage(aNow, aWaitingOnly, "host:8989", {}, m), drFound);
    // The claim's owner matches the process that looked, and its lease runs until at(300), long
    // past the times most tests use.
    EXPECT_EQ(fQueue.claimPart(m.Id, 1, "00AA", {"host:8989", at(300), 1, "modem1"}), clClaimed);
    return m;
  }

  // A second connection to the test database, as another gateway process holds one.
  std::unique_ptr<TFbDatabase> otherProcess() {
    auto other = std::make_unique<TFbDatabase>();
    other->setDatabaseName(fDb->connectionName());
    // Uses the same connection parameters as the fixture's database, so both connections reach one
    // database as separate attachments.
    other->params() = fbConnectionParams(fDb->settings());
    other->open();
    return other;
  }

  // Another process's transaction that changed the message's row (aSet) and holds it until
  // release() or its end.
  class THeldRow {
  public:
    // Runs the update in a transaction that is left open, so the changed row stays locked against
    // other writers until release or destruction. aSet is pasted into the SQL as given.
    THeldRow(std::unique_ptr<TFbDatabase> aConnection, const std::string& aSet, std::int64_t aId)
        : fConnection(std::move(aConnection)), fTransaction(fConnection.get()) {
      fTransaction.startTransaction();
      TFbStatement update(fConnection.get(), &fTransaction);
      update.setSQL("update SMSSERVER_QUEUE set " + aSet + " where ID = " + std::to_string(aId));
      update.execQuery();
    }
    // Rolls back before closing, so the held change never reaches the database.
    ~THeldRow() {
      release();
      fConnection->close();
    }
    THeldRow(const THeldRow&) = delete;
    THeldRow& operator=(const THeldRow&) = delete;
    // Rolls back only while the transaction is still open, so release() may be called first and
    // the destructor then does nothing more to it.
    void release() {
      if (fTransaction.inTransaction()) {
        fTransaction.rollback();
      }
    }

  private:
    std::unique_ptr<TFbDatabase> fConnection;
    TFbTransaction fTransaction;
  };
  std::unique_ptr<THeldRow> holdRow(const std::string& aSet, std::int64_t aId) {
    return std::make_unique<THeldRow>(otherProcess(), aSet, aId);
  }

  TBizDatabase fDatabase;
  // Declared after fDatabase, so the queue is built on an already constructed database object;
  // swapping the two members would change that.
  TSMSQueueDatabase fQueue{fDatabase};
};

TEST_P(SMSQueueDatabaseTest, MessagesTakeKeysOfTheGeneratorAtInsertAndKeepTheirFields) {
  TQueuedSMS first = message("Hallo", 3, "order-1");
  first.Waiting = true;
  first.Priority = IC_HIGHPRIORITY;
  first.SendAt = at(60);
  const std::int64_t one = enqueue(first);
  // Another process takes keys meanwhile: the next insert follows the generator.
  fDb->exec("select GEN_ID(SMSSERVER_QUEUE_GEN, 5) from RDB$DATABASE");
  // Account -1 is the value the assertion below ties to messages of the send page.
  TQueuedSMS second = message("Daten", 1, "", -1);
  second.Kind = qkPush;
  second.Text = "0102";
  const std::int64_t two = enqueue(second);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 7);

  const TQueuedSMS back = loaded(one);
  EXPECT_EQ(back.AccountId, 2);
  EXPECT_EQ(back.ClientRef, "order-1");
  EXPECT_EQ(back.State, qsQueued);
  EXPECT_EQ(back.Kind, qkText);
  EXPECT_EQ(back.Receiver, "491711234567");
  EXPECT_EQ(back.Text, "Hallo");
  EXPECT_EQ(back.ConcatReference, 17);
  EXPECT_TRUE(back.Waiting);
  EXPECT_TRUE(back.StatusReport);
  EXPECT_EQ(back.Created, IC_START);
  EXPECT_EQ(back.Expires, at(3600));
  EXPECT_EQ(back.NextAttempt, IC_START);
  EXPECT_EQ(back.Attempts, 0);
  EXPECT_FALSE(back.SentAt);
  EXPECT_EQ(back.Priority, IC_HIGHPRIORITY);
  EXPECT_EQ(back.SendAt, at(60));
  EXPECT_TRUE(back.TakenBy.empty()) << "no modem took it yet";
  ASSERT_EQ(back.Parts.size(), 3u);
  EXPECT_EQ(back.Parts[2].Number, 3);
  EXPECT_EQ(back.Parts[2].State, qpQueued);
  EXPECT_EQ(back.Parts[2].MessageReference, -1);
  const TQueuedSMS push = loaded(two);
  EXPECT_EQ(push.AccountId, -1) << "the send page's SMS has no account";
  EXPECT_EQ(push.Kind, qkPush);
  EXPECT_TRUE(push.ClientRef.empty());
  EXPECT_EQ(push.Priority, 0);
  EXPECT_FALSE(push.SendAt);
  // Both messages are still queued, so both count as open.
  EXPECT_EQ(fQueue.countOpen(), 2);
}

TEST_P(SMSQueueDatabaseTest, AClientrefNamesOneMessageOfItsAccountWhileItsWindowLasts) {
  const std::int64_t first = enqueue(message("Hallo", 1, "r1"));
  struct TCase {
    const char* Name;
    TQueuedSMS Message;
    TDateTime Since;
    TEnqueueStatus Status;
  };
  // A repeat means the same account, clientref and text within the window; it answers with the
  // first message's id. Changed text under the same clientref is a conflict. The same clientref
  // under account 3 is accepted, because a clientref is looked up per account.
  const TCase cases[] = {
      {"a repeat", message("Hallo", 1, "r1"), at(-60), esRepeated},
      {"another text", message("Hallo!", 1, "r1"), at(-60), esConflict},
      {"another account", message("Hallo", 1, "r1", 3), at(-60), esAccepted},
  };
  for (const TCase& c : cases) {
    const TEnqueueResult result = fQueue.enqueue(c.Message, c.Since);
    EXPECT_EQ(result.Status, c.Status) << c.Name;
    if (c.Status != esAccepted) {
      EXPECT_EQ(result.Message.Id, first) << c.Name;
    }
  }
  TQueuedSMS found;
  EXPECT_TRUE(fQueue.findByClientRef(2, "r1", at(-60), found));
  EXPECT_EQ(found.Id, first);
  // The first message was created at IC_START, before a window starting at at(1), so the lookup
  // misses it.
  EXPECT_FALSE(fQueue.findByClientRef(2, "r1", at(1), found)) << "created before the window";
  // Past its window the name goes to a new message.
  const TEnqueueResult renamed = fQueue.enqueue(message("Hallo", 1, "r1"), at(1));
  EXPECT_EQ(renamed.Status, esAccepted);
  EXPECT_TRUE(fQueue.findByClientRef(2, "r1", at(-60), found));
  EXPECT_EQ(found.Id, renamed.Message.Id);
  EXPECT_EQ(loaded(first).ClientRef, "r1") << "the old message keeps it for its status";
}

// Two processes take the same clientref at the same moment: the one whose insert meets the
// other's, not yet committed, waits for it and answers as its repeat.
TEST_P(SMSQueueDatabaseTest, AClientrefStoredByAnotherProcessAtTheSameMomentIsARepeat) {
  // The log capture lets the test see that enqueue reached its waiting path instead of only
  // checking the result.
  dbtest::TCapturedLog log;
  const std::unique_ptr<TFbDatabase> other = otherProcess();
  TFbTransaction storing(other.get());
  storing.startTransaction();
  TFbStatement insert(other.get(), &storing);
  // Inserts a row with the same account and client key through the other connection and leaves it
  // uncommitted. The fixture's enqueue therefore meets a row it cannot yet see as committed.
  insert.setSQL("insert into SMSSERVER_QUEUE (ID, ACCOUNTID, CLIENTREF, CLIENTKEY, STATE, KIND, "
                "RECEIVER, SMSTEXT, CONCATREF, WAITING, STATUSREPORT, CREATED, EXPIRES, "
                "NEXT_ATTEMPT, ATTEMPTS, ERRORCODE) values (GEN_ID(SMSSERVER_QUEUE_GEN, 1), 2, "
                "'race', '" +
                queueClientKey(2, "race") +
                "', 'queued', 'txt', '491711234567', 'Hallo', 17, 0, 1, current_timestamp, "
                "current_timestamp + 1, current_timestamp, 0, 0) returning ID");
  insert.execQuery();
  const std::int64_t first = insert.fieldByName("ID").asInt64();
  insert.close();

  TEnqueueResult result;
  // Runs on a thread because the enqueue is expected to block on the uncommitted row until the
  // other transaction commits.
  std::thread repeat([&] { result = fQueue.enqueue(message("Hallo", 1, "race"), at(-60)); });
  // Polls the log until the enqueue reports that it is waiting. Committing only after this makes
  // the test cover the wait, not a plain repeat of a committed row.
  const bool met = testsupport::waitFor([&] {
    return log.contains(KVLL_DEBUG, "smsqueue",
                        "clientref \"race\" is being stored by another request, its outcome "
                        "is awaited");
  });
  // The commit frees the waiting enqueue; the join then waits for its result.
  storing.commit();
  repeat.join();
  other->close();
  // Asserted only after the join and close, so the thread and the second connection have finished
  // even when the wait was never seen.
  ASSERT_TRUE(met) << log.dump();
  EXPECT_EQ(result.Status, esRepeated);
  EXPECT_EQ(result.Message.Id, first);
  // A single row shows the waiting enqueue inserted nothing of its own.
  EXPECT_EQ(fDb->scalar("select count(*) from SMSSERVER_QUEUE").asInteger(), 1);
}

TEST_P(SMSQueueDatabaseTest, AClaimTakesTheDueMessagesInOrderAndSkipsWhatAnotherProcessHolds) {
  TQueuedSMS late = message("late");
  late.NextAttempt = at(20);
  TQueuedSMS early = message("early");
  early.NextAttempt = at(5);
  TQueuedSMS waiting = message("waiting");
  waiting.NextAttempt = at(10);
  waiting.Waiting = true;
  TQueuedSMS future = message("future");
  future.NextAttempt = at(100);
  const std::int64_t lateId = enqueue(late);
  const std::int64_t earlyId = enqueue(early);
  const std::int64_t waitingId = enqueue(waiting);
  enqueue(future);
  // Of all messages, early has the smallest NextAttempt (at(5)), so the queue's next due time is
  // at(5).
  EXPECT_EQ(fQueue.nextDue(IC_START), at(5));

  // With waitingOnly set, only the waiting message qualifies, although early and late are due
  // before it.
  EXPECT_EQ(claim(at(30), true).Id, waitingId) << "only waiting ones";
  // Claiming part 1 of a message the same owner already holds renews its lease, to at(400) here.
  EXPECT_EQ(fQueue.claimPart(waitingId, 1, "00BB", {"host:8989", at(400), 1, "modem1"}), clClaimed)
      << "its own message: the lease is renewed";
  EXPECT_EQ(fQueue.claimPart(waitingId, 1, "00BB", {"other:8989", at(400), 1, "modem1"}), clTaken)
      << "another process's";
  // Another gateway on the same database is claiming the earliest message right now.
  const auto holding = holdRow("OWNER = 'other:8989'", earlyId);
  TQueuedSMS due;
  // The look without a reservation still finds early, the first due one. Only the claim meets the
  // locked row, and it answers clTaken without blocking.
  ASSERT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", {}, due), drFound);
  EXPECT_EQ(due.Id, earlyId);
  EXPECT_EQ(fQueue.claimPart(earlyId, 1, "00CC", {"host:8989", at(300), 1, "modem1"}), clTaken)
      << "no wait for the row the other one holds";
  holding->release();
  // After the rollback, early's row is free and unclaimed, so the helper's claim takes it.
  EXPECT_EQ(claim(at(30)).Id, earlyId) << "free again";
  EXPECT_EQ(fDb->scalar("select OWNER from SMSSERVER_QUEUE where ID = " + std::to_string(earlyId))
                .asString(),
            "host:8989");
  EXPECT_EQ(loaded(earlyId).State, qsSending);
  EXPECT_EQ(loaded(earlyId).Attempts, 1) << "the attempt is recorded with its hand-over";
  EXPECT_EQ(loaded(earlyId).TakenBy, "modem1") << "and the modem it was handed to";
  EXPECT_EQ(loaded(earlyId).Parts[0].State, qpSending);
  EXPECT_EQ(loaded(earlyId).Parts[0].PDU, "00AA");
  // With early claimed and waiting already claimed, late (due at(20)) is next; future is due only
  // at(100).
  EXPECT_EQ(claim(at(30)).Id, lateId);
  TQueuedSMS none;
  EXPECT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", {}, none), drNone)
      << "the future one is not due";
}

// A sender's outcome claims its next message in the same commit; an outcome that is refused
// claims nothing, and with nothing due the look says so.
TEST_P(SMSQueueDatabaseTest, AnOutcomeClaimsTheSendersNextMessageInItsCommit) {
  TQueuedSMS first = message("first");
  first.NextAttempt = at(1);
  TQueuedSMS second = message("second");
  second.NextAttempt = at(2);
  const std::int64_t firstId = enqueue(first);
  const std::int64_t secondId = enqueue(second);
  TDueFilter claiming;
  claiming.ReserveUntil = at(400);
  // Claim set asks nextDueMessage to claim the message it finds, so first is claimed by host in
  // this call.
  claiming.Claim = true;
  TQueuedSMS sent;
  ASSERT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", claiming, sent), drFound);
  ASSERT_EQ(sent.Id, firstId);
  sent.State = qsSent;
  // Each save gets a fresh record with Looked false and Result drNone, so the checks see only what
  // that save did.
  const auto next = [&] { return TNextClaim{at(30), "host:8989", claiming, false, drNone, {}}; };
  const auto ownerOf = [&](std::int64_t aId) {
    return fDb
        ->scalar("select coalesce(OWNER, '-') from SMSSERVER_QUEUE where ID = " +
                 std::to_string(aId))
        .asString();
  };

  TNextClaim refused = next();
  // The expected stored state qsQueued does not match first's stored sending state. The save is
  // refused, and it never looks for a next message.
  EXPECT_FALSE(fQueue.saveMessage(sent, qsQueued, std::nullopt, {}, &refused));
  EXPECT_FALSE(refused.Looked);
  EXPECT_EQ(ownerOf(secondId), "-") << "no claim without its outcome";

  TNextClaim taken = next();
  // The expected state matches, part 1 is marked sent, and the same commit claims second for host.
  ASSERT_TRUE(fQueue.saveMessage(sent, qsSending, std::nullopt, {{1, qpSent}}, &taken));
  EXPECT_TRUE(taken.Looked);
  ASSERT_EQ(taken.Result, drFound);
  EXPECT_EQ(taken.Message.Id, secondId);
  EXPECT_EQ(taken.Message.State, qsSending);
  ASSERT_EQ(taken.Message.Parts.size(), 1u);
  EXPECT_EQ(loaded(firstId).State, qsSent);
  EXPECT_EQ(loaded(secondId).State, qsSending) << "claimed in the outcome's commit";
  EXPECT_EQ(ownerOf(secondId), "host:8989");

  TQueuedSMS again = taken.Message;
  again.State = qsSent;
  TNextClaim none = next();
  // With both messages sent, the look still runs but finds nothing due.
  ASSERT_TRUE(fQueue.saveMessage(again, qsSending, std::nullopt, {{1, qpSent}}, &none));
  EXPECT_TRUE(none.Looked);
  EXPECT_EQ(none.Result, drNone) << "nothing left that is due";
}

// Two processes that hear of the same messages at the same moment each reserve one of their
// own while they look, instead of both going for the first at their modems.
TEST_P(SMSQueueDatabaseTest, ProcessesLookingAtOnceReserveDifferentMessages) {
  const std::int64_t first = enqueue(message("erste"));
  const std::int64_t second = enqueue(message("zweite"));
  // Reserved for 30 s from aSecond.
  const auto due = [&](const std::string& aOwner, int aSecond) {
    TDueFilter reserving;
    reserving.ReserveUntil = at(aSecond + 30);
    TQueuedSMS m;
    return fQueue.nextDueMessage(at(aSecond), false, aOwner, reserving, m) == drFound ? m.Id : -1;
  };
  EXPECT_EQ(due("host:8989", 30), first);
  EXPECT_EQ(due("other:8989", 30), second) << "the first is reserved for host";
  EXPECT_EQ(due("third:8989", 30), -1) << "both are reserved";
  // Both reservations were made at at(30) for 30 s, so the earliest one ends at at(60).
  EXPECT_EQ(fQueue.nextLeaseEnd("third:8989", at(30)), at(60)) << "when to look again";
  // At at(31), host's own reservation of first is still running but does not stop host from
  // finding first.
  EXPECT_EQ(due("host:8989", 31), first) << "its own reservation is no obstacle";
  EXPECT_EQ(fQueue.claimPart(first, 1, "00AA", {"host:8989", at(300), 1, "modem1"}), clClaimed);

  fQueue.releaseReservation(second, "other:8989"); // its modem did not try it
  // With other's reservation dropped, third reserves second at at(31), until at(61).
  EXPECT_EQ(due("third:8989", 31), second) << "released";
  // Third's reservation of second ended exactly at at(61), so other can reserve second again at
  // that moment.
  EXPECT_EQ(due("other:8989", 61), second) << "the reservation ended";

  // While another transaction holds the row, the reservation passes it by without waiting.
  const std::int64_t third = enqueue(message("dritte"));
  // At at(200), first is claimed until at(300), so fourth reserves second. Third is held, so fifth
  // finds nothing, and the held row is passed over without a wait.
  const auto holding = holdRow("ERRORCODE = 0", third);
  EXPECT_EQ(due("fourth:8989", 200), second);
  EXPECT_EQ(due("fifth:8989", 200), -1);
  holding->release();
  // Once released, third's row can be reserved by fifth.
  EXPECT_EQ(due("fifth:8989", 200), third);
  // Without a reservation asked for, another process's reservation still counts.
  TQueuedSMS m;
  // Second and third are reserved by fourth and fifth and first is claimed, so a look that
  // reserves nothing still finds no message.
  EXPECT_EQ(fQueue.nextDueMessage(at(200), false, "sixth:8989", {}, m), drNone);
}

// A claimed part is marked uncertain right before its Ctrl-Z, with the claim's lease renewed:
// only a part still sending, once, and only while the claim is still the caller's.
TEST_P(SMSQueueDatabaseTest, APartIsRecordedUncertainBeforeItsCtrlZWhileItsClaimHolds) {
  const std::int64_t id = enqueue(message("zwei Teile", 2));
  const TPartClaim mine{"host:8989", at(400), 1, "modem1"};
  // Part 1 has no claim yet, so no handing over can be recorded.
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 1, mine), hoLost) << "not claimed";
  ASSERT_EQ(claim(at(30)).Id, id);
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 1, {"other:8989", at(400), 1, "modem2"}), hoLost)
      << "another process's record";
  // Recording marks part 1 uncertain and moves the lease to the claim's at(400); part 2 stays
  // queued.
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 1, mine), hoRecorded);
  EXPECT_EQ(loaded(id).Parts[0].State, qpUncertain);
  EXPECT_EQ(loaded(id).Parts[1].State, qpQueued);
  EXPECT_EQ(fDb->scalar("select LEASE_END from SMSSERVER_QUEUE where ID = " + std::to_string(id))
                .asDateTime(),
            at(400))
      << "the lease renewed with it";
  // Part 1 is no longer sending, so a second record is refused.
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 1, mine), hoLost) << "once";
  // The send result settles the uncertain part, here with message reference 7.
  EXPECT_TRUE(fQueue.recordPartSent(id, 1, 7, at(31)));
  EXPECT_EQ(loaded(id).Parts[0].State, qpSent) << "its answer came";

  // Taken over by another process after its lease ended: no Ctrl-Z for the old owner.
  ASSERT_EQ(fQueue.claimPart(id, 2, "00BB", {"host:8989", at(60), 1, "modem1"}), clClaimed);
  ASSERT_EQ(fQueue.takeOverClaim(id, "other:8989", at(61), at(500)), clClaimed);
  // The claim now belongs to other, so the old owner's record is refused and part 2 stays sending.
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 2, mine), hoLost);
  EXPECT_EQ(loaded(id).Parts[1].State, qpSending);
  // While another transaction holds the row, nothing is written and nothing waits.
  const auto holding = holdRow("ERRORCODE = 0", id);
  // The locked row gives hoHeld without blocking and without writing.
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 2, {"other:8989", at(600), 1, "modem2"}), hoHeld);
  holding->release();
  // After the rollback, the same record by the claim's current owner succeeds.
  EXPECT_EQ(fQueue.recordPartHandingOver(id, 2, {"other:8989", at(600), 1, "modem2"}), hoRecorded);
}

TEST_P(SMSQueueDatabaseTest, AWaitingMessageIsSentOnlyByTheProcessWhoseClientWaits) {
  TQueuedSMS waiting = message("Wartet");
  waiting.Waiting = true;
  // WaitingAt names the process whose client waits. Only that process is expected to find the
  // message, and only it can give the message up as orphaned.
  waiting.WaitingAt = "other:8989";
  const std::int64_t waitingId = enqueue(waiting);
  TQueuedSMS none;
  EXPECT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", {}, none), drNone)
      << "another process's client waits for it";
  // Asking only for waiting messages does not help a process that is not named in WaitingAt.
  EXPECT_EQ(fQueue.nextDueMessage(at(30), true, "host:8989", {}, none), drNone);
  TQueuedSMS due;
  ASSERT_EQ(fQueue.nextDueMessage(at(30), true, "other:8989", {}, due), drFound);
  EXPECT_EQ(due.Id, waitingId);
  EXPECT_EQ(due.WaitingAt, "other:8989");
  EXPECT_TRUE(fQueue.orphanedWaitingMessages("host:8989", at(60)).empty())
      << "not this process's to give up";
  EXPECT_EQ(fQueue.orphanedWaitingMessages("other:8989", at(60)).size(), 1u);

  TQueuedSMS owned = message("Gehört dem Gateway");
  owned.Waiting = false;
  const std::int64_t ownedId = enqueue(owned);
  ASSERT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", {}, due), drFound);
  // A message that is not waiting has no process bound to it, so host finds it.
  EXPECT_EQ(due.Id, ownedId) << "a message the gateway owns goes with any process";
}

// A modem with send patterns is shown the due messages it may send, however many of another
// modem's come before them.
TEST_P(SMSQueueDatabaseTest, ADueMessageOfOneModemIsFoundBehindAnotherModemsBacklog) {
  // Six hundred due messages for receivers the filter rejects come before the modem's messages in
  // id order.
  for (int i = 0; i < 600; ++i) {
    enqueue(message("for a"));
  }
  TQueuedSMS mine = message("for b");
  mine.Receiver = "4930123";
  const std::int64_t mineId = enqueue(mine);
  TQueuedSMS named = message("named b");
  named.Modem = "b";
  named.NextAttempt = at(1);
  const std::int64_t namedId = enqueue(named);
  TDueFilter filter;
  filter.Modem = "b";
  filter.ReceiverPrefixes = std::vector<std::string>{"4930"};
  // Accepts mirrors the SQL filter: a message is accepted when it names a modem or its receiver
  // starts with 4930.
  filter.Accepts = [](const TQueuedSMS& aMessage) {
    return !aMessage.Modem.empty() || aMessage.Receiver.rfind("4930", 0) == 0;
  };
  TQueuedSMS due;
  // Mine is due at IC_START, before named at at(1), so with the prefix 4930 it is found first.
  ASSERT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", filter, due), drFound);
  EXPECT_EQ(due.Id, mineId);
  // The test expects an empty prefix list to leave only the message that names modem b, although
  // mine is due earlier.
  filter.ReceiverPrefixes = std::vector<std::string>{};
  ASSERT_EQ(fQueue.nextDueMessage(at(30), false, "host:8989", filter, due), drFound);
  EXPECT_EQ(due.Id, namedId) << "a message that names the modem whatever its receiver";
}

TEST_P(SMSQueueDatabaseTest, SavingAMessageWritesItsStateAndItsRowOfTheSentList) {
  // A row with ID 40 is inserted, and reconnecting moves the sent list's generator past it, so the
  // next sent row is expected to take 41.
  fDb->exec("insert into smsserver_out (ID) values (40)");
  fDatabase.disconnect();
  fDatabase.connect(fDb->settings()); // the generator of smsserver_out starts past 40
  const std::int64_t id = enqueue(message("Hallo", 2));
  TQueuedSMS m = claim(at(1));
  ASSERT_TRUE(fQueue.recordPartSent(id, 1, 12, at(2)));
  ASSERT_EQ(fQueue.claimPart(id, 2, "00BB", {"host:8989", at(400), 1, "modem1"}), clClaimed);
  m.State = qsQueued;
  m.Attempts = 1;
  m.ErrorCode = 42;
  m.ErrorText = "+CMS ERROR: 42 (congestion)";
  m.NextAttempt = at(11);
  TOutboxRow row;
  row.Recipient = m.Receiver;
  row.Text = m.Text;
  row.PDUs = "00AA";
  row.CreateDate = at(2);
  row.Status = "R";
  row.Errors = 42;
  // The stored state is sending, so expecting qsQueued makes the save refuse.
  EXPECT_FALSE(fQueue.saveMessage(m, qsQueued, row, {})) << "it is not queued";
  // The part change puts part 2 back to queued; the save also writes row 41 of the sent list and
  // ends the claim.
  ASSERT_TRUE(fQueue.saveMessage(m, qsSending, row, {{2, qpQueued}}));
  EXPECT_EQ(m.OutId, 41);
  const TQueuedSMS back = loaded(id);
  EXPECT_EQ(back.State, qsQueued);
  EXPECT_EQ(back.Attempts, 1);
  EXPECT_EQ(back.ErrorText, "+CMS ERROR: 42 (congestion)");
  EXPECT_EQ(back.NextAttempt, at(11));
  EXPECT_EQ(back.OutId, 41);
  EXPECT_EQ(back.Parts[0].State, qpSent);
  EXPECT_EQ(back.Parts[0].MessageReference, 12);
  EXPECT_EQ(back.Parts[0].PDU, "00AA");
  EXPECT_EQ(back.Parts[0].Sent, at(2));
  EXPECT_EQ(back.Parts[1].State, qpQueued);
  EXPECT_TRUE(fDb->scalar("select OWNER from SMSSERVER_QUEUE").isNull()) << "the claim ended";
  auto out = fDb->query("select SMSTYPE, RECIPIENT, SMSTEXT, STATUS, ERRORS, STATUS_REPORT, "
                        "SMSPDUDATA, CREATE_DATE from smsserver_out where ID = 41");
  ASSERT_EQ(out.size(), 1u);
  // SMSTYPE "O" and STATUS_REPORT 1 are expected to come from the save itself (StatusReport is
  // true), not from the row passed in.
  EXPECT_EQ(out[0], (std::vector<TSQLValue>{"O", "491711234567", "Hallo", "R", std::int64_t{42},
                                            std::int64_t{1}, "00AA", at(2)}));

  m.State = qsSent;
  m.SentAt = at(20);
  m.ErrorText.clear();
  row.Status = "S";
  row.Errors = 0;
  row.PDUs = "00AA 00CC";
  row.CreateDate = at(20);
  // The stored state is queued now, so the expected state changes to qsQueued. The save updates
  // row 41 instead of adding a row.
  ASSERT_TRUE(fQueue.saveMessage(m, qsQueued, row, {{2, qpSent, 13, at(20)}}));
  out = fDb->query("select ID, STATUS, ERRORS, SMSPDUDATA from smsserver_out where ID > 40");
  EXPECT_EQ(out, (std::vector<std::vector<TSQLValue>>{
                     {std::int64_t{41}, "S", std::int64_t{0}, "00AA 00CC"}}))
      << "one row per message, brought up to date";
  EXPECT_EQ(loaded(id).SentAt, at(20));
  EXPECT_EQ(loaded(id).Parts[1].State, qpSent) << "the last part with the message";
  EXPECT_EQ(loaded(id).Parts[1].MessageReference, 13);
  EXPECT_EQ(loaded(id).Parts[1].Sent, at(20));
  EXPECT_EQ(fQueue.countOpen(), 0);

  // Sent again by an administrator: due now, valid anew, no client waits for it.
  m.State = qsQueued;
  m.Waiting = !m.Waiting;
  m.Expires = at(90000);
  m.NextAttempt = at(30);
  // Expecting qsSent matches the stored state. Waiting, Expires and NextAttempt are all expected
  // to be written with the resend.
  ASSERT_TRUE(fQueue.saveMessage(m, qsSent, std::nullopt, {}));
  EXPECT_EQ(loaded(id).Waiting, m.Waiting);
  EXPECT_EQ(loaded(id).Expires, at(90000));
  EXPECT_EQ(loaded(id).NextAttempt, at(30));
}

TEST_P(SMSQueueDatabaseTest, TheQueuePageListsMessagesOfItsStatesNewestFirstWithTheirAccounts) {
  fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
            "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (2, 'anna', 'x', 'true', 3, "
            "current_timestamp, 0)");
  std::vector<std::int64_t> ids;
  ids.reserve(5);
  for (int i = 0; i < 5; ++i) {
    // Message 4 uses account 9, which has no ACCOUNTS row; the other messages use account 2, which
    // is named anna.
    ids.push_back(enqueue(message("Nr " + std::to_string(i), 1, "", i == 4 ? 9 : 2)));
  }
  // ids[1] failed, ids[2] sent: the others stay queued.
  for (const auto& [index, state] : {std::pair{1, qsFailed}, std::pair{2, qsSent}}) {
    TQueuedSMS m = loaded(ids[index]);
    m.State = state;
    ASSERT_TRUE(fQueue.saveMessage(m, qsQueued, std::nullopt, {}));
  }
  const std::vector<TQueuedSMSState> shown = {qsQueued, qsFailed};
  EXPECT_EQ(fQueue.countByStates(shown), 4);
  const auto all = fQueue.listByStates(shown, 0, 10);
  std::vector<std::int64_t> order;
  order.reserve(all.size());
  for (const auto& entry : all) {
    order.push_back(entry.Message.Id);
  }
  // The list is newest first by id. ids[2] is sent, so it falls outside the shown states.
  EXPECT_EQ(order, (std::vector<std::int64_t>{ids[4], ids[3], ids[1], ids[0]}));
  EXPECT_EQ(all[0].AccountName, "") << "an account that is gone";
  EXPECT_EQ(all[1].AccountName, "anna");
  EXPECT_EQ(all[2].Message.State, qsFailed);
  EXPECT_EQ(all[2].Message.Parts.size(), 1u);
  // Offset 2 and count 1 skip ids[4] and ids[3], leaving ids[1].
  const auto page = fQueue.listByStates(shown, 2, 1);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].Message.Id, ids[1]) << "the third newest";
  // An empty state list matches nothing.
  EXPECT_TRUE(fQueue.listByStates({}, 0, 10).empty());
}

TEST_P(SMSQueueDatabaseTest, AReportFindsTheMostRecentPartWaitingWithItsReference) {
  const std::int64_t older = enqueue(message("older"));
  const std::int64_t newer = enqueue(message("newer"));
  TQueuedSMS other = message("other number");
  other.Receiver = "4930123";
  const std::int64_t elsewhere = enqueue(other);
  // All three parts get message reference 0, at at(1), at(2) and at(3). Only the first two share
  // the receiver the report names.
  ASSERT_TRUE(fQueue.recordPartSent(older, 1, 0, at(1)));
  ASSERT_TRUE(fQueue.recordPartSent(newer, 1, 0, at(2)));
  ASSERT_TRUE(fQueue.recordPartSent(elsewhere, 1, 0, at(3)));
  std::int64_t id = 0;
  int part = 0;
  ASSERT_TRUE(fQueue.findReportedPart(0, "491711234567", id, part));
  // Of the parts waiting with reference 0 for this receiver, the one sent last (at(2)) wins.
  EXPECT_EQ(id, newer);
  EXPECT_EQ(part, 1);
  ASSERT_TRUE(fQueue.recordPartReport(newer, 1, qpDelivered, 0, at(9)));
  ASSERT_TRUE(fQueue.findReportedPart(0, "491711234567", id, part));
  EXPECT_EQ(id, older) << "the newer one has its report";
  // No part carries reference 1.
  EXPECT_FALSE(fQueue.findReportedPart(1, "491711234567", id, part));
  const TQueuedSMS reported = loaded(newer);
  EXPECT_EQ(reported.Parts[0].State, qpDelivered);
  EXPECT_EQ(reported.Parts[0].ReportStatus, 0);
  EXPECT_EQ(reported.Parts[0].Reported, at(9));
}

// A report that matches no sent part may settle an uncertain part: only the one part of its
// recipient whose message is still valid.
TEST_P(SMSQueueDatabaseTest, AReportFindsTheOneUncertainPartOfItsRecipientWhileItIsValid) {
  // Each call claims the only due message, the new one, because the ones made before are
  // uncertain. It then saves message and part as uncertain, expecting the stored sending state.
  const auto makeUncertain = [&](const std::string& aReceiver) {
    TQueuedSMS m = message("vielleicht");
    m.Receiver = aReceiver;
    const std::int64_t id = enqueue(m);
    TQueuedSMS claimed = claim(at(1));
    EXPECT_EQ(claimed.Id, id);
    claimed.State = qsUncertain;
    EXPECT_TRUE(fQueue.saveMessage(claimed, qsSending, std::nullopt, {{1, qpUncertain}}));
    return id;
  };
  std::int64_t id = 0;
  int part = 0;
  EXPECT_FALSE(fQueue.findUncertainPart("491711234567", at(10), id, part)) << "none yet";
  const std::int64_t first = makeUncertain("491711234567");
  (void)makeUncertain("4930123");
  ASSERT_TRUE(fQueue.findUncertainPart("491711234567", at(10), id, part));
  EXPECT_EQ(id, first);
  EXPECT_EQ(part, 1);
  // The message expires at at(3600), so at at(3601) its uncertain part no longer qualifies.
  EXPECT_FALSE(fQueue.findUncertainPart("491711234567", at(3601), id, part))
      << "its validity is over";
  (void)makeUncertain("491711234567");
  // A second uncertain part for the same receiver makes the lookup fail rather than pick one.
  EXPECT_FALSE(fQueue.findUncertainPart("491711234567", at(10), id, part))
      << "two candidates: the report cannot say which";
}

TEST_P(SMSQueueDatabaseTest, TheSenderFindsWhatExpiredAndWhatAnEndedProcessLeft) {
  TQueuedSMS expiring = message("expiring");
  expiring.Expires = at(10);
  const std::int64_t expiringId = enqueue(expiring);
  TQueuedSMS orphan = message("orphan");
  orphan.Waiting = true;
  const std::int64_t orphanId = enqueue(orphan);
  TQueuedSMS named = message("named", 1, "ref");
  named.Waiting = true;
  enqueue(named);
  const std::int64_t mine = enqueue(message("mine"));
  const std::int64_t leased = enqueue(message("leased"));
  // A message is never due later than its validity ends.
  fDb->exec("update SMSSERVER_QUEUE set NEXT_ATTEMPT = :0 where ID <> :1", {at(100), expiringId});
  fDb->exec("update SMSSERVER_QUEUE set STATE = 'sending', OWNER = 'host:8989', LEASE_END = :0 "
            "where ID = :1",
            {at(600), mine});
  fDb->exec("update SMSSERVER_QUEUE set STATE = 'sending', OWNER = 'other:8989', LEASE_END = :0 "
            "where ID = :1",
            {at(60), leased});

  // Expiring's validity ends exactly at at(10), and a query at that moment already reports it as
  // expired.
  std::vector<TQueuedSMS> found = fQueue.expiredMessages(at(10));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Id, expiringId);
  // Only orphan qualifies. Named is also waiting, but it has a clientref, and the test expects it
  // to be left alone.
  found = fQueue.orphanedWaitingMessages("host:8989", at(1));
  ASSERT_EQ(found.size(), 1u) << "a clientref's client can ask again";
  EXPECT_EQ(found[0].Id, orphanId);
  // Orphan was created at IC_START, which is not before a cutoff of IC_START itself.
  EXPECT_TRUE(fQueue.orphanedWaitingMessages("host:8989", IC_START).empty())
      << "only from before the start";
  // At at(30), host's own claim counts as abandoned, while other's claim still has its lease until
  // at(60).
  found = fQueue.abandonedClaims("host:8989", at(30));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Id, mine);
  EXPECT_EQ(fQueue.abandonedClaims("host:8989", at(61)).size(), 2u) << "the lease ended";

  TQueueCounts counts;
  ASSERT_TRUE(fQueue.counts(counts));
  // Three messages are queued (expiring, orphan and named) and two are sending (mine and leased).
  // All five are open.
  EXPECT_EQ(counts.States[qsQueued], 3);
  EXPECT_EQ(counts.States[qsSending], 2);
  EXPECT_EQ(counts.OldestQueued, IC_START);
  EXPECT_EQ(fQueue.countOpen(), 5);
}

// One account's backlog does not hold back another's message: the accounts with due messages
// take turns after the one served last (the send page's messages as -1), and within an account
// a message of high priority goes first.
TEST_P(SMSQueueDatabaseTest, TheAccountsTakeTurnsAndHighPriorityGoesFirstWithinOne) {
  // Flood 1 to 4 are due at at(1)…at(4) and urgent at at(20), all in account 2. Later is not due
  // before at(600), so it never appears.
  for (int i = 1; i <= 4; ++i) {
    TQueuedSMS flood = message("flood " + std::to_string(i));
    flood.NextAttempt = at(i);
    enqueue(flood);
  }
  TQueuedSMS urgent = message("urgent");
  urgent.NextAttempt = at(20);
  urgent.Priority = IC_HIGHPRIORITY;
  enqueue(urgent);
  TQueuedSMS single = message("single", 1, "", 3);
  single.NextAttempt = at(30);
  enqueue(single);
  TQueuedSMS page = message("page", 1, "", -1);
  page.NextAttempt = at(40);
  enqueue(page);
  TQueuedSMS later = message("not due", 1, "", 5);
  later.NextAttempt = at(600);
  enqueue(later);
  EXPECT_EQ(fQueue.countOpenOf(2), 5);
  EXPECT_EQ(fQueue.countOpenOf(3), 1);

  std::vector<std::string> order;
  TDueFilter filter;
  filter.LastAccount = 2; // the sender served account 2 last
  TQueuedSMS due;
  // Each found message is marked sent directly in SQL, so the next look moves on, and LastAccount
  // follows it.
  while (fQueue.nextDueMessage(at(60), false, "host:8989", filter, due) == drFound) {
    order.push_back(due.Text);
    filter.LastAccount = due.AccountId;
    fDb->exec("update SMSSERVER_QUEUE set STATE = 'sent' where ID = " + std::to_string(due.Id));
  }
  // After account 2 come account 3 (single), then, wrapping to the lowest, -1 (page), then account
  // 2 again. Within account 2, urgent goes before the floods despite being due later.
  EXPECT_EQ(order, (std::vector<std::string>{"single", "page", "urgent", "flood 1", "flood 2",
                                             "flood 3", "flood 4"}));
}

// A database whose queue was made before the priority, the schedule and the modem that took a
// message were kept gets their columns when the gateway connects.
TEST_P(SMSQueueDatabaseTest, AQueueWithoutItsLaterColumnsGetsThemAtConnect) {
  fDatabase.disconnect();
  // The index is dropped as well, and the test expects connect to recreate it together with the
  // three columns.
  fDb->exec("drop index IX_QUEUE_ACCOUNT");
  for (const char* column : {"PRIORITY", "SENDAT", "TAKENBY"}) {
    fDb->exec(std::string("alter table SMSSERVER_QUEUE drop ") + column);
  }
  fDatabase.connect(fDb->settings());
  TQueuedSMS scheduled = message("Hallo");
  scheduled.Priority = IC_HIGHPRIORITY;
  scheduled.SendAt = at(60);
  const std::int64_t id = enqueue(scheduled);
  EXPECT_EQ(loaded(id).Priority, IC_HIGHPRIORITY);
  EXPECT_EQ(loaded(id).SendAt, at(60));
  EXPECT_EQ(fDb->scalar("select count(*) from RDB$INDICES where RDB$INDEX_NAME = "
                        "'IX_QUEUE_ACCOUNT'")
                .asInteger(),
            1);
}

// A database made before the queue gets its tables when the gateway connects.
TEST_P(SMSQueueDatabaseTest, ADatabaseWithoutTheQueueGetsItAtConnect) {
  fDatabase.disconnect();
  // Parts go first, then the queue, then its sequence. A recreated sequence starts anew, so the
  // first id is 1.
  fDb->exec("drop table SMSSERVER_QUEUEPARTS");
  fDb->exec("drop table SMSSERVER_QUEUE");
  fDb->exec("drop sequence SMSSERVER_QUEUE_GEN");
  fDatabase.connect(fDb->settings());
  const std::int64_t id = enqueue(message("Hallo", 2, "r"));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(loaded(id).Parts.size(), 2u);
}

TEST_P(SMSQueueDatabaseTest, WithoutTheDatabaseNothingIsTakenAndNothingIsClaimed) {
  fDatabase.disconnect();
  // Each call answers with its own failure value: esNotConnected, drUnavailable, clFailed, false,
  // an empty time, and -1 for the count.
  EXPECT_EQ(fQueue.enqueue(message("Hallo"), IC_START).Status, esNotConnected);
  TQueuedSMS m;
  EXPECT_EQ(fQueue.nextDueMessage(IC_START, false, "host:8989", {}, m), drUnavailable);
  EXPECT_EQ(fQueue.claimPart(1, 1, "00", {"host:8989", at(300), 1, "modem1"}), clFailed);
  EXPECT_FALSE(fQueue.load(1, m));
  EXPECT_FALSE(fQueue.nextDue(IC_START));
  EXPECT_EQ(fQueue.countOpen(), -1);
  EXPECT_FALSE(fQueue.connected());
}

// A process that ends loses its claims when their lease ends: another takes each over once,
// while a claim its owner renews stands.
TEST_P(SMSQueueDatabaseTest, AnEndedLeaseIsTakenOverOnceAndARenewedOneStands) {
  const std::int64_t renewed = enqueue(message("renewed"));
  const std::int64_t abandoned = enqueue(message("abandoned"));
  ASSERT_EQ(fQueue.claimPart(renewed, 1, "00AA", {"a:8989", at(60), 1, "modem1"}), clClaimed);
  // Both claims belong to a and end at at(60).
  ASSERT_EQ(fQueue.claimPart(abandoned, 1, "00BB", {"a:8989", at(60), 1, "modem1"}), clClaimed);
  const auto expiredIds = [&](const std::string& aOwner, TDateTime aNow) {
    std::vector<std::int64_t> ids;
    for (const TQueuedSMS& m : fQueue.expiredClaims(aOwner, aNow)) {
      ids.push_back(m.Id);
    }
    return ids;
  };
  EXPECT_TRUE(expiredIds("b:8989", at(30)).empty()) << "the leases last";
  // At at(70), both leases have ended but no one took them over, so a renews both, until at(120).
  EXPECT_EQ(fQueue.renewClaims("a:8989", at(70), at(120)), 2);
  EXPECT_TRUE(expiredIds("b:8989", at(90)).empty()) << "renewed until 120";
  // An owner never sees its own claims as expired.
  EXPECT_EQ(expiredIds("a:8989", at(200)), std::vector<std::int64_t>{})
      << "a process's own claims are not taken over from itself";
  // At at(200), both leases, renewed only to at(120), have ended for b.
  EXPECT_EQ(expiredIds("b:8989", at(200)), (std::vector<std::int64_t>{renewed, abandoned}));

  // The leases end at at(120), and the test expects a renewal at at(100) to leave them as they
  // are.
  EXPECT_EQ(fQueue.renewClaims("a:8989", at(100), at(300)), 0) << "only leases ending soon";
  // B takes over abandoned with a lease until at(260); c then finds it already taken.
  EXPECT_EQ(fQueue.takeOverClaim(abandoned, "b:8989", at(200), at(260)), clClaimed);
  EXPECT_EQ(fQueue.takeOverClaim(abandoned, "c:8989", at(200), at(260)), clTaken)
      << "taken over once";
  EXPECT_EQ(fDb->scalar("select OWNER from SMSSERVER_QUEUE where ID = " + std::to_string(abandoned))
                .asString(),
            "b:8989");
  // Only renewed is still a's, since abandoned now belongs to b, so one lease is renewed, to
  // at(300).
  EXPECT_EQ(fQueue.renewClaims("a:8989", at(200), at(300)), 1) << "a keeps only its own";
  // Renewed's lease now runs until at(300), so at at(200) b cannot take it over.
  EXPECT_EQ(fQueue.takeOverClaim(renewed, "b:8989", at(200), at(260)), clTaken)
      << "its owner renewed it meanwhile";
}

// Every test runs once on the embedded engine and once on the server, named through engineName.
INSTANTIATE_TEST_SUITE_P(Engines, SMSQueueDatabaseTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
