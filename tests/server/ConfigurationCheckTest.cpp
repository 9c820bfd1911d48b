/*
 * Tests the checks of the options file and the modem configuration file. Each test writes a file
 * into a fresh temporary folder and runs checkServerOptions or checkServerConfiguration on it. It
 * then requires every returned line to begin with the file's path and ": ", strips that prefix,
 * and compares the remaining problem texts in order. The options checks are given the API's reader
 * through SC_APIREADER, so options that only the API reads count as known. The installation
 * manual's option table and the shipped example file are checked against the same readers.
 */
#include "server/ConfigurationCheck.h"

#include "api/ApiModule.h"
#include "server/OptionsNotes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::sourcePath;
using testsupport::TTempDir;
using testsupport::writeFile;

// The registry key under which the options are looked up, with the CRLF endings a registry export
// uses; the "no options key" case names another key so that this one is absent.
const std::string SC_KEYLINE = "[HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]\r\n";
// The export's version line, an empty line, then the key: every options case except the "no
// options key" one starts with this.
const std::string SC_HEADER = "Windows Registry Editor Version 5.00\r\n\r\n" + SC_KEYLINE;
// A named database; most cases add it so that the "no database is named" line stays out of their
// expected problems.
const std::string SC_DATABASE = "\"Database\"=\"/var/lib/parlino/parlino.fdb\"\r\n";

// The options of the JSON API are read by the API, not by the core: the program checks them
// with the API's reader, and so do these tests.
const std::vector<TOptionsNoter> SC_APIREADER = {
    [](const std::string& aFile, TOptionsNotes& aNotes) { readApiOptions(aFile, &aNotes); }};

// The problems of an options file that only its owner and group may read, without the path
// each line begins with.
std::vector<std::string> problemsOf(const TTempDir& aDir, const std::string& aContent,
                                    mode_t aMode = 0640) {
  // The name is fixed, so a second call in the same folder overwrites the first file; the HTTPS
  // test relies on this when it calls the check repeatedly next to its certificate file.
  const std::string path = aDir.file("parlino.reg");
  writeFile(path, aContent);
  // The mode is set explicitly rather than left to the umask, because a file that others may read
  // gives its own problem line; the default 0640 keeps that line out.
  EXPECT_EQ(::chmod(path.c_str(), aMode), 0);
  std::vector<std::string> problems;
  // For example "/tmp/d/parlino.reg: HTTPPort: …" passes the prefix check and becomes "HTTPPort:
  // …" once path.size() + 2 characters are dropped.
  for (const std::string& line : checkServerOptions(path, SC_APIREADER)) {
    // rfind with start 0 can match only at position 0, so this is a starts-with test; a line
    // without the prefix is recorded as a failure and still stripped.
    EXPECT_EQ(line.rfind(path + ": ", 0), 0u) << line;
    problems.push_back(line.substr(path.size() + 2));
  }
  return problems;
}

// Every option with a value it takes, written in other cases than the manual's: no problem.
const std::string SC_GOODOPTIONS =
    SC_DATABASE +
    "\"DATABASEHOST\"=\"\"\r\n\"DatabasePort\"=\"3050\"\r\n\"DatabaseUser\"=\"SYSDBA\"\r\n"
    "\"DatabasePassword\"=\"secret\"\r\n\"DatabaseRole\"=\"\"\r\n\"DatabaseEncoding\"=\"UTF8\"\r\n"
    "\"httpport\"=\"8989\"\r\n\"HTTPListen\"=\"127.0.0.1\"\r\n\"HTTPSPort\"=\"0\"\r\n"
    "\"TLSCertificate\"=\"\"\r\n\"TLSKey\"=\"\"\r\n\"HTTPSOnly\"=\"0\"\r\n"
    "\"LogPath\"=\"/var/log/parlino/\"\r\n\"LogLevel\"=\"Warning\"\r\n\"LogToServer\"=\"0\"\r\n"
    "\"LogServerHost\"=\"\"\r\n\"LogServerPort\"=\"0\"\r\n\"LogServerUser\"=\"\"\r\n"
    "\"LogServerPasswd\"=\"\"\r\n\"LogServerLevel\"=\"error\"\r\n"
    "\"LogServerMachineIdent\"=\"\"\r\n\"WebAppStartCmd\"=\"\"\r\n\"WebAppExecCmd\"=\"EXEC\"\r\n"
    "\"WebAppURLBase\"=\"\"\r\n\"SerialDeviceDir\"=\"/dev/parlino\"\r\n"
    "\"SMSCheckIntervall\"=\"60000\"\r\n\"MaxSMSParts\"=\"20\"\r\n"
    "\"ConcatTimeoutMinutes\"=\"60\"\r\n\"ClientRefHours\"=\"24\"\r\n\"StatusReports\"=\"1\"\r\n"
    "\"MaxQueued\"=\"100000\"\r\n\"SendRetryPausesMs\"=\"10000,30000\"\r\n"
    "\"CachedGenerators\"=\"0\"\r\n\"SerialDevicePatterns\"=\"/dev/ttyUSB*\"\r\n"
    "\"SerialLockDir\"=\"/var/lock\"\r\n\"HeartbeatSeconds\"=\"3600\"\r\n"
    "\"LeaseSeconds\"=\"2\"\r\n\"WebhookSenders\"=\"32\"\r\n"
    "\"WebhookRetryPauses\"=\"0.5,15\"\r\n\"WebhookGiveUpSeconds\"=\"86400\"\r\n"
    "\"WebhookClaimSeconds\"=\"1\"\r\n\"WebhookAllowPrivate\"=\"0\"\r\n"
    "\"WebhookAllowLoopback\"=\"1\"\r\n\"KeepReceivedDays\"=\"0\"\r\n\"KeepSentDays\"=\"30\"\r\n"
    "\"KeepQueueDays\"=\"90\"\r\n\"keepeventsdays\"=\"90\"\r\n\"TimeZone\"=\"Europe/Berlin\"\r\n";

// The shared ending of the line for a value written with a non-text type at a point where the
// server stops reading the options.
const std::string SC_WRONGTYPEENDS =
    "not a text value: the server stops reading the options there, and this option and those "
    "it reads after it keep their built-in values";

// One options file for each kind of problem: the lines it gives, in their order (the values
// in the order the server reads them, then the API's, then the unknown ones, then the checks
// of the whole).
TEST(ConfigurationCheckTest, EachKindOfProblemOfTheOptionsFileGivesItsLine) {
  // Kind labels a failed case; Problems lists the expected lines without the path prefix, in the
  // order the check returns them.
  struct TCase {
    const char* Kind;
    std::string Content;
    std::vector<std::string> Problems;
  };
  // The order rule shows in these cases: unknown names come out as DatabasePasswort before
  // HTTPProt, although HTTPProt is written first, while StatusReports precedes HTTPSOnly as the
  // server reads them. MaxSMSParts clamps above, so 30 gives the top of 20, but below the range, 0
  // gives the default of 6.
  const TCase cases[] = {
      {"every option, as it should be", SC_HEADER + SC_GOODOPTIONS, {}},
      {"an option no reader knows, named as written (its value may be a secret)",
       SC_HEADER + SC_DATABASE + "\"HTTPProt\"=\"9090\"\r\n\"DatabasePasswort\"=\"geheim\"\r\n",
       {"DatabasePasswort: no such option; the server ignores it",
        "HTTPProt: no such option; the server ignores it"}},
      {"a value of another type ends the reading",
       SC_HEADER + SC_DATABASE + "\"DatabasePort\"=dword:00000bea\r\n",
       {"DatabasePort: " + SC_WRONGTYPEENDS}},
      {"a value of another type guarded on its own, and one of the API's",
       SC_HEADER + SC_DATABASE + "\"LogServerLevel\"=hex:00\r\n\"WebhookClaimSeconds\"=dword:1\r\n",
       {"LogServerLevel: not a text value; error is used",
        "WebhookClaimSeconds: not a text value; its default is used"}},
      {"no number where a number is read",
       SC_HEADER + SC_DATABASE + "\"HTTPPort\"=\"abc\"\r\n\"LogServerPort\"=\"\"\r\n",
       {"HTTPPort: \"abc\" is no number; 8989 is used",
        "LogServerPort: \"\" is no number; 0 is used"}},
      {"a boolean that is no number",
       SC_HEADER + SC_DATABASE + "\"StatusReports\"=\"yes\"\r\n\"HTTPSOnly\"=\"on\"\r\n",
       {"StatusReports: \"yes\" is no number; 1 is used",
        "HTTPSOnly: \"on\" is no number; 0 is used"}},
      {"numbers outside their range give the default",
       SC_HEADER + SC_DATABASE +
           "\"SMSCheckIntervall\"=\"50\"\r\n\"HeartbeatSeconds\"=\"7200\"\r\n"
           "\"LeaseSeconds\"=\"1\"\r\n\"MaxQueued\"=\"0\"\r\n\"KeepQueueDays\"=\"-1\"\r\n",
       {"SMSCheckIntervall: 50 is less than 100; 60000 is used",
        "HeartbeatSeconds: 7200 is not from 1 to 3600; 10 is used",
        "LeaseSeconds: 1 is not from 2 to 3600; 30 is used",
        "MaxQueued: 0 is less than 1; 100000 is used",
        "KeepQueueDays: -1 is less than 0; 90 is used"}},
      {"a number above a range that clamps gives its top",
       SC_HEADER + SC_DATABASE + "\"MaxSMSParts\"=\"30\"\r\n",
       {"MaxSMSParts: 30 is more than 20; 20 is used"}},
      {"a number below a clamped range",
       SC_HEADER + SC_DATABASE + "\"MaxSMSParts\"=\"0\"\r\n",
       {"MaxSMSParts: 0 is less than 1; 6 is used"}},
      {"a receive mode that is none",
       SC_HEADER + SC_DATABASE + "\"ReceiveMode\"=\"cmt\"\r\n",
       {"ReceiveMode: \"cmt\" is none of auto, direct, stored; auto is used"}},
      {"a log level the logger does not know",
       SC_HEADER + SC_DATABASE + "\"LogLevel\"=\"verbose\"\r\n",
       {"LogLevel: \"verbose\" is no log level (trace, debug, info, warn, error, fatal); fatal is "
        "used"}},
      {"a list of pauses that is not one",
       SC_HEADER + SC_DATABASE + "\"SendRetryPausesMs\"=\"200,,500\"\r\n",
       {"SendRetryPausesMs: \"200,,500\" is no list of milliseconds, each at least 1; "
        "10000,30000,60000,300000,900000 is used"}},
      {"the API's values it does not take",
       SC_HEADER + SC_DATABASE +
           "\"WebhookSenders\"=\"99\"\r\n\"WebhookRetryPauses\"=\"1,x\"\r\n"
           "\"WebhookGiveUpSeconds\"=\"soon\"\r\n\"WebhookClaimSeconds\"=\"0.5\"\r\n"
           "\"WebhookAllowPrivate\"=\"no\"\r\n\"WebhookAllowLoopback\"=\"yes\"\r\n",
       {"WebhookSenders: \"99\" is no number from 1 to 32; 4 is used",
        "WebhookRetryPauses: \"1,x\" is no list of seconds; 5,15,60,300,3600 is used",
        "WebhookGiveUpSeconds: \"soon\" is no number of seconds; 86400 is used",
        "WebhookClaimSeconds: \"0.5\" is no number of seconds of at least 1; 60 is used",
        "WebhookAllowPrivate: \"no\" is neither 0 nor 1; 1 is used",
        "WebhookAllowLoopback: \"yes\" is neither 0 nor 1; 0 is used"}},
      {"a time zone the system does not know, which would silently be UTC",
       SC_HEADER + SC_DATABASE + "\"TimeZone\"=\"Mars/Olympus\"\r\n",
       {"TimeZone: \"Mars/Olympus\" is no time zone of this system (none such in "
        "/usr/share/zoneinfo); the system's zone is used"}},
      {"no database named",
       SC_HEADER + "\"Database\"=\"\"\r\n",
       {"Database: empty: no database is named; the server runs without one"}},
      {"no options key: every option has its default",
       "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\other]\r\n\"Database\"=\"x.fdb\"\r\n",
       {"no key [HKEY_LOCAL_MACHINE\\Software\\brevant\\Parlino\\Options]: every option has its "
        "default",
        "Database: empty: no database is named; the server runs without one"}},
  };
  // Each case gets a new folder, so no file from one case is seen by the next.
  for (const TCase& c : cases) {
    TTempDir dir;
    EXPECT_EQ(problemsOf(dir, c.Content), c.Problems) << c.Kind;
  }
}

// With an HTTPS port set, both TLS paths must name files that can be read. Passing the same file
// as both certificate and key gives no problem, so these cases do not check the key against the
// certificate.
TEST(ConfigurationCheckTest, TheHttpsPortNeedsACertificateAndAKeyItCanRead) {
  TTempDir dir;
  // One header line is enough here: an unfinished PEM file still passes.
  writeFile(dir.file("fullchain.pem"), "-----BEGIN CERTIFICATE-----\n");
  // Writes an options file with HTTPS port 8443 and the two given paths, and returns its problems;
  // every call rewrites parlino.reg in the same folder.
  const auto https = [&](const std::string& aCertificate, const std::string& aKey) {
    return problemsOf(dir, SC_HEADER + SC_DATABASE + "\"HTTPSPort\"=\"8443\"\r\n" +
                               "\"TLSCertificate\"=\"" + aCertificate + "\"\r\n" + "\"TLSKey\"=\"" +
                               aKey + "\"\r\n");
  };
  const std::string certificate = dir.file("fullchain.pem");
  const std::string missing = dir.file("privkey.pem");
  // The consequence that every HTTPS problem line in this test ends with.
  const std::string outcome = "the HTTPS port 8443 is not opened and the server ends";
  EXPECT_EQ(https(certificate, certificate), std::vector<std::string>{});
  // A missing key gives the system's error text for the failed read, followed by the consequence.
  EXPECT_EQ(https(certificate, missing),
            std::vector<std::string>{"TLSKey: " + missing +
                                     " cannot be read: No such file or directory; " + outcome});
  EXPECT_EQ(https("", certificate), std::vector<std::string>{"TLSCertificate: empty: " + outcome});
  // For a folder given as the certificate, only the number of lines is compared, not their text.
  EXPECT_EQ(https(dir.path(), certificate).size(), 1u) << "a folder is no certificate";
  // Without the HTTPS port the files are not read.
  EXPECT_EQ(problemsOf(dir, SC_HEADER + SC_DATABASE + "\"TLSKey\"=\"" + missing + "\"\r\n"),
            std::vector<std::string>{});
  // The SMPP TLS port alone needs them as well; without them it stays closed.
  EXPECT_EQ(problemsOf(dir, SC_HEADER + SC_DATABASE + "\"SMPPSPort\"=\"3550\"\r\n"),
            (std::vector<std::string>{"TLSCertificate: empty: the SMPP TLS port 3550 is not opened",
                                      "TLSKey: empty: the SMPP TLS port 3550 is not opened"}));
}

// The file holds the database password: others than its owner and group must not read it.
TEST(ConfigurationCheckTest, AnOptionsFileEveryUserMayReadIsAProblem) {
  // The path is built the same way problemsOf builds it, so the chmod hint in the expected line
  // names the same file.
  TTempDir dir;
  const std::string path = dir.file("parlino.reg");
  // Both modes carry the others' read bit (4 in the last octal digit), which is what marks the
  // file as readable by every user.
  for (const mode_t mode : {0644, 0604}) {
    // This line names no option, and it quotes the full chmod command for the file's path.
    EXPECT_EQ(problemsOf(dir, SC_HEADER + SC_DATABASE, mode),
              std::vector<std::string>{"readable by every user; chmod o-r " + path})
        << std::oct << mode;
  }
  // Without the others' read bit there is no line, even when the group may write the file (0660).
  for (const mode_t mode : {0640, 0600, 0660}) {
    EXPECT_EQ(problemsOf(dir, SC_HEADER + SC_DATABASE, mode), std::vector<std::string>{})
        << std::oct << mode;
  }
}

// A file the server cannot read gives that one line and nothing else; the check never creates
// a missing file, as the server does.
TEST(ConfigurationCheckTest, AnOptionsFileThatCannotBeReadIsOneLine) {
  TTempDir dir;
  // A path inside a subfolder that does not exist; problemsOf is not used because it would write
  // the file first.
  const std::string missing = dir.file("etc/parlino.reg");
  // The check returns exactly one line for a missing file, with the path prefix kept, since
  // nothing is stripped here.
  EXPECT_EQ(checkServerOptions(missing),
            std::vector<std::string>{missing +
                                     ": cannot be read: No such file or directory; the server "
                                     "starts with the defaults, no database"});
  // The folder is still empty, so neither the subfolder nor the file was created by the check.
  EXPECT_TRUE(testsupport::listDirectory(dir.path()).empty()) << "nothing is created";
  // A folder given as the options file also gives one line; only its beginning is compared.
  const std::vector<std::string> folder = checkServerOptions(dir.path());
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_EQ(folder[0].rfind(dir.path() + ": cannot be read: ", 0), 0u) << folder[0];
}

// The options the manual's table describes are the options the server and the API read.
TEST(ConfigurationCheckTest, EveryOptionOfTheInstallationManualIsKnown) {
  // The manual is read from the source tree, so a renamed or undocumented option breaks this test.
  const std::string manual = readFile(sourcePath("docs/installation.md"));
  // The header row of the options table; the table runs from here to the first blank line.
  const std::size_t table = manual.find("| Value | Default | Meaning |");
  ASSERT_NE(table, std::string::npos);
  // If no blank line follows, find returns npos and the count becomes huge, so substr takes the
  // rest of the manual.
  const std::string rows = manual.substr(table, manual.find("\n\n", table) - table);
  std::set<std::string> names;
  // Captures backquoted names made only of letters, such as `HTTPPort`, and skips anything with
  // other characters.
  const std::regex name(R"(`([A-Za-z]+)`)");
  std::istringstream lines(rows);
  for (std::string row; std::getline(lines, row);) {
    // The first cell ends at the second '|': the search starts at index 1 so the row's leading '|'
    // is skipped; "| `LogPath` | …" gives "| `LogPath` ".
    const std::string firstCell = row.substr(0, row.find('|', 1));
    for (std::sregex_iterator it(firstCell.begin(), firstCell.end(), name), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  // Guards the parse itself: if the table were not found or split wrongly, too few names would
  // pass the loop without checking anything.
  ASSERT_GT(names.size(), 40u) << rows;
  // Every name is set to "1", and the set writes each name only once. Values that "1" does not
  // suit may give other problems; only "no such option" fails the test.
  std::string content = SC_HEADER;
  for (const std::string& option : names) {
    content += "\"" + option + "\"=\"1\"\r\n";
  }
  TTempDir dir;
  for (const std::string& problem : problemsOf(dir, content)) {
    EXPECT_EQ(problem.find("no such option"), std::string::npos) << problem;
  }
}

// The example file shipped with the program must parse without a problem except that it names no
// database.
TEST(ConfigurationCheckTest, TheShippedOptionsNameOnlyNoDatabase) {
  TTempDir dir;
  EXPECT_EQ(problemsOf(dir, readFile(sourcePath("apps/parlino/parlino.reg.example"))),
            std::vector<std::string>{
                "Database: empty: no database is named; the server runs without one"});
}

// Wraps the given entries in the root element and its SMSConfigurations list.
std::string configuration(const std::string& aEntries) {
  return "<kvsmssenderconfiguration><SMSConfigurations>" + aEntries +
         "</SMSConfigurations></kvsmssenderconfiguration>";
}

// The configuration file's problems as the server logs them at start, each naming its entry;
// a PIN is never shown.
TEST(ConfigurationCheckTest, EachKindOfProblemOfTheConfigurationFileGivesItsLine) {
  struct TCase {
    const char* Kind;
    std::string Content;
    std::vector<std::string> Problems;
  };
  // A valid entry: serial modem, active, COM port 1 and a four-digit PIN.
  const std::string modem =
      R"(<SMSConfiguration type="serialmodem" active="true"><Modemconfig comport="1" pin="1234"/></SMSConfiguration>)";
  // Entries are numbered from 1 in file order, and a name attribute is shown when given; a name
  // given twice is reported once, without an entry number. In the "no XML" case the elements are
  // never closed.
  const TCase cases[] = {
      {"one modem, as it should be", configuration(modem), {}},
      {"no XML", "<kvsmssenderconfiguration><SMSConfigurations>", {"no modem is configured: "}},
      {"the wrong first node",
       "<?xml version=\"1.0\"?>" + configuration(modem),
       {"no modem is configured: wrong type, should be \"kvsmssenderconfiguration\", but is "
        "\"xml\"."}},
      {"an entry's error, by its place and name",
       configuration(
           modem +
           R"(<SMSConfiguration type="serialmodem" active="true"><Modemconfig comport="300"/></SMSConfiguration>)" +
           R"(<SMSConfiguration type="serialmodem" name="gsm" active="true"><Modemconfig imei="12"/></SMSConfiguration>)"),
       {"entry 2 \"COM1\": comport \"300\" is not a port number from 1 to 255; the modem stays "
        "inactive",
        "entry 3 \"gsm\": imei \"12\" is not 14 to 17 digits; the modem stays inactive"}},
      {"a PIN that is not 4 to 8 digits",
       configuration(
           R"(<SMSConfiguration type="serialmodem" active="true"><Modemconfig comport="2" pin="12a"/></SMSConfiguration>)"),
       {"entry 1 \"COM2\": the PIN is not 4 to 8 digits; it is never sent to the SIM"}},
      {"a modem name given twice",
       configuration(
           R"(<SMSConfiguration type="serialmodem" name="a" active="true"><Modemconfig comport="2"/></SMSConfiguration>)"
           R"(<SMSConfiguration type="serialmodem" name="a" active="true"><Modemconfig comport="3"/></SMSConfiguration>)"),
       {"the modem name \"a\" is given twice: the later entry is in force"}},
  };
  // Each case gets a new folder; the file name is fixed, so reusing a folder would overwrite the
  // previous case's file.
  for (const TCase& c : cases) {
    TTempDir dir;
    const std::string path = dir.file("Parlino.kvcfg");
    writeFile(path, c.Content);
    std::vector<std::string> problems;
    for (const std::string& line : checkServerConfiguration(path)) {
      EXPECT_EQ(line.rfind(path + ": ", 0), 0u) << line;
      // "12a" is the invalid PIN of one case; no line of any case may contain it.
      EXPECT_EQ(line.find("12a"), std::string::npos) << "never the PIN: " << line;
      problems.push_back(line.substr(path.size() + 2));
    }
    // The count is asserted first, so indexing c.Problems in the loop below stays in range.
    ASSERT_EQ(problems.size(), c.Problems.size()) << c.Kind;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      // An XML parser's message goes on with its own words and offset.
      EXPECT_EQ(problems[i].rfind(c.Problems[i], 0), 0u) << c.Kind << ": " << problems[i];
    }
  }
  TTempDir dir;
  // A missing configuration file gives one line ending with the system's error text, without the
  // defaults clause of the options check.
  EXPECT_EQ(checkServerConfiguration(dir.file("Parlino.kvcfg")),
            std::vector<std::string>{dir.file("Parlino.kvcfg") +
                                     ": cannot be read: No such file or directory"});
}

} // namespace
