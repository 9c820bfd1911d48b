/*
 * Gives each SMS a message file name that never replaces an existing file, hashes PDUs into
 * identities, and keeps the journal of filed SMS. writeMessageFile asks a process-wide table for
 * the first suffix to try and tells it the one taken. TFiledSMSJournal keeps an identity-to-path
 * map in memory, with an order deque for eviction. With a file name it mirrors every note and
 * forget as an appended line, and compacts the file by rewriting it on load and once appends pile
 * up.
 */
#include "inbox/MessageFiles.h"

#include "common/LanguageTools.h"
#include "logging/KvLogger.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* SC_MODULE = "smsmodem";

// The suffix number to try first per folder and base name ("_2" is 2; the plain name 1).
// Names carry the second, so only the latest few are worth keeping.
class TMessageFileNames {
public:
  int firstTry(const std::string& aKey) EXCLUDES(fCSNames) {
    TScopedLock lock(fCSNames);
    const auto found = fNext.find(aKey);
    return found == fNext.end() ? 1 : found->second;
  }
  // Only a hint: writeMessageFile still skips names whose files exist, so losing entries costs
  // file checks, not correctness.
  void taken(const std::string& aKey, int aNumber) EXCLUDES(fCSNames) {
    constexpr std::size_t IC_REMEMBEREDNAMES = 256;
    TScopedLock lock(fCSNames);
    // When 256 keys are remembered and a new one arrives, the whole table is cleared rather than
    // one entry evicted; those keys start again at 1.
    if (fNext.size() >= IC_REMEMBEREDNAMES && fNext.count(aKey) == 0) {
      fNext.clear();
    }
    int& next = fNext[aKey];
    // std::max keeps the hint from going back when threads finish out of order: taken(k, 5) then
    // taken(k, 3) leaves 6.
    next = std::max(next, aNumber + 1);
  }

private:
  TCriticalSection fCSNames; // a leaf
  std::map<std::string, int> fNext GUARDED_BY(fCSNames);
};

TMessageFileNames& messageFileNames() {
  static TMessageFileNames names;
  return names;
}

} // namespace

std::string messageFileBaseName(TDateTime aLocalTime, const std::string& aNumber) {
  TFormatSettings settings;
  initGermanFormatSettings(settings);
  std::string name = formatDateTime("yyyyMMdd", aLocalTime, settings);
  if (aLocalTime.millisecondOfDay() != 0) {
    name += " " + formatDateTime("hh\"-\"mm\"-\"ss", aLocalTime, settings);
  }
  name += "_";
  for (char c : aNumber) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so multi-byte UTF-8 characters pass whole. '/', '.' and ':'
    // become '_', so "+49/30" gives "+49_30".
    const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '+' || c == '-' || c == ' ' || u >= 0x80;
    name += safe ? c : '_';
  }
  return name;
}

bool writeMessageFile(const std::string& aFolder, const std::string& aBaseName,
                      const std::string& aContent, std::string& aPath, std::string& aError,
                      const TMessageFileNaming& aOnNaming) {
  // The key gets a slash between folder and base name unless the folder is empty, in which case
  // the path is the bare base name.
  const std::string folder = aFolder.empty() || aFolder.back() == '/' ? aFolder : aFolder + "/";
  const std::string key = folder + aBaseName;
  TMessageFileNames& names = messageFileNames();
  // Set before the folder is made, so a failure there still reports a path.
  aPath = key + ".kvsms";
  if (auto made = platform::forceDirectories(aFolder); !made) {
    aError = made.message();
    return false;
  }
  constexpr int IC_MAXFILESUFFIX = 100000;
  // Example: firstTry gives 1 and "x.kvsms" exists, so 2 is tried as "x_2.kvsms"; on success the
  // next call for this key starts at 3.
  for (int number = names.firstTry(key); number <= IC_MAXFILESUFFIX; ++number) {
    aPath = number == 1 ? key + ".kvsms" : key + "_" + std::to_string(number) + ".kvsms";
    if (platform::fileExists(aPath)) {
      continue; // taken (by a file of an earlier run): looked at, not written
    }
    // Runs before the file is created, so the journal holds the path before any file does.
    if (aOnNaming) {
      aOnNaming(aPath);
    }
    const platform::TFileResult written = platform::createNewFile(aPath, aContent);
    if (written) {
      names.taken(key, number);
      return true;
    }
    if (written.error != EEXIST) { // EEXIST: taken meanwhile, the next name is tried
      aError = written.message();
      return false;
    }
  }
  aError = "no free file name";
  return false;
}

std::string messageFileIdentity(const std::string& aPDUs) {
  // FNV-1a, 64 bits.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : aPDUs) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  // "%016llx" zero-pads, so every identity is exactly 16 hex digits plus the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<std::pair<std::string, std::string>> replayFiledSMSLines(std::string_view aText) {
  std::map<std::string, std::string> paths;
  std::deque<std::string> order;
  for (std::size_t start = 0; start < aText.size();) {
    const std::size_t end = aText.find('\n', start);
    if (end == std::string_view::npos) {
      break; // a line cut short by a crash counts as never written
    }
    const std::string_view line = aText.substr(start, end - start);
    start = end + 1;
    const std::size_t blank = line.find(' ');
    // The identity must be non-empty (blank > 1); the path is everything after the first blank and
    // may hold spaces.
    if (line.size() > 1 && line[0] == '+' && blank != std::string_view::npos && blank > 1) {
      const std::string identity(line.substr(1, blank - 1));
      // A repeated "+" line keeps the identity's place in the order and only replaces its path; a
      // "+" after a "-" puts it last.
      if (paths.count(identity) == 0) {
        order.push_back(identity);
      }
      paths[identity] = std::string(line.substr(blank + 1));
    } else if (line.size() > 1 && line[0] == '-') {
      const std::string identity(line.substr(1));
      if (paths.erase(identity) != 0) {
        std::erase(order, identity);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(order.size());
  for (const std::string& identity : order) {
    entries.emplace_back(identity, paths[identity]);
  }
  return entries;
}

void TFiledSMSJournal::setFileName(const std::string& aFileName) {
  TScopedLock lock(fCSJournal);
  fFileName = aFileName;
  // Cleared first, so switching files or giving "" never carries entries over.
  fPaths.clear();
  fOrder.clear();
  if (fFileName.empty()) {
    return;
  }
  std::string text;
  if (const auto read = platform::readWholeFile(fFileName, text); !read) {
    if (read.error != ENOENT) {
      Logger().error(SC_MODULE, "reading \"" + fFileName + "\": " + read.message());
    }
    return;
  }
  for (auto& [identity, path] : replayFiledSMSLines(text)) {
    fOrder.push_back(identity);
    fPaths[identity] = std::move(path);
  }
  dropOldest();
  // Writes only the surviving entries and resets fLinesWritten, compacting a file grown by
  // appends.
  rewrite();
}

std::string TFiledSMSJournal::pathOf(const std::string& aIdentity) const {
  TScopedLock lock(fCSJournal);
  const auto found = fPaths.find(aIdentity);
  return found == fPaths.end() ? std::string() : found->second;
}

void TFiledSMSJournal::note(const std::string& aIdentity, const std::string& aPath) {
  TScopedLock lock(fCSJournal);
  if (fPaths.count(aIdentity) == 0) {
    fOrder.push_back(aIdentity);
  }
  fPaths[aIdentity] = aPath;
  // The maps are updated before appending, so a rewrite started by append already holds this
  // entry.
  append("+" + aIdentity + " " + aPath + "\n");
  // Trims memory only; the file keeps lines for dropped identities until the next rewrite, and a
  // reload drops them again.
  dropOldest();
}

void TFiledSMSJournal::forget(const std::string& aIdentity) {
  TScopedLock lock(fCSJournal);
  if (fPaths.erase(aIdentity) != 0) {
    std::erase(fOrder, aIdentity);
    // Forgetting an unknown identity writes no line.
    append("-" + aIdentity + "\n");
  }
}

std::size_t TFiledSMSJournal::size() const {
  TScopedLock lock(fCSJournal);
  return fPaths.size();
}

void TFiledSMSJournal::dropOldest() {
  while (fOrder.size() > IC_MAXFILEDSMS) {
    fPaths.erase(fOrder.front());
    fOrder.pop_front();
  }
}

void TFiledSMSJournal::append(const std::string& aLine) {
  if (fFileName.empty()) {
    return;
  }
  // With IC_MAXFILEDSMS 1000, the append after 4000 written lines becomes a rewrite instead.
  if (fLinesWritten > 4 * IC_MAXFILEDSMS) {
    rewrite(); // holds what is noted now, this line included
    return;
  }
  if (const auto written = platform::appendToFileExclusive(fFileName, aLine); !written) {
    Logger().error(SC_MODULE, "writing \"" + fFileName + "\": " + written.message());
    return;
  }
  // Counts only appends that succeeded.
  ++fLinesWritten;
}

void TFiledSMSJournal::rewrite() {
  if (fFileName.empty()) {
    return;
  }
  std::string text;
  for (const std::string& identity : fOrder) {
    text += "+" + identity + " " + fPaths[identity] + "\n";
  }
  if (const auto written = platform::replaceFile(fFileName, text); !written) {
    Logger().error(SC_MODULE, "writing \"" + fFileName + "\": " + written.message());
    return;
  }
  // The file now has exactly one line per entry.
  fLinesWritten = fOrder.size();
}
