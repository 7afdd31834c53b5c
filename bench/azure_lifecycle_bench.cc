// Side by side through bench/paired.h (A B A B, median ratio):
// startup_cluster's operation on 600 VMs in 10 resource groups, every
// Resource Manager answer 100 ms late, beside Debian's `curl --parallel`
// sending the same requests in the same waves (listings, NIC reads,
// start actions, then after the same first-poll wait the status URLs).
// Ours runs with the HTTP client's default executors and with 64; with the
// default one run of ours takes about 45 s, so a pairing runs for minutes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/azure/ops/cluster_wide_action_op.h"
#include "kavix/cloud/connectors/azure/ops/login_op.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "util/net/curl/curl_new_http_client.h"

extern char** environ;

namespace velantra::kavix::cloud::azure {
namespace {

constexpr int kGroups = 10;
constexpr int kVmsPerGroup = 60;
constexpr int kVms = kGroups * kVmsPerGroup;
constexpr int kLatencyMsecs = 100;
constexpr double kWaitScale = 0.001;  // the 60 s first poll becomes 60 ms

using bench::Spawn;

struct Cluster {
  std::unique_ptr<testing::AzureTestEnv> env;
  std::shared_ptr<AzureConnectorContext> context;
  std::shared_ptr<thread::ClosureRunner> runner;
  std::string dir;
  // Comma-separated group names as the operation takes them: c0,c1 and so on up to c9.
  std::string groups;
  // Ten listing URLs, one per group, and 600 each of the other two, one per VM.
  std::vector<std::string> list_urls, nic_urls, start_urls;
  ~Cluster() {
    runner.reset();
    context.reset();
    env.reset();
    std::filesystem::remove_all(dir);
  }
};

std::shared_ptr<Cluster> NewCluster(int executors) {
  FLAGS_minloglevel = 2;
  // The flag is process-wide, so it is set before this cluster's environment and contexts are
  // created.
  FLAGS_curl_http_client_max_request_executors = executors;
  auto c = std::make_shared<Cluster>();
  c->env = std::make_unique<testing::AzureTestEnv>(kWaitScale);
  // The name holds the process id and the executor count, so the clusters for 4 and 64 executors
  // do not share files.
  c->dir = (std::filesystem::temp_directory_path() /
            ("azure_lifecycle_bench." + std::to_string(getpid()) + "." +
             std::to_string(executors)))
               .string();
  std::filesystem::create_directories(c->dir);
  auto& si = c->env->stand_in();
  const std::string sub = si.options().subscription_id;
  const std::string arm = "https://management.azure.com/subscriptions/" + sub;
  for (int g = 0; g < kGroups; ++g) {
    const std::string rg = "c" + std::to_string(g);
    c->groups += (g ? "," : "") + rg;
    c->list_urls.push_back(arm + "/resourceGroups/" + rg +
                           "/providers/Microsoft.Compute/virtualMachines?api-version=2017-12-01");
    for (int v = 0; v < kVmsPerGroup; ++v) {
      const std::string vm = rg + "vm" + std::to_string(v);
      const std::string nic =
          "/resourceGroups/" + rg + "/providers/Microsoft.Network/networkInterfaces/" + vm + "-nic";
      // The interface is stored under the path that the VM's networkProfile names below, so an id
      // read from a listing leads to it. For g = 2 and v = 5 the VM is c2vm5 and its interface
      // c2vm5-nic.
      si.PutNetworkResource(nic, "{\"properties\":{\"ipConfigurations\":[{\"name\":\"c\","
                                 "\"properties\":{\"privateIPAddress\":\"10.0.0.4\"}}]}}");
      si.PutVm(rg, vm,
               "{\"properties\":{\"vmId\":\"1\",\"networkProfile\":{\"networkInterfaces\":[{"
               "\"id\":\"/subscriptions/" + sub + nic + "\"}]}}}");
      c->nic_urls.push_back(arm + nic + "?api-version=2018-11-01");
      c->start_urls.push_back(arm + "/resourcegroups/" + rg +
                              "/providers/Microsoft.Compute/virtualMachines/" + vm +
                              "/start?api-version=2016-04-30-preview");
    }
  }
  si.SetPowerActionPolls(0);
  c->context = c->env->NewContext(kAzureCommercial, c->env->NewRunner());
  c->runner = c->env->NewRunner();
  auto login = std::make_shared<LoginOp>(c->env->NewOpContext(c->runner), c->context);
  testing::Waiter<bool> w;
  login->Start([&w] { w.Set(true); }, true, nullptr);
  bool ok = false;
  CHECK(w.Wait(&ok)) << "login";
  // Added after the login, and for paths under /subscriptions/, where the listing, interface and
  // start URLs all lie. It has to delay answers without failing them, since both sides abort on an
  // error.
  testing::AzureStandIn::Fault slow;
  slow.path_prefix = "/subscriptions/";
  slow.status = 0;
  slow.count = -1;
  slow.delay_msecs = kLatencyMsecs;
  si.AddFault(slow);
  return c;
}

int64_t Ours(Cluster* c) {
  ResourceGroupsOpParams params;
  params.base_params.op_context = c->env->NewOpContext(c->runner);
  params.base_params.connector_context = c->context;
  params.base_params.progress_reporter = [](std::string) {};
  params.resource_groups = c->groups;
  auto op = std::make_shared<StartupCloudClusterOp>(std::move(params));
  testing::Waiter<bool> w;
  // The callback says only that the operation ended; whether it worked is read from op->error()
  // below.
  op->Start([&w] { w.Set(true); }, true, nullptr);
  bool ok = false;
  CHECK(w.Wait(&ok, 600)) << "startup did not finish";
  CHECK_EQ(op->error(), 0) << op->error_detail();
  return kVms;
}

// One `curl --parallel` run over `urls`; with `location_out` each
// transfer's Location header goes there, one a line.
void CurlWave(Cluster* c, const std::vector<std::string>& urls, bool post,
              const std::string& location_out = "") {
  const std::string config = c->dir + "/curl.cfg";
  {
    // Opening truncates what the previous wave wrote, and the enclosing block closes the file
    // before curl is started, so curl reads a complete config. Waves share this path and therefore
    // must run one after another.
    std::ofstream cfg(config);
    cfg << "cacert = \"" << c->env->stand_in().ca_file() << "\"\n";
    std::stringstream entries(c->env->stand_in().ConnectToList());
    for (std::string e; std::getline(entries, e, ',');) cfg << "connect-to = \"" << e << "\"\n";
    cfg << "header = \"Authorization: Bearer " << c->context->access_token() << "\"\n";
    if (post) cfg << "request = \"POST\"\nheader = \"Content-Length: 0\"\n";
    // The doubled backslash leaves a backslash and n in the config, which curl itself turns into
    // the line break.
    if (!location_out.empty()) cfg << "write-out = \"%header{location}\\n\"\n";
    // Each URL needs its own output entry. With the bodies discarded, standard output holds just
    // the Location lines.
    for (const auto& u : urls) cfg << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
  }
  // Asks for as many parallel transfers as there are URLs: 10 for the listings, 600 for the other
  // waves.
  CHECK_EQ(Spawn({"curl", "--silent", "--parallel", "--parallel-immediate", "--parallel-max",
                  std::to_string(urls.size()), "--config", config},
                 location_out.empty() ? "/dev/null" : location_out),
           0);
}

int64_t Peer(Cluster* c) {
  CurlWave(c, c->list_urls, false);
  CurlWave(c, c->nic_urls, false);
  const std::string locations = c->dir + "/locations.txt";
  CurlWave(c, c->start_urls, true, locations);
  // 60000 ms times 0.001 is 60 ms, the same scaled wait our side has before its first poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(60000 * kWaitScale)));
  std::vector<std::string> polls;
  std::ifstream in(locations);
  for (std::string line; std::getline(in, line);) {
    // An answer without a Location header leaves an empty line. Skipping it makes the count below
    // fall short of 600, so a start that gave no status URL stops the run.
    if (!line.empty()) polls.push_back(line);
  }
  CHECK_EQ(polls.size(), static_cast<size_t>(kVms));
  CurlWave(c, polls, false);
  return kVms;
}

std::pair<bench::Side, bench::Side> StartupPairing(int executors) {
  auto c = NewCluster(executors);
  return {[c] { return Ours(c.get()); }, [c] { return Peer(c.get()); }};
}

VELANTRA_PAIRING("startup_cluster 600 VMs at 100 ms, 4 executors / curl --parallel", "VM",
                 [] { return StartupPairing(4); });
VELANTRA_PAIRING("startup_cluster 600 VMs at 100 ms, 64 executors / curl --parallel", "VM",
                 [] { return StartupPairing(64); });

}  // namespace
}  // namespace velantra::kavix::cloud::azure

VELANTRA_PAIRED_MAIN();
