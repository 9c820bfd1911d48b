/*
 * Builds the hex PDUs a network would hand to a modem and inspects the hex PDUs a modem is given,
 * field by field in GSM 03.40 layout. Text goes through textToSeptets and packSeptets when every
 * character has a default-alphabet code, else through UTF-16 code units written big-endian as
 * UCS2. encodeAddress and appendTimestamp write the address and semi-octet fields that deliverHead
 * puts ahead of the user data. buildSmsDeliverParts reuses buildSmsDeliver for a text that fits,
 * else cuts it with partEnds and gives each part a concatenation header. The parsers go the other
 * way through fromHex, stepping past the service-centre field whose first octet gives its length.
 */
#include "tools/modemsim/ModemSimGsm.h"

#include "common/GsmAlphabet.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace modemsim {
namespace {

// One SMS holds at most 140 octets of user data: 160 packed septets fill exactly 140 octets, the
// same limit UCS2 text has.
constexpr int IC_MAXSEPTETS = 160;
constexpr int IC_MAXUCS2OCTETS = 140;

// Writes a two-digit decimal value as a swapped semi-octet, units in the high nibble and tens in
// the low: 25 gives 0x52. Hundreds are dropped.
std::uint8_t semiOctetPair(int aValue) {
  return static_cast<std::uint8_t>(((aValue % 10) << 4) | ((aValue / 10) % 10));
}

// An extension character yields two septets (escape, then code), so the vector grows by one or
// two; on false aSeptets is left unchanged.
bool appendSeptet(char32_t aChar, std::vector<std::uint8_t>& aSeptets) {
  std::string septets;
  if (!appendGsmSeptets(aChar, septets)) {
    return false;
  }
  aSeptets.insert(aSeptets.end(), septets.begin(), septets.end());
  return true;
}

// An optional leading '+' followed by 1 to 20 ASCII digits; "+" alone or an empty view is not a
// number.
bool isPhoneNumber(std::string_view aAddress) {
  if (!aAddress.empty() && aAddress.front() == '+') {
    aAddress.remove_prefix(1);
  }
  if (aAddress.empty() || aAddress.size() > 20) {
    return false;
  }
  for (char c : aAddress) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

} // namespace

// Stops at the first character without a GSM code, leaving the septets before it in aSeptets;
// callers then switch to UCS2.
bool textToSeptets(std::string_view aUtf8, std::vector<std::uint8_t>& aSeptets) {
  aSeptets.clear();
  for (char32_t c : utf8ToCodePoints(aUtf8)) {
    if (!appendSeptet(c, aSeptets)) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> packSeptets(const std::vector<std::uint8_t>& aSeptets,
                                      std::size_t aFirstBit) {
  // The octet count includes the skipped leading bits: aFirstBit 49 and 153 septets give (49 +
  // 1071 + 7) / 8 = 140 octets.
  std::vector<std::uint8_t> octets((aFirstBit + aSeptets.size() * 7 + 7) / 8, 0);
  std::size_t bit = aFirstBit;
  for (std::uint8_t septet : aSeptets) {
    for (int i = 0; i < 7; ++i, ++bit) {
      // Bit i of each septet lands at the running bit position, low bit of an octet first: septets
      // 0x7F then 0x01 give octets 0xFF 0x00.
      if ((septet >> i) & 1) {
        octets[bit / 8] = static_cast<std::uint8_t>(octets[bit / 8] | (1 << (bit % 8)));
      }
    }
  }
  return octets;
}

std::string toHex(const std::vector<std::uint8_t>& aBytes) {
  static constexpr char IC_DIGITS[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(aBytes.size() * 2);
  for (std::uint8_t b : aBytes) {
    hex += IC_DIGITS[b >> 4];
    hex += IC_DIGITS[b & 0x0F];
  }
  return hex;
}

bool fromHex(std::string_view aHex, std::vector<std::uint8_t>& aBytes) {
  aBytes.clear();
  // aBytes is cleared first, so an odd count leaves it empty; a bad digit later leaves the octets
  // decoded before it.
  if (aHex.size() % 2 != 0) {
    return false;
  }
  for (std::size_t i = 0; i < aHex.size(); i += 2) {
    const int high = hexDigitValue(aHex[i]);
    const int low = hexDigitValue(aHex[i + 1]);
    // A negative value from hexDigitValue marks a character that is not a hex digit.
    if (high < 0 || low < 0) {
      return false;
    }
    aBytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

bool encodeAddress(std::string_view aAddress, std::vector<std::uint8_t>& aField) {
  aField.clear();
  if (isPhoneNumber(aAddress)) {
    const bool international = aAddress.front() == '+';
    const std::string_view digits = international ? aAddress.substr(1) : aAddress;
    // The length counts digits, not octets: "+4917" gives length 4, type 0x91 and octets 0x94
    // 0x71.
    aField.push_back(static_cast<std::uint8_t>(digits.size()));
    aField.push_back(international ? 0x91 : 0x81);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int low = digits[i] - '0';
      // An odd digit count fills the last high nibble with 0xF: "123" gives 0x21 0xF3.
      const int high = i + 1 < digits.size() ? digits[i + 1] - '0' : 0x0F;
      aField.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return true;
  }
  std::vector<std::uint8_t> septets;
  // Eleven septets is the alphanumeric limit, and an extension character counts as two toward it.
  if (aAddress.empty() || !textToSeptets(aAddress, septets) || septets.size() > 11) {
    return false;
  }
  const auto packed = packSeptets(septets);
  // The length counts the useful semi-octets of the packed text.
  aField.push_back(static_cast<std::uint8_t>((septets.size() * 7 + 3) / 4));
  // 0xD0 marks an alphanumeric address; five septets pack into 5 octets and the length above is
  // (35 + 3) / 4 = 9.
  aField.push_back(0xD0);
  aField.insert(aField.end(), packed.begin(), packed.end());
  return true;
}

namespace {

// The service-centre field: its length in octets, then type and digits; "00" for none.
bool smscField(std::string_view aSmsc, std::vector<std::uint8_t>& aPdu, std::string& aError) {
  // An empty centre becomes only the zero length octet, with no type or digits.
  if (aSmsc.empty()) {
    aPdu.push_back(0x00);
    return true;
  }
  std::vector<std::uint8_t> smsc;
  // isPhoneNumber is checked first because encodeAddress would also accept an alphanumeric centre,
  // which is refused here.
  if (!isPhoneNumber(aSmsc) || !encodeAddress(aSmsc, smsc)) {
    aError = "service centre address is not a number";
    return false;
  }
  // The service-centre field counts octets (type included), not digits.
  aPdu.push_back(static_cast<std::uint8_t>(smsc.size() - 1));
  // The digit count encodeAddress put first is dropped: "+4917" becomes 03 91 94 71.
  aPdu.insert(aPdu.end(), smsc.begin() + 1, smsc.end());
  return true;
}

void appendTimestamp(const TSmsTimestamp& aTime, std::vector<std::uint8_t>& aPdu) {
  aPdu.push_back(semiOctetPair(aTime.Year % 100));
  aPdu.push_back(semiOctetPair(aTime.Month));
  aPdu.push_back(semiOctetPair(aTime.Day));
  aPdu.push_back(semiOctetPair(aTime.Hour));
  aPdu.push_back(semiOctetPair(aTime.Minute));
  aPdu.push_back(semiOctetPair(aTime.Second));
  // The zone is written as its absolute value and the sign goes into bit 3: -8 quarters gives
  // semiOctetPair(8) = 0x80, then 0x88.
  const int zone = aTime.ZoneQuarters < 0 ? -aTime.ZoneQuarters : aTime.ZoneQuarters;
  std::uint8_t zoneOctet = semiOctetPair(zone);
  if (aTime.ZoneQuarters < 0) {
    zoneOctet |= 0x08; // sign bit of the zone
  }
  aPdu.push_back(zoneOctet);
}

// An SMS-DELIVER up to its user data length: centre, first octet, originator, protocol
// identifier, data coding and time stamp.
bool deliverHead(std::string_view aSmsc, std::string_view aSender, bool aGsm, bool aHeader,
                 const TSmsTimestamp& aTime, std::vector<std::uint8_t>& aPdu, std::string& aError) {
  // On failure aPdu keeps whatever was written before the failing field.
  aPdu.clear();
  if (!smscField(aSmsc, aPdu, aError)) {
    return false;
  }
  std::vector<std::uint8_t> originator;
  if (!encodeAddress(aSender, originator)) {
    aError = "sender cannot be coded as an address";
    return false;
  }
  // SMS-DELIVER, no more messages waiting; with a user data header when asked
  aPdu.push_back(aHeader ? 0x44 : 0x04);
  aPdu.insert(aPdu.end(), originator.begin(), originator.end());
  aPdu.push_back(0x00);               // protocol identifier
  aPdu.push_back(aGsm ? 0x00 : 0x08); // data coding: default alphabet or UCS2
  appendTimestamp(aTime, aPdu);
  return true;
}

// Each UTF-16 unit becomes two octets, high first; a surrogate pair stays two units and takes four
// octets.
std::vector<std::uint8_t> ucs2Bytes(const std::u16string& aUnits) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : aUnits) {
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  }
  return bytes;
}

constexpr std::size_t IC_PARTSEPTETS = 153; // 160 less the header and its fill bit
constexpr std::size_t IC_PARTUNITS = 67;    // 70 less the header
constexpr std::size_t IC_HEADEROCTETS = 6;  // 05 00 03 reference total number
constexpr std::size_t IC_HEADERSEPTETS = 7; // the header's 48 bits and one fill bit
// The part count and part number are single octets in the header, so 255 parts is the ceiling.
constexpr std::size_t IC_MAXPARTS = 255;

// Where the parts of aCount items end, at most aSize items each; a part never ends between
// the two items that aSplits says belong together.
template <typename TSplits>
std::vector<std::size_t> partEnds(std::size_t aCount, std::size_t aSize, TSplits aSplits) {
  std::vector<std::size_t> ends;
  for (std::size_t start = 0; start < aCount;) {
    std::size_t end = std::min(aCount, start + aSize);
    // A part that would end just after an opening item (escape or high surrogate) is shortened by
    // one, moving the whole pair into the next part: with aSize 153 and an escape at index 152,
    // the part ends at 152.
    if (end < aCount && aSplits(end)) {
      --end;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

} // namespace

bool buildSmsDeliver(std::string_view aSmsc, std::string_view aSender, std::string_view aUtf8Text,
                     const TSmsTimestamp& aTime, std::string& aPdu, std::string& aError) {
  std::vector<std::uint8_t> septets;
  std::vector<std::uint8_t> userData;
  std::uint8_t userDataLength = 0;
  // One character without a GSM code sends the whole text as UCS2.
  const bool gsm = textToSeptets(aUtf8Text, septets);
  if (gsm) {
    if (septets.size() > IC_MAXSEPTETS) {
      aError = "text too long for one SMS";
      return false;
    }
    userData = packSeptets(septets);
    // The length field counts septets for the default alphabet but octets for UCS2.
    userDataLength = static_cast<std::uint8_t>(septets.size());
  } else {
    userData = ucs2Bytes(utf8ToUtf16(aUtf8Text));
    if (userData.size() > IC_MAXUCS2OCTETS) {
      aError = "text too long for one SMS";
      return false;
    }
    userDataLength = static_cast<std::uint8_t>(userData.size());
  }
  std::vector<std::uint8_t> pdu;
  // The head is built after the length checks, so an over-long text reports its length even when
  // an address is bad.
  if (!deliverHead(aSmsc, aSender, gsm, false, aTime, pdu, aError)) {
    return false;
  }
  pdu.push_back(userDataLength);
  pdu.insert(pdu.end(), userData.begin(), userData.end());
  aPdu = toHex(pdu);
  return true;
}

bool buildSmsDeliverParts(std::string_view aSmsc, std::string_view aSender,
                          std::string_view aUtf8Text, const TSmsTimestamp& aTime,
                          std::uint8_t aReference, std::vector<std::string>& aPdus,
                          std::string& aError) {
  aPdus.clear();
  std::string single;
  std::string error;
  // Any failure of the single form, a bad address included, falls through to splitting; an address
  // error then comes back from deliverHead below, and the first error is dropped.
  if (buildSmsDeliver(aSmsc, aSender, aUtf8Text, aTime, single, error)) {
    aPdus.push_back(single);
    return true;
  }
  std::vector<std::uint8_t> septets;
  // Both codings are computed; only the one gsm selects is used to cut and fill the parts.
  const bool gsm = textToSeptets(aUtf8Text, septets);
  const std::u16string units = utf8ToUtf16(aUtf8Text);
  // An escape septet opens a pair; a high surrogate opens a pair of code units.
  const auto ends = gsm ? partEnds(septets.size(), IC_PARTSEPTETS,
                                   [&](std::size_t aEnd) { return septets[aEnd - 1] == 0x1B; })
                        : partEnds(units.size(), IC_PARTUNITS, [&](std::size_t aEnd) {
                            return units[aEnd - 1] >= 0xD800 && units[aEnd - 1] <= 0xDBFF;
                          });
  if (ends.size() > IC_MAXPARTS) {
    aError = "text too long for 255 SMS";
    return false;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    std::vector<std::uint8_t> pdu;
    // Every part gets the same head; only the header numbers and the user data differ.
    if (!deliverHead(aSmsc, aSender, gsm, true, aTime, pdu, aError)) {
      aPdus.clear();
      return false;
    }
    // Concatenation element with 8-bit reference: header length 5, element identifier 0, element
    // length 3, then the reference, the part count and this part's 1-based number.
    const std::vector<std::uint8_t> header{0x05,
                                           0x00,
                                           0x03,
                                           aReference,
                                           static_cast<std::uint8_t>(ends.size()),
                                           static_cast<std::uint8_t>(i + 1)};
    std::vector<std::uint8_t> userData;
    std::size_t length = 0;
    if (gsm) {
      const std::vector<std::uint8_t> chunk(septets.begin() + static_cast<std::ptrdiff_t>(start),
                                            septets.begin() + static_cast<std::ptrdiff_t>(ends[i]));
      // The septets start after 49 bits, the header's 48 plus one fill bit, so they begin on a
      // septet boundary; the zero octets left in front are overwritten by the header below.
      userData = packSeptets(chunk, IC_HEADERSEPTETS * 7);
      // The header counts as 7 septets, so a full part reports 7 + 153 = 160.
      length = IC_HEADERSEPTETS + chunk.size();
    } else {
      userData = ucs2Bytes(units.substr(start, ends[i] - start));
      // Six zero octets reserve the header's place; a full part is 6 + 134 = 140 octets, and here
      // the length is in octets.
      userData.insert(userData.begin(), IC_HEADEROCTETS, 0);
      length = userData.size();
    }
    std::copy(header.begin(), header.end(), userData.begin());
    pdu.push_back(static_cast<std::uint8_t>(length));
    pdu.insert(pdu.end(), userData.begin(), userData.end());
    aPdus.push_back(toHex(pdu));
    start = ends[i];
  }
  return true;
}

std::string submitDestination(std::string_view aHex) {
  std::vector<std::uint8_t> bytes;
  if (!fromHex(aHex, bytes) || bytes.empty()) {
    return {};
  }
  // Also skips the centre's length octet and the bytes[0] octets of the centre field before
  // reaching the destination length.
  std::size_t at = 1u + bytes[0] + 2; // first octet and message reference
  if (at + 2 > bytes.size()) {
    return {};
  }
  const std::size_t digits = bytes[at];
  const std::uint8_t type = bytes[at + 1];
  at += 2;
  // (digits + 1) / 2 octets hold the semi-octets: 5 digits need 3.
  if (at + (digits + 1) / 2 > bytes.size()) {
    return {};
  }
  static constexpr char IC_DIGITS[] = "0123456789ABCDEF";
  std::string number = type == 0x91 ? "+" : "";
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint8_t octet = bytes[at + i / 2];
    // Even-numbered digits sit in the low nibble; the 0xF filler of an odd count is never read
    // because i stops at digits.
    number += IC_DIGITS[i % 2 == 0 ? (octet & 0x0F) : (octet >> 4)];
  }
  return number;
}

bool buildStatusReport(std::string_view aSmsc, int aReference, std::string_view aRecipient,
                       const TSmsTimestamp& aTaken, const TSmsTimestamp& aDone, int aStatus,
                       std::string& aPdu, std::string& aError) {
  std::vector<std::uint8_t> pdu;
  if (!smscField(aSmsc, pdu, aError)) {
    return false;
  }
  std::vector<std::uint8_t> recipient;
  if (!encodeAddress(aRecipient, recipient)) {
    aError = "recipient cannot be coded as an address";
    return false;
  }
  pdu.push_back(0x06); // SMS-STATUS-REPORT, no more messages waiting
  // Only the low 8 bits of the reference and of the status are written: 256 becomes 0.
  pdu.push_back(static_cast<std::uint8_t>(aReference & 0xFF));
  pdu.insert(pdu.end(), recipient.begin(), recipient.end());
  appendTimestamp(aTaken, pdu);
  appendTimestamp(aDone, pdu);
  pdu.push_back(static_cast<std::uint8_t>(aStatus & 0xFF));
  aPdu = toHex(pdu);
  return true;
}

TSubmitCheck checkSubmitPdu(std::string_view aHex, int aLength) {
  std::vector<std::uint8_t> bytes;
  if (!fromHex(aHex, bytes) || bytes.empty()) {
    return scNotHex;
  }
  const std::size_t smscOctets = bytes[0];
  // The hex must hold exactly the centre's length octet, its smscOctets and aLength more; aLength
  // of at least 1 also guarantees a first octet to read below.
  if (aLength < 1 || 1 + smscOctets + static_cast<std::size_t>(aLength) != bytes.size()) {
    return scBadLength;
  }
  const std::uint8_t firstOctet = bytes[1 + smscOctets];
  // The two low bits of the first octet give the message type, and 01 is SMS-SUBMIT.
  return (firstOctet & 0x03) == 0x01 ? scOk : scNotSubmit;
}

int tpduLength(std::string_view aHex) {
  std::vector<std::uint8_t> bytes;
  // A centre length reaching past the end is malformed; "00" followed by 20 octets gives 20.
  if (!fromHex(aHex, bytes) || bytes.empty() || 1u + bytes[0] > bytes.size()) {
    return -1;
  }
  return static_cast<int>(bytes.size() - 1 - bytes[0]);
}

} // namespace modemsim
