/*
 * Tests the webhook sender against an in-memory receiver and a store on a test database whose
 * clock the test moves by hand. Events are stored per account, either directly through the store
 * or raised by the sender for received SMS, rule posts and message states. Each deliverDue call
 * posts the events that are due, in the order they were stored, signed with the account's secret,
 * and a later event waits while an earlier one keeps failing. A failed post is tried again after
 * the configured pauses, and once the give-up time has passed it becomes a dead letter that can be
 * put back. The state tests check that a message's events are stored once each and posted in the
 * order its states were reached, even when they are raised out of order or by two stores at once.
 */
#include "api/WebhookSender.h"

#include "api/ApiCrypto.h"
#include "store/Accounts.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using dbtest::TDbEngine;
using namespace std::chrono_literals;

constexpr const char* SC_SECRET = "whsec_0123456789abcdef";

// A receiver in memory: answers each post as the test's script says and keeps what came.
class TFakePoster : public platform::IHttpPoster {
public:
  // Tests replace Answer to script each post by its event id and that event's try number. By
  // default every post succeeds with 200.
  std::function<platform::THttpPostResult(const std::string& aEventId, int aTry)> Answer =
      [](const std::string&, int) {
        return platform::THttpPostResult{200, ""};
      };

  // Reads the event id from the headers. It then records the post, counts the try and notes a
  // success under one lock, because the sender's threads may post at the same time.
  platform::THttpPostResult post(const platform::THttpPostRequest& aRequest) override {
    std::string eventId;
    for (const auto& [name, value] : aRequest.Headers) {
      if (name == "X-Parlino-Event-Id") {
        eventId = value;
      }
    }
    std::lock_guard<std::mutex> lock(fMutex);
    fPosts.push_back(aRequest);
    // The count starts at 1 for an event's first post, so a script of "aTry <= 3" refuses exactly
    // the first three posts of that event.
    platform::THttpPostResult result = Answer(eventId, ++fTries[eventId]);
    if (result.succeeded()) {
      fDelivered.push_back(eventId);
    }
    return result;
  }

  // Returns copies, so callers can read them without holding the lock.
  std::vector<platform::THttpPostRequest> posts() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fPosts;
  }
  std::vector<std::string> delivered() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fDelivered;
  }

private:
  std::mutex fMutex;
  std::vector<platform::THttpPostRequest> fPosts;
  std::vector<std::string> fDelivered;
  std::map<std::string, int> fTries;
};

// Returns the value of the first header with exactly this name, or an empty string when there is
// none.
std::string header(const platform::THttpPostRequest& aRequest, const std::string& aName) {
  for (const auto& [name, value] : aRequest.Headers) {
    if (name == aName) {
      return value;
    }
  }
  return {};
}

// Checks the signature as a receiver would: t=<time>,v1=<HMAC of "<time>.<body>">.
bool signatureHolds(const platform::THttpPostRequest& aRequest, const std::string& aSecret) {
  const std::string value = header(aRequest, "X-Parlino-Signature");
  const auto comma = value.find(",v1=");
  // The value must start with "t=" and contain ",v1=". For "t=1718,v1=ab12" the time is "1718",
  // and "ab12" is compared with the hex HMAC of "1718." followed by the body.
  if (value.rfind("t=", 0) != 0 || comma == std::string::npos) {
    return false;
  }
  const std::string time = value.substr(2, comma - 2);
  return value.substr(comma + 4) == hmacSha256Hex(aSecret, time + "." + aRequest.Body);
}

// Accounts 1 and 2 both exist, but only account 1 gets a webhook. The store's clock reads fNow, so
// time moves only when a test calls advance.
class TWebhookSenderTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    for (int id = 1; id <= 2; ++id) {
      fDb->exec("insert into ACCOUNTS (ACCOUNTID, ACCOUNTNAME, ACCOUNTPWD, ACCOUNTACTIVE, "
                "ACCOUNTTYPE, CREATIONTIME, EXTRADATAID) values (:0, :1, :2, 'true', 3, "
                "current_timestamp, 0)",
                {id, "account" + std::to_string(id), encodeMD5("pw")});
    }
    fStore = std::make_unique<TApiStore>(
        fDb->settings(), [this] { return TDateTime::fromMilliseconds(fNow.load()); });
    fStore->setWebhook(1, {"http://127.0.0.1:9/hook", SC_SECRET});
  }

  void advance(std::chrono::milliseconds aStep) { fNow += aStep.count(); }

  // Atomic because the stores' clocks read it from threads other than the test's, as in the
  // two-process test.
  std::atomic<std::int64_t> fNow{TDateTime::encode(2026, 6, 15, 12, 0, 0).totalMilliseconds()};
  std::unique_ptr<TApiStore> fStore;
  TFakePoster fPoster;
};

// What may carry a receiver's key or password never reaches the log.
TEST(WebhookAddressForLogTest, DropsTheQueryTheFragmentAndTheUserInformation) {
  // Query, fragment and user information are cut off. An '@' inside the path is kept, a bracketed
  // IPv6 host passes through with its port, and an empty address stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@hooks.example.org:8443/in?key=abc#x", "https://hooks.example.org:8443/in"},
      {"http://127.0.0.1:9/hook?key=secret", "http://127.0.0.1:9/hook"},
      {"http://example.org/a@b?x=1", "http://example.org/a@b"},
      {"http://token@example.org", "http://example.org"},
      {"http://example.org/#frag", "http://example.org/"},
      {"http://[::1]:8080/in", "http://[::1]:8080/in"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(webhookAddressForLog(url), shown) << url;
  }
}

TEST_P(TWebhookSenderTest, PostsSignedEventsInOrderAndTriesAgainAfterThePauses) {
  TWebhookTimings timings;
  // With pauses of 5, 15 and 60 s, the second event fails at 0, 5 and 20 s and succeeds at 80 s.
  // The third waits behind it and goes in that same call.
  timings.Pauses = {5s, 15s, 60s};
  TWebhookSender sender(*fStore, fPoster, timings);
  std::vector<std::string> ids;
  ids.reserve(3);
  for (int i = 0; i < 3; ++i) {
    ids.push_back("evt_" +
                  std::to_string(fStore->addEvent(1, "message.received",
                                                  R"({"account":"account1","message":{"id":)" +
                                                      std::to_string(i) + "}}")));
  }
  // The second event is refused three times.
  fPoster.Answer = [&](const std::string& aId, int aTry) {
    return aId == ids[1] && aTry <= 3 ? platform::THttpPostResult{500, ""}
                                      : platform::THttpPostResult{200, ""};
  };
  // deliverDue returns the number of posts it made, successful or not. At 0 s the first event
  // succeeds and the second fails, giving 2 posts, and the third is held back.
  EXPECT_EQ(sender.deliverDue(), 2);
  EXPECT_EQ(fPoster.delivered(), std::vector<std::string>{ids[0]});
  advance(4s);
  // At 4 s the second event is one second short of its first pause, so nothing is posted.
  EXPECT_EQ(sender.deliverDue(), 0) << "not before the first pause";
  advance(1s);
  EXPECT_EQ(sender.deliverDue(), 1);
  advance(15s);
  EXPECT_EQ(sender.deliverDue(), 1);
  advance(59s);
  EXPECT_EQ(sender.deliverDue(), 0);
  advance(1s);
  EXPECT_EQ(sender.deliverDue(), 2);
  EXPECT_EQ(fPoster.delivered(), ids) << "in order: the third waited for the second";
  EXPECT_EQ(fStore->pendingEventCount(), 0);
  // The three successes and the three refused tries are counted separately.
  EXPECT_EQ(sender.deliveredCount(), 3u);
  EXPECT_EQ(sender.failedTryCount(), 3u);

  for (const platform::THttpPostRequest& post : fPoster.posts()) {
    EXPECT_TRUE(signatureHolds(post, SC_SECRET)) << post.Body;
    EXPECT_EQ(post.URL, "http://127.0.0.1:9/hook");
    // Only the pauses were set, so these are the default timeouts: 5 s to connect and 10 s for the
    // answer.
    EXPECT_EQ(post.ConnectTimeout, 5s);
    EXPECT_EQ(post.AnswerTimeout, 10s);
    const auto body = nlohmann::json::parse(post.Body);
    // The body's id must match the event id header, and both must be the same on every try.
    EXPECT_EQ(body["id"], header(post, "X-Parlino-Event-Id"));
    EXPECT_EQ(body["type"], "message.received");
    EXPECT_EQ(body["account"], "account1");
  }
  // Every try of an event carries the same body.
  const auto posts = fPoster.posts();
  // Posts 1 and 4 are the second event's first and fourth tries.
  EXPECT_EQ(posts[1].Body, posts[4].Body);
}

TEST_P(TWebhookSenderTest, GivesUpAfterTheRoundAndTriesADeadLetterOnRequest) {
  TWebhookTimings timings;
  // There is a single pause of 20 s, and every retry waits that long. The first event is tried at
  // 0, 20, 40 and 60 s, and the try at 60 s comes when GiveUpAfter has passed since the first try.
  timings.Pauses = {20s};
  timings.GiveUpAfter = 60s;
  TWebhookSender sender(*fStore, fPoster, timings);
  const std::int64_t first = fStore->addEvent(1, "message.status", R"({"account":"account1"})");
  const std::int64_t second = fStore->addEvent(1, "message.status", R"({"account":"account1"})");
  fPoster.Answer = [&](const std::string& aId, int) {
    // A status of 0 with error text counts as a failed try, and that text becomes the dead
    // letter's LastError.
    return aId == "evt_" + std::to_string(first)
               ? platform::THttpPostResult{0, "Failed to connect to 127.0.0.1 port 9"}
               : platform::THttpPostResult{204, ""};
  };
  for (int round = 0; round < 3; ++round) {
    // Each round posts only the failing first event, and the second waits behind it.
    EXPECT_EQ(sender.deliverDue(), 1) << round;
    advance(20s);
  }
  EXPECT_TRUE(fStore->deadLetters(1).empty()) << "tried at 0, 20 and 40 s";
  EXPECT_EQ(sender.deliverDue(), 2) << "the try at 60 s ends the round; the next event goes";
  const auto dead = fStore->deadLetters(1);
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].Id, first);
  EXPECT_EQ(dead[0].Attempts, 4);
  EXPECT_EQ(dead[0].LastError, "Failed to connect to 127.0.0.1 port 9");
  EXPECT_EQ(fPoster.delivered(), std::vector<std::string>{"evt_" + std::to_string(second)});

  fPoster.Answer = [](const std::string&, int) { return platform::THttpPostResult{200, ""}; };
  // Putting the dead letter back for account 1 makes it due without advancing the clock. With the
  // receiver now answering 200 it is delivered, and nothing stays pending.
  EXPECT_TRUE(fStore->retryDeadLetter(first, 1));
  EXPECT_EQ(sender.deliverDue(), 1);
  EXPECT_TRUE(fStore->deadLetters(1).empty());
  EXPECT_EQ(fStore->pendingEventCount(), 0);
}

TEST_P(TWebhookSenderTest, ReceivedSMSBecomeEventsOfTheAccountsWithAWebhook) {
  // Both accounts hold a copy of SMS 9, so the test can show that only the account with a webhook
  // is posted.
  for (const std::int64_t account : {1, 2}) {
    fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, "
              "SMSENCODING, MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID) values "
              "(9, :0, 1, '491701234567', 'I', '7', :1, :2, 'Grüße', '0')",
              {account, TDateTime::encode(2026, 6, 15, 13, 59, 58),
               TDateTime::encode(2026, 6, 15, 12, 0, 1, 500)});
  }
  TWebhookSender sender(*fStore, fPoster);
  // Takes the SMS id and stores an event for account 1, the only account with both a copy and a
  // webhook.
  sender.raiseReceived(9);
  EXPECT_EQ(sender.deliverDue(), 1) << "account2 has no webhook";
  const auto posts = fPoster.posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto body = nlohmann::json::parse(posts[0].Body);
  EXPECT_EQ(body["type"], "message.received");
  EXPECT_EQ(body["account"], "account1");
  EXPECT_EQ(body["message"]["id"], 9);
  EXPECT_EQ(body["message"]["from"], "491701234567");
  EXPECT_EQ(body["message"]["text"], "Grüße");
  EXPECT_EQ(body["message"]["type"], "text");
  // messageTime is written as stored, with no zone suffix. received is written with milliseconds
  // and a trailing Z.
  EXPECT_EQ(body["message"]["messageTime"], "2026-06-15T13:59:58");
  EXPECT_EQ(body["message"]["received"], "2026-06-15T12:00:01.500Z");
}

// A rule that posts an SMS: the account's event carries the rule's name, also when the account
// has no copy of the SMS (the rule delivers nothing), and the event raised for its copy after
// it is none; an account without a webhook gets nothing.
TEST_P(TWebhookSenderTest, ARulesPostIsTheAccountsEventWithTheRulesName) {
  // This SMS is only in smsserver_in, so no account holds a copy of it.
  fDb->exec("insert into smsserver_in (ID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, "
            "MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID) values (31, 1, '491701234567', 'I', "
            "'7', :0, :1, 'Bestellung 3x Kaffee', '0')",
            {TDateTime::encode(2026, 6, 15, 13, 59, 58), TDateTime::encode(2026, 6, 15, 12, 0, 1)});
  TWebhookSender sender(*fStore, fPoster);
  // The rule post for account 1 stores its event even so, account 2 gets none without a webhook,
  // and the later raiseReceived adds nothing for the same SMS and account.
  sender.raiseRulePost(31, 1, "Bestellung");
  sender.raiseRulePost(31, 2, "Bestellung");
  sender.raiseReceived(31);
  EXPECT_EQ(fStore->pendingEventCount(), 1) << "one event per SMS and account";
  EXPECT_EQ(sender.deliverDue(), 1);
  ASSERT_EQ(fPoster.posts().size(), 1u);
  const auto body = nlohmann::json::parse(fPoster.posts()[0].Body);
  EXPECT_EQ(body["type"], "message.received");
  EXPECT_EQ(body["account"], "account1");
  EXPECT_EQ(body["rule"], "Bestellung");
  EXPECT_EQ(body["message"]["id"], 31);
  EXPECT_EQ(body["message"]["text"], "Bestellung 3x Kaffee");
}

TEST_P(TWebhookSenderTest, AnSMSWhoseEventWasNotStoredGetsItAtTheNextStart) {
  // The webhook was set at 12:00:00; SMS 21 came before it, 22 after it, and the process
  // died before it stored the event of 22.
  auto addCopy = [&](std::int64_t aKey, TDateTime aReceived) {
    // Inserts a copy for account 1, with both the message time and the receive time set to
    // aReceived.
    fDb->exec("insert into smsserver_unread (ID, ACCOUNTID, PROCESS, ORIGINATOR, SMSTYPE, "
              "SMSENCODING, MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID) values "
              "(:0, 1, 1, '4930', 'I', '7', :1, :2, 'late', '0')",
              {aKey, aReceived, aReceived});
  };
  addCopy(21, TDateTime::encode(2026, 6, 15, 11, 59, 0));
  addCopy(22, TDateTime::encode(2026, 6, 15, 12, 0, 1));
  // One minute later the sender is built, as after a restart.
  advance(std::chrono::minutes(1));
  TWebhookSender sender(*fStore, fPoster);
  // Catching up picks only the copies received after the webhook was set, so 22 but not 21.
  // Running it twice and then raising 22 still leaves one event.
  sender.catchUpReceived();
  sender.catchUpReceived();
  sender.raiseReceived(22);
  EXPECT_EQ(fStore->pendingEventCount(), 1) << "one event per SMS and account";
  EXPECT_EQ(sender.deliverDue(), 1);
  ASSERT_EQ(fPoster.posts().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fPoster.posts()[0].Body)["message"]["id"], 22);
  // Once delivered, neither catching up nor a new raise stores an event for 22 again.
  sender.catchUpReceived();
  sender.raiseReceived(22);
  EXPECT_EQ(fStore->pendingEventCount(), 0) << "a delivered event is remembered";
  // The 1 ms step puts the delivery before the cutoff passed to purgeDelivered, so the one
  // delivered event is purged.
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(fStore->purgeDelivered(fStore->now()), 1);
}

TEST_P(TWebhookSenderTest, SenderThreadsPostWhatIsRaised) {
  fNow = 0; // the threads wait by the real clock: the store's clock must follow it
  // Replaced with a store on the real clock before the sender is built, because the sender refers
  // to the store it is given.
  fStore = std::make_unique<TApiStore>(fDb->settings());
  TWebhookTimings timings;
  timings.Senders = 2;
  TWebhookSender sender(*fStore, fPoster, timings);
  // start runs the two sender threads. raiseStatus only stores the event, and a thread posts it.
  sender.start();
  TQueuedMessage message;
  message.Id = 77;
  message.AccountId = 1;
  message.State = "delivered";
  message.Receiver = "4917";
  message.Parts = 1;
  message.PartStates = {"delivered"};
  sender.raiseStatus(message, "account1");
  // The ASSERT fails the test when waitFor gives up before the post has succeeded.
  ASSERT_TRUE(testsupport::waitFor([&] { return fPoster.delivered().size() == 1; }));
  sender.stop();
  const auto body = nlohmann::json::parse(fPoster.posts()[0].Body);
  EXPECT_EQ(body["type"], "message.status");
  EXPECT_EQ(body["message"]["state"], "delivered");
  EXPECT_EQ(body["message"]["partStates"], nlohmann::json::array({"delivered"}));
}

// A message of account1 in aState as the queue tells it, sent at 12:00:01.300 where it was.
TQueuedMessage messageIn(std::int64_t aId, const std::string& aState) {
  // Part states follow the message state: "uncertain" stays uncertain, "delivered" and "failed"
  // keep their own name, "queued" and "scheduled" give queued, and any other state, such as "sent"
  // or "cancelled", gives sent. A sent time is set only for sent, delivered and failed.
  TQueuedMessage message;
  message.Id = aId;
  message.AccountId = 1;
  message.State = aState;
  message.Receiver = "491711234567";
  message.Parts = 1;
  message.Created = TDateTime::encode(2026, 6, 15, 12, 0, 0);
  const bool reported = aState == "delivered" || aState == "failed";
  const bool waiting = aState == "queued" || aState == "scheduled";
  message.PartStates = {aState == "uncertain" ? "uncertain"
                        : reported            ? aState
                        : waiting             ? "queued"
                                              : "sent"};
  if (aState == "sent" || reported) {
    message.Sent = TDateTime::encode(2026, 6, 15, 12, 0, 1, 300);
  }
  if (aState == "delivered") {
    // As the report's discharge time in whole seconds made it before: earlier than sent.
    message.Delivered = TDateTime::encode(2026, 6, 15, 12, 0, 1);
    message.Discharged = message.Delivered;
  }
  return message;
}

// The report's state is often raised before the message's "sent" (the report is settled as
// the send is recorded, and by another thread or process): the events go in the order the
// states were reached whatever the order they are raised in, numbered 1, 2, ... per message,
// each with the time its state was reached, never earlier than the one before.
TEST_P(TWebhookSenderTest, TheEventsOfAMessageGoInTheOrderItsStatesWereReached) {
  struct TCase {
    const char* Kind;
    std::vector<std::string> Raised;
    std::vector<std::string> Told; // the states posted, in order
  };
  const TCase cases[] = {
      {"in order", {"sent", "delivered"}, {"sent", "delivered"}},
      {"the report first", {"delivered", "sent"}, {"sent", "delivered"}},
      {"a failure reported first", {"failed", "sent"}, {"sent", "failed"}},
      {"raised twice", {"sent", "sent", "delivered", "delivered"}, {"sent", "delivered"}},
      {"settled after uncertain", {"uncertain", "delivered"}, {"uncertain", "delivered"}},
      {"cancelled", {"cancelled"}, {"cancelled"}},
      {"scheduled, then sent",
       {"scheduled", "sent", "delivered"},
       {"scheduled", "sent", "delivered"}},
  };
  TWebhookSender sender(*fStore, fPoster);
  // Each case takes a fresh id, starting at 101, so its events cannot mix with another case's.
  std::int64_t id = 100;
  for (const TCase& c : cases) {
    ++id;
    // Posts pile up across cases, so each case reads only the posts made after this count.
    const std::size_t before = fPoster.posts().size();
    for (const std::string& state : c.Raised) {
      // States are raised one second apart, and then a single deliverDue posts them all.
      advance(1s);
      sender.raiseStatus(messageIn(id, state), "account1");
    }
    sender.deliverDue();
    const auto posts = fPoster.posts();
    std::vector<std::string> told;
    std::optional<TDateTime> last;
    for (std::size_t i = before; i < posts.size(); ++i) {
      const auto message = nlohmann::json::parse(posts[i].Body)["message"];
      ASSERT_EQ(message["id"], id) << c.Kind;
      told.push_back(message["state"]);
      // The sequence must equal the post's position within the message: 1 for the first state
      // posted, 2 for the next.
      EXPECT_EQ(message["sequence"], told.size()) << c.Kind;
      const auto time = parseIsoTime(message["stateTime"].get<std::string>());
      ASSERT_TRUE(time) << c.Kind;
      EXPECT_TRUE(!last || *time >= *last) << c.Kind << ": " << message.dump();
      last = time;
      // A leading sent carries the message's Sent time and a sent part state, even in the cases
      // where the report's earlier state was raised first.
      if (message["state"] == "sent" && told.size() == 1) { // no state before it
        EXPECT_EQ(message["stateTime"], "2026-06-15T12:00:01.300Z") << c.Kind;
        EXPECT_EQ(message["partStates"], nlohmann::json::array({"sent"})) << c.Kind;
      }
    }
    EXPECT_EQ(told, c.Told) << c.Kind;
  }
  EXPECT_EQ(fStore->pendingEventCount(), 0);
}

// Two processes raise the events of the same messages at the same moment, one the "sent", the
// other the report's state: each message's events are stored once each, in order.
TEST_P(TWebhookSenderTest, TwoProcessesRaisingOneMessagesEventsStoreThemOnceInOrder) {
  // A second store and sender on the same database stand for the other process. Their poster is
  // never used, because only the first sender delivers.
  TApiStore otherStore(fDb->settings(),
                       [this] { return TDateTime::fromMilliseconds(fNow.load()); });
  TFakePoster otherPoster;
  TWebhookSender sender(*fStore, fPoster);
  TWebhookSender other(otherStore, otherPoster);
  constexpr int IC_MESSAGES = 20;
  // This thread raises delivered for messages 1 to 20 while the test's thread raises sent for the
  // same ids, so each message's two raises may meet.
  std::thread reports([&] {
    for (int id = 1; id <= IC_MESSAGES; ++id) {
      other.raiseStatus(messageIn(id, "delivered"), "account1");
    }
  });
  for (int id = 1; id <= IC_MESSAGES; ++id) {
    sender.raiseStatus(messageIn(id, "sent"), "account1");
  }
  reports.join();
  // A single deliverDue on the first sender posts the events that both stores put in the database.
  sender.deliverDue();
  std::map<std::int64_t, std::vector<std::string>> told;
  for (const auto& post : fPoster.posts()) {
    const auto message = nlohmann::json::parse(post.Body)["message"];
    told[message["id"].get<std::int64_t>()].push_back(message["state"]);
    // The vector grows with each post of a message, so its size after the push is the sequence the
    // post must carry: 1, then 2.
    EXPECT_EQ(message["sequence"], told[message["id"]].size());
  }
  ASSERT_EQ(told.size(), static_cast<std::size_t>(IC_MESSAGES));
  for (const auto& [id, states] : told) {
    EXPECT_EQ(states, (std::vector<std::string>{"sent", "delivered"})) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TWebhookSenderTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
