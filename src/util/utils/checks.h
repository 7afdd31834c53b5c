// Checks that log and stop (or, outside "qa" builds, only report), the
// flag value that only "qa" builds may set, and operation time tracking.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "util/utils/call_site.h"
#include "util/utils/clock.h"
#include "util/utils/err.h"

namespace google::protobuf {
class Message;
}

namespace velantra::utils {

// A check's message: a text, an error value or a protobuf message (its text
// form); default-constructed it is unsupported.
class CheckMessage {
 public:
  CheckMessage() = default;
  CheckMessage(const char* text) : v_(std::string(text)) {}
  CheckMessage(std::string text) : v_(std::move(text)) {}
  CheckMessage(const Err& err) : v_(err) {}
  CheckMessage(const google::protobuf::Message& message) : v_(&message) {}
  std::string Text() const;

 private:
  std::variant<std::monostate, std::string, Err, const google::protobuf::Message*> v_;
};

// True at once when `condition` holds. Otherwise logs prefix + message at
// ERROR, flushes the logs and, with `stop`, is a fatal stop with that text;
// without, returns false.
bool CheckWithPrefix(bool condition, const CheckMessage& message, const std::string& prefix,
                     bool stop);
void Check(bool condition, const CheckMessage& message);
void CheckTrue(bool condition, const CheckMessage& message);
// Stops only in a "qa" build; false in others. Reads the build info first
// (a malformed built-in version stops even when the condition holds).
bool DCheckTrue(bool condition, const CheckMessage& message);
bool IsQaBuild();

namespace internal {
template <typename T>
std::string ValueText(const T& v) {
  if constexpr (requires(std::ostream& o) { o << v; }) {
    std::ostringstream s;
    s << v;
    return s.str();
  } else {
    return "<value>";
  }
}
}  // namespace internal

// True when `a` and `b` have the same type and equal values (pointers by
// identity); otherwise reports "DCheckEqual failed, A != B, " + message.
template <typename A, typename B>
bool DCheckEqual(const A& a, const B& b, const CheckMessage& message) {
  bool same = false;
  if constexpr (std::is_same_v<A, B>) same = a == b;
  if (same) return true;
  return CheckWithPrefix(false, message,
                         "DCheckEqual failed, " + internal::ValueText(a) + " != " +
                             internal::ValueText(b) + ", ",
                         IsQaBuild());
}

// True when `value` is absent (null pointer, empty optional or function).
template <typename T>
bool DCheckNil(const T& value, const CheckMessage& message) {
  bool nil;
  if constexpr (std::is_null_pointer_v<T>) {
    nil = true;
  } else if constexpr (requires { value.has_value(); }) {
    nil = !value.has_value();
  } else {
    nil = !static_cast<bool>(value);
  }
  if (nil) return true;
  return CheckWithPrefix(false, message, "DCheckNil failed, ", IsQaBuild());
}

// An integer flag value that only "qa" builds may set, and only once.
class QaFlagInt {
 public:
  int64_t GetValue() const { return value_.value_or(-1); }
  // A non-"qa" build stops ("Flag can only be set for QA builds.").
  Err Set(const std::string& text);
  void ResetForTesting() { value_.reset(); }

 private:
  std::optional<int64_t> value_;
};

// Logs "Spent <elapsed> running <function>" when it goes out of scope
// (unless time tracking is off), then flushes the log.
class TimeTrack {
 public:
  explicit TimeTrack(CallSite site = CallSite::Here());
  ~TimeTrack();
  TimeTrack(const TimeTrack&) = delete;
  TimeTrack& operator=(const TimeTrack&) = delete;

 private:
  CallSite site_;
  TimePoint start_;
};
void SetTimeTrackingEnabled(bool on);

}  // namespace velantra::utils
