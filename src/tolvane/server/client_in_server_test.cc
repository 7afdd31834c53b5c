/*
 * Drives ClientInServer against an in-memory key store and fake sessions, with a real serial
 * runner and real files in a temporary directory. A test puts values in the store, builds the
 * client with Make(), opens a session with Establish() and delivers values with NotifyConfig(); it
 * then checks the store, the fake owner and the cached files. The store, the owner and the fake
 * clients have no locks, so the test thread touches them only after the helpers have drained the
 * runner, or from a closure on it.
 */
#include "tolvane/server/client_in_server.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "kavix/base/services_gflags.pb.h"
#include "open_util/base/bounded_wait_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/proto_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/server/client_in_server_testing.h"
#include "tolvane/server/peer_info.pb.h"
#include "util/base/json_util.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server {
namespace {

using configs::ClusterConfigProto;
using RemovalState = ClusterConfigProto::RemovalState;
using testing::FakeClientInServerOwner;
using testing::FakeSessionClient;
using testing::FakeStore;

// The order of the fields matters: cr_ is made from ed_, and owner_ from cr_ and dir_, so those
// have to be declared before the fields that use them.
class ClientInServerTest : public ::testing::Test {
 protected:
  ClientInServerTest()
      : ed_(std::make_shared<thread::EventDriver>(1, "cis_test")),
        cr_(thread::EventDriver::EncapsulateComponent(ed_, ed_->CreateComponent(1, false, "cis"),
                                                      true)),
        owner_(cr_, dir_.path()) {
    // A configuration asks the host for its own addresses. These hooks answer instead, so the
    // outcome does not depend on the machine the test runs on.
    configs::ClusterConfig::HostNetwork host;
    host.network_not_in_reset = [] { return false; };
    // Reads local_ip_ at each call, so a test can change the address between two notifications.
    host.non_vip_ip_address = [this] { return local_ip_; };
    host.interface_map = [] { return std::make_shared<const net::NetInterfaceInfo::InterfaceMap>(); };
    host.live_ip4_addresses = [](const std::string&, const std::string&, bool) {
      return std::vector<net::Ip4Address>();
    };
    host.live_ip6_addresses = [](const std::string&, int) { return std::vector<net::Ip6Address>(); };
    host.primary_interface_name = [](const std::string&) { return std::string("eth0"); };
    configs::ClusterConfig::SetHostNetworkForTesting(std::move(host));
  }
  // The embedded client is released on the runner, where its callbacks run, and so while the
  // runner still works. The network hooks hold `this` and are cleared before the fixture goes; the
  // event driver is shut down last.
  ~ClientInServerTest() override {
    OnRunner([this] { cis_.reset(); });
    clients_.clear();
    configs::ClusterConfig::SetHostNetworkForTesting({});
    cr_.reset();
    ed_->Shutdown();
  }

  // The constructor only queues the first session, so clients_ is still empty until the drain has
  // run the factory. Each further session adds another client at the end of clients_.
  void Make() {
    cis_ = std::make_shared<ClientInServer>(
        &owner_, std::make_shared<configs::NodeConfigProto>(),
        [this](const client::ClientInterface::Params& params) {
          auto client = std::make_shared<FakeSessionClient>(params, &store_);
          clients_.push_back(client);
          return client;
        });
    Drain();
  }
  // Runs `fn` on the runner and waits for it. The closure refers to `fn` and `ran` on this stack,
  // which the wait keeps alive; `ran` is set last, so what `fn` wrote is visible to the test
  // thread afterwards. Calling this from the runner would wait for itself, as the runner is
  // serial.
  void OnRunner(std::function<void()> fn) {
    std::atomic<bool> ran{false};
    cr_->Add([&] {
      fn();
      ran = true;
    });
    velantra::testing::ExpectHoldsWithin(std::chrono::seconds(60), "a closure on the runner",
                                         [&] { return ran.load(); });
  }
  // Lets queued callbacks run (each may queue more).
  void Drain() {
    // One pass waits for what was queued before it, the next for what those callbacks queued in
    // turn. Five passes cover a chain of five callbacks, each queued by the one before.
    for (int i = 0; i < 5; ++i) OnRunner([] {});
  }
  // The newest session's client. After an expiry this is the replacement, and the old client has
  // to be reached by its index in clients_.
  FakeSessionClient& Client() { return *clients_.back(); }
  void Establish(int64_t session_id) {
    OnRunner([&] { Client().Establish(session_id); });
    Drain();
  }
  void PutConfig(const ClusterConfigProto& config) {
    auto& entry = store_.keys["cluster_config"];
    // The right side is built before the assignment, so it reads the old entry's version, and the
    // version grows by one with each call.
    entry = {ZeroCopyBuffer::FromString(config.SerializeAsString()), entry.version + 1};
  }
  // PutConfig() changes the store only. The embedded client hears of the new value when this fires
  // the watch, which is done on the runner like a real delivery.
  void NotifyConfig() {
    OnRunner([&] { Client().Notify("cluster_config"); });
    Drain();
  }
  // Node 1 is the owner's own node, as FakeClientInServerOwner starts with node id 1, and the
  // default address equals local_ip_. A different `own_ip` gives a configuration whose own node
  // has another address than the host.
  static ClusterConfigProto Config(const std::string& own_ip = "127.0.0.5") {
    ClusterConfigProto config;
    config.set_cluster_id(77);
    config.set_cluster_incarnation_id(1);
    auto* node = config.add_node_vec();
    node->set_id(1);
    node->set_ip(own_ip);
    proto_testing::FillRequired(&config);
    return config;
  }
  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Puts the command line flags back to their earlier values when the test ends.
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::string local_ip_ = "127.0.0.5";
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ClosureRunner> cr_;
  FakeClientInServerOwner owner_;
  FakeStore store_;
  // Holds every client made, also those the embedded client has let go, so that a test can still
  // fire the callbacks of an ended session.
  std::vector<std::shared_ptr<FakeSessionClient>> clients_;
  std::shared_ptr<ClientInServer> cis_;
};

TEST_F(ClientInServerTest, ConstituentIdOnceAndLivenessPerSession) {
  PutConfig(Config());
  Make();
  ASSERT_EQ(clients_.size(), 1u);
  Establish(10);
  // No file holds an id yet, so it is drawn from the store's counter. The missing counter counts
  // as 0, and the first id is 1.
  EXPECT_EQ(store_.increments, 1);
  Json::Value file;
  ASSERT_TRUE(JsonUtil::ReadFile(dir_.File("constituent_id.json"), &file, true));
  EXPECT_EQ(file["id"].asInt64(), 1);
  EXPECT_TRUE(Client().Watches("cluster_config"));
  // The services' flags key does not exist: an empty cached file.
  EXPECT_EQ(Read(dir_.File("cached_services_gflags.protobin")), "");
  // Liveness waits for the first configuration.
  EXPECT_TRUE(store_.registrations.empty());
  // The key has held a configuration since before the session opened, but registration needs the
  // watch to deliver it.
  NotifyConfig();
  ASSERT_EQ(store_.registrations.size(), 1u);
  EXPECT_EQ(store_.registrations[0].ns, "tolvane_server");
  EXPECT_EQ(store_.registrations[0].constituent_id, 1);
  PeerInfoProto info;
  ASSERT_TRUE(info.ParseFromString(store_.registrations[0].data));
  EXPECT_EQ(info.node_id(), 1);
  EXPECT_EQ(info.ip_addr_str(), "127.0.0.5");
  EXPECT_EQ(info.port(), 22222);
  EXPECT_FALSE(info.has_liveness_namespace());
  NotifyConfig();
  EXPECT_EQ(store_.registrations.size(), 1u);  // Once per session.

  // Expiry: a new client, the id read back from the file, liveness again.
  LogCapture logs;
  OnRunner([&] { Client().Expire(); });
  Drain();
  ASSERT_EQ(clients_.size(), 2u);
  EXPECT_EQ(logs.Count("Tolvane session became unhealthy before receiving a watch notification "
                       "from cluster config!"),
            1);
  // A callback of the old session that was still queued is ignored.
  OnRunner([&] { clients_[0]->Notify("cluster_config"); });
  Drain();
  EXPECT_EQ(logs.Count("Ignoring a stale watch callback received after client destruction."), 1);
  Establish(11);
  EXPECT_EQ(store_.increments, 1);
  NotifyConfig();
  ASSERT_EQ(store_.registrations.size(), 2u);
  EXPECT_EQ(store_.registrations[1].constituent_id, 1);

  // A restart with the file present takes the id from it.
  OnRunner([this] { cis_.reset(); });
  // The spacing is uneven on purpose of the check: the file has to be read as JSON, whatever its
  // layout. The id 7 differs from the allocated 1, which shows where the registered id came from.
  // The temporary stream is closed at the end of the statement, before Make() reads the file.
  std::ofstream(dir_.File("constituent_id.json")) << "{\n   \"id\" :   7 }";
  Make();
  Establish(12);
  NotifyConfig();
  EXPECT_EQ(store_.increments, 1);
  EXPECT_EQ(store_.registrations.back().constituent_id, 7);
}

// A failed search for an address leaves the session unregistered, so the next notification tries
// again, even though the configuration itself has not changed.
TEST_F(ClientInServerTest, LivenessWaitsForALocalAddress) {
  local_ip_ = "";
  PutConfig(Config());
  Make();
  Establish(10);
  LogCapture logs;
  NotifyConfig();
  EXPECT_TRUE(store_.registrations.empty());
  EXPECT_EQ(logs.Count("Cannot find a suitable ip address for registering"), 1);
  local_ip_ = "127.0.0.5";
  NotifyConfig();
  EXPECT_EQ(store_.registrations.size(), 1u);
}

// A server bound to one address: its client asks that server and reads the
// configuration file the server caches, and liveness names that address
// whatever other local address the configuration would pick.
TEST_F(ClientInServerTest, AServerBoundToOneAddressRegistersIt) {
  // Set before Make(), because the address goes into the parameters with which the session's
  // client is created.
  owner_.advertised_address_ = "127.0.0.3";
  PutConfig(Config());
  Make();
  const auto& params = clients_.back()->params();
  ASSERT_TRUE(params.server_ip);
  // Compares all 128 bits, so the whole address has to match and not just a network prefix.
  EXPECT_TRUE(params.server_ip->IsEqual(net::Ip6Address("127.0.0.3"), 128))
      << params.server_ip->ToString();
  EXPECT_EQ(params.cached_cluster_config_path, dir_.File("cached_cluster_config.protobin"));
  Establish(10);
  NotifyConfig();
  ASSERT_EQ(store_.registrations.size(), 1u);
  PeerInfoProto info;
  ASSERT_TRUE(info.ParseFromString(store_.registrations[0].data));
  EXPECT_EQ(info.ip_addr_str(), "127.0.0.3");
}

TEST_F(ClientInServerTest, CachedFilesAndConfigurationsThatDoNotParse) {
  PutConfig(Config());
  Make();
  Establish(10);
  NotifyConfig();
  const std::string path = dir_.File("cached_cluster_config.protobin");
  auto cached = ProtoFileUtil::LoadProtoFromFile<ClusterConfigProto>(path, false);
  ASSERT_NE(cached, nullptr);
  // Compared as bytes: the cached file holds the value just as the store has it.
  EXPECT_EQ(cached->SerializeAsString(), store_.keys["cluster_config"].value->ToString());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask 0077 covers the bits of group and others. A file of mode 0600 leaves 0 here, while
  // 0644 would leave 0044.
  EXPECT_EQ(st.st_mode & 0077, 0u);  // It holds the configuration's secrets.
  // The temporary file must be gone once the cached file is complete.
  EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);
  // The owner is not the master yet, so the view health check has heard nothing of the
  // configuration above.
  EXPECT_EQ(owner_.view_health_notifications_, 0);

  // A value that does not parse, or breaks the configuration's rules,
  // leaves everything as it was.
  const auto before = cis_->cluster_config();
  ClusterConfigProto twice = Config();
  *twice.add_node_vec() = twice.node_vec(0);
  // Two bytes of 0xff are a varint without an end, which protobuf refuses to parse. The second
  // value does parse, but it lists node 1 twice and fails the check of the configuration's rules.
  for (const std::string& bad : {std::string("\xff\xff"), twice.SerializeAsString()}) {
    store_.keys["cluster_config"] = {ZeroCopyBuffer::FromString(bad), 9};
    LogCapture logs;
    NotifyConfig();
    EXPECT_EQ(logs.Count("keeping the configuration in force"), 1);
    EXPECT_EQ(cis_->cluster_config(), before);
    EXPECT_EQ(Read(path), cached->SerializeAsString());
  }

  // On the master the view health check hears of every configuration.
  owner_.is_master_ = true;
  ClusterConfigProto next = Config();
  // The new name tells this configuration from the one cached earlier, so the file check below
  // cannot pass on old contents.
  next.set_cluster_name("renamed");
  PutConfig(next);
  NotifyConfig();
  EXPECT_EQ(owner_.view_health_notifications_, 1);
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<ClusterConfigProto>(path, false)->cluster_name(),
            "renamed");

  // The services' flags follow their key.
  kavix::base::ServicesGflagsProto flags;
  // One entry makes the serialized flags non-empty, which distinguishes them from the empty file
  // cached while the key was missing.
  flags.add_services_gflags_vec()->set_service_type(kavix::base::ServicesGflagsProto::ServiceProto::kService01);
  store_.keys["services_gflags"] = {ZeroCopyBuffer::FromString(flags.SerializeAsString()), 1};
  OnRunner([&] { Client().Notify("services_gflags"); });
  Drain();
  EXPECT_EQ(Read(dir_.File("cached_services_gflags.protobin")), flags.SerializeAsString());
}

TEST_F(ClientInServerTest, OwnNodeMarkedToAvoidAccessExitsBeforeWriting) {
  PutConfig(Config());
  Make();
  Establish(10);
  NotifyConfig();
  const std::string path = dir_.File("cached_cluster_config.protobin");
  // The contents the exiting cases must leave in place. They come first in the table, since the
  // last case goes on and its configuration may replace the file.
  const std::string first = Read(path);
  const struct {
    const char* name;
    RemovalState::Reason::Type reason;
    const char* ip;
    bool exits;
  } kCases[] = {
      {"avoid access", RemovalState::Reason::kUserAvoidAccess, "127.0.0.5", true},
      {"down node without address", RemovalState::Reason::kUserRemoveDownNode, "0.0.0.0", true},
      {"down node with an address", RemovalState::Reason::kUserRemoveDownNode, "127.0.0.5",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.exits_.clear();
    ClusterConfigProto config = Config(c.ip);
    auto* state = config.mutable_node_vec(0)->mutable_removal_state();
    state->set_status(RemovalState::kDontRemove);
    state->add_reasons_vec()->set_type(c.reason);
    PutConfig(config);
    NotifyConfig();
    EXPECT_EQ(owner_.exits_.size(), c.exits ? 1u : 0u);
    // The fake ExitProcess() returns, so an unchanged file shows that the client itself stops
    // there instead of going on to the write.
    if (c.exits) EXPECT_EQ(Read(path), first);
  }
}

TEST_F(ClientInServerTest, GrpcModeRequests) {
  PutConfig(Config());
  Make();
  Establish(10);
  const struct {
    const char* name;
    bool secure, multi_tenancy, secure_mode, wanted;
    std::vector<bool> want;
  } kCases[] = {
      {"insecure, secure mode wanted", false, false, true, true, {true}},
      {"insecure, not wanted", false, false, true, false, {}},
      {"secure with tenants stays secure", true, true, true, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    owner_.grpc_resets_.clear();
    owner_.using_secure_grpc_ = c.secure;
    owner_.secure_grpc_wanted_ = c.wanted;
    ClusterConfigProto config = Config();
    config.set_multi_tenancy_enabled(c.multi_tenancy);
    config.set_is_tolvane_secure_mode(c.secure_mode);
    PutConfig(config);
    NotifyConfig();
    // {true} stands for one request to restart in secure mode, an empty list for no request. In
    // the first case the server is insecure and security is wanted, which gives the one request;
    // in the second it is not wanted, and in the third the server is secure already.
    EXPECT_EQ(owner_.grpc_resets_, c.want);
  }
}

TEST_F(ClientInServerTest, RemovalAcknowledgements) {
  ClusterConfigProto config = Config();
  auto mark = [](RemovalState* state, RemovalState::Status status, int ack) {
    state->set_status(status);
    state->set_ack(ack);
  };
  config.add_storage_tier_vec()->set_name("tier");
  auto* disk = config.add_disk_vec();
  disk->set_id(31);
  disk->set_tier("tier");
  mark(disk->mutable_removal_state(), RemovalState::kMarkedForRemoval, 3);
  auto* partition = config.add_cluster_partition_vec();
  partition->set_id(41);
  // Already past the marked state, so its bits must stay at 0.
  mark(partition->mutable_removal_state(), RemovalState::kOkToRemove, 0);
  auto* pool = config.add_view_pool_vec();
  pool->set_id(51);
  mark(pool->mutable_removal_state(), RemovalState::kMarkedForRemoval, 0);
  auto* tenant = config.add_tenant_deletion_info_vec();
  tenant->set_tenant_id("t1/");
  mark(tenant->mutable_removal_state(), RemovalState::kMarkedForRemoval, 4);
  // Node 1 is there already, so ids 2, 3 and 4 end up at indexes 1, 2 and 3 of node_vec. Node 4
  // gets no removal state and later shows that being listed is not enough for an acknowledgement.
  for (int id : {2, 3, 4}) {
    auto* node = config.add_node_vec();
    node->set_id(id);
    if (id != 4) mark(node->mutable_removal_state(), RemovalState::kMarkedForRemoval, 1);
  }
  proto_testing::FillRequired(&config);
  // A configuration that breaks the rules would be refused by the client, and the checks below
  // would then fail for an unrelated reason. The message calls front() only on failure, when the
  // list is not empty.
  const auto broken = configs::ClusterConfig::Validate(
      std::make_shared<const ClusterConfigProto>(config), 1);
  ASSERT_TRUE(broken.empty()) << broken.front();
  PutConfig(config);
  Make();
  Establish(10);

  // A competing writer changes the key once: the CAS fails, the lookup is
  // repeated on the newer value and converges.
  store_.before_update = [this] { ++store_.keys["cluster_config"].version; };
  LogCapture logs;
  NotifyConfig();
  EXPECT_EQ(logs.Count("Received kStale error while acking components for removal from tolvane. "
                       "Retrying."),
            1);
  // The line is logged while the record is modified, which happens once for each of the two
  // attempts.
  EXPECT_EQ(logs.Count("Tolvane is acking disk 31 for removal."), 2);
  ClusterConfigProto stored;
  ASSERT_TRUE(stored.ParseFromString(store_.keys["cluster_config"].value->ToString()));
  // The service's bit is 4 and is added to the bits already there: the disk's 3 becomes 7, the
  // view pool's 0 becomes 4, and the tenant's 4 stays 4.
  EXPECT_EQ(stored.disk_vec(0).removal_state().ack(), 7);
  EXPECT_EQ(stored.cluster_partition_vec(0).removal_state().ack(), 0);
  EXPECT_EQ(stored.view_pool_vec(0).removal_state().ack(), 4);
  EXPECT_EQ(stored.tenant_deletion_info_vec(0).removal_state().ack(), 4);
  EXPECT_EQ(stored.node_vec(1).removal_state().ack(), 1);  // Nodes only through the master.
  // Nothing left to acknowledge: no write.
  const int updates = store_.updates;
  NotifyConfig();
  EXPECT_EQ(store_.updates, updates);

  // Not the master (a lease that ran out since the call was queued): no
  // write, and the process goes on.
  bool acked = true;
  OnRunner([&] {
    acked = cis_->AckNodesForRemovalInClusterConfig(
        std::make_shared<const std::vector<int64_t>>(std::vector<int64_t>{2, 4}));
  });
  Drain();
  EXPECT_FALSE(acked);
  EXPECT_EQ(store_.updates, updates);

  // Nodes, on the master, only those listed.
  owner_.is_master_ = true;
  OnRunner([&] {
    cis_->AckNodesForRemovalInClusterConfig(
        std::make_shared<const std::vector<int64_t>>(std::vector<int64_t>{2, 4}));
  });
  Drain();
  ASSERT_TRUE(stored.ParseFromString(store_.keys["cluster_config"].value->ToString()));
  // Node 2 is listed and marked, so 1 becomes 5. Node 3 is marked but not listed and keeps 1; node
  // 4 is listed but not marked and gets no removal state.
  EXPECT_EQ(stored.node_vec(1).removal_state().ack(), 5);
  EXPECT_EQ(stored.node_vec(2).removal_state().ack(), 1);
  EXPECT_FALSE(stored.node_vec(3).has_removal_state());

  // An acknowledgement whose session ended is dropped instead of using the
  // released client.
  stored.mutable_disk_vec(0)->mutable_removal_state()->set_ack(0);
  PutConfig(stored);
  const int before = store_.updates;
  // Both calls share one closure, so nothing else runs between them on the serial runner. The
  // watch callback starts the operation and the expiry follows; the lookup's result comes after
  // both, finds the session replaced and ends the operation without an update.
  OnRunner([&] {
    Client().Notify("cluster_config");  // Queues the acknowledgement's lookup...
    Client().Expire();                  // ...behind the expiry.
  });
  Drain();
  EXPECT_EQ(store_.updates, before);
}

}  // namespace
}  // namespace velantra::tolvane::server
