/*
 * Counts each node's recent replies in sliding windows and answers health questions from those
 * counts. Every recorded reply enters the total window, and its error type decides whether it also
 * enters the responsive and success windows. Where nothing recent is known, a node is reported
 * healthy but not operational, so the two questions differ on missing data. One spin lock guards
 * the node table and the highest preempting number, and wrapped reply callbacks feed both.
 */
#include "tolvane/server/paxos/rpc_result_interceptor.h"

#include <gflags/gflags.h>

#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_clock.h"

// While this is off, marks set by MarkNodeUnhealthyForTest are stored but have no effect.
DEFINE_bool(paxos_in_test_mode, false, "Flag to set paxos in test mode");

namespace velantra::tolvane::server_paxos {

namespace {
constexpr int32_t kNumBuckets = 60;
// kTransportError 1, kUnresolvable 2, kTimeout 3, kIncorrectNodeId 5,
// kClusterIdMismatch 15.
constexpr uint32_t kUnresponsiveMask = 0x802E;
}  // namespace

// The flag's milliseconds become microseconds once, here: 5000 gives 5,000,000. A later change of
// the flag does not reach this object.
RpcResultInterceptor::RpcResultInterceptor()
    : stat_window_usecs_(FLAGS_tolvane_process_restart_time_ms * 1000) {}

RpcResultInterceptor::~RpcResultInterceptor() {
  // Wrapped replies use this object. Muting first keeps new ones from starting, and the wait then
  // covers those already running; in the other order one could start after the wait.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

bool RpcResultInterceptor::IsResponsive(PaxosErrorProto::Type type) {
  const int value = static_cast<int>(type);
  // The mask describes the values 0 to 15 only; others count as responsive. For 3, 0x802E >> 3 is
  // 0x1005, whose low bit is set: unresponsive. For 4 it is 0x802, low bit clear: responsive.
  if (value < 0 || value >= 16) return true;
  return ((kUnresponsiveMask >> value) & 1u) == 0;
}

// The health windows run on the steady clock: a wall-clock step must not
// flip every node at once.
int64_t RpcResultInterceptor::Now() const { return PaxosClock::SteadyNowUsecs(); }

// Call with lock_ held, as this may insert. The returned pointer stays good because entries are
// not erased while the object lives.
RpcResultInterceptor::NodeStat* RpcResultInterceptor::FindOrCreate(int64_t node_id) {
  auto it = node_stats_.find(node_id);
  if (it != node_stats_.end()) return it->second.get();
  auto stat = std::make_shared<NodeStat>();
  stat->responsive_stat = std::make_shared<SlidingWindowStat>(stat_window_usecs_, kNumBuckets);
  stat->total_stat = std::make_shared<SlidingWindowStat>(stat_window_usecs_, kNumBuckets);
  stat->success_stat = std::make_shared<SlidingWindowStat>(stat_window_usecs_, kNumBuckets);
  NodeStat* raw = stat.get();
  node_stats_.emplace(node_id, std::move(stat));
  return raw;
}

void RpcResultInterceptor::RecordHealth(int64_t node_id, const PaxosErrorProto::Type& error_type,
                                        int64_t max_chosen_instance, bool awaiting_readdition) {
  thread::ScopedSpinLocker l(&lock_, true);
  // Read once, so one reply lands at the same moment in all its windows.
  const int64_t now = Now();
  const bool responsive = IsResponsive(error_type);
  NodeStat* stat = FindOrCreate(node_id);
  stat->total_stat->AddValue(1, now);
  // An unresponsive reply adds to the total only; whatever instance or re-addition state comes
  // with it is ignored.
  if (responsive) {
    stat->responsive_stat->AddValue(1, now);
    // Overwritten by each responsive reply, so a later one without the mark clears it.
    stat->awaiting_readdition = awaiting_readdition;
    if (max_chosen_instance < stat->max_chosen_instance) {
      LOG(INFO) << "For node " << node_id
                << ", max chosen instance received:" << max_chosen_instance
                << " is smaller than previously known value:" << stat->max_chosen_instance
                << " this can happen for "
                << " rpc errors, or when there was a garbage "
                << "collection on the "
                << " receiver of the rpc.";
    } else {
      stat->max_chosen_instance = max_chosen_instance;
    }
  }
  // Narrower than responsive: a refusal such as kLeasedToAnotherNode shows that the node answers,
  // but it is no success.
  if (error_type == PaxosErrorProto::kNoError) stat->success_stat->AddValue(1, now);
}

void RpcResultInterceptor::RecordPreemption(int64_t node_id, int64_t proposal_local_num) {
  thread::ScopedSpinLocker l(&lock_, true);
  // Only a higher number is kept: after 7, a 5 changes nothing. As the start value is -1, a number
  // that passes is at least 0.
  if (proposal_local_num <= preempting_proposal_local_num_) return;
  preempting_proposal_local_num_ = proposal_local_num;
  LOG(INFO) << "Recording preemption by node " << node_id << " with proposal "
            << preempting_proposal_local_num_;
  CHECK_GE(preempting_proposal_local_num_, 0) << "preempting_proposal_local_num_ >= 0";
}

// Gives -1 until a preemption has been recorded.
int64_t RpcResultInterceptor::GetPreemptingProposalLocalNum() {
  thread::ScopedSpinLocker l(&lock_, false);
  return preempting_proposal_local_num_;
}

bool RpcResultInterceptor::IsNodeHealthy(int64_t node_id) {
  thread::ScopedSpinLocker l(&lock_, true);
  auto it = node_stats_.find(node_id);
  if (it != node_stats_.end()) {
    const NodeStat& stat = *it->second;
    // In test mode the mark wins over whatever the windows say.
    if (FLAGS_paxos_in_test_mode && stat.unhealthy_for_test) {
      LOG(INFO) << "Returning unhealthy node for test : " << node_id;
      return false;
    }
    const int64_t now = Now();
    // One responsive reply in the window is enough, however many others failed: nine time-outs and
    // one answer still mean healthy. An empty window falls through to the default of healthy.
    if (stat.total_stat->Get(now, -1) > 0) return stat.responsive_stat->Get(now, -1) > 0;
  }
  // Warns only when no node at all has been recorded, not when just this one is missing.
  if (node_stats_.empty())
    LOG(WARNING) << "No stats found in the health "
                 << "stat manager";
  return true;
}

// Needs proof: an unknown node, or one without a success in the window, is not operational.
bool RpcResultInterceptor::IsNodeOperational(int64_t node_id) {
  thread::ScopedSpinLocker l(&lock_, true);
  auto it = node_stats_.find(node_id);
  if (it == node_stats_.end()) return false;
  const int64_t now = Now();
  if (it->second->total_stat->Get(now, -1) <= 0) return false;
  return it->second->success_stat->Get(now, -1) > 0;
}

bool RpcResultInterceptor::IsNodeAwaitingReaddition(int64_t node_id) {
  thread::ScopedSpinLocker l(&lock_, true);
  auto it = node_stats_.find(node_id);
  if (it == node_stats_.end() || !it->second->awaiting_readdition) return false;
  // The mark alone is not enough; once the node has been silent for a whole window, it no longer
  // counts as awaiting.
  return it->second->responsive_stat->Get(Now(), -1) > 0;
}

bool RpcResultInterceptor::IsSpareNodeCaughtUp(int64_t node_id, int64_t view_max_chosen_instance) {
  thread::ScopedSpinLocker l(&lock_, true);
  auto it = node_stats_.find(node_id);
  if (it == node_stats_.end()) return false;
  const NodeStat& stat = *it->second;
  // Some reply must be recent, though the highest instance compared below may have been reported
  // earlier.
  if (stat.total_stat->Get(Now(), -1) <= 0) return false;
  // With a threshold of 1, a node at 99 passes for a view at 100, as 99 < 99 is false, and fails
  // for 101, as 99 < 100.
  if (stat.max_chosen_instance <
      view_max_chosen_instance - FLAGS_tolvane_paxos_spare_catchup_threshold_instances) {
    LOG(INFO) << "Spare node " << node_id << " not yet caught up. "
              << "last seen max instance: " << stat.max_chosen_instance
              << ", current view max chosen instance:" << view_max_chosen_instance;
    return false;
  }
  return true;
}

void RpcResultInterceptor::MarkNodeUnhealthyForTest(int64_t node_id) {
  thread::ScopedSpinLocker l(&lock_, true);
  // Creates the entry for a node not seen before, so a node can be marked ahead of its first
  // reply.
  NodeStat* stat = FindOrCreate(node_id);
  LOG(INFO) << "Mark node unhealthy for test : " << node_id;
  stat->unhealthy_for_test = true;
}

void RpcResultInterceptor::MarkNodeHealthyForTest(int64_t node_id) {
  thread::ScopedSpinLocker l(&lock_, true);
  // Clears the mark only; the recorded replies decide again.
  FindOrCreate(node_id)->unhealthy_for_test = false;
}

}  // namespace velantra::tolvane::server_paxos
