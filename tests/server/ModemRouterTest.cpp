#include "server/ModemRouter.h"

#include "modem/VTSMSManagerMessage.h"
#include "tests/server/FakeSMSParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ModemRouterTest, AMessageGoesToTheLeastLoadedReadyModemThatSendsToItsReceiver) {
  const std::vector<TModemChoice> modems = {
      {"a", true, true, {}, 2},
      {"b", true, true, {"4917", "+4916"}, 0},
      {"c", false, true, {}, 0},
      {"d", true, true, {"4930"}, 2},
  };
  struct Case {
    const char* receiver;
    const char* requested;
    std::size_t start;
    int chosen;
  };
  const Case cases[] = {
      {"491711", "", 0, 1},  // b's pattern, least loaded
      {"491612", "", 0, 1},  // a "+" in front of a pattern is dropped as for accounts
      {"4930123", "", 0, 0}, // a and d are equal: taken in turn as the start counts up
      {"4930123", "", 1, 3}, {"4930123", "", 2, 0},  {"4940", "", 0, 0}, // only a sends everywhere
      {"4940", "c", 0, -1},                                              // c is not ready
      {"4940", "b", 0, -1},                                              // b does not send there
      {"491711", "a", 0, 0}, {"491711", "x", 0, -1},                     // no such modem
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseModem(modems, c.receiver, c.requested, c.start), c.chosen)
        << c.receiver << " " << c.requested << " from " << c.start;
  }
  EXPECT_EQ(chooseModem({}, "4917"), -1);
}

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

// The core's sends over several modems: a ready modem is taken before one that is not, sends
// spread over equal modems, none goes where no modem sends, and a single modem is used as it
// would be alone.
TEST(ModemRouterTest, SendsGoThroughTheModemChosenForTheirReceiver) {
  fakes::TFakeSMSModem first;
  fakes::TFakeSMSModem second;
  fakes::TFakeSMSModem fax;
  bool secondReady = true;
  TModemRouter router;
  router.addModem("first", {}, first, [] { return true; });
  router.addModem("second", {}, second, [&] { return secondReady; });
  router.addModem("fax", {"4930"}, fax, [] { return true; });
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(router.sendSMSText("4917" + std::to_string(i), "Hallo", 1), 0);
  }
  EXPECT_EQ(first.Sent.size(), 2u) << "spread over the equal modems";
  EXPECT_EQ(second.Sent.size(), 2u);
  EXPECT_TRUE(fax.Sent.empty()) << "the fax modem sends to 4930 only";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(router.sendSMSBinary("4930111", {0x01}), 0);
  }
  EXPECT_EQ(fax.Sent.size(), 1u);

  secondReady = false;
  first.Active = false;
  // Nobody ready sends to 4917: the active one that does is tried.
  EXPECT_EQ(router.sendSMSPush("491799", {0x02}), 0);
  EXPECT_EQ(second.Sent.back().Receiver, "491799");
  second.Active = false;
  EXPECT_EQ(router.sendSMSText("491799", "x", 1), ICSMSRESULT_NOTACTIVE);
  EXPECT_TRUE(router.isActive()); // the fax still is
  fax.Active = false;
  EXPECT_FALSE(router.isActive());

  fax.ClearResult = 4;
  EXPECT_EQ(router.clearMemory(), 4);
  EXPECT_EQ(first.Clears + second.Clears + fax.Clears, 3);

  fakes::TFakeSMSModem alone;
  alone.Active = false;
  TModemRouter single;
  single.addModem("COM1", {"4930"}, alone, [] { return false; });
  alone.Result = 2;
  EXPECT_EQ(single.sendSMSText("4917", "x", 1), 2) << "one modem answers as it would alone";
  EXPECT_EQ(alone.Sent.size(), 1u);
}

} // namespace
