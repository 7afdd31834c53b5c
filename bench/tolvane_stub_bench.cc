// The RPC sender operation and the coordination stub: calls per second and
// heap allocations per call over an inline functor (the operation's own
// cost) and over the in-process transport to an echo service; latency of a
// completion delivered on a foreign thread and re-posted to the operation's
// driver; GetStub under 8 threads (atomic shared pointer against a mutex);
// and, side by side, sender operations over the coordination tunnel (TLS)
// against gRPC's own async unary client on the same echo over loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "open_util/misc/protorpc_sender_op.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/net/protorpc_transport_local.h"
#include "open_util/thread/event_driver.h"
#include "paired.h"
#include "tolvane/base/error.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/server/stub/stub.h"
#include "tolvane_grpc_echo.h"

#include "allocation_counter.h"

namespace velantra::bench {
namespace {

using net::testing::EchoArg;
using net::testing::EchoResult;
using tolvane::ErrorProto;
using Op = misc::ProtoRpcSenderOp<EchoArg, EchoResult, ErrorProto::Type>;

// Reports success whatever the RPC holds, so the benchmarks using it measure completion alone and
// do not detect a failed call.
std::pair<ErrorProto::Type, std::string> NoError(const net::ProtoRpc*) {
  return {ErrorProto::kNoError, std::string()};
}

// The operation alone: the functor completes inline, steps run inline.
void BM_SenderOpInlineFunctor(benchmark::State& state) {
  // No runner and no active-operation set are put in this context; the local op pointer holds the
  // operation while the functor completes it inline.
  auto context = std::make_shared<misc::BaseOp::Context>();
  auto arg = std::make_shared<const EchoArg>();
  int64_t done = 0;
  // Taken after the shared context and argument exist, so the count covers what each call builds:
  // its Params, callbacks and the operation itself.
  const int64_t before = g_allocations.load();
  for (auto _ : state) {
    Op::Params p;
    p.arg = arg;
    p.rpc_functor = [](google::protobuf::RpcController*, const EchoArg*, EchoResult*,
                       google::protobuf::Closure* d) { d->Run(); };
    p.error_converter = &NoError;
    p.done_cb = [&done](ErrorProto::Type, std::shared_ptr<std::string>,
                        std::shared_ptr<EchoResult>) { ++done; };
    auto op = std::make_shared<Op>(context, std::move(p));
    op->Start(nullptr, true, nullptr);
  }
  // Nothing in the loop waits, so this is the check that every operation had completed by the time
  // the loop ended.
  if (done != state.iterations()) state.SkipWithError("a call did not complete");
  state.counters["allocs/call"] =
      static_cast<double>(g_allocations.load() - before) / state.iterations();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SenderOpInlineFunctor);

// Starts `n` echo operations through `service` and waits for them; the
// number that failed.
int EchoBatch(const std::shared_ptr<const misc::BaseOp::Context>& context,
              const std::shared_ptr<const EchoArg>& arg, net::testing::EchoService* service,
              int n) {
  // Both locals are captured by reference in the completion callbacks; they stay valid because
  // Wait returns only after all n callbacks have called Done.
  Countdown countdown(n);
  std::atomic<int> failures{0};
  for (int i = 0; i < n; ++i) {
    Op::Params p;
    p.arg = arg;
    p.rpc_functor = [service](google::protobuf::RpcController* c, const EchoArg* a,
                              EchoResult* r, google::protobuf::Closure* d) {
      service->Echo(c, a, r, d);
    };
    p.error_converter = &tolvane::Error::ProtoRpcErrorConverter;
    p.done_cb = [&](ErrorProto::Type type, std::shared_ptr<std::string>,
                    std::shared_ptr<EchoResult>) {
      // Counted before Done, so the load after Wait sees each failure.
      if (type != ErrorProto::kNoError) ++failures;
      countdown.Done();
    };
    // The temporary pointer is gone when this statement ends, so a caller whose calls finish later
    // needs an active-operation set in its context.
    std::make_shared<Op>(context, std::move(p))->Start(nullptr, true, nullptr);
  }
  countdown.Wait();
  return failures.load();
}

// Sender operations through the in-process transport to the echo service,
// 64 outstanding.
void BM_SenderOpLocalEcho(benchmark::State& state) {
  // One benchmark iteration is a whole batch, so totals are scaled by it: 10 iterations count as
  // 640 calls in both allocs/call and items processed.
  constexpr int kBatch = 64;
  auto ed = std::make_shared<thread::EventDriver>(1, "stub_bench_local");
  // The client transport below names the same endpoint, stub_bench_echo, so the two strings must
  // match.
  auto server_transport = std::make_shared<net::ServerProtoRpcTransportLocal>("stub_bench_echo");
  net::ProtoRpcServer server(server_transport);
  server.ExportService(std::make_shared<net::testing::TestEchoService>());
  server_transport->Start();
  auto client = std::make_shared<net::ProtoRpcClient>(
      std::make_shared<net::ClientProtoRpcTransportLocal>("stub_bench_echo", ed));
  net::testing::EchoService_Stub service(client.get());
  // The set keeps started operations alive until they finish.
  misc::BaseOp::ActiveOpSet ops;
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = ed;
  context->active_op_set_mutator = ops.FetchMutator();
  auto arg = std::make_shared<EchoArg>();
  arg->set_data(std::string(128, 'p'));
  std::atomic<int64_t> failures{0};
  const int64_t before = g_allocations.load();
  for (auto _ : state) {
    failures += EchoBatch(context, arg, &service, kBatch);
  }
  if (failures) state.SkipWithError("a call failed");
  state.counters["allocs/call"] =
      static_cast<double>(g_allocations.load() - before) / (state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SenderOpLocalEcho)->UseRealTime();

// The transport's closure runs on a thread of its own; the operation's
// completion hops back to its driver. Latency from the foreign Run to done.
void BM_ForeignThreadCompletion(benchmark::State& state) {
  auto ed = std::make_shared<thread::EventDriver>(1, "stub_bench_repost");
  misc::BaseOp::ActiveOpSet ops;
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = ed;
  context->active_op_set_mutator = ops.FetchMutator();
  auto arg = std::make_shared<const EchoArg>();

  // mu guards queue and stop; sent_ns is atomic because it is written after the lock is released
  // and read in the completion callback.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<google::protobuf::Closure*> queue;
  bool stop = false;
  std::atomic<int64_t> sent_ns{0};
  std::thread foreign([&] {
    std::unique_lock<std::mutex> l(mu);
    while (true) {
      cv.wait(l, [&] { return stop || !queue.empty(); });
      // A stop takes effect only once the queue is empty, so a closure already queued still runs.
      if (queue.empty()) return;
      google::protobuf::Closure* d = queue.front();
      queue.pop_front();
      // Run is called without the lock, so the functor can queue the next closure while this one
      // is still returning.
      l.unlock();
      // Stamped after the closure was dequeued, so queueing and the wake-up of this thread stay
      // out of the latency.
      sent_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
      d->Run();
      l.lock();
    }
  });

  std::vector<double> latencies_us;
  for (auto _ : state) {
    Countdown countdown(1);
    Op::Params p;
    p.arg = arg;
    p.rpc_functor = [&](google::protobuf::RpcController*, const EchoArg*, EchoResult*,
                        google::protobuf::Closure* d) {
      std::lock_guard<std::mutex> l(mu);
      queue.push_back(d);
      cv.notify_one();
    };
    p.error_converter = &NoError;
    p.done_cb = [&](ErrorProto::Type, std::shared_ptr<std::string>, std::shared_ptr<EchoResult>) {
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      // Whole nanoseconds become fractional microseconds, 12500 ns giving 12.5. The vector needs
      // no lock of its own: Done and Wait order this write before the next one and before the
      // final sort.
      latencies_us.push_back((now - sent_ns.load()) / 1000.0);
      countdown.Done();
    };
    std::make_shared<Op>(context, std::move(p))->Start(nullptr, true, nullptr);
    // Waiting here keeps one operation in flight, so the single sent_ns slot belongs to it and the
    // captured countdown is still alive when the callback uses it.
    countdown.Wait();
  }
  {
    // Set under the lock so that the thread cannot check its predicate, miss the change and then
    // sleep through the notify.
    std::lock_guard<std::mutex> l(mu);
    stop = true;
  }
  cv.notify_one();
  foreign.join();
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    // With 200 samples p50 is index 100 and p99 index 198; size * 99 / 100 is below the size for
    // any non-empty run, so it needs no clamp.
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForeignThreadCompletion)->UseRealTime();

// The two ways to publish the replaceable gRPC service object.
std::atomic<std::shared_ptr<int>> g_atomic_slot{std::make_shared<int>(1)};
// Guards g_mutex_slot. Neither slot is replaced during the runs, so the two benchmarks compare
// concurrent readers only.
std::mutex g_slot_mu;
std::shared_ptr<int> g_mutex_slot = std::make_shared<int>(1);

void BM_SlotAtomicSharedPtr(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<int> p = g_atomic_slot.load();
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlotAtomicSharedPtr)->Threads(8)->UseRealTime();

void BM_SlotMutex(benchmark::State& state) {
  for (auto _ : state) {
    // Declared outside the locked block, so only the copy happens under the mutex and the
    // reference is dropped after it is released.
    std::shared_ptr<int> p;
    {
      std::lock_guard<std::mutex> l(g_slot_mu);
      p = g_mutex_slot;
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlotMutex)->Threads(8)->UseRealTime();

// GetStub of a real stub in gRPC mode (its clients never connect).
tolvane::server::stub::Stub::Ptr GrpcModeStub() {
  // Built once by whichever benchmark thread arrives first while the others wait on the static's
  // initialization; the pointer is never deleted.
  static auto* stub = [] {
    auto ed = std::make_shared<thread::EventDriver>(1, "stub_bench_getstub");
    auto transport = std::make_shared<tolvane::TolvaneGrpcClientTransport>(
        "127.0.0.1:1", 1, nullptr, grpc::ChannelArguments());
    // The creator passed here ignores the endpoints it is given and returns the one captured
    // transport every time, so no transport is made per client.
    auto grpc_repository = std::make_shared<net::ProtoRpcClientRepository>(
        ed, -1, nullptr, -1, nullptr, -1, net::ProtoRpcClient::AuthTokenGetter{},
        net::ProtoRpcClient::EncryptionPairGetter{},
        [transport](std::shared_ptr<thread::EventDriver>, const net::TcpEndpoint&,
                    const net::TcpEndpoint&, void*) { return transport; });
    auto context = std::make_shared<tolvane::server::stub::Stub::Context>();
    context->client_repository = std::make_shared<net::ProtoRpcClientRepository>(
        ed, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
    context->grpc_client_repository = grpc_repository;
    context->grpc_port_func = [](uint16_t) -> uint16_t { return 2; };
    return new tolvane::server::stub::Stub::Ptr(tolvane::server::stub::Stub::CreatePtr(
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), 1), context));
  }();
  return *stub;
}

void BM_StubGetStub(benchmark::State& state) {
  // Fetched before the loop, so building the stub is not timed and all 8 threads call GetStub on
  // the same object.
  auto stub = GrpcModeStub();
  for (auto _ : state) {
    auto service = stub->GetStub();
    benchmark::DoNotOptimize(service);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StubGetStub)->Threads(8)->UseRealTime();

// Sender operations over the coordination tunnel (TLS) to the echo.
Side SenderOpTunnelEcho(size_t bytes, int n) {
  auto server = std::make_shared<TunnelServer>(ServerCredentials(Files(), "node"), kMaxMessage);
  server->Export(std::make_shared<net::testing::TestEchoService>());
  auto transport = std::make_shared<tolvane::TolvaneGrpcClientTransport>(
      server->address(), 1, Creds(true), Args(true));
  auto client = std::make_shared<net::ProtoRpcClient>(transport);
  auto service = std::make_shared<net::testing::EchoService_Stub>(client.get());
  auto ed = std::make_shared<thread::EventDriver>(1, "stub_bench_tunnel");
  auto ops = std::make_shared<misc::BaseOp::ActiveOpSet>();
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = ed;
  context->active_op_set_mutator = ops->FetchMutator();
  auto arg = std::make_shared<EchoArg>();
  arg->set_data(std::string(bytes, 'p'));
  // The closure owns everything a round uses. client and ops have to be among the captures:
  // service was built from a raw client pointer, and context holds a mutator fetched from ops.
  return [server, client, service, ed, ops, context, arg, n]() -> int64_t {
    const int failures = EchoBatch(context, arg, service.get(), n);
    if (failures) abort();
    return n;
  };
}

// Runs during static initialization, so both pairings are registered before main starts. The
// builder copies n, which lets it run after the loop has moved on.
const bool registered = [] {
  for (int n : {1, 64}) {
    RegisterPairing("sender op over the coordination tunnel (TLS) / gRPC async unary echo, "
                    "128 B, " + std::to_string(n) + " outstanding",
                    "call", [n] {
                      // PlainEcho captures this pointer, so the server lives on after the builder
                      // returns; the sender-op side starts a server of its own.
                      std::shared_ptr<ScriptedTunnelServer> plain = EchoServer(true);
                      return std::pair<Side, Side>{SenderOpTunnelEcho(128, n),
                                                   PlainEcho(plain, true, 128, n)};
                    });
  }
  return true;
}();

}  // namespace
}  // namespace velantra::bench

VELANTRA_PAIRED_MAIN();
