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
#include <string>
#include <string_view>

namespace {

modemsim::TModemSimServer* gServer = nullptr;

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
      "         [--report-all] [--report-outcome delivered|temporary|permanent]\n"
      "         [--report-delay MS] [--report-store SR|SM]\n"
      "         [--ussd-answer TEXT] [--ussd-encoding text|gsm7|ucs2] [--ussd-silent]\n"
      "       parlino-modemsim --control PATH --command \"LINE\"\n",
      stderr);
}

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
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (aControlPath.size() >= sizeof address.sun_path) {
    std::fputs("control socket path too long\n", stderr);
    return 2;
  }
  std::memcpy(address.sun_path, aControlPath.c_str(), aControlPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 2;
  }
  const std::string request = aLine + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    std::perror("send");
    ::close(fd);
    return 2;
  }
  std::string reply;
  char c = 0;
  pollfd item{fd, POLLIN, 0};
  while (::poll(&item, 1, 10000) > 0 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') {
    reply += c;
  }
  ::close(fd);
  std::printf("%s\n", reply.c_str());
  return reply.rfind("OK", 0) == 0 ? 0 : 1;
}

// The options of real modems' manners and of status reports and USSD (see README.md); false
// for an option that is none of them or has a bad value.
template <typename TValue>
bool parseQuirkOption(std::string_view aArg, TValue&& aValue, modemsim::TModemSimOptions& aModem) {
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
  } else if (aArg == "--imsi") {
    aModem.Imsi = aValue();
  } else if (aArg == "--report-outcome") {
    const std::string_view outcome = aValue();
    aModem.ReportStatus = outcome == "delivered"   ? 0x00
                          : outcome == "temporary" ? 0x30
                          : outcome == "permanent" ? 0x41
                                                   : -1;
    return aModem.ReportStatus >= 0;
  } else if (aArg == "--report-delay") {
    return toCount(aValue(), aModem.ReportDelayMs);
  } else if (aArg == "--report-store") {
    aModem.ReportStore = aValue();
    return aModem.ReportStore == "SR" || aModem.ReportStore == "SM";
  } else if (aArg == "--ussd-answer") {
    aModem.UssdAnswer = aValue();
  } else if (aArg == "--ussd-encoding") {
    aModem.UssdEncoding = aValue();
    return aModem.UssdEncoding == "text" || aModem.UssdEncoding == "gsm7" ||
           aModem.UssdEncoding == "ucs2";
  } else {
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  modemsim::TModemSimServerOptions options;
  modemsim::TModemSimOptions modem;
  std::string command;
  bool haveCommand = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto value = [&]() -> const char* { return argv[++i]; };
    bool ok = true;
    if (arg == "--no-prompt") {
      modem.NoPrompt = true;
    } else if (arg == "--no-send-answer") {
      modem.NoSendAnswer = true;
    } else if (arg == "--mute") {
      modem.Mute = true;
    } else if (arg == "--index-from-zero") {
      modem.IndexFromZero = true;
    } else if (arg == "--listing-hangs") {
      modem.ListingHangs = true;
    } else if (arg == "--cpin-without-ok") {
      modem.CpinWithoutOk = true;
    } else if (arg == "--store-full-notice") {
      modem.StoreFullNotice = true;
    } else if (arg == "--no-pin-count") {
      modem.PinCount = false;
    } else if (arg == "--report-all") {
      modem.ReportAll = true;
    } else if (arg == "--no-cops") {
      modem.NoCops = true;
    } else if (arg == "--ussd-silent") {
      modem.UssdSilent = true;
    } else if (arg == "--help") {
      usage();
      return 0;
    } else if (!hasValue) {
      ok = false;
    } else if (arg == "--link") {
      options.LinkPath = value();
    } else if (arg == "--control") {
      options.ControlPath = value();
    } else if (arg == "--log") {
      options.LogPath = value();
    } else if (arg == "--command") {
      command = value();
      haveCommand = true;
    } else if (arg == "--pin") {
      modem.Pin = value();
    } else if (arg == "--vendor") {
      modem.Vendor = value();
    } else if (arg == "--model") {
      modem.Model = value();
    } else if (arg == "--serial") {
      modem.SerialNumber = value();
    } else if (arg == "--smsc") {
      modem.Smsc = value();
    } else if (arg == "--fail-answer") {
      modem.FailAnswer = value();
    } else if (arg == "--cnmi-offer") {
      modem.CnmiOffer = value();
    } else if (arg == "--urc-text") {
      options.UrcText = value();
    } else if (arg == "--urc-every") {
      ok = toCount(value(), options.UrcEveryMs);
    } else if (arg == "--prompt-delay") {
      ok = toCount(value(), modem.PromptDelayMs);
    } else if (arg == "--baud") {
      int baud = 0;
      ok = toCount(value(), baud);
      options.Baud = static_cast<unsigned>(baud);
    } else if (arg == "--storage-size") {
      ok =
          toCount(value(), modem.StorageSize) && modem.StorageSize >= 1 && modem.StorageSize <= 255;
    } else if (arg == "--send-delay") {
      ok = toCount(value(), modem.SendDelayMs);
    } else if (arg == "--fail-every") {
      ok = toCount(value(), modem.FailEvery);
    } else if (arg == "--fail-number") {
      modemsim::TNumberFailure rule;
      ok = modemsim::parseNumberFailure(value(), rule);
      if (ok) {
        modem.SubmitFailures.set(rule);
      }
    } else if (arg == "--garbage-every") {
      ok = toCount(value(), modem.GarbageEvery);
    } else if (arg == "--fail-delete") {
      ok = toCount(value(), modem.FailDeleteSlot);
    } else if (arg == "--signal") {
      ok = toCount(value(), modem.Signal);
    } else if (arg == "--registration") {
      ok = toCount(value(), modem.Registration);
    } else if (arg == "--operator") {
      modem.Operator = value();
    } else if (arg == "--pin-delay") {
      ok = toCount(value(), modem.PinDelayMs);
    } else {
      ok = parseQuirkOption(arg, value, modem);
    }
    if (!ok) {
      std::fprintf(stderr, "parlino-modemsim: bad or incomplete option %s\n", argv[i]);
      usage();
      return 2;
    }
  }
  if (haveCommand) {
    if (options.ControlPath.empty()) {
      usage();
      return 2;
    }
    return runCommand(options.ControlPath, command);
  }
  std::signal(SIGPIPE, SIG_IGN);
  modemsim::TModemSimServer server(options, modem);
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "parlino-modemsim: %s\n", error.c_str());
    return 1;
  }
  gServer = &server;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  server.run();
  gServer = nullptr;
  return 0;
}
