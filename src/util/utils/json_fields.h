// Strict field readers and writers for the hardware layer's JSON records:
// keys matched without regard to case, unknown keys ignored, missing keys
// left empty, and a value of the wrong JSON type rejects the whole record
// (the first such error is kept).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::utils {

class JsonIn {
 public:
  // `what` names the record in error texts.
  JsonIn(const Json::Value& object, std::string what, Err* err);
  bool ok() const { return !*err_; }
  // The member, or null when absent (case-insensitive).
  const Json::Value& Member(const char* key) const;

  void Text(const char* key, std::string& out);
  void Bool(const char* key, bool& out);
  void Uint64(const char* key, uint64_t& out);
  void Uint32(const char* key, uint32_t& out);
  void Int64(const char* key, int64_t& out);
  void Float(const char* key, float& out);
  void TextList(const char* key, std::vector<std::string>& out);
  void Int64List(const char* key, std::vector<int64_t>& out);
  void TextMap(const char* key, std::map<std::string, std::string>& out);
  void TextMapMap(const char* key, std::map<std::string, std::map<std::string, std::string>>& out);
  // Objects of an array, each handed to `each`; null entries are errors.
  template <typename F>
  void Objects(const char* key, F each) {
    const Json::Value& v = Member(key);
    if (v.isNull()) return;
    if (!v.isArray()) return Fail(key, "an array");
    for (const auto& item : v) {
      if (!item.isObject()) return Fail(key, "an array of objects");
      each(item);
      if (!ok()) return;
    }
  }
  // A nested object handed to `f` (absent or null: not called).
  template <typename F>
  void Object(const char* key, F f) {
    const Json::Value& v = Member(key);
    if (v.isNull()) return;
    if (!v.isObject()) return Fail(key, "an object");
    f(v);
  }
  void Fail(const char* key, const std::string& want);

 private:
  const Json::Value& object_;
  std::string what_;
  Err* err_;
};

// Writers that leave a key out when its value is empty.
void AddIfAny(OrderedJson& o, const char* key, const std::vector<std::string>& list);
void AddIfAny(OrderedJson& o, const char* key, const std::vector<int64_t>& list);
void AddIfAny(OrderedJson& o, const char* key, const std::map<std::string, std::string>& map);
void AddIfAny(OrderedJson& o, const char* key,
              const std::map<std::string, std::map<std::string, std::string>>& map);
inline void AddU64(OrderedJson& o, const char* key, uint64_t v) {
  o.Add(key, Json::Value(Json::UInt64(v)));
}
inline void AddI64(OrderedJson& o, const char* key, int64_t v) {
  o.Add(key, Json::Value(Json::Int64(v)));
}

}  // namespace velantra::utils
