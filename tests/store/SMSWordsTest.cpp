/*
 * Tests of the message lists' word index. splitSMSWords cuts typed text into words, and the
 * database is expected to fill SMSSERVER_WORDS from stored texts by the same rules, upper-cased
 * and cut to 30 characters. The definitions the server adds must appear among the statements of
 * db/schema.sql. On each engine, further tests check single rows' words against splitSMSWords and
 * follow inserts, updates and deletes. They also upgrade a database built without the index, by
 * one connect and by two racing connects.
 */
#include "store/SMSWords.h"

#include "firebird/FbSQLText.h"
#include "store/BizDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// Whitespace (the no-break space included), punctuation, typographic quotes, '@', '%', '_' and
// dashes separate words, while an emoji stays attached to its word. Each word is kept once,
// compared as typed, so 'Termin' and 'termin' both stay.
TEST(SMSWordsTest, TypedTextIsSplitIntoWordsAtSeparators) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Words;
  } cases[] = {
      {"Grüße, „Anna“!", {"Grüße", "Anna"}},
      {"  \t\r\n ", {}},
      {"", {}},
      {"a\tb\r\nc\u00A0d", {"a", "b", "c", "d"}},
      {"E-Mail: x@y.de", {"E", "Mail", "x", "y", "de"}},
      {"100%sicher_", {"100", "sicher"}},
      {"Привет😀 «ça» – …", {"Привет😀", "ça"}},
      {"Termin termin Termin", {"Termin", "termin"}}, // each once as typed; case is the database's
      {"Donaudampfschifffahrtsgesellschaftskapitän",
       {"Donaudampfschifffahrtsgesellsc"}}, // cut to 30 characters
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(splitSMSWords(c.Text), c.Words) << c.Text;
  }
}

// The check fails, naming the definition and showing its SQL, for any definition not found among
// the script's statements.
TEST(SMSWordsTest, TheSchemaScriptHoldsTheDefinitionsTheServerAdds) {
  const std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  const std::vector<std::string> statements = splitSQLScript(schema);
  for (const TSMSWordDefinition& definition : smsWordDefinitions()) {
    // A statement may follow comment lines.
    const auto same = [&](const std::string& aStatement) {
      return aStatement == definition.SQL || aStatement.ends_with("\n" + definition.SQL);
    };
    EXPECT_NE(std::find_if(statements.begin(), statements.end(), same), statements.end())
        << definition.Name << " differs between db/schema.sql and the server:\n"
        << definition.SQL;
  }
}

class SMSWordsTest : public dbtest::TDatabaseTest {
protected:
  // The words the index holds for a row of a list, in order.
  std::vector<std::string> wordsOf(const char* aList, std::int64_t aId) {
    std::vector<std::string> words;
    for (const auto& row : fDb->query("select WORD from SMSSERVER_WORDS where LIST = :0 and "
                                      "SMSID = :1 order by WORD",
                                      {aList, aId})) {
      words.push_back(row[0].asString());
    }
    return words;
  }
  // Typed words as the database keeps them: upper-cased, in order.
  std::vector<std::string> asStored(const std::vector<std::string>& aWords) {
    std::vector<std::string> words;
    words.reserve(aWords.size());
    for (const std::string& word : aWords) {
      // The database itself upper-cases and cuts each word, so the expectation follows its case
      // rules. 'Termin' and 'termin' both become TERMIN, which the sort and unique below reduce to
      // one.
      words.push_back(fDb->scalar("select LEFT(UPPER(CAST(:0 AS VARCHAR(30) CHARACTER SET UTF8)), "
                                  "30) from RDB$DATABASE",
                                  {word})
                          .asString());
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
  }
};

TEST_P(SMSWordsTest, StoredTextsAreSplitAsTypedOnes) {
  // A word across the first 4000 characters' end, which the database reads as one piece.
  std::string longText;
  // 'ab ' is three bytes, so the loop stops at 3996 and Grenzüberschreitung begins there, crossing
  // the 4000th character. The 5000 z's form one word cut to 30.
  while (longText.size() < 3995) {
    longText += "ab ";
  }
  longText += "Grenzüberschreitung " + std::string(5000, 'z') + " Ende";
  const std::string texts[] = {
      "Grüße aus Berlin, „Anna“ – E-Mail: x@y.de",
      "Привет 😀 ÇA ça va? 100% sicher_ (wirklich) [ja] {nein} <ok> #1 ~2 `3` |4| ^5 §6 7° 8€",
      "Zeile eins\r\nZeile\tzwei\u00A0drei … ‚vier‘ «fünf» ¿seis? ¡siete!",
      "Donaudampfschifffahrtsgesellschaftskapitän",
      "",
      "   ",
      longText,
  };
  std::int64_t id = 0;
  for (const std::string& text : texts) {
    ++id;
    // The row goes in through fDb only, so its words come from the database itself and are
    // compared with the C++ splitter.
    fDb->exec("insert into smsserver_in (ID, SMSTEXT) values (:0, :1)", {id, text});
    EXPECT_EQ(wordsOf("I", id), asStored(splitSMSWords(text))) << text.substr(0, 80);
  }
  EXPECT_EQ(wordsOf("I", 7).size(), 4u); // AB, GRENZÜBERSCHREITUNG, ZZZ..., ENDE
}

TEST_P(SMSWordsTest, TheWordsFollowInsertedChangedAndDeletedRows) {
  // The same key in both lists: each list has words of its own.
  fDb->exec("insert into smsserver_in (ID, ORIGINATOR, SMSTEXT) values (1, '49', 'Hallo Welt')");
  fDb->exec("insert into smsserver_out (ID, RECIPIENT, SMSTEXT) values (1, '49', 'Guten Tag')");
  EXPECT_EQ(wordsOf("I", 1), (std::vector<std::string>{"HALLO", "WELT"}));
  EXPECT_EQ(wordsOf("O", 1), (std::vector<std::string>{"GUTEN", "TAG"}));

  // Changing the text replaces the row's words, changing only RECIPIENT leaves them, and changing
  // the key moves them to the new key.
  fDb->exec("update smsserver_in set SMSTEXT = 'Hallo Erde' where ID = 1");
  EXPECT_EQ(wordsOf("I", 1), (std::vector<std::string>{"ERDE", "HALLO"}));
  fDb->exec("update smsserver_out set RECIPIENT = '4930' where ID = 1");
  EXPECT_EQ(wordsOf("O", 1), (std::vector<std::string>{"GUTEN", "TAG"}));
  fDb->exec("update smsserver_out set ID = 2 where ID = 1");
  EXPECT_EQ(wordsOf("O", 1), std::vector<std::string>{});
  EXPECT_EQ(wordsOf("O", 2), (std::vector<std::string>{"GUTEN", "TAG"}));

  // Deleting removes only that list's words for the key; deleting all of smsserver_out empties the
  // index.
  fDb->exec("delete from smsserver_in where ID = 1");
  EXPECT_EQ(wordsOf("I", 1), std::vector<std::string>{});
  EXPECT_EQ(wordsOf("O", 2), (std::vector<std::string>{"GUTEN", "TAG"}));
  fDb->exec("delete from smsserver_out");
  EXPECT_EQ(fDb->scalar("select count(*) from SMSSERVER_WORDS").asInt64(), 0);
}

// A database of the schema before the word index, with rows in both lists.
std::unique_ptr<TTestDatabase> olderDatabase(TDbEngine aEngine, int aReceived) {
  auto old = std::make_unique<TTestDatabase>(aEngine, false);
  const std::string schema = testsupport::readFile(testsupport::sourcePath("db/schema.sql"));
  for (const std::string& statement : splitSQLScript(schema)) {
    // Any statement naming the word table, the fill table or SMSWORDS is skipped, leaving the
    // schema without the index.
    if (statement.find("SMSSERVER_WORD") == std::string::npos &&
        statement.find("SMSWORDS") == std::string::npos) {
      old->exec(statement);
    }
  }
  // d counts 0 to 99 and n = a*100 + b + 1 spans 1 to 10000. Keys 1 to aReceived get originator
  // '49171' plus the key and text 'Nachricht Nummer ' plus the key, three words each.
  old->exec("insert into smsserver_in (ID, ORIGINATOR, SMSTEXT) with recursive d (i) as "
            "(select 0 from rdb$database union all select i + 1 from d where i < 99), "
            "n (k) as (select a.i * 100 + b.i + 1 from d a cross join d b) "
            "select k, '49171' || k, 'Nachricht Nummer ' || k from n where k <= :0",
            {aReceived});
  old->exec("insert into smsserver_out (ID, RECIPIENT, SMSTEXT) values (5, '49', 'Gesendet')");
  return old;
}

const char* const SC_WORDCOUNTS =
    "select LIST, count(*), count(distinct SMSID) from SMSSERVER_WORDS group by LIST order by LIST";

TEST_P(SMSWordsTest, AnOlderDatabaseGetsTheWordIndexWithTheWordsOfItsRows) {
  constexpr int IC_ROWS = 4500; // several steps of the fill
  const auto old = olderDatabase(GetParam(), IC_ROWS);
  TCapturedLog log;
  {
    // Connect alone upgrades the schema and fills the index.
    TBizDatabase database;
    database.connect(old->settings());
    database.disconnect();
  }
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "added the table SMSSERVER_WORDS of the message lists' word index"))
      << log.dump();
  EXPECT_TRUE(
      log.contains(KVLL_INFO, "connect.schema",
                   "added the trigger SMSSERVER_IN_WORDS of the message lists' word index"));
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "adding the words of 4500 SMS of SMSSERVER_IN to the word index of the "
                           "text search; the search finds them once this is done"));
  EXPECT_TRUE(log.contains(KVLL_INFO, "connect.schema",
                           "the word index of SMSSERVER_IN is complete: the words of 4500 SMS "
                           "were added"));
  // Each row: NACHRICHT, NUMMER and its number.
  const auto counts = old->query(SC_WORDCOUNTS);
  ASSERT_EQ(counts.size(), 2u);
  // 4500 rows times 3 words gives 13500 word rows over 4500 keys; list O has the one word
  // GESENDET.
  EXPECT_EQ(counts[0][1].asInt64(), 3 * IC_ROWS);
  EXPECT_EQ(counts[0][2].asInt64(), IC_ROWS);
  EXPECT_EQ(counts[1][1].asInt64(), 1);
  // One fill row per list, both marked done.
  EXPECT_EQ(old->scalar("select count(*) from SMSSERVER_WORDFILL where DONE = 1").asInt64(), 2);

  // A second connect finds everything in place; a fill that stopped half-way goes on where it
  // ended and adds no word twice.
  old->exec("update SMSSERVER_WORDFILL set FILLED_TO = 2000, DONE = 0 where LIST = 'I'");
  old->exec("delete from SMSSERVER_WORDS where LIST = 'I' and SMSID > 3000");
  TCapturedLog again;
  {
    TBizDatabase database;
    database.connect(old->settings());
    database.disconnect();
  }
  // The resumed connect adds no objects and logs nothing at warning level or above.
  for (const auto& line : again.lines()) {
    EXPECT_EQ(line.Message.find("added the"), std::string::npos) << line.Message;
    EXPECT_LT(line.Level, KVLL_WARN) << line.Message;
  }
  EXPECT_EQ(old->query(SC_WORDCOUNTS), counts);
  old->exec("insert into smsserver_in (ID, SMSTEXT) values (10000, 'neu')");
  // The trigger added by the upgrade indexes a new row's one word at once.
  EXPECT_EQ(old->scalar("select count(*) from SMSSERVER_WORDS where SMSID = 10000").asInt64(), 1);
}

TEST_P(SMSWordsTest, TwoProcessesConnectingAtOnceAddTheWordIndexOnce) {
  constexpr int IC_ROWS = 4500;
  const auto old = olderDatabase(GetParam(), IC_ROWS);
  TCapturedLog log;
  // The barrier releases both connects together so their upgrades overlap.
  std::barrier start(2);
  const auto connect = [&] {
    TBizDatabase database;
    start.arrive_and_wait();
    database.connect(old->settings());
    database.disconnect();
  };
  {
    // The jthreads join when the block ends, before the log and the counts are checked.
    std::jthread first(connect);
    std::jthread second(connect);
  }
  for (const auto& line : log.lines()) {
    EXPECT_LT(line.Level, KVLL_WARN) << line.Module << ": " << line.Message;
  }
  const auto counts = old->query(SC_WORDCOUNTS);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0][1].asInt64(), 3 * IC_ROWS) << "every word once";
  EXPECT_EQ(counts[0][2].asInt64(), IC_ROWS);
  EXPECT_EQ(old->scalar("select count(*) from SMSSERVER_WORDFILL where DONE = 1").asInt64(), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, SMSWordsTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
