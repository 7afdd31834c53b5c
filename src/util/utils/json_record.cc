/*
 * Text comes in through ParseJsonText and goes out through CompactJson, with Json::Value as the
 * form between them. FindMember picks a record's member out of a parsed object, and WrongType
 * builds the error that the codecs return when a member has another JSON type. Nothing here keeps
 * state between calls.
 */
#include "util/utils/json_record.h"

#include <cctype>
#include <cstring>
#include <memory>

#include <json/json.h>

namespace velantra::utils::json_record {
namespace {

bool SameFolded(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseJsonText(const std::string& text, Json::Value* value, std::string* error) {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  b["failIfExtra"] = true;
  // With this off, {"a":1,"a":2} parses and the later value, 2, is kept.
  b["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errs;
  if (!reader->parse(text.data(), text.data() + text.size(), value, &errs)) {
    if (error) *error = errs.empty() ? "invalid JSON" : errs;
    return false;
  }
  return true;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, value);
}

std::string JsonTypeName(const Json::Value& v) {
  switch (v.type()) {
    case Json::stringValue: return "string";
    case Json::booleanValue: return "bool";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
    case Json::nullValue: return "null";
    // Signed, unsigned and real values all land here.
    default: return "number";
  }
}

Err WrongType(const std::string& where, const Json::Value& v, const char* want) {
  return Err("cannot unmarshal " + JsonTypeName(v) + " into field " + where + " of type " + want);
}

const Json::Value* FindMember(const Json::Value& object, const char* key) {
  if (const Json::Value* v = object.find(key, key + std::strlen(key))) return v;
  // This scan runs only when the exact lookup fails, and in the object's key order: for key "ip",
  // {"IP":1,"Ip":2} gives 1.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameFolded(it.name(), key)) return &*it;
  }
  return nullptr;
}

}  // namespace velantra::utils::json_record
