#pragma once

#include "fleet/SMSModem.h"
#include "modem/SMSCodec.h"
#include "platform/Locks.h"
#include "queue/SMSQueue.h"
#include "queue/SendLimitCheck.h"
#include "server/HTTPParamRules.h"
#include "server/HTTPParams.h"
#include "server/LogonThrottle.h"
#include "store/SMSStore.h"
#include "webframework/WebRequest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct TSMSCommandSettings {
  // Slowing of wrong passwords: 0.5 s after the first failure of an account name or a client
  // address, doubling up to 16 s.
  TLogonThrottleSettings Throttle{std::chrono::milliseconds(500), std::chrono::milliseconds(16000)};
  // How long "/getnewsms" waits for an answer to the same account still on its way before it
  // delivers nothing ("200"), so that a client stuck on its connection ties up no workers.
  std::chrono::milliseconds UnreadBusyWait{2000};
};

// The HTTP command interface of the core: "/sendsms", "/getnewsms" and
// "/clearmemoryserialmodem", and the outgoing queue's "/smsstatus" and "/cancelsms". dispatch
// answers every request that is not a page request of the
// framework: it reads the command's parameters once, runs the command and sets the answer
// (status, headers, ISO-8859-1 body). The commands run for GET and POST; another method on a
// command's path is answered 405 and changes nothing. Parameters that break their rules
// (HTTPParamRules.h) are answered 400, credentials 403, before they go anywhere.
// Wrong credentials are slowed by the logon throttle the process shares (TLogonThrottle): the
// answer to a failure is held back by its delay (TWebResponse::HoldUntil, no worker waits),
// and while the guesser's own keys (its address, its address with the account name) are
// slowed its attempts are refused unchecked. A right password from any other client is
// checked and answered at once.
// "/getnewsms" reads the account's queue a page at a time (ISMSUnreadReader): an answer that
// fits into one page goes out whole with its Content-Length, a longer one is written while it
// is read (TWebResponse::BodyWriter, chunked), so its first byte goes out at once and memory
// does not grow with the queue; its bytes are those of the whole document all the same.
// The SMS of an answer are deleted, in one transaction, only once the whole answer was
// written to the connection (the response's OnWritten); an answer that did not go out whole
// leaves them queued for the next fetch. One answer per account is on its way at a time, also
// across the gateway processes sharing the database (the store's reading holds the queue): a
// second fetch of the account waits for it (UnreadBusyWait) and otherwise delivers nothing.
// With format=json the same SMS come as a JSON document.
// "/sendsms" hands every SMS to the outgoing queue (TSMSQueue). With wait=0 it answers 202
// with the message ID at once, also while no modem is active (the message waits for one);
// otherwise the request is parked (TWebParkedAnswer: no worker waits) and answered as
// described once the modem has answered (200, or 500 with an empty body), with the header
// X-Message-Id. A clientref repeat is answered as its first request was.
// Threads: any number of HTTP worker threads at once, each request wholly on one thread.
// Locks: fCSUnreadAccounts (a leaf, never held while the store runs) guards the accounts whose
// answer is on its way. The throttle's lock is a leaf, never held while the store runs.
// Store and modem are not owned; both outlive the commands.
class TSMSCommands {
public:
  // With a logon throttle of its own. The queue is not owned either; it outlives the commands.
  TSMSCommands(ISMSStore& aStore, ISMSModem& aModem, TSMSQueue& aQueue,
               TSMSCommandSettings aSettings = {}, TLogonThrottle::TClock aClock = {})
      : fStore(aStore), fModem(aModem), fQueue(aQueue),
        fOwnThrottle(std::make_unique<TLogonThrottle>(aSettings.Throttle, std::move(aClock))),
        fThrottle(*fOwnThrottle), fUnreadBusyWait(aSettings.UnreadBusyWait) {}
  // With the logon throttle of the process (not owned; it outlives the commands).
  TSMSCommands(ISMSStore& aStore, ISMSModem& aModem, TSMSQueue& aQueue, TLogonThrottle& aThrottle,
               TSMSCommandSettings aSettings = {})
      : fStore(aStore), fModem(aModem), fQueue(aQueue), fThrottle(aThrottle),
        fUnreadBusyWait(aSettings.UnreadBusyWait) {}

  // The most SMS one text of "/sendsms" may take (the option MaxSMSParts, also the queue's);
  // a longer text is refused with 400. Any thread.
  void setMaxSMSParts(int aValue);
  int getMaxSMSParts() const { return fMaxSMSParts; }

  // The send limits "/sendsms" keeps to (not owned; it must outlive the commands or be unset
  // first): beyond them the answer is 429 "429:rate limit" with Retry-After. Null: none.
  void setSendLimitCheck(ISendLimitCheck* aCheck) { fSendLimits = aCheck; }

  // Every request that is not a page request; an unknown path is answered 501 "404".
  void dispatch(const TWebRequest& aRequest, TWebResponse& aResponse);

  // Each sets the status on the response and returns the body (500 and "" unless it says
  // otherwise). Store errors are passed on to dispatch, which answers "500:<message>".
  // processGetNewSMSSerialModem sets the response's OnWritten when it delivers SMS, and its
  // BodyWriter for an answer longer than a page: whoever sends the answer runs the writer and
  // then OnWritten (true once the answer went out whole), or the SMS stay queued; the account
  // is free for the next fetch once OnWritten ran or the response is gone.
  std::string processSendSMSSerialModem(const TSMSCommandParams& aParams, TWebResponse& aResponse);
  std::string processGetNewSMSSerialModem(const TSMSCommandParams& aParams, TWebResponse& aResponse)
      EXCLUDES(fCSUnreadAccounts);
  std::string processClearMemorySerialModem(const TSMSCommandParams& aParams,
                                            TWebResponse& aResponse);
  // "/smsstatus" and "/cancelsms": the message named by id or by the account's clientref, for
  // the account that sent it or an administration account; 404 "404" for anyone else.
  std::string processSMSStatus(const TSMSCommandParams& aParams, TWebResponse& aResponse);
  std::string processCancelSMS(const TSMSCommandParams& aParams, TWebResponse& aResponse);

  // The modems a message of "/sendsms" may name (modem=<name>) and reach: whether a modem of
  // that name is configured, and whether a modem of the process sends to a receiver (the
  // named one, when given). Set before serving; unset, no name is known and every receiver
  // is reached.
  std::function<bool(const std::string& aName)> IsModemName;
  std::function<bool(const std::string& aReceiver, const std::string& aModem)> ModemSendsTo;
  // Whether the account may mark its messages transactional (transactional=1); set before
  // serving, unset none may. May raise when the database cannot tell (answered 500).
  std::function<bool(int aAccountId)> MayMarkTransactional;

private:
  using THandler = std::string (TSMSCommands::*)(const TSMSCommandParams&, TWebResponse&);
  // The command of a path in lower case ("/sendsms"); null for none.
  static THandler handlerOf(const std::string& aCommand);
  // The account check every command begins with: when it fails, status 403 and the check's
  // text ("401", "403", "500:db not connected") in aRefusal, the body of the answer.
  bool checkAccount(const TSMSCommandParams& aParams, TKVSMSSAction aAction, bool aIsMD5,
                    TWebResponse& aResponse, std::string& aRefusal, int& aAccountId);
  // The parameters of "/sendsms" after the account check, aReceiver its receiver as sent to:
  // when they fail, status 400 and the answer's body in aRefusal.
  bool validSendParams(const TSMSCommandParams& aParams, const std::string& aReceiver,
                       TWebResponse& aResponse, std::string& aRefusal);
  // Whether the account may send to aReceiver now, counting the send towards its limits
  // (aCounted as the limits told): when not, status 403 (no right) or 429 (a limit, with
  // Retry-After) and the answer's body in aRefusal.
  bool maySendTo(const std::string& aReceiver, int aAccountId, TWebResponse& aResponse,
                 std::string& aRefusal, TSendLimitDecision& aCounted);
  // Takes back a counted send that the queue did not accept.
  void uncountSend(int aAccountId, const TSendLimitDecision& aCounted);
  // The SMS of "/sendsms" into the queue, answered as its parameters ask; aStatus is what the
  // queue made of it.
  std::string queueSend(const TSMSSendRequest& aSend, const TSMSCommandParams& aParams,
                        TWebResponse& aResponse, TSubmitStatus& aStatus);
  // The message a status or cancel request names and its account may see: false with the
  // answer's body in aRefusal (status set) otherwise.
  bool visibleMessage(const char* aCommand, const TSMSCommandParams& aParams,
                      TWebResponse& aResponse, TQueuedSMS& aMessage, std::string& aRefusal);
  friend class TUnreadDelivery;
  // Marks the account's answer as on its way; false when another one was and did not end
  // by aDeadline. endDelivery frees the account again.
  using TSteadyTime = std::chrono::steady_clock::time_point;
  bool beginDelivery(int aAccountId, TSteadyTime aDeadline) EXCLUDES(fCSUnreadAccounts);
  // The reading of the account's queue, tried again while another gateway process holds the
  // queue, until aDeadline.
  TUnreadReading readQueue(int aAccountId, TSteadyTime aDeadline);
  void endDelivery(int aAccountId) EXCLUDES(fCSUnreadAccounts);
  // A parameter that breaks its rule: status 400, one log line; the body of the answer.
  std::string refuseParam(const char* aCommand, const TSMSCommandParams& aParams,
                          const TParamFault& aFault, TWebResponse& aResponse);
  ISMSStore& fStore;
  ISMSModem& fModem;
  TSMSQueue& fQueue;
  std::atomic<int> fMaxSMSParts{IC_DEFAULTMAXSMSPARTS};
  std::unique_ptr<TLogonThrottle> fOwnThrottle;
  TLogonThrottle& fThrottle; // fOwnThrottle or the process's
  const std::chrono::milliseconds fUnreadBusyWait;
  TCriticalSection fCSUnreadAccounts;
  TConditionVariable fUnreadAccountFreed;
  std::set<int> fDelivering GUARDED_BY(fCSUnreadAccounts);
  std::atomic<ISendLimitCheck*> fSendLimits{nullptr};
};

// The answer headers every command carries and its body, one byte per character.
void setSMSCommandAnswer(TWebResponse& aResponse, const std::string& aBody);
// "400:HTTP-Parameter <receiver> not found, but required."
std::string parameterMissingText(const std::string& aName);
// The content type of the commands' JSON answers (their bodies go as UTF-8).
inline constexpr const char* SC_JSONCONTENTTYPE = "application/json; charset=utf-8";

// One SMS of the "/getnewsms" document: its record attribute's line (CR LF included), named
// and captioned with aIndex, exactly as the whole document writes it.
std::string unreadSMSDocumentLine(const TVTSMSManagerMessage& aSMS, std::size_t aIndex);
// One SMS of the JSON document below: its object, as the whole document writes it.
std::string unreadSMSJSONItem(const TVTSMSManagerMessage& aSMS);

// The unread SMS as the JSON document of "/getnewsms" with format=json:
//   {"messages":[{"sender":"4930","message":"Hallo","data":"","msgtype":0,"msgindex":-1,
//     "msgstate":-1,"msglength":5,"msgtime":"2026-01-02T03:04:05.000"}]}
// (the fields of the attributed document's records, in their order; the time as the network
// gave it, without a zone).
std::string unreadSMSAsJSON(const std::vector<const TVTSMSManagerMessage*>& aMessages);

// The status of a queued message as "/smsstatus" answers it with format=json:
//   {"id":7,"state":"sent","receiver":"491711234567","parts":2,"attempts":1,"error":"",
//    "created":"2026-05-06T07:08:09.000Z","sent":"2026-05-06T07:08:12.250Z","delivered":null,
//    "partStates":["sent","delivered"]}
// (times in UTC; null where the message has none).
std::string queuedSMSStatusJSON(const TQueuedSMS& aMessage);
// The same as the attributed document of "/smsstatus": id, state, receiver, parts, attempts,
// error, created, sent and delivered (the times only where the message has them), and
// partstates, the parts' states separated by ",".
std::string queuedSMSStatusDocument(const TQueuedSMS& aMessage);
// The answer a waiting "/sendsms" gets once its message is answered: 200 "200" when it was
// sent, else 500 with an empty body; with the header X-Message-Id.
TWebResponse sendAnswerOf(const TQueuedSMS& aMessage);

// A diagnostic dump of a request: "Method=GET;ProtocolVersion=HTTP/1.1;URL=...;..." with the
// items in a fixed order, or "Request is "nil"!" for none.
std::string describeWebRequest(const TWebRequest* aRequest);
