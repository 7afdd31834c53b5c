// A ClientInterface whose keys live in a map and whose answers come inline,
// for tests of code built over the interface's defaults. Requests other
// than keys do nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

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
  int lookups = 0;
  int updates = 0;
  // Changes the key behind the writer's back once, before the next update.
  std::function<void()> before_update;

  int64_t SessionId() const override { return 1; }
  void GracefulExit() override {}
  void CloseSession(int64_t, DoneCallback) override {}
  void FindHealthySessions(SessionIdSet, FindHealthySessionsCallback) override {}
  void LookupKey(const std::string& key, LookupKeyCallback done_cb) override {
    ++lookups;
    auto it = keys.find(key);
    if (it == keys.end()) {
      done_cb(Error::kNonExistent, nullptr, -1);
    } else {
      done_cb(Error::kNoError, it->second.value, it->second.version);
    }
  }
  void UpdateKeyInl(const std::string& key, Value value, int64_t expected_version, UpdateKeyCallback done_cb,
                    CASMode) override {
    ++updates;
    if (auto hook = std::exchange(before_update, nullptr)) hook();
    auto it = keys.find(key);
    const int64_t current = it == keys.end() ? -1 : it->second.version;
    if (current != expected_version) {
      done_cb(Error::kStale);
      return;
    }
    keys[key] = Entry{value, expected_version + 1};
    done_cb(Error::kNoError);
  }
  void DeleteKey(const std::string&, int64_t, DeleteKeyCallback) override {}
  int64_t WatchKey(const std::string&, int64_t, WatchKeyCallback, bool) override { return 1; }
  void CancelWatchKey(int64_t) override {}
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
};

}  // namespace velantra::tolvane::client::testing
