// The REST runtime per call: request build and reply decode over an
// in-process transport; the decode of a 1,000-element [BackupJobWrapper]
// reply; and one operation's loopback HTTPS round trip beside a plain
// libcurl loop sending the same request on a kept connection (A B A B,
// median ratio, through bench/paired.h).

#include <gflags/gflags.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "curl_peer.h"
#include "paired.h"

#include "qa/lib/restRuntime/operation.h"
#include "qa/lib/restRuntime/testing/loopback_peer.h"
#include "qa/lib/restRuntime/testing/samples.h"
#include "qa/lib/swaggerConnector/client/velantra_internal_rest.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"

namespace velantra::qa::rest {
namespace {

namespace client = swagger::client;

const OpRow& Row(std::string_view id) {
  for (const OpRow* r : client::AllOperations())
    if (r->id == id) return *r;
  std::abort();
}

std::string Jobs(int n) {
  const std::string one = *models::testing::Full(*models::FindModel("BackupJobWrapper"), 2).ToJson();
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + one;
  return out + "]";
}

// Writes the request as the HTTP transport does, then reads a canned reply.
class InProcessTransport : public Transport {
 public:
  explicit InProcessTransport(Response reply) : reply_(std::move(reply)) {}
  Reply Submit(const Operation& op) override {
    Request req;
    if (auto w = op.writer(&req); !w) return Reply::Fail(ErrorKind::kWriter, w.error());
    auto path = BuildPath("/ivraservices/api/v1", op.path_pattern, req.path_params());
    std::string url = "https://localhost" + *path + "?" + EncodeQuery(req.query());
    benchmark::DoNotOptimize(url);
    return op.reader(reply_, *ConsumerFor(kJson));
  }

 private:
  Response reply_;
};

void BM_RequestBuildAndReplyDecode(benchmark::State& state) {
  const OpRow& row = Row("GetBackupJobs");
  auto transport = std::make_shared<InProcessTransport>(Response{.status = 200, .body = Jobs(1)});
  TagClient c(transport, nullptr);
  for (auto _ : state) {
    Params p;
    p.With("envTypes", std::vector<int64_t>{1, 22, -3}).With("names", std::vector<std::string>{"a b", "c"})
        .With("isActive", true);
    Reply r = c.Call(row, &p);
    if (!r.ok()) state.SkipWithError(r.error->Error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RequestBuildAndReplyDecode);

void BM_Decode1000BackupJobWrappers(benchmark::State& state) {
  const OpRow& row = Row("GetBackupJobs");
  const Response reply{.status = 200, .body = Jobs(1000)};
  for (auto _ : state) {
    Reply r = ReadResponse(row, reply, *ConsumerFor(kJson));
    if (!r.ok() || r.result->payload().models.size() != 1000) state.SkipWithError("decode");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.body.size()));
}
BENCHMARK(BM_Decode1000BackupJobWrappers)->Unit(benchmark::kMillisecond);

// One GET of GetBasicClusterInfo per item, on a kept connection.
std::pair<bench::Side, bench::Side> RoundTrip() {
  static auto* peer = new testing::LoopbackPeer();
  const std::string body = *models::testing::Full(*models::FindModel("BasicClusterInfo"), 1).ToJson();
  peer->SetFallback({.status = 200, .body = body});
  peer->PointClients();
  auto root = std::shared_ptr<client::VelantraInternalREST>(client::NewHTTPClient());
  constexpr int kBatch = 20;
  bench::Side ours = [root] {
    for (int i = 0; i < kBatch; ++i) {
      Reply r = root->Cluster->GetBasicClusterInfo();
      if (!r.ok()) std::abort();
    }
    return int64_t{kBatch};
  };
  auto curl = bench::NewCurlPeer(peer->connect_to(), peer->ca_file(),
                                 "https://localhost/ivraservices/api/v1/public/basicClusterInfo",
                                 {"Accept: application/json"}, 1);
  bench::Side plain = [curl] {
    curl->Run(kBatch);
    return int64_t{kBatch};
  };
  return {ours, plain};
}

VELANTRA_PAIRING("GetBasicClusterInfo HTTPS round trip / plain libcurl", "call", RoundTrip);

}  // namespace
}  // namespace velantra::qa::rest

VELANTRA_PAIRED_MAIN();
