// The decisions of one view health pass, apart from the asynchronous plumbing
// of the pass itself: what the cluster configuration says about removals and
// placement, and the one change (or none) the pass makes to the view.
// Containers and sets are ordered, so equal candidates are always taken in
// ascending id order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos::view_health {

using NodeSet = std::set<int64_t>;
// Container id (a chassis, a rack or a node) -> its configured nodes.
using Containers = std::map<int64_t, NodeSet>;

// What a pass learns from the cluster configuration.
struct ConfigAnalysis {
  // Marked for removal, not yet acknowledged, leaving the cluster: they must
  // leave the view (and stop being the spare) first.
  std::shared_ptr<NodeSet> nodes_to_ack = std::make_shared<NodeSet>();
  std::shared_ptr<NodeSet> nodes_already_acked = std::make_shared<NodeSet>();
  // Marked for removal but staying in the cluster: acknowledged at once.
  std::vector<int64_t> nodes_to_ack_now;
  NodeSet view_nodes_to_replace_for_fault_tolerance;
  NodeSet nodes_to_avoid_for_fault_tolerance;
  bool desired_fault_tolerance_achieved = true;
  // A view node in nodes_to_ack whose removal the desired level can bear.
  int64_t node_in_view_to_ack = -1;
  // A node id listed twice: the configuration is unusable, -1 when sound.
  int64_t duplicate_node_id = -1;
};

// A null config gives empty removals and placement, and counts as meeting
// the desired level.
ConfigAnalysis AnalyzeClusterConfig(const configs::ClusterConfigProto* config,
                                    const ViewDescriptor& view);

// A candidate that may leave while at least target containers keep a node,
// with the already acknowledged nodes gone too; -1 when none.
int64_t FindAnyViewNodeToTolerateRemoval(const Containers& containers, const NodeSet& candidates,
                                         const NodeSet& nodes_already_acked,
                                         int64_t target_view_size);
bool IsContainerFaultTolerant(const Containers& containers, const NodeSet& removed_nodes,
                              int64_t target_view_size);

// view's nodes less `remove`, plus `add`, with `spare_node` as the spare
// (-1: none). Endpoints go along only for the nodes kept, the node added and
// the new spare.
std::shared_ptr<ViewDescriptor> BuildProposedView(
    const std::shared_ptr<const ViewDescriptor>& view, int64_t remove, int64_t add,
    int64_t spare_node, const std::shared_ptr<const net::TcpEndpoint>& spare_node_endpt);

// Members of nodes_to_ack that are neither view nodes nor the spare.
std::vector<int64_t> NodesToAckNotInView(const NodeSet& nodes_to_ack, const ViewDescriptor& view);

// What the pass knows of each node's replies (the RPC result interceptor).
struct NodeState {
  std::function<bool(int64_t node_id)> is_healthy;
  std::function<bool(int64_t node_id)> is_operational;
  std::function<bool(int64_t node_id, int64_t max_chosen_instance)> is_spare_caught_up;
  // Lost its state and does not vote until re-added (empty: never).
  std::function<bool(int64_t node_id)> is_awaiting_readdition;
};

struct Decision {
  enum class Action { kNone, kSubmit, kFetchSpare };
  Action action = Action::kNone;
  // kSubmit.
  std::shared_ptr<const ViewDescriptor> proposed_view;
  // kFetchSpare: nodes never to take, and nodes to take only when no other
  // is left.
  std::shared_ptr<NodeSet> excluded;
  std::shared_ptr<NodeSet> avoided;
  // Removed nodes that have left the view, acknowledged by this pass.
  std::vector<int64_t> acks;
  bool view_operational = false;
};

struct PassInputs {
  std::shared_ptr<const ViewDescriptor> view;
  int64_t max_chosen_instance = -1;
  int64_t local_node_id = -1;
  bool allow_zero_fault_tolerance = false;
};

// The one step of this pass towards a full, healthy, well placed view.
Decision ManageViewHealth(const PassInputs& in, const ConfigAnalysis& analysis,
                          const NodeState& state);

}  // namespace velantra::tolvane::server_paxos::view_health
