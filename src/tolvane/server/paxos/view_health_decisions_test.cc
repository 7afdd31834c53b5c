/*
 * Checks the view health decision functions on hand-built data, with no threads or RPCs involved.
 * The table test turns each row into a configuration and a view, runs AnalyzeClusterConfig on
 * them, and feeds the analysis to ManageViewHealth together with lambdas that answer health
 * questions from the row's node sets. It then compares the action, the proposed view, the spare
 * constraints, the acknowledgements and the operational verdict. The remaining tests call the
 * analysis, the container tolerance helpers and BuildProposedView directly, to pin down limits
 * that a full pass would hide.
 */
#include "tolvane/server/paxos/view_health_decisions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velantra::tolvane::server_paxos::view_health {
namespace {

using Config = configs::ClusterConfigProto;
using Level = Config::FaultToleranceStrictness::Level;
using Action = Decision::Action;
constexpr Level kNodeLevel = Config::FaultToleranceStrictness::kNode;
constexpr Level kChassisLevel = Config::FaultToleranceStrictness::kChassis;
constexpr Level kRackLevel = Config::FaultToleranceStrictness::kRack;
constexpr Level kDataCenterLevel = Config::FaultToleranceStrictness::kDataCenter;
// The node that takes the decision in the table test. The view of every row contains it, and it is
// the one the rows call the master.
constexpr int64_t kLocal = 1;

// How MakeConfig marks a node. kNone writes no removal state at all; the other three mark the node
// for removal. kLeaving and kAcked also set remove_from_cluster, kStaying clears it, and only
// kAcked carries the acknowledgement bits.
enum class Removal { kNone, kLeaving, kStaying, kAcked };

// One entry of node_vec. The chassis need not appear in rack_of_chassis, and ids are not checked
// for repeats, which is what lets the duplicate test build its broken configuration.
struct NodeSpec {
  int64_t id;
  int64_t chassis;
  Removal removal = Removal::kNone;
};

// One row of the table, inputs first and expectations last. The defaults describe a healthy
// three-node view with no configuration, no spare and nothing to do, so a row names only what
// differs. Designated initializers must follow the declaration order, so a new field has to go
// where the rows can still list it in sequence.
struct Situation {
  const char* name;
  // The configuration; without nodes there is none.
  Level level = kNodeLevel;
  // Chassis id to rack id, written to chassis_vec. A chassis that a node uses but that is missing
  // here counts as rack 0 in the analysis.
  std::map<int64_t, int64_t> rack_of_chassis = {};
  std::vector<NodeSpec> nodes = {};
  // The chosen view.
  std::vector<int64_t> view = {1, 2, 3};
  // Wanted number of view nodes. The length of view relative to it makes a row undersized, exact
  // or oversized: {1, 2} against 3 asks for a node, {1, 2, 3, 4} gives one up.
  int64_t target = 3;
  // Any negative value means no spare; 0 would be a real node id.
  int64_t spare = -1;
  // The view carries every node's endpoint.
  bool endpoints = false;
  // What the replies say.
  NodeSet unhealthy = {};
  // Separate from unhealthy: a node listed only here makes the view not operational but triggers
  // no replacement.
  NodeSet not_operational = {};
  // Spares that may take a seat. A spare that is missing here makes an undersized pass wait
  // instead of fetching another one.
  NodeSet caught_up = {};
  // Lost their state and wait to be added again.
  NodeSet wiped = {};
  // Stands in for the degradation flag. It decides the two rows with target 1: without it the view
  // {1, 2, 3} is left alone, with it node 2 leaves.
  bool allow_zero = false;
  // Expected.
  Action action = Action::kNone;
  // Looked at only when a submit is both expected and returned. The order of the ids counts, since
  // vectors are compared.
  std::vector<int64_t> proposed = {};
  // A negative value demands that the proposed view has no spare field set, not merely that the
  // spare is unchecked.
  int64_t proposed_spare = -1;
  // Node ids a fetched spare is restricted by; compared, like avoided, only for kFetchSpare.
  NodeSet excluded = {};
  NodeSet avoided = {};
  // Expected from the analysis alone, before any decision is made, whereas acks below is expected
  // from the decision.
  std::vector<int64_t> acks_now = {};
  std::vector<int64_t> acks = {};
  // Defaults to false, so a row that leaves it out asserts that the view is not operational.
  bool operational = false;
};

// Builds the configuration of a row in the order given, without sorting or merging anything.
std::shared_ptr<Config> MakeConfig(const Situation& s) {
  // The null result reaches AnalyzeClusterConfig as a null pointer, which covers passes that run
  // without a configuration.
  if (s.nodes.empty()) return nullptr;
  auto config = std::make_shared<Config>();
  config->mutable_fault_tolerance()->set_level(s.level);
  for (const auto& [chassis, rack] : s.rack_of_chassis) {
    auto* c = config->add_chassis_vec();
    c->set_serial("c" + std::to_string(chassis));
    c->set_id(chassis);
    c->set_rack_id(rack);
  }
  for (const NodeSpec& n : s.nodes) {
    auto* node = config->add_node_vec();
    node->set_id(n.id);
    node->set_chassis_id(n.chassis);
    // Leaving early keeps removal_state unset, so an ordinary node is not confused with one whose
    // status merely has a default value.
    if (n.removal == Removal::kNone) continue;
    node->mutable_removal_state()->set_status(Config::RemovalState::kMarkedForRemoval);
    node->set_remove_from_cluster(n.removal != Removal::kStaying);
    if (n.removal == Removal::kAcked) {
      // The acknowledgement is a bit mask, and both bits are set together here. PlacementAnalysis
      // expects such a node among nodes_already_acked and not among nodes_to_ack.
      node->mutable_removal_state()->set_ack(Config::RemovalState::kTolvane |
                                             Config::RemovalState::kZolt);
    }
  }
  return config;
}

// Returns the view as const, so a test that needs endpoints as well has to copy it first.
std::shared_ptr<const ViewDescriptor> MakeView(const std::vector<int64_t>& nodes, int64_t target,
                                               int64_t spare) {
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : nodes) view->add_node_ids(id);
  view->set_target_view_size(target);
  // The field stays absent for a negative id, because the code under test tells "no spare" by
  // presence and not by value.
  if (spare >= 0) view->set_spare_node_id(spare);
  return view;
}

// Copies the ids out of the repeated field so that a failed comparison prints both lists in full.
std::vector<int64_t> Nodes(const ViewDescriptor& view) {
  return {view.node_ids().begin(), view.node_ids().end()};
}

// Four racks of one chassis each: 10 -> 100, 20 -> 200, 30 -> 300, 40 -> 400.
const std::map<int64_t, int64_t> kRacks = {{10, 100}, {20, 200}, {30, 300}, {40, 400}};
// One node per chassis and per rack. With the default view {1, 2, 3}, node 4 is left over as a
// well placed candidate.
const std::vector<NodeSpec> kSpread = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
// Nodes 1 and 2 (and the unused 4) share chassis 10; 3 and 5 have their own.
const std::vector<NodeSpec> kOneChassisTwice = {{1, 10}, {2, 10}, {3, 20}, {4, 10}, {5, 30}};

// Each row is a single pass, and a pass changes at most one thing. With target 3 and view {1, 2,
// 3, 4, 5}, losing unhealthy node 4 gives {1, 2, 3, 5}, still one too many; the next node would
// leave in another pass.
TEST(ViewHealthDecisionsTest, OneStepPerPass) {
  // Several rows share a situation and differ in one input, so that the order of the rules shows.
  // With kOneChassisTwice, a placement repair excludes {1, 2, 3, 4}, because node 4 sits in
  // crowded chassis 10. When node 3 is unhealthy the same layout excludes only {1, 2, 3}: getting
  // a working node back matters more than a good position. Once spare 5 has caught up, the
  // placement repair removes node 2, the later of the two nodes in chassis 10, and gives {1, 3,
  // 5}.
  const std::vector<Situation> table = {
      {.name = "spread, healthy and operational: nothing to do",
       .rack_of_chassis = kRacks,
       .nodes = kSpread,
       .operational = true},
      {.name = "a node not yet operational: nothing to do, not operational",
       .rack_of_chassis = kRacks,
       .nodes = kSpread,
       .not_operational = {3}},
      {.name = "the local node thinks itself unhealthy: it stays",
       .rack_of_chassis = kRacks,
       .nodes = kSpread,
       .unhealthy = {kLocal},
       .operational = true},
      {.name = "two view nodes in one chassis: a spare from a chassis without view nodes",
       .rack_of_chassis = {{10, 100}, {20, 100}, {30, 100}},
       .nodes = kOneChassisTwice,
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 3, 4},
       .operational = true},
      {.name = "three chassis of one rack: a spare from another rack",
       .rack_of_chassis = {{10, 100}, {20, 100}, {30, 100}, {40, 100}, {50, 200}},
       .nodes = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}},
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 3, 4},
       .operational = true},
      {.name = "a wiped view node becomes the spare at its known address",
       .endpoints = true,
       .wiped = {3},
       .action = Action::kSubmit,
       .proposed = {1, 2},
       .proposed_spare = 3},
      {.name = "a wiped view node without a known address leaves the view",
       .wiped = {3},
       .action = Action::kSubmit,
       .proposed = {1, 2}},
      {.name = "a wiped view node gives its seat to a caught-up spare",
       .spare = 4,
       .caught_up = {4},
       .wiped = {3},
       .action = Action::kSubmit,
       .proposed = {1, 2, 4}},
      {.name = "the local node is never taken for wiped",
       .wiped = {kLocal},
       .operational = true},
      {.name = "badly placed node replaced by the caught-up spare (the last one walked)",
       .rack_of_chassis = {{10, 100}, {20, 100}, {30, 100}},
       .nodes = kOneChassisTwice,
       .spare = 5,
       .caught_up = {5},
       .action = Action::kSubmit,
       .proposed = {1, 3, 5},
       .operational = true},
      {.name = "healthy with a spare: the spare is dropped",
       .rack_of_chassis = kRacks,
       .nodes = kSpread,
       .spare = 4,
       .caught_up = {4},
       .action = Action::kSubmit,
       .proposed = {1, 2, 3},
       .operational = true},
      {.name = "undersized without a spare: any node outside the view",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20}, {3, 30}, {4, 40, Removal::kAcked}},
       .view = {1, 2},
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 4}},
      {.name = "undersized with a caught-up spare: it is added",
       .view = {1, 2},
       .spare = 3,
       .caught_up = {3},
       .action = Action::kSubmit,
       .proposed = {1, 2, 3}},
      {.name = "a spare still catching up: wait", .view = {1, 2}, .spare = 3},
      {.name = "a caught-up but unhealthy spare: a new one, not that one",
       .view = {1, 2},
       .spare = 3,
       .unhealthy = {3},
       .caught_up = {3},
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 3}},
      {.name = "an unhealthy node: a spare without the placement exclusion",
       .rack_of_chassis = {{10, 100}, {20, 100}, {30, 100}},
       .nodes = kOneChassisTwice,
       .unhealthy = {3},
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 3}},
      {.name = "an unhealthy node replaced by the caught-up spare",
       .rack_of_chassis = kRacks,
       .nodes = kSpread,
       .spare = 4,
       .unhealthy = {2},
       .caught_up = {4},
       .action = Action::kSubmit,
       .proposed = {1, 3, 4}},
      {.name = "without a configuration the unhealthy node is still replaced",
       .spare = 4,
       .unhealthy = {2},
       .caught_up = {4},
       .action = Action::kSubmit,
       .proposed = {1, 3, 4}},
      {.name = "oversized: the unhealthy node leaves first",
       .view = {1, 2, 3, 4, 5},
       .unhealthy = {4},
       .action = Action::kSubmit,
       .proposed = {1, 2, 3, 5}},
      {.name = "oversized: then a badly placed node",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20}, {3, 30}, {4, 30}},
       .view = {1, 2, 3, 4},
       .action = Action::kSubmit,
       .proposed = {1, 2, 3}},
      {.name = "oversized: then a node to ack",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20}, {3, 30, Removal::kLeaving}, {4, 40}},
       .view = {1, 2, 3, 4},
       .action = Action::kSubmit,
       .proposed = {1, 2, 4}},
      {.name = "oversized: then the first node that is not the master; the spare goes too",
       .view = {1, 2, 3, 4},
       .spare = 5,
       .action = Action::kSubmit,
       .proposed = {1, 3, 4}},
      {.name = "target 1: the shrink is refused", .target = 1},
      {.name = "target 1 with the degradation flag: one node leaves",
       .target = 1,
       .allow_zero = true,
       .action = Action::kSubmit,
       .proposed = {1, 3}},
      {.name = "removal with remove_from_cluster false: acknowledged at once, in the view",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20, Removal::kStaying}, {3, 30}},
       .acks_now = {2},
       .operational = true},
      {.name = "a tolerable view node to ack: a spare from its own container",
       .level = kChassisLevel,
       .rack_of_chassis = {{10, 0}, {20, 0}, {30, 0}, {40, 0}},
       .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}, {5, 40}},
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 3},
       .avoided = {2}},
      {.name = "a tolerable view node to ack: replaced by the caught-up spare",
       .level = kChassisLevel,
       .rack_of_chassis = {{10, 0}, {20, 0}, {30, 0}, {40, 0}},
       .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}, {5, 40}},
       .spare = 5,
       .caught_up = {5},
       .action = Action::kSubmit,
       .proposed = {1, 3, 5}},
      {.name = "the node left the view: acknowledged in a healthy pass",
       .level = kChassisLevel,
       .rack_of_chassis = {{10, 0}, {20, 0}, {30, 0}, {40, 0}},
       .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}, {5, 40}},
       .view = {1, 3, 5},
       .acks = {2},
       .operational = true},
      {.name = "an intolerable view node to ack is the badly placed one: a spare off its rack",
       .level = kChassisLevel,
       .rack_of_chassis = {{10, 0}, {20, 0}, {30, 0}},
       .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}},
       .action = Action::kFetchSpare,
       .excluded = {1, 2, 3},
       .avoided = {2},
       .operational = true},
      {.name = "the badly placed node in nodes_to_ack goes before the last one walked",
       .level = kChassisLevel,
       .rack_of_chassis = {{10, 0}, {20, 0}, {30, 0}},
       .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}},
       .spare = 6,
       .caught_up = {6},
       .action = Action::kSubmit,
       .proposed = {1, 3, 6},
       .operational = true},
      {.name = "a view node to ack whose removal would break the level stays",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}},
       .operational = true},
      {.name = "a spare marked for removal is dropped first",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20}, {3, 30}, {4, 40, Removal::kLeaving}},
       .spare = 4,
       .caught_up = {4},
       .action = Action::kSubmit,
       .proposed = {1, 2, 3},
       .operational = true},
      {.name = "then acknowledged once it is no longer the spare",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10}, {2, 20}, {3, 30}, {4, 40, Removal::kLeaving}},
       .acks = {4},
       .operational = true},
      {.name = "the master as the node to ack is swapped out like any other",
       .rack_of_chassis = kRacks,
       .nodes = {{1, 10, Removal::kLeaving}, {2, 20}, {3, 30}, {4, 40}},
       .spare = 4,
       .caught_up = {4},
       .action = Action::kSubmit,
       .proposed = {2, 3, 4}},
      {.name = "a data-center level cannot be met: no spare is parked beside the view",
       .level = kDataCenterLevel,
       .rack_of_chassis = kRacks,
       .nodes = kSpread},
      {.name = "nor is a caught-up spare swapped in",
       .level = kDataCenterLevel,
       .rack_of_chassis = kRacks,
       .nodes = kSpread,
       .spare = 4,
       .caught_up = {4}},
  };
  // The checks are EXPECTs throughout, so one failing row does not hide the rows after it.
  for (const Situation& s : table) {
    // Adds the row's name to each failure message; without it a mismatch could not be tied to a
    // row.
    SCOPED_TRACE(s.name);
    std::shared_ptr<Config> config = MakeConfig(s);
    auto view = MakeView(s.view, s.target, s.spare);
    // The known address is what separates the two wiped rows: with it node 3 becomes the spare,
    // without it node 3 just leaves the view.
    if (s.endpoints) {
      auto with = std::make_shared<ViewDescriptor>(*view);
      for (int64_t id : s.view) (*with->mutable_node_endpoints())[id] = "n" + std::to_string(id);
      view = with;
    }
    // The configuration goes in as a raw pointer, so config must outlive this call; it lives until
    // the end of the iteration.
    ConfigAnalysis analysis = AnalyzeClusterConfig(config.get(), *view);
    EXPECT_EQ(analysis.nodes_to_ack_now, s.acks_now);
    NodeState state;
    // The first two sets list exceptions, so an unlisted node is healthy and operational. The last
    // two list the nodes that do have the property.
    state.is_healthy = [&s](int64_t id) { return s.unhealthy.count(id) == 0; };
    state.is_operational = [&s](int64_t id) { return s.not_operational.count(id) == 0; };
    state.is_awaiting_readdition = [&s](int64_t id) { return s.wiped.count(id) > 0; };
    state.is_spare_caught_up = [&s](int64_t id, int64_t max_chosen) {
      // The highest chosen instance from PassInputs has to arrive here unchanged, since catching
      // up is judged against it.
      EXPECT_EQ(max_chosen, 42);
      return s.caught_up.count(id) > 0;
    };
    PassInputs in{view, 42, kLocal, s.allow_zero};
    Decision d = ManageViewHealth(in, analysis, state);
    EXPECT_EQ(d.action, s.action);
    EXPECT_EQ(d.acks, s.acks);
    EXPECT_EQ(d.view_operational, s.operational);
    // Both sides are tested so that proposed_view is dereferenced only when a submit really came
    // back. A wrong action has already been reported above.
    if (d.action == Action::kSubmit && s.action == Action::kSubmit) {
      EXPECT_EQ(Nodes(*d.proposed_view), s.proposed);
      EXPECT_EQ(d.proposed_view->has_spare_node_id(), s.proposed_spare >= 0);
      if (s.proposed_spare >= 0) {
        EXPECT_EQ(d.proposed_view->spare_node_id(), s.proposed_spare);
        // The spare must keep its old address, "n3" for node 3, because no new endpoint is
        // supplied in this step.
        if (s.endpoints) {
          EXPECT_EQ(d.proposed_view->node_endpoints().at(s.proposed_spare),
                    "n" + std::to_string(s.proposed_spare));
        }
      }
      // Repairing a view never alters its target size; only a separate request does that.
      EXPECT_EQ(d.proposed_view->target_view_size(), s.target);
    }
    if (d.action == Action::kFetchSpare && s.action == Action::kFetchSpare) {
      EXPECT_EQ(*d.excluded, s.excluded);
      EXPECT_EQ(*d.avoided, s.avoided);
    }
  }
}

// Runs the analysis alone on three placements, with the same view but a stricter level in the
// second, and unlisted chassis in the third.
TEST(ViewHealthDecisionsTest, PlacementAnalysis) {
  // Chassis A..D (10..40) on rack 0, node 2 leaving: without it three
  // chassis still hold a node, so it may go; its chassis is exempted.
  Situation s{
      .level = kChassisLevel,
      .rack_of_chassis = {{10, 0}, {20, 0}, {30, 0}, {40, 0}},
      .nodes = {{1, 10}, {2, 20, Removal::kLeaving}, {3, 30}, {5, 40}, {7, 70, Removal::kAcked}}};
  auto view = MakeView({1, 2, 3}, 3, -1);
  // The configuration is a temporary that is gone after this statement, so the analysis has to own
  // whatever the checks below read.
  ConfigAnalysis a = AnalyzeClusterConfig(MakeConfig(s).get(), *view);
  EXPECT_TRUE(a.desired_fault_tolerance_achieved);
  EXPECT_EQ(a.node_in_view_to_ack, 2);
  // The chassis of nodes 1 and 3 are taken. Node 5 is absent from the set, since chassis 40 holds
  // no view node and is a good place for a spare.
  EXPECT_EQ(a.nodes_to_avoid_for_fault_tolerance, (NodeSet{1, 3}));
  EXPECT_TRUE(a.view_nodes_to_replace_for_fault_tolerance.empty());
  EXPECT_EQ(*a.nodes_to_ack, (NodeSet{2}));
  EXPECT_EQ(*a.nodes_already_acked, (NodeSet{7}));

  // Desired rack, achieved chassis: not met; the rack is examined.
  s.level = kRackLevel;
  a = AnalyzeClusterConfig(MakeConfig(s).get(), *view);
  EXPECT_FALSE(a.desired_fault_tolerance_achieved);
  // Once the level is missed no node can be given up for removal, although node 2 is still marked.
  EXPECT_EQ(a.node_in_view_to_ack, -1);
  // All three view nodes sit in rack 0, so each of them is a candidate for moving elsewhere.
  EXPECT_EQ(a.view_nodes_to_replace_for_fault_tolerance, (NodeSet{1, 2, 3}));
  // Node 7's chassis is not in chassis_vec: it counts as rack 0.
  EXPECT_EQ(a.nodes_to_avoid_for_fault_tolerance, (NodeSet{1, 2, 3, 5, 7}));

  // Two chassis missing from chassis_vec share rack 0; a view node outside
  // node_vec belongs to no container.
  Situation t{.rack_of_chassis = {{10, 5}}, .nodes = {{1, 10}, {2, 98}, {3, 99}}};
  // Nodes 2 and 3 are in different chassis but share rack 0, while node 1 is alone in rack 5. They
  // are offered for replacement even though the node level itself is met.
  a = AnalyzeClusterConfig(MakeConfig(t).get(), *MakeView({1, 2, 3, 4}, 4, -1));
  EXPECT_TRUE(a.desired_fault_tolerance_achieved);
  EXPECT_EQ(a.view_nodes_to_replace_for_fault_tolerance, (NodeSet{2, 3}));
  EXPECT_EQ(a.nodes_to_avoid_for_fault_tolerance, (NodeSet{1, 2, 3}));
}

// Node 2 is listed in chassis 20 and again in chassis 30. Its first entry would normally be
// acknowledged at once, so the empty list shows that the duplicate overrides that.
TEST(ViewHealthDecisionsTest, DuplicateNodeIdMakesTheConfigurationUnusable) {
  Situation s{.nodes = {{1, 10}, {2, 20, Removal::kStaying}, {2, 30}}};
  ConfigAnalysis a = AnalyzeClusterConfig(MakeConfig(s).get(), *MakeView({1, 2, 3}, 3, -1));
  EXPECT_EQ(a.duplicate_node_id, 2);
  EXPECT_TRUE(a.nodes_to_ack_now.empty());
}

// Tests the counting rule below the analysis: a container counts while at least one of its nodes
// is not removed, and the count must reach the target.
TEST(ViewHealthDecisionsTest, FaultToleranceLimits) {
  // Container id to node ids. Container 10 is the only one that can lose a node and still count.
  const Containers containers = {{10, {1, 4}}, {20, {2}}, {30, {3}}};
  struct Case {
    NodeSet removed;
    int64_t target;
    bool tolerant;
  };
  // Removing {1} leaves node 4 in container 10, so three containers remain and target 3 holds.
  // Removing {1, 4} empties it, leaving two: too few for 3, enough for 2. With everything removed
  // the count is 0, which meets only target 0.
  for (const Case& c :
       {Case{{}, 3, true}, Case{{2}, 3, false}, Case{{1}, 3, true}, Case{{1, 4}, 3, false},
        Case{{1, 4}, 2, true}, Case{{1, 2, 3, 4}, 1, false}, Case{{1, 2, 3, 4}, 0, true}}) {
    EXPECT_EQ(IsContainerFaultTolerant(containers, c.removed, c.target), c.tolerant)
        << c.target << " " << c.removed.size();
  }
  // No containers: only a target of 0 or less is met.
  EXPECT_TRUE(IsContainerFaultTolerant({}, {}, 0));
  EXPECT_FALSE(IsContainerFaultTolerant({}, {}, 1));

  // The first candidate (ascending) whose removal, with the acknowledged
  // nodes gone, keeps target containers.
  EXPECT_EQ(FindAnyViewNodeToTolerateRemoval(containers, {2, 4}, {}, 3), 4);
  // Node 4 is already acknowledged, so taking node 1 as well empties container 10 and leaves two
  // containers, one short of 3. The next line lowers the target to 2 and the same candidate
  // passes.
  EXPECT_EQ(FindAnyViewNodeToTolerateRemoval(containers, {1}, {4}, 3), -1);
  EXPECT_EQ(FindAnyViewNodeToTolerateRemoval(containers, {1}, {4}, 2), 1);
  // Without candidates the answer is -1 even though target 0 is met trivially.
  EXPECT_EQ(FindAnyViewNodeToTolerateRemoval(containers, {}, {}, 0), -1);
}

// BuildProposedView takes the node to remove, the node to add and the new spare, with -1 for none.
// The test checks that the endpoint map follows the membership and that the other fields are
// carried over.
TEST(ViewHealthDecisionsTest, ProposedViewCarriesOnlyTheEndpointsOfItsNodes) {
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : {1, 2, 3}) view->add_node_ids(id);
  view->set_target_view_size(3);
  view->set_spare_node_id(4);
  view->set_supports_grpc(true);
  view->set_paxos_supports_grpc(true);
  // The spare gets an endpoint too; otherwise swapping it in could not show that its address is
  // kept.
  for (int64_t id : {1, 2, 3, 4}) {
    (*view->mutable_node_endpoints())[id] = "[::ffff:127.0.0.1]:" + std::to_string(21000 + id);
  }
  const std::shared_ptr<const ViewDescriptor> v = view;

  // The spare swapped in for node 2 keeps its endpoint; node 2's goes.
  auto p = BuildProposedView(v, 2, 4, -1, nullptr);
  EXPECT_EQ(Nodes(*p), (std::vector<int64_t>{1, 3, 4}));
  // Node 4 now holds a seat, and a spare may not be a member at the same time.
  EXPECT_FALSE(p->has_spare_node_id());
  EXPECT_EQ(p->node_endpoints().size(), 3u);
  EXPECT_EQ(p->node_endpoints().count(2), 0u);
  EXPECT_TRUE(p->supports_grpc() && p->paxos_supports_grpc());
  EXPECT_EQ(p->target_view_size(), 3);

  // A new spare replaces the old one, whose endpoint is dropped. Node 0 is
  // a node like any other.
  auto ep = std::make_shared<const net::TcpEndpoint>(
      net::IpTransportEndpoint(net::Ip6Address("127.0.0.1"), 21009));
  // Id 0 guards against a test for "greater than zero", which would take node 0 for no spare.
  for (int64_t spare : {9, 0}) {
    p = BuildProposedView(v, -1, -1, spare, ep);
    EXPECT_EQ(Nodes(*p), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(p->spare_node_id(), spare);
    EXPECT_EQ(p->node_endpoints().at(spare), ep->ToString());
    EXPECT_EQ(p->node_endpoints().count(4), 0u);
  }

  // An added node without a recorded endpoint is added all the same.
  p = BuildProposedView(v, -1, 7, -1, nullptr);
  // Node 7 is not in the endpoint map of the source view, and that must not block the change.
  EXPECT_EQ(Nodes(*p), (std::vector<int64_t>{1, 2, 3, 7}));
  EXPECT_EQ(p->node_endpoints().count(7), 0u);

  // Node 2 is a member and node 4 the spare, so both are held back. Nodes 5 and 6 have no role
  // left in the view and may be acknowledged.
  EXPECT_EQ(NodesToAckNotInView({2, 4, 5, 6}, *v), (std::vector<int64_t>{5, 6}));
}

// A new spare must come with an address, unlike an added node, whose missing endpoint is tolerated
// above.
TEST(ViewHealthDecisionsDeathTest, SpareWithoutEndpointIsABrokenInvariant) {
  // The threadsafe style runs the test binary anew for the dying child instead of relying on a
  // bare fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto view = MakeView({1, 2, 3}, 3, -1);
  // The expected text is part of the failed check's message, so a crash for another reason does
  // not pass.
  EXPECT_DEATH(BuildProposedView(view, -1, -1, 4, nullptr), "spare_node_endpt");
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::view_health
