// The port's server and sessions over loopback TCP, with the gateway behind them faked: binds,
// requests answered in order, deliveries within the window removed only once answered, the
// figures, a PDU length out of bounds, and the unbind at the stop. The sanitizer builds run it
// for the session threads.
#include "smpp/SMPPServer.h"

#include "tests/webframework/WebTestSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Stands in for the gateway behind the server. It accepts one fixed system id and password,
// numbers the submits, and serves deliveries from a list of keys that only delivered() shrinks.
// Session threads call it while the test body reads and changes it, so Submitted and Waiting are
// touched only under fMutex, and StillAllowed is atomic.
class TFakeGateway : public ISMPPGateway {
public:
  TSMPPLogon logOn(const std::string& aSystemId, const std::string& aPassword, const std::string&,
                   TSMPPBindKind) override {
    TSMPPLogon logon;
    // The account is filled in whatever the status, so a refused bind differs from an accepted one
    // only by Status.
    logon.Status = aSystemId == "anna" && aPassword == "geheim" ? ESME_ROK : ESME_RINVPASWD;
    logon.Account = {2, "anna", "digest"};
    return logon;
  }
  TSMPPSubmitAnswer submit(const TSMPPAccount&, const TSMPPMessage& aMessage) override {
    std::scoped_lock lock(fMutex);
    Submitted.push_back(aMessage.Request.Text);
    // The message id counts the submits so far: the first one answers "101", which the ordering
    // test expects for sequence 10.
    return {ESME_ROK, std::to_string(100 + Submitted.size())};
  }
  TSMPPQueryAnswer query(const TSMPPAccount&, const std::string&) override { return {}; }
  std::uint32_t cancel(const TSMPPAccount&, const std::string&) override { return ESME_ROK; }
  // Read whenever the server checks access. ClosesTheSessionOfAnAccountNoLongerAllowed sets it to
  // false to end a bound session.
  bool mayStayBound(const TSMPPAccount&, TSMPPBindKind) override { return StillAllowed; }
  bool holdDelivery(int, const std::string&) override { return true; }
  void releaseDelivery(int, const std::string&) override {}
  // Hands out the waiting keys in the order they were added, at most aLimit of them. It ignores
  // the account number and whatever the server already has in flight, so holding back deliveries
  // past the window is left to the server.
  std::vector<TSMPPDelivery> deliveries(int, int aLimit) override {
    std::scoped_lock lock(fMutex);
    std::vector<TSMPPDelivery> found;
    for (const std::int64_t key : Waiting) {
      if (static_cast<int>(found.size()) < aLimit) {
        TSMPPDelivery delivery;
        delivery.Kind = TSMPPDelivery::TKind::Received;
        delivery.Key = key;
        delivery.Pdu.CommandId = smppDeliverSm;
        delivery.Pdu.ShortMessage = "SMS " + std::to_string(key);
        found.push_back(delivery);
      }
    }
    return found;
  }
  // Erasing by key removes every copy of it, so a key is gone only once a delivery carrying it is
  // reported as answered.
  void delivered(int, const TSMPPDelivery& aDelivery) override {
    std::scoped_lock lock(fMutex);
    std::erase(Waiting, aDelivery.Key);
  }

  // Returns a copy, so the test can inspect the keys without holding the lock while sessions run.
  std::vector<std::int64_t> waiting() {
    std::scoped_lock lock(fMutex);
    return Waiting;
  }
  void add(std::int64_t aKey) {
    std::scoped_lock lock(fMutex);
    Waiting.push_back(aKey);
  }

  std::mutex fMutex;
  std::atomic<bool> StillAllowed{true};
  std::vector<std::string> Submitted;
  std::vector<std::int64_t> Waiting;
};

// A client of the test: PDUs written and read whole with the port's codec.
class TClient {
public:
  explicit TClient(int aPort) : fSocket(aPort) {}

  bool send(const TSMPPPdu& aPdu) { return fSocket.send(writeSMPPPdu(aPdu)); }
  bool sendRaw(const std::string& aOctets) { return fSocket.send(aOctets); }
  // The next PDU; none when none comes within 5 s or the connection closed.
  std::optional<TSMPPPdu> read() {
    for (;;) {
      // A PDU is taken only once its whole command length has arrived. The bytes are consumed even
      // when the codec fails to read them, so a bad PDU yields none without stalling the next
      // read.
      if (const auto length = smppCommandLength(fInput); length && fInput.size() >= *length) {
        TSMPPPdu pdu;
        const bool read = readSMPPPdu(std::string_view(fInput).substr(0, *length), pdu).Read;
        fInput.erase(0, *length);
        return read ? std::optional<TSMPPPdu>(pdu) : std::nullopt;
      }
      // An empty read means the 5 s wait ran out or the peer closed; either one ends the read with
      // none.
      const std::string more = fSocket.readSome(std::chrono::seconds(5));
      if (more.empty()) {
        return std::nullopt;
      }
      fInput += more;
    }
  }
  bool closed() {
    bool closed = false;
    // Reads until the server closes the connection or 5 s pass, and returns true only for the
    // close.
    fSocket.readUntilClosed(closed, std::chrono::seconds(5));
    return closed;
  }

private:
  webtest::TWebTestSocket fSocket;
  std::string fInput;
};

// Sets only the command and the sequence, which is all that responses and enquire_link need here.
TSMPPPdu request(std::uint32_t aCommand, std::uint32_t aSequence) {
  TSMPPPdu pdu;
  pdu.CommandId = aCommand;
  pdu.Sequence = aSequence;
  return pdu;
}

// A transceiver bind with sequence 1 for the one system id the fake knows; only the password the
// fake checks for gets ESME_ROK.
TSMPPPdu bindRequest(const std::string& aPassword) {
  TSMPPPdu bind = request(smppBindTransceiver, 1);
  bind.SystemId = "anna";
  bind.Password = aPassword;
  return bind;
}

class SMPPServerTest : public testing::Test {
protected:
  // Short poll, retry and access-check intervals keep each test within seconds. The delivery test
  // relies on the window of 2, and the address-limit test on the limit of two sessions per
  // address.
  void SetUp() override {
    TSMPPServerSettings settings;
    settings.Session.Window = 2;
    settings.Session.DeliveryPoll = std::chrono::milliseconds(100);
    settings.Session.RetryPause = std::chrono::milliseconds(100);
    settings.Session.AccessCheck = std::chrono::milliseconds(200);
    settings.MaxSessionsPerAddress = 2;
    settings.ProcessName = "test";
    fServer = std::make_unique<TSMPPServer>(fGateway, settings);
    // Port 0 lets the system pick a free port, which the clients get through port().
    ASSERT_TRUE(fServer->open("127.0.0.1", 0).ok);
    fServer->start();
  }

  TFakeGateway fGateway;
  std::unique_ptr<TSMPPServer> fServer;
};

TEST_F(SMPPServerTest, BindsSendsAndCountsThePDUs) {
  TClient client(fServer->port());
  ASSERT_TRUE(client.send(bindRequest("falsch")));
  EXPECT_EQ(client.read()->Status, ESME_RINVPASWD);
  ASSERT_TRUE(client.send(bindRequest("geheim")));
  const auto bound = client.read();
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->CommandId, smppBindTransceiverResp);
  EXPECT_EQ(bound->Status, ESME_ROK);
  // A second bind on the bound session is refused with ESME_RALYBND rather than rebinding.
  ASSERT_TRUE(client.send(bindRequest("geheim")));
  EXPECT_EQ(client.read()->Status, ESME_RALYBND);

  // Requests sent back to back are answered in their order.
  for (std::uint32_t sequence = 10; sequence < 13; ++sequence) {
    TSMPPPdu submit = request(smppSubmitSm, sequence);
    submit.Destination.Address = "4917";
    submit.ShortMessage = "Text " + std::to_string(sequence);
    ASSERT_TRUE(client.send(submit));
  }
  // Sequences 10 to 12 map to message ids "101" to "103". For sequence 10 this is 100 + 10 - 9 =
  // 101, matching the fake's count after the first submit.
  for (std::uint32_t sequence = 10; sequence < 13; ++sequence) {
    const auto answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Sequence, sequence);
    EXPECT_EQ(answer->MessageId, std::to_string(100 + sequence - 9));
  }
  const TGatewayStatusSnapshot::TSMPP figures = fServer->figures();
  ASSERT_EQ(figures.Sessions.size(), 1U);
  EXPECT_EQ(figures.Sessions[0].Account, "anna");
  EXPECT_EQ(figures.Sessions[0].Transceivers, 1);
  // The figures count PDUs per command name, and exactly three submit_sm must be counted.
  const auto submits = std::find(figures.PdusIn.begin(), figures.PdusIn.end(),
                                 std::pair<std::string, std::uint64_t>{"submit_sm", 3});
  EXPECT_NE(submits, figures.PdusIn.end());

  // Unbind is answered with unbind_resp, and then the server closes the connection.
  ASSERT_TRUE(client.send(request(smppUnbind, 20)));
  EXPECT_EQ(client.read()->CommandId, smppUnbindResp);
  EXPECT_TRUE(client.closed());
}

// At most the window's deliveries wait for answers; an answered one is gone, one answered with
// an error comes again.
TEST_F(SMPPServerTest, DeliversWithinTheWindowUntilAnswered) {
  for (const std::int64_t key : {1, 2, 3}) {
    fGateway.add(key);
  }
  TClient client(fServer->port());
  ASSERT_TRUE(client.send(bindRequest("geheim")));
  ASSERT_EQ(client.read()->Status, ESME_ROK);
  std::vector<TSMPPPdu> delivered;
  // With three keys waiting and a window of 2, only two deliver_sm arrive before any answer.
  for (int i = 0; i < 2; ++i) {
    const auto pdu = client.read();
    ASSERT_TRUE(pdu);
    delivered.push_back(*pdu);
  }
  EXPECT_EQ(delivered[0].ShortMessage, "SMS 1");
  EXPECT_EQ(delivered[1].ShortMessage, "SMS 2");
  EXPECT_EQ(fGateway.waiting().size(), 3U) << "nothing answered yet";

  // Answering the first delivery with ESME_RSYSERR leaves key 1 waiting, so it is offered again.
  // Answering the second plainly removes key 2 and frees a slot.
  TSMPPPdu refused = request(smppDeliverSmResp, delivered[0].Sequence);
  refused.Status = ESME_RSYSERR;
  ASSERT_TRUE(client.send(refused));
  ASSERT_TRUE(client.send(request(smppDeliverSmResp, delivered[1].Sequence)));
  std::vector<std::string> next;
  for (int i = 0; i < 2; ++i) {
    const auto pdu = client.read();
    ASSERT_TRUE(pdu);
    next.push_back(pdu->ShortMessage);
    ASSERT_TRUE(client.send(request(smppDeliverSmResp, pdu->Sequence)));
  }
  // The redelivered SMS 1 and the new SMS 3 may come in either order, so they are compared sorted.
  std::sort(next.begin(), next.end());
  EXPECT_EQ(next, (std::vector<std::string>{"SMS 1", "SMS 3"}));
  // A session thread calls delivered() after the answers arrive, so the test polls up to 50 times,
  // 100 ms apart, for the list to empty.
  for (int i = 0; i < 50 && !fGateway.waiting().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fGateway.waiting().empty());

  // A key below those delivered (another process committed it later) is delivered all the same.
  fGateway.add(2);
  // Wakes with 2, the number the fake's logOn puts in the account, so the session looks for
  // deliveries again.
  fServer->wake(2);
  const auto late = client.read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->ShortMessage, "SMS 2");
}

// A connection that does not bind within the idle time is closed, however busy it keeps the
// line: enquire_link is answered before a bind, but does not keep an unbound session.
TEST(SMPPServerBindTest, AConnectionThatDoesNotBindIsClosed) {
  TFakeGateway gateway;
  TSMPPServerSettings settings;
  // Only the idle time is set; every other setting keeps its default.
  settings.Session.Idle = std::chrono::milliseconds(600);
  TSMPPServer server(gateway, settings);
  ASSERT_TRUE(server.open("127.0.0.1", 0).ok);
  server.start();
  TClient client(server.port());
  bool closed = false;
  // Each round sends enquire_link about every 100 ms. closed becomes true once a send fails or no
  // answer comes, and 29 rounds leave ample time beyond the 600 ms idle limit.
  for (std::uint32_t sequence = 1; sequence < 30 && !closed; ++sequence) {
    closed = !client.send(request(smppEnquireLink, sequence)) || !client.read();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
}

TEST_F(SMPPServerTest, ClosesOnALengthOutOfBoundsAndAtTheAddressLimit) {
  TClient tooLong(fServer->port());
  // Only an eight-octet header is sent, and its command length is out of the server's bounds, so
  // the server closes without waiting for a body.
  ASSERT_TRUE(tooLong.sendRaw(std::string("\x00\x01\x00\x01\x00\x00\x00\x15", 8)));
  EXPECT_TRUE(tooLong.closed());

  TClient first(fServer->port());
  TClient second(fServer->port());
  // Both connections have their enquire_link answered before the third one connects, so both
  // sessions exist when the limit is checked; the connection closed above no longer counts.
  ASSERT_TRUE(first.send(request(smppEnquireLink, 1)));
  ASSERT_TRUE(second.send(request(smppEnquireLink, 1)));
  ASSERT_TRUE(first.read());
  ASSERT_TRUE(second.read());
  TClient third(fServer->port());
  EXPECT_TRUE(third.closed()) << "two sessions from one address at most";
}

TEST_F(SMPPServerTest, ClosesTheSessionOfAnAccountNoLongerAllowed) {
  TClient client(fServer->port());
  ASSERT_TRUE(client.send(bindRequest("geheim")));
  ASSERT_EQ(client.read()->Status, ESME_ROK);
  // With AccessCheck at 200 ms, the session soon calls mayStayBound, gets false and closes.
  fGateway.StillAllowed = false;
  EXPECT_TRUE(client.closed());
}

TEST_F(SMPPServerTest, UnbindsItsClientsAtTheStop) {
  TClient client(fServer->port());
  ASSERT_TRUE(client.send(bindRequest("geheim")));
  ASSERT_EQ(client.read()->Status, ESME_ROK);
  // stop() waits for the client's unbind_resp, so it runs on its own thread while the test answers
  // the unbind.
  std::thread stopper([&] { fServer->stop(); });
  const auto unbind = client.read();
  ASSERT_TRUE(unbind);
  EXPECT_EQ(unbind->CommandId, smppUnbind);
  ASSERT_TRUE(client.send(request(smppUnbindResp, unbind->Sequence)));
  stopper.join();
  // After the join, every session has ended.
  EXPECT_EQ(fServer->sessionCount(), 0);
}

} // namespace
