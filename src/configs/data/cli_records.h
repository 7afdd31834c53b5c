// The JSON records that the management CLI prints: the cluster status and
// the error object it prints instead of a result.
#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

namespace velantra::configs::data {

// Integer error code of the management service.
using ErrorCode = int64_t;

struct CommandError {
  std::string message;
  ErrorCode error_code = 0;
  int32_t status_code = 0;

  // Keys matched without regard to case; unknown keys ignored; a key of the
  // wrong type fails with a text in `error`.
  bool FromJson(const Json::Value& value, std::string* error);
  Json::Value ToJson() const;  // empty members left out
};

struct ClusterStatusResp {
  int64_t cluster_id = 0;
  int64_t incarnation_id = 0;
  std::string cluster_name;
  Json::Value bulletin_state;     // record, null when absent
  Json::Value node_status;        // list of records, null when absent
  Json::Value system_app_status;  // list of records, null when absent
  std::string message;
  Json::Value cluster_config;     // record, null when absent
  int64_t current_upgrade_ticket_holder = 0;
  int64_t current_restart_ticket_holder = 0;
  bool is_service_state_synced = false;
  std::string healing_status;
  int32_t ip_preference = 0;
  Json::Value airgap_config;      // record, left out when empty

  bool FromJson(const Json::Value& value, std::string* error);
  Json::Value ToJson() const;
};

// Parses `text` as one JSON value (nothing but white space after it).
bool ParseJsonText(const std::string& text, Json::Value* value, std::string* error);

// One line, no trailing line feed.
std::string CompactJson(const Json::Value& value);

}  // namespace velantra::configs::data
