/*
 * Checks the collector that rebuilds long SMS from their parts. Table cases feed parts and clock
 * checks into a new collector, compare each add result and each list of given-up messages, and
 * finally compare the number of messages still waiting. Further tests check that a whole message
 * keeps its parts sorted by number, and that joinSMSParts turns a ready set of parts into text and
 * a completeness flag. The last test checks that placeSMSPart picks a message instance for a new
 * part from its number, its PDU and its service-centre time stamp.
 */
#include "modem/SMSConcatCollector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::minutes;

// A fixed base time, so every receive time in the cases is an offset in whole minutes or seconds
// from it.
const TDateTime SC_START = TDateTime::encode(2024, 5, 1, 12, 0, 0);

TDateTime at(int aMinute) {
  // Minutes become milliseconds: at(61) is SC_START plus 3,660,000 ms.
  return SC_START.addMilliseconds(aMinute * 60'000LL);
}

// A part from aSender with an 8-bit reference (aWide: a 16-bit one), received at aMinute.
TSMSConcatPart part(const std::string& aSender, int aReference, int aTotal, int aNumber,
                    const std::string& aText, int aMinute = 0, bool aWide = false) {
  TSMSConcatPart result;
  result.Decoded.Address = aSender;
  result.Decoded.Message = aText;
  // The braces fill Concat by position: reference, the 16-bit flag, total count, then part number.
  result.Decoded.Concat = {aReference, aWide, aTotal, aNumber};
  // The PDU is built from sender and text, so a part repeated with the same text has the same PDU
  // and counts as a duplicate, while "EINS " in place of "Eins " gives another PDU and so another
  // message.
  result.PDU = aSender + "/" + aText;
  result.Received = at(aMinute);
  return result;
}

TSMSConcatPart single(const std::string& aSender, const std::string& aText, int aMinute = 0) {
  // Count and number 0 carry no concatenation data, and the cases expect such a part to be
  // complete at once.
  return part(aSender, 0, 0, 0, aText, aMinute);
}

// One step: a part added (and what the collector says), or the clock looked at (and the
// messages it gives up on, as "sender:text").
struct TStep {
  // Expire chooses which fields matter: true uses Minute and Expired, false uses Part, State and
  // Completed.
  bool Expire = false;
  TSMSConcatPart Part;
  TSMSConcatState State = csPending;
  std::string Completed; // with csComplete: "sender:text"
  int Minute = 0;        // Expire: now
  std::vector<std::string> Expired;
};

TStep add(TSMSConcatPart aPart, TSMSConcatState aState, std::string aCompleted = {}) {
  TStep step;
  step.Part = std::move(aPart);
  step.State = aState;
  step.Completed = std::move(aCompleted);
  return step;
}

TStep expire(int aMinute, std::vector<std::string> aExpired) {
  TStep step;
  step.Expire = true;
  step.Minute = aMinute;
  step.Expired = std::move(aExpired);
  return step;
}

struct TCollectCase {
  const char* Name;
  std::vector<TStep> Steps;
  // The number of messages the collector still holds after the last step, compared with
  // pendingMessages().
  std::size_t PendingAfter;
};

TEST(SMSConcatCollectorTest, CollectsPartsIntoWholeMessages) {
  const std::string a = "491711111111";
  const std::string b = "491722222222";
  // The time-out case shows that a message expires only once more than 60 minutes have passed
  // since its oldest part. Message a, first received at minute 0, survives the check at minute 60
  // and goes at 61. Message b, from minute 30, goes at 91. In the mixed-width case the two 16-bit
  // parts complete, while the 8-bit part and the part counted as 3 remain, which gives 2 pending.
  const std::vector<TCollectCase> cases = {
      {"a single SMS passes at once", {add(single(a, "Hallo"), csComplete, a + ":Hallo")}, 0},
      {"in order",
       {add(part(a, 7, 3, 1, "Eins "), csPending), add(part(a, 7, 3, 2, "zwei "), csPending),
        add(part(a, 7, 3, 3, "drei"), csComplete, a + ":Eins zwei drei")},
       0},
      {"out of order",
       {add(part(a, 7, 3, 3, "drei"), csPending), add(part(a, 7, 3, 1, "Eins "), csPending),
        add(part(a, 7, 3, 2, "zwei "), csComplete, a + ":Eins zwei drei")},
       0},
      {"the same PDU again is dropped",
       {add(part(a, 7, 2, 1, "Eins "), csPending), add(part(a, 7, 2, 1, "Eins ", 1), csDuplicate),
        add(part(a, 7, 2, 2, "zwei"), csComplete, a + ":Eins zwei")},
       0},
      {"a held number with another PDU starts a second message, never replacing the first",
       {add(part(a, 7, 2, 1, "Eins "), csPending), add(part(a, 7, 2, 1, "EINS "), csPending),
        add(part(a, 7, 2, 2, "zwei"), csComplete, a + ":Eins zwei"),
        add(part(a, 7, 2, 2, "ZWEI"), csComplete, a + ":EINS ZWEI")},
       0},
      {"one part of one is whole", {add(part(a, 9, 1, 1, "nur"), csComplete, a + ":nur")}, 0},
      {"a part numbered beyond its count stands alone",
       {add(part(a, 9, 2, 3, "drei"), csComplete, a + ":drei")},
       0},
      {"two senders, same reference, interleaved",
       {add(part(a, 7, 2, 2, "A2"), csPending), add(part(b, 7, 2, 1, "B1"), csPending),
        add(part(b, 7, 2, 2, "B2"), csComplete, b + ":B1B2"),
        add(part(a, 7, 2, 1, "A1"), csComplete, a + ":A1A2")},
       0},
      {"two references of one sender, interleaved",
       {add(part(a, 7, 2, 1, "x1"), csPending), add(part(a, 8, 2, 1, "y1"), csPending),
        add(part(a, 8, 2, 2, "y2"), csComplete, a + ":y1y2"),
        add(part(a, 7, 2, 2, "x2"), csComplete, a + ":x1x2")},
       0},
      {"8-bit and 16-bit references and part counts do not mix",
       {add(part(a, 7, 2, 1, "8a"), csPending), add(part(a, 7, 2, 2, "16b", 0, true), csPending),
        add(part(a, 7, 3, 2, "3b"), csPending),
        add(part(a, 7, 2, 1, "16a", 0, true), csComplete, a + ":16a16b")},
       2},
      {"a missing part until the time-out",
       {add(part(a, 7, 3, 1, "Eins ", 0), csPending), add(part(a, 7, 3, 3, "drei", 5), csPending),
        add(part(b, 1, 2, 1, "B1", 30), csPending), expire(60, {}), expire(61, {a + ":Eins drei"}),
        expire(91, {b + ":B1"}),
        // a late part starts a new message of its own
        add(part(a, 7, 3, 2, "zwei ", 92), csPending)},
       1},
      {"the longest waiting expires first",
       {add(part(b, 1, 2, 1, "B1", 10), csPending), add(part(a, 1, 2, 1, "A1", 5), csPending),
        expire(100, {a + ":A1", b + ":B1"})},
       0},
      {"parts added again after a restart: the time-out counts from the oldest",
       {add(part(a, 4, 3, 2, "zwei ", 50), csPending), add(part(a, 4, 3, 1, "Eins ", 0), csPending),
        expire(61, {a + ":Eins zwei "})},
       0},
  };
  for (const auto& testCase : cases) {
    // A fresh collector per case, so no part held by one case leaks into the next.
    TSMSConcatCollector collector;
    int stepNumber = 0;
    for (const auto& step : testCase.Steps) {
      ++stepNumber;
      if (step.Expire) {
        std::vector<std::string> expired;
        // Given up after 60 minutes of waiting, and returned longest-waiting first, as the
        // "longest waiting" case expects: A1 (minute 5) comes before B1 (minute 10).
        for (const auto& message : collector.takeExpired(at(step.Minute), minutes(60))) {
          EXPECT_FALSE(message.Complete) << testCase.Name << " step " << stepNumber;
          // An expired message's text joins only the parts it holds: parts 1 and 3 give "Eins
          // drei".
          expired.push_back(message.Parts.front().Decoded.Address + ":" + message.Text);
        }
        EXPECT_EQ(expired, step.Expired) << testCase.Name << " step " << stepNumber;
        // Skips add, since an expire step carries only a default Part.
        continue;
      }
      const TSMSConcatAdded added = collector.add(step.Part);
      EXPECT_EQ(added.State, step.State) << testCase.Name << " step " << stepNumber;
      // A message is checked only for csComplete; pending and duplicate results carry none to
      // compare.
      if (added.State == csComplete) {
        EXPECT_TRUE(added.Message.Complete) << testCase.Name << " step " << stepNumber;
        EXPECT_EQ(added.Message.Parts.front().Decoded.Address + ":" + added.Message.Text,
                  step.Completed)
            << testCase.Name << " step " << stepNumber;
      }
    }
    EXPECT_EQ(collector.pendingMessages(), testCase.PendingAfter) << testCase.Name;
  }
}

TEST(SMSConcatCollectorTest, AWholeMessageKeepsItsPartsInOrder) {
  TSMSConcatCollector collector;
  // Parts arrive as numbers 2, 3, then 1, at minutes 1, 2 and 3.
  collector.add(part("4917", 3, 3, 2, "b", 1));
  collector.add(part("4917", 3, 3, 3, "c", 2));
  const TSMSConcatAdded added = collector.add(part("4917", 3, 3, 1, "a", 3));
  ASSERT_EQ(added.State, csComplete);
  std::vector<std::string> pdus;
  for (const auto& kept : added.Message.Parts) {
    pdus.push_back(kept.PDU);
  }
  // Sorted by part number, not by arrival order.
  EXPECT_EQ(pdus, (std::vector<std::string>{"4917/a", "4917/b", "4917/c"}));
  // Parts[1] is part 2 and keeps its own receive time, minute 1, not the time the message became
  // whole.
  EXPECT_EQ(added.Message.Parts[1].Received, at(1));
}

TEST(SMSConcatCollectorTest, JoinsPartsGivenAllAtOnce) {
  struct TJoinCase {
    const char* Name;
    std::vector<TSMSConcatPart> Parts;
    std::string Text;
    bool Complete;
  };
  // In "shuffled with a duplicate" the first part numbered 3 in list order gives "c", and the
  // later "C" is left out. A gap or a number beyond the count still joins the parts present, but
  // marks the message incomplete. An empty list gives empty text and false.
  const std::vector<TJoinCase> cases = {
      {"nothing", {}, "", false},
      {"shuffled with a duplicate",
       {part("1", 5, 3, 3, "c"), part("1", 5, 3, 1, "a"), part("1", 5, 3, 3, "C"),
        part("1", 5, 3, 2, "b")},
       "abc",
       true},
      {"a gap", {part("1", 5, 3, 1, "a"), part("1", 5, 3, 3, "c")}, "ac", false},
      {"a number beyond the count",
       {part("1", 5, 2, 1, "a"), part("1", 5, 2, 3, "c")},
       "ac",
       false},
      {"a single SMS", {single("1", "x")}, "x", true},
  };
  for (const auto& testCase : cases) {
    // A whole set of parts is joined in one call, with no collector and no time-out involved.
    const TSMSConcatMessage message = joinSMSParts(testCase.Parts);
    EXPECT_EQ(message.Text, testCase.Text) << testCase.Name;
    EXPECT_EQ(message.Complete, testCase.Complete) << testCase.Name;
  }
}

} // namespace

namespace {

TSMSHeldPart held(int aInstance, int aNumber, const std::string& aPDU, int aSecond,
                  bool aJoined = false) {
  // Fields by position: instance, part number, PDU, time stamp, and whether the message is already
  // stored.
  return {aInstance, aNumber, aPDU, SC_START.addMilliseconds(aSecond * 1000LL), aJoined};
}

// Two long SMS of one sender under one reference, and the network's retransmissions: which
// message a part goes to.
TEST(SMSConcatCollectorTest, PlacesAPartByItsNumberAndItsTimeStamp) {
  struct TPlaceCase {
    const char* Name;
    std::vector<TSMSHeldPart> Held;
    int Number;
    std::string PDU;
    int Second; // its service-centre time stamp
    // By position: Duplicate, Instance, NewInstance.
    TSMSPartPlace Expected;
  };
  // The cases use this count as seconds. A part one number from a held part may lie up to step
  // seconds from it, and at step + 1 it starts a new instance. A part three numbers away may lie 3
  // * step seconds away.
  const int step = static_cast<int>(IC_CONCATPARTSTAMPSTEP.count());
  // A new instance takes the number after the highest one held: with stored instances 1 and 3, the
  // late part gets 4. A part whose number the waiting message already holds under another PDU also
  // opens a new instance.
  const std::vector<TPlaceCase> cases = {
      {"the first part of all", {}, 2, "p2", 0, {false, 1, true}},
      {"joins the waiting message", {held(1, 1, "p1", 0)}, 2, "p2", 3, {false, 1, false}},
      {"the same PDU waiting", {held(1, 1, "p1", 0)}, 1, "p1", 0, {true, 1, false}},
      {"the same PDU of a message stored already (retransmitted)",
       {held(1, 1, "p1", 0, true), held(1, 2, "p2", 1, true)},
       2,
       "p2",
       1,
       {true, 1, false}},
      {"its number held with another PDU: a second message",
       {held(1, 1, "a1", 0), held(1, 2, "a2", 1)},
       1,
       "b1",
       20,
       {false, 2, true}},
      {"two waiting messages lack it: the nearer stamp wins",
       {held(1, 1, "a1", 0), held(2, 1, "b1", 60), held(2, 2, "b2", 61)},
       3,
       "b3",
       62,
       {false, 2, false}},
      {"equally near: the older message",
       {held(1, 1, "a1", 0), held(2, 2, "b2", 10)},
       3,
       "x3",
       5,
       {false, 1, false}},
      {"a stamp too far from a part: a message of its own",
       {held(1, 1, "a1", 0), held(1, 3, "a3", step)},
       2,
       "z2",
       step + 1,
       {false, 2, true}},
      {"further apart by number, further apart in time",
       {held(1, 1, "a1", 0)},
       4,
       "a4",
       3 * step,
       {false, 1, false}},
      {"a later message's part that the earlier one lacks",
       {held(1, 1, "a1", 0), held(1, 2, "a2", 1)},
       3,
       "b3",
       61,
       {false, 2, true}},
      {"a stored message takes no more parts",
       {held(1, 1, "a1", 0, true), held(3, 1, "c1", 0, true)},
       2,
       "late2",
       1,
       {false, 4, true}},
  };
  for (const auto& testCase : cases) {
    // The part's time is given in seconds from SC_START, like the held parts.
    const TSMSPartPlace place = placeSMSPart(testCase.Held, testCase.Number, testCase.PDU,
                                             SC_START.addMilliseconds(testCase.Second * 1000LL));
    EXPECT_EQ(place.Duplicate, testCase.Expected.Duplicate) << testCase.Name;
    EXPECT_EQ(place.Instance, testCase.Expected.Instance) << testCase.Name;
    EXPECT_EQ(place.NewInstance, testCase.Expected.NewInstance) << testCase.Name;
  }
}

} // namespace
