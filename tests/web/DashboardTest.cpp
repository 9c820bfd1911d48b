/*
 * Checks the dashboard's rendering functions, which turn a hand-built TGatewayStatusSnapshot or
 * TActivityCounts into text with no database or server involved. Modem cards, the gateway line,
 * storage and the SMPP box come in two markups, and most tests check both. dashboardModemsHTML
 * uses definition lists and sections, while dashboardModemsHTML32 uses paragraphs and line breaks.
 * readyModem supplies the baseline modem that each case alters. Results are judged by substring
 * search, with countOf asserting that a piece appears exactly once. Text from the modem reaches
 * the page escaped, which several tests assert by searching for the raw tag.
 */
#include "web/Dashboard.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Counts occurrences, resuming one character after each hit, so overlapping matches count
// separately: "aa" occurs twice in "aaa".
std::size_t countOf(const std::string& aText, const std::string& aPart) {
  std::size_t count = 0;
  for (std::size_t at = aText.find(aPart); at != std::string::npos;
       at = aText.find(aPart, at + 1)) {
    ++count;
  }
  return count;
}

// A modem that answers: ready, active, signal 21 and registered at home. Its retry delay of 3000
// ms appears as 3 s once the port is lost.
TGatewayStatusSnapshot::TModemEntry readyModem() {
  TGatewayStatusSnapshot::TModemEntry entry;
  TGatewayStatusSnapshot::TModem& modem = entry.Detail;
  modem.State = msReady;
  modem.Active = true;
  modem.Manufacturer = "Brevant";
  modem.Model = "GX-7";
  modem.SerialNumber = "4711";
  // Cards are named by the last part of this path, COM3.
  modem.Port = "/dev/parlino/COM3";
  // On the usual AT+CSQ scale, 21 is -113 + 2 × 21 = -71 dBm, the value the card shows, with four
  // bars.
  modem.SignalQuality = 21;
  modem.Registration = 1;
  modem.RetryMS = 3000;
  return entry;
}

TEST(DashboardTest, SignalBarsFollowTheStrength) {
  // Pairs of signal quality and bars: 0 and 1 give none, 2 to 9 one, 10 to 14 two, 15 to 19 three
  // and 20 to 31 four. -1 and 99 also give none.
  const std::pair<int, int> cases[] = {{-1, 0}, {99, 0}, {0, 0},  {1, 0},  {2, 1},  {9, 1},
                                       {10, 2}, {14, 2}, {15, 3}, {19, 3}, {20, 4}, {31, 4}};
  for (const auto& [rssi, bars] : cases) {
    EXPECT_EQ(signalBars(rssi), bars) << "rssi " << rssi;
  }
}

TEST(DashboardTest, AModemCardSaysWhatTheModemIsDoingInWords) {
  TGatewayStatusSnapshot status;
  status.Modems = {readyModem()};
  // The queue line is built from these per-state counts.
  status.Queue.States = std::map<std::string, std::int64_t>{{"queued", 3}, {"sending", 1}};
  status.LastSend = TDateTime::encode(2026, 12, 11, 9, 5, 0, 0);
  std::string html = dashboardModemsHTML(status);
  EXPECT_NE(html.find("Modem 1 (COM3)"), std::string::npos) << html;
  EXPECT_NE(html.find("Brevant GX-7, Seriennummer 4711"), std::string::npos);
  EXPECT_NE(html.find("class=\"state stateok\">bereit<"), std::string::npos);
  EXPECT_NE(html.find("aria-label=\"4 von 4 Balken\""), std::string::npos);
  EXPECT_NE(html.find("-71 dBm"), std::string::npos);
  EXPECT_NE(html.find("angemeldet im Heimnetz"), std::string::npos);
  EXPECT_NE(html.find("<dd>keiner</dd>"), std::string::npos);
  EXPECT_NE(html.find("3 wartend, 1 im Versand"), std::string::npos);
  EXPECT_NE(html.find("11.12.2026 09:05 UTC"), std::string::npos);
  EXPECT_NE(html.find("Zuletzt empfangen</dt><dd>noch keine"), std::string::npos);

  // Unplugged, with a failure whose words are known; the modem's answers are escaped.
  TGatewayStatusSnapshot::TModemEntry lostEntry = readyModem();
  TGatewayStatusSnapshot::TModem& lost = lostEntry.Detail;
  lost.State = msPortLost;
  lost.Manufacturer = "<script>x</script>";
  lost.SignalQuality = 21; // said before it was lost: no longer true
  lost.LastErrorAt = TDateTime::encode(2026, 12, 11, 9, 6, 0, 0);
  // The error is shown by its code in words, not by the modem's own text, followed by the code and
  // the time.
  lost.LastErrorCode = 1;
  lost.LastError = "+CMS ERROR: 1 (unassigned (unallocated) number)";
  // Both modems keep port COM3, so the second card is told apart only by its number.
  status.Modems = {lostEntry, readyModem()};
  // Without queue states, the queue line says it cannot be read because there is no database.
  status.Queue.States.reset();
  html = dashboardModemsHTML(status);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(html.find("statebad\">Verbindung verloren – neuer Versuch in 3 s"), std::string::npos);
  EXPECT_NE(html.find("0 von 4 Balken"), std::string::npos);
  EXPECT_NE(html.find("nicht bekannt"), std::string::npos);
  EXPECT_NE(html.find("Nummer nicht vergeben (Fehler 1) (11.12.2026 09:06 UTC)"),
            std::string::npos);
  EXPECT_NE(html.find("Modem 2 (COM3)"), std::string::npos) << "every modem its card";
  // The lost modem's stored quality of 21 must not produce a second dBm value or a second network
  // line.
  EXPECT_EQ(countOf(html, "-71 dBm"), 1u) << "only the modem that answers has a signal";
  EXPECT_EQ(countOf(html, "angemeldet im Heimnetz"), 1u);
  EXPECT_NE(html.find("nicht lesbar (keine Datenbank)"), std::string::npos);
  // The simpler markup has no definition lists and labels the state with "Zustand:".
  const std::string html32 = dashboardModemsHTML32(status);
  EXPECT_EQ(html32.find("<script>"), std::string::npos);
  EXPECT_NE(html32.find("Zustand: Verbindung verloren"), std::string::npos);
  EXPECT_EQ(html32.find("<dl"), std::string::npos);
}

TEST(DashboardTest, EveryModemByNameAndEveryGatewayProcessSharingTheDatabase) {
  TGatewayStatusSnapshot status;
  TGatewayStatusSnapshot::TModemEntry first = readyModem();
  // The card name comes from the first field of Summary. When the second field equals it, as here,
  // no IMEI line is printed.
  first.Summary = {"COM1", "COM1", "/dev/parlino/COM1", "ready", 21, 1, 2};
  TGatewayStatusSnapshot::TModemEntry fax = readyModem();
  // A second field that differs from the name is shown as the IMEI, and the angle brackets in the
  // name must come out escaped.
  fax.Summary = {"fax<1>", "356938035643809", "/dev/ttyUSB2", "ready", 21, 1, 0};
  // Held shows the modem as stopped after repeated failures, in the bad-state style, even though
  // its own state is ready.
  fax.Held = true;
  status.Modems = {first, fax};
  TGatewayProcess self;
  self.Name = "gw1:8989";
  self.ProcessId = 4711;
  self.Alive = true;
  self.Self = true;
  // Shown rounded to whole seconds: 1.6 reads as 2 s.
  self.HeartbeatAgeSeconds = 1.6;
  self.Modems = {first.Summary};
  TGatewayProcess silent;
  silent.Name = "gw2:8989";
  silent.HeartbeatAgeSeconds = 95;
  // Not alive, so the line says how long the process has been silent, and its modem's port-lost
  // state is put in words.
  silent.Modems = {{"COM1", "COM1", "/dev/ttyACM0", "port-lost", -1, -1, 0}};
  status.Gateways = std::vector<TGatewayProcess>{self, silent};

  for (const std::string& html : {dashboardModemsHTML(status), dashboardModemsHTML32(status)}) {
    EXPECT_NE(html.find("Modem 1 (COM1)"), std::string::npos) << html;
    EXPECT_NE(html.find("Modem 2 (fax&lt;1&gt;)"), std::string::npos);
    EXPECT_NE(html.find("Seriennummer 4711, IMEI 356938035643809"), std::string::npos);
    // Only the fax modem, whose second field differs from its name, gets an IMEI line.
    EXPECT_EQ(countOf(html, "IMEI"), 1u) << "a modem named after its port has no IMEI line";
    EXPECT_NE(html.find("angehalten nach mehreren Fehlversuchen"), std::string::npos);
    EXPECT_NE(html.find("2 Nachrichten"), std::string::npos);
    // Only the first of the two processes is alive.
    EXPECT_NE(html.find("1 von 2 läuft"), std::string::npos);
    EXPECT_NE(html.find("gw1:8989 (dieser) · PID 4711 · läuft, Lebenszeichen vor 2 s · "
                        "Modems: COM1 bereit"),
              std::string::npos);
    EXPECT_NE(html.find("gw2:8989 · schweigt seit 95 s · Modems: COM1 Verbindung verloren"),
              std::string::npos);
  }
  EXPECT_NE(dashboardModemsHTML(status).find("state statebad\">angehalten"), std::string::npos);

  // With no process list at all, the line says it cannot be read.
  status.Gateways.reset();
  EXPECT_NE(dashboardModemsHTML(status).find("Gateway-Prozesse</dt><dd>nicht lesbar"),
            std::string::npos);
}

// With modem 1 lost and modem 2 sending, the gateway's line says that one of two is ready;
// a held modem is not ready to take messages. Each card is a part of its own.
TEST(DashboardTest, TheGatewayLineCountsTheModemsThatAreReady) {
  TGatewayStatusSnapshot::TModemEntry lost = readyModem();
  lost.Detail.State = msPortLost;
  TGatewayStatusSnapshot::TModemEntry held = readyModem();
  held.Held = true;
  struct TCase {
    const char* Name;
    std::vector<TGatewayStatusSnapshot::TModemEntry> Modems;
    const char* Ready;
  };
  // A modem counts as ready only if it is neither lost nor held; an empty list gives 0 von 0.
  const TCase cases[] = {
      {"both ready", {readyModem(), readyModem()}, "2 von 2"},
      {"the first lost", {lost, readyModem()}, "1 von 2"},
      {"one held", {readyModem(), held}, "1 von 2"},
      {"none lost", {lost}, "0 von 1"},
      {"no modem", {}, "0 von 0"},
  };
  for (const TCase& c : cases) {
    TGatewayStatusSnapshot status;
    status.Modems = c.Modems;
    EXPECT_EQ(readyModemsWords(status), c.Ready) << c.Name;
    const std::string line = std::string("Modems bereit</dt><dd>") + c.Ready + "</dd>";
    EXPECT_NE(dashboardGatewayHTML(status).find(line), std::string::npos) << c.Name;
    EXPECT_NE(dashboardModemsHTML(status).find(line), std::string::npos) << c.Name;
    EXPECT_NE(dashboardModemsHTML32(status).find(std::string("Modems bereit: ") + c.Ready),
              std::string::npos)
        << c.Name;
    // Cards are numbered from 1, and each one is embedded unchanged as its own list item of the
    // full page.
    for (std::size_t number = 1; number <= c.Modems.size(); ++number) {
      const std::string card = dashboardModemCardHTML(status, number);
      EXPECT_NE(card.find("Modem " + std::to_string(number) + " ("), std::string::npos) << c.Name;
      EXPECT_NE(dashboardModemsHTML(status).find("<li class=\"modemcard\">" + card + "</li>"),
                std::string::npos)
          << c.Name;
    }
    // A number past the last modem yields an empty card.
    EXPECT_EQ(dashboardModemCardHTML(status, c.Modems.size() + 1), "") << c.Name;
  }
}

// The network line names the operator as the modem gave it, escaped, in both markups; a
// modem that no longer answers names none, and one that gave no name shows the registration
// alone.
TEST(DashboardTest, TheNetworkLineNamesTheOperatorEscaped) {
  TGatewayStatusSnapshot::TModemEntry named = readyModem();
  named.Detail.Operator = "<b>Netz & Co</b>";
  TGatewayStatusSnapshot::TModemEntry lost = named;
  lost.Detail.State = msPortLost;
  TGatewayStatusSnapshot::TModemEntry unnamed = readyModem();
  unnamed.Detail.Registration = 5;
  TGatewayStatusSnapshot status;
  status.Modems = {named, lost, unnamed};
  // The operator's name follows the registration after a dash, with <, > and & escaped.
  const std::string escaped = "angemeldet im Heimnetz – &lt;b&gt;Netz &amp; Co&lt;/b&gt;";
  const std::string html = dashboardModemsHTML(status);
  EXPECT_NE(html.find("<dt>Netz</dt><dd>" + escaped + "</dd>"), std::string::npos) << html;
  // The lost copy keeps the operator but shows the network as unknown.
  EXPECT_NE(html.find("<dt>Netz</dt><dd>nicht bekannt</dd>"), std::string::npos) << html;
  // Registration 5 with no operator shows the roaming words and nothing after them.
  EXPECT_NE(html.find("<dt>Netz</dt><dd>angemeldet, Roaming</dd>"), std::string::npos) << html;
  const std::string html32 = dashboardModemsHTML32(status);
  EXPECT_NE(html32.find("<br>Netz: " + escaped + "<br>"), std::string::npos) << html32;
  EXPECT_NE(html32.find("<br>Netz: angemeldet, Roaming<br>"), std::string::npos) << html32;
  for (const std::string& page : {html, html32}) {
    EXPECT_EQ(page.find("<b>Netz"), std::string::npos);
    // Exactly one occurrence: the lost modem does not show the operator it knew.
    EXPECT_EQ(countOf(page, "Netz &amp; Co"), 1u) << "only the modem that answers";
  }
}

TEST(DashboardTest, TheChartHasABarForEveryCountScaledToTheLargest) {
  TActivityCounts counts;
  // Slot 0 starts at 15 o'clock, so slot 23 is 15 + 23 − 24 = 14 o'clock, as the title for the 7
  // received shows.
  counts.FirstHour = TDateTime::encode(2026, 12, 10, 15, 0, 0, 0);
  // The four values are sent, delivered, failed and received, in the order the description lists
  // them.
  counts.Hours[0] = {3, 2, 1, 0};
  counts.Hours[23] = {0, 0, 0, 7};
  const std::string svg = activityChartSVG(counts);
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("role=\"img\""), std::string::npos);
  EXPECT_NE(svg.find("<desc id=\"chartDesc\">Summen der letzten 24 Stunden: 3 gesendet, 2 "
                     "zugestellt, 1 fehlgeschlagen, 7 empfangen</desc>"),
            std::string::npos);
  // Three bars in slot 0 and one in slot 23; the zero received in slot 0 draws none.
  EXPECT_EQ(countOf(svg, "<rect "), 4u) << "no bar for a count of 0";
  EXPECT_NE(svg.find("<title>15 Uhr: 3 gesendet</title>"), std::string::npos);
  EXPECT_NE(svg.find("<title>14 Uhr: 7 empfangen</title>"), std::string::npos);
  // The scale's top is 10 (7 rounded up): 7 of 178 pixels is 124, 1 of them 17.
  EXPECT_NE(svg.find(">10</text>"), std::string::npos);
  // Captures each bar's class suffix and height. The map keeps the last bar per class, which is
  // enough because each class has only one bar here.
  const std::regex heights(
      "class=\"bar-(\\w+)\" x=\"\\d+\" y=\"\\d+\" width=\"6\" height=\"(\\d+)\"");
  std::map<std::string, int> found;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), heights);
       it != std::sregex_iterator(); ++it) {
    found[(*it)[1]] = std::stoi((*it)[2]);
  }
  // Heights drop the fraction: 3 × 178 / 10 = 53.4 gives 53, and 2 × 178 / 10 = 35.6 gives 35.
  EXPECT_EQ(found["gesendet"], 53);
  EXPECT_EQ(found["zugestellt"], 35);
  EXPECT_EQ(found["fehlgeschlagen"], 17);
  EXPECT_EQ(found["empfangen"], 124);
  EXPECT_NE(svg.find(">15</text>"), std::string::npos) << "hours labelled every third";
  EXPECT_EQ(activityTotalsHTML32(counts),
            "<p>Letzte 24 Stunden: 3 gesendet, 2 zugestellt, 1 fehlgeschlagen, 7 empfangen</p>");

  // An empty day draws the scale and no bar.
  const std::string empty = activityChartSVG(TActivityCounts());
  EXPECT_EQ(countOf(empty, "<rect "), 0u);
  // With nothing counted, the scale still tops out at 1 rather than 0.
  EXPECT_NE(empty.find(">1</text>"), std::string::npos);
}

TEST(DashboardTest, SizesAreGivenInStepsOf1024WithADecimalComma) {
  // Sizes below ten get one decimal with a comma, dropping ",0" so that 1024 gives 1 KB; from ten
  // up they are whole. 1258291 / 1048576 is about 1.2, and 21904333210 / 1073741824 is about 20.4,
  // shown as 20.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "1,5 KB"},
      {1258291, "1,2 MB"},
      {10433332, "10 MB"}, // 9.95 MB: rounds to 10, given whole
      {21474836480ULL, "20 GB"},
      {21904333210ULL, "20 GB"}, // 20.4 GB
      {1099511627776ULL * 3, "3 TB"},
  };
  for (const auto& [bytes, words] : cases) {
    EXPECT_EQ(byteSizeWords(bytes), words) << bytes;
  }
}

// The gateway's line tells the database's size and each disk's free room; a disk with less
// than a tenth free is warned of, in the page's notice style, naming where it is.
TEST(DashboardTest, TheDatabaseSizeAndTheFreeRoomOfEachDiskWithAWarningWhenItRunsLow) {
  TGatewayStatusSnapshot status;
  status.Storage.DatabaseBytes = 1258291;
  // Each disk gives its path, the uses it holds, free bytes and total bytes. 8589934592 of
  // 21474836480 is 40 %, and 1020054732 of 10737418240 is 9.5 %.
  status.Storage.Disks = {
      {"./log/", {"log", "received", "sent"}, 8589934592ULL, 21474836480ULL},       // 40 %
      {"/var/lib/<parlino>/sms.fdb", {"database"}, 1020054732ULL, 10737418240ULL}}; // 9.5 %
  const std::string html = dashboardModemsHTML(status);
  EXPECT_NE(html.find("<dt>Datenbank</dt><dd>1,2 MB</dd>"), std::string::npos) << html;
  EXPECT_NE(html.find("<dt>Freier Speicher</dt><dd>40 % von 20 GB (Protokolle, empfangene SMS, "
                      "gesendete SMS)</dd>"),
            std::string::npos)
      << html;
  // 9.5 % is cut to 9, below a tenth, so this entry takes the bad-state class.
  EXPECT_NE(html.find("<dt>Freier Speicher</dt><dd class=\"statebad\">9 % von 10 GB "
                      "(Datenbank)</dd>"),
            std::string::npos)
      << "rounded down: a disk warned of never reads 10 %";
  // The warning names the uses in words and gives the path escaped.
  const std::string warning = "Wenig freier Speicher (Datenbank): nur noch 9 % von 10 GB frei "
                              "auf /var/lib/&lt;parlino&gt;/sms.fdb – bitte Platz schaffen.";
  EXPECT_NE(html.find("<p class=\"notice lowdisk\">" + warning + "</p>"), std::string::npos)
      << html;
  EXPECT_EQ(countOf(html, "Wenig freier Speicher"), 1u) << "the disk with 40 % free is fine";
  const std::string html32 = dashboardModemsHTML32(status);
  EXPECT_NE(html32.find("<br>Datenbank: 1,2 MB<br>Freier Speicher (Protokolle, empfangene SMS, "
                        "gesendete SMS): 40 % von 20 GB<br>Freier Speicher (Datenbank): 9 % "
                        "von 10 GB</p>"),
            std::string::npos)
      << html32;
  // The simpler markup puts the same warning in bold in its own paragraph.
  EXPECT_NE(html32.find("<p><b>" + warning + "</b></p>"), std::string::npos) << html32;

  // Exactly a tenth free is not yet low; without a database its size cannot be read.
  status.Storage.DatabaseBytes.reset();
  // 1073741824 of 10737418240 is exactly 10 %, the boundary that does not warn.
  status.Storage.Disks = {{"./log/", {"log"}, 1073741824ULL, 10737418240ULL}};
  const std::string enough = dashboardModemsHTML(status);
  EXPECT_NE(enough.find("<dt>Datenbank</dt><dd>nicht lesbar (keine Datenbank)</dd>"),
            std::string::npos)
      << enough;
  EXPECT_NE(enough.find("<dd>10 % von 10 GB (Protokolle)</dd>"), std::string::npos) << enough;
  EXPECT_EQ(enough.find("Wenig freier Speicher"), std::string::npos);
  EXPECT_EQ(dashboardModemsHTML32(status).find("Wenig freier Speicher"), std::string::npos);
}

// While the SMPP port is on, a box tells its ports and each account's bound sessions by the
// kind of their bind (kinds without a session left out, names escaped); while it is off, none.
TEST(DashboardTest, TheSMPPPortsBoxWithItsPortsAndSessions) {
  TGatewayStatusSnapshot status;
  // A default snapshot has no SMPP part, so neither markup mentions SMPP.
  EXPECT_EQ(dashboardModemsHTML(status).find("SMPP"), std::string::npos);
  EXPECT_EQ(dashboardModemsHTML32(status).find("SMPP"), std::string::npos);

  // A no-break space on each side of the sign.
  const std::string anna = "anna: 1\u00a0×\u00a0empfangen, 1\u00a0×\u00a0senden und empfangen";
  // Each session line counts binds per kind, and bert's name is escaped.
  const std::string bert = "&lt;bert&gt;: 2\u00a0×\u00a0senden";
  struct TCase {
    const char* Name;
    TGatewayStatusSnapshot::TSMPP SMPP;
    std::string Box;
    std::string Box32;
  };
  // The first case has a TLS port of 0 and no sessions, so it shows no TLS line and no session
  // list, only "keine"; its enquire_link count does not appear in the box. The second reads anna's
  // counts 0, 1, 1 as one receive bind and one send-and-receive bind, leaving out the kind with 0.
  // It reads bert's counts 2, 0, 0 as two send binds.
  const TCase cases[] = {
      {"no session",
       {2775, 0, {}, {{"enquire_link", 4}}, {}},
       "<section class=\"smppport\"><h2 class=\"modemname\">SMPP</h2><dl><dt>Port</dt>"
       "<dd>2775</dd><dt>Sitzungen</dt><dd>keine</dd></dl></section>",
       "<p><b>SMPP</b><br>Port: 2775<br>Sitzungen: keine</p>"},
      {"sessions and a TLS port",
       {2775, 2776, {{"anna", 0, 1, 1}, {"<bert>", 2, 0, 0}}, {}, {}},
       "<section class=\"smppport\"><h2 class=\"modemname\">SMPP</h2><dl><dt>Port</dt>"
       "<dd>2775</dd><dt>TLS-Port</dt><dd>2776</dd><dt>Sitzungen</dt><dd><ul "
       "class=\"smppsessions\"><li>" +
           anna + "</li><li>" + bert + "</li></ul></dd></dl></section>",
       "<p><b>SMPP</b><br>Port: 2775<br>TLS-Port: 2776<br>" + anna + "<br>" + bert + "</p>"},
  };
  for (const TCase& c : cases) {
    status.SMPP = c.SMPP;
    const std::string html = dashboardModemsHTML(status);
    // The full page must end with the box, placed right after the gateway line's list.
    EXPECT_TRUE(html.ends_with("</dl>" + c.Box)) << c.Name << ": after the gateway's line\n"
                                                 << html;
    const std::string html32 = dashboardModemsHTML32(status);
    EXPECT_NE(html32.find(c.Box32), std::string::npos) << c.Name << "\n" << html32;
  }
}

} // namespace
