/*
 * Checks the server's two configuration files without starting it and returns one problem line for
 * each finding, each line prefixed with the file's path by TFileProblems. checkServerOptions reads
 * the options key and lets readServerOptionValues and the other readers note what they read and
 * what was wrong. Then it flags unknown options, an empty database name, unreadable TLS files and
 * a file any user can read. checkServerConfiguration parses the modem entries and reports their
 * errors, PINs that are not valid and the warnings from drivenModems. An empty result means
 * nothing was found.
 */
#include "server/ConfigurationCheck.h"

#include "common/RegistryFile.h"
#include "common/TextEncoding.h"
#include "fleet/ServerConfiguration.h"
#include "modem/VTModemCapabilities.h"
#include "platform/Files.h"
#include "server/OptionsNotes.h"
#include "server/ServerOptions.h"

#include <algorithm>
#include <cerrno>

namespace {

// Lines of one file, each beginning with its path.
class TFileProblems {
public:
  // Keeps references to the path and the line vector, so it must not outlive them; both are locals
  // of the caller.
  TFileProblems(const std::string& aPath, std::vector<std::string>& aLines)
      : fPath(aPath), fLines(aLines) {}
  void add(const std::string& aText) { fLines.push_back(fPath + ": " + aText); }

private:
  const std::string& fPath;
  std::vector<std::string>& fLines;
};

// The certificate or key of a TLS port: the server ends at start when the HTTPS port cannot
// read it; the SMPP TLS port stays closed (aOutcome says which).
void checkTlsFile(TFileProblems& aProblems, const char* aOption, const std::string& aFile,
                  const std::string& aOutcome) {
  const std::string& outcome = aOutcome;
  if (aFile.empty()) {
    aProblems.add(std::string(aOption) + ": empty: " + outcome);
    return;
  }
  std::string content;
  // The content is read only to test that the file can be read, and then it is dropped.
  if (const auto read = platform::readWholeFile(aFile, content); !read) {
    aProblems.add(std::string(aOption) + ": " + aFile + " cannot be read: " + read.message() +
                  "; " + outcome);
  }
}

// The values no reader read: options the server does not know, shown as the file writes them
// (their values may be secrets and are left out).
void checkUnknownOptions(TFileProblems& aProblems, const registry::TRegKey& aValues,
                         const TOptionsNotes& aNotes) {
  // Only the name is reported, in the spelling value.name keeps; the value itself is never shown.
  for (const auto& [name, value] : aValues) {
    if (!aNotes.wasRead(name)) {
      aProblems.add(value.name + ": no such option; the server ignores it");
    }
  }
}

// "entry 2 "COM3"": an entry of the configuration by its place and name (control characters,
// an error of their own, shown as "?").
std::string entryLabel(std::size_t aIndex, const TSerialModemEntry& aEntry) {
  // Control characters become "?": index 1 named "COM3" gives entry 2 "COM3", and an empty name
  // gives just entry 2.
  std::string name = aEntry.Name;
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return "entry " + std::to_string(aIndex + 1) + (name.empty() ? "" : " \"" + name + "\"");
}

} // namespace

std::vector<std::string> checkServerOptions(const std::string& aPath,
                                            const std::vector<TOptionsNoter>& aOtherReaders) {
  std::vector<std::string> lines;
  TFileProblems problems(aPath, lines);
  std::string content;
  // A missing file (ENOENT) adds the note about defaults; any other read error stops the check
  // with the message alone.
  if (const auto read = platform::readWholeFile(aPath, content); !read) {
    problems.add(
        "cannot be read: " + read.message() +
        (read.error == ENOENT ? "; the server starts with the defaults, no database" : ""));
    return lines;
  }
  const registry::TRegKeys keys = registry::parseRegistryText(content);
  // The key is looked up by its lowercased path.
  const auto key = keys.find(lowerAscii(serverOptionsKeyPath()));
  const registry::TRegKey* values = key == keys.end() ? nullptr : &key->second;
  // A missing key still goes on with null values, so the defaults are read and the other readers
  // run.
  if (values == nullptr) {
    problems.add("no key [" + serverOptionsKeyPath() + "]: every option has its default");
  }
  TOptionsNotes notes;
  TServerOptions options;
  readServerOptionValues(values, options, notes);
  // The other readers note into the same notes before checkUnknownOptions runs; otherwise the
  // options they read would be flagged as unknown.
  for (const TOptionsNoter& reader : aOtherReaders) {
    reader(aPath, notes);
  }
  for (const std::string& problem : notes.problems()) {
    problems.add(problem);
  }
  if (values != nullptr) {
    checkUnknownOptions(problems, *values, notes);
  }
  if (options.DatabaseName.empty()) {
    problems.add("Database: empty: no database is named; the server runs without one");
  }
  // The HTTPS port takes precedence: when both ports are set, only the HTTPS outcome is reported.
  if (options.HTTPSPort > 0) {
    const std::string outcome = "the HTTPS port " + std::to_string(options.HTTPSPort) +
                                " is not opened and the server ends";
    checkTlsFile(problems, "TLSCertificate", options.TLSCertificate, outcome);
    checkTlsFile(problems, "TLSKey", options.TLSKey, outcome);
  } else if (options.SMPPSPort > 0) {
    const std::string outcome =
        "the SMPP TLS port " + std::to_string(options.SMPPSPort) + " is not opened";
    checkTlsFile(problems, "TLSCertificate", options.TLSCertificate, outcome);
    checkTlsFile(problems, "TLSKey", options.TLSKey, outcome);
  }
  // Reported only when the permission check succeeds and finds the file open to others.
  if (bool exposed = false; platform::isReadableByOthers(aPath, exposed) && exposed) {
    problems.add("readable by every user; chmod o-r " + aPath);
  }
  return lines;
}

std::vector<std::string> checkServerConfiguration(const std::string& aPath) {
  std::vector<std::string> lines;
  TFileProblems problems(aPath, lines);
  std::string text;
  if (const auto read = platform::readWholeFile(aPath, text); !read) {
    problems.add("cannot be read: " + read.message());
    return lines;
  }
  const TServerConfiguration configuration = parseServerConfiguration(text);
  // A parse error stops the check, and no entry is examined.
  if (!configuration.Error.empty()) {
    problems.add("no modem is configured: " + configuration.Error);
    return lines;
  }
  for (std::size_t i = 0; i < configuration.SerialModems.size(); ++i) {
    const TSerialModemEntry& entry = configuration.SerialModems[i];
    if (!entry.Error.empty()) {
      problems.add(entryLabel(i, entry) + ": " + entry.Error + "; the modem stays inactive");
    }
    // An empty PIN is not checked; only a PIN that is given must pass isValidPin.
    if (!entry.Pin.empty() && !isValidPin(entry.Pin)) {
      problems.add(entryLabel(i, entry) +
                   ": the PIN is not 4 to 8 digits; it is never sent to the SIM");
    }
  }
  std::vector<std::string> warnings;
  // Only the warnings are used; what drivenModems returns is dropped.
  drivenModems(configuration.SerialModems, warnings);
  for (const std::string& warning : warnings) {
    problems.add(warning);
  }
  return lines;
}
