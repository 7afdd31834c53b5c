/*
 * Keeps an in-memory summary of the acceptor's instances: the chosen range, the one unchosen
 * instance, the latest checkpoint and the latest view. ProcessChosenInstance extends the summary
 * at the top and ProcessInstanceDeletion shrinks it from the bottom, while the getters check its
 * rules as they read. A spin lock guards these fields, so file work and notifications are
 * collected under it and handed to other runners after it is released. An unset number is -1, and
 * the chosen minimum and maximum are set and cleared together.
 */
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"

#include <glog/logging.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "tolvane/server/paxos/base/paxos_utils.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server_paxos::acceptor {

Acceptor::CheckpointInfo::CheckpointInfo(int64_t s, int64_t f) : start(s), finalize(f) {
  // The finalize record is a later instance than the start it refers to, so equal numbers are
  // refused too.
  CHECK_GT(finalize, start);
}

Acceptor::InstanceInfoCache::InstanceInfoCache(Acceptor* owner) : owner_(owner) {}

// The writer and the remover in ProcessChosenInstance both use this path, so they act on the same
// file.
std::string Acceptor::InstanceInfoCache::CachedViewFilePath(const std::string& server_data_dir) {
  return server_data_dir + "/cached_view_info.txt";
}

// Call with lock_ held. A cache without a chosen or an unchosen instance is not a valid state for
// the callers.
void Acceptor::InstanceInfoCache::CheckSomeInstanceLocked() const {
  CHECK(max_chosen_instance_ >= 0 || unchosen_instance_ >= 0);
}

// Call with lock_ held. Both ends count, so 5 to 9 gives 5.
int64_t Acceptor::InstanceInfoCache::NumChosenLocked() const {
  if (max_chosen_instance_ < 0) {
    CHECK_LT(min_chosen_instance_, 0);
    return 0;
  }
  return max_chosen_instance_ - min_chosen_instance_ + 1;
}

std::shared_ptr<const Acceptor::CheckpointInfo> Acceptor::InstanceInfoCache::GetLatestCheckpoint()
    const {
  thread::ScopedSpinLocker sl(&lock_);
  return latest_checkpoint_;
}

int64_t Acceptor::InstanceInfoCache::UnchosenInstance() const {
  thread::ScopedSpinLocker sl(&lock_);
  // The unchosen instance always directly follows the chosen range: chosen up to 9 allows only 10.
  // With nothing chosen, the number is not tested here.
  if (unchosen_instance_ >= 0 && max_chosen_instance_ >= 0) {
    CHECK_EQ(unchosen_instance_, max_chosen_instance_ + 1);
  }
  return unchosen_instance_;
}

int64_t Acceptor::InstanceInfoCache::MaxInstance() const {
  thread::ScopedSpinLocker sl(&lock_);
  CheckSomeInstanceLocked();
  if (unchosen_instance_ >= 0 && max_chosen_instance_ >= 0) {
    CHECK_EQ(unchosen_instance_, max_chosen_instance_ + 1);
  }
  // The unchosen instance lies above the chosen ones, so it wins when present: chosen 5 to 9 with
  // 10 unchosen gives 10.
  return unchosen_instance_ >= 0 ? unchosen_instance_ : max_chosen_instance_;
}

int64_t Acceptor::InstanceInfoCache::MinInstance() const {
  thread::ScopedSpinLocker sl(&lock_);
  CheckSomeInstanceLocked();
  if (min_chosen_instance_ >= 0 && unchosen_instance_ >= 0) {
    CHECK_GT(unchosen_instance_, min_chosen_instance_);
  }
  // The garbage collector compares its bound with this. Chosen 5 to 9 with 10 unchosen gives 5;
  // only when nothing is chosen does the unchosen instance count.
  return min_chosen_instance_ >= 0 ? min_chosen_instance_ : unchosen_instance_;
}

// A free slot takes the instance as given; a taken one accepts only the same instance again,
// because there can be just one unchosen instance.
void Acceptor::InstanceInfoCache::SetUnchosenInstance(int64_t instance) {
  thread::ScopedSpinLocker sl(&lock_);
  if (unchosen_instance_ < 0) {
    unchosen_instance_ = instance;
    return;
  }
  CHECK(unchosen_instance_ < 0 || unchosen_instance_ == instance)
      << "Attempting to set " << instance << " as unchosen when instance " << unchosen_instance_
      << " is already " << "unchosen.";
  CHECK_EQ(unchosen_instance_, max_chosen_instance_ + 1);
}

int64_t Acceptor::InstanceInfoCache::MaxChosenInstance() const {
  thread::ScopedSpinLocker sl(&lock_);
  CheckSomeInstanceLocked();
  if (max_chosen_instance_ >= 0) CHECK_GT(min_chosen_instance_, 0);
  // Gives -1 when the only instance is an unchosen one.
  return max_chosen_instance_;
}

int64_t Acceptor::InstanceInfoCache::MinChosenInstance() const {
  thread::ScopedSpinLocker sl(&lock_);
  CHECK(min_chosen_instance_ >= 0 || unchosen_instance_ >= 0);
  if (min_chosen_instance_ >= 0) CHECK_GT(max_chosen_instance_, 0);
  return min_chosen_instance_;
}

int64_t Acceptor::InstanceInfoCache::NumChosenInstances() const {
  thread::ScopedSpinLocker sl(&lock_);
  return NumChosenLocked();
}

int64_t Acceptor::InstanceInfoCache::NumInstances() const {
  thread::ScopedSpinLocker sl(&lock_);
  CheckSomeInstanceLocked();
  if (max_chosen_instance_ >= 0) {
    CHECK_GT(min_chosen_instance_, 0);
    if (unchosen_instance_ >= 0) CHECK_EQ(unchosen_instance_, max_chosen_instance_ + 1);
  }
  // Chosen 5 to 9 with 10 unchosen gives 6.
  return NumChosenLocked() + (unchosen_instance_ > 0 ? 1 : 0);
}

std::pair<int64_t, std::shared_ptr<const ViewDescriptor>> Acceptor::InstanceInfoCache::GetView()
    const {
  thread::ScopedSpinLocker sl(&lock_);
  // The view and its instance are set and cleared together, so a mismatch between them is a broken
  // cache and not a missing view.
  if (view_info_) {
    CHECK_GT(view_info_instance_, 0);
    return {view_info_instance_, view_info_};
  }
  CHECK_LT(view_info_instance_, 0);
  return {-1, nullptr};
}

void Acceptor::InstanceInfoCache::ProcessChosenInstance(
    int64_t instance, const std::shared_ptr<const PaxosValueHeader>& header,
    const ZeroCopyBuffer::PtrConst& payload, bool during_recovery) {
  // File work and callbacks happen after the lock is dropped.
  std::shared_ptr<const ViewDescriptor> view_to_write;
  bool remove_view_file = false;
  bool post_addition = false;
  bool readded = false;
  bool post_removal = false;
  bool post_supports_grpc = false;
  {
    thread::ScopedSpinLocker sl(&lock_);
    // In normal running, chosen instances arrive without gaps: after 9 only 10 is accepted.
    // Recovery skips this test, so its instances may come in another order.
    if (!during_recovery && max_chosen_instance_ > 0) {
      CHECK_EQ(instance, max_chosen_instance_ + 1);
      if (unchosen_instance_ > 0) CHECK_EQ(unchosen_instance_, max_chosen_instance_ + 1);
    }
    // Being chosen settles the instance, which frees the slot for the next unchosen one.
    if (unchosen_instance_ == instance) unchosen_instance_ = -1;
    if (max_chosen_instance_ < 0) {
      CHECK_EQ(min_chosen_instance_, -1);
      min_chosen_instance_ = max_chosen_instance_ = instance;
    } else {
      if (instance > max_chosen_instance_) max_chosen_instance_ = instance;
      // The first instance seen fixes the minimum. Recovery may go 5, 7, 6, but a 4 after that
      // fails.
      CHECK_GE(instance, min_chosen_instance_);
    }
    switch (header->value_type()) {
      case PaxosValueHeader::kClientValue: {
        CHECK(header->has_client_value_type());
        if (header->client_value_type() == PaxosValueHeader::kFinalizeCheckpointRecord) {
          CHECK(header->has_start_checkpoint_instance());
          const int64_t start = header->start_checkpoint_instance();
          // A checkpoint counts only if its start is still held. With a minimum of 5, a finalize
          // record at 12 that names start 6 is taken, and one that names start 4 is ignored. An
          // older finalize record never replaces a newer one.
          if ((!latest_checkpoint_ || latest_checkpoint_->finalize < instance) &&
              min_chosen_instance_ <= start) {
            latest_checkpoint_ = std::make_shared<const CheckpointInfo>(start, instance);
          }
        }
        break;
      }
      case PaxosValueHeader::kView: {
        // Keeps an older view, met out of order during recovery, from replacing a newer one.
        if (view_info_instance_ >= instance) break;
        // Saved before view_info_ is overwritten, since the membership change is worked out from
        // both views.
        std::shared_ptr<const ViewDescriptor> prev = view_info_;
        view_info_instance_ = instance;
        view_info_ = PaxosUtils::ParseViewInfo(payload);
        const int64_t me = owner_->node_id_;
        std::set<int64_t> prev_ids;
        if (prev) prev_ids.insert(prev->node_ids().begin(), prev->node_ids().end());
        const bool was_member = prev_ids.count(me) > 0;
        view_paxos_supports_grpc_.store(view_info_->paxos_supports_grpc());
        if (view_info_->paxos_supports_grpc()) {
          LOG(INFO) << "Detected paxos_supports_grpc set in paxos view.";
        }
        std::set<int64_t> new_ids(view_info_->node_ids().begin(), view_info_->node_ids().end());
        const bool is_member = new_ids.count(me) > 0;
        // This flag only goes from false to true here, so the notification is posted once, whereas
        // view_paxos_supports_grpc_ follows each new view in both directions.
        if (view_info_->supports_grpc() && !view_supports_grpc_.load()) {
          view_supports_grpc_.store(true);
          LOG(INFO) << "Detected supports_grpc set in paxos view.";
          post_supports_grpc = true;
        }
        if (is_member) {
          // The file is rewritten only when the set of members changes. If node 4 sees {1,2,3}
          // become {1,2,4}, the view is written and the node counts as added; a new view with the
          // same members writes nothing.
          if (new_ids != prev_ids) view_to_write = view_info_;
          post_addition = !was_member;
          // Only a change from a view without this node counts as being
          // added: the first view a wiped directory sees proves nothing.
          readded = !was_member && prev != nullptr;
        } else if (was_member) {
          // Needs a previous view that had this node, so a first view without it removes nothing.
          post_removal = true;
          remove_view_file = true;
        }
        break;
      }
      default:
        break;
    }
  }
  if (readded) owner_->NoteViewAddition(instance);
  if (!view_to_write && !remove_view_file && !post_addition && !post_removal &&
      !post_supports_grpc) {
    return;
  }
  const std::shared_ptr<const ComponentContext>& ctx = owner_->context_;
  std::shared_ptr<const PaxosControllerParams> params = ctx->params_getter();
  if (post_supports_grpc) {
    // Captures the context and not this, so the closure does not depend on the cache. The
    // parameters are fetched again when it runs.
    owner_->ed_component_->Add([ctx] {
      auto p = ctx->params_getter();
      if (p->notify_view_supports_grpc_change_cb) p->notify_view_supports_grpc_change_cb(true);
    });
  }
  const std::string path = CachedViewFilePath(params->data_dir);
  std::shared_ptr<thread::ClosureRunner> disk = ctx->disk_worker_getter();
  if (view_to_write) {
    // Two syncs and a rename: on the disk worker, never under the lock.
    disk->Add([view_to_write, path] {
      ProtoFileUtil::WriteProtoToFile(*view_to_write, path, ".tmp", true, false);
    });
    // An addition always comes with a view to write, because the new member set then differs from
    // the old one, so nesting it here loses no notification.
    if (post_addition && params->notify_view_addition_cb) {
      owner_->ed_component_->Add(params->notify_view_addition_cb);
    }
  }
  if (post_removal) {
    if (params->notify_view_removal_cb) owner_->ed_component_->Add(params->notify_view_removal_cb);
    disk->Add([path] {
      try {
        std::error_code ec;
        // A file that does not exist is no error for this overload: it returns false and leaves ec
        // clear.
        std::filesystem::remove(path, ec);
        if (ec) LOG(ERROR) << path << " remove failed. Error: " << ec.message();
      } catch (const std::exception& e) {
        LOG(ERROR) << "Remove: " << path << " failed. Error: " << e.what();
      }
    });
  }
}

void Acceptor::InstanceInfoCache::ProcessInstanceDeletion(int64_t instance) {
  thread::ScopedSpinLocker sl(&lock_);
  CheckSomeInstanceLocked();
  // Chosen instances leave strictly from the bottom, which keeps the range gapless.
  CHECK_EQ(instance, min_chosen_instance_);
  // Losing any instance from start to finalize makes the checkpoint unusable. With start 6 and
  // finalize 12, deleting 5 keeps it and deleting 6 drops it.
  if (latest_checkpoint_ && latest_checkpoint_->start <= instance &&
      instance <= latest_checkpoint_->finalize) {
    LOG(INFO) << "Getting rid of the latest checkpoint during garbage collection. This should "
                 "only happen when garbage collecting before a catchup.";
    latest_checkpoint_.reset();
  }
  if (min_chosen_instance_ == max_chosen_instance_) {
    min_chosen_instance_ = max_chosen_instance_ = -1;
    // When the last chosen instance goes, an unchosen one has to remain, or the cache would be in
    // the state that CheckSomeInstanceLocked refuses.
    CHECK_GT(unchosen_instance_, 0);
  } else {
    ++min_chosen_instance_;
    CHECK_LE(min_chosen_instance_, max_chosen_instance_);
  }
  if (view_info_instance_ == instance) {
    LOG(INFO) << "Getting rid of the instance with view info. This should only happen during "
                 "garbage collection before catchup.";
    // Both fields are cleared together, as GetView requires. The next view then has no
    // predecessor, so it does not count as this node being added again.
    view_info_instance_ = -1;
    view_info_.reset();
  }
}

}  // namespace velantra::tolvane::server_paxos::acceptor
