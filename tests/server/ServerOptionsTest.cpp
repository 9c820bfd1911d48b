/*
 * Checks readServerOptions, which reads a registry export file into a TServerOptions, along with
 * readTimeZoneOption and the problems checkServerOptions reports. Each option is looked up by
 * name, without regard to case, under one registry key. A missing, unparsable or out-of-range
 * value gives that option's default. A value that is not a quoted string stops the reading, so
 * later options keep the values TServerOptions was constructed with. A missing file is created
 * with the key, and a file that cannot be read changes nothing.
 */
#include "server/ServerOptions.h"

#include "common/TextEncoding.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/ConfigurationCheck.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::readFile;
using testsupport::TTempDir;
using testsupport::writeFile;

// Registry export header and the options key, with CRLF line ends as the registry editor writes
// them; tests append their value lines after it.
const std::string SC_HEADER = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n";

// Writes the content to a file in a fresh temporary folder and reads it into a newly constructed
// TServerOptions, so every call starts from the same state.
TServerOptions readFrom(const std::string& aContent) {
  TTempDir dir;
  writeFile(dir.file("parlino.reg"), aContent);
  TServerOptions options;
  readServerOptions(dir.file("parlino.reg"), options);
  return options;
}

TEST(ServerOptionsTest, MissingFileGivesTheDefaultsAndCreatesTheKey) {
  TTempDir dir;
  // The etc folder does not exist yet; the last check expects the file to have been created there,
  // holding the options key.
  const std::string path = dir.file("etc/parlino.reg");
  TServerOptions options;
  readServerOptions(path, options);
  EXPECT_EQ(options.DatabaseHost, "localhost");
  EXPECT_EQ(options.DatabasePort, 3050);
  EXPECT_EQ(options.DatabaseName, "");
  EXPECT_EQ(options.DatabaseUsername, "sysdba");
  EXPECT_EQ(options.DatabasePassword, "pondlight");
  EXPECT_EQ(options.DatabaseEncoding, "UTF8") << "the only one that carries every character";
  EXPECT_EQ(options.HTTPPort, 8989);
  EXPECT_EQ(options.LogLevel, KVLL_INFO);
  EXPECT_EQ(options.LogPath, "./log/");
  EXPECT_EQ(options.LogServerLevel, KVLL_ERROR);
  EXPECT_EQ(options.WebAppExecCmd, "EXEC");
  EXPECT_EQ(options.SerialDeviceDir, "/dev/parlino");
  EXPECT_EQ(options.MaxSMSParts, 6);
  EXPECT_EQ(options.ConcatTimeoutMinutes, 60);
  EXPECT_EQ(options.ClientRefHours, 24);
  EXPECT_TRUE(options.StatusReports);
  EXPECT_EQ(options.MaxQueued, 100000);
  EXPECT_EQ(options.SendRetryPausesMs, (std::vector<int>{10000, 30000, 60000, 300000, 900000}));
  EXPECT_NE(readFile(path).find("[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]"),
            std::string::npos);
}

TEST(ServerOptionsTest, ReadsTextsNumbersAndLevels) {
  // Each line sets one option. An empty text is kept rather than replaced by the default, blanks
  // around a number are ignored, and the level name matches without regard to case. Any nonzero
  // number, such as -3, makes a flag true. Backslash escapes in the file are undone, so a doubled
  // backslash gives one backslash and an escaped quote gives a quote.
  const TServerOptions options =
      readFrom(SC_HEADER + "\"Database\"=\"/var/lib/parlino/sms.fdb\"\r\n"
                           "\"databasehost\"=\"\"\r\n" // names compare without regard to case
                           "\"HTTPPort\"=\" 9090 \"\r\n"
                           "\"LogLevel\"=\"Warning\"\r\n"
                           "\"LogToServer\"=\"-3\"\r\n"
                           "\"LogServerPort\"=\"many\"\r\n"
                           "\"LogPath\"=\"C:\\\\logs\\\\\"\r\n"
                           "\"DatabasePassword\"=\"say \\\"hi\\\"\"\r\n"
                           "\"SerialDeviceDir\"=\"/tmp/modems\"\r\n");
  EXPECT_EQ(options.DatabaseName, "/var/lib/parlino/sms.fdb");
  EXPECT_EQ(options.DatabaseHost, "");
  EXPECT_EQ(options.HTTPPort, 9090);
  EXPECT_EQ(options.LogLevel, KVLL_WARN);
  EXPECT_TRUE(options.LogToServer);
  EXPECT_EQ(options.LogServerPort, 0) << "a number that does not parse gives the default";
  EXPECT_EQ(options.LogPath, "C:\\logs\\");
  EXPECT_EQ(options.DatabasePassword, "say \"hi\"");
  EXPECT_EQ(options.SerialDeviceDir, "/tmp/modems");
}

TEST(ServerOptionsTest, LongSMSLimitsStayInTheirRange) {
  struct TCase {
    const char* Parts;
    const char* Timeout;
    int MaxSMSParts;
    int ConcatTimeoutMinutes;
  };
  // A value of 0 for either option gives its default, 6 parts or 60 minutes. 255 parts gives
  // IC_MAXSMSPARTSOPTION, a negative timeout gives 60, and 1 part with 1440 minutes is kept as
  // written.
  const TCase cases[] = {{"3", "5", 3, 5},
                         {"0", "0", 6, 60},
                         {"255", "-1", IC_MAXSMSPARTSOPTION, 60},
                         {"1", "1440", 1, 1440}};
  for (const TCase& c : cases) {
    const TServerOptions options =
        readFrom(SC_HEADER + "\"MaxSMSParts\"=\"" + c.Parts + "\"\r\n\"ConcatTimeoutMinutes\"=\"" +
                 c.Timeout + "\"\r\n");
    EXPECT_EQ(options.MaxSMSParts, c.MaxSMSParts) << c.Parts;
    EXPECT_EQ(options.ConcatTimeoutMinutes, c.ConcatTimeoutMinutes) << c.Timeout;
  }
}

TEST(ServerOptionsTest, TheOptionsOfSeveralModemsAndProcesses) {
  const TServerOptions defaults = readFrom(SC_HEADER);
  EXPECT_FALSE(defaults.CachedGenerators);
  EXPECT_EQ(defaults.SerialDevicePatterns,
            (std::vector<std::string>{"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"}));
  EXPECT_EQ(defaults.SerialLockDir, "/var/lock");
  EXPECT_EQ(defaults.HeartbeatSeconds, 10);
  EXPECT_EQ(defaults.LeaseSeconds, 30);
  struct TCase {
    const char* Lines;
    bool Cached;
    std::vector<std::string> Patterns;
    int Heartbeat;
    int Lease = 30;
  };
  // Patterns are split at commas and trimmed, and empty entries are dropped, while an empty value
  // keeps the default list. A heartbeat of 0 or 3601 gives 10. A lease of "1" or "x" gives 30,
  // which is also the default of TCase::Lease.
  const TCase cases[] = {
      {"\"CachedGenerators\"=\"1\"\r\n\"SerialDevicePatterns\"=\" /tmp/x/tty* , ,/dev/ttyS*\"\r\n"
       "\"HeartbeatSeconds\"=\"2\"\r\n\"LeaseSeconds\"=\"5\"\r\n",
       true,
       {"/tmp/x/tty*", "/dev/ttyS*"},
       2,
       5},
      {"\"SerialDevicePatterns\"=\"\"\r\n\"HeartbeatSeconds\"=\"0\"\r\n\"LeaseSeconds\"=\"1\"\r\n",
       false, defaults.SerialDevicePatterns, 10},
      {"\"HeartbeatSeconds\"=\"3601\"\r\n\"LeaseSeconds\"=\"x\"\r\n", false,
       defaults.SerialDevicePatterns, 10},
  };
  for (const TCase& c : cases) {
    const TServerOptions options = readFrom(SC_HEADER + c.Lines);
    EXPECT_EQ(options.CachedGenerators, c.Cached) << c.Lines;
    EXPECT_EQ(options.SerialDevicePatterns, c.Patterns) << c.Lines;
    EXPECT_EQ(options.HeartbeatSeconds, c.Heartbeat) << c.Lines;
    EXPECT_EQ(options.LeaseSeconds, c.Lease) << c.Lines;
  }
}

TEST(ServerOptionsTest, QueueOptionsStayInTheirRange) {
  struct TCase {
    const char* Lines;
    int ClientRefHours;
    bool StatusReports;
    long long MaxQueued;
    std::vector<int> Pauses;
  };
  const std::vector<int> defaults = {10000, 30000, 60000, 300000, 900000};
  // Unlike the device patterns, the pause list is taken whole or not at all. An empty entry
  // between commas, or a pause of 0, gives the full default list, while a single trimmed value
  // gives a list of one. ClientRefHours of 0 and a negative MaxQueued give their defaults.
  const TCase cases[] = {
      {"\"ClientRefHours\"=\"48\"\r\n\"StatusReports\"=\"0\"\r\n\"MaxQueued\"=\"20\"\r\n"
       "\"SendRetryPausesMs\"=\"200,500\"\r\n",
       48,
       false,
       20,
       {200, 500}},
      {"\"ClientRefHours\"=\"0\"\r\n\"MaxQueued\"=\"-5\"\r\n\"SendRetryPausesMs\"=\"200,,500\"\r\n",
       24, true, 100000, defaults},
      {"\"SendRetryPausesMs\"=\"200,0\"\r\n", 24, true, 100000, defaults},
      {"\"SendRetryPausesMs\"=\" 1000 \"\r\n", 24, true, 100000, {1000}},
  };
  for (const TCase& c : cases) {
    const TServerOptions options = readFrom(SC_HEADER + c.Lines);
    EXPECT_EQ(options.ClientRefHours, c.ClientRefHours) << c.Lines;
    EXPECT_EQ(options.StatusReports, c.StatusReports) << c.Lines;
    EXPECT_EQ(options.MaxQueued, c.MaxQueued) << c.Lines;
    EXPECT_EQ(options.SendRetryPausesMs, c.Pauses) << c.Lines;
  }
}

TEST(ServerOptionsTest, AnAccountsShareAndTheScheduleStayInTheirRange) {
  struct TCase {
    const char* Lines;
    long long MaxQueuedPerAccount;
    int MaxScheduleDays;
  };
  // A share of 0 is kept, while -1 gives the default of 10000. Schedule days of 0 or 3651 give
  // 365.
  const TCase cases[] = {
      {"", 10000, 365},
      {"\"MaxQueuedPerAccount\"=\"50\"\r\n\"MaxScheduleDays\"=\"30\"\r\n", 50, 30},
      {"\"MaxQueuedPerAccount\"=\"0\"\r\n", 0, 365}, // no share of its own
      {"\"MaxQueuedPerAccount\"=\"-1\"\r\n\"MaxScheduleDays\"=\"0\"\r\n", 10000, 365},
      {"\"MaxScheduleDays\"=\"3651\"\r\n", 10000, 365}, // years ahead no date can hold
  };
  for (const TCase& c : cases) {
    const TServerOptions options = readFrom(SC_HEADER + c.Lines);
    EXPECT_EQ(options.MaxQueuedPerAccount, c.MaxQueuedPerAccount) << c.Lines;
    EXPECT_EQ(options.MaxScheduleDays, c.MaxScheduleDays) << c.Lines;
  }
}

TEST(ServerOptionsTest, TheRulesForReceivedSMSTakeTheirOptions) {
  const TServerOptions defaults = readFrom(SC_HEADER);
  EXPECT_EQ(defaults.RuleReplyPauseMinutes, 10);
  EXPECT_EQ(defaults.OptOutKeywords, "STOP,STOPP,ABMELDEN,ENDE");
  EXPECT_EQ(defaults.OptInKeywords, "START");
  EXPECT_FALSE(defaults.OptOutAllAccounts);
  EXPECT_FALSE(defaults.OptOutConfirmation.empty());
  EXPECT_FALSE(defaults.OptInConfirmation.empty());

  // Empty texts for the keywords and the confirmations are kept as written, so a confirmation can
  // be switched off.
  const TServerOptions set = readFrom(
      SC_HEADER + "\"RuleReplyPauseMinutes\"=\"60\"\r\n\"OptOutKeywords\"=\"HALT\"\r\n"
                  "\"OptInKeywords\"=\"\"\r\n\"OptOutAllAccounts\"=\"1\"\r\n"
                  "\"OptOutConfirmation\"=\"\"\r\n\"OptInConfirmation\"=\"Willkommen\"\r\n");
  EXPECT_EQ(set.RuleReplyPauseMinutes, 60);
  EXPECT_EQ(set.OptOutKeywords, "HALT");
  EXPECT_EQ(set.OptInKeywords, "");
  EXPECT_TRUE(set.OptOutAllAccounts);
  EXPECT_EQ(set.OptOutConfirmation, "") << "no confirmation";
  EXPECT_EQ(set.OptInConfirmation, "Willkommen");
  // A pause of 0, a pause of 10081 minutes, or a text that is not a number gives 10.
  for (const char* pause : {"0", "10081", "x"}) {
    SCOPED_TRACE(pause);
    EXPECT_EQ(readFrom(SC_HEADER + "\"RuleReplyPauseMinutes\"=\"" + pause + "\"\r\n")
                  .RuleReplyPauseMinutes,
              10)
        << "a pause of none would let replies loop";
  }
}

TEST(ServerOptionsTest, TheReceiveModeIsOneOfThree) {
  struct TCase {
    const char* Lines;
    const char* ReceiveMode;
  };
  // The mode matches without regard to case and is stored in lowercase; a name other than auto,
  // stored or direct gives auto.
  const TCase cases[] = {
      {"", "auto"},
      {"\"ReceiveMode\"=\"stored\"\r\n", "stored"},
      {"\"ReceiveMode\"=\"Direct\"\r\n", "direct"},
      {"\"ReceiveMode\"=\"cmt\"\r\n", "auto"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(readFrom(SC_HEADER + c.Lines).ReceiveMode, c.ReceiveMode) << c.Lines;
  }
}

TEST(ServerOptionsTest, AValueOfAnotherTypeEndsTheReading) {
  // Options are read one after another in a fixed order. Database and DatabaseHost come before
  // DatabasePort and get their values or defaults. The dword value then stops the reading, so
  // DatabasePort, the credentials, HTTPPort and LogLevel keep the initial values of TServerOptions
  // rather than the file defaults, for example 8080 instead of 8989.
  const TServerOptions options = readFrom(SC_HEADER + "\"Database\"=\"sms.fdb\"\r\n"
                                                      "\"DatabasePort\"=dword:00000bea\r\n"
                                                      "\"HTTPPort\"=\"9090\"\r\n");
  EXPECT_EQ(options.DatabaseName, "sms.fdb");
  EXPECT_EQ(options.DatabaseHost, "localhost");
  EXPECT_EQ(options.DatabasePort, 0);
  EXPECT_EQ(options.DatabaseUsername, "");
  EXPECT_EQ(options.DatabasePassword, "");
  EXPECT_EQ(options.HTTPPort, 8080);
  EXPECT_EQ(options.LogLevel, KVLL_TRACE);

  // A hex value continued onto a second line, a hex(2) value, a bare number and an unclosed quote
  // each stop the reading at HTTPPort in the same way.
  for (const char* typed : {"hex:01,02,\\\r\n  03,04", "hex(2):41,00", "1234", "\"unclosed"}) {
    const TServerOptions other = readFrom(SC_HEADER + "\"HTTPPort\"=" + typed + "\r\n");
    EXPECT_EQ(other.HTTPPort, 8080) << typed;
    EXPECT_EQ(other.LogLevel, KVLL_TRACE) << typed;
  }
}

TEST(ServerOptionsTest, TheLogServerLevelIsGuardedOnItsOwn) {
  // A value of another type for LogServerLevel gives its default, KVLL_ERROR, without stopping the
  // reading; an unknown level name gives KVLL_FATAL.
  const TServerOptions options =
      readFrom(SC_HEADER + "\"LogServerLevel\"=hex:00\r\n\"WebAppExecCmd\"=\"RUN\"\r\n");
  EXPECT_EQ(options.LogServerLevel, KVLL_ERROR);
  EXPECT_EQ(options.WebAppExecCmd, "RUN") << "reading goes on after it";
  EXPECT_EQ(readFrom(SC_HEADER + "\"LogServerLevel\"=\"chatty\"\r\n").LogServerLevel, KVLL_FATAL);
}

TEST(ServerOptionsTest, OtherKeysAndAMissingOptionsKeyGiveDefaults) {
  // A REGEDIT4 header is accepted too. A value under another key is ignored, the options key is
  // found without regard to case, and a line starting with a semicolon is skipped.
  const TServerOptions options =
      readFrom("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\other]\r\n\"HTTPPort\"=\"1\"\r\n"
               "[hkey_local_machine\\software\\BREVANT\\parlino\\options]\r\n"
               "; a comment\r\n\"LogLevel\"=\"debug\"\r\n");
  EXPECT_EQ(options.HTTPPort, 8989);
  EXPECT_EQ(options.LogLevel, KVLL_DEBUG);
  // Text with no recognisable header or key still gives the defaults.
  EXPECT_EQ(readFrom("garbage\n\x01\x02[\n").HTTPPort, 8989);
}

TEST(ServerOptionsTest, ReadsTheUtf16FilesTheRegistryEditorWrites) {
  const std::u16string text =
      utf8ToUtf16(SC_HEADER + "\"LogPath\"=\"/var/log/p\xC3\xA4rlino/\"\r\n");
  // Prefixes the byte-order mark FF FE and writes each UTF-16 unit low byte first, so the unit
  // 0x0041 becomes the bytes 0x41, 0x00. The reader must turn this back into UTF-8, including the
  // non-ASCII character in the path.
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  EXPECT_EQ(readFrom(bytes).LogPath, "/var/log/p\xC3\xA4rlino/");
}

TEST(ServerOptionsTest, AFileThatCannotBeReadLeavesEveryValueAsItWas) {
  TTempDir dir; // a folder in place of the file cannot be read
  TServerOptions options;
  options.HTTPPort = 1234;
  // Passes the folder itself as the file path, so reading fails. The field set beforehand and
  // DatabaseHost, which is empty as constructed, must both stay unchanged.
  readServerOptions(dir.path(), options);
  EXPECT_EQ(options.HTTPPort, 1234);
  EXPECT_EQ(options.DatabaseHost, "");
}

TEST(ServerOptionsTest, TheListenAddressAndTheHttpsPort) {
  const TServerOptions defaults = readFrom(SC_HEADER);
  EXPECT_EQ(defaults.HTTPListen, "") << "every address, as before";
  EXPECT_EQ(defaults.HTTPSPort, 0) << "no HTTPS port";
  EXPECT_EQ(defaults.TLSCertificate, "");
  EXPECT_EQ(defaults.TLSKey, "");
  EXPECT_FALSE(defaults.HTTPSOnly);

  // Each of these five options is taken exactly as written.
  const TServerOptions options = readFrom(
      SC_HEADER + "\"HTTPListen\"=\"::1\"\r\n\"HTTPSPort\"=\"8443\"\r\n"
                  "\"TLSCertificate\"=\"/etc/parlino/tls/fullchain.pem\"\r\n"
                  "\"TLSKey\"=\"/etc/parlino/tls/privkey.pem\"\r\n\"HTTPSOnly\"=\"1\"\r\n");
  EXPECT_EQ(options.HTTPListen, "::1");
  EXPECT_EQ(options.HTTPSPort, 8443);
  EXPECT_EQ(options.TLSCertificate, "/etc/parlino/tls/fullchain.pem");
  EXPECT_EQ(options.TLSKey, "/etc/parlino/tls/privkey.pem");
  EXPECT_TRUE(options.HTTPSOnly);
}

// The sites of a proxy in front of the gateway, from which page actions are taken: scheme,
// host and port; anything else is left out, and the options check says so.
TEST(ServerOptionsTest, ThePublicAddressesOfAProxy) {
  EXPECT_TRUE(readFrom(SC_HEADER).PublicAddresses.empty()) << "none: the gateway's own ports";
  // Of the four entries, the one with another scheme and the one with a path after the host are
  // dropped; a trailing slash on its own is kept.
  const std::string content =
      SC_HEADER + "\"Database\"=\"/var/lib/parlino/parlino.fdb\"\r\n"
                  "\"PublicAddress\"=\"https://sms.example.com, http://gw.example.com:8080/,"
                  "ftp://gw.example.com,https://sms.example.com/parlino\"\r\n";
  EXPECT_EQ(readFrom(content).PublicAddresses,
            (std::vector<std::string>{"https://sms.example.com", "http://gw.example.com:8080/"}));
  TTempDir dir;
  writeFile(dir.file("parlino.reg"), content);
  std::vector<std::string> noted;
  // checkServerOptions reads the same file and is expected to report each dropped entry once, in
  // the order the entries were written.
  for (const std::string& problem : checkServerOptions(dir.file("parlino.reg"), {})) {
    if (problem.find("PublicAddress") != std::string::npos) {
      noted.push_back(problem);
    }
  }
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_NE(noted[0].find("\"ftp://gw.example.com\" is no address"), std::string::npos) << noted[0];
  EXPECT_NE(noted[1].find("\"https://sms.example.com/parlino\" is no address"), std::string::npos)
      << noted[1];
}

// Received and sent SMS are kept for ever unless told otherwise; the queue's ended messages
// and the webhook events 90 days. 0 keeps for ever; a negative or unreadable value gives the
// default.
TEST(ServerOptionsTest, TheDaysTheHousekeepingKeeps) {
  struct TCase {
    const char* Lines;
    int Received;
    int Sent;
    int Queue;
    int Events;
  };
  const TCase cases[] = {
      {"", 0, 0, 90, 90},
      {"\"KeepReceivedDays\"=\"30\"\r\n\"KeepSentDays\"=\"60\"\r\n\"KeepQueueDays\"=\"0\"\r\n"
       "\"KeepEventsDays\"=\"7\"\r\n",
       30, 60, 0, 7},
      {"\"KeepReceivedDays\"=\"-1\"\r\n\"KeepSentDays\"=\"viele\"\r\n\"KeepQueueDays\"=\"-90\"\r\n",
       0, 0, 90, 90},
  };
  for (const TCase& c : cases) {
    const TServerOptions options = readFrom(SC_HEADER + c.Lines);
    EXPECT_EQ(options.KeepReceivedDays, c.Received) << c.Lines;
    EXPECT_EQ(options.KeepSentDays, c.Sent) << c.Lines;
    EXPECT_EQ(options.KeepQueueDays, c.Queue) << c.Lines;
    EXPECT_EQ(options.KeepEventsDays, c.Events) << c.Lines;
  }
}

// The zone the pages show times in: a zone file of the system, or the system's zone. A name the
// C library would take as a rule of its own ("Mars/Olympus" as a zone named "Mars" at UTC) or
// one that leaves the zone folder is no zone: the process keeps the system's zone and the
// options check says so. main() reads the option before any thread starts, without creating
// the options file.
TEST(ServerOptionsTest, TheTimeZoneIsAZoneOfTheSystemOrNone) {
  struct TCase {
    const char* Written;
    bool Known;
  };
  const TCase cases[] = {
      {"Europe/Berlin", true},
      {"UTC", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT-14", true},
      {"Mars/Olympus", false},
      {"CET-1CEST", false},
      {"Europe", false},  // a folder
      {"Europe/", false}, // the same
      {"iso3166.tab", false},
      {"../zoneinfo/Europe/Berlin", false},
      {"/usr/share/zoneinfo/Europe/Berlin", false},
      {"Europe//Berlin", false},
  };
  for (const TCase& c : cases) {
    // Each name is checked by platform::isKnownTimeZone and then read back from the file, with the
    // surrounding blanks removed, by both readServerOptions and readTimeZoneOption. The option is
    // stored even when it is not a zone, and only the check reports it, once.
    EXPECT_EQ(platform::isKnownTimeZone(c.Written), c.Known) << c.Written;
    TTempDir dir;
    writeFile(dir.file("parlino.reg"),
              SC_HEADER + "\"Database\"=\"x.fdb\"\r\n\"TimeZone\"=\" " + c.Written + " \"\r\n");
    TServerOptions options;
    readServerOptions(dir.file("parlino.reg"), options);
    EXPECT_EQ(options.TimeZone, c.Written) << "as written, without the blanks around it";
    EXPECT_EQ(readTimeZoneOption(dir.file("parlino.reg")), c.Written);
    std::vector<std::string> noted;
    for (const std::string& problem : checkServerOptions(dir.file("parlino.reg"), {})) {
      if (problem.find("TimeZone") != std::string::npos) {
        noted.push_back(problem);
      }
    }
    EXPECT_EQ(noted.size(), c.Known ? 0u : 1u) << c.Written;
  }
  EXPECT_EQ(readFrom(SC_HEADER).TimeZone, "") << "the system's zone";

  TTempDir dir;
  // Unlike readServerOptions, readTimeZoneOption returns an empty zone for a missing file.
  EXPECT_EQ(readTimeZoneOption(dir.file("etc/parlino.reg")), "");
  EXPECT_FALSE(platform::fileExists(dir.file("etc/parlino.reg"))) << "nothing is created";
}

} // namespace
