/*
 * Lists serial device paths by expanding shell patterns with glob, and resolves a path to the
 * device behind its links with realpath.
 */
#include "platform/SerialDeviceScan.h"

#include <glob.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>

namespace platform {
namespace {

class TPosixSerialDeviceScan final : public ISerialDeviceScan {
public:
  std::vector<std::string> list(const std::vector<std::string>& aPatterns) override {
    std::vector<std::string> paths;
    for (const std::string& pattern : aPatterns) {
      glob_t found{};
      // glob sorts each pattern's matches itself; a pattern with no match, or one that fails, adds
      // nothing.
      if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
          std::string path = found.gl_pathv[i];
          // The linear search keeps a path at the place of the first pattern that matched it.
          if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(std::move(path));
          }
        }
      }
      ::globfree(&found);
    }
    return paths;
  }

  std::string resolve(const std::string& aPath) override {
    char resolved[PATH_MAX];
    return ::realpath(aPath.c_str(), resolved) != nullptr ? std::string(resolved) : aPath;
  }
};

} // namespace

std::unique_ptr<ISerialDeviceScan> createSerialDeviceScan() {
  return std::make_unique<TPosixSerialDeviceScan>();
}

} // namespace platform
