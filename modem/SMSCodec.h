#pragma once

#include "common/DateTime.h"
#include "modem/SMSStatusReport.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by the encoders for a text that cannot be sent (a character without a GSM code, a
// text longer than one SMS) and by the decoder for a PDU that is not a readable SMS-DELIVER.
class ESMSCodecError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Raised by EncodeSMSParts for a text that needs more parts than the caller allows.
class ESMSTooManyParts : public ESMSCodecError {
public:
  ESMSTooManyParts(int aPartsNeeded, int aMaxParts);
  int partsNeeded() const { return fPartsNeeded; }
  int maxParts() const { return fMaxParts; }

private:
  int fPartsNeeded;
  int fMaxParts;
};

// Parts of one text sent as a concatenated SMS, unless the caller says otherwise.
inline constexpr int IC_DEFAULTMAXSMSPARTS = 6;
// The most parts a concatenated SMS can have: its part count is one octet.
inline constexpr int IC_MAXSMSPARTS = 255;

// The concatenation element of a user data header: which message a part belongs to and
// where it goes. Total is 0 for an SMS that is not a part of a longer one.
struct TSMSConcatInfo {
  int Reference = 0;          // 0..255, or 0..65535 with WideReference
  bool WideReference = false; // the 16-bit reference element (08) rather than the 8-bit one (00)
  int Total = 0;              // parts of the whole message, 1..255
  int Number = 0;             // this part, 1..Total

  bool isPart() const { return Total > 0; }
  bool operator==(const TSMSConcatInfo&) const = default;
};

// What an SMS-SUBMIT asks of the network besides its text. The default asks nothing: the
// units are those of the plain encoders.
struct TSMSSubmitOptions {
  // TP-SRR: the network sends an SMS-STATUS-REPORT once the SMS reached the phone (or failed).
  bool StatusReport = false;
  // TP-VP in the relative format: how long the service centre keeps trying; 0 none.
  int ValidityMinutes = 0;
  // A flash SMS: the data coding of a text (GSM 7-bit or UCS2) names message class 0, which
  // the phone shows at once without storing it. Data units keep their coding.
  bool Flash = false;
};

// The relative TP-VP octet for a period of aMinutes (at least 1): the shortest period the
// octet can state that is not shorter. Steps: 5 minutes up to 12 hours (0..143), 30 minutes
// up to 24 hours (144..167), days up to 30 days (168..196), weeks up to 63 weeks (197..255).
// Examples: 1 gives 0 (5 minutes), 1440 gives 167 (24 hours), 10080 gives 173 (7 days).
int relativeValidityPeriod(int aMinutes);

// Everything DecodeSMSFull reads from one unit.
struct TSMSDecoded {
  bool Submit = false; // an SMS-SUBMIT (as the gateway sends them); else an SMS-DELIVER
  // DELIVER: the originator; SUBMIT: the destination. Digits without "+", or the text of an
  // alphanumeric address.
  std::string Address;
  // 7-bit and UCS2: the text as UTF-8; 8-bit: the user data as hex digits. Without the user
  // data header in every alphabet.
  std::string Message;
  int Alphabet = 0; // 0 7-bit, 1 8-bit data, 2 UCS2
  // DELIVER: the service-centre time stamp as the network gave it (its zone not applied), to
  // the second; SUBMIT: 0.
  TDateTime TimeStamp;
  std::string Header; // the user data header as hex digits, its length octet first; or empty
  TSMSConcatInfo Concat;
};

// A service-centre time stamp as the four-entry decoder writes it: "yyyy.MM.dd hh:mm:ss".
std::string smsTimeStampText(TDateTime aTimeStamp);

// The SMS PDU codec: SMS-SUBMIT units for text, binary and WAP-push data, and the reading of
// received SMS-DELIVER units. No state of its own: the lookup tables are process-wide and only
// read after construction, so one codec serves several threads at once.
class TSMSCODEC {
public:
  static constexpr int Nono = -1;

  TSMSCODEC();

  // Destinations are numbers without a leading "+". Data are hex digits.
  std::string EncodeSMS(const std::string& StrTujuan, const std::string& StrPesan) const;
  std::string EncodeSMSBinary(const std::string& StrTujuan, const std::string& StrPesan) const;
  std::string EncodeSMSPush(const std::string& StrTujuan, const std::string& StrPesan) const;

  // A text of any length and any characters as one or more SMS-SUBMIT PDUs, in part order.
  // A text that the GSM 7-bit alphabet (with its extension table) carries exactly goes in
  // 7-bit, any other in UCS2 (UTF-16, characters beyond U+FFFF as surrogate pairs). Up to 160
  // septets or 70 UCS2 code units it is one SMS without a header, the same PDU as EncodeSMS
  // gives for a 7-bit text. A longer text becomes a concatenated SMS: each part carries the
  // concatenation element with the 8-bit aReference, the part count and its number (1..n),
  // and holds up to 153 septets or 67 code units; an escape pair or a surrogate pair is never
  // split between two parts. aMaxParts (taken as 1..IC_MAXSMSPARTS) limits the parts; a text
  // that needs more raises ESMSTooManyParts. The caller chooses a new aReference per message.
  std::vector<std::string> EncodeSMSParts(const std::string& StrTujuan, const std::string& StrPesan,
                                          std::uint8_t aReference,
                                          int aMaxParts = IC_DEFAULTMAXSMSPARTS) const;
  // The same parts, each asking what aOptions asks (status report, validity period).
  std::vector<std::string> EncodeSMSParts(const std::string& StrTujuan, const std::string& StrPesan,
                                          std::uint8_t aReference, int aMaxParts,
                                          const TSMSSubmitOptions& aOptions) const;
  // Binary and WAP-push units asking what aOptions asks.
  std::string EncodeSMSBinary(const std::string& StrTujuan, const std::string& StrPesan,
                              const TSMSSubmitOptions& aOptions) const;
  std::string EncodeSMSPush(const std::string& StrTujuan, const std::string& StrPesan,
                            const TSMSSubmitOptions& aOptions) const;

  // Four entries: originator, message, alphabet ("0" 7-bit, "1" 8-bit data, "2" UCS2) and
  // the service-centre time stamp "yyyy.MM.dd hh:mm:ss". Never reads past StrSMS.
  std::vector<std::string> DecodeSMS(const std::string& StrSMS) const;

  // The fields of an SMS-DELIVER, or of an SMS-SUBMIT (message type 01 in the first octet),
  // with the user data header taken apart: the message leaves out the header (and the fill
  // bits after it in 7-bit) and Concat tells whether the unit is one part of a longer SMS
  // (8-bit and 16-bit references). The data coding scheme is read by its coding groups.
  // Raises ESMSCodecError as DecodeSMS does.
  TSMSDecoded DecodeSMSFull(const std::string& StrSMS) const;

  // Whether a PDU read from the modem is an SMS-STATUS-REPORT (message type 10 in its first
  // octet) rather than a received SMS. False for a PDU too short or garbled to tell.
  static bool IsStatusReport(const std::string& StrPDU);
  // The fields of an SMS-STATUS-REPORT (service-centre address first, as the modem lists it):
  // TP-MR, TP-RA ("+" in front of an international number), TP-SCTS and TP-DT turned into UTC
  // by their time zones, TP-ST. Fields after TP-ST are not read. Raises ESMSCodecError for a
  // unit of another type, a field that is not hex or a time stamp that is no date.
  //   "0791947101670000" "06" "2A" "0C91947111325476" "62303121430040" "62303121531040" "00"
  //   gives reference 42, "+491711234567", 2026-03-13 11:34:00 and 11:35:01 UTC, status 0.
  TSMSStatusReport DecodeStatusReport(const std::string& StrPDU) const;

  std::string ASCII2PDU7BIT(const std::string& StrASCII) const;
  std::string PDU7BIT2ASCII(const std::string& StrPDU, int PanjangUDH, int PanjangData) const;
  std::string PDU16BIT2ASCII(const std::string& StrPDU, int PanjangUDH, int PanjangData) const;
  std::string PDU8BIT2Data(const std::string& StrPDU, int PanjangUDH, int PanjangData) const;

  static std::string Binerkan(int Angka);
  static long long Bin2Long(const std::string& StrBiner);
};

// How TSMSCODEC::EncodeSMSParts sends a text, without encoding it: the SMS it takes (however
// many; 1 for the empty text) and whether it goes in UCS2 rather than the 7-bit alphabet.
struct TSMSTextSize {
  int Parts = 1;
  bool UCS2 = false;
};
TSMSTextSize measureSMSText(const std::string& aText);
