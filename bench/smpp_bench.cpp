// Messages per second into the outgoing queue through the SMPP port, next to the JSON API, on
// a gateway as the end-to-end tests start it (parlino with the modem simulator, a database on
// the local Firebird server): submit_sm from 1 and 8 sessions bound as transmitters, each
// keeping 10 submit_sm unanswered, and POST /api/v1/messages from 1 and 8 clients on
// kept-alive connections. A message counts once it is answered as queued; the modem sends
// them meanwhile but need not have sent them all. Each figure has a fresh gateway: taking a
// message counts the account's open messages, so a backlog the figure before left would slow
// the next. Prints figures only.
//   smpp_bench [messages per figure, default 2000]
// Needs the Firebird server on localhost (scripts/test-services start).
#include "common/UniCodeTools.h"
#include "smpp/SMPPPdu.h"
#include "tests/e2e/SMPPGatewayFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int IC_WINDOW = 10;
constexpr int IC_READTIMEOUTMS = 30000;
const char* const SC_RECEIVER = "491711234567";
const char* const SC_TEXT = "Hallo";

// One blocking SMPP connection on loopback with the gateway's own codec: PDUs written whole,
// read whole. Used by one thread.
class TBenchSMPPClient {
public:
  ~TBenchSMPPClient() {
    if (fFd >= 0) {
      close(fFd);
    }
  }

  bool connectTo(int aPort) {
    fFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(aPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fFd >= 0 && connect(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool send(const TSMPPPdu& aPdu) {
    const std::string octets = writeSMPPPdu(aPdu);
    std::size_t done = 0;
    while (done < octets.size()) {
      const ssize_t sent = ::send(fFd, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }

  // The next PDU; none when the connection ends, stalls or sends what does not read.
  std::optional<TSMPPPdu> receive() {
    for (;;) {
      const std::optional<std::uint32_t> length = smppCommandLength(fInput);
      if (length && *length >= IC_SMPPMINPDULENGTH && fInput.size() >= *length) {
        TSMPPPdu pdu;
        const bool read = readSMPPPdu(std::string_view(fInput).substr(0, *length), pdu).Read;
        fInput.erase(0, *length);
        return read ? std::optional<TSMPPPdu>(pdu) : std::nullopt;
      }
      pollfd item{fFd, POLLIN, 0};
      char buffer[16384];
      if (poll(&item, 1, IC_READTIMEOUTMS) <= 0) {
        return std::nullopt;
      }
      const ssize_t got = recv(fFd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return std::nullopt;
      }
      fInput.append(buffer, static_cast<std::size_t>(got));
    }
  }

private:
  int fFd = -1;
  std::string fInput;
};

TSMPPPdu request(TSMPPCommand aCommand, std::uint32_t aSequence) {
  TSMPPPdu pdu;
  pdu.CommandId = aCommand;
  pdu.Sequence = aSequence;
  return pdu;
}

struct TCounts {
  std::atomic<int> Answered{0};
  std::atomic<int> Refused{0};
};

void noteRefusal(TCounts& aCounts, const std::string& aWhat) {
  if (aCounts.Refused++ == 0) {
    std::fprintf(stderr, "smpp_bench: refused: %s\n", aWhat.c_str());
  }
}

// One session: binds, waits for aStart, then keeps IC_WINDOW submit_sm unanswered while
// messages of aTotal are left to take from aNext; unbinds.
void submitSession(int aPort, std::latch& aStart, std::atomic<int>& aNext, int aTotal,
                   TCounts& aCounts) {
  TBenchSMPPClient client;
  std::uint32_t sequence = 0;
  TSMPPPdu bind = request(smppBindTransmitter, ++sequence);
  bind.SystemId = "dora";
  bind.Password = "dora";
  const bool connected = client.connectTo(aPort) && client.send(bind);
  const std::optional<TSMPPPdu> bound = connected ? client.receive() : std::nullopt;
  aStart.arrive_and_wait();
  if (!bound || bound->Status != ESME_ROK) {
    noteRefusal(aCounts, "bind_transmitter");
    return;
  }
  int unanswered = 0;
  for (;;) {
    while (unanswered < IC_WINDOW && aNext++ < aTotal) {
      TSMPPPdu submit = request(smppSubmitSm, ++sequence);
      submit.Destination.Address = SC_RECEIVER;
      submit.ShortMessage = SC_TEXT;
      if (!client.send(submit)) {
        noteRefusal(aCounts, "the connection ended");
        return;
      }
      ++unanswered;
    }
    if (unanswered == 0) {
      break;
    }
    const std::optional<TSMPPPdu> answer = client.receive();
    if (!answer) {
      noteRefusal(aCounts, "no answer within " + std::to_string(IC_READTIMEOUTMS) + " ms");
      return;
    }
    if (answer->CommandId == smppEnquireLink) {
      TSMPPPdu resp = request(smppEnquireLinkResp, answer->Sequence);
      (void)client.send(resp);
      continue;
    }
    --unanswered;
    if (answer->CommandId == smppSubmitSmResp && answer->Status == ESME_ROK) {
      ++aCounts.Answered;
    } else {
      noteRefusal(aCounts,
                  smppCommandName(answer->CommandId) + " " + smppStatusName(answer->Status));
    }
  }
  (void)client.send(request(smppUnbind, ++sequence));
  (void)client.receive();
}

// One API client: POST /api/v1/messages on a kept-alive connection while messages of aTotal
// are left to take from aNext.
void postClient(int aPort, std::latch& aStart, std::atomic<int>& aNext, int aTotal,
                TCounts& aCounts) {
  httplib::Client client("127.0.0.1", aPort);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"Authorization", "Basic " + encodeBase64Bytes("dora:dora")}};
  const std::string body =
      std::string(R"({"to":"+)") + SC_RECEIVER + R"(","text":")" + SC_TEXT + R"("})";
  aStart.arrive_and_wait();
  while (aNext++ < aTotal) {
    const auto result = client.Post("/api/v1/messages", headers, body, "application/json");
    if (result && result->status == 202) {
      ++aCounts.Answered;
    } else {
      noteRefusal(aCounts, "POST " + std::to_string(result ? result->status : 0) + " " +
                               (result ? result->body : std::string("no answer")));
    }
  }
}

using TClientBody = void (*)(int, std::latch&, std::atomic<int>&, int, TCounts&);

// aClients threads of aBody on aPort; the figure from the moment all are ready (bound,
// connected) until the last answer.
void measure(const char* aWhat, TClientBody aBody, int aPort, int aClients, int aTotal) {
  std::latch start(aClients + 1);
  std::atomic<int> next{0};
  TCounts counts;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(aClients));
  for (int c = 0; c < aClients; ++c) {
    threads.emplace_back(aBody, aPort, std::ref(start), std::ref(next), aTotal, std::ref(counts));
  }
  start.arrive_and_wait();
  const auto begin = TClock::now();
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double seconds = std::chrono::duration<double>(TClock::now() - begin).count();
  std::printf("smpp_bench: %s, %d %s: %d answered in %.2f s (%.0f/s)%s\n", aWhat, aClients,
              aBody == submitSession ? (aClients == 1 ? "session" : "sessions")
                                     : (aClients == 1 ? "client" : "clients"),
              counts.Answered.load(), seconds, counts.Answered / seconds,
              counts.Refused > 0 ? "  (SOME REFUSED: see above)" : "");
}

} // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::printf("smpp_bench: %d messages per figure, submit_sm with a window of %d\n", messages,
              IC_WINDOW);
  for (const int clients : {1, 8}) {
    for (const bool smpp : {true, false}) {
      parlinotest::TSMPPGateway gateway(parlinotest::TOptionValues{{"LogLevel", "info"}});
      if (!gateway.running()) {
        std::fprintf(stderr,
                     "smpp_bench: the gateway did not start (is the Firebird server "
                     "running?)\n%s",
                     gateway.log().c_str());
        return 1;
      }
      if (smpp) {
        measure("submit_sm", submitSession, gateway.smppPort(), clients, messages);
      } else {
        measure("POST /api/v1/messages", postClient, gateway.port(), clients, messages);
      }
    }
  }
  return 0;
}
