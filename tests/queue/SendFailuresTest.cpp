/*
 * Table-driven checks of the send-failure helpers. They cover how a CMS error code maps to a
 * temporary or permanent class and a name, and how a submit result becomes a classified failure
 * with code and text. They also cover how the pause before a retry grows with the number of
 * failures, and how a failure is put into German words. Each test walks an array of cases and tags
 * every expectation with the case's code, name or text, so a failing row can be found in the
 * output.
 */
#include "queue/SendFailures.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Codes the table does not know must come out temporary with an empty name, so a gap in the table
// costs retries and never the message. The codes 2, 400 and 9999 lie below, between and far above
// the listed ones.
TEST(SendFailuresTest, CMSErrorsAreTemporaryOrPermanentAsTheStandardsSay) {
  struct TCase {
    int Code;
    TSendFailureClass Class;
    const char* Name; // "" for a code the table does not know
  };
  const TCase cases[] = {
      // GSM 04.11 Annex E-2: the number or the subscription is wrong
      {1, sfPermanent, "unassigned (unallocated) number"},
      {8, sfPermanent, "operator determined barring"},
      {10, sfPermanent, "call barred"},
      {21, sfPermanent, "short message transfer rejected"},
      {27, sfPermanent, "destination out of service"},
      {28, sfPermanent, "unidentified subscriber"},
      {29, sfPermanent, "facility rejected"},
      {30, sfPermanent, "unknown subscriber"},
      {50, sfPermanent, "requested facility not subscribed"},
      {96, sfPermanent, "invalid mandatory information"},
      {99, sfPermanent, "information element non-existent or not implemented"},
      // the network is busy or out of order
      {38, sfTemporary, "network out of order"},
      {41, sfTemporary, "temporary failure"},
      {42, sfTemporary, "congestion"},
      {47, sfTemporary, "resources unavailable, unspecified"},
      // GSM 03.40 TP-FCS
      {192, sfTemporary, "SC busy"},
      {195, sfPermanent, "invalid SME address"},
      {196, sfPermanent, "destination SME barred"},
      // GSM 07.05: a PDU the modem refuses, the SIM and the network of the modem
      {300, sfPermanent, "ME failure"},
      {304, sfPermanent, "invalid PDU mode parameter"},
      {305, sfPermanent, "invalid text mode parameter"},
      {311, sfTemporary, "SIM PIN required"},
      {331, sfTemporary, "no network service"},
      {332, sfTemporary, "network timeout"},
      {500, sfTemporary, "unknown error"},
      {512, sfTemporary, "manufacturer specific"},
      {515, sfTemporary, "manufacturer specific: memory full"},
      // unknown causes cost retries, never the message
      {2, sfTemporary, ""},
      {400, sfTemporary, ""},
      {9999, sfTemporary, ""},
  };
  // Class and name are checked apart, so a code with the right class but a missing name still
  // fails on its own line.
  for (const TCase& c : cases) {
    EXPECT_EQ(cmsErrorClass(c.Code), c.Class) << c.Code;
    EXPECT_EQ(cmsErrorName(c.Code), c.Name) << c.Code;
  }
}

// The first value of each result picks the path. A 1 with HandedOver set and no answer is
// uncertain. A 2 is read through its CMS error when there is one, and otherwise through its answer
// or through HandedOver. A number such as 500 given as the result is itself the code. A 3 means
// the modem was not active. Known codes get their name appended to the text in brackets, while a
// +CME ERROR is passed through as temporary with code 2.
TEST(SendFailuresTest, ASubmitFailsTemporarilyPermanentlyOrUncertainly) {
  struct TCase {
    const char* Name;
    TSMSSubmitResult Result; // Result, MessageReference, CMSError, HandedOver, Answer
    TSendFailureClass Class;
    int Code;
    const char* Text;
  };
  const TCase cases[] = {
      {"no answer after the PDU",
       {1, -1, -1, true, ""},
       sfUncertain,
       1,
       "no answer from the modem after the PDU"},
      {"a refusal of the network",
       {2, -1, 1, true, "+CMS ERROR: 1"},
       sfPermanent,
       1,
       "+CMS ERROR: 1 (unassigned (unallocated) number)"},
      {"congestion",
       {2, -1, 42, true, "+CMS ERROR: 42"},
       sfTemporary,
       42,
       "+CMS ERROR: 42 (congestion)"},
      {"AT+CMGS refused",
       {2, -1, 304, false, "+CMS ERROR: 304"},
       sfPermanent,
       304,
       "+CMS ERROR: 304 (invalid PDU mode parameter)"},
      {"an older modem's number",
       {500, -1, -1, true, "ERROR 500"},
       sfTemporary,
       500,
       "ERROR 500 (unknown error)"},
      {"a plain ERROR", {2, -1, -1, true, "ERROR"}, sfTemporary, 2, "ERROR"},
      {"the SIM of the modem",
       {2, -1, -1, true, "+CME ERROR: 10"},
       sfTemporary,
       2,
       "+CME ERROR: 10"},
      {"no prompt", {2, -1, -1, false, ""}, sfTemporary, 2, "the modem did not take the PDU"},
      {"modem not active", {3, -1, -1, false, ""}, sfTemporary, 3, "modem not active"},
  };
  for (const TCase& c : cases) {
    // Code is the CMS error when one was given, otherwise the result value itself: 2 for a plain
    // ERROR and 500 for the older modem's "ERROR 500".
    const TSendFailure failure = classifySendFailure(c.Result);
    EXPECT_EQ(failure.Class, c.Class) << c.Name;
    EXPECT_EQ(failure.Code, c.Code) << c.Name;
    EXPECT_EQ(failure.Text, c.Text) << c.Name;
  }
}

// The default pauses are 10 s, 30 s, 60 s, 300 s and 900 s for the first to fifth failure. Any
// later count stays on the last pause, so 40 failures still give 900 s. A count of 0 is read like
// 1.
TEST(SendFailuresTest, RetriesPauseLongerUpToFifteenMinutes) {
  const auto pauses = defaultRetryPauses();
  const std::pair<int, milliseconds> cases[] = {{1, 10s},  {2, 30s},  {3, 60s},   {4, 300s},
                                                {5, 900s}, {6, 900s}, {40, 900s}, {0, 10s}};
  for (const auto& [failed, pause] : cases) {
    EXPECT_EQ(retryPause(pauses, failed), pause) << failed;
  }
  // An empty pause list is never indexed; it yields a zero pause for any count.
  EXPECT_EQ(retryPause({}, 3), 0ms);
}

// The code picks the German phrase and is shown as "(Fehler N)". Some texts, such as "modem not
// active" or the ended validity, have a phrase of their own whatever the code. Code 97 gets the
// wording for a final refusal, and 212 and the unknown 777 get the one for a temporary failure. A
// text neither table knows, such as a +CME ERROR, is passed through unchanged, and an empty one
// stays empty.
TEST(SendFailuresTest, FailuresAreToldInGermanWordsWhereTheyAreKnown) {
  struct TCase {
    int Code;
    const char* Text;
    const char* Words;
  };
  const TCase cases[] = {
      {1, "+CMS ERROR: 1 (unassigned (unallocated) number)", "Nummer nicht vergeben (Fehler 1)"},
      {42, "+CMS ERROR: 42 (congestion)", "Netz überlastet (Fehler 42)"},
      {97, "+CMS ERROR: 97 (message type non-existent or not implemented)",
       "vom Netz endgültig abgelehnt (Fehler 97)"},
      {212, "+CMS ERROR: 212 (SIM application toolkit busy)",
       "vorübergehend nicht möglich (Fehler 212)"},
      {777, "+CMS ERROR: 777", "vorübergehend nicht möglich (Fehler 777)"},
      {38, "ERROR 38 (network out of order)", "Netz gestört (Fehler 38)"},
      {1, "modem not active", "Modem nicht bereit"},
      {0, "validity ended before it was sent", "Gültigkeit abgelaufen, bevor sie gesendet wurde"},
      {2, "+CME ERROR: 10", "+CME ERROR: 10"},
      {0, "", ""},
  };
  // The text is the tag here, since several cases share a code.
  for (const TCase& c : cases) {
    EXPECT_EQ(sendFailureWords(c.Code, c.Text), c.Words) << c.Text;
  }
}

} // namespace
