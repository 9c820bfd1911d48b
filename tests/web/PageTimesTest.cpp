// The times the pages show: the gateway keeps and logs UTC, the pages show the gateway's zone.
#include "common/SystemTools.h"
#include "platform/Clock.h"
#include "server/ServerController.h"
#include "tests/support/FbTestDatabase.h"
#include "web/Dashboard.h"
#include "web/FbColumnValue.h"
#include "web/FbTableDataSet.h"
#include "web/Navigation.h"
#include "web/SMSListForms.h"
#include "web/SMSListSearch.h"
#include "web/SendSMSForm.h"
#include "webframework/WebSessionStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

using dbtest::TDbEngine;
using dbtest::TTestDatabase;

// The suite runs in UTC whatever the machine's zone, so that the times the other tests expect
// ("09:05 UTC") hold everywhere; it is set before the first test, while no other thread runs.
class TUTCSuite : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(platform::setProcessTimeZone("UTC")); }
};
const ::testing::Environment* const SC_UTCSUITE =
    ::testing::AddGlobalTestEnvironment(new TUTCSuite); // owned by gtest

// The process's zone for one test (no other thread of the test runs while it changes), as the
// TimeZone option sets it; the zone before it afterwards.
class TZoneScope {
public:
  explicit TZoneScope(const std::string& aZone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) {
      fOld = old;
    }
    EXPECT_TRUE(platform::setProcessTimeZone(aZone)) << aZone;
  }
  ~TZoneScope() {
    if (fOld) {
      ::setenv("TZ", fOld->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;

private:
  std::optional<std::string> fOld;
};

TDateTime at(int aYear, int aMonth, int aDay, int aHour, int aMinute) {
  return TDateTime::encode(aYear, aMonth, aDay, aHour, aMinute, 0, 0);
}

// A stored UTC time as a time that stands alone on a page: in the gateway's zone, named by the
// zone in force at that time, across the changes to and from summer time and a year's end.
TEST(PageTimesTest, AStoredTimeIsShownInTheGatewaysZoneWithItsName) {
  struct TCase {
    const char* Zone;
    TDateTime Stored;
    const char* Shown;
  };
  const TCase cases[] = {
      {"Europe/Berlin", at(2026, 7, 1, 10, 0), "01.07.2026 12:00 CEST"},
      {"Europe/Berlin", at(2026, 1, 15, 10, 0), "15.01.2026 11:00 CET"},
      {"Europe/Berlin", at(2026, 3, 29, 0, 59), "29.03.2026 01:59 CET"},
      {"Europe/Berlin", at(2026, 3, 29, 1, 0), "29.03.2026 03:00 CEST"},
      {"Europe/Berlin", at(2026, 10, 25, 0, 30), "25.10.2026 02:30 CEST"},
      {"Europe/Berlin", at(2026, 10, 25, 1, 30), "25.10.2026 02:30 CET"},
      {"Europe/Berlin", at(2026, 12, 31, 23, 30), "01.01.2027 00:30 CET"},
      {"UTC", at(2026, 7, 1, 10, 0), "01.07.2026 10:00 UTC"},
      {"Australia/Sydney", at(2026, 1, 15, 10, 0), "15.01.2026 21:00 AEDT"},
      {"Asia/Kolkata", at(2026, 1, 15, 10, 0), "15.01.2026 15:30 IST"},
  };
  for (const TCase& c : cases) {
    const TZoneScope zone(c.Zone);
    EXPECT_EQ(dashboardTime(c.Stored), c.Shown) << c.Zone;
  }
}

// What is typed in the gateway's zone is kept in UTC: a time of the night the clocks go back is
// the earlier of its two, one the change to summer time skips is read with winter's offset.
TEST(PageTimesTest, ATypedLocalTimeIsKeptInUTC) {
  const TZoneScope zone("Europe/Berlin");
  struct TCase {
    TDateTime Typed;
    TDateTime Kept;
  };
  const TCase cases[] = {
      {at(2026, 7, 1, 12, 0), at(2026, 7, 1, 10, 0)},
      {at(2026, 1, 15, 11, 0), at(2026, 1, 15, 10, 0)},
      {at(2026, 1, 1, 0, 30), at(2025, 12, 31, 23, 30)},
      {at(2026, 10, 25, 2, 30), at(2026, 10, 25, 0, 30)},
      {at(2026, 10, 25, 3, 0), at(2026, 10, 25, 2, 0)},
      {at(2026, 3, 29, 1, 59), at(2026, 3, 29, 0, 59)},
      {at(2026, 3, 29, 2, 30), at(2026, 3, 29, 1, 30)},
      {at(2026, 3, 29, 3, 0), at(2026, 3, 29, 1, 0)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(utcOfLocalTime(c.Typed), c.Kept) << dashboardTime(c.Kept);
  }
}

// A column head names the zone once for the times of either half of the year, the standard
// time first also south of the equator.
TEST(PageTimesTest, AColumnHeadNamesTheZonesOfTheYear) {
  const std::pair<const char*, const char*> cases[] = {{"Europe/Berlin", "CET/CEST"},
                                                       {"UTC", "UTC"},
                                                       {"Australia/Sydney", "AEST/AEDT"},
                                                       {"Asia/Kolkata", "IST"}};
  for (const auto& [name, names] : cases) {
    const TZoneScope zone(name);
    EXPECT_EQ(localZoneNames(at(2026, 5, 1, 0, 0)), names) << name;
  }
}

// The chart's hours are counted in UTC and named by the hours of the gateway's zone they begin
// in; on the night of summer time 02 is skipped. Its title names the zone of now.
TEST(PageTimesTest, TheChartNamesItsHoursInTheGatewaysZone) {
  const TZoneScope zone("Europe/Berlin");
  TActivityCounts counts;
  counts.FirstHour = at(2026, 3, 28, 12, 0);
  counts.Hours[12].Sent = 1; // 00:00 UTC
  counts.Hours[13].Sent = 2; // 01:00 UTC
  const std::string svg = activityChartSVG(counts);
  EXPECT_NE(svg.find("SMS je Stunde der letzten 24 Stunden (CEST)"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>01 Uhr: 1 gesendet</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>03 Uhr: 2 gesendet</title>"), std::string::npos) << svg;
  std::string labels;
  const std::string label = "hourlabel\" text-anchor=\"middle\" font-size=\"17\" fill=\"#333\">";
  for (std::size_t at = svg.find(label); at != std::string::npos; at = svg.find(label, at + 1)) {
    labels += svg.substr(at + label.size(), 2) + " ";
  }
  EXPECT_EQ(labels, "13 16 19 22 01 05 08 11 ");
}

// The dashboard's and the queue page's times are times that stand alone: zone named.
TEST(PageTimesTest, TheDashboardsLastSendIsInTheGatewaysZone) {
  const TZoneScope zone("Europe/Berlin");
  TGatewayStatusSnapshot status;
  status.LastSend = at(2026, 12, 11, 9, 5);
  status.LastReceive = at(2026, 7, 1, 10, 0);
  const std::string html = dashboardGatewayHTML(status);
  EXPECT_NE(html.find("Zuletzt gesendet</dt><dd>11.12.2026 10:05 CET</dd>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("Zuletzt empfangen</dt><dd>01.07.2026 12:00 CEST</dd>"), std::string::npos)
      << html;
}

// A grid's time stamp kept in UTC is shown and typed in the gateway's zone; one of another
// column (a received SMS's date as the network gave it) as it is stored.
TEST(PageTimesTest, AGridShowsAndReadsATimeStampKeptInUTCInTheGatewaysZone) {
  const TZoneScope zone("Europe/Berlin");
  TFbColumnInfo utc{"CREATE_DATE", TFbColumnKind::ckTimestamp};
  utc.StoredInUTC = true;
  const TFbColumnInfo asStored{"MESSAGE_DATE", TFbColumnKind::ckTimestamp};
  struct TCase {
    const TFbColumnInfo* Column;
    const char* Text;
    TDateTime Value;
  };
  const TCase cases[] = {
      {&utc, "01.07.2026 12:00:00", at(2026, 7, 1, 10, 0)},
      {&utc, "15.01.2026 11:00:00", at(2026, 1, 15, 10, 0)},
      {&utc, "01.01.2026 00:30:00", at(2025, 12, 31, 23, 30)},
      {&asStored, "01.07.2026 12:00:00", at(2026, 7, 1, 12, 0)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(formatColumnValue(*c.Column, TSQLValue(c.Value)), c.Text) << c.Column->Name;
    TSQLValue typed;
    std::string error;
    ASSERT_TRUE(parseColumnText(*c.Column, "Datum", c.Text, typed, error)) << error;
    EXPECT_EQ(typed.asDateTime(), c.Value) << c.Column->Name << " " << c.Text;
  }
  // In UTC before the year 1, which the database does not take.
  TSQLValue typed;
  std::string error;
  EXPECT_FALSE(parseColumnText(utc, "Datum", "01.01.0001 00:30:00", typed, error));
  EXPECT_NE(error.find("passt nicht in die Spalte „Datum“"), std::string::npos) << error;
}

// The days typed into a list's search are days of the gateway's zone: from its midnight to the
// next, which in UTC begin two hours earlier in summer and one in winter.
TEST(PageTimesTest, TheSearchedDaysAreDaysOfTheGatewaysZone) {
  const TZoneScope zone("Europe/Berlin");
  struct TCase {
    const char* Day;
    bool DateInUTC;
    TDateTime From;
    TDateTime Before;
  };
  const TCase cases[] = {
      {"01.07.2026", true, at(2026, 6, 30, 22, 0), at(2026, 7, 1, 22, 0)},
      {"15.01.2026", true, at(2026, 1, 14, 23, 0), at(2026, 1, 15, 23, 0)},
      {"29.03.2026", true, at(2026, 3, 28, 23, 0), at(2026, 3, 29, 22, 0)}, // 23 hours
      {"01.07.2026", false, at(2026, 7, 1, 0, 0), at(2026, 7, 2, 0, 0)},
  };
  for (const TCase& c : cases) {
    TFbTableFilter filter;
    std::string error;
    ASSERT_TRUE(buildSMSListFilter({"", "", c.Day, c.Day},
                                   {"SMSSERVER_OUT", "RECIPIENT", "CREATE_DATE", c.DateInUTC}, {},
                                   filter, error))
        << error;
    ASSERT_EQ(filter.Values.size(), 2u) << c.Day;
    EXPECT_EQ(filter.Values[0].asDateTime(), c.From) << c.Day << " " << c.DateInUTC;
    EXPECT_EQ(filter.Values[1].asDateTime(), c.Before) << c.Day << " " << c.DateInUTC;
  }
}

// A session of the administration pages whose idle time a test moves on by hand.
struct TPageSession {
  TPageSession() : Store({std::chrono::minutes(15), 10}, [this] { return Now; }) {
    registerAdministrationPageClasses(Classes);
    Claim = Store.create();
    Claim->setPageClasses(&Classes);
  }
  std::chrono::steady_clock::time_point Now = std::chrono::steady_clock::now();
  TWebPageClasses Classes;
  TWebSessionStore Store;
  TWebSessionStore::TClaim Claim;
};

TDateTime storedDate(TTestDatabase& aDatabase, int aId) {
  return aDatabase.scalar("select CREATE_DATE from smsserver_out where ID = " + std::to_string(aId))
      .asDateTime();
}

// The sent list names the zone in its head, shows, searches and edits its dates in it, and keeps
// them in UTC: a date left as it was is not written again, also one of the hour that occurs
// twice in the night the clocks go back.
TEST(PageTimesTest, TheSentListShowsItsUTCDatesInTheGatewaysZone) {
  const TZoneScope zone("Europe/Berlin");
  TTestDatabase database(TDbEngine::embedded);
  for (const auto& [id, date] : {std::pair{1, "2026-06-30 22:30:00"},
                                 {2, "2026-07-01 22:30:00"},
                                 {3, "2026-10-25 00:30:00"},
                                 {4, "2026-10-25 01:30:00"}}) {
    database.exec("insert into smsserver_out (ID, RECIPIENT, CREATE_DATE, SMSTEXT) values (" +
                  std::to_string(id) + ", '4917', '" + date + "', 'Nr. " + std::to_string(id) +
                  "')");
  }
  TIWServerController controller;
  controller.database().setSettings(database.settings());
  TPageSession session;
  auto& page = dynamic_cast<TSMSSentForm&>(*session.Claim->createPage("TSMSSentForm"));
  ASSERT_TRUE(page.isOpen());
  constexpr int IC_DATE = 3;
  constexpr int IC_TEXT = 6;
  EXPECT_EQ(page.grdMessages->Columns[IC_DATE].Title, "Datum (CET/CEST)");
  TFbTableDataSet& table = *page.dataSet();
  const char* const shown[] = {"25.10.2026 02:30:00", "25.10.2026 02:30:00", "02.07.2026 00:30:00",
                               "01.07.2026 00:30:00"};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(table.fieldText(row, IC_DATE), shown[row]) << "row " << row;
  }

  page.edtSearchFrom->Text = "01.07.2026";
  page.edtSearchTo->Text = "01.07.2026";
  page.btnSearchClick();
  ASSERT_EQ(table.recordCount(), 1) << "the first of July in Berlin";
  EXPECT_EQ(table.fieldText(0, 0), "1");
  page.btnSearchResetClick();

  table.moveTo(0); // ID 4, the second 02:30
  table.edit();
  EXPECT_EQ(table.editText(IC_DATE), "25.10.2026 02:30:00");
  table.setEditText(IC_TEXT, "geändert");
  table.post();
  table.moveTo(1); // ID 3
  table.edit();
  table.setEditText(IC_DATE, "15.01.2026 11:00:00");
  table.post();

  session.Claim.release();
  session.Now += std::chrono::minutes(16);
  EXPECT_EQ(session.Store.sweep(), 1u); // the page commits
  EXPECT_EQ(storedDate(database, 4), at(2026, 10, 25, 1, 30)) << "left as it was";
  EXPECT_EQ(database.scalar("select SMSTEXT from smsserver_out where ID = 4").asString(),
            "geändert");
  EXPECT_EQ(storedDate(database, 3), at(2026, 1, 15, 10, 0)) << "typed in Berlin, kept in UTC";
}

// The send page's outcome line begins with the time of the gateway's zone and names it.
TEST(PageTimesTest, TheSendPagesTimeNamesTheZone) {
  const TZoneScope zone("Europe/Berlin");
  platform::setClockSource([] { return at(2026, 7, 1, 10, 0).toSystemClock(); });
  TIWServerController controller;
  TPageSession session;
  auto& page = dynamic_cast<TSendSMSForm&>(*session.Claim->createPage("TSendSMSForm"));
  page.edtSMSReceiver->Text = "+49 176 12345";
  page.mmoSMSMessage->Lines = {"Hallo"};
  page.btnSendSMSClick();
  platform::setClockSource({});
  EXPECT_EQ(page.lblOutput->Caption.rfind("01.07.2026 12:00:00 CEST| SMS konnte nicht gesendet "
                                          "werden.",
                                          0),
            0u)
      << page.lblOutput->Caption;
}

} // namespace
