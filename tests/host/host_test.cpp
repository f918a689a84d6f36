// The start-up path every host shares: the command line, and local time for any year.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/local_time.h"
#include "host/options.h"

namespace {

struct Zone {
  explicit Zone(const char* name) { EXPECT_TRUE(host::setTimeZone(name)) << name; }
  ~Zone() { host::setTimeZone("UTC"); }
};

TEST(LocalTime, CivilDatesHoldBefore1970AndPast2038) {
  Zone utc("UTC");
  struct Case {
    int64_t ms;
    int year, month, day, hour, minute, second, millisecond, weekday;
  };
  const Case cases[] = {
      {-1000, 1969, 12, 31, 23, 59, 59, 0, 3},
      {-1, 1969, 12, 31, 23, 59, 59, 999, 3},  // a moment before the epoch rounds down
      {-2203891200000, 1900, 3, 1, 0, 0, 0, 0, 4},
      {-11644473600000, 1601, 1, 1, 0, 0, 0, 0, 1},
      {2147483648000, 2038, 1, 19, 3, 14, 8, 0, 2},  // one second past a 32-bit time_t
      {4107542400000, 2100, 3, 1, 0, 0, 0, 0, 1},     // 2100 has no 29 February
      {13574606400000, 2400, 2, 29, 12, 0, 0, 0, 2},  // 2400 has one
  };
  for (const Case& c : cases) {
    const platform::LocalTime t = host::localTime(c.ms);
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.weekday}),
              std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond, c.weekday}))
        << c.ms;
    EXPECT_EQ(host::epochFromLocal(t), c.ms);
  }
  // Fields out of range roll over, as the reminders' "same time in N days" relies on.
  platform::LocalTime t = host::localTime(4107542400000);
  t.day += 31;
  EXPECT_EQ(host::epochFromLocal(t), 4107542400000 + 31LL * 86400000);
  int64_t ms = 0;
  ASSERT_TRUE(host::parseIsoTime("2100-03-01T00:00:00Z", ms));
  EXPECT_EQ(ms, 4107542400000);
  ASSERT_TRUE(host::parseIsoTime("1900-03-01T09:00:00+09:00", ms));
  EXPECT_EQ(ms, -2203891200000);
}

TEST(LocalTime, ZonesAndTheirClockChangesInAnyYear) {
  Zone ny("America/New_York");
  int64_t summer = 0, winter = 0;
  ASSERT_TRUE(host::parseIsoTime("2045-07-04T12:00:00", summer));
  ASSERT_TRUE(host::parseIsoTime("2045-01-04T12:00:00", winter));
  EXPECT_EQ(host::localTime(summer).utcOffsetMinutes, -240);
  EXPECT_EQ(host::localTime(winter).utcOffsetMinutes, -300);
  EXPECT_EQ(host::localTime(summer).hour, 12);
  // 2:30 does not exist on 12 March 2045: it reads as the hour after the change.
  platform::LocalTime gap = host::localTime(summer);
  gap.month = 3;
  gap.day = 12;
  gap.hour = 2;
  gap.minute = 30;
  EXPECT_EQ(host::localTime(host::epochFromLocal(gap)).hour, 3);
  // The browser's 32-bit time_t asks a year of the same calendar: it must give the zone's
  // own answer, across clock changes, for years a 32-bit time_t cannot hold.
  for (int64_t s = 2147483648LL; s < 4102444800LL; s += 86400LL * 13 + 3600 * 7 + 11)
    ASSERT_EQ(host::utcOffsetSecondsViaEquivalentYear(s), host::utcOffsetSeconds(s)) << s;

  Zone tokyo("Asia/Tokyo");
  ASSERT_TRUE(host::parseIsoTime("2050-05-09T23:30:00", summer));
  EXPECT_EQ(summer, 2535719400000);
  EXPECT_EQ(host::localTime(summer).day, 9);
  EXPECT_EQ(host::localTime(summer).utcOffsetMinutes, 540);
}

TEST(Options, TheCommandLineAndItsMessages) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // nullptr = accepted
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--seed"}, "--seed needs a value"},
      {{"--seed", "abc"}, "--seed and --year-class take whole numbers"},
      {{"--device", "phone-z"}, "unknown device phone-z"},
      {{"--tz", "Nowhere/Atlantis"}, "unknown time zone Nowhere/Atlantis"},
      {{"--tz", "../../etc/passwd"}, "unknown time zone ../../etc/passwd"},
      {{"--now", "yesterday"}, "--now takes an ISO-8601 date and time, e.g. 2026-03-05T12:00:00"},
      {{"--window", "12"}, "--window takes WxH"},
      {{"--headless"}, "--headless needs --script FILE or --replay FILE"},
      {{"--headless", "--script", "a.txt", "--replay", "b.zrp"}, "--script and --replay do not go together"},
      {{"--headless", "--script", "s", "--window", "10x10"}, "--window is for the windowed client"},
      {{"--headless", "--script", "s", "--no-vsync", "--stats"}, "--no-vsync is for the windowed client"},
      {{"--window", "800x600", "--stats", "--device", "phone-x"}, nullptr},
      {{"--headless", "--script", "s", "--device", "640x960", "--lang", "ja", "--seed", "3"}, nullptr},
  };
  for (const Case& c : cases) {
    host::Options o;
    std::string error;
    const host::Parsed p = host::parseOptions(c.args, o, error);
    if (c.error) {
      EXPECT_EQ(p, host::Parsed::Error) << c.args[0];
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(p, host::Parsed::Run) << error;
    }
  }
  host::Options o;
  std::string error;
  ASSERT_EQ(host::parseOptions({"--window", "800x600", "--device", "phone-x", "--no-vsync"}, o, error),
            host::Parsed::Run);
  EXPECT_EQ(std::vector<int>({o.windowW, o.windowH, o.deviceWidth, o.deviceHeight}),
            std::vector<int>({800, 600, 1125, 2436}));
  EXPECT_FALSE(o.vsync);
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(host::parseOptions({"--help"}, o, error), host::Parsed::Help);
}

}  // namespace
