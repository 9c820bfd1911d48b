/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP interface and returns them as lower-case
 * hex, or empty on any failure.
 */
#include "store/Digests.h"

#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"

#include <openssl/evp.h>

#include <memory>

namespace {

std::string hexDigest(const EVP_MD* aAlgorithm, std::string_view aBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The unique_ptr frees the context on every return path, including the early failure return.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), aAlgorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), aBytes.data(), aBytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return {};
  }
  // length is the digest's own size, so an MD5 digest of 16 bytes gives 32 hex digits.
  return lowerAscii(
      encodeHexBytes(std::string_view(reinterpret_cast<const char*>(digest), length)));
}

} // namespace

std::string md5Hex(std::string_view aBytes) {
  return hexDigest(EVP_md5(), aBytes);
}

std::string sha256Hex(std::string_view aBytes) {
  return hexDigest(EVP_sha256(), aBytes);
}
