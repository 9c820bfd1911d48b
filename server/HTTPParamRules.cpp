/*
 * Checks the parameters of HTTP commands before they are used. Each command has a static table of
 * rules, each giving a parameter's name, its field in TSMSCommandParams, a maximum length and
 * whether line ends are allowed. firstFault checks the fields in table order with checkParamValue
 * and stops at the first failure. checkQueueParams then also checks the form of the values.
 * paramFaultText turns the fault that was found into the answer's text.
 */
#include "server/HTTPParamRules.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"

// Length is counted in decoded code points, not bytes: "é" is two UTF-8 bytes but one character
// toward aMaxLength.
TParamFaultKind checkParamValue(std::string_view aValue, std::size_t aMaxLength, bool aLineEnds) {
  const std::u32string characters = utf8ToCodePoints(aValue);
  if (characters.size() > aMaxLength) {
    return TParamFaultKind::TooLong;
  }
  for (const char32_t c : characters) {
    const bool lineEnd = c == U'\t' || c == U'\n' || c == U'\r';
    // Refuses C0 below 0x20, DEL and C1 (0x7F to 0x9F); TAB, LF and CR pass only with aLineEnds.
    // Example: "a\tb" is ControlCharacters without aLineEnds and None with it.
    if ((c < 0x20 && !(aLineEnds && lineEnd)) || (c >= 0x7F && c <= 0x9F)) {
      return TParamFaultKind::ControlCharacters;
    }
  }
  return TParamFaultKind::None;
}

namespace {

// The pointer to member lets one table name both the parameter and the field that holds it, so
// every command's checks share firstFault.
struct TRule {
  const char* Name;
  const std::string TSMSCommandParams::*Value;
  std::size_t MaxLength;
  bool LineEnds;
};

// N is deduced from the table, and the rules run in table order, so the reported name is the first
// failing rule in the table, not in the request.
template <std::size_t N>
TParamFault firstFault(const TSMSCommandParams& aParams, const TRule (&aRules)[N]) {
  for (const TRule& rule : aRules) {
    const TParamFaultKind fault =
        checkParamValue(aParams.*rule.Value, rule.MaxLength, rule.LineEnds);
    if (fault != TParamFaultKind::None) {
      return {rule.Name, fault};
    }
  }
  // A default TParamFault has kind None and converts to false.
  return {};
}

} // namespace

TParamFault checkCredentialParams(const TSMSCommandParams& aParams) {
  static const TRule SC_RULES[] = {
      {"smsusr", &TSMSCommandParams::User, IC_MAXACCOUNTNAMELENGTH, false},
      {"smspwd", &TSMSCommandParams::Password, IC_MAXPASSWORDLENGTH, false},
  };
  return firstFault(aParams, SC_RULES);
}

TParamFault checkSendSMSParams(const TSMSCommandParams& aParams) {
  static const TRule SC_RULES[] = {
      {"smspwdcoded", &TSMSCommandParams::PasswordCoded, IC_MAXOPTIONLENGTH, false},
      {"receiver", &TSMSCommandParams::Receiver, IC_MAXRECEIVERLENGTH, false},
      {"message", &TSMSCommandParams::Message, IC_MAXMESSAGELENGTH, true},
      {"coding", &TSMSCommandParams::Coding, IC_MAXOPTIONLENGTH, false},
      {"type", &TSMSCommandParams::Type, IC_MAXOPTIONLENGTH, false},
  };
  return firstFault(aParams, SC_RULES);
}

TParamFault checkGetNewSMSParams(const TSMSCommandParams& aParams) {
  static const TRule SC_RULES[] = {
      {"smspwdcoded", &TSMSCommandParams::PasswordCoded, IC_MAXOPTIONLENGTH, false},
  };
  return firstFault(aParams, SC_RULES);
}

TParamFault checkQueueParams(const TSMSCommandParams& aParams) {
  static const TRule SC_RULES[] = {
      {"clientref", &TSMSCommandParams::ClientRef, IC_MAXCLIENTREFLENGTH, false},
      {"wait", &TSMSCommandParams::Wait, IC_MAXOPTIONLENGTH, false},
      {"validity", &TSMSCommandParams::Validity, IC_MAXOPTIONLENGTH, false},
      {"id", &TSMSCommandParams::Id, IC_MAXOPTIONLENGTH, false},
      {"flash", &TSMSCommandParams::Flash, IC_MAXOPTIONLENGTH, false},
      {"transactional", &TSMSCommandParams::Transactional, IC_MAXOPTIONLENGTH, false},
  };
  // Length and control characters are checked first, so a 40-character wait is TooLong rather than
  // Invalid.
  if (TParamFault fault = firstFault(aParams, SC_RULES)) {
    return fault;
  }
  if (!aParams.Wait.empty() && aParams.Wait != "0" && aParams.Wait != "1") {
    return {"wait", TParamFaultKind::Invalid, "0 or 1"};
  }
  if (!aParams.Flash.empty() && aParams.Flash != "0" && aParams.Flash != "1") {
    return {"flash", TParamFaultKind::Invalid, "0 or 1"};
  }
  if (!aParams.Transactional.empty() && aParams.Transactional != "0" &&
      aParams.Transactional != "1") {
    return {"transactional", TParamFaultKind::Invalid, "0 or 1"};
  }
  // number is shared by both checks. Validity "0", "10081" or "abc" fails, and "60" passes.
  long long number = 0;
  if (!aParams.Validity.empty() &&
      (!tryParseInteger(aParams.Validity, number) || number < 1 || number > IC_MAXVALIDITYPARAM)) {
    return {"validity", TParamFaultKind::Invalid,
            "a number of minutes from 1 to " + std::to_string(IC_MAXVALIDITYPARAM)};
  }
  // Only a lower bound applies to id: "0" and "-3" fail.
  if (!aParams.Id.empty() && (!tryParseInteger(aParams.Id, number) || number < 1)) {
    return {"id", TParamFaultKind::Invalid, "a message ID (a number from 1)"};
  }
  return {};
}

std::string paramFaultText(const TParamFault& aFault) {
  switch (aFault.Fault) {
  case TParamFaultKind::TooLong:
    return "HTTP-Parameter <" + aFault.Name + "> is too long.";
  case TParamFaultKind::Invalid:
    return "HTTP-Parameter <" + aFault.Name + "> must be " + aFault.Rule + ".";
  // ControlCharacters falls to this branch.
  default:
    return "HTTP-Parameter <" + aFault.Name + "> holds control characters.";
  }
}
