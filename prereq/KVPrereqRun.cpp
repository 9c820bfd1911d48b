/*
 * Holds the state of one tool run: the constructor reads the app name, "autoclose" and the
 * "prereqs" list from the parsed arguments, check fills the unsatisfied list from the registry
 * once, and the window or the terminal report works off that list.
 */
#include "prereq/KVPrereqRun.h"

#include "common/TextEncoding.h"
#include "prereq/KVPrereqCommandLine.h"

#include <functional>
#include <map>

TKVPrereqRun::TKVPrereqRun(const std::vector<std::string>& aArguments)
    : fParams(parseCommandLine(aArguments)) {
  fAppName = commandLineValue(fParams, "app");
  if (fAppName.empty()) {
    // Shown in appInfoText when no "app=" value is given.
    fAppName = "<Unbekannt>";
  }
  fAutoClose = commandLineHasWord(fParams, "autoclose");
  fPreReqs = splitCommaText(commandLineValue(fParams, "prereqs"));
}

void TKVPrereqRun::check(TKVPrereqRegistry& aRegistry) {
  // Repeat calls keep the first result; a check that threw leaves fChecked false, so the next call
  // clears and rebuilds the list.
  if (fChecked) {
    return;
  }
  fPreReqsToSolve.clear();
  for (const auto& preReq : fPreReqs) {
    // Words are trimmed and lowered, so "prereqs= Firebird ,firebirdclient" finds both.
    const std::string word = lowerAscii(trimText(preReq));
    TAbstractKVPrereq* prereq = aRegistry.find(word);
    if (prereq != nullptr && !prereq->executeCheck({})) {
      fPreReqsToSolve.emplace_back(word, prereq);
    }
  }
  fChecked = true;
}

int TKVPrereqRun::autoResolve() const {
  return commandLineInteger(fParams, "autoresolve", -1);
}

std::string TKVPrereqRun::appInfoText() const {
  return "Das Programm " + fAppName + " benötigt die folgenden Voraussetzungen:";
}

void TKVPrereqRun::removeResolved(std::size_t aIndex) {
  // An index past the end changes nothing.
  if (aIndex < fPreReqsToSolve.size()) {
    fPreReqsToSolve.erase(fPreReqsToSolve.begin() + static_cast<std::ptrdiff_t>(aIndex));
  }
}

std::string prereqDisplayName(const std::string& aWord, const TAbstractKVPrereq& aPrereq) {
  std::string caption = aPrereq.Caption();
  if (!caption.empty()) {
    return caption;
  }
  static const std::map<std::string, std::string, std::less<>> NAMES_OF_WORDS = {
      {"firebird", "Firebird-Datenbankserver mit Client-Bibliothek"},
      {"firebirdclient", "Firebird-Client-Bibliothek"},
  };
  const auto known = NAMES_OF_WORDS.find(aWord);
  // A word with neither a caption nor a known name is shown as it stands.
  return known != NAMES_OF_WORDS.end() ? known->second : aWord;
}

std::string TKVPrereqRun::missingReport() const {
  std::string report;
  for (const auto& [word, prereq] : fPreReqsToSolve) {
    const std::string suggestion = prereq->Suggestion();
    report += "Nicht erfüllt: " + prereqDisplayName(word, *prereq);
    if (!suggestion.empty()) {
      report += " (" + suggestion + ")";
    }
    report += "\n";
  }
  return report;
}

bool canOpenWindow(const std::function<const char*(const char*)>& aGetEnv) {
  const auto set = [&](const char* aName) {
    const char* value = aGetEnv(aName);
    return value != nullptr && *value != '\0';
  };
  if (set("QT_QPA_PLATFORM")) {
    // Only a prefix counts, so "xcb" and "wayland-egl" each need their display, while "offscreen"
    // returns true with none set.
    const std::string platform = lowerAscii(aGetEnv("QT_QPA_PLATFORM"));
    // Qt's platforms for X and Wayland need their display; the others draw without one.
    if (platform.rfind("xcb", 0) == 0) {
      return set("DISPLAY");
    }
    if (platform.rfind("wayland", 0) == 0) {
      return set("WAYLAND_DISPLAY");
    }
    return true;
  }
  // Without a Qt platform either display suffices.
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}
