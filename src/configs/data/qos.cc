// QoS principal lookups and the built-in default principals, workloads and
// mappings, kept as tables set through the schema's reflection.
#include <glog/logging.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "configs/data/cluster_config.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

using Principal = ClusterConfigProto::QoSPrincipal;
using Context = ClusterConfigProto::QoSMapping::QoSContext;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr int kNumDefaultPrincipals = 33;
constexpr int64_t kReservedPrincipalIds = 64;
constexpr int kNumDefaultWorkloads = 5;

// One tuning value; `always` overwrites a present value too.
struct Tune {
  const char* field;
  int64_t value;
  bool always = false;
};

struct DefaultPrincipal {
  const char* name_field;  // of DefaultQoSPrincipalNames for ids 0..3, else InitialQoSPrincipalNames
  Principal::Priority priority;
  const char* weight_field;
  int weight_factor;
  const char* workload;  // field of InitialQoSPrincipalWorkloadNames, or null
  bool workload_always;
  std::vector<Tune> tunes;
};

constexpr Principal::Priority C = Principal::kCritical, H = Principal::kHigh, M = Principal::kMedium,
                              L = Principal::kLow;

std::vector<Tune> TestDev(int min_requests, bool wcc_and_prefetch_always) {
  std::vector<Tune> t = {{"seq_write_ssd_pct", 100}, {"seq_write_pelvane_pct", 100},
                         {"min_requests_executing", min_requests}, {"is_external", 1},
                         {"num_prefetch_level", 0, wcc_and_prefetch_always}};
  if (wcc_and_prefetch_always) t.push_back({"should_populate_wcc_attribute", 1});
  t.insert(t.end(), {{"prefetch_threshold_num_files_in_dir", 3}, {"qos_queue_slot_scaling_factor", 2},
                     {"max_minion_reserve_size", 16777216}});
  return t;
}

std::vector<Tune> Restore(int min_requests, bool wcc) {
  std::vector<Tune> t = {{"seq_write_ssd_pct", 100}, {"seq_write_pelvane_pct", 100},
                         {"min_requests_executing", min_requests}, {"is_external", 0},
                         {"num_prefetch_level", 0}};
  if (wcc) t.push_back({"should_populate_wcc_attribute", 1});
  t.insert(t.end(), {{"prefetch_threshold_num_files_in_dir", 3}, {"qos_queue_slot_scaling_factor", 2},
                     {"use_faa_for_read_ahead", 1}});
  return t;
}

const std::vector<Tune> kSystem = {{"use_data_journaling", 0}, {"tiering_enabled", 0}};
const std::vector<Tune> kExternal = {{"is_external", 1}};

// Position is the principal id.
const std::vector<DefaultPrincipal>& DefaultPrincipals() {
  static const auto* table = new std::vector<DefaultPrincipal>{
      {"critical", C, "default_weight", 1, nullptr, false, {}},
      {"high", H, "default_weight", 1, nullptr, false, {}},
      {"medium", M, "default_weight", 1, nullptr, false, {}},
      {"low", L, "default_weight", 1, nullptr, false, {}},
      {"backup_high", H, "backup", 1, "backup", false, kExternal},
      {"backup_low", L, "backup", 1, "backup", false, kExternal},
      {"test_dev_high", H, "test_dev", 1, "test_dev", false, TestDev(10, true)},
      {"test_dev_low", L, "test_dev", 1, "test_dev", false, TestDev(5, false)},
      {"zolt_high", H, "zolt", 1, "zolt", true, {{"read_ahead_enabled", 0}}},
      {"zolt_low", L, "zolt", 1, "zolt", true, {{"read_ahead_enabled", 0}}},
      {"brevast_high", H, "brevast", 1, "backup", false, {}},
      {"brevast_low", L, "brevast", 1, "backup", false, {}},
      {"brevast_ssd", H, "brevast", 2, "backup", false,
       {{"always_use_ssd", 1}, {"random_write_ssd_pct", 100}, {"seq_write_ssd_pct", 100},
        {"random_write_pelvane_pct", 100}, {"seq_write_pelvane_pct", 0}}},
      {"system_critical", C, "system", 1, nullptr, false, kSystem},
      {"system_high", H, "system", 1, nullptr, false, kSystem},
      {"system_low", L, "system", 1, nullptr, false, kSystem},
      {"user_low", L, "user_low", 1, nullptr, false, {}},
      {"zelmar_high", H, "zelmar", 1, "zelmar", false, {}},
      {"zelmar_low", L, "zelmar", 1, "zelmar", false, {}},
      {"filer_high", H, "filer", 1, "filer", false, {{"view_version_tree_min_fanout", 32}}},
      {"filer_low", L, "filer", 1, "filer", false, {{"view_version_tree_min_fanout", 32}}},
      {"pelvane_low", L, "pelvane_low", 1, nullptr, false,
       {{"seq_write_ssd_pct", 0}, {"min_requests_executing", 10}, {"write_io_size_seq_tier_threshold", 1048576},
        {"force_ec_inline_stripe_size", 1048576}}},
      {"pelvane_high", H, "pelvane_high", 1, nullptr, false,
       {{"seq_write_ssd_pct", 100}, {"seq_write_pelvane_pct", 100}, {"min_requests_executing", 10},
        {"write_io_size_seq_tier_threshold", 1048576}, {"force_ec_inline_stripe_size", 1048576}}},
      {"backup_ssd", H, "backup", 1, "backup", false,
       {{"is_external", 1}, {"always_use_ssd", 1}, {"random_write_ssd_pct", 100}, {"seq_write_ssd_pct", 0},
        {"random_write_pelvane_pct", 100}, {"seq_write_pelvane_pct", 0}}},
      {"backup_commvault", H, "test_dev", 1, "backup", false,
       {{"seq_write_ssd_pct", 100}, {"seq_write_pelvane_pct", 100}, {"min_requests_executing", 10},
        {"is_external", 1}, {"app_marker_detection", Principal::kCommvault}}},
      {"pelvane_sequential_dump", H, "test_dev", 1, "test_dev", false,
       {{"seq_write_ssd_pct", 100}, {"seq_write_pelvane_pct", 100}, {"min_requests_executing", 10},
        {"is_external", 1, true}, {"journal_downtier_enabled", 1}}},
      {"restore_high", H, "test_dev", 1, "test_dev", false, Restore(10, true)},
      {"restore_low", L, "test_dev", 1, "test_dev", false, Restore(5, false)},
      // is_external true whenever absent or false: the same as always.
      {"backup_all", H, "backup", 1, "backup", false,
       {{"is_external", 1, true}, {"use_all_tiers", 1}, {"pelvane_max_seq_io_size", 65536}}},
      {"cloud_low", L, "cloud_low", 1, nullptr, false, {}},
      {"cloud_high", H, "cloud_high", 1, nullptr, false, {}},
      {"cloud_critical", C, "cloud_critical", 1, nullptr, false, {}},
      {"cloud_medium", M, "cloud_medium", 1, nullptr, false, {}},
  };
  return *table;
}

const struct {
  Context::Type type;
  Principal::Priority priority;
  int64_t principal_id;
} kDefaultMappings[] = {
    {Context::kBrevast, H, 10}, {Context::kBrevast, L, 11}, {Context::kSystem, C, 13},
    {Context::kSystem, H, 14},  {Context::kSystem, L, 15},  {Context::kUser, L, 16},
    {Context::kPelvane, L, 21}, {Context::kPelvane, H, 22}, {Context::kCloud, L, 29},
    {Context::kCloud, H, 30},   {Context::kCloud, C, 31},   {Context::kCloud, M, 32},
};

const char* const kDefaultWorkloads[kNumDefaultWorkloads] = {"backup", "test_dev", "zolt", "zelmar", "filer"};

// A field of a fixed table that the schema lacks is a broken build.
const FieldDescriptor* Field(const google::protobuf::Descriptor* d, const char* name) {
  const FieldDescriptor* f = d->FindFieldByName(name);
  utils::CheckTrue(f != nullptr, std::string("QoS defaults name an unknown field ") + d->name() + "." + name);
  return f;
}

std::string StringOf(const Message& m, const char* field) {
  return m.GetReflection()->GetString(m, Field(m.GetDescriptor(), field));
}

int32_t Int32Of(const Message& m, const char* field) {
  return m.GetReflection()->GetInt32(m, Field(m.GetDescriptor(), field));
}

void Apply(const Tune& t, Principal* p) {
  const FieldDescriptor* f = Field(Principal::descriptor(), t.field);
  const auto* r = p->GetReflection();
  if (!t.always && r->HasField(*p, f)) return;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(p, f, t.value != 0); break;
    case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(p, f, static_cast<int32_t>(t.value)); break;
    case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(p, f, t.value); break;
    case FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(p, f, static_cast<int>(t.value)); break;
    default: utils::CheckTrue(false, std::string("QoS defaults cannot set ") + t.field);
  }
}

// The defaults with the record's overrides: name and weight per id.
struct Named {
  std::string name;
  int32_t weight;
};
std::vector<Named> DefaultNames(const ClusterConfigProto& record) {
  std::vector<Named> out;
  const auto& table = DefaultPrincipals();
  for (size_t id = 0; id < table.size(); ++id) {
    const auto& row = table[id];
    const Message& names = id < 4 ? static_cast<const Message&>(record.default_qos_principal_names())
                                  : record.initial_qos_principal_names();
    out.push_back({StringOf(names, row.name_field),
                   Int32Of(record.initial_qos_principal_weights(), row.weight_field) * row.weight_factor});
  }
  return out;
}

}  // namespace

// The table is a map: one principal per id. Walks go in ascending id order
// so that name lookups and positions do not depend on the map's hashing.
std::vector<int64_t> ClusterConfig::SortedQoSPrincipalIds() const {
  std::vector<int64_t> ids;
  if (proto_ == nullptr) return ids;
  for (const auto& [id, principal] : proto_->qos_principal_map()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

const Principal* ClusterConfig::FindQoSPrincipalById(std::optional<int64_t> id) const {
  if (!id || proto_ == nullptr) return nullptr;
  const auto it = proto_->qos_principal_map().find(*id);
  return it == proto_->qos_principal_map().end() ? nullptr : &it->second;
}

const Principal* ClusterConfig::FindQoSPrincipalByName(const std::optional<std::string>& name) const {
  if (!name || proto_ == nullptr) return nullptr;
  for (int64_t id : SortedQoSPrincipalIds()) {
    const Principal& p = proto_->qos_principal_map().at(id);
    if (p.name() == *name) return &p;
  }
  return nullptr;
}

int64_t ClusterConfig::GetQoSPrincipalIndex(int64_t id) const {
  const std::vector<int64_t> ids = SortedQoSPrincipalIds();
  const auto it = std::lower_bound(ids.begin(), ids.end(), id);
  return it != ids.end() && *it == id ? it - ids.begin() : -1;
}

ClusterConfig::QosPrincipalPick ClusterConfig::FindOrCreateQosPrincipal(int64_t id, const std::string& name,
                                                                        Principal::Priority priority,
                                                                        int32_t weight) {
  RequireRecord("Config proto is nil");
  QosPrincipalPick pick;
  auto* map = proto_->mutable_qos_principal_map();
  const auto it = map->find(id);
  Principal* found = it == map->end() ? nullptr : &it->second;
  if (found != nullptr && found->name() == name) {
    pick.found = found;
    return pick;
  }
  // Two principals of one name would split the accounting between them.
  for (const auto& [other_id, other] : *map) {
    if (other.name() == name && other_id != id) {
      pick.err = utils::Err("Default Qos principal with name " + name + " already exists.");
      return pick;
    }
  }
  if (found != nullptr) {
    LOG(INFO) << "Default name for Qos principal with id: " << id << " has been changed to " << name << ".";
    found->set_name(name);
    pick.found = found;
    return pick;
  }
  pick.created.emplace();
  pick.created->set_id(id);
  pick.created->set_name(name);
  pick.created->set_priority(priority);
  pick.created->set_weight(weight);
  return pick;
}

utils::Err ClusterConfig::MaybeCreateDefaultQoSMappings() {
  RequireRecord("Config proto is nil");
  const auto& table = DefaultPrincipals();
  const std::vector<Named> named = DefaultNames(*proto_);
  auto* map = proto_->mutable_qos_principal_map();

  // Which defaults are added: all to an empty table, else those above the
  // highest default id present (a gap below it stays a gap).
  int64_t max_present = -1;
  for (const auto& [id, principal] : *map) {
    if (id >= 0 && id < kNumDefaultPrincipals) max_present = std::max(max_present, id);
  }
  const int64_t first_added = map->empty() ? 0 : max_present + 1;

  // Refuse, before any change, a default that would be renamed or created
  // under a name another principal holds (or another default takes).
  std::vector<std::pair<std::string, int64_t>> final_names;
  std::vector<std::pair<std::string, int64_t>> changed;
  for (const auto& [id, principal] : *map) {
    if (id >= 0 && id < kNumDefaultPrincipals && principal.name() != named[id].name) {
      final_names.emplace_back(named[id].name, id);
      changed.emplace_back(named[id].name, id);
    } else {
      final_names.emplace_back(principal.name(), id);
    }
  }
  for (int64_t id = first_added; id < kNumDefaultPrincipals; ++id) {
    final_names.emplace_back(named[id].name, id);
    changed.emplace_back(named[id].name, id);
  }
  for (const auto& [name, id] : changed) {
    for (const auto& [other, other_id] : final_names) {
      if (other == name && other_id != id) {
        return utils::Err("Default Qos principal with name " + name + " already exists.");
      }
    }
  }

  if (proto_->qos_principal_workload_vec_size() < kNumDefaultWorkloads) {
    LOG(INFO) << "Creating default QoSPrincipalWorkloads.";
    proto_->clear_qos_principal_workload_vec();
    for (const char* field : kDefaultWorkloads) {
      proto_->add_qos_principal_workload_vec()->set_name(
          StringOf(proto_->initial_qos_principal_workload_names(), field));
    }
  }

  // Principals: found ones renamed and tuned in place, new ones filed when
  // above the highest present default.
  for (int64_t id = 0; id < kNumDefaultPrincipals; ++id) {
    const auto& row = table[id];
    QosPrincipalPick pick = FindOrCreateQosPrincipal(id, named[id].name, row.priority, named[id].weight);
    utils::CheckTrue(!pick.err, pick.err);  // ruled out above
    Principal* p = pick.found != nullptr ? pick.found : &*pick.created;
    if (row.workload != nullptr && (row.workload_always || !p->has_workload_type())) {
      p->set_workload_type(StringOf(proto_->initial_qos_principal_workload_names(), row.workload));
    }
    for (const Tune& t : row.tunes) Apply(t, p);
    if (pick.created && id >= first_added) (*map)[id] = std::move(*pick.created);
  }
  if (first_added > 0) {
    int count = 0;
    for (const auto& [id, principal] : *map) count += id < kReservedPrincipalIds ? 1 : 0;
    utils::DCheckEqual(count, kNumDefaultPrincipals,
                       "Number of qos principals " + std::to_string(count) +
                           " is not same as number of default principals " + std::to_string(kNumDefaultPrincipals));
  }

  proto_->clear_qos_mapping_vec();
  for (const auto& m : kDefaultMappings) {
    auto* mapping = proto_->add_qos_mapping_vec();
    mapping->mutable_qos_context()->set_type(m.type);
    mapping->mutable_qos_context()->set_priority(m.priority);
    mapping->set_principal_id(m.principal_id);
  }
  LOG(INFO) << "Done creating default QoS mappings.";
  return {};
}

}  // namespace velantra::configs::data
