#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The result of a call into the operating system: success, or the errno of the failure and,
// where errno says too little (a name that did not resolve, which address could not be
// bound), a text of its own that message() gives instead.
//   TSystemResult::failure(ENOENT).message()                  == "No such file or directory"
//   TSystemResult::failure(EINVAL, "no such host").message()  == "no such host"
// Every platform call returns it, or a record built on it, and never throws.
struct [[nodiscard]] TSystemResult {
  bool ok = true;
  int error = 0;      // errno of the failure
  std::string detail; // said instead of errno's text, where set
  explicit operator bool() const { return ok; }
  // Empty on success.
  std::string message() const;
  static TSystemResult failure(int aError, std::string aDetail = {}) {
    return {false, aError, std::move(aDetail)};
  }
};

using TFileResult = TSystemResult;
using TRandomResult = TSystemResult;
using TNetResult = TSystemResult;

// A read, write or wait of the serial device, with the number of bytes it moved.
struct [[nodiscard]] TSerialResult : TSystemResult {
  std::size_t count = 0; // bytes read, written or queued; 1 from waitForInput when readable
  static TSerialResult success(std::size_t aCount = 0) { return {{}, aCount}; }
  static TSerialResult failure(int aError, std::size_t aCount = 0) {
    return {{false, aError, {}}, aCount};
  }
};

} // namespace platform
