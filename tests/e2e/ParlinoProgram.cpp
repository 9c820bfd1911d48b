/*
 * Prepares what an end-to-end test needs around the built parlino program: an options file, a
 * modem configuration, exchanges with the modem simulator and the started gateway. The options and
 * modem files are written before startParlino, which points the program at parlino.reg and uses
 * the folder as home and working directory. Simulator replies are read back from the file the
 * client process writes.
 */
#include "tests/e2e/ParlinoProgram.h"

namespace parlinotest {

using namespace testsupport;

void writeOptionsFile(const TTempDir& aFolder, const TOptionValues& aValues) {
  // Each pair becomes one quoted string value under the options key, with CRLF line ends as in a
  // REGEDIT4 file.
  std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n";
  for (const auto& [name, value] : aValues) {
    text += "\"" + name + "\"=\"" + value + "\"\r\n";
  }
  writeFile(aFolder.file("parlino.reg"), text);
}

TOptionValues databaseOptions(const TFbConnectionSettings& aDatabase,
                              const TOptionValues& aOthers) {
  TOptionValues options{{"Database", aDatabase.Name},
                        {"DatabaseHost", aDatabase.Host},
                        {"DatabaseUser", aDatabase.Username},
                        {"DatabasePassword", aDatabase.Password}};
  // The database entries come first and aOthers follow in their order; a name given twice is kept
  // twice, not replaced.
  options.insert(options.end(), aOthers.begin(), aOthers.end());
  return options;
}

void writeModemConfiguration(const TTempDir& aFolder, bool aActive) {
  writeFile(aFolder.file("Parlino.kvcfg"),
            std::string("<kvsmssenderconfiguration><SMSConfigurations><m type=\"serialmodem\" "
                        "active=\"") +
                (aActive ? "true" : "false") +
                "\"><Modemconfig comport=\"3\" baudrate=\"br115200\"/></m>"
                "</SMSConfigurations></kvsmssenderconfiguration>");
}

std::string simulatorReply(const TTempDir& aFolder, const std::string& aLine) {
  return simulatorReplyAt(aFolder.file("sim.ctl"), aLine);
}

std::string simulatorReplyAt(const std::string& aControl, const std::string& aLine) {
  const std::string output = aControl + ".out";
  TChildProcess client(buildPath("tools/modemsim/parlino-modemsim"),
                       {"--control", aControl, "--command", aLine}, {}, output);
  // Waiting first makes the output file complete before it is read.
  client.wait();
  std::string reply = readFile(output); // the replies so far, one a line
  while (!reply.empty() && reply.back() == '\n') {
    reply.pop_back();
  }
  // With no newline left, rfind gives npos and npos + 1 wraps to 0, so the whole reply is
  // returned; "OK\nPONG\n" gives "PONG", and an empty file gives "".
  return reply.substr(reply.rfind('\n') + 1);
}

std::unique_ptr<TChildProcess> startParlino(const TTempDir& aFolder,
                                            const std::string& aStartupDelayMs,
                                            const std::string& aOutputName) {
  return std::make_unique<TChildProcess>(
      buildPath("apps/parlino/parlino"),
      std::vector<std::string>{"--startup-delay-ms", aStartupDelayMs, "--options",
                               aFolder.file("parlino.reg"), "--home", aFolder.path()},
      aFolder.path(), aFolder.file(aOutputName));
}

} // namespace parlinotest
