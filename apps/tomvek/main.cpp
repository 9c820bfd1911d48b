// tomvek: checks the prerequisites an installer names on the command line and offers to
// resolve those that are missing. The checks run before anything graphical starts, so that
// "autoclose" ends at once, without a window or a display, when nothing is missing. Where no
// window can open (no display), what is missing is printed and the program ends with 1.
#include "platform/LibraryProbe.h"
#include "platform/PortProbe.h"
#include "platform/ProcessInfo.h"
#include "platform/ServiceState.h"
#include "platform/Shell.h"
#include "platform/SystemInfo.h"
#include "prereq/KVPrereqRegistry.h"
#include "prereq/KVPrereqRun.h"
#include "prereq/KVPrereqSettings.h"
#include "prereq/window/MainForm.h"
#include "prereq/window/QtHttpDownload.h"

#include <QApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
  TKVPrereqRun run(std::vector<std::string>(argv + 1, argv + argc));
  TKVPrereqFirebirdSettings settings;
  const std::string settingsFile = platform::programHome() + SC_PREREQSETTINGSFILE;
  if (!readPrereqSettingsFile(settingsFile, settings)) {
    std::cerr << "tomvek: cannot read " << settingsFile << "\n";
  }
  applyPrereqSettingsArguments(run.params(), settings);

  const auto libraries = platform::createDlopenLibraryProbe();
  const auto services = platform::createSystemdServiceStates();
  const auto ports = platform::createTcpPortProbe();
  const auto system = platform::createUnameSystemInfo();
  const auto shell = platform::createPosixShell();
  TKVPrereqServices prereqServices;
  prereqServices.Libraries = libraries.get();
  prereqServices.Services = services.get();
  prereqServices.Ports = ports.get();
  prereqServices.System = system.get();
  prereqServices.Shell = shell.get();
  prereqServices.TempDirectory = platform::tempDirectory();
  TKVPrereqRegistry registry(prereqServices, settings);

  std::string checkError;
  try {
    run.check(registry);
  } catch (const std::exception& e) {
    // Loaded checks again and shows the error in the window.
    checkError = e.what();
  }
  if (run.endsAtOnce()) {
    return 0;
  }
  if (!canOpenWindow(std::getenv)) {
    std::cerr << "tomvek: kein Bildschirm für das Fenster (DISPLAY ist nicht gesetzt)\n";
    if (!run.checked()) {
      std::cerr << "Die Voraussetzungen konnten nicht geprüft werden: " << checkError << "\n";
      return 1;
    }
    if (run.preReqsToSolve().empty()) {
      std::cout << SC_ALLPREREQSMET << "\n";
      return 0;
    }
    std::cerr << run.missingReport();
    return 1;
  }

  QApplication application(argc, argv);
  TQtHttpDownload download;
  prereqServices.Download = &download;
  TMainForm form(run, registry, prereqServices);
  form.Loaded();
  form.show();
  return application.exec();
}
