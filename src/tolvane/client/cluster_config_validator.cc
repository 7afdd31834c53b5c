// Guards the cluster configuration key against updates that would hurt a
// running cluster. A refused update is not sent; the writer gets the reason.
#include <glog/logging.h>

#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>

#include "configs/cluster_config.h"
#include "configs/cluster_config.pb.h"
#include "tolvane/client/client_interface.h"

namespace velantra::tolvane::client {

namespace {

using configs::ClusterConfig;
using configs::ClusterConfigProto;

// Serves as a bit mask: an entity counts as done only when its ack has every bit of this value
// set.
constexpr int32_t kDoneAck = ClusterConfigProto::RemovalState::kAll;
// Every validation and every construction gets this same version, so the old and the new record
// are judged alike.
constexpr int64_t kValidationVersion = 2147483647;

// Dereferences value without a null test, so callers must rule null out first. A null result means
// that the bytes did not parse.
std::shared_ptr<const ClusterConfigProto> Parse(const ClientInterface::Value& value) {
  auto proto = std::make_shared<ClusterConfigProto>();
  if (!proto->ParseFromZeroCopyStream(value->MakeProtoParser().get())) return nullptr;
  return proto;
}

// The broken construction rules of a record, joined; empty when it builds.
std::string BrokenRules(const std::shared_ptr<const ClusterConfigProto>& proto) {
  std::string out;
  for (const std::string& rule : ClusterConfig::Validate(proto, kValidationVersion)) {
    // The separator goes before each rule but the first, so rules "a" and "b" give "a; b". Callers
    // take an empty result to mean that the record builds.
    if (!out.empty()) out += "; ";
    out += rule;
  }
  return out;
}

// An entity without a removal state counts as ack 0, as if nothing had been acknowledged. Extra
// bits do no harm: were the mask 0b111, an ack of 0b1111 would pass and 0b101 would not.
bool Acked(const ClusterConfigProto::RemovalState& state, bool has_state) {
  const int32_t ack = has_state ? state.ack() : 0;
  return (ack & kDoneAck) == kDoneAck;
}

std::string RemovalWithoutAcks(const char* what, int64_t id) {
  std::ostringstream os;
  os << what << " with id " << id
     << " was being removed from cluster without acks from all services. This is disruptive and could cause "
        "data loss. Please check and if this is intented for a manual hack override gflag "
        "tolvane_client_cluster_config_entity_removal_sanity_check.";
  return os.str();
}

}  // namespace

// Returns an empty string to accept the update, or the reason of the first check that fails. The
// order matters: null tests come before Parse, and both records must pass BrokenRules before a
// ClusterConfig is built from them.
std::string ValidateClusterConfigUpdate(const ClientInterface::Value& old_value,
                                        const ClientInterface::Value& new_value) {
  if (FLAGS_tolvane_client_cluster_config_validation_disabled) return std::string();
  if (FLAGS_tolvane_use_in_memory_impl) {
    LOG(INFO) << "Disabling the cluster config safety check for in-memory tolvane.";
    return std::string();
  }
  if (!new_value) return "The new cluster config is missing.";
  auto new_proto = Parse(new_value);
  if (!new_proto) return "The new cluster config does not parse.";
  // Runs before the test for a stored value, so even the first write of the key cannot bring in a
  // record that breaks a rule.
  if (std::string broken = BrokenRules(new_proto); !broken.empty()) {
    return "The new cluster config breaks a rule: " + broken;
  }
  // The first write of the key: nothing to compare with.
  if (!old_value) return std::string();

  // A stored record that does not parse blocks every update here, unlike one that parses but
  // breaks rules, which is let through further down.
  auto old_proto = Parse(old_value);
  if (!old_proto) return "The stored cluster config does not parse.";

  if (old_proto->cluster_id() != new_proto->cluster_id()) return "Changing cluster id not allowed.";

  const int32_t old_ft = old_proto->metadata_fault_tolerance_factor();
  const int32_t new_ft = new_proto->metadata_fault_tolerance_factor();
  // The flag lifts only the ban on change. The range check below still applies to both values:
  // with the flag set, 1 to 2 passes and 2 to 3 is refused.
  if (!FLAGS_tolvane_allow_metadata_fault_tolerance_factor_switch && old_ft != new_ft) {
    return "Changing metadata fault tolerance factor not allowed.";
  }
  if (old_ft < 0 || old_ft > 2 || new_ft < 0 || new_ft > 2) {
    return "Metadata fault tolerance factor must lie in 0..2 (old " + std::to_string(old_ft) + ", new " +
           std::to_string(new_ft) + ").";
  }
  // Compares the values as read, so going from an unset field to one explicitly set to its default
  // is no change.
  if (!FLAGS_tolvane_client_disable_vendrel_mode_stickiness_check &&
      old_proto->newvendrel_enabled() != new_proto->newvendrel_enabled()) {
    return "Changing newvendrel bit not allowed.";
  }
  if (!FLAGS_tolvane_client_disable_zolt_cfiledb_bextor_stickiness_check &&
      old_proto->zolt_cfiledb_use_bextor() != new_proto->zolt_cfiledb_use_bextor()) {
    return "Changing zolt cfiledb's bextor bit not allowed.";
  }

  // A stored record that no longer builds is being repaired: only the
  // checks above apply to it.
  if (!BrokenRules(old_proto).empty()) {
    LOG(WARNING) << "The stored cluster config does not build; skipping its node and disk checks.";
    return std::string();
  }
  const ClusterConfig new_config("cluster_config", new_proto, kValidationVersion);
  const ClusterConfig old_config("cluster_config", old_proto, kValidationVersion);
  const auto& new_nodes = new_config.node_id_map();
  // Walks the old nodes only, so a node that is new in this update may bring any resource values.
  if (!FLAGS_tolvane_client_disable_node_resources_stickiness_check) {
    for (const auto& [id, old_node] : old_config.node_id_map()) {
      auto it = new_nodes.find(id);
      // A node that is gone has nothing to compare; its removal is judged by the ack check below.
      if (it == new_nodes.end()) continue;
      const auto& n = *it->second;
      const auto& o = *old_node;
      // One-way rule, shared by the four resource checks: a value missing from the old node may be
      // filled in, but once stored it must stay equal. Clearing it makes the new node read as the
      // field's default, which is refused when it differs from the stored value.
      if (o.has_total_memory_bytes() && o.total_memory_bytes() != n.total_memory_bytes()) {
        return "Changing node's total memory bytes is not allowed.";
      }
      if (o.has_total_cpu_millicores() && o.total_cpu_millicores() != n.total_cpu_millicores()) {
        return "Changing node's total CPU millicores is not allowed.";
      }
      if (o.has_apps_reserved_cpu_pct() && o.apps_reserved_cpu_pct() != n.apps_reserved_cpu_pct()) {
        return "Changing node's apps reserved CPU percent is not allowed.";
      }
      if (o.has_apps_reserved_memory_pct() && o.apps_reserved_memory_pct() != n.apps_reserved_memory_pct()) {
        return "Changing node's apps reserved memory percent is not allowed.";
      }
    }
  }

  // Acks are read from the old record, so they must already be stored before the update that drops
  // the entity. Adding the acks and removing the entity in one update is refused.
  if (FLAGS_tolvane_client_cluster_config_entity_removal_sanity_check) {
    for (const auto& [id, node] : old_config.node_id_map()) {
      if (new_nodes.count(id)) continue;
      if (!Acked(node->removal_state(), node->has_removal_state())) return RemovalWithoutAcks("Node", id);
    }
    std::unordered_set<int64_t> migratable;
    for (const auto& disk : new_proto->migratable_disk_vec()) migratable.insert(disk.id());
    const auto& new_disks = new_config.disk_id_map();
    const auto& reachable = old_config.all_nodes_reachable_disk_id_set();
    // A disk missing from the new map passes in one of two ways: all nodes could reach it in the
    // old config and the new record lists it as migratable, or its stored acks are complete. Being
    // listed as migratable is not enough alone.
    for (const auto& [id, disk] : old_config.disk_id_map()) {
      if (new_disks.count(id)) continue;
      // A shared disk that moves on as migratable keeps its data.
      if (reachable.count(id) && migratable.count(id)) continue;
      if (!Acked(disk->removal_state(), disk->has_removal_state())) return RemovalWithoutAcks("Disk", id);
    }
  }
  return std::string();
}

}  // namespace velantra::tolvane::client
