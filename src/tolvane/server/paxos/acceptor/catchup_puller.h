// Pulls the chosen instances this acceptor lacks from one peer, in order,
// and keeps the highest chosen instance known anywhere in a file of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "open_util/misc/base_op.h"
#include "open_util/misc/var_exporter.h"
#include "open_util/thread/callback_muter.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::CatchupPuller {
 public:
  using InstanceData = std::deque<std::pair<int64_t, ZeroCopyBuffer::PtrConst>>;

  // Cuts a peer's reply into (instance, record) pieces sharing the payload's
  // bytes. Empty on success; else what is wrong with the reply.
  static std::string SplitPullReply(const PullChosenInstanceResult* result,
                                    const ZeroCopyBuffer::PtrConst& payload, int64_t min_instance,
                                    InstanceData* out);

  CatchupPuller(std::shared_ptr<thread::ClosureRunner> cr, Acceptor* acceptor,
                GarbageCollector* gc, std::string max_discovered_instance_filepath);
  ~CatchupPuller();

  // Any thread.
  void ScheduleCatchup(int64_t source_node_id, std::shared_ptr<const InstanceRange> source_catchup_range,
                       int64_t max_chosen_instance_in_source);
  // -1 when nothing was discovered. Any thread.
  int64_t MaxDiscoveredChosenInstance() const;
  void VarzExporter(std::shared_ptr<misc::VarExporter> exporter) const;

  bool catchup_running() const { return catchup_op_ != nullptr; }

 private:
  class CatchupOp;

  void MaybeScheduleCatchupOp();
  // Ends a pull that has waited too long on its source where another node
  // offers the instances it pulls; the next op pulls from that node.
  void MaybeSupersedeCatchupOp();

  Acceptor* const acceptor_;
  GarbageCollector* const gc_;
  const std::shared_ptr<thread::ClosureRunner> cr_;
  int64_t catchup_source_node_id_ = -1;
  std::shared_ptr<const InstanceRange> catchup_instance_range_;
  std::shared_ptr<PaxosStubCache> stub_cache_;
  std::shared_ptr<CatchupOp> catchup_op_;
  std::shared_ptr<MaxDiscoveredInstance> max_discovered_chosen_instance_;
  // Mirror of the above for readers on other threads.
  std::atomic<int64_t> max_discovered_value_{-1};
  const std::string max_discovered_instance_filepath_;
  int64_t varz_registration_id_ = -1;
  // A take-over check is due on the runner.
  bool silent_check_armed_ = false;
  misc::BaseOp::ActiveOpSet active_op_set_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
