// Test helpers for the coordination database: a serial runner on a real
// event driver, and a model that produces random batches of changes that
// keep every cross-record invariant (sessions, key and lock watchers, lock
// queues, liveness registrations, shared notifications and their reference
// counts), together with the state they should leave behind.
#pragma once

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "open_util/storage/WAL_filesystem.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server::testing {

// A concurrency-1 component of a two-thread event driver.
class SerialRunner {
 public:
  // The driver gets two threads, while the component made on it in the next statement admits one
  // closure at a time, so closures on runner() don't overlap.
  SerialRunner() : ed_(std::make_shared<thread::EventDriver>(2, "db_test")) {
    runner_ = thread::EventDriver::EncapsulateComponent(
        ed_, ed_->CreateComponent(1, false, std::string(), false), true);
  }
  ~SerialRunner() {
    runner_.reset();
    ed_->Shutdown();
  }

  const std::shared_ptr<thread::ClosureRunner>& runner() const { return runner_; }
  const std::shared_ptr<thread::EventDriver>& event_driver() const { return ed_; }

  // Runs fn on the runner and waits for it.
  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // The promise and fn live in this stack frame and the closure refers to them by reference,
    // which holds because the call blocks until the result is set. Don't call it from a closure on
    // the same runner: with concurrency 1 the inner closure could not start and the wait would not
    // end.
    std::promise<R> result;
    runner_->Add([&] {
      if constexpr (std::is_void_v<R>) {
        fn();
        result.set_value();
      } else {
        result.set_value(fn());
      }
    });
    return result.get_future().get();
  }

  // Waits until everything queued before the call has run.
  void Drain() {
    // The empty closure lines up behind the earlier ones, so its completion marks theirs. Work
    // that those closures queue later may land behind it and is not waited for. Run's rule about
    // calling from the runner applies here too.
    Run([] {});
  }

 private:
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ClosureRunner> runner_;
};

// In a batch from ConsistentModel a key sits in updated or in deleted, not in both, so the order
// in which the two parts are applied makes no difference.
struct Batch {
  Db::UpdateMap updated;
  Db::DeleteSet deleted;
};

// Random batches of consistent changes; state() is what a database that
// applied every batch so far must hold.
class ConsistentModel {
 public:
  using RR = SessionRecord::RegisteredRequest;

  // num_names must be above zero, as it is used as a modulus. A small value makes operations meet
  // on the same keys, locks and namespaces more often, which is what builds watcher lists and lock
  // queues.
  explicit ConsistentModel(uint32_t seed, int num_names = 12) : rng_(seed), num_names_(num_names) {}

  // Runs one to three random operations, which change state_ and batch_ together through Put and
  // Del. A batch may hold several changes to one key; the last one wins.
  Batch Next() {
    batch_ = Batch();
    const int ops = 1 + Uniform(3);
    for (int ii = 0; ii < ops; ++ii) RandomOp();
    // Operations can return without a change, for example when no session is live. WriteKey stores
    // a record whatever the state, so the batch handed out is not empty.
    if (batch_.updated.empty() && batch_.deleted.empty()) WriteKey(Name("k"));
    return std::move(batch_);
  }

  const std::map<std::string, DbValue>& state() const { return state_; }
  // The order is that of the database keys as text, not of the ids: session 10 comes before
  // session 2. Sort both sides before comparing with a list ordered otherwise.
  std::vector<SessionRecord> Sessions() const {
    std::vector<SessionRecord> out;
    for (const auto& [key, value] : state_) {
      if (value.has_session_record()) out.push_back(value.session_record());
    }
    return out;
  }

 private:
  // Yields 0 to n - 1, and n must be positive. Taking the engine's output modulo n keeps the draws
  // tied to the seed, without a library distribution whose results may differ between
  // implementations.
  int Uniform(int n) { return static_cast<int>(rng_() % n); }
  std::string Name(const char* prefix) { return prefix + std::to_string(Uniform(num_names_)); }
  bool Has(const std::string& key) const { return state_.count(key) > 0; }
  // Hands out a copy, so an edit counts once it is passed to Put. A missing key gives an empty
  // DbValue, whose has_ checks callers use to tell a new record from a stored one.
  DbValue Get(const std::string& key) const {
    auto it = state_.find(key);
    return it == state_.end() ? DbValue() : it->second;
  }
  // Changes state_ and batch_ in one step, so the two can't drift apart. Erasing the key from
  // deleted matters when an earlier operation of the same batch dropped it and this one brings it
  // back.
  void Put(const std::string& key, const DbValue& value) {
    state_[key] = value;
    batch_.deleted.erase(key);
    batch_.updated[key] = std::make_shared<const DbValue>(value);
  }
  // The key enters deleted even if it was created earlier in the same batch, so a batch may delete
  // a key that the database has not seen. A database under test has to accept that.
  void Del(const std::string& key) {
    state_.erase(key);
    batch_.updated.erase(key);
    batch_.deleted.insert(key);
  }
  // Returns -1 when no session is live. Real ids start at 1, so callers test for a negative value
  // and give up before changing anything.
  int64_t RandomSession() {
    if (sessions_.empty()) return -1;
    auto it = sessions_.begin();
    std::advance(it, Uniform(static_cast<int>(sessions_.size())));
    return *it;
  }
  DbValue Session(int64_t id) { return Get(DbUtils::GetDbKeyForSessionRecord(id)); }
  // The database key comes from the id inside the record, so session_id must be set before the
  // call.
  void PutSession(const DbValue& v) {
    Put(DbUtils::GetDbKeyForSessionRecord(v.session_record().session_id()), v);
  }
  // Records on the session what it owns elsewhere. Expire walks these entries to undo them, so
  // each watcher, lock request or registration needs a matching resource with the same name and
  // id.
  void AddResource(DbValue* session, RR::Type type, const std::string& name, int64_t request_id) {
    auto* r = session->mutable_session_record()->add_resources();
    r->set_type(type);
    r->set_entity_name(name);
    r->set_request_id(request_id);
  }

  void RandomOp() {
    // The number of case labels is the weight out of 16: writes have 3, new sessions and expiries
    // 2 each, and the default is reached by the value 15 alone.
    switch (Uniform(16)) {
      case 0:
      case 1:
        NewSession();
        break;
      case 2:
      case 3:
      case 4:
        WriteKey(Name("k"));
        break;
      case 5:
        ClearOrDropKey(Name("k"));
        break;
      case 6:
        WatchKey();
        break;
      case 7:
      case 8:
        AcquireLock();
        break;
      case 9:
        WatchLock();
        break;
      case 10:
        RegisterLiveness();
        break;
      case 11:
        Notify();
        break;
      case 12:
        Ack();
        break;
      case 13:
      case 14:
        Expire();
        break;
      default:
        Misc();
    }
  }

  void NewSession() {
    const int64_t id = next_session_++;
    DbValue gen;
    // The generator holds the last id given out, not the next one: after session 3 is created it
    // reads 3. It is stored in the same batch as the session.
    gen.set_session_id_generator(id);
    Put(DbUtils::GetDbKeyForSessionIdGenerator(), gen);
    DbValue v;
    auto* s = v.mutable_session_record();
    s->set_session_id(id);
    s->set_expiration_time_msec(1000000 + id);
    s->set_highest_notification_id(0);
    s->set_client_name("client" + std::to_string(id));
    s->set_creation_time_msecs(id);
    PutSession(v);
    sessions_.insert(id);
  }

  void WriteKey(const std::string& name) {
    const std::string key = DbUtils::GetDbKeyForKeyRecord(name);
    DbValue v = Get(key);
    auto* k = v.mutable_key_record();
    k->set_key(name);
    k->set_version(k->version() + 1);
    // One draw in four allows up to 2999 bytes and the others up to 39, which mixes large records
    // with small ones. The length may be zero, giving a key that is set to an empty value.
    std::string data(Uniform(4) == 0 ? Uniform(3000) : Uniform(40), 'a' + Uniform(26));
    k->set_value(data);
    Put(key, v);
  }

  void ClearOrDropKey(const std::string& name) {
    const std::string key = DbUtils::GetDbKeyForKeyRecord(name);
    if (!Has(key)) return;
    DbValue v = Get(key);
    // A watched key must stay, because its watchers' sessions still list it as a resource and
    // Expire would fail to find the entry. Such a key falls through to the clearing below, which
    // keeps the watchers and still raises the version.
    if (v.key_record().watchers_size() == 0 && Uniform(2) == 0) {
      Del(key);
      return;
    }
    v.mutable_key_record()->set_version(v.key_record().version() + 1);
    v.mutable_key_record()->clear_value();
    Put(key, v);
  }

  void WatchKey() {
    const int64_t sid = RandomSession();
    if (sid < 0) return;
    const std::string name = Name("k");
    const std::string key = DbUtils::GetDbKeyForKeyRecord(name);
    DbValue k = Get(key);
    if (!k.has_key_record()) {
      k.mutable_key_record()->set_key(name);
      // A watched key that was not written yet gets version -1, so the first WriteKey brings it to
      // 0.
      k.mutable_key_record()->set_version(-1);
    }
    const int64_t rid = next_request_++;
    auto* w = k.mutable_key_record()->add_watchers();
    w->set_session_id(sid);
    w->set_request_id(rid);
    Put(key, k);
    // The watcher on the key and the resource on the session are two halves of one fact and carry
    // the same request id. Storing one without the other would break the invariant that Expire
    // relies on.
    DbValue s = Session(sid);
    AddResource(&s, RR::kKeyWatch, name, rid);
    PutSession(s);
  }

  // Builds the record without storing it; the caller adds a requester or watcher and then calls
  // Put. A new lock continues from the saved sequencer generator, or from -1 if there is none, so
  // sequencers don't restart when a lock name is dropped and used again.
  DbValue LockOrNew(const std::string& name) {
    DbValue l = Get(DbUtils::GetDbKeyForLockRecord(name));
    if (!l.has_lock_record()) {
      l.mutable_lock_record()->set_lock_name(name);
      const DbValue gen = Get(DbUtils::GetDbKeyForNewLockSequencerGenerator());
      l.mutable_lock_record()->set_sequencer(gen.has_newlock_sequencer_generator()
                                                 ? gen.newlock_sequencer_generator()
                                                 : -1);
    }
    return l;
  }

  void AcquireLock() {
    const int64_t sid = RandomSession();
    if (sid < 0) return;
    const std::string name = Name("l");
    DbValue l = LockOrNew(name);
    auto* lock = l.mutable_lock_record();
    const int64_t rid = next_request_++;
    auto* r = lock->add_requesters();
    r->set_session_id(sid);
    r->set_request_id(rid);
    r->set_constituent_id(sid);
    r->set_is_exclusive(true);
    r->set_is_force(false);
    // The front of the queue is the holder, so a request is held at once just when it is the sole
    // entry. Each grant raises the sequencer: a new lock starting at -1 gets 0 for its first
    // holder, while a second requester waits and leaves it at 0.
    r->set_is_held(lock->requesters_size() == 1);
    if (r->is_held()) lock->set_sequencer(lock->sequencer() + 1);
    Put(DbUtils::GetDbKeyForLockRecord(name), l);
    DbValue s = Session(sid);
    AddResource(&s, RR::kLockRequest, name, rid);
    PutSession(s);
  }

  void WatchLock() {
    const int64_t sid = RandomSession();
    if (sid < 0) return;
    const std::string name = Name("l");
    DbValue l = LockOrNew(name);
    const int64_t rid = next_request_++;
    auto* w = l.mutable_lock_record()->add_watchers();
    w->set_session_id(sid);
    w->set_request_id(rid);
    // A lock record may exist with watchers and no requester. Its sequencer then stays at the
    // starting value until someone acquires the lock.
    Put(DbUtils::GetDbKeyForLockRecord(name), l);
    DbValue s = Session(sid);
    AddResource(&s, RR::kLockWatch, name, rid);
    PutSession(s);
  }

  void RegisterLiveness() {
    const int64_t sid = RandomSession();
    if (sid < 0) return;
    const std::string ns = Name("n");
    // With the default of 12 names the ids run from 100 to 111, few enough for repeated
    // registrations to come up.
    const int64_t cid = 100 + Uniform(num_names_);
    const std::string key = DbUtils::GetDbKeyForNamespaceRecord(ns);
    DbValue n = Get(key);
    n.mutable_name_space_record()->set_name_space(ns);
    for (const auto& c : n.name_space_record().registered_constituents()) {
      // A constituent is registered at most once per namespace. Leaving here drops the local copy
      // before any Put, so neither state_ nor the batch changes.
      if (c.constituent_id() == cid) return;
    }
    auto* c = n.mutable_name_space_record()->add_registered_constituents();
    c->set_constituent_id(cid);
    c->set_session_id(sid);
    const std::string stats_key = DbUtils::GetDbKeyForConstituentRecord(ns, cid);
    if (Uniform(2) == 0) {
      DbValue stats;
      stats.mutable_constituent_stats_record()->set_constituent_id(cid);
      stats.mutable_constituent_stats_record()->set_last_known_session_id(sid);
      // The namespace counter goes up just when a new stats record appears. Expire lowers it when
      // it deletes one, so the two places must be changed together.
      if (!Has(stats_key)) {
        auto* nr = n.mutable_name_space_record();
        nr->set_num_recently_seen_unique_constituents(nr->num_recently_seen_unique_constituents() +
                                                      1);
      }
      Put(stats_key, stats);
    } else if (Has(stats_key)) {
      DbValue stats = Get(stats_key);
      stats.mutable_constituent_stats_record()->set_last_known_session_id(sid);
      Put(stats_key, stats);
    }
    Put(key, n);
    DbValue s = Session(sid);
    // For this resource type the request id field carries the constituent id, and Expire reads it
    // back that way.
    AddResource(&s, RR::kLivenessRegistration, ns, cid);
    PutSession(s);
  }

  void Notify() {
    if (sessions_.empty()) return;
    // A set, so that a session drawn twice gets one queue entry. Drawing sessions 2, 5 and 2
    // leaves two targets and a ref_count of 2, equal to the number of entries that refer to the
    // notification.
    std::set<int64_t> targets;
    for (int ii = 1 + Uniform(3); ii > 0; --ii) targets.insert(RandomSession());
    const int64_t id = next_notification_++;
    DbValue gen;
    gen.set_active_notification_record_id_generator(id);
    Put(DbUtils::GetDbKeyForActiveNotificationRecordIdGenerator(), gen);
    DbValue a;
    auto* rec = a.mutable_active_notification_record();
    rec->set_id(id);
    auto* kw = rec->mutable_client_notification()->mutable_key_watch_notification();
    kw->set_key(Name("k"));
    kw->set_version(id);
    rec->set_ref_count(static_cast<int32_t>(targets.size()));
    Put(DbUtils::GetDbKeyForActiveNotificationRecord(id), a);
    for (int64_t sid : targets) {
      DbValue s = Session(sid);
      auto* sr = s.mutable_session_record();
      auto* q = sr->add_unacked_queued_notification_vec();
      q->set_active_notification_record_id(id);
      // Local ids count up by one within each session, independent of the shared record id. With
      // the highest at 4 the new entry gets 5, and the highest becomes 5 as well.
      q->set_session_local_id(sr->highest_notification_id() + 1);
      q->set_request_id(next_request_++);
      sr->set_highest_notification_id(sr->highest_notification_id() + 1);
      PutSession(s);
    }
  }

  // Gives up one reference, called once for each queue entry removed. With a count of 2 the record
  // is stored again with 1; the next call reaches 0 and deletes it. A missing record means the
  // model lost count, so the CHECK aborts.
  void Unref(int64_t active_id) {
    const std::string key = DbUtils::GetDbKeyForActiveNotificationRecord(active_id);
    DbValue a = Get(key);
    CHECK(a.has_active_notification_record()) << key;
    const int32_t refs = a.active_notification_record().ref_count() - 1;
    if (refs == 0) {
      Del(key);
    } else {
      a.mutable_active_notification_record()->set_ref_count(refs);
      Put(key, a);
    }
  }

  void Ack() {
    const int64_t sid = RandomSession();
    if (sid < 0) return;
    DbValue s = Session(sid);
    auto* queue = s.mutable_session_record()->mutable_unacked_queued_notification_vec();
    if (queue->empty()) return;
    // The front entry is the oldest one. Both of its ids are read before the erase, since
    // afterwards index 0 names the next entry or nothing.
    const int64_t active_id = queue->Get(0).active_notification_record_id();
    s.mutable_session_record()->set_highest_notification_id_sent_to_client(
        queue->Get(0).session_local_id());
    queue->erase(queue->begin());
    PutSession(s);
    Unref(active_id);
  }

  template <typename List>
  static void RemoveEntry(List* list, int64_t sid, int64_t rid) {
    // Both ids must match, as one session can have several entries in the same list. Not finding
    // the pair means that the session's resources and the record disagree, which ends the test
    // run.
    for (int ii = 0; ii < list->size(); ++ii) {
      if (list->Get(ii).session_id() == sid && list->Get(ii).request_id() == rid) {
        list->erase(list->begin() + ii);
        return;
      }
    }
    LOG(FATAL) << "model lost (" << sid << ", " << rid << ")";
  }

  void Expire() {
    const int64_t sid = RandomSession();
    if (sid < 0) return;
    // Works from a copy of the session, while the records it refers to are read again from state_
    // for each resource. That matters when one record is listed more than once: the second pass
    // has to see what the first one changed.
    const SessionRecord session = Session(sid).session_record();
    for (const auto& r : session.resources()) {
      switch (r.type()) {
        case RR::kKeyWatch: {
          const std::string key = DbUtils::GetDbKeyForKeyRecord(r.entity_name());
          DbValue k = Get(key);
          RemoveEntry(k.mutable_key_record()->mutable_watchers(), sid, r.request_id());
          Put(key, k);
          break;
        }
        case RR::kLockWatch:
        case RR::kLockRequest: {
          const std::string key = DbUtils::GetDbKeyForLockRecord(r.entity_name());
          DbValue l = Get(key);
          auto* lock = l.mutable_lock_record();
          if (r.type() == RR::kLockWatch) {
            RemoveEntry(lock->mutable_watchers(), sid, r.request_id());
          } else {
            // Must be settled before the removal, which shifts the queue. Say session 2 holds a
            // lock with request 7 and waits with 8: removing 7 grants the lock to 8 and raises the
            // sequencer, then removing 8 passes it to the next requester and raises it again.
            const bool held_front = lock->requesters(0).session_id() == sid &&
                                    lock->requesters(0).request_id() == r.request_id();
            RemoveEntry(lock->mutable_requesters(), sid, r.request_id());
            if (held_front && lock->requesters_size() > 0) {
              lock->mutable_requesters(0)->set_is_held(true);
              lock->set_sequencer(lock->sequencer() + 1);
            }
          }
          if (lock->requesters_size() == 0 && lock->watchers_size() == 0) {
            const std::string gen_key = DbUtils::GetDbKeyForNewLockSequencerGenerator();
            DbValue gen = Get(gen_key);
            // The generator keeps the highest sequencer of the locks dropped so far. With the
            // generator at 3, dropping a lock at 5 moves it to 5, and dropping one at 4 later
            // leaves it there.
            if (!gen.has_newlock_sequencer_generator() ||
                gen.newlock_sequencer_generator() < lock->sequencer()) {
              gen.set_newlock_sequencer_generator(lock->sequencer());
              Put(gen_key, gen);
            }
            Del(key);
          } else {
            Put(key, l);
          }
          break;
        }
        // No operation of this model registers a liveness watch, so there is nothing to undo.
        case RR::kLivenessWatch:
          break;
        case RR::kLivenessRegistration: {
          const std::string key = DbUtils::GetDbKeyForNamespaceRecord(r.entity_name());
          DbValue n = Get(key);
          auto* list = n.mutable_name_space_record()->mutable_registered_constituents();
          for (int ii = 0; ii < list->size(); ++ii) {
            if (list->Get(ii).constituent_id() == r.request_id()) {
              list->erase(list->begin() + ii);
              // Leaves the search loop, not the switch; the stats record below still has to be
              // handled.
              break;
            }
          }
          const std::string stats_key =
              DbUtils::GetDbKeyForConstituentRecord(r.entity_name(), r.request_id());
          if (Has(stats_key)) {
            Del(stats_key);
            auto* nr = n.mutable_name_space_record();
            nr->set_num_recently_seen_unique_constituents(
                std::max<int64_t>(0, nr->num_recently_seen_unique_constituents() - 1));
          }
          // Unlike a lock, the namespace record stays when its last constituent is gone.
          Put(key, n);
          break;
        }
      }
    }
    // Notifications still queued lose their reference here, just as if the session had
    // acknowledged them. Without this their ref_count would stay too high and the records would
    // remain in state_.
    for (const auto& q : session.unacked_queued_notification_vec()) {
      Unref(q.active_notification_record_id());
    }
    Del(DbUtils::GetDbKeyForSessionRecord(sid));
    sessions_.erase(sid);
  }

  void Misc() {
    DbValue v;
    switch (Uniform(4)) {
      case 0: {
        // Adds one to four clocks: a draw of 2 gives constituents 2, 1 and 0. Since v starts
        // empty, the new record replaces the old one instead of merging with it.
        for (int ii = Uniform(4); ii >= 0; --ii) {
          auto* c = v.mutable_op_clock_record()->add_op_clocks();
          c->set_constituent_id(ii);
          c->set_incarnation_id(1);
          c->set_operation_id(Uniform(1000));
        }
        Put(DbUtils::GetDbKeyForOpClockRecord(), v);
        break;
      }
      case 1:
        v.mutable_data_format_record()->set_use_refcounted_notifications(true);
        Put(DbUtils::GetDbKeyForDataFormatRecord(), v);
        break;
      case 2:
        v.set_incarnation_id_generator(1 + Uniform(5));
        Put(DbUtils::GetDbKeyForIncarnationIdGenerator(), v);
        break;
      default:
        // The duration is 60, 120 or 180 and is part of the key, so at most three of these records
        // exist side by side.
        v.mutable_op_clock_bucket_cache_record()->set_duration_secs(60 * (1 + Uniform(3)));
        Put(DbUtils::GetDbKeyForOpClockBucketCacheRecord(
                v.op_clock_bucket_cache_record().duration_secs()),
            v);
    }
  }

  std::mt19937 rng_;
  const int num_names_;
  std::map<std::string, DbValue> state_;
  // Ids of the live sessions, kept in step with the session records in state_ by NewSession and
  // Expire.
  std::set<int64_t> sessions_;
  int64_t next_session_ = 1;
  // One counter serves watches, lock requests and queued notifications, so the request ids it
  // gives out don't repeat across them.
  int64_t next_request_ = 1;
  int64_t next_notification_ = 1;
  Batch batch_;
};

// Every key and value of the database, ordered.
inline std::map<std::string, DbValue> Contents(const Db& db) {
  std::map<std::string, DbValue> out;
  // Merges the shards into one map of the same type as ConsistentModel::state(), so the two can be
  // compared entry by entry.
  for (const auto& shard : db.shards()) {
    for (const auto& [key, value] : shard) out[key] = value;
  }
  return out;
}


// A Db over a write-ahead log in a directory, on its own serial runner.
// The constructor waits until recovery is done.
class DbOnDisk {
 public:
  explicit DbOnDisk(const std::string& dir,
                    storage::WALFilesystem::Params store_params = storage::WALFilesystem::Params()) {
    store_ = std::make_shared<storage::WALFilesystem>(dir, store_params);
    wal_ = std::make_shared<storage::WriteAheadLog>(store_, storage::WriteAheadLog::Params());
    std::promise<void> recovered;
    // Db is built on its own runner. The wait for recovery stands outside this closure so that the
    // runner is free for whatever Db queues on it meanwhile.
    runner_.Run([&] {
      db_ = std::make_shared<Db>(runner_.event_driver(), runner_.runner(), wal_,
                                 [this, &recovered](std::vector<SessionRecord> sessions) {
                                   // Stored before the promise is set, so the constructor's thread
                                   // sees the full list once its wait returns. The callback refers
                                   // to a local promise and must fire once, before the constructor
                                   // ends.
                                   sessions_ = std::move(sessions);
                                   recovered.set_value();
                                 });
    });
    recovered.get_future().wait();
  }
  ~DbOnDisk() {
    // Releases Db on the runner, behind the updates already queued there, and then the log and the
    // store in reverse order of creation. The runner is the first member, so it is destroyed last.
    runner_.Run([this] { db_.reset(); });
    wal_.reset();
    store_.reset();
  }

  // Queues the batch on the runner; acked() counts the completions.
  void UpdateAsync(const Batch& batch) {
    // Copies the batch, so the caller may reuse its own at once; the values are shared and const.
    // The completion captures this, so the object must outlive the updates still waiting for their
    // acknowledgement.
    auto shared = std::make_shared<Batch>(batch);
    runner_.runner()->Add([this, shared] {
      db_->Update(shared->updated, shared->deleted, [this] {
        const int64_t n = acked_.fetch_add(1) + 1;
        if (on_ack_) on_ack_(n);
      });
    });
  }
  // Waits (at most timeout_secs) until n updates are acknowledged.
  bool WaitForAcked(int64_t n, int timeout_secs = 60) {
    // n is a total since construction, not a number of further updates. The loop sleeps a
    // millisecond per turn, and the last load decides the result, so an acknowledgement during the
    // final sleep still counts.
    for (int ii = 0; ii < timeout_secs * 1000 && acked_.load() < n; ++ii) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return acked_.load() >= n;
  }
  std::map<std::string, DbValue> Contents() {
    // Reads the shards on the runner, where updates are applied, so no update runs in the middle
    // of the copy. Don't call it from the runner itself.
    return runner_.Run([this] { return testing::Contents(*db_); });
  }

  // Called with the number acknowledged so far, on the log's thread.
  void set_on_ack(std::function<void(int64_t)> on_ack) { on_ack_ = std::move(on_ack); }
  SerialRunner& runner() { return runner_; }
  Db* db() { return db_.get(); }
  int64_t acked() const { return acked_.load(); }
  const std::vector<SessionRecord>& recovered_sessions() const { return sessions_; }

 private:
  SerialRunner runner_;
  std::shared_ptr<storage::WALFilesystem> store_;
  std::shared_ptr<storage::WriteAheadLog> wal_;
  std::shared_ptr<Db> db_;
  std::vector<SessionRecord> sessions_;
  std::atomic<int64_t> acked_{0};
  // Read by completions without a lock, so set it before the first UpdateAsync.
  std::function<void(int64_t)> on_ack_;
};

}  // namespace velantra::tolvane::server::testing
