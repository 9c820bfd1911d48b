#pragma once

#include <string>
#include <vector>

inline constexpr const char* SC_CONFIGFILENAME = "Parlino.kvcfg";

// The longest modem name (attribute "name"); it names the modem in the log, the status and
// the "modem" parameter of "/sendsms".
inline constexpr int IC_MAXMODEMNAMELENGTH = 64;

// One serial modem entry of the configuration file, with the defaults of missing attributes.
// A comport that is a number outside 1..255, an imei that is not 14 to 17 digits, or a name
// with control characters or longer than IC_MAXMODEMNAMELENGTH is a configuration error:
// Error says so and the entry is not active (no modem is driven that nobody named right).
struct TSerialModemEntry {
  bool Active = false;
  int CommPort = 1;
  std::string BaudRateName; // as written; the caller maps it to a line speed
  std::string Pin;
  std::string Name; // "COM" and the port number unless the entry names it
  // The modem's identity (its answer to AT+CGSN): the modem is looked for among the serial
  // devices instead of being opened as COM<CommPort>. Empty: found by its port.
  std::string Imei;
  // The number prefixes this modem sends to (matched as the accounts' send patterns are);
  // empty: every number.
  std::vector<std::string> SendPatterns;
  std::string Error; // empty when the entry is usable
};

// What the configuration file says. Reading never throws: a file that is no XML document,
// or whose first node is not the "kvsmssenderconfiguration" element, gives an error text
// and no entries.
struct TServerConfiguration {
  std::vector<TSerialModemEntry> SerialModems; // in document order
  std::string Error;                           // empty when the file was read
};

TServerConfiguration parseServerConfiguration(const std::string& aXmlText);

// The modems a process drives, from the entries in document order: every active entry, each
// under its own name (an entry whose name an earlier one has replaces it, field by field as
// the file reads: the later entry wins, and aWarnings says so); with no active entry the last
// entry, inactive, so that the modem can be shown; with no entry none.
std::vector<TSerialModemEntry> drivenModems(const std::vector<TSerialModemEntry>& aEntries,
                                            std::vector<std::string>& aWarnings);
