/*
 * Turns the program's arguments into entries whose name part is lower case, then looks entries up
 * by name: values by "name=", bare words by exact match, and numbers through tryParseInteger.
 * splitCommaText cuts list values such as "prereqs=a,b" into their pieces.
 */
#include "prereq/KVPrereqCommandLine.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"

std::string trimText(std::string_view aText) {
  // Every byte up to the space counts as blank, control characters included; the unsigned cast
  // keeps UTF-8 bytes, which lie above 127.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!aText.empty() && isBlank(aText.front())) {
    aText.remove_prefix(1);
  }
  while (!aText.empty() && isBlank(aText.back())) {
    aText.remove_suffix(1);
  }
  return std::string(aText);
}

std::vector<std::string> parseCommandLine(const std::vector<std::string>& aArguments) {
  std::vector<std::string> params;
  for (const auto& argument : aArguments) {
    const std::string trimmed = trimText(argument);
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) {
      params.push_back(lowerAscii(trimmed));
    } else {
      // Only the name is lowered and the '=' stays with the value: "App=MyProd" becomes
      // "app=MyProd".
      params.push_back(lowerAscii(trimmed.substr(0, equals)) + trimmed.substr(equals));
    }
  }
  return params;
}

std::string commandLineValue(const std::vector<std::string>& aParams, std::string_view aName) {
  const std::string name = lowerAscii(std::string(aName));
  for (const auto& entry : aParams) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos && lowerAscii(entry.substr(0, equals)) == name) {
      // The first entry of the name wins; "app=" and a missing name both give "".
      return entry.substr(equals + 1);
    }
  }
  return {};
}

bool commandLineHasWord(const std::vector<std::string>& aParams, std::string_view aWord) {
  const std::string word = lowerAscii(std::string(aWord));
  for (const auto& entry : aParams) {
    // Whole entries only: "autoclose=1" does not count as the word "autoclose".
    if (lowerAscii(entry) == word) {
      return true;
    }
  }
  return false;
}

int commandLineInteger(const std::vector<std::string>& aParams, std::string_view aName,
                       int aDefault) {
  const std::string value = trimText(commandLineValue(aParams, aName));
  int result = 0;
  return tryParseInteger(value, result) ? result : aDefault;
}

std::vector<std::string> splitCommaText(const std::string& aText) {
  std::vector<std::string> parts;
  if (aText.empty()) {
    return parts;
  }
  std::size_t start = 0;
  for (;;) {
    const auto comma = aText.find(',', start);
    // At the last piece comma is npos and substr takes the rest; "a,,b," gives "a", "", "b", "".
    parts.push_back(aText.substr(start, comma - start));
    if (comma == std::string::npos) {
      return parts;
    }
    start = comma + 1;
  }
}
