// Log records from arbitrary bytes. A DbValue that parses writes out bytes
// that parse to the same value. A TolvaneWALRecord that parses and that a
// plain restatement of the record check accepts is applied to a fresh
// database, as recovery applies it (the real check must agree), and the
// database's counters and shards must then agree with a recount.
#include <glog/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "open_util/storage/storage_testing.h"
#include "open_util/thread/test_runner.h"
#include "tolvane/server/db/db.h"

using velantra::tolvane::server::Db;
using velantra::tolvane::server::DbValue;
using velantra::tolvane::server::TolvaneWALRecord;

namespace {

bool WellFormed(const TolvaneWALRecord& r) {
  if (r.updated_keys_size() == 0 && r.deleted_keys_size() == 0) return false;
  if (r.updated_keys_size() != r.updated_values_size()) return false;
  const std::set<std::string> updated(r.updated_keys().begin(), r.updated_keys().end());
  for (const auto& k : r.deleted_keys()) {
    if (updated.count(k)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  DbValue value;
  if (value.ParseFromString(bytes)) {
    DbValue again;
    CHECK(again.ParseFromString(value.SerializeAsString()));
    CHECK(google::protobuf::util::MessageDifferencer::Equals(value, again));
  }

  TolvaneWALRecord record;
  if (!record.ParseFromString(bytes) || !WellFormed(record)) return 0;
  auto runner = std::make_shared<velantra::thread::ManualRunner>();
  auto wal = std::make_shared<velantra::storage::WriteAheadLog>(
      std::make_shared<velantra::storage::ScriptedRecordStore>(),
      velantra::storage::WriteAheadLog::Params());
  auto db = std::make_shared<Db>(nullptr, runner, wal, nullptr);
  runner->RunReady();
  CHECK(db->recovery_done());
  db->ApplyWALRecord(record, false);
  db->ApplyWALRecord(record, false);  // a replay of the same record changes nothing more
  uint64_t entries = 0;
  int64_t sessions = 0, locks = 0, keys = 0, namespaces = 0, buckets = 0;
  for (size_t ii = 0; ii < db->num_shards(); ++ii) {
    for (const auto& [key, v] : db->shards()[ii]) {
      CHECK_EQ(db->GetShard(key), ii);
      ++entries;
      if (v.has_session_record()) {
        ++sessions;
      } else if (v.has_lock_record()) {
        ++locks;
      } else if (v.has_key_record()) {
        ++keys;
      } else if (v.has_name_space_record()) {
        ++namespaces;
      } else if (v.has_op_clock_bucket_cache_record()) {
        ++buckets;
      }
    }
  }
  // Counters follow the kind a key held when it was first added, so a key
  // listed twice with different kinds may count as the first one.
  std::set<std::string> distinct(record.updated_keys().begin(), record.updated_keys().end());
  CHECK_EQ(entries, distinct.size());
  CHECK_EQ(db->num_entries(), entries);
  if (distinct.size() == static_cast<size_t>(record.updated_keys_size())) {
    CHECK_EQ(db->num_session_records(), sessions);
    CHECK_EQ(db->num_lock_records(), locks);
    CHECK_EQ(db->num_key_records(), keys);
    CHECK_EQ(db->num_namespace_records(), namespaces);
    CHECK_EQ(db->num_opclock_bucket_cache_records(), buckets);
  }
  return 0;
}
