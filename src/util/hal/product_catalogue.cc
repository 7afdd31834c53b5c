// The built-in product model database: display names, node types and the
// rows with their hardware.
#include <ctime>
#include <map>
#include <cctype>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/hal/product_models.h"

namespace velantra::hal {
namespace {

// Numbers of the maker's own appliances; their names are ours.
constexpr int kApplianceIds[] = {1,  2,  3,  4,  5,  9,  10, 11, 12, 13, 14, 16, 29, 30,  31,
                                 34, 35, 36, 37, 38, 43, 44, 45, 46, 47, 48, 49, 50, 51,  52,
                                 54, 63, 64, 65, 74, 86, 94, 95, 96, 97, 98, 307, 311};

const std::unordered_map<int32_t, std::string>& Names() {
  static const auto* kNames = [] {
    auto* m = new std::unordered_map<int32_t, std::string>{
        {6, "UCS-C240H4"},
        {7, "Microcloud"},
        {8, "ProliantGen9"},
        {18, "UCS-C240H10"},
        {19, "ProliantDl380Gen10H4"},
        {20, "ProliantDl380Gen10H8"},
        {21, "UCS-C240M5H4"},
        {22, "UCS-C240M5H10"},
        {23, "ApolloR2200Gen10H8"},
        {24, "ApolloR2200Gen10H12"},
        {25, "UCS-S3260M5"},
        {26, "Apollo4510Gen10"},
        {27, "PowerEdgeR740XdH4"},
        {28, "PowerEdgeR740XdH8"},
        {32, "UCS-C220M5H8"},
        {33, "UCS-C220M5H12"},
        {39, "Apollo4510Gen10H14"},
        {40, "PowerEdgeC6420H8"},
        {41, "PowerEdgeC6420H12"},
        {42, "PowerEdgeR640"},
        {53, "R1208WF"},
        {55, "Auriga"},
        {56, "UCS-C220M5SN"},
        {57, "ProliantDl360Gen10RoboH8"},
        {58, "Compute Node"},
        {59, "Primergy-Rx2540M5H8"},
        {60, "UCS-C220M5RoboH8"},
        {61, "UCS-C220M5RoboH4"},
        {62, "ProliantDl360Gen10RoboH4"},
        {66, "Primergy-Rx2540M5H4"},
        {67, "PowerEdgeR640RoboH4"},
        {68, "PowerEdgeR640RoboH8"},
        {69, "ProliantDl360Gen10SN3"},
        {70, "UCS-S3260M5H14"},
        {71, "UCS-C220M5H4"},
        {72, "ProliantDl360Gen10SN6"},
        {73, "R2208WFN7"},
        {75, "ProliantDl360Gen10SN7"},
        {76, "Apollo4200Gen10H16"},
        {77, "Apollo4200Gen10H4"},
        {78, "Apollo4200Gen10H8"},
        {79, "Apollo4200Gen10H12"},
        {80, "ApolloR2200Gen10H4"},
        {81, "SuperServer1029U-TN12RVN7"},
        {82, "UCS-S3260M5H16"},
        {83, "ThinkSystemSR650H4"},
        {84, "ThinkSystemSR650H8"},
        {85, "UCS-C220M5SN8"},
        {87, "UCS-C240M5H8"},
        {88, "UCS-C240M5H12"},
        {89, "UCS-C240M5H14"},
        {90, "UCS-C240M5H16"},
        {91, "Supermicro6029PE1CR12L"},
        {92, "Apollo4510Gen10H12"},
        {93, "ProliantDl380Gen10H12"},
        {99, "ProliantDl380Gen10H14"},
        {100, "Virtual Cluster"},
        {101, "Verovod IRID"},
        {102, "Velantra in GCP"},
        {103, "Velantra in AWS"},
        {104, "Velantra in Azure"},
        {105, "Verovod IRID on Hyperv"},
        {106, "Verovod IRID on VirtualBox"},
        {107, "Dezozoz Idizave 8TB"},
        {108, "Dezozoz Idizave 16TB"},
        {109, "Dezozoz Idizave on Kvm"},
        {110, "Dezozoz Idizave on Ahv"},
        {111, "Dezozoz Idizave Strelon"},
        {112, "Verovod IRID on Ahv"},
        {113, "Verovod IRID on Kvm"},
        {114, "Virtual ZizezoRU"},
        {115, "SorvikVE"},
        {116, "Tarquel OnPrem on Esx"},
        {117, "SorvikAWS"},
        {118, "SorvikHyperv"},
        {119, "StrelonHyperv"},
        {120, "Dezozoz Idizave Hyperv"},
        {121, "Tarquel OnPrem on Kvm"},
        {122, "Velantra in GCP NextGen"},
        {123, "SorvikAzure"},
        {124, "Velantra in AWS NGKWZ Large"},
        {300, "ProliantDl380Gen10SN3"},
        {301, "ProliantDl360Gen10RoboH14"},
        {302, "ProliantDl360Gen10RoboH18"},
        {303, "UCS-X210CM6SN15"},
        {304, "ProliantDl360Gen10H4"},
        {305, "ProliantDl360Gen10H8"},
        {306, "ProliantDl360Gen10H12"},
        {308, "ProliantDl360Gen10PlusSN15"},
        {309, "PowerEdgeR740XdH12"},
        {310, "PowerEdgeR740XdH16"},
        {312, "UCS-C240M6H4"},
        {313, "UCS-C240M6H8"},
        {314, "UCS-C240M6H12"},
        {315, "UCS-C240M6H18"},
        {316, "ThinkSystemSR645H8"},
        {317, "ThinkSystemSR645H12"},
        {318, "ProliantDl360Gen10PlusSN3"},
        {319, "ProliantDl360Gen10PlusSN7"},
        {320, "UCS-C220M6SN7"},
        {321, "UCS-C220M6SN15"},
        {322, "ProliantDl380Gen10PlusH4"},
        {323, "ProliantDl380Gen10PlusH8"},
        {324, "ProliantDl380Gen10PlusH12"},
        {325, "ProliantDl380Gen10PlusH14"},
        {326, "General Storage Node"},
        {327, "Dense Storage Node"},
        {328, "All Flash Node"},
        {329, "ROBO Node"},
    };
    for (int id : kApplianceIds) (*m)[id] = "VLT-A" + std::to_string(id);
    return m;
  }();
  return *kNames;
}

}  // namespace

std::string GetProductModelName(int32_t id) {
  auto it = Names().find(id);
  return it == Names().end() ? "Unknown Platform" : it->second;
}

std::string GetProductModelType(const std::string& name) {
  static const auto* kTypes = [] {
    auto* m = new std::unordered_map<std::string, std::string>;
    auto add = [&](const char* type, std::initializer_list<std::string> names) {
      for (const auto& n : names) m->emplace(n, type);
    };
    auto appliance = [](int id) { return GetProductModelName(id); };
    add("DisaggregatedStorageNode", {appliance(63), appliance(307)});
    add("AllFlashNode",
        {appliance(43), appliance(48), appliance(49), appliance(50), appliance(51), appliance(52),
         appliance(64), "All Flash Node", "PowerEdgeR640", "R1208WF", "R2208WFN7", "UCS-C220M5SN",
         "UCS-C220M5SN8", "UCS-C220M6SN7", "UCS-C220M6SN15", "UCS-X210CM6SN15",
         "ProliantDl360Gen10SN3", "ProliantDl360Gen10SN6", "ProliantDl360Gen10SN7",
         "ProliantDl380Gen10SN3", "ProliantDl360Gen10PlusSN3", "ProliantDl360Gen10PlusSN7",
         "ProliantDl360Gen10PlusSN15", "SuperServer1029U-TN12RVN7"});
    add("RoboNode", {"ROBO Node", "ProliantDl360Gen10RoboH4", "ProliantDl360Gen10RoboH8",
                     "ProliantDl360Gen10RoboH14", "ProliantDl360Gen10RoboH18", "UCS-C220M5RoboH4",
                     "UCS-C220M5RoboH8", "PowerEdgeR640RoboH4", "PowerEdgeR640RoboH8"});
    add("AppNode", {"Compute Node", appliance(74), appliance(311)});
    add("UnknownNode", {"Unknown Platform"});
    return m;
  }();
  auto it = kTypes->find(name);
  return it == kTypes->end() ? "StorageNode" : it->second;
}

Ref<ProductModelIDDef> NewProductModelIDDef(int32_t id, bool is_virtual) {
  auto def = std::make_shared<ProductModelIDDef>();
  def->Id = id;
  def->Name = GetProductModelName(id);
  def->IsVirtual = is_virtual;
  def->Type = GetProductModelType(def->Name);
  return def;
}

namespace {

template <typename T>
Ref<T> Make(T value) {
  return std::make_shared<const T>(std::move(value));
}
// A shared reference to a record that lives for the whole process.
template <typename T>
Ref<T> Static(const T& record) {
  return Ref<T>(std::shared_ptr<const T>(), &record);
}

// BMCs.
const auto kBmcAspeed = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});
const auto kBmcCiscoPilot3 = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});
const auto kBmcDellIdrac = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});
const auto kBmcFujitsuCh2 = Make(BmcModelInfoDef{kBmcIpmiLanChannel2});
const auto kBmcHpIloCh1 = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});
const auto kBmcHpIloCh2 = Make(BmcModelInfoDef{kBmcIpmiLanChannel2});
const auto kBmcIntelPilot3 = Make(BmcModelInfoDef{kBmcIpmiLanChannel3});
const auto kBmcLenovoXClarity = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});
const auto kBmcQuanta = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});
const auto kBmcSuperMicro = Make(BmcModelInfoDef{kBmcIpmiLanChannel1});

// The baseboard records, one per board name; the virtual boards have no
// BMC, and KVM, AHV and AWS each have a record of their own holding "None".
const std::map<std::string, Ref<BaseboardModelInfoDef>>& Baseboards() {
  static const auto* kBoards = [] {
    auto* m = new std::map<std::string, Ref<BaseboardModelInfoDef>>;
    auto add = [&](const Ref<BmcModelInfoDef>& bmc, std::initializer_list<const char*> names) {
      for (const char* n : names) (*m)[n] = Make(BaseboardModelInfoDef{n, bmc});
    };
    add(kBmcAspeed, {"MIC-8312", "MIC-8320", "K900G4", "AURIGA"});
    add(kBmcCiscoPilot3, {"UCSC-C240-M4L", "UCSC-C240-M5L", "UCSC-C240-M6L", "UCSC-C220-M5L",
                          "UCSC-C220-M5SN", "UCSC-C220-M6N", "UCSX-210C-M6", "UCS-S3260-M5SRB"});
    add(kBmcDellIdrac, {"PowerEdge R740xd", "PowerEdge C6420", "PowerEdge R640"});
    add(kBmcFujitsuCh2, {"D3384-B1"});
    add(kBmcHpIloCh1, {"ProLiant DL360 Gen10", "ProLiant DL360 Gen10 Plus", "ProLiant DL380 Gen10",
                       "ProLiant DL380 Gen10 Plus", "ProLiant XL170r Gen10",
                       "ProLiant XL420 Gen10", "ProLiant XL450 Gen10"});
    add(kBmcHpIloCh2, {"ProLiant DL360 Gen9"});
    add(kBmcIntelPilot3, {"S2600TP", "S2600TPR", "S2600WP", "S2600WTTR", "S2600WF0"});
    add(kBmcLenovoXClarity, {"-[7X06CTO1WW]-", "7D2XCTO1WW"});
    add(kBmcQuanta, {"S5T-MB", "S5T-MB (LBG-4)"});
    add(kBmcSuperMicro, {"X10DSC+", "X10SLE", "X11DPH-T", "X11DPU-V", "X11SSE-F"});
    add(nullptr, {"VirtualBox", "Virtual Machine", "440BX Desktop Reference Platform",
                  "Google Compute Engine"});
    for (const char* n : {"None (KVM)", "None (AHV)", "None (AWS)"}) {
      (*m)[n] = Make(BaseboardModelInfoDef{"None", nullptr});
    }
    return m;
  }();
  return *kBoards;
}

// Hardware pools shared by the rows of a family.
Ref<CpuModelDef> Cpu(const char* maker, const char* version, const char* speed, const char* cores) {
  return Make(CpuModelDef{maker, version, speed, cores});
}
constexpr char kIntel[] = "Intel(R) Corporation";
const auto kCpuGold6142 = Cpu(kIntel, "Intel(R) Xeon(R) Gold 6142 CPU @ 2.60GHz", "2600 MHz", "16");
const auto kCpuSilver4310 =
    Cpu(kIntel, "Intel(R) Xeon(R) Silver 4310 CPU @ 2.10GHz", "2100 MHz", "12");
const auto kCpuSilver4114 =
    Cpu(kIntel, "Intel(R) Xeon(R) Silver 4114 CPU @ 2.20GHz", "2200 MHz", "10");
const auto kCpuGold6230 = Cpu(kIntel, "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz", "2100 MHz", "20");
const auto kCpuGold5318Y =
    Cpu(kIntel, "Intel(R) Xeon(R) Gold 5318Y CPU @ 2.10GHz", "2100 MHz", "24");
const auto kCpuE52630v3 = Cpu(kIntel, "Intel(R) Xeon(R) CPU E5-2630 v3 @ 2.40GHz", "2400 MHz", "8");
const auto kCpuE52650v2 = Cpu(kIntel, "Intel(R) Xeon(R) CPU E5-2650 v2 @ 2.60GHz", "2600 MHz", "8");
const auto kCpuE31240v5 = Cpu(kIntel, "Intel(R) Xeon(R) CPU E3-1240 v5 @ 3.50GHz", "3500 MHz", "4");
const auto kCpuD2146NT = Cpu(kIntel, "Intel(R) Xeon(R) D-2146NT CPU @ 2.30GHz", "2300 MHz", "8");
const auto kCpuEpyc7502 =
    Cpu("Advanced Micro Devices, Inc.", "AMD EPYC 7502 32-Core Processor", "2500 MHz", "32");

Ref<DimmModelDef> Dimm(const char* maker, const char* type, const char* speed, const char* size) {
  return Make(DimmModelDef{maker, type, speed, size});
}
const auto kDimmCe00 = Dimm("0xCE00", "DDR4", "2667 MHz", "32 GB");
const auto kDimmKingston = Dimm("Kingston", "DDR4", "2934 MT/s", "32 GB");
const auto kDimmSamsung16 = Dimm("Samsung", "DDR4", "2400 MHz", "16 GB");
const auto kDimmHp32 = Dimm("HP", "DDR4", "2933 MHz", "32 GB");
const auto kDimmMicronDdr3 = Dimm("0x2C00", "DDR3", "1600 MHz", "16384 MB");
const auto kDimmHynix64 = Dimm("Hynix", "DDR4", "3200 MHz", "64 GB");

Ref<DiskModelDef> Disk(const char* vendor, const char* model, uint64_t bytes, const char* type) {
  return Make(DiskModelDef{vendor, model, bytes, "", type});
}
const auto kSsd240A = Disk("ATA", "INTEL SSDSC2KB240G8", 240057409536, "SSD");
const auto kSsd240B = Disk("ATA", "MTFDDAV240TDU", 240057409536, "SSD");
const auto kSsd480 = Disk("ATA", "INTEL SSDSC2KB480G8", 480103981056, "SSD");
const auto kUsbBoot = Disk("HP", "8GB_EM_USB_Drive", 8012390400, "SSD");
const auto kSatadom64 = Disk("ATA", "SATADOM-SL 3ME3", 64023257088, "SSD");
const auto kNvme800 = Disk("NVMe", "INTEL SSDPE2KX008T8", 800166076416, "NVMe");
const auto kNvme1600 = Disk("NVMe", "INTEL SSDPE2KE016T8", 1600321314816, "NVMe");
const auto kNvme3200 = Disk("NVMe", "INTEL SSDPE2KE032T8", 3200631791616, "NVMe");
const auto kNvme6400 = Disk("NVMe", "INTEL SSDPE2KE064T8", 6401252745216, "NVMe");
const auto kNvme7680 = Disk("NVMe", "SAMSUNG MZQLB7T6HMLA", 7681501126656, "NVMe");
const auto kNvme15360 = Disk("NVMe", "SAMSUNG MZQL215THBLA", 15360950534144, "NVMe");
const auto kSata960 = Disk("ATA", "MZ7LH960HAJR", 960197124096, "SSD");
const auto kSata3840 = Disk("ATA", "MZ7LH3T8HMLT", 3840755982336, "SSD");
// Hard disks by size in TB.
const std::map<int, Ref<DiskModelDef>>& Hdds() {
  static const auto* kHdds = new std::map<int, Ref<DiskModelDef>>{
      {2, Disk("SEAGATE", "ST2000NM0055", 2000398934016, "NONSED HDD")},
      {4, Disk("HGST", "HUS726T4TAL", 4000787030016, "NONSED HDD")},
      {8, Disk("HGST", "HUH721008AL4200", 8001563222016, "NONSED HDD")},
      {10, Disk("HGST", "HUH721010AL4200", 10000831348736, "NONSED HDD")},
      {12, Disk("SEAGATE", "ST12000NM0027", 12000138625024, "NONSED HDD")},
      {14, Disk("TOSHIBA", "MG07SCA14TE", 14000519643136, "NONSED HDD")},
      {16, Disk("SEAGATE", "ST16000NM002G", 16000900661248, "SED HDD")},
      {18, Disk("WDC", "WUH721818AL5204", 18000207937536, "NONSED HDD")},
  };
  return *kHdds;
}

Ref<NicModelDef> Nic(uint32_t ports, const char* vendor, const char* model, const char* type) {
  return Make(NicModelDef{ports, vendor, model, type});
}
constexpr char kIntelNic[] = "Intel Corporation";
const auto kNicI350 = Nic(kPortsPerNic4, kIntelNic, "I350 Gigabit Network Connection", "1GbE");
const auto kNic82599 =
    Nic(kPortsPerNic2, kIntelNic, "82599ES 10-Gigabit SFI/SFP+ Network Connection", "10GbE");
const auto kNicX550 = Nic(kPortsPerNic2, kIntelNic, "Ethernet Controller 10G X550T", "10GbE");
const auto kNicX710 =
    Nic(kPortsPerNic4, kIntelNic, "Ethernet Controller X710 for 10GbE SFP+", "10GbE");
const auto kNicXl710 =
    Nic(kPortsPerNic2, kIntelNic, "Ethernet Controller XL710 for 40GbE QSFP+", "40GbE");
const auto kNicBcm57414 = Nic(kPortsPerNic2, "Broadcom Corporation",
                              "BCM57414 NetXtreme-E 10Gb/25Gb RDMA Ethernet Controller", "25GbE");

Ref<HbaModelInfoDef> Hba(const char* vendor, const char* model, const char* driver) {
  return Make(HbaModelInfoDef{vendor, model, driver});
}
constexpr char kLsi[] = "LSI Logic / Symbios Logic";
const auto kHbaSas3516 = Hba(kLsi, "SAS3516 Fusion-MPT Tri-Mode RAID On Chip (ROC)", "mpt3sas");
const auto kHbaSas3008 = Hba(kLsi, "SAS3008 PCI-Express Fusion-MPT SAS-3", "mpt3sas");
const auto kHbaMegaRaid = Hba(kLsi, "MegaRAID SAS-3 3108 [Invader]", "megaraid_sas");
const auto kHbaSmartArray = Hba("Hewlett-Packard Company", "Smart Array Gen9 Controllers", "hpsa");
const auto kHbaPqi = Hba("Adaptec", "Smart Storage PQI 12G SAS/PCIe 3", "smartpqi");
const auto kHbaLewisburg = Hba(kIntelNic, "Lewisburg SATA Controller [AHCI mode]", "ahci");
const auto kHbaC610 = Hba(kIntelNic, "C610/X99 series chipset 6-Port SATA Controller [AHCI mode]",
                          "ahci");

// One class of disks.
Ref<AttachedDiskModelInfoDef> Class(uint32_t n, std::vector<Ref<DiskModelDef>> models = {}) {
  return Make(AttachedDiskModelInfoDef{n, false, n ? std::move(models) : decltype(models){}});
}

// The hardware of a family; a row may change its hard disks.
struct Hw {
  Ref<CpuModelDef> cpu;
  uint32_t sockets;
  Ref<DimmModelDef> dimm;
  uint32_t dimms, mem_gb;
  uint32_t sys_n;
  std::vector<Ref<DiskModelDef>> sys;
  uint32_t nvme_n;
  std::vector<Ref<DiskModelDef>> nvme;
  uint32_t sata_n;
  std::vector<Ref<DiskModelDef>> sata;
  uint32_t hdd_n;
  int hdd_tb;
  std::vector<Ref<NicModelDef>> nics;
  std::vector<Ref<HbaModelInfoDef>> hbas;
  uint32_t boot_n = 0;
  std::vector<Ref<DiskModelDef>> boot = {};
};

const std::vector<Ref<DiskModelDef>> kSys240 = {kSsd240A, kSsd240B};
const std::vector<Ref<DiskModelDef>> kSys480 = {kSsd480};
const std::vector<Ref<DiskModelDef>> kNvmeMid = {kNvme3200, kNvme6400};

const Hw kHwHaswell = {kCpuE52630v3, 2, kDimmSamsung16, 8, 128, 0, {}, 1, {kNvme1600}, 0, {},
                       3, 4, {kNicX550}, {kHbaC610}, 1, {kSatadom64}};
const Hw kHwIvyHaswell = {kCpuE52650v2, 2, kDimmMicronDdr3, 8, 128, 0, {}, 1, {kNvme1600}, 1,
                          {kSata960}, 3, 4, {kNicX550}, {kHbaC610, kHbaSas3008}, 1, {kSatadom64}};
const Hw kHwWttr = {kCpuE52630v3, 2, kDimmSamsung16, 16, 256, 2, kSys240, 1, {kNvme1600}, 0, {},
                    12, 8, {kNicX710}, {kHbaSas3008}};
const Hw kHwSuperServer = {kCpuE52630v3, 2, kDimmSamsung16, 8, 128, 2, kSys240, 0, {}, 2,
                           {kSata3840}, 12, 8, {kNicX550}, {kHbaSas3008}};
const Hw kHwSky9240 = {kCpuD2146NT, 1, kDimmKingston, 4, 128, 1, kSys480, 1, {kNvme1600}, 0, {},
                       3, 8, {kNicX710}, {kHbaLewisburg}};
const Hw kHwSky9232 = {kCpuSilver4310, 1, kDimmKingston, 2, 64, 1, kSys480, 1,
                       {kNvme800, kNvme1600}, 0, {}, 3, 4, {kNicX710}, {kHbaLewisburg}};
const Hw kHwAppNode = {kCpuSilver4310, 1, kDimmKingston, 8, 256, 1, kSys480, 1, {kNvme1600}, 0,
                       {}, 0, 0, {kNicX710}, {}};
const Hw kHwQuanta = {kCpuGold6230, 2, kDimmHynix64, 4, 256, 2, kSys240, 2, kNvmeMid, 0, {}, 12,
                      10, {kNicBcm57414}, {kHbaSas3008}};
const Hw kHwInventec = {kCpuSilver4114, 1, kDimmHp32, 4, 128, 1, kSys480, 8, {kNvme3200}, 0, {}, 0,
                        0, {kNicXl710}, {}};
const Hw kHwUcs = {kCpuGold6142, 2, kDimmCe00, 4, 128, 2, kSys240, 2, kNvmeMid, 0, {}, 12, 8,
                   {kNicI350, kNic82599, kNicX550}, {kHbaSas3516}};
const Hw kHwUcs1u = {kCpuSilver4114, 2, kDimmCe00, 4, 128, 2, kSys240, 1, kNvmeMid, 0, {}, 4, 8,
                     {kNicI350, kNicX550}, {kHbaSas3516}};
const Hw kHwRobo = {kCpuSilver4114, 1, kDimmHp32, 2, 64, 1, kSys240, 0, {}, 2, {kSata960}, 2, 4,
                    {kNicI350}, {kHbaSas3008}};
const Hw kHwAllFlash = {kCpuGold6230, 2, kDimmHp32, 8, 256, 2, kSys240, 6, {kNvme7680}, 0, {}, 0,
                        0, {kNicBcm57414}, {}};
const Hw kHwDense = {kCpuGold6230, 2, kDimmHynix64, 6, 384, 2, kSys480, 0, {}, 2, {kSata3840}, 56,
                     14, {kNicXl710}, {kHbaSas3008}};
const Hw kHwProliant = {kCpuGold6142, 2, kDimmHp32, 4, 128, 2, kSys240, 1, kNvmeMid, 0, {}, 12, 8,
                        {kNicX710}, {kHbaPqi}};
const Hw kHwGen9 = {kCpuE52630v3, 2, kDimmHp32, 4, 128, 0, {}, 1, {kNvme1600}, 0, {}, 3, 8,
                    {kNicX550}, {kHbaSmartArray}, 1, {kUsbBoot}};
const Hw kHwDell = {kCpuGold6142, 2, kDimmSamsung16, 8, 128, 2, kSys240, 1, kNvmeMid, 0, {}, 12, 8,
                    {kNicBcm57414}, {kHbaMegaRaid, kHbaSas3008}};
const Hw kHwDellC6420 = {kCpuSilver4114, 2, kDimmSamsung16, 8, 128, 2, kSys240, 1, kNvmeMid, 0,
                         {}, 6, 8, {kNicBcm57414}, {kHbaMegaRaid}};
const Hw kHwFujitsu = {kCpuGold6142, 2, kDimmSamsung16, 8, 128, 2, kSys240, 1, kNvmeMid, 0, {}, 12,
                       8, {kNicX710}, {kHbaMegaRaid, kHbaSas3008}};
const Hw kHwLenovo = {kCpuGold5318Y, 2, kDimmSamsung16, 12, 192, 2, kSys240, 1, kNvmeMid, 0, {},
                      12, 8, {kNicX710}, {kHbaSas3516}};
const Hw kHwEpyc = {kCpuEpyc7502, 1, kDimmHynix64, 4, 256, 2, kSys240, 1, kNvmeMid, 0, {}, 10, 8,
                    {kNicBcm57414}, {kHbaSas3516}};
const Hw kHwMicrocloud = {kCpuE31240v5, 1, kDimmSamsung16, 2, 32, 1, kSys240, 0, {}, 0, {}, 3, 2,
                          {kNicI350}, {kHbaC610}};
const Hw kHwSupermicroNvme = {kCpuGold6142, 2, kDimmSamsung16, 12, 192, 2, kSys240, 2, kNvmeMid, 0,
                              {}, 12, 8, {kNicX710}, {kHbaSas3008}};

// NVMe size classes of the all-flash partner rows (the SN number).
Ref<DiskModelDef> NvmeOfClass(int size_class) {
  if (size_class <= 3) return kNvme3200;
  if (size_class <= 8) return kNvme7680;
  return kNvme15360;
}

struct Family {
  std::vector<const ChassisModelInfoDef*> chassis;
  std::vector<std::string> boards;
  const PartitionSchemesDef* set;
  const Hw* hw;  // null for the generic and virtual rows
};

// The size after a trailing "H" or "SN" (with an optional letter between)
// of a display name, 0 when it has none.
int NameSuffix(const std::string& name, const std::string& marker) {
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits == name.size() || name.size() - digits > 3) return 0;
  const std::string rest = name.substr(0, digits);
  if (!rest.ends_with(marker) && !rest.ends_with(marker + "N")) return 0;
  return std::stoi(name.substr(digits));
}

Ref<ProductModelDef> Row(int32_t id, const Family& f) {
  auto row = std::make_shared<ProductModelDef>();
  row->ProductModelID = NewProductModelIDDef(id, id >= 100 && id <= 124);
  for (const auto* c : f.chassis) row->ChassisModelVec.push_back(Static(*c));
  for (const auto& b : f.boards) row->BaseboardModelVec.push_back(Baseboards().at(b));
  if (f.set) row->PartitionSchemes = Static(*f.set);
  if (!f.hw) return row;
  const Hw& hw = *f.hw;
  const std::string& name = row->ProductModelID->Name;
  row->ProcessorModelVec.push_back(Make(ProcessorModelInfoDef{hw.sockets, false, {hw.cpu}, {}}));
  row->MemModelVec.push_back(Make(MemModelInfoDef{hw.dimms, false, {hw.dimm}, {}, hw.mem_gb}));
  int hdd_tb = NameSuffix(name, "H");
  if (hdd_tb == 0 || !Hdds().contains(hdd_tb)) hdd_tb = hw.hdd_tb;
  DiskModelInfoDef disks;
  if (hw.boot_n) disks.BootDiskModel = Class(hw.boot_n, hw.boot);
  disks.SystemDiskModel = Class(hw.sys_n, hw.sys);
  auto nvme = hw.nvme;
  if (int sn = NameSuffix(name, "SN"); sn > 0) nvme = {NvmeOfClass(sn)};
  disks.NvmeSsdDiskModel = Class(hw.nvme_n, nvme);
  disks.SataSsdDiskModel = Class(hw.sata_n, hw.sata);
  disks.HddDiskModel = hw.hdd_n ? Class(hw.hdd_n, {Hdds().at(hdd_tb)}) : Class(0);
  row->DiskModelVec.push_back(Make(std::move(disks)));
  row->NicModelVec.push_back(
      Make(NicModelInfoDef{static_cast<uint32_t>(hw.nics.size()), hw.nics}));
  for (const auto& h : hw.hbas) row->HbaModelVec.push_back(h);
  return row;
}

ProductModelDB* BuildCatalogue() {
  using C = std::vector<const ChassisModelInfoDef*>;
  using B = std::vector<std::string>;
  const std::string kIntelBoards[] = {"S2600WP", "S2600TP", "S2600TPR"};
  const B kEsx = {"VirtualBox", "440BX Desktop Reference Platform"};
  const B kKvm = {"VirtualBox", "None (KVM)"};
  const B kAhv = {"VirtualBox", "None (AHV)"};
  const B kHyperv = {"VirtualBox", "Virtual Machine"};
  const auto* vm = &kPartitionSchemesVirtualMachine;

  // Each entry: the numbers of one family, in database order within it.
  struct Group {
    std::vector<int32_t> ids;
    Family family;
  };
  const std::vector<Group> groups = {
      {{0}, {C{&kChassisUnknown}, {}, nullptr, nullptr}},
      {{326, 327}, {C{&kChassisGeneric}, {}, &kPartitionSchemesGenericHybrid, nullptr}},
      {{328}, {C{&kChassisGeneric}, {}, &kPartitionSchemesGenericAllFlash, nullptr}},
      {{329}, {C{&kChassisGeneric}, {}, &kPartitionSchemesGenericHybrid, nullptr}},
      {{58}, {C{&kChassisGeneric}, {}, nullptr, nullptr}},
      {{74}, {C{&kChassisAdvantechSky9240Cra}, {"MIC-8312"}, nullptr, &kHwAppNode}},
      {{311}, {C{&kChassisAdvantechSky9232D3}, {"MIC-8320"}, nullptr, &kHwAppNode}},
      {{1}, {C{&kChassisIntelHaswell}, {"S2600TP"}, &kPartitionSchemesApplianceA, &kHwHaswell}},
      {{2}, {C{&kChassisIntelHaswell}, {"S2600TP", "S2600TPR"}, &kPartitionSchemesApplianceA,
             &kHwHaswell}},
      {{9, 10}, {C{&kChassisIntelHaswell}, {"S2600TPR"}, &kPartitionSchemesApplianceA, &kHwHaswell}},
      {{3}, {C{&kChassisIntelIvyBridge, &kChassisIntelHaswell}, B(std::begin(kIntelBoards),
             std::end(kIntelBoards)), &kPartitionSchemesApplianceA, &kHwIvyHaswell}},
      {{4}, {C{&kChassisIntelHaswell}, {"S2600TP", "S2600TPR"}, &kPartitionSchemesApplianceA,
             &kHwHaswell}},
      {{11}, {C{&kChassisIntelIvyBridge, &kChassisIntelHaswell}, {"S2600TPR"},
              &kPartitionSchemesApplianceA, &kHwHaswell}},
      {{12, 16}, {C{&kChassisIntelHaswell}, {"S2600TPR"}, &kPartitionSchemesApplianceA,
                  &kHwHaswell}},
      {{34}, {C{&kChassisIntelIvyBridge, &kChassisIntelHaswell}, B(std::begin(kIntelBoards),
              std::end(kIntelBoards)), &kPartitionSchemesApplianceB, &kHwIvyHaswell}},
      {{35}, {C{&kChassisIntelIvyBridge, &kChassisIntelHaswell}, {"S2600TPR"},
              &kPartitionSchemesApplianceA, &kHwHaswell}},
      {{5}, {C{&kChassisIntelWttr}, {"S2600WTTR"}, &kPartitionSchemesApplianceC, &kHwWttr}},
      {{13}, {C{&kChassisSupermicroSuperServer}, {"X10DSC+"}, &kPartitionSchemesApplianceD,
              &kHwSuperServer}},
      {{14}, {C{&kChassisSupermicroSuperServerH}, {"X10DSC+"}, &kPartitionSchemesApplianceE,
              &kHwSuperServer}},
      {{63}, {C{&kChassisAdvantechSky9240Cra}, {"MIC-8312"}, &kPartitionSchemesApplianceF,
              &kHwSky9240}},
      {{54, 29, 30, 31, 86}, {C{&kChassisAdvantechSky9240Cra}, {"MIC-8312"},
                              &kPartitionSchemesApplianceG, &kHwSky9240}},
      {{307}, {C{&kChassisAdvantechSky9232D3}, {"MIC-8320"}, nullptr, &kHwAppNode}},
      {{94, 95, 96, 97, 98}, {C{&kChassisAdvantechSky9232D3}, {"MIC-8320"},
                              &kPartitionSchemesApplianceH, &kHwSky9232}},
      {{36, 37, 38, 44, 65, 45, 46, 47}, {C{&kChassisQuantaGridD52T}, {"S5T-MB (LBG-4)", "S5T-MB"},
                                          &kPartitionSchemesApplianceI, &kHwQuanta}},
      {{43, 48, 49, 50, 51, 52, 64}, {C{&kChassisInventecK900G4}, {"K900G4"},
                                      &kPartitionSchemesApplianceJ, &kHwInventec}},
      {{55}, {C{&kChassisAicAuriga}, {"AURIGA"}, &kPartitionSchemesAuriga, &kHwEpyc}},
      {{6, 18}, {C{&kChassisCiscoUcsC240}, {"UCSC-C240-M4L"}, &kPartitionSchemesUcsC240, &kHwUcs}},
      {{21, 87, 22, 88, 89, 90}, {C{&kChassisCiscoUcsC240M5}, {"UCSC-C240-M5L"},
                                  &kPartitionSchemesUcsC240, &kHwUcs}},
      {{312, 313, 314, 315}, {C{&kChassisCiscoUcsC240M6}, {"UCSC-C240-M6L"},
                              &kPartitionSchemesUcsC240M6, &kHwUcs}},
      {{71, 32, 33}, {C{&kChassisCiscoUcsC220M5}, {"UCSC-C220-M5L"}, &kPartitionSchemesUcsC220M5,
                      &kHwUcs1u}},
      {{56, 85}, {C{&kChassisCiscoUcsC220M5SN}, {"UCSC-C220-M5SN"}, &kPartitionSchemesUcsC220M5SN,
                  &kHwAllFlash}},
      {{320, 321}, {C{&kChassisCiscoUcsC220M6SN}, {"UCSC-C220-M6N"}, &kPartitionSchemesUcsC220M6SN,
                    &kHwAllFlash}},
      {{303}, {C{&kChassisCiscoUcsX210CM6SN}, {"UCSX-210C-M6"}, &kPartitionSchemesUcsX210CM6SN,
               &kHwAllFlash}},
      {{61, 60}, {C{&kChassisCiscoUcsC220M5}, {"UCSC-C220-M5L"}, &kPartitionSchemesUcsC220M5Robo,
                  &kHwRobo}},
      {{25, 70, 82}, {C{&kChassisCiscoUcsS3260M5}, {"UCS-S3260-M5SRB"}, &kPartitionSchemesUcsS3260M5,
                      &kHwDense}},
      {{59, 66}, {C{&kChassisFujitsuPremergyRx2540M5}, {"D3384-B1"},
                  &kPartitionSchemesFujitsuRx2540M5, &kHwFujitsu}},
      {{83, 84}, {C{&kChassisLenovoThinkSystemSR650}, {"-[7X06CTO1WW]-"},
                  &kPartitionSchemesThinkSysteSR650, &kHwLenovo}},
      {{316, 317}, {C{&kChassisLenovoThinkSystemSR645}, {"7D2XCTO1WW"},
                    &kPartitionSchemesThinkSystemSR645, &kHwEpyc}},
      {{8}, {C{&kChassisHpProliantGen9}, {"ProLiant DL360 Gen9"}, &kPartitionSchemesProliantGen9,
             &kHwGen9}},
      {{62, 57, 301}, {C{&kChassisHpProliantDl360Gen10}, {"ProLiant DL360 Gen10"},
                       &kPartitionSchemesProliantDl360Gen10Robo, &kHwRobo}},
      {{304, 305, 306}, {C{&kChassisHpProliantDl360Gen10}, {"ProLiant DL360 Gen10"},
                         &kPartitionSchemesProliantDl360Gen10, &kHwProliant}},
      {{302}, {C{&kChassisHpProliantDl360Gen10}, {"ProLiant DL360 Gen10"},
               &kPartitionSchemesProliantDl360Gen10Robo, &kHwRobo}},
      {{69, 72, 75}, {C{&kChassisHpProliantDl360Gen10SN}, {"ProLiant DL360 Gen10"},
                      &kPartitionSchemesProliantDl360Gen10SN, &kHwAllFlash}},
      {{318, 319, 308}, {C{&kChassisHpProliantDl360Gen10PlusSN}, {"ProLiant DL360 Gen10 Plus"},
                         &kPartitionSchemesProliantDl360Gen10PlusSN, &kHwAllFlash}},
      {{19, 20, 93, 99}, {C{&kChassisHpProliantDl380Gen10}, {"ProLiant DL380 Gen10"},
                          &kPartitionSchemesProliantDl380Gen10, &kHwProliant}},
      {{300}, {C{&kChassisHpProliantDl380Gen10SN}, {"ProLiant DL380 Gen10"},
               &kPartitionSchemesProliantDl380Gen10SN, &kHwAllFlash}},
      {{322, 323, 324, 325}, {C{&kChassisHpProliantDl380Gen10Plus}, {"ProLiant DL380 Gen10 Plus"},
                              &kPartitionSchemesProliantDl380Gen10Plus, &kHwProliant}},
      {{80, 23, 24}, {C{&kChassisHpApolloR2200Gen10}, {"ProLiant XL170r Gen10"},
                      &kPartitionSchemesApolloR2200Gen10, &kHwProliant}},
      {{26, 92, 39}, {C{&kChassisHpApollo4510Gen10}, {"ProLiant XL450 Gen10"},
                      &kPartitionSchemesApollo4510Gen10, &kHwDense}},
      {{77, 78, 79, 76}, {C{&kChassisHpApollo4200Gen10}, {"ProLiant XL420 Gen10"},
                          &kPartitionSchemesApollo4200Gen10, &kHwProliant}},
      {{27, 28, 309, 310}, {C{&kChassisDellPowerEdgeR740Xd}, {"PowerEdge R740xd"},
                            &kPartitionSchemesPowerEdgeR740Xd, &kHwDell}},
      {{40, 41}, {C{&kChassisDellPowerEdgeC6400}, {"PowerEdge C6420"},
                  &kPartitionSchemesPowerEdgeC6420, &kHwDellC6420}},
      {{42}, {C{&kChassisDellPowerEdgeR640}, {"PowerEdge R640"}, &kPartitionSchemesPowerEdgeR640,
              &kHwAllFlash}},
      {{67, 68}, {C{&kChassisDellPowerEdgeR640L}, {"PowerEdge R640"},
                  &kPartitionSchemesPowerEdgeR640Robo, &kHwRobo}},
      {{53}, {C{&kChassisIntelR1000WF}, {"S2600WF0"}, &kPartitionSchemesR1208WF, &kHwAllFlash}},
      {{73}, {C{&kChassisIntelR2000WF}, {"S2600WF0"}, &kPartitionSchemesR2208WF, &kHwAllFlash}},
      {{81}, {C{&kChassisSupermicroSC119UHTSR1K22HPT}, {"X11DPU-V"},
              &kPartitionSchemesSuperServer1029UTN12RV, &kHwAllFlash}},
      {{91}, {C{&kChassisSupermicro6029PE1CR12L}, {"X11DPH-T"}, &kPartitionSchemes6029PE1CR12L,
              &kHwSupermicroNvme}},
      {{7}, {C{&kChassisSupermicroMicrocloudType1, &kChassisSupermicroMicrocloudType2},
             {"X10SLE", "X11SSE-F"}, &kPartitionSchemesMicrocloud, &kHwMicrocloud}},
      {{100}, {C{&kChassisVirtualCluster},
               {"VirtualBox", "Virtual Machine", "440BX Desktop Reference Platform", "None (KVM)",
                "None (AHV)"}, vm, nullptr}},
      {{107}, {C{&kChassisDezozozIdizaveCluster8TBEsx}, kEsx, vm, nullptr}},
      {{108}, {C{&kChassisDezozozIdizaveCluster16TBEsx}, kEsx, vm, nullptr}},
      {{101}, {C{&kChassisVerovodIridEsx}, kEsx, vm, nullptr}},
      {{112}, {C{&kChassisVerovodIridAhv}, kAhv, vm, nullptr}},
      {{113}, {C{&kChassisVerovodIridKvm}, kKvm, vm, nullptr}},
      {{116}, {C{&kChassisTarquelOnPremEsx}, kEsx, vm, nullptr}},
      {{121}, {C{&kChassisTarquelOnPremKvm}, kKvm, vm, nullptr}},
      {{105}, {C{&kChassisVerovodIridHyperv}, kHyperv, vm, nullptr}},
      {{109}, {C{&kChassisDezozozIdizaveKvm}, kKvm, vm, nullptr}},
      {{110}, {C{&kChassisDezozozIdizaveAhv}, kAhv, vm, nullptr}},
      {{106}, {C{&kChassisVerovodIridVirtualBox}, {"VirtualBox"}, vm, nullptr}},
      {{111}, {C{&kChassisDezozozIdizaveStrelon}, {"VirtualBox"}, vm, nullptr}},
      {{115}, {C{&kChassisSorvikVE}, kEsx, vm, nullptr}},
      {{117}, {C{&kChassisSorvikAWS}, {"None (AWS)"}, vm, nullptr}},
      {{118}, {C{&kChassisSorvikHyperv}, kHyperv, vm, nullptr}},
      {{123}, {C{&kChassisSorvikAzure}, {"Virtual Machine"}, vm, nullptr}},
      {{119}, {C{&kChassisStrelonHyperv}, kHyperv, vm, nullptr}},
      {{114}, {C{&kChassisZizezoRU}, kEsx, vm, nullptr}},
      {{104}, {C{&kChassisVirtualAzure}, {"Virtual Machine"}, vm, nullptr}},
      {{103, 124}, {C{&kChassisVirtualAws}, {"None (AWS)"}, vm, nullptr}},
      {{102}, {C{&kChassisVirtualGcp}, {"Google Compute Engine"}, vm, nullptr}},
      {{120}, {C{&kChassisDezozozIdizaveClusterHyperv}, kHyperv, vm, nullptr}},
      {{122}, {C{&kChassisVirtualGcpNextGen}, {"Google Compute Engine"}, vm, nullptr}},
  };
  auto* db = new ProductModelDB;
  for (const auto& g : groups) {
    for (int32_t id : g.ids) db->ProductModelVec.push_back(Row(id, g.family));
  }
  db->CreateTimeInSecs = static_cast<int64_t>(std::time(nullptr));
  return db;
}

const ProductModelDB* const kBuiltIn = BuildCatalogue();

Ref<ProductModelIDDef> IdOfRow(int32_t id) {
  for (const auto& row : kBuiltIn->ProductModelVec) {
    if (row->ProductModelID->Id == id) return row->ProductModelID;
  }
  return nullptr;
}

}  // namespace

const ProductModelDB& KProductModelDB = *kBuiltIn;
const Ref<ProductModelIDDef> kProductModelIDUnknown = IdOfRow(0);
const Ref<ProductModelIDDef> kProductModelIDAppNode = IdOfRow(58);

}  // namespace velantra::hal
