// SunRPC over loopback: our client and server against a libtirpc client and
// server speaking the same program (an opaque echo), and the ProtoRPC
// checksum trailer's CRC-32C. clnt_call is synchronous, so the peer keeps
// N calls outstanding with N threads, one client each.
#include <rpc/rpc.h>
#include <sys/select.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "paired.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_client.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"

namespace {

using namespace velantra;
using namespace velantra::net;
using velantra::bench::Side;

constexpr uint32_t kProg = 0x20000999;

// The counted byte string passed as argument and result on both sides. A null data pointer matters
// when decoding: it tells xdr_bytes to allocate the buffer, which the receiver then has to free.
struct Bytes {
  char* data = nullptr;
  u_int len = 0;
};
// Encodes, decodes or frees according to the mode of the XDR stream, so one function serves
// arguments, results and clean-up. The limit is 2 << 20 = 2097152 bytes, which leaves room for the
// 1 MiB payload; a longer string makes it return false.
bool_t XdrBytes(XDR* x, void* b) {
  auto* bytes = static_cast<Bytes*>(b);
  return xdr_bytes(x, &bytes->data, &bytes->len, 2 << 20);
}

// --- Ours -----------------------------------------------------------------

struct Ours {
  // Shared by the server and the client, so both ends of the loopback run on the same driver.
  std::shared_ptr<thread::EventDriver> ed = std::make_shared<thread::EventDriver>(4, "sunrpc_bench");
  std::shared_ptr<SunRpcServer> server = std::make_shared<SunRpcServer>(ed, 0, 2, SunRpcServer::Params{});
  std::unique_ptr<testing::LoopbackListener> listener;
  std::unique_ptr<SunRpcClient> client;

  // The service is registered before the listener exists, so no connection can arrive ahead of it,
  // and the client comes last because it needs the listener's port. Members are destroyed in
  // reverse order, so the listener, whose callback uses server, goes before the server does.
  Ours() {
    server->RegisterService(kProg, 1, testing::EchoHandler);
    listener = std::make_unique<testing::LoopbackListener>([this](int fd) { server->AddConnection(fd); });
    client = std::make_unique<SunRpcClient>(ed, Ip6Address("127.0.0.1"), listener->port(), SunRpcClient::Params{});
  }

  // `count` calls with at most `outstanding` in flight.
  int64_t Run(const std::string& payload, int count, int outstanding) {
    // The callbacks refer to these locals, so Run has to stay until done reaches count.
    std::mutex mu;
    std::condition_variable cv;
    int in_flight = 0;
    int done = 0;
    std::vector<std::unique_ptr<Bytes>> results;
    results.reserve(count);
    // The const_cast is needed because Bytes serves both directions; encoding only reads the
    // payload.
    Bytes arg{const_cast<char*>(payload.data()), static_cast<u_int>(payload.size())};
    for (int i = 0; i < count; ++i) {
      {
        std::unique_lock<std::mutex> lock(mu);
        // Holds the sender back while the window is full. With outstanding = 1 each call waits for
        // the one before it, with 64 the 65th waits for the first completion.
        cv.wait(lock, [&] { return in_flight < outstanding; });
        ++in_flight;
      }
      // Each result has its own heap object, because the reply is decoded through this pointer
      // while later calls are being added.
      results.push_back(std::make_unique<Bytes>());
      Bytes* result = results.back().get();
      auto call = client->CreateSunRpc(kProg, 1, 1, &arg, reinterpret_cast<xdrproc_t>(XdrBytes), result,
                                       reinterpret_cast<xdrproc_t>(XdrBytes), client->auth_none(), true, nullptr);
      call->SendRequest(
          [&, call_keep = call]() mutable {
            // Drops the callback's reference to its call before the completion is counted, so that
            // reference is gone by the time Run can return.
            call_keep.reset();
            std::lock_guard<std::mutex> lock(mu);
            --in_flight;
            ++done;
            // Notifies with the mutex held, so the waiting thread cannot leave Run and destroy cv
            // in the middle of the notification.
            cv.notify_all();
          },
          10000);
    }
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done == count; });
    for (auto& r : results) {
      // The decoder allocated these buffers, as data was null when the calls were made.
      if (r->data) free(r->data);
    }
    return count;
  }
};

// --- Peer: libtirpc -----------------------------------------------------------

void EchoDispatch(svc_req* req, SVCXPRT* xprt) {
  // Left null so that svc_getargs allocates the buffer. The procedure number is not looked at:
  // whichever one is called gets its bytes echoed.
  Bytes in;
  if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(XdrBytes), reinterpret_cast<char*>(&in))) {
    svcerr_decode(xprt);
    return;
  }
  svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(XdrBytes), reinterpret_cast<char*>(&in));
  // Has to follow svc_sendreply, which encodes the reply from this same buffer.
  svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(XdrBytes), reinterpret_cast<char*>(&in));
}

// The libtirpc server and a way to connect to it. The port is read from the server, so server has
// to be declared first.
struct Peer {
  testing::TirpcServer server{kProg, 1, EchoDispatch};
  uint16_t port = server.port();

  CLIENT* Connect() const {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Lets clnttcp_create open and connect a socket itself. As the address already carries a port,
    // the port mapper is not asked; the two zeros select the default buffer sizes.
    int sock = RPC_ANYSOCK;
    return clnttcp_create(&addr, kProg, 1, &sock, 0, 0);
  }

  // `count` calls spread over `threads` synchronous clients.
  int64_t Run(const std::string& payload, int count, const std::vector<CLIENT*>& clients) {
    const int threads = static_cast<int>(clients.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        Bytes arg{const_cast<char*>(payload.data()), static_cast<u_int>(payload.size())};
        timeval timeout{10, 0};
        // Worker t takes calls t, t + threads, t + 2 * threads and so on. With 2000 calls on 64
        // threads, the first 16 workers make 32 calls and the other 48 make 31. No worker shares
        // its client with another.
        for (int i = t; i < count; i += threads) {
          Bytes result;
          clnt_call(clients[t], 1, reinterpret_cast<xdrproc_t>(XdrBytes), reinterpret_cast<char*>(&arg),
                    reinterpret_cast<xdrproc_t>(XdrBytes), reinterpret_cast<char*>(&result), timeout);
          // Frees what decoding allocated; result starts out null again in the next round.
          clnt_freeres(clients[t], reinterpret_cast<xdrproc_t>(XdrBytes), reinterpret_cast<char*>(&result));
        }
      });
    }
    for (auto& w : workers) w.join();
    return count;
  }
};

// Builds both ends of each side once. The returned closures share ownership of them, so
// connections stay open from one run to the next, and both sides send the same payload. The peer
// gets one client per outstanding call, which also sets its thread count.
std::pair<Side, Side> MakeEcho(size_t payload_bytes, int outstanding, int batch) {
  auto ours = std::make_shared<Ours>();
  auto peer = std::make_shared<Peer>();
  auto clients = std::make_shared<std::vector<CLIENT*>>();
  for (int i = 0; i < outstanding; ++i) clients->push_back(peer->Connect());
  auto payload = std::make_shared<std::string>(payload_bytes, 'p');
  Side a = [ours, payload, outstanding, batch] { return ours->Run(*payload, batch, outstanding); };
  Side b = [peer, clients, payload, batch] { return peer->Run(*payload, batch, *clients); };
  return {a, b};
}

VELANTRA_PAIRING("SunRPC echo 100 B, 1 outstanding / libtirpc clnt_call", "call",
                 [] { return MakeEcho(100, 1, 200); });
VELANTRA_PAIRING("SunRPC echo 100 B, 64 outstanding / libtirpc, 64 threads", "call",
                 [] { return MakeEcho(100, 64, 2000); });
// Just 10 calls in a batch, since each one carries 1 MiB in both directions.
VELANTRA_PAIRING("SunRPC echo 1 MiB, 1 outstanding / libtirpc clnt_call", "call",
                 [] { return MakeEcho(1 << 20, 1, 10); });

// Latency of single calls: p50 and p99 over the iterations.
void BM_SunRpcEchoLatency(benchmark::State& state) {
  Ours ours;
  const std::string payload(state.range(0), 'p');
  std::vector<double> usecs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ours.Run(payload, 1, 1);
    usecs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // The percentiles are read by index from the sorted samples: with 200 of them, p50 is element
  // 100 and p99 is element 198.
  std::sort(usecs.begin(), usecs.end());
  if (!usecs.empty()) {
    state.counters["p50_us"] = usecs[usecs.size() / 2];
    state.counters["p99_us"] = usecs[usecs.size() * 99 / 100];
  }
}
// Real time, because the calling thread mostly sleeps while the driver's threads do the work.
BENCHMARK(BM_SunRpcEchoLatency)->Arg(100)->Arg(1 << 20)->UseRealTime();

void BM_ChecksumTrailer(benchmark::State& state) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  buf->Append(std::string(state.range(0), 'c'));
  for (auto _ : state) {
    // The trailer added here is erased again by the next call, so each iteration starts from the
    // same buffer.
    MaybeAddChecksum(2, buf.get());
    if (!ValidateAndEraseChecksum(2, buf.get())) state.SkipWithError("trailer");
  }
  // Times two, because the payload is checksummed once when the trailer is added and once more
  // when it is validated.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ChecksumTrailer)->Arg(1 << 20);

}  // namespace

VELANTRA_PAIRED_MAIN();
