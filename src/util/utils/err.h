// The error value of the cluster creator's libraries: absent on success,
// otherwise a text that callers compare, print and wrap.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace velantra::utils {

class Err {
 public:
  Err() = default;
  explicit Err(std::string text) : text_(std::move(text)) {}

  bool ok() const { return !text_.has_value(); }
  explicit operator bool() const { return text_.has_value(); }
  // Empty on success.
  const std::string& text() const {
    static const std::string kEmpty;
    return text_ ? *text_ : kEmpty;
  }

  bool operator==(const Err&) const = default;

 private:
  std::optional<std::string> text_;
};

// A fatal stop: raised where an operation must not return; only the fault
// handler of the program entry (RunWithFaultHandler) catches it.
class FatalStop : public std::exception {
 public:
  explicit FatalStop(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace velantra::utils
