#pragma once
// Local time for every host: civil dates computed on 64-bit milliseconds, the zone's offset
// taken from the C library (TZ, --tz), so that any year works where time_t is 32 bits.

#include <cstdint>
#include <string>

#include "game/platform/platform.h"

namespace host {

platform::LocalTime localTime(int64_t epochMs);
// The moment of a local wall-clock time; fields out of range roll over (day 32 is the 1st of
// the next month), a time skipped by a clock change lands after it.
int64_t epochFromLocal(const platform::LocalTime& t);
// The zone's offset from UTC at that moment, in seconds east.
int64_t utcOffsetSeconds(int64_t epochSeconds);
// The same, read from a year of the same calendar that a 32-bit time_t holds (what the browser
// build does outside 1971..2037); public so that native tests can hold it to the direct answer.
int64_t utcOffsetSecondsViaEquivalentYear(int64_t epochSeconds);

// The local time zone of the process (TZ), for --tz. False for an unknown zone name.
bool setTimeZone(const std::string& zone);
// Parses an ISO-8601 date-time ("2026-03-05T12:00:00", optional ".mmm", optional "Z" or
// "+09:00"); without a zone it is local time. Returns ms since 1970 or false.
bool parseIsoTime(const std::string& text, int64_t& epochMs);

}  // namespace host
