/*
 * Wraps POSIX file calls into TFileResult values that carry errno, with TFileDescriptor closing
 * each descriptor on every return path. The writers differ in what a failure leaves behind:
 * appendToFileExclusive takes an flock and truncates a partial append, replaceFile and
 * createNewFile write a temporary file beside the target and rename it into place, and
 * writeWholeFile writes in place. The stat-based helpers fill their out-parameter only when stat
 * succeeds.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

// Owns one open file descriptor.
class TFileDescriptor {
public:
  explicit TFileDescriptor(int aFd) : fFd(aFd) {}
  ~TFileDescriptor() {
    if (fFd >= 0) {
      ::close(fFd);
    }
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int get() const { return fFd; }
  bool valid() const { return fFd >= 0; }

private:
  int fFd;
};

// Loops because write may take fewer bytes than asked. EINTR retries the same remaining slice; any
// other error returns at once, with the bytes before it already written.
TFileResult writeAll(int aFd, std::string_view aData) {
  while (!aData.empty()) {
    const ssize_t written = ::write(aFd, aData.data(), aData.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return TFileResult::failure(errno);
    }
    aData.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

} // namespace

std::string nativePath(std::string_view aPath) {
  std::string path(aPath);
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  return path;
}

bool fileExists(const std::string& aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TFileResult forceDirectories(const std::string& aPath) {
  // An empty path, or a directory that already exists, succeeds without touching anything.
  if (aPath.empty() || directoryExists(aPath)) {
    return {};
  }
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Each round takes one more component. For "/a/b" the prefixes are "/a", then "/a/b", where
    // find returns npos, substr takes everything and the loop ends. Starting at pos + 1 skips a
    // leading slash, so "" is never built for an absolute path.
    pos = aPath.find('/', pos + 1);
    partial = aPath.substr(0, pos);
    if (partial.empty() || directoryExists(partial)) {
      continue;
    }
    // EEXIST is passed over because another process may create the folder between the check and
    // mkdir. Whether the name really is a folder is checked at the end.
    if (::mkdir(partial.c_str(), 0775) != 0 && errno != EEXIST) {
      return TFileResult::failure(errno);
    }
  }
  // When the last component exists as a plain file, mkdir's EEXIST was ignored above, and this
  // check reports ENOTDIR for it.
  return directoryExists(aPath) ? TFileResult{} : TFileResult::failure(ENOTDIR);
}

std::string extractFileDir(const std::string& aPath) {
  const auto slash = aPath.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  return slash == 0 ? std::string("/") : aPath.substr(0, slash);
}

TFileResult appendToFileExclusive(const std::string& aPath, std::string_view aData) {
  TFileDescriptor fd(::open(aPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664));
  if (!fd.valid()) {
    return TFileResult::failure(errno);
  }
  // With LOCK_NB, flock fails at once (EWOULDBLOCK) while another descriptor holds the lock, and
  // nothing is written.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return TFileResult::failure(errno);
  }
  // Other appenders wait for the lock, so the end found now is where these bytes begin.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  TFileResult written = writeAll(fd.get(), aData);
  // A failed lseek (end < 0) leaves the offset unknown, so nothing is truncated.
  if (!written && end >= 0) {
    // A full disk may take part of the data: cut it off, so that the next append does not
    // continue a broken record.
    [[maybe_unused]] const int cut = ::ftruncate(fd.get(), end);
  }
  return written; // closing the descriptor releases the lock
}

TFileResult writeWholeFile(const std::string& aPath, std::string_view aData) {
  TFileDescriptor fd(::open(aPath.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0664));
  if (!fd.valid()) {
    return TFileResult::failure(errno);
  }
  return writeAll(fd.get(), aData);
}

TFileResult replaceFile(const std::string& aPath, std::string_view aData) {
  // The ".new" name is fixed. A leftover from an earlier failed call is overwritten, since
  // writeWholeFile opens with O_TRUNC.
  const std::string temporary = aPath + ".new";
  if (TFileResult written = writeWholeFile(temporary, aData); !written) {
    ::unlink(temporary.c_str()); // no cut copy is left lying about
    return written;
  }
  // The temporary sits in the same folder as aPath, so rename swaps the content in one step.
  if (::rename(temporary.c_str(), aPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return TFileResult::failure(error);
  }
  return {};
}

TFileResult createNewFile(const std::string& aPath, std::string_view aData) {
  // Written under a temporary name and given its own name only when complete, so that no
  // reader and no crash ever sees the file empty or cut.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int opened = -1;
  do {
    // The pid and a process-wide counter keep concurrent callers apart, for example
    // "x.partial-4242-7". On EEXIST the next number is tried; any other open error ends the loop.
    temporary = aPath + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  } while (opened < 0 && errno == EEXIST);
  TFileDescriptor fd(opened);
  if (!fd.valid()) {
    return TFileResult::failure(errno);
  }
  TFileResult result = writeAll(fd.get(), aData);
  // RENAME_NOREPLACE makes the final step fail with EEXIST when aPath exists, leaving that file
  // untouched. The temporary is then removed below.
  if (result &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, aPath.c_str(), RENAME_NOREPLACE) != 0) {
    result = TFileResult::failure(errno);
  }
  if (!result) {
    ::unlink(temporary.c_str());
  }
  return result;
}

TFileResult fileIdentity(const std::string& aPath, TFileIdentity& aIdentity) {
  struct stat status {};
  if (::stat(aPath.c_str(), &status) != 0) {
    return TFileResult::failure(errno);
  }
  aIdentity.Device = static_cast<unsigned long long>(status.st_dev);
  aIdentity.Inode = static_cast<unsigned long long>(status.st_ino);
  return {};
}

TFileResult readWholeFile(const std::string& aPath, std::string& aData) {
  TFileDescriptor fd(::open(aPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return TFileResult::failure(errno);
  }
  // After a read error, aData keeps whatever was read before it.
  aData.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return TFileResult::failure(errno);
    }
    if (got == 0) {
      return {};
    }
    aData.append(buffer, static_cast<std::size_t>(got));
  }
}

TFileResult renameFile(const std::string& aOldName, const std::string& aNewName) {
  if (::renameat2(AT_FDCWD, aOldName.c_str(), AT_FDCWD, aNewName.c_str(), RENAME_NOREPLACE) != 0) {
    return TFileResult::failure(errno);
  }
  return {};
}

TFileResult removeFile(const std::string& aPath) {
  if (::unlink(aPath.c_str()) != 0 && errno != ENOENT) {
    return TFileResult::failure(errno);
  }
  return {};
}

TFileResult fileSize(const std::string& aPath, unsigned long long& aSize) {
  struct stat status {};
  if (::stat(aPath.c_str(), &status) != 0) {
    return TFileResult::failure(errno);
  }
  aSize = static_cast<unsigned long long>(status.st_size);
  return {};
}

TFileResult isReadableByOthers(const std::string& aPath, bool& aReadable) {
  struct stat status {};
  if (::stat(aPath.c_str(), &status) != 0) {
    return TFileResult::failure(errno);
  }
  aReadable = (status.st_mode & S_IROTH) != 0;
  return {};
}

TFileResult listFolder(const std::string& aPath, std::vector<std::string>& aNames) {
  DIR* folder = ::opendir(aPath.c_str());
  if (folder == nullptr) {
    return TFileResult::failure(errno);
  }
  aNames.clear();
  // readdir returns null both at the end and on an error. Zeroing errno first and reading it
  // afterwards tells the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      aNames.push_back(name);
    }
  }
  const int error = errno;
  ::closedir(folder);
  return error == 0 ? TFileResult{} : TFileResult::failure(error);
}

TFileResult syncToDisk(const std::string& aPath) {
  TFileDescriptor fd(::open(aPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return TFileResult::failure(errno);
  }
  if (::fsync(fd.get()) != 0) {
    return TFileResult::failure(errno);
  }
  return {};
}

TFileResult makeExecutable(const std::string& aPath) {
  struct stat st {};
  if (::stat(aPath.c_str(), &st) != 0) {
    return TFileResult::failure(errno);
  }
  const mode_t readable = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Shifting each read bit right by two lands it on the same class's execute bit: 0400→0100,
  // 040→010, 04→01. A mode of 0644 becomes 0755, and 07777 keeps the setuid, setgid and sticky
  // bits while dropping the file-type bits.
  if (::chmod(aPath.c_str(), (st.st_mode & 07777) | S_IXUSR | (readable >> 2)) != 0) {
    return TFileResult::failure(errno);
  }
  return {};
}

TFileResult createUniqueDirectory(const std::string& aPrefix, std::string& aPath) {
  // mkdtemp rewrites the six trailing Xs in place, through the buffer from data().
  std::string pattern = aPrefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return TFileResult::failure(errno);
  }
  aPath = pattern;
  return {};
}

} // namespace platform
