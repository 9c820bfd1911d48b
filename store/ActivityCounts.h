#pragma once

#include "common/DateTime.h"
#include "store/BizDatabase.h"

#include <array>
#include <cstdint>

// The SMS of the last 24 hours, counted per hour for the main page's chart.
inline constexpr int IC_ACTIVITYHOURS = 24;

struct TActivityHour {
  std::int64_t Sent = 0;      // reached the network (sent or delivered since)
  std::int64_t Delivered = 0; // reported delivered
  std::int64_t Failed = 0;    // failed, expired or uncertain
  std::int64_t Received = 0;
};

struct TActivityCounts {
  TDateTime FirstHour; // start of the first hour (UTC, a full hour); the last one holds now
  std::array<TActivityHour, IC_ACTIVITYHOURS> Hours{};
};

// The start of the first of the 24 hours that end with the hour of aNow.
TDateTime activityFirstHour(TDateTime aNow);

// Counts the SMS of smsserver_out by the hour of CREATE_DATE (when a message was sent or its
// attempts ended) and STATUS, and those of smsserver_in by the hour of RECEIVE_DATE: one
// grouped query each over its date index, in a read-only transaction of its own on the core's
// connection, under its database lock. False (with the not-connected warning) when not
// connected; statement errors raise EFbError.
bool retrieveActivityCounts(TBizDatabase& aDatabase, TDateTime aNow, TActivityCounts& aCounts);
