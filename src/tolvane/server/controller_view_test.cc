/*
 * Checks how a Controller finds the network address of a node in its Paxos view and how it
 * advertises itself there. Two table tests call static helpers directly with hand-made peers and
 * zeroconf answers. The others build a whole controller from flags, a view, zeroconf answers and
 * an endpoint file, ask it something and wait for the callback. Those inputs are put in place
 * before the controller is built, and a test that changes the view or the Paxos mode destroys the
 * controller first.
 */
#include <sys/stat.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "open_util/base/proto_testing.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/controller_testing.h"
#include "tolvane/server/db/db_utils.h"

DECLARE_bool(tolvane_no_paxos);
DECLARE_bool(tolvane_allow_sunrpc);
DECLARE_int32(tolvane_force_use_view_record_for_resolve_percentage);
DECLARE_int32(tolvane_get_ip_addr_delay_ms);

namespace velantra::tolvane::server {
namespace {

using NodeIdSet = server_paxos::PaxosControllerParams::NodeIdSet;
using testing::RunOnRunner;

PeerInfoProto Peer(int64_t node_id, const std::string& ip, int32_t port) {
  PeerInfoProto peer;
  peer.set_node_id(node_id);
  peer.set_ip_addr_str(ip);
  peer.set_port(port);
  return peer;
}

std::string Text(const std::shared_ptr<const net::TcpEndpoint>& endpoint) {
  return endpoint ? endpoint->ToString() : "none";
}

// FillRequired runs after the ids are added, so that required fields inside the new node entries
// can be filled along with those of the outer message.
std::shared_ptr<const configs::ClusterConfig> ConfigWithNodes(const std::vector<int64_t>& ids) {
  auto proto = std::make_shared<configs::ClusterConfigProto>();
  proto->set_cluster_id(1234);
  proto->set_cluster_incarnation_id(1);
  for (int64_t id : ids) proto->add_node_vec()->set_id(id);
  proto_testing::FillRequired(proto.get());
  return std::make_shared<const configs::ClusterConfig>("cluster_config", proto, 1);
}

// Exclusion is absolute while avoidance is a preference. The first peer in list order that is
// neither excluded nor avoided wins; if only avoided ones are left, the last of them is taken.
// With 4 excluded and 5 and 6 avoided the answer is therefore 6, and with all three excluded it is
// -1 and no endpoint. A configuration narrows the choice to the nodes it lists, and a null one
// narrows nothing.
TEST(ChooseNodeForViewTest, Table) {
  const std::vector<PeerInfoProto> peers = {Peer(4, "127.0.0.4", 9004), Peer(5, "127.0.0.5", 9005),
                                            Peer(6, "127.0.0.6", 9006)};
  // These shared pointers must outlive the table, whose rows keep raw pointers to the
  // configurations.
  auto listing_5_6 = ConfigWithNodes({5, 6});
  auto listing_6 = ConfigWithNodes({6});
  struct Case {
    const configs::ClusterConfig* config;
    NodeIdSet excluded;
    NodeIdSet avoid;
    int64_t node_id;
    std::string endpoint;
  };
  for (const Case& c : std::vector<Case>{
           {nullptr, {4}, {5}, 6, "127.0.0.6:9006"},
           {nullptr, {4}, {5, 6}, 6, "127.0.0.6:9006"},  // the last avoided one
           {nullptr, {}, {4, 5, 6}, 6, "127.0.0.6:9006"},
           {nullptr, {4, 5, 6}, {}, -1, "none"},
           {nullptr, {}, {}, 4, "127.0.0.4:9004"},
           {listing_5_6.get(), {}, {}, 5, "127.0.0.5:9005"},  // 4 is no node of the cluster
           {listing_6.get(), {}, {6}, 6, "127.0.0.6:9006"},
           {listing_6.get(), {6}, {}, -1, "none"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.excluded) + " " + ::testing::PrintToString(c.avoid));
    auto [node_id, endpoint] = Controller::ChooseNodeForView(peers, c.config, c.excluded, c.avoid);
    EXPECT_EQ(node_id, c.node_id);
    EXPECT_EQ(Text(endpoint), c.endpoint);
  }
  // Peer records come from any client that registers in the namespace.
  const std::vector<PeerInfoProto> odd = {Peer(4, "nowhere", 9004), Peer(5, "127.0.0.5", 0),
                                          Peer(6, "127.0.0.6", 70000), Peer(8, "::1", 9008)};
  // 4 has no numeric address, 5 has port 0 and 6 has a port above 65535, so they are passed over
  // and the IPv6 peer 8 is the first usable one.
  auto [node_id, endpoint] = Controller::ChooseNodeForView(odd, nullptr, {}, {});
  EXPECT_EQ(node_id, 8);
  EXPECT_EQ(Text(endpoint), "[::1]:9008");
}

// An ipaddr text record takes precedence over the endpoint's address, which counts when the record
// is absent. An ipaddr that cannot be parsed yields no address instead of falling back: bogus
// gives none although the endpoint holds 127.0.0.9. IPv4 addresses come out in IPv6-mapped form.
TEST(ZeroconfAnswerAddressTest, Table) {
  auto endpoint = std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.9"), 9000);
  struct Case {
    net::TcpEndpoint::PtrConst endpoint;
    net::ZeroconfClientInterface::TxtRecords txt;
    std::string address;
  };
  for (const Case& c : std::vector<Case>{
           {endpoint, {{"ipaddr", "127.0.0.4"}}, "::ffff:127.0.0.4"},
           {endpoint, {{"ipaddr", "fd00::4"}}, "fd00::4"},
           {endpoint, {{"clusterid", "1234"}}, "::ffff:127.0.0.9"},
           {endpoint, {{"ipaddr", "bogus"}}, "none"},
           {endpoint, {{"ipaddr", ""}}, "none"},
           {nullptr, {}, "none"},
       }) {
    auto ip = Controller::GetIpAddressFromAvahiResolveResult(c.endpoint, c.txt);
    EXPECT_EQ(ip ? ip->ToString() : "none", c.address);
  }
}

// Adds helpers that write liveness registrations and turn the controller's asynchronous answers
// into plain return values. They enter the controller through RunOnRunner but wait on the test
// thread, so the runner stays free to deliver a callback that comes later.
class ViewTest : public ::testing::Test, public testing::ControllerRig {
 protected:
  // Registers each (constituent, data) in "tolvane_server", each under a
  // session of its own; no data: registered without any.
  void Register(const std::vector<std::pair<int64_t, std::optional<std::string>>>& entries) {
    // A registration has two sides that must match: the session lists the constituent id as its
    // request id, and the namespace record points back at the session, so constituent 4 goes with
    // session 104. Both are handed over in one Write call.
    Db::UpdateMap updates;
    auto ns_value = std::make_shared<DbValue>();
    auto* ns = ns_value->mutable_name_space_record();
    ns->set_name_space("tolvane_server");
    for (const auto& [constituent_id, data] : entries) {
      const int64_t session_id = 100 + constituent_id;
      auto session = std::make_shared<DbValue>();
      auto* record = session->mutable_session_record();
      record->set_session_id(session_id);
      record->set_expiration_time_msec(1);
      record->set_highest_notification_id(0);
      auto* resource = record->add_resources();
      resource->set_type(SessionRecord::RegisteredRequest::kLivenessRegistration);
      resource->set_entity_name("tolvane_server");
      resource->set_request_id(constituent_id);
      updates[DbUtils::GetDbKeyForSessionRecord(session_id)] = session;
      auto* constituent = ns->add_registered_constituents();
      constituent->set_constituent_id(constituent_id);
      constituent->set_session_id(session_id);
      if (data) constituent->set_data(*data);
    }
    updates[DbUtils::GetDbKeyForNamespaceRecord("tolvane_server")] = ns_value;
    Write(updates);
  }
  // A master over the local log.
  void BuildMaster() {
    // The flag has to be set before Build, which creates the controller. A failing ASSERT leaves
    // just this helper and not the calling test.
    FLAGS_tolvane_no_paxos = true;
    Build();
    ASSERT_TRUE(WaitForMaster());
  }
  // Blocks until the controller has answered. The callback holds got by reference, which works
  // because this function does not return before the value is set.
  std::string Resolve(int64_t node_id) {
    std::promise<std::string> got;
    RunOnRunner(controller_.get(), [&] {
      controller_->ResolveNode(node_id, [&](auto endpoint) { got.set_value(Text(endpoint)); });
    });
    return got.get_future().get();
  }
  std::shared_ptr<configs::ClusterConfigProto> FetchConfig() {
    std::promise<std::shared_ptr<configs::ClusterConfigProto>> got;
    RunOnRunner(controller_.get(), [&] {
      controller_->FetchClusterConfigLocked([&](auto config) { got.set_value(config); });
    });
    return got.get_future().get();
  }
};

TEST_F(ViewTest, PeersFromLivenessRecordsSkipWhatIsNoPeerRecord) {
  BuildMaster();
  EXPECT_TRUE(RunOnRunner(controller_.get(), [&] {
    return controller_->GetActiveTolvanePeersList()->empty();
  }));
  Register({{4, Peer(4, "127.0.0.4", 9004).SerializeAsString()},
            {5, std::nullopt},
            {9, std::string("\x08\x09", 2)},  // a client's data: no peer record
            {10, std::string("\xff\xff\xff", 3)},
            {6, Peer(6, "127.0.0.6", 9006).SerializeAsString()}});
  auto peers = RunOnRunner(controller_.get(), [&] { return controller_->GetActiveTolvanePeersList(); });
  // Entries with no data or with data that is no peer record drop out without ending the scan: 6
  // is registered last and is still found. The order of registration is kept.
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ((*peers)[0].node_id(), 4);
  EXPECT_EQ((*peers)[1].node_id(), 6);

  std::promise<std::pair<int64_t, std::string>> picked;
  auto excluded = std::make_shared<const NodeIdSet>(NodeIdSet{4});
  RunOnRunner(controller_.get(), [&] {
    controller_->FetchNewNodeForView(excluded, nullptr, [&](int64_t id, auto endpoint) {
      picked.set_value({id, Text(endpoint)});
    });
  });
  EXPECT_EQ(picked.get_future().get(), std::make_pair(int64_t{6}, std::string("127.0.0.6:9006")));
}

TEST_F(ViewTest, ResolveNodeAsksZeroconfThenTheAddressManagerThenTheLivenessRecords) {
  with_address_manager = true;
  // The endpoint file goes into the data directory, so the directory has to exist before the file
  // is written, and both before the controller is built.
  ASSERT_EQ(mkdir(FLAGS_tolvane_data_dir.c_str(), 0755), 0);
  TolvaneEndpointProto endpoints;
  (*endpoints.mutable_endpoint_map())[5] = "127.0.0.55:22222";
  ASSERT_TRUE(WriteEndpointFile(endpoints, FLAGS_tolvane_data_dir + kEndpointInfoFileName));
  auto at = [](const char* ip, uint16_t port) {
    return std::make_shared<const net::TcpEndpoint>(net::Ip6Address(ip), port);
  };
  zeroconf_.SetAnswers("tolvane_paxos_view_1234",
                       {{4, 0, at("127.0.0.99", 9000), {{"ipaddr", "127.0.0.4"}}},
                        {5, 0, at("127.0.0.98", 9000), {{"ipaddr", "bogus"}}},
                        {10, 0, at("127.0.0.10", 9010), {}}});
  BuildMaster();
  Register({{6, Peer(6, "127.0.0.6", 9006).SerializeAsString()}});
  struct Case {
    int64_t node_id;
    std::string endpoint;
  };
  for (const Case& c : std::vector<Case>{
           // No replica, no view: no zeroconf answer is confirmed.
           {4, "none"},
           {10, "none"},
           {5, "127.0.0.55:22222"},  // an unusable answer: the address manager
           {7, "[::1]:22222"},       // this node, from the address manager
           {6, "127.0.0.6:9006"},    // the liveness record, on the master
           {8, "none"},
       }) {
    EXPECT_EQ(Resolve(c.node_id), c.endpoint) << c.node_id;
  }
  // GetMaster's fallback: the address manager answers for this master.
  stub::GetMasterResult master;
  ASSERT_TRUE(controller_->GetMasterFromAddressManager(-1, &master));
  EXPECT_EQ(master.ip_address(), "127.0.0.1");
  EXPECT_EQ(master.port(), 22222);
  EXPECT_EQ(master.incarnation_id(), 1);

  // At 100 percent the lookup has to skip zeroconf. The unchanged call count is what shows it,
  // since node 4 resolves to none either way.
  FLAGS_tolvane_force_use_view_record_for_resolve_percentage = 100;
  const int asked = zeroconf_.resolve_alls();
  EXPECT_EQ(Resolve(4), "none");
  EXPECT_EQ(zeroconf_.resolve_alls(), asked);
  Destroy();

  // Not master: nothing from the liveness records.
  FLAGS_tolvane_force_use_view_record_for_resolve_percentage = 0;
  // Changed while no controller exists, so the next one comes up as a replica that is not master.
  // The endpoint file is still in place, which is why 5 resolves as before.
  FLAGS_tolvane_no_paxos = false;
  Build();
  EXPECT_EQ(Resolve(6), "none");
  EXPECT_EQ(Resolve(5), "127.0.0.55:22222");
  Destroy();

  // Without an address manager there is no fallback.
  with_address_manager = false;
  Build();
  EXPECT_FALSE(controller_->GetMasterFromAddressManager(-1, &master));
  EXPECT_EQ(Resolve(5), "none");
}

// Anyone on the network can announce a view member: an answer is taken only
// where the view places that node at that address, else the address
// manager's map decides.
TEST_F(ViewTest, ZeroconfAnswersAreCheckedAgainstTheView) {
  with_address_manager = true;
  ASSERT_EQ(mkdir(FLAGS_tolvane_data_dir.c_str(), 0755), 0);
  TolvaneEndpointProto endpoints;
  (*endpoints.mutable_endpoint_map())[5] = "127.0.0.5:22222";
  ASSERT_TRUE(WriteEndpointFile(endpoints, FLAGS_tolvane_data_dir + kEndpointInfoFileName));
  auto at = [](const char* ip, uint16_t port) {
    return std::make_shared<const net::TcpEndpoint>(net::Ip6Address(ip), port);
  };
  zeroconf_.SetAnswers("tolvane_paxos_view_1234",
                       {{4, 0, at("127.0.0.99", 9000), {{"ipaddr", "127.0.0.4"}}},
                        {5, 0, at("127.0.0.66", 9000), {}},
                        {6, 0, at("127.0.0.6", 9006), {}},
                        {10, 0, at("127.0.0.10", 9010), {}}});
  auto view = std::make_shared<server_paxos::ViewDescriptor>();
  view->set_target_view_size(3);
  for (int64_t id : {4, 5, 6}) view->add_node_ids(id);
  (*view->mutable_node_endpoints())[4] = "127.0.0.4:9004";
  (*view->mutable_node_endpoints())[5] = "127.0.0.5:9005";
  (*view->mutable_node_endpoints())[6] = "[::ffff:127.0.0.6]:9006";
  SetView(view);
  // No takeover follows, so the table shows answers being confirmed on a replica that is not
  // master.
  FLAGS_tolvane_no_paxos = false;
  Build();
  struct Case {
    int64_t node_id;
    std::string endpoint;
  };
  for (const Case& c : std::vector<Case>{
           {4, "127.0.0.4:9000"},    // the view's address, zeroconf's port
           {6, "127.0.0.6:9006"},    // the same address in another form
           {5, "127.0.0.5:22222"},   // elsewhere than the view says: ignored
           {10, "none"},             // no view member
       }) {
    EXPECT_EQ(Resolve(c.node_id), c.endpoint) << c.node_id;
  }
  Destroy();
  // A replica that has no view yet confirms nothing.
  SetView(nullptr);
  Build();
  // The zeroconf answers and the endpoint file are unchanged, so the difference comes from the
  // missing view: 4 loses its confirmed answer, while 5 still has its entry in the map.
  EXPECT_EQ(Resolve(4), "none");
  EXPECT_EQ(Resolve(5), "127.0.0.5:22222");
}

// Goes through the states that yield no configuration and ends with a good value. In the failing
// states the callback still has to run, with null, or FetchConfig would wait forever.
TEST_F(ViewTest, ClusterConfigForTheViewHealthCheck) {
  FLAGS_tolvane_no_paxos = false;
  Build();
  EXPECT_EQ(FetchConfig(), nullptr);  // not master
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  EXPECT_EQ(FetchConfig(), nullptr);  // no key yet

  // Clients write this key: what does not parse is no configuration.
  auto key_value = [](const std::string& data) {
    auto value = std::make_shared<DbValue>();
    value->mutable_key_record()->set_key("cluster_config");
    value->mutable_key_record()->set_version(1);
    value->mutable_key_record()->set_value(data);
    return value;
  };
  const std::string key = DbUtils::GetDbKeyForKeyRecord("cluster_config");
  Write({{key, key_value("\xff not a configuration")}});
  EXPECT_EQ(FetchConfig(), nullptr);
  configs::ClusterConfigProto proto;
  proto.set_cluster_id(1234);
  proto_testing::FillRequired(&proto);
  Write({{key, key_value(proto.SerializeAsString())}});
  auto got = FetchConfig();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cluster_id(), 1234);
  // The global lock is free again.
  EXPECT_TRUE(RunOnRunner(controller_.get(), [&] {
    // The try form gives false if a fetch left the lock held, where a blocking acquire would hang
    // the test.
    const bool free = controller_->global_lock()->TryExclusiveAcquire();
    if (free) controller_->global_lock()->Release();
    return free;
  }));
}

// Plays the part of the Paxos layer by calling the callbacks found in paxos_params_. Their effects
// may show up later, so the test polls with WaitFor before looking at them.
TEST_F(ViewTest, ViewAdvertisementAndGrpcEnforcement) {
  FLAGS_tolvane_get_ip_addr_delay_ms = 10;
  set_address("127.0.0.3", 1);
  Build();
  paxos_params_.notify_view_addition_cb();
  ASSERT_TRUE(testing::WaitFor([&] { return !zeroconf_.published().empty(); }));
  const auto published = zeroconf_.published()[0];
  EXPECT_EQ(published.name, "tolvane_paxos_view_1234");
  EXPECT_EQ(published.id, 7);
  EXPECT_EQ(published.port, 22222);
  // The address given to set_address travels in the ipaddr record, the one that
  // GetIpAddressFromAvahiResolveResult prefers when it reads an answer.
  EXPECT_EQ(published.txt, (net::ZeroconfClientInterface::TxtRecords{{"clusterid", "1234"},
                                                                      {"ipaddr", "127.0.0.3"}}));
  paxos_params_.notify_view_removal_cb();
  ASSERT_TRUE(testing::WaitFor([&] { return !zeroconf_.revoked().empty(); }));
  EXPECT_EQ(zeroconf_.revoked(), std::vector<std::string>{"tolvane_paxos_view_1234-7"});

  // Only a view that supports gRPC, a server with TLS and no SunRPC
  // allowance enforce gRPC.
  struct Case {
    bool view;
    bool allow_sunrpc;
    bool secure;
    bool enforce;
  };
  // The first row meets all three conditions and each other row breaks exactly one, so every
  // condition is shown to be needed.
  for (const Case& c : std::vector<Case>{{true, false, true, true},
                                         {false, false, true, false},
                                         {true, true, true, false},
                                         {true, false, false, false}}) {
    paxos_params_.notify_view_supports_grpc_change_cb(c.view);
    // Without this wait, EnforceGrpc could still see the view setting of the preceding row.
    ASSERT_TRUE(testing::WaitFor([&] { return controller_->view_supports_grpc() == c.view; }));
    // The flag and secure_grpc take effect on the running controller, without a new Build, and the
    // callback given to Paxos has to agree with the direct call.
    FLAGS_tolvane_allow_sunrpc = c.allow_sunrpc;
    secure_grpc = c.secure;
    EXPECT_EQ(controller_->EnforceGrpc(), c.enforce);
    EXPECT_EQ(paxos_params_.enforce_grpc_cb(), c.enforce);
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
