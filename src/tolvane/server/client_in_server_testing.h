// Fakes for the embedded client's tests: a coordination store shared by
// the sessions of one test, clients whose sessions the test opens and
// expires, and the coordination server as the embedded client sees it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "open_util/thread/event_driver.h"
#include "tolvane/client/store_client_testing.h"
#include "tolvane/server/client_in_server.h"

namespace velantra::tolvane::server::testing {

// Keys, liveness registrations and watches of the master, shared by every
// session of a test. Used on the embedded client's runner only.
struct FakeStore {
  // A key that is not in the map is reported with a null value and version -1, by lookups and
  // watches alike, and counts as version -1 for updates.
  std::map<std::string, client::testing::StoreClient::Entry> keys;
  struct Registration {
    std::string ns;
    int64_t constituent_id;
    std::string data;
  };
  std::vector<Registration> registrations;
  // Counts the calls, not the amount added, so a test can tell whether an id was allocated or
  // taken from the file.
  int increments = 0;
  // Counts attempts, including those refused as stale.
  int updates = 0;
  // Runs once before the next update, as a competing writer would.
  std::function<void()> before_update;
};

// Plays one session: it answers each request inside the call, on the caller's thread. The keys
// live in the shared store but the watches live here, so a new session sees the old values and
// starts without any watch.
class FakeSessionClient : public client::testing::StoreClient {
 public:
  FakeSessionClient(const Params& params, FakeStore* store)
      : StoreClient(params), params_(params), store_(store) {}

  int64_t SessionId() const override { return session_id_; }
  // The id is set before the callback runs, so SessionId() already gives the new session to code
  // called from it.
  void Establish(int64_t session_id) {
    session_id_ = session_id;
    params_.session_established_cb(session_id);
  }
  // Reports the id of the last established session, or -1 if there was none, and leaves it in
  // place.
  void Expire() { params_.session_expiry_cb(session_id_); }
  const Params& params() const { return params_; }

  void LookupKey(const std::string& key, LookupKeyCallback done_cb) override {
    auto it = store_->keys.find(key);
    if (it == store_->keys.end()) {
      done_cb(Error::kNonExistent, nullptr, -1);
    } else {
      done_cb(Error::kNoError, it->second.value, it->second.version);
    }
  }
  void UpdateKeyInl(const std::string& key, Value value, int64_t expected_version,
                    UpdateKeyCallback done_cb, CASMode) override {
    // The order matters: the attempt is counted, the hook makes its competing change, and only
    // then is the version read, so that the comparison sees the change. The exchange empties the
    // hook before running it, which lets the retry through.
    ++store_->updates;
    if (auto hook = std::exchange(store_->before_update, nullptr)) hook();
    auto it = store_->keys.find(key);
    const int64_t current = it == store_->keys.end() ? -1 : it->second.version;
    if (current != expected_version) {
      done_cb(Error::kStale);
      return;
    }
    // An expected version of -1 on a missing key matches too, and creates the key with version 0.
    store_->keys[key] = Entry{value, expected_version + 1};
    done_cb(Error::kNoError);
  }
  void AtomicIncrement(const std::string& key, int64_t increment,
                       AtomicIncrementCallback done_cb) override {
    ++store_->increments;
    auto& entry = store_->keys[key];
    // The counter is kept as decimal text and a missing one counts as 0: the text "1" with an
    // increment of 1 becomes "2".
    const int64_t next = (entry.value ? std::stoll(entry.value->ToString()) : 0) + increment;
    entry = Entry{ZeroCopyBuffer::FromString(std::to_string(next)), entry.version + 1};
    done_cb(Error::kNoError, next);
  }
  // Holds one watch per key, a later one replacing the earlier. The returned id is the number of
  // watched keys, so 1 for the first. With `always_notify` the callback runs before this returns,
  // when the caller does not have the id yet.
  int64_t WatchKey(const std::string& key, int64_t, WatchKeyCallback notify_cb,
                   bool always_notify) override {
    watches_[key] = std::move(notify_cb);
    if (always_notify) Notify(key);
    return static_cast<int64_t>(watches_.size());
  }
  // Appends each call, repeated ones too, so tests can count registrations. The callback is not
  // called, and null data is recorded as an empty string.
  void RegisterLiveness(const std::string& ns, int64_t constituent_id, Value data,
                        RegisterLivenessCallback, bool, bool) override {
    store_->registrations.push_back({ns, constituent_id, data ? data->ToString() : ""});
  }

  // Delivers the key's current value to its watch.
  void Notify(const std::string& key) {
    auto watch = watches_.find(key);
    // Without a watch of this session on the key there is nobody to tell.
    if (watch == watches_.end()) return;
    auto it = store_->keys.find(key);
    if (it == store_->keys.end()) {
      watch->second(nullptr, -1);
    } else {
      watch->second(it->second.value, it->second.version);
    }
  }
  bool Watches(const std::string& key) const { return watches_.contains(key); }

 private:
  Params params_;
  // Not owned; it has to outlive the client.
  FakeStore* store_;
  int64_t session_id_ = -1;
  std::map<std::string, WatchKeyCallback> watches_;
};

// Answers from plain fields that a test sets between two steps, and records requests instead of
// acting on them.
class FakeClientInServerOwner : public ClientInServerOwner {
 public:
  FakeClientInServerOwner(std::shared_ptr<thread::ClosureRunner> cr, std::string data_dir)
      : cr_(std::move(cr)), data_dir_(std::move(data_dir)) {}

  int64_t node_id() const override { return node_id_; }
  std::string data_dir() const override { return data_dir_; }
  std::shared_ptr<thread::ClosureRunner> cr() const override { return cr_; }
  bool IsMaster() const override { return is_master_; }
  AddressManager* address_manager() const override { return address_manager_; }
  void NotifyViewHealthOfClusterConfig(std::shared_ptr<const configs::ClusterConfigProto>,
                                       bool) override {
    ++view_health_notifications_;
  }
  bool using_secure_grpc() const override { return using_secure_grpc_; }
  bool SecureGrpcWanted() const override { return secure_grpc_wanted_; }
  void ResetGrpcServer(bool secure) override { grpc_resets_.push_back(secure); }
  // Returns, where the interface promises the end of the process, so the caller's next lines do
  // run in tests.
  void ExitProcess(const std::string& reason) override { exits_.push_back(reason); }
  std::string advertised_address() const override { return advertised_address_; }

  int64_t node_id_ = 1;
  std::string advertised_address_;
  bool is_master_ = false;
  AddressManager* address_manager_ = nullptr;
  bool using_secure_grpc_ = true;
  bool secure_grpc_wanted_ = false;
  int view_health_notifications_ = 0;
  std::vector<bool> grpc_resets_;
  std::vector<std::string> exits_;

 private:
  std::shared_ptr<thread::ClosureRunner> cr_;
  std::string data_dir_;
};

}  // namespace velantra::tolvane::server::testing
