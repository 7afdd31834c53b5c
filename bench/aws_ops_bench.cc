// Side by side through bench/paired.h (A B A B, median ratio): 10 000
// DescribeInstanceStatus requests through CurlRPCRetryHelper and its 50
// process-wide slots against the AWS stand-in, beside a plain libcurl loop
// of 50 threads sending the same signed request. Both sign once: the
// comparison is of the throttle and the client, not of the signer.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "curl_peer.h"
#include "paired.h"

#include "kavix/cloud/connectors/aws/ops/curl_rpc_retry_helper.h"
#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_new_http_client.h"

DECLARE_int32(minloglevel);

namespace velantra::kavix::cloud::aws {
namespace {

constexpr int kSlots = 50;
constexpr int kPerChain = 200;  // 50 x 200 = 10 000 requests a turn

struct State {
  std::unique_ptr<testing::AwsTestEnv> env;
  std::shared_ptr<thread::EventDriver> http_driver;
  std::shared_ptr<util::net::CurlNewHttpClient> http;
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::shared_ptr<State> NewState() {
  FLAGS_minloglevel = 2;
  auto state = std::make_shared<State>();
  state->env = std::make_unique<testing::AwsTestEnv>();
  Aws::Http::HttpRequest r;
  r.host = "ec2.us-east-1.amazonaws.com";
  r.query = {{"Action", "DescribeInstanceStatus"}, {"Version", "2016-11-15"}};
  const auto& key = state->env->stand_in().key();
  Aws::Client::AWSAuthV4Signer("ec2", "us-east-1")
      .SignRequest(r, Aws::Auth::AWSCredentials(key.access_key_id, key.secret_access_key),
                   Aws::Utils::DateTime::Now());
  state->url = r.Url();
  for (const auto& h : r.headers()) {
    // Host is not copied, since libcurl derives that header from the URL by itself.
    if (h.first != "Host") state->headers.push_back(h);
  }
  util::net::CurlHttpClientInterface::Params params;
  params.max_concurrent_requests = kSlots;
  state->http_driver = std::make_shared<thread::EventDriver>(kSlots, "aws_bench_http", 1);
  state->http = std::make_shared<util::net::CurlNewHttpClient>(state->http_driver, params);
  for (int i = 0; i < kSlots; ++i) {
    state->runners.push_back(std::make_shared<thread::EventDriver>(1, "aws_bench_op", 1));
  }
  return state;
}

// kSlots chains of kPerChain requests, each its own helper.
void OursTurn(State* state) {
  std::atomic<int> left{kSlots};
  struct Chain {
    std::unique_ptr<CurlRPCRetryHelper> helper;
    int remaining = kPerChain;
  };
  std::vector<std::shared_ptr<Chain>> chains;
  // Declared before it is assigned because the lambda names itself to queue the next request.
  // Callbacks hold it by reference, so this frame has to outlast them.
  std::function<void(std::shared_ptr<Chain>, std::shared_ptr<thread::ClosureRunner>)> next;
  next = [&](std::shared_ptr<Chain> chain, std::shared_ptr<thread::ClosureRunner> runner) {
    // Tested before the decrement: 200 calls each send a request, and the 201st finds 0, sends
    // nothing and counts the chain out.
    if (chain->remaining-- == 0) {
      --left;
      return;
    }
    chain->helper = std::make_unique<CurlRPCRetryHelper>(nullptr, runner, 1);
    CurlRPCRetryHelper* raw = chain->helper.get();
    raw->SetCurlRpcSetupCb([raw, state] {
      auto rpc = state->http->CreateCurlHttpRpc(nullptr);
      rpc->set_type(util::net::kGet);
      rpc->request()->set_url(state->url);
      for (const auto& [name, value] : state->headers) rpc->request()->SetHeaderField(name, value);
      raw->SetCurlHttpRpc(std::move(rpc));
    });
    // The next step is queued, not called here, because it replaces chain->helper and would
    // destroy the helper whose callback is still running.
    raw->Send([&next, chain, runner](std::shared_ptr<util::net::CurlHttpRpc>) {
      runner->Add([&next, chain, runner] { next(chain, runner); });
    }, 10000);
  };
  for (int i = 0; i < kSlots; ++i) {
    chains.push_back(std::make_shared<Chain>());
    next(chains.back(), state->runners[i]);
  }
  while (left.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Each chain still holds its last helper. It is destroyed on the runner it used, and the turn
  // waits for that before chains and next go out of scope.
  for (int i = 0; i < kSlots; ++i) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    state->runners[i]->Add([chain = chains[i], done] {
      chain->helper.reset();
      *done = true;
    });
    while (!*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::pair<bench::Side, bench::Side> ThrottlePairing() {
  auto state = NewState();
  bench::Side ours = [state] {
    OursTurn(state.get());
    return int64_t{kSlots} * kPerChain;
  };
  std::vector<std::string> headers;
  for (const auto& [name, value] : state->headers) headers.push_back(name + ": " + value);
  auto handles = bench::NewCurlPeer(state->env->stand_in().ConnectToList(),
                                    state->env->stand_in().ca_file(), state->url, headers, kSlots);
  bench::Side peer = [state, handles] {
    handles->Run(kPerChain);
    return int64_t{kSlots} * kPerChain;
  };
  return {ours, peer};
}

VELANTRA_PAIRING("CurlRPCRetryHelper through 50 slots / plain libcurl, 50 threads", "request",
                 [] { return ThrottlePairing(); });

}  // namespace
}  // namespace velantra::kavix::cloud::aws

VELANTRA_PAIRED_MAIN();
