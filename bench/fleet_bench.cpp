// Several modems and several gateway processes in figures, against the Firebird server, with a
// modem simulator per modem paced at 9600 baud behind a network of 1 s per SMS:
//  - sending with 1, 2 and 4 modems in one process: messages queued with "/sendsms?wait=0",
//    the time from the first request until SMSSERVER_QUEUE has them all sent; SMS per second
//    and its ratio to N times one modem's rate (the goal: at least 0.9);
//  - two processes at once: each with one modem, the messages queued through both; SMS per
//    second next to twice one modem's rate, and how many hand-overs were abandoned with ESC
//    after the prompt (the goal: none, as no two processes go for the same message);
//  - take-over: two processes with LeaseSeconds 5; the first is killed (SIGKILL) while it holds
//    a message of several parts between two of them; how long until the second has sent each
//    message the first held, next to LeaseSeconds + 10 s.
// Prints figures only.
//   fleet_bench [messages per modem, default 40] [scaling|two|takeover: that part alone]
// Needs the Firebird server on localhost (scripts/test-services start); the SYSDBA password is
// $PARLINO_FB_PASSWORD or the ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password.
#include "bench/BenchSupport.h"
#include "logging/KvLogger.h"
#include "tests/e2e/fleet/FleetGateway.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using bench::waitUntil;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;
using fleettest::TFleetGateway;
using fleettest::TModemSpec;

const std::vector<std::string> SC_PACED{"--baud", "9600", "--send-delay", "1000"};
constexpr int IC_LEASESECONDS = 5;
constexpr int IC_CLIENTS = 4;

bool endsWith(const std::string& aText, const std::string& aEnd) {
  return aText.size() >= aEnd.size() &&
         aText.compare(aText.size() - aEnd.size(), aEnd.size(), aEnd) == 0;
}

double secondsSince(TClock::time_point aStart) {
  return std::chrono::duration<double>(TClock::now() - aStart).count();
}

std::int64_t count(TTestDatabase& aDatabase, const std::string& aWhere) {
  return aDatabase.scalar("select count(*) from SMSSERVER_QUEUE where " + aWhere).asInt64();
}

// aTotal messages "/sendsms?wait=0" through aGateway from IC_CLIENTS clients, each of aText;
// how many were accepted (202).
int queueMessages(TFleetGateway& aGateway, int aTotal, const std::string& aText) {
  std::atomic<int> next{0};
  std::atomic<int> accepted{0};
  std::vector<std::thread> clients;
  clients.reserve(IC_CLIENTS);
  for (int c = 0; c < IC_CLIENTS; ++c) {
    clients.emplace_back([&] {
      for (int i = next++; i < aTotal; i = next++) {
        const auto answer =
            aGateway.get("/sendsms?" + TFleetGateway::anna() + "&wait=0&receiver=4917" +
                         std::to_string(1000000 + i) + "&message=" + aText);
        accepted += answer && answer->status == 202;
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  return accepted;
}

struct TScalingRun {
  int Modems = 0;
  int Messages = 0;
  double Seconds = 0;
  bool Complete = false;
  std::vector<int> PerModem; // PDUs at each simulator
  double rate() const { return Seconds > 0 ? Messages / Seconds : 0; }
};

TScalingRun sendWithModems(int aModems, int aPerModem) {
  TTestDatabase database(TDbEngine::server);
  fleettest::seedAccounts(database);
  std::vector<TModemSpec> modems;
  modems.reserve(static_cast<std::size_t>(aModems));
  for (int i = 0; i < aModems; ++i) {
    modems.push_back(
        {"m" + std::to_string(i + 1), 3 + i, "35693803564370" + std::to_string(i), "", SC_PACED});
  }
  TFleetGateway gateway(database, modems);
  gateway.start();
  TScalingRun run;
  run.Modems = aModems;
  const auto start = TClock::now();
  run.Messages = queueMessages(gateway, aModems * aPerModem, "Hallo");
  const double queued = secondsSince(start);
  // Each modem takes a little more than a second per SMS: a generous bound for a stuck run.
  run.Complete = waitUntil(
      [&] {
        return count(database, "STATE in ('sent', 'delivered')") == run.Messages ||
               count(database, "STATE in ('queued', 'sending')") == 0;
      },
      30.0 + 5.0 * run.Messages / aModems);
  run.Seconds = secondsSince(start);
  run.Complete = run.Complete && count(database, "STATE in ('sent', 'delivered')") == run.Messages;
  for (int i = 0; i < aModems; ++i) {
    run.PerModem.push_back(gateway.simulator(static_cast<std::size_t>(i)).count("PDU "));
  }
  std::printf("  %d modem%s  %4d SMS in %6.1f s (queued in %4.1f s)  %5.2f SMS/s", aModems,
              aModems == 1 ? " " : "s", run.Messages, run.Seconds, queued, run.rate());
  std::printf("  PDUs per modem:");
  for (const int pdus : run.PerModem) {
    std::printf(" %d", pdus);
  }
  std::printf("%s\n", run.Complete ? "" : "  (NOT all sent: see the states)");
  if (!run.Complete) {
    std::printf("    states: %s\n",
                database
                    .scalar("select list(STATE || '=' || N, ', ') from (select trim(STATE) as "
                            "STATE, count(*) as N from SMSSERVER_QUEUE group by STATE)")
                    .asString()
                    .c_str());
  }
  return run;
}

void scaling(int aPerModem) {
  std::printf("Sending with several modems in one process (9600 baud, 1 s network per SMS, "
              "%d messages per modem)\n",
              aPerModem);
  std::vector<TScalingRun> runs;
  for (const int modems : {1, 2, 4}) {
    runs.push_back(sendWithModems(modems, aPerModem));
  }
  const double single = runs.front().rate();
  for (const TScalingRun& run : runs) {
    const double ratio = single > 0 ? run.rate() / (run.Modems * single) : 0;
    std::printf("  %d modem%s  %5.2f SMS/s = %.2f x %d x one modem's rate (goal 0.9)%s\n",
                run.Modems, run.Modems == 1 ? " " : "s", run.rate(), ratio, run.Modems,
                ratio >= 0.9 ? "" : "  BELOW THE GOAL");
  }
}

// What the two processes' modems saw: PDUs sent and hand-overs abandoned with ESC after the
// prompt, counted from the simulators' logs.
struct TModemCounts {
  int PDUs = 0;
  int Abandoned = 0;
};

TModemCounts modemCounts(const TFleetGateway& aGateway) {
  const fleettest::TSimulator& simulator = aGateway.simulator(0);
  return {simulator.count("PDU "), simulator.count("PDU-CANCELLED")};
}

// One round of twoProcesses: aQueue queues the messages; the figures are those the round added.
void twoProcessRound(const char* aName, TTestDatabase& aDatabase, TFleetGateway& aFirst,
                     TFleetGateway& aSecond, const std::function<int()>& aQueue) {
  const TModemCounts before[] = {modemCounts(aFirst), modemCounts(aSecond)};
  const std::int64_t sentBefore = count(aDatabase, "STATE in ('sent', 'delivered')");
  const auto start = TClock::now();
  const int accepted = aQueue();
  const bool complete =
      waitUntil([&] { return count(aDatabase, "STATE in ('queued', 'sending')") == 0; },
                30.0 + 5.0 * accepted);
  const double seconds = secondsSince(start);
  const std::int64_t sent = count(aDatabase, "STATE in ('sent', 'delivered')") - sentBefore;
  const TModemCounts after[] = {modemCounts(aFirst), modemCounts(aSecond)};
  int pdus = 0;
  int abandoned = 0;
  std::printf("  %s: %lld of %d SMS sent in %.1f s (%.2f SMS/s)%s\n", aName,
              static_cast<long long>(sent), accepted, seconds, sent / seconds,
              complete ? "" : "  (NOT all ended)");
  for (int i = 0; i < 2; ++i) {
    const int own = after[i].PDUs - before[i].PDUs;
    const int cancelled = after[i].Abandoned - before[i].Abandoned;
    pdus += own;
    abandoned += cancelled;
    std::printf("    process %d: %d PDUs sent, %d hand-overs abandoned with ESC\n", i + 1, own,
                cancelled);
  }
  std::printf("    %d of %d attempts abandoned (goal: 0); %d PDUs for %lld SMS sent%s\n", abandoned,
              pdus + abandoned, pdus, static_cast<long long>(sent),
              abandoned == 0 && pdus == sent ? "" : "  NOT AS IT SHOULD BE");
}

// Two processes with one modem each on one database: a burst of aPerModem messages per modem
// queued through both at once, then aPerModem messages one at a time, each while both modems
// are idle, so that both processes hear of each message at the same moment.
void twoProcesses(int aPerModem) {
  std::printf("Two processes sending at once, one modem each (9600 baud, prompt after 300 ms, "
              "1 s network per SMS)\n");
  TTestDatabase database(TDbEngine::server);
  fleettest::seedAccounts(database);
  // A real modem's prompt comes a few hundred milliseconds after AT+CMGS: the time in which
  // the other process may go for the same message.
  std::vector<std::string> prompt = SC_PACED;
  prompt.insert(prompt.end(), {"--prompt-delay", "300"});
  TFleetGateway first(database, {{"", 3, "356938035643731", "", prompt}});
  TFleetGateway second(database, {{"", 3, "356938035643732", "", prompt}});
  first.start();
  second.start();
  twoProcessRound("burst", database, first, second, [&] {
    std::atomic<int> accepted{0};
    std::thread other([&] { accepted += queueMessages(second, aPerModem, "Hallo"); });
    accepted += queueMessages(first, aPerModem, "Hallo");
    other.join();
    return accepted.load();
  });
  twoProcessRound("one at a time", database, first, second, [&] {
    int accepted = 0;
    for (int i = 0; i < aPerModem; ++i) {
      TFleetGateway& through = i % 2 == 0 ? first : second;
      accepted += queueMessages(through, 1, "Hallo");
      waitUntil([&] { return count(database, "STATE in ('queued', 'sending')") == 0; }, 30.0);
    }
    return accepted;
  });
}

// A message the killed process held: how far it was, and when the other process ended it.
struct THeldMessage {
  std::int64_t Id = 0;
  int PartsSent = 0; // at the kill
  int Parts = 0;
  std::string State;
  double TakenSeconds = -1; // from the kill until another process took it over
  double Seconds = -1;      // from the kill until it ended (sent or otherwise)
};

void takeOver(int aMessages) {
  std::printf("Take-over: two processes, LeaseSeconds %d, the first killed (SIGKILL) between two "
              "parts of a message it holds; %d messages of 3 parts queued through it\n",
              IC_LEASESECONDS, aMessages);
  TTestDatabase database(TDbEngine::server);
  fleettest::seedAccounts(database);
  const std::vector<std::pair<std::string, std::string>> lease{
      {"LeaseSeconds", std::to_string(IC_LEASESECONDS)}};
  // The first one's prompt comes 2 s late: most of its time lies between two parts, where a
  // kill leaves a claim that the other process continues (a kill while a PDU is at the modem
  // leaves the message uncertain, never sent again).
  std::vector<std::string> slowPrompt = SC_PACED;
  slowPrompt.insert(slowPrompt.end(), {"--prompt-delay", "2000"});
  TFleetGateway first(database, {{"", 3, "356938035643721", "", slowPrompt}}, lease);
  TFleetGateway second(database, {{"", 3, "356938035643722", "", SC_PACED}}, lease);
  first.start();
  second.start();
  // A process's claims carry its host name and HTTP port.
  const std::string firstOwner = ":" + std::to_string(first.port());
  const std::string ownedByFirst = "OWNER like '%" + firstOwner + "' and STATE = 'sending'";
  // 3 parts of GSM text: 153 septets each in a concatenated SMS.
  const std::string text(153 * 2 + 60, 'x');
  const int accepted = queueMessages(first, aMessages, text);
  const std::string betweenParts =
      ownedByFirst +
      " and exists (select 1 from SMSSERVER_QUEUEPARTS p where p.MESSAGEID = ID and p.STATE = "
      "'sent') and not exists (select 1 from SMSSERVER_QUEUEPARTS p where p.MESSAGEID = ID and "
      "p.STATE = 'sending')";
  if (!waitUntil([&] { return count(database, betweenParts) > 0; }, 120,
                 std::chrono::milliseconds(20))) {
    std::printf("  the first process never held a message between two parts\n");
    return;
  }
  first.killHard();
  const auto killed = TClock::now();
  std::vector<THeldMessage> held;
  for (const auto& row :
       database.query("select q.ID, (select count(*) from SMSSERVER_QUEUEPARTS p where "
                      "p.MESSAGEID = q.ID and p.STATE = 'sent'), (select count(*) from "
                      "SMSSERVER_QUEUEPARTS p where p.MESSAGEID = q.ID) from SMSSERVER_QUEUE q "
                      "where q." +
                      ownedByFirst)) {
    held.push_back({row[0].asInt64(), static_cast<int>(row[1].asInt64()),
                    static_cast<int>(row[2].asInt64()), "", -1, -1});
  }
  const double bound = IC_LEASESECONDS + 10.0 + 5.0 * aMessages;
  waitUntil(
      [&] {
        bool open = false;
        for (THeldMessage& message : held) {
          if (message.Seconds >= 0) {
            continue;
          }
          const auto row = database.query(
              "select trim(STATE), coalesce(OWNER, '') from SMSSERVER_QUEUE where ID = :0",
              {message.Id});
          const std::string state = row.at(0)[0].asString();
          if (message.TakenSeconds < 0 && !endsWith(row.at(0)[1].asString(), firstOwner)) {
            message.TakenSeconds = secondsSince(killed);
          }
          if (state == "queued" || state == "sending") {
            open = true;
          } else {
            message.State = state;
            message.Seconds = secondsSince(killed);
          }
        }
        return !open;
      },
      bound);
  const bool allDone =
      waitUntil([&] { return count(database, "STATE in ('queued', 'sending')") == 0; },
                bound - secondsSince(killed));
  const double drained = secondsSince(killed);
  double worst = -1;
  for (const THeldMessage& message : held) {
    std::printf("  message %lld (%d of %d parts sent at the kill): taken over %.1f s, %s %.1f s "
                "after the kill\n",
                static_cast<long long>(message.Id), message.PartsSent, message.Parts,
                message.TakenSeconds, message.State.empty() ? "still open" : message.State.c_str(),
                message.Seconds);
    if (message.State == "sent" || message.State == "delivered") {
      worst = std::max(worst, message.Seconds);
    }
  }
  const double goal = IC_LEASESECONDS + 10.0;
  if (worst < 0) {
    std::printf("  no held message was sent by the second process\n");
  } else {
    std::printf("  worst delay %.1f s, LeaseSeconds + 10 s = %.0f s%s\n", worst, goal,
                worst <= goal ? "" : "  ABOVE THE BOUND");
  }
  std::printf("  all %d messages ended %.1f s after the kill%s; states: %s\n", accepted, drained,
              allDone ? "" : " (NOT all)",
              database
                  .scalar("select list(STATE || '=' || N, ', ') from (select trim(STATE) as STATE, "
                          "count(*) as N from SMSSERVER_QUEUE group by STATE)")
                  .asString()
                  .c_str());
}

} // namespace

int main(int argc, char** argv) {
  const int perModem = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // no buffered figures copied into the children
  std::signal(SIGPIPE, SIG_IGN);
  Logger().clearAppenders(); // the figures, not log files
  try {
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "scaling") {
      scaling(perModem);
    }
    if (only.empty() || only == "two") {
      twoProcesses(perModem);
    }
    if (only.empty() || only == "takeover") {
      takeOver(8);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fleet_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
