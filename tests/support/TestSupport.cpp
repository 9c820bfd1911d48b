/*
 * Small helpers the tests share: a temporary folder removed with all its contents, whole-file
 * reads and writes, a sorted folder listing, polling a condition until a deadline, and a child
 * program started with fork and execv. TChildProcess reaps its child only in running(), which
 * signal(), wait() and the destructor all go through, and keeps the exit status from then on. The
 * build and source folders come from macros fixed when the tests are compiled.
 */
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/parlino-test-XXXXXX";
  // mkdtemp replaces the six X in place, so the string's own buffer is passed.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  fPath = pattern;
}

TTempDir::~TTempDir() {
  // Walks depth first (FTW_DEPTH) so files go before their folder, without following links
  // (FTW_PHYS); a remove that fails returns nonzero and stops the walk.
  nftw(
      fPath.c_str(),
      [](const char* aPath, const struct stat*, int, struct FTW*) { return ::remove(aPath); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& aPath, const std::string& aContent) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aContent;
}

std::vector<std::string> listDirectory(const std::string& aPath) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(aPath.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  // Sorted so the result does not depend on readdir's order; a folder that cannot be opened gives
  // an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

bool waitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Checked once more at the deadline, so a condition that turned true during the last 10 ms
      // sleep still counts.
      return aCondition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TChildProcess::TChildProcess(const std::string& aProgram,
                             const std::vector<std::string>& aArguments,
                             const std::string& aWorkingDirectory, const std::string& aOutputFile) {
  std::vector<std::string> args;
  args.push_back(aProgram);
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  // The argument list is built before the fork: the child of a process with threads must not
  // allocate before it runs the program.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  fPid = fork();
  if (fPid == 0) {
    if (!aWorkingDirectory.empty() && chdir(aWorkingDirectory.c_str()) != 0) {
      // _exit skips the exit handlers and buffered output the child shares with the parent.
      _exit(126);
    }
    if (!aOutputFile.empty()) {
      // Standard output and error both go to the file, appended; when it cannot be opened the
      // child keeps the parent's.
      const int fd = open(aOutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    execv(aProgram.c_str(), argv.data());
    _exit(127);
  }
  if (fPid < 0) {
    throw std::runtime_error("fork failed");
  }
}

TChildProcess::~TChildProcess() {
  if (running()) {
    ::kill(fPid, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

bool TChildProcess::running() {
  if (fPid <= 0 || fExited) {
    return false;
  }
  int status = 0;
  // The child is reaped once; afterwards fExited keeps the pid from being waited on or signalled
  // again, since the number may be reused.
  if (waitpid(fPid, &status, WNOHANG) == fPid) {
    fExited = true;
    fStatus = status;
    return false;
  }
  return true;
}

void TChildProcess::signal(int aSignal) {
  if (running()) {
    ::kill(fPid, aSignal);
  }
}

int TChildProcess::wait(std::chrono::milliseconds aTimeout) {
  if (!waitFor([this] { return !running(); }, aTimeout)) {
    return -1;
  }
  if (WIFEXITED(fStatus)) {
    return WEXITSTATUS(fStatus);
  }
  // A child ended by a signal gives 128 plus its number, e.g. SIGKILL (9) gives 137; -1 also
  // stands for a timeout.
  return WIFSIGNALED(fStatus) ? 128 + WTERMSIG(fStatus) : -1;
}

std::string buildPath(const std::string& aRelative) {
  return std::string(PARLINO_BINARY_DIR) + "/" + aRelative;
}

std::string sourcePath(const std::string& aRelative) {
  return std::string(PARLINO_SOURCE_DIR) + "/" + aRelative;
}

} // namespace testsupport
