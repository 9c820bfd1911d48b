/*
 * Collects option names read, lower-cased so lookups ignore case, and problem lines in noting
 * order, without merging duplicates.
 */
#include "server/OptionsNotes.h"

#include "common/TextEncoding.h"

void TOptionsNotes::noteRead(const std::string& aName) {
  fRead.insert(lowerAscii(aName));
}

bool TOptionsNotes::wasRead(const std::string& aName) const {
  return fRead.count(lowerAscii(aName)) != 0;
}

void TOptionsNotes::noteProblem(const std::string& aName, const std::string& aText) {
  fProblems.push_back(aName + ": " + aText);
}
