// Outcome of a schema codec operation: fine, or one line of error text.
#pragma once

#include <string>
#include <utility>

namespace velantra::schema_codec {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Error(std::string text) { return Status(std::move(text)); }

  bool ok() const { return text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  explicit Status(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace velantra::schema_codec
