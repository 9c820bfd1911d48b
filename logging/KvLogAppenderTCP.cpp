/*
 * Sends formatted log entries to a log server over TCP, one line per entry, with a reply line
 * checked for each. The appender filters each event by level (and optionally a user filter),
 * formats it and queues it in a bounded buffer, starting its sender thread on the first event. The
 * thread takes entries from the front of that buffer through the adapter interface, connects and
 * logs in when it has no connection, and puts an entry back at the front when a stop interrupts
 * its sending. Settings are copied into the thread when it starts, so later changes reach only a
 * thread started after stop().
 */
#include "logging/KvLogAppenderTCP.h"

#include "common/TextTools.h"
#include "common/UniCodeTools.h"
#include "platform/TcpClient.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kvlogging {
namespace {

// A decimal integer with optional leading blanks and sign, nothing after it.
bool tryParseCode(const std::string& aText, int& aCode) {
  // Blanks are skipped here because the integer parser is given only what follows them; an
  // all-blank or empty text gives false.
  const std::size_t pos = aText.find_first_not_of(' ');
  return pos != std::string::npos &&
         tryParseIntegerAllowingPlus(std::string_view(aText).substr(pos), aCode);
}

bool evaluateCode(const std::string& aCodeText, const std::string* aResultText,
                  std::string& aFailure) {
  int code = 0;
  if (!tryParseCode(aCodeText, code)) {
    aFailure = "server result contained no result code";
    return false;
  }
  if (code == KVLOGPTCP_OK) {
    return true;
  }
  // A code that parses but has no name here is reported as unknown, not as a server failure with
  // text.
  const std::string name = logServerResultCodeName(code);
  if (name.empty()) {
    aFailure = "unknown result code in server result";
  } else {
    // For example, a code naming KVLOGPTCP_FORBIDDEN with the text "denied" gives the failure
    // "KVLOGPTCP_FORBIDDEN:denied".
    aFailure = aResultText != nullptr ? name + ":" + *aResultText : name;
  }
  return false;
}

} // namespace

std::string logServerResultCodeName(int aCode) {
  switch (aCode) {
  case KVLOGPTCP_OK:
    return "KVLOGPTCP_OK";
  case KVLOGPTCP_BADREQUEST:
    return "KVLOGPTCP_BADREQUEST";
  case KVLOGPTCP_UNAUTHORIZED:
    return "KVLOGPTCP_UNAUTHORIZED";
  case KVLOGPTCP_PAYMENTREQUIRED:
    return "KVLOGPTCP_PAYMENTREQUIRED";
  case KVLOGPTCP_FORBIDDEN:
    return "KVLOGPTCP_FORBIDDEN";
  case KVLOGPTCP_NOTFOUND:
    return "KVLOGPTCP_NOTFOUND";
  case KVLOGPTCP_METHODNOTALLOWED:
    return "KVLOGPTCP_METHODNOTALLOWED";
  case KVLOGPTCP_INTERNALSERVERERROR:
    return "KVLOGPTCP_INTERNALSERVERERROR";
  case KVLOGPTCP_NOTIMPLEMENTED:
    return "KVLOGPTCP_NOTIMPLEMENTED";
  case KVLOGPTCP_SERVICETEMPORARYUNAVAILABLE:
    return "KVLOGPTCP_SERVICETEMPORARYUNAVAILABLE";
  default:
    return {};
  }
}

bool evaluateLogServerAnswer(const std::string& aAnswer, std::string& aFailure) {
  aFailure.clear();
  // The first colon splits code from text, so the text may hold further colons; an answer without
  // a colon is taken as a bare code.
  const std::size_t colon = aAnswer.find(':');
  if (colon != std::string::npos) {
    const std::string code = aAnswer.substr(0, colon);
    const std::string text = aAnswer.substr(colon + 1);
    if (code.empty()) {
      aFailure = "server result code was empty";
      return false;
    }
    return evaluateCode(code, &text, aFailure);
  }
  if (aAnswer.empty()) {
    aFailure = "server result was empty";
    return false;
  }
  return evaluateCode(aAnswer, nullptr, aFailure);
}

std::string logServerPasswordDigest(const std::string& aPassword) {
  // No password gives an empty digest line, as does a failed digest.
  if (aPassword.empty()) {
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(aPassword.data(), aPassword.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return {};
  }
  // The MD5 digest is sent as hex text, two characters per byte.
  return encodeHexBytes(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace kvlogging

// ---- sender thread ----

TKvLogAppenderTCPThread::TKvLogAppenderTCPThread(const TKvLogAppenderTCPThreadSettings& aSettings,
                                                 IKvLogAppenderTCPThreadAdapter& aAdapter)
    : fFormatSettings(aSettings.FormatSettings), fMachineIdent(aSettings.MachineIdent),
      fHostOrIP(aSettings.HostOrIP), fPort(aSettings.Port), fRetryCount(aSettings.RetryCount),
      fUsername(aSettings.Username), fPassword(aSettings.Password), fAdapter(&aAdapter),
      fTiming(aSettings.Timing) {}

TKvLogAppenderTCPThread::~TKvLogAppenderTCPThread() {
  terminate();
  waitFor();
}

void TKvLogAppenderTCPThread::resume() {
  // A second resume while the thread runs does nothing.
  if (!fThread.joinable()) {
    fThread.start([this](TStoppableThread&) { Execute(); });
  }
}

void TKvLogAppenderTCPThread::terminate() {
  fThread.requestStop();
}

void TKvLogAppenderTCPThread::waitFor() {
  fThread.join();
}

bool TKvLogAppenderTCPThread::pause(int aMs) {
  return fThread.waitFor(std::chrono::milliseconds(aMs));
}

void TKvLogAppenderTCPThread::Execute() {
  while (!isTerminated()) {
    try {
      // A false result from discardInput is read as a connection closed by the server.
      if (fTCP && !fTCP->discardInput()) {
        // Closed by the server while idle: reconnect before an entry is taken, so that the
        // next entry is not spent on a dead connection.
        disconnectFromServer();
      }
      if (!fTCP) {
        connectToServer();
      }
      if (!fTCP) {
        pause(fTiming.ReconnectPauseMs);
        continue;
      }
      const std::string entry = fAdapter->consumeEntry();
      if (entry.empty()) {
        pause(fTiming.IdlePauseMs);
        continue;
      }
      if (!sendEntry(entry)) {
        // Putting the entry back at the front keeps the order of the remaining entries.
        fAdapter->restoreEntry(entry); // stopped half-way: the next start sends it again
      }
    } catch (...) {
      // Nothing may end the thread but terminate(): start again from a new connection.
      fTCP.reset();
      pause(fTiming.ReconnectPauseMs);
    }
  }
  fTCP.reset(); // closes the connection
}

bool TKvLogAppenderTCPThread::connectToServer() {
  auto client = std::make_unique<platform::TTcpClient>();
  // On any failure the new client is destroyed here and fTCP stays null, so Execute pauses and
  // tries again.
  if (!client->connect(fHostOrIP, fPort, fTiming.ConnectTimeoutMs)) {
    return false;
  }
  if (!fUsername.empty()) {
    // The login is the user name line followed by the password digest line; no answer to it is
    // read.
    if (!client->sendLine(fUsername, fTiming.AnswerTimeoutMs) ||
        !client->sendLine(kvlogging::logServerPasswordDigest(fPassword), fTiming.AnswerTimeoutMs)) {
      return false;
    }
  }
  fTCP = std::move(client);
  return true;
}

void TKvLogAppenderTCPThread::disconnectFromServer() {
  if (fTCP) {
    fTCP->disconnect();
  }
  fTCP.reset();
}

bool TKvLogAppenderTCPThread::sendEntry(const std::string& aEntry) {
  int counter = 0;
  for (;;) {
    if (attempt(aEntry)) {
      return true;
    }
    if (isTerminated()) {
      return false;
    }
    ++counter;
    // Gives RetryCount + 1 attempts: with RetryCount 2 the attempts run at counters 0, 1 and 2 and
    // the loop stops when the counter reaches 3.
    if (counter > fRetryCount) {
      break;
    }
    // A true result from pause is taken as a stop request, and the entry goes back to the buffer.
    if (pause(fTiming.RetryPauseMs)) {
      return false;
    }
  }
  // The entry is given up; the next pass builds a new connection with a new login.
  disconnectFromServer();
  pause(fTiming.ReconnectPauseMs);
  // True although the entry was not sent: it is not restored but dropped.
  return true;
}

bool TKvLogAppenderTCPThread::attempt(const std::string& aEntry) {
  if (!fTCP) {
    return false;
  }
  fTCP->discardInput(); // a late answer to an earlier attempt must not count for this one
  if (!fTCP->sendLine(kvlogging::SC_LOGREQUEST + aEntry, fTiming.AnswerTimeoutMs)) {
    return false;
  }
  std::string answer;
  if (!readAnswer(answer)) {
    // An empty answer fails evaluation with "server result was empty", so the attempt counts as
    // failed.
    answer.clear(); // no complete line in time: an empty answer
  }
  std::string failure;
  return kvlogging::evaluateLogServerAnswer(answer, failure);
}

bool TKvLogAppenderTCPThread::readAnswer(std::string& aAnswer) {
  // Read in short slices so that terminate() need not wait for the whole answer time.
  constexpr int IC_SLICEMS = 100;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(fTiming.AnswerTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // With an answer time of 250 ms the slices are 100, 100 and about 50 ms, then 0 once the
    // deadline has passed.
    const int slice = static_cast<int>(std::clamp<long long>(left, 0, IC_SLICEMS));
    const platform::TNetResult read = fTCP->readLine(aAnswer, slice);
    if (read) {
      return true;
    }
    // Only a time-out with time left keeps reading; any other read error ends the wait at once.
    if (read.error != ETIMEDOUT || left <= 0 || isTerminated()) {
      return false;
    }
  }
}

// ---- appender ----

TKvLogAppenderTCP::TKvLogAppenderTCP()
    : fLevelFilter(std::make_unique<TKvLoggerMessageFilterLevelSet>()),
      fFormater(std::make_unique<TKvLogFormaterTCP>()) {
  initLoggerFormatSettings(fFormatSettings);
  fLevelFilter->setLevelAndAbove(KVLL_WARN);
}

TKvLogAppenderTCP::~TKvLogAppenderTCP() {
  stop();
}

void TKvLogAppenderTCP::append(const TKvLoggerMessage& aEvent) {
  // The sender thread is started at the first event, even one the filters then drop.
  start();
  if (!fLevelFilter->match(aEvent) || (fUserFilter != nullptr && !fUserFilter->match(aEvent))) {
    return;
  }
  const int limit = getMaxEntries();
  bool overflow = false;
  {
    TScopedLock lock(fCSBuffer);
    if (static_cast<int>(fBuffer.size()) < limit) {
      // Line breaks are escaped because each entry must go out as exactly one line.
      fBuffer.push_back(kvlogging::escapeLineBreaks(fFormater->formatMessage(aEvent)));
    } else {
      overflow = true;
    }
  }
  // The overflow callback runs after the buffer lock is released, and the rejected event is lost.
  if (overflow && OnOverflow) {
    OnOverflow(limit);
  }
}

std::string TKvLogAppenderTCP::consumeEntry() {
  TScopedLock lock(fCSBuffer);
  if (fBuffer.empty()) {
    return {};
  }
  std::string entry = std::move(fBuffer.front());
  fBuffer.pop_front();
  return entry;
}

void TKvLogAppenderTCP::restoreEntry(const std::string& aEntry) {
  TScopedLock lock(fCSBuffer);
  fBuffer.push_front(aEntry);
}

int TKvLogAppenderTCP::getCurrentEntries() const {
  TScopedLock lock(fCSBuffer);
  return static_cast<int>(fBuffer.size());
}

void TKvLogAppenderTCP::start() {
  TScopedLock lock(fCSWorker);
  if (fWorker) {
    return;
  }
  TKvLogAppenderTCPThreadSettings settings;
  settings.FormatSettings = fFormatSettings;
  settings.MachineIdent = fMachineIdent;
  settings.HostOrIP = fHostOrIP;
  settings.Port = fPort;
  settings.RetryCount = fRetryCount;
  settings.Username = fUsername;
  settings.Password = fPassword;
  settings.Timing = fTiming;
  fWorker = std::make_unique<TKvLogAppenderTCPThread>(settings, *this);
  fWorker->resume();
}

// The worker lock is held until the thread has ended, so a concurrent start waits and cannot
// create a second worker meanwhile.
void TKvLogAppenderTCP::stop() {
  TScopedLock lock(fCSWorker);
  if (!fWorker) {
    return;
  }
  fWorker->terminate();
  fWorker->waitFor();
  fWorker.reset();
}

bool TKvLogAppenderTCP::isStarted() const {
  TScopedLock lock(fCSWorker);
  return fWorker != nullptr;
}

void TKvLogAppenderTCP::setMachineIdent(const std::string& aIdent) {
  if (aIdent != fMachineIdent) {
    // Only the formatter learns the new ident; a running sender thread keeps the copy it got at
    // start.
    fMachineIdent = aIdent;
    fFormater->setMachineIdent(aIdent);
  }
}
