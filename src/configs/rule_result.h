#pragma once

// The outcome of a configuration rule: a value, or the text of the broken
// rule. (std::expected is not usable with every compiler the tree builds
// with.)

#include <optional>
#include <string>
#include <utility>

#include <glog/logging.h>

namespace velantra::configs {

struct RuleError {
  std::string text;
};

inline RuleError RuleFailure(std::string text) { return RuleError{std::move(text)}; }

template <typename T>
class RuleResult {
 public:
  RuleResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  RuleResult(RuleError error) : error_(std::move(error.text)) {}  // NOLINT

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& value() const {
    CHECK(value_.has_value()) << error_;
    return *value_;
  }
  const T& operator*() const { return value(); }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class RuleResult<void> {
 public:
  RuleResult() = default;
  RuleResult(RuleError error) : ok_(false), error_(std::move(error.text)) {}  // NOLINT

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

}  // namespace velantra::configs
