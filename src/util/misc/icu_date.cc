#include "util/misc/icu_date.h"

#include <cmath>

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
  return formatter;
}

// Parses the whole of `text` (white space may trail); false otherwise.
bool ParseWhole(const icu::SimpleDateFormat& formatter, const std::string& text,
                UDate* date) {
  const icu::UnicodeString utext = FromUtf8(text);
  icu::ParsePosition pos(0);
  *date = formatter.parse(utext, pos);
  if (pos.getErrorIndex() != -1 || pos.getIndex() == 0) return false;
  for (int32_t i = pos.getIndex(); i < utext.length(); ++i) {
    if (!u_isWhitespace(utext.charAt(i))) return false;
  }
  return true;
}

}  // namespace

ICUDate::ICUDate() : ICUDate(kDefaultPattern) {}

ICUDate::ICUDate(const char* pattern)
    : formatter_(MakeFormatter(pattern, nullptr)) {}

ICUDate::ICUDate(const char* pattern, const icu::Locale& locale)
    : formatter_(MakeFormatter(pattern, &locale)) {}

int64_t ICUDate::GetTimeMSecs(const std::string& text) const {
  UDate date = 0;
  if (!ParseWhole(*formatter_, text, &date)) return -1;
  return static_cast<int64_t>(std::llround(date));
}

int64_t ICUDate::GetTimeMSecs(const icu::Calendar& calendar) const {
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = calendar.getTime(status);
  CHECK(U_SUCCESS(status)) << "Invalid date specified: "
                           << CalendarToString(calendar);
  return static_cast<int64_t>(date);
}

int64_t ICUDate::GetTimeSecs(const icu::Calendar& calendar) const {
  return GetTimeMSecs(calendar) / 1000;
}

std::string ICUDate::CalendarToString(const icu::Calendar& calendar) const {
  icu::UnicodeString out;
  icu::FieldPosition pos;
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
  return (raw + dst) / 1000;
}

std::shared_ptr<icu::GregorianCalendar> ICUDate::CreateGregorianCalendar(
    const std::string& tz) const {
  UErrorCode status = U_ZERO_ERROR;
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
  return TimestampUsecsToString(time_usecs, ToUtf8(id));
}

std::string ICUDate::TimestampUsecsToGMTString(int64_t time_usecs) const {
  return TimestampUsecsToString(time_usecs, kGmtZone);
}

int64_t ICUDate::GetTimeUsecsAfterYears(int64_t now_usecs, int years) const {
  CHECK(now_usecs > 0);
  auto calendar = CreateGregorianCalendar(now_usecs, kGmtZone);
  UErrorCode status = U_ZERO_ERROR;
  calendar->add(UCAL_YEAR, years, status);
  CHECK(U_SUCCESS(status));
  return GetTimeMSecs(*calendar) * 1000;
}

}  // namespace velantra::misc
