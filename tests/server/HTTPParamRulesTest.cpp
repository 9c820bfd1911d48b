/*
 * Tests the parameter rules: checkParamValue counts a value's length in characters rather than
 * bytes and refuses control characters, letting line ends and tabs through only when its third
 * argument is true. The credential and per-command checks report the first parameter that breaks
 * its rule by name, and paramFaultText turns that fault into the message text.
 */
#include "server/HTTPParamRules.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPParamRulesTest, LengthsCountCharactersAndControlCharactersAreRefused) {
  struct TCase {
    const char* Name;
    std::string Value;
    std::size_t MaxLength;
    bool LineEnds;
    // Expected outcome; None means the value is accepted.
    TParamFaultKind Fault;
  };
  // The "umlauts" case is six bytes in three two-byte sequences, so it passes a limit of 3 only
  // because characters are counted, not bytes.
  const TCase cases[] = {
      {"empty", "", 0, false, TParamFaultKind::None},
      {"at the limit", "abc", 3, false, TParamFaultKind::None},
      {"over the limit", "abcd", 3, false, TParamFaultKind::TooLong},
      {"umlauts count once", "\xC3\xA4\xC3\xB6\xC3\xBC", 3, false, TParamFaultKind::None},
      {"NUL", std::string("a\0b", 3), 10, true, TParamFaultKind::ControlCharacters},
      {"ESC", "a\x1B[0m", 10, true, TParamFaultKind::ControlCharacters},
      {"DEL", "a\x7F", 10, false, TParamFaultKind::ControlCharacters},
      {"C1 next line", "a\xC2\x85", 10, false, TParamFaultKind::ControlCharacters},
      {"no-break space is no control", "a\xC2\xA0", 10, false, TParamFaultKind::None},
      {"line ends in a name", "a\r\nb", 10, false, TParamFaultKind::ControlCharacters},
      {"line ends in a text", "a\r\n\tb", 10, true, TParamFaultKind::None},
      {"a lone byte read as Latin-1 C1", "a\x85", 10, true, TParamFaultKind::ControlCharacters},
  };
  for (const TCase& c : cases) {
    // Streaming the case name labels whichever case fails.
    EXPECT_EQ(checkParamValue(c.Value, c.MaxLength, c.LineEnds), c.Fault) << c.Name;
  }
}

TEST(HTTPParamRulesTest, NamesTheFirstParameterThatBreaksItsRule) {
  TSMSCommandParams params;
  params.User = "anna";
  // A receiver of 65 digits is too long, while "4917" later passes.
  params.Receiver = std::string(65, '4');
  params.Type = "t\x01";
  // The credential check looks only at the user, so "anna" passes and the empty fault converts to
  // false.
  EXPECT_FALSE(checkCredentialParams(params));
  // Receiver and type both fail here, but receiver is named, so it is checked first.
  const TParamFault fault = checkSendSMSParams(params);
  EXPECT_EQ(fault.Name, "receiver");
  EXPECT_EQ(paramFaultText(fault), "HTTP-Parameter <receiver> is too long.");
  params.Receiver = "4917";
  EXPECT_EQ(paramFaultText(checkSendSMSParams(params)),
            "HTTP-Parameter <type> holds control characters.");
  // Getting new messages checks neither receiver nor type, so the bad type goes unreported.
  EXPECT_FALSE(checkGetNewSMSParams(params));
  // A user of 101 characters breaks its rule and is reported under the name "smsusr".
  params.User = std::string(101, 'a');
  EXPECT_EQ(checkCredentialParams(params).Name, "smsusr");
}

} // namespace
