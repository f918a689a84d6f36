/*
 * Converts between calendar dates and day counts from 1970-01-01, and formats UTC times. Years are
 * counted from March, which puts the leap day last, and grouped into 400-year eras of 146097 days.
 */
#include "runtime/civil_time.h"

#include <cstdio>

namespace runtime {

// Months outside 1 to 12 carry into the year: month 14 of 2023 is February 2024. Surplus days
// simply add on.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y += floorDiv(m - 1, 12);
  m = static_cast<int>(floorMod(m - 1, 12)) + 1;
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

// Sunday is 0; day 0 was a Thursday, hence the 4.
int weekdayFromDays(int64_t days) { return static_cast<int>(floorMod(days + 4, 7)); }

bool isLeapYear(int64_t y) { return floorMod(y, 4) == 0 && (floorMod(y, 100) != 0 || floorMod(y, 400) == 0); }

std::string utcStamp(int64_t epochMs, const char* dateSep, const char* between, const char* timeSep) {
  // Flooring keeps times before 1970 right: -1 ms becomes second -1, which is 23:59:59 on
  // 1969-12-31.
  const int64_t secs = floorDiv(epochMs, 1000);
  const int64_t days = floorDiv(secs, 86400), inDay = secs - days * 86400;
  const CivilDate c = civilFromDays(days);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld%s%02d%s%02d%s%02d%s%02d%s%02d", static_cast<long long>(c.year), dateSep,
                c.month, dateSep, c.day, between, static_cast<int>(inDay / 3600), timeSep,
                static_cast<int>(inDay / 60 % 60), timeSep, static_cast<int>(inDay % 60));
  return buf;
}

}  // namespace runtime
