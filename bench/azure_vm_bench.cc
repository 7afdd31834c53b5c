// Side by side through bench/paired.h (A B A B, median ratio):
// - listing 1000 VMs in 10 pages, each VM's first interface read for its
//   addresses, against the Azure stand-in answering every request 50 ms
//   late: ListVirtualMachinesOp beside a shell of curl (pages one by one,
//   the interfaces of a page with --parallel --parallel-max 50) and jq;
//   the first run of each side prints its peak of requests in flight and
//   the process's peak resident size;
// - reading one 5 MB VM listing page into ListVMInfo beside jsoncpp's
//   parse of the same text into a Json::Value, and beside `jq .` over it
//   (a process per read, as a script would run it).

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "paired.h"

#include "kavix/cloud/connectors/azure/ops/list_virtual_machines_op.h"
#include "kavix/cloud/connectors/azure/ops/login_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::kavix::cloud::azure {
namespace {

constexpr int kVms = 1000;
constexpr int kPageSize = 100;
// Sets a floor for the peer: a page costs one late answer, and its 100 interfaces, 50 at a time,
// cost at least two more. That makes 3 x 50 = 150 ms a page and 1500 ms over 10 pages.
constexpr int kLatencyMsecs = 50;
// The peer script spells the same 50 out in --parallel-max, so the two must change together or the
// sides run under different limits.
constexpr int kMaxInFlight = 50;

// The kernel's high-water mark for the whole process, in kilobytes on Linux. It never falls, so it
// includes the setup and whatever ran earlier, not just the listing.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One VM of the listing with its interface, as Azure describes them.
std::string VmJson(const std::string& sub, int i, std::string* nic_path) {
  const std::string name = "vm" + std::to_string(i);
  *nic_path = "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/" + name + "-nic";
  // The interface id is the subscription prefix plus *nic_path, and ListingPairing stores the
  // interface under that same path. The two must stay in step, or a VM would point at an interface
  // that was not put there.
  return "{\"location\":\"westus\",\"tags\":{\"role\":\"node\",\"cluster\":\"c1\"},"
         "\"properties\":{\"vmId\":\"id-" + name + "\",\"provisioningState\":\"Succeeded\","
         "\"hardwareProfile\":{\"vmSize\":\"Standard_DS2_v2\"},\"storageProfile\":{\"osDisk\":{"
         "\"osType\":\"Linux\",\"name\":\"" + name + "-os\",\"diskSizeGB\":30,\"vhd\":{\"uri\":"
         "\"https://acct.blob.core.windows.net/vhds/" + name + "-os.vhd\"}},\"dataDisks\":["
         "{\"lun\":0,\"diskSizeGB\":1023,\"vhd\":{\"uri\":\"https://acct.blob.core.windows.net/"
         "vhds/" + name + "-d0.vhd\"}}]},\"networkProfile\":{\"networkInterfaces\":[{\"id\":"
         "\"/subscriptions/" + sub + *nic_path + "\"}]}}}";
}

// Shared by both closures of the listing pairing. Members are destroyed in reverse order, so this
// struct lets go of the runner and the context before it destroys env, which made them.
struct ListingState {
  std::unique_ptr<testing::AzureTestEnv> env;
  std::shared_ptr<AzureConnectorContext> context;
  std::shared_ptr<thread::ClosureRunner> runner;
  std::string script;
  // Set by the first run of a side, so that the peaks are printed once however often the closure
  // is called.
  bool ours_reported = false;
  bool peer_reported = false;
};

// The peer: pages by nextLink, each page's interfaces fetched 50 at a time,
// the addresses picked out with jq. Prints the number of addresses.
constexpr char kPeerScript[] = R"SH(
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(--silent --show-error --fail --cacert "$CA" -H "Authorization: Bearer $TOKEN")
IFS=, read -ra entries <<< "$CONNECT_TO"
for e in "${entries[@]}"; do common+=(--connect-to "$e"); done
url="$LIST_URL"
page=0
count=0
while [ -n "$url" ]; do
  page=$((page + 1))
  curl "${common[@]}" -o "$work/page.json" "$url"
  jq -r --arg ep "$ENDPOINT" --arg dir "$work" --arg p "$page" \
    '.value | to_entries[] | select(.value.properties.networkProfile.networkInterfaces[0].id)
     | "url = \"\($ep)\(.value.properties.networkProfile.networkInterfaces[0].id)?api-version=2016-03-30\"\noutput = \"\($dir)/nic-\($p)-\(.key).json\""' \
    "$work/page.json" > "$work/nics.cfg"
  if [ -s "$work/nics.cfg" ]; then
    curl "${common[@]}" --no-progress-meter --parallel --parallel-max 50 -K "$work/nics.cfg"
    n=$(jq -r '.properties.ipConfigurations[]?.properties.privateIPAddress' "$work"/nic-"$page"-*.json | wc -l)
    count=$((count + n))
  fi
  url=$(jq -r '.nextLink // empty' "$work/page.json")
done
echo "$count"
)SH";

std::pair<bench::Side, bench::Side> ListingPairing() {
  // Level 2 keeps glog to ERROR and above, so INFO and WARNING lines neither cost time nor mix
  // with the results.
  FLAGS_minloglevel = 2;
  // Both limits are set before the environment, runners and context exist, so code that reads a
  // flag while it is being constructed already sees 50.
  FLAGS_curl_http_client_max_request_executors = kMaxInFlight;
  FLAGS_kavix_azure_connector_max_azure_requests_limit = kMaxInFlight;
  auto state = std::make_shared<ListingState>();
  state->env = std::make_unique<testing::AzureTestEnv>(0.001);
  auto& si = state->env->stand_in();
  const std::string sub = si.options().subscription_id;
  for (int i = 0; i < kVms; ++i) {
    std::string nic_path;
    const std::string vm = VmJson(sub, i, &nic_path);
    si.PutNetworkResource(nic_path, "{\"properties\":{\"ipConfigurations\":[{\"name\":\"c0\","
                                    "\"properties\":{\"privateIPAddress\":\"10.1." +
                                        std::to_string(i / 250) + "." +
                                        std::to_string(i % 250 + 4) + "\"}}]}}");
    si.PutVm("rg", "vm" + std::to_string(i), vm);
  }
  si.SetVmPageSize(kPageSize);
  state->runner = state->env->NewRunner();
  state->context = state->env->NewContext(kAzureCommercial, state->env->NewRunner());
  {
    // Logging in once here keeps the token request out of the timed runs; the peer later takes its
    // token from the same context.
    auto login = std::make_shared<LoginOp>(state->env->NewOpContext(state->runner),
                                           state->context);
    testing::Waiter<bool> w;
    // The callback holds w by reference, so this block may not end before it has fired. If the
    // wait runs out, CHECK aborts while w still exists.
    login->Start([&w] { w.Set(true); }, true, nullptr);
    bool done = false;
    CHECK(w.Wait(&done, 60));
    CHECK_EQ(login->error(), 0) << login->error_detail();
  }
  // Every answer from here on is late.
  testing::AzureStandIn::Fault late;
  late.status = 0;
  late.count = -1;
  late.delay_msecs = kLatencyMsecs;
  // Added only after the login, which therefore runs without the delay.
  si.AddFault(late);

  // Each call builds new parameters, a new result and a new op, while the logged-in context and
  // the runner are reused from state.
  bench::Side ours = [state] {
    auto& si = state->env->stand_in();
    si.ResetPeak();
    AzureConnectorInterface::ListVirtualMachinesParams p;
    p.op_context = state->env->NewOpContext(state->runner);
    p.connector_context = state->context;
    p.progress_reporter = [](std::string) {};
    p.resource_group_name = "rg";
    p.result = std::make_shared<AzureConnectorInterface::ListEntityResults>();
    // A second reference to the result, taken because p is moved into the op on the next line and
    // may not be read afterwards.
    auto result = p.result;
    auto op = std::make_shared<ListVirtualMachinesOp>(std::move(p));
    testing::Waiter<bool> w;
    op->Start([&w] { w.Set(true); }, true, nullptr);
    bool done = false;
    CHECK(w.Wait(&done, 300));
    CHECK_EQ(op->error(), 0) << op->error_detail();
    // A listing that stopped early would look fast, so the full count is required, and then
    // exactly one private address per VM, which shows that the interfaces were read too.
    CHECK_EQ(result->size(), static_cast<size_t>(kVms));
    for (const auto& vm : *result) CHECK_EQ(vm.private_ip_addresses.size(), 1u) << vm.name;
    if (!state->ours_reported) {
      state->ours_reported = true;
      std::printf("listing ours: %zu VMs, peak in flight %d (limit %d), peak RSS %ld kB\n",
                  result->size(), si.peak_in_flight(), kMaxInFlight, PeakRssKb());
    }
    return int64_t{kVms};
  };

  const auto& o = si.options();
  // The script gets its inputs through the environment, which the shell started by popen inherits.
  // This has to follow the login, because TOKEN is read from the context.
  setenv("CA", si.ca_file().c_str(), 1);
  // A comma-separated list that the script splits into one --connect-to option per entry, so that
  // its URLs can name the real host while curl connects elsewhere.
  setenv("CONNECT_TO", si.ConnectToList().c_str(), 1);
  setenv("TOKEN", state->context->access_token().c_str(), 1);
  setenv("ENDPOINT", "https://management.azure.com", 1);
  setenv("LIST_URL",
         ("https://management.azure.com/subscriptions/" + o.subscription_id +
          "/resourceGroups/rg/providers/Microsoft.Compute/virtualMachines?api-version=2017-12-01")
             .c_str(),
         1);
  state->script = kPeerScript;
  bench::Side peer = [state] {
    auto& si = state->env->stand_in();
    si.ResetPeak();
    // popen runs sh, but the script uses bash arrays and here-strings, so it is passed to bash -c
    // as one single-quoted word. Inside single quotes sh expands nothing, which leaves the dollar
    // signs for bash.
    const std::string command = "bash -c '" + [&] {
      std::string quoted;
      for (char c : state->script) {
        if (c == '\'') {
          // A single quote cannot be escaped within single quotes, so each one closes the word,
          // adds an escaped quote and opens the word again.
          quoted += "'\\''";
        } else {
          quoted += c;
        }
      }
      return quoted;
    }() + "'";
    FILE* out = popen(command.c_str(), "r");
    CHECK(out != nullptr);
    char line[64] = {0};
    // The script's only output line is the count, and it is read before pclose waits for the shell
    // to exit.
    const bool read = fgets(line, sizeof(line), out) != nullptr;
    const int status = pclose(out);
    // This is a wait status, not the bare exit code: a script that exits with 1 shows up as 256 on
    // Linux.
    CHECK(read && status == 0) << "peer script failed, status " << status;
    // atoi stops at the newline, and text that is not a number gives 0, which fails here as well.
    CHECK_EQ(std::atoi(line), kVms);
    if (!state->peer_reported) {
      state->peer_reported = true;
      std::printf("listing peer: %d VMs, peak in flight %d\n", std::atoi(line),
                  si.peak_in_flight());
    }
    return int64_t{kVms};
  };
  return {ours, peer};
}

// A 5 MB listing page: VMs as Azure describes them.
std::shared_ptr<const std::string> FiveMegabytePage() {
  auto page = std::make_shared<std::string>("{\"value\":[");
  std::string nic;
  // Stops after the VM that takes the text to 5,242,880 bytes or more, so the page ends up
  // slightly over that size.
  for (int i = 0; page->size() < 5 * 1024 * 1024; ++i) {
    if (i) *page += ",";
    *page += VmJson("00000000-0000-0000-0000-000000000000", i, &nic);
  }
  *page += "],\"nextLink\":\"https://management.azure.com/subscriptions/s/resourceGroups/rg/"
           "providers/Microsoft.Compute/virtualMachines?api-version=2017-12-01&%24skiptoken=x\"}";
  return page;
}

// Starts from an empty message each time, so allocating and freeing its fields is part of the
// cost. Returns 1 because the unit is a page.
int64_t OursRead(const std::string& page) {
  ListVMInfo list;
  CHECK(JsonUtil::JsonStringToProto(page, &list, true));
  benchmark::DoNotOptimize(list.value_size());
  return 1;
}

std::pair<bench::Side, bench::Side> JsoncppPairing() {
  auto page = FiveMegabytePage();
  bench::Side ours = [page] { return OursRead(*page); };
  bench::Side peer = [page] {
    // Builder, reader and value are made anew in each run, so the peer also pays for building and
    // freeing its whole tree.
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    CHECK(reader->parse(page->data(), page->data() + page->size(), &value, &errors));
    benchmark::DoNotOptimize(value["value"].size());
    return int64_t{1};
  };
  return {ours, peer};
}

// Owns the temporary file and removes it on destruction. It is held by shared_ptr because every
// copy of the struct would unlink the same path; an empty path means there is nothing to remove.
struct PageFile {
  std::string path;
  ~PageFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

std::pair<bench::Side, bench::Side> JqPairing() {
  auto page = FiveMegabytePage();
  auto file = std::make_shared<PageFile>();
  // An unset and an empty TMPDIR are treated alike: both fall back to /tmp.
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vm_page.XXXXXX";
  // mkstemp creates the file and overwrites the six X characters in place, so it needs a writable
  // buffer, and templ holds the real name only after this call.
  const int fd = mkstemp(templ.data());
  CHECK_GE(fd, 0);
  close(fd);
  file->path = templ;
  // The temporary stream is flushed and closed at the end of this statement, so the page is on
  // file before the peer can run.
  std::ofstream(templ) << *page;
  bench::Side ours = [page] { return OursRead(*page); };
  // Capturing file keeps the page on disk for as long as this side exists; the last copy to go
  // deletes it.
  bench::Side peer = [file] {
    const std::string command = "jq . '" + file->path + "' > /dev/null";
    CHECK_EQ(std::system(command.c_str()), 0);
    return int64_t{1};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("VM listing, 1000 VMs in 10 pages at 50 ms / curl --parallel and jq", "VM",
                 [] { return ListingPairing(); });
VELANTRA_PAIRING("5 MB ListVMInfo page into its message / jsoncpp parse", "page",
                 [] { return JsoncppPairing(); });
VELANTRA_PAIRING("5 MB ListVMInfo page into its message / jq .", "page",
                 [] { return JqPairing(); });

}  // namespace
}  // namespace velantra::kavix::cloud::azure

VELANTRA_PAIRED_MAIN();
