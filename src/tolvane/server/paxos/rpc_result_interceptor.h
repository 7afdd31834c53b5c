// Sees every Prepare, Accept and MarkChosen reply of this node's proposer
// before the phase operation does: per-node health over short windows, the
// highest instance each node reported, and the highest proposal number that
// preempted this node.
#pragma once

#include <gflags/gflags_declare.h>
#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "open_util/base/sliding_window_stat.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

DECLARE_bool(paxos_in_test_mode);

namespace velantra::tolvane::server_paxos {

class RpcResultInterceptor {
 public:
  struct NodeStat {
    std::shared_ptr<SlidingWindowStat> responsive_stat;
    std::shared_ptr<SlidingWindowStat> total_stat;
    std::shared_ptr<SlidingWindowStat> success_stat;
    int64_t max_chosen_instance = -1;
    bool unhealthy_for_test = false;
    // The last responsive reply said the node lost its state and waits to
    // be added to the view again.
    bool awaiting_readdition = false;
  };

  RpcResultInterceptor();
  ~RpcResultInterceptor();

  RpcResultInterceptor(const RpcResultInterceptor&) = delete;
  RpcResultInterceptor& operator=(const RpcResultInterceptor&) = delete;

  // Transport errors, unresolvable, time-outs, wrong node and wrong cluster
  // say nothing about the node's acceptor.
  static bool IsResponsive(PaxosErrorProto::Type type);

  void RecordHealth(int64_t node_id, const PaxosErrorProto::Type& error_type,
                    int64_t max_chosen_instance, bool awaiting_readdition = false);
  void RecordPreemption(int64_t node_id, int64_t proposal_local_num);
  int64_t GetPreemptingProposalLocalNum();
  bool IsNodeHealthy(int64_t node_id);
  bool IsNodeOperational(int64_t node_id);
  // A node that answered within the window and, last, said it lost its
  // state: it answers, but does not vote until re-added.
  bool IsNodeAwaitingReaddition(int64_t node_id);
  bool IsSpareNodeCaughtUp(int64_t node_id, int64_t view_max_chosen_instance);
  void MarkNodeUnhealthyForTest(int64_t node_id);
  void MarkNodeHealthyForTest(int64_t node_id);

  // Records the reply, then runs cb with the arguments unchanged.
  template <typename ResultPtr, typename... Args>
  void RunWrappedCallback(const int64_t node_id, const PaxosErrorProto::Type error_type,
                          const ResultPtr result, const std::function<void(Args...)>& cb,
                          const Args&... args) {
    CHECK_GE(node_id, 0) << "node_id >= 0";
    const int64_t max_chosen =
        result ? result->acceptor_state().instance_range().max_chosen_instance() : -1;
    RecordHealth(node_id, error_type, max_chosen,
                 result && result->acceptor_state().awaiting_readdition());
    if (error_type == PaxosErrorProto::kPreempted) {
      // An acceptor always returns its state with a preemption; one that
      // does not has nothing to record.
      if (result) {
        RecordPreemption(node_id, result->acceptor_state().promised_proposal().local_num());
      } else {
        LOG(WARNING) << "Preemption reply from node " << node_id << " without acceptor state";
      }
    }
    cb(args...);
  }

  // Wraps a phase operation's per-node completion (node id first, error type
  // second, result fourth) so that this interceptor sees it first.
  template <typename Result, typename... Rest>
  std::function<void(int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                     std::shared_ptr<Result>, Rest...)>
  Wrap(std::function<void(int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                          std::shared_ptr<Result>, Rest...)>
           inner) {
    using Cb = std::function<void(int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                                  std::shared_ptr<Result>, Rest...)>;
    Cb wrapped = [this, inner = std::move(inner)](int64_t node_id, PaxosErrorProto::Type type,
                                                  std::shared_ptr<std::string> detail,
                                                  std::shared_ptr<Result> result, Rest... rest) {
      RunWrappedCallback(node_id, type, result, inner, node_id, type, detail, result, rest...);
    };
    callback_muter_.Wrap(&wrapped);
    return wrapped;
  }

  thread::CallbackMuter* callback_muter() { return &callback_muter_; }

 private:
  NodeStat* FindOrCreate(int64_t node_id);
  int64_t Now() const;

  const int64_t stat_window_usecs_;
  thread::SpinLock lock_;
  std::unordered_map<int64_t, std::shared_ptr<NodeStat>> node_stats_;
  int64_t preempting_proposal_local_num_ = -1;
  thread::CallbackMuter callback_muter_;
};

}  // namespace velantra::tolvane::server_paxos
