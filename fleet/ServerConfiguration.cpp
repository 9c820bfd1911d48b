/*
 * Turns the configuration XML into a TServerConfiguration. A parse fault or a wrong root name sets
 * its Error and stops; otherwise each serialmodem element under SMSConfigurations becomes one
 * entry. Each entry is checked as it is read, and a faulty one keeps its first fault in Error and
 * is made inactive rather than dropped. drivenModems then keeps the active entries, one per name.
 */
#include "fleet/ServerConfiguration.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "modem/VTModemLocator.h"

#include <pugixml.hpp>

#include <algorithm>

namespace {

// "true"/"false" in any case, or a number where 0 is false; anything else is false.
bool readBoolean(const pugi::xml_attribute& aAttribute) {
  // The text is lowered first, so "TRUE" is true; "2" and "-1" are true, while "yes", "" and "0"
  // are false.
  const std::string text = lowerAscii(aAttribute.value());
  if (text == "true") {
    return true;
  }
  long long number = 0;
  return tryParseInteger(text, number) && number != 0;
}

std::string trimmed(const std::string& aText) {
  const auto first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  // The length runs to the last non-blank character: "  a b " gives "a b", and an all-blank text
  // gives "".
  return aText.substr(first, aText.find_last_not_of(" \t\r\n") + 1 - first);
}

// A comma-separated list of number prefixes; blanks around each are dropped, and so are
// empty items.
std::vector<std::string> readPatterns(const std::string& aText) {
  std::vector<std::string> patterns;
  std::size_t start = 0;
  // The <= lets the text after the last comma be read, and makes the loop run once on ""; " +49,
  // ,030," gives "+49" and "030".
  while (start <= aText.size()) {
    const std::size_t comma = aText.find(',', start);
    const std::size_t end = comma == std::string::npos ? aText.size() : comma;
    std::string item = trimmed(aText.substr(start, end - start));
    if (!item.empty()) {
      patterns.push_back(std::move(item));
    }
    start = end + 1;
  }
  return patterns;
}

// The first fault of an entry's name, identity and patterns; empty when there is none.
std::string entryFault(const TSerialModemEntry& aEntry) {
  if (aEntry.Name.empty()) {
    return "the modem name is empty";
  }
  // The limit is checked against size(), which counts bytes.
  if (static_cast<int>(aEntry.Name.size()) > IC_MAXMODEMNAMELENGTH) {
    return "the modem name \"" + aEntry.Name + "\" is longer than " +
           std::to_string(IC_MAXMODEMNAMELENGTH) + " characters";
  }
  if (std::any_of(aEntry.Name.begin(), aEntry.Name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return "the modem name holds control characters";
  }
  if (!aEntry.Imei.empty() && !isModemIdentity(aEntry.Imei)) {
    return "imei \"" + aEntry.Imei + "\" is not 14 to 17 digits";
  }
  for (const std::string& pattern : aEntry.SendPatterns) {
    if (pattern.size() > 64) {
      return "the send pattern \"" + pattern + "\" is longer than 64 characters";
    }
  }
  return {};
}

TSerialModemEntry readSerialModem(const pugi::xml_node& aEntry) {
  TSerialModemEntry entry;
  entry.Active = readBoolean(aEntry.attribute("active"));
  const pugi::xml_node modemConfig = aEntry.child("Modemconfig");
  long long port = 0;
  const std::string portText = modemConfig.attribute("comport").value();
  // A comport that does not parse leaves CommPort at its default and sets no error; one that
  // parses but lies outside 1 to 255 records the fault and deactivates the entry.
  if (tryParseInteger(std::string_view(portText), port)) {
    if (port >= 1 && port <= 255) {
      entry.CommPort = static_cast<int>(port);
    } else {
      entry.Error = "comport \"" + portText + "\" is not a port number from 1 to 255";
      entry.Active = false;
    }
  }
  entry.BaudRateName = modemConfig.attribute("baudrate").value();
  entry.Pin = modemConfig.attribute("pin").value();
  const pugi::xml_attribute name = aEntry.attribute("name");
  // Only a missing name attribute falls back to the port, as in "COM3"; a name that is present but
  // blank trims to "", and entryFault then reports the empty name.
  entry.Name = name ? trimmed(name.value()) : "COM" + std::to_string(entry.CommPort);
  entry.Imei = trimmed(modemConfig.attribute("imei").value());
  entry.SendPatterns = readPatterns(modemConfig.attribute("sendpatterns").value());
  // A comport fault is kept over any later fault, because entryFault runs only while Error is
  // still empty.
  if (entry.Error.empty()) {
    entry.Error = entryFault(entry);
    if (!entry.Error.empty()) {
      entry.Active = false;
    }
  }
  return entry;
}

} // namespace

TServerConfiguration parseServerConfiguration(const std::string& aXmlText) {
  TServerConfiguration configuration;
  pugi::xml_document document;
  // Declarations, comments, processing instructions and doctype are kept as nodes: the first
  // node of the file, whatever its kind, is the one that must name the document type.
  const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                           pugi::parse_pi | pugi::parse_doctype;
  const pugi::xml_parse_result parsed =
      document.load_buffer(aXmlText.data(), aXmlText.size(), options);
  if (!parsed) {
    configuration.Error =
        std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
    return configuration;
  }
  const pugi::xml_node root = document.first_child();
  // The root name is compared case-insensitively, as is the type attribute below.
  if (lowerAscii(root.name()) != "kvsmssenderconfiguration") {
    configuration.Error =
        std::string("wrong type, should be \"kvsmssenderconfiguration\", but is ") + "\"" +
        root.name() + "\".";
    return configuration;
  }
  // A missing SMSConfigurations element gives an empty child range, so no modems and no error;
  // text and comment nodes are skipped by the type check.
  for (const pugi::xml_node& entry : root.child("SMSConfigurations").children()) {
    if (entry.type() == pugi::node_element &&
        lowerAscii(entry.attribute("type").value()) == "serialmodem") {
      configuration.SerialModems.push_back(readSerialModem(entry));
    }
  }
  return configuration;
}

std::vector<TSerialModemEntry> drivenModems(const std::vector<TSerialModemEntry>& aEntries,
                                            std::vector<std::string>& aWarnings) {
  std::vector<TSerialModemEntry> modems;
  for (const TSerialModemEntry& entry : aEntries) {
    if (!entry.Active) {
      continue;
    }
    // Names are matched exactly; a later active entry of the same name overwrites the earlier one
    // in the earlier one's position.
    const auto same = std::find_if(modems.begin(), modems.end(),
                                   [&](const auto& aModem) { return aModem.Name == entry.Name; });
    if (same == modems.end()) {
      modems.push_back(entry);
    } else {
      aWarnings.push_back("the modem name \"" + entry.Name +
                          "\" is given twice: the later entry is in force");
      *same = entry;
    }
  }
  // When there are entries but none is active, the last entry is still returned, inactive as it
  // is; an empty input gives an empty list.
  if (modems.empty() && !aEntries.empty()) {
    modems.push_back(aEntries.back());
  }
  return modems;
}
