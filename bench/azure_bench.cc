// Side by side, alternating ours and the peer (A B A B, 3 each), with the
// median ratio of their rates:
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

#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "marvend/vault/util/azure_request_signer.h"
#include "util/misc/base64_escape.h"

namespace velantra::kavix::cloud::azure {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MedianRatio(std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

constexpr char kKey[] = "c2hhcmVkIGtleSBmb3IgdGVzdHM=";

void BM_SharedKeySignature(benchmark::State& state) {
  marvend::vault::util::AzureRequestSigner::AuthParams auth;
  auth.account_name = "acct";
  auth.access_key = kKey;
  marvend::vault::util::AzureRequestSigner signer(auth);
  auto rpc = std::make_shared<util::net::CurlHttpRpc>(0);
  rpc->set_type(util::net::kPut);
  rpc->request()->set_url("https://acct.blob.core.windows.net/vhds/disk.vhd?comp=page");
  rpc->request()->SetHeaderField("Content-Length", "4194304");
  rpc->request()->SetHeaderField("x-ms-range", "bytes=0-4194303");
  rpc->request()->SetHeaderField("x-ms-page-write", "update");
  rpc->request()->SetHeaderField("x-ms-date", "Sun, 20 Dec 2026 01:02:03 GMT");
  rpc->request()->SetHeaderField("x-ms-version", "2019-02-02");
  const std::string to_sign = signer.ConstructStringToSign(*rpc);
  std::string key;
  googleapis::strings::Base64Unescape(kKey, sizeof(kKey) - 1, &key);
  constexpr int kN = 20000;
  std::vector<double> ratios;
  double ours_rate = 0, peer_rate = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      std::string signature;
      for (int i = 0; i < kN; ++i) {
        signer.ConstructSignature(*rpc, &signature);
        benchmark::DoNotOptimize(signature);
      }
      ours_rate = kN / Seconds(start);
      start = Clock::now();
      for (int i = 0; i < kN; ++i) {
        unsigned char mac[32];
        unsigned int len = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), mac, &len);
        unsigned char b64[64];
        benchmark::DoNotOptimize(EVP_EncodeBlock(b64, mac, static_cast<int>(len)));
      }
      peer_rate = kN / Seconds(start);
      ratios.push_back(ours_rate / peer_rate);
    }
  }
  state.counters["ours_per_sec"] = ours_rate;
  state.counters["peer_per_sec"] = peer_rate;
  state.counters["median_ratio"] = MedianRatio(ratios);
  printf("shared key signatures: median ratio ours/peer %.3f\n", MedianRatio(ratios));
}
BENCHMARK(BM_SharedKeySignature)->Iterations(1)->Unit(benchmark::kMillisecond);

// Requests per second of `concurrency` chains of `per_chain` requests each.
double OursRate(testing::AzureTestEnv* env, const std::shared_ptr<AzureConnectorContext>& context,
                const std::string& url, const std::string& token, int concurrency, int per_chain) {
  std::atomic<int> left{concurrency};
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners;
  struct Chain {
    std::unique_ptr<CurlRPCRetryHelper> helper;
    int remaining = 0;
  };
  std::vector<std::shared_ptr<Chain>> chains;
  std::function<void(std::shared_ptr<Chain>, std::shared_ptr<thread::ClosureRunner>)> next;
  next = [&](std::shared_ptr<Chain> chain, std::shared_ptr<thread::ClosureRunner> runner) {
    if (chain->remaining-- == 0) {
      --left;
      return;
    }
    chain->helper = std::make_unique<CurlRPCRetryHelper>(nullptr, nullptr, runner, 10);
    CurlRPCRetryHelper* raw = chain->helper.get();
    raw->SetCurlRpcSetupCb([raw, &context, &url, &token] {
      auto rpc = context->rest_client()->CreateCurlHttpRpc(nullptr);
      rpc->request()->set_url(url);
      rpc->request()->SetHeaderField("Authorization", "Bearer " + token);
      raw->SetCurlHttpRpc(std::move(rpc));
    });
    raw->Send([&next, chain, runner](std::shared_ptr<util::net::CurlHttpRpc>) {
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
  const double rate = concurrency * per_chain / Seconds(start);
  for (auto& chain : chains) {
    auto runner = runners[&chain - &chains[0]];
    auto done = std::make_shared<std::atomic<bool>>(false);
    runner->Add([chain, done] {
      chain->helper.reset();
      *done = true;
    });
    while (!*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rate;
}

double PeerRate(testing::AzureTestEnv* env, const std::string& url, const std::string& token,
                int concurrency, int per_chain) {
  const std::string connect_to = env->stand_in().ConnectToList();
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < concurrency; ++t) {
    threads.emplace_back([&] {
      CURL* h = curl_easy_init();
      curl_slist* resolve = nullptr;
      size_t pos = 0;
      while (pos <= connect_to.size()) {
        size_t end = connect_to.find(',', pos);
        if (end == std::string::npos) end = connect_to.size();
        resolve = curl_slist_append(resolve, connect_to.substr(pos, end - pos).c_str());
        pos = end + 1;
      }
      curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
      curl_easy_setopt(h, CURLOPT_CONNECT_TO, resolve);
      curl_easy_setopt(h, CURLOPT_CAINFO, env->stand_in().ca_file().c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
      for (int i = 0; i < per_chain; ++i) curl_easy_perform(h);
      curl_slist_free_all(headers);
      curl_slist_free_all(resolve);
      curl_easy_cleanup(h);
    });
  }
  for (auto& t : threads) t.join();
  return concurrency * per_chain / Seconds(start);
}

void BM_ThrottledRequests(benchmark::State& state) {
  FLAGS_curl_http_client_max_request_executors = 16;
  FLAGS_minloglevel = 2;
  testing::AzureTestEnv env(0.001);
  auto context = env.NewContext(kAzureCommercial, env.NewRunner());
  // A token the stand-in accepts.
  const auto& o = env.stand_in().options();
  auto login = context->rest_client()->CreateCurlHttpRpc(nullptr);
  login->set_type(util::net::kPost);
  login->request()->set_url("https://login.microsoftonline.com/" + o.tenant_id + "/oauth2/token");
  login->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(
      "grant_type=client_credentials&client_id=" + o.client_id +
      "&resource=x&client_secret=s3cr%2Bt%2F%3D%26x"));
  testing::Waiter<bool> w;
  login->request()->Send([&w] { w.Set(true); }, 10000);
  bool ok;
  w.Wait(&ok);
  const std::string body = login->response()->body_zcbuf()->ToString();
  const size_t at = body.find("\"access_token\":\"") + 16;
  const std::string token = body.substr(at, body.find('"', at) - at);
  const std::string url = "https://management.azure.com/subscriptions/" + o.subscription_id +
                          "/providers/Standin.Test/ping?api-version=2020-01-01";
  const int concurrency = static_cast<int>(state.range(0));
  const int per_chain = 100;
  std::vector<double> ratios;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      ours = OursRate(&env, context, url, token, concurrency, per_chain);
      peer = PeerRate(&env, url, token, concurrency, per_chain);
      ratios.push_back(ours / peer);
    }
  }
  state.counters["ours_per_sec"] = ours;
  state.counters["peer_per_sec"] = peer;
  state.counters["median_ratio"] = MedianRatio(ratios);
  printf("throttled requests (concurrency %d): median ratio ours/peer %.3f\n", concurrency,
         MedianRatio(ratios));
}
BENCHMARK(BM_ThrottledRequests)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velantra::kavix::cloud::azure
