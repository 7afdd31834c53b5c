#include "configs/data/cli_records.h"

#include <cctype>
#include <limits>
#include <memory>
#include <sstream>

namespace velantra::configs::data {
namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The member whose key matches `key` without regard to case; an exact match
// wins.
const Json::Value* Member(const Json::Value& obj, const char* key) {
  if (const Json::Value* v = obj.find(key, key + std::char_traits<char>::length(key))) return v;
  const std::string want = Lower(key);
  for (const auto& name : obj.getMemberNames()) {
    if (Lower(name) == want) return &obj[name];
  }
  return nullptr;
}

std::string TypeName(const Json::Value& v) {
  switch (v.type()) {
    case Json::stringValue: return "string";
    case Json::booleanValue: return "bool";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
    default: return "number";
  }
}

class Decoder {
 public:
  Decoder(const Json::Value& obj, const char* record) : obj_(obj), record_(record) {}

  void Str(const char* key, std::string* out) {
    const Json::Value* v = Get(key);
    if (!v) return;
    if (!v->isString()) return Fail(key, *v, "string");
    *out = v->asString();
  }
  template <typename Int>
  void Integer(const char* key, Int* out) {
    const Json::Value* v = Get(key);
    if (!v) return;
    if (!v->isIntegral() || !v->isInt64() ||
        v->asInt64() < std::numeric_limits<Int>::min() ||
        v->asInt64() > std::numeric_limits<Int>::max()) {
      return Fail(key, *v, sizeof(Int) == 8 ? "int64" : "int32");
    }
    *out = static_cast<Int>(v->asInt64());
  }
  void Bool(const char* key, bool* out) {
    const Json::Value* v = Get(key);
    if (!v) return;
    if (!v->isBool()) return Fail(key, *v, "bool");
    *out = v->asBool();
  }
  void Object(const char* key, Json::Value* out) {
    const Json::Value* v = Get(key);
    if (!v) return;
    if (!v->isObject()) return Fail(key, *v, "object");
    *out = *v;
  }
  void ListOfObjects(const char* key, Json::Value* out) {
    const Json::Value* v = Get(key);
    if (!v) return;
    if (!v->isArray()) return Fail(key, *v, "array");
    for (const auto& e : *v) {
      if (!e.isObject() && !e.isNull()) return Fail(key, e, "object");
    }
    *out = *v;
  }
  bool Done(std::string* error) {
    if (!error_.empty() && error) *error = error_;
    return error_.empty();
  }

 private:
  // Absent and null members leave the field as it is.
  const Json::Value* Get(const char* key) {
    if (!error_.empty()) return nullptr;
    const Json::Value* v = Member(obj_, key);
    return (v == nullptr || v->isNull()) ? nullptr : v;
  }
  void Fail(const char* key, const Json::Value& v, const char* want) {
    error_ = "cannot unmarshal " + TypeName(v) + " into field " + record_ + "." + key +
             " of type " + want;
  }

  const Json::Value& obj_;
  std::string record_;
  std::string error_;
};

bool CheckObject(const Json::Value& value, const char* record, std::string* error) {
  if (value.isObject() || value.isNull()) return true;
  if (error) *error = "cannot unmarshal " + TypeName(value) + " into " + record;
  return false;
}

}  // namespace

bool CommandError::FromJson(const Json::Value& value, std::string* error) {
  if (!CheckObject(value, "CommandError", error)) return false;
  if (value.isNull()) return true;
  Decoder d(value, "CommandError");
  d.Str("message", &message);
  d.Integer("errorCode", &error_code);
  d.Integer("statusCode", &status_code);
  return d.Done(error);
}

Json::Value CommandError::ToJson() const {
  Json::Value v(Json::objectValue);
  if (!message.empty()) v["message"] = message;
  if (error_code != 0) v["errorCode"] = Json::Int64(error_code);
  if (status_code != 0) v["statusCode"] = status_code;
  return v;
}

bool ClusterStatusResp::FromJson(const Json::Value& value, std::string* error) {
  if (!CheckObject(value, "ClusterStatusResp", error)) return false;
  if (value.isNull()) return true;
  Decoder d(value, "ClusterStatusResp");
  d.Integer("clusterId", &cluster_id);
  d.Integer("incarnationId", &incarnation_id);
  d.Str("clusterName", &cluster_name);
  d.Object("bulletinState", &bulletin_state);
  d.ListOfObjects("nodeStatus", &node_status);
  d.ListOfObjects("systemAppStatus", &system_app_status);
  d.Str("message", &message);
  d.Object("clusterConfig", &cluster_config);
  d.Integer("currentUpgradeTicketHolder", &current_upgrade_ticket_holder);
  d.Integer("currentRestartTicketHolder", &current_restart_ticket_holder);
  d.Bool("isServiceStateSynced", &is_service_state_synced);
  d.Str("healingStatus", &healing_status);
  d.Integer("ipPreference", &ip_preference);
  d.Object("airgapConfig", &airgap_config);
  return d.Done(error);
}

Json::Value ClusterStatusResp::ToJson() const {
  Json::Value v(Json::objectValue);
  v["clusterId"] = Json::Int64(cluster_id);
  v["incarnationId"] = Json::Int64(incarnation_id);
  v["clusterName"] = cluster_name;
  v["bulletinState"] = bulletin_state.isNull() ? Json::Value(Json::objectValue) : bulletin_state;
  v["nodeStatus"] = node_status;
  v["systemAppStatus"] = system_app_status;
  v["message"] = message;
  v["clusterConfig"] = cluster_config.isNull() ? Json::Value(Json::objectValue) : cluster_config;
  v["currentUpgradeTicketHolder"] = Json::Int64(current_upgrade_ticket_holder);
  v["currentRestartTicketHolder"] = Json::Int64(current_restart_ticket_holder);
  v["isServiceStateSynced"] = is_service_state_synced;
  v["healingStatus"] = healing_status;
  v["ipPreference"] = ip_preference;
  if (airgap_config.isObject() && !airgap_config.empty()) v["airgapConfig"] = airgap_config;
  return v;
}

bool ParseJsonText(const std::string& text, Json::Value* value, std::string* error) {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  b["failIfExtra"] = true;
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

}  // namespace velantra::configs::data
