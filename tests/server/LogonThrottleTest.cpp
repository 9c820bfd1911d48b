#include "server/LogonThrottle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A throttle on a clock the test moves: first delay 1 s, ceiling 8 s.
struct TManualThrottle {
  explicit TManualThrottle(TLogonThrottleSettings aSettings = {1s, 8s, 15min, 10000, 24h})
      : Throttle(aSettings, [this] { return Now; }) {}
  std::chrono::steady_clock::time_point Now{};
  TLogonThrottle Throttle;

  // One attempt now. Refused: how long until its answer, unchecked. Otherwise checked: 0 for
  // a right password, the hold of the answer for a wrong one.
  struct TOutcome {
    bool Refused = false;
    std::chrono::milliseconds Answer{0};
  };
  TOutcome attempt(const std::string& aAccount, const std::string& aAddress, bool aRight) {
    const TLogonThrottle::TTicket ticket = Throttle.admit(aAccount, aAddress);
    if (ticket.Refused) {
      return {true, std::chrono::duration_cast<std::chrono::milliseconds>(ticket.CheckAt - Now)};
    }
    if (aRight) {
      Throttle.passed(ticket);
      return {};
    }
    return {false,
            std::chrono::duration_cast<std::chrono::milliseconds>(Throttle.failed(ticket) - Now)};
  }
};

TEST(LogonThrottleTest, FailuresDelayTheirAnswerMoreEachTimeUpToTheCeiling) {
  TManualThrottle t;
  for (const auto delay : {1s, 2s, 4s, 8s, 8s}) {
    const auto outcome = t.attempt("admin", "10.0.0.1", false);
    EXPECT_FALSE(outcome.Refused) << "one after the other, each attempt is checked";
    EXPECT_EQ(outcome.Answer, delay);
    t.Now += outcome.Answer;
  }
  // A right password is answered at once and clears the pair; the address and the account
  // keep their failures for the next wrong answer.
  EXPECT_EQ(t.attempt("admin", "10.0.0.1", true).Answer, 0ms);
  EXPECT_EQ(t.Throttle.nextDelay("pair:10.0.0.1|admin"), 1s);
  EXPECT_EQ(t.Throttle.nextDelay("address:10.0.0.1"), 8s);
  EXPECT_EQ(t.Throttle.nextDelay("account:admin"), 8s);
  EXPECT_EQ(t.attempt("admin", "10.0.0.1", false).Answer, 8s);
  // Failures long past count no more.
  t.Now += 15min;
  EXPECT_EQ(t.attempt("admin", "10.0.0.1", false).Answer, 1s);
}

// The guesser's own keys stop it; a right password from anywhere else is checked at once, and
// only the wrong answers of others wait for the account's failures.
TEST(LogonThrottleTest, AGuesserIsRefusedUncheckedAndNobodyElseIs) {
  TManualThrottle t;
  for (int i = 0; i < 4; ++i) {
    t.Now += t.attempt("anna", "10.0.0.2", false).Answer;
  }
  EXPECT_EQ(t.Throttle.nextDelay("account:anna"), 8s);
  t.Now -= 4s; // the last answer has not come yet
  struct TCase {
    const char* Name;
    const char* Account;
    const char* Address;
    bool Right;
    bool Refused;
    std::chrono::milliseconds Answer;
  };
  const TCase cases[] = {
      {"the guesser's right password", "anna", "10.0.0.2", true, true, 4s},
      {"the guesser at another name", "bert", "10.0.0.2", true, true, 4s},
      {"the right client elsewhere", "anna", "10.0.0.1", true, false, 0s},
      {"again", "anna", "10.0.0.1", true, false, 0s},
      {"another name elsewhere", "bert", "10.0.0.3", false, false, 1s},
      {"a wrong password elsewhere waits for the account", "anna", "10.0.0.4", false, false, 8s},
  };
  for (const TCase& c : cases) {
    const auto outcome = t.attempt(c.Account, c.Address, c.Right);
    EXPECT_EQ(outcome.Refused, c.Refused) << c.Name;
    EXPECT_EQ(outcome.Answer, c.Answer) << c.Name;
  }
  // Once the delay is over one check goes through, even when attempts come at once.
  t.Now += 4s;
  const auto first = t.Throttle.admit("anna", "10.0.0.2");
  EXPECT_FALSE(first.Refused);
  EXPECT_TRUE(t.Throttle.admit("anna", "10.0.0.2").Refused);
  EXPECT_TRUE(t.Throttle.admit("carl", "10.0.0.2").Refused);
  EXPECT_EQ(t.Throttle.failed(first) - t.Now, 8s);
}

// Clients of several accounts behind one address: the one that fails slows the address, but
// an account that logged on from there goes on being checked.
TEST(LogonThrottleTest, AnAccountKnownAtAnAddressIsNotStoppedByItsNeighbours) {
  TManualThrottle t;
  EXPECT_EQ(t.attempt("anna", "10.0.0.9", true).Answer, 0s);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.attempt("bert", "10.0.0.9", false).Refused, i > 0) << i;
  }
  EXPECT_FALSE(t.attempt("anna", "10.0.0.9", true).Refused);
  EXPECT_FALSE(t.attempt("anna", "10.0.0.9", true).Refused);
  EXPECT_TRUE(t.attempt("carl", "10.0.0.9", true).Refused) << "not known there";
  // A failure of the known account counts on the address as any other.
  EXPECT_EQ(t.attempt("anna", "10.0.0.9", false).Answer, 2s);
  EXPECT_TRUE(t.attempt("anna", "10.0.0.9", true).Refused) << "its own failure stops it";

  // Known for a day after its last right password.
  t.Now += 1s;
  EXPECT_FALSE(t.attempt("anna", "10.0.0.9", true).Refused);
  t.Now += 24h - 1s;
  EXPECT_FALSE(t.attempt("anna", "10.0.0.9", true).Refused);
  t.Now += 24h;
  EXPECT_EQ(t.attempt("bert", "10.0.0.9", false).Answer, 1s);
  EXPECT_TRUE(t.attempt("anna", "10.0.0.9", true).Refused) << "forgotten after a day";
}

TEST(LogonThrottleTest, AnUndecidedCheckCountsNothingAndAnUnusableNameOnlyTheAddress) {
  TManualThrottle t;
  t.Now += t.attempt("anna", "10.0.0.2", false).Answer;
  const auto undecided = t.Throttle.admit("anna", "10.0.0.2");
  ASSERT_FALSE(undecided.Refused);
  EXPECT_TRUE(t.Throttle.admit("anna", "10.0.0.2").Refused) << "a check is under way";
  t.Throttle.undecided(undecided);
  EXPECT_FALSE(t.Throttle.admit("anna", "10.0.0.2").Refused) << "it counted nothing";
  EXPECT_EQ(t.Throttle.nextDelay("pair:10.0.0.2|anna"), 2s);

  const auto unusable = t.Throttle.admit("x\ny", "10.0.0.5", false);
  EXPECT_TRUE(unusable.PairKey.empty());
  EXPECT_EQ(t.Throttle.failed(unusable) - t.Now, 1s);
  EXPECT_EQ(t.Throttle.nextDelay("account:x\ny"), 1s) << "never counted";
  EXPECT_TRUE(t.Throttle.admit("anna", "10.0.0.5").Refused);
}

TEST(LogonThrottleTest, QuietKeysAreForgottenAndTheirNumberIsBounded) {
  TManualThrottle t({1s, 8s, 10min, 12, 24h});
  t.attempt("a", "10.0.0.1", false);
  t.Now += 11min;
  EXPECT_EQ(t.Throttle.keyCount(), 3u) << "kept until room is needed";
  EXPECT_EQ(t.Throttle.nextDelay("pair:10.0.0.1|a"), 1s) << "but its failure is old";
  for (int i = 2; i < 10; ++i) {
    t.attempt("a", "10.0.0." + std::to_string(i), false);
    t.Now += 1s;
  }
  EXPECT_LE(t.Throttle.keyCount(), 12u);
  EXPECT_EQ(t.Throttle.nextDelay("pair:10.0.0.9|a"), 2s) << "the newest keys stay";
}

} // namespace
