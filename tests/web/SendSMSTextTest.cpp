/*
 * Checks the plain helpers of the send page: joining memo lines into the SMS text, the line that
 * counts characters and parts, and the German reason for each send result of the modem layer.
 */
#include "web/SendSMSText.h"

#include "modem/VTSMSManagerMessage.h"

#include <gtest/gtest.h>

namespace {

TEST(SendSMSTextTest, LinesAreJoinedWithCRLFBetweenThem) {
  // Lines are joined with CR LF between them and none after the last. No lines and a single empty
  // line both give an empty text.
  EXPECT_EQ(buildSMSMessageText({}), "");
  EXPECT_EQ(buildSMSMessageText({""}), "");
  EXPECT_EQ(buildSMSMessageText({"Hallo"}), "Hallo");
  EXPECT_EQ(buildSMSMessageText({"Hallo", "", "Welt"}), "Hallo\r\n\r\nWelt");
  EXPECT_EQ(buildSMSMessageText({"Zeile", ""}), "Zeile\r\n");
}

TEST(SendSMSTextTest, TheLineBelowTheTextCountsCharactersAndSMSAsTheCodecSendsThem) {
  struct TCase {
    std::vector<std::string> Lines;
    const char* Shown;
  } cases[] = {
      {{}, "0 Zeichen, 1 SMS"},
      {{std::string(160, 'x')}, "160 Zeichen, 1 SMS"},
      // Two lines of 79: the line break between them takes two characters, CR and LF.
      {{std::string(79, 'x'), std::string(79, 'x')}, "160 Zeichen, 1 SMS"},
      {{std::string(161, 'x')}, "161 Zeichen, 2 SMS"},
      {{std::string(80, '[')}, "80 Zeichen, 1 SMS"}, // two septets each
      {{std::string(81, '[')}, "81 Zeichen, 2 SMS"},
      {{"Привет"}, "6 Zeichen, 1 SMS (Unicode)"},
      {{"„Grüße“ – bis gleich"}, "20 Zeichen, 1 SMS (Unicode)"},
      {{std::string(std::size_t{70} * 2, 'x').replace(0, 2, "ж")}, "139 Zeichen, 3 SMS (Unicode)"},
      {{"\xF0\x9F\x98\x80"}, "1 Zeichen, 1 SMS (Unicode)"}, // one emoji, two UTF-16 units
      {{std::string(std::size_t{6} * 153, 'x')}, "918 Zeichen, 6 SMS"},
      {{std::string(6 * 153 + 1, 'x')},
       "919 Zeichen, 7 SMS \u2013 zu lang, erlaubt sind höchstens 6 SMS"},
  };
  // A single SMS holds 160 GSM septets or 70 Unicode units, and a split one 153 or 67 per part.
  // '[' takes two septets, so 80 fit in one and 81 do not. Replacing two x with ж gives 139 units,
  // more than 2 × 67, so the text needs three parts.
  for (const TCase& c : cases) {
    // Six is the part limit; a text over it gets the warning appended.
    EXPECT_EQ(describeSMSText(buildSMSMessageText(c.Lines), 6), c.Shown) << c.Shown;
  }
}

TEST(SendSMSTextTest, EveryFailureOfTheModemIsSaidInGerman) {
  // Each named failure has wording of its own, never the numeric fallback.
  for (const int result : {ICSMSRESULT_UNKNOWNERROR, ICSMSRESULT_UNKNOWNMODEMERROR,
                           ICSMSRESULT_NOTACTIVE, ICSMSRESULT_WRONGANSWER}) {
    EXPECT_FALSE(sendFailureReason(result).empty()) << result;
    EXPECT_EQ(sendFailureReason(result).find("Fehlercode"), std::string::npos) << result;
  }
  EXPECT_EQ(sendFailureReason(ICSMSRESULT_NOTACTIVE),
            "Das Modem ist nicht aktiv. Bitte starten Sie es auf der Hauptseite.");
  // A code without wording falls back to its number.
  EXPECT_EQ(sendFailureReason(77), "Fehlercode 77.");
}

} // namespace
