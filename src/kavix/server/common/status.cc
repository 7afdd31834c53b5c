/*
 * Converts the cluster and node status records and the operation errors to and from JSON. Each
 * record gives a table of key and member pairs to the generic json_record reader and writer, and
 * the two Codec specializations cover types whose JSON form needs its own rules. Error codes go
 * through one table, kCodes, which serves their names, their parsing and the retry decision. The
 * cluster configuration stays raw JSON inside ClusterStatusResp and is decoded on demand, to check
 * it on reading and to blank its secrets for printing.
 */
#include "kavix/server/common/status.h"

#include <array>

#include <json/json.h>

#include "configs/redact.h"

namespace velantra::utils::json_record {

// Both members left out when empty; the record itself is always written.
template <>
struct Codec<netutils::AirgapConfig> {
  // Resets the output first, so a missing or null key leaves its member empty instead of keeping
  // an earlier value. The key is appended to `where`, so an error names the exact member: a
  // `where` of "X" gives "X.airgapStatus".
  static Err Read(const Json::Value& v, netutils::AirgapConfig* out, const std::string& where) {
    *out = {};
    if (!v.isObject()) return WrongType(where, v, "object");
    if (const Json::Value* s = FindMember(v, "airgapStatus"); s && !s->isNull()) {
      if (Err err = Codec<std::string>::Read(*s, &out->AirgapStatus, where + ".airgapStatus")) return err;
    }
    if (const Json::Value* p = FindMember(v, "exceptionProfiles"); p && !p->isNull()) {
      return Codec<std::vector<std::string>>::Read(*p, &out->ExceptionProfiles,
                                                   where + ".exceptionProfiles");
    }
    return {};
  }
  static Err Write(const netutils::AirgapConfig& a, Json::Value* out) {
    *out = Json::Value(Json::objectValue);
    if (!a.AirgapStatus.empty()) (*out)["airgapStatus"] = a.AirgapStatus;
    if (!a.ExceptionProfiles.empty()) {
      return Codec<std::vector<std::string>>::Write(a.ExceptionProfiles, &(*out)["exceptionProfiles"]);
    }
    return {};
  }
  // Never reports empty, so the record is written even for a member marked Omit::kWhenEmpty.
  // ClusterStatusResp lists airgapConfig that way, and a default status still prints
  // "airgapConfig": {}.
  static bool Empty(const netutils::AirgapConfig&) { return false; }
};

// Codes travel as their names; a number or null is refused.
template <>
struct Codec<kavix::server::common::OpErrorCode> {
  // Lets a JSON null reach Read, which finds no code of that name and refuses it.
  static constexpr bool kReadsNull = true;
  // Defined at the end of the file, because it needs kCodes and Compact, which are declared
  // further down.
  static Err Read(const Json::Value& v, kavix::server::common::OpErrorCode* out, const std::string&);
  static Err Write(kavix::server::common::OpErrorCode code, Json::Value* out) {
    auto [name, err] = kavix::server::common::ToString(code);
    // Returns before assigning, so a code without a name leaves *out as it was.
    if (err) return err;
    *out = name;
    return {};
  }
  // KNoError counts as empty, which matters only for members marked Omit::kWhenEmpty. OpError's
  // errorCode is not, so success is written out by name.
  static bool Empty(kavix::server::common::OpErrorCode code) { return code == 0; }
};

}  // namespace velantra::utils::json_record

namespace velantra::kavix::server::common {
namespace {

using utils::json_record::Member;
using utils::json_record::Omit;

// One row per known code. The name is the JSON form, so changing its spelling changes what other
// programs read and send.
struct CodeName {
  OpErrorCode code;
  const char* name;
  bool retriable;
};
// The values jump from 23 to 28, so rows are searched by code and not indexed. Raise the array
// size with each new row: too many rows do not compile, while too large a size leaves zeroed rows
// whose null name the comparison in Read cannot take.
constexpr std::array<CodeName, 28> kCodes = {{
    {KNoError, "KNoError", true},
    {KSwPackageNotFoundError, "KSwPackageNotFoundError", false},
    {KSwPackageExistsError, "KSwPackageExistsError", false},
    {KCurrNodeNotFoundError, "KCurrNodeNotFoundError", false},
    {KClusterExistsError, "KClusterExistsError", false},
    {KNotClusterError, "KNotClusterError", false},
    {KNotFreeNodeError, "KNotFreeNodeError", false},
    {KQueryParamParseError, "KQueryParamParseError", false},
    {KQueryParamEmpty, "KQueryParamEmpty", false},
    {KTimedoutError, "KTimedoutError", true},
    {KInvalidInput, "KInvalidInput", false},
    {KInternalError, "KInternalError", true},
    {KMethodNotAllowedError, "KMethodNotAllowedError", false},
    {KOpRunningError, "KOpRunningError", true},
    {KRetryError, "KRetryError", true},
    {KNodeNotReachable, "KNodeNotReachable", true},
    {KNodeUnconfigured, "KNodeUnconfigured", false},
    {KNotImplemented, "KNotImplemented", false},
    {KSwPackageNotCompatible, "KSwPackageNotCompatible", false},
    {KHardwareNotCompatible, "KHardwareNotCompatible", false},
    {KFirmwareNotCompatible, "KFirmwareNotCompatible", false},
    {KNodeHealthCheckError, "KNodeHealthCheckError", false},
    {KRouteExistsError, "KRouteExistsError", false},
    {KServiceNotEnabledError, "KServiceNotEnabledError", false},
    {KStaleTolvaneEntry, "KStaleTolvaneEntry", false},
    {KSuccessWithWarning, "KSuccessWithWarning", false},
    {KNotEnoughFreeDiskSpace, "KNotEnoughFreeDiskSpace", false},
    {KNodeBeingAddedToCluster, "KNodeBeingAddedToCluster", false},
}};

// Gives nullptr for a value without a row, such as 24, so callers must test the result. The
// pointer leads into the constant table and stays valid.
const CodeName* Find(OpErrorCode code) {
  for (const auto& c : kCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

// The empty indentation keeps the text on one line, which suits an error message and leaves a
// string's quotes at the very ends, where Read strips them.
std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

}  // namespace

// The strict form, used for writing JSON. It knows every row of kCodes, 30 and 31 included, and
// makes a code without a row an error, so no invented name gets into a record.
std::pair<std::string, Err> ToString(OpErrorCode code) {
  if (const CodeName* c = Find(code)) return {c->name, {}};
  return {"", Err("Invalid error code: " + std::to_string(static_cast<int64_t>(code)))};
}

std::string String(OpErrorCode code) {
  const CodeName* c = Find(code);
  // Both tests are needed: 29 gives its name, 30 has a row but lies past the limit and gives
  // "OpErrorCode(30)", and 24 is below the limit but has no row and gives "OpErrorCode(24)".
  if (c != nullptr && code <= KSuccessWithWarning) return c->name;
  return "OpErrorCode(" + std::to_string(static_cast<int64_t>(code)) + ")";
}

// A code without a row is not retriable. KNoError answers true, so a true result does not mean
// that something failed.
bool OpError::IsRetriableError() const {
  const CodeName* c = Find(code);
  return c != nullptr && c->retriable;
}

OpError NewOpError(OpErrorCode code, std::string message) { return OpError{code, std::move(message)}; }

// Set up at program start through a function call, so initializers of globals in other source
// files cannot count on it being ready.
const OpError KOpErrorRequestTimeout = NewOpError(KTimedoutError, "Request timed out.");

const Table<BulletinState>& BulletinState::JsonTable() {
  // Built on the first call and never deleted, so it stays usable while other static objects are
  // being destroyed at exit. The other JsonTable methods here do the same. The strings are the
  // JSON keys and need not match the member names.
  static const auto* const kTable = new Table<BulletinState>{
      Member("clusterSoftwareVersion", &BulletinState::cluster_sw_version),
      Member("runAllServices", &BulletinState::run_all_services),
      Member("stoppedServices", &BulletinState::stopped_services),
      Member("currentOperation", &BulletinState::current_op),
      Member("currentOpScheduledTime", &BulletinState::current_op_scheduled_time),
  };
  return *kTable;
}

const Table<ServiceStatus>& ServiceStatus::JsonTable() {
  static const auto* const kTable = new Table<ServiceStatus>{
      Member("name", &ServiceStatus::name),
      Member("processIds", &ServiceStatus::process_ids),
  };
  return *kTable;
}

const Table<SystemAppServiceStatus>& SystemAppServiceStatus::JsonTable() {
  using S = SystemAppServiceStatus;
  static const auto* const kTable = new Table<S>{
      Member("name", &S::name),
      Member("serviceEndpoint", &S::service_endpoint),
      Member("configuredReplicas", &S::configured_replicas),
      Member("readyReplicas", &S::ready_replicas),
      Member("availableReplicas", &S::available_replicas),
  };
  return *kTable;
}

const Table<ComponentRemovalProgress>& ComponentRemovalProgress::JsonTable() {
  using C = ComponentRemovalProgress;
  static const auto* const kTable = new Table<C>{
      Member("serviceName", &C::service_name),
      Member("removalProgress", &C::removal_progress),
      Member("progressPercentage", &C::progress_percentage),
      Member("timeRemaining", &C::time_remaining),
      Member("isRemovalStuck", &C::is_removal_stuck),
  };
  return *kTable;
}

const Table<NodeStatusResp>& NodeStatusResp::JsonTable() {
  using N = NodeStatusResp;
  // Keys up to lastUpgradeSecs are written even when unset, so an unset lastUpgradeSecs appears as
  // null. The later ones vanish when empty. For the optional members only absence counts as empty,
  // so a false that was set is still written.
  static const auto* const kTable = new Table<N>{
      Member("nodeId", &N::node_id),
      Member("nodeIps", &N::node_ips),
      Member("hostname", &N::hostname),
      Member("partOfCluster", &N::part_of_cluster),
      Member("clusterId", &N::cluster_id),
      Member("incarnationId", &N::incarnation_id),
      Member("nodeSwVersion", &N::node_sw_version),
      Member("serviceStatus", &N::service_status),
      Member("activeOp", &N::active_op),
      Member("message", &N::message),
      Member("uptime", &N::uptime),
      Member("lastUpgradeSecs", &N::last_upgrade_secs),
      Member("isMarkedForRemoval", &N::is_marked_for_removal, Omit::kWhenEmpty),
      Member("RemovalStateString", &N::removal_state_string, Omit::kWhenEmpty),
      Member("RemovalReasonString", &N::removal_reason_string, Omit::kWhenEmpty),
      Member("servicesNotAcked", &N::services_not_acked, Omit::kWhenEmpty),
      Member("servicesAckedList", &N::services_acked_list, Omit::kWhenEmpty),
      Member("servicesNotAckedList", &N::services_not_acked_list, Omit::kWhenEmpty),
      Member("removalProgressList", &N::component_removal_progress_list, Omit::kWhenEmpty),
      Member("inMaintenanceMode", &N::in_maintenance_mode, Omit::kWhenEmpty),
      Member("isAppNode", &N::is_app_node, Omit::kWhenEmpty),
  };
  return *kTable;
}

const Table<ClusterStatusResp>& ClusterStatusResp::JsonTable() {
  using C = ClusterStatusResp;
  // clusterConfig is bound to a raw Json::Value, so the table passes it through undecoded;
  // FromJson adds the check of its contents.
  static const auto* const kTable = new Table<C>{
      Member("clusterId", &C::cluster_id),
      Member("incarnationId", &C::incarnation_id),
      Member("clusterName", &C::cluster_name),
      Member("bulletinState", &C::bulletin_board_state),
      Member("nodeStatus", &C::node_status),
      Member("systemAppStatus", &C::system_app_status),
      Member("message", &C::message),
      Member("clusterConfig", &C::cluster_config),
      Member("currentUpgradeTicketHolder", &C::current_upgrade_ticket_holder),
      Member("currentRestartTicketHolder", &C::current_restart_ticket_holder),
      Member("isServiceStateSynced", &C::is_service_state_synced),
      Member("healingStatus", &C::healing_status),
      Member("ipPreference", &C::ip_preference),
      Member("airgapConfig", &C::airgap_config_stats, Omit::kWhenEmpty),
  };
  return *kTable;
}

const Table<VerovodIridProvisionDef>& VerovodIridProvisionDef::JsonTable() {
  using V = VerovodIridProvisionDef;
  static const auto* const kTable = new Table<V>{
      Member("minVCPU", &V::min_vcpu),
      Member("minMem", &V::min_mem_bytes),
  };
  return *kTable;
}

const Table<OpError>& OpError::JsonTable() {
  static const auto* const kTable = new Table<OpError>{
      Member("errorCode", &OpError::code),
      Member("message", &OpError::message),
  };
  return *kTable;
}

// Works in two steps: the table fills the members, then the configuration is decoded only to see
// that it can be, and the result is dropped. If the second step fails, the members are already
// filled in, so the caller must go by the returned error. A null configuration skips the check.
Err ClusterStatusResp::FromJson(const Json::Value& value) {
  if (Err err = utils::json_record::ReadRecord(value, "ClusterStatusResp", this)) return err;
  if (!cluster_config.isNull()) {
    if (Err err = DecodeClusterConfig().second) return err;
  }
  return {};
}

std::pair<Json::Value, Err> ClusterStatusResp::ToJson() const {
  // Declared outside the branch because `self` may point to it until WriteRecord is done. It is
  // filled only when the configuration is null; otherwise the record is written directly, without
  // a copy.
  ClusterStatusResp copy;
  const ClusterStatusResp* self = this;
  if (cluster_config.isNull()) {
    // A status without configuration carries an empty wrapper.
    copy = *this;
    copy.cluster_config = Json::Value(Json::objectValue);
    copy.cluster_config["proto"] = Json::Value();
    copy.cluster_config["version"] = 0;
    self = &copy;
  }
  Json::Value out;
  Err err = utils::json_record::WriteRecord(*self, &out);
  return {out, err};
}

// The prefix tells the caller which member of the status failed. On failure the pointer is null,
// so test the error before using it.
std::pair<configs::data::ClusterConfigPtr, Err> ClusterStatusResp::DecodeClusterConfig() const {
  auto [config, err] = configs::data::ClusterConfigFromJson(cluster_config);
  if (err) return {nullptr, Err("clusterConfig: " + err.text())};
  return {std::move(config), Err()};
}

// Returns a usable record even when the configuration fails, with the error beside it, so a caller
// can print the one and report the other. All changes go into a copy and into the decoded
// configuration; the status itself keeps its secrets.
std::pair<Json::Value, Err> ClusterStatusResp::RedactedJson() const {
  ClusterStatusResp copy = *this;
  Err decode_err;
  if (!cluster_config.isNull()) {
    auto [config, err] = DecodeClusterConfig();
    if (err) {
      decode_err = err;
      // The copy still holds the raw JSON with its secrets, so it must be dropped here. The null
      // makes ToJson write the empty wrapper instead.
      copy.cluster_config = Json::Value();
    } else {
      // Secrets are cleared between decoding and writing back, so the JSON put into the copy below
      // comes from the blanked configuration.
      if (config->GetProto() != nullptr) configs::ClearSecrets(config->GetProto());
      auto [json, write_err] = config->ToJson();
      if (write_err) {
        decode_err = Err("clusterConfig: " + write_err.text());
        copy.cluster_config = Json::Value();
      } else {
        copy.cluster_config = json;
      }
    }
  }
  auto [out, err] = copy.ToJson();
  // Only one error can be returned, and a failure to write the whole record goes before one in the
  // configuration.
  return {out, err ? err : decode_err};
}

// Looks at one key and decodes nothing else, so members of unknown form cannot make it fail. A
// null record, a missing key and a null value all read as false without an error; a record of
// another type, or a value that is not a bool, is an error.
std::pair<bool, Err> ReadServiceStateSynced(const Json::Value& value) {
  if (!value.isObject() && !value.isNull()) {
    return {false, utils::json_record::WrongType("ClusterStatusResp", value, "object")};
  }
  bool synced = false;
  if (value.isObject()) {
    const Json::Value* v = utils::json_record::FindMember(value, "isServiceStateSynced");
    if (v != nullptr && !v->isNull()) {
      if (Err err = utils::json_record::Codec<bool>::Read(
              *v, &synced, "ClusterStatusResp.isServiceStateSynced")) {
        return {false, err};
      }
    }
  }
  return {synced, {}};
}

Err OpError::FromJson(const Json::Value& value) {
  return utils::json_record::ReadRecord(value, "OpError", this);
}

// Fails when the code has no row in kCodes: 24 gives "Invalid error code: 24", passed up from the
// codec's Write.
std::pair<Json::Value, Err> OpError::ToJson() const {
  Json::Value out;
  Err err = utils::json_record::WriteRecord(*this, &out);
  return {out, err};
}

}  // namespace velantra::kavix::server::common

namespace velantra::utils::json_record {

// Turns the value into text, strips the quotes and compares with the names, so strings, numbers
// and null take one path. "KRetryError" matches; 14 stays "14" and matches nothing. Case counts,
// and *out is untouched on failure.
Err Codec<kavix::server::common::OpErrorCode>::Read(const Json::Value& v,
                                                     kavix::server::common::OpErrorCode* out,
                                                     const std::string&) {
  // Kept whole because `name` is only a view into it, and because the error shows the value as it
  // came, quotes included.
  const std::string raw = kavix::server::common::Compact(v);
  std::string_view name = raw;
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  for (const auto& c : kavix::server::common::kCodes) {
    if (name == c.name) {
      *out = c.code;
      return {};
    }
  }
  return Err("Unknown error code " + raw + ".");
}

}  // namespace velantra::utils::json_record
