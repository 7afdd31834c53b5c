// A Paxos replica for tests of what sits on it: an in-memory log of chosen
// values whose completions run on threads of its own, after a delay or when
// a test releases them. Knobs: a local acceptor that lags the global log
// (and catches up after a number of range queries), instances that read as
// missing, and garbage collection that refuses what the real acceptors
// refuse. Every call is recorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <glog/logging.h>

#include "open_util/thread/event_driver.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"

namespace velantra::tolvane::server_paxos::testing {

class FakePaxosController : public PaxosControllerInterface {
 public:
  struct Submitted {
    int64_t instance;
    std::shared_ptr<const PaxosValue> value;
  };

  FakePaxosController() : ed_(std::make_shared<thread::EventDriver>(2, "fake_paxos")) {}
  ~FakePaxosController() override { ed_->Shutdown(); }

  // As the real controller: a bad value stops the process, a good one is
  // chosen at the next instance and reported once.
  void Submit(std::shared_ptr<const PaxosValue> value, std::function<void(int64_t)> done) override {
    CHECK(value && value->header && value->client_value);
    CHECK_EQ(value->header->value_type(), PaxosValueHeader::kClientValue);
    CHECK(value->header->has_client_value_type());
    if (value->header->client_value_type() == PaxosValueHeader::kFinalizeCheckpointRecord) {
      CHECK_GE(value->header->start_checkpoint_instance(), 0);
    }
    std::function<void()> complete;
    {
      std::lock_guard<std::mutex> l(mu_);
      const int64_t instance = AppendLocked(value);
      submitted_.push_back({instance, value});
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      complete = [this, done = std::move(done), instance] {
        {
          std::lock_guard<std::mutex> l(mu_);
          --in_flight_;
        }
        done(instance);
      };
      if (hold_) {
        held_.push_back(std::move(complete));
        return;
      }
    }
    ed_->Add(std::move(complete), delay_ms.load());
  }

  void GarbageCollect(int64_t instance) override {
    std::lock_guard<std::mutex> l(mu_);
    gc_calls_.push_back(instance);
    const auto [finalize, start] = LatestCheckpointLocked(GlobalMaxLocked());
    if (log_.empty() || finalize < 0 || instance >= start) return;  // refused
    log_.erase(log_.begin(), log_.upper_bound(instance));
  }

  void GetChosenInstanceRange(
      std::function<void(std::shared_ptr<const InstanceRange>)> done) override {
    auto range = std::make_shared<InstanceRange>();
    {
      std::lock_guard<std::mutex> l(mu_);
      if (++range_queries_ >= catch_up_after_queries_ && catch_up_after_queries_ > 0) {
        local_lag_ = 0;
      }
      const int64_t max = LocalMaxLocked();
      if (!log_.empty() && max >= log_.begin()->first) {
        range->set_min_chosen_instance(log_.begin()->first);
        range->set_max_chosen_instance(max);
        const auto [finalize, start] = LatestCheckpointLocked(max);
        range->set_finalize_checkpoint(finalize);
        range->set_start_checkpoint(start);
      }
    }
    ed_->Add([done = std::move(done), range] { done(range); });
  }

  void ReadChosenRecord(int64_t instance,
                        std::function<void(std::shared_ptr<const PaxosValue>)> done) override {
    std::shared_ptr<const PaxosValue> value;
    {
      std::lock_guard<std::mutex> l(mu_);
      ++reads_;
      auto it = log_.find(instance);
      if (it != log_.end() && instance <= LocalMaxLocked() && !missing_.count(instance)) {
        value = it->second;
      }
    }
    ed_->Add([done = std::move(done), value] { done(value); });
  }

  // A value chosen by someone else (mastership, lease, view): its instance.
  int64_t AppendChosen(PaxosValueHeader::ValueType type) {
    auto header = std::make_shared<PaxosValueHeader>();
    header->set_value_type(type);
    auto value = std::make_shared<PaxosValue>();
    value->header = header;
    value->client_value = std::make_shared<const ZeroCopyBuffer>();
    std::lock_guard<std::mutex> l(mu_);
    return AppendLocked(value);
  }

  // Completions wait for ReleaseHeld while held.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> l(mu_);
    hold_ = hold;
  }
  int ReleaseHeld() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> l(mu_);
      held.swap(held_);
    }
    for (auto& c : held) ed_->Add(std::move(c));
    return static_cast<int>(held.size());
  }
  // The local acceptor lacks the newest `lag` instances until the
  // `queries`-th range query (0: never catches up).
  void SetLocalLag(int64_t lag, int32_t queries) {
    std::lock_guard<std::mutex> l(mu_);
    local_lag_ = lag;
    catch_up_after_queries_ = queries > 0 ? range_queries_ + queries : 0;
  }
  void SetMissing(int64_t instance) {
    std::lock_guard<std::mutex> l(mu_);
    missing_.insert(instance);
  }

  std::vector<Submitted> submitted() const {
    std::lock_guard<std::mutex> l(mu_);
    return submitted_;
  }
  std::vector<int64_t> gc_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return gc_calls_;
  }
  int64_t max_in_flight() const {
    std::lock_guard<std::mutex> l(mu_);
    return max_in_flight_;
  }
  int64_t min_held_instance() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_.empty() ? -1 : log_.begin()->first;
  }
  int32_t range_queries() const {
    std::lock_guard<std::mutex> l(mu_);
    return range_queries_;
  }
  int64_t reads() const {
    std::lock_guard<std::mutex> l(mu_);
    return reads_;
  }

  std::atomic<int32_t> delay_ms{0};

 private:
  int64_t AppendLocked(std::shared_ptr<const PaxosValue> value) {
    const int64_t instance = next_instance_++;
    log_[instance] = std::move(value);
    return instance;
  }
  int64_t GlobalMaxLocked() const { return next_instance_ - 1; }
  int64_t LocalMaxLocked() const { return GlobalMaxLocked() - local_lag_; }
  // (latest finalize marker at or below max, the start marker it names).
  std::pair<int64_t, int64_t> LatestCheckpointLocked(int64_t max) const {
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if (it->first > max) continue;
      const auto& h = *it->second->header;
      if (h.value_type() == PaxosValueHeader::kClientValue &&
          h.client_value_type() == PaxosValueHeader::kFinalizeCheckpointRecord) {
        return {it->first, h.start_checkpoint_instance()};
      }
    }
    return {-1, -1};
  }

  const std::shared_ptr<thread::EventDriver> ed_;
  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<const PaxosValue>> log_;
  int64_t next_instance_ = 0;
  std::vector<Submitted> submitted_;
  std::vector<int64_t> gc_calls_;
  std::vector<std::function<void()>> held_;
  bool hold_ = false;
  int64_t in_flight_ = 0;
  int64_t max_in_flight_ = 0;
  int64_t local_lag_ = 0;
  int32_t catch_up_after_queries_ = 0;
  int32_t range_queries_ = 0;
  int64_t reads_ = 0;
  std::set<int64_t> missing_;
};

}  // namespace velantra::tolvane::server_paxos::testing
