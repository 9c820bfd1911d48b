// The modem lines of the main page: its state and its choices in the page's words.
#include "web/MainForm.h"

#include <gtest/gtest.h>

namespace {

// The second argument is a delay in milliseconds that only the lost-port words show, in seconds:
// 3000 gives 3 s.
TEST(MainFormWordsTest, TheModemsStateInGermanWords) {
  const std::pair<TVTModemState, const char*> rows[] = {
      {msInactive, "gestoppt"},
      {msActivating, "startet"},
      {msReady, "bereit"},
      {msPortLost, "Verbindung verloren – neuer Versuch in 3 s"},
      {msNotResponding, "antwortet nicht"},
      {msPinError, "PIN gesperrt"},
      {msPukRequired, "SIM gesperrt – PUK nötig"},
  };
  for (const auto& [state, words] : rows) {
    EXPECT_EQ(modemStateWords(state, 3000), words) << modemStateName(state);
  }
  // 2500 ms also shows as 3 s, not 2.
  EXPECT_EQ(modemStateWords(msPortLost, 2500), "Verbindung verloren – neuer Versuch in 3 s");
}

TEST(MainFormWordsTest, WhatTheModemOffersInOneLine) {
  TVTModemCapabilities caps;
  // Default capabilities give an empty line.
  EXPECT_EQ(modemCapabilitiesWords(caps), "") << "no start-up dialogue went through yet";
  caps.Store = "MT";
  caps.NewMessageNotices = "2,1,0,2,0";
  caps.StatusReports = "+CDSI";
  caps.Restart = true;
  caps.CharacterSets = {"GSM", "UCS2"};
  caps.SubscriberId = "262019876543210";
  caps.PinAttemptsLeft = 3;
  // The parts are joined by " · ". The notice setting is shown as its AT+CNMI= command, and
  // Restart adds "Neustart möglich".
  EXPECT_EQ(modemCapabilitiesWords(caps),
            "Speicher MT · Benachrichtigung AT+CNMI=2,1,0,2,0 · Zustellberichte +CDSI · Neustart "
            "möglich · Zeichensätze GSM, UCS2 · SIM 262019876543210 · PIN-Versuche 3");
  TVTModemCapabilities plain;
  plain.Store = "SM";
  plain.ListingBySlot = true;
  // ListingBySlot marks the store as read one by one. Without notices the line says polling, and
  // without status reports it says "keine".
  EXPECT_EQ(modemCapabilitiesWords(plain),
            "Speicher SM (einzeln gelesen) · ohne Benachrichtigung (Abfrage) · Zustellberichte "
            "keine");
  TVTModemCapabilities direct;
  direct.Store = "MT";
  direct.NewMessageNotices = "2,2,0,1,0";
  direct.StatusReports = "+CDS";
  direct.ReceiveMode = "direct";
  // A direct receive mode adds its part, acknowledged with AT+CNMA, before the status reports.
  EXPECT_EQ(modemCapabilitiesWords(direct),
            "Speicher MT · Benachrichtigung AT+CNMI=2,2,0,1,0 · Empfang direkt, quittiert mit "
            "AT+CNMA · Zustellberichte +CDS");
}

} // namespace
