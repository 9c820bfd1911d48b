#include "api/Segments.h"

#include "modem/SMSCodec.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr int IC_SEPTETSPERSMS = 160;
constexpr int IC_OCTETSPERSMS = 140;
// With the one-digit destination "1" the address field is "01911F": the data coding scheme
// then stands at digit 14 and the user-data length at digit 16 of every part's PDU.
constexpr std::size_t IC_DCSPOS = 14;
constexpr std::size_t IC_UDLPOS = 16;

int hexOctet(const std::string& aPdu, std::size_t aPos) {
  return static_cast<int>(std::strtol(aPdu.substr(aPos, 2).c_str(), nullptr, 16));
}

} // namespace

TSegmentInfo segmentsOfText(const std::string& aText) {
  static const TSMSCODEC SC_CODEC; // its tables are only read
  const std::vector<std::string> pdus = SC_CODEC.EncodeSMSParts("1", aText, 0, IC_MAXSMSPARTS);
  TSegmentInfo info;
  info.Parts = static_cast<int>(pdus.size());
  const std::string& last = pdus.back();
  const bool ucs2 = hexOctet(last, IC_DCSPOS) == 0x08;
  const int lastLength = hexOctet(last, IC_UDLPOS); // septets, or octets in UCS2
  // The length counts the concatenation header too (7 septets, or 6 octets), so what is
  // left is the same sum for one SMS and for the last of several parts.
  info.Encoding = ucs2 ? "ucs2" : "gsm7";
  info.Left = ucs2 ? (IC_OCTETSPERSMS - lastLength) / 2 : IC_SEPTETSPERSMS - lastLength;
  return info;
}
