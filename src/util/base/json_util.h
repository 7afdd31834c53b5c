// JSON files and texts as jsoncpp values, and protobuf messages to and from
// their JSON form. Failures give false (or -1) and a log line; nothing
// throws to the caller.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/message.h>
#include <google/protobuf/stubs/status.h>
#include <json/json.h>

namespace velantra {

class JsonUtil {
 public:
  // Reads and parses a file. A file that cannot be opened gives false
  // without a log line; a malformed one gives false, or stops the process
  // with `fatal`.
  static bool ReadFile(const std::string& path, Json::Value* value,
                       bool fatal);

  // Replaces the file atomically and durably: temporary file in the same
  // directory, data synced, renamed over the target, directory synced.
  static bool WriteFile(const std::string& path, const Json::Value& value);

  static bool ConvertStringToJSON(const std::string& text, Json::Value* value);

  // One-line JSON text without a trailing line feed.
  static std::string ToCompactString(const Json::Value& value);

  // Merges source's members into target (one level); false and no change
  // when either is not an object or an object member conflicts.
  static bool ConcatJsonObjects(Json::Value* target, const Json::Value& source);

  static bool ProtoToJsonString(const google::protobuf::Message& message,
                                std::string* json,
                                bool preserve_proto_field_names = false);

  static bool JsonStringToProto(
      const std::string& json, google::protobuf::Message* message,
      bool ignore_unknown_fields = true,
      google::protobuf::util::Status* status = nullptr);

  // Fills the repeated message field `field_name` from a JSON array of its
  // elements (or, with accept_single_object, from one object).
  static bool JsonArrayStringToProto(const std::string& json,
                                     const std::string& field_name,
                                     google::protobuf::Message* message,
                                     bool accept_single_object = false);

  // The file's "id", or -1 (logged) when it cannot be read.
  static int64_t LoadIdFromJsonFile(const std::string& path);
  // The file's "id"; fatal when missing or negative.
  static int64_t ReadIdFromJson(const std::string& path);
  // The key's value as text; fatal when missing.
  static std::string ReadValueFromJson(const std::string& path,
                                       const std::string& key);

  // Whether `entry` names a temporary file WriteFile leaves for `target`
  // (target + ".tmp." + 6 letters or digits).
  static bool IsWriteFileLeftover(const std::string& target_name,
                                  const std::string& entry);
};

}  // namespace velantra
