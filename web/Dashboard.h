#pragma once

#include "server/GatewayStatus.h"
#include "store/ActivityCounts.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The main page's dashboard as markup, from the gateway's status snapshot and the counts of
// the last 24 hours. Pure: every text that comes from outside (the modem's answers, error
// texts) is escaped here.

// The modem's state in words: "bereit", "startet", "gestoppt", "Verbindung verloren – neuer
// Versuch in 3 s" (aRetryMS, the port's reopening interval), "antwortet nicht", "PIN
// gesperrt", "SIM gesperrt – PUK nötig".
std::string modemStateWords(TVTModemState aState, int aRetryMS);
// Signal bars of an AT+CSQ value: 0 (none or not known) to 4.
int signalBars(int aRssi);
// "Heimnetz", "Roaming" and the other AT+CREG? states in German; "nicht bekannt" else.
std::string registrationWords(int aRegistration);
// A time of the dashboard, stored in UTC, in the gateway's zone and named with it:
// 2026-12-11 14:35 UTC is "11.12.2026 15:35 CET" in Europe/Berlin, "11.12.2026 14:35 UTC" in
// UTC.
std::string dashboardTime(TDateTime aUTC);
// A size in bytes as the dashboard gives it, in steps of 1024: "512 B", "1,2 MB", "20 GB" (one
// decimal below 10, none when it is whole).
std::string byteSizeWords(std::uint64_t aBytes);
// Below this share of free bytes a disk is warned of.
inline constexpr double IC_LOWDISKPERCENT = 10.0;

// The list of modems (<ul class="modems">), one card each: name, identity, state (also held
// after failed sends), signal as bars with its dBm, network (with the operator's name), messages
// under way, last error; then the gateway's line with the modems ready, the queue, the last
// send and the last
// receive, the gateway processes sharing the database, the database's size and the free room of
// each disk ("Freier Speicher: 40 % von 20 GB (Protokolle)"), a warning in the page's notice
// style for each disk with less than IC_LOWDISKPERCENT free, the gateway processes (a line
// each when there are several), and while the SMPP port is on a box "SMPP" with its ports and
// the bound sessions of each account by the kind of their bind ("anna: 1 × senden").
std::string dashboardModemsHTML(const TGatewayStatusSnapshot& aStatus);
// The parts of the same: the inside of the card of the modem aNumber (from 1) of the snapshot
// (its heading and lines; "" for a number the snapshot has no modem for), and what follows
// the cards, beginning with the gateway's line.
std::string dashboardModemCardHTML(const TGatewayStatusSnapshot& aStatus, std::size_t aNumber);
std::string dashboardGatewayHTML(const TGatewayStatusSnapshot& aStatus);
// The gateway line's count of the modems that take messages now: "2 von 3".
std::string readyModemsWords(const TGatewayStatusSnapshot& aStatus);
// The same for the reduced markup (HTML 3.2): a line per modem and the gateway's line.
std::string dashboardModemsHTML32(const TGatewayStatusSnapshot& aStatus);

// The counts per hour as an SVG bar chart (four bars an hour: sent, delivered, failed,
// received) with a legend, a title and a description for screen readers; drawn on the
// server, so that no script is needed to see it.
std::string activityChartSVG(const TActivityCounts& aCounts);
// The sums of the 24 hours as one line for the reduced markup.
std::string activityTotalsHTML32(const TActivityCounts& aCounts);
