// The acceptor's in-memory summary of its instances: bounds, the one
// unchosen instance, the latest complete checkpoint and the latest view.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "open_util/thread/spin_lock.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::InstanceInfoCache {
 public:
  explicit InstanceInfoCache(Acceptor* owner);

  std::shared_ptr<const CheckpointInfo> GetLatestCheckpoint() const;
  int64_t UnchosenInstance() const;
  int64_t MaxInstance() const;
  int64_t MinInstance() const;
  void SetUnchosenInstance(int64_t instance);
  int64_t MaxChosenInstance() const;
  int64_t MinChosenInstance() const;
  int64_t NumChosenInstances() const;
  int64_t NumInstances() const;
  std::pair<int64_t, std::shared_ptr<const ViewDescriptor>> GetView() const;

  void ProcessChosenInstance(int64_t instance, const std::shared_ptr<const PaxosValueHeader>& header,
                             const ZeroCopyBuffer::PtrConst& payload, bool during_recovery);
  void ProcessInstanceDeletion(int64_t instance);

  bool view_supports_grpc() const { return view_supports_grpc_.load(); }
  bool view_paxos_supports_grpc() const { return view_paxos_supports_grpc_.load(); }

  // Path of the cached view file.
  static std::string CachedViewFilePath(const std::string& server_data_dir);

 private:
  int64_t NumChosenLocked() const;
  void CheckSomeInstanceLocked() const;

  Acceptor* const owner_;
  mutable thread::SpinLock lock_;
  int64_t min_chosen_instance_ = -1;
  int64_t max_chosen_instance_ = -1;
  int64_t unchosen_instance_ = -1;
  int64_t view_info_instance_ = -1;
  std::shared_ptr<const ViewDescriptor> view_info_;
  std::shared_ptr<const CheckpointInfo> latest_checkpoint_;
  std::atomic<bool> view_supports_grpc_{false};
  std::atomic<bool> view_paxos_supports_grpc_{false};
};

}  // namespace velantra::tolvane::server_paxos::acceptor
