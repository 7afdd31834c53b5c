// Lets any number of local watchers of one key share one server watch: the
// first watcher sets it up, later ones are served from the newest value it
// delivered, every change is fanned out, and the server watch goes with
// the key's last watcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/client/client_interface.h"

namespace velantra::tolvane::client {

// How the manager sets up and cancels server watches.
class KeyWatchDedupManagerOwner {
 public:
  virtual void WatchKeyInl(const std::string& key, int64_t known_version, ClientInterface::WatchKeyCallback notify_cb,
                           bool always_notify, int64_t watch_id, std::function<void()> done_cb) = 0;
  virtual void CancelWatchKeyInl(int64_t watch_id) = 0;
  virtual ~KeyWatchDedupManagerOwner() = default;
};

class KeyWatchDedupManager {
 public:
  using Value = ClientInterface::Value;

  KeyWatchDedupManager(std::shared_ptr<thread::EventDriver> ed, KeyWatchDedupManagerOwner* owner);
  ~KeyWatchDedupManager();

  // `done_cb` runs once: after the server answered when this watcher sets
  // up the server watch, else once this watcher has been served or left
  // pending.
  void WatchKey(const std::string& key, int64_t known_version, ClientInterface::WatchKeyCallback notify_cb,
                bool always_notify, int64_t watch_id, std::function<void()> done_cb);
  void CancelWatchKey(int64_t watch_id);
  std::unordered_set<std::string> GetAllWatchedKeys();

 private:
  struct KeyWatchDedupState {
    int64_t server_watch_id = 0;
    std::unordered_map<int64_t, ClientInterface::WatchKeyCallback> watchers;
  };

  void PerformWatchKey(const std::string& key, int64_t known_version, bool always_notify, int64_t watch_id,
                       std::function<void()> done_cb);
  void PerformCancelWatch(const std::string& key, int64_t watch_id);
  void WatchKeyNotificationCb(const std::string& key, Value value, int64_t version);
  static Value Clone(const Value& v);

  thread::SpinLock lock_;
  std::unordered_map<std::string, KeyWatchDedupState> key_state_;
  std::unordered_map<int64_t, std::string> watch_id_to_key_;
  std::unordered_map<std::string, std::pair<int64_t, Value>> key_cache_;
  std::unordered_map<int64_t, std::pair<bool, int64_t>> pending_watches_;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<thread::EventDriver> ed_;
  thread::EventDriver::Component* component_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  KeyWatchDedupManagerOwner* owner_;
};

}  // namespace velantra::tolvane::client
