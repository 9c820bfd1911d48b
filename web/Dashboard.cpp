/*
 * Turns a snapshot of the gateway's state and its last 24 hours of SMS counts into the HTML of the
 * dashboard. There are two forms: full markup with modem cards, a summary list, an SVG bar chart
 * and a legend, and reduced markup made of paragraphs and line breaks. Small helpers in the
 * anonymous namespace turn snapshot fields into German words. They return plain text, which is
 * escaped where it is put into markup, mostly by cardLine. The functions keep no state between
 * calls: each result depends only on its arguments and the local time zone.
 */
#include "web/Dashboard.h"

#include "common/SystemTools.h"
#include "queue/SendFailures.h"
#include "webframework/WebHTML.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// One series of the chart. Count points at the TActivityHour member it reads, so every loop
// fetches a series' value the same way, as hour.*Count. The order of SC_SERIES sets the order of
// the bars within each hour and the order of the totals.
struct TSeries {
  const char* Name; // the legend's word
  const char* Color;
  std::int64_t TActivityHour::*Count;
};
// Colours that keep 3:1 against white and tell apart also without their hue's full range.
constexpr std::array<TSeries, 4> SC_SERIES{{{"gesendet", "#1f5fa8", &TActivityHour::Sent},
                                            {"zugestellt", "#2e7d32", &TActivityHour::Delivered},
                                            {"fehlgeschlagen", "#c62828", &TActivityHour::Failed},
                                            {"empfangen", "#6a3d9a", &TActivityHour::Received}}};

// The chart's viewBox. The plot runs from IC_PLOTTOP down to IC_PLOTBOTTOM, 178 units high. The 30
// units below it hold the hour labels, placed at IC_PLOTBOTTOM + 16.
constexpr int IC_CHARTWIDTH = 720;
constexpr int IC_CHARTHEIGHT = 220;
// Left margin for the scale's numbers, which are drawn right-aligned at x 38.
constexpr int IC_PLOTLEFT = 44;
constexpr int IC_PLOTTOP = 12;
constexpr int IC_PLOTBOTTOM = 190;
constexpr int IC_SLOTWIDTH = 28; // one hour: four bars of 6 and a gap of 4
constexpr int IC_BARWIDTH = 6;

// Pads a value below 10 with one zero: 7 gives "07", 12 stays "12".
std::string twoDigits(int aValue) {
  return (aValue < 10 ? "0" : "") + std::to_string(aValue);
}

// The top of the scale: the largest count rounded up to 1, 2 or 5 times a power of ten.
std::int64_t scaleTop(std::int64_t aLargest) {
  // Example: 37 fails 1, 2 and 5 at step 1, and 10 and 20 at step 10, so it returns 50. Because
  // aLargest is at least 1 here, the loop always ends.
  std::int64_t step = 1;
  for (;;) {
    for (const std::int64_t factor : {1, 2, 5}) {
      if (aLargest <= factor * step) {
        return factor * step;
      }
    }
    step *= 10;
  }
}

// The modem's configured name; a modem known only by its port is named after the port.
std::string modemName(const TGatewayStatusSnapshot::TModemEntry& aEntry) {
  if (!aEntry.Summary.Name.empty()) {
    return aEntry.Summary.Name;
  }
  const std::string& port = aEntry.Detail.Port;
  // "/dev/ttyUSB0" gives "ttyUSB0"; a port without a slash, such as "COM1", stays whole.
  const std::size_t slash = port.rfind('/');
  return slash == std::string::npos ? port : port.substr(slash + 1);
}

// What the modem said it is, and the IMEI it is found by when that is not its name.
std::string identity(const TGatewayStatusSnapshot::TModemEntry& aEntry) {
  const TGatewayStatusSnapshot::TModem& aModem = aEntry.Detail;
  // Builds "Manufacturer Model, Seriennummer X". Each separator is added only when text already
  // holds something, so missing parts leave no stray blanks or commas.
  std::string text = aModem.Manufacturer;
  if (!aModem.Model.empty()) {
    text += (text.empty() ? "" : " ") + aModem.Model;
  }
  if (!aModem.SerialNumber.empty()) {
    text += (text.empty() ? "" : ", ") + std::string("Seriennummer ") + aModem.SerialNumber;
  }
  if (text.empty()) {
    text = "nicht bekannt";
  }
  const std::string& imei = aEntry.Summary.Identity;
  // The IMEI is added only when it tells something new: it must be non-empty and differ from both
  // the name and the serial number already shown.
  if (!imei.empty() && imei != aEntry.Summary.Name && imei != aModem.SerialNumber) {
    text += ", IMEI " + imei;
  }
  return text;
}

// A modem that failed several sends in a row takes no messages until it is ready again.
std::string stateWords(const TGatewayStatusSnapshot::TModemEntry& aEntry) {
  if (aEntry.Held) {
    return "angehalten nach mehreren Fehlversuchen – die anderen Modems senden";
  }
  return modemStateWords(aEntry.Detail.State, aEntry.Detail.RetryMS);
}

// A missing list means the database could not be read. Otherwise the result reads e.g. "2 von 3
// laufen", with the singular verb only when exactly one process is alive ("1 von 3 läuft").
std::string gatewaysText(const std::optional<std::vector<TGatewayProcess>>& aGateways) {
  if (!aGateways) {
    return "nicht lesbar (keine Datenbank)";
  }
  const auto alive = std::count_if(aGateways->begin(), aGateways->end(),
                                   [](const TGatewayProcess& aGateway) { return aGateway.Alive; });
  return std::to_string(alive) + " von " + std::to_string(aGateways->size()) +
         (alive == 1 ? " läuft" : " laufen");
}

// A state as the table of gateway processes names it ("ready"), in the page's words.
std::string modemStateWordsOf(const std::string& aStateName) {
  // Looks the name up among the known states; a name that matches none is shown as it stands.
  for (const TVTModemState state : IC_MODEMSTATES) {
    if (aStateName == modemStateName(state)) {
      // Another process's reopening interval is not known: the usual 3 s.
      return modemStateWords(state, 3000);
    }
  }
  return aStateName;
}

// "gw1:8989 (dieser) · PID 4711 · läuft, Lebenszeichen vor 2 s · Modems: COM1 bereit"
std::string gatewayLine(const TGatewayProcess& aGateway) {
  // The heartbeat age is rounded to whole seconds, and both wordings use that rounded value.
  const long age = std::lround(aGateway.HeartbeatAgeSeconds);
  std::string line = aGateway.Name + (aGateway.Self ? " (dieser)" : "");
  // The PID is shown only when it is positive.
  if (aGateway.ProcessId > 0) {
    line += " · PID " + std::to_string(aGateway.ProcessId);
  }
  line += aGateway.Alive ? " · läuft, Lebenszeichen vor " + std::to_string(age) + " s"
                         : " · schweigt seit " + std::to_string(age) + " s";
  for (std::size_t i = 0; i < aGateway.Modems.size(); ++i) {
    const TModemSummary& modem = aGateway.Modems[i];
    // The first modem opens the part with " · Modems: ", and later ones follow after commas. A
    // process with no modems gets no such part.
    line += (i == 0 ? " · Modems: " : ", ") + modem.Name + " " + modemStateWordsOf(modem.State);
  }
  return line;
}

std::string signalText(int aRssi) {
  // signal() passes -1 for a modem that is not ready; when signalDbm gives no value, the text
  // reads "nicht bekannt".
  const auto dbm = signalDbm(aRssi);
  return dbm ? std::to_string(*dbm) + " dBm" : "nicht bekannt";
}

std::string lastErrorText(const TGatewayStatusSnapshot::TModem& aModem) {
  // The error's time decides: without it, nothing is shown as an error, whatever the code and text
  // hold.
  if (!aModem.LastErrorAt) {
    return "keiner";
  }
  return sendFailureWords(aModem.LastErrorCode, aModem.LastError) + " (" +
         dashboardTime(*aModem.LastErrorAt) + ")";
}

std::string queueText(const TGatewayStatusSnapshot& aStatus) {
  // A missing state map means the database could not be read.
  if (!aStatus.Queue.States) {
    return "nicht lesbar (keine Datenbank)";
  }
  // A state missing from the map counts as 0.
  const auto count = [&](const char* aState) {
    const auto found = aStatus.Queue.States->find(aState);
    return found == aStatus.Queue.States->end() ? std::int64_t(0) : found->second;
  };
  std::string text = std::to_string(count("queued")) + " wartend, " +
                     std::to_string(count("sending")) + " im Versand";
  // Whole minutes, rounded down: 150 s reads "2 min".
  if (aStatus.Queue.OldestQueuedSeconds) {
    text += ", älteste seit " +
            std::to_string(static_cast<std::int64_t>(*aStatus.Queue.OldestQueuedSeconds) / 60) +
            " min";
  }
  return text;
}

std::string timeOrNever(const std::optional<TDateTime>& aTime) {
  return aTime ? dashboardTime(*aTime) : std::string("noch keine");
}

// What the modem last said of its signal and network holds only while it answers: a modem
// that is gone shows neither.
int signal(const TGatewayStatusSnapshot::TModem& aModem) {
  return aModem.State == msReady ? aModem.SignalQuality : -1;
}
int registration(const TGatewayStatusSnapshot::TModem& aModem) {
  return aModem.State == msReady ? aModem.Registration : -1;
}
// The registration in words, and the operator's name where the modem gave one ("angemeldet
// im Heimnetz – Parlino Net"); not escaped.
std::string networkWords(const TGatewayStatusSnapshot::TModem& aModem) {
  std::string words = registrationWords(registration(aModem));
  // The operator's name is added only for a ready modem that reported one.
  if (aModem.State != msReady || aModem.Operator.empty()) {
    return words;
  }
  return words + " – " + aModem.Operator;
}

// "Protokolle, empfangene SMS": what a disk holds, in words.
std::string diskUsesWords(const TGatewayStatusSnapshot::TDisk& aDisk) {
  std::string words;
  // Each known key becomes its German word; any other key is shown as its own text. The list is
  // comma-separated.
  for (const std::string& use : aDisk.Uses) {
    const char* word = use == "log"        ? "Protokolle"
                       : use == "received" ? "empfangene SMS"
                       : use == "sent"     ? "gesendete SMS"
                       : use == "database" ? "Datenbank"
                                           : use.c_str();
    words += (words.empty() ? "" : ", ") + std::string(word);
  }
  return words;
}

// The free share in whole percent, rounded down: a disk warned of never reads "10 %".
std::string freePercentWords(const TGatewayStatusSnapshot::TDisk& aDisk) {
  return std::to_string(static_cast<int>(std::floor(diskFreePercent(aDisk)))) + " %";
}

std::string databaseSizeWords(const TGatewayStatusSnapshot::TStorage& aStorage) {
  // A negative size is clamped to 0 before the cast to unsigned.
  return aStorage.DatabaseBytes ? byteSizeWords(static_cast<std::uint64_t>(
                                      std::max<std::int64_t>(*aStorage.DatabaseBytes, 0)))
                                : std::string("nicht lesbar (keine Datenbank)");
}

// "40 % von 20 GB".
std::string diskRoomWords(const TGatewayStatusSnapshot::TDisk& aDisk) {
  return freePercentWords(aDisk) + " von " + byteSizeWords(aDisk.TotalBytes);
}

bool diskIsLow(const TGatewayStatusSnapshot::TDisk& aDisk) {
  // Compares the unrounded share, the same share freePercentWords rounds down. A disk at 9.8 % is
  // therefore low and reads "9 %".
  return diskFreePercent(aDisk) < IC_LOWDISKPERCENT;
}

// "Wenig freier Speicher (Protokolle): nur noch 5 % von 20 GB frei auf ./log/ – bitte Platz
// schaffen."; not escaped.
std::string lowDiskWarning(const TGatewayStatusSnapshot::TDisk& aDisk) {
  return "Wenig freier Speicher (" + diskUsesWords(aDisk) + "): nur noch " + diskRoomWords(aDisk) +
         " frei auf " + aDisk.Path + " – bitte Platz schaffen.";
}

// Only ready counts as good; whether the modem is held is checked separately by the callers.
bool stateIsGood(TVTModemState aState) {
  return aState == msReady;
}

// One "Name: value" line of a card, the value escaped.
std::string cardLine(const char* aName, const std::string& aValue, const std::string& aClass = {}) {
  // Only the value is escaped. The name goes in as it is, so it must be plain text. The class
  // attribute is written only when a class is given.
  return std::string("<dt>") + aName + "</dt><dd" +
         (aClass.empty() ? std::string() : " class=\"" + aClass + "\"") + ">" + htmlEscape(aValue) +
         "</dd>";
}

std::string signalBarsHTML(int aRssi) {
  // Writes four spans, bar1 to bar4, and the first `bars` of them get "on". RSSI 16 gives 3 bars,
  // so bar1 to bar3 are on. The aria-label carries the count as words, and the trailing blank
  // separates the bars from the dBm text.
  const int bars = signalBars(aRssi);
  std::string html = "<span class=\"signalbars\" role=\"img\" aria-label=\"" +
                     std::to_string(bars) + " von 4 Balken\">";
  for (int i = 1; i <= 4; ++i) {
    html += std::string("<span class=\"bar bar") + std::to_string(i) + (i <= bars ? " on" : "") +
            "\"></span>";
  }
  return html + "</span> ";
}

// "anna: 1 × senden, 2 × empfangen": an account's bound sessions by the kind of their bind,
// the kinds it has none of left out; not escaped.
std::string smppSessionWords(const TGatewayStatusSnapshot::TSMPP::TAccountSessions& aAccount) {
  // The kinds' order is fixed. An account with no positive count reads e.g. "anna: keine".
  const std::pair<int, const char*> kinds[] = {{aAccount.Transmitters, "senden"},
                                               {aAccount.Receivers, "empfangen"},
                                               {aAccount.Transceivers, "senden und empfangen"}};
  std::string words;
  for (const auto& [count, kind] : kinds) {
    if (count > 0) {
      // No break between the count, its sign and the kind's first word.
      words += (words.empty() ? "" : ", ") + std::to_string(count) + "\u00a0×\u00a0" + kind;
    }
  }
  return aAccount.Account + ": " + (words.empty() ? std::string("keine") : words);
}

// The SMPP port's box: its ports and the bound sessions of each account.
std::string smppSectionHTML(const TGatewayStatusSnapshot::TSMPP& aSMPP) {
  // The TLS line appears only for a positive TLS port.
  std::string html = "<section class=\"smppport\"><h2 class=\"modemname\">SMPP</h2><dl>";
  html += cardLine("Port", std::to_string(aSMPP.Port));
  if (aSMPP.TlsPort > 0) {
    html += cardLine("TLS-Port", std::to_string(aSMPP.TlsPort));
  }
  // No sessions give a single "keine" line; otherwise each account gets its own escaped list
  // entry.
  if (aSMPP.Sessions.empty()) {
    html += cardLine("Sitzungen", "keine");
  } else {
    html += "<dt>Sitzungen</dt><dd><ul class=\"smppsessions\">";
    for (const TGatewayStatusSnapshot::TSMPP::TAccountSessions& account : aSMPP.Sessions) {
      html += "<li>" + htmlEscape(smppSessionWords(account)) + "</li>";
    }
    html += "</ul></dd>";
  }
  return html + "</dl></section>";
}

// The same for the reduced markup.
std::string smppSectionHTML32(const TGatewayStatusSnapshot::TSMPP& aSMPP) {
  // Same content as smppSectionHTML, as lines of one paragraph.
  std::string html = "<p><b>SMPP</b><br>Port: " + std::to_string(aSMPP.Port);
  if (aSMPP.TlsPort > 0) {
    html += "<br>TLS-Port: " + std::to_string(aSMPP.TlsPort);
  }
  if (aSMPP.Sessions.empty()) {
    html += "<br>Sitzungen: keine";
  }
  for (const TGatewayStatusSnapshot::TSMPP::TAccountSessions& account : aSMPP.Sessions) {
    html += "<br>" + htmlEscape(smppSessionWords(account));
  }
  return html + "</p>";
}

} // namespace

std::string modemStateWords(TVTModemState aState, int aRetryMS) {
  switch (aState) {
  case msInactive:
    return "gestoppt";
  case msActivating:
    return "startet";
  case msReady:
    return "bereit";
  case msPortLost:
    // The retry delay is rounded up to whole seconds: 2500 ms reads 3 s, and 1 ms reads 1 s.
    return "Verbindung verloren – neuer Versuch in " + std::to_string((aRetryMS + 999) / 1000) +
           " s";
  case msNotResponding:
    return "antwortet nicht";
  case msPinError:
    return "PIN gesperrt";
  case msPukRequired:
    return "SIM gesperrt – PUK nötig";
  }
  // Values outside the listed cases read "gestoppt".
  return "gestoppt";
}

int signalBars(int aRssi) {
  // Values outside 0 to 31 give no bars, among them the -1 that signal() passes for a modem that
  // is not ready.
  if (aRssi < 0 || aRssi > 31) {
    return 0;
  }
  // -113 to -51 dBm: from 2 (-109 dBm) one bar, 10 (-93) two, 15 (-83) three, 20 (-73) four.
  return aRssi >= 20 ? 4 : aRssi >= 15 ? 3 : aRssi >= 10 ? 2 : aRssi >= 2 ? 1 : 0;
}

std::string registrationWords(int aRegistration) {
  // Values not listed, such as 4 or the -1 from registration(), read "nicht bekannt".
  switch (aRegistration) {
  case 0:
    return "nicht angemeldet";
  case 1:
    return "angemeldet im Heimnetz";
  case 2:
    return "sucht ein Netz";
  case 3:
    return "Anmeldung abgelehnt";
  case 5:
    return "angemeldet, Roaming";
  default:
    return "nicht bekannt";
  }
}

std::string byteSizeWords(std::uint64_t aBytes) {
  static constexpr const char* SC_UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(aBytes);
  std::size_t unit = 0;
  // Divides by 1024 until the value is below 1024 or the unit is PB.
  while (value >= 1024.0 && unit + 1 < std::size(SC_UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  // Tenths, rounded; a value that rounds to 10 or more is given whole.
  auto tenths = static_cast<std::uint64_t>(std::llround(value * 10.0));
  // 1536 bytes are 1.5 KB, so tenths is 15 and the text is "1,5 KB". 10 239 bytes are 9.999 KB, so
  // tenths is 100; the value is then rounded whole and reads "10 KB". The decimal separator is a
  // comma.
  if (tenths >= 100) {
    tenths = static_cast<std::uint64_t>(std::llround(value)) * 10;
  }
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += "," + std::to_string(tenths % 10);
  }
  return text + " " + SC_UNITS[unit];
}

std::string dashboardTime(TDateTime aUTC) {
  // Converts to the gateway's local time and writes "DD.MM.YYYY HH:MM" followed by the zone's
  // name.
  const TLocalDateTime local = localTimeOf(aUTC);
  const TDateTimeParts p = local.Time.decode();
  return twoDigits(p.Day) + "." + twoDigits(p.Month) + "." + std::to_string(p.Year) + " " +
         twoDigits(p.Hour) + ":" + twoDigits(p.Minute) + " " + local.Zone;
}

std::string readyModemsWords(const TGatewayStatusSnapshot& aStatus) {
  // A modem counts as ready only when its state is good and it is not held, the same test the card
  // uses for its state colour.
  const auto ready = std::count_if(aStatus.Modems.begin(), aStatus.Modems.end(),
                                   [](const TGatewayStatusSnapshot::TModemEntry& aEntry) {
                                     return stateIsGood(aEntry.Detail.State) && !aEntry.Held;
                                   });
  return std::to_string(ready) + " von " + std::to_string(aStatus.Modems.size());
}

std::string dashboardModemCardHTML(const TGatewayStatusSnapshot& aStatus, std::size_t aNumber) {
  // aNumber counts from 1; 0 or a number past the end yields an empty string.
  if (aNumber == 0 || aNumber > aStatus.Modems.size()) {
    return {};
  }
  const TGatewayStatusSnapshot::TModemEntry& entry = aStatus.Modems[aNumber - 1];
  const TGatewayStatusSnapshot::TModem& modem = entry.Detail;
  // Picks the state line's class, stateok or statebad.
  const bool good = stateIsGood(modem.State) && !entry.Held;
  std::string html = "<h2 class=\"modemname\">Modem " + std::to_string(aNumber) + " (" +
                     htmlEscape(modemName(entry)) + ")</h2><dl>";
  html += cardLine("Gerät", identity(entry));
  html += cardLine("Zustand", stateWords(entry), good ? "state stateok" : "state statebad");
  // The signal line is built by hand because it holds the bars' markup, which cardLine would
  // escape.
  html += "<dt>Signal</dt><dd>" + signalBarsHTML(signal(modem)) +
          htmlEscape(signalText(signal(modem))) + "</dd>";
  html += cardLine("Netz", networkWords(modem));
  html += cardLine("Unterwegs", std::to_string(entry.Summary.Queue) + " Nachrichten");
  html += cardLine("Letzter Fehler", lastErrorText(modem));
  return html + "</dl>";
}

std::string dashboardGatewayHTML(const TGatewayStatusSnapshot& aStatus) {
  std::string html = "<dl class=\"gatewayline\">";
  html += cardLine("Modems bereit", readyModemsWords(aStatus));
  html += cardLine("Warteschlange", queueText(aStatus));
  html += cardLine("Zuletzt gesendet", timeOrNever(aStatus.LastSend));
  html += cardLine("Zuletzt empfangen", timeOrNever(aStatus.LastReceive));
  html += cardLine("Gateway-Prozesse", gatewaysText(aStatus.Gateways));
  html += cardLine("Datenbank", databaseSizeWords(aStatus.Storage));
  for (const TGatewayStatusSnapshot::TDisk& disk : aStatus.Storage.Disks) {
    // The card's narrow name column takes "Freier Speicher"; what the disk holds follows.
    html += std::string("<dt>Freier Speicher</dt><dd") +
            (diskIsLow(disk) ? " class=\"statebad\"" : "") + ">" +
            htmlEscape(diskRoomWords(disk) + " (" + diskUsesWords(disk) + ")") + "</dd>";
  }
  html += "</dl>";
  // Each low disk also gets a warning paragraph after the list.
  for (const TGatewayStatusSnapshot::TDisk& disk : aStatus.Storage.Disks) {
    if (diskIsLow(disk)) {
      html += "<p class=\"notice lowdisk\">" + htmlEscape(lowDiskWarning(disk)) + "</p>";
    }
  }
  // The process list appears only with more than one process; a single one is already covered by
  // the "Gateway-Prozesse" line.
  if (aStatus.Gateways && aStatus.Gateways->size() > 1) {
    html += "<ul class=\"gateways\">";
    for (const TGatewayProcess& gateway : *aStatus.Gateways) {
      html += "<li>" + htmlEscape(gatewayLine(gateway)) + "</li>";
    }
    html += "</ul>";
  }
  if (aStatus.SMPP) {
    html += smppSectionHTML(*aStatus.SMPP);
  }
  return html;
}

std::string dashboardModemsHTML(const TGatewayStatusSnapshot& aStatus) {
  std::string html = "<ul class=\"modems\">";
  // Cards are numbered from 1, the numbering dashboardModemCardHTML expects.
  for (std::size_t number = 1; number <= aStatus.Modems.size(); ++number) {
    html += "<li class=\"modemcard\">" + dashboardModemCardHTML(aStatus, number) + "</li>";
  }
  return html + "</ul>" + dashboardGatewayHTML(aStatus);
}

// The same content for reduced markup: paragraphs and line breaks, no classes. The signal bars
// appear as a count in words, and low-disk warnings are in bold.
std::string dashboardModemsHTML32(const TGatewayStatusSnapshot& aStatus) {
  std::string html;
  int number = 0;
  for (const TGatewayStatusSnapshot::TModemEntry& entry : aStatus.Modems) {
    const TGatewayStatusSnapshot::TModem& modem = entry.Detail;
    ++number;
    html += "<p><b>Modem " + std::to_string(number) + " (" + htmlEscape(modemName(entry)) +
            ")</b>: " + htmlEscape(identity(entry)) +
            "<br>Zustand: " + htmlEscape(stateWords(entry)) +
            "<br>Signal: " + std::to_string(signalBars(signal(modem))) + " von 4 Balken, " +
            htmlEscape(signalText(signal(modem))) + "<br>Netz: " + htmlEscape(networkWords(modem)) +
            "<br>Unterwegs: " + std::to_string(entry.Summary.Queue) + " Nachrichten" +
            "<br>Letzter Fehler: " + htmlEscape(lastErrorText(modem)) + "</p>";
  }
  html += "<p>Modems bereit: " + readyModemsWords(aStatus) +
          "<br>Warteschlange: " + htmlEscape(queueText(aStatus)) +
          "<br>Zuletzt gesendet: " + htmlEscape(timeOrNever(aStatus.LastSend)) +
          "<br>Zuletzt empfangen: " + htmlEscape(timeOrNever(aStatus.LastReceive)) +
          "<br>Gateway-Prozesse: " + htmlEscape(gatewaysText(aStatus.Gateways)) +
          "<br>Datenbank: " + htmlEscape(databaseSizeWords(aStatus.Storage));
  for (const TGatewayStatusSnapshot::TDisk& disk : aStatus.Storage.Disks) {
    html += "<br>Freier Speicher (" + htmlEscape(diskUsesWords(disk)) +
            "): " + htmlEscape(diskRoomWords(disk));
  }
  if (aStatus.Gateways && aStatus.Gateways->size() > 1) {
    for (const TGatewayProcess& gateway : *aStatus.Gateways) {
      html += "<br>" + htmlEscape(gatewayLine(gateway));
    }
  }
  html += "</p>";
  for (const TGatewayStatusSnapshot::TDisk& disk : aStatus.Storage.Disks) {
    if (diskIsLow(disk)) {
      html += "<p><b>" + htmlEscape(lowDiskWarning(disk)) + "</b></p>";
    }
  }
  if (aStatus.SMPP) {
    html += smppSectionHTML32(*aStatus.SMPP);
  }
  return html;
}

namespace {

using TSeriesTotals = std::array<std::int64_t, SC_SERIES.size()>;

// 178 units: the height that a count equal to the scale's top fills.
constexpr int IC_PLOTHEIGHT = IC_PLOTBOTTOM - IC_PLOTTOP;

// The chart's start, its title (with the zone of its hours) and its description: the sums of
// the 24 hours.
std::string chartOpeningSVG(const TSeriesTotals& aTotals, const std::string& aZone) {
  // Example description: "Summen der letzten 24 Stunden: 12 gesendet, 11 zugestellt, 1
  // fehlgeschlagen, 0 empfangen".
  std::string description = "Summen der letzten 24 Stunden: ";
  for (std::size_t s = 0; s < SC_SERIES.size(); ++s) {
    description += (s == 0 ? "" : ", ") + std::to_string(aTotals[s]) + " " + SC_SERIES[s].Name;
  }
  return "<svg class=\"activitychart\" viewBox=\"0 0 " + std::to_string(IC_CHARTWIDTH) + " " +
         std::to_string(IC_CHARTHEIGHT) +
         "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" "
         "aria-labelledby=\"chartTitle chartDesc\">"
         "<title id=\"chartTitle\">SMS je Stunde der letzten 24 Stunden (" +
         htmlEscape(aZone) + ")</title><desc id=\"chartDesc\">" + description + "</desc>";
}

// The scale up to aTop: its top and the middle as lines with their numbers.
std::string scaleSVG(std::int64_t aTop) {
  std::string svg;
  for (const std::int64_t value : {aTop, aTop / 2, std::int64_t(0)}) {
    // With a top of 50: 50 gives y 12, 25 gives y 101, and 0 gives y 190. aTop must be positive,
    // which activityChartSVG ensures. Each line spans IC_ACTIVITYHOURS slots from IC_PLOTLEFT; for
    // 24 hours that is x 44 to 716, inside the 720-wide box.
    const int y = IC_PLOTBOTTOM - static_cast<int>(value * IC_PLOTHEIGHT / aTop);
    svg += "<line x1=\"" + std::to_string(IC_PLOTLEFT) + "\" x2=\"" +
           std::to_string(IC_PLOTLEFT + IC_ACTIVITYHOURS * IC_SLOTWIDTH) + "\" y1=\"" +
           std::to_string(y) + "\" y2=\"" + std::to_string(y) +
           "\" stroke=\"#767676\" stroke-width=\"1\"/>"
           "<text x=\"" +
           std::to_string(IC_PLOTLEFT - 6) + "\" y=\"" + std::to_string(y + 4) +
           "\" class=\"axislabel\" text-anchor=\"end\" font-size=\"17\" fill=\"#333\">" +
           std::to_string(value) + "</text>";
  }
  return svg;
}

// The bars of the chart's hour aIndex (the hour of the day aHourOfDay) on a scale up to aTop,
// every third hour named below them.
std::string hourBarsSVG(const TActivityHour& aHour, int aIndex, int aHourOfDay, std::int64_t aTop) {
  std::string svg;
  // Hour 0 starts at x 46 and hour 1 at 74. Series s sits at slot + 6·s, so the four bars fill 24
  // of the slot's 28 units.
  const int slot = IC_PLOTLEFT + aIndex * IC_SLOTWIDTH + 2;
  const std::string hourName = twoDigits(aHourOfDay) + " Uhr";
  for (std::size_t s = 0; s < SC_SERIES.size(); ++s) {
    const std::int64_t value = aHour.*SC_SERIES[s].Count;
    // A zero count draws no bar, which leaves a gap in its place.
    if (value == 0) {
      continue;
    }
    // The height is proportional with integer division, but at least 1 so a small count stays
    // visible: a value of 1 on a top of 500 gives 0, raised to 1.
    const int height = std::max(1, static_cast<int>(value * IC_PLOTHEIGHT / aTop));
    svg += "<rect class=\"bar-" + std::string(SC_SERIES[s].Name) + "\" x=\"" +
           std::to_string(slot + static_cast<int>(s) * IC_BARWIDTH) + "\" y=\"" +
           std::to_string(IC_PLOTBOTTOM - height) + "\" width=\"" + std::to_string(IC_BARWIDTH) +
           "\" height=\"" + std::to_string(height) + "\" fill=\"" + SC_SERIES[s].Color +
           "\"><title>" + hourName + ": " + std::to_string(value) + " " + SC_SERIES[s].Name +
           "</title></rect>";
  }
  // Every third slot index (0, 3, 6 …) gets a label, centred under the middle of its four bars at
  // slot + 12. The label is the local hour, so the labelled hours need not be multiples of three.
  if (aIndex % 3 == 0) {
    svg += "<text x=\"" + std::to_string(slot + 2 * IC_BARWIDTH) + "\" y=\"" +
           std::to_string(IC_PLOTBOTTOM + 16) +
           "\" class=\"axislabel hourlabel\" text-anchor=\"middle\" font-size=\"17\" "
           "fill=\"#333\">" +
           twoDigits(aHourOfDay) + "</text>";
  }
  return svg;
}

// One entry per series: its colour swatch, its name and its 24-hour total.
std::string chartLegendHTML(const TSeriesTotals& aTotals) {
  std::string html = "<ul class=\"chartlegend\">";
  for (std::size_t s = 0; s < SC_SERIES.size(); ++s) {
    html += std::string("<li><span class=\"swatch\" style=\"background:") + SC_SERIES[s].Color +
            "\"></span>" + SC_SERIES[s].Name + ": " + std::to_string(aTotals[s]) + "</li>";
  }
  return html + "</ul>";
}

} // namespace

std::string activityChartSVG(const TActivityCounts& aCounts) {
  // A single pass finds the largest single bar and the total of each series.
  std::int64_t largest = 0;
  TSeriesTotals totals{};
  for (const TActivityHour& hour : aCounts.Hours) {
    for (std::size_t s = 0; s < SC_SERIES.size(); ++s) {
      largest = std::max(largest, hour.*SC_SERIES[s].Count);
      totals[s] += hour.*SC_SERIES[s].Count;
    }
  }
  // Raising the largest count to at least 1 keeps the scale's top positive, so the divisions in
  // scaleSVG and hourBarsSVG never divide by zero; an all-zero day gets a scale up to 1.
  const std::int64_t top = scaleTop(std::max<std::int64_t>(largest, 1));
  // The hours are UTC hours; each is named by the hour of the gateway's zone it begins in.
  const auto hourStart = [&](int aIndex) {
    return localTimeOf(aCounts.FirstHour.addMilliseconds(std::int64_t{aIndex} * 3'600'000));
  };
  // The title names the zone of the last hour. If the 24 hours span a change of zone, the title
  // shows the current one.
  std::string svg = chartOpeningSVG(totals, hourStart(IC_ACTIVITYHOURS - 1).Zone) + scaleSVG(top);
  for (int h = 0; h < IC_ACTIVITYHOURS; ++h) {
    // Each slot is labelled by the local hour in which its UTC hour begins.
    svg += hourBarsSVG(aCounts.Hours[h], h, hourStart(h).Time.decode().Hour, top);
  }
  return svg + "</svg>" + chartLegendHTML(totals);
}

// For reduced markup only the totals are written, summed series by series in the order of
// SC_SERIES.
std::string activityTotalsHTML32(const TActivityCounts& aCounts) {
  std::string html = "<p>Letzte 24 Stunden: ";
  for (std::size_t s = 0; s < SC_SERIES.size(); ++s) {
    std::int64_t total = 0;
    for (const TActivityHour& hour : aCounts.Hours) {
      total += hour.*SC_SERIES[s].Count;
    }
    html += (s == 0 ? "" : ", ") + std::to_string(total) + " " + SC_SERIES[s].Name;
  }
  return html + "</p>";
}
