// How fast the message lists answer a search on a large table: the received list's data set
// on smsserver_in with N rows (default 1,000,000) in the embedded engine, in a snapshot
// transaction as the list page holds it, newest first. Each search is the page's own filter
// (web/SMSListSearch) answered by the database, then the first window rendered. Prints the
// time of each in milliseconds (the median of a few runs) and the rows found; asserts
// nothing. The target: every search within one second on 1,000,000 rows. The text search is
// answered by the word index, which the table's trigger fills as the rows are inserted (the
// filling time includes it).
//   list_search_bench [rows]
#include "logging/KvLogger.h"
#include "store/DatabaseSetup.h"
#include "web/FbTableDataSet.h"
#include "web/SMSListSearch.h"
#include "webframework/WebDataControls.h"
#include "webframework/WebPage.h"
#include "webframework/WebSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

std::string readText(const std::string& aPath) {
  std::ifstream in(aPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double millisecondsOf(const std::function<void()>& aWork) {
  const auto start = TClock::now();
  aWork();
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

double medianOf(int aRuns, const std::function<void()>& aWork) {
  std::vector<double> times;
  times.reserve(aRuns);
  for (int i = 0; i < aRuns; ++i) {
    times.push_back(millisecondsOf(aWork));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Rows 1..aRows: sender "49171<i>", one second apart from 2026-01-01, a text that names its
// number. Inserted a million at a time (a recursive query goes at most 1024 deep).
void fillTable(const TBizDatabaseSettings& aSettings, int aRows) {
  TFbDatabase database;
  database.setDatabaseName(fbConnectionName(aSettings));
  database.params() = fbConnectionParams(aSettings);
  database.open();
  TFbTransaction transaction(&database);
  transaction.startTransaction();
  for (int base = 0; base < aRows; base += 1000000) {
    const std::string first = std::to_string(base + 1);
    TFbStatement insert(&database, &transaction);
    insert.setSQL("insert into smsserver_in (ID, PROCESS, ORIGINATOR, SMSTYPE, SMSENCODING, "
                  "MESSAGE_DATE, RECEIVE_DATE, SMSTEXT, GATEWAY_ID, SMSINDEX, SMSSTATE, "
                  "SMSLENGTH) with recursive d (i) as (select 0 from rdb$database union all "
                  "select i + 1 from d where i < 999), n (k) as (select " +
                  first +
                  " + a.i * 1000 + b.i from d a cross join d b) "
                  "select k, 1, '49171' || k, 'I', '7', dateadd(k - 1 second to timestamp "
                  "'2026-01-01 00:00:00'), current_timestamp, 'Guten Tag, dies ist die "
                  "Nachricht Nummer ' || k || ' mit etwas Text, wie eine SMS ihn traegt.', '0', "
                  "1, 0, 90 from n where k <= " +
                  std::to_string(aRows));
    insert.execQuery();
  }
  transaction.commit();
}

} // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  Logger().clearAppenders();
  char folder[] = "/tmp/parlino-search-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  TBizDatabaseSettings settings;
  settings.Name = std::string(folder) + "/search.fdb";
  settings.Username = "SYSDBA";
  settings.Encoding = "UTF8";
  std::string error;
  if (!setupDatabase(settings, readText(PARLINO_SOURCE_DIR "/db/schema.sql"), "bench", "pw",
                     error)) {
    std::printf("embedded engine not available: %s\n", error.c_str());
    return 1;
  }
  std::printf("filling smsserver_in with %d rows: %.0f ms\n", rows,
              millisecondsOf([&] { fillTable(settings, rows); }));

  TFbDatabase database;
  database.setDatabaseName(fbConnectionName(settings));
  database.params() = fbConnectionParams(settings);
  database.open();
  TFbTransaction transaction(&database);
  transaction.startTransaction();
  TFbTableDataSet table(database, transaction, "SMSSERVER_IN", "ID",
                        {"ID", "Originator", "SMSTYPE", "message_date", "SMSText"});
  table.setNewestFirst(true);
  TWebSession session("bench", 1);
  TWebPage page(session, "SMSReceivedForm");
  auto& grid = page.add<TWebDataGrid>("grdMessages");
  grid.Columns = {{"ID", "ID"},
                  {"Originator", "Sender"},
                  {"SMSTYPE", "Typ"},
                  {"message_date", "Datum"},
                  {"SMSText", "Text", true}};
  grid.RowLimit = 20;
  grid.DataSet = &table;
  const auto render = [&] {
    grid.prepare();
    TWebRenderContext context(false, "/EXEC/bench/1", "/EXEC/files");
    grid.render(context);
  };

  std::printf("%-52s %10s %10s\n", "search (newest first, first window rendered)", "ms", "rows");
  const double open = millisecondsOf([&] {
    table.open();
    render();
  });
  std::printf("%-52s %10.1f %10d\n", "the list opened, no search", open, table.recordCount());
  struct TSearch {
    const char* Name;
    TSMSListSearch Search;
  } searches[] = {
      {"number: +49171123 (sender index)", {"+49171123"}},
      {"number: +49171999999 (one row)", {"+49171999999"}},
      {"one day: 03.01.2026 (date index)", {"", "", "03.01.2026", "03.01.2026"}},
      {"number and day", {"+4917110", "", "02.01.2026", "02.01.2026"}},
      {"number and text", {"+49171123", "Nummer 123456 "}},
      {"text: Nummer 4711 mit (a rare word leads)", {"", "Nummer 4711 mit"}},
      {"text: 999999 (one row)", {"", "999999"}},
      {"text: Zebra (no row)", {"", "Zebra"}},
      {"text: nachricht (every row)", {"", "nachricht"}},
      {"text: nummer 47 (common words, row by row)", {"", "nummer 47"}},
      {"text and day: Tag 4 on 03.01.2026", {"", "Tag 4", "03.01.2026", "03.01.2026"}},
      {"no search (every row again)", {}},
  };
  for (const TSearch& search : searches) {
    TFbTableFilter filter;
    if (!buildSMSListFilter(search.Search, {"SMSSERVER_IN", "ORIGINATOR", "MESSAGE_DATE"},
                            databaseWordCounter(database, transaction, "SMSSERVER_IN"), filter,
                            error)) {
      std::printf("%-52s refused: %s\n", search.Name, error.c_str());
      continue;
    }
    const double time = medianOf(3, [&] {
      if (!search.Search.Text.empty()) {
        buildSMSListFilter(search.Search, {"SMSSERVER_IN", "ORIGINATOR", "MESSAGE_DATE"},
                           databaseWordCounter(database, transaction, "SMSSERVER_IN"), filter,
                           error); // the counting of the words is part of the search
      }
      table.setFilter(filter);
      render();
    });
    std::printf("%-52s %10.1f %10d\n", search.Name, time, table.recordCount());
  }
  table.close();
  transaction.commit();
  database.close();
  std::filesystem::remove_all(folder);
  return 0;
}
