// Round-trip calls of the RPC framework beside gRPC's own C++ async echo,
// with the same payloads (one contiguous block each), alternating ours and the peer (A B A B A B) in
// one run and printing the median ratio of calls per second. Ours runs
// over the local transport; gRPC over its in-process channel and over
// loopback TCP. Allocations count operator new only (gRPC allocates
// mostly through its own allocator). Further transports of ours add rows with RunOurs below.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_testing.h"

namespace {

// Compares two echo stacks under the same load generator. Ours and GrpcEcho each hand out callers,
// closures that make one call and check its status; Round starts the threads, gives each its own
// caller and turns the latencies, the wall time and the count kept by the replaced operator new
// into a RoundResult. SideBySide alternates the two and reports the median ratio. The servers run
// in this process, so their allocations count as well as the callers'. A last benchmark times
// sliced encryption on its own.
std::atomic<int64_t> g_allocs{0};

}  // namespace

void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion here, while operator new must
  // return a non-null pointer even for size 0.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace velantra::net {
namespace {

using Clock = std::chrono::steady_clock;

struct RoundResult {
  double calls_per_sec = 0;
  double p99_usecs = 0;
  double allocs_per_call = 0;
};

// Runs 'calls' calls spread over 'concurrency' threads, each thread calling
// 'one' in a loop.
template <typename Fn>
RoundResult Round(int concurrency, int calls, const Fn& make_caller) {
  std::vector<std::vector<double>> lat(concurrency);
  // Rounds down: 4000 calls over 64 threads are 62 each, 3968 in all, which is why the figures
  // below divide by the number of samples and not by calls.
  const int per_thread = std::max(1, calls / concurrency);
  // Read before the threads start, so thread creation and each caller's set-up are spread over the
  // calls too.
  const int64_t allocs0 = g_allocs.load();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < concurrency; ++t) {
    threads.emplace_back([&, t] {
      // One caller per thread: the gRPC one polls a completion queue of its own, and sharing it
      // would let a thread take another's answer.
      auto one = make_caller();
      lat[t].reserve(per_thread);
      for (int i = 0; i < per_thread; ++i) {
        const auto s = Clock::now();
        one();
        lat[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  RoundResult r;
  r.calls_per_sec = all.size() / secs;
  // With 256 samples this is index 253, with 3968 it is index 3928. There is at least one sample,
  // as per_thread is at least 1.
  r.p99_usecs = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  r.allocs_per_call = static_cast<double>(g_allocs.load() - allocs0) / all.size();
  return r;
}

// --- ours: ProtoRPC over the local transport ---

struct Ours {
  Ours() {
    testing::LocalHarness::Options opts;
    opts.remote_looking = false;
    harness = std::make_unique<testing::LocalHarness>(opts);
  }
  // The closure keeps this, so the Ours object must outlive it; its calls share one payload and
  // each attaches a clone.
  std::function<void()> Caller(int64_t payload_bytes) {
    auto payload = std::make_shared<ZeroCopyBuffer>();
    payload->Append(std::string(payload_bytes, 'p'));
    return [this, payload]() {
      testing::EchoArg arg;
      arg.set_result_payload(-1);
      testing::EchoResult result;
      auto rpc = harness->Echo(arg, &result, [&](ProtoRpc* rpc) {
        rpc->mutable_request()->set_arg_payload(payload->MakeClone());
      });
      if (rpc->response()->Status() != ProtoRpcStatus::kNoError) std::abort();
    };
  }
  std::unique_ptr<testing::LocalHarness> harness;
};

// --- peer: gRPC generic async echo ---

class GrpcEcho {
 public:
  explicit GrpcEcho(bool tcp) {
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose; port_ is filled in by BuildAndStart and read only after it.
    if (tcp) builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterAsyncGenericService(&service_);
    builder.SetMaxReceiveMessageSize(64 << 20);
    builder.SetMaxSendMessageSize(64 << 20);
    cq_ = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(64 << 20);
    args.SetMaxSendMessageSize(64 << 20);
    channel_ = tcp ? grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                               grpc::InsecureChannelCredentials(), args)
                   : server_->InProcessChannel(args);
    for (int i = 0; i < 64; ++i) new Handler(this);
    thread_ = std::thread([this] {
      void* tag;
      bool ok;
      while (cq_->Next(&tag, &ok)) static_cast<Handler*>(tag)->Proceed(ok);
    });
  }
  // The server goes first, so that pending requests come back with ok false and their handlers
  // delete themselves. The queue may be shut down only after it, and the thread ends once Next has
  // drained what is left.
  ~GrpcEcho() {
    server_->Shutdown();
    cq_->Shutdown();
    thread_.join();
  }
  std::function<void()> Caller(int64_t payload_bytes) {
    auto stub = std::make_shared<grpc::GenericStub>(channel_);
    auto cq = std::make_shared<grpc::CompletionQueue>();
    std::string data(payload_bytes, 'p');
    grpc::Slice slice(data);
    auto request = std::make_shared<grpc::ByteBuffer>(&slice, 1);
    return [stub, cq, request]() {
      grpc::ClientContext ctx;
      grpc::ByteBuffer response;
      grpc::Status status;
      auto call = stub->PrepareUnaryCall(&ctx, "/bench.Echo/Echo", *request, cq.get());
      call->StartCall();
      // The tag is a dummy, since this queue has one operation in flight at a time. ctx, response
      // and status must live until Next returns.
      call->Finish(&response, &status, reinterpret_cast<void*>(1));
      void* tag;
      bool ok;
      cq->Next(&tag, &ok);
      if (!status.ok()) std::abort();
    };
  }

 private:
  // One call on the server, used as its own completion tag. It owns itself and goes through
  // request arrived (0), message read (1) and answer sent (2), or is deleted at the first event
  // with ok false.
  struct Handler {
    explicit Handler(GrpcEcho* owner) : owner(owner), stream(&ctx) {
      owner->service_.RequestCall(&ctx, &stream, owner->cq_.get(), owner->cq_.get(), this);
    }
    void Proceed(bool ok) {
      if (!ok) {
        delete this;
        return;
      }
      switch (state++) {
        case 0:
          // Posted before this call is served, so that 64 requests, the highest concurrency used,
          // can still wait.
          new Handler(owner);
          stream.Read(&buffer, this);
          break;
        case 1:
          stream.WriteAndFinish(buffer, grpc::WriteOptions(), grpc::Status::OK, this);
          break;
        default:
          delete this;
      }
    }
    GrpcEcho* owner;
    grpc::GenericServerContext ctx;
    grpc::GenericServerAsyncReaderWriter stream;
    grpc::ByteBuffer buffer;
    int state = 0;
  };

  int port_ = 0;
  // Declared ahead of server_, as is cq_, so both are destroyed after it.
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::thread thread_;
};

void SideBySide(benchmark::State& state, bool tcp) {
  const int64_t payload = state.range(0);
  const int concurrency = static_cast<int>(state.range(1));
  const int calls = payload > 4096 ? 256 : 4000;
  Ours ours;
  GrpcEcho peer(tcp);
  std::vector<double> ratios;
  RoundResult a, b;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      a = Round(concurrency, calls, [&] { return ours.Caller(payload); });
      b = Round(concurrency, calls, [&] { return peer.Caller(payload); });
      ratios.push_back(a.calls_per_sec / b.calls_per_sec);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  // These six come from the last pair of rounds, while median_ratio is taken over all pairs, so
  // dividing them need not give it.
  state.counters["ours_calls_per_s"] = a.calls_per_sec;
  state.counters["ours_p99_us"] = a.p99_usecs;
  state.counters["ours_allocs_per_call"] = a.allocs_per_call;
  state.counters["grpc_calls_per_s"] = b.calls_per_sec;
  state.counters["grpc_p99_us"] = b.p99_usecs;
  state.counters["grpc_allocs_per_call"] = b.allocs_per_call;
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
  std::printf("protorpc %s payload=%ld concurrency=%d median calls/s ratio ours/grpc=%.2f\n",
              tcp ? "vs grpc-tcp" : "vs grpc-inproc", static_cast<long>(payload), concurrency,
              ratios[ratios.size() / 2]);
}

void BM_LocalVsGrpcInProcess(benchmark::State& state) { SideBySide(state, false); }
void BM_LocalVsGrpcTcp(benchmark::State& state) { SideBySide(state, true); }

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t payload : {100, 1 << 20}) {
    for (int64_t conc : {1, 64}) b->Args({payload, conc});
  }
  // SideBySide repeats by itself: one iteration gives three pairs and the median is the second.
  // The work is on other threads, hence real time.
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_LocalVsGrpcInProcess)->Apply(Args);
BENCHMARK(BM_LocalVsGrpcTcp)->Apply(Args);

// Sliced encryption throughput on a runner of the given concurrency.
void BM_SlicedEncryption(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  const int concurrency = static_cast<int>(state.range(1));
  auto runner = std::make_shared<thread::EventDriver>(concurrency, "slicer_bench");
  // At concurrency 1 the slicer gets no runner, the base for the other three settings.
  ProtoRPCEncryptionSlicer slicer(concurrency > 1 ? runner : nullptr);
  slicer.set_sliced_enc_ver(1);
  auto plain = std::make_shared<ZeroCopyBuffer>(bytes);
  for (auto _ : state) {
    auto rpc = ProtoRpc::CreatePtr(false);
    rpc->mutable_request()->EnableEncryption(testing::TestEncryptor(), testing::kTestKeyLocator);
    std::promise<void> done;
    slicer.Encrypt(rpc, plain->MakeClone(), true, kGCM,
                   [&](std::shared_ptr<ZeroCopyBuffer>) { done.set_value(); });
    done.get_future().wait();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SlicedEncryption)
    ->ArgsProduct({{1, 4, 16, 64}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velantra::net
