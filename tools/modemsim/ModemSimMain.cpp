// parlino-modemsim: a GSM modem in PDU mode behind a pseudo-terminal (see README.md).
#include "tools/modemsim/ModemSimServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Non-null only while run() is active, so onSignal has a server to stop; null before start
// succeeds and after run returns.
modemsim::TModemSimServer* gServer = nullptr;

// Only asks the server to stop; run then returns and runSimulator ends with exit code 0.
void onSignal(int) {
  if (gServer != nullptr) {
    gServer->requestStop();
  }
}

void usage() {
  std::fputs(
      "usage: parlino-modemsim --link PATH [--control PATH] [--log PATH] [--baud N]\n"
      "         [--storage-size N] [--pin PIN] [--vendor TEXT] [--model TEXT] [--serial TEXT]\n"
      "         [--smsc NUMBER] [--send-delay MS] [--fail-every K] [--fail-answer TEXT]\n"
      "         [--fail-number NUMBER:COUNT:ANSWER]...\n"
      "         [--no-prompt] [--no-send-answer] [--mute] [--garbage-every K]\n"
      "         [--fail-delete SLOT] [--prompt-delay MS] [--cnmi-offer GROUPS]\n"
      "         [--urc-every MS] [--urc-text TEXT] [--signal N] [--registration N]\n"
      "         [--operator NAME] [--no-cops] [--pin-delay MS]\n"
      "         [--stores LIST] [--receive-store NAME] [--phone-storage-size N]\n"
      "         [--index-from-zero] [--listing-hangs] [--cnmi-refuse SETTINGS]\n"
      "         [--cpin-without-ok] [--sim-busy N] [--store-full-notice]\n"
      "         [--pin-attempts N] [--no-pin-count] [--message-service 0|1] [--imsi TEXT]\n"
      "         [--phase2-plus] [--ack-timeout MS] [--ack-retries N]\n"
      "         [--report-all] [--report-outcome delivered|temporary|permanent]\n"
      "         [--report-delay MS] [--report-store SR|SM]\n"
      "         [--ussd-answer TEXT] [--ussd-encoding text|gsm7|ucs2] [--ussd-silent]\n"
      "       parlino-modemsim --control PATH --command \"LINE\"\n",
      stderr);
}

// The whole string must be a base-10 number from 0 to 1,000,000,000; trailing text, an empty
// string or a negative value fails, and aValue is left untouched then.
bool toCount(const char* aText, int& aValue) {
  char* end = nullptr;
  const long value = std::strtol(aText, &end, 10);
  if (end == aText || *end != '\0' || value < 0 || value > 1'000'000'000) {
    return false;
  }
  aValue = static_cast<int>(value);
  return true;
}

// Client mode: one control line, its reply on stdout; exit code 0 for an "OK" reply.
int runCommand(const std::string& aControlPath, const std::string& aLine) {
  // The path plus its terminating NUL must fit in sun_path, hence >= rather than >.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (aControlPath.size() >= sizeof address.sun_path) {
    std::fputs("control socket path too long\n", stderr);
    return 2;
  }
  std::memcpy(address.sun_path, aControlPath.c_str(), aControlPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed socket() short-circuits, so connect is only tried on a real descriptor; either
  // failure is reported through perror with exit code 2.
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 2;
  }
  const std::string request = aLine + "\n";
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in client mode, where SIGPIPE is not
  // ignored; a short send counts as failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    std::perror("send");
    ::close(fd);
    return 2;
  }
  std::string reply;
  char c = 0;
  pollfd item{fd, POLLIN, 0};
  // Reads one byte at a time until a newline, end of stream, an error or 10 seconds without a
  // byte; each byte gets a fresh 10-second wait, and the newline is not kept.
  while (::poll(&item, 1, 10000) > 0 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') {
    reply += c;
  }
  ::close(fd);
  std::printf("%s\n", reply.c_str());
  // Exit code 0 only when the reply starts with "OK", 1 for any other reply including an empty
  // one; 2 is kept for local failures above.
  return reply.rfind("OK", 0) == 0 ? 0 : 1;
}

// The options of real modems' manners and of status reports and USSD (see README.md); false
// for an option that is none of them or has a bad value.
template <typename TValue>
bool parseQuirkOption(std::string_view aArg, TValue&& aValue, modemsim::TModemSimOptions& aModem) {
  // aValue is called only once an option is recognised, so an unknown option leaves the argument
  // index where it was.
  if (aArg == "--stores") {
    aModem.Stores = aValue();
  } else if (aArg == "--receive-store") {
    aModem.ReceiveStore = aValue();
  } else if (aArg == "--phone-storage-size") {
    return toCount(aValue(), aModem.PhoneStorageSize) && aModem.PhoneStorageSize <= 255;
  } else if (aArg == "--cnmi-refuse") {
    aModem.CnmiRefused = aValue();
  } else if (aArg == "--sim-busy") {
    return toCount(aValue(), aModem.SimBusyAnswers);
  } else if (aArg == "--pin-attempts") {
    return toCount(aValue(), aModem.PinAttempts) && aModem.PinAttempts >= 1;
  } else if (aArg == "--message-service") {
    return toCount(aValue(), aModem.MessageService) && aModem.MessageService <= 1;
  } else if (aArg == "--ack-timeout") {
    return toCount(aValue(), aModem.AckTimeoutMs) && aModem.AckTimeoutMs >= 1;
  } else if (aArg == "--ack-retries") {
    return toCount(aValue(), aModem.AckRetries);
  } else if (aArg == "--imsi") {
    aModem.Imsi = aValue();
  } else if (aArg == "--report-outcome") {
    const std::string_view outcome = aValue();
    // Maps an outcome name to the status octet written into reports; any other name gives -1 and
    // fails the option.
    aModem.ReportStatus = outcome == "delivered"   ? 0x00
                          : outcome == "temporary" ? 0x30
                          : outcome == "permanent" ? 0x41
                                                   : -1;
    return aModem.ReportStatus >= 0;
  } else if (aArg == "--report-delay") {
    return toCount(aValue(), aModem.ReportDelayMs);
  } else if (aArg == "--report-store") {
    aModem.ReportStore = aValue();
    // The value is stored before it is checked; a rejected value stops the program in main before
    // it is used.
    return aModem.ReportStore == "SR" || aModem.ReportStore == "SM";
  } else if (aArg == "--ussd-answer") {
    aModem.UssdAnswer = aValue();
  } else if (aArg == "--ussd-encoding") {
    aModem.UssdEncoding = aValue();
    return aModem.UssdEncoding == "text" || aModem.UssdEncoding == "gsm7" ||
           aModem.UssdEncoding == "ucs2";
  } else {
    // This is the last table parseValueOption tries, so false here means the option is unknown.
    return false;
  }
  return true;
}

// The options that take no value; false for any other.
bool parseFlagOption(std::string_view aArg, modemsim::TModemSimOptions& aModem) {
  // main tries these before the value options, so a flag given as the last argument still parses.
  if (aArg == "--no-prompt") {
    aModem.NoPrompt = true;
  } else if (aArg == "--no-send-answer") {
    aModem.NoSendAnswer = true;
  } else if (aArg == "--mute") {
    aModem.Mute = true;
  } else if (aArg == "--index-from-zero") {
    aModem.IndexFromZero = true;
  } else if (aArg == "--listing-hangs") {
    aModem.ListingHangs = true;
  } else if (aArg == "--cpin-without-ok") {
    aModem.CpinWithoutOk = true;
  } else if (aArg == "--store-full-notice") {
    aModem.StoreFullNotice = true;
  } else if (aArg == "--no-pin-count") {
    // Unlike the other flags, this one clears a setting instead of setting one.
    aModem.PinCount = false;
  } else if (aArg == "--report-all") {
    aModem.ReportAll = true;
  } else if (aArg == "--no-cops") {
    aModem.NoCops = true;
  } else if (aArg == "--ussd-silent") {
    aModem.UssdSilent = true;
  } else if (aArg == "--phase2-plus") {
    aModem.Phase2Plus = true;
  } else {
    return false;
  }
  return true;
}

// An option with a value, which aValue takes from the arguments; false for an option that is
// none of them or has a bad value. "--command" sets aCommand.
template <typename TValue>
bool parseValueOption(std::string_view aArg, TValue&& aValue,
                      modemsim::TModemSimServerOptions& aOptions,
                      modemsim::TModemSimOptions& aModem, std::optional<std::string>& aCommand) {
  bool ok = true;
  if (aArg == "--link") {
    aOptions.LinkPath = aValue();
  } else if (aArg == "--control") {
    aOptions.ControlPath = aValue();
  } else if (aArg == "--log") {
    aOptions.LogPath = aValue();
  } else if (aArg == "--command") {
    aCommand = aValue();
  } else if (aArg == "--pin") {
    aModem.Pin = aValue();
  } else if (aArg == "--vendor") {
    aModem.Vendor = aValue();
  } else if (aArg == "--model") {
    aModem.Model = aValue();
  } else if (aArg == "--serial") {
    aModem.SerialNumber = aValue();
  } else if (aArg == "--smsc") {
    aModem.Smsc = aValue();
  } else if (aArg == "--fail-answer") {
    aModem.FailAnswer = aValue();
  } else if (aArg == "--cnmi-offer") {
    aModem.CnmiOffer = aValue();
  } else if (aArg == "--urc-text") {
    aOptions.UrcText = aValue();
  } else if (aArg == "--urc-every") {
    ok = toCount(aValue(), aOptions.UrcEveryMs);
  } else if (aArg == "--prompt-delay") {
    ok = toCount(aValue(), aModem.PromptDelayMs);
  } else if (aArg == "--baud") {
    // Parsed as int through toCount, so a negative or non-numeric baud fails; on failure main
    // stops before Baud is used.
    int baud = 0;
    ok = toCount(aValue(), baud);
    aOptions.Baud = static_cast<unsigned>(baud);
  } else if (aArg == "--storage-size") {
    ok = toCount(aValue(), aModem.StorageSize) && aModem.StorageSize >= 1 &&
         aModem.StorageSize <= 255;
  } else if (aArg == "--send-delay") {
    ok = toCount(aValue(), aModem.SendDelayMs);
  } else if (aArg == "--fail-every") {
    ok = toCount(aValue(), aModem.FailEvery);
  } else if (aArg == "--fail-number") {
    modemsim::TNumberFailure rule;
    // Only a rule that parses reaches SubmitFailures.
    ok = modemsim::parseNumberFailure(aValue(), rule);
    if (ok) {
      aModem.SubmitFailures.set(rule);
    }
  } else if (aArg == "--garbage-every") {
    ok = toCount(aValue(), aModem.GarbageEvery);
  } else if (aArg == "--fail-delete") {
    ok = toCount(aValue(), aModem.FailDeleteSlot);
  } else if (aArg == "--signal") {
    ok = toCount(aValue(), aModem.Signal);
  } else if (aArg == "--registration") {
    ok = toCount(aValue(), aModem.Registration);
  } else if (aArg == "--operator") {
    aModem.Operator = aValue();
  } else if (aArg == "--pin-delay") {
    ok = toCount(aValue(), aModem.PinDelayMs);
  } else {
    // Options not listed here go to parseQuirkOption, which returns false for an unknown one.
    ok = parseQuirkOption(aArg, aValue, aModem);
  }
  return ok;
}

// Server mode: the modem behind its pseudo-terminal until SIGTERM or SIGINT.
int runSimulator(const modemsim::TModemSimServerOptions& aOptions,
                 const modemsim::TModemSimOptions& aModem) {
  // With SIGPIPE ignored, a write to a closed peer fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  modemsim::TModemSimServer server(aOptions, aModem);
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "parlino-modemsim: %s\n", error.c_str());
    return 1;
  }
  // Handlers are installed only after start succeeds, so a SIGTERM or SIGINT during start still
  // has its default effect.
  gServer = &server;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  server.run();
  gServer = nullptr;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  modemsim::TModemSimServerOptions options;
  modemsim::TModemSimOptions modem;
  std::optional<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Keeps the lambda from reading past argv when an option that needs a value comes last.
    const bool hasValue = i + 1 < argc;
    // The lambda advances i itself, so a value it consumes is not parsed again as an option.
    auto value = [&]() -> const char* { return argv[++i]; };
    // --help is only reached when every option before it parsed.
    if (arg == "--help") {
      usage();
      return 0;
    }
    const bool ok = parseFlagOption(arg, modem) ||
                    (hasValue && parseValueOption(arg, value, options, modem, command));
    if (!ok) {
      std::fprintf(stderr, "parlino-modemsim: bad or incomplete option %s\n", argv[i]);
      usage();
      return 2;
    }
  }
  // Client mode starts no server and ignores every modem option; it needs only --control besides
  // --command.
  if (command) {
    if (options.ControlPath.empty()) {
      usage();
      return 2;
    }
    return runCommand(options.ControlPath, *command);
  }
  return runSimulator(options, modem);
}
