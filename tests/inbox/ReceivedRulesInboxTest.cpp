// The inbox and the rules for received SMS: asked once per whole SMS before it is stored, their
// decision of who gets it kept by the store, their work run after the commit and before the
// API hears of the SMS.
#include "inbox/SMSInbox.h"
#include "tests/fakes/FakeSMSParts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using fakes::TFakeSMSStore;

// Rules that answer every question with Decision and note what they were asked and when.
class TScriptedRules : public IReceivedSMSRules {
public:
  // Only a reference to the fixture's vector is kept, so that vector must outlive the rules.
  explicit TScriptedRules(std::vector<std::string>& aEvents) : fEvents(aEvents) {}
  // getRecipient here yields the sender's number ("4930111"), which is what the expected event
  // strings rely on.
  TReceivedDecision decide(const TVTSMSManagerMessage& aSMS) override {
    fEvents.push_back("decide " + aSMS.getRecipient() + " \"" + aSMS.getTheMessage() + "\"");
    TReceivedDecision decision;
    decision.Copies = Copies;
    // The inbox calls this with the stored key after the commit. The test below expects it before
    // OnStored.
    decision.AfterStored = [this](std::int64_t aKey) {
      fEvents.push_back("after " + std::to_string(aKey));
    };
    return decision;
  }
  // Public so that each case can set the answer before it receives an SMS.
  TReceivedCopies Copies;

private:
  std::vector<std::string>& fEvents;
};

class ReceivedRulesInboxTest : public testing::Test {
protected:
  // Account 1 matches senders beginning with "49", account 2 has no patterns and matches no one,
  // and the empty pattern of account 3 matches every sender. So with the patterns alone, sender
  // 4930111 goes to accounts 1 and 3.
  ReceivedRulesInboxTest() {
    fStore.Accounts = {{1, "germany", "", 2, {}, {"49"}},
                       {2, "service", "", 2, {}, {}},
                       {3, "everyone", "", 2, {}, {""}}};
    fInbox.setRules(&fRules);
    fInbox.OnStored = [this](std::int64_t aKey) {
      fEvents.push_back("stored " + std::to_string(aKey));
    };
  }
  std::vector<int> copiesOf(std::int64_t aKey) const {
    std::vector<int> accounts;
    for (const auto& copy : fStore.Unread) {
      if (copy.Key == aKey) {
        accounts.push_back(copy.AccountId);
      }
    }
    return accounts;
  }
  bool receive(const std::string& aPDU) { return fakes::receive(fInbox, aPDU); }

  // Members are initialised in declaration order: fRules binds to fEvents, and fInbox uses fStore
  // and fDir. Moving these two above the members they use would hand them objects that are not yet
  // constructed.
  testsupport::TTempDir fDir;
  TFakeSMSStore fStore;
  std::vector<std::string> fEvents;
  TScriptedRules fRules{fEvents};
  TSMSInbox fInbox{fStore, fDir.file("received")};
};

TEST_F(ReceivedRulesInboxTest, TheRulesDecideWhoGetsTheSMS) {
  struct TCase {
    const char* What;
    TReceivedCopies Copies;
    std::vector<int> Accounts;
    bool Blocked;
  };
  // Traced results: the second value set to true keeps the matches {1, 3}, and adding {2} gives
  // {1, 2, 3}. Setting it to false leaves only {2}. Listing {3} in the fourth value drops account
  // 3, leaving {1}. A leading true gives no copies and marks the key in Blocked.
  const TCase cases[] = {
      {"the patterns alone", {}, {1, 3}, false},
      {"an account besides them", {false, true, {2}, {}}, {1, 2, 3}, false},
      {"an account instead of them", {false, false, {2}, {}}, {2}, false},
      {"an account's own block", {false, true, {}, {3}}, {1}, false},
      {"a blocked sender", {true, true, {2}, {}}, {}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fRules.Copies = c.Copies;
    // NextKey is read before receiving, which gives the key the store is about to assign to this
    // SMS.
    const std::int64_t key = fStore.NextKey;
    ASSERT_TRUE(receive(fakes::deliveredParts("4930111", "SERVICE Drucker", 0)[0]));
    EXPECT_EQ(copiesOf(key), c.Accounts);
    EXPECT_EQ(fStore.Blocked.count(key) != 0, c.Blocked);
    ASSERT_EQ(fStore.In.back().Key, key) << "a blocked SMS is stored all the same";
  }
}

// Reference 9 splits the text into two parts. The rules are asked only once the second part
// completes the message, with the whole joined text.
TEST_F(ReceivedRulesInboxTest, ALongSMSIsDecidedOnceWholeAndItsWorkRunsAfterTheCommit) {
  const auto parts = fakes::deliveredParts("4930111", std::string(200, 'x') + " Ende", 9);
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_TRUE(receive(parts[0]));
  EXPECT_TRUE(fEvents.empty()) << "a part alone is not asked about";
  EXPECT_TRUE(receive(parts[1]));
  ASSERT_EQ(fStore.In.size(), 1U);
  const std::string key = std::to_string(fStore.In[0].Key);
  EXPECT_EQ(fEvents,
            (std::vector<std::string>{"decide 4930111 \"" + std::string(200, 'x') + " Ende\"",
                                      "after " + key, "stored " + key}));
}

TEST_F(ReceivedRulesInboxTest, AnSMSNotStoredRunsNoWork) {
  // With the store disconnected the SMS is still decided on, but neither AfterStored nor OnStored
  // runs, and the call returns false.
  fStore.Connected = false;
  EXPECT_FALSE(receive(fakes::deliveredParts("4930111", "info", 0)[0]));
  EXPECT_EQ(fEvents, std::vector<std::string>{"decide 4930111 \"info\""})
      << "asked again when the modem offers it again; nothing runs before it is stored";
}

} // namespace
