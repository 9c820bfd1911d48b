#pragma once

#include "common/TextTools.h" // equalsInConstantTime, used with these digests
#include "store/Digests.h"

#include <cstdint>
#include <string>
#include <string_view>

// The digests and signatures of the JSON API (OpenSSL): hashes of bearer tokens, the
// signature of webhook bodies, and new secrets. Pure apart from newApiToken and
// newWebhookSecret, which read the kernel's random source.

// SHA-256 of bytes: sha256Hex of store/Digests.h, the core's one helper.

// HMAC-SHA256 of aData with aKey as 64 lower-case hexadecimal digits.
std::string hmacSha256Hex(std::string_view aKey, std::string_view aData);

// The value of the header X-Parlino-Signature for a body sent at aUnixTime:
// "t=<aUnixTime>,v1=<hmacSha256Hex(aSecret, "<aUnixTime>.<aBody>")>", for example
// webhookSignature("whsec_test", 1700000000, "{}") gives
// "t=1700000000,v1=" followed by the 64 digits of HMAC-SHA256("whsec_test", "1700000000.{}").
std::string webhookSignature(std::string_view aSecret, std::int64_t aUnixTime,
                             std::string_view aBody);

// A new bearer token: "plt_" and 43 characters of base64url (32 random bytes); empty when the
// random source fails.
std::string newApiToken();
// A new webhook secret: "whsec_" and 32 lower-case hexadecimal digits (16 random bytes).
std::string newWebhookSecret();
