#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/controller_testing.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/paxos_controller.h"

DECLARE_int64(tolvane_takeover_flush_timeout_ms);
DECLARE_int32(tolvane_get_ip_addr_delay_ms);
DECLARE_int32(tolvane_get_ip_addr_max_retries);
DECLARE_string(tolvane_master_ip);
DECLARE_int64(tolvane_process_restart_time_ms);
DECLARE_int64(tolvane_network_rtt_ms);
DECLARE_bool(tolvane_form_cluster);

namespace velantra::tolvane::server {
namespace {

using Events = std::vector<std::string>;

std::shared_ptr<const DbValue> SessionValue(int64_t session_id) {
  auto value = std::make_shared<DbValue>();
  auto* record = value->mutable_session_record();
  record->set_session_id(session_id);
  record->set_expiration_time_msec(1);
  record->set_highest_notification_id(0);
  record->set_client_name("client");
  return value;
}

std::shared_ptr<const DbValue> GeneratorValue(int64_t id) {
  auto value = std::make_shared<DbValue>();
  value->set_incarnation_id_generator(id);
  return value;
}

std::shared_ptr<const DbValue> KeyValue(const std::string& name, const std::string& data) {
  auto value = std::make_shared<DbValue>();
  value->mutable_key_record()->set_key(name);
  value->mutable_key_record()->set_version(1);
  value->mutable_key_record()->set_value(data);
  return value;
}

class MastershipTest : public ::testing::Test, public testing::ControllerRig {
 protected:
  // The events, with the last two sorted: the publish runs on the
  // zeroconf runner, the master callback on the controller's.
  Events Settled() {
    Events got = events();
    if (got.size() >= 2) std::sort(got.end() - 2, got.end());
    return got;
  }

  // The current controller goes; a new one takes over and stops with its
  // incarnation write submitted but not yet chosen.
  void NextTakeOverWithItsWriteHeld() {
    Destroy();
    ClearEvents();
    Build();
    paxos_->Hold(true);
    const size_t submitted = paxos_->submitted().size();
    TakeOver();
    ASSERT_TRUE(testing::WaitFor([&] { return paxos_->submitted().size() > submitted; }));
  }
  // A first master that writes `updated` (and deletes `deleted`) and goes.
  void SeedLog(const Db::UpdateMap& updated, const Db::DeleteSet& deleted = {}) {
    Build();
    TakeOver();
    CHECK(WaitForMaster());
    Write(updated, deleted);
    Destroy();
    ClearEvents();
  }
};

TEST_F(MastershipTest, TakeOverRecoversRestoresRaisesFlushesAndOnlyThenAdvertises) {
  Build();
  EXPECT_FALSE(controller_->IsMaster());
  EXPECT_EQ(controller_->master_incarnation_id(), -1);
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  // A brand-new cluster.
  EXPECT_EQ(Settled(), (Events{"raise 1", "master_cb", "publish tolvane_master_1234 1"}));
  EXPECT_EQ(controller_->master_incarnation_id(), 1);
  auto data_format = Lookup(DbUtils::GetDbKeyForDataFormatRecord());
  ASSERT_TRUE(data_format);
  EXPECT_TRUE(data_format->data_format_record().use_refcounted_notifications());
  EXPECT_TRUE(data_format->data_format_record().enable_opclock_caching());
  const auto published = zeroconf_.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].port, 22222);
  EXPECT_EQ(published[0].txt, (net::ZeroconfClientInterface::TxtRecords{
                                  {"clusterid", "1234"}, {"nodeid", "7"}, {"ipaddr", "127.0.0.1"}}));
  Write({{DbUtils::GetDbKeyForSessionRecord(42), SessionValue(42)}});
  // The next master: while the incarnation write is not durable it is not
  // master and has published nothing.
  NextTakeOverWithItsWriteHeld();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events(), (Events{"restore 42", "raise 2"}));
  EXPECT_FALSE(controller_->IsMaster());
  EXPECT_EQ(zeroconf_.published().size(), 1u);
  paxos_->Hold(false);
  paxos_->ReleaseHeld();
  ASSERT_TRUE(WaitForMaster());
  EXPECT_EQ(Settled(),
            (Events{"restore 42", "raise 2", "master_cb", "publish tolvane_master_1234 2"}));
  EXPECT_EQ(Lookup(DbUtils::GetDbKeyForIncarnationIdGenerator())->incarnation_id_generator(), 2);
  EXPECT_EQ(Lookup(DbUtils::GetDbKeyForDataFormatRecord())->SerializeAsString(),
            data_format->SerializeAsString());
}

TEST_F(MastershipTest, LaggingLocalAcceptorLosesNothingAcknowledged) {
  Db::UpdateMap keys;
  for (const char* name : {"a", "b", "c"}) {
    keys[DbUtils::GetDbKeyForKeyRecord(name)] = KeyValue(name, std::string("value of ") + name);
  }
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  for (const auto& entry : keys) Write({entry});
  Destroy();

  // Another node is elected by a quorum that left ours behind: our
  // acceptor holds none of the log until its third range query.
  mastership_instance = paxos_->AppendChosen(server_paxos::PaxosValueHeader::kBecomeMaster);
  paxos_->SetLocalLag(mastership_instance + 1, 3);
  const int32_t queries = paxos_->range_queries();
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  EXPECT_GE(paxos_->range_queries() - queries, 3);
  for (const auto& [key, value] : keys) {
    auto got = Lookup(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(got->key_record().value(), value->key_record().value());
  }
  EXPECT_EQ(controller_->master_incarnation_id(), 2);
}

TEST_F(MastershipTest, StoredIncarnationRecords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string generator = DbUtils::GetDbKeyForIncarnationIdGenerator();
  SeedLog({{generator, GeneratorValue(4)}});
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  EXPECT_EQ(controller_->master_incarnation_id(), 5);
  EXPECT_EQ(Settled(), (Events{"raise 5", "master_cb", "publish tolvane_master_1234 5"}));
  Destroy();

  // (A generator below 1 never reaches the log: the database's own
  // checks refuse it.)
  // A data format record without a generator is no new cluster.
  SeedLog({}, {generator});
  EXPECT_DEATH(
      {
        Build();
        TakeOver();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "!data_format_db_value");
}

TEST_F(MastershipTest, IncarnationWriteThatNeverCompletesEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_tolvane_takeover_flush_timeout_ms = 200;
  EXPECT_DEATH(
      {
        Build();
        paxos_->Hold(true);
        TakeOver();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "did not become durable within 200 ms");
}

TEST_F(MastershipTest, AdvertisementWaitsForAnAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_tolvane_get_ip_addr_delay_ms = 10;
  set_address("127.0.0.9", 2);
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  // The advertisement follows mastership on the controller's runner.
  ASSERT_TRUE(testing::WaitFor([&] { return zeroconf_.published().size() == 1u; }))
      << zeroconf_.published().size() << " advertisements";
  EXPECT_EQ(zeroconf_.published()[0].txt.at("ipaddr"), "127.0.0.9");
  Destroy();

  // Without zeroconf nothing is published, and the master callback runs.
  FLAGS_tolvane_master_ip = "127.0.0.1";
  ClearEvents();
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  EXPECT_EQ(zeroconf_.published().size(), 1u);
  Destroy();
  FLAGS_tolvane_master_ip = "";

  FLAGS_tolvane_get_ip_addr_max_retries = 2;
  set_address("");
  EXPECT_DEATH(
      {
        Build();
        TakeOver();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "Unable find non-vip ip address on this node. Retried 3 number of times");
}

TEST_F(MastershipTest, LosingMastership) {
  // A node whose lease ran out stops being master at once.
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  holds_lease = false;
  EXPECT_FALSE(controller_->IsMaster());
  std::promise<int64_t> picked;
  paxos_params_.fetch_new_node_for_view_cb(
      nullptr, nullptr, [&](int64_t node_id, auto) { picked.set_value(node_id); });
  EXPECT_EQ(picked.get_future().get(), -1);
  // A removal acknowledgement queued before the lease ran out is dropped
  // (the embedded client acknowledges on the master only).
  paxos_params_.ack_nodes_for_removal_cb(std::make_shared<const std::vector<int64_t>>(1, 4));
  EXPECT_TRUE(testing::RunOnRunner(controller_.get(), [] { return true; }));
  holds_lease = true;
  // The process ends while its incarnation write is in flight: nothing is
  // advertised, and the next master still moves past that incarnation.
  NextTakeOverWithItsWriteHeld();
  Destroy();
  // The chosen value's answer never comes: the process that asked is gone.
  paxos_->Hold(false);
  EXPECT_EQ(events(), Events{"raise 2"});
  Build();
  TakeOver();
  ASSERT_TRUE(WaitForMaster());
  EXPECT_EQ(controller_->master_incarnation_id(), 3);
}

}  // namespace
}  // namespace velantra::tolvane::server

namespace velantra::tolvane::server {
namespace {

// The take-over over a node's real replica: one node forms the cluster,
// serving the Paxos service over SunRPC on a loopback port of its own.
class RealReplicaTest : public ::testing::Test, public testing::ControllerRig {
 protected:
  RealReplicaTest() : server_ed_(std::make_shared<thread::EventDriver>(2, "real_replica")) {
    FLAGS_tolvane_process_restart_time_ms = 1500;
    FLAGS_tolvane_network_rtt_ms = 1000;
    sun_server_ = std::make_shared<net::SunRpcServer>(server_ed_, 0, 1, net::SunRpcServer::Params{});
    listener_ = std::make_unique<net::testing::LoopbackListener>(
        [this](int fd) { sun_server_->AddConnection(fd); });
    rpc_server_ = std::make_unique<net::ProtoRpcServer>(
        std::make_shared<net::ServerProtoRpcTransportSunRpc>(sun_server_));
    auto config = std::make_shared<configs::NodeConfigProto>(*config_);
    config->set_tolvane_port(listener_->port());
    config_ = config;
    server_paxos::acceptor::Acceptor::SetNodeAddressGetterForTest(
        [] { return std::string("127.0.0.1"); });
  }
  ~RealReplicaTest() override {
    Destroy();
    server_paxos::acceptor::Acceptor::SetNodeAddressGetterForTest(nullptr);
    rpc_server_.reset();
    listener_.reset();
    sun_server_.reset();
    server_ed_->Shutdown();
  }
  void BuildOnRealReplica() {
    auto components = Components();
    components.paxos_controller =
        server_paxos::PaxosControllerFactory<Controller::PaxosReplica>(rpc_server_.get());
    Build(false, std::move(components));
  }

  std::shared_ptr<thread::EventDriver> server_ed_;
  std::shared_ptr<net::SunRpcServer> sun_server_;
  std::unique_ptr<net::testing::LoopbackListener> listener_;
  std::unique_ptr<net::ProtoRpcServer> rpc_server_;
};

TEST_F(RealReplicaTest, SingleNodeTakesOverAndARestartRaisesTheIncarnation) {
  FLAGS_tolvane_form_cluster = true;
  BuildOnRealReplica();
  ASSERT_TRUE(testing::WaitFor([&] { return controller_->IsMaster(); }, 30000));
  EXPECT_EQ(controller_->master_incarnation_id(), 1);
  Write({{DbUtils::GetDbKeyForKeyRecord("a"), KeyValue("a", "kept")}});
  Destroy();

  FLAGS_tolvane_form_cluster = false;
  ClearEvents();
  BuildOnRealReplica();
  ASSERT_TRUE(testing::WaitFor([&] { return controller_->IsMaster(); }, 30000));
  EXPECT_EQ(controller_->master_incarnation_id(), 2);
  auto value = Lookup(DbUtils::GetDbKeyForKeyRecord("a"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->key_record().value(), "kept");
}

}  // namespace
}  // namespace velantra::tolvane::server
