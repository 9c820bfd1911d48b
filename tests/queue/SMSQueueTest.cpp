// The outgoing queue on the in-memory fakes: states, retries and their pauses on a manual
// clock, clientrefs, the limit, cancelling and what a restart finds.
#include "queue/SMSQueue.h"

#include "fleet/ModemRouter.h"
#include "modem/SMSCodec.h"
#include "queue/SMSSender.h"
#include "queue/SendFailures.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/fakes/FakeSMSQueue.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fakes::TFakeQueueStore;
using fakes::TFakeSMSModem;
using fakes::TFakeSMSStore;
using fakes::TManualClock;

// A success answer from the modem. Tests put answers into fModem.Submits, and they are used in
// order, one for each PDU the modem is given, as the counts below show.
TSMSSubmitResult taken() {
  return {ICSMSRESULT_OK, -1, -1, true, "OK"};
}
// A refusal with a CMS error number and the modem text built from it. The tests below expect 42 to
// be retried and its error text to gain "(congestion)", while 1 and 304 end the message at once.
TSMSSubmitResult refused(int aCMSError) {
  return {ICSMSRESULT_UNKNOWNMODEMERROR, -1, aCMSError, true,
          "+CMS ERROR: " + std::to_string(aCMSError)};
}
// No result code and no text after the PDU. The part may have reached the network, so the tests
// expect it to end as uncertain, with row status "U" and an error count of 1.
TSMSSubmitResult unanswered() {
  return {ICSMSRESULT_UNKNOWNERROR, -1, -1, true, ""};
}

// The signed difference in milliseconds. It is negative when aTo lies before aFrom, which the
// not-ready test uses to check that no retry pause was set.
std::int64_t msBetween(TDateTime aFrom, TDateTime aTo) {
  return aTo.totalMilliseconds() - aFrom.totalMilliseconds();
}

// One queue and one sender on the fake modem, a manual clock and a fake store, wired as a single
// gateway process. Members are built in declaration order, so the modem, clock and store must stay
// above the queue, matcher and sender that take them.
class SMSQueueTest : public ::testing::Test {
protected:
  // The same owner as the queue's. Claims and reservations under "gateway:8989" count as this
  // process's own, and the restart test relies on that.
  static TSMSSenderSettings senderSettings() {
    TSMSSenderSettings settings;
    settings.Owner = "gateway:8989";
    return settings;
  }
  static TSMSQueueSettings queueSettings() {
    TSMSQueueSettings settings;
    settings.Owner = "gateway:8989"; // the sender's process: its clients wait here
    return settings;
  }

  // Always sends to "491711234567", the receiver the lists test and the log check name.
  // aValidityMinutes bounds the retries: 60 ends them at 3,600,000 ms. aAccount sets the scope of
  // the clientref and the account's share.
  TSubmitResult submit(const std::string& aText, bool aWaiting, const std::string& aClientRef = "",
                       int aValidityMinutes = IC_DEFAULTVALIDITYMINUTES, int aAccount = 1) {
    TSMSSendRequest request;
    request.AccountId = aAccount;
    request.ClientRef = aClientRef;
    request.Receiver = "491711234567";
    request.Text = aText;
    request.Waiting = aWaiting;
    request.ValidityMinutes = aValidityMinutes;
    return fQueue.submit(request);
  }
  // Returned by reference. Tests copy it into a TQueuedSMS when they need a snapshot to hand to
  // cancel or resend.
  const TQueuedSMS& stored(std::int64_t aId) { return fStore.message(aId); }
  // Counts the PDUs the fake modem recorded. Each part of a long text counts on its own, and a PDU
  // kept back before its Ctrl-Z does not count, as the hand-over test shows.
  std::size_t submitted() const { return fModem.SubmittedPDUs.size(); }
  // Drops the wait the pass returns. Tests that check that wait call fSender.sendDue() directly.
  void sendDue() { (void)fSender.sendDue(); }

  TFakeSMSModem fModem;
  testsupport::TTempDir fSent;
  TManualClock fClock;
  TFakeQueueStore fStore;
  // The queue, matcher and sender get the same clock function. Advancing fClock therefore moves
  // validity, retry pauses, leases, reservations and clientref hours for all of them at once.
  TSMSQueue fQueue{fStore, queueSettings(), fClock.function()};
  // Sent messages are written as files under this temporary directory; the long-text test expects
  // one file for each message.
  TSMSOutbox fOutbox{fSent.path()};
  TSMSReportMatcher fMatcher{fStore, fClock.function()};
  // The sender is built last because it takes the store, modem, queue, outbox and matcher declared
  // above it.
  TSMSSender fSender{fStore,   fModem,           fQueue,           fOutbox,
                     fMatcher, senderSettings(), fClock.function()};
};

// Twenty refusals, more than the eight PDUs this test expects, so every try here fails with
// congestion and nothing goes through by default.
TEST_F(SMSQueueTest, ATemporaryFailureIsRetriedAfterGrowingPausesUntilTheValidityEnds) {
  for (int i = 0; i < 20; ++i) {
    fModem.Submits.push_back(refused(42));
  }
  const TDateTime created = fClock.now();
  // A validity of 60 minutes sets the end that cuts off the pauses below.
  const std::int64_t id = submit("Hallo", false, "", 60).Message.Id;
  sendDue();
  EXPECT_EQ(submitted(), 1u) << "tried at once";
  EXPECT_EQ(stored(id).State, qsQueued);
  EXPECT_EQ(stored(id).ErrorCode, 42);
  EXPECT_EQ(stored(id).ErrorText, "+CMS ERROR: 42 (congestion)");
  // A temporary failure still writes the sent-list row, with status "R" and the CMS number as its
  // error count.
  EXPECT_EQ(fStore.rowOf(id).Status, "R") << "the attempt is in the sent list";
  EXPECT_EQ(fStore.rowOf(id).Errors, 42);

  // 10 s, 30 s, 1 min, 5 min, then every 15 min: at 0:10, 0:40, 1:40, 6:40, 21:40, 36:40 and
  // 51:40; the next would come after the hour of validity, which ends the message.
  const std::int64_t due[] = {10'000, 40'000, 100'000, 400'000, 1'300'000, 2'200'000, 3'100'000};
  // One PDU went in the first pass, so the count starts at 1. After the seven retries it is 8.
  std::size_t attempts = 1;
  for (const std::int64_t at : due) {
    // Moves the clock to 1 ms before the due time. For the first entry the clock stands at 0, so
    // it advances 9,999 ms, and the next step lands exactly on 10,000.
    fClock.advance(std::chrono::milliseconds(at - msBetween(created, fClock.now()) - 1));
    sendDue();
    EXPECT_EQ(submitted(), attempts) << "not before " << at << " ms";
    fClock.advance(1ms);
    // The retry goes exactly at its due time. Attempts at 0, 10, 40 and 100 s show that each pause
    // is counted from the previous attempt.
    sendDue();
    EXPECT_EQ(submitted(), ++attempts) << "at " << at << " ms";
    EXPECT_EQ(stored(id).Attempts, static_cast<int>(attempts));
  }
  // After the retry at 3,100,000 ms, a further 15-minute pause would end at 4,000,000 ms. It is
  // cut to the end of validity instead.
  EXPECT_EQ(msBetween(created, stored(id).NextAttempt), 3'600'000) << "its last chance";
  // The clock stands at 3,100,000 ms, so this advances 500,000 ms, to exactly the end of validity.
  fClock.advance(std::chrono::milliseconds(3'600'000 - msBetween(created, fClock.now())));
  sendDue();
  EXPECT_EQ(submitted(), attempts) << "never sent after its validity";
  EXPECT_EQ(stored(id).State, qsExpired);
  EXPECT_EQ(fStore.rowOf(id).Status, "E");
  // Eight attempts, of which the first was not a retry: 7.
  EXPECT_EQ(fSender.getRetries(), attempts - 1);
}

// One pass per case. The message must end at once, its callback must report the end, and it must
// not be tried again a day later.
TEST_F(SMSQueueTest, APermanentFailureAWaitingClientsFailureAndAnUncertainSendEndTheMessage) {
  struct TCase {
    const char* Name;
    TSMSSubmitResult Result;
    bool Waiting;
    TQueuedSMSState State;
    const char* Row;
    int Errors;
  };
  // The row's error count is the CMS number for refusals and 1 when there is no answer. A
  // congestion that is retried otherwise ends the message here because its client waits.
  const TCase cases[] = {
      {"unassigned number", refused(1), false, qsFailed, "F", 1},
      {"invalid PDU", refused(304), false, qsFailed, "F", 304},
      {"congestion, but its client waits", refused(42), true, qsFailed, "F", 42},
      {"no answer after the PDU", unanswered(), false, qsUncertain, "U", 1},
      {"no answer, its client waits", unanswered(), true, qsUncertain, "U", 1},
  };
  for (const TCase& c : cases) {
    // Only this case's first PDU gets c.Result. Any later PDU would go through, which the check
    // after a day would count as a second submit.
    fModem.Submits = {c.Result};
    // The modem is shared by all cases, so the count is compared with its value before this case.
    const std::size_t before = submitted();
    const std::int64_t id = submit(c.Name, c.Waiting).Message.Id;
    std::optional<TQueuedSMSState> answered;
    // Registered after submit and before the pass. The callback fires when the message ends, even
    // when its client does not wait.
    fQueue.whenDone(id, [&](const TQueuedSMS& aMessage) { answered = aMessage.State; });
    sendDue();
    EXPECT_EQ(stored(id).State, c.State) << c.Name;
    EXPECT_EQ(answered, c.State) << c.Name << ": its client learns it";
    EXPECT_EQ(fStore.rowOf(id).Status, c.Row) << c.Name;
    EXPECT_EQ(fStore.rowOf(id).Errors, c.Errors) << c.Name;
    // A day later, any retry pause has long passed, so a message still open would have been sent
    // again.
    fClock.advance(24h);
    sendDue();
    EXPECT_EQ(submitted(), before + 1) << c.Name << ": tried once, never again";
    // Only an uncertain end marks the part itself; the part of a failed message is not checked.
    if (c.State == qsUncertain) {
      EXPECT_EQ(stored(id).Parts[0].State, qpUncertain) << c.Name;
    }
  }
}

// A part handed over without an answer may have reached the phone: it is never sent again,
// and the parts after it follow under the same reference, so that the phone gets all it can.
// Its uncertainty is recorded before its Ctrl-Z; a hand-over that cannot be recorded keeps the
// Ctrl-Z back, and the part goes again later.
TEST_F(SMSQueueTest, PartsAfterAnUncertainOneFollowAndAnUnrecordedHandOverSendsNothing) {
  // At 153 characters per part, as the takeover tests show, 400 characters need 153 + 153 + 94.
  const std::string text(400, 'x'); // three parts
  // First pass: part 1 taken, part 2 unanswered, and part 3 refused with congestion. On the retry
  // 10 s later, part 3 is taken.
  fModem.Submits = {taken(), unanswered(), refused(42), taken()};
  std::vector<TQueuedSMSPartState> storedAtTheModem;
  // Runs each time the modem takes a PDU and records the third part's stored state at that moment.
  // begin() is the only message in the store at that point.
  fModem.OnTaken = [&](const std::string&, int) {
    storedAtTheModem.push_back(fStore.Messages.begin()->second.Parts[2].State);
  };
  const std::int64_t id = submit(text, false).Message.Id;
  sendDue();
  ASSERT_EQ(submitted(), 3u);
  EXPECT_EQ(stored(id).State, qsQueued) << "its third part was refused for now";
  // The expected text comes from the classifier's text for a missing answer rather than from a
  // literal.
  const std::string uncertainError = classifySendFailure(unanswered()).Text;
  EXPECT_EQ(stored(id).ErrorText, uncertainError) << "the uncertain part's error stays";
  fClock.advance(10s);
  sendDue();
  ASSERT_EQ(submitted(), 4u);
  EXPECT_EQ(storedAtTheModem.back(), qpUncertain) << "recorded before its Ctrl-Z";
  EXPECT_EQ(stored(id).State, qsUncertain);
  EXPECT_EQ(stored(id).ErrorText, uncertainError);
  EXPECT_EQ(stored(id).Parts[1].State, qpUncertain);
  EXPECT_EQ(stored(id).Parts[2].State, qpSent);
  const TSMSCODEC codec;
  // The first PDU's concat header gives the reference that the retried third part must carry.
  const TSMSConcatInfo first = codec.DecodeSMSFull(fModem.SubmittedPDUs[0]).Concat;
  EXPECT_EQ(codec.DecodeSMSFull(fModem.SubmittedPDUs[3]).Concat,
            (TSMSConcatInfo{first.Reference, false, 3, 3}));

  // From now on the store refuses to record a part's hand-over. The part stays queued with its own
  // error text and goes after a pause.
  fStore.RefuseHandOvers = true;
  const std::int64_t kept = submit("Hallo", false).Message.Id;
  sendDue();
  EXPECT_EQ(submitted(), 4u) << "no Ctrl-Z without its record";
  EXPECT_EQ(stored(kept).State, qsQueued);
  EXPECT_EQ(stored(kept).Parts[0].State, qpQueued);
  EXPECT_EQ(stored(kept).ErrorText, "the send could not be recorded");
  fStore.RefuseHandOvers = false;
  // Ten minutes is well past the pause after the hand-over that could not be recorded.
  fClock.advance(10min);
  sendDue();
  EXPECT_EQ(stored(kept).State, qsSent);

  // Taken over by another process while the PDU waited for its Ctrl-Z (its lease had ended):
  // nothing goes out, and nothing of the other's claim is touched.
  const std::int64_t lost = submit("Übernommen", false).Message.Id;
  // Runs after the PDU is given to the modem and before its Ctrl-Z. It hands the claim to another
  // owner, so the check before the Ctrl-Z finds the message no longer held.
  fModem.BeforeCtrlZ = [&] { fStore.Claims[lost].Owner = "other:8989"; };
  sendDue();
  // The count stays at 5; the fifth PDU was the kept message's send above.
  EXPECT_EQ(submitted(), 5u) << "no Ctrl-Z for a message the other process holds";
  EXPECT_EQ(stored(lost).State, qsSending);
  EXPECT_EQ(stored(lost).Parts[0].State, qpSending) << "the other process's to settle";
}

// A message another process reserved when it found it due is passed by until the reservation
// ends; then this sender takes it.
TEST_F(SMSQueueTest, AMessageAnotherProcessReservedIsPassedByUntilItsReservationEnds) {
  const std::int64_t id = submit("Hallo", false).Message.Id;
  // Reserved by another owner until 30,000 ms from now.
  fStore.Reservations[id] = {"other:8989", fClock.now().addMilliseconds(30'000)};
  const std::optional<std::chrono::milliseconds> wait = fSender.sendDue();
  EXPECT_EQ(submitted(), 0u);
  ASSERT_TRUE(wait);
  // The wait ends one millisecond past the reservation. The pass 30 s later, at the reservation's
  // end itself, already sends.
  EXPECT_EQ(*wait, 30'001ms) << "it looks again when the reservation ends";
  fClock.advance(30s);
  sendDue();
  EXPECT_EQ(stored(id).State, qsSent);
  // Once the message has gone, no reservation is left in the store.
  EXPECT_TRUE(fStore.Reservations.empty());
}

// The refused third part is retried alone, 10 s later, and the sent-list row ends as if nothing
// had failed.
TEST_F(SMSQueueTest, ALongTextIsRetriedFromThePartThatFailedUnderItsReference) {
  const std::string text(400, 'x'); // three parts
  // Only the third PDU is refused; the retry goes through once the list is used up.
  fModem.Submits = {taken(), taken(), refused(42)};
  const std::int64_t id = submit(text, false).Message.Id;
  sendDue();
  ASSERT_EQ(submitted(), 3u);
  EXPECT_EQ(stored(id).State, qsQueued);
  EXPECT_EQ(stored(id).Parts[0].State, qpSent);
  EXPECT_EQ(stored(id).Parts[1].State, qpSent);
  EXPECT_EQ(stored(id).Parts[2].State, qpQueued);

  fClock.advance(10s);
  sendDue();
  ASSERT_EQ(submitted(), 4u) << "only the part that failed goes again";
  EXPECT_EQ(stored(id).State, qsSent);
  const TSMSCODEC codec;
  const TSMSConcatInfo first = codec.DecodeSMSFull(fModem.SubmittedPDUs[0]).Concat;
  const TSMSConcatInfo again = codec.DecodeSMSFull(fModem.SubmittedPDUs[3]).Concat;
  // Same reference and part 3 of 3, so the phone can join it with the two parts sent 10 s earlier.
  EXPECT_EQ(again, (TSMSConcatInfo{first.Reference, false, 3, 3})) << "the phone joins it";
  // The three PDUs that went through rebuild all 400 characters; the refused PDU plays no part.
  EXPECT_EQ(codec.DecodeSMSFull(fModem.SubmittedPDUs[0]).Message +
                codec.DecodeSMSFull(fModem.SubmittedPDUs[1]).Message +
                codec.DecodeSMSFull(fModem.SubmittedPDUs[3]).Message,
            text);
  // The row ends as "S" with error count 0. The later success replaces the 42 recorded for the
  // refused part.
  EXPECT_EQ(fStore.rowOf(id).Status, "S");
  EXPECT_EQ(fStore.rowOf(id).Errors, 0);
  // The row lists the PDUs that went, separated by single spaces, leaving the refused one out.
  EXPECT_EQ(fStore.rowOf(id).PDUs, fModem.SubmittedPDUs[0] + " " + fModem.SubmittedPDUs[1] + " " +
                                       fModem.SubmittedPDUs[3]);
  EXPECT_EQ(testsupport::listDirectory(fSent.path()).size(), 1u) << "one message file";
}

TEST_F(SMSQueueTest, OneFailingMessageHoldsNoOtherBack) {
  // Only the first PDU is refused. The other two go in the same pass while the first waits its 10
  // s pause.
  fModem.Submits = {refused(42), taken(), taken()};
  const std::int64_t failing = submit("first", false).Message.Id;
  const std::int64_t second = submit("second", false).Message.Id;
  const std::int64_t third = submit("third", true).Message.Id;
  sendDue();
  EXPECT_EQ(stored(failing).State, qsQueued);
  EXPECT_EQ(stored(second).State, qsSent);
  EXPECT_EQ(stored(third).State, qsSent);
  fClock.advance(10s);
  sendDue();
  EXPECT_EQ(stored(failing).State, qsSent);
}

// A clientref is scoped by account. A repeat within the window returns the stored message, and
// after the window the name can be used again.
TEST_F(SMSQueueTest, AClientrefNamesOneMessageOfItsAccountForClientRefHours) {
  const TSubmitResult first = submit("Hallo", false, "order-17");
  ASSERT_EQ(first.Status, ssAccepted);
  struct TCase {
    const char* Name;
    std::string Text;
    int Account;
    TSubmitStatus Status;
    bool SameMessage;
  };
  const TCase cases[] = {
      {"a repeat", "Hallo", 1, ssRepeated, true},
      {"another text", "Hallo!", 1, ssConflict, true},
      {"another account", "Hallo", 2, ssAccepted, false},
  };
  for (const TCase& c : cases) {
    // Each case asks again with the same clientref, now waiting and with a day's validity, and
    // changes only the text or the account.
    const TSubmitResult again = submit(c.Text, true, "order-17", 1440, c.Account);
    EXPECT_EQ(again.Status, c.Status) << c.Name;
    EXPECT_EQ(again.Message.Id == first.Message.Id, c.SameMessage) << c.Name;
  }
  // A repeat is answered with the message as first stored, so Waiting stays false although this
  // request waits.
  EXPECT_FALSE(submit("Hallo", true, "order-17").Message.Waiting) << "as the first asked";
  // The first message and the one for account 2; a conflicting text stores nothing either.
  EXPECT_EQ(fStore.Messages.size(), 2u) << "a repeat stores nothing";

  sendDue();
  EXPECT_EQ(submit("Hallo", false, "order-17").Status, ssRepeated) << "also once it is sent";
  EXPECT_EQ(submitted(), 2u);
  // 24 h and 1 ms after the first submit, which happened at clock 0.
  fClock.advance(24h + 1ms);
  const TSubmitResult later = submit("Hallo", false, "order-17");
  EXPECT_EQ(later.Status, ssAccepted) << "after ClientRefHours the name is free again";
  EXPECT_NE(later.Message.Id, first.Message.Id);
  // Freeing the name clears it on the old message, so the new message alone holds it.
  EXPECT_TRUE(stored(first.Message.Id).ClientRef.empty());
}

TEST_F(SMSQueueTest, TheQueueHoldsAtMostMaxQueuedOpenMessages) {
  // The settings are read, changed and written back, so the other fields keep their values.
  TSMSQueueSettings settings = fQueue.getSettings();
  settings.MaxQueued = 2;
  fQueue.setSettings(settings);
  EXPECT_EQ(submit("1", false, "a").Status, ssAccepted);
  EXPECT_EQ(submit("2", false).Status, ssAccepted);
  // Two open messages fill the queue.
  EXPECT_EQ(submit("3", false).Status, ssFull);
  // A repeat is found even though the queue is full.
  EXPECT_EQ(submit("1", false, "a").Status, ssRepeated) << "a repeat is answered as before";
  EXPECT_EQ(fStore.Messages.size(), 2u) << "nothing taken";
  sendDue();
  // Both messages have been sent, so none is open and there is room again.
  EXPECT_EQ(fQueue.openCount(), 0);
  EXPECT_EQ(submit("3", false).Status, ssAccepted);
}

// One account cannot fill the queue for all others, nor hold their messages back behind its
// own: each account has its share, and the sender takes the accounts in turn, a message of high
// priority before the account's others.
TEST_F(SMSQueueTest, EachAccountHasItsShareAndTheAccountsTakeTurns) {
  TSMSQueueSettings settings = fQueue.getSettings();
  settings.MaxQueuedPerAccount = 3;
  fQueue.setSettings(settings);
  for (const char* text : {"a1", "a2", "a3"}) {
    EXPECT_EQ(submit(text, false, "", IC_DEFAULTVALIDITYMINUTES, 1).Status, ssAccepted) << text;
  }
  // Account 1 already holds three open messages, which is its whole share.
  EXPECT_EQ(submit("a4", false, "", IC_DEFAULTVALIDITYMINUTES, 1).Status, ssShareFull);
  // The same text counts as a repeat only through a clientref, so this request is a fourth
  // message.
  EXPECT_EQ(submit("a1", false, "", IC_DEFAULTVALIDITYMINUTES, 1).Status, ssShareFull)
      << "without a clientref no repeat";
  EXPECT_EQ(submit("b1", false, "", IC_DEFAULTVALIDITYMINUTES, 2).Status, ssAccepted)
      << "another account has its own share";
  TSMSSendRequest urgent;
  urgent.AccountId = 2;
  urgent.Receiver = "491711234567";
  urgent.Text = "b2";
  urgent.Waiting = false;
  // High priority only orders messages within the account: b2 goes before b1, but account 1's a1
  // still goes first.
  urgent.Priority = IC_HIGHPRIORITY;
  EXPECT_EQ(fQueue.submit(urgent).Status, ssAccepted);
  sendDue();
  std::vector<std::string> order;
  for (const TFakeSMSModem::TSend& send : fModem.Sent) {
    order.push_back(send.Text);
  }
  // Turns start with account 1 and alternate. a3 comes last because account 2 has nothing left.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b2", "a2", "b1", "a3"}));
  EXPECT_EQ(submit("a4", false, "", IC_DEFAULTVALIDITYMINUTES, 1).Status, ssAccepted)
      << "its share is free again once its messages went";
}

TEST_F(SMSQueueTest, WhatCannotBeSentIsRefusedBeforeItIsQueued) {
  // The account and other fields keep their defaults; first the receiver and then the length make
  // the request fail.
  TSMSSendRequest request;
  request.Receiver = "49x1";
  request.Text = "Hallo";
  const TSubmitResult noNumber = fQueue.submit(request);
  EXPECT_EQ(noNumber.Status, ssCodingError);
  EXPECT_EQ(noNumber.Error, "the destination \"49x1\" is not a number");
  request.Receiver = "4917";
  // 7 × 153 = 1,071 characters need seven parts, which is refused as too many.
  request.Text = std::string(std::size_t{7} * 153, 'a');
  const TSubmitResult tooLong = fQueue.submit(request);
  EXPECT_EQ(tooLong.Status, ssTooManyParts);
  EXPECT_EQ(tooLong.PartsNeeded, 7);
  // Binary data is not split into parts; data longer than one SMS is refused as a coding error.
  request.Kind = qkBinary;
  request.Text = std::string(std::size_t{2} * 141, 'A');
  EXPECT_EQ(fQueue.submit(request).Status, ssCodingError) << "data longer than one SMS";
  // Every refusal above happens before anything is stored.
  EXPECT_TRUE(fStore.Messages.empty());
}

// The lists as a table of answers per receiver; a receiver it does not know raises, as a
// store out of reach does.
class TListedReceivers : public ISendPermission {
public:
  // Records each question before answering, so the test can check what was asked even when the
  // answer is a throw.
  TSendPermission mayReach(int aAccountId, const std::string& aReceiver,
                           bool aTransactional) override {
    Asked.push_back({aAccountId, aReceiver, aTransactional});
    const auto found = Answers.find(aReceiver);
    if (found == Answers.end()) {
      throw std::runtime_error("the database is not reachable");
    }
    return found->second;
  }
  std::map<std::string, TSendPermission> Answers;
  std::vector<std::tuple<int, std::string, bool>> Asked;
};

TEST_F(SMSQueueTest, AReceiverTheListsHoldBackIsRefusedBeforeAnythingIsStored) {
  TListedReceivers lists;
  lists.Answers = {{"491711234567", TSendPermission::Allowed},
                   {"491700000001", TSendPermission::OptedOut},
                   {"491700000002", TSendPermission::Blocked}};
  // Submitted before the lists are set, so it was never checked against them.
  const TSubmitResult first = submit("Hallo", false, "ref1");
  ASSERT_EQ(first.Status, ssAccepted);
  fQueue.setSendPermission(&lists);
  struct TCase {
    const char* Receiver;
    bool Transactional;
    TSubmitStatus Expected;
  };
  const TCase cases[] = {
      {"491700000001", false, ssOptedOut},
      {"491700000001", true, ssOptedOut}, // what the lists answer to a transactional one holds
      {"491700000002", false, ssBlocked},
      {"491799999999", false, ssNotStored}, // the lists cannot be asked: nothing goes unchecked
  };
  for (const TCase& c : cases) {
    TSMSSendRequest request;
    request.AccountId = 2;
    request.Receiver = c.Receiver;
    request.Text = "Hallo";
    request.Transactional = c.Transactional;
    EXPECT_EQ(fQueue.submit(request).Status, c.Expected) << c.Receiver;
    // The queue passes on the request's account, receiver and transactional flag unchanged.
    EXPECT_EQ(lists.Asked.back(), std::make_tuple(2, std::string(c.Receiver), c.Transactional));
  }
  // Neither a refusal nor the throw stored a message.
  EXPECT_EQ(fStore.Messages.size(), 1U) << "only the message taken before";
  // The first receiver is now opted out, yet the repeat of ref1 is still answered as a repeat.
  lists.Answers["491711234567"] = TSendPermission::OptedOut;
  EXPECT_EQ(submit("Hallo", false, "ref1").Status, ssRepeated)
      << "a repeat is answered as its first request was";
  // A null pointer removes the lists, and submits are no longer checked.
  fQueue.setSendPermission(nullptr);
  EXPECT_EQ(submit("Hallo", false).Status, ssAccepted) << "no lists: every receiver";
}

// A message can be cancelled only while it is queued; a sent message is answered ccTooLate and the
// copy passed in is updated.
TEST_F(SMSQueueTest, OnlyAQueuedMessageCanBeCancelled) {
  const std::int64_t waiting = submit("wait", true).Message.Id;
  std::optional<TQueuedSMSState> answered;
  fQueue.whenDone(waiting, [&](const TQueuedSMS& aMessage) { answered = aMessage.State; });
  // A copy. cancel takes it by reference and updates it, as the second cancel below shows.
  TQueuedSMS message = stored(waiting);
  EXPECT_EQ(fQueue.cancel(message), ccCancelled);
  EXPECT_EQ(stored(waiting).State, qsCancelled);
  EXPECT_EQ(answered, qsCancelled) << "its waiting client is answered";
  // A message never tried has no sent-list row, so its OutId finds none.
  EXPECT_FALSE(fStore.OutRows.count(stored(waiting).OutId)) << "never tried: not in the list";

  const std::int64_t sent = submit("sent", false).Message.Id;
  sendDue();
  message = stored(sent);
  EXPECT_EQ(fQueue.cancel(message), ccTooLate);
  // The refused cancel writes the stored state back into the copy.
  EXPECT_EQ(message.State, qsSent);
  EXPECT_EQ(submitted(), 1u) << "the cancelled one never went";
}

// A message that failed or went uncertain can be resent once, to its same row. A stale copy cannot
// queue it again, and an expired message gets a new validity.
TEST_F(SMSQueueTest, AnAdministratorSendsAnEndedMessageAgainUnderItsKeyOnce) {
  struct TCase {
    const char* Name;
    TSMSSubmitResult Result;
    bool Waiting;
    TQueuedSMSState Ended;
  };
  const TCase cases[] = {
      {"failed for good", refused(1), false, qsFailed},
      {"failed while its client waited", refused(42), true, qsFailed},
      {"uncertain", unanswered(), false, qsUncertain},
  };
  for (const TCase& c : cases) {
    // The list holds only the ending answer; the resend then goes through.
    fModem.Submits = {c.Result}; // then every submit goes through
    const std::size_t before = submitted();
    const std::int64_t id = submit(c.Name, c.Waiting).Message.Id;
    sendDue();
    ASSERT_EQ(stored(id).State, c.Ended) << c.Name;
    const std::int64_t outId = stored(id).OutId;

    TQueuedSMS message = stored(id);
    TQueuedSMS stale = message; // a second administrator's page, loaded before
    EXPECT_EQ(fQueue.resend(message), rsQueued) << c.Name;
    EXPECT_EQ(message.State, qsQueued) << c.Name;
    // After the resend, no client waits for the message any longer.
    EXPECT_FALSE(stored(id).Waiting) << c.Name << ": the gateway owns it now";
    EXPECT_EQ(stored(id).Parts[0].State, qpQueued) << c.Name;
    // The stale copy still reads as ended, but the store holds it as queued, so this second resend
    // is refused.
    EXPECT_EQ(fQueue.resend(stale), rsNotPossible) << c.Name << ": never queued twice";
    EXPECT_EQ(stale.State, qsQueued) << c.Name << ": the page learns how it stands";
    sendDue();
    // Each case adds two PDUs: the one that ended the message and the resent one.
    EXPECT_EQ(submitted(), before + 2) << c.Name << ": sent once more";
    EXPECT_EQ(stored(id).State, qsSent) << c.Name;
    // The resend reuses the message's sent-list row rather than opening a new one.
    EXPECT_EQ(stored(id).OutId, outId) << c.Name << ": its row in the sent list is the same";
    EXPECT_EQ(fStore.rowOf(id).Status, "S") << c.Name;
    message = stored(id);
    EXPECT_EQ(fQueue.resend(message), rsNotPossible) << c.Name << ": a sent one is not resent";
  }

  // An expired message gets a new validity, else it would expire at once again.
  fModem.Submits.clear();
  fModem.Active = false;
  // One minute of validity with the modem inactive. After 2 minutes the pass finds the message
  // expired without any attempt.
  const std::int64_t id = submit("expires", false, "", 1).Message.Id;
  fClock.advance(2min);
  sendDue();
  ASSERT_EQ(stored(id).State, qsExpired);
  fModem.Active = true;
  TQueuedSMS message = stored(id);
  EXPECT_EQ(fQueue.resend(message), rsQueued);
  // The new expiry is more than 23 hours away.
  EXPECT_GT(stored(id).Expires, fClock.now().addMilliseconds(std::int64_t{23} * 3600 * 1000));
  sendDue();
  EXPECT_EQ(stored(id).State, qsSent);
}

// With the modem inactive, a waiting client's message fails at once. Others stay queued without
// using an attempt until they expire or the modem comes back.
TEST_F(SMSQueueTest, MessagesWaitForAnInactiveModemWhileTheirValidityLasts) {
  fModem.Active = false;
  // Two minutes of validity, so the advance below ends it; later has 10 minutes and lasts past
  // that.
  const std::int64_t owned = submit("owned", false, "", 2).Message.Id;
  const std::int64_t waiting = submit("waiting", true).Message.Id;
  const std::int64_t later = submit("later", false, "", 10).Message.Id;
  sendDue();
  EXPECT_EQ(stored(waiting).State, qsFailed) << "its client is in charge";
  EXPECT_EQ(stored(waiting).ErrorText, "modem not active");
  EXPECT_EQ(stored(owned).State, qsQueued);
  EXPECT_EQ(stored(owned).Attempts, 0) << "no attempt without a modem";
  // Messages are due but the modem is inactive, so the pass asks to be called again after the
  // default InactivePoll.
  EXPECT_EQ(fSender.sendDue(), TSMSSenderSettings().InactivePoll)
      << "the modem is asked again soon for the messages due now";
  fClock.advance(2min);
  sendDue();
  EXPECT_EQ(stored(owned).State, qsExpired);
  // Expired without an attempt, the message still gets a row with "E".
  EXPECT_EQ(fStore.rowOf(owned).Status, "E") << "it ended: the list shows it";
  fModem.Active = true;
  sendDue();
  EXPECT_EQ(stored(later).State, qsSent);
  // Only later went: owned expired and waiting failed.
  EXPECT_EQ(submitted(), 1u);
}

// A modem whose port is lost while it is given a PDU: the modem refuses it without a prompt.
class TPortLosingModem : public TFakeSMSModem {
public:
  // When set, each submit runs this and fails without asking the base fake.
  std::function<void()> OnSubmit;
  int Calls = 0;
  TSMSSubmitResult submitPDU(const std::string& aPDU,
                             const TSMSHandOverCheck& aBeforeHandOver) override {
    ++Calls;
    if (OnSubmit) {
      OnSubmit();
      // A modem error with no CMS number. The fourth field is false here, where the helpers above
      // pass true.
      return {ICSMSRESULT_UNKNOWNMODEMERROR, -1, -1, false, ""};
    }
    return TFakeSMSModem::submitPDU(aPDU, aBeforeHandOver);
  }
};

// A modem that is active but not ready (its port lost) takes nothing, a send that failed
// because of it is not the message's (no attempt used up, no retry pause), and once ready it
// sends at once.
TEST_F(SMSQueueTest, AModemThatIsNotReadyTakesNothingAndItsFailuresAreNotTheMessages) {
  bool ready = true;
  // Declared before the router and the sender, so both are destroyed before it.
  TPortLosingModem modem;
  TModemRouter router;
  // The readiness callback reads ready, which the modem clears on its first submit.
  router.addModem("a", {}, modem, [&] { return ready; });
  TSMSSenderSettings settings = senderSettings();
  settings.Router = &router;
  settings.ModemName = "a";
  TSMSSender sender{fStore, modem, fQueue, fOutbox, fMatcher, settings, fClock.function()};
  modem.OnSubmit = [&] { ready = false; };
  std::vector<std::int64_t> ids;
  ids.reserve(3);
  for (int i = 0; i < 3; ++i) {
    ids.push_back(submit("Nr" + std::to_string(i), false).Message.Id);
  }
  (void)sender.sendDue();
  // After the first failure the router sees the modem not ready, and the rest of the pass gives it
  // nothing.
  EXPECT_EQ(modem.Calls, 1) << "the modem that is not ready is given nothing more";
  for (const std::int64_t id : ids) {
    EXPECT_EQ(stored(id).State, qsQueued) << id;
    EXPECT_EQ(stored(id).Attempts, 0) << "no attempt used up: " << id;
    // NextAttempt is now or earlier, so all three are due again at once.
    EXPECT_LE(msBetween(fClock.now(), stored(id).NextAttempt), 0) << "no retry pause: " << id;
  }
  const std::int64_t waiting = submit("wartet", true).Message.Id;
  (void)sender.sendDue();
  EXPECT_EQ(stored(waiting).State, qsFailed) << "a waiting client's send is tried once";
  // A message that is due but cannot go because the modem is not ready gives the InactivePoll
  // wait.
  EXPECT_EQ(sender.sendDue(), TSMSSenderSettings().InactivePoll);

  modem.OnSubmit = nullptr;
  ready = true;
  (void)sender.sendDue();
  for (const std::int64_t id : ids) {
    EXPECT_EQ(stored(id).State, qsSent) << "sent as soon as the modem is ready: " << id;
    EXPECT_EQ(stored(id).Attempts, 1) << id;
  }
  // No send counted as a retry, because the failures belonged to the modem.
  EXPECT_EQ(sender.getRetries(), 0u);
}

// When the claim cannot be recorded, nothing goes to the modem. The message stays queued and goes
// after a pause.
TEST_F(SMSQueueTest, APDUWhoseHandOverCannotBeRecordedIsKeptBack) {
  fStore.RefuseClaims = true;
  const std::int64_t id = submit("Hallo", false).Message.Id;
  sendDue();
  EXPECT_EQ(submitted(), 0u) << "nothing went to the network";
  EXPECT_EQ(stored(id).State, qsQueued);
  EXPECT_EQ(stored(id).ErrorText, "the send could not be recorded");
  fStore.RefuseClaims = false;
  fClock.advance(10s);
  sendDue();
  EXPECT_EQ(stored(id).State, qsSent);
}

// What a gateway finds that ended while it was sending (kill -9, power loss).
TEST_F(SMSQueueTest, ARestartSettlesWhatTheEndedGatewayLeft) {
  const std::string longText(300, 'y');   // two parts
  const std::string longerText(400, 'z'); // three parts
  const std::int64_t handing = submit("handing over", false).Message.Id;
  const std::int64_t beforeCtrlZ = submit("PDU without its Ctrl-Z", false).Message.Id;
  const std::int64_t waitedBeforeCtrlZ = submit("its client waited", true).Message.Id;
  const std::int64_t afterUncertain = submit(longerText, false).Message.Id;
  const std::int64_t allSent = submit(longText, false).Message.Id;
  const std::int64_t halfSent = submit(longText, false).Message.Id;
  const std::int64_t orphan = submit("nobody waits", true).Message.Id;
  const std::int64_t named = submit("its client asks again", true, "ref-1").Message.Id;
  const std::int64_t foreign = submit("another process has it", false).Message.Id;
  // Puts a message into qsSending under a claim by aOwner whose lease ends at aLeaseEnd, as a
  // process would leave it.
  const auto claim = [&](std::int64_t aId, const std::string& aOwner, TDateTime aLeaseEnd) {
    fStore.Messages[aId].State = qsSending;
    fStore.Claims[aId] = {aOwner, aLeaseEnd};
  };
  // 60 s from now, so these leases are still running after the 1 s advance, unlike the leases set
  // to now.
  const TDateTime later = TDateTime::fromMilliseconds(fClock.now().totalMilliseconds() + 60'000);
  claim(handing, "gateway:8989", later);
  fStore.Messages[handing].Parts[0].State = qpUncertain; // its Ctrl-Z was on its way
  claim(beforeCtrlZ, "gateway:8989", later);
  fStore.Messages[beforeCtrlZ].Parts[0].State = qpSending;
  claim(waitedBeforeCtrlZ, "gateway:8989", later);
  fStore.Messages[waitedBeforeCtrlZ].Parts[0].State = qpSending;
  // Lease ends now. Part 1 went, part 2 is uncertain, and part 3 never went.
  claim(afterUncertain, "other:8989", fClock.now());
  fStore.Messages[afterUncertain].Parts[0].State = qpSent;
  fStore.Messages[afterUncertain].Parts[1].State = qpUncertain;
  claim(allSent, "gateway:8989", later);
  for (TQueuedSMSPart& part : fStore.Messages[allSent].Parts) {
    part.State = qpSent;
    part.Sent = fClock.now();
  }
  claim(halfSent, "other:8989", fClock.now()); // its lease has ended
  fStore.Messages[halfSent].Parts[0].State = qpSent;
  claim(foreign, "other:8989", later);

  // One second takes the clock past the leases that end now; the others have 59 s left.
  fClock.advance(1s);
  // Settles the claims of its own owner even while their leases run, and foreign claims whose
  // lease has ended. A foreign claim that is still running is left as it is.
  fSender.recover(fClock.now());
  EXPECT_EQ(stored(handing).State, qsUncertain);
  EXPECT_EQ(stored(handing).Parts[0].State, qpUncertain);
  EXPECT_EQ(stored(beforeCtrlZ).State, qsQueued) << "it certainly did not go out";
  EXPECT_EQ(stored(beforeCtrlZ).Parts[0].State, qpQueued);
  EXPECT_EQ(stored(waitedBeforeCtrlZ).State, qsFailed) << "nobody waits for it any more";
  EXPECT_EQ(stored(waitedBeforeCtrlZ).ErrorText,
            "not sent: the gateway stopped while its client waited");
  EXPECT_EQ(stored(afterUncertain).State, qsQueued) << "its third part was never handed over";
  EXPECT_EQ(stored(allSent).State, qsSent);
  EXPECT_EQ(fStore.rowOf(allSent).Status, "S");
  EXPECT_EQ(stored(halfSent).State, qsQueued);
  EXPECT_EQ(stored(orphan).State, qsFailed);
  EXPECT_EQ(stored(orphan).ErrorText, "not sent: the gateway stopped while its client waited");
  EXPECT_EQ(stored(named).State, qsQueued) << "a repeat of its clientref finds it";
  EXPECT_EQ(stored(foreign).State, qsSending) << "another process's claim stands";

  sendDue();
  EXPECT_EQ(stored(halfSent).State, qsSent);
  EXPECT_EQ(stored(named).State, qsSent);
  EXPECT_EQ(stored(beforeCtrlZ).State, qsSent);
  EXPECT_EQ(stored(afterUncertain).State, qsUncertain) << "once its last part went";
  EXPECT_EQ(stored(afterUncertain).Parts[2].State, qpSent);
  EXPECT_EQ(stored(afterUncertain).ErrorText, "the gateway stopped while the modem had the PDU");
  // halfSent's second part, named, beforeCtrlZ and afterUncertain's third part. handing and orphan
  // send nothing.
  ASSERT_EQ(submitted(), 4u) << "the second part of one, the named message, the PDU without "
                                "its Ctrl-Z and the third part after the uncertain one";
  EXPECT_EQ(stored(handing).State, qsUncertain) << "never sent again on its own";
}

// The gateway ends while the modem has the PDU of a message's second attempt: the message
// left behind tells that attempt, as its row and the log say.
TEST_F(SMSQueueTest, AMessageLeftAtTheModemCountsTheAttemptWhosePDUReachedIt) {
  dbtest::TCapturedLog log;
  // The first attempt is refused; the retry goes through.
  fModem.Submits = {refused(42)}; // for now; then taken
  const std::int64_t id = submit("Hallo", false).Message.Id;
  sendDue();
  ASSERT_EQ(stored(id).Attempts, 1);
  std::optional<TQueuedSMS> atTheEnd;
  std::optional<TFakeQueueStore::TClaim> claimAtTheEnd;
  // Takes a snapshot at the instant the modem takes the second attempt's PDU.
  fModem.OnTaken = [&](const std::string&, int) {
    atTheEnd = stored(id); // what the database holds when the process is killed now
    claimAtTheEnd = fStore.Claims.at(id);
  };
  fClock.advance(10s);
  sendDue();
  ASSERT_TRUE(atTheEnd && claimAtTheEnd);
  EXPECT_EQ(atTheEnd->Attempts, 2) << "recorded with the hand-over";
  // Puts back the snapshot, undoing what the sender wrote after the modem took the PDU, as if the
  // process had died there.
  fStore.Messages[id] = *atTheEnd;
  fStore.Claims[id] = *claimAtTheEnd;

  fSender.recover(fClock.now()); // its restart
  EXPECT_EQ(stored(id).State, qsUncertain);
  EXPECT_EQ(stored(id).Attempts, 2);
  EXPECT_TRUE(log.contains(KVLL_WARN, "smsqueue",
                           "sms id=" + std::to_string(id) +
                               " to 491711234567 uncertain after 2 attempt(s): the gateway "
                               "stopped while the modem had the PDU"))
      << log.dump();
}

// Two modems of one process, each with its sender, on one router: a modem that fails
// FailuresToHold sends in a row takes no messages and the other sends them; once its port was
// lost and is back it takes messages again.
TEST_F(SMSQueueTest, AModemThatKeepsFailingHandsItsMessagesToTheOther) {
  TFakeSMSModem second;
  bool firstReady = true;
  TModemRouter router;
  router.addModem("a", {}, fModem, [&] { return firstReady; });
  router.addModem("b", {}, second, [] { return true; });
  const auto settingsFor = [&](const std::string& aName) {
    TSMSSenderSettings settings = senderSettings();
    settings.Router = &router;
    settings.ModemName = aName;
    // Three failed passes in a row hold the modem. A 1 ms pause makes each message due again on
    // the next pass, 1 s later.
    settings.FailuresToHold = 3;
    settings.RetryPauses = {std::chrono::milliseconds(1)};
    return settings;
  };
  TSMSSender senderA{fStore,   fModem,           fQueue,           fOutbox,
                     fMatcher, settingsFor("a"), fClock.function()};
  TSMSSender senderB{fStore,   second,           fQueue,           fOutbox,
                     fMatcher, settingsFor("b"), fClock.function()};
  fModem.Result = 1; // every PDU refused with a plain "ERROR": a failure of the modem
  std::vector<std::int64_t> ids;
  ids.reserve(4);
  for (int i = 0; i < 4; ++i) {
    ids.push_back(submit("Nr" + std::to_string(i), false).Message.Id);
  }
  // Three passes 1 s apart, each ending in a modem failure, reach FailuresToHold.
  for (int attempt = 0; attempt < 3; ++attempt) {
    (void)senderA.sendDue();
    fClock.advance(1s);
  }
  EXPECT_TRUE(senderA.held());
  // The router no longer offers modem "a" for this receiver, but it still offers a modem.
  EXPECT_FALSE(router.canSendNow("491711234567", "a"));
  EXPECT_TRUE(router.canSendNow("491711234567"));

  const std::size_t triedByA = fModem.SubmittedPDUs.size();
  // Both senders run every second, and B sends what A is no longer given.
  for (int round = 0; round < 8; ++round) {
    (void)senderA.sendDue();
    (void)senderB.sendDue();
    fClock.advance(1s);
  }
  EXPECT_EQ(fModem.SubmittedPDUs.size(), triedByA) << "a held modem is given no message";
  for (const std::int64_t id : ids) {
    EXPECT_EQ(stored(id).State, qsSent) << id;
  }
  EXPECT_EQ(second.SubmittedPDUs.size(), ids.size()) << "each once, by the other modem";

  // Its port lost and back: it takes messages again.
  firstReady = false;
  (void)senderA.sendDue();
  // After a pass with its port lost, the modem is ready again and accepts PDUs.
  firstReady = true;
  fModem.Result = 0;
  (void)senderA.sendDue();
  EXPECT_FALSE(senderA.held());
  EXPECT_TRUE(router.canSendNow("491711234567", "a"));
  const std::int64_t after = submit("wieder da", false).Message.Id;
  (void)senderA.sendDue();
  EXPECT_EQ(stored(after).State, qsSent);
  EXPECT_EQ(fModem.SubmittedPDUs.size(), triedByA + 1);
}

// A reading of the due message that fails after its filter chose one leaves the message free
// for the senders of the process: the next pass sends it.
TEST_F(SMSQueueTest, AReadingThatFailsAfterChoosingAMessageKeepsNoHoldOnIt) {
  TFakeSMSModem second;
  TModemRouter router;
  router.addModem("a", {}, fModem, [] { return true; });
  router.addModem("b", {}, second, [] { return true; });
  TSMSSenderSettings settings = senderSettings();
  settings.Router = &router;
  settings.ModemName = "a";
  TSMSSender sender{fStore, fModem, fQueue, fOutbox, fMatcher, settings, fClock.function()};
  const std::int64_t id = submit("einmal", false).Message.Id;
  // The next reading of the due message fails once, after its filter has chosen the message.
  fStore.LostAfterFilter = 1;
  (void)sender.sendDue();
  EXPECT_EQ(stored(id).State, qsQueued);
  // The router keeps no reservation for it after the failed reading.
  EXPECT_FALSE(router.reserved(id));
  (void)sender.sendDue();
  EXPECT_EQ(stored(id).State, qsSent);
}

// Another process ended between two parts of a long text: once its lease has ended, the rest
// of that text goes before the messages queued after it, as its place in the queue says; the
// phone holding the first part does not wait for the rest behind all of them.
TEST_F(SMSQueueTest, AMessageTakenOverFromAnEndedProcessKeepsItsPlaceInTheQueue) {
  const std::string longText(300, 'y'); // two parts
  const std::int64_t halfSent = submit(longText, false).Message.Id;
  fClock.advance(1s);
  const std::int64_t later = submit("queued later", false).Message.Id;
  fStore.Messages[halfSent].State = qsSending;
  fStore.Messages[halfSent].Parts[0].State = qpSent;
  // The lease ends at 1 s; the advance below takes the clock to 6 s.
  fStore.Claims[halfSent] = {"other:8989", fClock.now()};
  fClock.advance(5s); // its lease has ended

  sendDue();
  ASSERT_EQ(submitted(), 2u);
  const TSMSCODEC codec;
  // The rest is the text from character 153 on, so the first of two parts held 153 characters.
  EXPECT_EQ(codec.DecodeSMSFull(fModem.SubmittedPDUs[0]).Message, longText.substr(153))
      << "the rest of the text taken over goes first";
  EXPECT_EQ(stored(halfSent).State, qsSent);
  EXPECT_EQ(stored(later).State, qsSent);
}

// The lease of an ended process's claim runs out while this sender works through the queue:
// the rest of that text goes next, between two of the sender's messages.
TEST_F(SMSQueueTest, AClaimWhoseLeaseEndsWhileTheSenderIsBusyIsTakenOverBetweenMessages) {
  const std::string longText(300, 'y'); // two parts
  const std::int64_t halfSent = submit(longText, false).Message.Id;
  fStore.Messages[halfSent].State = qsSending;
  fStore.Messages[halfSent].Parts[0].State = qpSent;
  fStore.Claims[halfSent] = {"other:8989",
                             TDateTime::fromMilliseconds(fClock.now().totalMilliseconds() + 3000)};
  for (const char* text : {"a", "b", "c"}) {
    submit(text, false);
  }
  // Each taken PDU moves the clock 2 s. a ends at 2 s, still inside the lease; b ends at 4 s, past
  // it, so the rest goes before c.
  fModem.OnTaken = [this](const std::string&, int) { fClock.advance(2s); }; // the network

  sendDue();
  const TSMSCODEC codec;
  std::vector<std::string> texts;
  for (const std::string& pdu : fModem.SubmittedPDUs) {
    texts.push_back(codec.DecodeSMSFull(pdu).Message);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", longText.substr(153), "c"}))
      << "the lease ended while b was sent";
  EXPECT_EQ(stored(halfSent).State, qsSent);
}

} // namespace
