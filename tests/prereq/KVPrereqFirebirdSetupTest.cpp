/*
 * Tests the Firebird server and client-library prerequisites against TFakeMachine, whose fake
 * libraries, services, ports and system information stand behind the Wired interfaces. The server
 * check passes only when the client library loads and the server runs. The server counts as
 * running if any configured systemd unit runs, or else if its host and port accept a connection.
 * executeCheck also picks the installer link by system bitness, so that link is read only after a
 * check. The texts default to German, and the registry finds both prerequisites by command word in
 * any case.
 */
#include "prereq/KVPrereqFirebirdSetup.h"

#include "prereq/KVPrereqRegistry.h"
#include "tests/prereq/PrereqFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace prereqfakes;

namespace {

class KVPrereqFirebirdSetupTest : public ::testing::Test {
protected:
  // fTemp is declared before fMachine because members are built in declaration order and fMachine
  // needs fTemp.path().
  testsupport::TTempDir fTemp;
  TFakeMachine fMachine{fTemp.path()};
  TKVPrereqFirebirdSettings fSettings;
};

TEST_F(KVPrereqFirebirdSetupTest, ServerCheckOutcomesAndSuggestions) {
  struct TCase {
    const char* name;
    bool clientLoads;
    platform::TServiceState serverState;
    bool firebirdSatisfied;
    bool clientSatisfied;
  };
  const TCase cases[] = {
      {"all there", true, platform::svsRunning, true, true},
      {"server stopped", true, platform::svsStopped, false, true},
      {"server starting", true, platform::svsStartPending, false, true},
      {"no server unit", true, platform::svsUnknown, false, true},
      {"no client library", false, platform::svsRunning, false, false},
      {"nothing", false, platform::svsUnknown, false, false},
  };
  for (const auto& c : cases) {
    // A fresh machine for each case keeps one case's cleared libraries or unit state from reaching
    // the next.
    TFakeMachine machine(fTemp.path());
    if (!c.clientLoads) {
      machine.Libraries.Loadable.clear();
    }
    machine.Services.States["firebird3.0.service"] = c.serverState;
    TKVPrereqFirebirdSetup firebird(machine.Wired, fSettings);
    TKVPrereqFirebirdClientSetup client(machine.Wired, fSettings);
    // The server check needs both the client library and a running unit, so "no client library"
    // fails it even with the server running.
    EXPECT_EQ(firebird.executeCheck({}), c.firebirdSatisfied) << c.name;
    EXPECT_EQ(client.executeCheck({}), c.clientSatisfied) << c.name;
    // The suggestion is empty when the check passes and "Installieren" when it fails.
    EXPECT_EQ(firebird.Suggestion(), c.firebirdSatisfied ? "" : "Installieren") << c.name;
    // The check offers every action, satisfied or not; the client prerequisite offers none.
    EXPECT_TRUE(firebird.CanResolveDirect() && firebird.CanResolveUser() &&
                firebird.CanResolveNone())
        << c.name;
    EXPECT_EQ(firebird.ResolveCaptionDirect(), "Installieren...") << c.name;
    EXPECT_EQ(firebird.ResolveCaptionUser(), "Selbst downloaden...") << c.name;
    EXPECT_FALSE(client.CanResolveDirect() || client.CanResolveUser() || client.CanResolveNone())
        << c.name;
    // The client prerequisite has empty caption, suggestion and description.
    EXPECT_EQ(client.Caption() + client.Suggestion() + client.Description(), "") << c.name;
  }
}

TEST_F(KVPrereqFirebirdSetupTest, AServerRunningUnderAnyOfItsUnitNamesCounts) {
  // The default settings consult several unit names; the best state among them wins, so one
  // running unit outweighs a stopped one.
  fMachine.Services.States = {{"firebird3.0.service", platform::svsStopped},
                              {"firebird.service", platform::svsRunning}};
  EXPECT_EQ(firebirdServerState(fMachine.Wired, fSettings), platform::svsRunning);
  fMachine.Services.States = {{"firebird-superserver.service", platform::svsStopPending}};
  EXPECT_EQ(firebirdServerState(fMachine.Wired, fSettings), platform::svsStopPending);
  fMachine.Services.States.clear();
  EXPECT_EQ(firebirdServerState(fMachine.Wired, fSettings), platform::svsUnknown);
}

TEST_F(KVPrereqFirebirdSetupTest, AServerThatAcceptsConnectionsOnItsPortRunsWhereNoUnitTells) {
  struct TCase {
    const char* Name;
    platform::TServiceState UnitState;
    bool PortOpen;
    int Port;
    platform::TServiceState Expected;
  } cases[] = {
      {"no systemd, the server answers", platform::svsUnknown, true, 3050, platform::svsRunning},
      {"no systemd, nothing answers", platform::svsUnknown, false, 3050, platform::svsUnknown},
      {"unit stopped, started by hand", platform::svsStopped, true, 3050, platform::svsRunning},
      {"unit stopped, nothing answers", platform::svsStopped, false, 3050, platform::svsStopped},
      {"the port check switched off", platform::svsUnknown, true, 0, platform::svsUnknown},
  };
  for (const TCase& c : cases) {
    TFakeMachine machine(fTemp.path());
    // The default fake machine has a running unit; clearing the unit states makes the port decide.
    machine.Services.States.clear();
    if (c.UnitState != platform::svsUnknown) {
      machine.Services.States["firebird3.0.service"] = c.UnitState;
    }
    TKVPrereqFirebirdSettings settings;
    settings.ServerHost = "db.local";
    // ServerPort 0 switches the port probe off, so an open port 0 still leaves the state unknown.
    settings.ServerPort = c.Port;
    if (c.PortOpen) {
      // The fake port probe answers only for the host and port pairs in Open.
      machine.Ports.Open.insert({"db.local", c.Port});
    }
    EXPECT_EQ(firebirdServerState(machine.Wired, settings), c.Expected) << c.Name;
    TKVPrereqFirebirdSetup firebird(machine.Wired, settings);
    // With the client library loadable, the check passes exactly when the server state comes out
    // as running.
    EXPECT_EQ(firebird.executeCheck({}), c.Expected == platform::svsRunning) << c.Name;
  }
  // A running unit needs no port.
  TFakeMachine machine(fTemp.path());
  EXPECT_EQ(firebirdServerState(machine.Wired, fSettings), platform::svsRunning);
  // The fake probe records each question in Asked; an empty set shows the port is not tried when a
  // unit already runs.
  EXPECT_TRUE(machine.Ports.Asked.empty());
}

TEST_F(KVPrereqFirebirdSetupTest, TextsInBothLanguages) {
  TKVPrereqFirebirdSetup firebird(fMachine.Wired, fSettings);
  EXPECT_EQ(firebird.getCommand(), "firebird");
  EXPECT_EQ(firebird.Caption(), "Firebird Datenbank Server- und Clientkomponenten");
  EXPECT_EQ(firebird.Description(),
            "Das Datenbanksystem \"Firebird\" wird für dieses Produkt benötigt. Bitte installieren "
            "Sie dieses vor der Installation des Produktes.");
  firebird.setLanguageCode("en");
  EXPECT_EQ(firebird.Caption(), "Firebird database server and client components");
  EXPECT_EQ(firebird.Description(), "The firebird database system is needed. Server and client "
                                    "components lokal on this system.Please install firebird.");
  // With the language set to English, a failed check suggests "Install" rather than
  // "Installieren".
  fMachine.Libraries.Loadable.clear();
  EXPECT_FALSE(firebird.executeCheck({}));
  EXPECT_EQ(firebird.Suggestion(), "Install");
  // Any code but "en" is German.
  firebird.setLanguageCode("de");
  // Only the lowercase code "en" selects English, so "EN" still gives the German caption.
  EXPECT_EQ(firebird.getCaptionLng("EN"), "Firebird Datenbank Server- und Clientkomponenten");
  TKVPrereqFirebirdClientSetup client(fMachine.Wired, fSettings);
  EXPECT_EQ(client.getCommand(), "firebirdclient");
}

TEST_F(KVPrereqFirebirdSetupTest, TheInstallerMatchesTheSystemsBitness) {
  TKVPrereqFirebirdSetup firebird(fMachine.Wired, fSettings);
  (void)firebird.executeCheck({});
  // downloadFileName takes the file name from the link chosen by the last check: the amd64 archive
  // on a 64-bit system.
  EXPECT_EQ(TKVPrereqThirdpatrySetup::downloadFileName(firebird.DownloadLinkDirect()),
            "Firebird-3.0.12.33787-0.amd64.tar.gz");
  EXPECT_EQ(firebird.URLUser(), fSettings.URLUser);
  // A 32-bit system makes the next check switch the link to the i686 archive.
  fMachine.System.Is64 = false;
  (void)firebird.executeCheck({});
  EXPECT_EQ(TKVPrereqThirdpatrySetup::downloadFileName(firebird.DownloadLinkDirect()),
            "Firebird-3.0.12.33787-0.i686.tar.gz");
  // A system that cannot tell its bitness fails the check with an error.
  fMachine.System.Is64 = std::nullopt;
  EXPECT_THROW((void)firebird.executeCheck({}), EKVPrereqError);
}

TEST_F(KVPrereqFirebirdSetupTest, RegistryFindsCommandWordsInAnyCase) {
  TKVPrereqRegistry registry(fMachine.Wired, fSettings);
  // The lookup ignores case in both directions; unknown words and the empty word give nullptr.
  ASSERT_NE(registry.find("FireBird"), nullptr);
  EXPECT_EQ(registry.find("FireBird")->getCommand(), "firebird");
  ASSERT_NE(registry.find("FIREBIRDCLIENT"), nullptr);
  EXPECT_EQ(registry.find("firebirdclient")->getCommand(), "firebirdclient");
  EXPECT_EQ(registry.find("postgres"), nullptr);
  EXPECT_EQ(registry.find(""), nullptr);
}

} // namespace
