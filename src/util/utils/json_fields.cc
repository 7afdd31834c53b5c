#include "util/utils/json_fields.h"

#include <cmath>

namespace velantra::utils {

JsonIn::JsonIn(const Json::Value& object, std::string what, Err* err)
    : object_(object), what_(std::move(what)), err_(err) {}

const Json::Value& JsonIn::Member(const char* key) const { return JsonMember(object_, key); }

void JsonIn::Fail(const char* key, const std::string& want) {
  if (*err_) return;
  *err_ = Err("Field " + what_ + "." + key + " is not " + want + ".");
}

void JsonIn::Text(const char* key, std::string& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isString()) return Fail(key, "a string");
  out = v.asString();
}

void JsonIn::Bool(const char* key, bool& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isBool()) return Fail(key, "a boolean");
  out = v.asBool();
}

void JsonIn::Uint64(const char* key, uint64_t& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isUInt64()) return Fail(key, "an unsigned 64-bit integer");
  out = v.asUInt64();
}

void JsonIn::Uint32(const char* key, uint32_t& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isUInt()) return Fail(key, "an unsigned 32-bit integer");
  out = v.asUInt();
}

void JsonIn::Int64(const char* key, int64_t& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isInt64()) return Fail(key, "a 64-bit integer");
  out = v.asInt64();
}

void JsonIn::Float(const char* key, float& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isNumeric()) return Fail(key, "a number");
  out = static_cast<float>(v.asDouble());
}

void JsonIn::TextList(const char* key, std::vector<std::string>& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isArray()) return Fail(key, "an array of strings");
  out.clear();
  for (const auto& item : v) {
    if (!item.isString()) return Fail(key, "an array of strings");
    out.push_back(item.asString());
  }
}

void JsonIn::Int64List(const char* key, std::vector<int64_t>& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isArray()) return Fail(key, "an array of integers");
  out.clear();
  for (const auto& item : v) {
    if (!item.isInt64()) return Fail(key, "an array of integers");
    out.push_back(item.asInt64());
  }
}

void JsonIn::TextMap(const char* key, std::map<std::string, std::string>& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isObject()) return Fail(key, "an object of strings");
  out.clear();
  for (const auto& name : v.getMemberNames()) {
    if (!v[name].isString()) return Fail(key, "an object of strings");
    out[name] = v[name].asString();
  }
}

void JsonIn::TextMapMap(const char* key,
                        std::map<std::string, std::map<std::string, std::string>>& out) {
  const Json::Value& v = Member(key);
  if (v.isNull()) return;
  if (!v.isObject()) return Fail(key, "an object of objects");
  out.clear();
  for (const auto& name : v.getMemberNames()) {
    const Json::Value& inner = v[name];
    if (!inner.isObject()) return Fail(key, "an object of objects");
    auto& dst = out[name];
    for (const auto& k : inner.getMemberNames()) {
      if (!inner[k].isString()) return Fail(key, "an object of objects of strings");
      dst[k] = inner[k].asString();
    }
  }
}

void AddIfAny(OrderedJson& o, const char* key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  auto a = OrderedJson::Array();
  for (const auto& s : list) a.Append(Json::Value(s));
  o.Add(key, std::move(a));
}

void AddIfAny(OrderedJson& o, const char* key, const std::vector<int64_t>& list) {
  if (list.empty()) return;
  auto a = OrderedJson::Array();
  for (int64_t n : list) a.Append(Json::Value(Json::Int64(n)));
  o.Add(key, std::move(a));
}

void AddIfAny(OrderedJson& o, const char* key, const std::map<std::string, std::string>& map) {
  if (map.empty()) return;
  auto m = OrderedJson::Object();
  for (const auto& [k, v] : map) m.Add(k, Json::Value(v));
  o.Add(key, std::move(m));
}

void AddIfAny(OrderedJson& o, const char* key,
              const std::map<std::string, std::map<std::string, std::string>>& map) {
  if (map.empty()) return;
  auto m = OrderedJson::Object();
  for (const auto& [k, inner] : map) {
    auto i = OrderedJson::Object();
    for (const auto& [ik, iv] : inner) i.Add(ik, Json::Value(iv));
    m.Add(k, std::move(i));
  }
  o.Add(key, std::move(m));
}

}  // namespace velantra::utils
