/*
 * Runs a program as a child process and collects its combined stdout and stderr and its exit code.
 * The parent resolves the file through PATH, builds argv and the merged environment, and opens two
 * close-on-exec pipes, all before fork. The child sends its output into one pipe and, when exec
 * fails, writes its errno into the other. A successful exec closes the status pipe, so the parent
 * learns from reading it to its end whether the program started.
 */
#include "platform/ProgramRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// Owns the two ends of one pipe, both closed on exec.
class TPipe {
public:
  // O_CLOEXEC marks both ends at creation, so the executed program inherits neither. dup2 in the
  // child makes copies on stdout and stderr without the flag.
  TPipe() { fOpen = ::pipe2(fEnds, O_CLOEXEC) == 0; }
  ~TPipe() {
    closeReading();
    closeWriting();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  bool open() const { return fOpen; }
  int reading() const { return fEnds[0]; }
  int writing() const { return fEnds[1]; }
  void closeReading() { closeEnd(0); }
  void closeWriting() { closeEnd(1); }

private:
  void closeEnd(int aEnd) {
    // fOpen keeps a failed pipe2's -1 placeholders from being closed. Resetting the end to -1
    // makes a second close a no-op.
    if (fOpen && fEnds[aEnd] >= 0) {
      ::close(fEnds[aEnd]);
      fEnds[aEnd] = -1;
    }
  }
  int fEnds[2] = {-1, -1};
  bool fOpen = false;
};

bool isExecutableFile(const std::string& aPath) {
  struct stat status {};
  return ::stat(aPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(aPath.c_str(), X_OK) == 0;
}

// The file a program name stands for: a name with a "/" as it is, another the first
// executable file of that name in the folders of PATH; empty when there is none.
std::string programFile(const std::string& aProgram) {
  if (aProgram.find('/') != std::string::npos) {
    return aProgram;
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', start), folders.size());
    // An empty PATH entry stands for the current folder: "a::b" searches a, then ".", then b, and
    // a trailing colon adds a final ".".
    const std::string folder = colon > start ? folders.substr(start, colon - start) : ".";
    std::string candidate = folder + "/" + aProgram;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
    start = colon + 1;
  }
  return {};
}

std::string nameOf(const std::string& aEntry) {
  return aEntry.substr(0, aEntry.find('='));
}

// This process's environment without the names aAdded sets, then aAdded.
std::vector<std::string> childEnvironment(const std::vector<std::string>& aAdded) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& added : aAdded) {
      // Names compare up to the first '=', so an added "LANG=C" drops any inherited LANG entry. An
      // entry without '=' compares as its whole text.
      replaced = replaced || nameOf(added) == nameOf(text);
    }
    if (!replaced) {
      entries.push_back(text);
    }
  }
  entries.insert(entries.end(), aAdded.begin(), aAdded.end());
  return entries;
}

// The pointers point into the strings' own buffers, which must stay alive and unchanged until
// execve. The trailing null ends the list.
std::vector<char*> pointersTo(std::vector<std::string>& aTexts) {
  std::vector<char*> pointers;
  pointers.reserve(aTexts.size() + 1);
  for (std::string& text : aTexts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Reads aFd to its end into aText.
void readToEnd(int aFd, std::string& aText) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(aFd, buffer, sizeof buffer);
    if (got > 0) {
      aText.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

int waitForExit(pid_t aPid) {
  int status = 0;
  while (::waitpid(aPid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  // A child ended by a signal, or a failed waitpid, yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child between fork and exec: only async-signal-safe calls. An exec that fails sends
// its errno through aStatus.
[[noreturn]] void becomeProgram(const char* aFile, char* const* aArgv, char* const* aEnvironment,
                                int aOutput, int aStatus, const std::optional<unsigned>& aMask) {
  // stdout and stderr share one pipe. If either dup2 fails, exec is never tried and dup2's errno
  // is reported instead.
  if (::dup2(aOutput, STDOUT_FILENO) >= 0 && ::dup2(aOutput, STDERR_FILENO) >= 0) {
    if (aMask) {
      ::umask(static_cast<mode_t>(*aMask));
    }
    ::execve(aFile, aArgv, aEnvironment);
  }
  const int error = errno;
  [[maybe_unused]] const ssize_t told = ::write(aStatus, &error, sizeof error);
  ::_exit(127);
}

} // namespace

TProgramRun runProgram(const TProgramCall& aCall) {
  TProgramRun run;
  const std::string file = programFile(aCall.Program);
  if (file.empty()) {
    run.ok = false;
    run.error = ENOENT;
    return run;
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments{aCall.Program};
  arguments.insert(arguments.end(), aCall.Arguments.begin(), aCall.Arguments.end());
  std::vector<std::string> environment = childEnvironment(aCall.Environment);
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(environment);
  TPipe output;
  TPipe status;
  if (!output.open() || !status.open()) {
    run.ok = false;
    run.error = errno;
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.ok = false;
    run.error = errno;
    return run;
  }
  if (pid == 0) {
    becomeProgram(file.c_str(), argv.data(), envp.data(), output.writing(), status.writing(),
                  aCall.FileModeMask);
  }
  // The parent closes its copies of the write ends; otherwise the reads below would never see end
  // of file.
  output.closeWriting();
  status.closeWriting();
  std::string startError;
  readToEnd(status.reading(), startError); // empty once the exec closed it
  // Exactly sizeof(int) bytes means exec failed in the child. The child is still reaped, so that
  // it is not left behind as a zombie.
  if (startError.size() == sizeof(int)) {
    int error = 0;
    std::memcpy(&error, startError.data(), sizeof error);
    waitForExit(pid);
    run.ok = false;
    run.error = error;
    return run;
  }
  // The output is read to its end before waitpid, so a child that fills the pipe is not left
  // blocked on a write.
  readToEnd(output.reading(), run.Output);
  run.ExitCode = waitForExit(pid);
  return run;
}

} // namespace platform
