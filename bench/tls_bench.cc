// TLS 1.3 transport: requests/s, MB/s and p99 for 1 KiB and 1 MiB payloads
// at 1 and 64 outstanding, and handshakes/s. Side by side: the gRPC tunnel
// against the TLS 1.3 transport, and the tunnel against a plain gRPC echo
// of the same bytes. bench/tls_openssl.sh gives openssl's own figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "paired.h"
#include "open_util/net/fizz_transport.h"
#include "open_util/net/protorpc_over_grpc_transport.h"
#include "open_util/qa/test_port_allocator.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/cert/cert_testing.h"

namespace velantra::net {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends of three echo services in one process: the TLS 1.3 transport, the gRPC tunnel and
// plain gRPC, all with certificates from the same pki. The constructor starts each server and
// registers its handler before creating the client for it. The two ends of the TLS 1.3 transport
// share the driver ed, while plain gRPC is served by a single thread running PlainLoop.
struct Env {
  Env() : pki("velantra-service") {
    ed = std::make_shared<thread::EventDriver>(4, "tls_bench");
    fizz_port = qa::TestPortAllocator::NextPort();
    fizz_server = std::make_unique<FizzServerTransport>(
        fizz_port, SunRpcServer::Params(), SunRpcConnection::Params(), pki.pki.Chain("server"), ed);
    fizz_server->RegisterRequestHandler(Echo());
    fizz_client = std::make_unique<FizzClientTransport>("127.0.0.1:" + std::to_string(fizz_port),
                                                        SunRpcConnection::Params(),
                                                        pki.pki.Chain("client"), ed);
    grpc_port = qa::TestPortAllocator::NextPort();
    grpc_server = std::make_unique<ProtoRpcOverGrpcServerTransport>(grpc_port, 4,
                                                                    pki.pki.Chain("server"));
    grpc_server->RegisterRequestHandler(Echo());
    grpc_client = std::make_unique<ProtoRpcOverGrpcClientTransport>(
        "127.0.0.1:" + std::to_string(grpc_port), pki.pki.Chain("client"));
    StartPlainGrpc();
  }
  // The server has to shut down before its completion queue, as gRPC requires. Shutting the queue
  // down then makes Next return false once it is drained, which ends PlainLoop so that the join
  // can finish.
  ~Env() {
    plain_server->Shutdown();
    plain_cq->Shutdown();
    plain_thread.join();
  }

  // Hands the request buffer straight on as the reply, so the figures reflect the transport and
  // not a handler.
  static ProtoRpcServer::RequestHandler Echo() {
    return [](std::shared_ptr<ZeroCopyBuffer> req, std::shared_ptr<const TcpConnectionHandle>,
              ProtoRpcServer::ResponseCallback reply, const ProtoRpcServer::RpcFilterInterface*) {
      reply(std::move(req), nullptr);
    };
  }

  // A plain gRPC server echoing the bytes of a generic unary call.
  void StartPlainGrpc() {
    plain_port = qa::TestPortAllocator::NextPort();
    // Clients have to present a certificate that verifies against the root, which is why the
    // channel below sets a key and a chain besides the root.
    grpc::SslServerCredentialsOptions options(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    auto chain = pki.pki.Chain("server");
    options.pem_root_certs = chain->pem_root_certs;
    options.pem_key_cert_pairs = chain->pem_key_cert_pairs;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(plain_port),
                             grpc::SslServerCredentials(options));
    // The generic service and the completion queue both have to be added before BuildAndStart.
    builder.RegisterAsyncGenericService(&plain_service);
    plain_cq = builder.AddCompletionQueue();
    plain_server = builder.BuildAndStart();
    // Started last on the server side, because the loop uses plain_service and plain_cq at once.
    plain_thread = std::thread([this] { PlainLoop(); });
    auto client_chain = pki.pki.Chain("client");
    grpc::SslCredentialsOptions copts;
    copts.pem_root_certs = client_chain->pem_root_certs;
    copts.pem_private_key = client_chain->pem_key_cert_pairs[0].private_key;
    copts.pem_cert_chain = client_chain->pem_key_cert_pairs[0].cert_chain;
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("velantra-service");
    plain_channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(plain_port),
                                              grpc::SslCredentials(copts), args);
    plain_stub = std::make_unique<grpc::GenericStub>(plain_channel);
  }

  // One call on the plain server, whose address is also its completion tag. state names the step
  // whose completion comes next: 0 for the arrival of a call, 1 for the read, 2 for the write. The
  // stream keeps a pointer to ctx, so ctx is declared first. At most one operation is pending per
  // object, so whoever receives the tag may delete it.
  struct PlainCall {
    grpc::GenericServerContext ctx;
    grpc::GenericServerAsyncReaderWriter stream{&ctx};
    grpc::ByteBuffer buf;
    int state = 0;
  };
  void PlainLoop() {
    auto* call = new PlainCall;
    // A first call has to be requested before the loop, or Next would have nothing to deliver.
    plain_service.RequestCall(&call->ctx, &call->stream, plain_cq.get(), plain_cq.get(), call);
    void* tag;
    bool ok;
    while (plain_cq->Next(&tag, &ok)) {
      auto* c = static_cast<PlainCall*>(tag);
      // The operation did not succeed, for instance a requested call when the server shuts down.
      // Nothing else is pending for this tag, so the object ends here.
      if (!ok) {
        delete c;
        continue;
      }
      if (c->state == 0) {
        // Each RequestCall accepts a single call, so the next one is requested before this one is
        // served. Without it the server would answer one call and no more.
        auto* next = new PlainCall;
        plain_service.RequestCall(&next->ctx, &next->stream, plain_cq.get(), plain_cq.get(), next);
        c->state = 1;
        c->stream.Read(&c->buf, c);
      } else if (c->state == 1) {
        c->state = 2;
        // Sends the message and the status together, so just one more completion arrives, and that
        // one deletes the object.
        c->stream.WriteAndFinish(c->buf, grpc::WriteOptions(), grpc::Status::OK, c);
      } else {
        delete c;
      }
    }
  }

  // One plain call, waited for.
  void PlainCallOnce(const grpc::ByteBuffer& req) {
    grpc::ClientContext ctx;
    // A queue of its own for each call, so the blocking Next below can only return the tag of this
    // call.
    grpc::CompletionQueue cq;
    auto rpc = plain_stub->PrepareUnaryCall(&ctx, "/bench.Echo/Echo", req, &cq);
    rpc->StartCall();
    grpc::ByteBuffer resp;
    grpc::Status status;
    // gRPC fills in resp and status before it delivers the tag, so both have to live until Next
    // returns.
    rpc->Finish(&resp, &status, reinterpret_cast<void*>(1));
    void* tag;
    bool ok;
    cq.Next(&tag, &ok);
  }

  testing::SharedPki pki;
  std::shared_ptr<thread::EventDriver> ed;
  uint16_t fizz_port, grpc_port, plain_port;
  std::unique_ptr<FizzServerTransport> fizz_server;
  std::unique_ptr<FizzClientTransport> fizz_client;
  std::unique_ptr<ProtoRpcOverGrpcServerTransport> grpc_server;
  std::unique_ptr<ProtoRpcOverGrpcClientTransport> grpc_client;
  grpc::AsyncGenericService plain_service;
  std::unique_ptr<grpc::ServerCompletionQueue> plain_cq;
  std::unique_ptr<grpc::Server> plain_server;
  std::thread plain_thread;
  std::shared_ptr<grpc::Channel> plain_channel;
  std::unique_ptr<grpc::GenericStub> plain_stub;
};

// Built by whichever benchmark asks first and then shared by all, so servers and client
// connections are set up once. It is never deleted.
Env* GetEnv() {
  static Env* env = new Env();
  return env;
}

// Sends 'total' requests keeping 'outstanding' in flight; returns the
// latencies in microseconds.
std::vector<double> RunLoad(ProtoRpcClient::Transport* t, int64_t payload_bytes, int outstanding,
                            int total) {
  const std::string payload(payload_bytes, 'p');
  std::mutex mu;
  std::condition_variable cv;
  // sent counts requests that have been claimed, including those about to go out, and done counts
  // replies. Both are guarded by mu.
  int sent = 0, done = 0;
  std::vector<double> lat;
  lat.reserve(total);
  // A std::function because the reply callback calls it again: each completion sends the next
  // request, which keeps the window full without a separate sender.
  std::function<void()> send_one = [&] {
    const auto start = Clock::now();
    t->SendRequest(ZeroCopyBuffer::FromString(payload), 30000, false,
                   [&, start](ProtoRpcStatus::Type, const std::string&,
                              std::shared_ptr<const TcpConnectionHandle>,
                              std::shared_ptr<ZeroCopyBuffer>) {
                     // Measured before taking the lock, so contention on mu does not add to this
                     // request's latency.
                     const double us =
                         std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                     bool more = false;
                     {
                       std::lock_guard<std::mutex> lock(mu);
                       lat.push_back(us);
                       ++done;
                       // Testing and claiming under one lock keeps two callbacks from both taking
                       // the last request. With total 512 and outstanding 64, the first 448
                       // replies each send another and the last 64 do not.
                       if (sent < total) {
                         ++sent;
                         more = true;
                       }
                     }
                     cv.notify_all();
                     // Sent after the lock is released, since a callback that ran inside
                     // SendRequest would otherwise try to lock mu a second time.
                     if (more) send_one();
                   },
                   nullptr, "", "");
  };
  {
    std::lock_guard<std::mutex> lock(mu);
    // The whole first window is claimed before anything is sent, because replies can arrive while
    // the loop below is still sending. min caps the window at total: with total 32 and outstanding
    // 64, 32 requests are in flight.
    sent = std::min(outstanding, total);
  }
  for (int i = 0; i < std::min(outstanding, total); ++i) send_one();
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return done == total; });
  return lat;
}

void ReportLoad(benchmark::State& state, ProtoRpcClient::Transport* t) {
  const int64_t bytes = state.range(0);
  const int outstanding = static_cast<int>(state.range(1));
  // Large payloads get fewer requests: 32 of 1 MiB or 512 of 1 KiB per iteration.
  const int per_iter = bytes > 100000 ? 32 : 512;
  std::vector<double> all;
  for (auto _ : state) {
    auto lat = RunLoad(t, bytes, outstanding, per_iter);
    all.insert(all.end(), lat.begin(), lat.end());
  }
  std::sort(all.begin(), all.end());
  state.SetItemsProcessed(static_cast<int64_t>(all.size()));
  // Counts the payload once per request, although the echo carries it both ways.
  state.SetBytesProcessed(static_cast<int64_t>(all.size()) * bytes);
  // Read by index from the sorted latencies: with 512 samples it is element 506.
  state.counters["p99_us"] = all.empty() ? 0 : all[all.size() * 99 / 100];
}

void BM_FizzRequests(benchmark::State& state) { ReportLoad(state, GetEnv()->fizz_client.get()); }
void BM_GrpcTunnelRequests(benchmark::State& state) {
  ReportLoad(state, GetEnv()->grpc_client.get());
}
// Four runs, each payload size with 1 and with 64 outstanding; BM_GrpcTunnelRequests uses the same
// grid so that the rows match.
BENCHMARK(BM_FizzRequests)->ArgsProduct({{1024, 1 << 20}, {1, 64}})->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_GrpcTunnelRequests)->ArgsProduct({{1024, 1 << 20}, {1, 64}})->UseRealTime()->MinTime(0.5);

// Full TLS 1.3 handshakes (no resumption) against the server transport.
void BM_FizzHandshakes(benchmark::State& state) {
  Env* env = GetEnv();
  auto endpoint = std::make_shared<const TcpEndpoint>("127.0.0.1:" + std::to_string(env->fizz_port));
  auto chain = env->pki.pki.Chain("client");
  for (auto _ : state) {
    // A promise can be fulfilled only once, so each handshake needs a new one. It is declared
    // before the socket and so outlives it, as the connect callback refers to it.
    std::promise<void> up;
    // A new socket in each iteration, so building and closing it is timed together with the
    // handshake.
    FizzClientSocket sock(endpoint, {}, chain, env->ed, [](int64_t, auto) {}, [] {});
    sock.Connect([&] { up.set_value(); });
    up.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FizzHandshakes)->UseRealTime()->MinTime(1.0);

// Turns the callback interface into a blocking call, so a loop over it keeps exactly one request
// outstanding. It returns the number of calls made.
int64_t OneCall(ProtoRpcClient::Transport* t, const std::string& payload) {
  std::promise<void> p;
  t->SendRequest(ZeroCopyBuffer::FromString(payload), 30000, false,
                 [&](ProtoRpcStatus::Type, const std::string&,
                     std::shared_ptr<const TcpConnectionHandle>,
                     std::shared_ptr<ZeroCopyBuffer>) { p.set_value(); },
                 nullptr, "", "");
  p.get_future().wait();
  return 1;
}

// The tunnel is the first side and the TLS 1.3 transport the second. Both send 50 requests one
// after another from the same payload, and fetching the environment here keeps its set-up out of
// the sides.
VELANTRA_PAIRING("gRPC tunnel / TLS 1.3 transport, 1 KiB echo, 1 outstanding", "request", [] {
  Env* env = GetEnv();
  const std::string payload(1024, 'p');
  bench::Side ours = [env, payload] {
    for (int i = 0; i < 50; ++i) OneCall(env->grpc_client.get(), payload);
    return int64_t{50};
  };
  bench::Side peer = [env, payload] {
    for (int i = 0; i < 50; ++i) OneCall(env->fizz_client.get(), payload);
    return int64_t{50};
  };
  return std::pair<bench::Side, bench::Side>{ours, peer};
});

VELANTRA_PAIRING("gRPC tunnel / plain gRPC bytes echo, 1 KiB, 1 outstanding", "request", [] {
  Env* env = GetEnv();
  const std::string payload(1024, 'p');
  bench::Side ours = [env, payload] {
    for (int i = 0; i < 50; ++i) OneCall(env->grpc_client.get(), payload);
    return int64_t{50};
  };
  bench::Side peer = [env, payload] {
    // The request is built once per run and reused for the 50 calls, whereas OneCall wraps the
    // payload anew each time.
    grpc::Slice slice(payload);
    grpc::ByteBuffer req(&slice, 1);
    for (int i = 0; i < 50; ++i) env->PlainCallOnce(req);
    return int64_t{50};
  };
  return std::pair<bench::Side, bench::Side>{ours, peer};
});

}  // namespace
}  // namespace velantra::net

VELANTRA_PAIRED_MAIN();
