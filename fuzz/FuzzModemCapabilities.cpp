// The probe's rules over arbitrary lines from the modem: the store offer, the notice settings,
// the message service, character sets, restart, SIM state and PIN attempts, busy and full
// signs, stored report notices, USSD answers, the direct notice setting and the class of a
// received PDU must never fail; a notice setting is always
// numbers and commas, a chosen store one of the three the gateway reads, and a USSD text is
// decoded whatever coding the answer claims.
#include "modem/VTModemCapabilities.h"
#include "modem/VTSerialModemAnswers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  for (const auto& line : splitModemAnswer(text)) {
    const auto offer = parseStoreOffer(line);
    for (const auto& store : chooseReadStores(offer)) {
      check(store == "MT" || store == "SM" || store == "ME");
      (void)storeSelectCommand(store, offer);
    }
    const auto settings = noticeSettingCandidates(line);
    check(settings.size() <= IC_MAXNOTICESETTINGS);
    for (const auto& setting : settings) {
      check(setting.find_first_not_of("0123456789,") == std::string::npos);
      (void)statusReportsOf(setting);
      (void)forwardsMessages(setting);
    }
    (void)parseMessageService(line);
    (void)parseMessageServiceOffer(line);
    const std::string direct = directNoticeSetting(line);
    check(direct.find_first_not_of("0123456789,") == std::string::npos);
    const int messageClass = deliverMessageClass(line);
    check(messageClass >= -1 && messageClass <= 3);
    (void)parseCharacterSets(line);
    (void)offersRestart(line);
    (void)parseSimState(line);
    const int attempts = parsePinAttempts(line);
    check(attempts >= -1 && attempts <= 99);
    (void)isValidPin(line);
    (void)isSimBusyError(line);
    (void)isStoreFullSign(line);
    (void)isAcknowledgementNotExpected(line);
    std::string store;
    int index = -1;
    check(!parseCDSINotice(line, store, index) || index >= 0);
    int status = -1;
    std::string answer;
    int coding = -1;
    if (parseUSSDAnswer(line, status, answer, coding)) {
      check(status >= 0);
      for (int tried : {coding, 0x0F, 0x48, 0x11, 0x44}) {
        (void)decodeUSSDText(answer, tried);
      }
    }
    (void)decodeUSSDText(line, 0x0F);
    (void)isUSSDCode(line);
  }
  return 0;
}
