/*
 * Checks TFbTableDataSet against a test database holding the smsserver_in table, plus the column
 * text parsing and formatting it relies on. insertReceived fills the table, and TAttachment opens
 * a connection and starts a transaction before received() builds and opens the data set on it.
 * Each test then reads records by index, moves the current record, and runs edit, insert, post,
 * cancel or delete. It checks the result through the data set and through a second connection.
 * Nothing a page writes reaches the database for others until its transaction commits.
 */
#include "web/FbTableDataSet.h"

#include "tests/support/FbTestDatabase.h"
#include "webframework/WebPage.h"
#include "webframework/WebSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// Fills smsserver_in with the rows 1..aCount: sender 4917<i>, one minute apart, "Text <i>".
void insertReceived(TTestDatabase& aDatabase, int aCount) {
  // The recursive query counts i from 1 to aCount off the single row of rdb$database. Row i gets
  // ID i and a date i minutes after 10:00, so row 1 is dated 10:01:00.
  aDatabase.exec("insert into smsserver_in (ID, ORIGINATOR, SMSTYPE, MESSAGE_DATE, SMSTEXT) "
                 "with recursive n (i) as (select 1 from rdb$database union all "
                 "select i + 1 from n where i < " +
                 std::to_string(aCount) +
                 ") select i, '4917' || i, 'I', "
                 "dateadd(i minute to timestamp '2026-12-11 10:00:00'), 'Text ' || i from n");
}

// One attachment with a snapshot transaction, as a list page holds it.
struct TAttachment {
  // A lock timeout of 0 is the default here; the lock test passes 1 so that a held row is refused
  // after waiting instead of at once.
  explicit TAttachment(const TTestDatabase& aDatabase, int aLockTimeout = 0) {
    Database.setDatabaseName(aDatabase.connectionName());
    Database.params() = fbConnectionParams(aDatabase.settings());
    Database.open();
    // The database must be open before the transaction is bound to it; the snapshot a page sees is
    // the one taken at startTransaction.
    Transaction.setDefaultDatabase(&Database);
    Transaction.setLockTimeout(aLockTimeout);
    Transaction.startTransaction();
  }
  // Field indexes follow this column list, 0 for ID to 4 for SMSText. The labels set before open
  // are the names error messages use, such as „Typ“ and „Datum“.
  std::unique_ptr<TFbTableDataSet> received() {
    auto table = std::make_unique<TFbTableDataSet>(
        Database, Transaction, "smsserver_in", "ID",
        std::vector<std::string>{"ID", "Originator", "SMSTYPE", "message_date", "SMSText"});
    table->setDisplayLabel(0, "ID");
    table->setDisplayLabel(2, "Typ");
    table->setDisplayLabel(3, "Datum");
    table->open();
    return table;
  }
  TFbDatabase Database;
  TFbTransaction Transaction;
};

// Row 0 has a null originator and date and markup as text; its key 0 sorts it before the generated
// rows 1 to 250.
TEST(FbTableDataSetTest, ReadsRowsByWindowInKeyOrder) {
  TTestDatabase database(TDbEngine::embedded);
  insertReceived(database, 250);
  database.exec("insert into smsserver_in (ID, ORIGINATOR, SMSTEXT) values (0, null, "
                "'<script>alert(1)</script>')");
  TAttachment page(database);
  auto table = page.received();
  table->WindowSize = 40;
  // 250 generated rows plus the one with ID 0 give 251.
  ASSERT_EQ(table->recordCount(), 251);
  EXPECT_EQ(table->getRecNo(), 0);
  EXPECT_EQ(table->fieldText(0, 4), "<script>alert(1)</script>");
  // A NULL and a missing date both read as empty text.
  EXPECT_EQ(table->fieldText(0, 1), ""); // NULL
  EXPECT_EQ(table->fieldText(0, 3), "");
  EXPECT_EQ(table->fieldText(1, 3), "11.12.2026 10:01:00");
  // A position past the end stops at the last record, 250 of 0..250.
  table->moveTo(1000);
  EXPECT_EQ(table->getRecNo(), 250);
  EXPECT_EQ(table->fieldText(250, 0), "250");
  EXPECT_EQ(table->fieldText(250, 1), "4917250");
  EXPECT_EQ(table->fieldText(250, 4), "Text 250");
  // Reads records 120 to 139; record 3 lies outside that window and is still answered.
  table->fetchWindow(120, 20);
  EXPECT_EQ(table->fieldText(139, 4), "Text 139");
  EXPECT_EQ(table->fieldText(3, 4), "Text 3");
}

// Rows inserted or deleted by another connection after this transaction started stay unseen even
// after refresh, so it keeps IDs 1 to 3. A new attachment sees IDs 2, 3 and 4, the last with
// 'später'.
TEST(FbTableDataSetTest, ShowsTheTableAsItStoodWhenTheTransactionStarted) {
  TTestDatabase database(TDbEngine::embedded);
  insertReceived(database, 3);
  TAttachment page(database);
  auto table = page.received();
  database.exec("insert into smsserver_in (ID, SMSTEXT) values (4, 'später')");
  database.exec("delete from smsserver_in where ID = 1");
  table->refresh();
  EXPECT_EQ(table->recordCount(), 3);
  EXPECT_EQ(table->fieldText(0, 4), "Text 1");
  TAttachment later(database);
  EXPECT_EQ(later.received()->recordCount(), 3);
  EXPECT_EQ(later.received()->fieldText(2, 4), "später");
}

TEST(FbTableDataSetTest, EditsStayInTheTransactionAndWriteOnlyWhatChanged) {
  TTestDatabase database(TDbEngine::embedded);
  insertReceived(database, 5);
  // Milliseconds the grid does not show must survive a change of another field.
  database.exec("update smsserver_in set MESSAGE_DATE = timestamp '2026-12-11 10:05:00.123' "
                "where ID = 5");
  TAttachment page(database);
  auto table = page.received();
  table->moveTo(4);
  table->edit();
  table->setEditText(4, "geändert <b>");
  table->post();
  EXPECT_EQ(table->getState(), dsBrowse);
  EXPECT_EQ(table->fieldText(4, 4), "geändert <b>");

  // Deleting the last record, ID 5, leaves 4 records and moves the current one back to the new
  // last, 3.
  table->deleteRecord();
  EXPECT_EQ(table->recordCount(), 4);
  EXPECT_EQ(table->getRecNo(), 3);

  int keys = 100;
  // OnNewKey gives the key for each insert; this one counts up from 100.
  table->OnNewKey = [&keys] { return std::int64_t{keys++}; };
  table->insert();
  table->setEditText(1, "+4930123");
  // The surrounding spaces are dropped and the missing seconds read as :00.
  table->setEditText(3, " 24.12.2026 18:30 ");
  table->post();
  // Key 100 is above the remaining 1 to 4, so the new record sorts to position 4.
  EXPECT_EQ(table->getRecNo(), 4);
  EXPECT_EQ(table->fieldText(4, 0), "100");
  EXPECT_EQ(table->fieldText(4, 3), "24.12.2026 18:30:00");

  // A typed key moves the record to its place.
  table->moveTo(0);
  table->edit();
  // ID 1 turns into 50, which gives the order 2, 3, 4, 50, 100 and puts it at record 3.
  table->setEditText(0, "50");
  table->post();
  EXPECT_EQ(table->getRecNo(), 3);

  // Nothing reaches another connection before the commit.
  EXPECT_EQ(database.scalar("select count(*) from smsserver_in").asInt64(), 5);
  page.Transaction.commit();
  const auto rows =
      database.query("select ID, SMSTEXT, MESSAGE_DATE from smsserver_in order by ID");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0].asInt64(), 2);
  EXPECT_EQ(rows[2][0].asInt64(), 4);
  EXPECT_EQ(rows[3][0].asInt64(), 50);
  EXPECT_EQ(rows[4][0].asInt64(), 100);
  EXPECT_EQ(database.scalar("select count(*) from smsserver_in where ID = 5").asInt64(), 0);
}

// Each case edits record 1 (ID 2) with one bad value and expects EWebDataSetError naming the
// column's display label and saying nothing was saved. The data set stays in dsEdit, so cancel
// discards the value. Key 1 passes the parse but collides with the existing row, so the database's
// own key error reaches the message.
TEST(FbTableDataSetTest, RefusesWhatDoesNotFitAndWritesNothing) {
  TTestDatabase database(TDbEngine::embedded);
  insertReceived(database, 2);
  TAttachment page(database);
  auto table = page.received();
  struct TCase {
    int Field;
    std::string Text;
    std::string Message;
  };
  const TCase cases[] = {
      {0, "12a", "Der Wert „12a“ passt nicht in die Spalte „ID“: erwartet wird eine ganze Zahl"},
      {3, "31.02.2026", "passt nicht in die Spalte „Datum“: erwartet wird ein Datum mit Uhrzeit"},
      {3, "gestern", "passt nicht in die Spalte „Datum“"},
      {2, "IO", "Der Text für die Spalte „Typ“ ist 2 Zeichen lang; die Spalte fasst höchstens 1"},
      {0, "1", "Der Datensatz konnte nicht gespeichert werden: violation of PRIMARY or UNIQUE KEY"},
  };
  for (const TCase& c : cases) {
    table->moveTo(1);
    table->edit();
    table->setEditText(c.Field, c.Text);
    try {
      table->post();
      ADD_FAILURE() << c.Text << " was taken";
    } catch (const EWebDataSetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Es wurde nichts gespeichert."), std::string::npos);
    }
    EXPECT_EQ(table->getState(), dsEdit) << c.Text;
    table->cancel();
  }
  // Without a key source an empty key is refused.
  table->insert();
  EXPECT_THROW(table->post(), EWebDataSetError);
  table->cancel();
  page.Transaction.commit();
  // After commit, ID 2 still has its type 'I' and the table its 2 rows, so no refused post wrote
  // anything.
  const auto rows =
      database.query("select ID, SMSTYPE, MESSAGE_DATE from smsserver_in where ID = 2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1].asString(), "I");
  EXPECT_EQ(database.scalar("select count(*) from smsserver_in").asInt64(), 2);
}

// Newest first reverses the key order, so record 0 is ID 250 and record 249 is ID 1. The filter
// binds 3 to its placeholder and keeps IDs 3, 13, … 243, which is 25 rows; record r has ID 243 −
// 10r, e.g. r = 24 gives 3.
TEST(FbTableDataSetTest, AFilterAndTheNewestFirstChooseTheRowsAndTheirOrder) {
  TTestDatabase database(TDbEngine::embedded);
  insertReceived(database, 250);
  TAttachment page(database);
  auto table = page.received();
  table->WindowSize = 7; // windows of keys spread over the table
  table->setNewestFirst(true);
  ASSERT_EQ(table->recordCount(), 250);
  EXPECT_EQ(table->fieldText(0, 0), "250");
  EXPECT_EQ(table->fieldText(249, 0), "1");
  // Every tenth row, newest first: the windows read exactly their keys.
  table->setFilter({"mod(ID, 10) = ?", {std::int64_t{3}}});
  // Setting a filter sets the current record back to 0.
  ASSERT_EQ(table->recordCount(), 25);
  EXPECT_EQ(table->getRecNo(), 0);
  for (int record = 0; record < 25; ++record) {
    EXPECT_EQ(table->fieldText(record, 0), std::to_string(243 - 10 * record)) << record;
    EXPECT_EQ(table->fieldText(record, 4), "Text " + std::to_string(243 - 10 * record)) << record;
  }
  // An inserted row takes its place in the order shown.
  table->OnNewKey = [] { return std::int64_t{1000}; };
  table->insert();
  table->setEditText(4, "neu");
  table->post();
  EXPECT_EQ(table->getRecNo(), 0);
  table->setNewestFirst(false);
  EXPECT_EQ(table->fieldText(0, 0), "3");
  table->setFilter({});
  EXPECT_EQ(table->recordCount(), 251);
}

// MaxRecords caps the count at 5, and hasMoreRecords tells that rows were cut off. The grid's
// footer then says "more than 5" instead of a total.
TEST(FbTableDataSetTest, ALargeResultShowsItsFirstRowsAndSaysThereAreMore) {
  TTestDatabase database(TDbEngine::embedded);
  insertReceived(database, 250);
  TAttachment page(database);
  auto table = page.received();
  table->MaxRecords = 5;
  table->setNewestFirst(true);
  ASSERT_EQ(table->recordCount(), 5);
  EXPECT_TRUE(table->hasMoreRecords());
  EXPECT_EQ(table->fieldText(0, 0), "250");
  EXPECT_EQ(table->fieldText(4, 0), "246");
  TWebSession session("t", 1);
  TWebPage list(session, "SMSReceivedForm");
  auto& grid = list.add<TWebDataGrid>("grdMessages");
  grid.DataSet = table.get();
  grid.Columns = {{"ID", "ID"}};
  grid.RowLimit = 20;
  TWebRenderContext context(false, "/EXEC/t/1", "/EXEC/files");
  grid.render(context);
  EXPECT_NE(context.out().find("Datensätze 1 bis 5 von mehr als 5"), std::string::npos);
  // The other order reaches the oldest; a narrower filter all it finds.
  table->setNewestFirst(false);
  EXPECT_EQ(table->fieldText(0, 0), "1");
  // IDs 100 to 104 are exactly 5 rows, so the cap cuts nothing off.
  table->setFilter({"ID between ? and ?", {std::int64_t{100}, std::int64_t{104}}});
  EXPECT_EQ(table->recordCount(), 5);
  EXPECT_FALSE(table->hasMoreRecords());
}

// Row 1 stores LF and row 2 stores CR LF. The first post sends row 1's text with CR LF, which
// differs only in its line ends, so only ORIGINATOR is written. The later posts change the text,
// and each stored row keeps its own line-end style.
TEST(FbTableDataSetTest, AnEditWritesATextOnlyWhenMoreThanItsLineEndsChanged) {
  TTestDatabase database(TDbEngine::embedded);
  database.exec("insert into smsserver_in (ID, ORIGINATOR, SMSTEXT) values (1, '4917', "
                "'Zeile eins' || ascii_char(10) || 'Zeile zwei')");
  database.exec("insert into smsserver_in (ID, ORIGINATOR, SMSTEXT) values (2, '4917', "
                "'A' || ascii_char(13) || ascii_char(10) || 'B')");
  TAttachment page(database);
  auto table = page.received();
  // A browser sends the lines of a text box with CR LF: the text is unchanged, only the
  // sender is written.
  table->moveTo(0);
  table->edit();
  table->setEditText(1, "4930");
  table->setEditText(4, "Zeile eins\r\nZeile zwei");
  table->post();
  // A changed text keeps the line ends its stored text had.
  table->moveTo(0);
  table->edit();
  table->setEditText(4, "Zeile eins\r\nZeile drei");
  table->post();
  table->moveTo(1);
  table->edit();
  table->setEditText(4, "A\r\nC");
  table->post();
  page.Transaction.commit();
  const auto rows = database.query("select ORIGINATOR, SMSTEXT from smsserver_in order by ID");
  EXPECT_EQ(rows[0][0].asString(), "4930");
  EXPECT_EQ(rows[0][1].asString(), "Zeile eins\nZeile drei");
  EXPECT_EQ(rows[1][1].asString(), "A\r\nC");
}

// Runs each test once per engine given to INSTANTIATE_TEST_SUITE_P, embedded and server.
class FbTableDataSetLockTest : public testing::TestWithParam<TDbEngine> {};

TEST_P(FbTableDataSetLockTest, ARowAnotherPageHoldsIsRefusedAfterTheLockTimeout) {
  // requireEngine may skip the test when the engine is not there; the early return then keeps it
  // from opening a database.
  dbtest::requireEngine(GetParam());
  if (IsSkipped()) {
    return;
  }
  TTestDatabase database(GetParam());
  insertReceived(database, 2);
  // Both pages wait 1 for a lock. holder deletes record 0 (ID 1) in its open transaction, so
  // waiter's delete of the same row waits and is refused.
  TAttachment first(database, 1);
  TAttachment second(database, 1);
  auto holder = first.received();
  auto waiter = second.received();
  holder->deleteRecord();
  try {
    waiter->deleteRecord();
    ADD_FAILURE() << "a held row was deleted";
  } catch (const EWebDataSetError& e) {
    // Said in German, without the database's own words.
    EXPECT_NE(std::string(e.what()).find("Der Datensatz konnte nicht gelöscht werden: eine "
                                         "andere Sitzung bearbeitet ihn gerade"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("versuchen Sie es dann noch einmal"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("lock"), std::string::npos) << e.what();
  }
  // The refused delete leaves waiter with both rows, and ID 2, which nobody holds, can still be
  // deleted.
  EXPECT_EQ(waiter->recordCount(), 2);
  waiter->moveTo(1);
  waiter->deleteRecord(); // a row nobody holds
  EXPECT_EQ(waiter->recordCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, FbTableDataSetLockTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

// parseColumnText reports whether the text fits, giving the value or an error that names the label
// passed, here „Spalte“. Empty text is refused by the ID column, which the case marks not null,
// and taken by the N column, which shows it as empty. The range for ID ends at −2^63 to 2^63 − 1.
// 29.02.2026 is refused because 2026 has no 29 February. Dates are read day first with an optional
// H:MM time, and ISO order is refused.
TEST(FbColumnValueTest, TextsAreReadAsTheColumnTakesThem) {
  const TFbColumnInfo integer = describeFbColumn("ID", 16, 0, 0, true);
  const TFbColumnInfo small = describeFbColumn("N", 7, 0, 0, false);
  const TFbColumnInfo stamp = describeFbColumn("D", 35, 0, 0, false);
  const TFbColumnInfo text = describeFbColumn("T", 37, 0, 3, false);
  struct TCase {
    const TFbColumnInfo* Column;
    std::string Text;
    bool Fits;
    std::string Shown; // the value read, as the grid shows it
  };
  const TCase cases[] = {
      {&integer, " 42 ", true, "42"},
      {&integer, "+7", true, "7"},
      {&integer, "-9223372036854775808", true, "-9223372036854775808"},
      {&integer, "9223372036854775808", false, ""},
      {&integer, "12a", false, ""},
      {&integer, "4 2", false, ""},
      {&small, "-", false, ""},
      {&integer, "+-1", false, ""},
      {&integer, "", false, ""}, // not null
      {&small, "32768", false, ""},
      {&small, "", true, ""},
      {&stamp, "1.2.2026", true, "01.02.2026 00:00:00"},
      {&stamp, "01.02.2026 7:05", true, "01.02.2026 07:05:00"},
      {&stamp, "29.02.2026 10:00:00", false, ""},
      {&stamp, "2026-02-01", false, ""},
      {&text, "äöü", true, "äöü"},
      {&text, " ab ", false, ""},
      {&text, "<a>", true, "<a>"},
  };
  for (const TCase& c : cases) {
    TSQLValue value;
    std::string error;
    EXPECT_EQ(parseColumnText(*c.Column, "Spalte", c.Text, value, error), c.Fits) << c.Text;
    if (c.Fits) {
      EXPECT_EQ(formatColumnValue(*c.Column, value), c.Shown) << c.Text;
    } else {
      EXPECT_NE(error.find("„Spalte“"), std::string::npos) << c.Text << ": " << error;
    }
  }
}

} // namespace
