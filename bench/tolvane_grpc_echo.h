// The plain generated gRPC unary echo of the coordination tunnel's method on
// loopback, with or without TLS, as the peer of side-by-side benchmarks.
#pragma once

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "paired.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/testing/grpc_testing.h"

namespace velantra::bench {

using tolvane::testing::ClientCredentials;
using tolvane::testing::ScriptedTunnelServer;
using tolvane::testing::ServerCredentials;
using tolvane::testing::TlsFiles;
using tolvane::testing::TunnelServer;
using util::net::grpclib::ProtoRpcOverGrpcTransportArg;
using util::net::grpclib::ProtoRpcOverGrpcTransportResult;
using util::net::grpclib::ProtoRpcOverGrpcTransportService;

// 16 MiB, given to servers and channels alike; gRPC's default receive limit is 4 MiB, which a 5
// MiB echo would exceed.
inline constexpr int kMaxMessage = 16 << 20;
// Files issues the node certificate for this name and Args hands the same name to the TLS channel,
// so the two must stay in step.
inline constexpr char kCn[] = "bench.tolvane.test";

// Built on first use and never deleted, so the files object stays available to code still running
// at exit; the temporary directory is not removed here.
inline const TlsFiles& Files() {
  static TlsFiles* files = [] {
    char dir[] = "/tmp/tolvane_grpc_bench.XXXXXX";
    if (!mkdtemp(dir)) abort();
    auto* f = new TlsFiles(dir);
    f->Issue("node", kCn);
    f->Issue("client", "client.tolvane.test");
    return f;
  }();
  return *files;
}

inline grpc::ChannelArguments Args(bool tls) {
  grpc::ChannelArguments args = tls ? tolvane::testing::TargetNameArgs(kCn)
                                    : grpc::ChannelArguments();
  args.SetMaxReceiveMessageSize(kMaxMessage);
  args.SetMaxSendMessageSize(kMaxMessage);
  return args;
}

inline std::unique_ptr<ScriptedTunnelServer> EchoServer(bool tls) {
  return std::make_unique<ScriptedTunnelServer>(
      tls ? ServerCredentials(Files(), "node") : grpc::InsecureServerCredentials(),
      [](grpc::ServerContext*, const ProtoRpcOverGrpcTransportArg* arg,
         ProtoRpcOverGrpcTransportResult* result) {
        result->set_result_str(arg->arg_str());
        return grpc::Status::OK;
      },
      kMaxMessage);
}

inline std::shared_ptr<grpc::ChannelCredentials> Creds(bool tls) {
  return tls ? ClientCredentials(Files(), "client") : grpc::InsecureChannelCredentials();
}

// The plain generated stub, `n` calls at once on one completion queue.
inline Side PlainEcho(std::shared_ptr<ScriptedTunnelServer> server, bool tls, size_t bytes, int n) {
  auto stub = std::shared_ptr<ProtoRpcOverGrpcTransportService::Stub>(
      ProtoRpcOverGrpcTransportService::NewStub(
          grpc::CreateCustomChannel(server->address(), Creds(tls), Args(tls))));
  auto arg = std::make_shared<ProtoRpcOverGrpcTransportArg>();
  arg->set_arg_str(std::string(bytes, 'p'));
  return [server, stub, arg, n]() -> int64_t {
    grpc::CompletionQueue cq;
    // gRPC works through pointers into these vectors until each call finishes, so they are sized
    // once and never grow; a ClientContext serves one call only, hence a fresh set per round.
    std::vector<grpc::ClientContext> contexts(n);
    std::vector<ProtoRpcOverGrpcTransportResult> results(n);
    std::vector<grpc::Status> statuses(n);
    std::vector<std::unique_ptr<grpc::ClientAsyncResponseReader<ProtoRpcOverGrpcTransportResult>>>
        readers;
    for (int i = 0; i < n; ++i) {
      readers.push_back(stub->AsyncRpc(&contexts[i], *arg, &cq));
      // Tags are 1 to n but are not read back: completions are only counted, in whatever order
      // they arrive.
      readers.back()->Finish(&results[i], &statuses[i], reinterpret_cast<void*>(i + 1));
    }
    void* tag;
    bool ok;
    for (int i = 0; i < n; ++i) {
      // ok describes the queue event, not the call; a failed call still arrives here and shows up
      // in its status, checked below.
      if (!cq.Next(&tag, &ok) || !ok) abort();
    }
    for (const auto& s : statuses) {
      if (!s.ok()) abort();
    }
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
    return n;
  };
}

class Countdown {
 public:
  explicit Countdown(int n) : left_(n) {}
  void Done() {
    std::lock_guard<std::mutex> l(mu_);
    // Notifying under the lock protects a Countdown held on the stack: the waiter cannot return
    // and destroy cv_ until Done lets go of mu_.
    if (--left_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate lets Wait return at once if the last Done came first, or if n was 0.
    cv_.wait(l, [this] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

}  // namespace velantra::bench
