// A read-only view of a JSON document with typed getters. Getters never
// throw: a missing member, a value of the wrong kind or an invalid document
// give false (conversion failures are logged at WARNING).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

namespace velantra {

class JsonData {
 public:
  // Parses text; an unparsable text gives an invalid document (logged).
  explicit JsonData(const std::string& text);
  explicit JsonData(const char* text) : JsonData(std::string(text)) {}
  // Wraps an already parsed value; always valid.
  explicit JsonData(Json::Value value);

  bool valid() const { return valid_; }

  bool IsMember(const std::string& name) const;
  bool GetString(const std::string& name, std::string* value) const;
  bool GetInt64(const std::string& name, int64_t* value) const;
  bool GetBool(const std::string& name, bool* value) const;
  bool GetArray(const std::string& name,
                std::shared_ptr<const JsonData>* array) const;
  // Element `index` of a top-level array.
  bool At(uint16_t index, std::shared_ptr<const JsonData>* element) const;
  // Appends every element of the array member as text.
  bool GetStringArray(const std::string& name,
                      std::vector<std::string>* values) const;

  const Json::Value& value() const { return value_; }

 private:
  Json::Value value_;
  bool valid_ = true;
};

}  // namespace velantra
