#pragma once

#include "common/DateTime.h"
#include "platform/Locks.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr const char* SC_RECEIVEDFOLDER = "received";
inline constexpr const char* SC_SENTFOLDER = "sent";

// The file name of an SMS: "yyyyMMdd hh-mm-ss_<number>" (only "yyyyMMdd_<number>" at exactly
// midnight), without the ".kvsms" extension. Characters of the number that could leave the
// folder or are not allowed in file names become "_".
std::string messageFileBaseName(TDateTime aLocalTime, const std::string& aNumber);

// Called with the path a message file is about to get, before it is written.
using TMessageFileNaming = std::function<void(const std::string& aPath)>;

// Writes aContent as a new ".kvsms" file in aFolder (made with its parents when missing).
// When the name is taken, "_2", "_3", … is added before the extension, so no message file
// replaces another; the suffix that comes next for a name is remembered (process-wide), so a
// free name is found at once even when many files of one number fall into one second. The
// file gets its name only once it is complete (no reader and no crash sees it cut). Returns
// false with aError set on failure; aPath is the name tried last.
bool writeMessageFile(const std::string& aFolder, const std::string& aBaseName,
                      const std::string& aContent, std::string& aPath, std::string& aError,
                      const TMessageFileNaming& aOnNaming = {});

// An SMS's identity for the journal below: a hash of its PDUs as 16 hex digits.
std::string messageFileIdentity(const std::string& aPDUs);

// The journal's lines replayed: the paths noted and not forgotten since, by identity, oldest
// first. A line cut short (no line end) counts as never written; a line of another form is
// left out.
std::vector<std::pair<std::string, std::string>> replayFiledSMSLines(std::string_view aText);

// The message files written for received SMS whose rows are not stored yet, by the SMS's
// identity: an SMS read again (the modem offers it until it is stored, also after a
// restart or a kill) finds its file and gets no second one. The path is noted before the
// file is written, so a stop between the two finds the path noted and no file, and the file
// is written then. The oldest entries go beyond IC_MAXFILEDSMS (SMS that left the modem
// otherwise, cleared by hand).
// With a file the journal survives the program: each change is appended as a line
// "+<identity> <path>" or "-<identity>"; loading replays the lines and writes the file anew
// (also when it has grown to many times its entries). Without a file it lives in memory only.
// Any thread; fCSJournal is a leaf. File errors are logged (module "smsmodem") and the
// journal in memory goes on.
class TFiledSMSJournal {
public:
  static constexpr std::size_t IC_MAXFILEDSMS = 1000;

  // Loads aFileName (a missing file is an empty journal) and writes to it from now on; the
  // empty name keeps the journal in memory.
  void setFileName(const std::string& aFileName) EXCLUDES(fCSJournal);
  // The path noted for aIdentity, or "".
  std::string pathOf(const std::string& aIdentity) const EXCLUDES(fCSJournal);
  void note(const std::string& aIdentity, const std::string& aPath) EXCLUDES(fCSJournal);
  void forget(const std::string& aIdentity) EXCLUDES(fCSJournal);
  std::size_t size() const EXCLUDES(fCSJournal);

private:
  void append(const std::string& aLine) REQUIRES(fCSJournal);
  void rewrite() REQUIRES(fCSJournal);
  void dropOldest() REQUIRES(fCSJournal);

  mutable TCriticalSection fCSJournal;
  std::map<std::string, std::string> fPaths GUARDED_BY(fCSJournal); // identity -> path
  std::deque<std::string> fOrder GUARDED_BY(fCSJournal);            // identities, oldest first
  std::string fFileName GUARDED_BY(fCSJournal);
  std::size_t fLinesWritten GUARDED_BY(fCSJournal) = 0;
};
