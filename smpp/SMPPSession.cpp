/*
 * Serves one SMPP connection on its own thread: serve() completes any TLS handshake, then each
 * pass runs tick() for timers and outgoing deliveries and, when input is ready, receive() into
 * fInput and takePdus() to cut and dispatch whole PDUs. handle() routes each PDU to bind, submit,
 * query, cancel or the delivery bookkeeping, each asking ISMPPGateway and sending one answer; a
 * false return anywhere ends the session. deliver_sm goes out only while the session holds the
 * account's delivery lease, at most Window in flight keyed by sequence. The binding snapshot read
 * by other threads is guarded by fCSBinding.
 */
#include "smpp/SMPPSession.h"

#include "common/SystemTools.h"
#include "logging/KvLogger.h"
#include "webframework/WebTls.h"

#include <poll.h>

#include <algorithm>
#include <thread>

namespace {

constexpr const char* SC_MODULE = "smpp";
constexpr const char* SC_SYSTEMID = "Parlino";
// Longest single poll: bounds how soon a stop request or a wake is noticed, and how often tick()
// runs while the client is silent.
constexpr std::chrono::milliseconds IC_TICK{200};
constexpr std::chrono::seconds IC_HOLDRENEWAL{10};
constexpr std::chrono::seconds IC_UNBINDWAIT{1};
constexpr int IC_DELIVERYATTEMPTS = 5;
constexpr std::size_t IC_READCHUNK = std::size_t{16} * 1024;

std::vector<std::pair<std::string, std::uint64_t>>
listOf(const std::map<std::string, std::uint64_t>& aCounts) {
  return {aCounts.begin(), aCounts.end()};
}

std::optional<TSMPPBindKind> bindKindOf(std::uint32_t aCommandId) {
  switch (aCommandId) {
  case smppBindTransmitter:
    return TSMPPBindKind::Transmitter;
  case smppBindReceiver:
    return TSMPPBindKind::Receiver;
  case smppBindTransceiver:
    return TSMPPBindKind::Transceiver;
  default:
    return std::nullopt;
  }
}

bool isRequest(std::uint32_t aCommandId) {
  return (aCommandId & IC_SMPPRESPONSEBIT) == 0;
}

} // namespace

void TSMPPCounters::countIn(std::uint32_t aCommandId) {
  const std::string name = smppCommandName(aCommandId);
  TScopedLock lock(fCSCounts);
  ++fIn[name];
}

void TSMPPCounters::countOut(std::uint32_t aCommandId) {
  const std::string name = smppCommandName(aCommandId);
  TScopedLock lock(fCSCounts);
  ++fOut[name];
}

std::vector<std::pair<std::string, std::uint64_t>> TSMPPCounters::in() const {
  TScopedLock lock(fCSCounts);
  return listOf(fIn);
}

std::vector<std::pair<std::string, std::uint64_t>> TSMPPCounters::out() const {
  TScopedLock lock(fCSCounts);
  return listOf(fOut);
}

TSMPPSession::TSMPPSession(std::unique_ptr<TWebConnection> aConnection, ISMPPGateway& aGateway,
                           TSMPPCounters& aCounters, TSMPPSessionSettings aSettings,
                           std::string aOwner)
    : fConnection(std::move(aConnection)), fGateway(aGateway), fCounters(aCounters),
      fSettings(aSettings), fOwner(std::move(aOwner)), fClientAddress(fConnection->RemoteAddr),
      fAccepted(TClock::now()), fLastReceived(fAccepted) {}

TSMPPSession::~TSMPPSession() = default;

TSMPPSession::TBinding TSMPPSession::binding() const {
  TScopedLock lock(fCSBinding);
  return fBinding;
}

void TSMPPSession::wake(int aAccountId) {
  if (aAccountId == 0 || aAccountId == fAccountId) {
    fWakeWanted = true;
  }
}

// A poll that times out just runs tick() again; the loop ends on a stop, on a tick that closes the
// session, or on a failed read or handler.
void TSMPPSession::serve() {
  try {
    if (handshake()) {
      while (!fStopWanted && tick()) {
        if (!waitFor(POLLIN, TClock::now() + IC_TICK)) {
          continue;
        }
        if (!receive() || !takePdus()) {
          break;
        }
      }
      // The waits below read until the deadline; the client's unbind_resp ends them early, since
      // handle() returns false for it while fUnbinding is set.
      if (fStopWanted && fBound && !fUnbinding) {
        // The gateway stops: the client is asked to unbind and given a moment to answer.
        fUnbinding = true;
        TSMPPPdu unbind;
        unbind.CommandId = smppUnbind;
        unbind.Sequence = nextSequence();
        const auto deadline = TClock::now() + IC_UNBINDWAIT;
        fStopWanted = false; // the waits below run on until the deadline
        if (send(unbind)) {
          while (waitFor(POLLIN, deadline) && receive() && takePdus()) {
          }
        }
      }
    }
  } catch (const std::exception& e) {
    Logger().error(SC_MODULE, "the session of " + clientAddress() + " failed: " + e.what());
  }
  end();
}

// The delivery lease is released first, so another session of the account may take it up.
void TSMPPSession::end() {
  if (fHoldsDelivery) {
    fGateway.releaseDelivery(fAccount.Id, fOwner);
    fHoldsDelivery = false;
  }
  if (fBound) {
    Logger().info(SC_MODULE, "SMPP session of account \"" + fAccount.Name + "\" from " +
                                 clientAddress() + " ended");
  }
  if (!fParts.empty()) {
    Logger().warn(SC_MODULE, "parts of a message of \"" + fAccount.Name +
                                 "\" that never came whole are dropped with the session");
  }
  {
    TScopedLock lock(fCSBinding);
    fBinding.Bound = false;
  }
  // Ended before the socket closes: a client that sees the close and connects again is not
  // refused for a session of its address that is over already.
  fEnded = true;
  fConnection.reset(); // closes the socket (close_notify first where it speaks TLS)
}

// SendWait bounds the whole handshake, not each step: every want-read or want-write waits until
// the one shared deadline, and any other result is a failure.
bool TSMPPSession::handshake() {
  if (!fConnection->Tls) {
    return true;
  }
  const auto deadline = TClock::now() + fSettings.SendWait;
  for (;;) {
    switch (fConnection->Tls->handshake()) {
    case TWebTlsStep::tlsDone:
      return true;
    case TWebTlsStep::tlsWantRead:
      if (!waitFor(POLLIN, deadline)) {
        return false;
      }
      break;
    case TWebTlsStep::tlsWantWrite:
      if (!waitFor(POLLOUT, deadline)) {
        return false;
      }
      break;
    default:
      Logger().info(SC_MODULE, "the TLS handshake of " + clientAddress() +
                                   " failed: " + fConnection->Tls->failure());
      return false;
    }
  }
}

// Input already decrypted into the connection's buffer does not show on the socket, so it is
// checked first. Polls run in slices of at most IC_TICK: with 450 ms left they wait 200, 200 and
// 50 ms. A stop request, the deadline or a poll error other than EINTR returns false.
bool TSMPPSession::waitFor(short aEvents, TClock::time_point aDeadline) {
  if (aEvents == POLLIN && webHasBufferedInput(*fConnection)) {
    return true;
  }
  while (!fStopWanted) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd entry{fConnection->Socket.get(), aEvents, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, IC_TICK).count()));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  return false;
}

// Writes the whole PDU or fails: partial writes advance the view, and a would-block waits for the
// event webSend names until SendWait after this send began. A PDU is counted only once fully sent.
bool TSMPPSession::send(const TSMPPPdu& aPdu) {
  const std::string bytes = writeSMPPPdu(aPdu);
  std::string_view left = bytes;
  const auto deadline = TClock::now() + fSettings.SendWait;
  while (!left.empty()) {
    const TWebIo io = webSend(*fConnection, left);
    if (io.State == TWebIo::ioMoved) {
      left.remove_prefix(io.Count);
    } else if (io.State != TWebIo::ioAgain || !waitFor(io.WaitFor, deadline)) {
      return false;
    }
  }
  fCounters.countOut(aPdu.CommandId);
  return true;
}

// Returns false on a closed or failed connection and true when there is simply nothing more for
// now.
bool TSMPPSession::receive() {
  char chunk[IC_READCHUNK];
  for (;;) {
    const TWebIo io = webReceive(*fConnection, chunk, sizeof chunk);
    if (io.State == TWebIo::ioMoved) {
      fInput.append(chunk, io.Count);
      fLastReceived = TClock::now();
      fEnquiring = false; // anything from the client shows it is there
      // A whole PDU at the most is read ahead: the rest waits in the socket until it is taken.
      if ((io.Count < sizeof chunk && !webHasBufferedInput(*fConnection)) ||
          fInput.size() >= IC_SMPPMAXPDULENGTH) {
        return true;
      }
      continue;
    }
    return io.State == TWebIo::ioAgain;
  }
}

// Cuts every whole PDU fInput holds; a partial one stays for the next receive. The length is
// checked before waiting for the rest, so a header claiming more than 64 KiB closes the connection
// instead of growing fInput. Each PDU leaves fInput before it is handled.
bool TSMPPSession::takePdus() {
  for (;;) {
    const std::optional<std::uint32_t> length = smppCommandLength(fInput);
    if (!length) {
      return true;
    }
    if (*length < IC_SMPPMINPDULENGTH || *length > IC_SMPPMAXPDULENGTH) {
      Logger().warn(SC_MODULE, "a PDU of " + clientAddress() + " says its length is " +
                                   std::to_string(*length) +
                                   " octets, outside 16 to 65536: the connection is closed");
      return false;
    }
    if (fInput.size() < *length) {
      return true;
    }
    TSMPPPdu pdu;
    const TSMPPReadResult read = readSMPPPdu(std::string_view(fInput).substr(0, *length), pdu);
    fInput.erase(0, *length);
    fCounters.countIn(pdu.CommandId);
    if (!read.Read && !isRequest(pdu.CommandId) && read.Status != ESME_RINVCMDID) {
      // An answer whose body is malformed still tells its request's outcome by its header.
      if (!handle(pdu)) {
        return false;
      }
      continue;
    }
    // A malformed request, or any PDU of an unknown command even with the response bit, gets
    // generic_nack with the reader's status and the sequence read from its header.
    if (!read.Read) {
      Logger().info(SC_MODULE, "a malformed PDU from " + clientAddress() + ": " + read.Fault);
      TSMPPPdu nack;
      nack.CommandId = smppGenericNack;
      nack.Status = read.Status;
      nack.Sequence = pdu.Sequence;
      if (!send(nack)) {
        return false;
      }
      continue;
    }
    if (!handle(pdu)) {
      return false;
    }
  }
}

bool TSMPPSession::answer(const TSMPPPdu& aRequest, std::uint32_t aStatus) {
  TSMPPPdu response;
  response.CommandId = aRequest.CommandId | IC_SMPPRESPONSEBIT;
  response.Status = aStatus;
  response.Sequence = aRequest.Sequence;
  return send(response);
}

// Returns false to end the session. Responses other than deliver_sm_resp and unbind_resp are
// ignored; generic_nack counts as an answer to a deliver_sm.
bool TSMPPSession::handle(const TSMPPPdu& aPdu) {
  if (const std::optional<TSMPPBindKind> kind = bindKindOf(aPdu.CommandId)) {
    return bind(aPdu, *kind);
  }
  switch (aPdu.CommandId) {
  case smppEnquireLink:
    return answer(aPdu, ESME_ROK);
  case smppEnquireLinkResp:
    return true;
  case smppUnbind:
    if (fBound) {
      Logger().info(SC_MODULE,
                    "SMPP unbind: account \"" + fAccount.Name + "\" from " + clientAddress());
    }
    answer(aPdu, ESME_ROK);
    return false;
  case smppUnbindResp:
    return !fUnbinding;
  case smppSubmitSm:
  case smppDataSm:
    return submit(aPdu);
  case smppQuerySm:
    return query(aPdu);
  case smppCancelSm:
    return cancel(aPdu);
  case smppDeliverSmResp:
  case smppGenericNack:
    deliveryAnswered(aPdu);
    return true;
  default:
    break;
  }
  if (!isRequest(aPdu.CommandId)) {
    return true; // an answer to nothing the gateway asked: ignored
  }
  TSMPPPdu nack;
  nack.CommandId = smppGenericNack;
  nack.Status = ESME_RINVCMDID;
  nack.Sequence = aPdu.Sequence;
  return send(nack);
}

// A second bind gets ESME_RALYBND and keeps the first binding. A refused logon is answered no
// sooner than logon.AnswerAt, sleeping in IC_TICK slices so a stop still cuts the wait short. On
// success the snapshot for figures() is published, the access check timer starts, and fWakeWanted
// makes the next tick look for waiting deliveries.
bool TSMPPSession::bind(const TSMPPPdu& aPdu, TSMPPBindKind aKind) {
  TSMPPPdu response;
  response.CommandId = aPdu.CommandId | IC_SMPPRESPONSEBIT;
  response.Sequence = aPdu.Sequence;
  if (fBound) {
    response.Status = ESME_RALYBND;
    return send(response);
  }
  const TSMPPLogon logon = fGateway.logOn(aPdu.SystemId, aPdu.Password, clientAddress(), aKind);
  if (logon.Status != ESME_ROK) {
    // A refused logon is answered at the throttle's pace, never sooner.
    while (!fStopWanted && TClock::now() < logon.AnswerAt) {
      std::this_thread::sleep_for(
          std::min<TClock::duration>(IC_TICK, logon.AnswerAt - TClock::now()));
    }
    response.Status = logon.Status;
    return send(response);
  }
  fAccount = logon.Account;
  fKind = aKind;
  fBound = true;
  fNextAccessCheck = TClock::now() + fSettings.AccessCheck;
  fAccountId = fAccount.Id;
  {
    TScopedLock lock(fCSBinding);
    fBinding = {true, fAccount.Name, aKind};
  }
  Logger().info(SC_MODULE, "SMPP bind: account \"" + fAccount.Name + "\" as " +
                               smppBindName(aKind) + " from " + clientAddress());
  response.SystemId = SC_SYSTEMID;
  response.addTlvNumber(smppTagScInterfaceVersion, 0x34, 1);
  fWakeWanted = true;
  return send(response);
}

bool TSMPPSession::mayTransmit() const {
  return fBound && fKind != TSMPPBindKind::Receiver;
}

bool TSMPPSession::mayDeliver() const {
  return fBound && fKind != TSMPPBindKind::Transmitter && !fUnbinding;
}

// Checks run in order: bind kind, the PDU's fields, room for another part, then reassembly. A part
// before the last is answered ESME_ROK without handing anything to the gateway; only a whole
// message reaches fGateway.submit.
bool TSMPPSession::submit(const TSMPPPdu& aPdu) {
  TSMPPPdu response;
  response.CommandId = aPdu.CommandId | IC_SMPPRESPONSEBIT;
  response.Sequence = aPdu.Sequence;
  if (!mayTransmit()) {
    response.Status = ESME_RINVBNDSTS;
    return send(response);
  }
  const TDateTime now = NowUTC();
  const TSMPPSubmitRead read = readSMPPSubmit(aPdu, now);
  if (read.Status != ESME_ROK) {
    Logger().info(SC_MODULE, "a message of \"" + fAccount.Name + "\" refused with " +
                                 smppStatusName(read.Status) + ": " + read.Fault);
    response.Status = read.Status;
    return send(response);
  }
  if (read.Part && fParts.full(read, aPdu.Source.Address)) {
    Logger().info(SC_MODULE, "a part of a message of \"" + fAccount.Name +
                                 "\" refused: too many parts wait for the rest of their message");
    response.Status = ESME_RMSGQFUL;
    return send(response);
  }
  const std::optional<TSMPPSubmitRead> whole =
      read.Part ? fParts.add(read, aPdu.Source.Address, now) : std::optional(read);
  if (whole && whole->Status != ESME_ROK) {
    Logger().info(SC_MODULE, "a message of \"" + fAccount.Name + "\" refused with " +
                                 smppStatusName(whole->Status) + ": " + whole->Fault);
    fParts.forget(read,
                  aPdu.Source.Address); // its parts will not become a text: only parts fail here
    response.Status = whole->Status;
  } else if (whole) {
    const TSMPPSubmitAnswer taken = fGateway.submit(fAccount, whole->Message);
    response.Status = taken.Status;
    response.MessageId = taken.MessageId;
    if (read.Part && taken.Status == ESME_ROK) {
      fParts.forget(read, aPdu.Source.Address); // kept until taken: a refused last part comes again
    }
    if (taken.Status != ESME_ROK) {
      Logger().info(SC_MODULE, "a message of \"" + fAccount.Name + "\" to " +
                                   whole->Message.Request.To + " refused with " +
                                   smppStatusName(taken.Status));
    }
  }
  // A part before the last is taken with an empty message_id: the message gets its ID when it
  // is whole, in the answer to its last part.
  return send(response);
}

bool TSMPPSession::query(const TSMPPPdu& aPdu) {
  TSMPPPdu response;
  response.CommandId = smppQuerySmResp;
  response.Sequence = aPdu.Sequence;
  if (!mayTransmit()) {
    response.Status = ESME_RINVBNDSTS;
    return send(response);
  }
  const TSMPPQueryAnswer found = fGateway.query(fAccount, aPdu.MessageId);
  response.Status = found.Status;
  response.MessageId = aPdu.MessageId;
  response.FinalDate = found.FinalDate;
  response.MessageState = found.State;
  response.ErrorCode = found.Error;
  return send(response);
}

bool TSMPPSession::cancel(const TSMPPPdu& aPdu) {
  if (!mayTransmit()) {
    return answer(aPdu, ESME_RINVBNDSTS);
  }
  return answer(aPdu, fGateway.cancel(fAccount, aPdu.MessageId));
}

// Answers are matched by sequence; one whose deliver_sm already timed out in deliver() is no
// longer in fInFlight and is ignored. Only deliver_sm_resp with ESME_ROK commits the delivery and
// clears its count; generic_nack or any error status counts as a failed attempt.
void TSMPPSession::deliveryAnswered(const TSMPPPdu& aPdu) {
  const auto found = fInFlight.find(aPdu.Sequence);
  if (found == fInFlight.end()) {
    return;
  }
  const TSMPPDelivery delivery = std::move(found->second.Delivery);
  fInFlight.erase(found);
  if (aPdu.CommandId == smppDeliverSmResp && aPdu.Status == ESME_ROK) {
    fGateway.delivered(fAccount.Id, delivery);
    fAttempts.erase({delivery.Kind == TSMPPDelivery::TKind::Receipt, delivery.Key});
    fWakeWanted = true; // the window has room again
    return;
  }
  Logger().info(SC_MODULE, "the client of \"" + fAccount.Name + "\" answered a deliver_sm with " +
                               smppStatusName(aPdu.Status) + "; it goes again later");
  retryFrom(delivery);
}

// Failures, whether refusals or timeouts, are counted per delivery (receipt or received SMS, and
// its key): failures one to four only pause, the fifth moves it to fGivenUp. Every failure pauses
// all of this session's deliveries for RetryPause.
void TSMPPSession::retryFrom(const TSMPPDelivery& aDelivery) {
  const TDeliveryKey key{aDelivery.Kind == TSMPPDelivery::TKind::Receipt, aDelivery.Key};
  if (++fAttempts[key] >= IC_DELIVERYATTEMPTS) {
    // The client refuses it again and again: it waits for the session's next bind, and the
    // others go on meanwhile.
    fGivenUp.insert(key);
    fAttempts.erase(key);
    Logger().warn(SC_MODULE, std::string("the client of \"") + fAccount.Name + "\" did not take " +
                                 (key.first ? "receipt " : "received SMS ") +
                                 std::to_string(key.second) + " " +
                                 std::to_string(IC_DELIVERYATTEMPTS) +
                                 " times; it waits for the next bind");
  }
  fPauseUntil = TClock::now() + fSettings.RetryPause;
}

bool TSMPPSession::isInFlight(const TSMPPDelivery& aDelivery) const {
  return std::any_of(fInFlight.begin(), fInFlight.end(), [&](const auto& aEntry) {
    return aEntry.second.Delivery.Kind == aDelivery.Kind &&
           aEntry.second.Delivery.Key == aDelivery.Key;
  });
}

// Keeps the sequence in 1..0x7FFFFFFF and never 0: after 0x7FFFFFFF comes 1.
std::uint32_t TSMPPSession::nextSequence() {
  fSequence = fSequence >= 0x7FFFFFFF ? 1 : fSequence + 1;
  return fSequence;
}

// Returns false to close the session. With an Idle of 60 s, a connection unbound 60 s after its
// accept is closed, and a bound one quiet for 30 s gets one enquire_link (fEnquiring blocks a
// second until input comes) and is closed at 60 s of silence.
bool TSMPPSession::tick() {
  const auto now = TClock::now();
  const auto quiet = now - fLastReceived;
  if (!fBound && now - fAccepted > fSettings.Idle) {
    Logger().info(SC_MODULE, "the SMPP connection from " + clientAddress() +
                                 " did not bind in time and is closed");
    return false;
  }
  if (quiet > fSettings.Idle) {
    Logger().info(SC_MODULE, std::string("the SMPP session ") +
                                 (fBound ? "of account \"" + fAccount.Name + "\" " : "") + "from " +
                                 clientAddress() + " was idle too long and is closed");
    return false;
  }
  if (fBound && now >= fNextAccessCheck) {
    fNextAccessCheck = now + fSettings.AccessCheck;
    if (!fGateway.mayStayBound(fAccount, fKind)) {
      Logger().info(SC_MODULE, "account \"" + fAccount.Name +
                                   "\" may no longer use the SMPP port: its session from " +
                                   clientAddress() + " is closed");
      return false;
    }
  }
  if (fBound && !fEnquiring && quiet > fSettings.Idle / 2) {
    TSMPPPdu enquire;
    enquire.CommandId = smppEnquireLink;
    enquire.Sequence = nextSequence();
    fEnquiring = true;
    if (!send(enquire)) {
      return false;
    }
  }
  if (!fParts.empty()) {
    const std::int64_t waitMs = fSettings.PartsWait.count();
    if (const int dropped = fParts.expire(NowUTC().addMilliseconds(-waitMs)); dropped > 0) {
      Logger().warn(SC_MODULE, std::to_string(dropped) + " message(s) of \"" + fAccount.Name +
                                   "\" whose parts did not all come are dropped");
    }
  }
  return !mayDeliver() || deliver();
}

// Deliveries whose answer outlasted ResponseWait are retried first. The lease is then renewed
// every IC_HOLDRENEWAL while held, or asked for every DeliveryPoll while another session holds it.
// Sending needs the lease, no pause, room in the window, and either a wake or DeliveryPoll since
// the last look.
bool TSMPPSession::deliver() {
  const auto now = TClock::now();
  for (auto it = fInFlight.begin(); it != fInFlight.end();) {
    if (now - it->second.SentAt > fSettings.ResponseWait) {
      retryFrom(it->second.Delivery);
      it = fInFlight.erase(it);
    } else {
      ++it;
    }
  }
  if (now >= fNextHold) {
    const bool held = fGateway.holdDelivery(fAccount.Id, fOwner);
    if (held && !fHoldsDelivery) {
      fWakeWanted = true; // whatever an earlier holder left unanswered comes again
    }
    fHoldsDelivery = held;
    fHeldAt = held ? now : fHeldAt;
    fNextHold = now + (held ? IC_HOLDRENEWAL : fSettings.DeliveryPoll);
  }
  const int room = fSettings.Window - static_cast<int>(fInFlight.size());
  if (!fHoldsDelivery || now < fPauseUntil || room <= 0) {
    return true;
  }
  if (!fWakeWanted.exchange(false) && now - fLastLook < fSettings.DeliveryPoll) {
    return true;
  }
  fLastLook = now;
  // Always from the oldest: keys need not commit in their order (several modems and processes
  // take them), so what waits is read whole, up to what the window can take besides the
  // deliveries in flight and those given up on.
  const int limit = room + static_cast<int>(fInFlight.size() + fGivenUp.size());
  // With room 3, 7 in flight and 2 given up, 12 are asked for; skipping those 9 still leaves 3 to
  // send.
  std::vector<TSMPPDelivery> found = fGateway.deliveries(fAccount.Id, limit);
  int sent = 0;
  for (TSMPPDelivery& delivery : found) {
    const TDeliveryKey key{delivery.Kind == TSMPPDelivery::TKind::Receipt, delivery.Key};
    if (isInFlight(delivery) || fGivenUp.contains(key)) {
      continue;
    }
    if (sent >= room || TClock::now() - fHeldAt > 2 * IC_HOLDRENEWAL) {
      break; // a stalled send may have outlasted the hold: it is renewed first
    }
    delivery.Pdu.Sequence = nextSequence();
    const std::uint32_t sequence = delivery.Pdu.Sequence;
    if (!send(delivery.Pdu)) {
      return false;
    }
    fInFlight[sequence] = {std::move(delivery), TClock::now()};
    ++sent;
  }
  if (sent >= room) {
    fWakeWanted = true; // more may wait once answers come
  }
  return true;
}
