#include "host/local_time.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "runtime/civil_time.h"

namespace host {

namespace {

constexpr int64_t kDaySecs = 86400;

int64_t offsetFromLibrary(int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// time_t holds every moment of these years, whatever its width.
bool inNarrowRange(int64_t year) { return year >= 1971 && year <= 2037; }

}  // namespace

int64_t utcOffsetSecondsViaEquivalentYear(int64_t secs) {
  const int64_t days = runtime::floorDiv(secs, kDaySecs);
  const int64_t year = runtime::civilFromDays(days).year;
  if (inNarrowRange(year)) return offsetFromLibrary(secs);
  // Zone rules repeat with the calendar: a year that starts on the same weekday and has the
  // same length has the same clock changes on the same dates.
  const int64_t jan1 = runtime::daysFromCivil(year, 1, 1);
  const int weekday = runtime::weekdayFromDays(jan1);
  const bool leap = runtime::isLeapYear(year);
  for (int64_t y = 2009; y <= 2037; ++y) {
    const int64_t yJan1 = runtime::daysFromCivil(y, 1, 1);
    if (runtime::isLeapYear(y) == leap && runtime::weekdayFromDays(yJan1) == weekday)
      return offsetFromLibrary(secs + (yJan1 - jan1) * kDaySecs);
  }
  return offsetFromLibrary(secs);  // unreachable: every kind of year occurs within 28
}

int64_t utcOffsetSeconds(int64_t secs) {
  if constexpr (sizeof(std::time_t) >= sizeof(int64_t)) return offsetFromLibrary(secs);
  else return utcOffsetSecondsViaEquivalentYear(secs);
}

platform::LocalTime localTime(int64_t epochMs) {
  const int64_t secs = runtime::floorDiv(epochMs, 1000);
  const int64_t offset = utcOffsetSeconds(secs);
  const int64_t local = secs + offset;
  const int64_t days = runtime::floorDiv(local, kDaySecs), inDay = local - days * kDaySecs;
  const runtime::CivilDate c = runtime::civilFromDays(days);
  platform::LocalTime t;
  t.year = static_cast<int>(c.year);
  t.month = c.month;
  t.day = c.day;
  t.hour = static_cast<int>(inDay / 3600);
  t.minute = static_cast<int>(inDay / 60 % 60);
  t.second = static_cast<int>(inDay % 60);
  t.millisecond = static_cast<int>(epochMs - secs * 1000);
  t.weekday = runtime::weekdayFromDays(days);
  t.utcOffsetMinutes = static_cast<int>(offset / 60);
  return t;
}

int64_t epochFromLocal(const platform::LocalTime& t) {
  const int64_t wall = runtime::daysFromCivil(t.year, t.month, t.day) * kDaySecs + int64_t(t.hour) * 3600 +
                       int64_t(t.minute) * 60 + t.second;
  // The offset that applies at the moment itself: guess from the wall time, then correct once
  // (twice near a clock change).
  int64_t utc = wall - utcOffsetSeconds(wall);
  utc = wall - utcOffsetSeconds(utc);
  const int64_t again = wall - utcOffsetSeconds(utc);
  if (again > utc) utc = again;  // inside a skipped hour: the later reading, as mktime gives
  return utc * 1000 + t.millisecond;
}

bool setTimeZone(const std::string& zone) {
  if (zone.empty()) return false;
  // A zone name must exist in the system's zone database, or the C library silently falls back to UTC.
  bool known = zone == "UTC" || zone == "GMT" ||
               std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone);
  if (!known || zone.find("..") != std::string::npos) return false;
  setenv("TZ", zone.c_str(), 1);
  tzset();
  return true;
}

bool parseIsoTime(const std::string& s, int64_t& epochMs) {
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  size_t pos = 0;
  auto num = [&](int digits, int& out) {
    if (pos + digits > s.size()) return false;
    out = 0;
    for (int i = 0; i < digits; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  auto lit = [&](char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  if (!num(4, y) || !lit('-') || !num(2, mo) || !lit('-') || !num(2, d)) return false;
  if (lit('T') || lit(' ')) {
    if (!num(2, h) || !lit(':') || !num(2, mi)) return false;
    if (lit(':') && !num(2, sec)) return false;
    if (lit('.') && !num(3, ms)) return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  if (pos == s.size()) {
    platform::LocalTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = sec;
    t.millisecond = ms;
    epochMs = epochFromLocal(t);
    return true;
  }
  int offsetMin = 0;
  if (lit('Z')) {
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om = 0;
    if (!num(2, oh)) return false;
    lit(':');
    if (pos < s.size() && !num(2, om)) return false;
    offsetMin = sign * (oh * 60 + om);
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  const int64_t secs = runtime::daysFromCivil(y, mo, d) * kDaySecs + int64_t(h) * 3600 + int64_t(mi) * 60 + sec;
  epochMs = (secs - int64_t(offsetMin) * 60) * 1000 + ms;
  return true;
}

}  // namespace host
