// A TaskHost for tests of the task pipeline: a Db in memory over a log
// whose durability the test controls, a runner that runs only when pumped,
// the global lock, a settable wall clock and mastership, and a record of
// the keep-alive answers the flushes asked for.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/net/protorpc.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/test_runner.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/task_host.h"

namespace velantra::tolvane::server::testing {

// A manual runner that counts the test's own thread as its worker.
class TestThreadRunner : public thread::ManualRunner {
 public:
  bool IsWorkerThread(thread::ThreadId thread_id) override { return thread_id == owner_thread_; }

 private:
  const thread::ThreadId owner_thread_ = thread::ThreadId::Self();
};

class FakeTaskHost : public TaskHost {
 public:
  FakeTaskHost()
      : store_(std::make_shared<storage::ScriptedRecordStore>()),
        runner_(std::make_shared<TestThreadRunner>()) {
    wal_ = std::make_shared<storage::WriteAheadLog>(store_, storage::WriteAheadLog::Params());
    db_ = std::make_shared<Db>(nullptr, runner_, wal_, [](std::vector<SessionRecord>) {});
    Pump();
    CHECK(db_->recovery_done());
    global_lock_ = std::make_shared<AsyncLocker>(runner_, 10, [this] { return now_usecs_; });
  }
  ~FakeTaskHost() override {
    muter_.MuteCallbacks();
    Pump();
  }

  const std::shared_ptr<Db>& db() const override { return db_; }
  const std::shared_ptr<AsyncLocker>& global_lock() const override { return global_lock_; }
  thread::CallbackMuter* callback_muter() override { return &muter_; }
  const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const override {
    return runner_base_;
  }
  void RespondToKeepAliveIfNotificationsPresent(int64_t session_id) override {
    keep_alive_answers.push_back(session_id);
    if (on_keep_alive_answer) on_keep_alive_answer(session_id);
  }
  bool CheckMastershipAndSetAppError(int64_t incarnation_id, net::ProtoRpc* rpc) override {
    if (master_incarnation_id < 0) {
      rpc->mutable_response()->SetAppError(ErrorProto::kNotMaster);
      rpc->mutable_response()->SetErrorDetail("This server is not the current Tolvane master.");
      return false;
    }
    if (incarnation_id != master_incarnation_id) {
      rpc->mutable_response()->SetAppError(master_incarnation_id < incarnation_id
                                               ? ErrorProto::kCriticalError
                                               : ErrorProto::kIncarnationIdMismatch);
      return false;
    }
    return true;
  }
  int64_t WallNowUsecs() const override { return now_usecs_; }
  SessionTracker* session_tracker() override { return tracker; }
  void ExpireSession(int64_t session_id) override { expire_requests.push_back(session_id); }
  bool IsMaster() const override { return master_incarnation_id >= 0; }
  bool is_in_memory() const override { return in_memory; }
  bool using_secure_grpc() const override { return secure_grpc; }

  // Runs every closure that is ready, also those they post.
  void Pump() {
    while (runner_->RunReady() > 0) {
    }
  }
  // Moves the runner's clock and the wall clock on, then pumps.
  void Advance(int64_t msecs) {
    now_usecs_ += msecs * 1000;
    runner_->Advance(msecs);
    Pump();
  }
  thread::ManualRunner* runner() { return runner_.get(); }

  // Applies values straight to the Db (as recovery would have).
  void Put(const std::string& key, const DbValue& value) {
    Db::UpdateMap updates{{key, std::make_shared<const DbValue>(value)}};
    const bool held = store_->hold_completions;
    store_->hold_completions = false;
    db_->Update(updates, {}, [] {});
    store_->hold_completions = held;
    Pump();
  }
  // A master's incarnation record and one session record.
  void MakeMaster(int64_t incarnation_id = 1) {
    master_incarnation_id = incarnation_id;
    DbValue value;
    value.set_incarnation_id_generator(incarnation_id);
    Put(DbUtils::GetDbKeyForIncarnationIdGenerator(), value);
  }
  // The data format record: notifications in shared records or copied into
  // each session's record, and whether op clocks are cached.
  void PutDataFormat(bool shared_notifications, bool opclock_caching = false) {
    DbValue value;
    value.mutable_data_format_record()->set_use_refcounted_notifications(shared_notifications);
    if (opclock_caching) value.mutable_data_format_record()->set_enable_opclock_caching(true);
    Put(DbUtils::GetDbKeyForDataFormatRecord(), value);
  }
  void AddSession(int64_t session_id, const std::string& client_name = "client") {
    DbValue value;
    auto* record = value.mutable_session_record();
    record->set_session_id(session_id);
    record->set_expiration_time_msec(1);
    record->set_highest_notification_id(0);
    record->set_client_name(client_name);
    Put(DbUtils::GetDbKeyForSessionRecord(session_id), value);
  }

  // Runs body in a batch of the test's own under the global lock and flushes
  // it; the lock goes once the batch is durable. Returns whether it is
  // (not while the log's completions are held).
  bool Batch(const std::function<void(const std::shared_ptr<DbWrapper>&)>& body) {
    CHECK(global_lock_->TryExclusiveAcquire());
    auto wrapper = std::make_shared<DbWrapper>(this, runner_base_);
    body(wrapper);
    auto durable = std::make_shared<bool>(false);
    wrapper->Flush([lock = global_lock_, durable] {
      *durable = true;
      lock->Release();
    });
    Pump();
    return *durable;
  }

  // The batches written to the log so far, parsed.
  std::vector<TolvaneWALRecord> Written() {
    std::vector<TolvaneWALRecord> out;
    for (const auto& [record, is_checkpoint] : store_->written()) {
      auto [header, payload] = storage::WriteAheadLog::ParseRecordStoreRecord(record, nullptr);
      if (!payload) continue;
      TolvaneWALRecord parsed;
      CHECK(parsed.ParseFromString(payload->ToString()));
      out.push_back(std::move(parsed));
    }
    return out;
  }

  storage::ScriptedRecordStore* store() { return store_.get(); }
  void set_now_usecs(int64_t usecs) { now_usecs_ = usecs; }
  int64_t now_usecs() const { return now_usecs_; }

  int64_t master_incarnation_id = -1;
  std::vector<int64_t> keep_alive_answers;
  std::vector<int64_t> expire_requests;
  // Runs after each recorded keep-alive answer (a test's controller part).
  std::function<void(int64_t)> on_keep_alive_answer;
  SessionTracker* tracker = nullptr;
  bool in_memory = true;
  bool secure_grpc = false;

 private:
  std::shared_ptr<storage::ScriptedRecordStore> store_;
  std::shared_ptr<TestThreadRunner> runner_;
  std::shared_ptr<thread::ClosureRunner> runner_base_ = runner_;
  std::shared_ptr<storage::WriteAheadLog> wal_;
  std::shared_ptr<Db> db_;
  std::shared_ptr<AsyncLocker> global_lock_;
  thread::CallbackMuter muter_;
  int64_t now_usecs_ = 1'000'000'000'000;
};

// A watcher of a notification: what NotificationUtils::QueueNotifications
// reads of each element.
struct TestWatcher {
  int64_t session_id_;
  int64_t request_id_;
  int64_t session_id() const { return session_id_; }
  int64_t request_id() const { return request_id_; }
};

inline DbValue KeyValue(const std::string& name, int64_t version, const std::string& data) {
  DbValue value;
  value.mutable_key_record()->set_key(name);
  value.mutable_key_record()->set_version(version);
  value.mutable_key_record()->set_value(data);
  return value;
}

}  // namespace velantra::tolvane::server::testing
