/*
 * Implements the attribute values of an attributed document. Each attribute type keeps one typed
 * value, writes it as text with getValueAsText and reads such text back with parseValue, and
 * getContent joins the ID, the type name, the Base64 caption and that text into one field list.
 * Reads such as getValueAsInteger fall back to failRead in TAbstractAttribute, which throws
 * EAttributedDocument, and each type overrides only the reads it can convert to. Strings and
 * characters travel as Base64 of their UTF-8 bytes, numbers in decimal, bytes in hex, and a record
 * attribute as Base64 of its nested document's content.
 */
#include "common/Attributes.h"

#include "common/AttributeFactory.h"
#include "common/AttributedDocument.h"
#include "common/LanguageTools.h"
#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "common/UniCodeTools.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Wraps IDs, type names and offending texts in double quotes for the error messages below.
std::string quoted(const std::string& aText) {
  return "\"" + aText + "\"";
}

// An integer of a document: one leading "+" is allowed ("+-5" is no number).
template <typename TInt>
bool tryParseSignedInteger(const std::string& aText, TInt& aValue) {
  std::string_view text = aText;
  // Only the plus is stripped here; everything after it, including a leading minus, is left to
  // tryParseInteger.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return false;
    }
  }
  return tryParseInteger(text, aValue);
}

template <typename TInt>
TInt parseIntegerValue(const std::string& aText) {
  TInt value = 0;
  // Throws instead of returning a flag, so a caller's field is never assigned from bad text.
  if (!tryParseSignedInteger(aText, value)) {
    throw EAttributedDocument("'" + aText + "' is not a valid integer value");
  }
  return value;
}

// A decimal number with "." as separator, as the whole text; false for anything else.
bool tryParseDouble(const std::string& aText, double& aValue) {
  const char* begin = aText.data();
  const char* end = begin + aText.size();
  // std::from_chars takes no leading plus, so one is skipped by hand, and a minus right after it
  // is refused as in tryParseSignedInteger.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') {
      return false;
    }
  }
  // An empty text or a lone "+" is no number.
  if (begin == end) {
    return false;
  }
  const auto [stop, ec] = std::from_chars(begin, end, aValue, std::chars_format::general);
  // Both checks are needed: from_chars stops at the first character it cannot use, so "1.5x"
  // succeeds with stop before the x and is refused only by stop == end.
  return ec == std::errc() && stop == end;
}

// The general form with up to 15 significant digits: fixed-point when the value has at most
// 15 integer digits and is at least 0.00001 in magnitude, otherwise "<mantissa>E<exponent>".
std::string formatGeneral(double aValue) {
  // NaN, infinities and zero are handled first, because the digit scan below expects a text of the
  // form d.ddd...e±x.
  if (std::isnan(aValue)) {
    return "nan";
  }
  if (std::isinf(aValue)) {
    return aValue > 0 ? "INF" : "-INF";
  }
  if (aValue == 0.0) {
    return "0";
  }
  char buffer[64];
  // %.14e gives one digit before the point and 14 after, 15 significant digits in all, rounded;
  // for example 1234.5 becomes "1.23450000000000e+03".
  std::snprintf(buffer, sizeof buffer, "%.14e", aValue);
  std::string text(buffer);
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const std::size_t ePos = text.find('e');
  const int exponent = std::stoi(text.substr(ePos + 1));
  // The point is dropped: for that example digits is "123450000000000" with exponent 3.
  std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);
  // Trailing zeros carry no value and are removed, so the example becomes "12345"; at least one
  // digit is always kept.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      // The exponent gives the zeros after the point: 0.00012 has exponent -4, so "0." is followed
      // by three zeros and then "12".
      return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    // With exponent 3 there are 4 integer digits, so "12345" splits into "1234.5"; a shorter digit
    // string such as "12" with exponent 3 is padded to "1200".
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      return sign + digits + std::string(integerDigits - digits.size(), '0');
    }
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
  }
  // Outside that range, 1.5e20 gives "1.5E20" and 1e-6 gives "1E-6", with no plus sign and no
  // leading zeros in the exponent.
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) {
    mantissa += "." + digits.substr(1);
  }
  return sign + mantissa + "E" + std::to_string(exponent);
}

bool tryParseHexByte(char aHigh, char aLow, std::uint8_t& aValue) {
  // hexDigitValue is negative for a character that is no hex digit; aValue is written only when
  // both characters are valid.
  const int high = hexDigitValue(aHigh);
  const int low = hexDigitValue(aLow);
  if (high < 0 || low < 0) {
    return false;
  }
  aValue = static_cast<std::uint8_t>(high * 16 + low);
  return true;
}

// Base64 of the UTF-8 bytes of a text, and back; bytes that are no UTF-8 are read as Latin-1.
std::string encodeTextValue(const std::string& aText) {
  return encodeBase64Bytes(aText);
}

std::string decodeTextValue(const std::string& aText) {
  return codePointsToUtf8(utf8ToCodePoints(decodeBase64Bytes(aText)));
}

} // namespace

// ---- TAbstractAttribute ----

TAbstractAttribute::TAbstractAttribute(std::string aTypeName, TAttributeType aType)
    : fAttributeType(aType), fAttributeTypeName(std::move(aTypeName)) {}

TAbstractAttribute::~TAbstractAttribute() = default;

// The result has the form ID;type;caption;value; with a closing semicolon, the caption in Base64
// and the value in the form the subclass gives through getValueAsText.
std::string TAbstractAttribute::getContent() const {
  return fAttributeID + ";" + fAttributeTypeName + ";" + encodeBase64(fAttributeCaption) + ";" +
         getValueAsText() + ";";
}

std::string TAbstractAttribute::getTypeAsText() const {
  return fAttributeTypeName;
}

TAttributeType TAbstractAttribute::getType() const {
  return fAttributeType;
}

// Every unsupported read ends here, and the call never returns; the message names the attribute,
// the requested kind and the attribute's own type.
void TAbstractAttribute::failRead(const char* aRequested) const {
  throw EAttributedDocument("Das Attribut " + quoted(fAttributeID) + " kann nich als " +
                            quoted(aRequested) + " zurückgeliefert werden, es ist vom Typ " +
                            quoted(fAttributeTypeName) + ".");
}

// These base versions only throw, so a type supports exactly the reads it overrides.
std::string TAbstractAttribute::getValueAsString() const {
  failRead("string");
}

std::int32_t TAbstractAttribute::getValueAsInteger() const {
  failRead("int");
}

std::int64_t TAbstractAttribute::getValueAsInt64() const {
  failRead("long");
}

double TAbstractAttribute::getValueAsDouble() const {
  failRead("double");
}

bool TAbstractAttribute::getValueAsBoolean() const {
  failRead("bool");
}

TDateTime TAbstractAttribute::getValueAsDateTime() const {
  failRead("datetime");
}

std::uint8_t TAbstractAttribute::getValueAsByte() const {
  failRead("byte");
}

TAttributesByteArray TAbstractAttribute::getValueAsBytes() const {
  failRead("bytes");
}

TAttributedDocument& TAbstractAttribute::getValueAsRecord() {
  failRead("struct");
}

const TAttributedDocument& TAbstractAttribute::getValueAsRecord() const {
  // The const overload calls the non-const one, so a record type's override serves both, and every
  // other type throws in the same way.
  return const_cast<TAbstractAttribute*>(this)->getValueAsRecord();
}

// ---- text and character attributes ----

std::string TStringAttribute::getValueAsText() const {
  // The Base64 alphabet has no semicolon, so the value cannot split the field list of getContent.
  return encodeTextValue(fValue);
}

void TStringAttribute::parseValue(const std::string& aText) {
  fValue = decodeTextValue(aText);
}

std::string TStringAttribute::getValueAsString() const {
  return fValue;
}

std::int32_t TStringAttribute::getValueAsInteger() const {
  std::int32_t value = 0;
  // Text such as "-7" or "+42" converts; any other text makes the read fail in the same way as an
  // unsupported read.
  if (!tryParseSignedInteger(fValue, value)) {
    failRead("int");
  }
  return value;
}

std::int64_t TStringAttribute::getValueAsInt64() const {
  std::int64_t value = 0;
  if (!tryParseSignedInteger(fValue, value)) {
    failRead("long");
  }
  return value;
}

double TStringAttribute::getValueAsDouble() const {
  double value = 0;
  if (!tryParseDouble(fValue, value)) {
    failRead("double");
  }
  return value;
}

std::string TCharAttribute::getValueAsText() const {
  // The character is first written as UTF-8 and then encoded exactly like a string value.
  return encodeTextValue(getValueAsString());
}

void TCharAttribute::parseValue(const std::string& aText) {
  const std::u32string characters = utf8ToCodePoints(decodeTextValue(aText));
  // The decoded text must hold exactly one code point: "" and "ab" are refused, while a multi-byte
  // character such as ä counts as one.
  if (characters.size() != 1) {
    throw EAttributedDocument(notOneCharacterMessage(aText));
  }
  fValue = characters[0];
}

std::string TCharAttribute::notOneCharacterMessage(const std::string& aText) const {
  return "Der Wert " + quoted(aText) + " ist kein einzelnes Zeichen.";
}

std::string TWideCharAttribute::notOneCharacterMessage(const std::string& aText) const {
  return "Der Wert " + quoted(aText) + " ist kein einzelnes Unicode-Zeichen.";
}

std::string TCharAttribute::getValueAsString() const {
  std::string text;
  appendUtf8(text, fValue);
  return text;
}

std::int32_t TCharAttribute::getValueAsInteger() const {
  std::int32_t value = 0;
  // The character is read as text, so '7' gives 7.
  if (!tryParseSignedInteger(getValueAsString(), value)) {
    failRead("int");
  }
  return value;
}

std::int64_t TCharAttribute::getValueAsInt64() const {
  std::int64_t value = 0;
  if (!tryParseSignedInteger(getValueAsString(), value)) {
    failRead("long");
  }
  return value;
}

double TCharAttribute::getValueAsDouble() const {
  double value = 0;
  if (!tryParseDouble(getValueAsString(), value)) {
    failRead("double");
  }
  return value;
}

// ---- whole numbers ----

std::string TIntegerAttribute::getValueAsText() const {
  return std::to_string(fValue);
}

void TIntegerAttribute::parseValue(const std::string& aText) {
  // Malformed text throws before fValue is assigned, so the old value stays.
  fValue = parseIntegerValue<std::int32_t>(aText);
}

std::string TIntegerAttribute::getValueAsString() const {
  return std::to_string(fValue);
}

std::int32_t TIntegerAttribute::getValueAsInteger() const {
  return fValue;
}

std::int64_t TIntegerAttribute::getValueAsInt64() const {
  return fValue;
}

double TIntegerAttribute::getValueAsDouble() const {
  return fValue;
}

std::string TInt64Attribute::getValueAsText() const {
  return std::to_string(fValue);
}

void TInt64Attribute::parseValue(const std::string& aText) {
  fValue = parseIntegerValue<std::int64_t>(aText);
}

std::string TInt64Attribute::getValueAsString() const {
  return std::to_string(fValue);
}

std::int32_t TInt64Attribute::getValueAsInteger() const {
  // Keeps only the low 32 bits in two's complement: 4294967297 gives 1, and 2147483648 gives
  // -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(fValue)));
}

std::int64_t TInt64Attribute::getValueAsInt64() const {
  return fValue;
}

double TInt64Attribute::getValueAsDouble() const {
  // Beyond 2^53 not every integer is a double, so the nearest double is returned.
  return static_cast<double>(fValue);
}

// ---- floating point ----

std::string TDoubleAttribute::getValueAsText() const {
  return formatGeneral(fValue);
}

void TDoubleAttribute::parseValue(const std::string& aText) {
  double value = 0;
  // Unlike the other types, unreadable text does not throw but stores NaN, which getValueAsText
  // then writes as "nan".
  fValue = tryParseDouble(aText, value) ? value : std::numeric_limits<double>::quiet_NaN();
}

std::string TDoubleAttribute::getValueAsString() const {
  return formatGeneral(fValue);
}

std::int32_t TDoubleAttribute::getValueAsInteger() const {
  // The bounds are exact doubles, so the comparison decides before any cast.
  if (!std::isfinite(fValue) || std::trunc(fValue) != fValue || fValue < -2147483648.0 ||
      fValue > 2147483647.0) {
    failRead("int");
  }
  return static_cast<std::int32_t>(fValue);
}

// The upper bound 2^63 is excluded because 2^63-1 has no exact double, so the largest accepted
// value is the last double below 2^63.
std::int64_t TDoubleAttribute::getValueAsInt64() const {
  if (!std::isfinite(fValue) || std::trunc(fValue) != fValue || fValue < -9223372036854775808.0 ||
      fValue >= 9223372036854775808.0) {
    failRead("long");
  }
  return static_cast<std::int64_t>(fValue);
}

double TDoubleAttribute::getValueAsDouble() const {
  return fValue;
}

// ---- truth value ----

std::string TBooleanAttribute::getValueAsText() const {
  // parseValue reads both forms back, since any nonzero finite number counts as true.
  return fValue ? "-1" : "0";
}

void TBooleanAttribute::parseValue(const std::string& aText) {
  // true and false match in any letter case; any other text must be a finite number, so "-1" or
  // "2.5" give true and "0" gives false.
  const std::string lower = lowerAscii(aText);
  if (lower == "true") {
    fValue = true;
    return;
  }
  if (lower == "false") {
    fValue = false;
    return;
  }
  double number = 0;
  // Infinity and NaN come out of the number parse but are refused here.
  if (!tryParseDouble(aText, number) || !std::isfinite(number)) {
    throw EAttributedDocument("'" + aText + "' is not a valid boolean value");
  }
  fValue = number != 0.0;
}

std::string TBooleanAttribute::getValueAsString() const {
  // The string form spells the value out, unlike the numeric text form.
  return fValue ? "True" : "False";
}

std::int32_t TBooleanAttribute::getValueAsInteger() const {
  return fValue ? 1 : 0;
}

bool TBooleanAttribute::getValueAsBoolean() const {
  return fValue;
}

// ---- date and time ----

std::string TDateTimeAttribute::getValueAsText() const {
  // A value at exactly midnight is written as a date only; the longer format has no field for
  // milliseconds.
  const char* format = fValue.millisecondOfDay() == 0 ? "dd.MM.yyyy" : "dd.MM.yyyy hh:mm:ss";
  return formatDateTime(format, fValue, DefaultAttributeFormatSettings());
}

void TDateTimeAttribute::parseValue(const std::string& aText) {
  TDateTime value;
  // Parsing uses the same format settings as getValueAsText, and fValue changes only when parsing
  // succeeds.
  if (!tryStrToDateTime(aText, value, DefaultAttributeFormatSettings())) {
    throw EAttributedDocument("'" + aText + "' is not a valid date and time");
  }
  fValue = value;
}

std::string TDateTimeAttribute::getValueAsString() const {
  return getValueAsText();
}

double TDateTimeAttribute::getValueAsDouble() const {
  return fValue.value();
}

TDateTime TDateTimeAttribute::getValueAsDateTime() const {
  return fValue;
}

// ---- bytes ----

std::string TByteAttribute::getValueAsText() const {
  // A single byte becomes exactly two hex digits, the only length parseValue accepts.
  return encodeHexBytes(std::string(1, static_cast<char>(fValue)));
}

void TByteAttribute::parseValue(const std::string& aText) {
  std::uint8_t value = 0;
  // Texts such as "F", "0FF" or "G1" throw.
  if (aText.size() != 2 || !tryParseHexByte(aText[0], aText[1], value)) {
    throw EAttributedDocument("'" + aText + "' is not a valid byte value");
  }
  fValue = value;
}

std::string TByteAttribute::getValueAsString() const {
  // Decimal, not hex: 0xFF reads as "255".
  return std::to_string(fValue);
}

std::int32_t TByteAttribute::getValueAsInteger() const {
  return fValue;
}

double TByteAttribute::getValueAsDouble() const {
  return fValue;
}

std::uint8_t TByteAttribute::getValueAsByte() const {
  return fValue;
}

std::string TBytesAttribute::getValueAsText() const {
  return encodeHexBytes(std::string(fValue.begin(), fValue.end()));
}

void TBytesAttribute::parseValue(const std::string& aText) {
  // Every byte takes two hex digits, so an odd length is refused before any parsing.
  if (aText.size() % 2 != 0) {
    throw EAttributedDocument("Das Byte-Array für Attribut " + quoted(getAttributeID()) +
                              " hat eine falsche Länge, ist ungerade.");
  }
  TAttributesByteArray bytes(aText.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first bad pair throws and leaves fValue as it was, because fValue is replaced only after
    // the whole loop.
    if (!tryParseHexByte(aText[2 * i], aText[2 * i + 1], bytes[i])) {
      throw EAttributedDocument("Das Byte-Array-Element " + quoted(aText.substr(2 * i, 2)) +
                                " in Attribut " + quoted(getAttributeID()) +
                                " ist keine gültige Zahl.");
    }
  }
  fValue = std::move(bytes);
}

std::string TBytesAttribute::getValueAsString() const {
  return getValueAsText();
}

TAttributesByteArray TBytesAttribute::getValueAsBytes() const {
  return fValue;
}

// ---- nested document ----

TRecordAttribute::TRecordAttribute(std::string aTypeName, TAttributeType aType)
    : TAbstractAttribute(std::move(aTypeName), aType),
      fValue(std::make_unique<TAttributedDocument>()) {}

TRecordAttribute::~TRecordAttribute() = default;

std::string TRecordAttribute::getValueAsText() const {
  // The constructor always creates the nested document, so fValue is set for every read; its
  // content is Base64-encoded so that it fits in one field of the outer content.
  return encodeBase64(fValue->getContent());
}

void TRecordAttribute::parseValue(const std::string& aText) {
  // The same document object is kept and refilled, so a reference obtained from getValueAsRecord
  // still refers to it.
  fValue->setContent(decodeBase64(aText));
}

std::string TRecordAttribute::getValueAsString() const {
  // Unlike getValueAsText, this returns the nested content without Base64.
  return fValue->getContent();
}

TAttributedDocument& TRecordAttribute::getValueAsRecord() {
  return *fValue;
}
