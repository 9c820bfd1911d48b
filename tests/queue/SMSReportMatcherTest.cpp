// Status reports matched to the parts they report on, on the in-memory fakes: the TP-ST
// classes, references that wrap after 255, reports for some parts only, and a report that
// overtakes the recording of its part.
#include "queue/SMSReportMatcher.h"

#include "queue/SMSSender.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/fakes/FakeSMSQueue.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class SMSReportMatcherTest : public ::testing::Test {
protected:
  std::int64_t send(const std::string& aText, const std::string& aReceiver = "491711234567",
                    int aValidityMinutes = IC_DEFAULTVALIDITYMINUTES) {
    TSMSSendRequest request;
    request.AccountId = 1;
    request.Receiver = aReceiver;
    request.Text = aText;
    request.Waiting = false;
    request.ValidityMinutes = aValidityMinutes;
    const std::int64_t id = fQueue.submit(request).Message.Id;
    (void)fSender.sendDue();
    return id;
  }
  TSMSStatusReport report(int aReference, int aStatus,
                          const std::string& aRecipient = "+491711234567") {
    TSMSStatusReport r;
    r.MessageReference = aReference;
    r.Recipient = aRecipient;
    r.Status = aStatus;
    r.DischargeTime = TDateTime::encode(2026, 5, 6, 8, 0, 0);
    return r;
  }
  const TQueuedSMS& stored(std::int64_t aId) { return fStore.message(aId); }
  std::vector<TQueuedSMSPartState> partStates(std::int64_t aId) {
    std::vector<TQueuedSMSPartState> states;
    for (const TQueuedSMSPart& part : stored(aId).Parts) {
      states.push_back(part.State);
    }
    return states;
  }

  fakes::TFakeSMSModem fModem;
  testsupport::TTempDir fSent;
  fakes::TManualClock fClock;
  fakes::TFakeQueueStore fStore;
  TSMSQueue fQueue{fStore, {}, fClock.function()};
  TSMSOutbox fOutbox{fSent.path()};
  TSMSReportMatcher fMatcher{fStore, fClock.function()};
  TSMSSender fSender{fStore, fModem, fQueue, fOutbox, fMatcher, {}, fClock.function()};
};

TEST_F(SMSReportMatcherTest, TheReportsStatusDecidesThePartAndTheMessage) {
  struct TCase {
    int Status; // TP-ST
    TQueuedSMSPartState Part;
    TQueuedSMSState Message;
    const char* Row;
  };
  const TCase cases[] = {
      {0, qpDelivered, qsDelivered, "D"}, // received by the SME
      {1, qpDelivered, qsDelivered, "D"}, // forwarded, not confirmed
      {2, qpDelivered, qsDelivered, "D"}, // replaced by the SC
      {32, qpSent, qsSent, "S"},          // congestion: the SC still tries
      {34, qpSent, qsSent, "S"},          // no response from the SME, still trying
      {63, qpSent, qsSent, "S"},          // reserved, still trying
      {64, qpFailed, qsFailed, "F"},      // remote procedure error
      {70, qpFailed, qsFailed, "F"},      // validity period expired
      {97, qpFailed, qsFailed, "F"},      // SME busy, the SC gave up
  };
  for (const TCase& c : cases) {
    const std::int64_t id = send("Hallo " + std::to_string(c.Status));
    const int reference = stored(id).Parts[0].MessageReference;
    fMatcher.handleReport(report(reference, c.Status));
    EXPECT_EQ(stored(id).Parts[0].State, c.Part) << "TP-ST " << c.Status;
    EXPECT_EQ(stored(id).Parts[0].ReportStatus, c.Status) << "TP-ST " << c.Status;
    EXPECT_EQ(stored(id).State, c.Message) << "TP-ST " << c.Status;
    EXPECT_EQ(fStore.rowOf(id).Status, c.Row) << "TP-ST " << c.Status;
  }
  EXPECT_EQ(fMatcher.getMatched(), std::size(cases));
  const TQueuedSMS& failed = stored(fStore.NextId - 1);
  EXPECT_EQ(failed.ErrorCode, 97);
  EXPECT_EQ(failed.ErrorText, "status report: TP-ST 97 (SME busy, the SC gave up)");
  EXPECT_EQ(fStore.rowOf(failed.Id).Errors, 97);
}

TEST_F(SMSReportMatcherTest, APendingReportIsFollowedByTheFinalOne) {
  const std::int64_t id = send("Hallo");
  fMatcher.handleReport(report(0, 33));
  EXPECT_EQ(stored(id).State, qsSent);
  fClock.advance(2s);
  fMatcher.handleReport(report(0, 0));
  EXPECT_EQ(stored(id).State, qsDelivered);
  EXPECT_EQ(stored(id).DeliveredAt, fClock.now()) << "when the gateway learned it";
  EXPECT_EQ(stored(id).Parts[0].Reported, TDateTime::encode(2026, 5, 6, 8, 0, 0))
      << "the discharge time stays with the part";
  fMatcher.handleReport(report(0, 0));
  EXPECT_EQ(fMatcher.getMatched(), 2u) << "a third report finds no part waiting";
}

// The discharge time is the network's, in whole seconds, and may read earlier than the send;
// the process that settles the message may have a clock behind the sender's. The delivered
// time is never earlier than the sent time.
TEST_F(SMSReportMatcherTest, NoDeliveredTimeIsEarlierThanTheSentTime) {
  const std::int64_t id = send("Hallo");
  const TDateTime sent = stored(id).SentAt.value();
  TSMSStatusReport early = report(stored(id).Parts[0].MessageReference, 0);
  early.DischargeTime = sent.addMilliseconds(-60000);
  fClock.advance(-5s);
  fMatcher.handleReport(early);
  ASSERT_EQ(stored(id).State, qsDelivered);
  EXPECT_EQ(stored(id).DeliveredAt, sent);
  EXPECT_EQ(stored(id).Parts[0].Reported, early.DischargeTime);
}

// The reference has 256 values: after 256 parts it names two parts. The most recent part
// still waiting takes the report; the older one, still waiting too, the next.
TEST_F(SMSReportMatcherTest, AReferenceThatWrappedNamesTheMostRecentPartStillWaiting) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 257; ++i) {
    fClock.advance(1s);
    ids.push_back(send("SMS " + std::to_string(i)));
  }
  ASSERT_EQ(stored(ids.front()).Parts[0].MessageReference, 0);
  ASSERT_EQ(stored(ids[255]).Parts[0].MessageReference, 255);
  ASSERT_EQ(stored(ids.back()).Parts[0].MessageReference, 0) << "wrapped";
  fMatcher.handleReport(report(0, 0));
  EXPECT_EQ(stored(ids.back()).State, qsDelivered);
  EXPECT_EQ(stored(ids.front()).State, qsSent);
  fMatcher.handleReport(report(0, 0));
  EXPECT_EQ(stored(ids.front()).State, qsDelivered);
  fMatcher.handleReport(report(255, 0, "+491711234567"));
  EXPECT_EQ(stored(ids[255]).State, qsDelivered);
}

TEST_F(SMSReportMatcherTest, AReportStaysInTheModemWhileTheDatabaseIsAway) {
  const std::int64_t id = send("Hallo"); // reference 0
  fStore.Connected = false;
  EXPECT_FALSE(fMatcher.handleReport(report(0, 0))) << "not taken: the modem offers it again";
  fStore.Connected = true;
  EXPECT_TRUE(fMatcher.handleReport(report(0, 0)));
  EXPECT_EQ(stored(id).State, qsDelivered);
  EXPECT_EQ(fMatcher.getUnmatched(), 0u);
}

TEST_F(SMSReportMatcherTest, AMessageIsDeliveredOnlyWhenEveryPartIs) {
  // Four parts, references 0..3.
  const std::int64_t id = send(std::string(std::size_t{4} * 153, 'x'));
  ASSERT_EQ(stored(id).Parts.size(), 4u);
  for (int reference = 0; reference < 3; ++reference) {
    fMatcher.handleReport(report(reference, 0));
  }
  EXPECT_EQ(stored(id).State, qsSent) << "the last part has no report";
  EXPECT_EQ(partStates(id),
            (std::vector<TQueuedSMSPartState>{qpDelivered, qpDelivered, qpDelivered, qpSent}));
  fMatcher.handleReport(report(3, 0));
  EXPECT_EQ(stored(id).State, qsDelivered);

  const std::int64_t other = send(std::string(std::size_t{2} * 153, 'y')); // references 4 and 5
  fMatcher.handleReport(report(5, 65));
  EXPECT_EQ(stored(other).State, qsFailed) << "one part failed for good";
  fMatcher.handleReport(report(4, 0));
  EXPECT_EQ(stored(other).State, qsFailed);
}

TEST_F(SMSReportMatcherTest, AReportThatOvertakesItsPartsRecordingIsApplied) {
  // The network's report arrives before the sender has written the part's reference.
  fModem.OnTaken = [&](const std::string&, int aReference) {
    fMatcher.handleReport(report(aReference, 0));
  };
  const std::int64_t id = send("Hallo");
  EXPECT_EQ(stored(id).State, qsDelivered);
  EXPECT_EQ(fMatcher.getMatched(), 1u);
  EXPECT_EQ(fMatcher.getUnmatched(), 0u);

  // Also for the first parts of a long text, settled once the last part is sent.
  const std::int64_t longer = send(std::string(std::size_t{2} * 153, 'z'));
  EXPECT_EQ(stored(longer).State, qsDelivered);
}

TEST_F(SMSReportMatcherTest, AReportThatMatchesNothingIsCountedNotApplied) {
  const std::int64_t id = send("Hallo");
  fMatcher.handleReport(report(0, 0, "+491700000000")); // another recipient
  fMatcher.handleReport(report(9, 0));                  // no such reference
  EXPECT_EQ(stored(id).State, qsSent);
  EXPECT_EQ(fMatcher.getUnmatched(), 0u) << "kept a while for a part still being recorded";
  fClock.advance(61s);
  fMatcher.dropStale();
  EXPECT_EQ(fMatcher.getUnmatched(), 2u);
  EXPECT_EQ(fMatcher.getMatched(), 0u);
  const std::int64_t next = send("later");
  EXPECT_EQ(stored(next).Parts[0].MessageReference, 1);
  EXPECT_EQ(stored(next).State, qsSent) << "a dropped report is not applied later";
}

// A message whose gateway ended after the modem took the PDU is uncertain; a final report that
// matches no sent part settles the one uncertain part of its recipient whose validity lasts,
// and never a part that is not the only candidate.
TEST_F(SMSReportMatcherTest, AReportForNoSentPartSettlesTheOneUncertainPartOfItsRecipient) {
  struct TCase {
    const char* Name;
    int Status;               // TP-ST of the report
    int Uncertain;            // uncertain messages to the recipient
    int ValidityMinutes;      // theirs
    TQueuedSMSState Expected; // the first one's state afterwards
    TQueuedSMSPartState Part; // its part's
  };
  const TCase cases[] = {
      {"delivered", 0, 1, IC_DEFAULTVALIDITYMINUTES, qsDelivered, qpDelivered},
      {"failed for good", 65, 1, IC_DEFAULTVALIDITYMINUTES, qsFailed, qpFailed},
      {"still trying", 32, 1, IC_DEFAULTVALIDITYMINUTES, qsUncertain, qpUncertain},
      {"two candidates", 0, 2, IC_DEFAULTVALIDITYMINUTES, qsUncertain, qpUncertain},
      {"validity over", 0, 1, 1, qsUncertain, qpUncertain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fakes::TFakeQueueStore store;
    TSMSQueue queue{store, {}, fClock.function()};
    TSMSReportMatcher matcher{store, fClock.function()};
    fakes::TFakeSMSModem modem;
    TSMSSender sender{store, modem, queue, fOutbox, matcher, {}, fClock.function()};
    std::vector<std::int64_t> ids;
    for (int i = 0; i < c.Uncertain; ++i) {
      modem.Submits.push_back({ICSMSRESULT_UNKNOWNERROR, -1, -1, true, ""}); // no answer
      TSMSSendRequest request;
      request.AccountId = 1;
      request.Receiver = "491711234567";
      request.Text = "Nr " + std::to_string(i);
      request.ValidityMinutes = c.ValidityMinutes;
      ids.push_back(queue.submit(request).Message.Id);
      (void)sender.sendDue();
      ASSERT_EQ(store.message(ids.back()).State, qsUncertain);
    }
    dbtest::TCapturedLog log;
    matcher.handleReport(report(7, c.Status));
    EXPECT_EQ(store.message(ids[0]).State, qsUncertain) << "kept first for a part being recorded";
    fClock.advance(61s);
    matcher.dropStale();
    EXPECT_EQ(store.message(ids[0]).State, c.Expected);
    EXPECT_EQ(store.message(ids[0]).Parts[0].State, c.Part);
    for (std::size_t i = 1; i < ids.size(); ++i) {
      EXPECT_EQ(store.message(ids[i]).State, qsUncertain) << "one report settles one part at most";
    }
    const bool settled = c.Part != qpUncertain;
    EXPECT_EQ(log.dump().find("settled by report") != std::string::npos, settled) << log.dump();
    EXPECT_EQ(matcher.getMatched(), settled ? 1u : 0u);
    EXPECT_EQ(matcher.getUnmatched(), settled ? 0u : 1u);
  }
}

} // namespace
