// PDUs come from SMPP clients on the network and may be cut, garbled or hostile: reading one
// either gives the PDU or a fault with its status, and never reads outside the octets. A PDU
// read is written again, and that reads back and writes the same octets; the texts, headers
// and times of what was read are given to their readers, whose results stay in their bounds.
#include "smpp/SMPPPdu.h"
#include "smpp/SMPPText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool aCondition) {
  if (!aCondition) {
    __builtin_trap();
  }
}

// A text read in a coding is written again in GSM or UCS2 and reads back as the same text.
void checkText(std::uint8_t aDataCoding, std::string_view aOctets) {
  const std::optional<std::string> text = smppTextOf(aDataCoding, aOctets);
  check(!text || !isSMPPBinaryCoding(aDataCoding));
  if (text) {
    const TSMPPEncodedText encoded = smppEncodeText(*text);
    check(encoded.DataCoding == smppCodingDefault || encoded.DataCoding == smppCodingUCS2);
    check(smppTextOf(encoded.DataCoding, encoded.Octets) == *text);
  }
}

void checkUserData(std::string_view aShortMessage) {
  const std::optional<TSMPPUserData> userData = smppSplitUserData(aShortMessage);
  if (!userData) {
    return;
  }
  check(userData->Body.size() < aShortMessage.size() &&
        aShortMessage.substr(aShortMessage.size() - userData->Body.size()) == userData->Body);
  if (userData->Concat) {
    const TSMPPConcat& concat = *userData->Concat;
    check(concat.Total >= 1 && concat.Total <= 255 && concat.Number >= 1 &&
          concat.Number <= concat.Total && concat.Reference >= 0 && concat.Reference <= 0xFFFF);
  }
}

void checkTime(std::string_view aText) {
  const TSMPPTime time = parseSMPPTime(aText, TDateTime::encode(2024, 2, 29, 12, 0, 0));
  check(time.Valid || !time.UTC);
  check(!time.Valid || aText.empty() == !time.UTC);
  check(!time.UTC || aText.size() == 16);
}

void checkFieldsOf(const TSMPPPdu& aPdu) {
  checkText(aPdu.DataCoding, aPdu.ShortMessage);
  if (const std::string* payload = aPdu.tlv(smppTagMessagePayload)) {
    checkText(aPdu.DataCoding, *payload);
  }
  checkUserData(aPdu.ShortMessage);
  checkTime(aPdu.ScheduleDeliveryTime);
  checkTime(aPdu.ValidityPeriod);
  checkTime(aPdu.FinalDate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
  const std::optional<std::uint32_t> length = smppCommandLength(input);
  check(length.has_value() == (aSize >= 4));
  // The PDU the length announces when the input holds it, else the input as it is.
  const std::string_view octets = length && *length <= aSize ? input.substr(0, *length) : input;
  TSMPPPdu pdu;
  const TSMPPReadResult result = readSMPPPdu(octets, pdu);
  if (result.Read) {
    check(result.Status == ESME_ROK && result.Fault.empty());
    const std::string written = writeSMPPPdu(pdu);
    check(smppCommandLength(written) == written.size());
    TSMPPPdu again;
    check(readSMPPPdu(written, again).Read);
    check(writeSMPPPdu(again) == written);
    checkFieldsOf(pdu);
  } else {
    check(result.Status != ESME_ROK && !result.Fault.empty());
  }
  // The readers on the raw input as well, where the fuzzer can reach every octet.
  for (const std::uint8_t coding :
       {smppCodingDefault, smppCodingIA5, smppCodingLatin1, smppCodingUCS2, smppCodingBinary}) {
    checkText(coding, input);
  }
  checkUserData(input);
  checkTime(input.substr(0, std::min<std::size_t>(aSize, 16)));
  return 0;
}
