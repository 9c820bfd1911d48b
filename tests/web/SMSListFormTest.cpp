/*
 * Checks that the SMS list pages hold their edits until their web session ends and only then
 * commit them. It also checks that a refused commit is logged and leaves the rows as they were.
 * Finally, it checks that a lost or unreachable database hides the grid and navigator behind a
 * notice while the error reaches the log. Each test fills an embedded test database and points the
 * server controller's database at its settings. It then opens the page through a TPageSession,
 * whose store reads a clock the test moves on, so the idle sweep runs without waiting.
 */
#include "common/TextEncoding.h"
#include "server/ServerController.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FbTestDatabase.h"
#include "web/FbTableDataSet.h"
#include "web/Navigation.h"
#include "web/SMSListForms.h"
#include "web/SendSMSForm.h"
#include "webframework/WebSessionStore.h"

#include <gtest/gtest.h>

namespace {

using dbtest::TCapturedLog;
using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// A session of the administration pages whose idle time a test moves on by hand.
struct TPageSession {
  // The store's clock lambda reads Now through this. That works because Now is declared before
  // Store and so is set before the store is built. The page classes are registered before the new
  // session is given a pointer to them.
  explicit TPageSession(std::chrono::minutes aTimeout = std::chrono::minutes(15))
      : Store({aTimeout, 10}, [this] { return Now; }) {
    registerAdministrationPageClasses(Classes);
    Claim = Store.create();
    Claim->setPageClasses(&Classes);
  }
  template <class TForm>
  TForm& create(const std::string& aClassName) {
    // A reference dynamic_cast throws std::bad_cast when the page made is not a TForm, so a wrong
    // class name fails the test instead of yielding a null page.
    return dynamic_cast<TForm&>(*Claim->createPage(aClassName));
  }
  // The store's clock moves only when a test adds to it, so the 15-minute default timeout passes
  // exactly when the test says.
  std::chrono::steady_clock::time_point Now = std::chrono::steady_clock::now();
  // Declared before Store and so destroyed after it: sessions the store ends can still reach their
  // page classes.
  TWebPageClasses Classes;
  TWebSessionStore Store;
  // Declared last and so destroyed first, before the store that holds the session.
  TWebSessionStore::TClaim Claim;
};

TEST(SMSListFormTest, EditsBecomePermanentWhenTheSessionEnds) {
  TTestDatabase database(TDbEngine::embedded);
  database.exec("insert into smsserver_out (ID, RECIPIENT, SMSTEXT) values (1, '4917', 'eins')");
  database.exec("insert into smsserver_out (ID, RECIPIENT, SMSTEXT) values (2, '4918', 'zwei')");
  TIWServerController controller;
  controller.database().setSettings(database.settings());

  TPageSession session;
  auto& page = session.create<TSMSSentForm>("TSMSSentForm");
  ASSERT_TRUE(page.isOpen());
  EXPECT_FALSE(page.lblDatabaseNotice->Visible);
  EXPECT_EQ(page.grdMessages->Caption, "Gesendete SMS");
  page.dataSet()->moveTo(1); // newest first: the second row is the first SMS
  // The delete reaches only the page's data set. The count drops to 1 while the table still holds
  // both rows, as the next two checks show.
  page.dataSet()->deleteRecord();
  EXPECT_EQ(page.dataSet()->recordCount(), 1);
  EXPECT_EQ(database.scalar("select count(*) from smsserver_out").asInt64(), 2);

  // The claim is given up, then the clock moves 16 minutes, one past the default timeout of 15.
  // The sweep therefore finds this one session idle and ends it, and the deletion of ID 1 is
  // committed.
  session.Claim.release();
  session.Now += std::chrono::minutes(16);
  EXPECT_EQ(session.Store.sweep(), 1u);
  EXPECT_EQ(database.scalar("select count(*) from smsserver_out").asInt64(), 1);
  EXPECT_EQ(database.scalar("select SMSTEXT from smsserver_out").asString(), "zwei");
}

// Returns true when any captured line is an error of exactly aModule whose message starts with
// aStart. rfind from position 0 can only match at the start, so this is a prefix test.
bool hasErrorLine(const TCapturedLog& aLog, const std::string& aModule, const std::string& aStart) {
  for (const auto& line : aLog.lines()) {
    if (line.Level == KVLL_ERROR && line.Module == aModule && line.Message.rfind(aStart, 0) == 0) {
      return true;
    }
  }
  return false;
}

TEST(SMSListFormTest, AFailedCommitIsLoggedAndNothingIsWritten) {
  TTestDatabase database(TDbEngine::embedded);
  database.exec("insert into smsserver_in (ID, SMSTEXT) values (1, 'eins')");
  // The database refuses to commit a transaction that has deleted the row.
  database.exec("create exception E_KEEP_ROW 'the row stays'");
  // The trigger fires at commit and raises the exception once row 1 is gone, so a transaction that
  // deleted it can never be committed.
  database.exec("create trigger T_KEEP_ROW on transaction commit as begin "
                "if (not exists (select 1 from smsserver_in where ID = 1)) then "
                "exception E_KEEP_ROW; end");
  TIWServerController controller;
  controller.database().setSettings(database.settings());
  TCapturedLog log;
  {
    TPageSession session;
    auto& page = session.create<TSMSReceivedForm>("TSMSReceivedForm");
    ASSERT_TRUE(page.isOpen());
    // Deletes the only row, the one the trigger guards. Leaving the block destroys the session,
    // whose end attempts the commit.
    page.dataSet()->deleteRecord();
  } // the session ends
  EXPECT_TRUE(hasErrorLine(log, "web",
                           "SMSReceivedForm: the changes made in the list of SMSSERVER_IN "
                           "could not be committed"))
      << log.dump();
  EXPECT_EQ(database.scalar("select count(*) from smsserver_in").asInt64(), 1);
}

TEST(SMSListFormTest, APageWhoseRowsCannotBeReadShowsTheNotice) {
  TTestDatabase database(TDbEngine::embedded);
  database.exec("insert into smsserver_in (ID, SMSTEXT) values (1, 'eins')");
  TIWServerController controller;
  controller.database().setSettings(database.settings());
  TCapturedLog log;
  TPageSession session;
  auto& page = session.create<TSMSReceivedForm>("TSMSReceivedForm");
  ASSERT_TRUE(page.isOpen());
  // Closing the page's own connection makes the next read fail. onRender then closes the page and
  // swaps the grid and navigator for the notice.
  page.database()->close(); // the connection is gone
  page.onRender();
  EXPECT_FALSE(page.isOpen());
  EXPECT_TRUE(page.lblDatabaseNotice->Visible);
  EXPECT_FALSE(page.grdMessages->Visible);
  EXPECT_FALSE(page.dbnavMessages->Visible);
  EXPECT_TRUE(hasErrorLine(log, "servercontroller", "exception of type")) << log.dump();
}

TEST(SMSListFormTest, AnUnreachableDatabaseGivesANoticeAndReachesTheExceptionHook) {
  TCapturedLog log;
  testsupport::TTempDir dir;
  TFbConnectionSettings settings;
  // This file does not exist in the fresh temporary folder, so connecting fails as soon as the
  // page opens.
  settings.Name = dir.file("missing.fdb");
  settings.Username = "SYSDBA";
  TIWServerController controller;
  controller.database().setSettings(settings);

  TPageSession session;
  auto& page = session.create<TSMSReceivedForm>("TSMSReceivedForm");
  EXPECT_FALSE(page.isOpen());
  EXPECT_TRUE(page.lblDatabaseNotice->Visible);
  EXPECT_EQ(page.lblDatabaseNotice->Caption, "Die Datenbank ist nicht erreichbar. Die Nachrichten "
                                             "können zur Zeit nicht angezeigt werden.");
  EXPECT_FALSE(page.grdMessages->Visible);
  EXPECT_FALSE(page.dbnavMessages->Visible);
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged = logged || (line.Level == KVLL_ERROR && line.Module == "servercontroller" &&
                        line.Message.find("missing.fdb") != std::string::npos);
  }
  EXPECT_TRUE(logged) << log.dump();
  // Rendering a page whose data never opened must not throw; the test passes by getting past this
  // line.
  page.onRender(); // nothing to read
}

} // namespace
