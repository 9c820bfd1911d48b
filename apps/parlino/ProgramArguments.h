#pragma once

#include <chrono>
#include <string>
#include <vector>

// The command line of the server program.
struct TProgramArguments {
  std::string Home;        // empty: the directory of the program file
  std::string OptionsFile; // empty: the default options file
  std::chrono::milliseconds StartupDelay{15000};
  std::string DataDir; // empty: www/ beside the program, else ../share/parlino/www
  std::chrono::milliseconds SessionTimeout{15 * 60 * 1000}; // idle time of a page session
  bool ShowHelp = false;
  bool ShowVersion = false;
  // Read the options and the configuration file, print their problems and end: nothing starts.
  bool CheckConfig = false;
  std::string Error; // set when the command line is wrong
};

TProgramArguments parseProgramArguments(const std::vector<std::string>& aArguments);
std::string programUsage();
// "parlino 0.1": the program's name and the project's version, as `parlino --version` prints
// it and as the Debian package is numbered.
std::string programVersion();
