#pragma once

#include "platform/Locks.h"
#include "smpp/SMPPGateway.h"
#include "smpp/SMPPPdu.h"
#include "smpp/SMPPSubmit.h"
#include "webframework/WebConnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The PDUs of every session of a port since its start, by command name, in both directions.
// Threads: any; fCSCounts is a leaf.
class TSMPPCounters {
public:
  void countIn(std::uint32_t aCommandId) EXCLUDES(fCSCounts);
  void countOut(std::uint32_t aCommandId) EXCLUDES(fCSCounts);
  std::vector<std::pair<std::string, std::uint64_t>> in() const EXCLUDES(fCSCounts);
  std::vector<std::pair<std::string, std::uint64_t>> out() const EXCLUDES(fCSCounts);

private:
  mutable TCriticalSection fCSCounts;
  std::map<std::string, std::uint64_t> fIn GUARDED_BY(fCSCounts);
  std::map<std::string, std::uint64_t> fOut GUARDED_BY(fCSCounts);
};

struct TSMPPSessionSettings {
  // A session from which nothing arrives this long is closed; after half of it the gateway
  // asks with enquire_link. A connection that does not bind within it is closed as well.
  std::chrono::milliseconds Idle{std::chrono::seconds(120)};
  int Window = 10; // deliver_sm waiting for their answer at most
  // How long parts of a message the client split wait for the rest.
  std::chrono::milliseconds PartsWait{std::chrono::minutes(2)};
  // How often a receiver looks for what waits when nothing woke it (another process's work).
  std::chrono::milliseconds DeliveryPoll{std::chrono::seconds(2)};
  // After a deliver_sm answered with an error, the deliveries pause this long.
  std::chrono::milliseconds RetryPause{std::chrono::seconds(5)};
  // A deliver_sm not answered within this goes again later.
  std::chrono::milliseconds ResponseWait{std::chrono::seconds(30)};
  // How often a bound session asks whether its account may still use the port.
  std::chrono::milliseconds AccessCheck{std::chrono::minutes(1)};
  // How long a send to the client may stall before the session is closed.
  std::chrono::milliseconds SendWait{std::chrono::seconds(10)};
};

// One SMPP client connection from its first byte to its end, served on its own thread by
// serve(): the TLS handshake where it has TLS, the bind, the client's requests answered in
// their order (submit_sm and data_sm into the queue, query_sm, cancel_sm, enquire_link,
// unbind), and for a bound receiver or transceiver the account's receipts and received SMS as
// deliver_sm, at most Window unanswered, each removed only once the client answered it with
// status 0. Only the session that holds the account's delivery lease delivers (one of every
// process's sessions of the account), so each receipt and SMS goes to one session.
// A PDU whose command_length is under 16 or over 64 KiB closes the connection (logged); a
// malformed or unknown one is answered generic_nack. Idle sessions close as the settings say.
// Threads: serve() on the session's thread; wake(), binding() and stop() from any.
class TSMPPSession {
public:
  TSMPPSession(std::unique_ptr<TWebConnection> aConnection, ISMPPGateway& aGateway,
               TSMPPCounters& aCounters, TSMPPSessionSettings aSettings, std::string aOwner);
  ~TSMPPSession();
  TSMPPSession(const TSMPPSession&) = delete;
  TSMPPSession& operator=(const TSMPPSession&) = delete;

  // Serves the connection until it ends: the client unbinds or goes, it idles, or stop() (the
  // gateway unbinds then and waits a moment for the answer).
  void serve();
  void stop() { fStopWanted = true; }
  // Something may wait for aAccountId (0: for any account): a bound receiver of it looks at
  // once.
  void wake(int aAccountId);

  struct TBinding {
    bool Bound = false;
    std::string Account;
    TSMPPBindKind Kind = TSMPPBindKind::Transceiver;
  };
  TBinding binding() const EXCLUDES(fCSBinding);
  bool ended() const { return fEnded; }
  const std::string& clientAddress() const { return fClientAddress; }

private:
  struct TInFlight {
    TSMPPDelivery Delivery;
    std::chrono::steady_clock::time_point SentAt;
  };
  using TClock = std::chrono::steady_clock;

  bool handshake();
  // Waits for the socket (aEvents) until aDeadline or stop; false on timeout, stop or error.
  bool waitFor(short aEvents, TClock::time_point aDeadline);
  bool send(const TSMPPPdu& aPdu);
  // Reads what arrived into fInput; false when the connection ended.
  bool receive();
  // Handles the whole PDUs in fInput; false when the connection is to close.
  bool takePdus();
  bool handle(const TSMPPPdu& aPdu);
  bool answer(const TSMPPPdu& aRequest, std::uint32_t aStatus);
  bool bind(const TSMPPPdu& aPdu, TSMPPBindKind aKind);
  bool submit(const TSMPPPdu& aPdu);
  bool query(const TSMPPPdu& aPdu);
  bool cancel(const TSMPPPdu& aPdu);
  void deliveryAnswered(const TSMPPPdu& aPdu);
  // The timers: enquire_link, idleness, parts that waited too long, deliveries.
  bool tick();
  bool deliver();
  bool mayDeliver() const;
  // A delivery that failed goes again after a pause, unless the client refused it too often.
  void retryFrom(const TSMPPDelivery& aDelivery);
  bool isInFlight(const TSMPPDelivery& aDelivery) const;
  bool mayTransmit() const;
  std::uint32_t nextSequence();
  void end();

  std::unique_ptr<TWebConnection> fConnection;
  ISMPPGateway& fGateway;
  TSMPPCounters& fCounters;
  const TSMPPSessionSettings fSettings;
  const std::string fOwner; // this session's name in the delivery lease
  const std::string fClientAddress;
  std::string fInput;

  mutable TCriticalSection fCSBinding;
  TBinding fBinding GUARDED_BY(fCSBinding);
  // Read and written only on the session's thread once bound:
  TSMPPAccount fAccount;
  TSMPPBindKind fKind = TSMPPBindKind::Transceiver;
  bool fBound = false;
  bool fUnbinding = false; // the gateway asked the client to unbind

  TSMPPPartsJoiner fParts;
  std::uint32_t fSequence = 0;
  const TClock::time_point fAccepted;
  TClock::time_point fLastReceived;
  bool fEnquiring = false; // an enquire_link of the gateway waits for its answer
  bool fHoldsDelivery = false;
  TClock::time_point fNextHold{};
  TClock::time_point fHeldAt{}; // the last renewal of the delivery lease
  TClock::time_point fNextAccessCheck{};
  TClock::time_point fLastLook{};
  TClock::time_point fPauseUntil{}; // after a failed delivery
  // A delivery by kind (true: a receipt) and key: how often the client refused it, and those it
  // refused too often, left for the next bind.
  using TDeliveryKey = std::pair<bool, std::int64_t>;
  std::map<TDeliveryKey, int> fAttempts;
  std::set<TDeliveryKey> fGivenUp;
  std::map<std::uint32_t, TInFlight> fInFlight; // by sequence
  std::atomic<bool> fWakeWanted{true};
  std::atomic<bool> fStopWanted{false};
  std::atomic<bool> fEnded{false};
  std::atomic<int> fAccountId{0};
};
