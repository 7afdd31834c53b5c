// Side by side through bench/paired.h (A B A B, median ratio):
// - Shared Key signatures per second beside bare HMAC-SHA256 plus Base64 of
//   the same string to sign;
// - requests per second through CurlRPCRetryHelper and the process-wide
//   throttle against the Azure stand-in, beside a plain libcurl loop on the
//   same URL with the same concurrency.

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "curl_peer.h"
#include "paired.h"

#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "marvend/vault/util/azure_request_signer.h"
#include "util/misc/base64_escape.h"

namespace velantra::kavix::cloud::azure {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the wall clock cannot distort a rate; 250 ms comes back as
// 0.25.
double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr char kKey[] = "c2hhcmVkIGtleSBmb3IgdGVzdHM=";

// The request is never sent; it just carries the headers to be signed. The peer gets the string to
// sign ready-made, built once here, while our side starts from the request on every pass, so the
// ratio shows what the signer adds to the bare cryptography.
std::pair<bench::Side, bench::Side> SignaturePairing() {
  marvend::vault::util::AzureRequestSigner::AuthParams auth;
  auth.account_name = "acct";
  auth.access_key = kKey;
  auto signer = std::make_shared<marvend::vault::util::AzureRequestSigner>(auth);
  auto rpc = std::make_shared<util::net::CurlHttpRpc>(0);
  rpc->set_type(util::net::kPut);
  rpc->request()->set_url("https://acct.blob.core.windows.net/vhds/disk.vhd?comp=page");
  rpc->request()->SetHeaderField("Content-Length", "4194304");
  rpc->request()->SetHeaderField("x-ms-range", "bytes=0-4194303");
  rpc->request()->SetHeaderField("x-ms-page-write", "update");
  rpc->request()->SetHeaderField("x-ms-date", "Sun, 20 Dec 2026 01:02:03 GMT");
  rpc->request()->SetHeaderField("x-ms-version", "2019-02-02");
  auto to_sign = std::make_shared<std::string>(signer->ConstructStringToSign(*rpc));
  auto key = std::make_shared<std::string>();
  // HMAC is keyed with the raw bytes, so the Base64 text is decoded first. The minus one leaves
  // out the terminating NUL of the array.
  googleapis::strings::Base64Unescape(kKey, sizeof(kKey) - 1, key.get());
  constexpr int kBatch = 1000;
  bench::Side ours = [signer, rpc] {
    std::string signature;
    for (int i = 0; i < kBatch; ++i) {
      signer->ConstructSignature(*rpc, &signature);
      benchmark::DoNotOptimize(signature);
    }
    return int64_t{kBatch};
  };
  bench::Side peer = [to_sign, key] {
    for (int i = 0; i < kBatch; ++i) {
      unsigned char mac[32];
      unsigned int len = 0;
      HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
           reinterpret_cast<const unsigned char*>(to_sign->data()), to_sign->size(), mac, &len);
      // A 32-byte MAC becomes 44 Base64 characters, and EVP_EncodeBlock adds a NUL, so 45 of the
      // 64 bytes are used.
      unsigned char b64[64];
      benchmark::DoNotOptimize(EVP_EncodeBlock(b64, mac, static_cast<int>(len)));
    }
    return int64_t{kBatch};
  };
  return {ours, peer};
}

// Requests per second of `concurrency` chains of `per_chain` requests each.
double OursRate(testing::AzureTestEnv* env, const std::shared_ptr<AzureConnectorContext>& context,
                const std::string& url, const std::string& token, int concurrency, int per_chain) {
  // Counts chains that still have work. It is atomic because chains finish on their runners while
  // this thread polls it.
  std::atomic<int> left{concurrency};
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners;
  struct Chain {
    std::unique_ptr<CurlRPCRetryHelper> helper;
    int remaining = 0;
  };
  std::vector<std::shared_ptr<Chain>> chains;
  // Declared before it is assigned so that the lambda can refer to itself. It captures locals by
  // reference, so this function may not return until every chain has stopped calling it.
  std::function<void(std::shared_ptr<Chain>, std::shared_ptr<thread::ClosureRunner>)> next;
  next = [&](std::shared_ptr<Chain> chain, std::shared_ptr<thread::ClosureRunner> runner) {
    // Tests the old value, then decrements. With per_chain = 2 the calls see 2 and 1 and send, and
    // the third sees 0 and retires the chain.
    if (chain->remaining-- == 0) {
      --left;
      return;
    }
    // Assigning here destroys the helper of the previous request, so next must not run from inside
    // that helper's own callback.
    chain->helper = std::make_unique<CurlRPCRetryHelper>(nullptr, nullptr, runner, 10);
    CurlRPCRetryHelper* raw = chain->helper.get();
    // The set-up callback gets a plain pointer because the helper stores it; capturing the chain,
    // which owns the helper, would make the two keep each other alive.
    raw->SetCurlRpcSetupCb([raw, &context, &url, &token] {
      auto rpc = context->rest_client()->CreateCurlHttpRpc(nullptr);
      rpc->request()->set_url(url);
      rpc->request()->SetHeaderField("Authorization", "Bearer " + token);
      raw->SetCurlHttpRpc(std::move(rpc));
    });
    raw->Send([&next, chain, runner](std::shared_ptr<util::net::CurlHttpRpc>) {
      // Posts the next round to the runner instead of calling next directly, since next replaces
      // the helper that is delivering this answer.
      runner->Add([&next, chain, runner] { next(chain, runner); });
    }, 10000);
  };
  const auto start = Clock::now();
  for (int i = 0; i < concurrency; ++i) {
    runners.push_back(env->NewRunner());
    auto chain = std::make_shared<Chain>();
    chain->remaining = per_chain;
    chains.push_back(chain);
    next(chain, runners.back());
  }
  while (left.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The rate is taken before the helpers are torn down, so the clean-up below does not count. For
  // example, 16 chains of 20 requests in 2 s give 160 a second.
  const double rate = concurrency * per_chain / Seconds(start);
  for (auto& chain : chains) {
    // Chains and runners were pushed in step, so the chain's position in its vector, found from
    // the element's address, is also its runner's index.
    auto runner = runners[&chain - &chains[0]];
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The last helper of a chain is destroyed on the chain's own runner, behind closures already
    // queued there. Waiting for done makes sure this has happened before next and the runners go
    // out of scope.
    runner->Add([chain, done] {
      chain->helper.reset();
      *done = true;
    });
    while (!*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rate;
}

// Held by both sides' closures, so it lives as long as either. Members are destroyed in reverse
// order, which releases context before env.
struct StandInState {
  // The stand-in outlives the handles that reach it.
  std::unique_ptr<testing::AzureTestEnv> env;
  std::shared_ptr<AzureConnectorContext> context;
  std::string token;
  std::string url;
};

std::pair<bench::Side, bench::Side> ThrottledPairing(int concurrency) {
  // One executor per chain, so the client's pool matches the number of requests the peer keeps in
  // flight.
  FLAGS_curl_http_client_max_request_executors = concurrency;
  FLAGS_minloglevel = 2;
  auto state = std::make_shared<StandInState>();
  state->env = std::make_unique<testing::AzureTestEnv>(0.001);
  state->context = state->env->NewContext(kAzureCommercial, state->env->NewRunner());
  // A token the stand-in accepts.
  const auto& o = state->env->stand_in().options();
  auto login = state->context->rest_client()->CreateCurlHttpRpc(nullptr);
  login->set_type(util::net::kPost);
  login->request()->set_url("https://login.microsoftonline.com/" + o.tenant_id + "/oauth2/token");
  // The body is form data, so its values are already percent-encoded; in resource, %3A%2F%2F
  // stands for the colon and two slashes.
  login->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(
      "grant_type=client_credentials&client_id=" + o.client_id +
      "&resource=https%3A%2F%2Fmanagement.azure.com%2F&client_secret=s3cr%2Bt%2F%3D%26x"));
  testing::Waiter<bool> w;
  // The callback refers to w on this stack frame, and the response is read below, so the wait has
  // to come first.
  login->request()->Send([&w] { w.Set(true); }, 10000);
  bool ok;
  w.Wait(&ok);
  const std::string body = login->response()->body_zcbuf()->ToString();
  // 16 is the length of the searched text, quotes and colon included, so at points to the first
  // character of the token. The token then runs up to the next quote.
  const size_t at = body.find("\"access_token\":\"") + 16;
  state->token = body.substr(at, body.find('"', at) - at);
  state->url = "https://management.azure.com/subscriptions/" + o.subscription_id +
               "/providers/Standin.Test/ping?api-version=2020-01-01";
  constexpr int kPerChain = 20;
  bench::Side ours = [state, concurrency] {
    OursRate(state->env.get(), state->context, state->url, state->token, concurrency, kPerChain);
    return int64_t{concurrency} * kPerChain;
  };
  // The peer's handles are made once and kept between runs, as our side keeps its context. Both
  // use the same URL and bearer token.
  auto handles = bench::NewCurlPeer(state->env->stand_in().ConnectToList(),
                                    state->env->stand_in().ca_file(), state->url,
                                    {"Authorization: Bearer " + state->token}, concurrency);
  bench::Side peer = [state, handles, concurrency] {
    handles->Run(kPerChain);
    return int64_t{concurrency} * kPerChain;
  };
  return {ours, peer};
}

VELANTRA_PAIRING("Shared Key signature / HMAC-SHA256 and Base64 of the same string", "signature",
                 [] { return SignaturePairing(); });
VELANTRA_PAIRING("CurlRPCRetryHelper and throttle / plain libcurl, 16 at once", "request",
                 [] { return ThrottledPairing(16); });

}  // namespace
}  // namespace velantra::kavix::cloud::azure

VELANTRA_PAIRED_MAIN();
