#include "web/SMSListSearch.h"

#include "tests/support/FbTestDatabase.h"
#include "web/SMSListForms.h"

#include <gtest/gtest.h>

namespace {

using dbtest::EDbEngine;
using dbtest::TTestDatabase;

// The keys a search finds among the sent SMS below, newest first.
std::vector<std::string> found(TTestDatabase& aDatabase, const TSMSListSearch& aSearch) {
  TFbDatabase database;
  database.setDatabaseName(aDatabase.connectionName());
  database.params() = fbConnectionParams(aDatabase.settings());
  database.open();
  TFbTransaction transaction(&database);
  transaction.startTransaction();
  TFbTableDataSet table(database, transaction, "SMSSERVER_OUT", "ID",
                        {"ID", "RECIPIENT", "CREATE_DATE", "SMSTEXT"});
  TFbTableFilter filter;
  std::string error;
  EXPECT_TRUE(buildSMSListFilter(aSearch, "RECIPIENT", "CREATE_DATE", filter, error)) << error;
  table.setFilter(filter);
  table.setNewestFirst(true);
  table.open();
  std::vector<std::string> keys;
  keys.reserve(table.recordCount());
  for (int i = 0; i < table.recordCount(); ++i) {
    keys.push_back(table.fieldText(i, 0));
  }
  return keys;
}

TEST(SMSListSearchTest, TheDatabaseFindsNumbersTextsAndDays) {
  TTestDatabase database(EDbEngine::embedded);
  const char* rows[] = {
      "(1, '4917612345', timestamp '2026-12-10 08:00:00', 'Termin morgen')",
      "(2, '+4917699999', timestamp '2026-12-10 23:59:59', 'TERMIN abgesagt')",
      "(3, '4930123', timestamp '2026-12-11 00:00:00', 'Grüße aus Berlin')",
      "(4, '017612345', timestamp '2026-12-12 12:00:00', '100% sicher_')",
  };
  for (const char* row : rows) {
    database.exec(std::string("insert into smsserver_out (ID, RECIPIENT, CREATE_DATE, SMSTEXT) "
                              "values ") +
                  row);
  }
  struct TCase {
    TSMSListSearch Search;
    std::vector<std::string> Keys;
  } cases[] = {
      {{}, {"4", "3", "2", "1"}},
      // With or without "+" or "00", stored with or without "+".
      {{"4917"}, {"2", "1"}},
      {{"+49 176"}, {"2", "1"}},
      {{"00491769"}, {"2"}},
      {{"0176"}, {"4"}},            // a national number is no international one
      {{"", "termin"}, {"2", "1"}}, // regardless of case
      {{"", "grüße"}, {"3"}},
      {{"", "100%"}, {"4"}}, // no wildcards: % and _ are characters
      {{"", "_"}, {"4"}},
      {{"", "", "10.12.2026", "10.12.2026"}, {"2", "1"}}, // the whole last day
      {{"", "", "11.12.2026"}, {"4", "3"}},
      {{"", "", "", " 10.12.2026 "}, {"2", "1"}},
      {{"4917", "termin", "10.12.2026", "11.12.2026"}, {"2", "1"}},
      {{"4930", "termin"}, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(found(database, c.Search), c.Keys)
        << c.Search.Number << "|" << c.Search.Text << "|" << c.Search.From << "|" << c.Search.To;
  }
}

TEST(SMSListSearchTest, WhatCannotBeSearchedIsSaidInGerman) {
  struct TCase {
    TSMSListSearch Search;
    const char* Message;
  } cases[] = {
      {{"abc"}, "Die Nummer \"abc\" lässt sich nicht suchen"},
      {{"", "", "31.02.2026"}, "Das Datum \"31.02.2026\" ist kein gültiger Tag"},
      {{"", "", "", "morgen"}, "Das Datum \"morgen\" ist kein gültiger Tag"},
      {{"", "", "12.12.2026", "11.12.2026"},
       "Der Zeitraum endet vor seinem Beginn: \"11.12.2026\" liegt vor \"12.12.2026\"."},
  };
  for (const TCase& c : cases) {
    TFbTableFilter filter{"unchanged", {}};
    std::string error;
    EXPECT_FALSE(buildSMSListFilter(c.Search, "RECIPIENT", "CREATE_DATE", filter, error))
        << c.Message;
    EXPECT_EQ(error.rfind(c.Message, 0), 0u) << error;
    EXPECT_EQ(filter.Condition, "unchanged");
  }
}

TEST(SMSListSearchTest, CodesAreShownInWords) {
  EXPECT_EQ(smsDirectionText("I"), "Eingang");
  EXPECT_EQ(smsDirectionText("O"), "Ausgang");
  EXPECT_EQ(smsDirectionText("X"), "X");
  struct TCase {
    const char* Stored;
    const char* Shown;
  } states[] = {{"S", "gesendet"},
                {"sent", "gesendet"},
                {"F", "fehlgeschlagen"},
                {"failed", "fehlgeschlagen"},
                {"D", "zugestellt"},
                {"delivered", "zugestellt"},
                {"queued", "wartet"},
                {"uncertain", "ungewiss"},
                {"expired", "abgelaufen"},
                {"cancelled", "abgebrochen"},
                {"sending", "wird gesendet"},
                {"?", "?"},
                {"", ""}};
  for (const TCase& c : states) {
    EXPECT_EQ(sentStateText(c.Stored), c.Shown) << c.Stored;
  }
  EXPECT_EQ(sentErrorText("0"), "");
  EXPECT_EQ(sentErrorText(""), "");
  EXPECT_EQ(sentErrorText("38"), "38");
}

} // namespace
