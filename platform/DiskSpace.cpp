/*
 * Answers spaceOf by walking from the asked path up through its parents until one exists, then
 * reading that file system's block counts with statvfs and its device with the earlier stat. Any
 * error other than ENOENT, or a path with no further parent, ends the walk with that errno.
 */
#include "platform/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace platform {
namespace {

// "/var/log/parlino/" → "/var/log"; "log" → "."; "/" stays "/".
std::string parentOf(const std::string& aPath) {
  std::string path = aPath;
  // Trailing slashes go first, so "/a/b/" yields "/a" rather than "/a/b"; size > 1 keeps "/"
  // itself.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

class TStatvfsDiskSpace : public IDiskSpace {
public:
  TDiskSpaceResult spaceOf(const std::string& aPath) override {
    std::string path = aPath.empty() ? std::string(".") : aPath;
    struct stat status {};
    while (::stat(path.c_str(), &status) != 0) {
      const int error = errno;
      const std::string parent = parentOf(path);
      // parent == path stops the climb at "/" or ".", whose parent is themselves.
      if (error != ENOENT || parent == path) {
        return {TSystemResult::failure(error), {}};
      }
      path = parent;
    }
    struct statvfs disk {};
    if (::statvfs(path.c_str(), &disk) != 0) {
      return {TSystemResult::failure(errno), {}};
    }
    TDiskSpaceResult result;
    result.Space.FreeBytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    result.Space.TotalBytes = static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize;
    result.Space.Device = static_cast<std::uint64_t>(status.st_dev);
    return result;
  }
};

} // namespace

std::unique_ptr<IDiskSpace> createStatvfsDiskSpace() {
  return std::make_unique<TStatvfsDiskSpace>();
}

} // namespace platform
