// The node-management service's cluster and node status records and the
// error type of its operations, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "configs/data/cluster_config.h"
#include "util/netutils/firewall.h"
#include "util/utils/err.h"
#include "util/utils/json_record.h"

namespace velantra::kavix::server::common {

using utils::Err;
template <typename R>
using Table = std::vector<utils::json_record::Field<R>>;

struct BulletinState {
  std::string cluster_sw_version;
  bool run_all_services = false;
  std::vector<std::string> stopped_services;
  std::string current_op;
  std::string current_op_scheduled_time;
  static const Table<BulletinState>& JsonTable();
};

struct ServiceStatus {
  std::string name;
  std::vector<int64_t> process_ids;
  static const Table<ServiceStatus>& JsonTable();
};

struct SystemAppServiceStatus {
  std::string name;
  std::string service_endpoint;
  int32_t configured_replicas = 0;
  int32_t ready_replicas = 0;
  int32_t available_replicas = 0;
  static const Table<SystemAppServiceStatus>& JsonTable();
};

struct ComponentRemovalProgress {
  std::string service_name;
  std::string removal_progress;
  int64_t progress_percentage = 0;
  int64_t time_remaining = 0;
  bool is_removal_stuck = false;
  static const Table<ComponentRemovalProgress>& JsonTable();
};

struct NodeStatusResp {
  int64_t node_id = 0;
  std::vector<std::string> node_ips;
  std::string hostname;
  bool part_of_cluster = false;
  int64_t cluster_id = 0;
  int64_t incarnation_id = 0;
  std::string node_sw_version;
  std::vector<ServiceStatus> service_status;
  std::string active_op;
  std::string message;
  std::string uptime;
  std::optional<int64_t> last_upgrade_secs;
  std::optional<bool> is_marked_for_removal;
  std::optional<std::string> removal_state_string;
  std::optional<std::string> removal_reason_string;
  std::optional<std::string> services_not_acked;
  std::vector<std::string> services_acked_list;
  std::vector<std::string> services_not_acked_list;
  std::vector<std::optional<ComponentRemovalProgress>> component_removal_progress_list;
  std::optional<bool> in_maintenance_mode;
  std::optional<bool> is_app_node;
  static const Table<NodeStatusResp>& JsonTable();
};

struct ClusterStatusResp {
  int64_t cluster_id = 0;
  int64_t incarnation_id = 0;
  std::string cluster_name;
  BulletinState bulletin_board_state;
  std::vector<NodeStatusResp> node_status;
  std::vector<SystemAppServiceStatus> system_app_status;
  std::string message;
  // The JSON form of the data package's ClusterConfig, kept as it came:
  // a newer service may print what this build cannot decode, and only
  // printing needs it decoded (DecodeClusterConfig).
  Json::Value cluster_config;
  int64_t current_upgrade_ticket_holder = 0;
  int64_t current_restart_ticket_holder = 0;
  bool is_service_state_synced = false;
  std::string healing_status;
  int32_t ip_preference = 0;
  netutils::AirgapConfig airgap_config_stats;
  static const Table<ClusterStatusResp>& JsonTable();

  // Every member checked (the cluster configuration decoded too).
  Err FromJson(const Json::Value& value);
  std::pair<Json::Value, Err> ToJson() const;
  std::pair<configs::data::ClusterConfigPtr, Err> DecodeClusterConfig() const;
  // The record for printing: the configuration decoded with its secrets
  // blanked; when it does not decode it is left out and the error given.
  std::pair<Json::Value, Err> RedactedJson() const;
};

// What the status wait needs: isServiceStateSynced alone, whatever else the
// record holds.
std::pair<bool, Err> ReadServiceStateSynced(const Json::Value& value);

struct VerovodIridProvisionDef {
  int64_t min_vcpu = 0;
  int64_t min_mem_bytes = 0;
  static const Table<VerovodIridProvisionDef>& JsonTable();
};

enum OpErrorCode : int64_t {
  KNoError = 0,
  KSwPackageNotFoundError = 1,
  KSwPackageExistsError = 2,
  KCurrNodeNotFoundError = 3,
  KClusterExistsError = 4,
  KNotClusterError = 5,
  KNotFreeNodeError = 6,
  KQueryParamParseError = 7,
  KQueryParamEmpty = 8,
  KTimedoutError = 9,
  KInvalidInput = 10,
  KInternalError = 11,
  KMethodNotAllowedError = 12,
  KOpRunningError = 13,
  KRetryError = 14,
  KNodeNotReachable = 15,
  KNodeUnconfigured = 16,
  KNotImplemented = 17,
  KSwPackageNotCompatible = 18,
  KHardwareNotCompatible = 19,
  KFirmwareNotCompatible = 20,
  KNodeHealthCheckError = 21,
  KRouteExistsError = 22,
  KServiceNotEnabledError = 23,
  KStaleTolvaneEntry = 28,
  KSuccessWithWarning = 29,
  KNotEnoughFreeDiskSpace = 30,
  KNodeBeingAddedToCluster = 31,
};

// The name, or "" and "Invalid error code: N".
std::pair<std::string, Err> ToString(OpErrorCode code);
// The display form: names up to 29 only, else "OpErrorCode(N)".
std::string String(OpErrorCode code);

struct OpError {
  OpErrorCode code = KNoError;
  std::string message;
  static const Table<OpError>& JsonTable();

  const std::string& Error() const { return message; }
  bool IsRetriableError() const;
  Err FromJson(const Json::Value& value);
  std::pair<Json::Value, Err> ToJson() const;
};
OpError NewOpError(OpErrorCode code, std::string message);
extern const OpError KOpErrorRequestTimeout;

}  // namespace velantra::kavix::server::common
