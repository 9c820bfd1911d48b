/*
 * Checks on both engines that databaseSizeBytes gives nothing without a connection and otherwise
 * equals the size of the database file on disk, before and after many rows are stored.
 */
#include "store/DatabaseSize.h"

#include "tests/support/FbTestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using dbtest::TDbEngine;

class DatabaseSizeTest : public dbtest::TDatabaseTest {};

// The pages the engine has times their size: the size of the database file, on both engines,
// and it grows with what is stored.
TEST_P(DatabaseSizeTest, TheSizeIsThatOfTheDatabaseFile) {
  TBizDatabase database;
  EXPECT_FALSE(databaseSizeBytes(database)) << "not connected";
  database.connect(fDb->settings());
  const std::filesystem::path file = fDb->settings().Name;
  const std::optional<std::int64_t> empty = databaseSizeBytes(database);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, static_cast<std::int64_t>(std::filesystem::file_size(file)));

  // RDB$TYPES crossed with itself gives enough source rows for 2000 inserts of a 2000-character
  // text. That much data makes the engine add pages, so the file and the reported size must both
  // grow.
  fDb->exec("insert into smsserver_out (ID, RECIPIENT, SMSTEXT) select row_number() over (), "
            "'4930123', lpad('', 2000, 'x') from RDB$TYPES a cross join RDB$TYPES b rows 2000");
  const std::optional<std::int64_t> grown = databaseSizeBytes(database);
  ASSERT_TRUE(grown);
  EXPECT_GT(*grown, *empty);
  EXPECT_EQ(*grown, static_cast<std::int64_t>(std::filesystem::file_size(file)));
  database.disconnect();
  EXPECT_FALSE(databaseSizeBytes(database));
}

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseSizeTest,
                         testing::Values(TDbEngine::embedded, TDbEngine::server),
                         dbtest::engineName);

} // namespace
