// Parsing large Azure list pages into their messages, side by side with a
// plain jsoncpp DOM parse of the same text, and building a deployment body
// around a large template.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/template_inliner.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

// One VM as the list call returns it, with the many members the schema
// skips.
std::string VmJson(int i) {
  // The index goes into the VM name, ids, disks and vmId, so elements differ from one another
  // while keeping the same shape. The text is a pure function of i, which makes the page the same
  // on each run.
  const std::string n = std::to_string(i);
  std::string disks;
  for (int lun = 0; lun < 4; ++lun) {
    // The comma goes ahead of each disk but the first, because a trailing comma would make the
    // array invalid JSON and the CHECK on parsing would stop the run.
    if (lun > 0) disks += ",";
    disks += R"({"lun":)" + std::to_string(lun) + R"(,"name":"vm)" + n +
             "-data" + std::to_string(lun) +
             R"(","createOption":"Attach","caching":"ReadOnly","diskSizeGB":1024,)"
             R"("managedDisk":{"storageAccountType":"Premium_LRS","id":"/subscriptions/s/)"
             R"(resourceGroups/rg/providers/Microsoft.Compute/disks/vm)" +
             n + "-data" + std::to_string(lun) +
             R"("},"toBeDetached":false,"writeAcceleratorEnabled":false})";
  }
  // Adjacent raw literals join into one before any + is applied, so each + here has a std::string
  // on its left or right. Inserting a + between two bare literals would not compile.
  return R"({"name":"vm)" + n +
         R"(","id":"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Compute/)"
         R"(virtualMachines/vm)" +
         n +
         R"(","type":"Microsoft.Compute/virtualMachines","location":"westus2",)"
         R"("tags":{"provider":"p1","cluster":"c1"},"zones":["1"],)"
         R"("properties":{"vmId":"0f3b1c2d-)" +
         n +
         R"(","hardwareProfile":{"vmSize":"Standard_D8s_v3"},)"
         R"("storageProfile":{"imageReference":{"publisher":"p","offer":"o","sku":"s",)"
         R"("version":"latest","exactVersion":"1.2.3"},"osDisk":{"osType":"Linux",)"
         R"("name":"vm)" +
         n +
         R"(-os","createOption":"FromImage","caching":"ReadWrite",)"
         R"("managedDisk":{"storageAccountType":"Premium_LRS","id":"/subscriptions/s/)"
         R"(resourceGroups/rg/providers/Microsoft.Compute/disks/vm)" +
         n + R"(-os"},"deleteOption":"Detach","diskSizeGB":64},"dataDisks":[)" +
         disks +
         R"(]},"osProfile":{"computerName":"vm)" + n +
         R"(","adminUsername":"azureuser","linuxConfiguration":{)"
         R"("disablePasswordAuthentication":false,"provisionVMAgent":true},)"
         R"("secrets":[],"allowExtensionOperations":true},)"
         R"("networkProfile":{"networkInterfaces":[{"id":"/subscriptions/s/resourceGroups/)"
         R"(rg/providers/Microsoft.Network/networkInterfaces/vm)" +
         n +
         R"(-nic","properties":{"primary":true}}]},"diagnosticsProfile":{)"
         R"("bootDiagnostics":{"enabled":false}},"provisioningState":"Succeeded"}})";
}

// Builds one network interface with a single ipConfiguration. The backslashes in the etag stay in
// the raw literal, so the JSON text carries escaped quotes and both parsers have string escapes to
// decode.
std::string NicJson(int i) {
  const std::string n = std::to_string(i);
  // Spreads i over the last three octets in base 256, which keeps addresses distinct up to 2^24
  // elements. For i = 4999: 4999 / 65536 is 0, 4999 / 256 is 19 and 4999 % 256 is 135, giving
  // 10.0.19.135.
  const std::string ip = "10." + std::to_string(i / 65536 % 256) + "." +
                         std::to_string(i / 256 % 256) + "." +
                         std::to_string(i % 256);
  return R"({"name":"nic)" + n +
         R"(","id":"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/)"
         R"(networkInterfaces/nic)" +
         n +
         R"(","etag":"W/\"abc\"","location":"westus2","type":)"
         R"("Microsoft.Network/networkInterfaces","properties":{"provisioningState":)"
         R"("Succeeded","resourceGuid":"g","ipConfigurations":[{"name":"ipconfig1",)"
         R"("id":"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/)"
         R"(networkInterfaces/nic)" +
         n +
         R"(/ipConfigurations/ipconfig1","etag":"W/\"abc\"","type":"x","properties":{)"
         R"("provisioningState":"Succeeded","privateIPAddress":")" +
         ip +
         R"(","privateIPAllocationMethod":"Static","subnet":{"id":"/subscriptions/s/)"
         R"(resourceGroups/net/providers/Microsoft.Network/virtualNetworks/v/subnets/)"
         R"(sub1"},"primary":true,"privateIPAddressVersion":"IPv4"}}],)"
         R"("dnsSettings":{"dnsServers":[],"appliedDnsServers":[]},)"
         R"("macAddress":"00-0D-3A-00-00-00","enableAcceleratedNetworking":true,)"
         R"("enableIPForwarding":false,"primary":true,"virtualMachine":{"id":"vm"},)"
         R"("nicType":"Standard"}})";
}

// Joins element(0) to element(count - 1) into a list reply. A count of 0 leaves an empty but valid
// array. Element must return complete JSON objects, since nothing here checks or escapes them.
template <typename Fn>
std::string Page(int count, Fn element) {
  std::string page = R"({"value":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) page += ",";
    page += element(i);
  }
  // The link follows the array, so a parser has to get through all the elements before it meets
  // this member.
  return page + R"(],"nextLink":"https://management.azure.com/next?$skiptoken=x"})";
}

// Built on the first call and kept for the life of the process, so the reference stays good and
// later callers share one text. In RunParse's cases it is evaluated as an argument, ahead of the
// timed loop.
const std::string& VmPage() {
  static const auto* const kPage = new std::string(Page(1000, VmJson));
  return *kPage;
}

// Holds five times as many elements as the VM page, each of them smaller, so the two pages weigh
// per-element and per-byte costs differently.
const std::string& NicPage() {
  static const auto* const kPage = new std::string(Page(5000, NicJson));
  return *kPage;
}

// Message needs a repeated field named value. The message is made and destroyed inside the call,
// so its allocation and teardown count towards the time, as the DOM's do in ParsePeer.
template <typename Message>
void ParseOurs(const std::string& body) {
  Message message;
  // CHECK stays active in optimised builds, so the parse is not compiled away with it, and a
  // failed parse ends the run instead of being timed.
  CHECK(JsonUtil::JsonStringToProto(body, &message));
  benchmark::DoNotOptimize(message.value_size());
}

void ParsePeer(const std::string& body) {
  // The builder holds settings alone and is shared by all calls. The reader is made anew each
  // time, and the unique_ptr takes ownership of the raw pointer that newCharReader returns.
  static const auto* const kBuilder = new Json::CharReaderBuilder();
  std::unique_ptr<Json::CharReader> reader((*kBuilder).newCharReader());
  Json::Value root;
  std::string errors;
  CHECK(reader->parse(body.data(), body.data() + body.size(), &root, &errors));
  // Looking up the array's size uses the finished DOM, matching value_size() on the other side, so
  // the optimiser can't drop the result.
  benchmark::DoNotOptimize(root["value"].size());
}

// Taking the parser as a plain function pointer lets a template instance and ParsePeer go through
// the same loop, with the same call cost.
void RunParse(benchmark::State& state, const std::string& body,
              void (*parse)(const std::string&)) {
  for (auto _ : state) parse(body);
  // Counts input text, not parsed output, so the byte rates of both parsers on one page can be
  // compared directly.
  state.SetBytesProcessed(state.iterations() * body.size());
}

// The names of a page's two cases share the part before the slash, so one --benchmark_filter such
// as ListVMInfo_1000 picks both.
BENCHMARK_CAPTURE(RunParse, vm_ours, VmPage(), ParseOurs<ListVMInfo>)
    ->Name("ListVMInfo_1000/json_string_to_proto")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunParse, vm_peer, VmPage(), ParsePeer)
    ->Name("ListVMInfo_1000/jsoncpp_dom")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunParse, nic_ours, NicPage(), ParseOurs<GetNicAddressResponse>)
    ->Name("NicPage_5000/json_string_to_proto")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunParse, nic_peer, NicPage(), ParsePeer)
    ->Name("NicPage_5000/jsoncpp_dom")->Unit(benchmark::kMillisecond);

// A 1 MiB template: the body holds it once, next to the printed request.
void BM_DeploymentBody(benchmark::State& state) {
  std::string template_text = R"({"contentVersion":"1.0.0.0","resources":[)";
  // Each pass adds 56 bytes to a 41-byte opening. The loop stops after 18723 passes at 1048529
  // bytes, and the five closing bytes bring it to 1048534, just under 1 MiB. The margin of 64
  // leaves room for a last element and the ending.
  while (template_text.size() < (1 << 20) - 64) {
    template_text += R"({"type":"Microsoft.Compute/virtualMachines","name":"x"},)";
  }
  // The empty object takes up the comma left by the last element, so the array closes as valid
  // JSON.
  template_text += "{}]}\n";
  CreateDeploymentRequest request;
  // The request carries kInlinedTemplate in its template field, while the large text travels as a
  // separate argument to BuildDeploymentBody.
  request.mutable_properties()->set_template_(std::string(kInlinedTemplate));
  request.mutable_properties()->set_mode("Incremental");
  request.mutable_properties()->mutable_parameters()->mutable_numvms()->set_value("16");
  // Declared outside the loop so that the same string is passed to each build and the last result
  // can be measured afterwards.
  std::string body;
  for (auto _ : state) {
    CHECK(BuildDeploymentBody(request, template_text, &body).type() ==
          base::ErrorProto::kNoError);
    benchmark::DoNotOptimize(body.data());
  }
  // The rate is per template byte; the rest of the body is not counted.
  state.SetBytesProcessed(state.iterations() * template_text.size());
  // Size beside capacity shows how much spare room the built string holds.
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["body_capacity"] = static_cast<double>(body.capacity());
}
BENCHMARK(BM_DeploymentBody)->Name("DeploymentBody_1MiB/build")->Unit(benchmark::kMicrosecond);

// Ours and the peer in turn (A B A B ...), five rounds; prints the median
// of the per-round time ratios ours / peer.
template <typename Ours>
void SideBySide(const char* name, const std::string& body, Ours ours) {
  constexpr int kRounds = 5;
  constexpr int kParsesPerRound = 3;
  // Each round gives one ratio, so a slowdown that spans both halves of a round largely cancels
  // out.
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    // A generic lambda, as ours and ParsePeer may have different types. It times three parses
    // together; that factor drops out when the two sums are divided.
    auto time = [&](auto fn) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kParsesPerRound; ++i) fn(body);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                           start)
          .count();
    };
    const double a = time(ours);
    const double b = time(ParsePeer);
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  // After sorting, index 5 / 2 = 2 is the middle of five. Ratios 0.4, 0.5, 0.6, 0.9 and 1.3 would
  // print 0.60, meaning ours took less time than the peer. kRounds should stay odd for this to be
  // the true median.
  std::printf("%s: median time ratio json_string_to_proto / jsoncpp_dom = %.2f "
              "(%d rounds A B, %zu bytes)\n",
              name, ratios[kRounds / 2], kRounds, body.size());
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure

int main(int argc, char** argv) {
  namespace azure = velantra::kavix::cloud::azure;
  // Initialize must come first: it takes the library's own flags out of argv, and whatever is left
  // is then reported as unrecognised.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // These comparisons run ahead of the registered cases and whatever filter is given. They also
  // build both pages, which the cases below then reuse.
  azure::SideBySide("ListVMInfo_1000", azure::VmPage(),
                    azure::ParseOurs<azure::ListVMInfo>);
  azure::SideBySide("NicPage_5000", azure::NicPage(),
                    azure::ParseOurs<azure::GetNicAddressResponse>);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
