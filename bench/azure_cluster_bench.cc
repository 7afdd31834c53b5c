// Side by side through bench/paired.h (A B A B, median ratio): the address
// check of a new cluster over one listing of 20 000 network interfaces (an
// 8 MB reply) beside Debian's `jq` answering the same question from the
// same file: every private address the listing holds, and whether one of
// the requested addresses is among them. Both read the file each time; jq
// also pays for starting.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/azure/ops/validate_params_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

constexpr int kNics = 20000;
const std::vector<std::string> kRequested = {"10.200.0.10", "10.200.0.11", "10.200.0.12"};

// A listing as Resource Manager writes it, none of the requested addresses
// in it, so both sides read it whole.
std::string NicListing() {
  const std::string sub = "/subscriptions/00000000-0000-0000-0000-000000000001";
  std::string out = "{\"value\":[";
  for (int i = 0; i < kNics; ++i) {
    const std::string rg = "rg" + std::to_string(i % 50);
    const std::string nic = sub + "/resourceGroups/" + rg +
                            "/providers/Microsoft.Network/networkInterfaces/nic" + std::to_string(i);
    const std::string ip = "10." + std::to_string(i / 65536 % 256) + "." +
                           std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    if (i) out += ",";
    out += "{\"name\":\"nic" + std::to_string(i) + "\",\"id\":\"" + nic +
           "\",\"etag\":\"W/\\\"0000-" + std::to_string(i) +
           "\\\"\",\"location\":\"westus\",\"properties\":{\"provisioningState\":\"Succeeded\","
           "\"resourceGuid\":\"guid-" + std::to_string(i) +
           "\",\"ipConfigurations\":[{\"name\":\"ipconfig1\",\"id\":\"" + nic +
           "/ipConfigurations/ipconfig1\",\"properties\":{\"provisioningState\":\"Succeeded\","
           "\"privateIPAddress\":\"" + ip +
           "\",\"privateIPAllocationMethod\":\"Static\",\"subnet\":{\"id\":\"" + sub +
           "/resourceGroups/vpnrg/providers/Microsoft.Network/virtualNetworks/vpnnet/subnets/"
           "vpnsub\"},\"primary\":true,\"privateIPAddressVersion\":\"IPv4\"}}],"
           "\"dnsSettings\":{\"dnsServers\":[],\"appliedDnsServers\":[]},"
           "\"enableAcceleratedNetworking\":false,\"enableIPForwarding\":false,\"primary\":true},"
           "\"type\":\"Microsoft.Network/networkInterfaces\"}";
  }
  return out + "]}";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


// Where the listing lives for the whole run; removed at exit.
const std::string& ListingFile() {
  struct Listing {
    Listing() {
      char tmpl[] = "/tmp/azure_cluster_bench_XXXXXX";
      dir = mkdtemp(tmpl);
      file = dir + "/nics.json";
      std::ofstream(file, std::ios::binary) << NicListing();
    }
    ~Listing() { std::filesystem::remove_all(dir); }
    std::string dir;
    std::string file;
  };
  static const Listing listing;
  return listing.file;
}

int64_t Ours() {
  GetNicAddressResponse page;
  if (!JsonUtil::JsonStringToProto(ReadFile(ListingFile()), &page, true)) std::abort();
  std::vector<std::string> seen;
  if (!ValidateParamsOp::FindAddressInUse(page, kRequested, &seen).empty() ||
      seen.size() != static_cast<size_t>(kNics)) {
    std::abort();
  }
  benchmark::DoNotOptimize(seen.data());
  return 1;
}

int64_t Jq() {
  // The addresses, then the first requested one found ("" when none).
  const std::string filter =
      "[.value[].properties.ipConfigurations[]?.properties.privateIPAddress // empty] as $seen"
      " | ($seen[]), ([$seen[] | select(. == \"" + kRequested[0] + "\" or . == \"" + kRequested[1] +
      "\" or . == \"" + kRequested[2] + "\")] | first // \"\")";
  if (bench::Spawn({"jq", "-r", filter, ListingFile()}) != 0) std::abort();
  return 1;
}

void BM_NicListAddressCheck(benchmark::State& state) {
  for (auto _ : state) Ours();
  state.SetItemsProcessed(state.iterations() * kNics);
}
BENCHMARK(BM_NicListAddressCheck)->Unit(benchmark::kMillisecond);

VELANTRA_PAIRING("nic_list_20000_vs_jq", "listing", [] {
  return std::pair<bench::Side, bench::Side>{Ours, Jq};
});

}  // namespace
}  // namespace velantra::kavix::cloud::azure

VELANTRA_PAIRED_MAIN();
