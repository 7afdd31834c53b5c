// A tolvane_server in a network namespace of its own, reached from a second
// namespace over a veth pair: a caller on another node gets nothing over
// SunRPC or HTTP unless the flags open them, and is served over mutual TLS
// with a client certificate.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/storage/storage_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/qa/server_process.h"

namespace velantra::tolvane::server {
namespace {

using tolvane::testing::TlsFiles;

constexpr char kServerAddress[] = "10.213.0.1";

// The server's namespace holds one end of a veth pair (10.213.0.1), a
// second namespace the other (10.213.0.2). A shell holds the first, a
// sleeper the second; both go when this is destroyed.
const char kNamespacesScript[] = R"sh(
set -e
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
ip link set lo up
ip link add v0 type veth peer name v1
unshare -n -- sleep 3600 &
peer=$!
own=$(readlink /proc/self/ns/net)
for _ in $(seq 500); do
  [ "$(readlink /proc/$peer/ns/net 2>/dev/null)" != "$own" ] && break
  sleep 0.01
done
ip link set v1 netns "$peer"
ip addr add 10.213.0.1/24 dev v0
ip link set v0 up
nsenter -t "$peer" -n -- sh -c 'ip link set lo up && ip addr add 10.213.0.2/24 dev v1 && ip link set v1 up'
echo "$$ $peer" > "$1/netns.tmp"
mv "$1/netns.tmp" "$1/netns"
wait
)sh";

class TwoNamespaces {
 public:
  explicit TwoNamespaces(const std::string& dir) {
    const bool root = geteuid() == 0;
    holder_ = std::make_unique<qa::Process>(
        std::vector<std::string>{"/usr/bin/unshare", root ? "-n" : "-rn", "--", "/bin/bash",
                                 "-c", kNamespacesScript, "namespaces", dir},
        dir + "/netns.log");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && holder_->Running()) {
      std::ifstream in(dir + "/netns");
      if (in >> server_pid_ >> peer_pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (peer_pid_ <= 0) error_ = "the namespaces were not set up in 20 s: " + holder_->Log();
    enter_ = {"/usr/bin/nsenter", "-t", "", "-n"};
    if (!root) {
      enter_.insert(enter_.end(), {"-U", "--preserve-credentials"});
    }
    enter_.push_back("--");
  }
  ~TwoNamespaces() {
    if (peer_pid_ > 0) kill(peer_pid_, SIGKILL);
  }

  // Empty when both namespaces stand; else what went wrong.
  const std::string& error() const { return error_; }
  std::vector<std::string> InServer(const std::vector<std::string>& args) const {
    return Enter(server_pid_, args);
  }
  std::vector<std::string> InPeer(const std::vector<std::string>& args) const {
    return Enter(peer_pid_, args);
  }

 private:
  std::vector<std::string> Enter(pid_t pid, const std::vector<std::string>& args) const {
    std::vector<std::string> out = enter_;
    out[2] = std::to_string(pid);
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

  std::unique_ptr<qa::Process> holder_;
  pid_t server_pid_ = -1;
  pid_t peer_pid_ = -1;
  std::vector<std::string> enter_;
  std::string error_;
};

// The first line of what `command` (a Get() in some namespace) printed.
std::string StatusLine(const std::vector<std::string>& command, const std::string& dir) {
  const qa::ProgramRun run = qa::RunProgram(command, dir, 20);
  return run.out.substr(0, run.out.find("\r\n"));
}

std::vector<std::string> Get(int port, const std::string& path) {
  return {"/bin/bash", "-c",
          "exec 3<>/dev/tcp/" + std::string(kServerAddress) + "/" + std::to_string(port) +
              " && printf 'GET %s HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' "
              "\"$0\" >&3 && cat <&3",
          path};
}

class LocalPeerGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.Issue("node", "node.tolvane.test");
    files_.Issue("client", "client.tolvane.test");
    network_ = std::make_unique<TwoNamespaces>(dir_.path());
    if (!network_->error().empty()) {
      GTEST_SKIP() << "No two network namespaces joined by veth on this machine (needs unshare, "
                      "nsenter and ip with veth support): "
                   << network_->error();
    }
    port_ = qa::FreePortOnAll({"127.0.0.1"});
  }

  // A local-log server on every address of its namespace (the default
  // bind); the gRPC port once it serves, 0 when it exited first.
  int StartServer(std::vector<std::string> extra) {
    std::filesystem::remove(dir_.path() + "/ports");
    std::vector<std::string> args = {qa::ServerProgramPath(),
                                     "--tolvane_server_grpc_port=0",
                                     "--tolvane_server_port_file=" + dir_.path() + "/ports",
                                     "--tolvane_grpc_credentials_dir=" + dir_.path(),
                                     "--tolvane_node_cert_file_name=node.crt",
                                     "--tolvane_node_key_file_name=node.key",
                                     "--tolvane_node_ip_cn_map_json_file_name=none",
                                     "--tolvane_enforce_secure_grpc_marker_file=none",
                                     "--tolvane_no_paxos",
                                     "--tolvane_node_id=1",
                                     "--grpc_server_default_cn=node.tolvane.test",
                                     "--tolvane_cluster_id=42",
                                     "--tolvane_data_dir=" + dir_.path() + "/data",
                                     "--tolvane_server_port=" + std::to_string(port_),
                                     "--tolvane_zeroconf_directory=" + dir_.path() + "/zeroconf",
                                     "--logtostderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_.reset();
    server_ = std::make_unique<qa::Process>(network_->InServer(args), dir_.path() + "/server.log");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && server_->Running()) {
      std::ifstream in(dir_.path() + "/ports");
      std::string line;
      if (in && std::getline(in, line) && line.rfind("grpc=", 0) == 0) {
        return std::stoi(line.substr(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // tolvane_cli with the TLS files `cert` (absent files: no credentials).
  qa::ProgramRun Cli(bool from_peer, const std::string& cert, int timeout_secs,
                     std::vector<std::string> words) {
    std::vector<std::string> args = qa::CliCommand(
        {kServerAddress, port_, grpc_port_, dir_.path(), cert, "node.tolvane.test", timeout_secs});
    args.insert(args.end(), words.begin(), words.end());
    return qa::RunProgram(from_peer ? network_->InPeer(args) : network_->InServer(args),
                          dir_.path(), timeout_secs + 15);
  }

  std::string PeerStatus(const std::string& path) {
    return StatusLine(network_->InPeer(Get(port_, path)), dir_.path());
  }

  // What the server logged, whole for searches and its end for messages.
  std::string FullLog() const { return server_ ? server_->Log() : std::string(); }
  std::string ServerLog() const { return qa::Tail(FullLog()); }

  storage::TempDir dir_;
  TlsFiles files_{dir_.path()};
  std::unique_ptr<TwoNamespaces> network_;
  std::unique_ptr<qa::Process> server_;
  int port_ = 0;
  int grpc_port_ = 0;
};

TEST_F(LocalPeerGateTest, OtherNodesNeedACertificateUnlessTheFlagsOpenTheDoors) {
  grpc_port_ = StartServer({});
  ASSERT_GT(grpc_port_, 0) << ServerLog();

  // With a client certificate, over gRPC: served (the first run also waits
  // out the take-over).
  qa::ProgramRun run = Cli(true, "client", 30, {"put", "k", "v1"});
  ASSERT_EQ(run.exit_code, 0) << run.err << ServerLog();
  run = Cli(true, "client", 15, {"get", "k"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "v1\nversion 0\n");

  // Without one the other node is left only SunRPC, which is closed to it:
  // nothing is written.
  run = Cli(true, "none", 5, {"put", "stolen", "x"});
  EXPECT_NE(run.exit_code, 0) << run.out;
  run = Cli(true, "client", 15, {"get", "stolen"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(run.err.find("kTimeout"), std::string::npos) << run.err;
  EXPECT_NE(FullLog().find("Closed a SunRPC connection from"), std::string::npos)
      << ServerLog();

  // This node's own callers keep SunRPC and the pages, also on its own
  // non-loopback address.
  run = Cli(false, "none", 15, {"get", "k"});
  EXPECT_EQ(run.exit_code, 0) << run.err << ServerLog();
  EXPECT_EQ(run.out, "v1\nversion 0\n");
  EXPECT_EQ(StatusLine(network_->InServer(Get(port_, "/")), dir_.path()), "HTTP/1.1 200 OK");

  for (const char* path : {"/", "/lookup_master", "/initializedz"}) {
    EXPECT_EQ(PeerStatus(path), "HTTP/1.1 403 Forbidden") << path;
  }
  EXPECT_EQ(FullLog().find("_serve_remote_peers is set"), std::string::npos);

  // The flags open both sides to the network, with a warning each.
  ASSERT_EQ(server_->Stop(), 0) << ServerLog();
  grpc_port_ = StartServer(
      {"--tolvane_sunrpc_serve_remote_peers", "--tolvane_http_serve_remote_peers"});
  ASSERT_GT(grpc_port_, 0) << ServerLog();
  for (const char* flag : {"--tolvane_sunrpc_serve_remote_peers is set",
                           "--tolvane_http_serve_remote_peers is set"}) {
    EXPECT_NE(FullLog().find(flag), std::string::npos) << flag << ServerLog();
  }
  run = Cli(true, "none", 30, {"get", "k"});
  EXPECT_EQ(run.exit_code, 0) << run.err << ServerLog();
  EXPECT_EQ(run.out, "v1\nversion 0\n");
  EXPECT_EQ(PeerStatus("/initializedz"), "HTTP/1.1 200 OK");
  EXPECT_EQ(server_->Stop(), 0) << ServerLog();
}

}  // namespace
}  // namespace velantra::tolvane::server
