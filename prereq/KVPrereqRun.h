#pragma once

#include "prereq/AbstractKVPrereq.h"
#include "prereq/KVPrereqRegistry.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One run of the prerequisites tool without its window: the command line, the product's
// name, the requested prerequisites and those of them that are not satisfied, in the order
// of the window's rows (row i is entry i). The program runs the checks before it opens a
// window, so that nothing graphical starts when "autoclose" finds nothing missing.
// Window thread only; the prerequisites belong to the registry.
// Whether a window can open, by the environment a graphical program starts in: a display of
// X (DISPLAY) or Wayland (WAYLAND_DISPLAY), or a Qt platform that needs neither
// (QT_QPA_PLATFORM "offscreen", "minimal", "vnc" and the like). aGetEnv is getenv's form.
bool canOpenWindow(const std::function<const char*(const char*)>& aGetEnv);

// The name a person reads for a prerequisite: its caption, or, for one without a caption,
// the German name of its command word ("firebirdclient": "Firebird-Client-Bibliothek").
std::string prereqDisplayName(const std::string& aWord, const TAbstractKVPrereq& aPrereq);

// What the program prints without a window when nothing is missing.
inline constexpr const char* SC_ALLPREREQSMET = "Alle Voraussetzungen sind erfüllt.";

class TKVPrereqRun {
public:
  using TPrereqToSolve = std::pair<std::string, TAbstractKVPrereq*>; // command word, non-owning

  explicit TKVPrereqRun(const std::vector<std::string>& aArguments);

  // Checks each requested prerequisite in order, once; words the registry does not know are
  // left out. Errors of a check (EKVPrereqError) reach the caller.
  void check(TKVPrereqRegistry& aRegistry);
  bool checked() const { return fChecked; }

  const std::vector<std::string>& params() const { return fParams; }
  const std::string& appName() const { return fAppName; }
  const std::vector<std::string>& preReqs() const { return fPreReqs; }
  const std::vector<TPrereqToSolve>& preReqsToSolve() const { return fPreReqsToSolve; }
  bool autoClose() const { return fAutoClose; }
  // "autoresolve=" as a number, -1 when absent or no number. It changes nothing.
  int autoResolve() const;

  // The information line above the list.
  std::string appInfoText() const;
  // Nothing to resolve and "autoclose" given: the program ends without a window.
  bool endsAtOnce() const { return fChecked && fPreReqsToSolve.empty() && fAutoClose; }
  // Removes the entry of a resolved row.
  void removeResolved(std::size_t aIndex);
  // What is missing, for a terminal when no window can open: one line per unsatisfied
  // prerequisite, its name (prereqDisplayName) and its suggestion:
  //   Nicht erfüllt: Firebird Datenbank Server- und Clientkomponenten (Installieren)
  //   Nicht erfüllt: Firebird-Client-Bibliothek
  std::string missingReport() const;

private:
  std::vector<std::string> fParams;
  std::string fAppName;
  std::vector<std::string> fPreReqs;
  std::vector<TPrereqToSolve> fPreReqsToSolve;
  bool fAutoClose = false;
  bool fChecked = false;
};
