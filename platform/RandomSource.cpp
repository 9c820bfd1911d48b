/*
 * Fills a buffer with random bytes from the kernel through getrandom, and reads /dev/urandom only
 * when the kernel lacks that call. It also turns such bytes into lower-case hex text.
 */
#include "platform/RandomSource.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

TRandomResult readUrandom(unsigned char* aBuffer, std::size_t aSize) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return TRandomResult::failure(errno);
  }
  // A read may return fewer bytes than asked, so this loops until aSize bytes have arrived; EINTR
  // retries.
  std::size_t done = 0;
  while (done < aSize) {
    const ssize_t n = ::read(fd, aBuffer + done, aSize - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A read of 0 bytes sets no errno, so end of file is reported as EIO.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return TRandomResult::failure(error);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

} // namespace

TRandomResult cryptoRandomBytes(void* aBuffer, std::size_t aSize) {
  auto* bytes = static_cast<unsigned char*>(aBuffer);
  std::size_t done = 0;
  while (done < aSize) {
    const ssize_t n = ::getrandom(bytes + done, aSize - done, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == ENOSYS) {
      // Only the part not yet filled is handed to the fallback.
      return readUrandom(bytes + done, aSize - done);
    }
    if (n < 0) {
      return TRandomResult::failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string cryptoRandomHex(std::size_t aByteCount) {
  std::vector<unsigned char> bytes(aByteCount);
  if (!cryptoRandomBytes(bytes.data(), bytes.size())) {
    return {};
  }
  static constexpr char SC_HEXDIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(aByteCount * 2);
  for (const unsigned char b : bytes) {
    // High nibble first: the byte 0x3c gives "3c".
    text += SC_HEXDIGITS[b >> 4];
    text += SC_HEXDIGITS[b & 15];
  }
  return text;
}

} // namespace platform
