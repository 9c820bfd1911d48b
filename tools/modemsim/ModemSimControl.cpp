/*
 * Parses one line of the simulator's text control protocol into a TControlCommand, without side
 * effects. parseControlCommand strips the line end, takes the first blank-separated word as the
 * verb and looks it up in IC_VERBS. readArguments then fills only the fields that verb uses from
 * the rest of the line, with nextWord for single words and the whole rest for text arguments.
 * Except after deliver and fail-every, anything but blanks left over makes the command invalid.
 */
#include "tools/modemsim/ModemSimControl.h"

#include "common/TextTools.h"

#include <array>
#include <charconv>

namespace modemsim {
namespace {

struct TVerbName {
  const char* Name;
  TControlVerb Verb;
};

// The array size must match the number of initializers. Lookup is exact and case-sensitive, so
// "Deliver" is unknown.
constexpr std::array<TVerbName, 26> IC_VERBS{{{"deliver", cvDeliver},
                                              {"deliver-pdu", cvDeliverPdu},
                                              {"unplug", cvUnplug},
                                              {"replug", cvReplug},
                                              {"relink", cvRelink},
                                              {"mute", cvMute},
                                              {"no-prompt", cvNoPrompt},
                                              {"no-send-answer", cvNoSendAnswer},
                                              {"fail-every", cvFailEvery},
                                              {"fail-number", cvFailNumber},
                                              {"send-delay", cvSendDelay},
                                              {"garbage-every", cvGarbageEvery},
                                              {"fail-delete", cvFailDelete},
                                              {"baud", cvBaud},
                                              {"prompt-delay", cvPromptDelay},
                                              {"cnmi-offer", cvCnmiOffer},
                                              {"operator", cvOperator},
                                              {"no-cops", cvNoCops},
                                              {"urc", cvUrc},
                                              {"urc-at", cvUrcAt},
                                              {"urc-every", cvUrcEvery},
                                              {"power-cycle", cvPowerCycle},
                                              {"status", cvStatus},
                                              {"storage", cvStorage},
                                              {"last-pdu", cvLastPdu},
                                              {"quit", cvQuit}}};

// Only space and tab separate words; a CR or other control character stays inside a word.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next word of aRest; aRest keeps what follows it, blanks before it removed.
std::string_view nextWord(std::string_view& aRest) {
  while (!aRest.empty() && isBlank(aRest.front())) {
    aRest.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < aRest.size() && !isBlank(aRest[end])) {
    ++end;
  }
  // For example, aRest "deliver +49 a  b" gives "deliver" and leaves "+49 a  b"; the next call
  // gives "+49" and leaves "a  b" with its double blank.
  const std::string_view word = aRest.substr(0, end);
  aRest.remove_prefix(end);
  if (!aRest.empty()) {
    aRest.remove_prefix(1); // exactly one separating blank: the text keeps its own blanks
  }
  return word;
}

// Rejects negative numbers; "0" is accepted.
bool parseCount(std::string_view aText, int& aValue) {
  return tryParseInteger(aText, aValue) && aValue >= 0;
}

bool parseSwitch(std::string_view aText, bool& aValue) {
  if (aText == "on") {
    aValue = true;
    return true;
  }
  if (aText == "off") {
    aValue = false;
    return true;
  }
  return false;
}

// Only the four escapes named in the header are known. A text a\nb, written with backslash and n,
// becomes a, line feed, b, while \q fails with "unknown escape \q".
bool unescape(std::string_view aText, std::string& aResult, std::string& aError) {
  aResult.clear();
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\\') {
      aResult += aText[i];
      continue;
    }
    if (++i == aText.size()) {
      aError = "text ends in a lone backslash";
      return false;
    }
    switch (aText[i]) {
    case 'n':
      aResult += '\n';
      break;
    case 'r':
      aResult += '\r';
      break;
    case 't':
      aResult += '\t';
      break;
    case '\\':
      aResult += '\\';
      break;
    default:
      aError = "unknown escape \\" + std::string(1, aText[i]);
      return false;
    }
  }
  return true;
}

// The arguments of aCommand's verb, taken from aRest (a verb that takes a line's rest leaves
// it empty); false when they are not as the verb wants them. A "deliver" says in aError what
// is wrong with it; for the others the caller names the verb.
bool readArguments(std::string_view& aRest, TControlCommand& aCommand, std::string& aError) {
  // Stays true for verbs without arguments.
  bool ok = true;
  switch (aCommand.Verb) {
  case cvDeliver:
    aCommand.Address = std::string(nextWord(aRest));
    if (aCommand.Address.empty()) {
      aError = "usage: deliver <sender> <text>";
      return false;
    }
    // The whole rest, blanks included, is the text, so the caller does not check for leftovers
    // after deliver.
    return unescape(aRest, aCommand.Text, aError);
  case cvDeliverPdu:
  case cvRelink:
    aCommand.Text = std::string(nextWord(aRest));
    ok = !aCommand.Text.empty();
    break;
  case cvReplug: {
    const std::string_view mode = nextWord(aRest);
    // No word keeps Flag false and is valid, "reset" sets Flag, and any other word is invalid.
    aCommand.Flag = mode == "reset";
    ok = mode.empty() || aCommand.Flag;
    break;
  }
  case cvMute:
  case cvNoPrompt:
  case cvNoSendAnswer:
  case cvNoCops:
    ok = parseSwitch(nextWord(aRest), aCommand.Flag);
    break;
  case cvFailEvery:
    ok = parseCount(nextWord(aRest), aCommand.Number);
    // The answer is whatever follows the count, possibly empty. aRest is left as it is, which is
    // why the caller skips its leftover check for this verb.
    aCommand.Text = std::string(aRest);
    break;
  case cvFailNumber: {
    aCommand.Address = std::string(nextWord(aRest));
    const std::string_view count = nextWord(aRest);
    // "fail-number 123 off" sets Flag and needs nothing more. "fail-number 123 2 ERROR" sets
    // Number 2 and Text "ERROR"; without off, the text must not be empty.
    aCommand.Flag = count == "off";
    aCommand.Text = std::string(aRest);
    aRest = {};
    if (!aCommand.Flag) {
      ok = parseCount(count, aCommand.Number) && !aCommand.Text.empty();
    }
    ok = ok && !aCommand.Address.empty();
    break;
  }
  case cvSendDelay:
  case cvGarbageEvery:
  case cvFailDelete:
  case cvBaud:
  case cvPromptDelay:
    ok = parseCount(nextWord(aRest), aCommand.Number);
    break;
  case cvCnmiOffer:
  case cvUrc:
    aCommand.Text = std::string(aRest);
    aRest = {};
    ok = !aCommand.Text.empty();
    break;
  case cvOperator:
    // Unlike cnmi-offer and urc, an empty name is valid here.
    aCommand.Text = std::string(aRest);
    aRest = {};
    break;
  case cvUrcAt: {
    const std::string_view place = nextWord(aRest);
    aCommand.Flag = place == "prompt";
    aCommand.Text = std::string(aRest);
    aRest = {};
    // The place word must be "prompt" or "answer", and a line must follow it.
    ok = (aCommand.Flag || place == "answer") && !aCommand.Text.empty();
    break;
  }
  case cvUrcEvery:
    ok = parseCount(nextWord(aRest), aCommand.Number);
    aCommand.Text = std::string(aRest);
    aRest = {};
    break;
  case cvPowerCycle:
  case cvUnplug:
  case cvStatus:
  case cvStorage:
  case cvLastPdu:
  case cvQuit:
    break;
  }
  return ok;
}

} // namespace

bool parseControlCommand(std::string_view aLine, TControlCommand& aCommand, std::string& aError) {
  while (!aLine.empty() && (aLine.back() == '\r' || aLine.back() == '\n')) {
    aLine.remove_suffix(1);
  }
  std::string_view rest = aLine;
  const std::string_view verbText = nextWord(rest);
  const TVerbName* found = nullptr;
  // The names are distinct, so at most one entry matches.
  for (const auto& entry : IC_VERBS) {
    if (verbText == entry.Name) {
      found = &entry;
    }
  }
  if (found == nullptr) {
    aError = verbText.empty() ? "empty command" : "unknown command " + std::string(verbText);
    return false;
  }
  TControlCommand command;
  command.Verb = found->Verb;
  std::string argumentError;
  bool ok = readArguments(rest, command, argumentError);
  // Only deliver writes argumentError, and its text is reported in place of the generic message.
  if (!argumentError.empty()) {
    aError = argumentError;
    return false;
  }
  // Trailing blanks are allowed, but "unplug now" fails as "bad arguments for unplug".
  if (ok && command.Verb != cvDeliver && command.Verb != cvFailEvery) {
    while (!rest.empty() && isBlank(rest.front())) {
      rest.remove_prefix(1);
    }
    ok = rest.empty();
  }
  if (!ok) {
    aError = "bad arguments for " + std::string(found->Name);
    return false;
  }
  // aCommand is written only on success; on any failure it keeps its old value.
  aCommand = command;
  return true;
}

} // namespace modemsim
