/*
 * Parses, formats and shifts dates with ICU. The constructors build formatter_ from the pattern,
 * and InitYearCheck derives year_digits_ and year_prefix_ from the same pattern; GetTimeMSecs then
 * runs text through ParseWhole and, for long year fields, LongYearWritten. In the other direction
 * a microsecond timestamp becomes a Gregorian calendar in a named zone, which CalendarToString
 * prints. Text that does not parse gives -1 there, but a zone unknown to CreateZoneOrDie ends the
 * process.
 */
#include "util/misc/icu_date.h"

#include <cmath>
#include <utility>

#include <glog/logging.h>
#include <unicode/uchar.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

namespace velantra::misc {
namespace {

constexpr char kGmtZone[] = "Etc/GMT";

icu::UnicodeString FromUtf8(const std::string& text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
}

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// For an identifier it does not know, createTimeZone returns a placeholder zone that behaves like
// GMT, not null. Comparing the ID is therefore the way to notice a misspelt zone.
bool IsUnknownZone(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  return id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
}

std::unique_ptr<icu::TimeZone> CreateZoneOrDie(const std::string& tz) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(FromUtf8(tz)));
  if (IsUnknownZone(*zone)) {
    LOG(FATAL) << "Check failed: tz_unicode_string != UCAL_UNKNOWN_ZONE_ID "
               << tz;
  }
  return zone;
}

std::shared_ptr<icu::SimpleDateFormat> MakeFormatter(const char* pattern,
                                                     const icu::Locale* locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString upattern = icu::UnicodeString::fromUTF8(pattern);
  auto formatter =
      locale != nullptr
          ? std::make_shared<icu::SimpleDateFormat>(upattern, *locale, status)
          : std::make_shared<icu::SimpleDateFormat>(upattern, status);
  CHECK(U_SUCCESS(status));
  // Parsed text comes from outside: a date that does not exist (30 February,
  // 24:00, month 13) is an error, not a roll-over into the next field.
  formatter->setCalendarLenient(false);
  // A two-digit year is the one that lies no more than 50 years ahead (the
  // rule HTTP gives for its obsolete date form).
  std::unique_ptr<icu::Calendar> start(icu::Calendar::createInstance(
      icu::TimeZone::createTimeZone(FromUtf8(kGmtZone)), status));
  CHECK(U_SUCCESS(status));
  // The 100-year window starts here. Built in mid 2024 it starts in mid 1974, so "75" is 1975 and
  // "73" is 2073. It is fixed at construction and does not move while the formatter lives.
  start->add(UCAL_YEAR, -50, status);
  const UDate start_date = start->getTime(status);
  // ICU calls do nothing once status holds a failure, so this one check covers both add and
  // getTime.
  CHECK(U_SUCCESS(status));
  formatter->set2DigitYearStart(start_date, status);
  CHECK(U_SUCCESS(status));
  return formatter;
}

// The first year field of three or more letters in `pattern` (outside
// quoted text): its width, and the pattern before it. Width 0: none.
std::pair<int, std::string> LongYearField(const std::string& pattern) {
  // A doubled quote flips this twice and so changes nothing. "EEE, dd MMM yyyy" gives width 4 and
  // the prefix "EEE, dd MMM ", "yyyy-MM-dd" gives 4 and an empty prefix, and a pattern with only
  // "yy" gives 0.
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || c != 'y') continue;
    size_t j = i;
    while (j < pattern.size() && pattern[j] == 'y') ++j;
    if (j - i >= 3) return {static_cast<int>(j - i), pattern.substr(0, i)};
    // The loop's own ++i then moves on to the first character after this short run.
    i = j - 1;
  }
  return {0, ""};
}

// Parses the whole of `text` (white space may trail); false otherwise.
bool ParseWhole(const icu::SimpleDateFormat& formatter, const std::string& text,
                UDate* date) {
  const icu::UnicodeString utext = FromUtf8(text);
  icu::ParsePosition pos(0);
  *date = formatter.parse(utext, pos);
  // The parser stops where the pattern ends and ignores what follows, so the rest is checked here:
  // "GMT" with two trailing spaces passes, "GMTjunk" does not.
  if (pos.getErrorIndex() != -1 || pos.getIndex() == 0) return false;
  for (int32_t i = pos.getIndex(); i < utext.length(); ++i) {
    if (!u_isWhitespace(utext.charAt(i))) return false;
  }
  return true;
}

}  // namespace

ICUDate::ICUDate() : ICUDate(kDefaultPattern) {}

ICUDate::ICUDate(const char* pattern)
    : formatter_(MakeFormatter(pattern, nullptr)) {
  InitYearCheck(pattern, nullptr);
}

ICUDate::ICUDate(const char* pattern, const icu::Locale& locale)
    : formatter_(MakeFormatter(pattern, &locale)) {
  InitYearCheck(pattern, &locale);
}

void ICUDate::InitYearCheck(const char* pattern, const icu::Locale* locale) {
  auto [width, prefix] = LongYearField(pattern);
  year_digits_ = width;
  // year_prefix_ stays null both when no year check is wanted and when the year opens the text;
  // year_digits_ tells the two cases apart.
  if (width == 0 || prefix.empty()) return;
  // Only positions matter here: a lenient calendar keeps the fields before
  // the year from being judged without it.
  year_prefix_ = MakeFormatter(prefix.c_str(), locale);
  // Undoes the strict setting from MakeFormatter. Read without its year, 29 February could
  // otherwise be refused for falling in a year that is not a leap year.
  year_prefix_->setCalendarLenient(true);
}

int64_t ICUDate::GetTimeMSecs(const std::string& text) const {
  UDate date = 0;
  if (!ParseWhole(*formatter_, text, &date)) return -1;
  if (year_digits_ > 0 && !LongYearWritten(text)) return -1;
  return static_cast<int64_t>(std::llround(date));
}

// ICU reads any number of digits for a year field: "24" in a "yyyy" field
// would be the year 24, which no writer of that pattern means.
bool ICUDate::LongYearWritten(const std::string& text) const {
  // Finds where the year starts by parsing the prefix alone, then counts digits. With "EEE, dd MMM
  // yyyy" and "Mon, 01 Jan 24", the prefix ends before "24"; two digits are fewer than four, so
  // the text is refused.
  const icu::UnicodeString utext = FromUtf8(text);
  int32_t i = 0;
  if (year_prefix_) {
    icu::ParsePosition pos(0);
    year_prefix_->parse(utext, pos);
    if (pos.getErrorIndex() != -1) return true;  // nothing to judge by
    i = pos.getIndex();
  }
  while (i < utext.length() && u_isWhitespace(utext.charAt(i))) ++i;
  if (i < utext.length() && (utext.charAt(i) == '-' || utext.charAt(i) == '+')) ++i;
  int digits = 0;
  // Steps by code point, so a digit stored as two UTF-16 units counts once.
  for (; i < utext.length() && u_isdigit(utext.char32At(i)); i = utext.moveIndex32(i, 1)) {
    ++digits;
  }
  return digits >= year_digits_;
}

int64_t ICUDate::GetTimeMSecs(const icu::Calendar& calendar) const {
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = calendar.getTime(status);
  CHECK(U_SUCCESS(status)) << "Invalid date specified: "
                           << CalendarToString(calendar);
  return static_cast<int64_t>(date);
}

int64_t ICUDate::GetTimeSecs(const icu::Calendar& calendar) const {
  // Integer division truncates toward zero: 1999 gives 1 and -1999 gives -1.
  return GetTimeMSecs(calendar) / 1000;
}

std::string ICUDate::CalendarToString(const icu::Calendar& calendar) const {
  icu::UnicodeString out;
  icu::FieldPosition pos;
  // The zone comes from the calendar, not from the formatter, so one formatter can print any zone.
  // The cast is there because ICU's format takes a non-const calendar.
  formatter_->format(const_cast<icu::Calendar&>(calendar), out, pos);
  return ToUtf8(out);
}

std::shared_ptr<icu::TimeZone> ICUDate::CreateTimezoneObj(const std::string& tz,
                                                          bool validate) const {
  if (validate) return std::shared_ptr<icu::TimeZone>(CreateZoneOrDie(tz));
  return std::shared_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(FromUtf8(tz)));
}

bool ICUDate::IsValidTimezone(const std::string& tz) const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(FromUtf8(tz)));
  return !IsUnknownZone(*zone);
}

int ICUDate::GetUTCOffset(const std::string& time_text) const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::ParsePosition pos(0);
  const UDate date = formatter_->parse(FromUtf8(time_text), pos);
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(date, /*local=*/true, raw, dst, status);
  CHECK(U_SUCCESS(status)) << "Status: " << status << ", Time: " << time_text;
  VLOG(1) << "raw : " << raw << ", DST_offset : " << dst;
  return (raw + dst) / 1000;
}

int ICUDate::GetUTCOffset(int64_t time_msecs, const std::string& tz) const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(FromUtf8(tz)));
  if (IsUnknownZone(*zone)) {
    LOG(ERROR) << "Invalid timezone " << tz;
    return 0;
  }
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(static_cast<UDate>(time_msecs), /*local=*/true, raw, dst,
                  status);
  CHECK(U_SUCCESS(status)) << "Status: " << status << ", Time: " << time_msecs;
  VLOG(2) << "raw : " << raw << ", DST_offset : " << dst;
  // ICU reports both parts in milliseconds. New York in summer has raw -18000000 and dst 3600000,
  // which makes -14400 seconds.
  return (raw + dst) / 1000;
}

std::shared_ptr<icu::GregorianCalendar> ICUDate::CreateGregorianCalendar(
    const std::string& tz) const {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone, hence release(); keeping the unique_ptr as owner would free it
  // twice. The new calendar starts at the current time until setTime is called.
  auto calendar = std::make_shared<icu::GregorianCalendar>(
      CreateZoneOrDie(tz).release(), status);
  CHECK(U_SUCCESS(status));
  return calendar;
}

std::shared_ptr<icu::GregorianCalendar> ICUDate::CreateGregorianCalendar(
    int64_t time_usecs, const std::string& tz) const {
  auto calendar = CreateGregorianCalendar(tz);
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(static_cast<UDate>(time_usecs / 1000), status);
  CHECK(U_SUCCESS(status)) << time_usecs;
  return calendar;
}

std::string ICUDate::TimestampUsecsToString(int64_t time_usecs,
                                            const std::string& tz) const {
  return CalendarToString(*CreateGregorianCalendar(time_usecs, tz));
}

std::string ICUDate::TimestampUsecsToString(int64_t time_usecs) const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  // Goes through the zone's ID, so a default zone with the unknown ID is fatal here too.
  return TimestampUsecsToString(time_usecs, ToUtf8(id));
}

std::string ICUDate::TimestampUsecsToGMTString(int64_t time_usecs) const {
  return TimestampUsecsToString(time_usecs, kGmtZone);
}

int64_t ICUDate::GetTimeUsecsAfterYears(int64_t now_usecs, int years) const {
  CHECK(now_usecs > 0);
  auto calendar = CreateGregorianCalendar(now_usecs, kGmtZone);
  UErrorCode status = U_ZERO_ERROR;
  // add keeps the month and pins the day to its length: 29 February 2024 plus one year is 28
  // February 2025. The result is a whole number of milliseconds, as the calendar holds nothing
  // finer.
  calendar->add(UCAL_YEAR, years, status);
  CHECK(U_SUCCESS(status));
  return GetTimeMSecs(*calendar) * 1000;
}

}  // namespace velantra::misc
