/*
 * Checks how an SMS list search turns a number, a text and a span of days into a table filter, and
 * that the database then returns exactly the expected rows. found() runs a search end to end over
 * a connection of its own. Its word counts are either taken from the database or reported as
 * common, so each case is checked on both paths the filter builder can take. The parameterised
 * suite runs on the embedded and the server engine. The plain tests build filters without a
 * database and check the German refusals and the wording of stored codes.
 */
#include "web/SMSListSearch.h"

#include "tests/support/FbTestDatabase.h"
#include "web/SMSListForms.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// The table, its number column and its date column that a search of the sent list filters on.
const TSMSListColumns SC_SENTLIST{"SMSSERVER_OUT", "RECIPIENT", "CREATE_DATE"};

// How the text search finds its rows: led by the rarest word as the database counts (a small
// list: by the word index), or with every word common (row by row, newest first).
enum class TWordLead { wlCounted, wlNoneRare };

// The keys a search finds among the sent SMS below, newest first.
std::vector<std::string> found(TTestDatabase& aDatabase, const TSMSListSearch& aSearch,
                               TWordLead aLead = TWordLead::wlCounted) {
  // A connection and transaction of its own, apart from the fixture's, reading the table through
  // the same data set class the pages use.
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
  // With wlNoneRare every word is counted at exactly the limit it is asked about. No word then
  // counts as rarer than the limit, and the builder takes the row-by-row path.
  const TSMSWordCounter counter =
      aLead == TWordLead::wlCounted
          ? databaseWordCounter(database, transaction, "SMSSERVER_OUT")
          : TSMSWordCounter([](const std::string&, int aLimit) { return aLimit; });
  EXPECT_TRUE(buildSMSListFilter(aSearch, SC_SENTLIST, counter, filter, error)) << error;
  table.setFilter(filter);
  table.setNewestFirst(true);
  table.open();
  std::vector<std::string> keys;
  keys.reserve(table.recordCount());
  // Column 0 is ID, so the keys come back in the newest-first order the table was opened with.
  for (int i = 0; i < table.recordCount(); ++i) {
    keys.push_back(table.fieldText(i, 0));
  }
  return keys;
}

class SMSListSearchTest : public dbtest::TDatabaseTest {};

TEST_P(SMSListSearchTest, TheDatabaseFindsNumbersTextsAndDays) {
  const char* rows[] = {
      "(1, '4917612345', timestamp '2026-12-10 08:00:00', 'Termin morgen')",
      "(2, '+4917699999', timestamp '2026-12-10 23:59:59', 'TERMIN abgesagt')",
      "(3, '4930123', timestamp '2026-12-11 00:00:00', 'Grüße aus Berlin')",
      "(4, '017612345', timestamp '2026-12-12 12:00:00', '100% sicher_')",
      ("(5, '4940', timestamp '2026-12-13 09:00:00', 'Привет 😀 „Anna“ – E-Mail: "
       "Donaudampfschifffahrtsgesellschaftskapitän, ärgerlich')"),
  };
  for (const char* row : rows) {
    fDb->exec(std::string("insert into smsserver_out (ID, RECIPIENT, CREATE_DATE, SMSTEXT) "
                          "values ") +
              row);
  }
  // The search fields are, in order, number, text, from and to, as the failure output prints them;
  // fields not given stay empty.
  struct TCase {
    TSMSListSearch Search;
    std::vector<std::string> Keys;
  } cases[] = {
      {{}, {"5", "4", "3", "2", "1"}},
      // With or without "+" or "00", stored with or without "+".
      {{"4917"}, {"2", "1"}},
      {{"+49 176"}, {"2", "1"}},
      {{"00491769"}, {"2"}},
      {{"0176"}, {"4"}},            // a national number is no international one
      {{"", "termin"}, {"2", "1"}}, // regardless of case
      {{"", "TeR"}, {"2", "1"}},    // words that begin with it
      {{"", "rmin"}, {}},           // not from inside a word
      {{"", "grüße"}, {"3"}},
      {{"", "GRÜ"}, {"3"}},
      {{"", "ÄRGER"}, {"5"}},
      {{"", "привет"}, {"5"}},
      {{"", "😀"}, {"5"}},
      {{"", "anna"}, {"5"}}, // typographic quotes part words
      {{"", "e-mail"}, {"5"}},
      {{"", "Donaudampfschifffahrtsgesellschaftskapitän"}, {"5"}}, // beyond the words' length
      {{"", "Donaudampfschifffahrtsgesellschaftsmatrose"}, {"5"}}, // alike in the first 30
      {{"", "100%"}, {"4"}},                  // no wildcards: % and _ only part words
      {{"", "termin abg"}, {"2"}},            // every word must be found
      {{"", "  abgesagt,  TERMIN! "}, {"2"}}, // in any order
      {{"", "termin berlin"}, {}},
      {{"", "termin termin"}, {"2", "1"}},
      {{"", "", "10.12.2026", "10.12.2026"}, {"2", "1"}}, // the whole last day
      {{"", "", "11.12.2026"}, {"5", "4", "3"}},
      {{"", "", "", " 10.12.2026 "}, {"2", "1"}},
      {{"4917", "termin", "10.12.2026", "11.12.2026"}, {"2", "1"}},
      {{"4930", "termin"}, {}},
  };
  // Every case runs under both leads, so the word-index path and the row-by-row path must return
  // the same keys.
  for (const TWordLead lead : {TWordLead::wlCounted, TWordLead::wlNoneRare}) {
    for (const TCase& c : cases) {
      EXPECT_EQ(found(*fDb, c.Search, lead), c.Keys)
          << c.Search.Number << "|" << c.Search.Text << "|" << c.Search.From << "|" << c.Search.To
          << " lead " << static_cast<int>(lead);
    }
  }
}

TEST_P(SMSListSearchTest, TheRarestWordLeadsAndTypedTextStaysInTheValues) {
  fDb->exec("insert into smsserver_out (ID, SMSTEXT) values (1, 'gemeinsam selten')");
  fDb->exec("insert into smsserver_out (ID, SMSTEXT) values (2, 'gemeinsam oft')");
  TFbDatabase database;
  database.setDatabaseName(fDb->connectionName());
  database.params() = fbConnectionParams(fDb->settings());
  database.open();
  TFbTransaction transaction(&database);
  transaction.startTransaction();
  const TSMSWordCounter counter = databaseWordCounter(database, transaction, "SMSSERVER_OUT");
  // The counter matches words by their start, regardless of case, and stops at the limit. Two rows
  // begin a word with gem, but with a limit of 1 it answers 1.
  EXPECT_EQ(counter("GEM", 10), 2);
  EXPECT_EQ(counter("gem", 1), 1);
  EXPECT_EQ(counter("selten", 10), 1);
  EXPECT_EQ(counter("x", 10), 0);

  TFbTableFilter filter;
  std::string error;
  // gemeinsam is in both rows while sel starts a word in only one, so sel is the rarer word and
  // leads.
  ASSERT_TRUE(buildSMSListFilter({"", "gemeinsam sel"}, SC_SENTLIST, counter, filter, error));
  // The word found least leads; the others are checked on its rows.
  ASSERT_EQ(filter.JoinValues.size(), 2u);
  EXPECT_EQ(filter.JoinValues[1].asString(), "sel");
  ASSERT_EQ(filter.Values.size(), 2u);
  EXPECT_EQ(filter.Values[1].asString(), "gemeinsam");

  // Text shaped like SQL: the checks below find neither its statement nor its semicolon in the
  // built join or condition. No row matches it, and both rows are still there afterwards.
  ASSERT_TRUE(buildSMSListFilter({"", "x'; drop table SMSSERVER_OUT --"}, SC_SENTLIST, counter,
                                 filter, error));
  const std::string sql = filter.Join + " " + filter.Condition;
  EXPECT_EQ(sql.find("drop"), std::string::npos) << sql;
  EXPECT_EQ(sql.find(';'), std::string::npos) << sql;
  EXPECT_EQ(found(*fDb, {"", "x'; drop table SMSSERVER_OUT --"}), std::vector<std::string>{});
  EXPECT_EQ(fDb->scalar("select count(*) from smsserver_out").asInt64(), 2);
}

// Each database test runs once per engine, named in the output by engineName.
INSTANTIATE_TEST_SUITE_P(Engines, SMSListSearchTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

TEST(SMSListSearchTest, WhatCannotBeSearchedIsSaidInGerman) {
  struct TCase {
    TSMSListSearch Search;
    const char* Message;
  } cases[] = {
      {{"abc"}, "Die Nummer „abc“ lässt sich nicht suchen"},
      {{"", " _ -- "},
       "Der Text „_ --“ enthält kein Wort zum Suchen: bitte geben Sie Buchstaben oder Ziffern "
       "an."},
      {{"", "", "31.02.2026"}, "Das Datum \"31.02.2026\" ist kein gültiger Tag"},
      {{"", "", "", "morgen"}, "Das Datum \"morgen\" ist kein gültiger Tag"},
      {{"", "", "12.12.2026", "11.12.2026"},
       "Der Zeitraum endet vor seinem Beginn: \"11.12.2026\" liegt vor \"12.12.2026\"."},
  };
  for (const TCase& c : cases) {
    // Starts from a known condition, so the check below shows that a refused search leaves the
    // filter as it was.
    TFbTableFilter filter{"unchanged", {}};
    std::string error;
    // No counter is passed, so each of these searches must be refused before any word would be
    // counted.
    EXPECT_FALSE(buildSMSListFilter(c.Search, SC_SENTLIST, nullptr, filter, error)) << c.Message;
    // A prefix check: the error may go on after the expected sentence.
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
  // States accept the short and the long stored code alike; an unknown or empty state is shown as
  // stored.
  for (const TCase& c : states) {
    EXPECT_EQ(sentStateText(c.Stored), c.Shown) << c.Stored;
  }
  // An error code of 0 or none shows nothing; any other is shown as it is.
  EXPECT_EQ(sentErrorText("0"), "");
  EXPECT_EQ(sentErrorText(""), "");
  EXPECT_EQ(sentErrorText("38"), "38");
}

} // namespace
