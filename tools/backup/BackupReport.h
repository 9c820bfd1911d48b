#pragma once

#include <chrono>
#include <string>

// The figures of parlino-backup's progress lines. Pure.

// "980 bytes", "12.3 kB", "1.2 MB", "3.4 GB" (units of 1000, one decimal).
std::string describeSize(unsigned long long aBytes);
// "0.3 s", "59.9 s", "3 min 20 s".
std::string describeDuration(std::chrono::milliseconds aDuration);
