/*
 * Tests the command-line parser, the usage text and the version line with tables of argument lists
 * and the settings each list should yield. Every case checks every field, so a flag that sets one
 * value must leave the others at their defaults. The first test matches errors as a part of the
 * message, and the second matches them exactly.
 */
#include "apps/parlino/ProgramArguments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(ProgramArgumentsTest, EachCommandLineGivesItsSettingsOrItsError) {
  struct TCase {
    std::vector<std::string> Arguments;
    bool ShowHelp;
    bool ShowVersion;
    std::string Home;
    std::string OptionsFile;
    std::string DataDir;
    milliseconds StartupDelay;
    milliseconds SessionTimeout;
    std::string Error; // a part of the message, empty for none
  };
  // The defaults when no flag sets them: a startup delay of 15000 ms and a session timeout of
  // 900000 ms.
  const milliseconds delay{15000};
  const milliseconds timeout{900000};
  // Help is asked for by --help or -h. The startup delay takes 0 to 3600000 ms and the session
  // timeout 1000 to 3600000 ms, so 3600001 is one over the top and 999 one under the bottom. A
  // value that is out of range or not a number sets the error and leaves the default. A value flag
  // at the end of the list, with nothing after it, is an error too.
  const TCase cases[] = {
      {{}, false, false, "", "", "", delay, timeout, ""},
      {{"--version"}, false, true, "", "", "", delay, timeout, ""},
      {{"--help"}, true, false, "", "", "", delay, timeout, ""},
      {{"-h"}, true, false, "", "", "", delay, timeout, ""},
      {{"--home", "/var/lib/parlino", "--options", "/etc/parlino/parlino.reg", "--data-dir",
        "/usr/share/parlino/www"},
       false,
       false,
       "/var/lib/parlino",
       "/etc/parlino/parlino.reg",
       "/usr/share/parlino/www",
       delay,
       timeout,
       ""},
      {{"--startup-delay-ms", "0", "--session-timeout-ms", "1000"},
       false,
       false,
       "",
       "",
       "",
       milliseconds{0},
       milliseconds{1000},
       ""},
      {{"--startup-delay-ms", "soon"},
       false,
       false,
       "",
       "",
       "",
       delay,
       timeout,
       "--startup-delay-ms takes milliseconds from 0 to 3600000, not \"soon\""},
      {{"--startup-delay-ms", "3600001"},
       false,
       false,
       "",
       "",
       "",
       delay,
       timeout,
       "--startup-delay-ms takes milliseconds"},
      {{"--session-timeout-ms", "999"},
       false,
       false,
       "",
       "",
       "",
       delay,
       timeout,
       "--session-timeout-ms takes milliseconds from 1000 to 3600000"},
      {{"--home"}, false, false, "", "", "", delay, timeout, "--home needs a value"},
      {{"--verbose"}, false, false, "", "", "", delay, timeout, "unknown argument \"--verbose\""},
      // The first wrong argument ends the reading: what came before it stays read.
      {{"--version", "-v"}, false, true, "", "", "", delay, timeout, "unknown argument \"-v\""},
      {{"-v", "--version"}, false, false, "", "", "", delay, timeout, "unknown argument \"-v\""},
  };
  for (const TCase& c : cases) {
    std::string line;
    // Joins the arguments into one readable line, used only in failure messages.
    for (const std::string& argument : c.Arguments) {
      line += argument + " ";
    }
    // The parser reports problems through its Error field instead of throwing, so a case with an
    // error still has all its other fields checked.
    const TProgramArguments parsed = parseProgramArguments(c.Arguments);
    EXPECT_EQ(parsed.ShowHelp, c.ShowHelp) << line;
    EXPECT_EQ(parsed.ShowVersion, c.ShowVersion) << line;
    EXPECT_EQ(parsed.Home, c.Home) << line;
    EXPECT_EQ(parsed.OptionsFile, c.OptionsFile) << line;
    EXPECT_EQ(parsed.DataDir, c.DataDir) << line;
    EXPECT_EQ(parsed.StartupDelay, c.StartupDelay) << line;
    EXPECT_EQ(parsed.SessionTimeout, c.SessionTimeout) << line;
    if (c.Error.empty()) {
      EXPECT_EQ(parsed.Error, "") << line;
    } else {
      // The message only has to contain the case's text, so a case may give just its start.
      EXPECT_NE(parsed.Error.find(c.Error), std::string::npos) << line << ": " << parsed.Error;
    }
  }
}

// --check-config reads the options file and the home's configuration the other flags name,
// wherever it stands among them.
TEST(ProgramArgumentsTest, CheckConfigTakesTheOptionsFileAndTheHome) {
  struct TCase {
    std::vector<std::string> Arguments;
    bool CheckConfig;
    std::string OptionsFile;
    std::string Home;
    std::string Error;
  };
  // --check-config counts wherever it stands, before or after --options and --home. It stays set
  // when a later flag misses its value. A longer flag that starts with it is unknown and is not
  // taken as a prefix match.
  const TCase cases[] = {
      {{}, false, "", "", ""},
      {{"--check-config"}, true, "", "", ""},
      {{"--check-config", "--options", "/tmp/p.reg", "--home", "/tmp/home"},
       true,
       "/tmp/p.reg",
       "/tmp/home",
       ""},
      {{"--home", "/var/lib/parlino", "--check-config"}, true, "", "/var/lib/parlino", ""},
      {{"--check-config", "--options"}, true, "", "", "--options needs a value"},
      {{"--check-configs"}, false, "", "", "unknown argument \"--check-configs\""},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& argument : c.Arguments) {
      line += argument + " ";
    }
    const TProgramArguments parsed = parseProgramArguments(c.Arguments);
    EXPECT_EQ(parsed.CheckConfig, c.CheckConfig) << line;
    EXPECT_EQ(parsed.OptionsFile, c.OptionsFile) << line;
    EXPECT_EQ(parsed.Home, c.Home) << line;
    // Compared exactly here, so an empty expected error means the parser found none.
    EXPECT_EQ(parsed.Error, c.Error) << line;
  }
  // The usage text must show the config check with its two optional flags.
  EXPECT_NE(programUsage().find("parlino --check-config [--options FILE] [--home DIR]"),
            std::string::npos);
}

TEST(ProgramArgumentsTest, TheVersionIsTheProjectsAndTheUsageOffersIt) {
  // The version line is the program's name, a space, and the build's project version.
  EXPECT_EQ(programVersion(), std::string("parlino ") + PARLINO_PROJECT_VERSION);
  EXPECT_NE(programUsage().find("--version"), std::string::npos);
}

} // namespace
