// Several modems in one gateway and several gateways on one database, end to end: parlino
// with a simulator per modem, the Firebird server of the test set-up, HTTP over loopback.
#include "common/AttributedDocument.h"
#include "tests/e2e/fleet/FleetGateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace fleettest;
using testsupport::waitFor;

// The receiver of an SMS-SUBMIT as the simulator logs it ("PDU <length> <hex>"): the
// service centre's address, the first octet and the reference, then the receiver's digit
// count, its type and its digits in swapped pairs.
std::string submitReceiver(const std::string& aHex) {
  const auto octet = [&aHex](std::size_t aIndex) {
    return static_cast<std::size_t>(std::stoi(aHex.substr(aIndex * 2, 2), nullptr, 16));
  };
  const std::size_t receiverAt = 1 + octet(0) + 2;
  const std::size_t digits = octet(receiverAt);
  std::string number;
  for (std::size_t i = 0; i < digits; ++i) {
    number += aHex[(receiverAt + 2 + i / 2) * 2 + (i % 2 == 0 ? 1 : 0)];
  }
  return number;
}

// How often each receiver was submitted to the simulators.
std::map<std::string, int> submittedReceivers(const std::vector<TSimulator*>& aSimulators) {
  std::map<std::string, int> counts;
  const std::regex pdu(R"(^\S+ \S+ PDU \d+ ([0-9A-F]+)$)");
  for (const TSimulator* simulator : aSimulators) {
    std::istringstream lines(simulator->log());
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_match(line, match, pdu)) {
        ++counts[submitReceiver(match[1])];
      }
    }
  }
  return counts;
}

class FleetTest : public parlinotest::TSharedDatabaseTest {
protected:
  FleetTest() : TSharedDatabaseTest(fleetAccounts()) {}

  std::int64_t scalar(const std::string& aSQL) { return fDatabase->scalar(aSQL).asInt64(); }
  // Fetches anna's queue through each gateway in turn until it is empty; the texts fetched.
  std::multiset<std::string> fetchAll(const std::vector<TFleetGateway*>& aGateways) {
    std::multiset<std::string> texts;
    for (int round = 0, empty = 0; empty < static_cast<int>(aGateways.size()); ++round) {
      TFleetGateway& gateway = *aGateways[round % aGateways.size()];
      const auto answer = gateway.get("/getnewsms?" + TFleetGateway::anna());
      if (!answer || answer->status != 201) {
        ++empty;
        continue;
      }
      empty = 0;
      TAttributedDocument document;
      document.setContent(answer->body.substr(4));
      for (int i = 0; i < document.getAttributeCount(); ++i) {
        texts.insert(document.getAttributes(i)
                         .getValueAsRecord()
                         .getAttributesByID("message")
                         ->getValueAsString());
      }
    }
    return texts;
  }

  // 300 messages sent through aProcesses gateways in turn, as a load balancer would (a
  // gateway that does not answer is passed by), while the second is killed with SIGKILL and
  // started again; SMS arrive at every simulator meanwhile. Every message reaches a simulator
  // once, or is uncertain and reached one at most once; every received SMS is fetched once.
  void sendWhileOneProcessIsKilled(std::size_t aProcesses) {
    std::vector<std::unique_ptr<TFleetGateway>> gateways;
    std::vector<TFleetGateway*> all;
    std::vector<TSimulator*> simulators;
    for (std::size_t i = 0; i < aProcesses; ++i) {
      gateways.push_back(std::make_unique<TFleetGateway>(
          *fDatabase,
          std::vector<TModemSpec>{
              {"", 3, "35693803564390" + std::to_string(i), "", {"--send-delay", "40"}}},
          std::vector<std::pair<std::string, std::string>>{{"LeaseSeconds", "5"}}));
      gateways.back()->start();
      all.push_back(gateways.back().get());
      simulators.push_back(&gateways.back()->simulator(0));
    }
    TFleetGateway& victim = *gateways[1];
    constexpr int IC_MESSAGES = 300;
    std::set<std::string> accepted;
    std::multiset<std::string> delivered;
    std::size_t next = 0;
    for (int i = 0; i < IC_MESSAGES; ++i) {
      if (i == 100) {
        victim.killHard();
      } else if (i == 200) {
        victim.start();
      }
      if (i % 30 == 0) {
        for (std::size_t g = 0; g < aProcesses; ++g) {
          const std::string text = "In" + std::to_string(i) + "x" + std::to_string(g);
          if (gateways[g]->simulator(0).control("deliver +4917555 " + text).substr(0, 2) == "OK") {
            delivered.insert(text);
          }
        }
      }
      const std::string receiver = "4916" + std::to_string(1000000 + i);
      for (std::size_t tries = 0; tries < aProcesses; ++tries) {
        TFleetGateway& gateway = *all[next++ % aProcesses];
        const auto answer = gateway.get("/sendsms?" + TFleetGateway::anna() +
                                        "&receiver=" + receiver + "&message=M" + std::to_string(i) +
                                        "&wait=0&clientref=m" + std::to_string(i));
        // A request cut by the kill is sent again elsewhere under the same clientref: the
        // message is queued once however often its client asks.
        if (answer && answer->status == 202) {
          accepted.insert(receiver);
          break;
        }
      }
    }
    EXPECT_GE(accepted.size(), static_cast<std::size_t>(IC_MESSAGES - 2))
        << "only a request cut by the kill may be lost to its client";
    ASSERT_TRUE(waitFor(
        [&] {
          return scalar("select count(*) from SMSSERVER_QUEUE where STATE in "
                        "('queued', 'sending')") == 0;
        },
        std::chrono::seconds(180)))
        << fDatabase
               ->scalar("select list(STATE || ' ' || coalesce(OWNER, '-'), '; ') from "
                        "SMSSERVER_QUEUE where STATE in ('queued', 'sending')")
               .asString();

    const std::map<std::string, int> submitted = submittedReceivers(simulators);
    std::map<std::string, std::string> states;
    for (const auto& row : fDatabase->query("select RECEIVER, trim(STATE) from SMSSERVER_QUEUE")) {
      states[row[0].asString()] = row[1].asString();
    }
    for (const std::string& receiver : accepted) {
      EXPECT_TRUE(states.count(receiver)) << receiver << " accepted but not queued";
    }
    int uncertain = 0;
    for (const auto& [receiver, state] : states) {
      const auto found = submitted.find(receiver);
      const int times = found == submitted.end() ? 0 : found->second;
      if (state == "uncertain") {
        ++uncertain;
        EXPECT_LE(times, 1) << receiver;
      } else {
        EXPECT_TRUE(state == "sent" || state == "delivered") << receiver << " " << state;
        EXPECT_EQ(times, 1) << receiver << " " << state;
      }
    }
    for (const auto& [receiver, times] : submitted) {
      EXPECT_TRUE(states.count(receiver)) << receiver << " submitted but never queued";
    }
    EXPECT_LE(uncertain, 2) << "at most the parts under way at the kill";

    ASSERT_TRUE(waitFor(
        [&] {
          return scalar("select count(*) from smsserver_in") ==
                 static_cast<std::int64_t>(delivered.size());
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(fetchAll(all), delivered);
  }
};

// Three modems in one process: two found by their ports, one by its IMEI; sends spread over
// the modems that send to their receivers, received SMS come through the one inbox with the
// modem that got them, a modem renumbered by the machine is found again, and a modem that is
// gone is passed by.
TEST_F(FleetTest, OneProcessDrivesThreeModems) {
  const std::vector<std::string> slow{"--send-delay", "300"};
  TFleetGateway gateway(*fDatabase, {{"a", 3, "356938035643801", "", slow},
                                     {"fax", 4, "356938035643802", "4930", slow},
                                     {"c", 0, "356938035643803", "", slow}});
  gateway.start();
  const auto modems = gateway.status()["modems"];
  ASSERT_EQ(modems.size(), 3u) << gateway.log();
  for (const auto& modem : modems) {
    EXPECT_EQ(modem["state"], "ready") << modem.dump();
  }
  EXPECT_EQ(modems[2]["identity"], "356938035643803");
  EXPECT_EQ(modems[2]["port"], gateway.dev() + "/ttyUSB0");
  EXPECT_NE(gateway.log().find("serial modem activated (c, IMEI 356938035643803)"),
            std::string::npos);

  // Four clients at once: each message goes to a modem that is free.
  std::atomic<int> sent{0};
  std::vector<std::thread> clients;
  clients.reserve(4);
  for (int client = 0; client < 4; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < 3; ++i) {
        const auto answer = gateway.get("/sendsms?" + TFleetGateway::anna() + "&receiver=49171" +
                                        std::to_string(client * 10 + i) + "&message=Hallo");
        sent += answer && answer->status == 200;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(sent, 12);
  EXPECT_GT(gateway.simulator(0).count("PDU "), 0);
  EXPECT_GT(gateway.simulator(2).count("PDU "), 0);
  EXPECT_EQ(gateway.simulator(1).count("PDU "), 0) << "the fax modem sends to 4930 only";
  for (int i = 0; i < 3; ++i) {
    const auto answer = gateway.get("/sendsms?" + TFleetGateway::anna() + "&receiver=4930" +
                                    std::to_string(i) + "&message=Fax");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  int submitted = 0;
  for (std::size_t i = 0; i < gateway.modemCount(); ++i) {
    submitted += gateway.simulator(i).count("PDU ");
  }
  EXPECT_EQ(submitted, 15) << "each message reached one modem once";
  EXPECT_EQ(scalar("select count(distinct ID) from smsserver_out"), 15);

  // Received through every modem, each row with its modem, each fetched once.
  for (std::size_t i = 0; i < gateway.modemCount(); ++i) {
    EXPECT_EQ(gateway.simulator(i)
                  .control("deliver +4917100" + std::to_string(i) + " Von" + std::to_string(i))
                  .substr(0, 2),
              "OK");
  }
  ASSERT_TRUE(waitFor([&] { return scalar("select count(*) from smsserver_in") == 3; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(fDatabase
                ->scalar("select list(MODEM, ',') from (select MODEM from smsserver_in "
                         "order by MODEM)")
                .asString(),
            "a,c,fax");
  EXPECT_EQ(fetchAll({&gateway}), (std::multiset<std::string>{"Von0", "Von1", "Von2"}));

  // The machine renumbers c's device: it is found again under its new name.
  ASSERT_EQ(gateway.simulator(2).control("relink " + gateway.dev() + "/ttyUSB1"), "OK");
  EXPECT_TRUE(waitFor(
      [&] {
        return gateway.modemPort("c") == gateway.dev() + "/ttyUSB1" &&
               gateway.modemState("c") == "ready";
      },
      std::chrono::seconds(30)))
      << gateway.status()["modems"].dump();

  // A message that names its modem goes through that one; an unknown name is refused.
  const int namedBefore = gateway.simulator(2).count("PDU ");
  for (int i = 0; i < 2; ++i) {
    const auto named = gateway.get("/sendsms?" + TFleetGateway::anna() +
                                   "&receiver=491712222&message=Benannt&modem=c");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200) << named->body;
  }
  EXPECT_EQ(gateway.simulator(2).count("PDU "), namedBefore + 2);
  const auto unknown = gateway.get("/sendsms?" + TFleetGateway::anna() +
                                   "&receiver=491712222&message=Benannt&modem=nosuch");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(unknown->body, "400:unknown modem");

  // Modem a is gone: its messages go to c.
  const int beforeA = gateway.simulator(0).count("PDU ");
  const int beforeC = gateway.simulator(2).count("PDU ");
  gateway.simulator(0).kill();
  ASSERT_TRUE(waitFor([&] { return gateway.modemState("a") == "port-lost"; }));
  for (int i = 0; i < 4; ++i) {
    const auto answer =
        gateway.get("/sendsms?" + TFleetGateway::anna() + "&receiver=491799&message=Weiter");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_EQ(gateway.simulator(0).count("PDU "), beforeA);
  EXPECT_EQ(gateway.simulator(2).count("PDU "), beforeC + 4);
}

// Two gateway processes on one database, each with its own modem: they see each other by
// their heartbeats, never take the same key, and every received SMS is fetched once through
// whichever of them a client asks. A process killed goes silent in the other's status and is
// alive again once restarted. A message queued while both are idle is gone for by one of them
// only: neither abandons a hand-over after its modem's prompt.
TEST_F(FleetTest, TwoProcessesShareOneDatabase) {
  // The prompt a little late, as real modems give it: time for the other process to go for
  // the same message.
  const std::vector<std::string> latePrompt{"--prompt-delay", "100"};
  TFleetGateway first(*fDatabase, {{"", 3, "356938035643811", "", latePrompt}});
  TFleetGateway second(*fDatabase, {{"", 3, "356938035643812", "", latePrompt}});
  first.start();
  second.start();
  const auto aliveCount = [](TFleetGateway& aGateway, bool aReady = false) {
    int alive = 0;
    const auto gateways = aGateway.status()["gateways"];
    if (gateways.is_array()) {
      for (const auto& gateway : gateways) {
        alive += gateway["alive"] == true &&
                 (!aReady || gateway["modems"].dump().find("\"ready\"") != std::string::npos);
      }
    }
    return alive;
  };
  // Each heartbeat carries the modems' states: both are ready in both views.
  ASSERT_TRUE(waitFor([&] {
    return aliveCount(first, true) == 2 && aliveCount(second, true) == 2;
  })) << first.status()["gateways"].dump();
  const auto gateways = first.status()["gateways"];
  for (const auto& gateway : gateways) {
    ASSERT_EQ(gateway["modems"].size(), 1u);
    EXPECT_EQ(gateway["modems"][0]["name"], "COM3");
    EXPECT_EQ(gateway["modems"][0]["state"], "ready");
  }

  // Keys taken at insert time: both write into smsserver_out, neither takes the other's.
  std::vector<std::thread> clients;
  std::atomic<int> sent{0};
  for (TFleetGateway* gateway : {&first, &second}) {
    clients.emplace_back([&sent, gateway] {
      for (int i = 0; i < 10; ++i) {
        const auto answer = gateway->get("/sendsms?" + TFleetGateway::anna() + "&receiver=4917" +
                                         std::to_string(i) + "&message=k");
        sent += answer && answer->status == 200;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(sent, 20);
  EXPECT_EQ(scalar("select count(distinct ID) from smsserver_out"), 20);

  for (int i = 0; i < 4; ++i) {
    TFleetGateway& through = i % 2 == 0 ? first : second;
    const auto answer = through.get("/sendsms?" + TFleetGateway::anna() + "&wait=0&receiver=49175" +
                                    std::to_string(i) + "&message=einzeln");
    ASSERT_TRUE(answer && answer->status == 202);
    ASSERT_TRUE(waitFor([&] {
      return scalar("select count(*) from SMSSERVER_QUEUE where STATE in ('queued', 'sending')") ==
             0;
    }));
  }
  EXPECT_EQ(first.simulator(0).count("PDU-CANCELLED") + second.simulator(0).count("PDU-CANCELLED"),
            0);
  EXPECT_EQ(scalar("select count(*) from SMSSERVER_QUEUE where SMSTEXT = 'einzeln' and STATE in "
                   "('sent', 'delivered')"),
            4);

  std::multiset<std::string> delivered;
  for (int i = 0; i < 6; ++i) {
    TFleetGateway& gateway = i % 2 == 0 ? first : second;
    const std::string text = "Nr" + std::to_string(i);
    ASSERT_EQ(gateway.simulator(0)
                  .control("deliver +49172" + std::to_string(i) + " " + text)
                  .substr(0, 2),
              "OK");
    delivered.insert(text);
  }
  ASSERT_TRUE(waitFor([&] { return scalar("select count(*) from smsserver_unread") == 6; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(fetchAll({&first, &second}), delivered);

  second.killHard();
  EXPECT_TRUE(waitFor([&] { return aliveCount(first) == 1; })) << first.status().dump();
  EXPECT_EQ(first.status()["gateways"].size(), 2u) << "the silent one is still shown";
  second.start();
  EXPECT_TRUE(waitFor([&] { return aliveCount(first) == 2; })) << first.status().dump();
  EXPECT_EQ(first.status()["gateways"].size(), 2u) << "one row per process";
}

TEST_F(FleetTest, TwoProcessesSendEveryMessageOnceWhileOneIsKilled) {
  sendWhileOneProcessIsKilled(2);
}

TEST_F(FleetTest, ThreeProcessesSendEveryMessageOnceWhileOneIsKilled) {
  sendWhileOneProcessIsKilled(3);
}

} // namespace
