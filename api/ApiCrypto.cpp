/*
 * Builds the API's secrets and signatures on OpenSSL's HMAC and the platform's random source.
 * HMAC-SHA256 digests are written as lower-case hex, a webhook signature signs the send time and
 * the body together, and new tokens and secrets are random bytes in base64url or hex behind a
 * fixed prefix.
 */
#include "api/ApiCrypto.h"

#include "platform/RandomSource.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace {

// Each byte becomes two digits, high nibble first: 0xAB gives "ab".
std::string hexOf(const unsigned char* aBytes, std::size_t aCount) {
  static const char* const SC_HEXDIGITS = "0123456789abcdef";
  std::string text;
  text.reserve(aCount * 2);
  for (std::size_t i = 0; i < aCount; ++i) {
    text += SC_HEXDIGITS[aBytes[i] >> 4];
    text += SC_HEXDIGITS[aBytes[i] & 0xF];
  }
  return text;
}

std::string base64Url(const unsigned char* aBytes, std::size_t aCount) {
  static const char* const SC_BASE64URL =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < aCount; ++i) {
    buffer = (buffer << 8) | aBytes[i];
    bits += 8;
    // Bits leave the buffer six at a time from the top; 32 bytes are 256 bits, so 42 full
    // characters plus one for the last 4 bits, zero-filled, make 43, with no "=" padding.
    while (bits >= 6) {
      bits -= 6;
      text += SC_BASE64URL[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) {
    text += SC_BASE64URL[(buffer << (6 - bits)) & 0x3F];
  }
  return text;
}

} // namespace

std::string hmacSha256Hex(std::string_view aKey, std::string_view aData) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()),
       reinterpret_cast<const unsigned char*>(aData.data()), aData.size(), digest.data(), &length);
  // HMAC sets length to the digest size, 32 bytes for SHA-256, which gives 64 digits.
  return hexOf(digest.data(), length);
}

std::string webhookSignature(std::string_view aSecret, std::int64_t aUnixTime,
                             std::string_view aBody) {
  const std::string time = std::to_string(aUnixTime);
  std::string signedText = time + ".";
  signedText.append(aBody);
  return "t=" + time + ",v1=" + hmacSha256Hex(aSecret, signedText);
}

std::string newApiToken() {
  std::array<unsigned char, 32> bytes{};
  if (!platform::cryptoRandomBytes(bytes.data(), bytes.size())) {
    return {};
  }
  return "plt_" + base64Url(bytes.data(), bytes.size());
}

std::string newWebhookSecret() {
  const std::string hex = platform::cryptoRandomHex(16);
  return hex.empty() ? std::string() : "whsec_" + hex;
}
