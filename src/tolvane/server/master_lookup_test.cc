// GetMaster over the directory zeroconf stand-in: which advertisement wins,
// which are skipped, and the fallbacks.
#include "tolvane/server/master_lookup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "open_util/net/ip6_address.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/thread/event_driver.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/loopback_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/address_manager/address_manager.pb.h"
#include "tolvane/server/front_door.h"
#include "tolvane/server/zeroconf_directory.h"

// Tests set these before calling Lookup. The fixture's FlagSaver puts the old values back when a
// test ends, so a static address set in one test cannot answer lookups in the next.
DECLARE_string(tolvane_master_ip);
DECLARE_bool(tolvane_skip_avahi_resolution_for_master_resolution);

namespace velantra::tolvane::server {
namespace {

// Must agree with the text "42" that MasterTxt uses by default: the lookup takes the cluster id as
// a number, while TXT records carry it as text.
constexpr int64_t kCluster = 42;
const char kService[] = "tolvane_master_42";

using Txt = net::ZeroconfClientInterface::TxtRecords;

// The smallest TXT set that passes the record checks. It has no "ipaddr" entry, so the answer
// names the address the record was advertised with.
Txt MasterTxt(const std::string& node_id, const std::string& cluster = "42") {
  return {{"clusterid", cluster}, {"nodeid", node_id}};
}

// Counts its runs and does not delete itself, so it can live on the stack of Lookup and be checked
// after the call.
class DoneCounter : public google::protobuf::Closure {
 public:
  void Run() override { ++runs; }
  int runs = 0;
};

// What one lookup left behind. The error and its detail are copied out because the rpc they come
// from is gone once Lookup returns.
struct Outcome {
  ErrorProto::Type error = ErrorProto::kNoError;
  std::string detail;
  stub::GetMasterResult result;
};

// Each test works on its own temporary directory: Advertise writes records there and client_ reads
// them. The optional members below decide which callbacks of the Context are set, and Lookup
// builds a fresh MasterLookup each time, so a test can change them between two calls.
class MasterLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { client_ = std::make_unique<DirectoryZeroconfClient>(dir_.path()); }

  // Writes the record straight into the directory instead of publishing it through a client. The
  // id becomes the incarnation id of the answer.
  void Advertise(int64_t id, const std::string& address, uint16_t port, const Txt& txt) {
    DirectoryZeroconfClient::WriteRecord(dir_.path(), kService, id, address, port, txt);
  }

  // Runs one GetMaster to its end. The rpc, the argument and the closure are locals here, so the
  // answer has to be complete when GetMaster returns; the fake callbacks below answer inline,
  // which makes that hold.
  Outcome Lookup(int64_t previous, bool with_zeroconf = true) {
    MasterLookup::Context context;
    context.cluster_id = kCluster;
    context.master_service_name = kService;
    context.tolvane_port = 22222;
    context.zeroconf = with_zeroconf ? client_.get() : nullptr;
    if (address_manager_answer_) {
      context.address_manager_get_master = [this](int64_t, stub::GetMasterResult* result) {
        ++address_manager_asks_;
        if (!*address_manager_answer_) return false;
        result->set_ip_address("127.0.0.9");
        result->set_port(22222);
        result->set_incarnation_id(77);
        return true;
      };
    }
    // Unset leaves the confirmer empty, and the advertisement is then taken as it is. Otherwise
    // the fake notes which incarnation it was asked about and gives the fixed answer.
    if (confirm_) {
      context.confirm = [this](const MasterRecord& record, std::function<void(bool)> done) {
        confirmed_.push_back(record.incarnation_id);
        done(*confirm_);
      };
    }
    context.names_this_master = names_this_master_;
    MasterLookup lookup(std::move(context));
    auto rpc = net::ProtoRpc::CreatePtr(true);
    stub::GetMasterArg arg;
    arg.set_previous_incarnation_id(previous);
    Outcome out;
    DoneCounter done;
    lookup.GetMaster(rpc.get(), &arg, &out.result, &done);
    EXPECT_EQ(done.runs, 1);
    out.error = static_cast<ErrorProto::Type>(rpc->response()->AppError());
    out.detail = rpc->response()->ErrorDetail();
    return out;
  }

  gflags::FlagSaver saver_;
  // Members are destroyed in reverse order, so the client goes away before the directory it reads.
  storage::TempDir dir_;
  std::unique_ptr<DirectoryZeroconfClient> client_;
  std::optional<bool> address_manager_answer_;
  int address_manager_asks_ = 0;
  std::optional<bool> confirm_;
  std::vector<int64_t> confirmed_;
  std::function<bool(const MasterRecord&)> names_this_master_;
};

// Only records 3 and 5 are valid. Each record that has to be skipped has an id above 5, so wrongly
// accepting a single one would make it the newest and change the answer.
TEST_F(MasterLookupTest, NewestOfThisClusterWins) {
  Advertise(3, "127.0.0.3", 3003, MasterTxt("3"));  // a stale, earlier master
  Advertise(5, "127.0.0.5", 5005, MasterTxt("5"));
  Advertise(9, "127.0.0.9", 9009, MasterTxt("9", "41"));  // another cluster
  // Content that cannot be read as a record must not keep the others from being found.
  DirectoryZeroconfClient::WriteRawRecord(dir_.path(), "tolvane_master_42-11", "garbage");
  Advertise(12, "fe80::1", 1212, MasterTxt("12"));        // link-local: never resolved
  Advertise(13, "127.0.0.13", 1313, {{"clusterid", "42"}, {"nodeid", "x"}});
  Advertise(14, "127.0.0.14", 1414, {{"clusterid", "42"}});
  Advertise(15, "127.0.0.15", 1515, {{"nodeid", "15"}});
  Advertise(16, "127.0.0.16", 1616, {{"clusterid", "4x2"}, {"nodeid", "16"}});
  // This parses as a number, but a negative node id is rejected like a malformed one.
  Advertise(17, "127.0.0.17", 1717, {{"clusterid", "42"}, {"nodeid", "-1"}});
  // The advertised address is fine here and in the next record; a bad "ipaddr" entry alone is
  // enough to drop the record, with no return to the advertised address.
  Advertise(18, "127.0.0.18", 1818, {{"clusterid", "42"}, {"nodeid", "18"}, {"ipaddr", "nope"}});
  Advertise(19, "127.0.0.19", 1919,
            {{"clusterid", "42"}, {"nodeid", "19"}, {"ipaddr", "169.254.3.4"}});

  struct Case {
    int64_t previous;
    ErrorProto::Type error;
    int64_t incarnation;
  };
  // The newest incarnation must be at least the one the caller already knew. With 5 as the newest,
  // previous ids -1 and 5 are answered, while 6 gets kRetry because the caller has seen a later
  // master than the one advertised.
  for (const Case& c : {Case{-1, ErrorProto::kNoError, 5}, Case{5, ErrorProto::kNoError, 5},
                        Case{6, ErrorProto::kRetry, -1}}) {
    SCOPED_TRACE(c.previous);
    const Outcome out = Lookup(c.previous);
    EXPECT_EQ(out.error, c.error);
    if (c.error == ErrorProto::kNoError) {
      EXPECT_EQ(out.result.incarnation_id(), c.incarnation);
      EXPECT_EQ(out.result.ip_address(), "127.0.0.5");
      EXPECT_EQ(out.result.port(), 5005);  // the master's port, not ours
    } else {
      // A record that is too old is reported with the same detail as no record at all.
      EXPECT_EQ(out.detail, kNoMasterRecordsDetail);
    }
  }
}

TEST_F(MasterLookupTest, IpaddrRecordNamesTheAddress) {
  Advertise(4, "127.0.0.4", 4004,
            {{"clusterid", "42"}, {"nodeid", "4"}, {"ipaddr", "127.0.0.44"}});
  const Outcome out = Lookup(0);
  EXPECT_EQ(out.error, ErrorProto::kNoError);
  EXPECT_EQ(out.result.ip_address(), "127.0.0.44");
  EXPECT_EQ(out.result.port(), 4004);
}

// The advertisement is only a hint: an unconfirmed master is not named.
TEST_F(MasterLookupTest, AnswerNeedsTheMastersConfirmation) {
  Advertise(5, "127.0.0.5", 5005, MasterTxt("5"));
  confirm_ = false;
  Outcome out = Lookup(0);
  EXPECT_EQ(out.error, ErrorProto::kRetry);
  EXPECT_EQ(out.detail, kMasterNotConfirmedDetail);
  // A refused answer must not leave a half-filled result for the caller to use.
  EXPECT_FALSE(out.result.has_ip_address());
  confirm_ = true;
  out = Lookup(0);
  EXPECT_EQ(out.error, ErrorProto::kNoError);
  // Both lookups asked about incarnation 5, so the earlier refusal was not remembered and a master
  // that confirms later is found.
  EXPECT_EQ(confirmed_, (std::vector<int64_t>{5, 5}));
}

// Asked on the master itself, the answer needs no probe (a connection from
// the master to itself per lookup); asked elsewhere, the master is probed.
TEST_F(MasterLookupTest, TheMasterNamesItselfWithoutAProbe) {
  Advertise(5, "127.0.0.5", 5005, MasterTxt("5"));
  confirm_ = true;
  int asked = 0;
  // The record names node 5. The first round plays that node and the second plays node 6, which
  // has to ask.
  for (const int64_t self : {5, 6}) {
    names_this_master_ = [&asked, self](const MasterRecord& record) {
      ++asked;
      return RecordNamesThisMaster(record, self, 5, true, "127.0.0.5", 5005);
    };
    const Outcome out = Lookup(0);
    EXPECT_EQ(out.error, ErrorProto::kNoError);
    EXPECT_EQ(out.result.ip_address(), "127.0.0.5");
    // The list of probes is kept across both rounds: still empty after node 5, one entry after
    // node 6.
    EXPECT_EQ(confirmed_.size(), self == 5 ? 0u : 1u) << "probes asked on node " << self;
  }
  // The local check runs once per lookup, including the one that goes on to probe.
  EXPECT_EQ(asked, 2);
}

// Only the record of this very master, as it advertises itself now, is
// taken without a probe.
TEST(RecordNamesThisMasterTest, AllOfNodeAddressPortIncarnationAndLease) {
  // The initializer order is incarnation 9, then node 5, while the cases below list the node
  // first. The two differ so that mixing them up fails the test.
  const MasterRecord record{9, 5, std::make_shared<const net::TcpEndpoint>(
                                      *net::Ip6Address::Parse("127.0.0.5"), 5005)};
  struct Case {
    int64_t node_id;
    int64_t incarnation;
    bool is_master;
    std::string ip;
    int32_t port;
    bool names;
  };
  // The first two rows match, and each later row changes a single field of the first. The second
  // row is the IPv4-mapped form of the same address, so addresses must be compared by value and
  // not as text. An empty address matches nothing.
  for (const Case& c : {Case{5, 9, true, "127.0.0.5", 5005, true},
                        Case{5, 9, true, "::ffff:127.0.0.5", 5005, true},
                        Case{4, 9, true, "127.0.0.5", 5005, false},   // another node's id
                        Case{5, 8, true, "127.0.0.5", 5005, false},   // another incarnation
                        Case{5, 9, false, "127.0.0.5", 5005, false},  // lease gone
                        Case{5, 9, true, "127.0.0.6", 5005, false},   // another address
                        Case{5, 9, true, "", 5005, false},            // none known
                        Case{5, 9, true, "127.0.0.5", 5006, false}}) {
    EXPECT_EQ(RecordNamesThisMaster(record, c.node_id, c.incarnation, c.is_master, c.ip, c.port),
              c.names)
        << c.node_id << " " << c.incarnation << " " << c.is_master << " " << c.ip << ":" << c.port;
  }
}

// The steps build on each other: the directory starts empty, gains record 5 halfway and keeps it
// to the end, so their order matters.
TEST_F(MasterLookupTest, FallbacksAndStaticMaster) {
  // Nothing advertised: the address manager, else kRetry.
  address_manager_answer_ = true;
  Outcome out = Lookup(0);
  EXPECT_EQ(out.error, ErrorProto::kNoError);
  EXPECT_EQ(out.result.incarnation_id(), 77);
  address_manager_answer_ = false;
  EXPECT_EQ(Lookup(0).error, ErrorProto::kRetry);
  // From here there is no address manager at all, which ends in the same kRetry as one without an
  // answer.
  address_manager_answer_.reset();
  out = Lookup(0);
  EXPECT_EQ(out.error, ErrorProto::kRetry);
  EXPECT_EQ(out.detail, kNoMasterRecordsDetail);

  // A stale newest record does not fall back to the address manager.
  Advertise(5, "127.0.0.5", 5005, MasterTxt("5"));
  address_manager_answer_ = true;
  // Asks from the steps above are already counted, so the check compares with this value and not
  // with zero.
  const int asks = address_manager_asks_;
  EXPECT_EQ(Lookup(6).error, ErrorProto::kRetry);
  EXPECT_EQ(address_manager_asks_, asks);

  // Zeroconf skipped: only the address manager answers.
  FLAGS_tolvane_skip_avahi_resolution_for_master_resolution = true;
  // Record 5 is still in the directory, so getting 77 shows that it was not looked at.
  EXPECT_EQ(Lookup(0).result.incarnation_id(), 77);
  FLAGS_tolvane_skip_avahi_resolution_for_master_resolution = false;

  // Static master: answered by any server, without zeroconf.
  FLAGS_tolvane_master_ip = "127.0.0.7";
  out = Lookup(0, false);
  EXPECT_EQ(out.error, ErrorProto::kNoError);
  EXPECT_EQ(out.result.ip_address(), "127.0.0.7");
  // The flag holds only an address; the port is the tolvane_port of the Context.
  EXPECT_EQ(out.result.port(), 22222);
  EXPECT_EQ(out.result.incarnation_id(), kStaticMasterIncarnationId);
}

// Three clients over one directory see each other's records.
TEST_F(MasterLookupTest, DirectoryIsShared) {
  // Separate client objects share nothing but the directory, so what one sees of another must have
  // gone through it.
  DirectoryZeroconfClient a(dir_.path()), b(dir_.path()), c(dir_.path());
  a.Publish("view_42", 1, 1001, {{"nodeid", "1"}});
  b.Publish("view_42", 2, 1002, {{"nodeid", "2"}});
  EXPECT_EQ(c.ResolveAll("view_42", true).size(), 2u);
  ASSERT_EQ(c.Resolve("view_42", 2, true).size(), 1u);
  // The endpoint is element 1 of what Resolve returns, but element 2 in the tuples of ResolveAll.
  EXPECT_EQ(std::get<1>(c.Resolve("view_42", 2, true)[0])->port(), 1002);
  EXPECT_TRUE(a.Revoke("view_42", 1));
  EXPECT_EQ(c.ResolveAll("view_42", true).size(), 1u);
  c.Disconnect();
  // The record of b is still published; it is the disconnected client that no longer reports
  // anything.
  EXPECT_TRUE(c.ResolveAll("view_42", true).empty());
}

// Answers Probe as a master of node 5, incarnation 9.
class ProbedMaster : public AddressManagerRpcService {
 public:
  // Gives the same answer whatever it is asked, so a refusal in the tests below depends on the
  // record handed to the confirmer.
  void Probe(google::protobuf::RpcController*, const ProbeArg*, ProbeResult* result,
             google::protobuf::Closure* done) override {
    ++probes;
    result->set_node_id(5);
    result->set_tolvane_master_incarnation_id(9);
    done->Run();
  }
  // Atomic because the server may count on its own thread while the test reads.
  std::atomic<int> probes{0};
};

// The confirmation goes to the master over mutual TLS and must name the
// advertised node and incarnation; a peer with another CA's certificate is
// never believed.
TEST(ProbeConfirmerTest, ConfirmsOnlyTheAdvertisedMasterOverTls) {
  gflags::FlagSaver saver;
  storage::TempDir dir;
  tolvane::testing::TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  files.Issue("client", "client.tolvane.test");
  // Carries the same name as the real node, so only the issuing CA tells the two apart and the
  // name check cannot be what rejects it.
  files.Issue("impostor", "node.tolvane.test", /*foreign=*/true);
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  auto ed = std::make_shared<thread::EventDriver>(2, "probe_test");
  auto repository = Utils::CreateGrpcClientRepository(ed, 1, dir.path(), "ca.crt", "client.crt",
                                                      "client.key", dir.File("none"), false);
  auto confirm = [&](int port, int64_t node, int64_t incarnation) {
    auto confirmer = MakeProbeConfirmer(repository, kCluster, port);
    MasterRecord record;
    record.node_id = node;
    record.incarnation_id = incarnation;
    // Port 1 is deliberately not the server's: the probe has to take the address from the record
    // and the port from MakeProbeConfirmer.
    record.endpoint = std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), 1);
    // The answer may come on another thread, so the helper blocks on the future until it is there.
    std::promise<bool> answer;
    confirmer(record, [&](bool ok) { answer.set_value(ok); });
    return answer.get_future().get();
  };
  {
    auto master = std::make_shared<ProbedMaster>();
    tolvane::testing::TunnelServer server(tolvane::testing::ServerCredentials(files, "node"));
    server.Export(master);
    EXPECT_TRUE(confirm(server.port(), 5, 9));
    EXPECT_FALSE(confirm(server.port(), 5, 8));  // an older advertisement
    EXPECT_FALSE(confirm(server.port(), 4, 9));  // another node claims it
    // All three probes arrived, so the two refusals come from comparing the answer with the record
    // and not from failed calls.
    EXPECT_EQ(master->probes.load(), 3);
  }
  {
    auto impostor = std::make_shared<ProbedMaster>();
    tolvane::testing::TunnelServer server(tolvane::testing::ServerCredentials(files, "impostor"));
    server.Export(impostor);
    EXPECT_FALSE(confirm(server.port(), 5, 9));
    // The connection fails before a call is made, so the impostor never gets to give its matching
    // answer.
    EXPECT_EQ(impostor->probes.load(), 0);
  }
  // The repository was built on the event driver, so it is released before the driver is shut
  // down.
  repository.reset();
  ed->Shutdown();
}

// A long-running master answers many lookups: its probes reuse one
// connection, and a client whose probe failed is given back, not kept.
TEST(ProbeConfirmerTest, ProbesReuseTheirClientAndGiveBackFailedOnes) {
  gflags::FlagSaver saver;
  storage::TempDir dir;
  tolvane::testing::TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  files.Issue("client", "client.tolvane.test");
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  auto ed = std::make_shared<thread::EventDriver>(2, "probe_test");
  auto repository = Utils::CreateGrpcClientRepository(ed, 1, dir.path(), "ca.crt", "client.crt",
                                                      "client.key", dir.File("none"), false);
  {
    // Captured by reference below, so assigning a new confirmer later redirects the same helper to
    // another port. It lives in this block so that it is gone before the repository is reset.
    MasterLookup::Confirmer confirmer;
    auto confirm = [&] {
      MasterRecord record;
      record.node_id = 5;
      record.incarnation_id = 9;
      record.endpoint = std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), 1);
      std::promise<bool> answer;
      auto future = answer.get_future();
      confirmer(record, [&](bool ok) { answer.set_value(ok); });
      return future.get();
    };
    auto master = std::make_shared<ProbedMaster>();
    tolvane::testing::TunnelServer server(tolvane::testing::ServerCredentials(files, "node"));
    server.Export(master);
    confirmer = MakeProbeConfirmer(repository, kCluster, server.port());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(confirm());
    EXPECT_EQ(master->probes.load(), 5);
    // Five probes through one confirmer to one address left a single client.
    EXPECT_EQ(repository->NumClients(), 1u);

    // Nothing listens on this port: each failed client goes back to the
    // repository at a later probe (its completion may still be finishing
    // when the next one starts), so only the last few stay.
    confirmer = MakeProbeConfirmer(repository, kCluster, tolvane::testing::FreeLoopbackPort());
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(confirm());
    // Keeping one client for each failed probe would give at least ten here.
    EXPECT_LE(repository->NumClients(), 4u);
  }
  repository.reset();
  ed->Shutdown();
}

// Separate processes publishing into one directory see each other.
TEST_F(MasterLookupTest, ThreeProcessesShareTheDirectory) {
  std::vector<pid_t> children;
  for (int node = 1; node <= 3; ++node) {
    // The child gets a copy of the whole test process, so it must do no more than publish and
    // leave.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DirectoryZeroconfClient own(dir_.path());
      own.Publish("view_42", node, static_cast<uint16_t>(1000 + node),
                  {{"nodeid", std::to_string(node)}});
      // Ends the child without running destructors. A normal return would run the fixture's
      // cleanup in the child as well and remove the directory the other processes are using.
      _exit(0);
    }
    children.push_back(pid);
  }
  // Waiting for all the children first means their records are written before the directory is
  // read.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto results = client_->ResolveAll("view_42", true);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& [id, iface, endpoint, txt] : results) {
    // Ties each record to its writer: node 2 published port 1002 under id 2.
    EXPECT_EQ(endpoint->port(), 1000 + id);
    EXPECT_EQ(txt.at("nodeid"), std::to_string(id));
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
