/*
 * Turns the memo's lines into the SMS text and describes it: lines are joined with CR LF, the size
 * comes from measureSMSText, and result codes map to German explanations.
 */
#include "web/SendSMSText.h"

#include "common/TextEncoding.h"
#include "modem/SMSCodec.h"
#include "modem/VTSMSManagerMessage.h"

std::string buildSMSMessageText(const std::vector<std::string>& aLines) {
  std::string text;
  // {"Hallo", "Welt"} becomes "Hallo\r\nWelt", so each line break counts as two characters in
  // describeSMSText.
  for (std::size_t i = 0; i < aLines.size(); ++i) {
    if (i > 0) {
      text += "\r\n";
    }
    text += aLines[i];
  }
  return text;
}

std::string describeSMSText(const std::string& aText, int aMaxParts) {
  const TSMSTextSize size = measureSMSText(aText);
  // Code points, not bytes: "Grüße" is 7 bytes in UTF-8 but counts as 5 characters.
  std::string text = std::to_string(utf8ToCodePoints(aText).size()) + " Zeichen, " +
                     std::to_string(size.Parts) + " SMS";
  if (size.UCS2) {
    text += " (Unicode)";
  }
  if (size.Parts > aMaxParts) {
    text += " \u2013 zu lang, erlaubt sind höchstens " + std::to_string(aMaxParts) + " SMS";
  }
  return text;
}

std::string sendFailureReason(int aResult) {
  switch (aResult) {
  case ICSMSRESULT_NOTACTIVE:
    return "Das Modem ist nicht aktiv. Bitte starten Sie es auf der Hauptseite.";
  case ICSMSRESULT_UNKNOWNMODEMERROR:
    return "Das Modem hat die SMS nicht angenommen (ein Fehler des Modems oder des "
           "Mobilfunknetzes).";
  case ICSMSRESULT_WRONGANSWER:
    return "Das Modem hat nicht wie erwartet geantwortet.";
  case ICSMSRESULT_UNKNOWNERROR:
    return "Das Modem hat nicht rechtzeitig geantwortet, oder der Text ließ sich nicht in SMS "
           "umsetzen.";
  // Unlisted codes show their number.
  default:
    return "Fehlercode " + std::to_string(aResult) + ".";
  }
}
