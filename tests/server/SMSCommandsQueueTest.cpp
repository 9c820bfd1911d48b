// "/sendsms" through the outgoing queue, "/smsstatus" and "/cancelsms", on the in-memory
// fakes with a sender the test runs itself.
#include "common/AttributedDocument.h"
#include "common/TextEncoding.h"
#include "server/SMSCommands.h"
#include "store/Accounts.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/fakes/FakeSMSQueue.h"
#include "webframework/WebParkedAnswer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

// A bare GET with the query parsed into fields; it has no headers and no body.
TWebRequest request(const std::string& aPath, const std::string& aQuery) {
  TWebRequest r;
  r.Method = "GET";
  r.Path = aPath;
  r.QueryText = aQuery;
  r.QueryFields = parseWebFormFields(aQuery);
  return r;
}

// The accounts store the password "pw" in plain text, while the command gets its MD5 form as
// smspwd.
std::string login(const std::string& aName) {
  return "smsusr=" + aName + "&smspwd=" + encodeMD5("pw");
}

class SMSCommandsQueueTest : public ::testing::Test {
protected:
  SMSCommandsQueueTest() {
    // anna and carl have type bit 1 and can send. bert has only bit 2, which is why /smsstatus
    // answers him 403. admin is the administrator who may see every account's messages.
    fStore.Accounts = {
        {1, "anna", "pw", 1 | 2, {"49"}, {}},
        {2, "bert", "pw", 2, {"49"}, {}}, // receive only
        {3, "admin", "pw", IC_ACCOUNTTYPE_ADMIN, {""}, {}},
        {4, "carl", "pw", 1, {"49"}, {}},
    };
  }

  // fNow is the clock the commands read, separate from fClock, which drives the queue, sender and
  // matcher. Moving it an hour after every request means no earlier failed logon slows the next
  // one down.
  TWebResponse run(const std::string& aPath, const std::string& aQuery) {
    TWebResponse response;
    fCommands.dispatch(request(aPath, aQuery), response);
    fNow += 1h; // past every slowing of a failure
    return response;
  }
  // Every send goes as anna unless told otherwise, always to the same receiver. Tests that need
  // other receivers use run directly.
  TWebResponse send(const std::string& aQuery, const std::string& aUser = "anna") {
    return run("/sendsms", login(aUser) + "&receiver=491711234567&" + aQuery);
  }
  // The answer of a parked request, once given.
  static std::optional<TWebResponse> answerOf(const TWebResponse& aParked) {
    // A response that was not parked yields nullopt, so callers keep the immediate answer. A
    // parked one yields its answer only once the sender has given it.
    return aParked.Park ? aParked.Park->takeEarly() : std::nullopt;
  }
  // Runs one pass of the sender over the due messages; its result is not needed here.
  void sendDue() { (void)fSender.sendDue(); }

  fakes::TFakeSMSStore fStore;
  fakes::TFakeSMSModem fModem;
  testsupport::TTempDir fSent;
  fakes::TManualClock fClock;
  fakes::TFakeQueueStore fQueueStore;
  // These members are initialised in declaration order. Each queue part is declared after the
  // store, modem, outbox and clock it is built on, and fCommands after fNow, which its clock
  // lambda reads.
  TSMSQueue fQueue{fQueueStore, {}, fClock.function()};
  TSMSOutbox fOutbox{fSent.path()};
  TSMSReportMatcher fMatcher{fQueueStore, fClock.function()};
  TSMSSender fSender{fQueueStore, fModem, fQueue, fOutbox, fMatcher, {}, fClock.function()};
  std::chrono::steady_clock::time_point fNow{};
  TSMSCommands fCommands{fStore, fModem, fQueue, {}, [this] { return fNow; }};
};

// With wait=0 the client gets 202 and the id at once. The modem sees nothing until the sender
// runs, and the stored message is no longer marked as waiting once it is sent.
TEST_F(SMSCommandsQueueTest, WaitZeroAnswersAtOnceWithTheMessageId) {
  const TWebResponse answer = send("message=Hallo&wait=0");
  EXPECT_EQ(answer.Status, 202);
  EXPECT_EQ(answer.Body, "202:1");
  EXPECT_EQ(answer.getHeader("X-Message-Id"), "1");
  EXPECT_EQ(answer.ContentType, "text/txt");
  EXPECT_TRUE(fModem.SubmittedPDUs.empty()) << "the gateway sends it afterwards";
  sendDue();
  EXPECT_EQ(fQueueStore.message(1).State, qsSent);
  EXPECT_FALSE(fQueueStore.message(1).Waiting);
}

// A waiting send needs an active modem and gets a bare 404 without one. A wait=0 send is stored
// anyway and stays qsQueued through sender passes until the modem becomes active.
TEST_F(SMSCommandsQueueTest, WithoutAnActiveModemOnlyTheWaitingSendIsRefused) {
  fModem.Active = false;
  const TWebResponse waiting = send("message=Hallo");
  EXPECT_EQ(waiting.Status, 404) << "as described";
  EXPECT_EQ(waiting.Body, "");
  const TWebResponse queued = send("message=Hallo&wait=0");
  EXPECT_EQ(queued.Status, 202);
  EXPECT_EQ(queued.Body, "202:1");
  EXPECT_EQ(fQueueStore.Messages.size(), 1u) << "only the message without wait is queued";
  sendDue();
  EXPECT_EQ(fQueueStore.message(1).State, qsQueued) << "it waits for the modem";
  fModem.Active = true;
  sendDue();
  EXPECT_EQ(fQueueStore.message(1).State, qsSent);
}

TEST_F(SMSCommandsQueueTest, AWaitingSendIsAnsweredAsDescribedOnceTheModemAnswered) {
  // The fake modem answers submits in this order: the first message succeeds, the second fails
  // with CMS error 42.
  fModem.Submits = {{ICSMSRESULT_OK, -1, -1, true, "OK"},
                    {ICSMSRESULT_UNKNOWNMODEMERROR, -1, 42, true, "+CMS ERROR: 42"}};
  const TWebResponse first = send("message=Hallo");
  const TWebResponse second = send("message=Hallo");
  // Both requests are parked and stay unanswered until the sender has run.
  ASSERT_TRUE(first.Park && second.Park) << "parked: no worker waits for the modem";
  EXPECT_FALSE(first.Park->isAnswered());
  sendDue();
  const std::optional<TWebResponse> sent = answerOf(first);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Status, 200);
  EXPECT_EQ(sent->Body, "200");
  EXPECT_EQ(sent->ContentType, "text/txt");
  EXPECT_EQ(sent->getHeader("encoding"), "ISO-8859-1");
  EXPECT_EQ(sent->getHeader("X-Message-Id"), "1");
  const std::optional<TWebResponse> failed = answerOf(second);
  ASSERT_TRUE(failed);
  // The second message's failure is answered with 500 and its own id.
  EXPECT_EQ(failed->Status, 500) << "a failure answered to a waiting client is final";
  EXPECT_EQ(failed->Body, "");
  EXPECT_EQ(failed->getHeader("X-Message-Id"), "2");
  // An hour later another sender pass still submits nothing new, so the failed message was never
  // requeued.
  fClock.advance(1h);
  sendDue();
  EXPECT_EQ(fModem.SubmittedPDUs.size(), 2u) << "and not retried";
}

// A clientref ties repeats to the first message. The repeat's wait=0 is overridden, and it parks
// like the first request did. Both get message 1's answer, and nothing is submitted a second time.
TEST_F(SMSCommandsQueueTest, ARepeatedClientrefSendsNothingNewAndGetsTheFirstAnswer) {
  const TWebResponse first = send("message=Hallo&clientref=job-7");
  const TWebResponse repeat = send("message=Hallo&clientref=job-7&wait=0");
  ASSERT_TRUE(first.Park && repeat.Park) << "the repeat waits, as the first request does";
  sendDue();
  for (const TWebResponse* parked : {&first, &repeat}) {
    const std::optional<TWebResponse> answer = answerOf(*parked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 200);
    EXPECT_EQ(answer->getHeader("X-Message-Id"), "1");
  }
  // Once the message is sent, a repeat is answered 200 straight away instead of parking.
  const TWebResponse late = send("message=Hallo&clientref=job-7");
  EXPECT_EQ(late.Status, 200) << "the message is sent: answered at once";
  EXPECT_EQ(late.Body, "200");
  EXPECT_EQ(fModem.SubmittedPDUs.size(), 1u);

  // The same clientref with different text is refused with 409. The same clientref from carl is a
  // new message, id 2, under his account 4, because clientrefs are looked up per account.
  const TWebResponse other = send("message=Hallo%20Welt&clientref=job-7");
  EXPECT_EQ(other.Status, 409);
  EXPECT_EQ(other.Body, "409:clientref belongs to another message");
  const TWebResponse carl = send("message=Hallo&clientref=job-7", "carl");
  sendDue();
  ASSERT_TRUE(answerOf(carl));
  EXPECT_EQ(fQueueStore.message(2).AccountId, 4) << "a clientref is the account's own";

  // When the first send of a clientref was answered 202, a repeat without wait=0 also gets "202:3"
  // instead of parking.
  const TWebResponse owned = send("message=Hi&clientref=job-8&wait=0");
  EXPECT_EQ(owned.Body, "202:3");
  EXPECT_EQ(send("message=Hi&clientref=job-8").Body, "202:3") << "as the first was answered";
}

// With room for one message, the second is refused with 503 and is not stored.
TEST_F(SMSCommandsQueueTest, AFullQueueTakesNothing) {
  TSMSQueueSettings settings = fQueue.getSettings();
  settings.MaxQueued = 1;
  fQueue.setSettings(settings);
  EXPECT_EQ(send("message=one&wait=0").Status, 202);
  const TWebResponse full = send("message=two&wait=0");
  EXPECT_EQ(full.Status, 503);
  EXPECT_EQ(full.Body, "503:queue full");
  EXPECT_EQ(fQueueStore.Messages.size(), 1u);
}

TEST_F(SMSCommandsQueueTest, OnlyTheSendsTheQueueAcceptsCountAgainstTheLimits) {
  // Limits that count every allowed send and take back what they are told to.
  struct TCountingLimits : ISendLimitCheck {
    int Counted = 0;
    TSendLimitDecision checkAndCountSend(int /*aAccountId*/) override {
      ++Counted;
      return {true, 0, TDateTime::fromMilliseconds(Counted)};
    }
    void uncountSend(int /*aAccountId*/, const TSendLimitDecision& aDecision) override {
      EXPECT_TRUE(aDecision.Counted);
      --Counted;
    }
  } limits;
  fCommands.setSendLimitCheck(&limits);
  TSMSQueueSettings settings = fQueue.getSettings();
  settings.MaxQueued = 1;
  fQueue.setSettings(settings);
  // Only the first send reaches the queue as a new message. The repeat, the 409 and the 503 must
  // leave the count unchanged, whether by never counting or by taking back.
  const std::pair<const char*, int> sends[] = {
      {"message=one&clientref=r-1&wait=0", 202}, // accepted: the one that counts
      {"message=one&clientref=r-1&wait=0", 202}, // a repeat of it
      {"message=two&clientref=r-1&wait=0", 409}, // its clientref taken
      {"message=two&wait=0", 503},               // the queue full
  };
  for (const auto& [query, status] : sends) {
    EXPECT_EQ(send(query).Status, status) << query;
  }
  settings.MaxQueued = 100;
  fQueue.setSettings(settings);
  // With the store disconnected the send fails with 500, and its count must be taken back as well.
  fQueueStore.Connected = false;
  EXPECT_EQ(send("message=three&wait=0").Status, 500) << "not stored";
  EXPECT_EQ(limits.Counted, 1) << "only the accepted message counts";
  fCommands.setSendLimitCheck(nullptr);
}

TEST_F(SMSCommandsQueueTest, ListedReceiversAndTransactionalSendsAreAnsweredAsRefusals) {
  // The lists: 491711234567 opted out unless the message is transactional; 4917 blocked.
  struct TLists : ISendPermission {
    // Receivers are compared after any leading "+" is removed: the case "%2B4917" decodes to
    // "+4917" and comes back as blocked.
    TSendPermission mayReach(int /*aAccountId*/, const std::string& aReceiver,
                             bool aTransactional) override {
      if (aReceiver == "4917") {
        return TSendPermission::Blocked;
      }
      return aTransactional ? TSendPermission::Allowed : TSendPermission::OptedOut;
    }
  } lists;
  struct TCountingLimits : ISendLimitCheck {
    int Counted = 0;
    TSendLimitDecision checkAndCountSend(int /*aAccountId*/) override {
      ++Counted;
      return {true, 0, TDateTime::fromMilliseconds(Counted)};
    }
    void uncountSend(int /*aAccountId*/, const TSendLimitDecision& /*aDecision*/) override {
      --Counted;
    }
  } limits;
  fQueue.setSendPermission(&lists);
  fCommands.setSendLimitCheck(&limits);
  // Only account 1, anna, may mark a message transactional.
  fCommands.MayMarkTransactional = [](int aAccountId) { return aAccountId == 1; };
  struct TCase {
    std::string Query;
    std::string User;
    int Status;
    std::string Body;
  };
  // In order: anna's opt-out, a blocked receiver that wins even when transactional, a flag that is
  // neither 0 nor 1, carl not allowed to mark it, and the one accepted send. Only the last is
  // stored and counted.
  const TCase cases[] = {
      {"receiver=491711234567&message=Hi&wait=0", "anna", 403, "403:opted out"},
      {"receiver=%2B4917&message=Hi&wait=0&transactional=1", "anna", 403, "403:blocked"},
      {"receiver=491711234567&message=Hi&wait=0&transactional=2", "anna", 400,
       "400:HTTP-Parameter <transactional> must be 0 or 1."},
      {"receiver=491711234567&message=Hi&wait=0&transactional=1", "carl", 403,
       "403:the account may not send transactional messages"},
      {"receiver=491711234567&message=Hi&wait=0&transactional=1", "anna", 202, "202:1"},
  };
  for (const TCase& c : cases) {
    const TWebResponse answer = run("/sendsms", login(c.User) + "&" + c.Query);
    EXPECT_EQ(answer.Status, c.Status) << c.User << ": " << c.Query;
    EXPECT_EQ(answer.Body, c.Body) << c.User << ": " << c.Query;
  }
  EXPECT_EQ(fQueueStore.Messages.size(), 1U);
  EXPECT_EQ(limits.Counted, 1) << "a refused send uses up nothing of the limits";
  fCommands.setSendLimitCheck(nullptr);
  fQueue.setSendPermission(nullptr);
}

TEST_F(SMSCommandsQueueTest, TheQueuesParametersAreCheckedAndNamed) {
  struct TCase {
    std::string Query;
    int Status;
    std::string Body;
  };
  // 65 characters are refused, while the last case accepts 64, so 64 is the longest clientref
  // allowed.
  const std::string longRef(65, 'r');
  const TCase cases[] = {
      {"message=Hi&wait=2", 400, "400:HTTP-Parameter <wait> must be 0 or 1."},
      {"message=Hi&flash=yes", 400, "400:HTTP-Parameter <flash> must be 0 or 1."},
      {"message=Hi&validity=0", 400,
       "400:HTTP-Parameter <validity> must be a number of minutes from 1 to 10080."},
      {"message=Hi&validity=10081", 400,
       "400:HTTP-Parameter <validity> must be a number of minutes from 1 to 10080."},
      {"message=Hi&validity=1h", 400,
       "400:HTTP-Parameter <validity> must be a number of minutes from 1 to 10080."},
      {"message=Hi&clientref=" + longRef, 400, "400:HTTP-Parameter <clientref> is too long."},
      {"message=Hi&clientref=a%0Ab", 400,
       "400:HTTP-Parameter <clientref> holds control characters."},
      {"message=Hi&validity=10080&wait=0", 202, "202:1"},
      {"message=Hi&validity=1&wait=1&clientref=" + std::string(64, 'r'), 200, "200"},
  };
  // Running the sender on every enqueue means a waiting send is answered by the time send returns,
  // so answerOf picks up the final answer.
  fQueue.OnEnqueued = [this] { sendDue(); };
  for (const TCase& c : cases) {
    TWebResponse answer = send(c.Query);
    if (std::optional<TWebResponse> later = answerOf(answer)) {
      answer = *later;
    }
    EXPECT_EQ(answer.Status, c.Status) << c.Query;
    EXPECT_EQ(answer.Body, c.Body) << c.Query;
  }
  const TQueuedSMS& week = fQueueStore.message(1);
  // The accepted validity of 10080 minutes is stored as an expiry exactly 10080 * 60000 ms after
  // creation.
  EXPECT_EQ(week.Expires.totalMilliseconds() - week.Created.totalMilliseconds(), 10080LL * 60000);
  // The validity goes into the PDU: TP-VP 173 (7 days) after the data coding.
  ASSERT_FALSE(fModem.SubmittedPDUs.empty());
  EXPECT_EQ(fModem.SubmittedPDUs[0].substr(0, 4), "0031") << "report asked, relative validity";
  EXPECT_EQ(fModem.SubmittedPDUs[0].substr(22, 6), "0000AD");
}

// flash=1: the data coding after the protocol identifier names message class 0.
TEST_F(SMSCommandsQueueTest, AFlashSMSGoesAsMessageClassZero) {
  // The sender runs on every enqueue, so each message is submitted before the next request. PDU 0
  // is therefore the flash message and PDU 1 the plain one.
  fQueue.OnEnqueued = [this] { sendDue(); };
  for (const char* query : {"message=Alarm&flash=1", "message=Info&flash=0"}) {
    TWebResponse answer = send(query);
    if (std::optional<TWebResponse> later = answerOf(answer)) {
      answer = *later;
    }
    EXPECT_EQ(answer.Status, 200) << query;
  }
  ASSERT_EQ(fModem.SubmittedPDUs.size(), 2U);
  EXPECT_EQ(fModem.SubmittedPDUs[0].substr(22, 4), "0010");
  EXPECT_EQ(fModem.SubmittedPDUs[1].substr(22, 4), "0000");
  EXPECT_TRUE(fQueueStore.message(1).Flash);
  EXPECT_FALSE(fQueueStore.message(2).Flash);
}

TEST_F(SMSCommandsQueueTest, TheStatusShowsTheMessageToItsAccountAndToAdministrators) {
  // Queued with clientref c1 and sent by the sender pass, which gives the status below one attempt
  // and one sent part.
  send("message=Hallo&wait=0&clientref=c1");
  sendDue();
  const TWebResponse json = run("/smsstatus", login("anna") + "&id=1&format=json");
  EXPECT_EQ(json.Status, 200);
  EXPECT_EQ(json.ContentType, "application/json; charset=utf-8");
  const auto status = nlohmann::json::parse(json.Body);
  EXPECT_EQ(status["id"], 1);
  EXPECT_EQ(status["state"], "sent");
  EXPECT_EQ(status["receiver"], "491711234567");
  EXPECT_EQ(status["parts"], 1);
  EXPECT_EQ(status["attempts"], 1);
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(status["created"], "2026-05-06T07:08:09.000Z");
  EXPECT_EQ(status["sent"], "2026-05-06T07:08:09.000Z");
  EXPECT_TRUE(status["delivered"].is_null());
  EXPECT_EQ(status["partStates"], nlohmann::json::parse(R"(["sent"])"));

  // The administrator sees anna's message. Without format=json the body is "200:" followed by a
  // Latin-1 attribute document, converted to UTF-8 before parsing. A message not yet delivered has
  // no "delivered" attribute at all.
  const TWebResponse document = run("/smsstatus", login("admin") + "&id=1");
  EXPECT_EQ(document.Status, 200);
  ASSERT_EQ(document.Body.substr(0, 4), "200:");
  TAttributedDocument attributes;
  attributes.setContent(latin1ToUtf8(document.Body.substr(4)));
  EXPECT_EQ(attributes.getAttributesByID("state")->getValueAsString(), "sent");
  EXPECT_EQ(attributes.getAttributesByID("partstates")->getValueAsString(), "sent");
  EXPECT_EQ(attributes.getAttributesByID("attempts")->getValueAsInteger(), 1);
  EXPECT_EQ(attributes.getAttributesByID("delivered"), nullptr);

  struct TCase {
    const char* Name;
    std::string Query;
    int Status;
    std::string Body;
  };
  // Another account's message, by id or by clientref, gets the same 404 as an id that does not
  // exist. An empty Body means only the status is checked.
  const TCase cases[] = {
      {"by clientref", login("anna") + "&clientref=c1", 200, ""},
      {"another account", login("carl") + "&id=1", 404, "404"},
      {"another account's clientref", login("carl") + "&clientref=c1", 404, "404"},
      {"no such message", login("anna") + "&id=99", 404, "404"},
      {"no send right", login("bert") + "&id=1", 403, "403"},
      {"neither id nor clientref", login("anna"), 400,
       "400:HTTP-Parameter <id> not found, but required."},
      {"no number", login("anna") + "&id=x1", 400,
       "400:HTTP-Parameter <id> must be a message ID (a number from 1)."},
  };
  for (const TCase& c : cases) {
    const TWebResponse answer = run("/smsstatus", c.Query);
    EXPECT_EQ(answer.Status, c.Status) << c.Name;
    if (!c.Body.empty()) {
      EXPECT_EQ(answer.Body, c.Body) << c.Name;
    }
  }
}

// carl gets 404 for anna's message. anna may cancel it, and a second cancel, even by admin, gets
// 409 naming the state. Message 2 is sent by the sender pass and can no longer be cancelled, and
// the cancelled message 1 is never submitted.
TEST_F(SMSCommandsQueueTest, OnlyAQueuedMessageIsCancelled) {
  send("message=one&wait=0");
  send("message=two&wait=0");
  EXPECT_EQ(run("/cancelsms", login("carl") + "&id=1").Status, 404);
  const TWebResponse cancelled = run("/cancelsms", login("anna") + "&id=1");
  EXPECT_EQ(cancelled.Status, 200);
  EXPECT_EQ(cancelled.Body, "200");
  const TWebResponse again = run("/cancelsms", login("admin") + "&id=1");
  EXPECT_EQ(again.Status, 409);
  EXPECT_EQ(again.Body, "409:too late, the message is cancelled");
  sendDue();
  const TWebResponse late = run("/cancelsms", login("anna") + "&id=2");
  EXPECT_EQ(late.Status, 409);
  EXPECT_EQ(late.Body, "409:too late, the message is sent");
  EXPECT_EQ(fModem.SubmittedPDUs.size(), 1u) << "the cancelled one never went";
}

} // namespace
