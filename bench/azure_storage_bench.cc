// Side by side through bench/paired.h (A B A B, median ratio):
// - a page list of 100 000 ranges read by GetPageRangesOp::ParsePageList,
//   beside `xmllint --stream` on the same body;
// - a 64 MiB ranged read from the blob emulator through GetBlobRange, beside
//   `curl -r` of the same range over the same TLS and connect-to set-up,
//   with the peak memory our side adds per read (one copy of the body is
//   the goal). Without the emulator that pairing is skipped, with the reason.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/get_blob_range_op.h"
#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "kavix/cloud/connectors/azure/testing/azurite_testing.h"

// Times two Azure storage reads against command-line tools, one on generated XML and one over TLS
// against a local blob emulator. The page list pairing needs no server and is registered first;
// the ranged read is registered only if SetUpEmulator has logged in, created the container and
// blob, and filled it. An EmulatorState is shared by main and the ranged read closures, and
// gathers the peak memory that main prints after the runs. Registered pairings must be dropped
// before that state can be torn down.
extern char** environ;

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

constexpr int64_t kMiB = 1 << 20;

// Runs argv with stdout and stderr to /dev/null; its exit status.
int RunQuiet(const std::vector<std::string>& args) { return bench::Spawn(args); }

// The name depends on the process id alone, so every call returns the same directory, and creating
// it again does no harm.
std::string TempDir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("azure_storage_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// --- Page list ------------------------------------------------------------

std::string PageListBody(int ranges) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><PageList>";
  int64_t at = 0;
  for (int i = 0; i < ranges; ++i) {
    // Lengths cycle through 512, 1024 and so on to 4096 bytes. End is inclusive: the first range
    // is 0-511, the gap moves the next start to 1024, and the second range is 1024-2047.
    const int64_t len = 512 * (1 + i % 8);
    body += "<PageRange><Start>" + std::to_string(at) + "</Start><End>" +
            std::to_string(at + len - 1) + "</End></PageRange>";
    at += len + 512;  // a gap, so the ranges do not merge
  }
  return body + "</PageList>";
}

std::pair<bench::Side, bench::Side> PageListPairing() {
  constexpr int kRanges = 100000;
  auto body = std::make_shared<std::string>(PageListBody(kRanges));
  auto file = std::make_shared<std::string>(TempDir() + "/page_list.xml");
  std::ofstream(*file, std::ios::binary) << *body;
  bench::Side ours = [body] {
    AzureConnectorInterface::GetPageRangesResult result;
    const auto parse = GetPageRangesOp::ParsePageList(*body, &result);
    CHECK(parse == GetPageRangesOp::Parse::kRead);
    // All 100000 ranges must come back one by one, which also shows that none were merged or
    // dropped.
    CHECK_EQ(result.page_ranges.size(), static_cast<size_t>(kRanges));
    return int64_t{1};
  };
  bench::Side peer = [file] {
    CHECK_EQ(RunQuiet({"xmllint", "--stream", "--noout", *file}), 0) << "xmllint failed";
    return int64_t{1};
  };
  return {ours, peer};
}

// --- Ranged read from the emulator ----------------------------------------

constexpr char kAccount[] = "azacct";
constexpr char kKey[] = "YXp1cml0ZSBzdG9yYWdlIHRlc3Qga2V5IG9mIGF6YWNjdCEh";
constexpr char kRg[] = "rg1";
constexpr char kBlobHost[] = "azacct.blob.core.windows.net";
constexpr char kStackBlobHost[] = "azacct.blob.local.azurestack.test";
constexpr int64_t kReadBytes = 64 * kMiB;

// Finds a line by its prefix, so field must include the colon, as in VmRSS: with it. The extra 1
// steps over the tab, and strtoll skips the padding and stops before the unit, giving a number of
// kB. A missing field or file gives -1.
int64_t ProcStatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return strtoll(line.c_str() + n + 1, nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size, so VmHWM covers what follows only.
bool ResetPeakRss() {
  // Writing 5 to this file makes the kernel set the peak back to the current resident size. The
  // flush forces the write now, so the returned state tells whether the kernel took it.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

struct EmulatorState {
  std::unique_ptr<testing::AzureTestEnv> env;
  testing::Azurite azurite;
  std::shared_ptr<AzureConnector> connector = std::make_shared<AzureConnector>();
  std::shared_ptr<ConnectorContext> context;        // blob requests
  std::shared_ptr<ConnectorContext> stack_context;  // the container
  std::string connect_to;
  // The largest growth seen in a single read, in kB, not a sum over reads.
  int64_t max_peak_kb = 0;
  int reads = 0;

  // Prints nothing when no read was measured. A peak of 65536 kB shows as 64.0 MiB and 1.00 copies
  // of the body.
  void PrintPeak() const {
    if (reads > 0) {
      std::printf("  ranged read, our side: peak memory above the start of a read %.1f MiB "
                  "over %d reads (body %.0f MiB, %.2f copies)\n",
                  max_peak_kb / 1024.0, reads, kReadBytes / double(kMiB),
                  max_peak_kb * 1024.0 / kReadBytes);
      std::fflush(stdout);
    }
  }

  // Fills the fields that the connector's parameter structs share. It takes the runner from
  // context, so the blob login must be done before the first call.
  template <typename P>
  P Params() {
    P p;
    p.op_context = env->NewOpContext(context->runner());
    p.connector_context = context;
    p.progress_reporter = [](std::string) {};
    p.resource_group_name = kRg;
    p.storage_account_name = kAccount;
    p.storage_container_name = "vhds";
    // The check depends on P, so a struct without this field skips the assignment instead of
    // failing to compile.
    if constexpr (requires { p.storage_access_key; }) p.storage_access_key = kKey;
    return p;
  }


  // Turns a call whose callback takes a lone Error into a blocking one, with a missing answer
  // reported as kTimeout. Calls that also deliver a result need their own waiter.
  template <typename P, typename M>
  Error Run(M method, P params) {
    testing::Waiter<Error> w;
    (connector.get()->*method)(std::move(params), [&w](Error e) { w.Set(e); });
    Error e;
    if (!w.Wait(&e, 120)) return Error(ErrorProto::kTimeout, "no answer");
    return e;
  }
};

// Starts the emulator and writes the blob; "" when ready, else the reason.
std::string SetUpEmulator(EmulatorState* s) {
  std::string why;
  if (testing::Azurite::Find(&why).empty()) {
    return why.empty() ? "the blob emulator is not installed (run scripts/install-deps)"
                       : "scripts/install-deps could not install the blob emulator: " + why;
  }
  s->env = std::make_unique<testing::AzureTestEnv>(0.001);
  if (!s->azurite.Start(&s->env->stand_in(), kAccount, kKey, {kBlobHost, kStackBlobHost})) {
    return "the blob emulator did not start";
  }
  // The curl peer uses just this entry, so the host it reads from, kBlobHost, is passed first to
  // Start above.
  s->connect_to = s->azurite.connect_to().at(0);
  std::string list;
  for (const auto& e : s->azurite.connect_to()) list += e + ",";
  // Each entry brings its own trailing comma, so a and b are put before the old value as a,b,old
  // and the redirections already set stay in force.
  FLAGS_curl_http_default_connect_to = list + FLAGS_curl_http_default_connect_to;
  FLAGS_kavix_cloud_azure_max_data_size_mb = kReadBytes / kMiB;
  // The first key is the one the emulator was started with and Params hands out, so signatures
  // agree on all sides.
  s->env->stand_in().AddStorageAccount(kRg, kAccount, {kKey, "c2Vjb25kIGtleQ=="});

  // Logs in twice, once per cloud type. The second half of each pair is the address of the member
  // that receives the context.
  for (auto [type, out] : {std::pair{kAzureCommercial, &s->context},
                           std::pair{kAzureStackCommercial, &s->stack_context}}) {
    AzureConnectorInterface::NewConnectorContextParams cparams;
    cparams.azure_credentials = s->env->Credentials(type);
    cparams.runner = s->env->NewRunner();
    cparams.op_context = s->env->NewOpContext(nullptr);
    testing::Waiter<std::pair<std::shared_ptr<ConnectorContext>, Error>> cw;
    s->connector->NewConnectorContext(
        std::move(cparams),
        [&cw](std::shared_ptr<ConnectorContext> c, Error e) { cw.Set({std::move(c), e}); });
    std::pair<std::shared_ptr<ConnectorContext>, Error> got;
    // A timeout and a refused login are reported alike.
    if (!cw.Wait(&got, 60) || got.second.type() != ErrorProto::kNoError) return "no login";
    *out = got.first;
  }

  // The Azure Stack road creates the container in the blob service itself.
  auto cp = s->Params<AzureConnectorInterface::CreateStorageContainerParams>();
  // Params filled in the blob context; the runner and the context are both switched, so the call
  // runs wholly on the Azure Stack login.
  cp.op_context = s->env->NewOpContext(s->stack_context->runner());
  cp.connector_context = s->stack_context;
  testing::Waiter<Error> mw;
  s->connector->CreateStorageContainer(
      cp, [&mw](Error e, std::shared_ptr<CreateStorageContainerResponse>) { mw.Set(e); });
  Error made;
  if (!mw.Wait(&made, 60) || made.type() != ErrorProto::kNoError) {
    return "container not created: " + made.ToString();
  }
  auto bp = s->Params<AzureConnectorInterface::CreateBlobParams>();
  bp.blob_name = "disk.vhd";
  bp.blob_length = kReadBytes;
  if (Error e = s->Run(&AzureConnector::CreateBlob, bp); e.type() != ErrorProto::kNoError) {
    return "blob not created: " + e.ToString();
  }
  constexpr int64_t kPage = 4 * kMiB;
  std::string data(kPage, '\0');
  // Sixteen writes of 4 MiB cover the blob exactly. The bytes run from 1 to 251, starting one
  // higher in each page, so none is zero and the whole range holds written data.
  for (int64_t at = 0; at < kReadBytes; at += kPage) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((at / kPage + i) % 251 + 1);
    auto wp = s->Params<AzureConnectorInterface::WritePageRangeParams>();
    wp.dest_blob_name = "disk.vhd";
    wp.dest_offset = at;
    wp.length = kPage;
    wp.data = ZeroCopyBuffer::FromString(data);
    if (Error e = s->Run(&AzureConnector::WritePageRange, wp); e.type() != ErrorProto::kNoError) {
      return "pages not written: " + e.ToString();
    }
  }
  return "";
}

std::pair<bench::Side, bench::Side> RangedReadPairing(std::shared_ptr<EmulatorState> s) {
  const std::string url = std::string("https://") + kBlobHost + "/vhds/disk.vhd";
  // Both ends of an HTTP range are inclusive, hence the minus one: 0-67108863 is 64 MiB.
  const std::string range = "0-" + std::to_string(kReadBytes - 1);
  bench::Side ours = [s] {
    auto rp = s->Params<AzureConnectorInterface::GetBlobRangeParams>();
    rp.blob_name = "disk.vhd";
    rp.range_start = 0;
    rp.range_length = kReadBytes;
    // Read after the parameters are built and before the peak is reset, so the difference taken
    // later covers the read itself.
    const int64_t base_kb = ProcStatusKb("VmRSS:");
    const bool reset = ResetPeakRss();
    {
      testing::Waiter<std::pair<Error, std::shared_ptr<AzureConnectorInterface::GetBlobRangeResult>>>
          w;
      s->connector->GetBlobRange(
          std::move(rp),
          [&w](Error e, std::shared_ptr<AzureConnectorInterface::GetBlobRangeResult> r) {
            w.Set({e, std::move(r)});
          });
      std::pair<Error, std::shared_ptr<AzureConnectorInterface::GetBlobRangeResult>> got;
      CHECK(w.Wait(&got, 120)) << "ranged read: no answer";
      CHECK_EQ(got.first.type(), ErrorProto::kNoError) << got.first;
      // A short body would make both the time and the copies per body meaningless, so it ends the
      // run.
      CHECK_EQ(static_cast<int64_t>(got.second->data.size()), kReadBytes);
    }
    // If the reset failed, VmHWM could still hold an older, higher peak, so the read is timed but
    // its memory is left out.
    if (reset) {
      // The kernel keeps the peak after the body is freed above. From a base of 50000 kB, a peak
      // of 115536 kB counts as 65536 kB, one copy.
      s->max_peak_kb = std::max(s->max_peak_kb, ProcStatusKb("VmHWM:") - base_kb);
      ++s->reads;
    }
    return int64_t{1};
  };
  // The same request, signed the same way, from the command-line client.
  bench::Side peer = [s, url, range] {
    // This request is never sent; it is a place to compute the headers that curl then carries.
    auto rpc = std::make_shared<util::net::CurlHttpRpc>(0);
    rpc->set_type(util::net::kGet);
    rpc->request()->set_url(url);
    // The Range header is part of what Shared Key signs, so it is set before signing and must
    // equal what curl sends for -r.
    rpc->request()->SetHeaderField("Range", "bytes=" + range);
    CHECK(SignWithAccountKey(rpc, kAccount, kKey, true));
    std::vector<std::string> args = {"curl", "-sSf", "-o", "/dev/null", "-r", range,
                                     "--connect-to", s->connect_to,
                                     "--cacert", s->env->stand_in().ca_file()};
    // The signature covers the date and version, so all three values are passed on exactly as
    // signed.
    for (const char* h : {"x-ms-date", "x-ms-version", "Authorization"}) {
      std::string value;
      CHECK(rpc->request()->GetHeaderField(h, &value)) << h;
      args.push_back("-H");
      args.push_back(std::string(h) + ": " + value);
    }
    args.push_back(url);
    CHECK_EQ(RunQuiet(args), 0) << "curl -r failed";
    return int64_t{1};
  };
  return {ours, peer};
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure

// Registers by hand because the second pairing depends on the emulator coming up; when it does
// not, the reason is printed and the page list still runs.
int main(int argc, char** argv) {
  using namespace velantra::kavix::cloud::azure;
  FLAGS_minloglevel = 2;
  velantra::bench::RegisterPairing("page list of 100000 ranges / xmllint --stream", "body",
                                   [] { return PageListPairing(); });
  auto state = std::make_shared<EmulatorState>();
  const std::string why = SetUpEmulator(state.get());
  if (why.empty()) {
    velantra::bench::RegisterPairing("64 MiB ranged read from the emulator / curl -r", "read",
                                     [state] { return RangedReadPairing(state); });
  } else {
    std::printf("skipped: 64 MiB ranged read from the emulator / curl -r: %s\n", why.c_str());
  }
  const int rc = velantra::bench::PairedMain(argc, argv);
  // The registered closures hold copies of state. Without this the reset below would not destroy
  // it, and the emulator would outlive main.
  velantra::bench::Pairings().clear();
  state->PrintPeak();
  state.reset();
  // TempDir creates the directory if no pairing has, so there is a path to remove in either case.
  std::filesystem::remove_all(TempDir());
  return rc;
}
