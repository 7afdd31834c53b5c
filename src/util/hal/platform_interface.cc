#include "util/hal/platform_interface.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/hal/disk_apis.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hardware_common.h"
#include "util/hal/platform_cloud.h"
#include "util/hal/platform_esx.h"
#include "util/hal/platform_generic.h"
#include "util/hal/platform_hyperv.h"
#include "util/hal/platform_kvm_ahv.h"
#include "util/hal/platform_onprem.h"
#include "util/hal/platform_robo.h"
#include "util/hal/platform_sorvik.h"
#include "util/hal/platform_strelon.h"
#include "util/hal/product_functions.h"
#include "util/utils/file_util.h"
#include "util/utils/node_ops.h"
#include "util/utils/node_root.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {
namespace {

std::mutex registry_mu;
std::map<std::string, PlatformFactory>& Registry() {
  static auto* kRegistry = new std::map<std::string, PlatformFactory>;
  return *kRegistry;
}

constexpr char kSysClassNet[] = "/sys/class/net";

constexpr const char* kVelantraBaseboards[] = {
    "K900G4",  "S5T-MB",   "X10SLE",   "X10DSC+",  "S2600TP", "MIC-8312",
    "MIC-8320", "S2600TPR", "X11SSE-F", "S5T-MB (LBG-4)"};

}  // namespace

namespace {

using Factory = std::unique_ptr<PlatformInterface> (*)();
template <typename T>
std::unique_ptr<PlatformInterface> Make() {
  return std::make_unique<T>();
}

// The implementations built so far, by type name.
const std::unordered_map<std::string_view, Factory>& Implementations() {
  static const auto* kImpls = new std::unordered_map<std::string_view, Factory>{
      {"PlatformGcp", &Make<PlatformGcp>},
      {"PlatformGcpNextGen", &Make<PlatformGcpNextGen>},
      {"PlatformGenericPhysical", &Make<PlatformGenericPhysical>},
      {"PlatformTarquelOnPremEsx", &Make<PlatformTarquelOnPremEsx>},
      {"PlatformTarquelOnPremKvm", &Make<PlatformTarquelOnPremKvm>},
      {"PlatformUnknown", &Make<PlatformUnknown>},
      {"PlatformAws", &Make<PlatformAws>},
      {"PlatformAzure", &Make<PlatformAzure>},
      {"PlatformDezozozIdizaveAhv", &Make<PlatformDezozozIdizaveAhv>},
      {"PlatformDezozozIdizaveEsx", &Make<PlatformDezozozIdizaveEsx>},
      {"PlatformDezozozIdizaveHyperv", &Make<PlatformDezozozIdizaveHyperv>},
      {"PlatformDezozozIdizaveStrelon", &Make<PlatformDezozozIdizaveStrelon>},
      {"PlatformStrelonHyperv", &Make<PlatformStrelonHyperv>},
      {"PlatformZizezoRU", &Make<PlatformZizezoRU>},
      {"PlatformDezozozIdizaveKvm", &Make<PlatformDezozozIdizaveKvm>},
      {"PlatformVerovodIridEsx", &Make<PlatformVerovodIridEsx>},
      {"PlatformVerovodIridHyperv", &Make<PlatformVerovodIridHyperv>},
      {"PlatformVerovodIridAhv", &Make<PlatformVerovodIridAhv>},
      {"PlatformVerovodIridKvm", &Make<PlatformVerovodIridKvm>},
      {"PlatformVerovodIridVirtualBox", &Make<PlatformVerovodIridVirtualBox>},
      {"PlatformVirtualCluster", &Make<PlatformVirtualCluster>},
      {"PlatformSorvikAWS", &Make<PlatformSorvikAWS>},
      {"PlatformSorvikAzure", &Make<PlatformSorvikAzure>},
      {"PlatformSorvikHyperv", &Make<PlatformSorvikHyperv>},
      {"PlatformSorvikVE", &Make<PlatformSorvikVE>},
  };
  return *kImpls;
}

constexpr std::pair<const char*, const char*> kChassisRows[] = {
    {"UCS", "PlatformUcs"},
    {"WTTR", "PlatformWttr"},
    {"Auriga", "PlatformAuriga"},
    {"K900G4", "PlatformK900G4"},
    {"Haswell", "PlatformHaswell"},
    {"R1000WF", "PlatformR1000WF"},
    {"R2000WF", "PlatformR2000WF"},
    {"GridD52T", "PlatformGridD52T"},
    {"Ivybridge", "PlatformIvybridge"},
    {"Sky9232D3", "PlatformSky9232D3"},
    {"Sky9240Cra", "PlatformSky9240Cra"},
    {"UCSC220M5", "PlatformUcsC220M5"},
    {"UCSC240M5", "PlatformUcsC240M5"},
    {"UCSC240M6", "PlatformUcsC240M6"},
    {"RX2540M5RA", "PlatformFujitsuRx2540"},
    {"UCSS3260M5", "PlatformUcsS3260M5"},
    {"SuperServer", "PlatformSuperServer"},
    {"UCSC220M5SN", "PlatformUcsC220M5SN"},
    {"UCSC220M6SN", "PlatformUcsC220M6SN"},
    {"VerovodIrid", "PlatformVerovodIridEsx"},
    {"6029PE1CR12L", "Platform6029PE1CR12L"},
    {"TarquelOnPrem", "PlatformTarquelOnPremEsx"},
    {"ProLiantGen9", "PlatformProLiant"},
    {"UCSX210CM6SN", "PlatformUcsX210CM6SN"},
    {"VelantraOnAws", "PlatformAws"},
    {"VelantraOnGcp", "PlatformGcp"},
    {"PowerEdgeR640", "PlatformPowerEdgeR640"},
    {"MicrosoftCloud", "PlatformAzure"},
    {"PowerEdgeC6400", "PlatformPowerEdgeC6400"},
    {"PowerEdgeR640L", "PlatformPowerEdgeR640L"},
    {"VirtualCluster", "PlatformVirtualCluster"},
    {"VirtualSorvikVE", "PlatformSorvikVE"},
    {"VerovodIridAhv", "PlatformVerovodIridAhv"},
    {"VerovodIridKvm", "PlatformVerovodIridKvm"},
    {"Apollo4200Gen10", "PlatformApollo4200Gen10"},
    {"Apollo4510Gen10", "PlatformApollo4510Gen10"},
    {"TarquelOnPremKvm", "PlatformTarquelOnPremKvm"},
    {"MicroCloudType1", "PlatformMicrocloud"},
    {"MicroCloudType2", "PlatformMicrocloud"},
    {"PowerEdgeR740Xd", "PlatformPowerEdgeR740Xd"},
    {"DezozozIdizave8", "PlatformDezozozIdizaveEsx"},
    {"DezozozIdizave16", "PlatformDezozozIdizaveEsx"},
    {"VirtualSorvikAWS", "PlatformSorvikAWS"},
    {"VirtualZizezoRU", "PlatformZizezoRU"},
    {"ApolloR2200Gen10", "PlatformApolloR2200Gen10"},
    {"ThinkSystemSR645", "PlatformThinkSystemSR645"},
    {"ThinkSystemSR650", "PlatformThinkSystemSR650"},
    {"SC119UHTSR1K22HPT", "PlatformSC119UHTSR1K22HPT"},
    {"DezozozIdizaveAhv", "PlatformDezozozIdizaveAhv"},
    {"DezozozIdizaveKvm", "PlatformDezozozIdizaveKvm"},
    {"VirtualSorvikAzure", "PlatformSorvikAzure"},
    {"VerovodIridHyperv", "PlatformVerovodIridHyperv"},
    {"ProLiantDl360Gen10", "PlatformProLiantDl360Gen10"},
    {"ProLiantDl380Gen10", "PlatformProLiantDl380Gen10"},
    {"VirtualSorvikHyperv", "PlatformSorvikHyperv"},
    {"GenericChassisModel", "PlatformGenericPhysical"},
    {"UnknownChassisModel", "PlatformUnknown"},
    {"VelantraOnGcpNextGen", "PlatformGcpNextGen"},
    {"ProLiantDl360Gen10SN", "PlatformProLiantDl360Gen10SN"},
    {"ProLiantDl380Gen10SN", "PlatformProLiantDl380Gen10SN"},
    {"VirtualStrelonHyperv", "PlatformStrelonHyperv"},
    {"DezozozIdizaveHyperv", "PlatformDezozozIdizaveHyperv"},
    {"DezozozIdizaveStrelon", "PlatformDezozozIdizaveStrelon"},
    {"VerovodIridVirtualBox", "PlatformVerovodIridVirtualBox"},
    {"ProLiantDl380Gen10Plus", "PlatformProLiantDl380Gen10Plus"},
    {"ProLiantDl360Gen10PlusSN", "PlatformProLiantDl360Gen10PlusSN"},
};

// Virtual product model id → a chassis model name of the same
// implementation.
constexpr std::pair<int32_t, const char*> kVirtualModelRows[] = {
    {101, "VerovodIrid"},       {105, "VerovodIridHyperv"},   {107, "DezozozIdizave8"},
    {108, "DezozozIdizave16"},  {109, "DezozozIdizaveKvm"},   {110, "DezozozIdizaveAhv"},
    {112, "VerovodIridAhv"},    {113, "VerovodIridKvm"},      {115, "VirtualSorvikVE"},
    {116, "TarquelOnPrem"},     {117, "VirtualSorvikAWS"},    {118, "VirtualSorvikHyperv"},
    {119, "VirtualStrelonHyperv"}, {120, "DezozozIdizaveHyperv"}, {121, "TarquelOnPremKvm"},
    {123, "VirtualSorvikAzure"},
};

// Chassis model name → factory; a pending row gets PlatformUnknown's.
const std::unordered_map<std::string_view, Factory>& Selection() {
  static const auto* kSelection = [] {
    auto* m = new std::unordered_map<std::string_view, Factory>;
    const auto& impls = Implementations();
    for (const auto& [name, impl] : kChassisRows) {
      auto it = impls.find(impl);
      (*m)[name] = it != impls.end() ? it->second : &Make<PlatformUnknown>;
    }
    return m;
  }();
  return *kSelection;
}

std::atomic<int> registered_count{0};

std::unique_ptr<PlatformInterface> Select(const std::string& chassisModel, bool logUnknown) {
  if (registered_count.load(std::memory_order_acquire) > 0) {
    PlatformFactory factory;
    {
      std::lock_guard<std::mutex> lock(registry_mu);
      if (auto it = Registry().find(chassisModel); it != Registry().end()) factory = it->second;
    }
    if (factory) return factory();
  }
  const auto& sel = Selection();
  if (auto it = sel.find(chassisModel); it != sel.end()) {
    if (chassisModel == "VirtualSorvikHyperv") LOG(INFO) << "NewPlaformSorvikHyperv";
    return it->second();
  }
  if (logUnknown) LOG(INFO) << "Unknown Platform: " << chassisModel;
  return std::make_unique<PlatformUnknown>();
}

}  // namespace

void RegisterPlatform(const std::string& chassisModel, PlatformFactory factory) {
  std::lock_guard<std::mutex> lock(registry_mu);
  if (factory) {
    Registry()[chassisModel] = std::move(factory);
  } else {
    Registry().erase(chassisModel);
  }
  registered_count.store(static_cast<int>(Registry().size()), std::memory_order_release);
}

const std::vector<PlatformRow>& ChassisPlatformTable() {
  static const auto* kRows = [] {
    auto* rows = new std::vector<PlatformRow>;
    for (const auto& [name, impl] : kChassisRows) {
      rows->push_back({name, impl, !Implementations().contains(impl)});
    }
    return rows;
  }();
  return *kRows;
}

std::unique_ptr<PlatformInterface> getPlatformInterface(const std::string& chassisModel) {
  return Select(chassisModel, true);
}

std::unique_ptr<PlatformInterface> GetPlatformInterfaceFromVirtualProductModel(
    const ProductModelIDDef* id) {
  if (!id || !id->IsVirtual) return nullptr;
  for (const auto& [model, chassis] : kVirtualModelRows) {
    if (model == id->Id) return Select(chassis, false);
  }
  return nullptr;
}

std::unique_ptr<PlatformInterface> GetPlatformInterfaceFromProductOrChassisModel() {
  if (auto [id, err] = GetCurrentProductModel(); !err && id) {
    if (auto p = GetPlatformInterfaceFromVirtualProductModel(id.get())) return p;
  }
  return getPlatformInterface(GetChassisModel());
}

std::string getChassisSerial(const std::string& m) { return getPlatformInterface(m)->GetChassisSerial(); }
std::string getVelantraChassisSerial(const std::string& m) {
  return getPlatformInterface(m)->GetVelantraChassisSerial();
}
std::string getVelantraNodeSerial(const std::string& m) {
  return getPlatformInterface(m)->GetVelantraNodeSerial();
}
std::string getNodeSlot(const std::string& m) { return getPlatformInterface(m)->GetNodeSlot(); }
std::string getDiskTier(const std::string& m, const std::string& devPath, const std::string& hctl,
                        const std::string& serial) {
  auto p = getPlatformInterface(m);
  if (!p->SupportDiskHints()) {
    if (auto t = getCachedDiskTier(devPath, hctl, serial); t != kTierInvalid) return t;
  }
  return p->GetDiskTier(devPath, hctl);
}
std::string getDiskType(const std::string& m, const std::string& devPath, const std::string& hctl,
                        const std::string& model) {
  return getPlatformInterface(m)->GetDiskType(devPath, hctl, model);
}
std::string getDiskLocation(const std::string& m, const std::string& devPath,
                            const std::string& serial, const std::string& diskType) {
  return getPlatformInterface(m)->GetDiskLocation(devPath, serial, diskType);
}

std::string GetChassisSerial() { return getPlatformInterface(GetChassisModel())->GetChassisSerial(); }
std::string GetNodeSlot() { return getPlatformInterface(GetChassisModel())->GetNodeSlot(); }
std::vector<std::string> GetSecondaryIfaceNames() {
  return getPlatformInterface(GetChassisModel())->GetSecondaryIfaceNames();
}

int32_t GetCurrentProductModelID() {
  auto [id, err] = GetCurrentProductModel();
  if (err) throw utils::FatalStop(err.text());
  return id->Id;
}

std::string getChassisSerialVirtual() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(utils::NodePath(kSysClassNet), ec)) {
    const std::string name = e.path().filename().string();
    const std::string dir = std::string(kSysClassNet) + "/" + name;
    auto [index, ierr] = utils::ReadFile(dir + "/ifindex");
    auto [addr, aerr] = utils::ReadFile(dir + "/address");
    if (ierr || aerr) continue;
    while (!addr.empty() && std::isspace(static_cast<unsigned char>(addr.back()))) addr.pop_back();
    // The all-zero address of the loopback counts as none.
    if (addr.find_first_not_of("0:") == std::string::npos) continue;
    found.emplace_back(std::atoi(index.c_str()), addr);
  }
  if (ec) LOG(ERROR) << "Failed to list network interfaces: " << ec.message();
  if (found.empty()) return "None";
  return std::min_element(found.begin(), found.end())->second;
}

utils::Err SetDezozozIdizaveDefaultHostname(const std::string& productName,
                                            const std::string& platformName) {
  std::string serial = GetVelantraChassisSerialNumber();
  std::erase(serial, ':');
  const std::string name = productName + "-" + serial + "-" + platformName;
  LOG(INFO) << "Setting hostname to " << name;
  return utils::SetHostname(name);
}

bool IsVirtualPlatform() {
  auto [id, err] = GetCurrentProductModel();
  if (err) throw utils::FatalStop(err.text());
  return id->IsVirtual;
}

bool IsGenericPhysicalProductModel(int32_t id) { return id == 58 || (id >= 326 && id <= 329); }

bool IsGenericPhysicalPlatform() {
  auto [id, err] = GetCurrentProductModel();
  return !err && id && IsGenericPhysicalProductModel(id->Id);
}

bool IsVelantraBaseboard() {
  auto [board, err] = utils::GetBaseboardInfo();
  if (err) {
    LOG(WARNING) << err.text();
    return false;
  }
  return IsVelantraBaseboardName(board.ProductName);
}

bool IsVelantraBaseboardName(const std::string& productName) {
  for (const char* b : kVelantraBaseboards) {
    if (productName == b) return true;
  }
  return false;
}

namespace {

// Ids of a maker's platforms; on generic hardware the baseboard's maker.
bool IsMakerPlatform(std::initializer_list<int32_t> ids, const std::string& maker) {
  auto [id, err] = GetCurrentProductModel();
  if (err) throw utils::FatalStop(err.text());
  for (int32_t i : ids) {
    if (i == id->Id) return true;
  }
  if (!IsGenericPhysicalProductModel(id->Id)) return false;
  auto [board, berr] = utils::GetBaseboardInfo();
  std::string lower = board.Manufacturer;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !berr && lower.find(maker) != std::string::npos;
}

}  // namespace

bool IsIntelPlatform() {
  return IsMakerPlatform({1, 2, 3, 4, 9, 10, 11, 12, 15, 16, 34, 35}, "intel");
}
bool IsFujitsuPlatform() { return IsMakerPlatform({59, 66}, "fujitsu"); }

std::string GetDefaultIpmiLanChannel() {
  if (!FLAGS_default_ipmi_lan_channel.empty()) return FLAGS_default_ipmi_lan_channel;
  if (IsIntelPlatform()) return "3";
  if (IsFujitsuPlatform()) return "2";
  return "1";
}

}  // namespace velantra::hal
