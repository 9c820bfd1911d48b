#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a modem offers, asked at each start-up, and the pure rules that read the answers of
// that probe and choose the settings from them: the message stores (AT+CPMS=?), the
// new-message and status-report notices (AT+CNMI=?), the message service (AT+CSMS?), the
// character sets (AT+CSCS=?), a restart (AT+CFUN=?), the SIM's state and its remaining PIN
// attempts (AT+CPIN?, AT+CPINR, AT^CPIN?), and the lines that arrive unasked later: stored
// status reports (+CDSI), a full store, USSD answers (+CUSD). No I/O, no state; nothing
// throws.

// What the modem offered at its last start-up and what the driver chose. Plain value.
struct TVTModemCapabilities {
  std::string Identity;            // ATI, its lines joined by " "
  std::string SubscriberId;        // AT+CIMI (the SIM's IMSI); empty: not told
  int PinAttemptsLeft = -1;        // AT+CPINR or AT^CPIN?; -1: not told
  std::vector<std::string> Stores; // the stores AT+CPMS=? offers to read from
  std::string Store;               // the store the driver reads ("MT", "SM", "ME")
  std::string NewMessageNotices;   // the AT+CNMI setting accepted; empty: polling alone
  std::string StatusReports;       // "+CDS", "+CDSI" or empty (none announced)
  bool Acknowledge = false;        // "+CMT" and "+CDS" need AT+CNMA (message service 1)
  int MessageService = -1;         // AT+CSMS?: 0 or 1; -1 not told
  // How received messages come: "direct" (handed over on the line with "+CMT" and "+CDS"
  // under message service 1, each acknowledged once stored) or "stored" (kept in the modem's
  // store, announced with "+CMTI" and "+CDSI" and read from there).
  std::string ReceiveMode = "stored";
  std::vector<std::string> CharacterSets; // AT+CSCS=?
  bool Restart = false;                   // AT+CFUN=1,1 offered
  bool ListingBySlot = false;             // AT+CMGL did not answer: each slot is read with AT+CMGR
  int FirstIndex = 1;                     // 0 for a store numbered from 0
};

// The groups of quoted names of a test answer: '+CPMS: ("SM","ME"),("SM"),("SM","SR")' gives
// {SM, ME}, {SM}, {SM, SR}. Empty when the line is no such answer.
std::vector<std::vector<std::string>> parseStoreOffer(std::string_view aLine);

// The stores to read received messages from, best first: of the stores offered for reading
// and for receiving, "MT" (both of the others), then "SM", then "ME"; without an offer all
// three in that order. ({MT, SM, ME} offered as shown above gives {SM, ME}.)
std::vector<std::string> chooseReadStores(const std::vector<std::vector<std::string>>& aOffer);

// The command that selects aStore for reading, writing and receiving, each use falling back
// to the store the offer names first for it where aStore is not offered there:
// 'AT+CPMS="SM","SM","SM"' (without a line end).
std::string storeSelectCommand(const std::string& aStore,
                               const std::vector<std::vector<std::string>>& aOffer);

// The AT+CNMI settings to try, best first, from the answer to AT+CNMI=?
// ("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)"): modes 2, 1, 3; new messages stored and announced
// (1), else forwarded (2), else 3; status reports stored and announced (2), else forwarded
// (1), else none; the buffer and broadcast values 0 where offered, else the smallest. At most
// IC_MAXNOTICESETTINGS settings, each with as many values as the answer has groups (up to
// five): "2,1,0,2,0", "2,1,0,1,0", "2,1,0,0,0", "1,1,0,2,0" ... for the example. Empty when
// the answer is no such report or offers no mode or no announcement of new messages.
inline constexpr std::size_t IC_MAXNOTICESETTINGS = 8;
std::vector<std::string> noticeSettingCandidates(std::string_view aTestAnswer);
// The status reports a setting asks for: "+CDSI" for ds 2, "+CDS" for ds 1, else empty.
std::string statusReportsOf(std::string_view aSetting);
// Whether a setting forwards new messages with "+CMT" (mt 2 or 3).
bool forwardsMessages(std::string_view aSetting);

// The message service of "+CSMS: 1,1,1,1" (the answer to AT+CSMS?); -1 when the line is no
// such report.
int parseMessageService(std::string_view aLine);
// The message services the modem offers, from the answer to AT+CSMS=? ("+CSMS: (0,1)" gives
// {0, 1}; "+CSMS: (0-1)" too); empty when the line is no such answer.
std::vector<int> parseMessageServiceOffer(std::string_view aLine);

// The AT+CNMI setting that hands received messages over on the line, from the answer to
// AT+CNMI=?: mode 2, else 1, else 3; new messages forwarded (2); status reports forwarded (1),
// else stored and announced (2), else none; the buffer and broadcast values as in
// noticeSettingCandidates. "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)" gives "2,2,0,1,0". Empty
// when the answer is no such report or does not offer mt 2.
std::string directNoticeSetting(std::string_view aTestAnswer);

// The message class of a received SMS-DELIVER (its service-centre field first) from its data
// coding scheme: 0..3 where the scheme names one (coding groups 00xx with bit 4 set, and
// 1111), -1 where it names none or the PDU is too short to tell. Class 2 belongs on the SIM.
// "0791947101670000" "04" "0C91947111325476" "00" "12" ... gives 2 (DCS 12: class 2, 7-bit).
int deliverMessageClass(std::string_view aPdu);

// The quoted names of "+CSCS: ("GSM","IRA","UCS2")"; empty when the line is no such answer.
std::vector<std::string> parseCharacterSets(std::string_view aLine);

// Whether "+CFUN: (0,1,4),(0-1)" offers the restart (1 among the second group's values).
bool offersRestart(std::string_view aLine);

// What the SIM wants, from "+CPIN: READY", "+CPIN: SIM PIN", "+CPIN: SIM PUK", ...
enum TVTSimState { ssUnknown, ssReady, ssPin, ssPuk, ssOther };
TVTSimState parseSimState(std::string_view aLine);

// The PIN attempts left, from "+CPINR: SIM PIN,3,3" (also with the code quoted) or from the
// vendor form "^CPIN: SIM PIN,3,10,3,10,3" (the PIN's count is the fourth value); -1 when the
// line tells none.
int parsePinAttempts(std::string_view aLine);

// A PIN the gateway may send: 4 to 8 digits.
bool isValidPin(std::string_view aPin);

// Final results that a modem gives for a while after it started, while its SIM or its
// message service is still busy: "+CME ERROR: 14" (SIM busy), "+CME ERROR: 515", "+CMS ERROR:
// 302", 303, 304 and 314 (SIM busy).
bool isSimBusyError(std::string_view aLine);

// The answer to AT+CNMA when the modem waits for no acknowledgement ("+CMS ERROR: 340"): one
// that came too late, or one more than the messages handed over; no refusal of the mechanism.
bool isAcknowledgementNotExpected(std::string_view aLine);

// Lines that say the message store is full, so that nothing new arrives until it is emptied:
// "+CMS ERROR: 322", "^SMMEMFULL".
bool isStoreFullSign(std::string_view aLine);

// A stored status report's notice '+CDSI: "SR",3': the store and the slot; false when the line
// is no such notice.
bool parseCDSINotice(std::string_view aLine, std::string& aStore, int& aIndex);

// An answer to a USSD request, '+CUSD: 0,"Guthaben: 1,50 EUR",15': its status (0 done, 1 the
// network asks for more, 2 ended by the network, 4 not supported, 5 timed out), the text
// between the first and the last quote, and the data coding (-1 where missing). False when the
// line is no such answer.
bool parseUSSDAnswer(std::string_view aLine, int& aStatus, std::string& aText, int& aCoding);

// The text of a USSD answer as the modem gave it: with a UCS2 coding (0x48, 0x11) and hex
// digits, the UTF-16 they hold; with a 7-bit coding (groups 0x0X, 0x10, 0x4X of the default
// alphabet) and nothing but an even count of hex digits, the packed GSM 7-bit septets they
// hold (a CR that fills the last octet dropped); anything else as it is.
// ("C8329BFD06", 15) gives "Hello"; ("Guthaben 5 EUR", 15) stays.
std::string decodeUSSDText(const std::string& aText, int aCoding);

// A USSD code the gateway sends: 1 to 160 of the characters 0-9, *, # and +.
bool isUSSDCode(std::string_view aCode);
