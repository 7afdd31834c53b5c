/*
 * Wraps a parsed Json::Value and hands out members by name or array elements by index, turning
 * jsoncpp's exceptions into a false result. Text goes through JsonUtil's strict parser once, in
 * the constructor; the getters only read. Getters by name go through IsMember, which also covers
 * invalid documents, and the scalar ones share ConvertMember for conversion and logging. Nested
 * arrays and elements come back as new JsonData objects holding their own copy, so they can
 * outlive the document they came from.
 */
#include "util/base/json_data.h"

#include <exception>
#include <memory>

#include <glog/logging.h>

#include "util/base/json_util.h"

namespace velantra {

namespace {

// One conversion with the library's rule; false (logged) when it refuses.
template <typename T, typename Convert>
bool ConvertMember(const Json::Value& member, const std::string& name,
                   const char* type_phrase, const char* ending, T* out,
                   Convert convert) {
  // The assignment runs only if convert returns, so a refused conversion leaves *out as it was.
  try {
    *out = convert(member);
    return true;
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to convert value " << JsonUtil::ToCompactString(member)
                 << " to " << type_phrase << name << " with error: " << e.what();
  } catch (...) {
    LOG(WARNING) << "Failed to convert value for key " << name << ending;
  }
  return false;
}

}  // namespace

JsonData::JsonData(const std::string& text) {
  if (!JsonUtil::ConvertStringToJSON(text, &value_)) {
    LOG(ERROR) << "Invalid JSON: " << text;
    // value_ stays null here, since the parser writes it only on success.
    valid_ = false;
  }
}

JsonData::JsonData(Json::Value value) : value_(std::move(value)) {}

bool JsonData::IsMember(const std::string& name) const {
  // isObject has to come before isMember, which in jsoncpp raises an error on a value such as an
  // array or a number.
  return valid_ && value_.isObject() && value_.isMember(name);
}

bool JsonData::GetString(const std::string& name, std::string* value) const {
  CHECK(value);
  if (!IsMember(name)) return false;
  return ConvertMember(value_[name], name, "string for key ", " to string.",
                       value, [](const Json::Value& v) { return v.asString(); });
}

bool JsonData::GetInt64(const std::string& name, int64_t* value) const {
  CHECK(value);
  if (!IsMember(name)) return false;
  // jsoncpp's rules apply: 42.9 gives 42 and null gives 0, while the string "42" or a number
  // outside the int64 range is refused.
  return ConvertMember(value_[name], name, "int64 for key ", " to int64.", value,
                       [](const Json::Value& v) {
                         return static_cast<int64_t>(v.asInt64());
                       });
}

bool JsonData::GetBool(const std::string& name, bool* value) const {
  CHECK(value);
  if (!IsMember(name)) return false;
  // The extra space before bool shows up in the log text, and the test matches it.
  return ConvertMember(value_[name], name, " bool for key ", " to bool.", value,
                       [](const Json::Value& v) { return v.asBool(); });
}

bool JsonData::GetArray(const std::string& name,
                        std::shared_ptr<const JsonData>* array) const {
  if (!IsMember(name)) return false;
  const Json::Value& member = value_[name];
  if (!member.isArray()) {
    LOG(WARNING) << "Failed to convert value " << JsonUtil::ToCompactString(member)
                 << " to " << "array for key " << name;
    return false;
  }
  *array = std::make_shared<const JsonData>(member);
  return true;
}

bool JsonData::At(uint16_t index,
                  std::shared_ptr<const JsonData>* element) const {
  if (!valid_ || !value_.isArray() || index >= value_.size()) return false;
  *element = std::make_shared<const JsonData>(value_[Json::ArrayIndex{index}]);
  return true;
}

bool JsonData::GetStringArray(const std::string& name,
                              std::vector<std::string>* values) const {
  CHECK(values);
  if (!valid_) return false;
  std::shared_ptr<const JsonData> array;
  if (!GetArray(name, &array)) return false;
  const Json::Value& items = array->value();
  // Elements already appended stay in values when a later one fails: ["x", {"y": 1}, "z"] adds "x"
  // and returns false.
  for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
    try {
      values->push_back(items[i].asString());
    } catch (const std::exception& e) {
      LOG(WARNING) << "Failed to convert index " << i << " to "
                   << " string with error: " << e.what();
      return false;
    } catch (...) {
      LOG(WARNING) << "Failed to convert index " << i << " to string";
      return false;
    }
  }
  return true;
}

}  // namespace velantra
