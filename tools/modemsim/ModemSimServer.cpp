/*
 * Simulates a serial modem on a pseudo-terminal. A single-threaded ppoll loop in run() reads the
 * user's bytes from the master side and queues them with arrival times. When they are due it feeds
 * them to the engine, then paces the engine's answers back out of fOutput at the configured baud.
 * A Unix control socket takes one command per line; commands change engine options, inject
 * unsolicited lines, deliver SMS, or unplug and replug the device. Status-report timers, the
 * acknowledgement deadline and the periodic unsolicited line all feed nextWake, which sets the
 * poll's time-out. start() must succeed before run(), and requestStop() ends the loop through the
 * wake pipe.
 */
#include "tools/modemsim/ModemSimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace modemsim {
namespace {

// Cap on a control client's buffered input; a client that exceeds it gets an error line and is
// dropped.
constexpr std::size_t IC_MAXCONTROLLINE = std::size_t{64} * 1024;

// Reads errno when called, so it must run before any other call can change errno.
std::string errnoText(const std::string& aWhat) {
  return aWhat + ": " + std::strerror(errno);
}

// Resets the descriptor to -1, so a second call (the destructor after unplug, for instance) closes
// nothing twice.
void closeFd(int& aFd) {
  if (aFd >= 0) {
    ::close(aFd);
    aFd = -1;
  }
}

// Writes all of aText to a nonblocking socket, and MSG_NOSIGNAL stops a closed peer from raising
// SIGPIPE. On EAGAIN it waits up to one second for room. On a time-out or any other error the rest
// is dropped.
void sendAll(int aFd, const std::string& aText) {
  std::size_t done = 0;
  while (done < aText.size()) {
    const ssize_t sent = ::send(aFd, aText.data() + done, aText.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && errno == EAGAIN) {
      pollfd item{aFd, POLLOUT, 0};
      if (::poll(&item, 1, 1000) > 0) {
        continue;
      }
    }
    return; // a control client that does not read its replies loses them
  }
}

// Current UTC time as calendar fields for SMS timestamps; tm_year counts from 1900 and tm_mon from
// 0, hence the offsets.
TSmsTimestamp utcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  TSmsTimestamp stamp;
  stamp.Year = parts.tm_year + 1900;
  stamp.Month = parts.tm_mon + 1;
  stamp.Day = parts.tm_mday;
  stamp.Hour = parts.tm_hour;
  stamp.Minute = parts.tm_min;
  stamp.Second = parts.tm_sec;
  return stamp;
}

// Makes raw traffic readable in the log: CR and LF become tags, and other control or non-ASCII
// bytes become two hex digits, so byte 0x07 is written as <07>.
std::string printable(const std::string& aText) {
  std::string result;
  for (unsigned char c : aText) {
    if (c == '\r') {
      result += "<CR>";
    } else if (c == '\n') {
      result += "<LF>";
    } else if (c < 0x20 || c >= 0x7F) {
      static constexpr char IC_DIGITS[] = "0123456789ABCDEF";
      result += "<";
      result += IC_DIGITS[c >> 4];
      result += IC_DIGITS[c & 0x0F];
      result += ">";
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

// "fail-number <number> <count> <answer>" or "fail-number <number> off".
std::string applyNumberFailure(const TControlCommand& aCommand, TSubmitFailures& aFailures) {
  // A leading '+' is dropped, so "+123" and "123" name the same failure rule.
  std::string number = aCommand.Address;
  if (!number.empty() && number.front() == '+') {
    number.erase(0, 1);
  }
  // Flag means "off" and removes the rule; otherwise Number holds the count and Text the answer.
  if (aCommand.Flag) {
    aFailures.remove(number);
  } else {
    aFailures.set({number, aCommand.Number, aCommand.Text});
  }
  return "OK";
}

} // namespace

TModemSimServer::TModemSimServer(TModemSimServerOptions aOptions, TModemSimOptions aModemOptions)
    : fOptions(std::move(aOptions)), fEngine(std::move(aModemOptions)) {
  // Engine log lines pass through printable, so control bytes in the modem traffic show as tags.
  fEngine.OnLog = [this](const std::string& aLine) { log(printable(aLine)); };
}

// unplug removes the link and closes both pseudo-terminal ends; the socket file is unlinked only
// when the listener was opened.
TModemSimServer::~TModemSimServer() {
  unplug();
  for (auto& client : fClients) {
    closeFd(client.Fd);
  }
  if (fListener >= 0) {
    closeFd(fListener);
    ::unlink(fOptions.ControlPath.c_str());
  }
  closeFd(fWakePipe[0]);
  closeFd(fWakePipe[1]);
  if (fLog != nullptr) {
    std::fclose(fLog);
  }
}

// Each line is prefixed with the UTC time to the millisecond, derived from tv_nsec / 1000000. It
// is flushed at once, so the log can be followed while the server runs.
void TModemSimServer::log(const std::string& aLine) {
  if (fLog == nullptr) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::fprintf(fLog, "%s.%03ld %s\n", stamp, now.tv_nsec / 1000000, aLine.c_str());
  std::fflush(fLog);
}

// The order is log, wake pipe, control socket, then the device link. On failure, whatever was
// already opened stays for the destructor to close.
bool TModemSimServer::start(std::string& aError) {
  if (fOptions.LinkPath.empty()) {
    aError = "no link path given";
    return false;
  }
  if (!fOptions.LogPath.empty()) {
    fLog = std::fopen(fOptions.LogPath.c_str(), "a");
    if (fLog == nullptr) {
      aError = errnoText("cannot open log " + fOptions.LogPath);
      return false;
    }
  }
  // Nonblocking, so that requestStop's one-byte write cannot block inside a signal handler.
  if (::pipe2(fWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    aError = errnoText("pipe");
    return false;
  }
  if (!fOptions.ControlPath.empty()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (fOptions.ControlPath.size() >= sizeof address.sun_path) {
      aError = "control socket path too long";
      return false;
    }
    std::memcpy(address.sun_path, fOptions.ControlPath.c_str(), fOptions.ControlPath.size() + 1);
    // A socket file left by an earlier run is unlinked before bind, which would otherwise fail
    // because the path exists.
    fListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::unlink(fOptions.ControlPath.c_str());
    // errnoText reports the errno of whichever of the three calls failed first.
    if (fListener < 0 ||
        ::bind(fListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fListener, 8) != 0) {
      aError = errnoText("control socket " + fOptions.ControlPath);
      return false;
    }
  }
  log("START link=" + fOptions.LinkPath + " baud=" + std::to_string(fOptions.Baud) +
      " storage=" + std::to_string(fEngine.options().StorageSize));
  return plug(aError);
}

// Opens a nonblocking master, unlocks it and gets the slave's name; any failure undoes the partial
// work through unplug.
bool TModemSimServer::plug(std::string& aError) {
  fMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char slaveName[128] = {};
  if (fMaster < 0 || ::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0 ||
      ::ptsname_r(fMaster, slaveName, sizeof slaveName) != 0) {
    aError = errnoText("pseudo-terminal");
    unplug();
    return false;
  }
  // The slave is opened here, so that tcgetattr has a descriptor and the line settings can be made
  // raw.
  fSlave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (fSlave < 0 || ::tcgetattr(fSlave, &tio) != 0) {
    aError = errnoText("pseudo-terminal slave");
    unplug();
    return false;
  }
  // Raw until the user sets the line up, so nothing echoes or translates meanwhile.
  ::cfmakeraw(&tio);
  (void)::tcsetattr(fSlave, TCSANOW, &tio);
  // The symlink is made under a temporary name and renamed over LinkPath. LinkPath thus switches
  // to the new slave in one step, and an existing link is replaced instead of making symlink fail.
  const std::string temporary = fOptions.LinkPath + ".new";
  ::unlink(temporary.c_str());
  if (::symlink(slaveName, temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), fOptions.LinkPath.c_str()) != 0) {
    aError = errnoText("link " + fOptions.LinkPath);
    ::unlink(temporary.c_str());
    unplug();
    return false;
  }
  log(std::string("PLUGGED ") + slaveName);
  return true;
}

// Returns early when nothing is open, so it can run repeatedly. Queued input and output are
// cleared, so bytes from before the unplug never appear after a replug.
void TModemSimServer::unplug() {
  if (fMaster < 0 && fSlave < 0) {
    return;
  }
  ::unlink(fOptions.LinkPath.c_str());
  closeFd(fMaster);
  closeFd(fSlave);
  fInput.clear();
  fOutput.clear();
  log("UNPLUGGED");
}

// Only one byte is written, because write is usable from a signal handler; run() returns when it
// sees the pipe readable.
void TModemSimServer::requestStop() {
  const char byte = 'q';
  (void)!::write(fWakePipe[1], &byte, 1);
}

// Ten bit times per byte: 10^10 ns divided by the baud rate, so 9600 baud gives 1,041,666 ns,
// about 1.04 ms per byte. Zero baud disables pacing.
TModemSimServer::TClock::duration TModemSimServer::byteTime() const {
  // One start bit, eight data bits, one stop bit.
  return fOptions.Baud == 0 ? TClock::duration::zero()
                            : std::chrono::duration_cast<TClock::duration>(
                                  std::chrono::nanoseconds(10'000'000'000LL / fOptions.Baud));
}

void TModemSimServer::schedule(const std::vector<TSimOutput>& aOutputs) {
  const auto now = TClock::now();
  for (const auto& output : aOutputs) {
    if (output.Bytes.empty()) {
      continue;
    }
    // Each delay counts from the later of now and the previous output's due time, so answers keep
    // their order. Delays of 100 and 50 ms queued together at t fall due at t+100 and t+150.
    fLastOutputDue = std::max(now, fLastOutputDue) + std::chrono::milliseconds(output.DelayMs);
    fOutput.push_back({fLastOutputDue, output.Bytes, 0});
  }
}

void TModemSimServer::injectNow(const std::string& aText) {
  if (fMaster < 0) {
    return;
  }
  log("URC " + printable(aText));
  // Wrapped in CRLF like a modem's unsolicited result line.
  injectBytes("\r\n" + aText + "\r\n");
}

// If the front entry is already going out, the bytes go after its next '\n' at or beyond Offset.
// Their leading CRLF is then dropped, since that line end just went out. With no line end left,
// they follow as their own entry, so the front entry is not split. Otherwise they go first, ahead
// of later answers.
void TModemSimServer::injectBytes(const std::string& aBytes) {
  if (fMaster < 0 || aBytes.empty()) {
    return;
  }
  const auto now = TClock::now();
  if (!fOutput.empty() && fOutput.front().Due <= now) {
    // Spliced in after the next line end of the entry going out now.
    auto& entry = fOutput.front();
    const auto lineEnd = entry.Bytes.find('\n', entry.Offset);
    if (lineEnd != std::string::npos) {
      // rfind with position 0 tests only whether aBytes starts with CRLF.
      entry.Bytes.insert(lineEnd + 1, aBytes.substr(aBytes.rfind("\r\n", 0) == 0 ? 2 : 0));
      return;
    }
    fOutput.insert(fOutput.begin() + 1, {now, aBytes, 0});
    return;
  }
  fOutput.push_front({now, aBytes, 0});
}

void TModemSimServer::timeNewReports() {
  const auto now = TClock::now();
  for (const auto& report : fEngine.takeNewReports()) {
    // Each report's delay counts from when the engine handed it over, which is right after the
    // feed that accepted the SMS.
    fReportTimers.push_back({now + std::chrono::milliseconds(report.DelayMs), report});
  }
}

void TModemSimServer::sendDueReports(TClock::time_point aNow) {
  // An index loop, because erasing shifts the later timers; i advances only past timers not yet
  // due.
  for (std::size_t i = 0; i < fReportTimers.size();) {
    if (fReportTimers[i].Due > aNow) {
      ++i;
      continue;
    }
    std::vector<TSimOutput> outputs;
    fEngine.sendStatusReport(fReportTimers[i].Report, utcTimestamp(), outputs);
    for (const auto& output : outputs) {
      injectBytes(output.Bytes);
    }
    fReportTimers.erase(fReportTimers.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// fAckTimed holds the engine's id for the hand-over being timed. A changed id restarts the
// deadline, and zero disarms it. On expiry the engine is told and its outputs are injected. The
// state is then reset, so the recursive call arms a new hand-over from aNow or returns at once.
void TModemSimServer::watchAcknowledgement(TClock::time_point aNow) {
  const std::uint64_t awaited = fEngine.acknowledgementAwaited();
  if (awaited != fAckTimed) {
    fAckTimed = awaited;
    fAckDue = awaited == 0 ? TClock::time_point::max()
                           : aNow + std::chrono::milliseconds(fEngine.options().AckTimeoutMs);
    return;
  }
  if (awaited == 0 || aNow < fAckDue) {
    return;
  }
  std::vector<TSimOutput> outputs;
  fEngine.acknowledgementTimedOut(outputs);
  for (const auto& output : outputs) {
    injectBytes(output.Bytes);
  }
  fAckTimed = 0;
  fAckDue = TClock::time_point::max();
  watchAcknowledgement(aNow); // a new hand-over starts its own time
}

void TModemSimServer::readLine() {
  char buffer[4096];
  for (;;) {
    // Drains the master until read returns nothing more.
    const ssize_t got = ::read(fMaster, buffer, sizeof buffer);
    if (got <= 0) {
      return; // EAGAIN, or EIO while nobody has the line open
    }
    // With pacing the bytes are taken as arriving when the line could have carried them.
    const auto now = TClock::now();
    // At 9600 baud a 10-byte read falls due about 10.4 ms after the later of now and the previous
    // chunk's due time. Input is thus processed no faster than the line could carry it; with zero
    // baud it is due at once.
    fInClock = std::max(fInClock, now) + byteTime() * got;
    fInput.push_back({fInClock, std::string(buffer, static_cast<std::size_t>(got)), 0});
  }
}

void TModemSimServer::processDueInput(TClock::time_point aNow) {
  // Chunks reach the engine in arrival order. New reports are timed after every feed, because
  // feeding may accept an SMS.
  while (!fInput.empty() && fInput.front().Due <= aNow) {
    const std::string bytes = std::move(fInput.front().Bytes);
    fInput.pop_front();
    schedule(fEngine.feed(bytes));
    timeNewReports();
  }
}

// fOutClock marks when the last paced byte finished. allowed counts the byte times since then, so
// 5 ms at 9600 baud allows 4 bytes. With none allowed, it returns when the next byte may go.
// Unpaced output writes everything left.
TModemSimServer::TClock::time_point TModemSimServer::writeDueOutput(TClock::time_point aNow,
                                                                    bool& aWantWrite) {
  aWantWrite = false;
  const auto perByte = byteTime();
  while (!fOutput.empty() && fMaster >= 0) {
    auto& entry = fOutput.front();
    if (entry.Due > aNow) {
      return entry.Due;
    }
    std::size_t count = entry.Bytes.size() - entry.Offset;
    if (perByte != TClock::duration::zero()) {
      // Taking the later of the two stops idle time before this entry from counting as bytes
      // already owed, which would send a burst.
      fOutClock = std::max(fOutClock, entry.Due);
      const auto allowed = static_cast<std::size_t>((aNow - fOutClock) / perByte);
      if (allowed == 0) {
        return fOutClock + perByte;
      }
      count = std::min(count, allowed);
    }
    const ssize_t written = ::write(fMaster, entry.Bytes.data() + entry.Offset, count);
    // Returns max with aWantWrite set only on EAGAIN, so run() polls for POLLOUT. The entry keeps
    // its offset for the next try.
    if (written <= 0) {
      aWantWrite = errno == EAGAIN;
      return TClock::time_point::max();
    }
    entry.Offset += static_cast<std::size_t>(written);
    fOutClock += perByte * written;
    if (entry.Offset == entry.Bytes.size()) {
      fOutput.pop_front();
    }
  }
  return TClock::time_point::max();
}

void TModemSimServer::acceptClient() {
  for (;;) {
    // Accepts every pending connection until accept4 fails, normally with EAGAIN once none is
    // left.
    const int fd = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      return;
    }
    fClients.push_back({fd, {}});
  }
}

// Reads all that is available, where zero means the peer closed. It then answers each complete
// line with one reply line and keeps a trailing partial line buffered.
bool TModemSimServer::serveClient(TClient& aClient) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(aClient.Fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      return false;
    }
    if (got < 0) {
      break;
    }
    aClient.Buffer.append(buffer, static_cast<std::size_t>(got));
    // The limit covers everything buffered, including complete lines not yet handled.
    if (aClient.Buffer.size() > IC_MAXCONTROLLINE) {
      sendAll(aClient.Fd, "ERROR line too long\n");
      return false;
    }
  }
  std::size_t end = 0;
  while ((end = aClient.Buffer.find('\n')) != std::string::npos) {
    const std::string line = aClient.Buffer.substr(0, end);
    aClient.Buffer.erase(0, end + 1);
    TControlCommand command;
    std::string error;
    std::string reply;
    if (parseControlCommand(line, command, error)) {
      log("CONTROL " + printable(line));
      reply = execute(command);
    } else {
      reply = "ERROR " + error;
    }
    sendAll(aClient.Fd, reply + "\n");
  }
  return true;
}

std::string TModemSimServer::deliverText(const std::string& aAddress, const std::string& aText) {
  // A text longer than one SMS arrives as the parts of a concatenated SMS.
  std::string error;
  std::vector<std::string> pdus;
  // fNextReference advances only when the text split into parts, so each concatenated message gets
  // its own reference; the uint8_t wraps from 255 to 0.
  if (!buildSmsDeliverParts(fEngine.options().Smsc, aAddress, aText, utcTimestamp(), fNextReference,
                            pdus, error)) {
    return "ERROR " + error;
  }
  if (pdus.size() > 1) {
    ++fNextReference;
  }
  std::string reply = "OK";
  for (const std::string& pdu : pdus) {
    std::vector<TSimOutput> outputs;
    if (!fEngine.deliverPdu(pdu, error, outputs)) {
      return "ERROR " + error;
    }
    schedule(outputs);
    reply += " " + pdu;
  }
  return reply;
}

std::string TModemSimServer::statusReply() const {
  const auto& storage = fEngine.storage();
  // Counts the occupied storage slots.
  const auto stored = std::count_if(storage.begin(), storage.end(),
                                    [](const auto& slot) { return slot.has_value(); });
  return "OK plugged=" + std::to_string(fMaster >= 0 ? 1 : 0) +
         " echo=" + std::to_string(fEngine.echo() ? 1 : 0) + " stored=" + std::to_string(stored) +
         " pending=" + std::to_string(fEngine.pendingCount()) +
         " submitted=" + std::to_string(fEngine.submittedCount()) +
         " notices=" + std::to_string(fEngine.newMessageIndication()) +
         " reports-waiting=" + std::to_string(fReportTimers.size());
}

std::string TModemSimServer::storageReply() const {
  std::string reply = "OK";
  const auto& storage = fEngine.storage();
  for (std::size_t i = 0; i < storage.size(); ++i) {
    if (storage[i]) {
      // Slots are reported 1-based, so index 0 appears as "1:<status>:<pdu>".
      reply += " " + std::to_string(i + 1) + ":" + std::to_string(storage[i]->Status) + ":" +
               storage[i]->Pdu;
    }
  }
  return reply;
}

// Engine options are changed through a reference and apply from the engine's next action; a baud
// change applies from the next byteTime call.
std::string TModemSimServer::execute(const TControlCommand& aCommand) {
  auto& options = fEngine.options();
  std::string error;
  switch (aCommand.Verb) {
  case cvDeliver:
    return deliverText(aCommand.Address, aCommand.Text);
  case cvDeliverPdu: {
    std::vector<TSimOutput> outputs;
    if (!fEngine.deliverPdu(aCommand.Text, error, outputs)) {
      return "ERROR " + error;
    }
    schedule(outputs);
    return "OK";
  }
  case cvUnplug:
    if (fMaster < 0) {
      return "ERROR already unplugged";
    }
    unplug();
    return "OK";
  case cvReplug:
    if (fMaster >= 0) {
      return "ERROR already plugged";
    }
    if (aCommand.Flag) {
      fEngine.powerCycle();
    }
    return plug(error) ? "OK" : "ERROR " + error;
  case cvRelink:
    // The device goes and comes back under another name, as a USB modem the machine
    // renumbers: the old link is removed and the pseudo-terminal closed first.
    unplug();
    fOptions.LinkPath = aCommand.Text;
    return plug(error) ? "OK" : "ERROR " + error;
  case cvMute:
    options.Mute = aCommand.Flag;
    return "OK";
  case cvNoPrompt:
    options.NoPrompt = aCommand.Flag;
    return "OK";
  case cvNoSendAnswer:
    options.NoSendAnswer = aCommand.Flag;
    return "OK";
  case cvFailEvery:
    options.FailEvery = aCommand.Number;
    if (!aCommand.Text.empty()) {
      options.FailAnswer = aCommand.Text;
    }
    return "OK";
  case cvFailNumber:
    return applyNumberFailure(aCommand, options.SubmitFailures);
  case cvSendDelay:
    options.SendDelayMs = aCommand.Number;
    return "OK";
  case cvGarbageEvery:
    options.GarbageEvery = aCommand.Number;
    return "OK";
  case cvFailDelete:
    options.FailDeleteSlot = aCommand.Number;
    return "OK";
  case cvBaud:
    fOptions.Baud = static_cast<unsigned>(aCommand.Number);
    return "OK";
  case cvPromptDelay:
    options.PromptDelayMs = aCommand.Number;
    return "OK";
  case cvCnmiOffer:
    options.CnmiOffer = aCommand.Text;
    return "OK";
  case cvOperator:
    options.Operator = aCommand.Text;
    return "OK";
  case cvNoCops:
    options.NoCops = aCommand.Flag;
    return "OK";
  case cvUrc:
    if (fMaster < 0) {
      return "ERROR unplugged";
    }
    injectNow(aCommand.Text);
    return "OK";
  case cvUrcAt:
    // Flag picks whether the engine places the line after a prompt or inside an answer.
    fEngine.injectUnsolicited(aCommand.Flag ? upAfterPrompt : upInAnswer, aCommand.Text);
    return "OK";
  case cvUrcEvery:
    fOptions.UrcEveryMs = aCommand.Number;
    if (!aCommand.Text.empty()) {
      fOptions.UrcText = aCommand.Text;
    }
    // Restarts the period from now; a period of 0 disables the periodic line.
    fNextUrc = fOptions.UrcEveryMs > 0
                   ? TClock::now() + std::chrono::milliseconds(fOptions.UrcEveryMs)
                   : TClock::time_point::max();
    return "OK";
  case cvPowerCycle:
    fEngine.powerCycle();
    return "OK";
  case cvStatus:
    return statusReply();
  case cvStorage:
    return storageReply();
  case cvLastPdu:
    return "OK " + fEngine.lastSubmittedPdu();
  case cvQuit:
    // run() checks fQuit only after this reply has been sent, so the client still gets "OK".
    fQuit = true;
    return "OK";
  }
  return "ERROR unknown command";
}

TModemSimServer::TClock::time_point TModemSimServer::nextWake(TClock::time_point aOutputDue) const {
  TClock::time_point wake = aOutputDue;
  for (const auto& timer : fReportTimers) {
    wake = std::min(wake, timer.Due);
  }
  if (!fInput.empty()) {
    wake = std::min(wake, fInput.front().Due);
  }
  // The acknowledgement deadline is included too.
  wake = std::min(wake, fAckDue);
  return std::min(wake, fNextUrc);
}

// A wake time already past is clamped to zero, so the poll returns at once; 1.5 s left gives {1,
// 500000000}.
timespec TModemSimServer::timeoutUntil(TClock::time_point aWake) {
  timespec timeout{1, 0};
  if (aWake != TClock::time_point::max()) {
    const auto left = std::max(aWake - TClock::now(), TClock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  return timeout;
}

// Each pass handles the periodic line, due input, reports, the acknowledgement and due output in
// that order, then polls until the next wake.
void TModemSimServer::run() {
  if (fOptions.UrcEveryMs > 0) {
    fNextUrc = TClock::now() + std::chrono::milliseconds(fOptions.UrcEveryMs);
  }
  while (!fQuit) {
    const auto now = TClock::now();
    if (now >= fNextUrc) {
      injectNow(fOptions.UrcText);
      // The next line is timed from now rather than from the missed due time, so a late loop sends
      // only one line.
      fNextUrc = now + std::chrono::milliseconds(std::max(fOptions.UrcEveryMs, 1));
    }
    processDueInput(now);
    sendDueReports(now);
    watchAcknowledgement(now);
    bool wantWrite = false;
    const TClock::time_point wake = nextWake(writeDueOutput(now, wantWrite));
    std::vector<pollfd> items;
    items.push_back({fWakePipe[0], POLLIN, 0});
    if (fListener >= 0) {
      items.push_back({fListener, POLLIN, 0});
    }
    const std::size_t firstClient = items.size();
    // Only clients present now have poll entries; clients accepted below are polled on the next
    // pass.
    const std::size_t polledClients = fClients.size(); // accepting below adds more
    for (const auto& client : fClients) {
      items.push_back({client.Fd, POLLIN, 0});
    }
    const std::size_t masterItem = items.size();
    if (fMaster >= 0) {
      items.push_back({fMaster, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0});
    }
    const timespec timeout = timeoutUntil(wake);
    if (::ppoll(items.data(), items.size(), &timeout, nullptr) < 0 && errno != EINTR) {
      log(errnoText("poll"));
      return;
    }
    // Any event on the wake pipe ends the loop without reading the byte.
    if (items[0].revents != 0) {
      log("STOP");
      return;
    }
    if (fListener >= 0 && items[1].revents != 0) {
      acceptClient();
    }
    // Walks backwards, so erasing a client does not shift the indices of clients still to be
    // checked.
    for (std::size_t i = polledClients; i-- > 0;) {
      if (items[firstClient + i].revents != 0 && !serveClient(fClients[i])) {
        closeFd(fClients[i].Fd);
        fClients.erase(fClients.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    // A control command may have unplugged the line meanwhile.
    if (masterItem < items.size() && fMaster >= 0 && (items[masterItem].revents & POLLIN) != 0) {
      readLine();
    }
  }
  log("QUIT");
}

} // namespace modemsim
