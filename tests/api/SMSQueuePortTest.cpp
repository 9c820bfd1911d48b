// The JSON API on the gateway's outgoing queue in the database: its messages are the queue's,
// owned by the gateway, and the queue's states reach the API.
#include "api/SMSQueuePort.h"

#include "queue/SMSQueueDatabase.h"
#include "store/BizDatabase.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TDbEngine;

// Adds whole minutes by way of milliseconds. The 64-bit literal keeps the product in 64 bits, so
// 60 minutes adds 3,600,000 ms to the time's total.
TDateTime minutesAfter(TDateTime aTime, int aMinutes) {
  return TDateTime::fromMilliseconds(aTime.totalMilliseconds() + aMinutes * 60'000LL);
}

// Each test builds the real chain over a test database: connection, queue store, queue and port.
// Every state the port reports through OnStateChanged is recorded in fChanges.
class TSMSQueuePortTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    // When the base class skipped this engine, the chain is not built and the test body does not
    // run.
    if (IsSkipped()) {
      return;
    }
    fDatabase.connect(fDb->settings());
    // The store, the queue and the port each hold a reference to the one built before it, so they
    // must be built in this order.
    fStore = std::make_unique<TSMSQueueDatabase>(fDatabase);
    fQueue = std::make_unique<TSMSQueue>(*fStore);
    fPort = std::make_unique<TSMSQueuePort>(*fQueue);
    // Keeps the reported states in the order they came, so a test can check both which changes
    // were told and how many.
    fPort->OnStateChanged = [this](const TQueuedMessage& aMessage) {
      fChanges.push_back(aMessage.State);
    };
  }
  void TearDown() override {
    // Released in the reverse order of SetUp, port first, so nothing outlives an object it refers
    // to.
    fPort.reset();
    fQueue.reset();
    fStore.reset();
    fDatabase.disconnect();
  }

  // A text message for account 1 to a fixed receiver. The client reference is empty unless a test
  // names one.
  TQueueMessageRequest text(const std::string& aText, const std::string& aClientRef = {}) {
    TQueueMessageRequest request;
    request.AccountId = 1;
    request.Message.To = "491711234567";
    request.Message.Text = aText;
    request.Message.ClientRef = aClientRef;
    return request;
  }

  TBizDatabase fDatabase;
  std::unique_ptr<TSMSQueueDatabase> fStore;
  std::unique_ptr<TSMSQueue> fQueue;
  std::unique_ptr<TSMSQueuePort> fPort;
  std::vector<std::string> fChanges;
};

TEST_P(TSMSQueuePortTest, MessagesAreQueuedFoundListedAndCancelled) {
  using TOutcome = TApiEnqueueResult::TOutcome;
  const TApiEnqueueResult first = fPort->enqueue(text("Hallo", "r-1"));
  ASSERT_EQ(first.Outcome, TOutcome::Queued);
  EXPECT_GT(first.Message.Id, 0);
  EXPECT_EQ(first.Message.State, "queued");
  EXPECT_EQ(first.Message.Parts, 1);
  EXPECT_EQ(first.Message.Encoding, "gsm7");
  EXPECT_EQ(first.Message.PartStates, std::vector<std::string>{"queued"});
  EXPECT_TRUE(first.Message.Modem.empty()) << "not sent yet";

  // The same text under the same client reference counts as a repeat and returns the first
  // message's id instead of queueing a second one. Different text under a reference already taken
  // is refused.
  const TApiEnqueueResult repeat = fPort->enqueue(text("Hallo", "r-1"));
  EXPECT_EQ(repeat.Outcome, TOutcome::Repeated);
  EXPECT_EQ(repeat.Message.Id, first.Message.Id);
  EXPECT_EQ(fPort->enqueue(text("Anders", "r-1")).Outcome, TOutcome::ClientRefTaken);

  // A binary message starts from an empty text request and sets Kind and Data instead.
  TQueueMessageRequest data = text("");
  data.Message.Kind = TApiMessageRequest::TKind::Binary;
  data.Message.Data = {0x01, 0xAB};
  const TApiEnqueueResult binary = fPort->enqueue(data);
  ASSERT_EQ(binary.Outcome, TOutcome::Queued);
  EXPECT_EQ(binary.Message.Encoding, "8bit");
  TQueuedSMS stored;
  ASSERT_TRUE(fQueue->find(binary.Message.Id, stored));
  // The bytes are kept in the stored Text as their hex digits.
  EXPECT_EQ(stored.Text, "01AB");
  EXPECT_FALSE(stored.Waiting) << "the gateway owns an API message and retries it";

  const auto found = fPort->find(first.Message.Id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ClientRef, "r-1");
  // An id 1000 past the first stands for one that does not exist.
  EXPECT_FALSE(fPort->find(first.Message.Id + 1000).has_value());

  struct TCase {
    const char* State;
    std::size_t Count;
  };
  // An empty state lists all of the account's messages, and a state that no message has, named or
  // made up, lists none rather than failing. Both messages here are waiting, so "" and "queued"
  // each give 2.
  for (const TCase& c :
       {TCase{"", 2}, TCase{"queued", 2}, TCase{"sent", 0}, TCase{"nonsense", 0}}) {
    EXPECT_EQ(fPort->list({1, c.State, std::nullopt, 50, std::nullopt, std::nullopt}).size(),
              c.Count)
        << c.State;
  }
  // With a limit of 1 only the newest comes back, which is the binary message queued last.
  const auto newestFirst = fPort->list({1, "", std::nullopt, 1, std::nullopt, std::nullopt});
  ASSERT_EQ(newestFirst.size(), 1u);
  EXPECT_EQ(newestFirst[0].Id, binary.Message.Id);
  EXPECT_TRUE(fPort->list({2, "", std::nullopt, 50, std::nullopt, std::nullopt}).empty())
      << "another account's";

  // Cancelling reaches OnStateChanged exactly once. A second cancel of the same message is TooLate
  // because it is no longer waiting, and an unknown id is NotFound.
  EXPECT_EQ(fPort->cancel(first.Message.Id), TCancelOutcome::Cancelled);
  EXPECT_EQ(fChanges, std::vector<std::string>{"cancelled"});
  EXPECT_EQ(fPort->cancel(first.Message.Id), TCancelOutcome::TooLate);
  EXPECT_EQ(fPort->cancel(first.Message.Id + 1000), TCancelOutcome::NotFound);
}

TEST_P(TSMSQueuePortTest, AMessageForLaterIsDueThenAndValidFromThen) {
  TQueueMessageRequest later = text("Bis morgen");
  // One hour ahead with 30 minutes of validity. The first attempt is set to the send time and the
  // expiry is counted from it, so the expiry lies 90 minutes from now.
  later.Message.SendAt = minutesAfter(NowUTC(), 60);
  later.Message.ValidityMinutes = 30;
  const TApiEnqueueResult result = fPort->enqueue(later);
  ASSERT_EQ(result.Outcome, TApiEnqueueResult::TOutcome::Queued);
  TQueuedSMS stored;
  ASSERT_TRUE(fQueue->find(result.Message.Id, stored));
  EXPECT_EQ(stored.NextAttempt, *later.Message.SendAt);
  EXPECT_EQ(stored.Expires, minutesAfter(*later.Message.SendAt, 30));

  // Scheduled until then, with its sendAt; queued once it is due.
  EXPECT_EQ(result.Message.State, "scheduled");
  EXPECT_EQ(result.Message.SendAt, later.Message.SendAt);
  EXPECT_EQ(fPort->find(result.Message.Id)->State, "scheduled");
  // Given a time one minute past the send time, the same stored message reads as queued.
  EXPECT_EQ(apiMessageOf(stored, minutesAfter(*later.Message.SendAt, 1)).State, "queued");
  const TApiEnqueueResult now = fPort->enqueue(text("Jetzt"));
  EXPECT_EQ(now.Message.State, "queued");
  // A message for now carries no SendAt at all.
  EXPECT_FALSE(now.Message.SendAt);
  const auto listed = [&](const std::string& aState) {
    std::vector<std::int64_t> ids;
    for (const TQueuedMessage& message :
         fPort->list({1, aState, std::nullopt, 50, std::nullopt, std::nullopt})) {
      ids.push_back(message.Id);
    }
    return ids;
  };
  EXPECT_EQ(listed("scheduled"), std::vector<std::int64_t>{result.Message.Id});
  EXPECT_EQ(listed("queued"), std::vector<std::int64_t>{now.Message.Id});
}

// The API's modem is the one that took the message, none before one did, whether the client
// named one or not.
TEST_P(TSMSQueuePortTest, AMessagesModemIsTheOneThatTookIt) {
  TQueueMessageRequest named = text("Hallo");
  named.Message.Modem = "modem2";
  const TApiEnqueueResult result = fPort->enqueue(named);
  ASSERT_EQ(result.Outcome, TApiEnqueueResult::TOutcome::Queued);
  EXPECT_TRUE(result.Message.Modem.empty()) << "not taken yet, although named";
  // Claims part 1 for modem2 the way a sender would. Only after this claim does the port report a
  // modem.
  ASSERT_EQ(fStore->claimPart(result.Message.Id, 1, "00",
                              {"host:8989", minutesAfter(NowUTC(), 1), 1, "modem2"}),
            clClaimed);
  EXPECT_EQ(fPort->find(result.Message.Id)->Modem, "modem2");
}

// The reports' discharge times are the network's and kept apart from the delivered time: the
// latest of the parts whose report settled them; a report that left its part waiting tells
// none.
TEST(ApiMessageOfTest, TheDischargeTimeIsTheLatestOfTheSettledParts) {
  // Works in memory without the database. Parts reported at 12:00:03 and 12:00:01 give a discharge
  // time of 12:00:03, while Delivered stays the message's own 12:00:04.100.
  TQueuedSMS sms;
  sms.Id = 5;
  sms.State = qsDelivered;
  sms.SentAt = TDateTime::encode(2026, 6, 15, 12, 0, 1, 300);
  sms.DeliveredAt = TDateTime::encode(2026, 6, 15, 12, 0, 4, 100);
  TQueuedSMSPart first;
  first.State = qpDelivered;
  first.Reported = TDateTime::encode(2026, 6, 15, 12, 0, 3);
  TQueuedSMSPart second = first;
  second.Number = 2;
  second.Reported = TDateTime::encode(2026, 6, 15, 12, 0, 1);
  sms.Parts = {first, second};
  const TQueuedMessage delivered = apiMessageOf(sms);
  EXPECT_EQ(delivered.Discharged, first.Reported);
  EXPECT_EQ(delivered.Delivered, sms.DeliveredAt);

  // With both parts put back to sent, no part is settled, so no discharge time is told.
  sms.State = qsSent;
  sms.DeliveredAt.reset();
  sms.Parts[0].State = qpSent; // a report that the network still tries
  sms.Parts[1].State = qpSent;
  EXPECT_FALSE(apiMessageOf(sms).Discharged);
}

// Every TEST_P above runs once on the embedded engine and once on the server engine.
INSTANTIATE_TEST_SUITE_P(Engines, TSMSQueuePortTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
