/*
 * Drives the send page of a server controller whose modem was never started. A send that passes
 * the checks fails, and the page reports it in red after a UTC time. Each refusal before sending
 * goes to the session's message instead and empties the outcome label. The session is built by
 * hand from a store and the registered administration pages.
 */
#include "web/SendSMSForm.h"

#include "server/ServerController.h"
#include "web/Navigation.h"
#include "webframework/WebSessionStore.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The send page of a core whose modem is not started: what it refuses before sending, and
// what it says of a failed send.
TEST(SendSMSFormTest, RefusalsComeBeforeTheSendAndClearTheLastOutcome) {
  TIWServerController controller;
  TWebPageClasses classes;
  registerAdministrationPageClasses(classes);
  TWebSessionStore store({std::chrono::minutes(15), 10});
  TWebSessionStore::TClaim session = store.create();
  session->setPageClasses(&classes);
  auto& page = dynamic_cast<TSendSMSForm&>(*session->createPage("TSendSMSForm"));

  // A number with spaces, a plus and a slash passes the checks; the send then fails only because
  // the modem is not active.
  page.edtSMSReceiver->Text = "+49 176 / 123 45";
  page.mmoSMSMessage->Lines = {"Grüße „von hier“", "zweite Zeile"};
  page.btnSendSMSClick();
  // A failed send puts nothing in the message box; the outcome is shown on the page.
  EXPECT_TRUE(session->takeMessage().empty());
  EXPECT_TRUE(std::regex_match(page.lblOutput->Caption,
                               std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d UTC\| SMS konnte )"
                                          R"(nicht gesendet werden\. Das Modem ist nicht )"
                                          R"(aktiv\. Bitte starten Sie es auf der Hauptseite\.)")))
      << page.lblOutput->Caption;
  EXPECT_EQ(page.lblOutput->Font.Color, "red");
  page.onRender();
  // 16 characters, then CR and LF, then 12 make 30. The typographic quotes are outside the GSM
  // alphabet, so the text needs Unicode.
  EXPECT_EQ(page.lblSMSLength->Caption, "30 Zeichen, 1 SMS (Unicode)");

  struct TCase {
    const char* Receiver;
    std::vector<std::string> Lines;
    const char* Message;
  } cases[] = {
      {"", {"x"}, "Bitte geben Sie einen Empfänger an."},
      {"  ", {"x"}, "Bitte geben Sie einen Empfänger an."},
      {"abc",
       {"x"},
       "Der Empfänger \"abc\" ist keine Telefonnummer. Bitte geben Sie die Nummer in Ziffern an, "
       "am Anfang auf Wunsch mit +, zum Beispiel +4917612345678."},
      {"4917612345",
       {std::string(6 * 153 + 1, 'x')},
       "Der Text ist zu lang: er braucht 7 SMS, erlaubt sind höchstens 6. Bitte kürzen Sie ihn."},
  };
  // The last case is one character over six parts of 153, 919 in all, so it would need seven.
  for (const TCase& c : cases) {
    // Each case starts from a success on show, so the empty caption afterwards proves that the
    // refusal cleared it.
    page.lblOutput->Caption = "11.12.2026 10:00:00| SMS wurde erfolgreich gesendet.";
    page.edtSMSReceiver->Text = c.Receiver;
    page.mmoSMSMessage->Lines = c.Lines;
    page.btnSendSMSClick();
    EXPECT_EQ(session->takeMessage(), c.Message);
    EXPECT_EQ(page.lblOutput->Caption, "") << c.Message;
  }
}

} // namespace
