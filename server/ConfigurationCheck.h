#pragma once

#include <functional>
#include <string>
#include <vector>

class TOptionsNotes;

// `parlino --check-config`: the options file and the configuration file read as the server
// reads them at start, without starting anything. Each problem is one line that begins with
// the file's path and names the option or the modem entry:
//   /etc/parlino/parlino.reg: HTTPPort: "abc" is no number; 8989 is used
//   /var/lib/parlino/Parlino.kvcfg: entry 2 "COM3": the PIN is not 4 to 8 digits; ...
// Values that may be secret (passwords, PINs, the values of unknown options) are never shown.

// Another reader of the options file (the JSON API's readApiOptions), asked to note the
// options it reads and the problems it meets.
using TOptionsNoter = std::function<void(const std::string& aOptionsFile, TOptionsNotes& aNotes)>;

// The problems of the options file at aPath: a file that cannot be read, a missing options
// key, a value no reader (the server's own and aOtherReaders) knows, a value of another type
// than text, a value its option does not take, no database named, the HTTPS port's
// certificate or key that cannot be read, and a file that others than its owner and group may
// read. Never creates the file (as the server does when it is missing). Empty: all good.
std::vector<std::string> checkServerOptions(const std::string& aPath,
                                            const std::vector<TOptionsNoter>& aOtherReaders = {});

// The problems of the configuration file at aPath: a file that cannot be read, no XML or the
// wrong first node, each entry's error, a PIN that is not 4 to 8 digits, and the warnings of
// the modems driven from it. Empty: all good.
std::vector<std::string> checkServerConfiguration(const std::string& aPath);
