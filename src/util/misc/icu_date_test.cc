/*
 * Tests the time_util text functions and ICUDate against fixed instants worked out in UTC. The
 * TimeUtil tests that depend on local time set the zone through LocalZone, while the ICUDate tests
 * name their zones in the text or the call. The ICUDate cases cover parsing and its refusals, year
 * digits, zone offsets and adding years. Death tests pin the inputs that must end the process,
 * matching part of the message.
 */
#include "util/misc/icu_date.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "util/misc/time_util.h"

namespace velantra {
namespace {

// Sets the process-wide TZ for one scope; tzset makes the C library take it up. The destructor
// leaves UTC behind, not the value from before, so nested objects would not restore the outer
// zone.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(TimeUtilTest, RendersLocalTime) {
  using namespace util::misc;
  LocalZone utc("UTC");
  EXPECT_EQ(TimeString(0), "00:00:00 01/01/1970");
  EXPECT_EQ(TimeStringForSorting(86400000000LL), "1970/01/02 00:00:00");
  // One microsecond short of midnight still prints 23:59:59, so the fraction is cut, not rounded
  // up.
  EXPECT_EQ(TimeString(86399999999LL, "%Y-%m-%dT%H:%M:%SZ"),
            "1970-01-01T23:59:59Z");
  EXPECT_EQ(NowGlogTimeString().size(), 15u);
  const std::string rfc = NowRfc3339TimeString();
  EXPECT_EQ(rfc.size(), 20u);
  EXPECT_EQ(rfc.back(), 'Z');
  EXPECT_EQ(rfc[13], '-');
}

TEST(TimeUtilTest, DeltaInWholeSeconds) {
  using namespace util::misc;
  LocalZone utc("UTC");
  // 90.5 seconds: the half second must not show up, neither as "500" milliseconds nor as
  // microseconds.
  const std::string delta = TimeDeltaString(0, 90500000);
  EXPECT_EQ(delta.find("500"), std::string::npos) << delta;
  EXPECT_NE(delta.find("(since 00:00:00 01/01/1970)"), std::string::npos)
      << delta;
  EXPECT_EQ(TimeDeltaString(90000000, 0).rfind("- ", 0), 0u);
  // Cuts the default output at " (" and puts the year there instead, which shows that the format
  // affects only the bracketed start time.
  EXPECT_EQ(TimeDeltaString(0, 1000000, "%Y"), TimeDeltaString(0, 1000000)
      .substr(0, TimeDeltaString(0, 1000000).find(" (")) + " (since 1970)");
}

TEST(TimeUtilTest, ZoneEastOfUtc) {
  // POSIX TZ strings count the offset west of UTC, so "EET-2" lies two hours east and noon UTC
  // prints as 14. The Z is plain text in the format.
  LocalZone east("EET-2");
  EXPECT_EQ(util::misc::TimeString(12 * 3600 * 1000000LL, "T%H-%M-%SZ"),
            "T14-00-00Z");
}

TEST(TimeUtilDeathTest, EmptyRenderingIsFatal) {
  EXPECT_DEATH(util::misc::TimeString(0, ""), "strftime");
}

TEST(ICUDateTest, ParseFormatAndRoundTrip) {
  misc::ICUDate date("yyyy-MM-dd HH:mm:ss zzz");
  const int64_t msecs = date.GetTimeMSecs("2024-07-01 12:30:00 GMT");
  EXPECT_EQ(msecs, 1719837000000LL);
  EXPECT_EQ(date.GetTimeMSecs("July first"), -1);
  const std::string text = date.TimestampUsecsToString(msecs * 1000, "UTC");
  EXPECT_EQ(date.GetTimeMSecs(text), msecs) << text;
  EXPECT_EQ(date.TimestampUsecsToString(msecs * 1000, "America/New_York"),
            "2024-07-01 08:30:00 EDT");
  // The extra 999 microseconds are below the calendar's resolution and must vanish without
  // rounding up.
  auto cal = date.CreateGregorianCalendar(msecs * 1000 + 999, "Asia/Tokyo");
  EXPECT_EQ(date.GetTimeMSecs(*cal), msecs);
  EXPECT_EQ(date.GetTimeSecs(*cal), msecs / 1000);
  EXPECT_EQ(date.CalendarToString(*cal), "2024-07-01 21:30:00 GMT+9");
}

TEST(ICUDateTest, DatesThatDoNotExistAndTrailingTextAreRefused) {
  misc::ICUDate http("EEE, dd MMM yyyy HH:mm:ss zzz", icu::Locale::getUS());
  EXPECT_EQ(http.GetTimeMSecs("Thu, 29 Feb 2024 12:00:00 GMT"), 1709208000000LL);
  EXPECT_EQ(http.GetTimeMSecs("Thu, 29 Feb 2024 12:00:00 GMT  "), 1709208000000LL);
  misc::ICUDate iso("yyyy-MM-dd'T'HH:mm:ss.SSSX");
  EXPECT_EQ(iso.GetTimeMSecs("2024-07-01T12:30:00.000Z"), 1719837000000LL);
  // The weekdays of the first two are those of 1 March and 1 May 2023, the days a lenient calendar
  // would roll over to. The refusal therefore comes from the day number, not from a mismatched
  // weekday.
  for (const char* bad :
       {"Wed, 29 Feb 2023 12:00:00 GMT", "Mon, 31 Apr 2023 12:00:00 GMT",
        "Wed, 01 Mar 2023 24:00:00 GMT", "Wed, 01 Mar 2023 23:60:00 GMT",
        "Wed, 01 Mar 2023 23:59:60 GMT", "Wed, 01 Mar 2023 12:00:00 GMTjunk"}) {
    EXPECT_EQ(http.GetTimeMSecs(bad), -1) << bad;
  }
  for (const char* bad : {"2023-13-01T00:00:00.000Z", "2023-02-29T00:00:00.000Z",
                          "2023-01-01T00:00:00.000Zjunk", "2023-00-10T00:00:00.000Z"}) {
    EXPECT_EQ(iso.GetTimeMSecs(bad), -1) << bad;
  }
}

// HTTP's dates: IMF-fixdate writes four year digits, so two are refused;
// the obsolete RFC 850 form's two digits name the year no more than 50
// years ahead.
TEST(ICUDateTest, YearDigitsOfHttpDates) {
  misc::ICUDate imf("EEE, dd MMM yyyy HH:mm:ss zzz", icu::Locale::getUS());
  misc::ICUDate iso("yyyy-MM-dd'T'HH:mm:ss.SSSX");
  const struct {
    const misc::ICUDate* date;
    const char* text;
    int64_t msecs;
  } cases[] = {
      {&imf, "Mon, 01 Jan 2024 00:00:00 GMT", 1704067200000LL},
      {&imf, "Mon, 01 Jan 24 00:00:00 GMT", -1},
      {&imf, "Mon, 01 Jan 024 00:00:00 GMT", -1},
      {&imf, "Mon, 01 Jan  24 00:00:00 GMT", -1},
      {&iso, "2024-07-01T12:30:00.000Z", 1719837000000LL},
      {&iso, "24-07-01T12:30:00.000Z", -1},
  };
  // Digits alone count: "024" has three, and the second space before "24" is skipped, not taken as
  // padding to four.
  for (const auto& c : cases) EXPECT_EQ(c.date->GetTimeMSecs(c.text), c.msecs) << c.text;

  misc::ICUDate rfc850("EEEE, dd-MMM-yy HH:mm:ss zzz", icu::Locale::getUS());
  EXPECT_EQ(rfc850.GetTimeMSecs("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777000LL);
  const time_t now = time(nullptr);
  struct tm today;
  ASSERT_NE(gmtime_r(&now, &today), nullptr);
  // 40 years ahead is read ahead, 60 years ahead is the past century.
  for (const int ahead : {40, 60}) {
    struct tm day = {};
    // tm_year counts from 1900. In 2024, 40 ahead gives 164 (2064, written "64") and 60 ahead
    // gives 84 (1984, written "84"). Both lie about ten years inside the window's edges, so the
    // day of the run does not matter.
    day.tm_year = today.tm_year + ahead - (ahead > 50 ? 100 : 0);
    day.tm_mday = 1;
    // timegm also fills in tm_wday, which %A needs below; before this call it would name Sunday
    // whatever the date.
    const time_t secs = timegm(&day);
    char text[64];
    ASSERT_GT(strftime(text, sizeof(text), "%A, %d-%b-%y 00:00:00 GMT", &day), 0u);
    EXPECT_EQ(rfc850.GetTimeMSecs(text), static_cast<int64_t>(secs) * 1000) << text;
  }
}

TEST(ICUDateTest, DefaultPatternInGmt) {
  misc::ICUDate date;
  // Compares only the start of the text, leaving the zone name that "vvvv" prints unpinned.
  EXPECT_EQ(date.TimestampUsecsToGMTString(0).rfind("1970.01.01 00:00:00", 0),
            0u);
}

TEST(ICUDateTest, ZonesAndOffsets) {
  misc::ICUDate date;
  EXPECT_TRUE(date.IsValidTimezone("America/New_York"));
  EXPECT_FALSE(date.IsValidTimezone("Mars/Olympus_Mons"));
  // The same zone in July and in January: four hours behind UTC with daylight saving time, five
  // without.
  EXPECT_EQ(date.GetUTCOffset(1719837000000LL, "America/New_York"), -14400);
  EXPECT_EQ(date.GetUTCOffset(1704067200000LL, "America/New_York"), -18000);
  EXPECT_EQ(date.GetUTCOffset(0, "Mars/Olympus_Mons"), 0);
  // Without validation an unknown name still yields a zone object, not null.
  auto tz = date.CreateTimezoneObj("Mars/Olympus_Mons", false);
  ASSERT_NE(tz, nullptr);
}

TEST(ICUDateDeathTest, UnknownZonesAreFatalWhereValidated) {
  misc::ICUDate date;
  EXPECT_DEATH(date.CreateTimezoneObj("Mars/Olympus_Mons", true),
               "UCAL_UNKNOWN_ZONE_ID Mars/Olympus_Mons");
  EXPECT_DEATH(date.CreateGregorianCalendar("Nowhere/Else"),
               "UCAL_UNKNOWN_ZONE_ID");
  // Zero is refused as well as negative times, since the check asks for more than 0.
  EXPECT_DEATH(date.GetTimeUsecsAfterYears(0, 1), "now_usecs > 0");
}

TEST(ICUDateTest, AddingYearsPinsLeapDay) {
  misc::ICUDate date;
  const int64_t leap_day_usecs = 1709164800000000LL;  // 2024-02-29 00:00 UTC
  EXPECT_EQ(date.GetTimeUsecsAfterYears(leap_day_usecs, 1),
            1740700800000000LL);  // 2025-02-28 00:00 UTC
  // Zero years still passes through the millisecond calendar, so 1234 microseconds come back as
  // 1000.
  EXPECT_EQ(date.GetTimeUsecsAfterYears(leap_day_usecs + 1234, 0),
            leap_day_usecs + 1000);
}

}  // namespace
}  // namespace velantra
