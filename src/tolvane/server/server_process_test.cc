// A tolvane_server process in memory mode on 127.0.0.1, started here with
// certificates made for the test: it serves the coordination service over
// mutual TLS only, and refuses to start without its TLS files.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/thread/event_driver.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/error.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/loopback_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/qa/server_process.h"
#include "tolvane/server/front_door.h"
#include "tolvane/server/log_key.h"
#include "tolvane/server/master_lookup.h"
#include "tolvane/server/server.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/zeroconf_directory.h"

namespace velantra::tolvane::server {
namespace {

using tolvane::testing::ClientCredentials;
using tolvane::testing::FreeLoopbackPort;
using tolvane::testing::HttpGet;
using tolvane::testing::TargetNameArgs;
using tolvane::testing::TlsFiles;

// The test process keeps gRPC up to its end, as the server does: a test's
// channel goes a moment after its transport, and gRPC shutting down then
// on a thread of its own while the process exits is reported as a leak.
class KeepGrpcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { KeepGrpcUntilExit(); }
};
[[maybe_unused]] ::testing::Environment* const kKeepGrpcEnvironment =
    ::testing::AddGlobalTestEnvironment(new KeepGrpcEnvironment);

// One tolvane_server with the test's TLS files in `dir`, its log in
// dir/server.log.
class ServerProcess {
 public:
  ServerProcess(const std::string& dir, std::vector<std::string> extra) : dir_(dir) {
    std::vector<std::string> args = {qa::ServerProgramPath(),
                                     "--tolvane_bind_address=127.0.0.1",
                                     "--tolvane_server_grpc_port=0",
                                     "--tolvane_server_port_file=" + dir + "/ports",
                                     "--tolvane_grpc_credentials_dir=" + dir,
                                     "--tolvane_node_cert_file_name=node.crt",
                                     "--tolvane_node_key_file_name=node.key",
                                     "--tolvane_node_ip_cn_map_json_file_name=" + dir + "/none",
                                     "--tolvane_enforce_secure_grpc_marker_file=" + dir + "/none",
                                     "--logtostderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::remove((dir + "/server.log").c_str());
    process_ = std::make_unique<qa::Process>(std::move(args), dir + "/server.log");
  }

  // The gRPC port once the server serves, or 0 when it exited first.
  int WaitForGrpcPort() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(dir_ + "/ports");
      std::string line;
      if (in && std::getline(in, line) && line.rfind("grpc=", 0) == 0) {
        return std::stoi(line.substr(5));
      }
      if (!process_->Running()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  // Exit status after SIGTERM (or after an exit already seen).
  int Stop() { return process_->Stop(); }
  std::string Log() const { return process_->Log(); }

 private:
  const std::string dir_;
  std::unique_ptr<qa::Process> process_;
};

template <typename Method, typename Arg, typename Result>
std::pair<ErrorProto::Type, std::string> Call(Method method, const Arg& arg, Result* result,
                                              int32_t timeout_msecs = -1) {
  auto rpc = net::ProtoRpc::CreatePtr(false);
  if (timeout_msecs > 0) rpc->mutable_request()->SetTimeoutMsecs(timeout_msecs);
  net::testing::CallWaiter waiter;
  method(rpc.get(), &arg, result, waiter.closure());
  waiter.Wait();
  return Error::ProtoRpcErrorConverter(rpc.get());
}

// An update for a session the server does not know.
stub::UpdateKeyArg UnknownSessionUpdate() {
  stub::UpdateKeyArg update;
  // Far above what the server's own embedded client is given.
  update.mutable_session_info()->set_session_id(987654321);
  update.mutable_session_info()->set_master_incarnation_id(1);
  update.set_key("k");
  update.set_data("v");
  update.set_expected_version(-1);
  return update;
}

std::pair<ErrorProto::Type, std::string> UpdateKey(stub::RpcService::Stub* stub) {
  const stub::UpdateKeyArg update = UnknownSessionUpdate();
  stub::UpdateKeyResult result;
  return Call([&](auto... a) { stub->UpdateKey(a...); }, update, &result);
}

// A SunRPC client of the coordination service on 127.0.0.1:port.
std::shared_ptr<net::ProtoRpcClient> CoordinationClient(net::ProtoRpcClientRepository* repository,
                                                        int port) {
  return repository->Allocate(
      net::TcpEndpoint(net::Ip6Address("127.0.0.1"), static_cast<uint16_t>(port)),
      stub::RpcService::descriptor()->full_name());
}

std::pair<ErrorProto::Type, std::string> GetMaster(stub::RpcService::Stub* stub,
                                                   stub::GetMasterResult* out = nullptr) {
  stub::GetMasterArg arg;
  arg.set_previous_incarnation_id(-1);
  stub::GetMasterResult result;
  auto answer = Call([&](auto... a) { stub->GetMaster(a...); }, arg, &result);
  if (out) *out = result;
  return answer;
}

// GetMaster until the server names a master or 20 s pass.
std::pair<ErrorProto::Type, std::string> AwaitMaster(stub::RpcService::Stub* stub,
                                                     stub::GetMasterResult* out = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto answer = GetMaster(stub, out);
  while (answer.first != ErrorProto::kNoError && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = GetMaster(stub, out);
  }
  return answer;
}

TEST(ServerProcessTest, MemoryModeServesOverMutualTls) {
  storage::TempDir dir;
  TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  files.Issue("client", "client.tolvane.test");
  ServerProcess server(dir.path(), {"--tolvane_server_in_memory"});
  const int port = server.WaitForGrpcPort();
  ASSERT_GT(port, 0) << server.Log();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  {
    auto transport = std::make_shared<TolvaneGrpcClientTransport>(
        address, 1, ClientCredentials(files, "client"), TargetNameArgs("node.tolvane.test"));
    net::ProtoRpcClient client(transport);
    stub::RpcService::Stub stub(&client);

    // Every RPC reaches its task: a session the server does not know.
    stub::CloseSessionArg close;
    close.mutable_session_info()->set_session_id(1);
    close.mutable_session_info()->set_master_incarnation_id(1);
    close.set_session_id_to_expire(1);
    stub::CloseSessionResult closed;
    auto out = Call([&](auto... a) { stub.CloseSession(a...); }, close, &closed);
    EXPECT_NE(out.first, ErrorProto::kMethodError) << out.second;
    EXPECT_NE(out.first, ErrorProto::kNoError);

    // A memory-mode server is the only one: once master it names itself.
    stub::GetMasterResult master;
    out = AwaitMaster(&stub, &master);
    EXPECT_EQ(out.first, ErrorProto::kNoError) << out.second;
    EXPECT_EQ(master.incarnation_id(), 1);
  }
  for (const char* cert : {"", "stranger"}) {
    // Without a client certificate, or with one of another CA, nothing is served.
    SCOPED_TRACE(cert);
    if (*cert) files.Issue(cert, "stranger.tolvane.test", /*foreign=*/true);
    auto transport = std::make_shared<TolvaneGrpcClientTransport>(
        address, 1, ClientCredentials(files, cert), TargetNameArgs("node.tolvane.test"));
    net::ProtoRpcClient client(transport);
    stub::RpcService::Stub stub(&client);
    EXPECT_EQ(GetMaster(&stub).first, ErrorProto::kTransportError);
  }
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Log();
}

// Missing or empty TLS files: the server refuses to start, unless a test
// allows plain text.
TEST(ServerProcessTest, NoCredentialsRefusesToStart) {
  for (const bool empty_key : {false, true}) {
    SCOPED_TRACE(empty_key);
    storage::TempDir dir;
    TlsFiles files(dir.path());
    files.Issue("node", "node.tolvane.test");
    if (empty_key) {
      std::ofstream(dir.path() + "/node.key", std::ios::trunc);
    } else {
      std::filesystem::remove(dir.path() + "/node.crt");
    }
    ServerProcess server(dir.path(), {"--tolvane_server_in_memory"});
    EXPECT_EQ(server.WaitForGrpcPort(), 0);
    const int status = server.Stop();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(server.Log().find("refusing to serve gRPC without TLS"), std::string::npos)
        << server.Log();
  }
  storage::TempDir dir;
  ServerProcess server(dir.path(), {"--tolvane_server_in_memory", "--tolvane_grpc_allow_plaintext"});
  EXPECT_GT(server.WaitForGrpcPort(), 0) << server.Log();
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Log();
}

// Node 1 of cluster 42 on a local log in dir, zeroconf records in
// dir/zeroconf. The node's own probe of its advertisement checks the
// certificate's name.
std::vector<std::string> LocalLogFlags(const std::string& dir, int port) {
  return {"--tolvane_no_paxos",
          "--tolvane_node_id=1",
          "--grpc_server_default_cn=node.tolvane.test",
          "--tolvane_cluster_id=42",
          "--tolvane_data_dir=" + dir + "/data",
          "--tolvane_server_port=" + std::to_string(port),
          "--tolvane_zeroconf_directory=" + dir + "/zeroconf"};
}

// The local-log server on 127.0.0.1: SunRPC and HTTP share the multiplexed
// port; it becomes master and names itself, and an advertisement that its
// node does not confirm is not named.
TEST(ServerProcessTest, LocalLogServesOnTheMultiplexedPort) {
  storage::TempDir dir;
  TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  const int port = FreeLoopbackPort();
  const std::string zeroconf = dir.path() + "/zeroconf";
  ServerProcess server(dir.path(), LocalLogFlags(dir.path(), port));
  ASSERT_GT(server.WaitForGrpcPort(), 0) << server.Log();
  const std::string initializedz = HttpGet(port, "/initializedz");
  EXPECT_EQ(initializedz.rfind("HTTP/1.1 200 OK", 0), 0u) << initializedz;
  // The coordination pages are served beside it.
  const std::string status_page = HttpGet(port, "/");
  EXPECT_EQ(status_page.rfind("HTTP/1.1 200 OK", 0), 0u) << status_page;
  EXPECT_NE(status_page.find("Node Id"), std::string::npos) << status_page;

  auto ed = std::make_shared<thread::EventDriver>(2, "process_test");
  {
    net::ProtoRpcClientRepository repository(
        ed, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
    auto client = CoordinationClient(&repository, port);
    ASSERT_TRUE(client);
    stub::RpcService::Stub stub(client.get());
    // Served by its task now: a session the server does not know.
    auto out = UpdateKey(&stub);
    EXPECT_NE(out.first, ErrorProto::kMethodError) << out.second;
    EXPECT_NE(out.first, ErrorProto::kNoError);

    // The only node takes mastership and advertises its bound address; its
    // own probe confirms it.
    stub::GetMasterResult master;
    out = AwaitMaster(&stub, &master);
    ASSERT_EQ(out.first, ErrorProto::kNoError) << out.second << server.Log();
    EXPECT_EQ(master.ip_address(), "127.0.0.1");
    EXPECT_EQ(master.port(), port);
    EXPECT_EQ(master.incarnation_id(), 1);

    DirectoryZeroconfClient::WriteRecord(zeroconf, "tolvane_master_42", 3, "127.0.0.1",
                                         static_cast<uint16_t>(port),
                                         {{"clusterid", "42"}, {"nodeid", "1"}});
    out = GetMaster(&stub);
    EXPECT_EQ(out.first, ErrorProto::kRetry);
    EXPECT_NE(out.second.find(kMasterNotConfirmedDetail), std::string::npos) << out.second;
  }
  ed->Shutdown();
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Log();
}

using CliRun = qa::ProgramRun;

// One tolvane_cli run against the server.
CliRun RunCli(const std::string& dir, int port, int grpc_port, std::vector<std::string> words) {
  std::vector<std::string> args =
      qa::CliCommand({"127.0.0.1", port, grpc_port, dir, "node", "node.tolvane.test", 15});
  args.insert(args.end(), words.begin(), words.end());
  return qa::RunProgram(args, dir, 30);
}

// Waits until the node has taken mastership and names itself.
bool WaitForMaster(int port) {
  auto ed = std::make_shared<thread::EventDriver>(2, "process_test");
  bool master = false;
  {
    net::ProtoRpcClientRepository repository(
        ed, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
    auto client = repository.Allocate(
        net::TcpEndpoint(net::Ip6Address("127.0.0.1"), static_cast<uint16_t>(port)),
        stub::RpcService::descriptor()->full_name());
    stub::RpcService::Stub stub(client.get());
    master = AwaitMaster(&stub).first == ErrorProto::kNoError;
  }
  ed->Shutdown();
  return master;
}

// A sender that keeps `kInFlight` calls out on one stub until told to
// stop: session-less writes that go through the task executor and the log,
// calls of an unknown session and master lookups.
class Sender {
 public:
  static constexpr int kInFlight = 8;

  explicit Sender(stub::RpcService::Stub* stub) : stub_(stub) {
    for (int i = 0; i < kInFlight; ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  ~Sender() { Join(); }
  void Join() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  int answered() const { return answered_.load(); }

 private:
  template <typename Method, typename Arg, typename Result>
  void Send(Method method, const Arg& arg, Result* result) {
    // Bounded: a call the stop cuts off ends with the channel at the latest.
    if (Call(method, arg, result, 3000).first != ErrorProto::kTransportError) {
      answered_.fetch_add(1);
    }
  }
  void Run(int i) {
    stub::ReserveSessionIdArg reserve;
    reserve.set_master_incarnation_id(1);
    const stub::UpdateKeyArg update = UnknownSessionUpdate();
    stub::GetMasterArg master;
    master.set_previous_incarnation_id(-1);
    for (int n = 0; !stop_; ++n) {
      switch ((n + i) % 3) {
        case 0: {
          stub::ReserveSessionIdResult result;
          Send([this](auto... a) { stub_->ReserveSessionId(a...); }, reserve, &result);
          break;
        }
        case 1: {
          stub::UpdateKeyResult result;
          Send([this](auto... a) { stub_->UpdateKey(a...); }, update, &result);
          break;
        }
        default: {
          stub::GetMasterResult result;
          Send([this](auto... a) { stub_->GetMaster(a...); }, master, &result);
        }
      }
    }
  }

  stub::RpcService::Stub* const stub_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::vector<std::thread> threads_;
};

// A server stopped while clients keep sending over SunRPC and gRPC answers
// or drops what is in flight, releases it, and exits 0 with the leak check
// on, every time. VELANTRA_SERVER_PROCESS_STOP_TRIALS (default 20) sets how
// many servers it starts and stops.
TEST(ServerProcessTest, StopsCleanlyWithRequestsInFlight) {
  const char* env = getenv("VELANTRA_SERVER_PROCESS_STOP_TRIALS");
  const int trials = env && *env ? std::max(atoi(env), 1) : 20;
  std::cout << "stop trials: " << trials << std::endl;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    storage::TempDir dir;
    TlsFiles files(dir.path());
    files.Issue("node", "node.tolvane.test");
    files.Issue("client", "client.tolvane.test");
    const int port = FreeLoopbackPort();
    ServerProcess server(dir.path(), LocalLogFlags(dir.path(), port));
    const int grpc_port = server.WaitForGrpcPort();
    ASSERT_GT(grpc_port, 0) << server.Log();
    ASSERT_TRUE(WaitForMaster(port)) << server.Log();

    auto ed = std::make_shared<thread::EventDriver>(2, "process_test");
    int status = -1;
    {
      net::ProtoRpcClientRepository repository(
          ed, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
      auto sunrpc = CoordinationClient(&repository, port);
      ASSERT_TRUE(sunrpc);
      stub::RpcService::Stub sunrpc_stub(sunrpc.get());
      auto transport = std::make_shared<TolvaneGrpcClientTransport>(
          "127.0.0.1:" + std::to_string(grpc_port), 1, ClientCredentials(files, "client"),
          TargetNameArgs("node.tolvane.test"));
      net::ProtoRpcClient grpc(transport);
      stub::RpcService::Stub grpc_stub(&grpc);
      Sender over_sunrpc(&sunrpc_stub);
      Sender over_grpc(&grpc_stub);
      // The stop comes at once after the take-over (while the server's own
      // client may still be setting its session up) or once both
      // transports have served a number of calls.
      const int want = (trial % 2) * 20;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while ((over_sunrpc.answered() < want || over_grpc.answered() < want) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_GE(over_sunrpc.answered(), want);
      EXPECT_GE(over_grpc.answered(), want);
      status = server.Stop();
    }
    ed->Shutdown();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << status << "\n" << server.Log();
  }
}

TEST(ServerProcessTest, LocalLogServesTheCliAndKeepsKeysAcrossRestart) {
  storage::TempDir dir;
  TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  const int port = FreeLoopbackPort();
  const std::vector<std::string> flags = LocalLogFlags(dir.path(), port);
  {
    ServerProcess server(dir.path(), flags);
    const int grpc_port = server.WaitForGrpcPort();
    ASSERT_GT(grpc_port, 0) << server.Log();
    ASSERT_TRUE(WaitForMaster(port)) << server.Log();
    auto cli = [&](std::vector<std::string> words) {
      return RunCli(dir.path(), port, grpc_port, std::move(words));
    };

    CliRun run = cli({"put", "k", "v1"});
    ASSERT_EQ(run.exit_code, 0) << run.err << server.Log();
    run = cli({"get", "k"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "v1\nversion 0\n");
    run = cli({"put", "k", "v2", "7"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("kStale"), std::string::npos) << run.err;
    run = cli({"put", "k", "v2", "0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    run = cli({"incr", "counter"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    run = cli({"incr", "counter"});
    EXPECT_EQ(run.out, "2\n") << run.err;
    EXPECT_EQ(cli({"put", "gone", "x"}).exit_code, 0);
    run = cli({"delete", "gone", "0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    run = cli({"get", "gone"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    const int status = server.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Log();
  }

  // The restarted process recovers the keys from its local log.
  std::filesystem::remove(dir.path() + "/ports");
  ServerProcess server(dir.path(), flags);
  const int grpc_port = server.WaitForGrpcPort();
  ASSERT_GT(grpc_port, 0) << server.Log();
  ASSERT_TRUE(WaitForMaster(port)) << server.Log();
  CliRun run = RunCli(dir.path(), port, grpc_port, {"get", "k"});
  EXPECT_EQ(run.exit_code, 0) << run.err << server.Log();
  EXPECT_EQ(run.out, "v2\nversion 1\n");
  run = RunCli(dir.path(), port, grpc_port, {"incr", "counter"});
  EXPECT_EQ(run.out, "3\n") << run.err;
  run = RunCli(dir.path(), port, grpc_port, {"get", "gone"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Log();
}

// Replicated mode: the process's own Paxos replica forms a one-node
// cluster and the node serves as master; restarted on the same data it is
// master again under a raised incarnation.
TEST(ServerProcessTest, ReplicatedLogFormsAOneNodeClusterAndServes) {
  storage::TempDir dir;
  TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  std::string error;
  ASSERT_TRUE(CreateLogKeyFile(dir.path() + "/wal_key", &error)) << error;
  const int port = FreeLoopbackPort();
  const std::vector<std::string> flags = {
      "--tolvane_node_id=1", "--grpc_server_default_cn=node.tolvane.test",
      "--tolvane_cluster_id=42", "--tolvane_data_dir=" + dir.path() + "/data",
      "--tolvane_node_data_dir=" + dir.path(), "--tolvane_wal_key_file=" + dir.path() + "/wal_key",
      "--tolvane_server_port=" + std::to_string(port),
      "--tolvane_zeroconf_directory=" + dir.path() + "/zeroconf",
      "--tolvane_new_cluster_target_view_size=1"};
  auto ed = std::make_shared<thread::EventDriver>(2, "process_test");
  for (int64_t want_incarnation : {1, 2}) {
    std::remove((dir.path() + "/ports").c_str());
    std::vector<std::string> args = flags;
    if (want_incarnation == 1) args.push_back("--tolvane_form_cluster");
    ServerProcess server(dir.path(), args);
    ASSERT_GT(server.WaitForGrpcPort(), 0) << server.Log();
    {
      net::ProtoRpcClientRepository repository(
          ed, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
      auto client = CoordinationClient(&repository, port);
      ASSERT_TRUE(client);
      stub::RpcService::Stub stub(client.get());
      stub::GetMasterResult master;
      std::pair<ErrorProto::Type, std::string> out;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      do {
        master.Clear();
        out = GetMaster(&stub, &master);
        if (out.first == ErrorProto::kNoError && master.incarnation_id() == want_incarnation) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } while (std::chrono::steady_clock::now() < deadline);
      ASSERT_EQ(out.first, ErrorProto::kNoError) << out.second << server.Log();
      EXPECT_EQ(master.incarnation_id(), want_incarnation) << server.Log();
      EXPECT_EQ(master.port(), port);
    }
    const std::string log = server.Log();
    EXPECT_NE(log.find("acquired mastership at instance"), std::string::npos);
    const int status = server.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Log();
  }
  ed->Shutdown();
}

}  // namespace
}  // namespace velantra::tolvane::server
