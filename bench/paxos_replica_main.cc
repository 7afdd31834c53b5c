// One Paxos replica as its own process, for the multi-process benchmark: a
// whole PaxosController on its own data directory with the recording fakes
// of the server's callbacks, serving the Paxos RPC service over SunRPC on
// 127.0.0.<node id>:<port> (every node uses the same port), or with
// --paxos_replica_tls_dir over gRPC with mutual TLS on <grpc port>, SunRPC
// Paxos calls then refused; and a line protocol on
// 127.0.0.<node id>:<control port> that drives it:
//
//   ismaster            -> 1 | 0
//   fsyncs              -> fsync + fdatasync calls of this process so far
//   maxchosen           -> highest chosen instance
//   view                -> the voting node ids of the chosen view
//   target N            -> sets the view health manager's target view size
//   spare N             -> the node offered as spare (-1: none)
//   submit BYTES COUNT K
//     -> OK <done> <elapsed_us> <p50_us> <p99_us> <p999_us> <max_us>
//        COUNT values of BYTES bytes, K submitters each one value in flight;
//        ERR ... when this node is not master or a value got no outcome.
#include <arpa/inet.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/paxos_controller.h"
#include "tolvane/server/paxos/paxos_controller_params_testing.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"
#include "tolvane/server/paxos/view_health_manager.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/utils.h"

DEFINE_int64(paxos_replica_node_id, 1, "This node's id; it listens on 127.0.0.<id>.");
DEFINE_int32(paxos_replica_nodes, 3, "Nodes 1..N of the group, all on the same ports.");
DEFINE_int32(paxos_replica_port, 0, "Port of the Paxos RPC service (SunRPC).");
DEFINE_int32(paxos_replica_control_port, 0, "Port of the control line protocol.");
DEFINE_string(paxos_replica_dir, "", "The node's data directory.");
DEFINE_bool(paxos_replica_form_cluster, false, "This node forms the cluster; the others join.");
DEFINE_string(paxos_replica_tls_dir, "",
              "With ca.crt and node<id>.crt/.key here (certificates for "
              "--grpc_server_default_cn), Paxos traffic goes over gRPC with mutual TLS.");
DEFINE_int32(paxos_replica_grpc_port, 0, "Port of the gRPC listener, the same on every node.");

namespace {

std::atomic<int64_t> g_syncs{0};

}  // namespace

// Every durable write of the replica ends in one of these; counting them
// here covers the acceptor, the proposer and whatever storage they use.
extern "C" int fsync(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace velantra::tolvane::server_paxos::testing {
namespace {

std::string NodeAddress(int64_t node_id) { return "127.0.0." + std::to_string(node_id); }

// Accepts TCP connections on one address and hands each to sink on the
// accepting thread.
class AcceptLoop {
 public:
  AcceptLoop(const std::string& address, int port, int accept_flags, std::function<void(int)> sink)
      : sink_(std::move(sink)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    PCHECK(fd_ >= 0) << "socket";
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    CHECK_EQ(inet_pton(AF_INET, address.c_str(), &addr.sin_addr), 1) << address;
    PCHECK(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        << "bind " << address << ":" << port;
    PCHECK(listen(fd_, 64) == 0) << "listen";
    thread_ = std::thread([this, accept_flags] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | accept_flags);
        if (c >= 0) sink_(c);
      }
    });
  }
  ~AcceptLoop() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }

 private:
  std::function<void(int)> sink_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  // The smallest value with at least q of all at or below it.
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

class Replica {
 public:
  Replica()
      : node_id_(FLAGS_paxos_replica_node_id),
        server_ed_(std::make_shared<thread::EventDriver>(2, "paxos_server")) {
    for (int64_t id = 1; id <= FLAGS_paxos_replica_nodes; ++id) {
      server_.SetEndpoint(id, std::make_shared<const net::TcpEndpoint>(net::IpTransportEndpoint(
                                  net::Ip6Address(NodeAddress(id)),
                                  static_cast<uint16_t>(FLAGS_paxos_replica_port))));
    }
    sun_server_ = std::make_shared<net::SunRpcServer>(server_ed_, 0, 1, net::SunRpcServer::Params{});
    transport_ = std::make_shared<net::ServerProtoRpcTransportSunRpc>(sun_server_);
    rpc_server_ = std::make_unique<net::ProtoRpcServer>(transport_);

    PaxosControllerParams params =
        TestReplicaParams({.node_id = node_id_,
                           .target_view_size = FLAGS_paxos_replica_nodes,
                           .tolvane_port = FLAGS_paxos_replica_port,
                           .form_cluster = FLAGS_paxos_replica_form_cluster,
                           .protorpc_server = rpc_server_.get(),
                           .data_dir = FLAGS_paxos_replica_dir},
                          &server_);
    const std::string self = NodeAddress(node_id_);
    if (!FLAGS_paxos_replica_tls_dir.empty()) StartGrpc(self, &params);
    PaxosUtils::MaybeCreateDir(FLAGS_paxos_replica_dir);
    acceptor::Acceptor::SetNodeAddressGetterForTest([self] { return self; });
    controller_ = std::make_unique<PaxosController>(
        std::make_shared<thread::EventDriver>(4, "paxos_node"), params);
    if (grpc_server_) {
      grpc_rpc_server_ = std::make_shared<net::ProtoRpcServer>(grpc_server_->transport());
      controller_->ExportPaxosServiceInterface(grpc_rpc_server_);
    }
    paxos_listener_ = std::make_unique<AcceptLoop>(self, FLAGS_paxos_replica_port, SOCK_NONBLOCK,
                                                   [this](int fd) { sun_server_->AddConnection(fd); });
    control_listener_ = std::make_unique<AcceptLoop>(
        self, FLAGS_paxos_replica_control_port, 0,
        [this](int fd) { std::thread([this, fd] { Serve(fd); }).detach(); });
    LOG(INFO) << "node " << node_id_ << " up on " << self;
  }

 private:
  // Peers are reached over gRPC with this node's certificate; they must
  // show one from the same CA, and plain SunRPC Paxos calls are refused.
  void StartGrpc(const std::string& self, PaxosControllerParams* params) {
    CHECK_GT(FLAGS_paxos_replica_grpc_port, 0) << "--paxos_replica_grpc_port is needed";
    const std::string cert = "node" + std::to_string(node_id_);
    tolvane::testing::UseClientCredentials(FLAGS_paxos_replica_tls_dir, cert);
    auto files = Utils::ReadGrpcCredentialsFromFiles(FLAGS_paxos_replica_tls_dir, "ca.crt",
                                                     cert + ".crt", cert + ".key");
    CHECK(files) << "no TLS files for " << cert << " in " << FLAGS_paxos_replica_tls_dir;
    grpc::SslServerCredentialsOptions opts(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = files->ca_cert;
    opts.pem_key_cert_pairs.push_back({files->node_key, files->node_cert});
    grpc_server_ = std::make_unique<tolvane::testing::TunnelServer>(
        grpc::SslServerCredentials(opts), 16 << 20, self, FLAGS_paxos_replica_grpc_port);
    params->grpc_server_port = FLAGS_paxos_replica_grpc_port;
    params->grpc_client_repository = Utils::CreateGrpcClientRepository(
        server_ed_, 2, FLAGS_paxos_replica_tls_dir, "ca.crt", cert + ".crt", cert + ".key",
        FLAGS_paxos_replica_tls_dir + "/no_ip_cn_map.json", false);
    params->enforce_grpc_cb = [] { return true; };
  }

  // One control connection: a line in, a line out, until the peer closes.
  void Serve(int fd) {
    std::string buf;
    char chunk[4096];
    while (true) {
      const ssize_t n = read(fd, chunk, sizeof(chunk));
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        const std::string reply = Handle(buf.substr(0, nl)) + "\n";
        buf.erase(0, nl + 1);
        if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
      }
    }
    close(fd);
  }

  std::string Handle(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "ismaster") return controller_->IsMaster() ? "1" : "0";
    if (cmd == "fsyncs") return std::to_string(g_syncs.load());
    if (cmd == "maxchosen") return std::to_string(MaxChosen());
    if (cmd == "view") return View();
    if (cmd == "target") {
      int n = 0;
      in >> n;
      if (n <= 0) return "ERR target needs a size";
      controller_->view_health_manager()->SetTargetViewSize(n);
      return "OK";
    }
    if (cmd == "spare") {
      int64_t n = -1;
      in >> n;
      server_.SetSpareNode(n);
      return "OK";
    }
    if (cmd == "submit") {
      int64_t bytes = 0, count = 0, k = 0;
      in >> bytes >> count >> k;
      if (bytes <= 0 || count <= 0 || k <= 0) return "ERR submit BYTES COUNT K";
      return Submit(static_cast<size_t>(bytes), count, static_cast<int>(k));
    }
    return "ERR unknown command";
  }

  int64_t MaxChosen() {
    auto p = std::make_shared<std::promise<int64_t>>();
    auto f = p->get_future();
    controller_->GetChosenInstanceRange(
        [p](auto range) { p->set_value(range ? range->max_chosen_instance() : -1); });
    return f.get();
  }

  std::string View() {
    auto p = std::make_shared<std::promise<std::string>>();
    auto f = p->get_future();
    controller_->acceptor()->GetAcceptorState([p](auto, auto view, auto) {
      std::string out;
      if (view) {
        for (int64_t id : view->node_ids()) {
          if (!out.empty()) out += ' ';
          out += std::to_string(id);
        }
      }
      p->set_value(out);
    });
    return f.get();
  }

  // Whether the value got its outcome in time.
  bool SubmitOne(const ZeroCopyBuffer::PtrConst& bytes) {
    auto header = std::make_shared<PaxosValueHeader>();
    header->set_value_type(PaxosValueHeader::kClientValue);
    header->set_client_value_type(PaxosValueHeader::kBulkDataRecord);
    auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
    value->header = header;
    value->client_value = bytes;
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    controller_->Submit(value, [p](int64_t) { p->set_value(); });
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }

  std::string Submit(size_t bytes, int64_t count, int k) {
    if (!controller_->IsMaster()) return "ERR not master";
    const ZeroCopyBuffer::PtrConst payload = ZeroCopyBuffer::FromString(std::string(bytes, 'v'));
    std::atomic<int64_t> next{0};
    std::atomic<bool> stuck{false};
    std::vector<std::vector<double>> per_thread(static_cast<size_t>(k));
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < k; ++i) {
      threads.emplace_back([&, i] {
        while (!stuck.load() && next.fetch_add(1) < count) {
          const auto s = std::chrono::steady_clock::now();
          if (!SubmitOne(payload)) {
            stuck.store(true);
            return;
          }
          per_thread[static_cast<size_t>(i)].push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s)
                  .count());
        }
      });
    }
    for (auto& t : threads) t.join();
    const double elapsed_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (stuck.load()) return "ERR a value got no outcome in 60 s";
    std::vector<double> all;
    for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    char out[256];
    snprintf(out, sizeof(out), "OK %zu %.0f %.0f %.0f %.0f %.0f", all.size(), elapsed_us,
             Percentile(all, 0.5), Percentile(all, 0.99), Percentile(all, 0.999),
             all.empty() ? 0.0 : all.back());
    return out;
  }

  const int64_t node_id_;
  FakeServer server_;
  std::shared_ptr<thread::EventDriver> server_ed_;
  std::shared_ptr<net::SunRpcServer> sun_server_;
  std::shared_ptr<net::ServerProtoRpcTransportSunRpc> transport_;
  std::unique_ptr<net::ProtoRpcServer> rpc_server_;
  std::unique_ptr<tolvane::testing::TunnelServer> grpc_server_;
  std::shared_ptr<net::ProtoRpcServer> grpc_rpc_server_;
  std::unique_ptr<PaxosController> controller_;
  std::unique_ptr<AcceptLoop> paxos_listener_;
  std::unique_ptr<AcceptLoop> control_listener_;
};

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_logtostderr = true;
  google::InitGoogleLogging(argv[0]);
  CHECK(FLAGS_paxos_replica_node_id >= 1 && FLAGS_paxos_replica_node_id <= 254)
      << "node ids 1..254 map to 127.0.0.<id>";
  CHECK(FLAGS_paxos_replica_port > 0 && FLAGS_paxos_replica_control_port > 0)
      << "--paxos_replica_port and --paxos_replica_control_port are needed";
  CHECK(!FLAGS_paxos_replica_dir.empty()) << "--paxos_replica_dir is needed";
  // Runs until killed: the benchmark ends its replicas with signals, as the
  // faults it measures do, and a benchmark that dies takes them along.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  new velantra::tolvane::server_paxos::testing::Replica();
  while (true) pause();
}
