/*
 * Holds an ordered list of owned attributes whose IDs are unique when case is ignored, and turns
 * them into and out of a line-based text. When parsed, each line reads ID;type;Base64
 * caption;value, and the type name picks the attribute class from the default factory. Copying,
 * record attributes and loading all go through this text with getContent and setContent. The
 * binary stream form wraps the same text as a tag, a 32-bit count of UTF-16 code units and the
 * units themselves, low byte first. IDs are matched by sameID, which folds ASCII and Latin-1
 * letters on their UTF-8 bytes.
 */
#include "common/AttributedDocument.h"

#include "common/AttributeFactory.h"
#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace {

// Written before every saved document and compared byte for byte on load. A stream that does not
// start with these bytes is refused.
constexpr char SC_STREAMTAG[] = {'a', 0, 't', 0, 't', 0, 'd', 0, 'o', 0, 'c', 0};
constexpr std::size_t IC_STREAMTAGSIZE = sizeof SC_STREAMTAG;
// Texts are read from a stream in pieces of this many code units, so that a count that the
// stream cannot back is found out before much memory is taken.
constexpr std::size_t IC_STREAMREADPIECE = std::size_t{64} * 1024;

std::string quoted(const std::string& aText) {
  return "\"" + aText + "\"";
}

// Letters of ASCII and Latin-1 compare without regard to case. Works on the UTF-8 bytes: a
// Latin-1 letter is 0xC3 followed by 0x80..0x9E (upper case) or 0xA0..0xBE (lower case).
unsigned char foldByte(unsigned char aPrevious, unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return static_cast<unsigned char>(c + 0x20);
  }
  // A byte after 0xC3 in 0x80..0x9E moves up by 0x20, so 0x84 becomes 0xA4. The byte 0x97 is kept
  // as is, and so is every byte that does not follow 0xC3.
  if (aPrevious == 0xC3 && c >= 0x80 && c <= 0x9E && c != 0x97) {
    return static_cast<unsigned char>(c + 0x20);
  }
  return c;
}

// The bytes are compared pairwise, and a pair only has to fold alike when the two bytes differ.
// "Name" and "NAME" match, but "Name" and "Names" fail on length alone.
bool sameID(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false; // folding keeps the length of every letter it folds
  }
  unsigned char previous = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // Both bytes are folded using the same previous byte, so a 0xC3 that starts only one of the
    // two strings cannot make them match.
    if (ca != cb && foldByte(previous, ca) != foldByte(previous, cb)) {
      return false;
    }
    previous = ca; // equal to cb, or both fold alike and so are no lead byte
  }
  return true;
}

std::string parseFailure(const std::string& aDetail) {
  return "Fehler beim Parsen eines Attributes: " + aDetail;
}

// The line is -1 when the ID comes from an add call rather than from parsed text.
std::string existsAlready(const std::string& aID, int aLine) {
  return "Attribut " + quoted(aID) + " in Zeile " + std::to_string(aLine) + " existiert bereits";
}

// Lines at CR LF, CR or LF; a final line break makes no extra line.
std::vector<std::string> splitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < aText.size()) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(aText.substr(start, i - start));
      i += (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < aText.size()) {
    lines.push_back(aText.substr(start));
  }
  return lines;
}

// Fields at every ";"; a final ";" makes no extra empty field.
std::vector<std::string> splitFields(const std::string& aLine) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < aLine.size()) {
    const std::size_t end = aLine.find(';', start);
    if (end == std::string::npos) {
      fields.push_back(aLine.substr(start));
      break;
    }
    fields.push_back(aLine.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Returns true only when exactly aSize bytes arrived, so a stream that ends early counts as a
// failure.
bool readBytes(std::istream& aStream, char* aBuffer, std::size_t aSize) {
  aStream.read(aBuffer, static_cast<std::streamsize>(aSize));
  return static_cast<std::size_t>(aStream.gcount()) == aSize;
}

} // namespace

TAttributedDocument::TAttributedDocument() = default;

// The copy is made by writing the source as text and parsing it again, so the copy owns new
// attribute objects and keeps only what getContent and parseValue carry over.
TAttributedDocument::TAttributedDocument(const TAttributedDocument& aSource) {
  setContent(aSource.getContent());
}

TAttributedDocument& TAttributedDocument::operator=(const TAttributedDocument& aSource) {
  if (this != &aSource) {
    setContent(aSource.getContent());
  }
  return *this;
}

TAttributedDocument::~TAttributedDocument() {
  clear();
}

// Every attribute's text ends with CR LF, so an empty document gives an empty string, and
// splitLines does not turn the final break into an extra line.
std::string TAttributedDocument::getContent() const {
  std::string text;
  for (const auto& attribute : fAttributes) {
    text += attribute->getContent();
    text += "\r\n";
  }
  return text;
}

// The old content is cleared first, so after an exception the document holds only the lines parsed
// before the bad one. Lines with an unknown type are skipped unless fReportInvalidAttributes is
// set, but a duplicate ID always throws. Reported line numbers count from 0.
void TAttributedDocument::setContent(const std::string& aText) {
  clear();
  const std::vector<std::string> lines = splitLines(aText);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int line = static_cast<int>(i);
    std::unique_ptr<TAbstractAttribute> attribute = parseAttribute(lines[i]);
    if (!attribute) {
      if (fReportInvalidAttributes) {
        throw EAttributedDocument("Ungültiges Attribut in Zeile " + std::to_string(line));
      }
      continue;
    }
    if (existsAttributeID(attribute->getAttributeID())) {
      throw EAttributedDocument(existsAlready(attribute->getAttributeID(), line));
    }
    fAttributes.push_back(std::move(attribute));
  }
}

std::unique_ptr<TAbstractAttribute>
TAttributedDocument::getAttributeInstanceByTypeName(const std::string& aTypeName) const {
  return DefaultAttributeFactory().getInstance(aTypeName);
}

// Field 0 is the ID, field 1 the type, field 2 the Base64 caption and field 3 the value. Missing
// fields become empty and fields after the fourth are ignored. For example "Count;int;;5" gives ID
// Count, type int, an empty caption and the value "5".
std::unique_ptr<TAbstractAttribute>
TAttributedDocument::parseAttribute(const std::string& aAttributeText) const {
  const std::vector<std::string> fields = splitFields(aAttributeText);
  if (fields.size() < 2) {
    throw EAttributedDocument(parseFailure("Ungültige Anzahl Textteile"));
  }
  const std::string& id = fields[0];
  const std::string caption = fields.size() > 2 ? fields[2] : std::string();
  const std::string value = fields.size() > 3 ? fields[3] : std::string();

  std::unique_ptr<TAbstractAttribute> attribute = getAttributeInstanceByTypeName(fields[1]);
  // This check comes before the ID check, so a line with an unknown type and an empty ID gives
  // nullptr rather than an exception.
  if (!attribute) {
    return nullptr;
  }
  if (id.empty()) {
    throw EAttributedDocument(parseFailure("Ungültige AttributeID " + quoted(id)));
  }
  attribute->setAttributeID(id);
  attribute->setAttributeCaption(decodeBase64(caption));
  // Any exception from the value parser is turned into EAttributedDocument, keeping its message in
  // quotes.
  try {
    attribute->parseValue(value);
  } catch (const std::exception& e) {
    throw EAttributedDocument(parseFailure("Ungültiger Attributwert " + quoted(e.what())));
  }
  return attribute;
}

// The match is by ID, not by object, so another object with the same ID in a different case also
// counts.
bool TAttributedDocument::existsAttribute(const TAbstractAttribute* aAttribute) const {
  return aAttribute != nullptr && existsAttributeID(aAttribute->getAttributeID());
}

bool TAttributedDocument::existsAttributeID(const std::string& aAttributeID) const {
  return findID(aAttributeID) != fAttributes.end();
}

// The duplicate check runs before the format check, so a taken ID is reported as existing even if
// it would also be invalid.
void TAttributedDocument::checkNewAttributeID(const std::string& aAttributeID) const {
  if (existsAttributeID(aAttributeID)) {
    throw EAttributedDocument(existsAlready(aAttributeID, -1));
  }
  // An ID that is empty or holds a separator would give a line that cannot be read back.
  if (aAttributeID.empty() || aAttributeID.find_first_of(";\r\n") != std::string::npos) {
    throw EAttributedDocument("Ungültige AttributeID " + quoted(aAttributeID));
  }
}

// The parameter is a reference, so when checkNewAttributeID throws, the caller's pointer still
// owns the attribute. Ownership moves only on success, and a null pointer gives false.
bool TAttributedDocument::addAttribute(std::unique_ptr<TAbstractAttribute>&& aAttribute) {
  if (!aAttribute) {
    return false;
  }
  checkNewAttributeID(aAttribute->getAttributeID());
  fAttributes.push_back(std::move(aAttribute));
  return true;
}

// The ID is checked before anything is created. If the factory gives no instance, an exception
// names both the ID and the class.
template <class TAttribute, typename TValue>
void TAttributedDocument::addTypedAttribute(const std::string& aName, const std::string& aCaption,
                                            const char* aClassName, TValue&& aValue) {
  checkNewAttributeID(aName);
  std::unique_ptr<TAttribute> attribute =
      DefaultAttributeFactory().getInstance<TAttribute>(aName, aCaption);
  if (!attribute) {
    throw EAttributedDocument("Das Attribut " + quoted(aName + " : " + aClassName) +
                              " konnte nicht erstellt werden.");
  }
  attribute->setValue(std::forward<TValue>(aValue));
  fAttributes.push_back(std::move(attribute));
}

void TAttributedDocument::addStringAttribute(const std::string& aName, const std::string& aCaption,
                                             const std::string& aValue) {
  addTypedAttribute<TStringAttribute>(aName, aCaption, "TStringAttribute", aValue);
}

void TAttributedDocument::addIntegerAttribute(const std::string& aName, const std::string& aCaption,
                                              std::int32_t aValue) {
  addTypedAttribute<TIntegerAttribute>(aName, aCaption, "TIntegerAttribute", aValue);
}

void TAttributedDocument::addInt64Attribute(const std::string& aName, const std::string& aCaption,
                                            std::int64_t aValue) {
  addTypedAttribute<TInt64Attribute>(aName, aCaption, "TInt64Attribute", aValue);
}

void TAttributedDocument::addDoubleAttribute(const std::string& aName, const std::string& aCaption,
                                             double aValue) {
  addTypedAttribute<TDoubleAttribute>(aName, aCaption, "TDoubleAttribute", aValue);
}

void TAttributedDocument::addBooleanAttribute(const std::string& aName, const std::string& aCaption,
                                              bool aValue) {
  addTypedAttribute<TBooleanAttribute>(aName, aCaption, "TBooleanAttribute", aValue);
}

void TAttributedDocument::addDateTimeAttribute(const std::string& aName,
                                               const std::string& aCaption, TDateTime aValue) {
  addTypedAttribute<TDateTimeAttribute>(aName, aCaption, "TDateTimeAttribute", aValue);
}

void TAttributedDocument::addByteAttribute(const std::string& aName, const std::string& aCaption,
                                           std::uint8_t aValue) {
  addTypedAttribute<TByteAttribute>(aName, aCaption, "TByteAttribute", aValue);
}

void TAttributedDocument::addBytesAttribute(const std::string& aName, const std::string& aCaption,
                                            const TAttributesByteArray& aValue) {
  addTypedAttribute<TBytesAttribute>(aName, aCaption, "TBytesAttribute", aValue);
}

// The value is copied through its text into the new record's own document, so later changes to
// aValue do not reach the attribute.
void TAttributedDocument::addRecordAttribute(const std::string& aName, const std::string& aCaption,
                                             const TAttributedDocument& aValue) {
  checkNewAttributeID(aName);
  std::unique_ptr<TRecordAttribute> attribute =
      DefaultAttributeFactory().getInstance<TRecordAttribute>(aName, aCaption);
  if (!attribute) {
    throw EAttributedDocument("Das Attribut " + quoted(aName + " : TRecordAttribute") +
                              " konnte nicht erstellt werden.");
  }
  attribute->getValue().setContent(aValue.getContent());
  fAttributes.push_back(std::move(attribute));
}

// Deletes whichever attribute has this ID, ignoring case, which may be a different object than
// aAttribute.
bool TAttributedDocument::deleteAttribute(const TAbstractAttribute* aAttribute) {
  if (aAttribute == nullptr) {
    return false;
  }
  const std::string id = aAttribute->getAttributeID(); // aAttribute may be the one destroyed
  return deleteAttributeID(id);
}

// The erased attribute is destroyed, so pointers to it taken from getAttributesByID or
// getAttributes are no longer valid.
bool TAttributedDocument::deleteAttributeID(const std::string& aAttributeID) {
  const auto it = findID(aAttributeID);
  if (it == fAttributes.end()) {
    return false;
  }
  fAttributes.erase(it);
  return true;
}

// Removes from the back, so attributes are destroyed from the last to the first.
void TAttributedDocument::clear() {
  while (!fAttributes.empty()) {
    fAttributes.pop_back();
  }
}

// Valid indexes run from 0 to getAttributeCount() - 1, and any other index throws.
TAbstractAttribute& TAttributedDocument::getAttributes(int aIndex) const {
  if (aIndex < 0 || aIndex >= getAttributeCount()) {
    throw EAttributedDocument("List index out of bounds (" + std::to_string(aIndex) + ")");
  }
  return *fAttributes[static_cast<std::size_t>(aIndex)];
}

// The returned pointer does not own the attribute, and it is nullptr when no ID matches.
TAbstractAttribute* TAttributedDocument::getAttributesByID(const std::string& aAttributeID) const {
  const auto it = findID(aAttributeID);
  return it == fAttributes.end() ? nullptr : it->get();
}

// A linear search that returns the first attribute whose ID matches under sameID.
std::vector<std::unique_ptr<TAbstractAttribute>>::iterator
TAttributedDocument::findID(const std::string& aID) {
  return std::find_if(fAttributes.begin(), fAttributes.end(), [&](const auto& attribute) {
    return sameID(attribute->getAttributeID(), aID);
  });
}

std::vector<std::unique_ptr<TAbstractAttribute>>::const_iterator
TAttributedDocument::findID(const std::string& aID) const {
  return std::find_if(fAttributes.begin(), fAttributes.end(), [&](const auto& attribute) {
    return sameID(attribute->getAttributeID(), aID);
  });
}

// The text is converted to UTF-16 before saving, and the count is in code units, not bytes. For
// example a count of 300 is written as 2C 01 00 00. A null stream gives false and a failed write
// throws.
bool TAttributedDocument::saveToStream(std::ostream* aStream) const {
  if (aStream == nullptr) {
    return false;
  }
  const std::u16string text = utf8ToUtf16(getContent());
  const auto count = static_cast<std::uint32_t>(text.size());
  std::string bytes(SC_STREAMTAG, IC_STREAMTAGSIZE);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes += static_cast<char>((count >> shift) & 0xFF);
  }
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  aStream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!*aStream) {
    throw EAttributedDocument("Stream write error");
  }
  return true;
}

void TAttributedDocument::saveToFile(const std::string& aFilename) const {
  // The file is opened in binary mode so no newline translation touches the UTF-16 bytes, and any
  // old content is truncated.
  std::ofstream file(aFilename, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file) {
    throw EAttributedDocument("Cannot create file " + quoted(aFilename));
  }
  saveToStream(&file);
}

// Reads the layout that saveToStream writes. Any short read throws, and setContent runs only after
// all units have arrived, so a read error leaves the old attributes in place.
bool TAttributedDocument::loadFromStream(std::istream* aStream) {
  if (aStream == nullptr) {
    return false;
  }
  char tag[IC_STREAMTAGSIZE];
  if (!readBytes(*aStream, tag, IC_STREAMTAGSIZE) ||
      std::memcmp(tag, SC_STREAMTAG, IC_STREAMTAGSIZE) != 0) {
    throw EAttributedDocument("there is no attributed document at this stream position.");
  }
  unsigned char countBytes[4];
  if (!readBytes(*aStream, reinterpret_cast<char*>(countBytes), sizeof countBytes)) {
    throw EAttributedDocument("Stream read error");
  }
  std::uint32_t count = 0;
  // The count is built from the last byte down to the first, which reads the little-endian order
  // written by saveToStream.
  for (int i = 3; i >= 0; --i) {
    count = (count << 8) | countBytes[i];
  }
  std::u16string text;
  std::string piece;
  while (text.size() < count) {
    // Each pass takes at most 65536 units, which is 131072 bytes, so a stream holding less than
    // its count fails after the data actually present.
    const std::size_t units = std::min<std::size_t>(IC_STREAMREADPIECE, count - text.size());
    piece.resize(units * 2);
    if (!readBytes(*aStream, piece.data(), piece.size())) {
      throw EAttributedDocument("Stream read error");
    }
    for (std::size_t i = 0; i < units; ++i) {
      // The low byte comes first, so the bytes 41 00 give the unit 0x0041.
      text += static_cast<char16_t>(static_cast<unsigned char>(piece[2 * i]) |
                                    (static_cast<unsigned char>(piece[2 * i + 1]) << 8));
    }
  }
  // Parse errors from setContent come out of here as EAttributedDocument.
  setContent(utf16ToUtf8(text));
  return true;
}

void TAttributedDocument::loadFromFile(const std::string& aFilename, std::ios::openmode aFileMode) {
  // The caller's mode is always combined with in and binary, so the caller cannot turn those two
  // off.
  std::ifstream file(aFilename, aFileMode | std::ios::in | std::ios::binary);
  if (!file) {
    throw EAttributedDocument("Cannot open file " + quoted(aFilename));
  }
  loadFromStream(&file);
}
