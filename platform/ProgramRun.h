#pragma once

#include "platform/SystemResult.h"

#include <optional>
#include <string>
#include <vector>

// Running another program to its end and keeping what it said, for tools that drive a program
// of the system (parlino-backup runs gbak). The call blocks until the program ends; nothing
// here throws. Meant for a process without threads of its own besides the caller: the child is
// made by fork and runs only async-signal-safe calls until it becomes the program.
namespace platform {

struct TProgramCall {
  std::string Program; // a path, or a name looked up in PATH
  std::vector<std::string> Arguments{};
  // "NAME=value" entries the program gets besides this process's environment (one of the same
  // name replaced). A secret passed here is readable only by the program's user and root,
  // unlike one on its command line, which every user sees in ps.
  std::vector<std::string> Environment{};
  // The program's file mode creation mask (umask); none: this process's.
  std::optional<unsigned> FileModeMask{};
};

// The end of a program run: not ok when it could not be started (ENOENT: no such program);
// otherwise its exit code and what it wrote to its standard output and error, in the order
// written.
struct [[nodiscard]] TProgramRun : TSystemResult {
  int ExitCode = -1; // -1: ended by a signal
  std::string Output;
};

TProgramRun runProgram(const TProgramCall& aCall);

} // namespace platform
