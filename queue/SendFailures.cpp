/*
 * Turns the outcome of a failed SMS submit into a class that tells the queue whether a later
 * attempt can help, with a text for the log and German words for the pages. classifySendFailure
 * checks the result in a fixed order: first a PDU handed over with no answer, then a "+CMS ERROR"
 * number, then an "ERROR <n>" number, and last everything else as temporary. Cause numbers are
 * looked up by binary search in one table sorted by code, which gives both the class and the
 * names. retryPause picks the wait before the next attempt from a list of pauses. sendFailureWords
 * maps a stored failure text back to German words.
 */
#include "queue/SendFailures.h"

#include "modem/VTSMSManagerMessage.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the cause table: the error number, whether the same SMS can succeed later, the
// standard's English name that goes into TSendFailure::Text, and optional German words.
struct TCMSCause {
  int Code;
  TSendFailureClass Class;
  const char* Name;
  const char* Words; // the cause in German words for the pages; nullptr: told by its class
};

// The <err> values of "+CMS ERROR" after a submit, by GSM 07.05 (3GPP TS 27.005) 3.2.5:
// 0..127 are the RP-cause values of GSM 04.11 (TS 24.011) Annex E-2, 128..255 the TP-FCS
// values of GSM 03.40 (TS 23.040) 9.2.3.22, 300..511 GSM 07.05's own, 512 and above the
// maker's. The class says whether the same SMS can go later: a cause of the network's or
// the modem's condition is temporary, a cause of the number or the PDU permanent. Sorted by
// code.
constexpr TCMSCause SC_CMSCAUSES[] = {
    // GSM 04.11 Annex E-2
    {1, sfPermanent, "unassigned (unallocated) number", "Nummer nicht vergeben"},
    {8, sfPermanent, "operator determined barring", "vom Netzbetreiber gesperrt"},
    {10, sfPermanent, "call barred", "Anruf gesperrt"},
    {21, sfPermanent, "short message transfer rejected", "SMS abgelehnt"},
    {27, sfPermanent, "destination out of service", "Ziel außer Betrieb"},
    {28, sfPermanent, "unidentified subscriber", "Teilnehmer nicht bekannt"},
    {29, sfPermanent, "facility rejected", "Dienst abgelehnt"},
    {30, sfPermanent, "unknown subscriber", "Teilnehmer unbekannt"},
    {38, sfTemporary, "network out of order", "Netz gestört"},
    {41, sfTemporary, "temporary failure", "vorübergehende Störung"},
    {42, sfTemporary, "congestion", "Netz überlastet"},
    {47, sfTemporary, "resources unavailable, unspecified", "keine Mittel frei"},
    {50, sfPermanent, "requested facility not subscribed", "Dienst nicht gebucht"},
    {69, sfPermanent, "requested facility not implemented", nullptr},
    {81, sfPermanent, "invalid short message transfer reference value", nullptr},
    {95, sfPermanent, "invalid message, unspecified", "ungültige Nachricht"},
    {96, sfPermanent, "invalid mandatory information", nullptr},
    {97, sfPermanent, "message type non-existent or not implemented", nullptr},
    {98, sfPermanent, "message not compatible with short message protocol state", nullptr},
    {99, sfPermanent, "information element non-existent or not implemented", nullptr},
    {111, sfPermanent, "protocol error, unspecified", "Protokollfehler"},
    {127, sfPermanent, "interworking, unspecified", nullptr},
    // GSM 03.40 9.2.3.22 (TP-FCS)
    {128, sfPermanent, "telematic interworking not supported", nullptr},
    {129, sfPermanent, "short message type 0 not supported", nullptr},
    {130, sfPermanent, "cannot replace short message", nullptr},
    {143, sfPermanent, "unspecified TP-PID error", nullptr},
    {144, sfPermanent, "data coding scheme (alphabet) not supported", nullptr},
    {145, sfPermanent, "message class not supported", nullptr},
    {159, sfPermanent, "unspecified TP-DCS error", nullptr},
    {160, sfPermanent, "command cannot be actioned", nullptr},
    {161, sfPermanent, "command unsupported", nullptr},
    {175, sfPermanent, "unspecified TP-Command error", nullptr},
    {176, sfPermanent, "TPDU not supported", nullptr},
    {192, sfTemporary, "SC busy", "SMS-Zentrale beschäftigt"},
    {193, sfPermanent, "no SC subscription", "kein Vertrag mit der SMS-Zentrale"},
    {194, sfTemporary, "SC system failure", "SMS-Zentrale gestört"},
    {195, sfPermanent, "invalid SME address", "ungültige Zielnummer"},
    {196, sfPermanent, "destination SME barred", "Zielnummer gesperrt"},
    {197, sfPermanent, "SM rejected, duplicate SM", nullptr},
    {198, sfPermanent, "TP-VPF not supported", nullptr},
    {199, sfPermanent, "TP-VP not supported", nullptr},
    {208, sfTemporary, "SIM SMS storage full", "SIM-Speicher voll"},
    {209, sfPermanent, "no SMS storage capability in SIM", nullptr},
    {210, sfTemporary, "error in MS", "Fehler im Modem"},
    {211, sfTemporary, "memory capacity exceeded", "Speicher voll"},
    {212, sfTemporary, "SIM application toolkit busy", nullptr},
    {213, sfTemporary, "SIM data download error", nullptr},
    {255, sfTemporary, "unspecified error cause", nullptr},
    // GSM 07.05 3.2.5
    {300, sfPermanent, "ME failure", "Modem-Fehler"},
    {301, sfPermanent, "SMS service of ME reserved", nullptr},
    {302, sfPermanent, "operation not allowed", "Vorgang nicht erlaubt"},
    {303, sfPermanent, "operation not supported", "Vorgang nicht unterstützt"},
    {304, sfPermanent, "invalid PDU mode parameter", "ungültiger PDU-Parameter"},
    {305, sfPermanent, "invalid text mode parameter", nullptr},
    {310, sfTemporary, "SIM not inserted", "keine SIM-Karte"},
    {311, sfTemporary, "SIM PIN required", "SIM-PIN nötig"},
    {312, sfTemporary, "PH-SIM PIN required", nullptr},
    {313, sfTemporary, "SIM failure", "SIM-Fehler"},
    {314, sfTemporary, "SIM busy", "SIM beschäftigt"},
    {315, sfTemporary, "SIM wrong", nullptr},
    {316, sfTemporary, "SIM PUK required", "SIM-PUK nötig"},
    {317, sfTemporary, "SIM PIN2 required", nullptr},
    {318, sfTemporary, "SIM PUK2 required", nullptr},
    {320, sfTemporary, "memory failure", nullptr},
    {321, sfTemporary, "invalid memory index", nullptr},
    {322, sfTemporary, "memory full", "Speicher voll"},
    {330, sfTemporary, "SMSC address unknown", "Nummer der SMS-Zentrale unbekannt"},
    {331, sfTemporary, "no network service", "kein Netz"},
    {332, sfTemporary, "network timeout", "Netz antwortet nicht"},
    {340, sfTemporary, "no +CNMA acknowledgement expected", nullptr},
    {500, sfTemporary, "unknown error", "unbekannter Fehler"},
    // the makers' own, as modems commonly use them
    {512, sfTemporary, "manufacturer specific", nullptr},
    {513, sfTemporary, "manufacturer specific: not found", nullptr},
    {514, sfTemporary, "manufacturer specific: not allowed", nullptr},
    {515, sfTemporary, "manufacturer specific: memory full", nullptr},
};

// Binary search over SC_CMSCAUSES, so the table must stay sorted by Code with no code twice; an
// entry added out of order can be missed and then counts as unknown.
const TCMSCause* findCause(int aCode) {
  const auto found =
      std::lower_bound(std::begin(SC_CMSCAUSES), std::end(SC_CMSCAUSES), aCode,
                       [](const TCMSCause& aCause, int aWanted) { return aCause.Code < aWanted; });
  // lower_bound gives the first row whose code is not below aCode, which is a match only when the
  // codes are equal: for 2 it lands on the row of 8 and yields nullptr.
  return found != std::end(SC_CMSCAUSES) && found->Code == aCode ? found : nullptr;
}

// One TP-ST value of a status report with its name; reportStatusName scans the table linearly, so
// its order does not matter.
struct TReportStatus {
  int Status;
  const char* Name;
};

// TP-ST, GSM 03.40 9.2.3.15: 0..31 delivered (or will not be, for no fault), 32..63 the
// service centre still tries, 64..127 it gave up for good, 96..127 after temporary errors.
constexpr TReportStatus SC_REPORTSTATUSES[] = {
    {0, "short message received by the SME"},
    {1, "forwarded by the SC to the SME, delivery not confirmed"},
    {2, "short message replaced by the SC"},
    {32, "congestion"},
    {33, "SME busy"},
    {34, "no response from SME"},
    {35, "service rejected"},
    {36, "quality of service not available"},
    {37, "error in SME"},
    {64, "remote procedure error"},
    {65, "incompatible destination"},
    {66, "connection rejected by SME"},
    {67, "not obtainable"},
    {68, "quality of service not available"},
    {69, "no interworking available"},
    {70, "SM validity period expired"},
    {71, "SM deleted by originating SME"},
    {72, "SM deleted by SC administration"},
    {73, "SM does not exist"},
    {96, "congestion, the SC gave up"},
    {97, "SME busy, the SC gave up"},
    {98, "no response from SME, the SC gave up"},
    {99, "service rejected, the SC gave up"},
    {100, "quality of service not available, the SC gave up"},
    {101, "error in SME, the SC gave up"},
};

// The texts of classifySendFailure and of the sender that are no modem answer.
struct TFailureWords {
  // Must match, byte for byte, the literal texts written into TSendFailure::Text (those of
  // classifySendFailure among them), because sendFailureWords finds them by exact comparison; a
  // literal changed on one side only falls through to the text as it is.
  const char* Text;
  const char* Words;
};
constexpr TFailureWords SC_FAILUREWORDS[] = {
    {"no answer from the modem after the PDU",
     "keine Antwort des Modems nach der Übergabe – ob das Netz sie hat, ist ungewiss"},
    {"modem not active", "Modem nicht bereit"},
    {"the modem did not take the PDU", "das Modem hat die SMS nicht angenommen"},
    {"validity ended before it was sent", "Gültigkeit abgelaufen, bevor sie gesendet wurde"},
};

// Appends the cause name in parentheses, or leaves the text alone when the name is empty, as
// cmsErrorName gives for unknown codes: "+CMS ERROR: 1" with its table name becomes "+CMS ERROR: 1
// (unassigned (unallocated) number)".
std::string withName(const std::string& aText, const std::string& aName) {
  return aName.empty() ? aText : aText + " (" + aName + ")";
}

} // namespace

// Example: 302 is in the table and permanent, while 2, which falls between the rows 1 and 8, is
// not found and so is temporary.
TSendFailureClass cmsErrorClass(int aCode) {
  const TCMSCause* cause = findCause(aCode);
  return cause != nullptr ? cause->Class : sfTemporary;
}

std::string cmsErrorName(int aCode) {
  const TCMSCause* cause = findCause(aCode);
  return cause != nullptr ? cause->Name : "";
}

// The order of the checks decides the class: a PDU handed over with no answer at all is uncertain
// before anything else, because the network may already have it; only after that does a +CMS
// number count. Code starts as the driver's result and is replaced by the CMS number when there is
// one.
TSendFailure classifySendFailure(const TSMSSubmitResult& aResult) {
  TSendFailure failure;
  failure.Code = aResult.Result;
  if (aResult.HandedOver && aResult.Answer.empty()) {
    failure.Class = sfUncertain;
    failure.Text = "no answer from the modem after the PDU";
    return failure;
  }
  // Any CMSError of 0 or above is looked up; a 0, which is not in the table, therefore comes out
  // temporary with no name.
  if (aResult.CMSError >= 0) {
    failure.Code = aResult.CMSError;
    failure.Class = cmsErrorClass(aResult.CMSError);
    failure.Text =
        withName("+CMS ERROR: " + std::to_string(aResult.CMSError), cmsErrorName(aResult.CMSError));
    return failure;
  }
  // Results above ICSMSRESULT_WRONGANSWER are looked up in the same cause table; the modem's raw
  // answer is kept as the text, with the cause name appended when it is known.
  if (aResult.Result > ICSMSRESULT_WRONGANSWER) {
    // "ERROR <n>" of older modems: the same numbers
    failure.Class = cmsErrorClass(aResult.Result);
    failure.Text = withName(aResult.Answer, cmsErrorName(aResult.Result));
    return failure;
  }
  // Everything left is temporary; the text prefers "modem not active", then the modem's own
  // answer, then a fixed text.
  failure.Class = sfTemporary;
  if (aResult.Result == ICSMSRESULT_NOTACTIVE) {
    failure.Text = "modem not active";
  } else if (!aResult.Answer.empty()) {
    failure.Text = aResult.Answer;
  } else if (aResult.HandedOver) {
    failure.Text = "no answer from the modem after the PDU";
  } else {
    failure.Text = "the modem did not take the PDU";
  }
  return failure;
}

// Returned by value and built afresh on each call, so a caller may change its copy without
// affecting the others.
std::vector<std::chrono::milliseconds> defaultRetryPauses() {
  using namespace std::chrono;
  return {seconds(10), seconds(30), minutes(1), minutes(5), minutes(15)};
}

// Attempt counts below 1, including 0 and negatives, are treated as 1, and counts past the end of
// the list take the last entry: with the default list, 3 failed attempts give index 2 (one minute)
// and 7 give min(6, 4) = 4 (fifteen minutes).
std::chrono::milliseconds retryPause(const std::vector<std::chrono::milliseconds>& aPauses,
                                     int aFailedAttempts) {
  // Guards the size() - 1 below, which would wrap around to the largest size_t on an empty vector.
  if (aPauses.empty()) {
    return std::chrono::milliseconds(0);
  }
  const std::size_t index =
      std::min(static_cast<std::size_t>(std::max(aFailedAttempts, 1)) - 1, aPauses.size() - 1);
  return aPauses[index];
}

// A value not in the table, such as 3 or 80, gives the empty string.
std::string reportStatusName(int aStatus) {
  for (const TReportStatus& status : SC_REPORTSTATUSES) {
    if (status.Status == aStatus) {
      return status.Name;
    }
  }
  return "";
}

// aCode is used only for the table lookups. Exact matches of the fixed texts win first. Next,
// texts that start with "+CMS ERROR", and texts that start with "ERROR" and have a known code,
// become words plus " (Fehler n)". Any other text, such as a "+CME ERROR" answer, comes back
// unchanged.
std::string sendFailureWords(int aCode, const std::string& aText) {
  if (aText.empty()) {
    return {};
  }
  for (const TFailureWords& words : SC_FAILUREWORDS) {
    if (aText == words.Text) {
      return words.Words;
    }
  }
  // rfind from position 0 can match only at the start, so this is a prefix test.
  const bool cms = aText.rfind("+CMS ERROR", 0) == 0;
  const TCMSCause* cause = findCause(aCode);
  // A text that starts with "ERROR" is rewritten only when its code is in the table, so an unknown
  // "ERROR 7" keeps its own text; an unknown "+CMS ERROR" still gets words from its class.
  if (!cms && (cause == nullptr || aText.rfind("ERROR", 0) != 0)) {
    return aText;
  }
  const std::string number = " (Fehler " + std::to_string(aCode) + ")";
  // Example: a "+CMS ERROR: 1 ..." text with code 1 becomes "Nummer nicht vergeben (Fehler 1)".
  if (cause != nullptr && cause->Words != nullptr) {
    return cause->Words + number;
  }
  // Causes without words of their own, and CMS codes not in the table, fall back to their class:
  // 128 is permanent and gives "vom Netz endgültig abgelehnt (Fehler 128)", while an unknown 600
  // gives "vorübergehend nicht möglich (Fehler 600)".
  return (cmsErrorClass(aCode) == sfPermanent ? "vom Netz endgültig abgelehnt"
                                              : "vorübergehend nicht möglich") +
         number;
}
