// The sender on the Firebird database, on both engines: a message is claimed as it is found,
// and each of its parts recorded uncertain before its Ctrl-Z; the outcome and each report are
// written with the message's state they give it.
#include "queue/SMSQueueDatabase.h"
#include "queue/SMSSender.h"
#include "store/BizDatabase.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/fakes/FakeSMSQueue.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using dbtest::TDbEngine;

constexpr const char* SC_OWNER = "host:8989";

// A modem whose next answers to isActive are scripted: one that goes away between the
// sender's look at it and its attempt.
class TScriptedModem : public fakes::TFakeSMSModem {
public:
  std::deque<bool> ActiveAnswers;
  bool isActive() override {
    if (ActiveAnswers.empty()) {
      return Active;
    }
    const bool answer = ActiveAnswers.front();
    ActiveAnswers.pop_front();
    return answer;
  }
};

class SMSSenderDatabaseTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    fDatabase.connect(fDb->settings());
    fSettings.Owner = SC_OWNER;
    fSettings.RecordRetry = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    fSender.reset();
    if (fDatabase.isConnected()) {
      fDatabase.disconnect();
    }
  }
  TSMSSender& sender() {
    if (!fSender) {
      fSender = std::make_unique<TSMSSender>(fStore, fModem, fQueue, fOutbox, fMatcher, fSettings,
                                             fClock.function());
    }
    return *fSender;
  }
  std::int64_t submit(const std::string& aText) {
    TSMSSendRequest request;
    request.AccountId = 1;
    request.Receiver = "491711234567";
    request.Text = aText;
    request.Waiting = false;
    const TSubmitResult result = fQueue.submit(request);
    EXPECT_GT(result.Message.Id, 0);
    return result.Message.Id;
  }
  // The message's row and its parts' rows as another connection reads them now:
  // "state/owner/attempts state/PDU ...".
  std::string row(std::int64_t aId) {
    const auto rows = fDb->query(
        "select R from (select 0 as K, STATE || '/' || coalesce(OWNER, '-') || '/' || ATTEMPTS "
        "as R from SMSSERVER_QUEUE where ID = :varID union all select PARTNUMBER, STATE || '/' "
        "|| coalesce(PDU, '-') from SMSSERVER_QUEUEPARTS where MESSAGEID = :varPART) order by K",
        {aId, aId});
    std::string text;
    for (const auto& each : rows) {
      text += (text.empty() ? "" : " ") + trimmed(each[0].asString());
    }
    return text;
  }
  static std::string trimmed(const std::string& aText) {
    std::string kept;
    for (const char c : aText) {
      if (c != ' ') {
        kept += c;
      }
    }
    return kept;
  }
  std::string outStatus(std::int64_t aId) {
    return trimmed(fDb->scalar("select o.STATUS from smsserver_out o join SMSSERVER_QUEUE q on "
                               "q.OUTID = o.ID where q.ID = " +
                               std::to_string(aId))
                       .asString());
  }
  TQueuedSMSState loadedState(std::int64_t aId) {
    TQueuedSMS message;
    EXPECT_TRUE(fStore.load(aId, message));
    return message.State;
  }
  static TSMSStatusReport report(int aReference, int aStatus) {
    TSMSStatusReport r;
    r.MessageReference = aReference;
    r.Recipient = "+491711234567";
    r.Status = aStatus;
    return r;
  }

  TBizDatabase fDatabase;
  TSMSQueueDatabase fStore{fDatabase};
  TScriptedModem fModem;
  testsupport::TTempDir fSent;
  fakes::TManualClock fClock;
  TSMSQueue fQueue{fStore, {}, fClock.function()};
  TSMSOutbox fOutbox{fSent.path()};
  TSMSReportMatcher fMatcher{fStore, fClock.function()};
  TSMSSenderSettings fSettings;
  std::unique_ptr<TSMSSender> fSender;
};

// What the database holds at each step of a send: the claim before the PDU goes to the modem,
// the part uncertain (with its PDU and the attempt) before the Ctrl-Z that sends it, then the
// outcome; a report makes the message delivered in the commit that records it.
TEST_P(SMSSenderDatabaseTest, EachStepOfASendIsInTheDatabaseBeforeTheModemTakesTheNext) {
  const std::int64_t single = submit("Hallo");
  const std::int64_t twoParts = submit(std::string(200, 'x'));
  std::vector<std::string> atCtrlZ;
  std::vector<std::string> afterCtrlZ;
  std::int64_t sending = single;
  fModem.BeforeCtrlZ = [&] { atCtrlZ.push_back(row(sending)); };
  fModem.OnTaken = [&](const std::string&, int) {
    afterCtrlZ.push_back(row(sending));
    sending = twoParts;
  };
  std::vector<TQueuedSMSState> changed;
  fMatcher.OnMessageChanged = [&](const TQueuedSMS& aMessage) {
    changed.push_back(aMessage.State);
  };
  (void)sender().sendDue();
  ASSERT_EQ(fModem.SubmittedPDUs.size(), 3u);
  const std::string& pdu = fModem.SubmittedPDUs[0];
  const std::string& first = fModem.SubmittedPDUs[1];
  const std::vector<std::string> expectedAtCtrlZ{"sending/host:8989/0 queued/-",
                                                 "sending/host:8989/0 queued/- queued/-",
                                                 "sending/host:8989/1 sent/" + first + " queued/-"};
  EXPECT_EQ(atCtrlZ, expectedAtCtrlZ) << "claimed before any PDU goes";
  const std::vector<std::string> expectedAfterCtrlZ{
      "sending/host:8989/1 uncertain/" + pdu,
      "sending/host:8989/1 uncertain/" + first + " queued/-",
      "sending/host:8989/1 sent/" + first + " uncertain/" + fModem.SubmittedPDUs[2]};
  EXPECT_EQ(afterCtrlZ, expectedAfterCtrlZ) << "each part uncertain before its Ctrl-Z";
  EXPECT_EQ(row(single), "sent/-/1 sent/" + pdu);
  EXPECT_EQ(outStatus(single), "S");

  EXPECT_TRUE(fMatcher.handleReport(report(0, 0)));
  EXPECT_EQ(row(single), "delivered/-/1 delivered/" + pdu);
  EXPECT_EQ(outStatus(single), "D") << "the sent list's row with it";
  EXPECT_TRUE(fMatcher.handleReport(report(2, 0)));
  EXPECT_EQ(loadedState(twoParts), qsSent) << "one part of two delivered";
  EXPECT_TRUE(fMatcher.handleReport(report(1, 65)));
  EXPECT_EQ(loadedState(twoParts), qsFailed);
  EXPECT_EQ(outStatus(twoParts), "F");
  EXPECT_EQ(changed, (std::vector<TQueuedSMSState>{qsDelivered, qsFailed}));
  EXPECT_TRUE(fMatcher.handleReport(report(9, 0))) << "kept for a part not yet recorded";
  EXPECT_EQ(fMatcher.getMatched(), 3u);
}

// The outcome of a message claims the next one in its commit; a sender that stops before
// sending that one gives it back to the queue.
TEST_P(SMSSenderDatabaseTest, AMessageClaimedWithAnOutcomeGoesBackWhenTheSenderStops) {
  const std::int64_t first = submit("one");
  const std::int64_t second = submit("two");
  std::string secondAtFirstOutcome;
  fQueue.OnStateChanged = [&](const TQueuedSMS& aMessage) {
    if (aMessage.Id == first) {
      secondAtFirstOutcome = row(second);
      (void)sender().finish(std::chrono::milliseconds(0));
    }
  };
  EXPECT_FALSE(sender().sendDue().has_value()) << "it stopped";
  EXPECT_EQ(secondAtFirstOutcome, "sending/host:8989/0 queued/-");
  EXPECT_EQ(fModem.SubmittedPDUs.size(), 1u);
  EXPECT_EQ(row(first), "sent/-/1 sent/" + fModem.SubmittedPDUs[0]);
  EXPECT_EQ(row(second), "queued/-/0 queued/-") << "back in the queue, for any process";
}

// A report that comes before the part's answer was recorded: a delivered one is written with
// the outcome, and the message is told once, delivered; a failure is applied right after it
// (and told first: the events bring the sent state before it).
TEST_P(SMSSenderDatabaseTest, AReportThatOvertakesItsPartIsAppliedWithTheOutcome) {
  struct TCase {
    int Status;
    std::vector<TQueuedSMSState> Told;
    TQueuedSMSState Final;
    const char* Row;
  };
  const TCase cases[] = {
      {0, {qsDelivered}, qsDelivered, "D"},
      {65, {qsFailed, qsSent}, qsFailed, "F"},
  };
  for (const TCase& c : cases) {
    const std::int64_t id = submit("Hallo");
    fModem.OnTaken = [&](const std::string&, int aReference) {
      EXPECT_TRUE(fMatcher.handleReport(report(aReference, c.Status)));
    };
    std::vector<TQueuedSMSState> told;
    fQueue.OnStateChanged = [&](const TQueuedSMS& aMessage) { told.push_back(aMessage.State); };
    fMatcher.OnMessageChanged = [&](const TQueuedSMS& aMessage) { fQueue.stateChanged(aMessage); };
    (void)sender().sendDue();
    EXPECT_EQ(told, c.Told) << c.Status;
    EXPECT_EQ(loadedState(id), c.Final) << c.Status;
    EXPECT_EQ(outStatus(id), c.Row) << c.Status;
  }
  EXPECT_EQ(fMatcher.getMatched(), 2u);
}

// A claim that is no longer the process's when the Ctrl-Z is due sends nothing; a message its
// modem cannot try goes back to the queue, as it was.
TEST_P(SMSSenderDatabaseTest, AClaimLostBeforeTheCtrlZOrNotTriedSendsNothing) {
  const std::int64_t id = submit("Hallo");
  fModem.BeforeCtrlZ = [&] {
    fDb->exec("update SMSSERVER_QUEUE set OWNER = 'other:8989' where ID = " + std::to_string(id));
  };
  (void)sender().sendDue();
  EXPECT_TRUE(fModem.SubmittedPDUs.empty());
  EXPECT_EQ(row(id), "sending/other:8989/0 queued/-") << "the other process's to settle";

  const std::int64_t later = submit("Später");
  fModem.ActiveAnswers = {true, false}; // ready when it looks, gone when it tries
  (void)sender().sendDue();
  EXPECT_EQ(row(later), "queued/-/0 queued/-") << "released, not claimed";
  fModem.BeforeCtrlZ = nullptr;
  (void)sender().sendDue();
  EXPECT_EQ(row(later), "sent/-/1 sent/" + fModem.SubmittedPDUs.back());
}

INSTANTIATE_TEST_SUITE_P(Engines, SMSSenderDatabaseTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
