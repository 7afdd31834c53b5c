// A ClientInterface whose keys live in a map and whose answers come inline
// (or, with defer_answers, when the test runs them), for tests of code built
// over the interface. Keys, watches and session health are kept; other
// requests do nothing.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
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

  int64_t session_id = 1;
  SessionIdSet healthy_sessions{1};
  std::vector<int64_t> closed_sessions;

  // Runs queued answers until none is left (answers may queue more).
  int RunPending() {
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
    closed_sessions.push_back(id);
    healthy_sessions.erase(id);
    if (done_cb) Answer(std::move(done_cb));
  }
  void FindHealthySessions(SessionIdSet session_ids, FindHealthySessionsCallback result_cb) override {
    SessionIdSet healthy;
    for (int64_t id : session_ids) {
      if (healthy_sessions.count(id)) healthy.insert(id);
    }
    Answer([result_cb = std::move(result_cb), healthy = std::move(healthy)] { result_cb(Error::kNoError, healthy); });
  }
  void LookupKey(const std::string& key, LookupKeyCallback done_cb) override {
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
    ++updates;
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
  void CancelWatchKey(int64_t watch_id) override { watches_.erase(watch_id); }
  size_t num_watches() const { return watches_.size(); }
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

}  // namespace velantra::tolvane::client::testing
