#pragma once
// Calendar arithmetic on 64-bit milliseconds, right for any year whatever the width of the
// platform's time_t (32 bits in the browser build).

#include <cstdint>
#include <string>

namespace runtime {

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date; months and days out of range roll over
// (month 13 is January of the next year, day 0 the last day of the month before).
int64_t daysFromCivil(int64_t year, int month, int day);
CivilDate civilFromDays(int64_t days);
// 0 = Sunday.
int weekdayFromDays(int64_t days);
bool isLeapYear(int64_t year);

// Rounds toward minus infinity, as calendar arithmetic needs for times before 1970.
inline int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
inline int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// A UTC moment as text: "%Y%m%d-%H%M%S" style, with the given separators.
// utcStamp(ms, "", "-", "") = "20260305-120000"; utcStamp(ms, "/", " ", ":") = "2026/03/05 12:00:00".
std::string utcStamp(int64_t epochMs, const char* dateSep, const char* between, const char* timeSep);

}  // namespace runtime
