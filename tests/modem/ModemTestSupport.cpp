/*
 * Helpers for modem tests that use real file descriptors and a child process. fastTimings gives a
 * fixed set of modem timings. TPtyLine creates a pseudo-terminal whose slave end is reachable
 * through a symbolic link at a fixed path, so a port can open it by name. Its plug() and unplug()
 * let a modem come and go: the link is replaced atomically on plug and removed on unplug, and the
 * destructor unplugs. TModemSim starts the simulator program, waits for its link to appear, sends
 * it control commands over a Unix socket, and sends "quit" when it is destroyed.
 */
#include "tests/modem/ModemTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace modemtest {

// Every field is set explicitly, so the tests see these exact values.
TVTSerialModemTimings fastTimings() {
  TVTSerialModemTimings timings;
  timings.PortSettleMS = 1000;
  timings.EchoOffSettleMS = 1000;
  timings.CtrlZDelayMS = 50;
  timings.PinWaitMS = 3000;
  timings.InfoWaitMS = 3000;
  timings.PromptWaitMS = 1000;
  timings.SendWaitMS = 1500;
  timings.SelectStorageWaitMS = 3000;
  timings.ListWaitMS = 3000;
  timings.DeleteWaitMS = 1000;
  timings.ReadWaitMS = 1000;
  timings.ResyncWaitMS = 500;
  timings.ResyncTries = 2;
  timings.ResyncQuietMS = 50;
  timings.SimBusyRetryMS = 100;
  timings.RestartWaitMS = 3000;
  timings.USSDWaitMS = 2000;
  return timings;
}

TPtyLine::TPtyLine(std::string aLinkPath) : fLinkPath(std::move(aLinkPath)) {
  plug();
}

TPtyLine::~TPtyLine() {
  unplug();
}

void TPtyLine::plug() {
  // grantpt and unlockpt must both succeed before the slave side can be opened; any failure
  // throws.
  fMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fMaster < 0 || ::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0) {
    throw std::runtime_error("cannot create a pseudo-terminal");
  }
  const std::string slaveName = ::ptsname(fMaster);
  // The test holds the slave open itself, so the master stays usable while the port closes and
  // reopens the device through the link.
  fSlave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Raw mode keeps the terminal from echoing or editing the bytes in either direction.
  termios tio{};
  ::tcgetattr(fSlave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fSlave, TCSANOW, &tio);
  // The link is made under a temporary name and then renamed over fLinkPath, which replaces an
  // existing link in one step.
  const std::string temporary = fLinkPath + ".new";
  ::unlink(temporary.c_str());
  if (::symlink(slaveName.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), fLinkPath.c_str()) != 0) {
    throw std::runtime_error("cannot link " + fLinkPath);
  }
}

// The link is removed first, so the path vanishes as it would for an unplugged device; descriptors
// already closed (-1) are skipped.
void TPtyLine::unplug() {
  ::unlink(fLinkPath.c_str());
  if (fMaster >= 0) {
    ::close(fMaster);
    fMaster = -1;
  }
  if (fSlave >= 0) {
    ::close(fSlave);
    fSlave = -1;
  }
}

// Short writes are resumed from where they stopped; a zero or negative result throws.
void TPtyLine::write(const std::string& aBytes) {
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t put = ::write(fMaster, aBytes.data() + done, aBytes.size() - done);
    if (put <= 0) {
      throw std::runtime_error("write to the pseudo-terminal failed");
    }
    done += static_cast<std::size_t>(put);
  }
}

// The first poll waits aTimeoutMs, and each later poll waits only 100 ms. Data arriving as a burst
// is therefore collected into one string, and the call returns once the line has been quiet for
// 100 ms or on a read error.
std::string TPtyLine::readAvailable(int aTimeoutMs) {
  std::string text;
  int wait = aTimeoutMs;
  for (;;) {
    pollfd item{fMaster, POLLIN, 0};
    if (::poll(&item, 1, wait) <= 0 || (item.revents & POLLIN) == 0) {
      return text;
    }
    char buffer[4096];
    const ssize_t got = ::read(fMaster, buffer, sizeof buffer);
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    wait = 100;
  }
}

// On timeout the text is returned without aWanted, so callers must check for it. Because each
// round can wait about 100 ms, the call may run slightly past the deadline.
std::string TPtyLine::readUntil(const std::string& aWanted, int aTimeoutMs) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (text.find(aWanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    text += readAvailable(100);
  }
  return text;
}

// With aDir "/tmp/x" and aPort 3, the port opens "/tmp/x/COM3"; the control socket and log are
// kept beside it.
TModemSim::TModemSim(const std::string& aDir, int aPort, const std::vector<std::string>& aOptions)
    : fLinkPath(aDir + "/COM" + std::to_string(aPort)), fControlPath(aDir + "/sim.ctl"),
      fLogPath(aDir + "/sim.log") {
  std::vector<std::string> arguments{"--link",     fLinkPath, "--control",
                                     fControlPath, "--log",   fLogPath};
  arguments.insert(arguments.end(), aOptions.begin(), aOptions.end());
  fProcess = std::make_unique<testsupport::TChildProcess>(
      testsupport::buildPath("tools/modemsim/parlino-modemsim"), arguments, std::string(),
      aDir + "/sim.out");
  // The simulator creates the link once it is ready. If the link never appears, the exception
  // carries the simulator's captured output.
  const bool linked =
      testsupport::waitFor([this] { return ::access(fLinkPath.c_str(), F_OK) == 0; });
  if (!linked) {
    throw std::runtime_error("the modem simulator did not start: " +
                             testsupport::readFile(aDir + "/sim.out"));
  }
}

TModemSim::~TModemSim() {
  if (fProcess->running()) {
    (void)command("quit");
    fProcess->wait(std::chrono::seconds(5));
  }
}

// Each command uses its own connection. The reply is the first line without its newline. A failed
// connection returns "ERROR no connection" instead of throwing, so the destructor can call this on
// a dead simulator.
std::string TModemSim::command(const std::string& aLine) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy is capped at size - 1, and the zero-initialised address keeps the terminator.
  std::strncpy(address.sun_path, fControlPath.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return "ERROR no connection";
  }
  const std::string request = aLine + "\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char c = 0;
  pollfd item{fd, POLLIN, 0};
  // Each byte waits up to 10 s; the loop ends at a newline, a timeout or a closed socket.
  while (::poll(&item, 1, 10000) > 0 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') {
    reply += c;
  }
  ::close(fd);
  return reply;
}

// Splits the log at newlines. A trailing newline adds no empty entry: "a\nb\n" gives "a" and "b".
std::vector<std::string> TModemSim::logEntries() const {
  std::vector<std::string> entries;
  const std::string text = logText();
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    // "yyyy-mm-dd hh:mm:ss.zzz " comes first.
    entries.push_back(line.size() > 24 ? line.substr(24) : line);
    start = end + 1;
  }
  return entries;
}

} // namespace modemtest
