/*
 * Turns the server's command-line words into a TProgramArguments and supplies the help and version
 * texts printed for it. parseProgramArguments reads the words once, in order: flags set fields,
 * and the five options that need a value take the word after them. The first fault sets Error and
 * returns at once, so later words are never read. tryParseDelay checks millisecond values against
 * a floor and a one-hour ceiling.
 */
#include "ProgramArguments.h"

#include "common/TextTools.h"

namespace {
// Accepts only whole numbers from aMinimum to 3'600'000 inclusive, which is one hour. With minimum
// 1000, "1000" passes and "999" fails; on failure aDelay is left as it was.
bool tryParseDelay(const std::string& aText, std::chrono::milliseconds& aDelay,
                   long long aMinimum = 0) {
  long long value = 0;
  if (!tryParseInteger(aText, value) || value < aMinimum || value > 3'600'000) {
    return false;
  }
  aDelay = std::chrono::milliseconds(value);
  return true;
}
} // namespace

TProgramArguments parseProgramArguments(const std::vector<std::string>& aArguments) {
  TProgramArguments result;
  for (std::size_t i = 0; i < aArguments.size(); ++i) {
    const std::string& argument = aArguments[i];
    // For ["--home"] alone, size is 1 and i is 0, so 1 < 1 is false and Error becomes "--home
    // needs a value".
    const bool hasValue = i + 1 < aArguments.size();
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on after a flag, so "--help bogus" still sets Error as well as ShowHelp.
      result.ShowHelp = true;
    } else if (argument == "--version") {
      result.ShowVersion = true;
    } else if (argument == "--check-config") {
      result.CheckConfig = true;
    } else if (argument == "--home" || argument == "--options" ||
               argument == "--startup-delay-ms" || argument == "--data-dir" ||
               argument == "--session-timeout-ms") {
      if (!hasValue) {
        result.Error = argument + " needs a value";
        return result;
      }
      // The pre-increment consumes the value so the loop skips it. For ["--home", "--help"], Home
      // becomes "--help" and ShowHelp stays false.
      const std::string& value = aArguments[++i];
      if (argument == "--home") {
        result.Home = value;
      } else if (argument == "--options") {
        result.OptionsFile = value;
      } else if (argument == "--data-dir") {
        result.DataDir = value;
      } else if (argument == "--session-timeout-ms") {
        if (!tryParseDelay(value, result.SessionTimeout, 1000)) {
          result.Error =
              "--session-timeout-ms takes milliseconds from 1000 to 3600000, not \"" + value + "\"";
          return result;
        }
      } else if (!tryParseDelay(value, result.StartupDelay)) {
        result.Error =
            "--startup-delay-ms takes milliseconds from 0 to 3600000, not \"" + value + "\"";
        return result;
      }
    } else {
      result.Error = "unknown argument \"" + argument + "\"";
      return result;
    }
  }
  return result;
}

std::string programUsage() {
  return "usage: parlino [--home DIR] [--options FILE] [--startup-delay-ms N] [--data-dir DIR]\n"
         "               [--session-timeout-ms N]\n"
         "       parlino --check-config [--options FILE] [--home DIR]\n"
         "       parlino --version | --help\n"
         "  --home DIR            folder of Parlino.kvcfg, the initial log files and the\n"
         "                        received/sent message files (default: the program's folder)\n"
         "  --options FILE        options file (default: /etc/parlino/parlino.reg)\n"
         "  --startup-delay-ms N  wait before reading the options (default: 15000)\n"
         "  --data-dir DIR        images and style sheets of the administration pages\n"
         "                        (default: www/ beside the program, else\n"
         "                        ../share/parlino/www)\n"
         "  --session-timeout-ms N  idle time after which a page session ends (default:\n"
         "                        900000, 15 minutes)\n"
         "  --check-config        read the options file and Parlino.kvcfg of the home as\n"
         "                        the server does, print each problem and end (exit code 0\n"
         "                        when there is none, else 1); nothing is started\n"
         "  --version             print the program's name and version, then end\n";
}

std::string programVersion() {
  return std::string("parlino ") + PARLINO_VERSION;
}
