/*
 * Turns the raw parts of API requests into checked values: the Authorization header into
 * credentials, digits into numbers, ISO 8601 texts into UTC times and back, a webhook address into
 * a fault text, and a message body into a TApiMessageRequest. A message body goes through
 * parseStrictJson, which refuses repeated keys, then through one reader per group of fields
 * (unknown names, receiver, content, delivery), each returning a TApiFault that is empty on
 * success; parseMessageRequest stops at the first fault. The content reader runs before the
 * delivery reader because the "flash" check reads the kind that content sets.
 */
#include "api/ApiRequest.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "common/UniCodeTools.h"
#include "server/HTTPParamRules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Only blanks and tabs are cut; other white space stays.
std::string_view trimmed(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) {
    aText.remove_prefix(1);
  }
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) {
    aText.remove_suffix(1);
  }
  return aText;
}

// Compares ASCII letters without regard to case; the length test first keeps the index within
// aText.
bool startsWithNoCase(std::string_view aText, std::string_view aPrefix) {
  if (aText.size() < aPrefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < aPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(aText[i])) !=
        std::tolower(static_cast<unsigned char>(aPrefix[i]))) {
      return false;
    }
  }
  return true;
}

bool allDigits(std::string_view aText) {
  for (const char c : aText) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  // An empty text counts as not all digits.
  return !aText.empty();
}

// Reads aCount digits at aPos as a number; false when they are not all digits.
bool digitsAt(std::string_view aText, std::size_t aPos, std::size_t aCount, int& aValue) {
  // The bounds check comes first, so a short text fails instead of being read past its end.
  if (aPos + aCount > aText.size() || !allDigits(aText.substr(aPos, aCount))) {
    return false;
  }
  aValue = 0;
  for (std::size_t i = 0; i < aCount; ++i) {
    aValue = aValue * 10 + (aText[aPos + i] - '0');
  }
  return true;
}

TApiFault invalidField(const std::string& aMessage) {
  return {400, "invalid_field", aMessage};
}

bool printableAscii(std::string_view aText) {
  for (const char c : aText) {
    // With a signed char, bytes from 0x80 up are negative and fail the first test; with an
    // unsigned one they fail the second, so any non-ASCII byte is refused.
    if (c < 0x20 || c > 0x7E) {
      return false;
    }
  }
  return true;
}

bool validClientRef(std::string_view aClientRef) {
  return !aClientRef.empty() && aClientRef.size() <= 64 && printableAscii(aClientRef);
}

// Hex digits of "data" or "push" as bytes; false for an odd count or another character.
bool hexBytes(const std::string& aHex, std::vector<std::uint8_t>& aBytes) {
  if (aHex.size() % 2 != 0) {
    return false;
  }
  aBytes.clear();
  // Two digits make a byte: "0a41" gives 0x0A and 0x41.
  for (std::size_t i = 0; i < aHex.size(); i += 2) {
    int value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const int digit = hexDigitValue(aHex[j]);
      if (digit < 0) {
        return false;
      }
      value = value * 16 + digit;
    }
    aBytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

} // namespace

TApiCredentials parseAuthorization(std::string_view aHeader) {
  TApiCredentials credentials;
  const std::string_view header = trimmed(aHeader);
  // An empty or blank header returns the credentials untouched; any other text is malformed until
  // a known scheme fills them in.
  if (header.empty()) {
    return credentials;
  }
  credentials.Kind = TApiCredentials::TKind::Malformed;
  if (startsWithNoCase(header, "basic ")) {
    const std::string decoded = decodeBase64Bytes(trimmed(header.substr(6)));
    // The split is at the first colon, so a password may hold colons: "ann:a:b" gives user "ann"
    // and password "a:b". An empty user is malformed.
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos || colon == 0) {
      return credentials;
    }
    credentials.Kind = TApiCredentials::TKind::Basic;
    credentials.User = decoded.substr(0, colon);
    credentials.Password = decoded.substr(colon + 1);
  } else if (startsWithNoCase(header, "bearer ")) {
    const std::string_view token = trimmed(header.substr(7));
    // The token must be 1 to 200 printable ASCII characters with no blank; a header with another
    // scheme stays malformed.
    if (token.empty() || token.size() > 200 || !printableAscii(token) ||
        token.find(' ') != std::string_view::npos) {
      return credentials;
    }
    credentials.Kind = TApiCredentials::TKind::Bearer;
    credentials.Token = std::string(token);
  }
  return credentials;
}

std::optional<std::int64_t> parseApiNumber(std::string_view aText) {
  // Eighteen nines stay below the int64 maximum of about 9.2e18, so the sum cannot overflow;
  // leading zeros are taken.
  if (aText.empty() || aText.size() > 18 || !allDigits(aText)) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : aText) {
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<TDateTime> parseIsoTime(std::string_view aText) {
  // yyyy-MM-ddThh:mm[:ss[.fff...]](Z|+hh:mm|-hh:mm)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  // Date, "T" or "t", hours and minutes must sit at fixed places; digitsAt checks its own bounds,
  // and the size test keeps the separator reads within the text.
  if (!digitsAt(aText, 0, 4, year) || aText.size() < 16 || aText[4] != '-' ||
      !digitsAt(aText, 5, 2, month) || aText[7] != '-' || !digitsAt(aText, 8, 2, day) ||
      (aText[10] != 'T' && aText[10] != 't') || !digitsAt(aText, 11, 2, hour) || aText[13] != ':' ||
      !digitsAt(aText, 14, 2, minute)) {
    return std::nullopt;
  }
  std::size_t pos = 16;
  if (pos < aText.size() && aText[pos] == ':') {
    if (!digitsAt(aText, pos + 1, 2, second)) {
      return std::nullopt;
    }
    pos += 3;
    if (pos < aText.size() && aText[pos] == '.') {
      ++pos;
      const std::size_t start = pos;
      // Fraction digits weigh 100, 10 and 1 ms; from the fourth on the scale is 0, so "07.1239"
      // gives 123 ms, cut rather than rounded, and up to nine digits are taken.
      int scale = 100;
      while (pos < aText.size() && aText[pos] >= '0' && aText[pos] <= '9') {
        millisecond += (aText[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start || pos - start > 9) {
        return std::nullopt;
      }
    }
  }
  if (pos >= aText.size()) {
    return std::nullopt; // a time without a zone is ambiguous
  }
  int offsetMinutes = 0;
  if (aText[pos] == 'Z' || aText[pos] == 'z') {
    ++pos;
  } else if (aText[pos] == '+' || aText[pos] == '-') {
    int offsetHours = 0;
    int offsetMins = 0;
    // The size test guards the read of the colon; "+05:30" gives +330 minutes and "-01:00" gives
    // -60.
    if (!digitsAt(aText, pos + 1, 2, offsetHours) || pos + 3 >= aText.size() ||
        aText[pos + 3] != ':' || !digitsAt(aText, pos + 4, 2, offsetMins) || offsetHours > 23 ||
        offsetMins > 59) {
      return std::nullopt;
    }
    offsetMinutes = (offsetHours * 60 + offsetMins) * (aText[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != aText.size()) {
    return std::nullopt;
  }
  TDateTime local;
  if (!TDateTime::tryEncode(year, month, day, hour, minute, second, millisecond, local)) {
    return std::nullopt;
  }
  // The fields are the local time at the given offset, so the offset is subtracted:
  // "2026-03-04T05:06:07+01:00" gives 04:06:07 UTC. Fields that TDateTime::tryEncode refuses give
  // none.
  return local.addMilliseconds(-static_cast<std::int64_t>(offsetMinutes) * 60000);
}

std::string formatIsoTime(TDateTime aUTC) {
  const TDateTimeParts p = aUTC.decode();
  char text[40];
  // Always three millisecond digits and a trailing "Z"; nothing is converted here, so the caller
  // passes a UTC time.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return text;
}

std::string formatLocalIsoTime(TDateTime aTime) {
  const TDateTimeParts p = aTime.decode();
  char text[40];
  // No fraction and no zone: the time is written as given.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return text;
}

std::string webhookURLFault(std::string_view aURL) {
  // An empty return means the address is accepted.
  if (aURL.empty()) {
    return "the webhook address is empty";
  }
  if (aURL.size() > 2000) {
    return "the webhook address is longer than 2000 characters";
  }
  for (const char c : aURL) {
    // The cast lets bytes from 0x80 up pass; space, other control characters and DEL are refused.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return "the webhook address holds a blank or a control character";
    }
  }
  std::size_t hostStart = 0;
  if (startsWithNoCase(aURL, "http://")) {
    hostStart = 7;
  } else if (startsWithNoCase(aURL, "https://")) {
    hostStart = 8;
  } else {
    return "only http and https addresses are taken for webhooks";
  }
  const std::size_t hostEnd = aURL.find_first_of("/?#", hostStart);
  std::string_view authority = aURL.substr(
      hostStart, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - hostStart);
  if (authority.find('@') != std::string_view::npos) {
    return "the webhook address must not carry a user name or password";
  }
  if (authority.empty() || authority.front() == ':') {
    return "the webhook address has no host";
  }
  return {};
}

bool isJsonMediaType(std::string_view aContentType) {
  const std::string_view type = trimmed(aContentType.substr(0, aContentType.find(';')));
  // Parameters after ";" are ignored, and the exact length rules out longer types with the same
  // start: "application/json; charset=utf-8" passes, "application/json-patch" does not.
  return type.size() == 16 && startsWithNoCase(type, "application/json");
}

nlohmann::json parseStrictJson(std::string_view aText) {
  // The keys of each object being read, innermost last.
  std::vector<std::vector<std::string>> keys;
  bool twice = false;
  // The callback keeps one key list per open object, so a key may repeat across objects but not
  // within one: {"a":{"a":1}} passes, {"a":1,"a":2} is discarded.
  auto note = [&](int /*aDepth*/, nlohmann::json::parse_event_t aEvent, nlohmann::json& aParsed) {
    switch (aEvent) {
    case nlohmann::json::parse_event_t::object_start:
      keys.emplace_back();
      break;
    case nlohmann::json::parse_event_t::object_end:
      if (!keys.empty()) {
        keys.pop_back();
      }
      break;
    case nlohmann::json::parse_event_t::key:
      if (!keys.empty()) {
        std::vector<std::string>& seen = keys.back();
        const std::string& key = aParsed.get_ref<const std::string&>();
        twice = twice || std::find(seen.begin(), seen.end(), key) != seen.end();
        seen.push_back(key);
      }
      break;
    default:
      break;
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value, the same result a repeated key
  // gets below.
  nlohmann::json parsed = nlohmann::json::parse(aText, note, false);
  if (twice) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return parsed;
}

bool apiTextField(const nlohmann::json& aBody, const char* aName, std::string& aValue) {
  const auto field = aBody.find(aName);
  // Missing and null both count as not given and leave aValue unchanged; any other non-string is
  // refused.
  if (field == aBody.end() || field->is_null()) {
    return true;
  }
  if (!field->is_string()) {
    return false;
  }
  aValue = field->get<std::string>();
  return true;
}

std::vector<std::string> apiPathSegments(std::string_view aPathBelowBase) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    // Every slash splits, so empty segments are kept: "messages/" gives "messages" and "", and an
    // empty path gives one empty segment.
    const std::size_t slash = aPathBelowBase.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(aPathBelowBase.substr(start));
      return segments;
    }
    segments.emplace_back(aPathBelowBase.substr(start, slash - start));
    start = slash + 1;
  }
}

namespace {

// The first field of a message request that is none of its fields.
TApiFault unknownMessageField(const nlohmann::json& aBody) {
  static const char* const SC_MESSAGEFIELDS[] = {
      "to",     "text",     "data",  "push",  "clientRef",    "validityMinutes",
      "sendAt", "priority", "modem", "flash", "transactional"};
  // nlohmann::json keeps object keys sorted by default, so the fault names the alphabetically
  // first unknown key.
  for (const auto& item : aBody.items()) {
    bool known = false;
    for (const char* name : SC_MESSAGEFIELDS) {
      known = known || item.key() == name;
    }
    if (!known) {
      return invalidField("unknown field \"" + item.key() + "\"");
    }
  }
  return {};
}

// A field that must be a string when it is given; aValue is left as it is without it.
TApiFault readTextField(const nlohmann::json& aBody, const char* aName, std::string& aValue) {
  const auto found = aBody.find(aName);
  if (found == aBody.end()) {
    return {};
  }
  // Unlike apiTextField, a null here is no string and is refused.
  if (!found->is_string()) {
    return invalidField(std::string("\"") + aName + "\" must be a string");
  }
  aValue = found->get<std::string>();
  return {};
}

// "to": a telephone number, "+" or "00" before it dropped.
TApiFault readReceiver(const nlohmann::json& aBody, TApiMessageRequest& aRequest) {
  std::string to;
  if (TApiFault fault = readTextField(aBody, "to", to)) {
    return fault;
  }
  std::string number = to;
  // One leading "+" or "00" is dropped: "+4930" and "004930" both give "4930"; a missing "to"
  // leaves the text empty, which fails below.
  if (!number.empty() && number.front() == '+') {
    number.erase(0, 1);
  } else if (number.size() >= 2 && number.compare(0, 2, "00") == 0) {
    number.erase(0, 2);
  }
  if (number.empty() || number.size() > 20 || !allDigits(number)) {
    return invalidField("\"to\" must be a telephone number of 1 to 20 digits");
  }
  aRequest.To = number;
  return {};
}

// Exactly one of "text", "data" (bytes of a binary SMS) and "push" (of a push SMS), the
// bytes as hexadecimal digits, at most aMaxDataBytes of them.
TApiFault readContent(const nlohmann::json& aBody, std::size_t aMaxDataBytes,
                      TApiMessageRequest& aRequest) {
  int contents = 0;
  for (const char* name : {"text", "data", "push"}) {
    // Presence counts whatever the value, so a null "data" next to a "text" still makes two.
    contents += aBody.contains(name) ? 1 : 0;
  }
  if (contents != 1) {
    return invalidField("exactly one of \"text\", \"data\" and \"push\" is needed");
  }
  if (aBody.contains("text")) {
    if (TApiFault fault = readTextField(aBody, "text", aRequest.Text)) {
      return fault;
    }
    if (aRequest.Text.empty()) {
      return invalidField("\"text\" must not be empty");
    }
    // As "/sendsms" refuses them: nothing but tab and line ends of the control characters.
    if (checkParamValue(aRequest.Text, aRequest.Text.size(), true) ==
        TParamFaultKind::ControlCharacters) {
      return invalidField("\"text\" must not hold control characters (tab and line ends only)");
    }
    aRequest.Kind = TApiMessageRequest::TKind::Text;
    return {};
  }
  const bool push = aBody.contains("push");
  std::string hex;
  if (TApiFault fault = readTextField(aBody, push ? "push" : "data", hex)) {
    return fault;
  }
  // An empty hex string is refused although its count is even.
  if (hex.empty() || !hexBytes(hex, aRequest.Data)) {
    return invalidField(std::string("\"") + (push ? "push" : "data") +
                        "\" must be bytes as an even number of hexadecimal digits");
  }
  // Too many bytes get 413 rather than 400, with both counts in the message.
  if (aRequest.Data.size() > aMaxDataBytes) {
    return {413, "too_large",
            "the data take " + std::to_string(aRequest.Data.size()) + " bytes, at most " +
                std::to_string(aMaxDataBytes) + " fit an SMS"};
  }
  aRequest.Kind = push ? TApiMessageRequest::TKind::Push : TApiMessageRequest::TKind::Binary;
  return {};
}

// The optional fields of how the message goes: clientRef, validityMinutes, sendAt,
// priority and modem.
TApiFault readDelivery(const nlohmann::json& aBody, TApiMessageRequest& aRequest) {
  if (TApiFault fault = readTextField(aBody, "clientRef", aRequest.ClientRef)) {
    return fault;
  }
  // The clientRef rule is checked only when the field is given; an absent one stays empty.
  if (aBody.contains("clientRef") && !validClientRef(aRequest.ClientRef)) {
    return invalidField("\"clientRef\" must be 1 to 64 printable characters");
  }
  if (const auto found = aBody.find("validityMinutes"); found != aBody.end()) {
    // Only integers from 1 to 10080 minutes, seven days, are taken; a fraction such as 5.5 is
    // refused.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 1 ||
        found->get<std::int64_t>() > 10080) {
      return invalidField("\"validityMinutes\" must be a whole number from 1 to 10080");
    }
    aRequest.ValidityMinutes = found->get<int>();
  }
  std::string sendAt;
  if (TApiFault fault = readTextField(aBody, "sendAt", sendAt)) {
    return fault;
  }
  if (aBody.contains("sendAt")) {
    aRequest.SendAt = parseIsoTime(sendAt);
    if (!aRequest.SendAt) {
      return invalidField("\"sendAt\" must be an ISO 8601 time with a zone, such as "
                          "2026-03-04T05:06:07Z");
    }
  }
  // An absent priority stays "normal".
  std::string priority = "normal";
  if (TApiFault fault = readTextField(aBody, "priority", priority)) {
    return fault;
  }
  if (priority != "normal" && priority != "high") {
    return invalidField("\"priority\" must be \"normal\" or \"high\"");
  }
  aRequest.HighPriority = priority == "high";
  if (TApiFault fault = readTextField(aBody, "modem", aRequest.Modem)) {
    return fault;
  }
  if (aBody.contains("modem") && (aRequest.Modem.empty() || aRequest.Modem.size() > 64)) {
    return invalidField("\"modem\" must be the name of a modem");
  }
  if (const auto flash = aBody.find("flash"); flash != aBody.end()) {
    if (!flash->is_boolean()) {
      return invalidField("\"flash\" must be true or false");
    }
    // Relies on readContent having already set Kind.
    if (flash->get<bool>() && aRequest.Kind != TApiMessageRequest::TKind::Text) {
      return invalidField("\"flash\" is for a text; data and push keep their class");
    }
    aRequest.Flash = flash->get<bool>();
  }
  if (const auto transactional = aBody.find("transactional"); transactional != aBody.end()) {
    if (!transactional->is_boolean()) {
      return invalidField("\"transactional\" must be true or false");
    }
    aRequest.Transactional = transactional->get<bool>();
  }
  return {};
}

} // namespace

TApiFault parseMessageRequest(std::string_view aBody, std::size_t aMaxDataBytes,
                              TApiMessageRequest& aRequest) {
  const nlohmann::json body = parseStrictJson(aBody);
  // A syntax error and a repeated key both give a discarded value; valid JSON that is no object,
  // such as an array, is refused too.
  if (body.is_discarded() || !body.is_object()) {
    return {400, "invalid_json", "the body must be a JSON object, each key at most once"};
  }
  if (TApiFault fault = unknownMessageField(body)) {
    return fault;
  }
  if (TApiFault fault = readReceiver(body, aRequest)) {
    return fault;
  }
  if (TApiFault fault = readContent(body, aMaxDataBytes, aRequest)) {
    return fault;
  }
  return readDelivery(body, aRequest);
}

TApiFault takeIdempotencyKey(std::string_view aKey, TApiMessageRequest& aRequest) {
  // The key follows the clientRef rule; a clientRef the body gave must equal it, and without one
  // the key becomes the clientRef.
  if (!validClientRef(aKey)) {
    return invalidField("the header Idempotency-Key must be 1 to 64 printable characters");
  }
  if (aRequest.ClientRef.empty()) {
    aRequest.ClientRef = std::string(aKey);
  } else if (aRequest.ClientRef != aKey) {
    return invalidField("the header Idempotency-Key and \"clientRef\" name different messages");
  }
  return {};
}
