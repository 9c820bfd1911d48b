/*
 * Tests the prerequisite run: parsing command-line entries, the settings file and its command-line
 * overrides, and TKVPrereqRun. A run is built from the arguments, then check() is called against a
 * registry over the fake machine, and only then do preReqsToSolve, endsAtOnce and missingReport
 * describe the outcome. canOpenWindow decides from an injected environment lookup whether a window
 * could be shown.
 */
#include "prereq/KVPrereqRun.h"

#include "prereq/KVPrereqCommandLine.h"
#include "prereq/KVPrereqSettings.h"
#include "tests/prereq/PrereqFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace prereqfakes;
using Texts = std::vector<std::string>;

namespace {

TEST(KVPrereqCommandLineTest, EntriesValuesAndWords) {
  // Each entry is trimmed, and only the part before the first '=' is lowercased, so values such as
  // "Parlino Server" keep their case. An entry without '=' is lowercased whole, and an empty entry
  // is kept.
  const Texts params = parseCommandLine(
      {" App=Parlino Server ", "AUTOCLOSE", "PreReqs=FireBird,x", "autoresolve=7", "a=b=c", ""});
  EXPECT_EQ(params, (Texts{"app=Parlino Server", "autoclose", "prereqs=FireBird,x", "autoresolve=7",
                           "a=b=c", ""}));
  // Keys match in any case, and the value is everything after the first '=', so "a=b=c" gives
  // "b=c". A bare word and a missing key both give "".
  EXPECT_EQ(commandLineValue(params, "APP"), "Parlino Server");
  EXPECT_EQ(commandLineValue(params, "a"), "b=c");
  EXPECT_EQ(commandLineValue(params, "autoclose"), "");
  EXPECT_EQ(commandLineValue(params, "missing"), "");
  EXPECT_TRUE(commandLineHasWord(params, "AutoClose"));
  // commandLineHasWord matches entries without '=', so "app", which has a value, is not a word.
  EXPECT_FALSE(commandLineHasWord(params, "app"));
  // With a key given twice, the first entry wins.
  EXPECT_EQ(commandLineValue(parseCommandLine({"app=first", "APP=second"}), "app"), "first");

  // Spaces around the number are allowed, so " -3 " reads as -3. An empty, non-numeric or partly
  // numeric value, or a missing key, gives the default.
  const std::pair<const char*, int> numbers[] = {
      {"autoresolve=7", 7},  {"AUTORESOLVE= -3 ", -3}, {"autoresolve=", -1},
      {"autoresolve=x", -1}, {"autoresolve=7x", -1},   {"other=1", -1},
  };
  for (const auto& [argument, number] : numbers) {
    EXPECT_EQ(commandLineInteger(parseCommandLine({argument}), "autoresolve", -1), number)
        << argument;
  }
  // Empty fields between commas are kept, while empty text gives no fields at all.
  EXPECT_EQ(splitCommaText("a,,b"), (Texts{"a", "", "b"}));
  EXPECT_EQ(splitCommaText(""), Texts{});
}

class KVPrereqRunTest : public ::testing::Test {
protected:
  testsupport::TTempDir fTemp;
  TFakeMachine fMachine{fTemp.path()};
  // fRegistry is declared after fMachine so that it is built from an already constructed machine.
  TKVPrereqRegistry fRegistry{fMachine.Wired, TKVPrereqFirebirdSettings{}};

  // The command words of the prerequisites left to solve after checking aArguments.
  Texts toSolve(const Texts& aArguments) {
    TKVPrereqRun run(aArguments);
    run.check(fRegistry);
    Texts words;
    // The first member of each entry is the prerequisite's command word.
    for (const auto& entry : run.preReqsToSolve()) {
      words.push_back(entry.first);
    }
    return words;
  }
};

TEST_F(KVPrereqRunTest, ChecksTheRequestedPrerequisitesInOrderInAnyCase) {
  // With no client library, both prerequisites fail their checks.
  fMachine.Libraries.Loadable.clear();
  EXPECT_EQ(toSolve({"prereqs=firebird,firebirdclient"}), (Texts{"firebird", "firebirdclient"}));
  EXPECT_EQ(toSolve({"PREREQS=FirebirdClient,FIREBIRD"}), (Texts{"firebirdclient", "firebird"}));
  // Unknown words such as "oracle" and empty entries are skipped, and the order of the request is
  // kept.
  EXPECT_EQ(toSolve({"prereqs=oracle,,firebirdclient,"}), (Texts{"firebirdclient"}));
  EXPECT_EQ(toSolve({"prereqs="}), Texts{});
  EXPECT_EQ(toSolve({}), Texts{});
  fMachine.Libraries.Loadable.insert("libfbclient.so.2");
  fMachine.Services.States.clear();
  // With the library back and no unit known, only the server prerequisite is left.
  EXPECT_EQ(toSolve({"prereqs=firebird,firebirdclient"}), Texts{"firebird"});
}

TEST_F(KVPrereqRunTest, AutoCloseEndsAtOnceOnlyWhenNothingIsMissing) {
  const struct {
    Texts arguments;
    bool serverRuns;
    bool endsAtOnce;
  } cases[] = {
      {{"prereqs=firebird,firebirdclient", "autoclose"}, true, true},
      {{"prereqs=firebird,firebirdclient", "AutoClose"}, true, true},
      {{"prereqs=firebird,firebirdclient"}, true, false},
      {{"prereqs=firebird", "autoclose=1"}, true, false},
      {{"prereqs=firebird", "autoclose"}, false, false},
      {{"autoclose"}, false, true},
  };
  for (const auto& c : cases) {
    fMachine.Services.States["firebird3.0.service"] =
        c.serverRuns ? platform::svsRunning : platform::svsStopped;
    TKVPrereqRun run(c.arguments);
    // endsAtOnce stays false until check() has run.
    EXPECT_FALSE(run.endsAtOnce()); // not before the checks
    run.check(fRegistry);
    EXPECT_EQ(run.endsAtOnce(), c.endsAtOnce) << c.arguments.back();
  }
}

TEST_F(KVPrereqRunTest, AppNameAndInformationLine) {
  EXPECT_EQ(TKVPrereqRun({"APP=Parlino"}).appInfoText(),
            "Das Programm Parlino benötigt die folgenden Voraussetzungen:");
  // An empty or missing APP value names the program "<Unbekannt>", and a missing autoresolve gives
  // -1.
  EXPECT_EQ(TKVPrereqRun({"app="}).appName(), "<Unbekannt>");
  EXPECT_EQ(TKVPrereqRun({}).appInfoText(),
            "Das Programm <Unbekannt> benötigt die folgenden Voraussetzungen:");
  EXPECT_EQ(TKVPrereqRun({"autoresolve=2"}).autoResolve(), 2);
  EXPECT_EQ(TKVPrereqRun({}).autoResolve(), -1);
}

TEST_F(KVPrereqRunTest, WhatIsMissingIsToldWhereNoWindowCanOpen) {
  fMachine.Libraries.Loadable.clear();
  TKVPrereqRun run({"prereqs=firebird,firebirdclient", "autoclose"});
  run.check(fRegistry);
  EXPECT_FALSE(run.endsAtOnce());
  // Each unsatisfied prerequisite gives one line with its caption, followed by its suggestion in
  // parentheses only when there is one; the client has none.
  EXPECT_EQ(run.missingReport(),
            "Nicht erfüllt: Firebird Datenbank Server- und Clientkomponenten (Installieren)\n"
            "Nicht erfüllt: Firebird-Client-Bibliothek\n");

  struct TCase {
    std::map<std::string, std::string> Environment;
    bool Window;
  } cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":99"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":99"}}, false},
  };
  for (const TCase& c : cases) {
    // The lookup returns nullptr for a name not set, as getenv does.
    const bool window = canOpenWindow([&](const char* aName) -> const char* {
      const auto found = c.Environment.find(aName);
      return found == c.Environment.end() ? nullptr : found->second.c_str();
    });
    std::string described;
    for (const auto& [name, value] : c.Environment) {
      described += name + "=" + value + " ";
    }
    EXPECT_EQ(window, c.Window) << described;
  }
}

TEST(KVPrereqSettingsTest, FileThenCommandLine) {
  TKVPrereqFirebirdSettings settings;
  // The text begins with three bytes before its first comment line, mixes CRLF and LF line ends,
  // and has no final newline. Keys match in any case and are trimmed, as are values. Lines
  // starting with '#' or ';', unknown keys and lines without '=' are ignored.
  readPrereqSettingsText("\xEF\xBB\xBF# addresses of the Firebird installers\r\n"
                         "[Firebird]\r\n"
                         "  FIREBIRDURLUSER = https://mirror.example/firebird/ \r\n"
                         "FirebirdDownloadLink64=http://mirror.example/fb64.tar.gz\n"
                         "FirebirdServerUnits= a.service , ,b.service\n"
                         "FirebirdServerHost=db.local\n"
                         "FirebirdServerPort=3051\n"
                         "; FirebirdClientLibrary=commented.so\n"
                         "Unknown=1\n"
                         "no equals sign\n"
                         "FirebirdClientLibrary=libfbclient.so.3",
                         settings);
  EXPECT_EQ(settings.URLUser, "https://mirror.example/firebird/");
  EXPECT_EQ(settings.DownloadLinkDirect64, "http://mirror.example/fb64.tar.gz");
  // A key not given leaves its default in place.
  EXPECT_EQ(settings.DownloadLinkDirect32, TKVPrereqFirebirdSettings{}.DownloadLinkDirect32);
  // The unit list is split at commas, each name is trimmed, and empty names are dropped.
  EXPECT_EQ(settings.ServerUnits, (Texts{"a.service", "b.service"}));
  EXPECT_EQ(settings.ClientLibrary, "libfbclient.so.3");
  EXPECT_EQ(settings.ServerHost, "db.local");
  EXPECT_EQ(settings.ServerPort, 3051);
  // A port above 65535 or a non-numeric value is refused, and the earlier 3051 stays.
  EXPECT_FALSE(applyPrereqSetting("FirebirdServerPort", "70000", settings));
  EXPECT_FALSE(applyPrereqSetting("FirebirdServerPort", "port", settings));
  EXPECT_EQ(settings.ServerPort, 3051);

  // Command-line entries are applied after the file and override it. Of two entries for one key,
  // the first wins.
  applyPrereqSettingsArguments(
      parseCommandLine({"FirebirdDownloadLink32=http://127.0.0.1:8080/fb32.tar.gz",
                        "firebirddownloadlink32=http://second/", "prereqs=firebird"}),
      settings);
  EXPECT_EQ(settings.DownloadLinkDirect32, "http://127.0.0.1:8080/fb32.tar.gz");

  testsupport::TTempDir temp;
  testsupport::writeFile(temp.file("tomvek.conf"), "FirebirdURLUser=file:///x\n");
  EXPECT_TRUE(readPrereqSettingsFile(temp.file("tomvek.conf"), settings));
  EXPECT_EQ(settings.URLUser, "file:///x");
  // A missing settings file is not an error and leaves the settings as they are.
  EXPECT_TRUE(readPrereqSettingsFile(temp.file("missing.conf"), settings));
  EXPECT_FALSE(readPrereqSettingsFile(temp.path(), settings)); // a folder cannot be read
}

} // namespace
