// Taking over mastership: the database is rebuilt from the log, its
// sessions go back to the tracker, and under the global lock the
// incarnation id is raised and written through the log. Only once that
// write is durable does this node call itself master and advertise it.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/misc/metrics_exporter.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/task_host.h"

DECLARE_int32(tolvane_get_ip_addr_max_retries);
DECLARE_int32(tolvane_get_ip_addr_delay_ms);

DEFINE_int64(tolvane_takeover_flush_timeout_ms, 0,
             "Longest wait for the take-over's incarnation write to become durable; 0 or "
             "less: the operation hang time. Past it the process ends, so that the global "
             "lock is not held for good and another node can take over.");

namespace velantra::tolvane::server {

// Runs the take-over as one operation on the controller's runner: take the global lock, raise the
// incarnation id in the database, flush, and advertise. The lock is held across the whole sequence
// and let go through the post-finish callback. No other holder of that lock can therefore slip in
// between the raise and the moment the write is durable.
class Controller::InitMasterStateOp : public misc::BaseOp {
 public:
  InitMasterStateOp(std::shared_ptr<const misc::BaseOp::Context> context, Controller* owner)
      : BaseOp(std::move(context)), owner_(owner) {
    CHECK(owner_);
    CHECK(runner_.get() == owner_->encapsulated_component_.get());
  }
  // The lock and flush callbacks carry a raw `this`. They are muted and waited for before
  // `db_wrapper_` is dropped, so that none of them can touch a wrapper or an operation that is
  // already gone.
  ~InitMasterStateOp() override {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
    db_wrapper_.reset();
  }

 protected:
  // The acquire callback passes through the operation's muter and is then wrapped for the runner,
  // where the database work belongs. The release captures the lock itself and not the operation,
  // so it needs nothing of the operation's state.
  void StartImpl() override {
    std::function<void()> acquired = [this] { GlobalLockAcquiredCb(); };
    muter_.Wrap(&acquired);
    runner_->Wrap(&acquired, true, false, true);
    auto global_lock = owner_->global_lock_;
    global_lock->ExclusiveAcquire(std::move(acquired));
    post_finish_cbs_.push_back([global_lock] { global_lock->Release(); });
  }

 private:
  void GlobalLockAcquiredCb() {
    db_wrapper_ = std::make_shared<DbWrapper>(owner_, runner_);
    const std::string generator_key = DbUtils::GetDbKeyForIncarnationIdGenerator();
    int64_t new_incarnation_id = -1;
    // A stored generator is the last incarnation handed out, so this take-over uses the next one:
    // a stored 4 gives 5. The number is used up once written, even if that master ended before
    // advertising; the next one reads 5 and takes 6.
    auto incarnation_id_value = db_wrapper_->MutableDbValue(generator_key);
    if (incarnation_id_value) {
      CHECK(incarnation_id_value->has_incarnation_id_generator());
      CHECK_GE(incarnation_id_value->incarnation_id_generator(), 1);
      new_incarnation_id = incarnation_id_value->incarnation_id_generator() + 1;
      incarnation_id_value->set_incarnation_id_generator(new_incarnation_id);
    } else {
      LOG(INFO) << "Initializing the incarnation-id generator and data format key for a brand "
                   "new cluster.";
      // Without a generator this must be a brand-new cluster, which starts at incarnation 1. A
      // data format record that is nevertheless present means the generator was lost. Starting
      // again at 1 would then repeat old incarnations, so the check ends the process.
      db_wrapper_->CreateNewDbValue(generator_key)->set_incarnation_id_generator(1);
      const std::string data_format_key = DbUtils::GetDbKeyForDataFormatRecord();
      auto data_format_db_value = db_wrapper_->LookupDbValue(data_format_key);
      CHECK(!data_format_db_value);
      auto* record = db_wrapper_->CreateNewDbValue(data_format_key)->mutable_data_format_record();
      record->set_use_refcounted_notifications(true);
      record->set_enable_opclock_caching(true);
      new_incarnation_id = 1;
    }
    // The cache is set up on the same wrapper and before the flush, so changes it makes through
    // that wrapper precede the write that the take-over waits for.
    if (owner_->components_.initialize_op_clock_cache) {
      owner_->components_.initialize_op_clock_cache(db_wrapper_);
    } else {
      owner_->InitializeOpClockCache(db_wrapper_);
    }

    std::function<void()> flushed = [this, new_incarnation_id] {
      CHECK_GE(new_incarnation_id, 1);
      DbFlushDoneCb(new_incarnation_id);
    };
    muter_.Wrap(&flushed);
    // A write that never becomes durable would keep the global lock and
    // leave the cluster without a master for good.
    const int64_t timeout_ms =
        std::min<int64_t>(FLAGS_tolvane_takeover_flush_timeout_ms > 0
                              ? FLAGS_tolvane_takeover_flush_timeout_ms
                              : owner_->op_hung_time_secs_ * 1000,
                          std::numeric_limits<int32_t>::max());
    // The expiry handler captures just the number it prints and is wrapped by the controller's
    // muter, not by the operation's. With the flag at 0 and an operation hang time of 37 seconds,
    // it fires after 37000 ms; larger values are capped at what an int32 delay can hold.
    std::function<void()> expired = [timeout_ms] {
      LOG(FATAL) << "The take-over's incarnation write did not become durable within "
                 << timeout_ms << " ms; ending the process so that another node can take over.";
    };
    owner_->callback_muter_.Wrap(&expired);
    // The timer takes `flushed` by pointer, so it has to be attached before the callback is moved
    // into Flush(). In the opposite order it would be working on a moved-from function.
    TimedExpire(&flushed, static_cast<int32_t>(timeout_ms), std::move(expired));
    db_wrapper_->Flush(std::move(flushed));
  }

  // Advertising comes before Finish(), so the incarnation is stored while the global lock is still
  // held. If no address is known yet, AdvertiseAsMaster() only queues a retry and returns; the
  // operation then finishes and the retries go on without the lock.
  void DbFlushDoneCb(int64_t new_incarnation_id) {
    owner_->AdvertiseAsMaster(new_incarnation_id, 0);
    Finish();
  }

  Controller* const owner_;
  std::shared_ptr<DbWrapper> db_wrapper_;
};

void Controller::AddMuted(std::function<void()> fn, int delay_ms) {
  callback_muter_.Wrap(&fn);
  encapsulated_component_->Add(std::move(fn), delay_ms);
}

// Starts the rebuild and returns; the take-over goes on in RecoveryDoneCb(). Setting
// `mastership_acquired_` does not make this node answer as master: IsMaster() looks at the
// incarnation id, which is stored much later. The check on `db_` means a second call ends the
// process.
void Controller::MastershipAcquiredCb() {
  thread::ScopedSpinLocker lock(&controller_lock_);
  mastership_acquired_.store(true);
  misc::MetricsExporter::AddUptime(true, std::string());

  std::function<void(std::vector<SessionRecord>)> recovered =
      [this](std::vector<SessionRecord> sessions) { RecoveryDoneCb(std::move(sessions)); };
  callback_muter_.Wrap(&recovered);
  encapsulated_component_->Wrap(&recovered, true, false, true);

  CHECK(!db_);
  if (wal_paxos_) {
    // Our acceptor may have missed instances that the quorum which elected
    // us accepted; rebuilding from it alone would lose acknowledged writes.
    const int64_t instance =
        paxos_replica_.mastership_instance ? paxos_replica_.mastership_instance() : -1;
    // Instance 0 counts as known, since -1 stands for "not told". The requirement has to reach the
    // log before the Db is constructed below, because the Db is handed that log to recover from.
    if (instance >= 0) {
      LOG(INFO) << "Mastership was chosen at instance " << instance
                << "; recovering once the local acceptor holds it.";
      wal_paxos_->SetRequiredRecoveryInstance(instance);
    } else {
      LOG(WARNING) << "The Paxos replica does not tell at which instance this node's mastership "
                      "was chosen; recovering from the local acceptor as it stands.";
    }
  }
  db_ = std::make_shared<Db>(ed_, encapsulated_component_, wal_, std::move(recovered));
}

void Controller::RecoveryDoneCb(std::vector<SessionRecord> sessions) {
  for (const SessionRecord& record : sessions) {
    if (components_.add_recovered_session) {
      components_.add_recovered_session(record);
    } else if (session_tracker_) {
      session_tracker_->AddRecoveredSession(record);
    }
  }
  // The operation starts after the loop, so recovered sessions are back in place before the
  // incarnation is raised. Start() is given the operation's own shared pointer, as the local one
  // goes out of scope on return.
  auto op = std::make_shared<InitMasterStateOp>(op_context_, this);
  op->Start(nullptr, true, op);
}

// Storing the id is what lets IsMaster() turn true, and it happens before the address lookup. The
// node can thus act as master while its advertisement is still being retried. Each retry stores
// the same id again.
void Controller::AdvertiseAsMaster(int64_t incarnation_id, int32_t num_retries) {
  master_incarnation_id_.store(incarnation_id);
  CHECK_GE(master_incarnation_id_.load(), 1);
  const std::string ip = NonVipIpAddress();
  if (ip.empty()) {
    // The counter is tested before another try is queued. With a maximum of 2, tries 0, 1 and 2
    // each schedule a successor and the one numbered 3 ends the process. With 6 retries and a
    // delay of 5000 ms that is seven waits, or 35 seconds.
    LOG_IF(FATAL, num_retries > FLAGS_tolvane_get_ip_addr_max_retries)
        << "Unable find non-vip ip address on this node. Retried " << num_retries
        << " number of times";
    AddMuted([this, incarnation_id, num_retries] {
      AdvertiseAsMaster(incarnation_id, num_retries + 1);
    }, FLAGS_tolvane_get_ip_addr_delay_ms);
    return;
  }
  const net::ZeroconfClientInterface::TxtRecords txt = {
      {"clusterid", StringPrintf("%ld", static_cast<long>(cluster_id_))},
      {"nodeid", StringPrintf("%ld", static_cast<long>(node_id_))},
      {"ipaddr", ip},
  };
  if (zeroconf_client_) {
    net::ZeroconfClientInterface* client = zeroconf_client_;
    // The publish runs on the zeroconf runner, so it takes copies of the name, port and records
    // instead of reading them from the controller there. The master callback below does not wait
    // for it, and the two can happen in either order.
    std::function<void()> publish = [client, name = master_service_name_, incarnation_id,
                                     port = static_cast<uint16_t>(node_config_proto_->tolvane_port()),
                                     txt] { client->Publish(name, incarnation_id, port, txt); };
    callback_muter_.Wrap(&publish);
    zeroconf_runner_->Add(std::move(publish));
  }
  if (master_cb_) master_cb_();
}

// The id is negative until a take-over has made its write durable. After that the lease decides,
// where the replica offers a way to ask; without one, the id alone is enough.
bool Controller::IsMaster() const {
  if (master_incarnation_id_.load(std::memory_order_relaxed) < 0) return false;
  // No step-down exists: a node whose lease ran out must stop serving even
  // before its replica ends the process.
  return !paxos_replica_.holds_lease || paxos_replica_.holds_lease();
}

}  // namespace velantra::tolvane::server
