#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a short_message means and how the gateway writes one: data codings, the client's own
// concatenation header, SMPP times and the receipt text. Pure: no sockets, clocks or database.

// data_coding values the gateway reads. 0 is the SMSC's default alphabet, which the gateway
// takes as GSM 7-bit, one septet per octet (escape 0x1B before an extension character).
enum TSMPPDataCoding : std::uint8_t {
  smppCodingDefault = 0,
  smppCodingIA5 = 1,
  smppCodingBinary2 = 2,
  smppCodingLatin1 = 3,
  smppCodingBinary = 4,
  smppCodingUCS2 = 8,
};

// Whether a data_coding is 8-bit data (2 or 4) rather than text.
bool isSMPPBinaryCoding(std::uint8_t aDataCoding);

// The text of a short_message in a text coding (0, 1, 3, 8) as UTF-8; none for another coding
// or octets that are no text in it (an unknown GSM code, an odd UCS2 length, a lone surrogate,
// IA5 above 0x7F).
std::optional<std::string> smppTextOf(std::uint8_t aDataCoding, std::string_view aOctets);

// A UTF-8 text as a short_message: GSM 7-bit (coding 0, one septet per octet) when the GSM
// alphabet with its extension table carries it exactly, else UCS2 (coding 8, big-endian
// UTF-16).
struct TSMPPEncodedText {
  std::uint8_t DataCoding = smppCodingDefault;
  std::string Octets;
};
TSMPPEncodedText smppEncodeText(std::string_view aUtf8);

// The concatenation element of a user data header at the head of a short_message (esm_class
// UDHI): the 8-bit (IE 00) or 16-bit (IE 08) reference, the part count and this part.
struct TSMPPConcat {
  int Reference = 0;
  int Total = 0;  // 1..255
  int Number = 0; // 1..Total
};
// The short_message split at its header: the concatenation element (none when the header has
// none) and the octets after the header. None when the header runs past the octets.
struct TSMPPUserData {
  std::optional<TSMPPConcat> Concat;
  std::string Body;
};
std::optional<TSMPPUserData> smppSplitUserData(std::string_view aShortMessage);

// A time field of SMPP (schedule_delivery_time, validity_period): "" (none), absolute
// "YYMMDDhhmmsstnnp" (p '+' or '-', nn quarter hours ahead of or behind UTC) or relative
// "YYMMDDhhmmss000R" (from aNowUTC). Valid false for anything else (a wrong length, a digit
// missing, a month 13).
struct TSMPPTime {
  bool Valid = true;
  std::optional<TDateTime> UTC; // none: the field was empty
};
TSMPPTime parseSMPPTime(std::string_view aText, TDateTime aNowUTC);

// A delivery receipt's short_message as clients parse it: "id:<id> sub:001 dlvrd:<001|000>
// submit date:YYMMDDhhmm done date:YYMMDDhhmm stat:<DELIVRD|UNDELIV|EXPIRED|DELETED> err:<000>
// text:<first 20 characters of the text>".
struct TSMPPReceipt {
  std::string MessageId;
  TDateTime Submitted; // shown as given (the caller picks the zone)
  TDateTime Done;
  std::string Stat;     // DELIVRD, UNDELIV, EXPIRED, DELETED
  int Error = 0;        // 0..999
  std::string TextHead; // what of the text the receipt shows
};
std::string smppReceiptText(const TSMPPReceipt& aReceipt);
