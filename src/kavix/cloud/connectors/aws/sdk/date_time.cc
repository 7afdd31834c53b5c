/*
 * Converts between text and milliseconds since the Unix epoch with its own calendar arithmetic, so
 * neither the locale nor the TZ setting plays a part. Parsing runs from the DateTime constructor
 * through ParseIso or ParseRfc822, which read fields with Digits and Expect and hand them to
 * Compose for range checks and the sum. Writing goes the other way: CivilFromMillis splits the
 * count into calendar fields and ToGmtString prints them. Divisions round towards minus infinity,
 * so times before 1970 land on the right second and day.
 */
#include "kavix/cloud/connectors/aws/sdk/date_time.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace Aws::Utils {
namespace {

// Indexed from 0 while months count from 1, so the parser adds 1 to the index and the writer
// subtracts 1.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because Civil::weekday counts from Sunday as 0.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                 "Thu", "Fri", "Sat"};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is taken to start in March, which puts the leap day at its very end; January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399 makes
  // the division round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, with March 1 as 0. January 1 gives (153 * 10 + 2) / 5 + 1 - 1 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
  // 584388 and doe is 135080, which add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// UTC calendar fields of one instant: month and day count from 1, weekday from 0 for Sunday.
// Milliseconds have no field here.
struct Civil {
  int64_t year, month, day, hour, minute, second, weekday;
};

// Inverse of DaysFromCivil, with the time of day added. Both steps down to days round towards
// minus infinity, which keeps rem within 0 to 86399: -1 ms becomes second -1, day -1 and rem
// 86399, that is 1969-12-31 23:59:59.
Civil CivilFromMillis(int64_t millis) {
  int64_t secs = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  Civil c{};
  c.hour = rem / 3600;
  c.minute = rem % 3600 / 60;
  c.second = rem % 60;
  // Adding 11, which is 4 for Thursday plus 7, keeps the sum positive even when days % 7 is as low
  // as -6. Day 0 gives 4, Thursday, and day -1 gives 10 % 7 = 3, Wednesday.
  c.weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365. The last term matters on the final day of
  // an era: 146096 - 100 + 4 - 1 = 145999, which still yields year 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, and the next line
  // moves those two into the following calendar year.
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

// Needs m within 1 to 12, since it indexes the table directly; Compose tests the month first.
// February has 29 days in 2000 but 28 in 1900.
int DaysInMonth(int64_t y, int64_t m) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kLen[m - 1];
}

// Reads exactly `n` digits at `*p`.
bool Digits(const char*& p, const char* end, int n, int64_t* out) {
  // Success leaves p just behind the digits. Failure leaves *out untouched but may leave p partway
  // through, so callers give up rather than retry from there.
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (p >= end || *p < '0' || *p > '9') return false;
    v = v * 10 + (*p++ - '0');
  }
  *out = v;
  return true;
}

// Steps over one required character, and leaves p in place when it is something else or the text
// has ended.
bool Expect(const char*& p, const char* end, char c) {
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

// Checks the ranges and joins the fields into UTC milliseconds, writing *out on success alone.
// Negative fields need no test because Digits accepts no sign. Second 60 is let through for leap
// seconds and runs into the next minute, so 12:36:60 equals 12:37:00. The offset is subtracted:
// 12:36 at +02:00 is 10:36 UTC.
bool Compose(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi,
             int64_t s, int64_t ms, int64_t offset_secs, int64_t* out) {
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 ||
      mi > 59 || s > 60) {
    return false;
  }
  *out = ((DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) -
          offset_secs) * 1000 + ms;
  return true;
}

// 2015-08-30T12:36:00[.fff]Z, +hh:mm/-hh:mm also; or the basic form
// 20150830T123600Z.
bool ParseIso(const std::string& text, int64_t* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  int64_t y, mo, d, h, mi, s, ms = 0;
  if (!Digits(p, end, 4, &y)) return false;
  // A dash after the year selects the extended form, and from then on the dashes and colons are
  // required; without it they are refused.
  const bool extended = p < end && *p == '-';
  if (extended) ++p;
  if (!Digits(p, end, 2, &mo) || (extended && !Expect(p, end, '-')) ||
      !Digits(p, end, 2, &d)) {
    return false;
  }
  if (p < end && (*p == 'T' || *p == 't')) {
    ++p;
    if (!Digits(p, end, 2, &h) || (extended && !Expect(p, end, ':')) ||
        !Digits(p, end, 2, &mi) || (extended && !Expect(p, end, ':')) ||
        !Digits(p, end, 2, &s)) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      int n = 0;
      int64_t frac = 0;
      // Three fraction digits are kept and the rest are read but dropped, without rounding: .1239
      // gives 123 ms.
      while (p < end && *p >= '0' && *p <= '9') {
        if (n < 3) frac = frac * 10 + (*p - '0');
        ++n;
        ++p;
      }
      if (n == 0) return false;
      // Short fractions are scaled up to milliseconds, so .5 becomes 500.
      for (int i = n; i < 3; ++i) frac *= 10;
      ms = frac;
    }
  } else {
    // A date alone means midnight UTC, provided nothing follows it.
    if (p != end) return false;
    h = mi = s = 0;
    return Compose(y, mo, d, 0, 0, 0, 0, 0, out);
  }
  // Once a time is given, a zone is required; a time without one is refused rather than guessed to
  // be UTC.
  int64_t offset = 0;
  if (p < end && (*p == 'Z' || *p == 'z')) {
    ++p;
  } else if (p < end && (*p == '+' || *p == '-')) {
    const int sign = *p++ == '-' ? -1 : 1;
    int64_t oh, om;
    if (!Digits(p, end, 2, &oh)) return false;
    // The colon in the offset is optional in both forms, so +0200 and +02:00 read alike.
    if (p < end && *p == ':') ++p;
    if (!Digits(p, end, 2, &om) || oh > 23 || om > 59) return false;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return false;
  }
  if (p != end) return false;
  return Compose(y, mo, d, h, mi, s, ms, offset, out);
}

// Sun, 30 Aug 2015 12:36:00 GMT (the weekday is optional; GMT, UTC, Z or
// +0000 close it).
bool ParseRfc822(const std::string& text, int64_t* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_blanks = [&] {
    while (p < end && *p == ' ') ++p;
  };
  skip_blanks();
  // Four characters must remain before p[3] may be read. The weekday has to be a known name but is
  // not compared with the date.
  if (end - p >= 4 && p[3] == ',') {
    bool known = false;
    for (const char* day : kDays) known |= strncmp(p, day, 3) == 0;
    if (!known) return false;
    p += 4;
    skip_blanks();
  }
  int64_t d, y, h, mi, s;
  // The day may have one or two digits, so they are counted first and then read again through q,
  // with p already behind them.
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p - digits < 1 || p - digits > 2) return false;
  const char* q = digits;
  if (!Digits(q, p, static_cast<int>(p - digits), &d)) return false;
  skip_blanks();
  // Makes sure that the three letters compared below lie within the text.
  if (end - p < 3) return false;
  int64_t mo = 0;
  for (int i = 0; i < 12; ++i) {
    if (strncmp(p, kMonths[i], 3) == 0) mo = i + 1;
  }
  if (mo == 0) return false;
  p += 3;
  skip_blanks();
  if (!Digits(p, end, 4, &y)) return false;
  skip_blanks();
  if (!Digits(p, end, 2, &h) || !Expect(p, end, ':') ||
      !Digits(p, end, 2, &mi) || !Expect(p, end, ':') ||
      !Digits(p, end, 2, &s)) {
    return false;
  }
  skip_blanks();
  // Whatever is left counts as the zone, so trailing blanks or text make the parse fail.
  const std::string zone(p, end);
  if (zone != "GMT" && zone != "UTC" && zone != "Z" && zone != "+0000") {
    return false;
  }
  return Compose(y, mo, d, h, mi, s, 0, 0, out);
}

}  // namespace

// Both ISO formats share one parser, which tells the forms apart by itself. AutoDetect can reuse
// millis for its second attempt because a failed parser has not written to it. A failure stores 0,
// and valid_ then sets it apart from the real epoch.
DateTime::DateTime(const std::string& text, DateFormat format) {
  int64_t millis = 0;
  bool ok = false;
  switch (format) {
    case DateFormat::ISO_8601:
    case DateFormat::ISO_8601_BASIC:
      ok = ParseIso(text, &millis);
      break;
    case DateFormat::RFC822:
      ok = ParseRfc822(text, &millis);
      break;
    case DateFormat::AutoDetect:
      ok = ParseIso(text, &millis) || ParseRfc822(text, &millis);
      break;
  }
  valid_ = ok;
  millis_ = ok ? millis : 0;
}

DateTime DateTime::Now() {
  return DateTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// Rounds down as CivilFromMillis does, so -1 ms is second -1 and not 0, and agrees with the
// printed time.
int64_t DateTime::Seconds() const {
  return millis_ >= 0 ? millis_ / 1000 : -((-millis_ + 999) / 1000);
}

// Milliseconds are dropped from the text, so writing a time and parsing it again can give an
// earlier value. The casts to long long match the %lld conversions whatever type int64_t is.
std::string DateTime::ToGmtString(DateFormat format) const {
  const Civil c = CivilFromMillis(millis_);
  char buf[64];
  switch (format) {
    case DateFormat::RFC822:
      snprintf(buf, sizeof(buf), "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT",
               kDays[c.weekday], static_cast<long long>(c.day),
               kMonths[c.month - 1], static_cast<long long>(c.year),
               static_cast<long long>(c.hour), static_cast<long long>(c.minute),
               static_cast<long long>(c.second));
      break;
    case DateFormat::ISO_8601_BASIC:
    case DateFormat::ISO_8601:
    case DateFormat::AutoDetect:
      snprintf(buf, sizeof(buf),
               format == DateFormat::ISO_8601_BASIC
                   ? "%04lld%02lld%02lldT%02lld%02lld%02lldZ"
                   : "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
               static_cast<long long>(c.year), static_cast<long long>(c.month),
               static_cast<long long>(c.day), static_cast<long long>(c.hour),
               static_cast<long long>(c.minute),
               static_cast<long long>(c.second));
      break;
  }
  return buf;
}

// The first eight characters of the basic form are year, month and day: 20150830T123600Z gives
// 20150830.
std::string DateTime::ToGmtDateStamp() const {
  return ToGmtString(DateFormat::ISO_8601_BASIC).substr(0, 8);
}

}  // namespace Aws::Utils
