#pragma once

#include "modem/VTSMSManagerMessage.h"

#include <cstddef>
#include <string>
#include <string_view>

// Number patterns of the SMS routing: a pattern is a number prefix. An empty pattern matches
// every number; otherwise one leading "+" or blank (a "+" that arrived form-encoded) is
// dropped, and the number matches when it begins with the rest, character by character. A
// pattern that was only "+" or a blank matches nothing. The number is compared as it is.
bool matchPattern(const std::string& aRecipient, const std::string& aPattern);
// What a non-empty pattern asks a number to begin with: the pattern without its one leading
// "+" or blank ("" for a "+" or blank alone, which matches nothing).
std::string_view patternPrefix(std::string_view aPattern);

// The same test on the message's other party (the sender of a received SMS); an absent
// message matches only the empty pattern.
bool matchPattern(const TVTSMSManagerMessage* aSMS, const std::string& aPattern);

// The most digits of a phone number (the address field of an SMS holds 20).
inline constexpr std::size_t IC_MAXNUMBERDIGITS = 20;

// A typed phone number without its separators: an optional leading "+" and 1 to
// IC_MAXNUMBERDIGITS digits; blanks, "-", "/", "." and brackets between them are dropped
// ("+49 171 / 23-45" gives "+491712345"). False for anything else (letters, a "+" inside,
// no digit, too many digits); aNumber is set only on success.
bool compactPhoneNumber(const std::string& aTyped, std::string& aNumber);

enum TPatternFault {
  pfNone,
  pfEmpty,      // nothing typed
  pfNoNumber,   // not a phone number as compactPhoneNumber reads it
  pfDoubleZero, // "0049...": numbers are compared without "00", so it would match none
};

// The pattern stored for a typed one: a number prefix as compactPhoneNumber gives it
// ("+49 171" gives "+49171"), or "*", which stands for every number and gives the empty
// pattern. aPattern is set only when the result is pfNone.
TPatternFault normalizeNumberPattern(const std::string& aTyped, std::string& aPattern);
