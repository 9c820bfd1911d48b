#pragma once

#include "common/DateTime.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pure reading of the JSON API's requests: credentials, numbers, times, addresses and
// the body of a new message. No sockets, clocks or database in here.

// The credentials of the header Authorization.
struct TApiCredentials {
  enum class TKind { None, Basic, Bearer, Malformed };
  TKind Kind = TKind::None;
  std::string User;     // Basic: the account name
  std::string Password; // Basic: the plain password
  std::string Token;    // Bearer: the token as sent
};
// "Basic <base64 of name:password>" or "Bearer <token>" (scheme names in any case, blanks
// around the value allowed); an empty header is None, anything else Malformed. For example
// "Basic YW5uYTpzZWNyZXQ=" gives Basic with "anna" and "secret".
TApiCredentials parseAuthorization(std::string_view aHeader);

// A whole decimal number of at most 18 digits without sign or blanks, e.g. "42"; none for
// "", "-1", "4x" or "1e3".
std::optional<std::int64_t> parseApiNumber(std::string_view aText);

// An ISO 8601 time with a zone, "2026-03-04T05:06:07Z", "2026-03-04T05:06:07.250+01:00"
// (seconds and fraction optional), as UTC; none when it is not one.
std::optional<TDateTime> parseIsoTime(std::string_view aText);
// A UTC time as "2026-03-04T05:06:07.089Z".
std::string formatIsoTime(TDateTime aUTC);
// A time without a zone (as the network gives the time of a received SMS) as
// "2026-03-04T05:06:07".
std::string formatLocalIsoTime(TDateTime aTime);

// Why a webhook address is refused, or "" when it is taken: an absolute http or https
// address with a host, at most 2000 characters, without blanks or control characters.
std::string webhookURLFault(std::string_view aURL);

// Whether a Content-Type names JSON: the media type "application/json" in any case, with or
// without parameters ("application/json; charset=utf-8"); "text/plain" or "" is none.
bool isJsonMediaType(std::string_view aContentType);

// A JSON text read strictly: none (discarded) when it is no JSON or when an object in it holds
// the same key twice, which would otherwise silently take the last value.
nlohmann::json parseStrictJson(std::string_view aText);

// The path below "/api/v1/" cut at "/", e.g. "messages/17" gives {"messages", "17"}; an empty
// segment (a doubled or trailing "/") is kept as "".
std::vector<std::string> apiPathSegments(std::string_view aPathBelowBase);

// A text field of a JSON object into aValue (left as it is when the field is absent or null);
// false when the field is there and no string.
bool apiTextField(const nlohmann::json& aBody, const char* aName, std::string& aValue);

// A request to send one message, as POST /api/v1/messages carries it.
struct TApiMessageRequest {
  enum class TKind { Text, Binary, Push };
  std::string To; // the receiver as given, normalised: no leading "+" or "00"
  TKind Kind = TKind::Text;
  std::string Text;               // Text
  std::vector<std::uint8_t> Data; // Binary and Push
  std::string ClientRef;
  int ValidityMinutes = 1440;
  std::optional<TDateTime> SendAt; // UTC
  bool HighPriority = false;
  std::string Modem;  // empty: any
  bool Flash = false; // a text as flash SMS (message class 0)
  // Marked transactional (the account must be allowed to): the receiver's opt-out does not
  // hold it back, a block does.
  bool Transactional = false;
};

// A refusal of a request: its HTTP status, a short code and a message for people.
struct TApiFault {
  int Status = 0;
  std::string Code;
  std::string Message;
  explicit operator bool() const { return Status != 0; }
};

// Reads and checks the JSON body of a new message: exactly one of "text", "data" (hex) and
// "push" (hex); "to" of 1 to 20 digits after an optional "+" or "00"; "clientRef" of 1 to 64
// printable ASCII characters; "validityMinutes" 1..10080; "sendAt" an ISO 8601 time with a
// zone; "priority" "normal" or "high"; "modem" a name of at most 64 characters. Unknown
// fields are refused, so that a misspelt option is not silently ignored. Faults are 400
// (body not JSON or a key twice: "invalid_json"; a field wrong: "invalid_field"; a text with a
// control character other than tab and line ends, such as NUL, BEL or ESC: "invalid_field"),
// or 413 "too_large" for
// "data" or "push" of more than aMaxDataBytes bytes.
TApiFault parseMessageRequest(std::string_view aBody, std::size_t aMaxDataBytes,
                              TApiMessageRequest& aRequest);

// The header Idempotency-Key (aKey) of a new message, taken as its clientRef when the body
// names none: the same rules as "clientRef" (else 400 "invalid_field"), and a body whose
// clientRef is another one is refused (400 "invalid_field"), so that neither silently wins.
TApiFault takeIdempotencyKey(std::string_view aKey, TApiMessageRequest& aRequest);
