/*
 * Reads the database size in bytes from MON$DATABASE through the core's guarded call, in a
 * read-only transaction of its own.
 */
#include "store/DatabaseSize.h"

#include "firebird/PIBSql.h"

std::optional<std::int64_t> databaseSizeBytes(TBizDatabase& aDatabase) {
  if (!aDatabase.isConnected()) {
    return std::nullopt;
  }
  return aDatabase.guarded(
      "databaseSizeBytes", std::optional<std::int64_t>(), false,
      [&]() NO_THREAD_SAFETY_ANALYSIS -> std::optional<std::int64_t> {
        TFbDatabase& database = aDatabase.getIBBizDatabase();
        TFbTransaction transaction(&database);
        transaction.setReadOnly(true);
        transaction.startTransaction();
        // Casting the page size to bigint makes the product a 64-bit integer.
        const auto row =
            fbFirstRow(database, transaction,
                       "select cast(MON$PAGE_SIZE as bigint) * MON$PAGES from MON$DATABASE", {});
        transaction.commit();
        // A missing row or a null value gives none, the same result as when not connected.
        if (row.empty() || row[0].isNull()) {
          return std::nullopt;
        }
        return row[0].asInt64();
      });
}
