// The outgoing queue end to end: parlino with the modem simulator on a pseudo-terminal, a
// Firebird database on the local server, clients over loopback. The simulator's log tells
// what reached the network: a "PDU" line for every submit, followed by "SEND-FAILED" when
// it was refused.
#include "modem/SMSCodec.h"
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using dbtest::TDbEngine;

const std::string SC_ANNA = "smsusr=anna&smspwd=" + encodeMD5("geheim");

// One installation whose gateway can be killed and started again; the simulator and the
// database stay. anna sends to 49...
class TQueueGateway : public parlinotest::TGatewayFixture {
public:
  explicit TQueueGateway(const std::vector<std::string>& aSimulatorOptions,
                         const std::string& aRetryPausesMs = "10000,30000,60000,300000,900000")
      : TGatewayFixture(installation(aSimulatorOptions, aRetryPausesMs)) {
    dbtest::requireEngine(TDbEngine::server);
    start();
  }

  // The concatenation header of each PDU the network took, in order.
  std::vector<TSMSConcatInfo> takenParts() const {
    std::vector<TSMSConcatInfo> parts;
    std::istringstream lines(simulator().log());
    std::string line;
    const TSMSCODEC codec;
    while (std::getline(lines, line)) {
      const std::string entry = line.substr(std::min(line.size(), std::size_t{24}));
      if (entry.rfind("PDU ", 0) == 0) {
        parts.push_back(codec.DecodeSMSFull(entry.substr(entry.rfind(' ') + 1)).Concat);
      }
    }
    return parts;
  }

  // The texts of the PDUs the network took, and of those it refused, in order.
  std::vector<std::string> taken() const { return submitted(false); }
  std::vector<std::string> refused() const { return submitted(true); }
  std::size_t takenCount(const std::string& aText) const {
    const auto texts = taken();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), aText));
  }

  nlohmann::json status(std::int64_t aId) {
    const auto result =
        get("/smsstatus?" + SC_ANNA + "&id=" + std::to_string(aId) + "&format=json");
    return result && result->status == 200 ? nlohmann::json::parse(result->body) : nlohmann::json();
  }
  std::string state(std::int64_t aId) {
    return database()
        .scalar("select STATE from SMSSERVER_QUEUE where ID = " + std::to_string(aId))
        .asString();
  }

private:
  static parlinotest::TGatewaySetup installation(const std::vector<std::string>& aSimulatorOptions,
                                                 const std::string& aRetryPausesMs) {
    parlinotest::TModemSpec modem;
    modem.SimulatorOptions = aSimulatorOptions;
    return {.Accounts = {{2, "anna", "geheim", 3, {"49"}, {}}},
            .Modems = {modem},
            .Options = {{"SendRetryPausesMs", aRetryPausesMs}}};
  }

  std::vector<std::string> submitted(bool aRefused) const {
    std::vector<std::string> texts;
    std::istringstream lines(simulator().log());
    std::string line;
    std::string pending; // the text of the last PDU line, until its outcome is known
    const TSMSCODEC codec;
    const auto settle = [&](bool aWasRefused) {
      if (!pending.empty() && aWasRefused == aRefused) {
        texts.push_back(pending);
      }
      pending.clear();
    };
    while (std::getline(lines, line)) {
      const std::string entry = line.substr(std::min(line.size(), std::size_t{24}));
      if (entry.rfind("PDU ", 0) == 0) {
        settle(false);
        const std::string pdu = entry.substr(entry.rfind(' ') + 1);
        try {
          pending = codec.DecodeSMSFull(pdu).Message;
        } catch (const std::exception&) {
          pending = pdu;
        }
      } else if (entry.rfind("SEND-FAILED", 0) == 0 || entry.rfind("PDU-REJECTED", 0) == 0) {
        settle(true);
      }
    }
    settle(false);
    return texts;
  }
};

std::int64_t idOf(const httplib::Result& aResult) {
  return aResult ? std::stoll("0" + aResult->get_header_value("X-Message-Id")) : 0;
}

// A client that gives up after a second and asks again with its clientref, against a network
// that takes three seconds per SMS: the phone gets each SMS once.
TEST(QueueTest, ClientsThatGiveUpAndRepeatTheirClientrefNeverSendTwice) {
  TQueueGateway g({"--send-delay", "3000"});
  constexpr int IC_CLIENTS = 3;
  std::vector<std::thread> clients;
  clients.reserve(IC_CLIENTS);
  std::atomic<int> answered{0};
  std::atomic<int> repeats{0};
  for (int c = 0; c < IC_CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      const std::string target = "/sendsms?" + SC_ANNA + "&receiver=491711234567&message=Hallo%20" +
                                 std::to_string(c) + "&clientref=order-" + std::to_string(c);
      for (int attempt = 0; attempt < 60; ++attempt) {
        const auto result = g.get(target, 1s);
        if (result) {
          EXPECT_EQ(result->status, 200) << result->body;
          EXPECT_EQ(result->body, "200");
          ++answered;
          return;
        }
        ++repeats;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(answered, IC_CLIENTS);
  EXPECT_GT(repeats, IC_CLIENTS) << "the clients did give up and ask again";
  for (int c = 0; c < IC_CLIENTS; ++c) {
    EXPECT_EQ(g.takenCount("Hallo " + std::to_string(c)), 1u) << "message " << c;
  }
  EXPECT_EQ(g.database().scalar("select count(*) from SMSSERVER_QUEUE").asInt64(), IC_CLIENTS);
}

// kill -9 while the queue is being sent: after the restart every message is sent once, or is
// uncertain (caught between the modem and the database) and then sent at most once.
TEST(QueueTest, AKilledGatewaySendsEachQueuedMessageOnceAfterItsRestart) {
  TQueueGateway g({"--send-delay", "300"});
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 20; ++i) {
    const auto result = g.get("/sendsms?" + SC_ANNA +
                              "&receiver=491711234567&wait=0&message=Nr%20" + std::to_string(i));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 202) << result->body;
    ASSERT_EQ(result->body, "202:" + std::to_string(idOf(result)));
    ids.push_back(idOf(result));
  }
  ASSERT_TRUE(waitFor([&] { return g.taken().size() >= 3; }));
  g.kill();
  const std::size_t takenBefore = g.taken().size();
  ASSERT_LT(takenBefore, 20u) << "killed while messages were still queued";
  g.start();
  ASSERT_TRUE(waitFor(
      [&] {
        return g.database()
                   .scalar("select count(*) from SMSSERVER_QUEUE where STATE in ('sent', "
                           "'delivered', 'uncertain')")
                   .asInt64() == 20;
      },
      120s))
      << g.log();
  int uncertain = 0;
  for (int i = 1; i <= 20; ++i) {
    const std::string text = "Nr " + std::to_string(i);
    const std::string state = g.state(ids[static_cast<std::size_t>(i - 1)]);
    if (state == "uncertain") {
      ++uncertain;
      EXPECT_LE(g.takenCount(text), 1u) << text;
    } else {
      EXPECT_TRUE(state == "sent" || state == "delivered") << text << ": " << state;
      EXPECT_EQ(g.takenCount(text), 1u) << text;
    }
  }
  EXPECT_LE(uncertain, 1) << "only the message being handed over can be caught";
  EXPECT_NE(g.log().find("was being sent when its gateway ended"), std::string::npos)
      << "the restart found the claim of the killed gateway";
}

// Killed while part 3 of a long text waits for its answer: that part may have gone out and is
// never sent again; parts 4 to 6 follow after the restart under the same reference, so the
// phone gets every part it can.
TEST(QueueTest, ALongTextKilledBetweenItsPartsIsCompletedAfterTheRestart) {
  TQueueGateway g({"--send-delay", "1500"});
  const std::string text(153 * 5 + 40, 'x'); // six parts
  const auto result =
      g.get("/sendsms?" + SC_ANNA + "&receiver=491711234567&wait=0&message=" + text);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 202) << result->body;
  const std::int64_t id = idOf(result);
  ASSERT_TRUE(waitFor([&] { return g.takenParts().size() >= 3; }, 60s));
  g.kill(); // part 3 is at the network, its answer not yet back
  ASSERT_EQ(g.takenParts().size(), 3u);
  g.start();
  ASSERT_TRUE(waitFor([&] { return g.state(id) == "uncertain"; }, 60s)) << g.state(id);
  const std::vector<TSMSConcatInfo> parts = g.takenParts();
  ASSERT_EQ(parts.size(), 6u) << "each part once";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i], (TSMSConcatInfo{parts[0].Reference, parts[0].WideReference, 6,
                                        static_cast<int>(i + 1)}))
        << "part " << i + 1;
  }
  // Reports may have made the parts that went delivered.
  EXPECT_EQ(g.database()
                .scalar("select list(iif(STATE = 'uncertain', 'uncertain', iif(STATE in ('sent', "
                        "'delivered'), 'went', STATE)), ',') from (select STATE from "
                        "SMSSERVER_QUEUEPARTS where MESSAGEID = " +
                        std::to_string(id) + " order by PARTNUMBER)")
                .asString(),
            "went,went,uncertain,went,went,went");
}

TEST(QueueTest, ATemporaryRefusalIsRetriedAndAPermanentOneIsNot) {
  TQueueGateway g({"--fail-number", "491711111111:2:+CMS ERROR: 42", "--fail-number",
                   "491722222222:0:+CMS ERROR: 1"},
                  "300");
  const auto temporary =
      g.get("/sendsms?" + SC_ANNA + "&receiver=491711111111&wait=0&message=Bitte%20nochmal");
  const auto permanent =
      g.get("/sendsms?" + SC_ANNA + "&receiver=491722222222&wait=0&message=Niemand");
  ASSERT_TRUE(temporary && permanent);
  ASSERT_TRUE(waitFor([&] {
    const std::string state = g.status(idOf(temporary)).value("state", "");
    return state == "sent" || state == "delivered"; // the report may have come already
  })) << g.log();
  const nlohmann::json sent = g.status(idOf(temporary));
  EXPECT_EQ(sent["attempts"], 3) << "refused twice, taken the third time";
  EXPECT_EQ(sent["error"], "");
  EXPECT_EQ(g.refused(), (std::vector<std::string>{"Bitte nochmal", "Niemand", "Bitte nochmal"}));

  const nlohmann::json failed = g.status(idOf(permanent));
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["attempts"], 1);
  EXPECT_EQ(failed["error"], "+CMS ERROR: 1 (unassigned (unallocated) number)");
  // The sent list shows both, with their state and error.
  const auto rows =
      g.database().query("select SMSTEXT, STATUS, ERRORS from smsserver_out order by SMSTEXT");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].asString(), "Bitte nochmal");
  EXPECT_TRUE(rows[0][1].asString() == "S" || rows[0][1].asString() == "D")
      << "sent, or already reported delivered: " << rows[0][1].asString();
  EXPECT_EQ(rows[0][2].asInt64(), 0);
  EXPECT_EQ(rows[1], (std::vector<TSQLValue>{"Niemand", "F", std::int64_t{1}}));

  // A waiting client's send is tried once: its failure is its answer.
  const auto waiting = g.get("/sendsms?" + SC_ANNA + "&receiver=491722222222&message=Nochmal");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, 500);
  EXPECT_EQ(waiting->body, "");
  EXPECT_NE(idOf(waiting), 0);
  EXPECT_FALSE(waitFor([&] { return g.refused().size() > 4; }, 1s))
      << "several retry pauses later nothing has followed";
  EXPECT_EQ(g.refused().size(), 4u);
  EXPECT_EQ(g.taken().size(), 1u);
}

// A modem whose port is lost while messages are queued takes none of them and uses up none of
// their attempts; once it is back they go at once, not after a retry pause. The pauses here
// (1 s, then 90 s) make the fault plain: trying the messages on the lost modem would have them
// wait 90 s after their second attempt.
TEST(QueueTest, AModemBackAfterItsPortWasLostSendsWhatWaitedAtOnce) {
  TQueueGateway g({}, "1000,90000");
  ASSERT_EQ(g.simulator().control("unplug"), "OK");
  ASSERT_TRUE(waitFor([&] {
    return g.log().find("lost: trying to open it again") != std::string::npos;
  })) << g.log();
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 5; ++i) {
    const auto result = g.get("/sendsms?" + SC_ANNA +
                              "&receiver=491711234567&wait=0&message=Weg%20" + std::to_string(i));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 202) << result->body;
    ids.push_back(idOf(result));
  }
  // Longer than the first retry pause: a modem that took them would have failed them twice.
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(g.simulator().control("replug reset"), "OK");
  const auto allSent = [&] {
    for (const std::int64_t id : ids) {
      const std::string state = g.state(id);
      if (state != "sent" && state != "delivered") {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(waitFor(allSent, 30s)) << "sent long before a retry pause of 90 s ended\n" << g.log();
  for (const std::int64_t id : ids) {
    EXPECT_EQ(g.status(id)["attempts"], 1) << "the modem's failures are not the message's: " << id;
  }
  EXPECT_EQ(g.log().find("failed (the modem did not take the PDU)"), std::string::npos) << g.log();
  EXPECT_TRUE(g.refused().empty());
}

// Waiting senders are parked: an unrelated request is answered while they wait, and they are
// served in the order they came.
TEST(QueueTest, WaitingSendersHoldNoWorkerAndAreServedInTheirOrder) {
  TQueueGateway g({"--send-delay", "200"});
  constexpr int IC_SENDERS = 40; // more than the 32 workers
  std::vector<std::unique_ptr<webtest::TWebTestSocket>> senders;
  for (int i = 0; i < IC_SENDERS; ++i) {
    senders.push_back(std::make_unique<webtest::TWebTestSocket>(g.port()));
    ASSERT_TRUE(senders.back()->send("GET /sendsms?" + SC_ANNA +
                                     "&receiver=491711234567&message=Wartend%20" +
                                     std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The next one comes after this one is queued.
    ASSERT_TRUE(waitFor([&] {
      return g.database().scalar("select count(*) from SMSSERVER_QUEUE").asInt64() == i + 1;
    }));
  }
  const auto unrelated = g.get("/getnewsms?" + SC_ANNA);
  ASSERT_TRUE(unrelated);
  EXPECT_EQ(unrelated->status, 200);
  EXPECT_LT(g.taken().size(), static_cast<std::size_t>(IC_SENDERS))
      << "answered while senders were still waiting";
  for (int i = 0; i < IC_SENDERS; ++i) {
    const std::string answer = senders[static_cast<std::size_t>(i)]->readResponse(60s);
    EXPECT_EQ(webtest::statusOf(answer), 200) << i;
    EXPECT_EQ(webtest::bodyOf(answer), "200") << i;
  }
  std::vector<std::string> expected;
  expected.reserve(IC_SENDERS);
  for (int i = 0; i < IC_SENDERS; ++i) {
    expected.push_back("Wartend " + std::to_string(i));
  }
  EXPECT_EQ(g.taken(), expected) << "in the order they came";
}

} // namespace
