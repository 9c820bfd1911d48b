// Every curl example of the documentation (README.md and docs/*.md, as `scripts/check-docs
// --curl-where` lists them) run with bash, in the order a reader meets them, against a gateway
// installed as scripts/run installs the demo: the embedded engine, the account admin/admin that
// sends to and receives from every number, the modem simulator as COM1. The demo's address
// (localhost:8989, and 127.0.0.1:8080 of the load balancer in docs/processes.md) becomes the
// test's. Each line must answer 2xx, and where the documentation says what comes back, with a
// word of it; the few lines whose documented answer is no success are listed with the reason.
#include "store/Accounts.h"
#include "tests/e2e/GatewayFixture.h"
#include "tests/support/FbTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using parlinotest::shellQuoted;

// What the documentation says of the answer to a line, found by a piece of its text: a word
// the answer holds, and whether an SMS arrives at the modem before it (as the text before the
// line tells the reader to let one arrive).
struct TDocumentedAnswer {
  const char* Piece;
  const char* Word;
  bool SMSArrivesFirst = false;
};
const TDocumentedAnswer SC_DOCUMENTEDANSWERS[] = {
    {"&message=Hallo\"", "200"},
    {"/getnewsms?", "201:", true},
    {"localhost:8989/status", "\"modem\""},
    {"/api/v1/openapi.json", "\"openapi\""},
    {"-d '{\"to\":\"+491711234567\"", "\"id\""},
    {"/api/v1/segments?text=Hallo", "\"encoding\":\"gsm7\""},
    {"/api/v1/inbox?after=0", "\"text\":\"Hallo\"", true},
    {"\"secret\":\"my-webhook-secret-0123\"", "my-webhook-secret-0123"},
    {"/api/v1/webhook/dead-letters", "evt_1"},
    {"/ussd?", "200:Guthaben: 12,34 EUR"},
    {"&wait=0&clientref=order-4711", "202:"},
    {"/smsstatus?", "\"state\""},
    {"&validity=30", "200"},
    {"/metrics", "parlino_modem_state{state=\"ready\"} 1"},
    {"127.0.0.1:8080/sendsms?", "202:"},
    {"| grep '\"name\": \"'", "\"name\": \""},
};

// The lines whose documented answer is not a success: the status and a word of it, and why.
struct TException {
  const char* Piece;
  int Status;
  const char* Word;
  const char* Reason;
};
const TException SC_EXCEPTIONS[] = {
    {"/cancelsms?", 409, "409:too late",
     "docs/http-commands.md: it cancels order-4711 after the modem has sent it, and says that the "
     "answer is \"409:too late, the message is sent\" (or delivered)"},
    {"-X DELETE http://localhost:8989/api/v1/messages/1", 409, "too_late",
     "docs/api.md: message 1 is the README's first send, which the modem took at once; a message "
     "no longer queued is answered 409 too_late"},
    {"&transactional=1", 403, "403:the account may not send transactional messages",
     "docs/http-commands.md: the demo's admin may not mark messages transactional until the "
     "accounts page allows it, and the text says so"},
};

// What a line must answer: a success (Status 0) or Status for the Reason given, with Words.
struct TExpected {
  int Status = 0;
  std::vector<std::string> Words;
  bool SMSArrivesFirst = false;
  const char* Reason = "";
};

TExpected expectedOf(const std::string& aCommand) {
  TExpected expected;
  for (const TDocumentedAnswer& documented : SC_DOCUMENTEDANSWERS) {
    if (aCommand.find(documented.Piece) != std::string::npos) {
      expected.Words.emplace_back(documented.Word);
      expected.SMSArrivesFirst = expected.SMSArrivesFirst || documented.SMSArrivesFirst;
    }
  }
  for (const TException& exception : SC_EXCEPTIONS) {
    if (aCommand.find(exception.Piece) != std::string::npos) {
      expected.Status = exception.Status;
      expected.Words.emplace_back(exception.Word);
      expected.Reason = exception.Reason;
    }
  }
  return expected;
}

// One example: where it is ("docs/api.md:22") and the command.
struct TExample {
  std::string Where;
  std::string Command;
};

// The examples in the order scripts/check-docs lists them.
std::vector<TExample> documentedExamples(const std::string& aFolder) {
  const std::string output = aFolder + "/examples.txt";
  TChildProcess lister(sourcePath("scripts/check-docs"), {"--curl-where"}, sourcePath(""), output);
  EXPECT_EQ(lister.wait(), 0) << readFile(output);
  std::vector<TExample> examples;
  std::istringstream lines(readFile(output));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(": curl ");
    if (at != std::string::npos) {
      examples.push_back({line.substr(0, at), line.substr(at + 2)});
    }
  }
  return examples;
}

bool anyHolds(const std::vector<TExample>& aExamples, const char* aPiece) {
  return std::any_of(aExamples.begin(), aExamples.end(), [&](const TExample& aExample) {
    return aExample.Command.find(aPiece) != std::string::npos;
  });
}

std::string withAddress(std::string aCommand, const std::string& aAddress) {
  for (const std::string demo : {"localhost:8989", "127.0.0.1:8989", "127.0.0.1:8080"}) {
    for (std::size_t at = aCommand.find(demo); at != std::string::npos;
         at = aCommand.find(demo, at + aAddress.size())) {
      aCommand.replace(at, demo.size(), aAddress);
    }
  }
  return aCommand;
}

// What a line answered: its HTTP status (0 for a line piped on to other programs, whose exit
// code counts instead) and what it printed.
struct TAnswer {
  int Status = 0;
  int ExitCode = 0;
  std::string Text;
};

// A line whose output goes on to other programs ("| python3 -m json.tool | grep ...").
bool piped(const std::string& aCommand) {
  return aCommand.find(" | ") != std::string::npos;
}

// Runs aCommand with bash in aFolder. A line that is curl alone gets its answer written to a
// file and its status printed; a line piped on to other programs runs as it is (with pipefail).
TAnswer run(const std::string& aCommand, const std::string& aFolder) {
  const bool pipedOn = piped(aCommand);
  const std::string body = aFolder + "/answer.txt";
  const std::string printed = aFolder + "/printed.txt";
  ::unlink(body.c_str());
  ::unlink(printed.c_str());
  const std::string script =
      pipedOn ? "set -o pipefail; " + aCommand
              : aCommand + " -s -m 60 -o " + shellQuoted(body) + " -w '%{http_code}'";
  TChildProcess bash("/bin/bash", {"-c", script}, aFolder, printed);
  TAnswer answer;
  answer.ExitCode = bash.wait(std::chrono::seconds(90));
  answer.Text = readFile(pipedOn ? printed : body);
  if (!pipedOn) {
    const std::string status = readFile(printed);
    answer.Status = std::atoi(status.substr(status.size() < 3 ? 0 : status.size() - 3).c_str());
  }
  return answer;
}

// The installation of scripts/run, with what some lines need besides: the account monitor
// (password geheim) that docs/operations.md has an administrator make for its monitoring, and
// the webhook event evt_1 on the dead-letter list, whose retry docs/api.md shows.
class DocsExamplesTest : public testing::Test {
protected:
  DocsExamplesTest()
      : fGateway({.Engine = dbtest::TDbEngine::embedded,
                  .Accounts = {{1, "admin", "admin", IC_ACCOUNTTYPE_ADMIN, {""}, {""}},
                               {2, "monitor", "geheim", IC_ACCOUNTTYPE_ADMIN, {}, {}}},
                  .Modems = {parlinotest::TModemSpec{.ComPort = 1}},
                  .Options = {{"DatabaseEncoding", "UTF8"},
                              {"LogLevel", "info"},
                              {"SMSCheckIntervall", "5000"}}}) {}

  void SetUp() override {
    dbtest::TTestDatabase& database = fGateway.database();
    database.exec("insert into API_EVENTS (ID, ACCOUNTID, KIND, PAYLOAD, STATE, CREATED, "
                  "RETRYFROM, NEXTTRY, ATTEMPTS, LASTERROR, SOURCEKEY) values (gen_id("
                  "API_EVENTS_GEN, 1), 1, 'message.received', '{}', 'X', current_timestamp, "
                  "current_timestamp, current_timestamp, 9, 'HTTP 500', -1)");
    ASSERT_EQ(database.scalar("select max(ID) from API_EVENTS").asInt64(), 1) << "evt_1";
    ASSERT_TRUE(fGateway.start());
  }

  // Lets an SMS arrive as the documentation does ("deliver +491711234567 Hallo") and waits
  // until it is queued for admin. The network's time stamp counts seconds: the same text of
  // one sender in the same second would be one SMS sent again, which the gateway stores once,
  // so a second one comes in the next second at the earliest (a reader types slower).
  void letAnSMSArrive() {
    waitFor([&] { return std::time(nullptr) != fLastArrival; });
    fLastArrival = std::time(nullptr);
    fGateway.deliver("+491711234567", "Hallo");
    EXPECT_TRUE(waitFor(
        [&] {
          httplib::Client client("127.0.0.1", fGateway.port());
          client.set_basic_auth("admin", "admin");
          const auto inbox = client.Get("/api/v1/inbox");
          return inbox && inbox->status == 200 &&
                 !nlohmann::json::parse(inbox->body, nullptr, false)["messages"].empty();
        },
        std::chrono::seconds(30)))
        << fGateway.log();
  }

  parlinotest::TGatewayFixture fGateway;
  std::time_t fLastArrival = 0;
};

TEST_F(DocsExamplesTest, EveryCurlExampleOfTheDocumentationAnswersAsDescribed) {
  const std::vector<TExample> examples = documentedExamples(fGateway.folder());
  ASSERT_FALSE(examples.empty());
  for (const TExample& example : examples) {
    SCOPED_TRACE(example.Where + ": " + example.Command);
    const TExpected expected = expectedOf(example.Command);
    if (expected.SMSArrivesFirst) {
      letAnSMSArrive();
    }
    const TAnswer answer = run(withAddress(example.Command, fGateway.address()), fGateway.folder());
    if (piped(example.Command)) {
      EXPECT_EQ(answer.ExitCode, 0) << answer.Text;
    } else if (expected.Status != 0) {
      EXPECT_EQ(answer.Status, expected.Status) << expected.Reason << "\n" << answer.Text;
    } else {
      EXPECT_TRUE(answer.Status >= 200 && answer.Status < 300)
          << answer.Status << " " << answer.Text;
    }
    for (const std::string& word : expected.Words) {
      EXPECT_NE(answer.Text.find(word), std::string::npos) << word << " in\n" << answer.Text;
    }
  }
  // The lists stay true to the documentation: every entry still names a line.
  for (const TDocumentedAnswer& documented : SC_DOCUMENTEDANSWERS) {
    EXPECT_TRUE(anyHolds(examples, documented.Piece)) << "no example holds " << documented.Piece;
  }
  for (const TException& exception : SC_EXCEPTIONS) {
    EXPECT_TRUE(anyHolds(examples, exception.Piece)) << "no example holds " << exception.Piece;
  }
}

} // namespace
