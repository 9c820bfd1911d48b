// TVTSMSManagerSerialModem: activation, the start-up dialogue, the SIM and what the modem offers.
#include "logging/KvLogger.h"
#include "modem/VTSMSManagerSerialModem.h"
#include "modem/VTSMSManagerSerialModemInternal.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <chrono>

using serialmodem::SC_MODULE;

namespace {

// Prefix that marks an identity value as not known: queryInfo puts it before the line of an answer
// that was not OK, and a port that cannot be opened or a modem that cannot be reached leaves all
// three identity fields at this prefix alone.
const char* const SC_UNKNOWNINFO = "[?] ";

// Puts ", " only between names, so {"SM", "ME"} gives "SM, ME", one name gives itself, and an
// empty list gives an empty string.
std::string joinedNames(const std::vector<std::string>& aNames) {
  std::string text;
  for (const auto& name : aNames) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

} // namespace

// Interrupting before the state becomes msInactive closes the port and ends any exchange waiting
// on another thread as a failed answer, so deactivation does not sit out a command's wait time.
void TVTSMSManagerSerialModem::informActiveChanged() {
  if (!getActive()) {
    interruptDialogue();
    setState(msInactive);
    return;
  }
  activateModem();
}

void TVTSMSManagerSerialModem::activateModem() {
  // The modem is held from the opening on: a send that came in before "ATE0" would meet the
  // echo of a modem not set up yet.
  TScopedLock lock(fCSModem);
  // Cleared first because escalate gives up at once while fInterrupted is set, so after an earlier
  // deactivation no recovery could reach the modem.
  fInterrupted = false;
  // What was learnt of the modem before counts no more: the device may be another one. (A
  // start-up dialogue within one activation keeps what the modem showed, such as a listing
  // that never answers.)
  fCaps = TVTModemCapabilities();
  fDirectRefused = false;
  publishCapabilities();
  setState(msActivating);
  // Without an open port no start-up dialogue runs here; the port keeps trying on its own, and
  // serialPortReopened asks the polling thread to run the dialogue once it is open again.
  if (!fSerialPort->OpenPortRetrying()) {
    Logger().warn(SC_MODULE, "serial port " + portName() +
                                 " cannot be opened: trying again every " +
                                 std::to_string(fSerialPort->getDelayAutoConnect()) + " ms");
    setIdentity(SC_UNKNOWNINFO, SC_UNKNOWNINFO, SC_UNKNOWNINFO);
    setState(msPortLost);
    return;
  }
  (void)runStartupDialogue();
}

// Called with fCSModem held by submitSMSPDU. Order: closed port fails; signs of a restart or of a
// port opened since the last dialogue run the whole dialogue; a locked SIM fails; a pending resync
// or an unanswering modem is recovered first; only then is the modem taken as ready.
bool TVTSMSManagerSerialModem::ensureModemReady() {
  if (!fSerialPort->PortIsOpen()) {
    return false;
  }
  const bool restarted = startupAsked() || fStartedGeneration != fSerialPort->openGeneration();
  if (restarted) {
    return runStartupDialogue();
  }
  if (simLocked()) {
    return false; // nothing is sent to a SIM that wants what the gateway may not give
  }
  if (fNeedsResync || fState == msNotResponding) {
    if (!escalate()) {
      return false;
    }
    // escalate may have restarted the modem (it sets fStartupAsked) or opened the port anew, and
    // either one needs the start-up dialogue before a command is sent.
    if (startupAsked() || fStartedGeneration != fSerialPort->openGeneration()) {
      return runStartupDialogue();
    }
    setState(msReady);
  }
  return true;
}

// Steps run in a fixed order: reach the modem, switch the echo off, settle the SIM, read the
// identity, and only with a usable SIM probe the capabilities, storage sizes, PDU mode and
// new-message notices. Returns false when the modem cannot be reached, the SIM is unusable, or the
// port or a resync is still pending at the end.
bool TVTSMSManagerSerialModem::runStartupDialogue() {
  const TVTSerialModemTimings timings = getTimings();
  beginStartupDialogue();
  if (!reachModemForStartup(timings)) {
    return false;
  }
  fStartedGeneration = fSerialPort->openGeneration(); // recovery may have opened it anew
  // fEchoExpected stays true, as beginStartupDialogue set it, unless ATE0 gets its OK; it is
  // changed under fCSCurrentSerialData, the same lock beginStartupDialogue takes to set it.
  if (exchange("ATE0\r\n", timings.EchoOffSettleMS).ok()) {
    TScopedLock lock(fCSCurrentSerialData);
    fEchoExpected = false;
  }
  // The identity is queried even when the SIM is unusable, so a modem stuck at its PIN or PUK is
  // still named.
  const bool simUsable = unlockSim();
  const std::string vendor = queryInfo("AT+CGMI\r\n");
  const std::string model = queryInfo("AT+CGMM\r\n");
  const std::string serial = queryInfo("AT+CGSN\r\n");
  setIdentity(vendor, model, serial);
  if (!simUsable) {
    // What follows needs the SIM; it is left alone until the modem is started again.
    endStartupDialogue();
    return false;
  }
  probeCapabilities();
  readStorageSizes();
  (void)exchange("AT+CMGF=0\r\n", timings.InfoWaitMS);
  enableNewMessageNotices();
  endStartupDialogue();
  logCapabilities();
  Logger().info(SC_MODULE, "modem on " + portName() + " set up: " + vendor + " " + model);
  // endStartupDialogue ran recover; if that left a resync pending or the port went away, the
  // dialogue counts as failed even though it was logged as set up.
  if (fNeedsResync || !fSerialPort->PortIsOpen()) {
    return false;
  }
  // Only the activating state turns into ready; any other state a step set during the dialogue is
  // kept.
  if (fState == msActivating) {
    setState(msReady);
  }
  return true;
}

void TVTSMSManagerSerialModem::beginStartupDialogue() {
  fStartedGeneration = fSerialPort->openGeneration();
  fDialogueStart = fClock.load()->now();
  // The selected store is forgotten, so any store selection made before is asked for again after a
  // restart.
  fSelectedStore.clear();
  fOperatorFormatAsked = false; // a restarted modem has forgotten the name's format
  setState(msActivating);
  {
    // fStartupAsked stays until the dialogue is over: more signs of the same restart
    // (arriving meanwhile) ask for nothing more.
    TScopedLock lock(fCSCurrentSerialData);
    fEchoExpected = true;
    fFramer.clear();
  }
  writeToFile("[INFO]", "start-up dialogue");
}

// The tries span about the port's settle time: with PortSettleMS 3000 and ResyncWaitMS 500 that is
// 6 tries of 500 ms each; both divisors are at least 1, so a zero setting gives one try. Only if
// all fail does escalate restart the modem or reopen the port.
bool TVTSMSManagerSerialModem::reachModemForStartup(const TVTSerialModemTimings& aTimings) {
  const int tries = std::max(1, aTimings.PortSettleMS / std::max(1, aTimings.ResyncWaitMS));
  if (resync(tries) || escalate()) {
    return true;
  }
  Logger().warn(SC_MODULE, "the modem on " + portName() +
                               " does not answer: the start-up dialogue runs again before "
                               "the next command");
  setIdentity(SC_UNKNOWNINFO, SC_UNKNOWNINFO, SC_UNKNOWNINFO);
  // Zeroed so that the generation this dialogue started with is no longer on record as a finished
  // start-up.
  fStartedGeneration = 0;
  if (fSerialPort->PortIsOpen()) {
    setState(msNotResponding);
  }
  return false;
}

// recover runs before fStartupAsked is cleared, so a pending resync is dealt with inside the
// dialogue, and signs of a restart arriving until then ask for nothing more.
void TVTSMSManagerSerialModem::endStartupDialogue() {
  recover();
  {
    TScopedLock lock(fCSCurrentSerialData);
    fStartupAsked = false;
  }
  publishCapabilities();
}

// The first line that parses to a known SIM state decides; when the state is ssOther, Lines cannot
// be empty, because the state only changes by parsing one of those lines.
bool TVTSMSManagerSerialModem::unlockSim() {
  TVTSimState sim = ssUnknown;
  const TModemAnswer state = exchangeWaitingOutBusy("AT+CPIN?\r\n", "+CPIN", true);
  for (const auto& line : state.Lines) {
    if (sim == ssUnknown) {
      sim = parseSimState(line);
    }
  }
  // The same pattern follows nearly every exchange in this file: an exchange that left
  // fNeedsResync set is recovered by escalation before the next command goes out.
  recover();
  switch (sim) {
  case ssUnknown:
    return true; // a modem that does not tell: its SIM asks for nothing the driver knows of
  case ssReady:
    return true;
  case ssPuk:
    Logger().error(SC_MODULE, "the SIM in the modem on " + portName() +
                                  " is locked and asks for its PUK: nothing is sent to it; "
                                  "unlock it in a telephone, then start the modem again");
    setState(msPukRequired);
    return false;
  case ssPin:
    return enterPin();
  case ssOther:
    Logger().warn(SC_MODULE, "the SIM in the modem on " + portName() + " says \"" +
                                 state.Lines.front() + "\": the gateway has nothing to give it");
    return true;
  }
  return true;
}

// Two questions are tried in turn, and question[2] picks the answer prefix: '+' in "AT+CPINR"
// expects "+CPINR", '^' in "AT^CPIN?" expects "^CPIN". The first count that parses is returned; an
// incomplete answer stops the search, and -1 means the count is not known.
int TVTSMSManagerSerialModem::askPinAttempts() {
  const int waitMS = getTimings().InfoWaitMS;
  for (const char* question : {"AT+CPINR=\"SIM PIN\"\r\n", "AT^CPIN?\r\n"}) {
    const TModemAnswer answer = exchange(question, waitMS, question[2] == '^' ? "^CPIN" : "+CPINR");
    recover();
    for (const auto& line : answer.Lines) {
      const int attempts = parsePinAttempts(line);
      if (attempts >= 0) {
        return attempts;
      }
    }
    if (!answer.Complete) {
      break;
    }
  }
  return -1;
}

// The PIN is not sent when it is empty, not 4 to 8 digits, refused before, or when only 0 or 1
// attempt is left; an unknown count (-1) does not hold it back.
bool TVTSMSManagerSerialModem::enterPin() {
  const std::string pin = getPIN();
  const std::string where = "the SIM in the modem on " + portName();
  if (pin.empty()) {
    Logger().error(SC_MODULE, where + " asks for its PIN, and none is configured");
    setState(msPinError);
    return false;
  }
  if (!isValidPin(pin)) {
    Logger().error(SC_MODULE, where + " asks for its PIN: configuration error, the PIN is not 4 "
                                      "to 8 digits and is not sent");
    setState(msPinError);
    return false;
  }
  if (pinRefusedBefore(pin)) {
    Logger().error(SC_MODULE, where + " asks for its PIN, which it refused before: it is not "
                                      "offered again (a wrong PIN three times locks the SIM); "
                                      "correct the PIN in the configuration");
    setState(msPinError);
    return false;
  }
  const int attempts = askPinAttempts();
  fCaps.PinAttemptsLeft = attempts;
  if (attempts == 0) {
    Logger().error(SC_MODULE, where + " has no PIN attempt left: it needs its PUK");
    setState(msPukRequired);
    return false;
  }
  if (attempts == 1) {
    Logger().error(SC_MODULE, where + " has one PIN attempt left: the PIN is not sent, so that a "
                                      "wrong one cannot lock the SIM; enter it in a telephone");
    setState(msPinError);
    return false;
  }
  const TModemAnswer answer = exchange("AT+CPIN=" + pin + "\r\n", getTimings().PinWaitMS, "+CPIN");
  if (answer.ok() || answer.FinalLine == "+CME ERROR: 3") { // 3: no PIN is asked for (any more)
    // An accepted PIN is removed from the refused ones, so if it is refused after that, it is
    // remembered again.
    forgetRefusedPin(pin);
    return true;
  }
  // Only an explicit error marks the PIN as refused; when no answer came, the PIN is not
  // remembered, but the state still becomes msPinError.
  if (answer.Final == mfError) {
    // Offering it again would bring the SIM closer to asking for its PUK.
    rememberRefusedPin(pin);
    Logger().error(SC_MODULE, where + " refused the PIN (" + answer.FinalLine +
                                  "): it is never offered again");
    setState(msPinError);
    return false;
  }
  recover();
  Logger().error(SC_MODULE, where + " gave no answer to the PIN: it is not sent again until the "
                                    "modem is started again");
  setState(msPinError);
  return false;
}

// Each query is followed by recover. MessageService is the highest value parsed, -1 when none
// parses, and it is kept in fServiceBefore so that later steps can set service 0 again. AT+CFUN=?
// decides fCaps.Restart, which escalate uses. For each list, the first line that parses is the one
// taken.
void TVTSMSManagerSerialModem::probeCapabilities() {
  const int waitMS = getTimings().InfoWaitMS;
  TModemAnswer answer = exchange("ATI\r\n", waitMS);
  fCaps.Identity.clear();
  if (answer.ok()) {
    for (const auto& line : answer.Lines) {
      fCaps.Identity += (fCaps.Identity.empty() ? "" : " ") + line;
    }
  }
  recover();
  answer = exchange("AT+CIMI\r\n", waitMS);
  fCaps.SubscriberId = answer.ok() && !answer.Lines.empty() ? answer.Lines.back() : std::string();
  recover();
  answer = exchange("AT+CSMS?\r\n", waitMS, "+CSMS");
  fCaps.MessageService = -1;
  for (const auto& line : answer.Lines) {
    fCaps.MessageService = std::max(fCaps.MessageService, parseMessageService(line));
  }
  fServiceBefore = fCaps.MessageService;
  recover();
  fServicesOffered.clear();
  if (wantsDirectReceive()) {
    answer = exchange("AT+CSMS=?\r\n", waitMS, "+CSMS");
    for (const auto& line : answer.Lines) {
      if (fServicesOffered.empty()) {
        fServicesOffered = parseMessageServiceOffer(line);
      }
    }
    recover();
  }
  answer = exchange("AT+CSCS=?\r\n", waitMS, "+CSCS");
  fCaps.CharacterSets.clear();
  for (const auto& line : answer.Lines) {
    if (fCaps.CharacterSets.empty()) {
      fCaps.CharacterSets = parseCharacterSets(line);
    }
  }
  recover();
  answer = exchange("AT+CFUN=?\r\n", waitMS, "+CFUN");
  fCaps.Restart = std::any_of(answer.Lines.begin(), answer.Lines.end(),
                              [](const std::string& aLine) { return offersRestart(aLine); });
  recover();
  answer = exchangeWaitingOutBusy("AT+CPMS=?\r\n", "+CPMS");
  fStoreOffer.clear();
  for (const auto& line : answer.Lines) {
    if (fStoreOffer.empty()) {
      fStoreOffer = parseStoreOffer(line);
    }
  }
  recover();
  fReadStores = chooseReadStores(fStoreOffer);
  fCaps.Stores = fStoreOffer.empty() ? std::vector<std::string>() : fStoreOffer.front();
  // A store chosen before is kept while it is still one of the readable stores; otherwise the
  // first readable store is taken, and "MT" when there is none.
  if (fCaps.Store.empty() ||
      std::find(fReadStores.begin(), fReadStores.end(), fCaps.Store) == fReadStores.end()) {
    fCaps.Store = fReadStores.empty() ? std::string("MT") : fReadStores.front();
  }
}

// fDirectRefused is set by refuseDirectReceive and cleared in activateModem, so one refusal lasts
// until the next activation.
bool TVTSMSManagerSerialModem::wantsDirectReceive() const {
  return fReceiveMode != rmStored && !fDirectRefused;
}

// The usual setting is tried only when the modem gave no candidates and did not answer OK; an OK
// with no usable line leaves the list empty, so acceptNoticeSetting returns nothing and messages
// are read by polling.
void TVTSMSManagerSerialModem::enableNewMessageNotices() {
  const int waitMS = getTimings().InfoWaitMS;
  const TModemAnswer offered = exchange("AT+CNMI=?\r\n", waitMS, "+CNMI");
  recover();
  std::vector<std::string> candidates;
  std::string direct;
  for (const auto& line : offered.Lines) {
    if (candidates.empty()) {
      candidates = noticeSettingCandidates(line);
    }
    if (direct.empty()) {
      direct = directNoticeSetting(line);
    }
  }
  if (candidates.empty() && !offered.ok()) {
    candidates.push_back(SC_NEWMESSAGENOTICES); // it does not say: the usual one is tried
  }
  fStoredNotices = candidates;
  if (wantsDirectReceive()) {
    // Direct receive needs message service 1 among the services offered and a forwarding setting;
    // if either is missing, only rmDirect logs a refusal, any other mode that is not rmStored
    // falls to the stored mode without a word, and a failed enableDirectReceive also falls through
    // to it.
    const bool phase2plus =
        std::find(fServicesOffered.begin(), fServicesOffered.end(), 1) != fServicesOffered.end();
    if (!phase2plus || direct.empty()) {
      if (fReceiveMode == rmDirect) {
        refuseDirectReceive(std::string("offers no ") +
                            (phase2plus ? "forwarding of new messages (AT+CNMI mt 2)"
                                        : "message service 1 (AT+CSMS=1)"));
      }
    } else if (enableDirectReceive(direct)) {
      takeNoticeSetting(direct, true);
      return;
    }
  }
  takeNoticeSetting(acceptNoticeSetting(candidates), false);
}

// The settings are tried in order and the first OK wins; an incomplete answer stops the search
// because the modem is not answering, and an empty result means notices are off.
std::string
TVTSMSManagerSerialModem::acceptNoticeSetting(const std::vector<std::string>& aCandidates) {
  const int waitMS = getTimings().InfoWaitMS;
  for (const auto& setting : aCandidates) {
    const TModemAnswer answer = exchange("AT+CNMI=" + setting + "\r\n", waitMS);
    if (answer.ok()) {
      return setting;
    }
    recover();
    if (!answer.Complete) {
      break;
    }
  }
  return {};
}

// Service 1 is set before the forwarding setting; if AT+CNMI then fails, service 0 is set again
// only when that is what the modem had before the probe, and fCaps.MessageService becomes 1 only
// when both commands succeed.
bool TVTSMSManagerSerialModem::enableDirectReceive(const std::string& aSetting) {
  const int waitMS = getTimings().InfoWaitMS;
  const TModemAnswer service = exchange("AT+CSMS=1\r\n", waitMS, "+CSMS");
  recover();
  if (!service.ok()) {
    refuseDirectReceive("refuses AT+CSMS=1 (" +
                        (service.Complete ? service.FinalLine : std::string("no answer")) + ")");
    return false;
  }
  const TModemAnswer notices = exchange("AT+CNMI=" + aSetting + "\r\n", waitMS);
  recover();
  if (!notices.ok()) {
    refuseDirectReceive("refuses AT+CNMI=" + aSetting + " (" +
                        (notices.Complete ? notices.FinalLine : std::string("no answer")) + ")");
    if (fServiceBefore == 0) {
      (void)exchange("AT+CSMS=0\r\n", waitMS, "+CSMS");
      recover();
    }
    return false;
  }
  fCaps.MessageService = 1;
  return true;
}

void TVTSMSManagerSerialModem::refuseDirectReceive(const std::string& aReason) {
  fDirectRefused = true;
  Logger().warn(SC_MODULE, "the modem on " + portName() + " " + aReason +
                               ": received messages are read from its store (+CMTI, +CDSI)");
}

// Acknowledging with AT+CNMA applies only under message service 1, and only when the setting
// forwards messages or status reports come as "+CDS"; fAcknowledging takes the same value.
void TVTSMSManagerSerialModem::takeNoticeSetting(const std::string& aSetting, bool aDirect) {
  fCaps.NewMessageNotices = aSetting;
  fCaps.StatusReports = statusReportsOf(aSetting);
  fCaps.ReceiveMode = aDirect ? "direct" : "stored";
  fCaps.Acknowledge =
      fCaps.MessageService == 1 && (forwardsMessages(aSetting) || fCaps.StatusReports == "+CDS");
  fAcknowledging = fCaps.Acknowledge;
  if (aDirect) {
    Logger().info(SC_MODULE, "received messages are handed over on the line and acknowledged "
                             "once stored (AT+CSMS=1, AT+CNMI=" +
                                 aSetting + ")");
  } else if (aSetting.empty()) {
    Logger().warn(SC_MODULE, "the modem announces no new messages: they are read every " +
                                 std::to_string(getSMSCheckIntervall()) + " ms");
  } else {
    Logger().info(SC_MODULE, "new messages are announced (AT+CNMI=" + aSetting + ")");
  }
}

// Falls back to the stored candidates that enableNewMessageNotices kept, sets service 0 again only
// if the modem had it before the probe, and publishes the new capabilities.
void TVTSMSManagerSerialModem::fallBackToStoredReceive(const std::string& aReason) {
  refuseDirectReceive(aReason);
  if (fServiceBefore == 0) {
    (void)exchange("AT+CSMS=0\r\n", getTimings().InfoWaitMS, "+CSMS");
    recover();
    fCaps.MessageService = 0;
  }
  takeNoticeSetting(acceptNoticeSetting(fStoredNotices), false);
  publishCapabilities();
}

void TVTSMSManagerSerialModem::logCapabilities() {
  const TVTModemCapabilities& c = fCaps;
  std::string text = "modem capabilities on " + portName() + ": store " + c.Store;
  text += c.Stores.empty() ? " (offered: not told)" : " (offered " + joinedNames(c.Stores) + ")";
  text += c.NewMessageNotices.empty() ? "; new messages: polling alone"
                                      : "; notices AT+CNMI=" + c.NewMessageNotices;
  text += c.StatusReports.empty() ? "; status reports: none announced"
                                  : "; status reports " + c.StatusReports;
  text += c.Acknowledge ? "; acknowledged with AT+CNMA" : "";
  text += c.ReceiveMode == "direct" ? "; received messages handed over directly" : "";
  text += "; message service " + std::to_string(c.MessageService);
  text += c.Restart ? "; restart AT+CFUN=1,1" : "; no restart";
  text += "; character sets " +
          (c.CharacterSets.empty() ? std::string("not told") : joinedNames(c.CharacterSets));
  text += "; SIM " + (c.SubscriberId.empty() ? std::string("not told") : c.SubscriberId);
  if (c.PinAttemptsLeft >= 0) {
    text += "; PIN attempts left " + std::to_string(c.PinAttemptsLeft);
  }
  text += c.ListingBySlot ? "; read slot by slot" : "";
  Logger().info(SC_MODULE, text);
}

// An answer that is not OK is marked: with no lines, an ERROR gives SC_UNKNOWNINFO followed by
// that final line.
std::string TVTSMSManagerSerialModem::queryInfo(const std::string& aCommand) {
  const TModemAnswer answer = exchange(aCommand, getTimings().InfoWaitMS);
  recover();
  // The last line: noise before an answer must not become the vendor's name.
  const std::string line = !answer.Lines.empty() ? answer.Lines.back() : answer.FinalLine;
  return answer.ok() ? line : SC_UNKNOWNINFO + line;
}

// A negative interval switches the reading off; the first call always reads, and later calls read
// at most once per interval. The time is stored before the reads, so failing reads are not
// repeated before the interval is over. Values that do not parse stay -1.
void TVTSMSManagerSerialModem::readNetworkStatusWhenDue() {
  const TVTSerialModemTimings timings = getTimings();
  platform::IWaitClock& clock = *fClock.load();
  const auto now = clock.now();
  if (timings.NetworkStatusIntervalMS < 0 ||
      (fNetworkStatusRead &&
       now - fNetworkStatusReadAt < std::chrono::milliseconds(timings.NetworkStatusIntervalMS))) {
    return;
  }
  fNetworkStatusRead = true;
  fNetworkStatusReadAt = now;
  int rssi = -1;
  int ber = -1;
  int registration = -1;
  for (const auto& line : exchange("AT+CSQ\r\n", timings.InfoWaitMS, "+CSQ").Lines) {
    (void)parseCSQReport(line, rssi, ber);
  }
  recover();
  for (const auto& line : exchange("AT+CREG?\r\n", timings.InfoWaitMS, "+CREG").Lines) {
    (void)parseCREGReport(line, registration);
  }
  recover();
  std::string networkOperator = readOperator(timings);
  // All four values are written under fCSInfo in one block, so a reader sees them as one set.
  TScopedLock lock(fCSInfo);
  fNetworkStatus.SignalQuality = rssi;
  fNetworkStatus.BitErrorRate = ber;
  fNetworkStatus.Registration = registration;
  fNetworkStatus.Operator = std::move(networkOperator);
}

std::string TVTSMSManagerSerialModem::readOperator(const TVTSerialModemTimings& aTimings) {
  // fOperatorFormatAsked is reset in beginStartupDialogue, so the format is set once per start-up
  // dialogue.
  if (!fOperatorFormatAsked) {
    // Once per start-up: a modem that refuses the long form (or AT+COPS altogether) is not
    // asked again and names its operator as it likes.
    fOperatorFormatAsked = true;
    (void)exchange("AT+COPS=3,0\r\n", aTimings.InfoWaitMS);
    recover();
  }
  std::string networkOperator;
  // When several lines parse, the last one names the operator; when none parses, the operator is
  // empty.
  for (const auto& line : exchange("AT+COPS?\r\n", aTimings.InfoWaitMS, "+COPS").Lines) {
    TCOPSReport report;
    if (parseCOPSReport(line, report)) {
      networkOperator = report.Operator;
    }
  }
  recover();
  return networkOperator;
}

// Reads the +CPMS report line itself and adopts the modem's own storage sizes.
void TVTSMSManagerSerialModem::readStorageSizes() {
  const TModemAnswer answer = exchangeWaitingOutBusy("AT+CPMS?\r\n", "+CPMS");
  recover();
  // When the answer is not OK, the storage sizes are left as they were; otherwise the first line
  // that parses sets all three.
  if (!answer.ok()) {
    return;
  }
  for (const auto& line : answer.Lines) {
    int defaultStorage = 0;
    int sendStorage = 0;
    int receiveStorage = 0;
    if (parseCPMSReport(line, defaultStorage, sendStorage, receiveStorage)) {
      fSMSMemorySizeDefaultStorage = defaultStorage;
      fSMSMemorySizeSendStorage = sendStorage;
      fSMSMemorySizeReceiveStorage = receiveStorage;
      return;
    }
  }
}
