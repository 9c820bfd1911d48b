/*
 * Tests the statement layer against a real database: binding typed and text parameters, reading
 * typed fields back, long blobs, named parameters, transactions, errors and the lifetime of open
 * cursors. Each test gets a fresh database with one table t of varied column types, plus a
 * connection whose default transaction is started in SetUp. run prepares, binds and executes a
 * statement on that transaction and returns it, so a select can be read as a cursor.
 */
#include "firebird/FbStatement.h"

#include "firebird/PIBSql.h"
#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// A typed table of its own, so that the layer is tested apart from the server's schema.
class FbStatementTest : public testing::TestWithParam<TDbEngine> {
protected:
  void SetUp() override {
    // requireEngine skips the test when the engine is unavailable, and SetUp then returns before
    // fDb is touched.
    dbtest::requireEngine(GetParam());
    if (IsSkipped()) {
      return;
    }
    fDb = std::make_unique<TTestDatabase>(GetParam(), false);
    fDb->exec("create table t (id integer not null primary key, big bigint, txt varchar(100) "
              "character set utf8, ts timestamp, flag boolean, num double precision, "
              "memo blob sub_type text character set utf8)");
    fDatabase.setDatabaseName(fDb->connectionName());
    fDatabase.params() = fbConnectionParams(fDb->settings());
    fDatabase.setDefaultTransaction(&fTransaction);
    fDatabase.open();
    fTransaction.startTransaction();
  }

  std::unique_ptr<TFbStatement> run(const std::string& aSQL, const TSQLParams& aParams = {}) {
    auto statement = std::make_unique<TFbStatement>(&fDatabase, &fTransaction);
    statement->setSQL(aSQL);
    bindParameter(*statement, aParams);
    statement->execQuery();
    return statement;
  }

  // Declared first, the test database is destroyed last, after the connection to it and its
  // transaction.
  std::unique_ptr<TTestDatabase> fDb;
  TFbDatabase fDatabase;
  // Built with the connection's address, so it must be declared after fDatabase; it is destroyed
  // before the connection.
  TFbTransaction fTransaction{&fDatabase};
};

TEST_P(FbStatementTest, TypedValuesGoInAndComeBackUnchanged) {
  const TDateTime when = TDateTime::encode(2024, 2, 29, 23, 59, 58, 987);
  // NULL is bound here as a string, so it must come back as text and not as a null field.
  const std::string text = "NULL";
  run("insert into t (id, big, txt, ts, flag, num) values (:id, :big, :txt, :ts, :flag, :num)",
      {1, std::int64_t{9'000'000'000'123}, text, when, true, 2.5});
  // Names :0, :1 and :2 bind in list order; the empty TSQLValue binds SQL NULL, and big, not named
  // in the insert, is null as well.
  run("insert into t (id, txt, ts) values (:0, :1, :2)", {2, "Grüße € 😀", TSQLValue()});

  auto rows = run("select * from t order by id");
  ASSERT_FALSE(rows->eof());
  EXPECT_EQ(rows->fieldByName("ID").asInteger(), 1);
  EXPECT_EQ(rows->fieldByName("big").asInt64(), 9'000'000'000'123);
  // The word NULL is a text like any other.
  EXPECT_EQ(rows->fieldByName("txt").kind(), TSQLValue::svkText);
  EXPECT_EQ(rows->fieldByName("txt").asString(), "NULL");
  EXPECT_EQ(rows->fieldByName("ts").asDateTime(), when);
  EXPECT_TRUE(rows->fieldByName("flag").asBoolean());
  EXPECT_DOUBLE_EQ(rows->fieldByName("num").asDouble(), 2.5);
  rows->next();
  ASSERT_FALSE(rows->eof());
  EXPECT_EQ(rows->fieldByName("txt").asString(), "Grüße € 😀");
  EXPECT_TRUE(rows->fieldByName("ts").isNull());
  EXPECT_TRUE(rows->fieldByName("big").isNull());
  rows->next();
  EXPECT_TRUE(rows->eof());
}

TEST_P(FbStatementTest, TextsConvertToTheColumnTypesAndBlobsReadAsText) {
  // Every value is passed as text and converted to its column's type, including a timestamp string
  // and 20000 characters into the blob column.
  run("insert into t (id, big, ts, memo) values (:0, :1, :2, :3)",
      {"7", "123", "2023-05-06 07:08:09", std::string(20000, 'x')});
  // txt was never set, so the null text finds the one inserted row.
  auto row = run("select id, big, ts, memo from t where txt is null");
  ASSERT_FALSE(row->eof());
  EXPECT_EQ(row->field(0).asInteger(), 7);
  EXPECT_EQ(row->field(1).asInt64(), 123);
  EXPECT_EQ(row->field(2).asDateTime(), TDateTime::encode(2023, 5, 6, 7, 8, 9));
  EXPECT_EQ(row->field(3).asString(), std::string(20000, 'x'));
}

// A text longer than a VARCHAR parameter takes goes into a blob parameter whole: as the
// stored PDUs and text of the longest SMS, in every character set the column holds.
TEST_P(FbStatementTest, TextsBeyondAVarcharGoIntoBlobsWhole) {
  // Appends a piece and the text's running length until it passes 100000 bytes, so no long stretch
  // repeats.
  std::string text;
  while (text.size() < 100000) {
    text += "Gr\xC3\xBC\xC3\x9F"
            "e \xD0\x96 \xF0\x9F\x98\x80 " +
            std::to_string(text.size());
  }
  run("insert into t (id, memo) values (:0, :1)", {1, text});
  // The same long text binds as the new value and in the comparison, so the update only takes
  // effect if the stored blob matches it exactly.
  run("update t set memo = :0 where id = 1 and memo = :1", {text + "!", text});
  auto row = run("select memo from t where id = 1");
  ASSERT_FALSE(row->eof());
  EXPECT_EQ(row->field(0).asString(), text + "!");
  EXPECT_THROW(run("insert into t (id, txt) values (2, :0)", {text}), EFbError)
      << "a VARCHAR parameter takes no such text";
}

TEST_P(FbStatementTest, ParametersByNameAndAffectedRows) {
  for (int id = 1; id <= 3; ++id) {
    run("insert into t (id, txt) values (:0, :1)", {id, "a"});
  }
  auto update = std::make_unique<TFbStatement>(&fDatabase, &fTransaction);
  update->setSQL("update t set txt = :v where id >= :low and txt = :v");
  update->prepare();
  ASSERT_EQ(update->paramCount(), 3);
  // :v appears twice, so paramCount reports 3 markers and one call by name sets both.
  update->setParamByName("V", "a"); // both places, compared without regard to case
  update->setParamByName("low", 2);
  update->execQuery();
  // Rows 2 and 3 have id >= 2 and txt 'a'.
  EXPECT_EQ(update->rowsAffected(), 2);
  EXPECT_THROW(update->setParamByName("missing", 1), EFbError);
  EXPECT_EQ(run("delete from t where id > 100")->rowsAffected(), 0);
}

TEST_P(FbStatementTest, AReadOnlyTransactionSeesWhatOthersCommitAndWritesNothing) {
  // A second transaction on the same connection, made read-only before it starts.
  TFbTransaction reader(&fDatabase);
  reader.setReadOnly(true);
  reader.startTransaction();
  auto count = [&] {
    TFbStatement statement(&fDatabase, &reader);
    statement.setSQL("select count(*) from t");
    statement.execQuery();
    return statement.field(0).asInt64();
  };
  EXPECT_EQ(count(), 0);
  run("insert into t (id) values (1)");
  fTransaction.commit();
  EXPECT_EQ(count(), 1) << "read committed: a later commit is seen";
  TFbStatement insert(&fDatabase, &reader);
  insert.setSQL("insert into t (id) values (2)");
  // Writing in the read-only transaction raises.
  EXPECT_THROW(insert.execQuery(), EFbError);
  reader.commit();
  // The commit above ended the fixture's transaction; it is started again so the fixture has an
  // open transaction again.
  fTransaction.startTransaction();
}

TEST_P(FbStatementTest, ErrorsAreRaisedWithTheLibraryText) {
  try {
    run("select * from no_such_table");
    FAIL() << "no error";
  } catch (const EFbError& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    // The SQL code is read from the error as well as its text.
    EXPECT_EQ(e.getSQLCode(), -204);
  }
  run("insert into t (id) values (:0)", {1});
  // A duplicate primary key and a surplus parameter (two values for one marker) both raise.
  EXPECT_THROW(run("insert into t (id) values (:0)", {1}), EFbError); // primary key
  EXPECT_THROW(run("insert into t (id) values (:0)", {1, 2}), EFbError);
  // The transaction survives failed statements.
  EXPECT_EQ(run("select count(*) from t")->field(0).asInteger(), 1);
}

TEST_P(FbStatementTest, PreparedStatementRunsOnlyItsOwnText) {
  const std::string sql = "insert into t (id, txt) values (:0, :1)";
  std::unique_ptr<TFbStatement> statement;
  // execParamSQL keeps the prepared statement in the given pointer and reuses it for the same
  // text; a different text raises instead of preparing again, and the final count shows the delete
  // never ran.
  TFbStatement* first = execParamSQL(fDatabase, statement, sql, {1, "one"});
  EXPECT_NE(dynamic_cast<TPIBSql*>(first), nullptr);
  EXPECT_EQ(execParamSQL(fDatabase, statement, sql, {2, "two"}), first); // reused
  try {
    execParamSQL(fDatabase, statement, "delete from t", {});
    FAIL() << "no error";
  } catch (const EFbError& e) {
    EXPECT_STREQ(e.what(),
                 "Das preparierte SQL-Statement stimmt nicht mit dem auszuführenden überein");
  }
  EXPECT_EQ(run("select count(*) from t")->field(0).asInteger(), 2);
}

TEST_P(FbStatementTest, EndingTheTransactionOrConnectionWithOpenCursorsIsSafe) {
  run("insert into t (id) values (1)");
  auto open = run("select id from t");
  ASSERT_FALSE(open->eof());
  // Committing closes the transaction's open cursor; closing the connection unprepares its
  // statements and ends the transaction, while the statement objects stay usable for these checks.
  fTransaction.commit();
  EXPECT_FALSE(open->isOpen());
  fTransaction.startTransaction();
  auto again = run("select id from t");
  fDatabase.close(); // frees the statements prepared on it
  EXPECT_FALSE(again->isPrepared());
  EXPECT_FALSE(fTransaction.inTransaction());
}

INSTANTIATE_TEST_SUITE_P(Engines, FbStatementTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
