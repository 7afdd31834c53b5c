#pragma once

// Time-zone aware dates over ICU: one formatter per pattern, zone
// validation, UTC offsets and calendar arithmetic. Not thread-safe: copies
// share the formatter, so each thread uses its own ICUDate.

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace velantra::misc {

class ICUDate {
 public:
  static constexpr char kDefaultPattern[] = "yyyy.MM.dd HH:mm:ss vvvv";

  ICUDate();
  explicit ICUDate(const char* pattern);
  ICUDate(const char* pattern, const icu::Locale& locale);

  // Milliseconds since the epoch of `text` parsed with the pattern, or -1.
  // A year field of n >= 3 letters takes at least n digits; one of one or
  // two letters reads two digits as the year no more than 50 years ahead.
  int64_t GetTimeMSecs(const std::string& text) const;
  int64_t GetTimeMSecs(const icu::Calendar& calendar) const;
  int64_t GetTimeSecs(const icu::Calendar& calendar) const;

  // The calendar's time in its own zone, formatted with the pattern.
  std::string CalendarToString(const icu::Calendar& calendar) const;

  // With `validate`, an unknown identifier is fatal.
  std::shared_ptr<icu::TimeZone> CreateTimezoneObj(const std::string& tz,
                                                   bool validate) const;
  bool IsValidTimezone(const std::string& tz) const;

  // Offset in seconds east of UTC of the default zone at the parsed time.
  int GetUTCOffset(const std::string& time_text) const;
  // Offset of zone `tz` at `time_msecs`; 0 (logged) for an unknown zone.
  int GetUTCOffset(int64_t time_msecs, const std::string& tz) const;

  // Unknown zones are fatal here.
  std::shared_ptr<icu::GregorianCalendar> CreateGregorianCalendar(
      const std::string& tz) const;
  std::shared_ptr<icu::GregorianCalendar> CreateGregorianCalendar(
      int64_t time_usecs, const std::string& tz) const;

  std::string TimestampUsecsToString(int64_t time_usecs,
                                     const std::string& tz) const;
  std::string TimestampUsecsToString(int64_t time_usecs) const;
  std::string TimestampUsecsToGMTString(int64_t time_usecs) const;

  // The same instant `years` later, computed in Etc/GMT.
  int64_t GetTimeUsecsAfterYears(int64_t now_usecs, int years) const;

 private:
  void InitYearCheck(const char* pattern, const icu::Locale* locale);
  bool LongYearWritten(const std::string& text) const;

  std::shared_ptr<icu::SimpleDateFormat> formatter_;
  // Digits a parsed year must have (0: any), and the pattern before the
  // year field (null: the year comes first).
  int year_digits_ = 0;
  std::shared_ptr<icu::SimpleDateFormat> year_prefix_;
};

}  // namespace velantra::misc
