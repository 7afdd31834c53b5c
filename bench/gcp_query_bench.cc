// Side by side through bench/paired.h (A B A B, median ratio): the usable
// subnetworks of a project, 5000 items over pages of 500 from the GCP
// stand-in, read by ListUsableSubnetsOp into its map, beside a shell loop
// of curl fetching the same pages and jq reading each page's subnetwork
// and network and its next page token.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "paired.h"

#include "kavix/cloud/connectors/gcp/ops/list_usable_subnets_op.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp {
namespace {

// Both sides report this count as their number of items per run, so the time per item compares
// directly.
constexpr int kItems = 5000;

// Held by shared_ptr and captured by both closures, so the environment, login and runner outlive
// the function that sets them up. Members are destroyed in reverse order, so env goes last, after
// the context and runner made from it.
struct State {
  std::unique_ptr<testing::GcpTestEnv> env;
  std::shared_ptr<GcpConnectorContext> context;
  std::shared_ptr<thread::ClosureRunner> runner;
};

std::pair<bench::Side, bench::Side> ListUsablePairing() {
  FLAGS_minloglevel = 2;
  auto state = std::make_shared<State>();
  state->env = std::make_unique<testing::GcpTestEnv>(0.001);
  state->runner = state->env->NewRunner();
  state->context = state->env->NewContext(state->runner);
  testing::Waiter<bool> logged_in;
  auto login = std::make_shared<LoginOp>(state->env->NewOpContext(state->runner), state->context);
  // The closure copies login, which keeps the operation alive on the runner, and refers to
  // logged_in on this stack. That is valid because the Wait below blocks until the callback has
  // set it.
  state->runner->Add([&, login] { login->Start([&] { logged_in.Set(true); }, true, login); });
  bool ok = false;
  logged_in.Wait(&ok);

  auto& stand_in = state->env->stand_in();
  const std::string project = testing::GcpTestEnv::kProject;
  const std::string coll = "compute/v1/projects/" + project + "/aggregated/subnetworks/listUsable";
  const std::string url = "https://compute.googleapis.com/compute/v1/projects/" + project;
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    // Odd items go to us-east1 and even ones to us-west1, 2500 each, and the networks repeat over
    // seven names. Item 8, for example, is s8 in us-west1 on network n1.
    stand_in.PutResource(coll, "{\"name\": \"" + n + "\", \"subnetwork\": \"" + url + "/regions/" +
                                   (i % 2 ? "us-east1" : "us-west1") + "/subnetworks/s" + n +
                                   "\", \"network\": \"" + url + "/global/networks/n" +
                                   std::to_string(i % 7) + "\", \"ipCidrRange\": \"10.0.0.0/24\"}");
  }
  // 5000 items at 500 a page make 10 requests, each after the first needing the token from the
  // page before.
  stand_in.SetPageSize(500);

  // Each run gets a new operation context, operation and result map, so no run finds entries left
  // by an earlier one.
  bench::Side ours = [state] {
    GcpConnectorInterface::ListUsableSubnetsParams p;
    p.op_context = state->env->NewOpContext(state->runner);
    p.connector_context = state->context;
    p.progress_reporter = [](std::string) {};
    p.project_id = testing::GcpTestEnv::kProject;
    p.region = "us-east1";
    p.subnets = std::make_shared<GcpConnectorInterface::TextHashMap>();
    auto op = std::make_shared<ListUsableSubnetsOp>(p);
    testing::Waiter<bool> done;
    state->runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
    bool finished = false;
    done.Wait(&finished);
    benchmark::DoNotOptimize(p.subnets->size());
    return int64_t{kItems};
  };

  const std::string script = state->env->account().dir() + "/list_usable.sh";
  {
    // The inner scope closes the stream, so the whole script is on disk before bash can be started
    // on it.
    std::ofstream out(script);
    // The token is URI-encoded by jq before it enters the query, and the loop ends at the first
    // page without nextPageToken. The access token, port and CA path are written in as they are
    // now, so the script belongs to this one environment.
    out << "set -e\ntok=''\nwhile :; do\n"
        << "  q=''; [ -n \"$tok\" ] && q=\"?pageToken=$(jq -rn --arg t \"$tok\" '$t|@uri')\"\n"
        << "  body=$(curl -sS --cacert '" << stand_in.ca_file()
        << "' --connect-to compute.googleapis.com:443:127.0.0.1:" << stand_in.port()
        << " -H 'Authorization: Bearer " << state->context->access_token() << "' '" << url
        << "/aggregated/subnetworks/listUsable'\"$q\")\n"
        << "  printf '%s' \"$body\" | jq -r '.items[] | [.subnetwork, .network] | @tsv' > /dev/null\n"
        << "  tok=$(printf '%s' \"$body\" | jq -r '.nextPageToken // empty')\n"
        << "  [ -z \"$tok\" ] && break\ndone\n";
  }
  bench::Side peer = [state, script] {
    benchmark::DoNotOptimize(std::system(("bash '" + script + "'").c_str()));
    return int64_t{kItems};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("5000 usable subnetworks over 10 pages / curl + jq over the same pages", "item",
                 [] { return ListUsablePairing(); });

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

VELANTRA_PAIRED_MAIN();
