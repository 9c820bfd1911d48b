#pragma once

#include "tools/modemsim/ModemSimGsm.h"
#include "tools/modemsim/ModemSimSubmitFailures.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemsim {

// How the simulated modem behaves; most of it can be changed while it runs.
struct TModemSimOptions {
  int StorageSize = 10;
  std::string Pin; // empty: the SIM asks for no PIN
  std::string Vendor = "Parlino Simulated Modems";
  std::string Model = "PSM-900";
  std::string SerialNumber = "356938035643809";
  std::string Smsc = "+491710760000"; // written in front of every stored SMS-DELIVER
  int SendDelayMs = 0;                // network time before the +CMGS answer
  int FailEvery = 0;                  // every k-th AT+CMGS fails; 0 never
  std::string FailAnswer = "+CMS ERROR: 500";
  bool NoPrompt = false;     // AT+CMGS gets no "> " prompt
  bool NoSendAnswer = false; // the PDU gets no answer at all
  bool Mute = false;         // nothing at all is answered (a dead modem)
  int GarbageEvery = 0;      // every k-th answer is preceded by a line of noise; 0 never
  int FailDeleteSlot = 0;    // AT+CMGD of this slot answers "ERROR"; 0 none
  int PromptDelayMs = 0;     // the "> " prompt comes this late (the PDU entry starts at once)
  // The answer to AT+CNMI=?: the values AT+CNMI accepts, group by group.
  std::string CnmiOffer = "(0-2),(0-3),(0,2),(0-2),(0,1)";
  int Signal = 21;      // AT+CSQ: received signal strength 0..31, 99 not known
  int Registration = 1; // AT+CREG?: 1 home network, 5 roaming, 0 not registered, ...
  // AT+COPS?: the network's name (its long and short form); empty, or a registration other
  // than 1 and 5: no operator ("+COPS: 0"). The numeric form is the IMSI's first five digits.
  std::string Operator = "Parlino Net";
  bool NoCops = false; // AT+COPS in any form answers "ERROR", as modems that do not know it
  int PinDelayMs = 0;  // the answer to a correct AT+CPIN= comes this late
  TSubmitFailures SubmitFailures; // refusals by destination number (--fail-number)

  // The manners of real modems, each off by default (see README.md).
  int PhoneStorageSize = 0;        // slots of "ME"; 0: "ME" is another name of "SM"
  std::string Stores = "SM,ME,MT"; // what AT+CPMS accepts (and AT+CPMS=? offers)
  std::string ReceiveStore;        // where new messages go and are announced; empty: as
                                   // AT+CPMS chose for receiving
  bool IndexFromZero = false;      // slots numbered from 0
  bool ListingHangs = false;       // AT+CMGL gets no answer at all
  std::string CnmiRefused;         // AT+CNMI settings refused though offered, ";" between
  bool CpinWithoutOk = false;      // AT+CPIN? answers its state line without "OK"
  int SimBusyAnswers = 0;          // the first n SIM and store questions after a start answer
                                   // "+CME ERROR: 14" / "+CMS ERROR: 302"
  bool StoreFullNotice = false;    // "+CMS ERROR: 322" when a message finds the store full
  int PinAttempts = 3;             // wrong PINs before the SIM asks for its PUK
  bool PinCount = true;            // AT+CPINR tells the attempts left
  int MessageService = 0;          // at power-up (AT+CSMS?); 1: "+CMT" and "+CDS" wait for
                                   // AT+CNMA. AT+CSMS=<n> changes it.
  // Phase 2+: AT+CSMS=? offers message service 1 and AT+CSMS=1 selects it. Without it (and
  // with MessageService 0) AT+CSMS=? offers 0 alone and AT+CSMS=1 is refused, as a phase 2
  // modem does.
  bool Phase2Plus = false;
  // Message service 1: a "+CMT" or "+CDS" not acknowledged within this time is handed over
  // again, AckRetries times; after that a message is stored (and announced with "+CMTI"),
  // as the network's retry ends, and a report dropped.
  int AckTimeoutMs = 15000;
  int AckRetries = 1;
  std::string Imsi = "262019876543210";
  // Status reports of accepted SMS: to those that ask for one (TP-SRR), or to all.
  bool ReportAll = false;
  int ReportStatus = 0x00; // TP-ST: 0x00 delivered, 0x30 temporary, 0x41 permanent
  int ReportDelayMs = 0;
  std::string ReportStore = "SR"; // where "+CDSI" reports are stored ("SR" or "SM")
  // USSD: the network's answer, as text, packed GSM 7-bit hex or UCS2 hex; or none.
  std::string UssdAnswer = "Guthaben: 12,34 EUR";
  std::string UssdEncoding = "text"; // "text", "gsm7", "ucs2"
  bool UssdSilent = false;
};

// A status report the network will send, DelayMs after the SMS was accepted.
struct TSimPendingReport {
  int DelayMs = 0;
  int Reference = 0;
  std::string Recipient; // as in the SMS, "+" for an international number
};

// Where an injected unsolicited result code goes: right after the next "> " prompt (between
// prompt and PDU), or inside the next answer with information lines, after its first line
// (between a +CMGL or +CMGR header and its PDU).
enum TUrcPlace { upAfterPrompt, upInAnswer };

// Bytes the modem writes, DelayMs after the previous output is out.
struct TSimOutput {
  int DelayMs = 0;
  std::string Bytes;
};

struct TStoredSms {
  int Status = 0; // 0 received unread, 1 received read
  std::string Pdu;
};

// The AT command side of a GSM modem in PDU mode, as pure logic: bytes in, outputs out.
// Not thread-safe: the simulator's single I/O loop owns it. OnLog receives one line for
// every command, submitted PDU and stored SMS.
class TModemSimEngine {
public:
  explicit TModemSimEngine(TModemSimOptions aOptions);

  // Feeds bytes from the line; returns what the modem answers.
  std::vector<TSimOutput> feed(std::string_view aBytes);

  // Stores an SMS-DELIVER (with its service-centre field) in the first free slot; when the
  // storage is full it waits until a slot is freed. False with aError for a malformed PDU.
  bool deliverPdu(const std::string& aPdu, std::string& aError, std::vector<TSimOutput>& aOutputs);

  // A power cycle: echo back on, PIN asked again, new-message indications off, command line
  // cleared; the SIM keeps its messages.
  void powerCycle();
  // Puts "<text>" as an unsolicited line at aPlace of the coming output (once).
  void injectUnsolicited(TUrcPlace aPlace, const std::string& aText);

  // The status reports that accepted SMS asked for since the last call, for the caller to
  // send when their time has come.
  std::vector<TSimPendingReport> takeNewReports();
  // Sends a status report as AT+CNMI asked: forwarded with "+CDS" (ds 1), stored and
  // announced with "+CDSI" (ds 2), or dropped (ds 0).
  void sendStatusReport(const TSimPendingReport& aReport, const TSmsTimestamp& aNow,
                        std::vector<TSimOutput>& aOutputs);

  TModemSimOptions& options() { return fOptions; }
  const std::vector<std::optional<TStoredSms>>& storage() const { return fStorage; }
  std::size_t pendingCount() const { return fPending.size(); }
  int submittedCount() const { return fSubmitted; }
  const std::string& lastSubmittedPdu() const { return fLastSubmittedPdu; }
  bool echo() const { return fEcho; }
  // 0 none, 1 "+CMTI" for every stored SMS, 2 "+CMT" with the SMS instead of storing it.
  int newMessageIndication() const { return fIndication; }
  // The message service AT+CSMS chose (or the power-up one).
  int messageService() const { return fService; }
  // A number for the "+CMT" or "+CDS" waiting for AT+CNMA, new with every hand-over (also a
  // repeated one); 0 while none waits. The caller times it with AckTimeoutMs.
  std::uint64_t acknowledgementAwaited() const { return fAwaitingAck ? fForwardCount : 0; }
  // The awaited acknowledgement did not come in time: handed over again, or given up (see
  // AckRetries); the next one waiting is handed over.
  void acknowledgementTimedOut(std::vector<TSimOutput>& aOutputs);

  std::function<void(const std::string& aLine)> OnLog;

private:
  enum TState { stCommand, stPduEntry };
  // One answer: the information text as it goes on the line, then the final result code
  // as its own line.
  struct TReply {
    std::string Info;
    std::string Final = "OK";
    int DelayMs = 0;
    bool Silent = false;
    bool NoFinal = false; // the information without its final result
    std::string Later;    // unsolicited lines that follow the final result
  };

  void log(const std::string& aLine);
  void feedCommandByte(char c, std::vector<TSimOutput>& aOut);
  void feedPduByte(char c, std::vector<TSimOutput>& aOut);
  void executeLine(const std::string& aLine, std::vector<TSimOutput>& aOut);
  // The commands of a line after its "AT", one after another until one fails (its answer
  // then an error without information) or one waits for a PDU.
  void executeCommands(std::string_view aBody, TReply& aReply);
  // One command of a line without the "AT"; false when it is not understood.
  bool executeBasic(std::string_view aCommand, TReply& aReply);
  bool executeExtended(std::string_view aCommand, TReply& aReply);
  // The commands of the message stores and of sending (AT+CPMS, +CMGL, +CMGR, +CMGD,
  // +CMGS), refused while the SIM is locked; false for any other.
  bool executeMessageCommand(const std::string& aName, std::string_view aArgs, TReply& aReply);
  // A value answered as its own line (manufacturer, model, serial number); only without
  // arguments.
  static bool answerValue(const std::string& aValue, std::string_view aArgs, TReply& aReply);
  void submit(std::vector<TSimOutput>& aOut);
  void emit(const TReply& aReply, std::vector<TSimOutput>& aOut);
  void storePending(std::vector<TSimOutput>& aOut);
  bool simLocked() const { return pukRequired() || (!fOptions.Pin.empty() && !fPinEntered); }
  bool phase2Plus() const { return fOptions.Phase2Plus || fOptions.MessageService == 1; }
  bool pukRequired() const { return !fOptions.Pin.empty() && fPinAttemptsLeft <= 0; }

  bool cmdCpin(std::string_view aArgs, TReply& aReply);
  bool cmdCpms(std::string_view aArgs, TReply& aReply);
  bool cmdCmgl(std::string_view aArgs, TReply& aReply);
  bool cmdCmgr(std::string_view aArgs, TReply& aReply);
  bool cmdCmgd(std::string_view aArgs, TReply& aReply);
  bool cmdCmgs(std::string_view aArgs, TReply& aReply);
  bool cmdCnmi(std::string_view aArgs, TReply& aReply);
  void smsListEntry(int aIndex, const TStoredSms& aSms, const char* aHeader, TReply& aReply);
  bool cmdCnma(TReply& aReply);
  bool cmdCusd(std::string_view aArgs, TReply& aReply);
  bool cmdCfun(std::string_view aArgs, TReply& aReply);
  bool cmdCpinr(TReply& aReply);
  bool cmdCops(std::string_view aArgs, TReply& aReply);
  bool cmdCsq(std::string_view aArgs, TReply& aReply);
  bool cmdCsms(std::string_view aArgs, TReply& aReply);
  bool cmdCimi(std::string_view aArgs, TReply& aReply);
  bool cmdCmgf(std::string_view aArgs, TReply& aReply);
  // The first SimBusyAnswers SIM and store questions after a start are answered busy.
  bool answersBusy(const char* aAnswer, TReply& aReply);

  // The stores: "SM", "ME" (its own slots, or "SM" again), "SR"; "MT" is "SM" then "ME".
  using TStore = std::vector<std::optional<TStoredSms>>;
  bool storeAccepted(const std::string& aName) const;
  TStore* physicalStore(const std::string& aName);
  // The slot that aIndex names in store aName (as the modem numbers them); null outside.
  std::optional<TStoredSms>* slotAt(const std::string& aName, int aIndex);
  // The indexes of all slots of aName, in order.
  std::vector<int> indexesOf(const std::string& aName);
  int firstIndex() const { return fOptions.IndexFromZero ? 0 : 1; }
  std::string receiveStore() const;
  // A message or report handed over on the line, where message service 1 lets one go at a
  // time until AT+CNMA.
  void forwardDirect(const std::string& aLine, std::vector<TSimOutput>& aOut);
  void handOver(const std::string& aLine, std::vector<TSimOutput>& aOut);
  void scheduleReport(const std::string& aPdu);

  TModemSimOptions fOptions;
  TState fState = stCommand;
  bool fEcho = true;
  bool fPinEntered = false;
  int fCnmiMode = 0;
  int fCnmiMt = 0;
  int fCnmiDs = 0;
  int fCopsFormat = 0; // AT+COPS=3,<format>: 0 long name, 1 short name, 2 numeric
  int fBusyLeft = 0;   // busy answers still to give
  int fPinAttemptsLeft = 3;
  bool fAwaitingAck = false;           // a "+CMT"/"+CDS" waits for AT+CNMA
  std::string fAwaitedLine;            // that one, as handed over
  int fAwaitedRetries = 0;             // its hand-overs after the first
  std::uint64_t fForwardCount = 0;     // hand-overs that wait for AT+CNMA
  int fService = 0;                    // the message service (AT+CSMS)
  std::deque<std::string> fHeldDirect; // handed over once it comes
  std::vector<TSimPendingReport> fNewReports;
  bool fFullNoticeGiven = false; // "+CMS ERROR: 322" once per full store
  bool fRestartAsked = false;    // AT+CFUN=1,1: restarts once its "OK" is out
  TStore fPhoneStorage;          // "ME" when it has slots of its own
  TStore fReportStorage;         // "SR"
  int fIndication = 0;           // what AT+CNMI asked for, see newMessageIndication()
  std::string fUrcAfterPrompt;
  std::string fUrcInAnswer;
  std::string fLine;
  std::string fPduText;
  int fPduLength = 0;
  std::array<std::string, 3> fStorageNames{"SM", "SM", "SM"};
  std::vector<std::optional<TStoredSms>> fStorage;
  std::deque<std::string> fPending;
  int fSendCount = 0;
  int fSubmitted = 0;
  int fMessageReference = 0;
  int fAnswerCount = 0;
  std::string fLastSubmittedPdu;
};

} // namespace modemsim
