/*
 * Tests the generator cache against the server schema: one generator object per connection and
 * name, which reads its counter once, hands out new keys from memory, can be raised to the largest
 * key of a table and writes its counter back when freed. TearDown empties the cache after each
 * test. A free function that raises a generator in the database directly is tested too, together
 * with error texts that name the failing statement.
 */
#include "firebird/IBGenerator.h"

#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

class IBGeneratorTest : public dbtest::TDatabaseTest {
protected:
  void SetUp() override {
    TDatabaseTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    fDatabase.setDatabaseName(fDb->connectionName());
    fDatabase.params() = fbConnectionParams(fDb->settings());
    fDatabase.open();
  }
  // Runs after every test, including one that failed before freeing its generator, so the next
  // test starts with an empty cache.
  void TearDown() override { TIBGenerator::clearIBGenerators(); }

  std::int64_t storedValue(const std::string& aGenerator) {
    // gen_id with a step of 0 reads the counter without changing it.
    return fDb->scalar("select gen_id(" + aGenerator + ", 0) from rdb$database").asInt64();
  }

  TFbDatabase fDatabase;
  TFbTransaction fTransaction{&fDatabase};
};

TEST_P(IBGeneratorTest, RepairRaisesTheCounterToTheLargestKeyAndWritesItBack) {
  fDb->exec("insert into smsserver_in (ID) values (41)");
  fDb->exec("insert into smsserver_in (ID) values (5000000000)"); // beyond 32 bits
  fDb->exec("set generator smsserver_in_GEN to 7");

  // Getting the generator starts fTransaction when none is running.
  TIBGenerator* generator =
      TIBGenerator::getIBGenerator(&fDatabase, &fTransaction, "smsserver_in_GEN");
  EXPECT_TRUE(fTransaction.inTransaction()); // started for the generator
  EXPECT_EQ(generator->getCurrentValue(), 7);
  // Repair raises the counter from 7 to the largest ID, 5000000000, and saves that value; the next
  // key is one more.
  generator->CheckAndRepair("smsserver_in", "ID");
  EXPECT_EQ(generator->getCurrentValue(), 5000000000);
  EXPECT_EQ(generator->getLastSavedValue(), 5000000000);
  EXPECT_EQ(generator->getNewValue(), 5000000001);
  EXPECT_TRUE(generator->getUsedGetNewValue());

  // The same connection and name give the same object; disposal writes the counter back.
  EXPECT_EQ(TIBGenerator::getIBGenerator(&fDatabase, &fTransaction, "smsserver_in_GEN"), generator);
  // freeIBGenerator sets the caller's pointer to null and writes 5000000001 back in fTransaction,
  // which is read once that commits.
  TIBGenerator::freeIBGenerator(generator);
  EXPECT_EQ(generator, nullptr);
  fTransaction.commit();
  EXPECT_EQ(storedValue("smsserver_in_GEN"), 5000000001);
}

TEST_P(IBGeneratorTest, RepairNeverLowersTheCounterAndKeysComeFromMemory) {
  fDb->exec("insert into ACCOUNTS (accountid, accountname) values (3, 'a')");
  fDb->exec("set generator ACCOUNTS_GEN to 10");
  TIBGenerator* generator = TIBGenerator::getIBGenerator(&fDatabase, &fTransaction, "ACCOUNTS_GEN");
  // The largest key, 3, is below 10, so repair keeps 10, and keys 11, 12 and 13 come from memory.
  generator->CheckAndRepair("ACCOUNTS", "accountid");
  EXPECT_EQ(generator->getCurrentValue(), 10);
  for (int i = 11; i <= 13; ++i) {
    EXPECT_EQ(generator->getNewValue(), i);
  }
  fTransaction.commit();
  EXPECT_EQ(storedValue("ACCOUNTS_GEN"), 10); // nothing written while handing out keys
  // Freeing writes the counter back, so it needs a running transaction.
  fTransaction.startTransaction();
  TIBGenerator::freeIBGenerator(generator);
  fTransaction.commit();
  EXPECT_EQ(storedValue("ACCOUNTS_GEN"), 13);
}

TEST_P(IBGeneratorTest, ErrorsNameTheStatement) {
  try {
    TIBGenerator::getIBGenerator(&fDatabase, &fTransaction, "NO_SUCH_GEN");
    FAIL() << "no error";
  } catch (const EFbError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("NO_SUCH_GEN"), std::string::npos) << message;
    EXPECT_NE(message.find(" Problem beim Generator \"SELECT GEN_ID(NO_SUCH_GEN,0) FROM "
                           "RDB$DATABASE;\""),
              std::string::npos)
        << message;
  }
  // A failed get leaves nothing in the cache.
  EXPECT_EQ(TIBGenerator::openGeneratorCount(), 0);

  TIBGenerator* generator = TIBGenerator::getIBGenerator(&fDatabase, &fTransaction, "ACCOUNTS_GEN");
  try {
    // A repair query that fails raises with its statement text too.
    generator->CheckAndRepair("no_such_table", "ID");
    FAIL() << "no error";
  } catch (const EFbError& e) {
    EXPECT_NE(std::string(e.what()).find(" Problem beim Generator \"select max(ID) from "
                                         "no_such_table where ID > 0 \""),
              std::string::npos)
        << e.what();
  }
}

TEST_P(IBGeneratorTest, DisposalRemovesTheGeneratorEvenWhenTheWriteBackFails) {
  TIBGenerator* generator = TIBGenerator::getIBGenerator(&fDatabase, &fTransaction, "ACCOUNTS_GEN");
  // With the connection closed the write-back fails, yet free still nulls the pointer and empties
  // the cache.
  fDatabase.close(); // the write-back cannot reach the database any more
  EXPECT_THROW(TIBGenerator::freeIBGenerator(generator), EFbError);
  EXPECT_EQ(generator, nullptr);
  EXPECT_EQ(TIBGenerator::openGeneratorCount(), 0);
}

// Keys taken at insert time by several processes: the generator is raised by adding, so a
// value it has already passed is never handed out again.
TEST_P(IBGeneratorTest, RaisingToTheLargestKeyNeverLowersAGenerator) {
  struct TCase {
    const char* what;
    std::int64_t generator;
    // after is the value stored once the generator is raised; it is never below the generator.
    std::int64_t largest; // 0: an empty table
    std::int64_t after;
  };
  const TCase cases[] = {{"behind the table", 7, 5000000000, 5000000000},
                         {"ahead of the table", 90, 41, 90},
                         {"an empty table", 3, 0, 3}};
  fTransaction.startTransaction();
  for (const TCase& c : cases) {
    fDb->exec("delete from smsserver_out");
    if (c.largest > 0) {
      fDb->exec("insert into smsserver_out (ID) values (" + std::to_string(c.largest) + ")");
    }
    // fTransaction is committed and started again so that the raise reads in a transaction begun
    // after this reset.
    fDb->exec("set generator smsserver_out_GEN to " + std::to_string(c.generator));
    fTransaction.commit();
    fTransaction.startTransaction();
    // Reports whether the generator changed: true only in the case where it was behind the table.
    EXPECT_EQ(raiseGeneratorToLargestKey(&fDatabase, &fTransaction, "smsserver_out_GEN",
                                         "smsserver_out", "ID"),
              c.after != c.generator)
        << c.what;
    EXPECT_EQ(storedValue("smsserver_out_GEN"), c.after) << c.what;
  }
  try {
    raiseGeneratorToLargestKey(&fDatabase, &fTransaction, "smsserver_out_GEN", "missing", "ID");
    ADD_FAILURE() << "a missing table raises";
  } catch (const EFbError& e) {
    // The expected text holds only the max query, without the where clause that CheckAndRepair's
    // text checks above.
    EXPECT_NE(std::string(e.what()).find("Problem beim Generator \"select max(ID) from missing\""),
              std::string::npos)
        << e.what();
  }
  // Ends the transaction the loop left open.
  fTransaction.rollback();
}

INSTANTIATE_TEST_SUITE_P(Engines, IBGeneratorTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
