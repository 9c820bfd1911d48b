/*
 * Drives the prerequisite window through Qt mouse clicks and calls against a fake machine whose
 * services, ports, libraries, dialog answers and shell the tests set before opening it. The base
 * fixture builds registry, run and form anew on each open(). The direct-action fixture swaps in a
 * real POSIX shell and a recording wrapper around the Qt download, and serves installer scripts
 * from a local HTTP server, so a click downloads and runs a real script. The last test drives the
 * real message boxes by pressing their buttons from a timer.
 */
#include "prereq/window/MainForm.h"

#include "prereq/KVPrereqRegistry.h"
#include "prereq/window/QtHttpDownload.h"
#include "prereq/window/QtPrereqDialogs.h"
#include "tests/prereq/PrereqFakes.h"
#include "tests/support/TestSupport.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <thread>

using namespace prereqfakes;

namespace {

// The caption the tests expect for the "firebird" row; asking for both firebird and firebirdclient
// still gives only this one row.
const QString SC_FIREBIRDCAPTION =
    QStringLiteral("Firebird Datenbank Server- und Clientkomponenten");

// Members are built in declaration order: fTemp before fMachine, which uses its path, and the form
// last, so it is destroyed before the run and registry it was built from.
class MainFormTest : public ::testing::Test {
protected:
  testsupport::TTempDir fTemp;
  TFakeMachine fMachine{fTemp.path()};
  // Tests change fields here before open(), which hands them to a new registry.
  TKVPrereqFirebirdSettings fSettings;
  std::unique_ptr<TKVPrereqRegistry> fRegistry;
  std::unique_ptr<TKVPrereqRun> fRun;
  std::unique_ptr<TMainForm> fForm;

  // Starts the tool as the program does: Loaded, then the window unless it ends at once.
  TMainForm& open(const std::vector<std::string>& aArguments) {
    // Each call replaces registry, run and form, so a test can open the window twice with
    // different machine states.
    fRegistry = std::make_unique<TKVPrereqRegistry>(fMachine.Wired, fSettings);
    fRun = std::make_unique<TKVPrereqRun>(aArguments);
    fForm = std::make_unique<TMainForm>(*fRun, *fRegistry, fMachine.Wired);
    fForm->Loaded();
    if (!fForm->endsAtOnce()) {
      fForm->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
    }
    return *fForm;
  }
  // Marks the systemd unit stopped in the fake, which makes the firebird prerequisite a missing
  // one.
  void stopServer() { fMachine.Services.States["firebird3.0.service"] = platform::svsStopped; }

  template <class TControl>
  TControl& control(const char* aName) {
    // Looks the control up by object name among all descendants of the form.
    auto* found = fForm->findChild<TControl*>(QString::fromLatin1(aName));
    EXPECT_NE(found, nullptr) << aName;
    return *found;
  }
  QTreeWidget& list() { return control<QTreeWidget>("lvPR"); }
  void click(const char* aButton) {
    QTest::mouseClick(&control<QPushButton>(aButton), Qt::LeftButton);
  }
  // The three action buttons as "caption|caption|caption" of those visible.
  std::string visibleActions() {
    std::string result;
    // Fixed order direct, user, none; hidden buttons are left out, so an empty string means none
    // is visible.
    for (const char* name : {"btnActionDirect", "btnActionUser", "btnActionNone"}) {
      const auto& button = control<QPushButton>(name);
      if (button.isVisible()) {
        result += (result.empty() ? "" : "|") + button.text().toStdString();
      }
    }
    return result;
  }
};

TEST_F(MainFormTest, AStoppedServerGivesOneRowWithItsThreeActions) {
  stopServer();
  open({"prereqs=firebird,firebirdclient", "app=Parlino"});
  EXPECT_EQ(fForm->windowTitle(), QStringLiteral("Installationsvoraussetzungen"));
  EXPECT_EQ(control<QLabel>("lblPrereqsApp").text(),
            QStringLiteral("Voraussetzungen zur Installation"));
  EXPECT_EQ(control<QLabel>("lblAppinfo").text(),
            QStringLiteral("Das Programm Parlino benötigt die folgenden Voraussetzungen:"));
  EXPECT_EQ(list().headerItem()->text(0), QStringLiteral("Bezeichnung"));
  EXPECT_EQ(list().headerItem()->text(1), QStringLiteral("Vorschlag"));
  ASSERT_EQ(list().topLevelItemCount(), 1);
  EXPECT_EQ(list().topLevelItem(0)->text(0), SC_FIREBIRDCAPTION);
  EXPECT_EQ(list().topLevelItem(0)->text(1), QStringLiteral("Installieren"));
  // Showing selects the first row.
  EXPECT_TRUE(list().topLevelItem(0)->isSelected());
  EXPECT_EQ(control<QPlainTextEdit>("mmoDescription").toPlainText().toStdString(),
            fRegistry->find("firebird")->Description());
  EXPECT_EQ(visibleActions(), "Installieren...|Selbst downloaden...|Überspringen...");
  EXPECT_FALSE(control<QPushButton>("btnCancel").isVisible());
  EXPECT_FALSE(control<QPushButton>("btnCancel").isEnabled());
  EXPECT_EQ(control<QPushButton>("btnCancel").text(), QStringLiteral("Abbrechen"));
  EXPECT_FALSE(control<QLabel>("lblCurrentAction").isVisible());
  EXPECT_EQ(control<QLabel>("lblCurrentAction").text(), QStringLiteral("---"));
  EXPECT_FALSE(control<QProgressBar>("pbCurrentAction").isVisible());

  // Without a selection the description falls back to its fixed text, the actions hide and the
  // direct button loses its caption.
  list().clearSelection();
  EXPECT_EQ(control<QPlainTextEdit>("mmoDescription").toPlainText(),
            QString::fromUtf8(TMainForm::SC_NOSELECTIONTEXT));
  EXPECT_EQ(visibleActions(), "");
  EXPECT_EQ(control<QPushButton>("btnActionDirect").text(), QString());
}

// Where no systemd tells (a container), a server that answers on its port is running; the
// window of one that does not, drawn headless and saved as
// build/test-artifacts/tomvek-window-offscreen.png for a person to look at.
TEST_F(MainFormTest, AServerAnsweringOnItsPortCountsAsRunning) {
  // No service states stands for a machine without systemd; the server is then judged by port 3050
  // on localhost.
  fMachine.Services.States.clear();
  fMachine.Ports.Open.insert({"localhost", 3050});
  open({"prereqs=firebird,firebirdclient", "app=Parlino"});
  EXPECT_EQ(list().topLevelItemCount(), 0);

  fMachine.Ports.Open.clear();
  open({"prereqs=firebird,firebirdclient", "app=Parlino"});
  ASSERT_EQ(list().topLevelItemCount(), 1);
  EXPECT_EQ(list().topLevelItem(0)->text(0), SC_FIREBIRDCAPTION);
  const QImage shot = fForm->grab().toImage();
  const std::string folder = testsupport::buildPath("test-artifacts");
  // The result is not checked: the folder may already exist, and a failing save shows up in the
  // next check.
  mkdir(folder.c_str(), 0775);
  EXPECT_TRUE(shot.save(QString::fromStdString(folder + "/tomvek-window-offscreen.png"), "PNG"));
  // The black title bar at the top, light controls below it.
  EXPECT_EQ(shot.pixelColor(shot.width() - 5, 5), QColor(Qt::black));
  EXPECT_GT(shot.pixelColor(shot.width() / 2, shot.height() - 5).lightness(), 128);
}

TEST_F(MainFormTest, AMissingClientLibraryGivesABareRowWithoutActions) {
  // No library can be loaded; the key and names are given in mixed case and still match, while the
  // unknown name gives no row.
  fMachine.Libraries.Loadable.clear();
  open({"PREREQS=FirebirdClient,unknown"});
  ASSERT_EQ(list().topLevelItemCount(), 1);
  EXPECT_EQ(list().topLevelItem(0)->text(0), QStringLiteral("Firebird-Client-Bibliothek"));
  EXPECT_EQ(list().topLevelItem(0)->text(1), QString());
  EXPECT_TRUE(list().topLevelItem(0)->isSelected());
  EXPECT_EQ(visibleActions(), "");
}

// Nothing missing: with "autoclose" the window never shows; without it the window says that
// all is in place and offers to close (saved as
// build/test-artifacts/tomvek-window-all-met-offscreen.png).
TEST_F(MainFormTest, NothingMissingWithAutoCloseEndsAtOnceWithoutItTheWindowOffersToClose) {
  // Built without open(), so show() is never called and the window can only stay hidden.
  fRegistry = std::make_unique<TKVPrereqRegistry>(fMachine.Wired, fSettings);
  TKVPrereqRun run({"prereqs=firebird,firebirdclient", "autoclose"});
  TMainForm form(run, *fRegistry, fMachine.Wired);
  form.Loaded();
  EXPECT_TRUE(form.endsAtOnce());
  EXPECT_FALSE(form.isVisible());

  // Only the bare "autoclose" ends at once: with "autoclose=yes" the test expects the window to
  // show.
  open({"prereqs=firebird,firebirdclient", "autoclose=yes"});
  EXPECT_TRUE(fForm->isVisible());
  EXPECT_EQ(list().topLevelItemCount(), 0);
  // Without "app=" the program's name shows as <Unbekannt>.
  EXPECT_EQ(control<QLabel>("lblAppinfo").text(),
            QStringLiteral("Das Programm <Unbekannt> benötigt die folgenden Voraussetzungen:"));
  EXPECT_EQ(control<QPlainTextEdit>("mmoDescription").toPlainText(),
            QString::fromUtf8(TMainForm::SC_ALLMETTEXT));
  EXPECT_EQ(visibleActions(), "");
  ASSERT_TRUE(control<QPushButton>("btnClose").isVisible());
  EXPECT_EQ(control<QPushButton>("btnClose").text(), QStringLiteral("Schließen"));
  const std::string folder = testsupport::buildPath("test-artifacts");
  mkdir(folder.c_str(), 0775);
  EXPECT_TRUE(fForm->grab().toImage().save(
      QString::fromStdString(folder + "/tomvek-window-all-met-offscreen.png"), "PNG"));
  click("btnClose");
  EXPECT_FALSE(fForm->isVisible());
}

TEST_F(MainFormTest, SkippingAsksFirstAndANoKeepsTheRow) {
  stopServer();
  open({"prereqs=firebird"});
  // Answers are taken in order, one per question; each question is recorded as its kind and text.
  fMachine.Dialogs.Answers = {false};
  click("btnActionNone");
  ASSERT_EQ(fMachine.Dialogs.Questions.size(), 1u);
  EXPECT_EQ(fMachine.Dialogs.Questions[0].first, IKVPrereqDialogs::pdkWarning);
  EXPECT_EQ(fMachine.Dialogs.Questions[0].second,
            "Wollen Sie diese Voraussetzung \"Firebird Datenbank Server- und "
            "Clientkomponenten\" wirklich ignorieren? Das zu installierende Programm läuft dann "
            "evtl. nicht korrekt!");
  EXPECT_EQ(list().topLevelItemCount(), 1);

  fMachine.Dialogs.Answers = {true};
  click("btnActionNone");
  EXPECT_EQ(list().topLevelItemCount(), 0);
  // The skipped prerequisite is gone from the run too, not only from the list.
  EXPECT_TRUE(fRun->preReqsToSolve().empty());
  EXPECT_EQ(control<QPlainTextEdit>("mmoDescription").toPlainText(),
            QString::fromUtf8(TMainForm::SC_ALLMETTEXT));
  EXPECT_EQ(visibleActions(), "");
  EXPECT_TRUE(control<QPushButton>("btnClose").isVisible());
  EXPECT_TRUE(fForm->isVisible()); // without "autoclose" the window stays
}

TEST_F(MainFormTest, WithAutoCloseTheLastResolvedRowClosesTheWindow) {
  stopServer();
  // The argument matches in mixed case as well.
  open({"prereqs=firebird", "AutoClose"});
  fMachine.Dialogs.Answers = {true};
  click("btnActionNone");
  EXPECT_EQ(list().topLevelItemCount(), 0);
  EXPECT_FALSE(fForm->isVisible());
}

TEST_F(MainFormTest, UserActionOpensThePageAndAYesRemovesTheRow) {
  stopServer();
  open({"prereqs=firebird"});
  // The first answer says the user has not yet installed it, so the row stays; the second resolves
  // it.
  fMachine.Dialogs.Answers = {false, true};
  click("btnActionUser");
  EXPECT_EQ(list().topLevelItemCount(), 1);
  // After an action that did not resolve, the buttons come back with the next selection.
  EXPECT_EQ(visibleActions(), "");
  EXPECT_TRUE(list().isEnabled());
  list().clearSelection();
  list().setCurrentItem(list().topLevelItem(0));
  EXPECT_EQ(visibleActions(), "Installieren...|Selbst downloaden...|Überspringen...");
  click("btnActionUser");
  EXPECT_EQ(list().topLevelItemCount(), 0);
  // Each click on the user action opens the download page again before asking.
  EXPECT_EQ(fMachine.Shell.Opened,
            (std::vector<std::string>{fSettings.URLUser, fSettings.URLUser}));
}

TEST_F(MainFormTest, ProgressDisplayDuringAnAction) {
  stopServer();
  open({"prereqs=firebird"});
  auto& bar = control<QProgressBar>("pbCurrentAction");
  // beginAction and endAction are called directly, with no download behind them.
  fForm->beginAction();
  EXPECT_TRUE(bar.isVisible());
  EXPECT_TRUE(control<QPushButton>("btnCancel").isVisible());
  EXPECT_FALSE(list().isEnabled());
  EXPECT_EQ(visibleActions(), "");
  fForm->setActionText("Download...");
  EXPECT_EQ(control<QLabel>("lblCurrentAction").text(), QStringLiteral("Download..."));
  fForm->setProgress(5, 0, 10);
  EXPECT_EQ(bar.maximum(), 10);
  EXPECT_EQ(bar.value(), 5);
  // -1 for minimum and maximum keeps the bounds set before.
  fForm->setProgress(7, -1, -1); // bounds stay
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), 10);
  EXPECT_EQ(bar.value(), 7);
  // A download larger than the bar's range is shown scaled.
  fForm->setProgress(0, 0, 6'000'000'000);
  EXPECT_GT(bar.maximum(), 1'000'000'000);
  fForm->setProgress(3'000'000'000, -1, -1);
  EXPECT_EQ(bar.value(), bar.maximum() / 2);
  fForm->endAction();
  EXPECT_FALSE(bar.isVisible());
  EXPECT_FALSE(control<QLabel>("lblCurrentAction").isVisible());
  EXPECT_FALSE(control<QPushButton>("btnCancel").isVisible());
  EXPECT_TRUE(list().isEnabled());
}

// A download that records what it reports, around the real one.
struct TRecordingDownload : platform::IHttpDownload {
  TQtHttpDownload Real;
  std::vector<std::int64_t> Totals;
  std::vector<std::int64_t> Received;
  platform::TDownloadResult download(const std::string& aURL, const std::string& aFile,
                                     const platform::TDownloadProgress& aProgress) override {
    platform::TDownloadProgress recording;
    // Records each total and received count, then passes it on to the form's own callbacks.
    recording.OnStart = [&](std::int64_t aTotal) {
      Totals.push_back(aTotal);
      aProgress.OnStart(aTotal);
    };
    recording.OnReceived = [&](std::int64_t aBytes) {
      Received.push_back(aBytes);
      aProgress.OnReceived(aBytes);
    };
    return Real.download(aURL, aFile, recording);
  }
};

// An HTTP server on 127.0.0.1 that serves two installers and nothing else.
class TInstallerServer {
public:
  // The good installer writes "installed" to the marker file so the test can see that it ran; the
  // failing one exits with code 3. Any other path gets httplib's not-found answer.
  explicit TInstallerServer(const std::string& aMarker) {
    fServer.Get("/installer.sh", [aMarker](const httplib::Request&, httplib::Response& aResponse) {
      aResponse.set_content("#!/bin/sh\necho installed > " + aMarker + "\n",
                            "application/octet-stream");
    });
    fServer.Get("/failing.sh", [](const httplib::Request&, httplib::Response& aResponse) {
      aResponse.set_content("#!/bin/sh\nexit 3\n", "application/octet-stream");
    });
    // The port is chosen by the system; listening runs on its own thread until the destructor
    // stops it and joins.
    fPort = fServer.bind_to_any_port("127.0.0.1");
    fThread = std::thread([this] { fServer.listen_after_bind(); });
  }
  ~TInstallerServer() {
    fServer.stop();
    fThread.join();
  }
  std::string url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(fPort) + aPath;
  }

private:
  httplib::Server fServer;
  int fPort = 0;
  std::thread fThread;
};

// fMarker uses the base's fTemp, which is built first, and fServer is declared after fMarker
// because it is built from it.
class MainFormDirectActionTest : public MainFormTest {
protected:
  std::unique_ptr<platform::IShell> fShell = platform::createPosixShell();
  TRecordingDownload fDownload;
  std::string fMarker = fTemp.file("marker");
  TInstallerServer fServer{fMarker};

  // Wired in before any open(), which passes fMachine.Wired to the new registry and form.
  void SetUp() override {
    fMachine.Wired.Shell = fShell.get();
    fMachine.Wired.Download = &fDownload;
    stopServer();
  }
  void installFrom(const std::string& aPath) {
    // Set before open(), which builds the registry from fSettings.
    fSettings.DownloadLinkDirect64 = fServer.url(aPath);
    open({"prereqs=firebird"});
    click("btnActionDirect");
  }
};

TEST_F(MainFormDirectActionTest, TheInstallerFromTheServerRunsAndResolvesTheRow) {
  // A link someone left under the installer's name is replaced, not written through.
  const std::string victim = fTemp.file("victim");
  testsupport::writeFile(victim, "keep");
  // The link sits at the name the download saves to; the victim keeps "keep" only if the link is
  // replaced rather than written through.
  ASSERT_EQ(symlink(victim.c_str(), fTemp.file("installer.sh").c_str()), 0);
  installFrom("/installer.sh");
  EXPECT_EQ(testsupport::readFile(victim), "keep");
  EXPECT_TRUE(fMachine.Dialogs.Errors.empty());
  EXPECT_EQ(list().topLevelItemCount(), 0);
  EXPECT_EQ(testsupport::readFile(fMarker), "installed\n");
  EXPECT_TRUE(platform::fileExists(fTemp.file("installer.sh")));
  const std::int64_t size = static_cast<std::int64_t>(
      std::string("#!/bin/sh\necho installed > " + fMarker + "\n").size());
  // One start with the exact size of the served script; the last received count equals that size,
  // so the counts are running totals.
  EXPECT_EQ(fDownload.Totals, std::vector<std::int64_t>{size});
  ASSERT_FALSE(fDownload.Received.empty());
  EXPECT_EQ(fDownload.Received.back(), size);
  EXPECT_FALSE(control<QProgressBar>("pbCurrentAction").isVisible());
  EXPECT_TRUE(list().isEnabled());
}

TEST_F(MainFormDirectActionTest, AnErrorAnswerIsReportedAndLeavesNoFile) {
  installFrom("/missing.sh");
  ASSERT_EQ(fMachine.Dialogs.Errors.size(), 1u);
  // rfind at position 0 checks that the message begins with this text; the rest comes from the
  // download's error.
  EXPECT_EQ(fMachine.Dialogs.Errors[0].rfind(
                "Der Download von " + fServer.url("/missing.sh") + " ist fehlgeschlagen: ", 0),
            0u)
      << fMachine.Dialogs.Errors[0];
  EXPECT_EQ(list().topLevelItemCount(), 1);
  EXPECT_FALSE(platform::fileExists(fTemp.file("missing.sh")));
  // No start was reported, since the server answered with an error.
  EXPECT_TRUE(fDownload.Totals.empty());
  EXPECT_FALSE(control<QProgressBar>("pbCurrentAction").isVisible());
  EXPECT_TRUE(list().isEnabled());
}

TEST_F(MainFormDirectActionTest, AnInstallerThatFailsIsReportedWithItsExitCode) {
  installFrom("/failing.sh");
  ASSERT_EQ(fMachine.Dialogs.Errors.size(), 1u);
  // The script's exit code 3 appears in the message, with the path the script was saved to.
  EXPECT_EQ(fMachine.Dialogs.Errors[0], "Das Installationsprogramm " + fTemp.file("failing.sh") +
                                            " endete mit dem Fehlercode 3.");
  EXPECT_EQ(list().topLevelItemCount(), 1);
}

TEST_F(MainFormDirectActionTest, AServerThatIsNotThereIsReported) {
  // Connecting to port 1 is refused, which the form reports as one error.
  fSettings.DownloadLinkDirect64 =
      "http://127.0.0.1:" + std::to_string(1) + "/installer.sh"; // nobody listens on port 1
  open({"prereqs=firebird"});
  click("btnActionDirect");
  ASSERT_EQ(fMachine.Dialogs.Errors.size(), 1u);
  EXPECT_EQ(list().topLevelItemCount(), 1);
}

// The real message boxes, answered by pressing their buttons.
TEST(QtPrereqDialogsTest, MessageBoxesAreAnsweredByTheirButtons) {
  // A null parent makes the boxes top-level windows.
  TQtPrereqDialogs dialogs(nullptr);
  QString shown;
  // The box runs its own modal loop inside the call, so the press is queued on a zero-delay timer
  // before the call and runs inside that loop, pressing the button whose caption matches.
  const auto pressLater = [&](const QString& aButton) {
    QTimer::singleShot(0, [&shown, aButton] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // ASSERT_NE here leaves only the lambda; the box would then stay open.
      ASSERT_NE(box, nullptr);
      shown = box->text();
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == aButton) {
          button->click();
        }
      }
    });
  };
  pressLater(QStringLiteral("Ja"));
  EXPECT_TRUE(dialogs.askYesNo(IKVPrereqDialogs::pdkInformation, "Installiert?\r\n\r\nhttp://x/"));
  // The "\r\n" pairs of the message arrive as plain "\n" in the box.
  EXPECT_EQ(shown, QStringLiteral("Installiert?\n\nhttp://x/"));
  pressLater(QStringLiteral("Nein"));
  EXPECT_FALSE(dialogs.askYesNo(IKVPrereqDialogs::pdkWarning, "Ignorieren?"));
  pressLater(QStringLiteral("OK"));
  dialogs.showError("Der Download ist fehlgeschlagen");
  EXPECT_EQ(shown, QStringLiteral("Der Download ist fehlgeschlagen"));
}

} // namespace
