/*
 * Turns a failed call's result into text, preferring its own detail.
 */
#include "platform/SystemResult.h"

#include <cstring>

namespace platform {

std::string TSystemResult::message() const {
  if (ok) {
    return {};
  }
  return detail.empty() ? std::string(std::strerror(error)) : detail;
}

} // namespace platform
