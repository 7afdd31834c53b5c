#include "tolvane/server/tasks/liveness_tasks.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <utility>

#include "open_util/net/protorpc.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"

DEFINE_int32(tolvane_max_num_constituents_per_namespace, 4096,
             "Max number of constituents allowable in each namespace. If exceeded, liveness "
             "registration in the namespace from new constituents will fail.");
DEFINE_string(tolvane_reset_num_constituents_for_namespace, "",
              "Namespace whose count of recently seen constituents is reset to 0 before each "
              "new statistics record. A repair setting: clear it once the count is repaired.");

namespace velantra::tolvane::server {

std::shared_ptr<ConstituentStatsProto> GetConstituentStatsRecord(
    const std::string& name_space, int64_t constituent_id, bool can_create,
    DbWrapper* db_wrapper, DbValue* ns_db_value) {
  CHECK(db_wrapper);
  CHECK(!can_create || ns_db_value);
  const std::string key = DbUtils::GetDbKeyForConstituentRecord(name_space, constituent_id);
  auto value = db_wrapper->MutableDbValue(key);
  if (value) {
    return std::shared_ptr<ConstituentStatsProto>(value,
                                                  value->mutable_constituent_stats_record());
  }
  if (!can_create) return nullptr;
  CHECK(ns_db_value->has_name_space_record());
  auto* ns_record = ns_db_value->mutable_name_space_record();
  const std::string& reset_ns = FLAGS_tolvane_reset_num_constituents_for_namespace;
  if (!reset_ns.empty() && reset_ns == ns_record->name_space()) {
    ns_record->set_num_recently_seen_unique_constituents(0);
  }
  if (FLAGS_tolvane_max_num_constituents_per_namespace <=
      ns_record->num_recently_seen_unique_constituents()) {
    return nullptr;
  }
  ns_record->set_num_recently_seen_unique_constituents(
      ns_record->num_recently_seen_unique_constituents() + 1);
  value = db_wrapper->CreateNewDbValue(key);
  auto* stats = value->mutable_constituent_stats_record();
  stats->set_constituent_id(constituent_id);
  return std::shared_ptr<ConstituentStatsProto>(value, stats);
}

void DeleteConstituentStatsRecord(const std::string& name_space, int64_t constituent_id,
                                  DbWrapper* db_wrapper, DbValue* ns_db_value) {
  CHECK(db_wrapper);
  db_wrapper->DeleteDbValue(DbUtils::GetDbKeyForConstituentRecord(name_space, constituent_id));
  CHECK(ns_db_value->has_name_space_record());
  auto* ns_record = ns_db_value->mutable_name_space_record();
  const int64_t count = ns_record->num_recently_seen_unique_constituents() - 1;
  ns_record->set_num_recently_seen_unique_constituents(count < 0 ? 0 : count);
}

// --- LookupConstituentHealthTask

LookupConstituentHealthTask::LookupConstituentHealthTask(
    TaskExecutor* executor, net::ProtoRpc* rpc, const stub::LookupConstituentHealthArg* arg,
    stub::LookupConstituentHealthResult* result, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(arg->name_space())) {}

LookupConstituentHealthTask::~LookupConstituentHealthTask() = default;

void LookupConstituentHealthTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                          const std::shared_ptr<misc::MemTracer>&) {
  result_->set_is_alive(false);
  auto db_value = db_wrapper->LookupDbValue(ns_db_key_);
  if (!db_value) return;
  CHECK(db_value->has_name_space_record());
  for (const auto& constituent : db_value->name_space_record().registered_constituents()) {
    if (constituent.constituent_id() != arg_->constituent_id()) continue;
    result_->set_is_alive(true);
    result_->set_session_id(constituent.session_id());
    if (constituent.has_data()) result_->set_data(constituent.data());
    return;
  }
}

// --- LookupConstituentStatsTask

LookupConstituentStatsTask::LookupConstituentStatsTask(
    TaskExecutor* executor, net::ProtoRpc* rpc, const stub::LookupConstituentStatsArg* arg,
    stub::LookupConstituentStatsResult* result, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result) {}

LookupConstituentStatsTask::~LookupConstituentStatsTask() = default;

void LookupConstituentStatsTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                         const std::shared_ptr<misc::MemTracer>&) {
  for (const int64_t constituent_id : arg_->constituent_ids()) {
    auto stored = GetConstituentStatsRecord(arg_->name_space(), constituent_id, false,
                                            db_wrapper.get(), nullptr);
    if (!stored) continue;
    auto* stats = result_->add_constituent_stats();
    *stats = *stored;
    Utils::UpdateAverageUptime(stats, controller_->WallNowUsecs());
    CHECK(stats->constituent_id() == constituent_id) << stats->ShortDebugString();
  }
}

}  // namespace velantra::tolvane::server
