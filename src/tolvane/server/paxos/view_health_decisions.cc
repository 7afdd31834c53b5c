/*
 * Works out the single change, if any, that one health pass makes to a Paxos view; it sends no
 * RPCs and keeps nothing between calls. AnalyzeClusterConfig turns the configuration and the
 * current view into sets of nodes to acknowledge, avoid and replace. ManageViewHealth hands that
 * result and the live node state to a Decider, which picks its candidate nodes and then follows
 * one branch to a new view, a request for a spare, or nothing. Swapping a node therefore takes
 * several passes: get a spare, wait until it has caught up, then propose the view with it.
 * Throughout, -1 stands for no node, while 0 is a valid id.
 */
#include "tolvane/server/paxos/view_health_decisions.h"

#include <glog/logging.h>
#include <google/protobuf/text_format.h>

#include <utility>

namespace velantra::tolvane::server_paxos::view_health {

namespace {

using Config = configs::ClusterConfigProto;
using Level = Config::FaultToleranceStrictness::Level;

struct Place {
  int64_t chassis = 0;
  int64_t rack = 0;
};

bool Contains(const NodeSet& set, int64_t id) { return set.count(id) > 0; }

// The achieved level: no two view nodes share a rack, else a chassis.
Level AchievedLevel(const Containers& view_chassis, const Containers& view_racks) {
  // One container with two view nodes is enough to fail. An empty table passes, so a view with
  // none of its nodes in the configuration counts as rack level.
  auto spread = [](const Containers& c) {
    for (const auto& [id, nodes] : c) {
      if (nodes.size() > 1) return false;
    }
    return true;
  };
  // The stricter level is tested first. Nodes 1 and 2 on chassis 10 and 11 of the same rack fail
  // here and give kChassis.
  if (spread(view_racks)) return Config::FaultToleranceStrictness::kRack;
  if (spread(view_chassis)) return Config::FaultToleranceStrictness::kChassis;
  return Config::FaultToleranceStrictness::kNode;
}

std::string OneLine(const google::protobuf::Message& msg) {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(msg, &out);
  return out;
}

}  // namespace

// Works in two stages: one walk over the configured nodes sorts the removals and fills tables of
// container to nodes, for the whole configuration and for the view; then one level is chosen, and
// its tables yield the nodes to avoid and to replace.
ConfigAnalysis AnalyzeClusterConfig(const Config* config, const ViewDescriptor& view) {
  ConfigAnalysis out;
  if (!config) return out;

  const Level desired = config->fault_tolerance().level();
  const NodeSet view_nodes(view.node_ids().begin(), view.node_ids().end());

  std::map<int64_t, int64_t> rack_of_chassis;
  for (const auto& chassis : config->chassis_vec())
    rack_of_chassis[chassis.id()] = chassis.rack_id();

  std::map<int64_t, Place> place;
  Containers chassis_nodes, rack_nodes, single_nodes;
  Containers view_chassis, view_racks, view_singles;
  for (const auto& node : config->node_vec()) {
    const int64_t id = node.id();
    Place p;
    p.chassis = node.chassis_id();
    auto rack = rack_of_chassis.find(p.chassis);
    // Nodes on a chassis that the configuration does not list all land in rack 0, and so count as
    // sharing a rack.
    p.rack = rack == rack_of_chassis.end() ? 0 : rack->second;

    // ack is a bit mask of which only the kTolvane bit counts here. Each node goes to at most one
    // of the three lists, which FindAnyViewNodeToTolerateRemoval relies on.
    if (node.removal_state().status() != Config::RemovalState::kDontRemove) {
      if ((node.removal_state().ack() & Config::RemovalState::kTolvane) == 0) {
        LOG(INFO) << "Found node " << id << " needs tolvane ack.";
        if (!node.remove_from_cluster()) {
          out.nodes_to_ack_now.push_back(id);
        } else {
          out.nodes_to_ack->insert(id);
        }
      } else {
        out.nodes_already_acked->insert(id);
      }
    }

    if (!place.emplace(id, p).second) {
      // Which node is where is unknown: no decision is taken on it.
      LOG(ERROR) << "Duplicate nodes with same node id " << id;
      // A blank result discards the removals gathered so far, including those due for immediate
      // acknowledgement. The false flag keeps Decider out of Healthy, the one step that fills
      // acks.
      ConfigAnalysis broken;
      broken.duplicate_node_id = id;
      broken.desired_fault_tolerance_achieved = false;
      return broken;
    }
    // The view tables get a container only after the full tables have it, so the at() lookups
    // further down find each key. single_nodes makes every node its own container, which lets node
    // level share the code of the other levels.
    chassis_nodes[p.chassis].insert(id);
    rack_nodes[p.rack].insert(id);
    single_nodes[id].insert(id);
    if (Contains(view_nodes, id)) {
      view_chassis[p.chassis].insert(id);
      view_racks[p.rack].insert(id);
      view_singles[id].insert(id);
    }
  }

  const Level achieved = AchievedLevel(view_chassis, view_racks);
  // The tables (view nodes, all nodes) of the containers at a level.
  auto tables_at = [&](Level level) -> std::pair<const Containers*, const Containers*> {
    if (level == Config::FaultToleranceStrictness::kChassis) return {&view_chassis, &chassis_nodes};
    if (level == Config::FaultToleranceStrictness::kRack) return {&view_racks, &rack_nodes};
    return {&view_singles, &single_nodes};
  };
  // The container level one above the achieved one; nothing is above a rack.
  const Level next = achieved == Config::FaultToleranceStrictness::kNode
                         ? Config::FaultToleranceStrictness::kChassis
                     : achieved == Config::FaultToleranceStrictness::kChassis
                         ? Config::FaultToleranceStrictness::kRack
                         : Config::FaultToleranceStrictness::kNode;

  // Unless a removal is chosen below, the level above the achieved one is examined. With view
  // nodes 1 and 2 on chassis 10, the achieved level is node, chassis tables are examined, and both
  // nodes become candidates for replacement. At rack level the single-node tables are used, where
  // no container holds two nodes, so nothing is replaced.
  auto [examine_view, examine_all] = tables_at(next);
  const NodeSet* exempted = nullptr;
  // The comparison needs the Level values to rise from node through chassis to rack.
  if (desired <= achieved) {
    LOG(INFO) << "User desired fault tolerance is achieved. Aiming for next tolerance level.";
    NodeSet candidates;
    for (int64_t id : *out.nodes_to_ack) {
      if (Contains(view_nodes, id)) candidates.insert(id);
    }
    auto [desired_view, desired_all] = tables_at(desired);
    // The test runs over all configured nodes, not just the view's: enough containers must remain
    // to place a full view once the node is gone.
    out.node_in_view_to_ack = FindAnyViewNodeToTolerateRemoval(
        *desired_all, candidates, *out.nodes_already_acked, view.target_view_size());
    if (out.node_in_view_to_ack >= 0) {
      // The replacement only has to keep the desired level, so the tables move from the next level
      // to that one.
      examine_view = desired_view;
      examine_all = desired_all;
      const Place& p = place.at(out.node_in_view_to_ack);
      if (desired == Config::FaultToleranceStrictness::kChassis) {
        // The departing node frees its container, so its neighbours must stay eligible as spares.
        // With view nodes 1, 2 and 3 on chassis 10, 11 and 12, removing 1 leaves node 4 on chassis
        // 10 out of the avoid set.
        exempted = &chassis_nodes.at(p.chassis);
      } else if (desired == Config::FaultToleranceStrictness::kRack) {
        exempted = &rack_nodes.at(p.rack);
      }
    }
  }

  for (const auto& [container, in_view] : *examine_view) {
    LOG(INFO) << container << ": " << in_view.size();
    for (int64_t id : examine_all->at(container)) {
      if (!exempted || !Contains(*exempted, id)) out.nodes_to_avoid_for_fault_tolerance.insert(id);
    }
    // All view nodes of a crowded container are listed; Decider moves one of them per pass, and
    // the next analysis starts from the new view.
    if (in_view.size() >= 2) {
      out.view_nodes_to_replace_for_fault_tolerance.insert(in_view.begin(), in_view.end());
    }
  }
  out.desired_fault_tolerance_achieved = desired <= achieved;
  return out;
}

int64_t FindAnyViewNodeToTolerateRemoval(const Containers& containers, const NodeSet& candidates,
                                         const NodeSet& nodes_already_acked,
                                         int64_t target_view_size) {
  // Each candidate is tried alone, on a fresh copy of the acknowledged set, and the lowest id that
  // passes wins.
  for (int64_t node : candidates) {
    NodeSet copy_nodes_already_acked = nodes_already_acked;
    // Candidates must not be acknowledged already; a node in both sets stops the process here.
    CHECK(copy_nodes_already_acked.insert(node).second)
        << "copy_nodes_already_acked.insert(node).second";
    if (IsContainerFaultTolerant(containers, copy_nodes_already_acked, target_view_size)) {
      return node;
    }
  }
  return -1;
}

bool IsContainerFaultTolerant(const Containers& containers, const NodeSet& removed_nodes,
                              int64_t target_view_size) {
  // A container counts as long as one of its nodes survives. With racks {1, 2}, {3} and {4} and a
  // target of 3, removing node 1 leaves three racks and passes, while removing node 3 leaves two
  // and fails.
  int64_t left = 0;
  for (const auto& [id, nodes] : containers) {
    for (int64_t node : nodes) {
      if (!Contains(removed_nodes, node)) {
        ++left;
        break;
      }
    }
  }
  return left >= target_view_size;
}

std::shared_ptr<ViewDescriptor> BuildProposedView(
    const std::shared_ptr<const ViewDescriptor>& view, int64_t remove, int64_t add,
    int64_t spare_node, const std::shared_ptr<const net::TcpEndpoint>& spare_node_endpt) {
  // The proposal starts empty, so whatever is not copied is dropped. That includes the current
  // spare: passing -1 for spare_node clears it, which Healthy uses to remove a spare. A new
  // ViewDescriptor setting has to be copied here to survive a view change.
  auto proposed = std::make_shared<ViewDescriptor>();
  proposed->set_supports_grpc(view->supports_grpc());
  proposed->set_paxos_supports_grpc(view->paxos_supports_grpc());
  proposed->set_target_view_size(view->target_view_size());
  // Node 0 is a node like any other: only -1 means none.
  CHECK((spare_node >= 0) == (spare_node_endpt != nullptr))
      << "(spare_node >= 0) == (spare_node_endpt != nullptr) " << spare_node << ", "
      << (spare_node_endpt ? spare_node_endpt->ToString() : std::string("null"));

  // Looks addresses up in the current view, which is where a spare being promoted has its address.
  // A missing entry is reported only for the added node; an empty one is fatal.
  auto copy_endpoint = [&](int64_t id) {
    auto it = view->node_endpoints().find(id);
    if (it == view->node_endpoints().end()) return false;
    const std::string& endpt = it->second;
    CHECK(!endpt.empty()) << "!endpt.empty()";
    (*proposed->mutable_node_endpoints())[id] = endpt;
    return true;
  };
  for (int64_t id : view->node_ids()) {
    if (id == remove) continue;
    proposed->add_node_ids(id);
    copy_endpoint(id);
  }
  if (add >= 0) {
    proposed->add_node_ids(add);
    if (!copy_endpoint(add)) {
      LOG(WARNING) << "Address of node " << add << " not found in view record " << OneLine(*view);
    }
  }
  if (spare_node != -1) {
    CHECK(spare_node_endpt) << "spare_node_endpt";
    proposed->set_spare_node_id(spare_node);
    (*proposed->mutable_node_endpoints())[spare_node] = spare_node_endpt->ToString();
  }
  return proposed;
}

std::vector<int64_t> NodesToAckNotInView(const NodeSet& nodes_to_ack, const ViewDescriptor& view) {
  const NodeSet view_nodes(view.node_ids().begin(), view.node_ids().end());
  std::vector<int64_t> out;
  for (int64_t id : nodes_to_ack) {
    if (Contains(view_nodes, id)) continue;
    // The presence check matters because an unset id reads as the field's default, which could
    // match a real node.
    if (view.has_spare_node_id() && view.spare_node_id() == id) continue;
    out.push_back(id);
  }
  return out;
}

namespace {

// One pass's decision, step by step.
class Decider {
 public:
  Decider(const PassInputs& in, const ConfigAnalysis& analysis, const NodeState& state)
      : in_(in), a_(analysis), state_(state), view_(*in.view) {
    size_ = view_.node_ids_size();
    target_ = view_.target_view_size();
  }

  // The first matching branch wins, and FindNodes has to run before them because they all depend
  // on its picks.
  Decision Run() {
    FindNodes();
    // This needs a free spare slot, as the wiped node takes it itself. If a spare exists, the
    // wiped node is handled as an unhealthy one and swapped out by SpareCheck; if the view is too
    // large, Shrink can drop it.
    if (wiped_ >= 0 && size_ <= target_ && !view_.has_spare_node_id()) {
      ReaddWipedAsSpare();
    } else if (size_ > target_) {
      Shrink();
    } else if (size_ == target_ && ack_ == -1 && unhealthy_ == -1 &&
               a_.desired_fault_tolerance_achieved) {
      Healthy();
    } else if (view_.has_spare_node_id()) {
      SpareCheck(view_.spare_node_id());
    } else {
      FetchSpare(-1);
    }
    // out_ is a member, so it is moved out explicitly and Run can be used only once per Decider.
    return std::move(out_);
  }

 private:
  void FindNodes() {
    for (int64_t id : view_.node_ids()) {
      if (state_.is_healthy(id)) continue;
      // The local node is never picked as unhealthy, and the search goes on so that its own state
      // does not hide another node's.
      if (id == in_.local_node_id) {
        LOG(ERROR) << "This node thinks itself as unhealthy. This means, the tolvane server is "
                      "probably overloaded.";
        continue;
      }
      unhealthy_ = id;
      break;
    }
    LOG(INFO) << "Unhealthy node : " << unhealthy_;
    // Calling an empty std::function throws, so the optional callback is tested first.
    if (state_.is_awaiting_readdition) {
      for (int64_t id : view_.node_ids()) {
        if (id == in_.local_node_id || !state_.is_awaiting_readdition(id)) continue;
        LOG(INFO) << "Node " << id << " lost its acceptor state and does not vote.";
        wiped_ = id;
        break;
      }
    }
    // It answers but does not vote: a seat to fill like an unhealthy node's.
    if (unhealthy_ < 0) unhealthy_ = wiped_;

    // Prefers a misplaced node that also awaits acknowledgement, since one swap then settles both;
    // otherwise the highest id remains. From {2, 5, 7} with local node 2, the pick is 5 if 5 is to
    // be acknowledged, and 7 if none is.
    int64_t last = -1;
    for (int64_t id : a_.view_nodes_to_replace_for_fault_tolerance) {
      if (id == in_.local_node_id) continue;
      last = id;
      if (Contains(*a_.nodes_to_ack, id)) break;
    }
    misplaced_ = last;

    ack_ = a_.node_in_view_to_ack;
    if (ack_ >= 0) {
      LOG(INFO) << "Found node: " << ack_ << ", which is part of the current view needs ack.";
    }
  }

  void Submit(std::shared_ptr<ViewDescriptor> proposed) {
    out_.action = Decision::Action::kSubmit;
    out_.proposed_view = std::move(proposed);
  }

  // Only a view change that adds it makes a wiped node vote again: out of
  // the view as the spare, and back in once it has caught up.
  void ReaddWipedAsSpare() {
    // With a target of 3 and node 3 wiped, view {1, 2, 3} becomes {1, 2} with spare 3. Later
    // passes wait in SpareCheck until 3 is healthy and caught up, then add it because the view is
    // one short.
    auto proposed = BuildProposedView(in_.view, wiped_, -1, -1, nullptr);
    auto endpt = view_.node_endpoints().find(wiped_);
    if (endpt == view_.node_endpoints().end() || endpt->second.empty()) {
      // Out of the view it is a candidate for the spare like any other node.
      LOG(INFO) << "Removing wiped node " << wiped_ << ", whose address the view lacks, from it.";
      Submit(std::move(proposed));
      return;
    }
    // Set by hand because BuildProposedView takes a TcpEndpoint, while the view holds the address
    // as text. The address must stay in the view: the later pass that adds the node back copies it
    // from there.
    proposed->set_spare_node_id(wiped_);
    (*proposed->mutable_node_endpoints())[wiped_] = endpt->second;
    LOG(INFO) << "Moving wiped node " << wiped_ << " from the view to the spare to add it again.";
    Submit(std::move(proposed));
  }

  // Removes one node per pass, so a view of 5 with a target of 3 needs two passes.
  void Shrink() {
    if (target_ <= 1 && !in_.allow_zero_fault_tolerance) {
      LOG(ERROR) << "Tolvane view size degradation to zero fault tolerance is not supported.";
      return;
    }
    // Nodes that are of least use go first: unhealthy, then misplaced, then marked for removal. If
    // there is none, the first node other than the local one goes.
    int64_t r = unhealthy_ >= 0 ? unhealthy_ : misplaced_ >= 0 ? misplaced_ : ack_;
    if (r < 0) {
      for (int64_t id : view_.node_ids()) {
        if (id != in_.local_node_id) {
          r = id;
          break;
        }
      }
    }
    // Of the three picks only ack_ can name the local node, as FindNodes skips it for the others.
    if (r == in_.local_node_id) {
      LOG(WARNING) << "Removing the master node " << in_.local_node_id
                   << " from the view as the view size: " << size_
                   << " is more than target view size: " << target_
                   << " and master node is either unhealthy or marked for removal. This node will "
                      "eventually crash, which is normal.";
    } else {
      LOG(INFO) << "Removing the node " << r << " from the view as the view size: " << size_
                << " is more than target view size: " << target_;
    }
    auto proposed = BuildProposedView(in_.view, r, -1, -1, nullptr);
    CHECK(view_.node_ids_size() - 1 == proposed->node_ids_size())
        << "view_->node_ids_size() - 1 == proposed_view->node_ids_size()";
    Submit(std::move(proposed));
  }

  // Runs only for a full view that meets the desired level. misplaced_ can still be set here,
  // because the analysis then looks at the next level up; in that case a spare is used to improve
  // placement.
  void Healthy() {
    out_.view_operational = true;
    for (int64_t id : view_.node_ids()) {
      if (!state_.is_operational(id)) {
        LOG(INFO) << "Node " << id << " is not yet operational.";
        out_.view_operational = false;
        break;
      }
    }
    out_.acks = NodesToAckNotInView(*a_.nodes_to_ack, view_);
    // Acknowledging ends the pass, so acks and a view change never come from the same decision.
    if (!out_.acks.empty()) return;
    if (view_.has_spare_node_id()) {
      const int64_t s = view_.spare_node_id();
      // A spare marked for removal cannot be acknowledged while it is the spare. It is dropped
      // now, and a later healthy pass finds it outside the view and acknowledges it.
      if (Contains(*a_.nodes_to_ack, s) || misplaced_ == -1) {
        LOG(INFO) << "Removing the spare node " << s
                  << " as the view is healthy and no nodes in view are marked for removal.";
        auto proposed = BuildProposedView(in_.view, -1, -1, -1, nullptr);
        CHECK(proposed->node_ids_size() == view_.node_ids_size())
            << "proposed_view->node_ids_size() == view_->node_ids_size()";
        Submit(std::move(proposed));
        return;
      }
      SpareCheck(s);
      return;
    }
    if (misplaced_ == -1) return;
    FetchSpare(-1);
  }

  // A healthy spare that lags is waited for, an unhealthy one is given up for another whether
  // caught up or not, and a healthy, caught up one is put to use below.
  void SpareCheck(int64_t s) {
    if (s < 0) {
      FetchSpare(s);
      return;
    }
    const bool caught = state_.is_spare_caught_up(s, in_.max_chosen_instance);
    const bool healthy = state_.is_healthy(s);
    if (healthy && !caught) {
      LOG(INFO) << "Spare node " << s << " still catching up.";
      return;
    }
    if (!healthy) {
      if (caught) LOG(WARNING) << "Spare node " << s << " has caught up, but it is also unhealthy.";
      FetchSpare(s);
      return;
    }
    // An empty seat is filled before anyone is replaced. With 2 of 3 seats taken and one of those
    // nodes unhealthy, the spare makes it 3 first; the unhealthy node needs another spare in a
    // later pass.
    if (size_ < target_) {
      auto proposed = BuildProposedView(in_.view, -1, s, -1, nullptr);
      CHECK(proposed->node_ids_size() == view_.node_ids_size() + 1)
          << "proposed_view->node_ids_size() == view_->node_ids_size() + 1";
      LOG(INFO) << "Adding caught up spare node " << s
                << " to under-populated view of current size " << size_;
      Submit(std::move(proposed));
      return;
    }
    if (unhealthy_ >= 0) {
      auto proposed = BuildProposedView(in_.view, unhealthy_, s, -1, nullptr);
      CHECK(proposed->node_ids_size() == view_.node_ids_size())
          << "proposed_view->node_ids_size() == view_->node_ids_size()";
      LOG(INFO) << "Replacing unhealthy node " << unhealthy_ << " with caught up spare node " << s
                << " in view.";
      Submit(std::move(proposed));
      return;
    }
    // The analysis names a node to acknowledge only when it examines the desired level, which is
    // already met. No container there holds two view nodes, so the replace set is empty and
    // misplaced_ stays -1.
    CHECK(!((misplaced_ > -1) && (ack_ > -1)))
        << "!((view_node_to_replace_for_fault_tolerance > -1) && (node_in_view_to_ack > -1))";
    if (misplaced_ < 0 && ack_ < 0) {
      // Only a desired level above rack gets here: no placement the
      // configuration describes can meet it, so there is nothing to swap.
      LOG(INFO) << "No view node to replace with caught up spare node " << s << ".";
      return;
    }
    const int64_t n = misplaced_ >= 0 ? misplaced_ : ack_;
    if (n == in_.local_node_id) {
      LOG(WARNING) << "Removing the master node " << in_.local_node_id
                   << " in paxos from view with a caught up spare node " << s
                   << ". This node will eventually crash, which is normal.";
    }
    auto proposed = BuildProposedView(in_.view, n, s, -1, nullptr);
    CHECK(proposed->node_ids_size() == view_.node_ids_size())
        << "proposed_view->node_ids_size() == view_->node_ids_size()";
    LOG(INFO) << "Replacing view node " << n << " with caught up spare node " << s << " in view.";
    Submit(std::move(proposed));
  }

  void FetchSpare(int64_t s) {
    if (size_ == target_ && unhealthy_ < 0 && misplaced_ < 0 && ack_ < 0) {
      // Nothing a spare could replace (a desired level above rack): asking
      // would only park a spare beside the view.
      return;
    }
    LOG(INFO) << "Spare node " << s
              << " unhealthy or not found, request a new node as spare from tolvane.";
    out_.action = Decision::Action::kFetchSpare;
    out_.excluded = std::make_shared<NodeSet>(view_.node_ids().begin(), view_.node_ids().end());
    // Acknowledged nodes are on their way out, and s is the spare just given up; without these
    // entries the request could bring either back.
    out_.excluded->insert(a_.nodes_already_acked->begin(), a_.nodes_already_acked->end());
    if (s >= 0) out_.excluded->insert(s);
    // Placement limits the choice only when the view is full and its nodes are healthy. When a
    // seat has to be filled, a badly placed spare is accepted, and a later pass can improve on it.
    if (size_ == target_ && unhealthy_ == -1) {
      out_.excluded->insert(a_.nodes_to_avoid_for_fault_tolerance.begin(),
                            a_.nodes_to_avoid_for_fault_tolerance.end());
    }
    out_.avoided = std::make_shared<NodeSet>(*a_.nodes_to_ack);
  }

  // References to the caller's arguments, so a Decider must not outlive them; ManageViewHealth
  // uses it within a single expression.
  const PassInputs& in_;
  const ConfigAnalysis& a_;
  const NodeState& state_;
  const ViewDescriptor& view_;
  int64_t size_ = 0;
  int64_t target_ = 0;
  // The picks of FindNodes, -1 when there is none. unhealthy_ and wiped_ name the same node when a
  // wiped node is the only one failing.
  int64_t unhealthy_ = -1;
  int64_t wiped_ = -1;
  int64_t misplaced_ = -1;
  int64_t ack_ = -1;
  Decision out_;
};

}  // namespace

Decision ManageViewHealth(const PassInputs& in, const ConfigAnalysis& analysis,
                          const NodeState& state) {
  // Decider dereferences the view in its constructor and both sets in its steps, so a null has to
  // stop the process before one is built.
  CHECK(in.view) << "view_";
  CHECK(analysis.nodes_to_ack) << "nodes_to_ack";
  CHECK(analysis.nodes_already_acked) << "nodes_already_acked";
  return Decider(in, analysis, state).Run();
}

}  // namespace velantra::tolvane::server_paxos::view_health
