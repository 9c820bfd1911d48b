#include "fleet/ModemRouter.h"

#include "modem/VTSMSManagerMessage.h"
#include "tests/fakes/FakeSMSParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// The beginnings of receivers the queue is asked for: exactly the numbers modemSendsTo lets
// through begin with one of them.
TEST(ModemRouterTest, TheReceiverPrefixesOfAModemAreThoseItsPatternsLetThrough) {
  using TPrefixes = std::optional<std::vector<std::string>>;
  const std::pair<std::vector<std::string>, TPrefixes> cases[] = {
      {{}, std::nullopt},
      {{"4930", ""}, std::nullopt},
      {{"+4930", " 4917", "49"}, std::vector<std::string>{"4930", "4917", "49"}},
      {{"+", " "}, std::vector<std::string>{}},
  };
  for (const auto& [patterns, prefixes] : cases) {
    EXPECT_EQ(modemReceiverPrefixes(patterns), prefixes) << testing::PrintToString(patterns);
    for (const char* receiver : {"4930123", "4917", "4940", "+4930"}) {
      const bool begins =
          !prefixes || std::any_of(prefixes->begin(), prefixes->end(), [&](const std::string& p) {
            return std::string(receiver).rfind(p, 0) == 0;
          });
      EXPECT_EQ(begins, modemSendsTo(patterns, receiver)) << receiver;
    }
  }
}

// The commands see the process's modems as one: active while one of them is, and clearing the
// memory clears each, answering the first failure.
TEST(ModemRouterTest, TheCommandsSeeTheModemsAsOne) {
  fakes::TFakeSMSModem first;
  fakes::TFakeSMSModem second;
  TModemRouter router;
  router.addModem("first", {}, first, [] { return true; });
  router.addModem("second", {"4930"}, second, [] { return true; });
  EXPECT_TRUE(router.isActive());
  first.Active = false;
  EXPECT_TRUE(router.isActive()) << "the second still is";
  second.Active = false;
  EXPECT_FALSE(router.isActive());

  second.ClearResult = 4;
  EXPECT_EQ(router.clearMemory(), 4);
  EXPECT_EQ(first.Clears + second.Clears, 2);
}

} // namespace
