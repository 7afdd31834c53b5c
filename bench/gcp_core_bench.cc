// Side by side through bench/paired.h (A B A B, median ratio):
// - signed JWTs of the service-account login per second beside OpenSSL's
//   RS256 signing (what `openssl dgst -sha256 -sign` runs) of the same
//   signing input with the key already loaded;
// - 64 concurrent GETs through one GCP connector context against the GCP
//   stand-in with 20 ms of latency injected per request, beside
//   `curl --parallel` of the same 64 URLs.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gcp_bench_state.h"
#include "paired.h"

#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using bench_gcp::NewState;

// Both closures own what they use through captured shared pointers and strings, because they run
// after this function has returned.
std::pair<bench::Side, bench::Side> JwtPairing() {
  auto state = NewState();
  auto op = std::make_shared<LoginOp>(state->env->NewOpContext(state->runner), state->context);
  const std::string jwt = op->CreateJwt();
  // A signed JWT is header.payload.signature, so cutting at the last dot leaves header.payload,
  // the exact bytes the signature covers. The peer thus signs input of the same content and
  // length.
  const std::string input = jwt.substr(0, jwt.rfind('.'));
  const std::string pem = state->env->account().private_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The deleter frees the OpenSSL key when the last copy of the pointer goes, which includes the
  // one held by the peer closure. Parsing happens here, outside the timed work.
  std::shared_ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr),
                                EVP_PKEY_free);
  // The BIO only reads from pem's memory without copying it, and the parsed key no longer needs
  // either.
  BIO_free(bio);
  constexpr int kBatch = 50;
  bench::Side ours = [state, op] {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(op->CreateJwt());
    return int64_t{kBatch};
  };
  bench::Side peer = [key, input] {
    for (int i = 0; i < kBatch; ++i) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      // 512 bytes hold an RSA signature for keys up to 4096 bits; a 2048-bit key uses 256. len
      // goes in as the capacity and comes back as the length written.
      unsigned char sig[512];
      size_t len = sizeof(sig);
      EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get());
      EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size());
      EVP_MD_CTX_free(ctx);
      benchmark::DoNotOptimize(sig[0]);
    }
    return int64_t{kBatch};
  };
  return {ours, peer};
}

// Sent one after another, 64 requests with 20 ms each would need at least 1280 ms, so a much
// shorter run shows that they overlap.
std::pair<bench::Side, bench::Side> ConcurrentGetPairing() {
  constexpr int kRequests = 64;
  auto state = NewState();
  bench_gcp::LogIn(state);
  auto& stand_in = state->env->stand_in();
  std::vector<std::string> urls;
  for (int i = 0; i < kRequests; ++i) {
    const std::string name = "op-" + std::to_string(i);
    stand_in.SetOperation(testing::GcpTestEnv::kProject, "us-east1-b", name, {{"DONE", {}, ""}});
    urls.push_back("https://compute.googleapis.com/compute/v1/projects/" +
                   std::string(testing::GcpTestEnv::kProject) + "/zones/us-east1-b/operations/" +
                   name);
  }
  testing::GcpStandIn::Fault latency;
  latency.method = "GET";
  latency.status = 200;
  latency.count = -1;
  latency.delay_msecs = 20;
  stand_in.AddFault(latency);
  bench::Side ours = [state, urls] {
    // The callbacks refer to these two locals, so the closure must not return before the counter
    // has reached zero; the Wait below ensures that.
    std::atomic<int> left{kRequests};
    testing::Waiter<bool> all;
    for (const auto& url : urls) {
      auto rpc = state->context->http_client()->CreateCurlHttpRpc(nullptr);
      rpc->set_type(util::net::kGet);
      rpc->request()->set_url(url);
      rpc->request()->SetHeaderField("Authorization", "Bearer " + state->context->access_token());
      // The callback holds its own reference to rpc, which otherwise would lose this one at the
      // end of the loop pass, with the request still under way.
      rpc->request()->Send([&left, &all, rpc] {
        if (--left == 0) all.Set(true);
      }, 30000);
    }
    bool done = false;
    all.Wait(&done);
    return int64_t{kRequests};
  };
  // The same requests from curl's command line, all at once.
  const std::string config = state->env->account().dir() + "/curl.cfg";
  {
    // The enclosing block closes the stream, so the whole file is written before curl reads it.
    std::ofstream out(config);
    // The limit is set explicitly because curl's default of 50 parallel transfers would hold back
    // 14 of the 64 requests.
    out << "parallel\nparallel-max = " << kRequests << "\n" << bench_gcp::CurlCommonConfig(state);
    for (const auto& url : urls) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  bench::Side peer = [state, config] {
    // Blocks until curl exits, so the start of the shell and of the curl process count towards
    // this side's time.
    benchmark::DoNotOptimize(std::system(("curl --config '" + config + "'").c_str()));
    return int64_t{kRequests};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("GCP login JWT / OpenSSL RS256 signing of the same input", "JWT",
                 [] { return JwtPairing(); });
VELANTRA_PAIRING("64 GETs at 20 ms through one GCP context / curl --parallel", "request",
                 [] { return ConcurrentGetPairing(); });

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

VELANTRA_PAIRED_MAIN();
