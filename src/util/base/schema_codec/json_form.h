// JSON form of the schema records. JSON is an exchange form only, never a
// persistence form: extension data and unrecognised fields are not written
// (a JSON round trip drops them), so no code stores a record as JSON. JSON
// forms may hold secrets in clear and are never logged.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "util/base/schema_codec/status.h"

namespace velantra::schema_codec {

enum class JsonDialect {
  kBrevast,  // lowerCamelCase keys, 64-bit integers as numbers
  // The storage and service schemas' proto2 files: lowerCamelCase keys with
  // a leading underscore as "x" and no digit rule; unknown fields counted,
  // not shown, in the text form.
  kServices,
  // proto3 files: keys are the proto names, enumerations numbers both ways.
  kProto3,
};

// What one schema file departs from the rules of its dialect with.
struct JsonFileRules {
  JsonDialect dialect = JsonDialect::kBrevast;
  // Keys a schema gives beside a field, by the field's full name.
  std::map<std::string, std::string, std::less<>> keys;
  // Enumerations written by name (full names as descriptors give them,
  // "pkg.Outer.Inner"); an unnamed value fails the write.
  std::set<std::string, std::less<>> enums_by_name;
};

// Rules for a schema file ("brevast/base/brevast.proto"), set at start-up
// before any record is written; files without rules use the defaults.
void SetJsonFileRules(const std::string& file_name, JsonFileRules rules);

// The file's dialect: its rules' one; a file without rules is kBrevast,
// or kProto3 when written in proto3.
JsonDialect DialectOf(const google::protobuf::FileDescriptor* file);

// The field's JSON key: the schema's own key, else its dialect's rule.
std::string JsonKey(const google::protobuf::FieldDescriptor* field);
// The lowerCamelCase rule alone (kBrevast).
std::string LowerCamelKey(std::string_view name);
// The kServices rule alone.
std::string ServicesKey(std::string_view name);

Status WriteJson(const google::protobuf::Message& message, std::string* json);
// Resets `message` first. On an error the message holds what was read
// before it and must not be used.
Status ReadJson(std::string_view json, google::protobuf::Message* message);

// One enumeration value alone, as a field of it is written and read: a
// JSON number, or the value's name for the enumerations written by name
// ("Unknown <flat name> Type %d" for a number without one).
Status WriteEnumJson(const google::protobuf::EnumDescriptor* type, int number, std::string* json);
Status ReadEnumJson(std::string_view json, const google::protobuf::EnumDescriptor* type, int* number);

}  // namespace velantra::schema_codec
