// A ClientInterface whose keys live in a map and whose answers come inline
// (or, with defer_answers, when the test runs them), for tests of code built
// over the interface. Keys, watches and session health are kept; other
// requests do nothing. Calls may come from any thread (one lock guards the
// store); SessionView gives further sessions over the same store.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tolvane/client/client_interface.h"

namespace velantra::tolvane::client::testing {

// A key store answered inline, enough for the interface's defaults.
class StoreClient : public ClientInterface {
 public:
  explicit StoreClient(const Params& params = Params()) : ClientInterface(params) {}

  struct Entry {
    Value value;
    int64_t version = 0;
  };
  std::map<std::string, Entry> keys;
  // Last version of each deleted key, reported by lookups of it.
  std::map<std::string, int64_t> deleted_versions;
  int lookups = 0;
  int updates = 0;
  // Changes the key behind the writer's back once, before the next update.
  std::function<void()> before_update;

  // When set, answers and notifications queue in `pending` until RunPending,
  // so a test can interleave writers or destroy a caller first.
  bool defer_answers = false;
  std::deque<std::function<void()>> pending;
  // Returns false to drop a notification (key, version) on its way out.
  std::function<bool(const std::string& key, int64_t version)> notification_filter;
  // Answers of the next updates, in order, instead of the store's.
  std::deque<ErrorProto_Type> scripted_update_errors;
  // Failed health queries still to come.
  int failing_health_queries = 0;
  int health_queries = 0;
  // Guards everything above and below; recursive, since answers may call
  // back into the store.
  mutable std::recursive_mutex mu;

  int64_t session_id = 1;
  SessionIdSet healthy_sessions{1};
  std::vector<int64_t> closed_sessions;
  std::function<void(int64_t session_id)> on_close_session;

  // Runs queued answers until none is left (answers may queue more).
  int RunPending() {
    std::lock_guard<std::recursive_mutex> l(mu);
    int ran = 0;
    while (!pending.empty()) {
      auto next = std::move(pending.front());
      pending.pop_front();
      next();
      ++ran;
    }
    return ran;
  }

  int64_t SessionId() const override { return session_id; }
  void GracefulExit() override {}
  void CloseSession(int64_t id, DoneCallback done_cb) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    if (on_close_session) on_close_session(id);
    closed_sessions.push_back(id);
    healthy_sessions.erase(id);
    if (done_cb) Answer(std::move(done_cb));
  }
  void FindHealthySessions(SessionIdSet session_ids, FindHealthySessionsCallback result_cb) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    ++health_queries;
    if (failing_health_queries > 0) {
      --failing_health_queries;
      Answer([result_cb = std::move(result_cb)] { result_cb(Error::kTransportError, {}); });
      return;
    }
    SessionIdSet healthy;
    for (int64_t id : session_ids) {
      if (healthy_sessions.count(id)) healthy.insert(id);
    }
    Answer([result_cb = std::move(result_cb), healthy = std::move(healthy)] { result_cb(Error::kNoError, healthy); });
  }
  void LookupKey(const std::string& key, LookupKeyCallback done_cb) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    ++lookups;
    Answer([this, key, done_cb = std::move(done_cb)] {
      auto it = keys.find(key);
      if (it == keys.end()) {
        done_cb(Error::kNonExistent, nullptr, AbsentVersion(key));
      } else {
        done_cb(Error::kNoError, it->second.value, it->second.version);
      }
    });
  }
  void UpdateKeyInl(const std::string& key, Value value, int64_t expected_version, UpdateKeyCallback done_cb,
                    CASMode cas_mode) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    ++updates;
    if (!scripted_update_errors.empty()) {
      const ErrorProto_Type error = scripted_update_errors.front();
      scripted_update_errors.pop_front();
      Answer([error, done_cb = std::move(done_cb)] { done_cb(error); });
      return;
    }
    Answer([this, key, value = std::move(value), expected_version, done_cb = std::move(done_cb), cas_mode] {
      if (auto hook = std::exchange(before_update, nullptr)) hook();
      auto it = keys.find(key);
      const int64_t current = it == keys.end() ? -1 : it->second.version;
      if (current != expected_version) {
        const bool same_data = it != keys.end() && it->second.value && value &&
                               it->second.value->ToString() == value->ToString();
        done_cb(cas_mode == kUniqueDataCAS && same_data ? Error::kNoError : Error::kStale);
        return;
      }
      keys[key] = Entry{value, expected_version + 1};
      deleted_versions.erase(key);
      Notify(key, value, expected_version + 1);
      done_cb(Error::kNoError);
    });
  }
  void DeleteKey(const std::string& key, int64_t expected_version, DeleteKeyCallback done_cb) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    Answer([this, key, expected_version, done_cb = std::move(done_cb)] {
      auto it = keys.find(key);
      if (it == keys.end()) {
        done_cb(Error::kNonExistent);
        return;
      }
      if (it->second.version != expected_version) {
        done_cb(Error::kStale);
        return;
      }
      deleted_versions[key] = expected_version;
      keys.erase(it);
      Notify(key, nullptr, expected_version);
      done_cb(Error::kNoError);
    });
  }
  int64_t WatchKey(const std::string& key, int64_t known_version, WatchKeyCallback notify_cb,
                   bool notify_always) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    const int64_t id = next_watch_id_++;
    watches_[id] = Watch{key, notify_cb};
    Answer([this, id, key, known_version, notify_always] {
      auto watch = watches_.find(id);
      if (watch == watches_.end()) return;
      auto it = keys.find(key);
      const int64_t current = it == keys.end() ? AbsentVersion(key) : it->second.version;
      if (current != known_version || notify_always) {
        watch->second.notify_cb(it == keys.end() ? nullptr : it->second.value, current);
      }
    });
    return id;
  }
  void CancelWatchKey(int64_t watch_id) override {
    std::lock_guard<std::recursive_mutex> l(mu);
    watches_.erase(watch_id);
  }
  size_t num_watches() const {
    std::lock_guard<std::recursive_mutex> l(mu);
    return watches_.size();
  }
  // A copy of a key's entry; version -1 and no value when absent.
  Entry Get(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> l(mu);
    auto it = keys.find(key);
    return it == keys.end() ? Entry{nullptr, -1} : it->second;
  }
  void Put(const std::string& key, Value value) {
    std::lock_guard<std::recursive_mutex> l(mu);
    const int64_t version = keys.count(key) ? keys[key].version + 1 : AbsentVersion(key) + 1;
    keys[key] = Entry{value, version};
    deleted_versions.erase(key);
    Notify(key, value, version);
  }
  void RegisterLiveness(const std::string&, int64_t, Value, RegisterLivenessCallback, bool, bool) override {}
  int64_t WatchLiveness(const std::string&, WatchLivenessCallback, DoneCallback) override { return 1; }
  void CancelWatchLiveness(int64_t) override {}
  void FetchLive(const std::string&, int64_t, FetchLiveCallback) override {}
  void LookupConstituentHealth(const std::string&, int64_t, ConstituentHealthCallback) override {}
  void LookupConstituentStats(const std::string&, std::vector<int64_t>, ConstituentStatsCallback) override {}
  int64_t AcquireLock(int64_t, bool, const std::string&, bool, LockAcquiredCallback, LockReleaseRequestCallback,
                      Value, bool, const LockPriorityParam&) override {
    return 1;
  }
  void ReleaseLock(int64_t) override {}
  void FetchLockHolders(const std::string&, FetchLockHoldersCallback) override {}
  int64_t WatchLock(const std::string&, WatchLockCallback, DoneCallback) override { return 1; }
  void CancelWatchLock(int64_t) override {}
  void RecordLatestContiguousCompletedOpClock(const OpClock&, DoneCallback) override {}
  void RemoveLatestContiguousCompletedOpClock(int64_t) override {}
  void FetchLatestContiguousCompletedOpClocks(int64_t, FetchOpClocksCallback) override {}
  void FetchCachedCompletedOpClocksOlderThan(int64_t, int64_t, FetchOpClocksCallback) override {}
  std::shared_ptr<thread::EventDriver> ed() const override { return nullptr; }

 private:
  struct Watch {
    std::string key;
    WatchKeyCallback notify_cb;
  };

  void Answer(std::function<void()> answer) {
    if (defer_answers) {
      pending.push_back(std::move(answer));
    } else {
      answer();
    }
  }
  int64_t AbsentVersion(const std::string& key) const {
    auto it = deleted_versions.find(key);
    return it == deleted_versions.end() ? -1 : it->second;
  }
  void Notify(const std::string& key, const Value& value, int64_t version) {
    for (const auto& [id, watch] : watches_) {
      if (watch.key != key) continue;
      if (notification_filter && !notification_filter(key, version)) continue;
      Answer([this, id = id, value, version] {
        auto it = watches_.find(id);
        if (it != watches_.end()) it->second.notify_cb(value, version);
      });
    }
  }

  std::map<int64_t, Watch> watches_;
  int64_t next_watch_id_ = 1;
};

// Another session over a shared StoreClient: keys, watches and session
// health are the store's; the session id is this view's own. Closing the
// session marks it unhealthy in the store.
class SessionView : public StoreClient {
 public:
  SessionView(std::shared_ptr<StoreClient> store, int64_t session)
      : store_(std::move(store)) {
    session_id = session;
    std::lock_guard<std::recursive_mutex> l(store_->mu);
    store_->healthy_sessions.insert(session);
  }
  StoreClient* store() const { return store_.get(); }

  void CloseSession(int64_t id, DoneCallback done_cb) override {
    store_->CloseSession(id, std::move(done_cb));
  }
  void FindHealthySessions(SessionIdSet ids, FindHealthySessionsCallback cb) override {
    store_->FindHealthySessions(std::move(ids), std::move(cb));
  }
  void LookupKey(const std::string& key, LookupKeyCallback cb) override {
    store_->LookupKey(key, std::move(cb));
  }
  void UpdateKeyInl(const std::string& key, Value value, int64_t expected_version,
                    UpdateKeyCallback cb, CASMode mode) override {
    store_->UpdateKeyInl(key, std::move(value), expected_version, std::move(cb), mode);
  }
  void DeleteKey(const std::string& key, int64_t expected_version, DeleteKeyCallback cb) override {
    store_->DeleteKey(key, expected_version, std::move(cb));
  }
  int64_t WatchKey(const std::string& key, int64_t known_version, WatchKeyCallback cb,
                   bool notify_always) override {
    return store_->WatchKey(key, known_version, std::move(cb), notify_always);
  }
  void CancelWatchKey(int64_t watch_id) override { store_->CancelWatchKey(watch_id); }

 private:
  std::shared_ptr<StoreClient> store_;
};

}  // namespace velantra::tolvane::client::testing
