#include "webframework/WebSessionStore.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A store on a manual clock with numbered tokens.
struct TManualStore {
  explicit TManualStore(std::size_t aMax, std::chrono::milliseconds aTimeout = 15min,
                        std::size_t aGuestsPerAddress = 20)
      : Store(
            {aTimeout, aMax, aGuestsPerAddress}, [this] { return Now; },
            [this] { return "token" + std::to_string(++Tokens); }) {}
  std::chrono::steady_clock::time_point Now{};
  int Tokens = 0;
  TWebSessionStore Store;
};

TEST(WebSessionStoreTest, TokensAre128RandomBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = TWebSessionStore::newToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(WebSessionStoreTest, ASessionEndsAfterTheIdleTimeOutCountedFromItsLastRequest) {
  TManualStore s(10);
  std::string token;
  {
    auto claim = s.Store.create();
    token = claim->getToken();
    s.Now += 20min; // a long request does not count as idle time
  }
  s.Now += 14min + 59s;
  {
    bool timedOut = true;
    auto claim = s.Store.claim(token, &timedOut);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(timedOut);
  }
  s.Now += 15min;
  bool timedOut = false;
  EXPECT_FALSE(s.Store.claim(token, &timedOut));
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(s.Store.count(), 0u);
  EXPECT_FALSE(s.Store.claim(token, &timedOut)); // gone for good
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(s.Store.claim("no such token"));
}

TEST(WebSessionStoreTest, AnAnswerHeldBackIsNoIdleTime) {
  TManualStore s(10, 15min);
  std::string token;
  {
    auto claim = s.Store.create();
    token = claim->getToken();
    claim.idleFrom(s.Now + 10min); // a failed logon's answer goes out then
  }
  s.Now += 24min;
  EXPECT_TRUE(s.Store.claim(token)) << "idle for 14 minutes";
  s.Now += 15min;
  EXPECT_FALSE(s.Store.claim(token));
}

TEST(WebSessionStoreTest, QuietClaimsOfARefreshingPageKeepNoSessionAlive) {
  TManualStore s(10, 15min);
  std::string token;
  {
    auto claim = s.Store.create();
    token = claim->getToken();
  }
  // A page that reloads itself every 10 s for 14 minutes and 50 s.
  for (int i = 0; i < 89; ++i) {
    s.Now += 10s;
    auto quiet = s.Store.claim(token, nullptr, false);
    ASSERT_TRUE(quiet) << "refresh " << i;
  }
  s.Now += 10s;
  bool timedOut = false;
  EXPECT_FALSE(s.Store.claim(token, &timedOut, false)) << "15 minutes after the last request";
  EXPECT_TRUE(timedOut);
}

TEST(WebSessionStoreTest, ARequestAfterQuietClaimsStartsTheIdleTimeAgain) {
  TManualStore s(10, 15min);
  std::string token;
  {
    auto claim = s.Store.create();
    token = claim->getToken();
  }
  s.Now += 10min;
  EXPECT_TRUE(s.Store.claim(token, nullptr, false));
  s.Now += 4min;
  EXPECT_TRUE(s.Store.claim(token)); // the user clicks
  s.Now += 14min;
  EXPECT_TRUE(s.Store.claim(token, nullptr, false));
}

TEST(WebSessionStoreTest, SweepEndsOnlyIdleSessionsAndDestroysThemOutsideTheLock) {
  TManualStore s(10, 1min);
  auto held = s.Store.create();
  std::weak_ptr<int> data;
  {
    auto idle = s.Store.create();
    struct TData : TWebSessionData {
      std::shared_ptr<int> Value = std::make_shared<int>(1);
    };
    auto payload = std::make_unique<TData>();
    data = payload->Value;
    idle->setData(std::move(payload));
  }
  s.Now += 2min;
  EXPECT_EQ(s.Store.sweep(), 1u);
  EXPECT_TRUE(data.expired()) << "the ended session's data is freed";
  EXPECT_EQ(s.Store.count(), 1u) << "a claimed session never ends";
}

TEST(WebSessionStoreTest, AFullStorePushesOutTheSessionIdleTheLongest) {
  TManualStore s(3);
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) {
    tokens.push_back(s.Store.create()->getToken());
    s.Now += 1s;
  }
  s.Store.claim(tokens[0]); // used again: now the second is the oldest idle one
  s.Now += 1s;
  auto newest = s.Store.create();
  ASSERT_TRUE(newest);
  EXPECT_EQ(s.Store.count(), 3u);
  EXPECT_TRUE(s.Store.claim(tokens[0]));
  EXPECT_FALSE(s.Store.claim(tokens[1]));
  EXPECT_TRUE(s.Store.claim(tokens[2]));
}

TEST(WebSessionStoreTest, AStoreFullOfClaimedSessionsRefusesNewOnes) {
  TManualStore s(2);
  auto a = s.Store.create();
  auto b = s.Store.create();
  EXPECT_FALSE(s.Store.create());
  b.release();
  EXPECT_TRUE(s.Store.create());
  EXPECT_TRUE(s.Store.claim(a->getToken()));
}

// Sessions opened without a logon cannot push a logged-on one out: they are bounded per
// client address and are the ones to go when the store is full.
TEST(WebSessionStoreTest, GuestSessionsAreBoundedPerAddressAndGoFirst) {
  TManualStore s(6, 15min, 2);
  std::string admin;
  {
    auto claim = s.Store.create("10.0.0.1");
    claim->setLoggedOn(true);
    admin = claim->getToken();
  }
  s.Now += 1s;
  // A flood from one address: each new session ends that address's oldest guest.
  std::vector<std::string> flood;
  for (int i = 0; i < 100; ++i) {
    flood.push_back(s.Store.create("10.0.0.2")->getToken());
    s.Now += 1s;
  }
  EXPECT_EQ(s.Store.count(), 3u);
  EXPECT_FALSE(s.Store.claim(flood[97]));
  EXPECT_TRUE(s.Store.claim(flood[98]));
  EXPECT_TRUE(s.Store.claim(flood[99]));
  // A flood from many addresses fills the store; the guests idle the longest make room.
  for (int i = 3; i < 40; ++i) {
    EXPECT_TRUE(s.Store.create("10.0.0." + std::to_string(i))) << i;
    s.Now += 1s;
  }
  EXPECT_EQ(s.Store.count(), 6u);
  EXPECT_TRUE(s.Store.claim(admin)) << "the logged-on session stays";
  // Logged off, it is a guest again.
  s.Store.claim(admin)->setLoggedOn(false);
  s.Now += 1s;
  for (int i = 40; i < 46; ++i) {
    s.Store.create("10.0.0." + std::to_string(i));
    s.Now += 1s;
  }
  EXPECT_FALSE(s.Store.claim(admin));

  // Nothing but logged-on sessions: a new one is refused.
  TManualStore full(2, 15min, 2);
  for (int i = 0; i < 2; ++i) {
    full.Store.create("10.0.0.1")->setLoggedOn(true);
  }
  EXPECT_FALSE(full.Store.create("10.0.0.2"));
  // Nor may an address push out its guests while requests hold them.
  TManualStore held(10, 15min, 2);
  auto first = held.Store.create("10.0.0.2");
  auto second = held.Store.create("10.0.0.2");
  EXPECT_FALSE(held.Store.create("10.0.0.2"));
  EXPECT_TRUE(held.Store.create("10.0.0.3"));
}

TEST(WebSessionStoreTest, ANewTokenRetiresTheOldOne) {
  TManualStore s(10, 15min);
  auto claim = s.Store.create("10.0.0.1");
  const std::string old = claim->getToken();
  TWebSession* session = claim.get();
  ASSERT_TRUE(s.Store.renewToken(claim));
  const std::string renewed = claim->getToken();
  EXPECT_NE(renewed, old);
  claim.release();
  EXPECT_FALSE(s.Store.claim(old));
  EXPECT_TRUE(s.Store.isRetiredToken(old));
  EXPECT_FALSE(s.Store.isRetiredToken(renewed));
  EXPECT_FALSE(s.Store.isRetiredToken("token99"));
  EXPECT_EQ(s.Store.claim(renewed).get(), session);
  EXPECT_EQ(s.Store.count(), 1u);
  s.Now += 15min;
  EXPECT_FALSE(s.Store.isRetiredToken(old)) << "remembered only as long as a session lives";
}

TEST(WebSessionStoreTest, ManyThreadsCreateAndClaimWithinTheBound) {
  TWebSessionStore store({15min, 50});
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store] {
      for (int i = 0; i < 200; ++i) {
        auto claim = store.create();
        if (claim) {
          const std::string token = claim->getToken();
          claim.release();
          store.claim(token);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_LE(store.count(), 50u);
}

TEST(WebSessionStoreTest, OneRequestOfASessionAtATime) {
  TWebSession session("t", 1);
  ASSERT_TRUE(session.enter(1s));
  EXPECT_FALSE(session.enter(10ms));
  std::thread other([&] {
    EXPECT_TRUE(session.enter(30s)); // waits for the first to leave
    session.leave();
  });
  session.leave();
  other.join();
  EXPECT_TRUE(session.enter(10ms));
  session.leave();
}

} // namespace
