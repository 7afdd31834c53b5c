/*
 * Splits each watch and cancel into two halves. WatchKey and CancelWatchKey update the maps under
 * lock_ at once, then queue PerformWatchKey or PerformCancelWatch on runner_, which look at the
 * maps again because other calls may have come between. Server values enter through
 * WatchKeyNotificationCb, which refreshes the cache and fans them out. Watcher callbacks run with
 * lock_ held exclusively, so they should be short and not call back into the manager, while calls
 * to the owner are made with lock_ released.
 */
#include "tolvane/client/key_watch_dedup_manager.h"

#include <glog/logging.h>

#include <utility>
#include <vector>

namespace velantra::tolvane::client {

KeyWatchDedupManager::KeyWatchDedupManager(std::shared_ptr<thread::EventDriver> ed, KeyWatchDedupManagerOwner* owner)
    : ed_(std::move(ed)), owner_(owner) {
  component_ = ed_->CreateComponent(1, false, "", false);
  runner_ = thread::EventDriver::EncapsulateComponent(ed_, component_, true);
}

KeyWatchDedupManager::~KeyWatchDedupManager() {
  // The queued closures and the server callback capture this and are wrapped by callback_muter_,
  // so they have to be muted and waited for before the members go away.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Null stays null, so a notification without a value can be cached and delivered like others.
KeyWatchDedupManager::Value KeyWatchDedupManager::Clone(const Value& v) { return v ? v->MakeClone() : nullptr; }

void KeyWatchDedupManager::WatchKey(const std::string& key, int64_t known_version,
                                    ClientInterface::WatchKeyCallback notify_cb, bool always_notify, int64_t watch_id,
                                    std::function<void()> done_cb) {
  callback_muter_.Wrap(&notify_cb);
  lock_.ExclusiveAcquire();
  // An entry here means that the watcher has not had its first delivery decided. It keeps the
  // terms for that decision and is erased once it is made, or on cancel.
  pending_watches_[watch_id] = {always_notify, known_version};
  auto it = key_state_.find(key);
  if (it == key_state_.end()) {
    VLOG(1) << "Adding callback for request with watch id: " << watch_id;
    KeyWatchDedupState state;
    // The first watcher lends its id to the server watch. The id stays in use even after that
    // watcher is cancelled, as long as the key's state lives.
    state.server_watch_id = watch_id;
    state.watchers.emplace(watch_id, std::move(notify_cb));
    key_state_.emplace(key, std::move(state));
  } else {
    // Zero stands for unset, so a watch id must not be 0.
    CHECK_NE(it->second.server_watch_id, 0);
    it->second.watchers.emplace(watch_id, std::move(notify_cb));
  }
  watch_id_to_key_[watch_id] = key;
  lock_.Release();
  std::function<void()> perform = [this, key, known_version, always_notify, watch_id, done_cb = std::move(done_cb)] {
    PerformWatchKey(key, known_version, always_notify, watch_id, done_cb);
  };
  callback_muter_.Wrap(&perform);
  runner_->Add(std::move(perform));
}

void KeyWatchDedupManager::PerformWatchKey(const std::string& key, int64_t known_version, bool always_notify,
                                           int64_t watch_id, std::function<void()> done_cb) {
  lock_.SharedAcquire();
  auto it = key_state_.find(key);
  // The key's last watcher left before this ran. done_cb is still called, so the caller is not
  // left waiting.
  if (it == key_state_.end()) {
    lock_.Release();
    LOG(INFO) << " Watch is already cancelled for the key: " << key;
    if (done_cb) done_cb();
    return;
  }
  // Also true when this watcher was cancelled meanwhile but another one joined the key: the state
  // still carries this id, and the server watch is set up for the others.
  if (it->second.server_watch_id == watch_id) {
    lock_.Release();
    LOG(INFO) << " Registering watch with server for key: " << key << " Request id: " << watch_id;
    ClientInterface::WatchKeyCallback server_cb = [this, key](Value value, int64_t version) {
      WatchKeyNotificationCb(key, std::move(value), version);
    };
    callback_muter_.Wrap(&server_cb);
    // Forced, so the current value fills the cache; each watcher's own
    // known version is applied when it is fanned out.
    owner_->WatchKeyInl(key, known_version, std::move(server_cb), true, watch_id, std::move(done_cb));
    return;
  }
  // The key may live on through other watchers although this one was cancelled.
  const bool live = watch_id_to_key_.count(watch_id);
  lock_.Release();
  if (live) {
    lock_.ExclusiveAcquire();
    auto cached = key_cache_.find(key);
    // lock_ was free for a moment, so the maps are read afresh. A missing pending entry means that
    // a notification already settled this watcher or that it was cancelled, and then nothing is
    // delivered from the cache.
    auto pending = pending_watches_.find(watch_id);
    // With version 5 cached, a watcher that knows 5 gets nothing unless always_notify is set; it
    // stays pending and receives version 6 when that arrives.
    if (cached != key_cache_.end() && pending != pending_watches_.end() &&
        (always_notify || cached->second.first > known_version)) {
      auto& watchers = key_state_.at(key).watchers;
      auto w = watchers.find(watch_id);
      CHECK(w != watchers.end());
      LOG(INFO) << " Delivering cached watch key notification for key: " << key << " watch id: " << watch_id;
      w->second(Clone(cached->second.second), cached->second.first);
      pending_watches_.erase(pending);
    }
    lock_.Release();
  }
  if (done_cb) done_cb();
}

void KeyWatchDedupManager::WatchKeyNotificationCb(const std::string& key, Value value, int64_t version) {
  lock_.ExclusiveAcquire();
  auto cached = key_cache_.find(key);
  // Equal versions are dropped too: with 6 cached, another 6 is not fanned out.
  if (cached != key_cache_.end() && cached->second.first >= version) {
    VLOG(1) << key << " current version:" << cached->second.first << " is newer than the incoming version: " << version
            << ". Not delivering notifications.";
    lock_.Release();
    return;
  }
  auto it = key_state_.find(key);
  if (it == key_state_.end()) {
    LOG(WARNING) << " No Watch present for key. key: " << key;
    lock_.Release();
    return;
  }
  key_cache_[key] = {version, Clone(value)};
  for (auto& [id, cb] : it->second.watchers) {
    auto pending = pending_watches_.find(id);
    if (pending != pending_watches_.end()) {
      // Copies both fields, because the erase on the next line invalidates the iterator.
      const auto [always_notify, known_version] = pending->second;
      pending_watches_.erase(pending);
      // The known version filters only the first notification. A watcher that knows 5 skips a
      // forced answer at 5, then gets 6 without a test.
      if (!always_notify && known_version >= version) continue;
    }
    cb(value, version);
  }
  lock_.Release();
}

// Watcher callbacks run only under lock_ and only while registered, so once this returns the
// watcher's callback is neither running nor called again.
void KeyWatchDedupManager::CancelWatchKey(int64_t watch_id) {
  lock_.ExclusiveAcquire();
  auto k = watch_id_to_key_.find(watch_id);
  if (k == watch_id_to_key_.end()) {
    lock_.Release();
    LOG(WARNING) << " Request Id: " << watch_id << " is already cancelled.";
    return;
  }
  const std::string key = k->second;
  auto& state = key_state_.at(key);
  CHECK_EQ(state.watchers.count(watch_id), 1u);
  state.watchers.erase(watch_id);
  watch_id_to_key_.erase(k);
  pending_watches_.erase(watch_id);
  const bool last = state.watchers.empty();
  lock_.Release();
  // The emptied state stays in key_state_ until the queued cancel runs, so a watcher that joins in
  // between takes over the existing server watch.
  if (!last) return;
  std::function<void()> cancel = [this, key, watch_id] { PerformCancelWatch(key, watch_id); };
  callback_muter_.Wrap(&cancel);
  runner_->Add(std::move(cancel));
}

void KeyWatchDedupManager::PerformCancelWatch(const std::string& key, int64_t watch_id) {
  lock_.ExclusiveAcquire();
  auto it = key_state_.find(key);
  if (it == key_state_.end()) {
    lock_.Release();
    LOG(WARNING) << " Watch is already cancelled with server for key: " << key;
    return;
  }
  if (!it->second.watchers.empty()) {
    lock_.Release();
    LOG(WARNING) << " There are watchers present for key" << key << " Not cancelling watch with server.";
    return;
  }
  const int64_t server_watch_id = it->second.server_watch_id;
  CHECK_NE(server_watch_id, 0);
  key_state_.erase(it);
  // Goes together with the key's state; a leftover version would make a later watch of the key
  // drop an answer with that same version.
  key_cache_.erase(key);
  lock_.Release();
  LOG(INFO) << " Cancelling watch with server for key: " << key << " Server watch id: " << server_watch_id
            << " Requested cancel watch id: " << watch_id;
  owner_->CancelWatchKeyInl(server_watch_id);
}

// May include a key whose last watcher has left but whose queued cancel has not run yet.
std::unordered_set<std::string> KeyWatchDedupManager::GetAllWatchedKeys() {
  std::unordered_set<std::string> keys;
  lock_.SharedAcquire();
  for (const auto& [key, state] : key_state_) keys.insert(key);
  lock_.Release();
  return keys;
}

}  // namespace velantra::tolvane::client
