#pragma once

// Points in time as the AWS wire formats write them: ISO-8601 (query and
// XML replies, credentials expiry), its basic form (SigV4) and RFC 822 with
// GMT (HTTP dates, S3). Always UTC, whatever TZ says.

#include <cstdint>
#include <string>

namespace Aws::Utils {

enum class DateFormat { RFC822, ISO_8601, ISO_8601_BASIC, AutoDetect };

class DateTime {
 public:
  // The epoch; valid.
  DateTime() = default;
  explicit DateTime(int64_t millis_since_epoch) : millis_(millis_since_epoch) {}
  // Parses `text`; WasParseSuccessful() tells whether it was well formed.
  DateTime(const std::string& text, DateFormat format);

  static DateTime Now();

  bool WasParseSuccessful() const { return valid_; }
  int64_t Millis() const { return millis_; }
  int64_t Seconds() const;

  // "2015-08-30T12:36:00Z", "20150830T123600Z",
  // "Sun, 30 Aug 2015 12:36:00 GMT". AutoDetect writes ISO-8601.
  std::string ToGmtString(DateFormat format) const;
  // "20150830": the SigV4 credential scope's date.
  std::string ToGmtDateStamp() const;

  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.millis_ == b.millis_ && a.valid_ == b.valid_;
  }
  friend auto operator<=>(const DateTime& a, const DateTime& b) {
    return a.millis_ <=> b.millis_;
  }

 private:
  int64_t millis_ = 0;
  bool valid_ = true;
};

}  // namespace Aws::Utils
