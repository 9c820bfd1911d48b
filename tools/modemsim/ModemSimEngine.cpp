/*
 * Simulates a GSM modem's AT command interface byte by byte. feed sends each byte either to
 * feedCommandByte, which gathers a line until CR and runs it through executeLine, executeCommands
 * and the cmd handlers that fill a TReply, or, after AT+CMGS, to feedPduByte, which gathers hex
 * digits until Ctrl-Z submits them or ESC cancels them. emit turns each TReply into TSimOutput
 * chunks, each with the delay before it. Incoming messages arrive through deliverPdu and wait in
 * fPending until storePending finds a free slot in the SM, ME, MT or SR stores, or they are
 * forwarded on the line as AT+CNMI asks; under message service 1, each forwarded line waits for
 * AT+CNMA or acknowledgementTimedOut. Submitted messages may queue status reports, which
 * takeNewReports hands out and sendStatusReport delivers, while fOptions injects faults such as
 * muteness, busy answers, send failures and noise.
 */
#include "tools/modemsim/ModemSimEngine.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace modemsim {
namespace {

// A command line longer than this is answered with ERROR; feedCommandByte keeps at most one
// character more, so the excess is still seen.
constexpr std::size_t IC_MAXCOMMANDLINE = 560;
// Twice 177 octets, 354 hex digits; feedPduByte refuses a PDU with more digits with +CMS ERROR:
// 304.
constexpr std::size_t IC_MAXPDUDIGITS = std::size_t{2} * (1 + 12 + 164);
// Ctrl-Z ends PDU entry and submits, while ESC cancels it; in command state both are ignored.
constexpr char IC_CTRLZ = 0x1A;
constexpr char IC_ESC = 0x1B;

const char* const SC_SIMLOCKED = "+CMS ERROR: 311"; // SIM PIN required
const char* const SC_BADPDUPARAM = "+CMS ERROR: 304";
const char* const SC_NOTALLOWED = "+CMS ERROR: 302";
const char* const SC_BADINDEX = "+CMS ERROR: 321";
const char* const SC_WRONGPIN = "+CME ERROR: 16";

// Lines a real line picks up now and then: unsolicited reports and noise.
constexpr std::array<const char*, 4> IC_NOISE{"+CREG: 1", "^RSSI:17", "\x7f\x01#~~#\x02\xfe",
                                              "+CGREG: 0"};

// Passes each char as unsigned char, since toupper is undefined for negative values other than
// EOF.
std::string upper(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return result;
}

bool startsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

std::string_view trim(std::string_view aText) {
  while (!aText.empty() && std::isspace(static_cast<unsigned char>(aText.front()))) {
    aText.remove_prefix(1);
  }
  while (!aText.empty() && std::isspace(static_cast<unsigned char>(aText.back()))) {
    aText.remove_suffix(1);
  }
  return aText;
}

bool parseInt(std::string_view aText, int& aValue) {
  return tryParseInteger(trim(aText), aValue);
}

// Splits at every comma and trims each part; quotes are not honoured. "1, ,2" gives "1", "" and
// "2", and an empty text gives one empty part.
std::vector<std::string_view> splitArgs(std::string_view aText) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto comma = aText.find(',', start);
    parts.push_back(trim(aText.substr(start, comma - start)));
    if (comma == std::string_view::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

// Works like splitArgs but with ';'; it splits the list of refused AT+CNMI settings.
std::vector<std::string_view> splitAtSemicolon(std::string_view aText) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto semicolon = aText.find(';', start);
    parts.push_back(trim(aText.substr(start, semicolon - start)));
    if (semicolon == std::string_view::npos) {
      return parts;
    }
    start = semicolon + 1;
  }
}

// The groups of a test answer such as "(0-2),(0,1),(0)": the values each group allows.
std::vector<std::vector<int>> offeredGroups(std::string_view aOffer) {
  // For example, "(0-2),(0,1)" gives {0,1,2} and {0,1}. An item that does not parse is skipped, a
  // range adds at most 64 values, and the long long counter cannot overflow when high is the
  // largest int.
  std::vector<std::vector<int>> groups;
  std::size_t i = 0;
  while ((i = aOffer.find('(', i)) != std::string_view::npos) {
    const auto close = aOffer.find(')', i);
    if (close == std::string_view::npos) {
      break;
    }
    std::vector<int> values;
    for (const auto item : splitArgs(aOffer.substr(i + 1, close - i - 1))) {
      const auto dash = item.find('-');
      int low = 0;
      int high = 0;
      if (!parseInt(item.substr(0, dash), low)) {
        continue;
      }
      high = low;
      if (dash != std::string_view::npos && !parseInt(item.substr(dash + 1), high)) {
        continue;
      }
      for (long long v = low; v <= high && v - low < 64; ++v) {
        values.push_back(static_cast<int>(v));
      }
    }
    groups.push_back(std::move(values));
    i = close + 1;
  }
  return groups;
}

// Unquotes and upper-cases, so "\"sm\"" yields "SM" and true; aName is written even when the name
// then is not one of the four.
bool unquoteStorage(std::string_view aArg, std::string& aName) {
  if (aArg.size() < 2 || aArg.front() != '"' || aArg.back() != '"') {
    return false;
  }
  aName = upper(aArg.substr(1, aArg.size() - 2));
  return aName == "SM" || aName == "ME" || aName == "MT" || aName == "SR";
}

} // namespace

TModemSimEngine::TModemSimEngine(TModemSimOptions aOptions) : fOptions(std::move(aOptions)) {
  // Sizes are clamped to 1..255 slots for the SIM store and 0..255 for the phone store, and the
  // report store gets as many slots as the SIM store. With 0 phone slots, "ME" falls back to the
  // SIM store.
  fOptions.StorageSize = std::clamp(fOptions.StorageSize, 1, 255);
  fOptions.PhoneStorageSize = std::clamp(fOptions.PhoneStorageSize, 0, 255);
  fStorage.resize(static_cast<std::size_t>(fOptions.StorageSize));
  fPhoneStorage.resize(static_cast<std::size_t>(fOptions.PhoneStorageSize));
  fReportStorage.resize(static_cast<std::size_t>(fOptions.StorageSize));
  fBusyLeft = fOptions.SimBusyAnswers;
  fPinAttemptsLeft = fOptions.PinAttempts;
  fService = fOptions.MessageService;
}

void TModemSimEngine::log(const std::string& aLine) {
  if (OnLog) {
    OnLog(aLine);
  }
}

// Resets only the session settings. Stored messages, pending deliveries, the selected stores, the
// PIN attempt count and the counters survive, while the PIN must be entered again.
void TModemSimEngine::powerCycle() {
  fState = stCommand;
  fEcho = true;
  fPinEntered = false;
  fCnmiMode = 0;
  fCnmiMt = 0;
  fCnmiDs = 0;
  fCopsFormat = 0;
  fIndication = 0;
  fBusyLeft = fOptions.SimBusyAnswers;
  fAwaitingAck = false;
  fService = fOptions.MessageService;
  fLine.clear();
  fPduText.clear();
  log("POWER-CYCLE");
}

// Bytes are dispatched one at a time by state, so in a chunk holding "AT+CMGS=20\r" followed by
// PDU digits, the bytes after the CR already go to PDU entry.
std::vector<TSimOutput> TModemSimEngine::feed(std::string_view aBytes) {
  std::vector<TSimOutput> out;
  for (char c : aBytes) {
    if (fState == stPduEntry) {
      feedPduByte(c, out);
    } else {
      feedCommandByte(c, out);
    }
  }
  // Mute discards all output, echo included, although the bytes were still processed.
  if (fOptions.Mute) {
    out.clear();
  }
  return out;
}

void TModemSimEngine::feedCommandByte(char c, std::vector<TSimOutput>& aOut) {
  if (fEcho && !fOptions.Mute) {
    // Echo joins the last chunk only when that chunk has no delay, so an echoed byte never waits
    // behind a delayed answer.
    if (aOut.empty() || aOut.back().DelayMs != 0) {
      aOut.push_back({});
    }
    aOut.back().Bytes += c;
  }
  switch (c) {
  case '\r':
    executeLine(fLine, aOut);
    fLine.clear();
    return;
  case '\n':
  case IC_CTRLZ:
  case IC_ESC:
    return;
  case '\b':
    if (!fLine.empty()) {
      fLine.pop_back();
    }
    return;
  default:
    // Stops at 561 characters; executeLine then finds the line too long and answers ERROR.
    if (fLine.size() <= IC_MAXCOMMANDLINE) {
      fLine += c; // one more than the limit marks the line as too long
    }
  }
}

// Ctrl-Z and ESC are not echoed. Every other byte is echoed, blanks and line ends included, but
// only the rest count as PDU digits.
void TModemSimEngine::feedPduByte(char c, std::vector<TSimOutput>& aOut) {
  if (c == IC_CTRLZ) {
    fState = stCommand;
    submit(aOut);
    return;
  }
  if (c == IC_ESC) {
    fState = stCommand;
    log("PDU-CANCELLED " + fPduText);
    fPduText.clear();
    // Cancelling answers with a default-constructed reply.
    emit(TReply{}, aOut);
    return;
  }
  if (fEcho) {
    if (aOut.empty() || aOut.back().DelayMs != 0) {
      aOut.push_back({});
    }
    aOut.back().Bytes += c;
  }
  if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
    return;
  }
  fPduText += c;
  // On overflow, entry ends with +CMS ERROR: 304, and any remaining digits are then read as
  // command bytes.
  if (fPduText.size() > IC_MAXPDUDIGITS) {
    fState = stCommand;
    log("PDU-TOO-LONG");
    fPduText.clear();
    TReply reply;
    reply.Final = SC_BADPDUPARAM;
    emit(reply, aOut);
  }
}

void TModemSimEngine::executeLine(const std::string& aLine, std::vector<TSimOutput>& aOut) {
  const std::string_view line = trim(aLine);
  // The comparison ignores case, so "at" works; a blank line is dropped without a log line.
  if (line.size() < 2 || upper(line.substr(0, 2)) != "AT") {
    if (!line.empty()) {
      log("NOISE " + std::string(line));
    }
    return; // a modem waits for "AT" and ignores everything else
  }
  log((fOptions.Mute ? "CMD-IGNORED " : "CMD ") + std::string(line));
  if (fOptions.Mute) {
    return;
  }
  TReply reply;
  // Compares the trimmed line, so trailing blanks that pushed fLine past the limit do not count.
  if (line.size() > IC_MAXCOMMANDLINE) {
    reply.Final = "ERROR";
    emit(reply, aOut);
    return;
  }
  executeCommands(line.substr(2), reply);
  // AT+CMGS switched to PDU entry, so instead of a final result the prompt goes out after
  // PromptDelayMs, followed once by a URC queued for after the prompt. With NoPrompt, nothing is
  // sent.
  if (fState == stPduEntry) {
    if (!fOptions.NoPrompt) {
      aOut.push_back({fOptions.PromptDelayMs, "\r\n> "});
      if (!fUrcAfterPrompt.empty()) {
        aOut.push_back({0, "\r\n" + fUrcAfterPrompt + "\r\n"});
        log("URC " + fUrcAfterPrompt);
        fUrcAfterPrompt.clear();
      }
    }
    return;
  }
  emit(reply, aOut);
  // The restart comes after the reply is emitted, so the OK goes out before the power cycle; RDY
  // follows 500 ms later.
  if (fRestartAsked) {
    fRestartAsked = false;
    powerCycle();
    aOut.push_back({500, "\r\nRDY\r\n"}); // back after its restart
  }
}

// For example, "E0V1+CMEE=1;+CPIN?" runs E0, V1, +CMEE=1 and +CPIN?. An extended command runs to
// the next ';', and a basic one is a letter, or '&' and a letter, plus digits, '=' and '?'. The
// loop ends when a command enters PDU entry, ignoring the rest.
void TModemSimEngine::executeCommands(std::string_view aBody, TReply& aReply) {
  std::string_view body = aBody;
  while (!body.empty() && fState == stCommand) {
    if (body.front() == ';' || body.front() == ' ') {
      body.remove_prefix(1);
      continue;
    }
    bool ok = false;
    if (body.front() == '+' || body.front() == '^') {
      const auto end = body.find(';');
      ok = executeExtended(body.substr(0, end), aReply);
      body = end == std::string_view::npos ? std::string_view() : body.substr(end);
    } else {
      std::size_t length = body.front() == '&' ? 2 : 1;
      while (length < body.size() && (std::isdigit(static_cast<unsigned char>(body[length])) ||
                                      body[length] == '=' || body[length] == '?')) {
        ++length;
      }
      // A lone "&" gives length 2 against size 1 and fails here instead of reading past the end.
      ok = length <= body.size() && executeBasic(body.substr(0, length), aReply);
      body.remove_prefix(std::min(length, body.size()));
    }
    // The first failure ends the line. A specific Final such as a CMS error is kept, otherwise OK
    // becomes ERROR, and info from earlier commands is dropped.
    if (!ok) {
      if (aReply.Final == "OK") {
        aReply.Final = "ERROR";
      }
      aReply.Info.clear();
      return;
    }
  }
}

bool TModemSimEngine::executeBasic(std::string_view aCommand, TReply& aReply) {
  const std::string command = upper(aCommand);
  const char letter = command.front();
  const std::string_view value = std::string_view(command).substr(1);
  switch (letter) {
  case 'E':
    // "E" alone turns echo off, like "E0".
    if (value.empty() || value == "0" || value == "1") {
      fEcho = value == "1";
      return true;
    }
    return false;
  // Z resets echo and the indication settings even when its value is not 0, but then reports
  // failure.
  case 'Z':
    fEcho = true;
    fCnmiMode = 0;
    fCnmiMt = 0;
    fCnmiDs = 0;
    fIndication = 0;
    return value.empty() || value == "0";
  case 'I':
    aReply.Info += "\r\n" + fOptions.Vendor + " " + fOptions.Model + "\r\n";
    return true;
  case 'V':
  case 'Q':
  case 'X':
  case 'H':
  case 'S':
    return true; // accepted and without effect here
  case '&':
    // Only &F, &W, &C and &D are known; any digits after them are ignored.
    return command.size() >= 2 &&
           (command[1] == 'F' || command[1] == 'W' || command[1] == 'C' || command[1] == 'D');
  default:
    return false;
  }
}

bool TModemSimEngine::executeExtended(std::string_view aCommand, TReply& aReply) {
  const std::string command = upper(aCommand);
  // The name is upper-cased up to the first '=' or '?', and the args start with that character:
  // "+cpin=\"1234\"" gives name "+CPIN" and args "=\"1234\"".
  const auto split = command.find_first_of("=?");
  const std::string name = command.substr(0, split);
  // The arguments keep their case: a PIN or a storage name is passed as written.
  const std::string_view args =
      split == std::string::npos ? std::string_view() : aCommand.substr(split);
  if (name == "+CPIN") {
    return cmdCpin(args, aReply);
  }
  if (name == "+CGMI" || name == "+GMI") {
    return answerValue(fOptions.Vendor, args, aReply);
  }
  if (name == "+CGMM" || name == "+GMM") {
    return answerValue(fOptions.Model, args, aReply);
  }
  if (name == "+CGSN" || name == "+GSN") {
    return answerValue(fOptions.SerialNumber, args, aReply);
  }
  if (name == "+CSQ") {
    return cmdCsq(args, aReply);
  }
  // Only the read form answers here; other +CREG forms reach the accept-all case below.
  if (name == "+CREG" && args == "?") {
    aReply.Info += "\r\n+CREG: 0," + std::to_string(fOptions.Registration) + "\r\n";
    return true;
  }
  if (name == "+COPS") {
    return cmdCops(args, aReply);
  }
  if (name == "+CSCS" && args == "=?") {
    aReply.Info += "\r\n+CSCS: (\"GSM\",\"IRA\",\"UCS2\")\r\n";
    return true;
  }
  if (name == "+CMEE" || name == "+CREG" || name == "+CSCS") {
    return true;
  }
  if (name == "+CSMS") {
    return cmdCsms(args, aReply);
  }
  if (name == "+CIMI") {
    return cmdCimi(args, aReply);
  }
  if (name == "+CPINR") {
    return cmdCpinr(aReply);
  }
  if (name == "+CFUN") {
    return cmdCfun(args, aReply);
  }
  if (name == "+CUSD") {
    return cmdCusd(args, aReply);
  }
  if (name == "+CNMA") {
    return cmdCnma(aReply);
  }
  if (name == "+CNMI") {
    return cmdCnmi(args, aReply);
  }
  if (name == "+CMGF") {
    return cmdCmgf(args, aReply);
  }
  return executeMessageCommand(name, args, aReply);
}

bool TModemSimEngine::executeMessageCommand(const std::string& aName, std::string_view aArgs,
                                            TReply& aReply) {
  // These five are refused with 311 while the SIM is locked. Any other unknown name returns false,
  // and the line ends in ERROR.
  const bool smsCommand = aName == "+CPMS" || aName == "+CMGL" || aName == "+CMGR" ||
                          aName == "+CMGD" || aName == "+CMGS";
  if (smsCommand && simLocked()) {
    aReply.Final = SC_SIMLOCKED;
    return false;
  }
  if (aName == "+CPMS") {
    return cmdCpms(aArgs, aReply);
  }
  if (aName == "+CMGL") {
    return cmdCmgl(aArgs, aReply);
  }
  if (aName == "+CMGR") {
    return cmdCmgr(aArgs, aReply);
  }
  if (aName == "+CMGD") {
    return cmdCmgd(aArgs, aReply);
  }
  if (aName == "+CMGS") {
    return cmdCmgs(aArgs, aReply);
  }
  return false;
}

// The value is added even with arguments, but false then drops it, since executeCommands clears
// Info on failure.
bool TModemSimEngine::answerValue(const std::string& aValue, std::string_view aArgs,
                                  TReply& aReply) {
  aReply.Info += "\r\n" + aValue + "\r\n";
  return aArgs.empty();
}

bool TModemSimEngine::cmdCsq(std::string_view aArgs, TReply& aReply) {
  aReply.Info += aArgs == "=?" ? "\r\n+CSQ: (0-31,99),(0-7,99)\r\n"
                               : "\r\n+CSQ: " + std::to_string(fOptions.Signal) + ",99\r\n";
  return aArgs.empty() || aArgs == "=?";
}

// Service 1 is accepted only when phase2Plus() holds; anything else, including a missing '=', gets
// error 303.
bool TModemSimEngine::cmdCsms(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "?") {
    aReply.Info += "\r\n+CSMS: " + std::to_string(fService) + ",1,1,1\r\n";
    return true;
  }
  if (aArgs == "=?") {
    aReply.Info += phase2Plus() ? "\r\n+CSMS: (0,1)\r\n" : "\r\n+CSMS: (0)\r\n";
    return true;
  }
  int service = -1;
  if (!startsWith(aArgs, "=") || !parseInt(aArgs.substr(1), service) || service < 0 ||
      service > (phase2Plus() ? 1 : 0)) {
    aReply.Final = "+CMS ERROR: 303"; // operation not supported
    return false;
  }
  fService = service;
  aReply.Info += "\r\n+CSMS: 1,1,1\r\n";
  return true;
}

bool TModemSimEngine::cmdCimi(std::string_view aArgs, TReply& aReply) {
  if (simLocked()) {
    aReply.Final = "+CME ERROR: 11"; // SIM PIN required
    return false;
  }
  aReply.Info += "\r\n" + fOptions.Imsi + "\r\n";
  return aArgs.empty();
}

bool TModemSimEngine::cmdCmgf(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "?") {
    aReply.Info += "\r\n+CMGF: 0\r\n";
    return true;
  }
  if (aArgs == "=0") {
    return true;
  }
  aReply.Final = "+CMS ERROR: 303"; // text mode is not supported
  return false;
}

bool TModemSimEngine::cmdCpin(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "?") {
    // Busy answers are counted together with AT+CPMS: the first SimBusyAnswers of them answer
    // busy.
    if (answersBusy("+CME ERROR: 14", aReply)) {
      return false;
    }
    aReply.Info += pukRequired() ? "\r\n+CPIN: SIM PUK\r\n"
                   : simLocked() ? "\r\n+CPIN: SIM PIN\r\n"
                                 : "\r\n+CPIN: READY\r\n";
    aReply.NoFinal = fOptions.CpinWithoutOk;
    return true;
  }
  if (!startsWith(aArgs, "=")) {
    return false;
  }
  std::string pin(trim(aArgs.substr(1)));
  // Surrounding quotes are removed, so "=\"1234\"" and "=1234" give the same PIN.
  if (pin.size() >= 2 && pin.front() == '"' && pin.back() == '"') {
    pin = pin.substr(1, pin.size() - 2);
  }
  // The checks run in order: no PIN asked gives 3, PUK needed gives 12, and only then is the PIN
  // compared.
  if (!simLocked()) {
    aReply.Final = "+CME ERROR: 3"; // operation not allowed: no PIN is asked for
    return false;
  }
  if (pukRequired()) {
    aReply.Final = "+CME ERROR: 12"; // SIM PUK required
    return false;
  }
  // Each wrong PIN costs one attempt, and a right one restores the full count.
  if (pin != fOptions.Pin) {
    --fPinAttemptsLeft;
    log("WRONG-PIN " + std::to_string(fPinAttemptsLeft) + " left");
    aReply.Final = SC_WRONGPIN;
    return false;
  }
  fPinAttemptsLeft = fOptions.PinAttempts;
  fPinEntered = true;
  aReply.DelayMs = fOptions.PinDelayMs; // SIMs take their time to check a PIN
  return true;
}

bool TModemSimEngine::cmdCpms(std::string_view aArgs, TReply& aReply) {
  if (answersBusy("+CMS ERROR: 302", aReply)) {
    return false;
  }
  // Gives "used,total" for a store, e.g. "2,10" when 2 of 10 slots hold a message.
  auto counts = [&](const std::string& aName) {
    const auto indexes = indexesOf(aName);
    const auto used = std::count_if(indexes.begin(), indexes.end(),
                                    [&](int aIndex) { return slotAt(aName, aIndex)->has_value(); });
    return std::to_string(used) + "," + std::to_string(indexes.size());
  };
  if (aArgs == "?") {
    aReply.Info += "\r\n+CPMS: ";
    for (std::size_t i = 0; i < fStorageNames.size(); ++i) {
      aReply.Info += (i == 0 ? "\"" : ",\"") + fStorageNames[i] + "\"," + counts(fStorageNames[i]);
    }
    aReply.Info += "\r\n";
    return true;
  }
  if (aArgs == "=?") {
    std::string offer;
    for (const auto name : splitArgs(fOptions.Stores)) {
      offer += (offer.empty() ? "\"" : ",\"") + std::string(name) + "\"";
    }
    // "SR" is offered in the first group only, the one messages are read from.
    aReply.Info += "\r\n+CPMS: (" + offer + ",\"SR\"),(" + offer + "),(" + offer + ")\r\n";
    return true;
  }
  if (!startsWith(aArgs, "=")) {
    return false;
  }
  const auto parts = splitArgs(aArgs.substr(1));
  // Fewer than three names leave the rest unchanged. The names are taken over only after every one
  // has passed, so a bad second name changes nothing.
  std::array<std::string, 3> names = fStorageNames;
  if (parts.size() > names.size()) {
    aReply.Final = SC_NOTALLOWED;
    return false;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Reports are read from "SR" only.
    if (!unquoteStorage(parts[i], names[i]) ||
        !(storeAccepted(names[i]) || (i == 0 && names[i] == "SR"))) {
      aReply.Final = SC_NOTALLOWED;
      return false;
    }
  }
  fStorageNames = names;
  aReply.Info +=
      "\r\n+CPMS: " + counts(names[0]) + "," + counts(names[1]) + "," + counts(names[2]) + "\r\n";
  return true;
}

void TModemSimEngine::smsListEntry(int aIndex, const TStoredSms& aSms, const char* aHeader,
                                   TReply& aReply) {
  // A negative TPDU length shows as 0, and aIndex -1 leaves out the index, as the AT+CMGR answer
  // has none. Info starts with one CRLF however many entries follow.
  const int length = std::max(tpduLength(aSms.Pdu), 0);
  if (aReply.Info.empty()) {
    aReply.Info = "\r\n";
  }
  aReply.Info += std::string(aHeader);
  if (aIndex >= 0) {
    aReply.Info += std::to_string(aIndex) + ",";
  }
  aReply.Info += std::to_string(aSms.Status) + ",," + std::to_string(length) + "\r\n";
  aReply.Info += aSms.Pdu + "\r\n";
}

bool TModemSimEngine::cmdCmgl(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "=?") {
    aReply.Info += "\r\n+CMGL: (0-4)\r\n";
    return true;
  }
  // Without arguments, only unread messages (status 0) are listed; status 4 lists all.
  int status = 0;
  if (!aArgs.empty() &&
      (!startsWith(aArgs, "=") || !parseInt(aArgs.substr(1), status) || status < 0 || status > 4)) {
    aReply.Final = SC_BADPDUPARAM;
    return false;
  }
  // ListingHangs answers nothing at all, not even a final result.
  if (fOptions.ListingHangs) {
    log("LIST-HANGS");
    aReply.Silent = true;
    return true;
  }
  for (const int index : indexesOf(fStorageNames[0])) {
    auto& slot = *slotAt(fStorageNames[0], index);
    if (slot && (status == 4 || slot->Status == status)) {
      smsListEntry(index, *slot, "+CMGL: ", aReply);
      // Listing marks an unread message as read after its entry was written with the old status.
      if (slot->Status == 0) {
        slot->Status = 1;
      }
    }
  }
  return true;
}

bool TModemSimEngine::cmdCmgr(std::string_view aArgs, TReply& aReply) {
  int index = 0;
  if (!startsWith(aArgs, "=") || !parseInt(aArgs.substr(1), index)) {
    aReply.Final = SC_BADPDUPARAM;
    return false;
  }
  // An index outside the store gives 321, and an empty slot answers OK with no entry.
  auto* slot = slotAt(fStorageNames[0], index);
  if (slot == nullptr) {
    aReply.Final = SC_BADINDEX;
    return false;
  }
  if (*slot) {
    smsListEntry(-1, **slot, "+CMGR: ", aReply);
    (*slot)->Status = 1;
  }
  return true;
}

bool TModemSimEngine::cmdCmgd(std::string_view aArgs, TReply& aReply) {
  const auto indexes = indexesOf(fStorageNames[0]);
  if (aArgs == "=?") {
    aReply.Info += "\r\n+CMGD: (" + std::to_string(firstIndex()) + "-" +
                   std::to_string(firstIndex() + static_cast<int>(indexes.size()) - 1) +
                   "),(0-4)\r\n";
    return true;
  }
  const auto parts =
      startsWith(aArgs, "=") ? splitArgs(aArgs.substr(1)) : std::vector<std::string_view>{};
  int index = 0;
  int flag = 0;
  // Takes one or two arguments: the index and an optional flag from 0 to 4.
  if (parts.empty() || parts.size() > 2 || !parseInt(parts[0], index) ||
      (parts.size() == 2 && (!parseInt(parts[1], flag) || flag < 0 || flag > 4))) {
    aReply.Final = SC_BADPDUPARAM;
    return false;
  }
  // The index is checked only with flag 0; other flags do not use it to choose slots.
  if (flag == 0 && slotAt(fStorageNames[0], index) == nullptr) {
    aReply.Final = SC_BADINDEX;
    return false;
  }
  // The injected failure applies with any flag when the index matches; slot 0 disables it.
  if (index == fOptions.FailDeleteSlot && index != 0) {
    log("DELETE-FAILED " + std::to_string(index));
    aReply.Final = "ERROR";
    return false;
  }
  for (const int candidate : indexes) {
    auto& slot = *slotAt(fStorageNames[0], candidate);
    // Flag 0 deletes the given index and 4 deletes every message, while 1, 2 and 3 all delete the
    // read ones (status 1).
    const bool chosen = flag == 0 ? candidate == index : slot && (flag == 4 || slot->Status == 1);
    if (chosen && slot) {
      slot.reset();
      log("DELETED " + std::to_string(candidate));
    }
  }
  return true;
}

bool TModemSimEngine::cmdCmgs(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "=?") {
    return true;
  }
  int length = 0;
  // The length must be 1 to 164; it is kept in fPduLength for the check in submit.
  if (!startsWith(aArgs, "=") || !parseInt(aArgs.substr(1), length) || length < 1 || length > 164) {
    aReply.Final = SC_BADPDUPARAM;
    return false;
  }
  // NoPrompt accepts the command but answers nothing and stays in command state.
  if (fOptions.NoPrompt) {
    log("NO-PROMPT");
    aReply.Silent = true;
    return true;
  }
  fPduLength = length;
  fPduText.clear();
  fState = stPduEntry;
  return true;
}

// Checks run in this order: malformed PDU, per-number failure, every-k failure, no answer,
// success. fSendCount counts every submit, rejected ones too, so with FailEvery 3 the third submit
// fails even if the second was malformed.
void TModemSimEngine::submit(std::vector<TSimOutput>& aOut) {
  const std::string pdu = upper(fPduText);
  fPduText.clear();
  ++fSendCount;
  log("PDU " + std::to_string(fPduLength) + " " + pdu);
  TReply reply;
  reply.DelayMs = fOptions.SendDelayMs;
  if (checkSubmitPdu(pdu, fPduLength) != scOk) {
    log("PDU-REJECTED");
    reply.Final = SC_BADPDUPARAM;
    // Rejections come at once, without SendDelayMs.
    reply.DelayMs = 0;
  } else if (const std::string refusal = fOptions.SubmitFailures.answerFor(pdu); !refusal.empty()) {
    log("SEND-FAILED " + refusal);
    reply.Final = refusal;
  } else if (fOptions.FailEvery > 0 && fSendCount % fOptions.FailEvery == 0) {
    log("SEND-FAILED " + fOptions.FailAnswer);
    reply.Final = fOptions.FailAnswer;
  } else if (fOptions.NoSendAnswer) {
    log("SEND-UNANSWERED");
    reply.Silent = true;
  } else {
    ++fSubmitted;
    fLastSubmittedPdu = pdu;
    reply.Info = "\r\n+CMGS: " + std::to_string(fMessageReference) + "\r\n";
    // The report gets the reference before it is advanced; references run from 0 to 255 and then
    // wrap to 0.
    scheduleReport(pdu);
    fMessageReference = (fMessageReference + 1) % 256;
  }
  emit(reply, aOut);
}

void TModemSimEngine::emit(const TReply& aReply, std::vector<TSimOutput>& aOut) {
  if (aReply.Silent || fOptions.Mute) {
    return;
  }
  TSimOutput output;
  output.DelayMs = aReply.DelayMs;
  ++fAnswerCount;
  // Every GarbageEvery-th answer starts with a noise line. With GarbageEvery 2, answers 2, 4 and 6
  // take IC_NOISE entries 1, 2 and 3, counted from 0.
  if (fOptions.GarbageEvery > 0 && fAnswerCount % fOptions.GarbageEvery == 0) {
    output.Bytes +=
        "\r\n" + std::string(IC_NOISE[(fAnswerCount / fOptions.GarbageEvery) % IC_NOISE.size()]) +
        "\r\n";
  }
  std::string info = aReply.Info;
  // The URC goes after the first info line. For "\r\n+CSQ: 20,99\r\n", the line end found from
  // position 2 is the last one, so the URC sits just before the final result. Without such a line
  // end, the URC waits for a later answer.
  if (!fUrcInAnswer.empty() && info.size() > 2) {
    const auto firstLineEnd = info.find("\r\n", 2);
    if (firstLineEnd != std::string::npos) {
      info.insert(firstLineEnd + 2, fUrcInAnswer + "\r\n");
      log("URC " + fUrcInAnswer);
      fUrcInAnswer.clear();
    }
  }
  output.Bytes += info;
  // NoFinal leaves out the final result, as AT+CPIN? does with CpinWithoutOk.
  if (!aReply.NoFinal) {
    output.Bytes += "\r\n" + aReply.Final + "\r\n";
  }
  aOut.push_back(std::move(output));
  // Later goes as its own chunk after the final result, e.g. the next held line after AT+CNMA or a
  // USSD answer.
  if (!aReply.Later.empty()) {
    aOut.push_back({0, aReply.Later});
  }
  storePending(aOut); // a deletion may have freed a slot for a waiting SMS
}

// One URC is kept per place; a new one replaces an unsent one.
void TModemSimEngine::injectUnsolicited(TUrcPlace aPlace, const std::string& aText) {
  (aPlace == upAfterPrompt ? fUrcAfterPrompt : fUrcInAnswer) = aText;
}

bool TModemSimEngine::cmdCnmi(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "=?") {
    aReply.Info += "\r\n+CNMI: " + fOptions.CnmiOffer + "\r\n";
    return true;
  }
  if (aArgs == "?") {
    aReply.Info +=
        "\r\n+CNMI: " + std::to_string(fCnmiMode) + "," + std::to_string(fCnmiMt) + ",0,0,0\r\n";
    return true;
  }
  if (!startsWith(aArgs, "=")) {
    return false;
  }
  const auto values = splitArgs(aArgs.substr(1));
  // Each value given must be in the offered group at its position. With the offer
  // "(0-2),(0-3),(0),(0-2),(0)", "=2,1" sets mode 2 and mt 1 with the rest 0, while "=3" fails.
  const auto offered = offeredGroups(fOptions.CnmiOffer);
  std::array<int, 5> setting{0, 0, 0, 0, 0};
  if (values.size() > setting.size()) {
    aReply.Final = "+CMS ERROR: 303";
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (trim(values[i]).empty()) {
      continue; // left out: stays 0
    }
    if (!parseInt(values[i], setting[i]) || i >= offered.size() ||
        std::find(offered[i].begin(), offered[i].end(), setting[i]) == offered[i].end()) {
      aReply.Final = "+CMS ERROR: 303"; // operation not supported
      return false;
    }
  }
  std::string given;
  // The refused list is compared with the values as parsed, so "=2, 01" matches a refused "2,1".
  for (std::size_t i = 0; i < values.size(); ++i) {
    given += (i == 0 ? "" : ",") + std::to_string(setting[i]);
  }
  for (const auto refused : splitAtSemicolon(fOptions.CnmiRefused)) {
    if (!refused.empty() && refused == given) {
      log("CNMI-REFUSED " + given);
      aReply.Final = "+CMS ERROR: 303";
      return false;
    }
  }
  fCnmiMode = setting[0];
  fCnmiMt = setting[1];
  fCnmiDs = setting[3];
  // Indication 0 stores messages silently, 1 stores them with +CMTI, and 2 sends them on the line
  // as +CMT; mode 0 gives 0 whatever mt is.
  fIndication = fCnmiMode == 0 ? 0 : fCnmiMt == 1 ? 1 : fCnmiMt >= 2 ? 2 : 0;
  return true;
}

bool TModemSimEngine::deliverPdu(const std::string& aPdu, std::string& aError,
                                 std::vector<TSimOutput>& aOutputs) {
  std::vector<std::uint8_t> bytes;
  // Only hex of even length is accepted, at most 400 digits.
  if (aPdu.empty() || !fromHex(aPdu, bytes)) {
    aError = "PDU must be an even count of hex digits";
    return false;
  }
  if (aPdu.size() > std::size_t{2} * 200) {
    aError = "PDU too long";
    return false;
  }
  // When muted, indication 2 is not used and the message is stored instead.
  if (fIndication == 2 && !fOptions.Mute) {
    // Routed to the line instead of the storage, as AT+CNMI asked.
    const std::string pdu = upper(aPdu);
    forwardDirect("+CMT: ," + std::to_string(std::max(tpduLength(pdu), 0)) + "\r\n" + pdu,
                  aOutputs);
    log("DELIVERED " + pdu);
    return true;
  }
  // A message that finds no free slot stays in fPending. emit calls storePending after every
  // answer, so it is stored once a deletion frees a slot.
  fPending.push_back(upper(aPdu));
  storePending(aOutputs);
  if (fPending.empty()) {
    fFullNoticeGiven = false;
  } else if (fOptions.StoreFullNotice && !fFullNoticeGiven && !fOptions.Mute) {
    // Said once when a message finds the store full; nothing more arrives until it is emptied.
    aOutputs.push_back({0, "\r\n+CMS ERROR: 322\r\n"});
    log("STORE-FULL");
    fFullNoticeGiven = true;
  }
  return true;
}

// Fills the lowest free index of the receive store with the oldest pending message first, with
// status 0 (unread). +CMTI is sent only with indication 1.
void TModemSimEngine::storePending(std::vector<TSimOutput>& aOut) {
  const std::string store = receiveStore();
  while (!fPending.empty()) {
    int index = -1;
    for (const int candidate : indexesOf(store)) {
      if (!slotAt(store, candidate)->has_value()) {
        index = candidate;
        break;
      }
    }
    if (index < 0) {
      return;
    }
    *slotAt(store, index) = TStoredSms{0, fPending.front()};
    fPending.pop_front();
    log("STORED " + std::to_string(index) + " " + (*slotAt(store, index))->Pdu);
    if (fIndication == 1 && !fOptions.Mute) {
      aOut.push_back({0, "\r\n+CMTI: \"" + store + "\"," + std::to_string(index) + "\r\n"});
    }
  }
}

// ---- stores

bool TModemSimEngine::storeAccepted(const std::string& aName) const {
  for (const auto name : splitArgs(fOptions.Stores)) {
    if (upper(name) == aName) {
      return true;
    }
  }
  return false;
}

TModemSimEngine::TStore* TModemSimEngine::physicalStore(const std::string& aName) {
  // "MT" is resolved in indexesOf and slotAt; here it would mean the SIM store.
  if (aName == "ME" && !fPhoneStorage.empty()) {
    return &fPhoneStorage;
  }
  if (aName == "SR") {
    return &fReportStorage;
  }
  return &fStorage; // "SM", and "ME" without slots of its own
}

std::vector<int> TModemSimEngine::indexesOf(const std::string& aName) {
  // "MT" spans the SIM slots followed by the phone slots.
  const std::size_t count =
      aName == "MT" ? fStorage.size() + fPhoneStorage.size() : physicalStore(aName)->size();
  std::vector<int> indexes;
  for (std::size_t i = 0; i < count; ++i) {
    indexes.push_back(firstIndex() + static_cast<int>(i));
  }
  return indexes;
}

std::optional<TStoredSms>* TModemSimEngine::slotAt(const std::string& aName, int aIndex) {
  // With 10 SIM and 5 phone slots and firstIndex() returning 1, MT index 12 is position 11, which
  // is phone slot position 1. Index 0 or 16 gives nullptr.
  const int position = aIndex - firstIndex();
  if (position < 0) {
    return nullptr;
  }
  auto at = [&](TStore& aStore, std::size_t aPosition) -> std::optional<TStoredSms>* {
    return aPosition < aStore.size() ? &aStore[aPosition] : nullptr;
  };
  const auto index = static_cast<std::size_t>(position);
  if (aName == "MT") {
    return index < fStorage.size() ? &fStorage[index] : at(fPhoneStorage, index - fStorage.size());
  }
  return at(*physicalStore(aName), index);
}

std::string TModemSimEngine::receiveStore() const {
  // The ReceiveStore option takes precedence over the third name chosen with AT+CPMS.
  return fOptions.ReceiveStore.empty() ? fStorageNames[2] : upper(fOptions.ReceiveStore);
}

// ---- notices handed over on the line, status reports, USSD, restart

void TModemSimEngine::forwardDirect(const std::string& aLine, std::vector<TSimOutput>& aOut) {
  if (fOptions.Mute) {
    return;
  }
  // Under service 1, only one forwarded line is unacknowledged at a time; later ones wait in
  // fHeldDirect in order.
  if (fService == 1 && fAwaitingAck) {
    fHeldDirect.push_back(aLine); // one at a time until AT+CNMA
    return;
  }
  fAwaitedRetries = 0;
  handOver(aLine, aOut);
}

void TModemSimEngine::handOver(const std::string& aLine, std::vector<TSimOutput>& aOut) {
  aOut.push_back({0, "\r\n" + aLine + "\r\n"});
  // Service 0 expects no acknowledgement, so nothing is awaited.
  fAwaitingAck = fService == 1;
  if (fAwaitingAck) {
    fAwaitedLine = aLine;
    ++fForwardCount;
  }
}

// Called when the awaited AT+CNMA did not come. The line is handed over again up to AckRetries
// times. After that, a +CMT message goes to the store, a +CDS report is dropped, and the next held
// line is handed over.
void TModemSimEngine::acknowledgementTimedOut(std::vector<TSimOutput>& aOutputs) {
  if (!fAwaitingAck) {
    return;
  }
  fAwaitingAck = false;
  if (fOptions.Mute) {
    return;
  }
  if (fAwaitedRetries < fOptions.AckRetries) {
    ++fAwaitedRetries;
    log("NOT-ACKNOWLEDGED handed over again");
    handOver(fAwaitedLine, aOutputs);
    return;
  }
  const auto pduStart = fAwaitedLine.find("\r\n");
  // The PDU is the second line of "+CMT: ,<length>\r\n<pdu>".
  const std::string pdu = pduStart == std::string::npos ? "" : fAwaitedLine.substr(pduStart + 2);
  if (startsWith(fAwaitedLine, "+CMT")) {
    // The network's retry ends in the store, announced as a message the modem stores.
    log("NOT-ACKNOWLEDGED stored");
    const int indication = fIndication;
    // Indication 1 is forced just for this store so the message is announced with +CMTI, then the
    // indication is restored.
    fIndication = 1;
    fPending.push_back(pdu);
    storePending(aOutputs);
    fIndication = indication;
  } else {
    log("NOT-ACKNOWLEDGED dropped");
  }
  if (!fHeldDirect.empty()) {
    const std::string next = fHeldDirect.front();
    fHeldDirect.pop_front();
    fAwaitedRetries = 0;
    handOver(next, aOutputs);
  }
}

bool TModemSimEngine::cmdCnma(TReply& aReply) {
  // Without an awaited line the answer is error 340. The next held line goes out after the OK
  // through Later and becomes the awaited one.
  if (!fAwaitingAck) {
    aReply.Final = "+CMS ERROR: 340"; // no acknowledgement expected
    return false;
  }
  fAwaitingAck = false;
  log("ACKNOWLEDGED");
  if (!fHeldDirect.empty()) {
    aReply.Later = "\r\n" + fHeldDirect.front() + "\r\n";
    fAwaitedLine = fHeldDirect.front();
    fAwaitedRetries = 0;
    fHeldDirect.pop_front();
    fAwaitingAck = true;
    ++fForwardCount;
  }
  return true;
}

void TModemSimEngine::scheduleReport(const std::string& aPdu) {
  std::vector<std::uint8_t> bytes;
  // The TPDU's first octet is read at 1 + bytes[0], so a PDU too short to hold it schedules
  // nothing.
  if (!fromHex(aPdu, bytes) || bytes.empty() || bytes.size() < 2u + bytes[0]) {
    return;
  }
  const bool asked = (bytes[1u + bytes[0]] & 0x20) != 0; // TP-SRR
  // ReportAll schedules a report even when the PDU does not ask for one.
  if (!asked && !fOptions.ReportAll) {
    return;
  }
  fNewReports.push_back({fOptions.ReportDelayMs, fMessageReference, submitDestination(aPdu)});
}

std::vector<TSimPendingReport> TModemSimEngine::takeNewReports() {
  std::vector<TSimPendingReport> reports;
  // Swapping hands the queue over and leaves it empty, so each report is taken once.
  reports.swap(fNewReports);
  return reports;
}

void TModemSimEngine::sendStatusReport(const TSimPendingReport& aReport, const TSmsTimestamp& aNow,
                                       std::vector<TSimOutput>& aOutputs) {
  std::string pdu;
  std::string error;
  // Both timestamps are aNow.
  if (!buildStatusReport(fOptions.Smsc, aReport.Reference, aReport.Recipient, aNow, aNow,
                         fOptions.ReportStatus, pdu, error)) {
    log("REPORT-FAILED " + error);
    return;
  }
  // ds 1 sends the report on the line as +CDS, subject to the same acknowledgement as +CMT, and ds
  // 2 stores it with +CDSI; any other value drops it.
  if (fCnmiDs == 1) {
    log("REPORT " + std::to_string(aReport.Reference) + " +CDS");
    forwardDirect("+CDS: " + std::to_string(std::max(tpduLength(pdu), 0)) + "\r\n" + pdu, aOutputs);
    return;
  }
  if (fCnmiDs != 2) {
    log("REPORT-DROPPED " + std::to_string(aReport.Reference));
    return;
  }
  // Any ReportStore other than "SM", in any case, means the report store "SR".
  const std::string store = upper(fOptions.ReportStore) == "SM" ? "SM" : "SR";
  // The first free slot takes the report; when all slots are taken, it is dropped.
  for (const int index : indexesOf(store)) {
    auto& slot = *slotAt(store, index);
    if (!slot) {
      slot = TStoredSms{0, pdu};
      log("REPORT " + std::to_string(aReport.Reference) + " +CDSI " + store + " " +
          std::to_string(index));
      if (!fOptions.Mute) {
        aOutputs.push_back({0, "\r\n+CDSI: \"" + store + "\"," + std::to_string(index) + "\r\n"});
      }
      return;
    }
  }
  log("REPORT-DROPPED " + std::to_string(aReport.Reference) + " (store full)");
}

bool TModemSimEngine::cmdCusd(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "=?") {
    aReply.Info += "\r\n+CUSD: (0-2)\r\n";
    return true;
  }
  if (aArgs == "?") {
    aReply.Info += "\r\n+CUSD: 1\r\n";
    return true;
  }
  const auto parts =
      startsWith(aArgs, "=") ? splitArgs(aArgs.substr(1)) : std::vector<std::string_view>{};
  int mode = 0;
  // Only mode 1 with a code gets an answer; modes 0 and 2, and mode 1 alone, just return OK.
  if (parts.empty() || !parseInt(parts[0], mode) || mode < 0 || mode > 2) {
    return false;
  }
  if (mode != 1 || parts.size() < 2) {
    return true;
  }
  // The code is the second argument without its first and last characters, the quotes; a shorter
  // argument gives an empty code.
  const std::string code(parts[1].size() >= 2 ? parts[1].substr(1, parts[1].size() - 2) : "");
  log("USSD " + code);
  if (fOptions.UssdSilent) {
    return true;
  }
  std::string text = fOptions.UssdAnswer;
  int coding = 15;
  // With "gsm7" the answer is sent as packed septets in hex, and with "ucs2" as big-endian UTF-16
  // in hex. Otherwise, or when the text has no GSM form, it is sent as written.
  if (fOptions.UssdEncoding == "gsm7") {
    std::vector<std::uint8_t> septets;
    if (textToSeptets(text, septets)) {
      // 7 septets fill 49 of 56 bits, so adding a CR makes 8 septets in the same 7 octets.
      if (septets.size() % 8 == 7) {
        septets.push_back(0x0D); // seven spare bits are filled with CR
      }
      text = toHex(packSeptets(septets));
    }
  } else if (fOptions.UssdEncoding == "ucs2") {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : utf8ToUtf16(text)) {
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    text = toHex(bytes);
    coding = 72;
  }
  aReply.Later = "\r\n+CUSD: 0,\"" + text + "\"," + std::to_string(coding) + "\r\n";
  return true;
}

bool TModemSimEngine::cmdCfun(std::string_view aArgs, TReply& aReply) {
  if (aArgs == "=?") {
    aReply.Info += "\r\n+CFUN: (0,1,4),(0-1)\r\n";
    return true;
  }
  if (aArgs == "?") {
    aReply.Info += "\r\n+CFUN: 1\r\n";
    return true;
  }
  const auto parts =
      startsWith(aArgs, "=") ? splitArgs(aArgs.substr(1)) : std::vector<std::string_view>{};
  int fun = 0;
  int reset = 0;
  // fun is parsed but has no effect; only reset 1 does.
  if (parts.empty() || !parseInt(parts[0], fun) ||
      (parts.size() > 1 && !parseInt(parts[1], reset))) {
    return false;
  }
  if (reset == 1) {
    log("RESTART");
    fRestartAsked = true; // after the "OK" has gone out
  }
  return true;
}

bool TModemSimEngine::cmdCops(std::string_view aArgs, TReply& aReply) {
  if (fOptions.NoCops) {
    return false;
  }
  // The operator is named only when registered (registration 1 or 5) and an operator is set. The
  // numeric form is the first five IMSI characters, or fewer if the IMSI is shorter.
  const bool registered = fOptions.Registration == 1 || fOptions.Registration == 5;
  const bool named = registered && !fOptions.Operator.empty();
  const std::string numeric = fOptions.Imsi.substr(0, 5);
  if (aArgs == "?") {
    if (!named) {
      aReply.Info += "\r\n+COPS: 0\r\n";
      return true;
    }
    const std::string name = fCopsFormat == 2 ? numeric : fOptions.Operator;
    aReply.Info += "\r\n+COPS: 0," + std::to_string(fCopsFormat) + ",\"" + name + "\",7\r\n";
    return true;
  }
  if (aArgs == "=?") {
    aReply.Info += "\r\n+COPS: ";
    if (named) {
      aReply.Info +=
          "(2,\"" + fOptions.Operator + "\",\"" + fOptions.Operator + "\",\"" + numeric + "\",7),";
    }
    aReply.Info += ",(0-4),(0-2)\r\n";
    return true;
  }
  // "=3,<format>" sets the form of the name; "=0" (automatic) and "=3" alone are taken.
  if (aArgs == "=0" || aArgs == "=3") {
    return true;
  }
  // "=3,2" sets format 2, which makes AT+COPS? answer with the numeric form.
  if (aArgs.size() == 4 && aArgs.substr(0, 3) == "=3," && aArgs[3] >= '0' && aArgs[3] <= '2') {
    fCopsFormat = aArgs[3] - '0';
    return true;
  }
  aReply.Final = "+CME ERROR: 3"; // operation not allowed: no manual selection here
  return false;
}

bool TModemSimEngine::cmdCpinr(TReply& aReply) {
  // Without the PinCount option, AT+CPINR is unknown and the line ends in ERROR.
  if (!fOptions.PinCount) {
    return false;
  }
  aReply.Info += "\r\n+CPINR: SIM PIN," + std::to_string(std::max(fPinAttemptsLeft, 0)) + "," +
                 std::to_string(fOptions.PinAttempts) + "\r\n";
  return true;
}

// The first SimBusyAnswers calls, counted over AT+CPIN? and AT+CPMS together, answer with aAnswer;
// a power cycle restores the count.
bool TModemSimEngine::answersBusy(const char* aAnswer, TReply& aReply) {
  if (fBusyLeft <= 0) {
    return false;
  }
  --fBusyLeft;
  log(std::string("BUSY ") + aAnswer);
  aReply.Final = aAnswer;
  return true;
}

} // namespace modemsim
