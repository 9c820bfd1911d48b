#include "platform/TtyLock.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view SC_DEVFOLDER = "/dev/";

// The holder written in a lock file: "      1234\n"; 0 when the text holds no process id.
long holderOf(const std::string& aText) {
  long pid = 0;
  bool digits = false;
  for (const char c : aText) {
    if (c >= '0' && c <= '9') {
      if (pid > 100000000L) {
        return 0;
      }
      pid = pid * 10 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      return 0;
    }
  }
  return digits ? pid : 0;
}

bool processRuns(long aPid) {
  return aPid > 0 && (::kill(static_cast<pid_t>(aPid), 0) == 0 || errno == EPERM);
}

// Removes a lock file found stale with the text aStaleText. Processes that take over stale
// locks do it one at a time (an flock of the lock folder, let go when the process ends), and
// the file goes only while it still holds that text: a fresh lock another process made in
// its place meanwhile stays.
void removeStale(const std::string& aFolder, const std::string& aFile,
                 const std::string& aStaleText) {
  const int folder = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return;
  }
  std::string held;
  if (::flock(folder, LOCK_EX) == 0 && readWholeFile(aFile, held) && held == aStaleText) {
    (void)removeFile(aFile);
  }
  ::close(folder); // the flock ends with it
}

class TTtyLockFiles final : public ITtyLocks {
public:
  explicit TTtyLockFiles(std::string aFolder) : fFolder(std::move(aFolder)) {
    if (fFolder.empty() || fFolder.back() != '/') {
      fFolder += '/';
    }
  }

  TSystemResult lock(const std::string& aDevice) override {
    const std::string file = fFolder + ttyLockFileName(aDevice);
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    for (int attempt = 0; attempt < 2; ++attempt) {
      TFileResult created = createNewFile(file, text);
      if (created || created.error != EEXIST) {
        return created;
      }
      std::string held;
      if (!readWholeFile(file, held)) {
        continue; // given back meanwhile: try again
      }
      const long holder = holderOf(held);
      if (processRuns(holder)) {
        return TSystemResult::failure(EBUSY, "locked by process " + std::to_string(holder) + " (" +
                                                 file + ")");
      }
      removeStale(fFolder, file, held); // its process is gone
    }
    return TSystemResult::failure(EBUSY, "the lock " + file + " keeps coming back");
  }

  void unlock(const std::string& aDevice) override {
    const std::string file = fFolder + ttyLockFileName(aDevice);
    std::string held;
    if (readWholeFile(file, held) && holderOf(held) == static_cast<long>(::getpid())) {
      (void)removeFile(file);
    }
  }

private:
  std::string fFolder;
};

} // namespace

std::string ttyLockFileName(const std::string& aDevice) {
  std::string name = aDevice;
  if (name.compare(0, SC_DEVFOLDER.size(), SC_DEVFOLDER) == 0) {
    name.erase(0, SC_DEVFOLDER.size());
  } else if (const auto slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  return "LCK.." + name;
}

std::unique_ptr<ITtyLocks> createTtyLockFiles(std::string aFolder) {
  return std::make_unique<TTtyLockFiles>(std::move(aFolder));
}

} // namespace platform
