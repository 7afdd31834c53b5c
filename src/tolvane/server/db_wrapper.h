// One batch's copy-on-write view of the coordination database. Tasks read
// and change values only through it; Flush hands every change of the batch
// to the Db as one update (one log record) and calls back once that record
// is durable. A batch that read the Db writes a small marker record too, so
// that even a read-only batch answers only after a successful log write.
//
// Not thread-safe: used under the server's global lock, which every access
// asserts is held.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/server/db/record.pb.h"
#include "tolvane/server/task_host.h"

DECLARE_bool(tolvane_enable_quorum_reads);

namespace velantra::tolvane::server {

class DbWrapper {
 public:
  using Ptr = std::shared_ptr<DbWrapper>;

  struct DbCacheEntry {
    std::shared_ptr<DbValue> db_value;
    std::string initial_serialized_value;
    int64_t approx_size_bytes = 0;
    bool size_needs_update = true;
  };

  DbWrapper(TaskHost* owner, std::shared_ptr<thread::ClosureRunner> closure_runner);
  ~DbWrapper();

  DbWrapper(const DbWrapper&) = delete;
  DbWrapper& operator=(const DbWrapper&) = delete;

  // The value as this batch sees it, or null. A key taken for writing gives
  // the batch's own copy; any other gives a private copy whose changes are
  // never written.
  std::shared_ptr<const DbValue> LookupDbValue(const std::string& key);
  // The batch's mutable copy of an existing value (the same one on every
  // call), or null when absent or deleted in this batch.
  std::shared_ptr<DbValue> MutableDbValue(const std::string& key);
  // A new empty value for an absent key; written at flush unless left empty.
  std::shared_ptr<DbValue> CreateNewDbValue(const std::string& key);
  // Deleted at flush whether or not it exists; drops a pending copy.
  void DeleteDbValue(const std::string& key);

  bool IsDirty() const;
  bool IsDirty(const std::string& key) const;
  // Approximate bytes the batch would write; cheap to call after every task.
  int64_t ApproxMutationSizeBytes();

  // The name older servers wrote their quorum marker under. It is a client
  // key name like any other; this server leaves it to clients.
  static std::string GetKeyForQuorumReader() { return "_tolvane_inl_quorum_read"; }
  // Where the marker goes: a server-only record that exists on every master
  // and is rewritten unchanged.
  static std::string GetDbKeyForQuorumMarker();

  // Once per wrapper. done runs before return when there is nothing to
  // write, else later as a new closure on the runner once durable.
  void Flush(std::function<void()> done);

  bool flushed() const { return flushed_; }
  bool read_from_db() const { return read_from_db_; }

 private:
  std::shared_ptr<DbValue> LookupDbValueInternal(const std::string& key, bool for_writing);
  std::shared_ptr<DbValue> MutableDbValueInternal(const std::string& key, bool create);
  void CheckLockHeld() const;
  void CheckLockHeldExclusively() const;
  bool QuorumReadsEnabled() const;

  TaskHost* const owner_;
  std::shared_ptr<thread::ClosureRunner> closure_runner_;
  std::unordered_map<std::string, std::shared_ptr<DbCacheEntry>> mutable_db_cache_;
  std::unordered_set<std::string> deleted_keys_;
  // ApproxMutationSizeBytes runs after every task: it keeps a running
  // total and re-measures only the entries marked since its last call,
  // rather than walking the whole batch each time.
  int64_t mutation_size_bytes_ = 0;
  std::vector<std::string> keys_to_measure_;
  bool flushed_ = false;
  bool read_from_db_ = false;
  thread::CallbackMuter callback_muter_;
};

}  // namespace velantra::tolvane::server
