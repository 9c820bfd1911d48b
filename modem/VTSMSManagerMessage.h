#pragma once

#include "common/DateTime.h"
#include "modem/SMSCodec.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

// The kind of an SMS record. A received message carries the alphabet number of its coding
// (0 text, 1 8-bit data, 2 UCS2 text); every value other than 1 counts as text.
enum TVTSMSManagerMessageType : std::uint8_t {
  VTSMSMMT_TEXT = 0,
  VTSMSMMT_DATA = 1,
};

// Result codes of the send, read and delete operations; a send may also return a positive
// error number reported by the modem.
inline constexpr int ICSMSRESULT_OK = 0;
inline constexpr int ICSMSRESULT_UNKNOWNERROR = 1;
inline constexpr int ICSMSRESULT_UNKNOWNMODEMERROR = 2;
inline constexpr int ICSMSRESULT_NOTACTIVE = 3;
inline constexpr int ICSMSRESULT_WRONGANSWER = 4;
inline constexpr int IC_DEFAULTSMSRECEIVECHECKINTERVALL = 60000;
inline constexpr int IC_DEFAULTSMSMEMORYSIZE = 10;
// Between the PDUs of the parts of a long SMS in one record's MessageDataPDU (part order).
inline constexpr const char* SC_SMSPARTSEPARATOR = " ";

// The record of one SMS, sent or received: a copyable value (copies share the decoded unit). Its
// stream form is the content of the ".kvsms" message files: nine "name=value" lines ended by CR LF,
// written in the Windows-1252 code page without a byte-order mark; a text with characters beyond
// U+00FF is written in UTF-8 behind its byte-order mark instead, its "message=" line being the
// Base64 of the UTF-8 bytes.
class TVTSMSManagerMessage {
public:
  // The other party, also the sender of a received SMS: the files' "recipient=" line holds both.
  const std::string& getRecipient() const { return fRecipient; }
  void setRecipient(std::string aValue) { fRecipient = std::move(aValue); }
  const std::string& getTheMessage() const { return fMessage; }
  void setTheMessage(std::string aValue) { fMessage = std::move(aValue); }
  const std::string& getMessageDataPDU() const { return fMessageDataPDU; }
  void setMessageDataPDU(std::string aValue) { fMessageDataPDU = std::move(aValue); }
  int getMessageIndex() const { return fMessageIndex; }
  void setMessageIndex(int aValue) { fMessageIndex = aValue; }
  int getMessageState() const { return fMessageState; }
  void setMessageState(int aValue) { fMessageState = aValue; }
  int getMessageLength() const { return fMessageLength; }
  void setMessageLength(int aValue) { fMessageLength = aValue; }
  TVTSMSManagerMessageType getMessageType() const { return fMessageType; }
  void setMessageType(TVTSMSManagerMessageType aValue) { fMessageType = aValue; }
  TDateTime getMessageTimestamp() const { return fMessageTimestamp; }
  void setMessageTimestamp(TDateTime aValue) { fMessageTimestamp = aValue; }
  // A received SMS: the unit as the driver decoded it from MessageDataPDU, so that whoever
  // handles the record reads its header (a part of a long SMS) without decoding it again.
  // Null for sent SMS, for a PDU that could not be decoded and for records read from files.
  const TSMSDecoded* getDecoded() const { return fDecoded.get(); }
  void setDecoded(TSMSDecoded aValue) {
    fDecoded = std::make_shared<const TSMSDecoded>(std::move(aValue));
  }

  // The record of a received SMS from its decoded unit: the sender, the text (8-bit data as
  // hex digits with the header's digits in front, as the modem holds them), the alphabet as
  // the type and the service-centre time stamp; the PDU and the decoded unit are kept.
  static TVTSMSManagerMessage fromDecoded(TSMSDecoded aDecoded, std::string aPDU);

  // The modem's store that holds a received message ("SM", "ME", ...); empty for the store the
  // driver reads, or for one that was handed over without being stored. Not in the stream form.
  const std::string& getMessageStorage() const { return fMessageStorage; }
  void setMessageStorage(std::string aValue) { fMessageStorage = std::move(aValue); }

  // The gateway's modem that received the message: its configured name and its identity (the
  // IMEI it answered, or its name where it gave none); empty when not known (records read
  // from files, sent SMS). Not in the stream form.
  const std::string& getModemName() const { return fModemName; }
  const std::string& getModemIdentity() const { return fModemIdentity; }
  void setModem(std::string aName, std::string aIdentity) {
    fModemName = std::move(aName);
    fModemIdentity = std::move(aIdentity);
  }

  // Writes the nine lines; does nothing without a stream.
  void saveToStream(std::ostream* aStream) const;
  // Reads the lines back (Windows-1252, or UTF-8 / UTF-16 with their byte-order marks); names
  // compare without regard to case, a missing or unreadable value gives its default. Returns
  // false, leaving the record as it was, for a text cut short or one without the recipient
  // and message lines. Never throws.
  bool loadFromStream(std::istream* aStream);

  // The stream form as text, and reading it back from bytes.
  std::string toStreamText() const;
  bool fromStreamBytes(const std::string& aBytes);

private:
  std::string fRecipient;
  std::string fMessage;
  std::string fMessageDataPDU;
  int fMessageIndex = -1;
  int fMessageState = -1;
  int fMessageLength = -1;
  TVTSMSManagerMessageType fMessageType = VTSMSMMT_TEXT;
  TDateTime fMessageTimestamp;
  std::shared_ptr<const TSMSDecoded> fDecoded; // shared by copies, never changed
  std::string fMessageStorage;
  std::string fModemName;
  std::string fModemIdentity;
};
