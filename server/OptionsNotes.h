#pragma once

#include <set>
#include <string>
#include <vector>

// What the readers of the options file note when they are asked to: the name of every option
// they read, and every value they do not take as written, with what they use instead. The
// options check (ConfigurationCheck.h) tells from it which values no reader knows.
class TOptionsNotes {
public:
  // aName in any case: names compare without regard to case, as the registry's do.
  void noteRead(const std::string& aName);
  bool wasRead(const std::string& aName) const;
  // A problem of the option aName, said as "aName: aText".
  void noteProblem(const std::string& aName, const std::string& aText);
  // In the order they were noted.
  const std::vector<std::string>& problems() const { return fProblems; }

private:
  std::set<std::string> fRead; // lower-cased
  std::vector<std::string> fProblems;
};
